#pragma once

// The tests' converter between a browser's session description and our MediaConfig: the first
// audio (or video) section's coders (PCMA, PCMU, telephone-event; VP8, VP9, AV1 and H.264 of
// packetization mode 1 with the first such entry's profile-level-id), its ICE part (credentials,
// fingerprint, setup, rtcp-mux, ice-lite, UDP candidates with their RTCP component; ".local" names
// as they are) and back, an audio or video section the browser takes. Only what the media tests
// need of SDP.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

#include "client/media/media.h"

namespace sdp_media {

inline int setupRole(const std::string& value) {
    if (value == "active") return MEDIA_SETUP_ACTIVE;
    if (value == "passive") return MEDIA_SETUP_PASSIVE;
    if (value == "actpass") return MEDIA_SETUP_ACTPASS;
    return MEDIA_SETUP_NONE;
}

inline const char* setupName(int role) {
    switch (role) {
    case MEDIA_SETUP_ACTIVE:
        return "active";
    case MEDIA_SETUP_PASSIVE:
        return "passive";
    default:
        return "actpass";
    }
}

// A value of an fmtp parameter list ("a=b;c=d"); empty when absent.
inline std::string FmtpValue(const std::string& parameters, const std::string& key) {
    std::istringstream f(parameters);
    for (std::string item; std::getline(f, item, ';');) {
        size_t eq = item.find('=');
        if (eq != std::string::npos && item.substr(0, eq) == key) return item.substr(eq + 1);
    }
    return {};
}

// The first section of the kind ("audio" or "video") of the description; without one a config
// without codecs.
inline MediaConfig ToMediaConfig(const std::string& sdp, const std::string& kind = "audio") {
    MediaConfig c;
    c.mediaType = kind == "video" ? MEDIA_TYPE_VIDEO : MEDIA_TYPE_AUDIO;
    const std::string section = "m=" + kind + " ";
    MediaIceConfig ice;
    std::map<uint32_t, std::string> fmtp;
    std::istringstream lines(sdp);
    bool inAudio = false, seenAudio = false;
    std::string sessionUfrag, sessionPwd, sessionFingerprint;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto starts = [&](const std::string& p) { return line.rfind(p, 0) == 0; };
        auto value = [&](const std::string& p) { return line.substr(p.size()); };
        if (starts("m=")) {
            if (seenAudio) break;
            inAudio = starts(section);
            if (inAudio) {
                seenAudio = true;
                std::istringstream f(value(section));
                f >> c.port;
            }
            continue;
        }
        if (starts("a=ice-lite")) ice.lite = true;
        if (!seenAudio) {
            if (starts("a=ice-ufrag:")) sessionUfrag = value("a=ice-ufrag:");
            if (starts("a=ice-pwd:")) sessionPwd = value("a=ice-pwd:");
            if (starts("a=fingerprint:")) sessionFingerprint = value("a=fingerprint:");
            continue;
        }
        if (!inAudio) continue;
        if (starts("c=IN IP4 ") || starts("c=IN IP6 ")) c.address = line.substr(9);
        if (starts("a=ice-ufrag:")) ice.userFragment = value("a=ice-ufrag:");
        if (starts("a=ice-pwd:")) ice.password = value("a=ice-pwd:");
        if (starts("a=fingerprint:")) ice.fingerprint = value("a=fingerprint:");
        if (starts("a=setup:")) ice.setupRole = setupRole(value("a=setup:"));
        if (line == "a=rtcp-mux") ice.rtcpMux = true;
        if (starts("a=rtpmap:")) {
            std::istringstream f(value("a=rtpmap:"));
            uint32_t pt = 0;
            std::string name;
            f >> pt >> name;
            Codec k;
            k.payloadType = pt;
            if (name.rfind("PCMA/", 0) == 0) k.coder = MEDIA_CODER_G711A;
            if (name.rfind("PCMU/", 0) == 0) k.coder = MEDIA_CODER_G711U;
            if (name.rfind("VP8/90000", 0) == 0) k.coder = MEDIA_CODER_VP8;
            if (name.rfind("VP9/90000", 0) == 0) k.coder = MEDIA_CODER_VP9;
            if (name.rfind("AV1/90000", 0) == 0) k.coder = MEDIA_CODER_AV1;
            if (name.rfind("H264/90000", 0) == 0) k.coder = MEDIA_CODER_H264;
            if (name.rfind("telephone-event/8000", 0) == 0) c.remoteDtmfPayloadType = static_cast<uint8_t>(pt);
            if (k.coder) c.codecs.push_back(k);
        }
        if (starts("a=fmtp:")) {
            std::istringstream f(value("a=fmtp:"));
            uint32_t pt = 0;
            std::string parameters;
            f >> pt >> parameters;
            fmtp[pt] = parameters;
        }
        if (starts("a=candidate:")) {
            std::istringstream f(value("a=candidate:"));
            std::string foundation, component, transport, priority, address, port, typ, type;
            f >> foundation >> component >> transport >> priority >> address >> port >> typ >> type;
            if (transport != "udp" && transport != "UDP") continue;
            std::string raddr, rport;
            for (std::string key, v; f >> key >> v;) {
                if (key == "raddr") raddr = v;
                if (key == "rport") rport = v;
            }
            uint16_t p = static_cast<uint16_t>(std::strtoul(port.c_str(), nullptr, 10));
            uint32_t prio = static_cast<uint32_t>(std::strtoul(priority.c_str(), nullptr, 10));
            if (component == "2") {
                for (IceCandidate& k : ice.candidates)
                    if (k.foundation == foundation && k.address == address) {
                        k.rtcpPort = p;
                        k.rtcpPriority = prio;
                    }
                continue;
            }
            IceCandidate k;
            k.foundation = foundation;
            k.address = address;
            k.rtpPort = p;
            k.rtpPriority = prio;
            k.type = type == "srflx"   ? ICE_CANDIDATE_SRFLX
                     : type == "prflx" ? ICE_CANDIDATE_PRFLX
                     : type == "relay" ? ICE_CANDIDATE_RELAY
                                       : ICE_CANDIDATE_HOST;
            k.relatedAddress = raddr;
            k.relatedRtpPort = static_cast<uint16_t>(std::strtoul(rport.c_str(), nullptr, 10));
            ice.candidates.push_back(k);
        }
    }
    if (ice.userFragment.empty()) ice.userFragment = sessionUfrag;
    if (ice.password.empty()) ice.password = sessionPwd;
    if (ice.fingerprint.empty()) ice.fingerprint = sessionFingerprint;
    // H.264 as our endpoint sends it: packetization mode 1, the first such entry's profile
    std::vector<Codec> kept;
    for (const Codec& k : c.codecs) {
        if (k.coder == MEDIA_CODER_H264) {
            const std::string& p = fmtp[k.payloadType];
            if (FmtpValue(p, "packetization-mode") != "1") continue;
            if (c.profileLevelId) continue;
            c.profileLevelId =
                static_cast<uint32_t>(std::strtoul(FmtpValue(p, "profile-level-id").c_str(), nullptr, 16));
            c.packetizationMode = 1;
            c.levelAsymmetryAllowed = FmtpValue(p, "level-asymmetry-allowed") == "1";
        }
        kept.push_back(k);
    }
    c.codecs = kept;
    for (Codec& k : c.codecs) {
        k.address = c.address;
        k.port = c.port;
    }
    c.ice = ice;
    return c;
}

