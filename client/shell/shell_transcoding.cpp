#include "client/shell/shell_transcoding.h"

#include <algorithm>

#include "client/shell/bridge/ios_event.h"

ShellTranscoding::ShellTranscoding(IOSIosEvent* iosEvent, VideoDispatchQueue& queue,
                                   TranscodingSession::MainPost mainPost, TranscodingSession::Log log)
    : iosEvent(iosEvent), videoDispatchQueue(queue), mainPost(std::move(mainPost)), log(std::move(log)) {}

ShellTranscoding::~ShellTranscoding() {
    for (auto& s : transcodingSessions) s->Stop();
}

void ShellTranscoding::PostResult(IOSIosEvent& events, const TranscodeResult& r) {
    SharedBytes bytes = r.data;
    events.Enqueue(IOS_EVENT_VIDEO_TRANSCODE_RESULT, r.sessionID, int(r.timestamp), int(r.duration),
                   int(r.sequenceDiff), 0, int(bytes.length), std::move(bytes), r.width, r.height, r.stride,
                   int(r.flags));
}

void ShellTranscoding::VideoTranscode(int id, int timestamp, int duration, int16_t sequenceDiff, SharedBytes frame,
                                      uint32_t length, int width, int height, int stride, int flags, int from, int to) {
    auto found = std::find_if(transcodingSessions.begin(), transcodingSessions.end(),
                              [id](const auto& s) { return s->SessionID() == id; });
    if (frame.data) {
        std::shared_ptr<TranscodingSession> session;
        if (found != transcodingSessions.end()) {
            session = *found;
        } else {
            IOSIosEvent* events = iosEvent;
            session = TranscodingSession::Create(
                id, videoDispatchQueue, mainPost,
                [events](const TranscodeResult& r) {
                    if (events) PostResult(*events, r);
                },
                log);
            transcodingSessions.push_back(session);
            session->Start();
        }
        session->Transcode(uint32_t(timestamp), uint32_t(duration), sequenceDiff, std::move(frame), length, width,
                           height, stride, uint32_t(flags), from, to);
        return;
    }
    if (found != transcodingSessions.end()) {
        (*found)->Stop();
        transcodingSessions.erase(found);
    }
    // The core frees the transcoder's slot.
    if (iosEvent) iosEvent->Enqueue(IOS_EVENT_VIDEO_TRANSCODE_RESULT, id, 0, 0, 0, 0, 0, SharedBytes{}, 0, 0, 0, 0);
}
