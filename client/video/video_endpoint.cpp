/*
 * Send picks a packetiser by coder: the VP8, VP9 and AV1 packets go through Emit, which sends at
 * once or queues for Pace, while H.264 goes straight to the user. Recv marks the packet in the
 * receive window, updates the frame state and then hands the payload on. That state
 * (lastTimestamp, lastMarker, damaged, keyFrameInProgress) is judged when the timestamp changes,
 * so a frame's end is known only when a packet of another frame comes. Three timers share
 * TimerOnTimeout: key-frame requests, pacing and the window check.
 */
#include "client/video/video_endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/core/debug.h"
#include "client/media/media.h"
#include "client/video/vp8_descriptor.h"

namespace {

// System clock in milliseconds since the epoch. A reading is far from 0, so CountLoss can use 0 in
// firstRecvTime for "not set yet".
uint64_t NowMs() {
    using namespace std::chrono;
    return uint64_t(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// H.264 NAL types: 5 is an IDR slice, 7 an SPS, 8 a PPS. Parameter sets count too, because they go
// ahead of the IDR slice in the same frame.
bool KeyUnitType(uint8_t type) {
    return type == 5 || type == 7 || type == 8;
}

// The NAL units of an Annex B frame, without their start codes.
struct Unit {
    // Points into the caller's frame; a Unit is valid only as long as that buffer.
    const uint8_t* data;
    size_t length;
};

// Finds the start codes first, then cuts from one to the next. Example: 00 00 00 01 67 AA 00 00 01
// 68 gives starts 4 and 9, so the units are 67 AA and 68. Bytes before the first start code belong
// to no unit.
std::vector<Unit> AnnexBUnits(const uint8_t* frame, size_t length) {
    std::vector<size_t> starts; // offsets just after each start code 00 00 01
    // The 01 bytes are few in coded data: they are looked for first.
    for (size_t i = 2; i < length;) {
        // The search begins at offset 2, so the two bytes before a hit can be read.
        const void* one = std::memchr(frame + i, 1, length - i);
        if (!one) break;
        const size_t k = size_t(static_cast<const uint8_t*>(one) - frame);
        if (frame[k - 1] == 0 && frame[k - 2] == 0) {
            starts.push_back(k + 1);
            // The next start code needs two zeros of its own, so its 01 is at k + 3 at the
            // earliest.
            i = k + 3;
        } else {
            i = k + 1;
        }
    }
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); k++) {
        size_t end = length;
        if (k + 1 < starts.size()) {
            end = starts[k + 1] - 3;
            // A four-byte start code follows: its zero is not part of the unit.
            if (end > starts[k] && frame[end - 1] == 0) end--;
        }
        // Empty units are left out, so SendH264 may read data[0] of every unit.
        if (end > starts[k]) units.push_back({frame + starts[k], end - starts[k]});
    }
    return units;
}

// The first packet of an AV1 key frame: it starts the frame (Z = 0) and its first OBU is a
// sequence header.
bool Av1KeyFrameStart(const uint8_t* payload, size_t length) {
    if (length < 2 || (payload[0] & 0x80)) return false;
    size_t at = 1;
    // Example with W = 1: 10 0A has the OBU header at offset 1, and 0x0A >> 3 is 1. Example with W
    // = 0: in 00 0B 0A the length byte 0B is skipped and the header is at offset 2.
    if ((payload[0] & 0x30) == 0) {
        // Without W every element carries its length as leb128.
        while (at < length && (payload[at] & 0x80)) at++;
        at++;
    }
    // A length field that runs to the end of the payload leaves at >= length, and the answer is
    // false.
    return at < length && ((payload[at] >> 3) & 0x0F) == 1;
}

} // namespace

VideoEndpoint::VideoEndpoint(IIoMux* iomux, uint32_t coder, UMediaEndpoint* user, IInstanceLog* log)
    : user(user), log(log), coder(coder), keyFrameTimer(iomux, this), pacingTimer(iomux, this),
      windowTimer(iomux, this) {
    // The other two timers start on use: windowTimer with the first packet received, pacingTimer
    // with the first packet queued.
    keyFrameTimer.Start(KEY_FRAME_MS);
}