inline const char* typeName(int type) {
    switch (type) {
    case ICE_CANDIDATE_SRFLX:
        return "srflx";
    case ICE_CANDIDATE_PRFLX:
        return "prflx";
    case ICE_CANDIDATE_RELAY:
        return "relay";
    default:
        return "host";
    }
}

// Our descriptions carry the fingerprint as bare hexadecimal; browsers read "sha-256 AB:CD:...".
inline std::string BrowserFingerprint(const std::string& f) {
    if (f.find(' ') != std::string::npos) return f;
    std::string pairs;
    for (size_t i = 0; i + 1 < f.size(); i += 2) pairs += (i ? ":" : "") + f.substr(i, 2);
    return "sha-256 " + pairs;
}

// The text after the first line that starts with prefix (up to that line's end); empty without one.
inline std::string ValueOf(const std::string& sdp, const std::string& prefix) {
    size_t at = sdp.find(prefix);
    if (at == std::string::npos) return {};
    size_t end = sdp.find_first_of("\r\n", at);
    return sdp.substr(at + prefix.size(), end - at - prefix.size());
}

// A section of the kind with the payload types and their attribute lines: the browser's
// description to set as remote. setup: our DTLS role as offered or answered.
inline std::string SectionSdp(const MediaConfig& c, int setup, const std::string& kind, const std::string& pts,
                              const std::string& maps, const std::string& mid = "0") {
    const MediaIceConfig& ice = c.ice.value();
    std::string address = c.address.empty() ? "0.0.0.0" : c.address;
    bool v6 = address.find(':') != std::string::npos;
    std::string family = v6 ? "IP6 " : "IP4 ";
    std::string s = "v=0\r\no=- 1 1 IN " + family + address + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + mid + "\r\n";
    if (ice.lite) s += "a=ice-lite\r\n";
    s += "m=" + kind + " " + std::to_string(c.port) + " UDP/TLS/RTP/SAVPF" + pts + "\r\nc=IN " + family + address +
         "\r\na=mid:" + mid + "\r\na=sendrecv\r\na=ice-ufrag:" + ice.userFragment + "\r\na=ice-pwd:" + ice.password +
         "\r\n";
    if (!ice.fingerprint.empty()) s += "a=fingerprint:" + BrowserFingerprint(ice.fingerprint) + "\r\n";
    s += std::string("a=setup:") + setupName(setup) + "\r\n";
    if (ice.rtcpMux) s += "a=rtcp-mux\r\n";
    s += maps;
    for (const IceCandidate& k : ice.candidates) {
        auto line = [&](int component, uint16_t port, uint32_t priority) {
            s += "a=candidate:" + (k.foundation.empty() ? std::string("1") : k.foundation) + " " +
                 std::to_string(component) + " udp " + std::to_string(priority) + " " + k.address + " " +
                 std::to_string(port) + " typ " + typeName(k.type);
            if (k.type != ICE_CANDIDATE_HOST && !k.relatedAddress.empty())
                s += " raddr " + k.relatedAddress + " rport " +
                     std::to_string(component == 1 ? k.relatedRtpPort : k.relatedRtcpPort);
            s += "\r\n";
        };
        line(1, k.rtpPort, k.rtpPriority);
        if (!ice.rtcpMux && k.rtcpPort) line(2, k.rtcpPort, k.rtcpPriority);
    }
    s += "a=end-of-candidates\r\n";
    return s;
}

