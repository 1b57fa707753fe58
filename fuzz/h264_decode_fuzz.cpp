// H.264 frames from a peer through a transcoding session: the Annex B splitter, the parameter
// sets, the platform decoder and, for odd first bytes, the VP8 re-encoder of its pictures.
// Input: one byte choosing the target, then frames, each a 2-byte big-endian length and its bytes.

#include <cstdint>

#include "client/shell/active_camera.h"
#include "client/shell/transcoding_session.h"
#include "platform/videotoolbox/videotoolbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    transcoding::SplitAnnexB(data, size, [](const uint8_t* unit, size_t n) {
        vt::H264SequenceInfo info;
        vt::ParseH264Sps(unit, n, &info);
    });
    if (size < 1) return 0;
    static VideoDispatchQueue queue;
    const int to = (data[0] & 1) ? transcoding::VP8 : transcoding::RAW;
    auto session = TranscodingSession::Create(
        0, queue, [](std::function<void()> fn) { fn(); }, [](const TranscodeResult&) {}, [](const std::string&) {});
    session->Start();
    size_t at = 1;
    uint32_t timestamp = 0;
    while (at + 2 <= size) {
        size_t n = size_t(data[at]) << 8 | data[at + 1];
        at += 2;
        n = n < size - at ? n : size - at;
        session->Transcode(timestamp, 3000, 0, SharedBytes::Copy(data + at, uint32_t(n)), uint32_t(n), 0, 0, 0, 0,
                           transcoding::H264, to);
        timestamp += 3000;
        at += n;
    }
    session->Drain();
    session->Stop();
    queue.Sync();
    return 0;
}