VideoEndpoint::~VideoEndpoint() {
    if (bytesReceived) {
        // Bytes times 8 over milliseconds is kbps: 1000000 bytes in 8000 ms give 1000. A duration
        // of 0 is printed as 0 instead of dividing.
        const uint64_t duration = lastRecvTime - firstRecvTime;
        ILOG(log, LOG_VIDEO,
             "VideoEndpoint(%p)::VideoEndpoint stats seq=%d ooo(%d)=%d lost(%d)=%d bitrate(%d,%d)=%d kbps",
             static_cast<void*>(this), int(packetsReceived), int(outOfOrderEvents), int(outOfOrderSum), int(lostEvents),
             int(lostSum), int(bytesReceived), int(duration),
             duration ? int(uint64_t(bytesReceived) * 8 / duration) : 0);
    }
}

void VideoEndpoint::TimerOnTimeout(ITimer* timer) {
    if (timer == &windowTimer) return CheckWindow();
    if (timer == &pacingTimer) return Pace();
    if (timer != &keyFrameTimer) return;
    // Requests end once four key frames were counted, as the timer is started again only below.
    if (!bytesReceived || keyFramesReceived > 3) return;
    ILOG(log, LOG_VIDEO, "VideoEndpoint(%p)::TimerOnTimeout received gotKeyFrame=%d", static_cast<void*>(this),
         int(keyFramesReceived));
    user->SendFullIntraRequest(false);
    keyFrameTimer.Start(KEY_FRAME_MS);
    // The request just sent covers the losses marked so far; a fresh window keeps CheckWindow from
    // asking again for them.
    ResetWindow();
    windowTimer.Start(WINDOW_MS);
}

// Receive window

void VideoEndpoint::MarkWindow(int16_t gap) {
    if (!windowTimer.IsRunning()) windowTimer.Start(WINDOW_MS);
    windowCount++;
    // gap is the distance from the expected packet. From 512, gap 0 marks 513; then gap 2 marks
    // 516 and leaves 514 and 515 as a hole; then gap -3 marks 514 while windowHigh stays 516.
    const int64_t p = int64_t(windowCurrent) + gap;
    // Keeps p + 1 between 1 and 2046, inside the array. A packet outside is counted but not
    // marked.
    if (p < 0 || p > int64_t(WINDOW) - 3) return;
    window[p + 1] = 1;
    windowCurrent = uint32_t(p + 1);
    windowHigh = std::max(windowHigh, windowCurrent);
}

void VideoEndpoint::ResetWindow() {
    windowCount = 0;
    // The base stays at 512 of 2048, which leaves slots below it for late packets.
    windowCurrent = windowHigh = windowBase;
    std::memset(window, 0, sizeof window);
}

void VideoEndpoint::CheckWindow() {
    if (windowCount == 0) return windowTimer.Start(WINDOW_MS);
    // k becomes the length of the unbroken run just above the base.
    uint32_t k = 0;
    while (windowBase + 1 + k <= windowHigh && window[windowBase + 1 + k]) k++;
    // The run reaches the highest mark, so nothing is missing. This also covers a window with no
    // mark above the base.
    if (windowBase + k >= windowHigh) {
        ResetWindow();
        return windowTimer.Start(WINDOW_MS);
    }
    if (k == 0) {
        // The oldest packet expected never came.
        user->SendFullIntraRequest(false);
        ResetWindow();
        return windowTimer.Start(WINDOW_MS);
    }
    // The hole moves to the front; it is looked at again after the time its run took.
    std::memmove(window + windowBase + 1, window + windowBase + 1 + k, WINDOW - (windowBase + 1 + k));
    // The move leaves k stale marks at the end; left there, they would pass for packets received.
    std::memset(window + WINDOW - k, 0, k);
    // Taken before windowCount shrinks; it is not 0 here because of the test at the top, so the
    // division below holds.
    const uint32_t count = windowCount;
    windowCurrent -= k;
    windowHigh -= k;
    windowCount = windowCount > k ? windowCount - k : 0;
    // Example: 300 packets and a run of 100 give 100 * (3000 / 300) = 1000 ms. If the hole is
    // still open then, k is 0 and a key frame is requested.
    windowTimer.Start(k * (WINDOW_MS / count));
}