// An audio section of the config's first G.711 coder (and telephone events): the browser's
// description to set as remote. setup: our DTLS role as offered or answered.
inline std::string ToSdp(const MediaConfig& c, int setup) {
    std::string pts, maps;
    for (const Codec& k : c.codecs) {
        const char* name = k.coder == MEDIA_CODER_G711A ? "PCMA" : k.coder == MEDIA_CODER_G711U ? "PCMU" : nullptr;
        if (!name) continue;
        uint32_t pt = k.payloadType ? k.payloadType : (k.coder == MEDIA_CODER_G711A ? 8 : 0);
        std::string number = std::to_string(pt);
        pts.append(" ").append(number);
        maps.append("a=rtpmap:").append(number).append(" ").append(name).append("/8000\r\n");
    }
    return SectionSdp(c, setup, "audio", pts, maps);
}

// A video section of the config's coders (VP8, VP9, AV1, H.264 with the config's parameters), each
// taking full intra requests and picture loss indications, loopback candidates left out: the
// browser's description to set as remote.
inline std::string ToVideoSdp(MediaConfig c, int setup, const std::string& mid = "0") {
    auto& candidates = c.ice->candidates;
    for (auto at = candidates.begin(); at != candidates.end();)
        at = at->address == "127.0.0.1" ? candidates.erase(at) : at + 1;
    std::string pts, maps;
    for (const Codec& k : c.codecs) {
        const char* name = k.coder == MEDIA_CODER_VP8    ? "VP8"
                           : k.coder == MEDIA_CODER_VP9  ? "VP9"
                           : k.coder == MEDIA_CODER_AV1  ? "AV1"
                           : k.coder == MEDIA_CODER_H264 ? "H264"
                                                         : nullptr;
        if (!name || !k.payloadType) continue;
        std::string number = std::to_string(k.payloadType);
        pts.append(" ").append(number);
        maps.append("a=rtpmap:").append(number).append(" ").append(name).append("/90000\r\n");
        if (k.coder == MEDIA_CODER_H264) {
            char profile[16];
            std::snprintf(profile, sizeof profile, "%06x", c.profileLevelId);
            maps += "a=fmtp:" + number + " level-asymmetry-allowed=" + std::to_string(c.levelAsymmetryAllowed) +
                    ";packetization-mode=" + std::to_string(c.packetizationMode) + ";profile-level-id=" + profile +
                    "\r\n";
        }
        maps += "a=rtcp-fb:" + number + " ccm fir\r\na=rtcp-fb:" + number + " nack pli\r\n";
    }
    return SectionSdp(c, setup, "video", pts, maps, mid);
}

