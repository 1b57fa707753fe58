#pragma once

// The shell's transcoding sessions (main thread): one per core transcoder id, made and started by
// the first frame of the id, dropped by a message without frame, which is answered by an empty
// event 12 whether or not the id had a session. Results go to the core as event 12.

#include <memory>
#include <vector>

#include "client/shell/transcoding_session.h"

class IOSIosEvent;

class ShellTranscoding {
public:
    ShellTranscoding(IOSIosEvent* iosEvent, VideoDispatchQueue& queue, TranscodingSession::MainPost mainPost,
                     TranscodingSession::Log log);
    ~ShellTranscoding(); // stops every session

    // The forms delegate's "forms_video_transcode".
    void VideoTranscode(int id, int timestamp, int duration, int16_t sequenceDiff, SharedBytes frame, uint32_t length,
                        int width, int height, int stride, int flags, int from, int to);
    size_t Count() const { return transcodingSessions.size(); }

    // Posts a result as event 12 (main thread).
    static void PostResult(IOSIosEvent& events, const TranscodeResult& result);

private:
    IOSIosEvent* iosEvent;
    VideoDispatchQueue& videoDispatchQueue;
    TranscodingSession::MainPost mainPost;
    TranscodingSession::Log log;
    std::vector<std::shared_ptr<TranscodingSession>> transcodingSessions;
};