// Receiving

void VideoEndpoint::Recv(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) {
    // Done before the choice by coder, so the window check works alike for all of them.
    MarkWindow(gap);
    if (coder == MEDIA_CODER_H264) return RecvH264(payload, length, timestamp, gap, marker);
    if (coder == MEDIA_CODER_VP8 || coder == MEDIA_CODER_VP9)
        return RecvVpx(payload, length, timestamp, gap, marker, false);
    if (coder == MEDIA_CODER_AV1) return RecvVpx(payload, length, timestamp, gap, marker, true);
}

void VideoEndpoint::CountLoss(size_t length, int16_t gap) {
    const uint64_t now = NowMs();
    if (!firstRecvTime) firstRecvTime = now;
    lastRecvTime = now;
    packetsReceived++;
    bytesReceived += uint32_t(length);
    // Gaps of 2 and -1 give lostSum 2 and outOfOrderSum -1: the second sum counts downwards.
    if (gap > 0) {
        lostSum += gap;
        lostEvents++;
    } else if (gap < 0) {
        outOfOrderSum += gap;
        outOfOrderEvents++;
    }
}

// Logs the first four key frames only. The count also ends the requests of keyFrameTimer.
void VideoEndpoint::KeyFrameEnded(const char* kind) {
    if (keyFramesReceived <= 3)
        ILOG(log, LOG_VIDEO, "VideoEndpoint(%p)::%s keyframe len=%d", static_cast<void*>(this), kind,
             int(keyFrameLength));
    keyFramesReceived++;
}

void VideoEndpoint::RecvVpx(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker,
                            bool av1) {
    CountLoss(length, gap);
    if (timestamp == lastTimestamp) {
        if (gap) damaged = true;
    } else {
        // The first packet of another frame settles the previous one: a damaged VP8 or VP9 frame
        // asks for a key frame, a whole one that ended with the marker counts as a key frame if it
        // began as one.
        if (damaged) {
            if (!av1) user->SendFullIntraRequest(false);
        } else if (lastMarker && keyFrameInProgress) {
            KeyFrameEnded(av1 ? "RecvAV1" : "RecvVp8");
        }
        keyFrameInProgress = false;
        // A gap here may have cost the start of the new frame, so it is not tested for a key frame
        // at all.
        damaged = gap != 0;
        bool key = false;
        if (!damaged && av1) {
            key = Av1KeyFrameStart(payload, length);
        } else if (!damaged) {
            Vp8Descriptor d;
            // A descriptor cut short, or a first packet with no frame byte to test: not whole.
            if (!d.Read(payload, length) || (d.start && d.partition == 0 && d.length == length))
                damaged = true;
            else
                key = d.KeyFrame(payload, length);
        }
        if (key) {
            keyFrameInProgress = true;
            keyFrameLength = 0;
            ILOG(log, LOG_VIDEO, "VideoEndpoint(%p)::RecvVp8 Keyframe start detected", static_cast<void*>(this));
        }
    }
    lastMarker = marker;
    lastTimestamp = timestamp;
    // Counts payload bytes, descriptor or aggregation header included.
    if (keyFrameInProgress) keyFrameLength += uint32_t(length);
    // Damaged frames are passed on as well; the damage only steers counting and requests.
    user->RtpRecvResult(payload, length, timestamp, gap, marker);
}