// An application section for the browser (a data channel on SCTP port 5000) of our application-sharing
// config's ICE part, loopback candidates left out. mid: the section's, the browser's when it offered.
inline std::string ToDataChannelSdp(const MediaConfig& c, int setup, const std::string& mid = "0") {
    const MediaIceConfig& ice = c.ice.value();
    std::string address = c.address.empty() ? "0.0.0.0" : c.address;
    std::string family = address.find(':') != std::string::npos ? "IP6 " : "IP4 ";
    std::string s = "v=0\r\no=- 1 1 IN " + family + address + "\r\ns=-\r\nt=0 0\r\na=group:BUNDLE " + mid +
                    "\r\nm=application " + std::to_string(c.port) + " UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN " +
                    family + address + "\r\na=mid:" + mid + "\r\na=ice-ufrag:" + ice.userFragment +
                    "\r\na=ice-pwd:" + ice.password + "\r\na=fingerprint:" + BrowserFingerprint(ice.fingerprint) +
                    "\r\na=setup:" + setupName(setup) + "\r\na=sctp-port:5000\r\na=max-message-size:262144\r\n";
    for (const IceCandidate& k : ice.candidates)
        if (k.address != "127.0.0.1")
            s += "a=candidate:" + (k.foundation.empty() ? std::string("1") : k.foundation) + " 1 udp " +
                 std::to_string(k.rtpPriority) + " " + k.address + " " + std::to_string(k.rtpPort) + " typ host\r\n";
    return s + "a=end-of-candidates\r\n";
}

// The browser's description of a data channel as our application-sharing session takes it: its ICE
// part (rtcp-mux, as a data channel has one component) and its SCTP port as the payload type of the
// one coder.
inline MediaConfig FromDataChannelSdp(const std::string& sdp, uint32_t coder) {
    std::string asAudio = sdp;
    for (size_t at; (at = asAudio.find("m=application ")) != std::string::npos;) asAudio.replace(at, 14, "m=audio ");
    MediaConfig remote = ToMediaConfig(asAudio);
    remote.mediaType = MEDIA_TYPE_APPSHARING;
    remote.codecs.clear();
    remote.ice->rtcpMux = true;
    Codec k;
    k.coder = coder;
    std::string port = ValueOf(sdp, "a=sctp-port:");
    k.payloadType = port.empty() ? 5000 : static_cast<uint32_t>(std::stoul(port));
    remote.codecs.push_back(k);
    return remote;
}

} // namespace sdp_media
