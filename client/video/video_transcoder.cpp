/*
 * Passes frames to the shell through the app under a session number and hands what comes back to
 * the transcoder's user. The number is an index into a process-wide table, taken with the first
 * frame and given back when a result without data arrives or the transcoder is destroyed. Closing
 * therefore takes two paths: through the shell when a slot is held, through the event loop when
 * none is.
 */
#include "client/video/video_transcoder.h"

#include "client/app/uappclientmain.h"
#include "client/core/debug.h"

namespace {

VideoTranscoder*& table(int slot) {
    static VideoTranscoder* slots[VideoTranscoder::SLOTS] = {};
    return slots[slot];
}

} // namespace

// VP9 falls to the default and gives -1. Raw pictures have the valid code 0, so support is tested
// with < 0.
int VideoTranscoder::BridgeCode(int coder) {
    switch (coder) {
    case VIDEO_CODER_H264:
        return 2;
    case VIDEO_CODER_VP8:
        return 1;
    case VIDEO_CODER_RAW:
        return 0;
    default:
        return -1;
    }
}

VideoTranscoder::VideoTranscoder(IIoMux* iomux, UAppClientMain* app, UMediaTranscoder* user, IInstanceLog* log,
                                 int from, int to)
    : iomux(iomux), app(app), user(user), log(log), fromCode(BridgeCode(from)), toCode(BridgeCode(to)),
      unsupported(fromCode < 0 || toCode < 0) {}

VideoTranscoder::~VideoTranscoder() {
    // Result finds its transcoder through the table, so the entry must not outlive the object.
    if (slot >= 0 && table(slot) == this) table(slot) = nullptr;
    if (closePosted) iomux->CancelExec(this);
}

void VideoTranscoder::Transcode(const uint8_t* frame, uint32_t length, uint32_t timestamp, uint32_t duration,
                                int16_t sequenceDiff, int width, int height, int stride, uint32_t flags) {
    if (unsupported) {
        // Code 0 carries raw pictures only: another coder's frames would be coded as the wrong one.
        if (!unsupportedTraced)
            ILOG(log, LOG_VIDEO, "VideoTranscoder(%p)::Transcode no coder for this pair, frames dropped",
                 static_cast<void*>(this));
        unsupportedTraced = true;
        return;
    }
    // A full table drops this frame only: slot stays -1, and the next frame searches again.
    if (slot < 0) {
        for (int i = 0; i < SLOTS; i++) {
            if (!table(i)) {
                table(i) = this;
                slot = i;
                break;
            }
        }
        if (slot < 0) {
            ILOG(log, LOG_VIDEO, "VideoTranscoder::Transcode out of transcoders");
            return;
        }
    }
    app->VideoTranscode(slot, int(timestamp), int(duration), int(sequenceDiff), frame, length, width, height, stride,
                        int(flags), fromCode, toCode);
}

void VideoTranscoder::Close() {
    // Without a slot there is no session for the shell to end, so the answer is posted instead.
    if (slot < 0) {
        PostClosed();
        return;
    }
    // The shell ends the session and answers with an empty event 12.
    app->VideoTranscode(slot, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, fromCode, toCode);
}

void VideoTranscoder::PostClosed() {
    if (closePosted) return;
    closePosted = true;
    iomux->SetExec(this, nullptr);
}

void VideoTranscoder::IoExec(VideoTranscoderClose*, void*) {
    // Nothing here touches the object after TranscoderClosed, so the flag is cleared before it.
    closePosted = false;
    user->TranscoderClosed(this);
}

void VideoTranscoder::Result(int session, uint32_t timestamp, uint32_t duration, int16_t sequenceDiff, uint32_t length,
                             const uint8_t* data, int width, int height, int stride, uint32_t flags) {
    if (session < 0 || session >= SLOTS) return;
    VideoTranscoder* t = table(session);
    if (!t) return;
    // A null data pointer alone marks the end of the session; length is not looked at.
    if (data) {
        t->user->TranscodeResult(t, data, length, timestamp, duration, sequenceDiff, width, height, stride, flags);
        return;
    }
    // The slot is free before the user hears of it, so a transcoder started inside the callback
    // can take it.
    table(session) = nullptr;
    t->slot = -1;
    t->user->TranscoderClosed(t);
}

void video_transcoder_result(int session, int timestamp, int duration, int16_t sequenceDiff, uint32_t length,
                             const uint8_t* data, int width, int height, int stride, int flags) {
    VideoTranscoder::Result(session, uint32_t(timestamp), uint32_t(duration), sequenceDiff, length, data, width, height,
                            stride, uint32_t(flags));
}