void VideoEndpoint::RecvH264(const uint8_t* payload, size_t length, uint32_t timestamp, int16_t gap, bool marker) {
    bytesReceived += uint32_t(length);
    if (timestamp == lastTimestamp) {
        if (gap) damaged = true;
    } else {
        if (lastMarker && !damaged && keyFrameInProgress) KeyFrameEnded("RecvH264");
        keyFrameInProgress = false;
        damaged = gap != 0;
        // Browsers send parameter sets as STAP-A and IDR slices as FU-A: the unit inside counts.
        bool key = false;
        if (length >= 1) {
            // The type is at byte 0 of a single unit, byte 3 of a STAP-A (after its header and a
            // 16-bit size) and byte 1 of an FU-A, where 0x80 marks the first fragment. Example: 7C
            // 85 is type 28, start bit set, inner type 5: a key frame.
            const uint8_t t = payload[0] & 0x1F;
            if (KeyUnitType(t))
                key = true;
            else if (t == 24 && length >= 4)
                key = KeyUnitType(payload[3] & 0x1F);
            else if (t == 28 && length >= 2)
                key = (payload[1] & 0x80) && KeyUnitType(payload[1] & 0x1F);
        }
        if (key) {
            keyFrameInProgress = true;
            keyFrameLength = 0;
            ILOG(log, LOG_VIDEO, "VideoEndpoint(%p)::RecvH264 keyframe", static_cast<void*>(this));
        }
    }
    // Nothing to read the type from.
    if (length < 1 || ((payload[0] & 0x1F) == 28 && length < 2)) damaged = true;
    lastMarker = marker;
    lastTimestamp = timestamp;
    if (keyFrameInProgress) keyFrameLength += uint32_t(length);
    user->RtpRecvResult(payload, length, timestamp, gap, marker);
}

// Sending

void VideoEndpoint::Send(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t, uint32_t mode,
                         bool conference) {
    // Bytes per pacing tick of 30 ms: 6000 is 1600 kbps, 4000 about 1067. Kept in a member because
    // Pace runs later, from the timer.
    pacingBudget = conference ? 4000 : 6000;
    if (coder == MEDIA_CODER_H264) return SendH264(frame, length, timestamp);
    if (coder == MEDIA_CODER_VP8 || coder == MEDIA_CODER_VP9) return SendVp8(frame, length, timestamp, mode);
    if (coder == MEDIA_CODER_AV1) return SendAV1(frame, length, timestamp, mode);
}

// The result lets the caller count how many packets of its frame were queued.
bool VideoEndpoint::Emit(std::vector<uint8_t> packet, uint32_t timestamp, bool last, uint32_t mode) {
    if (mode == 2) {
        queue.push_back({std::move(packet), timestamp, last});
        queuedCount++;
        if (!pacingTimer.IsRunning()) pacingTimer.Start(PACING_MS);
        return true;
    }
    if (pacingTimer.IsRunning()) {
        // The stream left application sharing: what waits is stale.
        pacingTimer.Cancel();
        queue.clear();
    }
    user->RtpSend(packet.data(), packet.size(), timestamp, 0, last);
    return false;
}

void VideoEndpoint::Pace() {
    uint32_t sent = 0;
    // The budget is tested before a packet, so a tick may overrun it by part of one: with packets
    // of 1220 bytes five go out, 6100 in all.
    while (!queue.empty() && sent < pacingBudget) {
        const Chunk& c = queue.front();
        user->RtpSend(c.packet.data(), c.packet.size(), c.timestamp, 0, c.last);
        sent += uint32_t(c.packet.size());
        queue.pop_front();
        queuedCount--;
    }
    // Started again even with an empty queue, so a running timer tells Emit that the stream was in
    // mode 2.
    pacingTimer.Start(PACING_MS);
}

void VideoEndpoint::ReportKeyFrame(size_t length, uint16_t first, uint32_t queued) {
    auto r = std::make_unique<VideoKeyFrameSequences>();
    const uint32_t l = uint32_t(length);
    const uint16_t last = uint16_t(first + queued);
    // Example: length 0x00012345 is written 00 01 23 45, followed by last and then first. The
    // 16-bit sum wraps as RTP sequence numbers do.
    const uint8_t bytes[8] = {uint8_t(l >> 24),   uint8_t(l >> 16),    uint8_t(l >> 8),     uint8_t(l),
                              uint8_t(last >> 8), uint8_t(last & 255), uint8_t(first >> 8), uint8_t(first & 255)};
    std::memcpy(r->bytes, bytes, 8);
    user->EventReceived(VIDEO_EVENT_KEY_FRAME_SEQUENCES, std::move(r));
}

