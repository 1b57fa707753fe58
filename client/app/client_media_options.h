#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The media settings start-up reads from its command line, made once and owned by the start-up
// object; the media and ringer services borrow it, and the media service hands it on to its audio,
// video and application-sharing parts. Fields without an own name belong to the media service,
// which gives them their meaning; they keep their start values here.
struct ClientMediaOptions {
    bool turnOnly = false;         // "--turn-only"
    bool noHostCandidates = false; // "--ice-no-host"
    int32_t appSharingNumUpdates = 32;
    int32_t appSharingCaptureTimer = 100;
    int32_t appSharingBitrate = 500;
    int32_t appSharingBitrate2 = 500; // a second copy of the bitrate
    int32_t appSharingJpegQuality = 65;
    int32_t appSharingUpdateSum = 5000;
    int32_t appSharingWaitAckMs = 200;
    int32_t mediaDropPacketsTx = 0;
    int32_t mediaDropPacketsRx = 0;
    bool phoneLoad = false; // "--phoneload"
    bool hdVideo = false;   // "--hd-video"
    bool flag1 = false;
    // The local certificate (PEM, certificate and key); none when there is none.
    std::optional<std::string> certificate;
    uint64_t certificateLength = 0;
    bool flag2 = false;
    std::optional<std::string> buffer1, buffer2;
    int32_t integer1 = 0;
    int32_t execInterval = 160;
    bool recordRtpStream = false; // "--record-rtp-stream"
    // "--no-platform-audio": no platform audio device (nor ringer); the media service's audio
    // channels run on the silent device.
    bool noPlatformAudio = false;
    bool flag4 = false, flag5 = false;
    int32_t integer2 = 700, integer3 = 700, integer4 = 700, integer5 = 700;
    std::optional<std::string> buffer3;
    bool flag6 = false, flag7 = false;
    int32_t integer6 = 0;
    bool flag8 = false, flag9 = false;
    uint16_t shortInteger = 0;
};