void VideoEndpoint::SendVp8(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t mode) {
    const bool key = length > 0 && !(frame[0] & 0x01);
    uint16_t first = 0;
    // Asked before any packet of this frame is emitted, so the frame's own packets cannot have
    // moved it.
    if (key) first = user->GetRtpSequence();
    ILOG(log, LOG_VIDEO, "VideoChannel(%p)::SendVp8 len=%d timestamp=%x %s", static_cast<void*>(this), int(length),
         timestamp, key ? "keyframe" : "");
    uint32_t queued = 0;
    if (length) {
        // Even parts instead of a short tail: 3000 bytes give n = 3 and s = 1000; 1217 give 609
        // and 608. MAX_PAYLOAD bounds the frame data; the descriptor comes on top.
        const size_t n = (length + MAX_PAYLOAD - 1) / MAX_PAYLOAD;
        const size_t s = (length + n - 1) / n;
        for (size_t at = 0, i = 0; at < length; at += s, i++) {
            const size_t part = std::min(s, length - at);
            std::vector<uint8_t> p;
            p.reserve(4 + part);
            // 0x80 announces the extension byte, 0x10 the start of the partition; the extension
            // byte 0x80 announces a picture id.
            p.push_back(i == 0 ? 0x90 : 0x80);
            p.push_back(0x80);
            if (pictureId < 128) {
                p.push_back(uint8_t(pictureId));
            } else {
                // The long form has 15 bits behind a set top bit: picture 300 is written 81 2C.
                p.push_back(uint8_t(((pictureId >> 8) & 0x7F) | 0x80));
                p.push_back(uint8_t(pictureId & 0xFF));
            }
            p.insert(p.end(), frame + at, frame + at + part);
            if (Emit(std::move(p), timestamp, at + part == length, mode)) queued++;
        }
    }
    user->RtpSendResult();
    // One id per frame, shared by all its packets.
    pictureId++;
    if (key) ReportKeyFrame(length, first, queued);
}

void VideoEndpoint::SendAV1(const uint8_t* frame, size_t length, uint32_t timestamp, uint32_t mode) {
    // A frame that opens with a sequence header is where a decoder can start.
    const bool key = length > 0 && ((frame[0] >> 3) & 0x0F) == 1;
    uint16_t first = 0;
    if (key) first = user->GetRtpSequence();
    uint32_t queued = 0;
    if (length) {
        const size_t n = (length + MAX_PAYLOAD - 1) / MAX_PAYLOAD;
        const size_t s = (length + n - 1) / n;
        for (size_t at = 0; at < length; at += s) {
            const size_t part = std::min(s, length - at);
            const bool more = at + part < length;
            std::vector<uint8_t> p;
            p.reserve(1 + part);
            // 0x10 says one element, 0x80 that it continues from the packet before, 0x40 that it
            // goes on in the next. A later frame in three packets gets 50, D0 and 90.
            p.push_back(uint8_t(0x10 | (av1NewSequence ? 0x08 : 0) | (more ? 0x40 : 0) | (at ? 0x80 : 0)));
            p.insert(p.end(), frame + at, frame + at + part);
            if (Emit(std::move(p), timestamp, !more, mode)) queued++;
        }
    }
    user->RtpSendResult();
    av1NewSequence = false;
    if (key) ReportKeyFrame(length, first, queued);
}

void VideoEndpoint::SendNal(const uint8_t* unit, size_t length, uint32_t timestamp, bool marker) {
    if (length <= MAX_PAYLOAD) {
        user->RtpSend(unit, length, timestamp, 0, marker);
        return;
    }
    const size_t body = length - 1;
    // At least two fragments, since an FU-A may not carry both start and end bit. A unit of 1217
    // bytes has a body of 1216, which would fit in one; it is sent as 608 and 608.
    const size_t n = std::max<size_t>(2, (body + MAX_PAYLOAD - 1) / MAX_PAYLOAD);
    const size_t f = (body + n - 1) / n;
    std::vector<uint8_t> p;
    p.reserve(2 + f);
    for (size_t at = 0; at < body; at += f) {
        const size_t part = std::min(f, body - at);
        const bool lastFragment = at + part == body;
        p.clear();
        // The unit's header byte is not sent but split over two: 0x65 becomes 7C 85 in the first
        // fragment, 7C 05 in the middle, 7C 45 in the last.
        p.push_back(uint8_t((unit[0] & 0xE0) | 28));
        p.push_back(uint8_t((unit[0] & 0x1F) | (at == 0 ? 0x80 : 0) | (lastFragment ? 0x40 : 0)));
        p.insert(p.end(), unit + 1 + at, unit + 1 + at + part);
        user->RtpSend(p.data(), p.size(), timestamp, 0, marker && lastFragment);
    }
}

void VideoEndpoint::SendH264(const uint8_t* frame, size_t length, uint32_t timestamp) {
    const std::vector<Unit> units = AnnexBUnits(frame, length);
    if (units.empty()) {
        // Without a start code there are no unit boundaries to send by.
        if (length)
            ILOG(log, LOG_VIDEO, "VideoChannel(%p)::SendH264 no start code, frame of %d bytes dropped",
                 static_cast<void*>(this), int(length));
        user->RtpSendResult();
        return;
    }
    int leading = -1; // type of the first unit that is a slice or a parameter set
    for (const Unit& u : units) {
        const uint8_t t = u.data[0] & 0x1F;
        if (t == 1 || t == 5 || t == 7 || t == 8) {
            leading = t;
            break;
        }
    }
    if (leading == 7 || leading == 8)
        ILOG(log, LOG_VIDEO, "VideoChannel(%p)::SendH264 Got new SPS/PPS from h264 encoder", static_cast<void*>(this));
    // An IDR frame without parameter sets of its own gets the stored ones in front, with its
    // timestamp and no marker, so that a receiver joining here can decode it.
    if (leading == 5 && !sps.empty() && !pps.empty()) {
        ILOG(log, LOG_VIDEO, "VideoChannel(%p)::SendH264 Resend SPS/PPS before IDRs frames sps=%d pps=%d",
             static_cast<void*>(this), int(sps.size()), int(pps.size()));
        SendNal(sps.data(), sps.size(), timestamp, false);
        SendNal(pps.data(), pps.size(), timestamp, false);
    }
    for (const Unit& u : units) {
        const uint8_t t = u.data[0] & 0x1F;
        if (t == 7) sps.assign(u.data, u.data + u.length);
        if (t == 8) pps.assign(u.data, u.data + u.length);
    }
    // The aggregate cannot outgrow the frame: each start code of three or more bytes gives way to
    // a two-byte size, and one header byte is added for at least two units.
    if (units.size() > 1 && length < MAX_PAYLOAD) {
        uint8_t nri = 0;
        std::vector<uint8_t> p;
        p.reserve(length + units.size() * 2 + 1);
        // Room for the header, which needs the highest importance of all units and is filled in
        // after the loop: 67, 68 and 65 give 78.
        p.push_back(0);
        for (const Unit& u : units) {
            nri = std::max<uint8_t>(nri, u.data[0] >> 5);
            p.push_back(uint8_t(u.length >> 8));
            p.push_back(uint8_t(u.length & 0xFF));
            p.insert(p.end(), u.data, u.data + u.length);
        }
        p[0] = uint8_t((nri << 5) | 24);
        user->RtpSend(p.data(), p.size(), timestamp, 0, true);
    } else {
        for (size_t i = 0; i < units.size(); i++)
            SendNal(units[i].data, units[i].length, timestamp, i + 1 == units.size());
    }
    user->RtpSendResult();
}

std::unique_ptr<IMediaEndpoint> VideoEndpointFactory::CreateEndpoint(IIoMux* iomux, int mediaType, uint32_t coder,
                                                                     UMediaEndpoint* channel, IInstanceLog* log) {
    if (mediaType != MEDIA_TYPE_VIDEO && mediaType != MEDIA_TYPE_APPSHARING_VIDEO) return nullptr;
    return std::make_unique<VideoEndpoint>(iomux, coder, channel, log);
}
