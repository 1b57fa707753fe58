// The media websockets' description tables: the ICE server lists of "AllocChannel", the candidates
// "AllocChannelResult" offers, the peer description of "ConnectChannel" and the local one written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/medialib/media_connection.h"

namespace media_tables_test {

// The JSON text read in place; the buffer outlives the reader.
std::vector<char> terminated(const std::string& text) {
    // The copy matters: `json_io` is later handed a writable pointer into this vector, never the
    // caller's string.
    std::vector<char> b(text.begin(), text.end());
    // The reader gets a bare pointer and no length, so this zero is what marks the end of the
    // text.
    b.push_back(0);
    return b;
}

// Keeps a JSON text and its reader together, so that a test can hold both as one local and the
// text lives as long as the reader.
struct Parsed {
    explicit Parsed(const std::string& text) : buffer(terminated(text)), json(buffer.data()) {
        // A constructor cannot use the `ASSERT_` macros, which return from the function, so a text
        // that fails to read is reported and the test carries on.
        EXPECT_TRUE(json.read()) << text;
    }
    // Must stay declared before `json`: members are initialised in declaration order, and `json`
    // takes `buffer.data()` in the initialiser list.
    std::vector<char> buffer;
    json_io json;
};

// One row: a JSON array of servers and the lists expected from it. For `user` and `credential` a
// null pointer means that the optional must be empty; `stun` and `turn` are plain strings, where
// "" means that no server was taken.
struct IceCase {
    const char* servers;
    const char* stun;
    const char* turn;
    const char* user;
    const char* credential;
};

TEST(MediaTables, IceServerLists) {
    // In the first row, entry one gives only a STUN server, and entry two adds b.test and brings a
    // TURN server. Both lists are then filled, so d.test is never reached. The scheme is cut off,
    // while port and query stay.
    const IceCase cases[] = {
        // the walk stops after the first entry at whose end both lists hold something
        {R"([{"urls":"stun:a.test:3478"},
             {"urls":["stun:b.test","turn:c.test:3478?transport=udp"],"username":"cu","credential":"cp"},
             {"urls":"stun:d.test"}])",
         "a.test:3478,b.test", "c.test:3478?transport=udp", "cu", "cp"},
        // secure urls and other schemes add nothing
        {R"([{"urls":"turns:t.test:5349","username":"x","credential":"y"},{"urls":["stuns:s.test","http://h"]}])", "",
         "", nullptr, nullptr},
        // a later string url replaces the list; credentials come with the TURN entry only
        {R"([{"urls":"stun:a"},{"urls":"stun:b"},{"urls":"turn:t","username":"u"}])", "b", "t", "u", nullptr},
        {R"([{"urls":["turn:t1","turn:t2"],"username":"u","credential":"p"},{"urls":"stun:s"}])", "s", "t1,t2", "u",
         "p"},
        {R"([])", "", "", nullptr, nullptr},
    };
    for (const IceCase& c : cases) {
        // The array is wrapped in an object because `get_array` looks it up by member name, here
        // in the root object, index 0.
        Parsed p(std::string(R"({"iceServers":)") + c.servers + "}");
        IceServerLists l = medialib_ice_servers(p.json, p.json.get_array(0, "iceServers"));
        EXPECT_EQ(l.stun, c.stun) << c.servers;
        EXPECT_EQ(l.turn, c.turn) << c.servers;
        EXPECT_EQ(l.turnUser.has_value(), c.user != nullptr) << c.servers;
        // A failed `EXPECT` does not end the test, so both sides are checked before the optional
        // is dereferenced or the null pointer compared as a string.
        if (c.user && l.turnUser) {
            EXPECT_EQ(*l.turnUser, c.user);
        }
        EXPECT_EQ(l.turnCredential.has_value(), c.credential != nullptr) << c.servers;
        if (c.credential && l.turnCredential) {
            EXPECT_EQ(*l.turnCredential, c.credential);
        }
    }
}

IceCandidate candidate(int type, const char* addr, uint16_t rtp, const char* related = "", uint16_t relatedRtp = 0) {
    IceCandidate k;
    k.type = type;
    k.address = addr;
    k.rtpPort = rtp;
    k.rtcpPort = rtp;
    k.relatedAddress = related;
    k.relatedRtpPort = relatedRtp;
    k.relatedRtcpPort = relatedRtp;
    k.foundation = std::string(addr) + ":" + std::to_string(rtp);
    return k;
}

std::vector<std::string> names(const std::vector<IceCandidate>& list) {
    std::vector<std::string> out;
    for (const IceCandidate& k : list) out.push_back(k.foundation);
    return out;
}

// Twelve candidates: two loopback ones, host addresses, two reflexive ones and a relay on one base.
std::vector<IceCandidate> twelve() {
    return {
        candidate(ICE_CANDIDATE_HOST, "127.0.0.1", 50000),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.1", 50002),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.2", 50004),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.3", 50006),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.4", 50008),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.5", 50010),
        candidate(ICE_CANDIDATE_SRFLX, "203.0.113.9", 61000, "10.0.0.3", 50006),
        candidate(ICE_CANDIDATE_SRFLX, "203.0.113.9", 61002, "10.0.0.1", 50002),
        candidate(ICE_CANDIDATE_RELAY, "198.51.100.1", 62000, "10.0.0.1", 50002),
        candidate(4, "10.0.0.1", 9), // a passive TCP host candidate
        candidate(ICE_CANDIDATE_SRFLX, "127.0.0.1", 61004, "10.0.0.2", 50004),
        candidate(ICE_CANDIDATE_HOST, "10.0.0.6", 50012),
    };
}

// Twelve entries less two loopback ones leave exactly ten, so this checks the order and the
// loopback filter; no entry is lost to the limit of ten.
TEST(MediaTables, CandidatesOfTwelveAreSelected) {
    std::vector<IceCandidate> list = twelve();
    medialib_select_candidates(list);
    // the relay's base and reflexive one, the relay; the other reflexive one after its base; then
    // TCP, then hosts up to ten
    EXPECT_EQ(names(list),
              (std::vector<std::string>{"10.0.0.1:50002", "203.0.113.9:61002", "198.51.100.1:62000", "10.0.0.3:50006",
                                        "203.0.113.9:61000", "10.0.0.1:9", "10.0.0.2:50004", "10.0.0.4:50008",
                                        "10.0.0.5:50010", "10.0.0.6:50012"}));
}

TEST(MediaTables, CandidatesOfTenLoseOnlyLoopback) {
    std::vector<IceCandidate> list = twelve();
    list.erase(list.begin() + 3, list.begin() + 5); // ten, two of them loopback
    std::vector<std::string> expected;
    // Built before the call, which changes `list` in place. The input order is kept here, so a
    // list of ten is filtered but not regrouped as the twelve are.
    for (const IceCandidate& k : list)
        if (k.address != "127.0.0.1") expected.push_back(k.foundation);
    medialib_select_candidates(list);
    EXPECT_EQ(names(list), expected);
    EXPECT_EQ(list.size(), 8u);
}

// A peer description: the first coder's address, default payload types, the kind's ICE member.
TEST(MediaTables, RemoteDescription) {
    // Numbers appear both bare and as strings, and both forms must be read. The first coder has no
    // address, so the second supplies it; its port "0x10000" is 65536, whose low 16 bits are 0.
    // The third entry's multicast port is 0, so the fourth supplies the multicast address.
    Parsed p(R"({"channels":{"audio_rtcp_mux":true,
        "ch":[{"coder":"OPUS-WB","xmit":20,"recv":"20"},{"coder":"OPUS_WB","addr":"192.0.2.5","port":"0x10000"},
              {"coder":"G711u","mc_addr":"239.1.1.1","mc_port":0},{"coder":"G711A","pt":"8","mc_addr":"239.1.1.2","mc_port":5004}],
        "audio_ice":{"usr":"u1","pwd":"p1","fingerprint":"sha-256 00:11",
           "candidate":[{"type":"HOST","addr":"192.0.2.5","rtp":4000,"rtcp":4000,"foundation":"1","rtp_prio":"2130706431"},
                        {"type":"PRFLX","addr":"192.0.2.6","rtp":4002},
                        {"type":"RELAY","addr":"198.51.100.2","r_addr":"192.0.2.5","rtp":5000,"r_rtp":4000}]},
        "video_ice":{"usr":"v"}}})");
    uint16_t channels = p.json.get_object(0, "channels");
    // The kind selects the member: audio reads "audio_ice" and leaves "video_ice" alone.
    auto config = medialib_read_remote(p.json, channels, MEDIA_KIND_AUDIO);
    ASSERT_EQ(config->codecs.size(), 4u);
    EXPECT_EQ(config->codecs[0].coder, MEDIA_CODER_OPUS_WB);
    // This entry has no "pt", so 109 is the default for the coder, just as 0 is for G711u below;
    // G711A states its 8.
    EXPECT_EQ(config->codecs[0].payloadType, 109u);
    EXPECT_EQ(config->codecs[0].recv, 20);
    EXPECT_EQ(config->codecs[1].coder, MEDIA_CODER_OPUS_WB) << "the underscore spelling is read too";
    EXPECT_EQ(config->codecs[2].payloadType, 0u);
    EXPECT_EQ(config->codecs[3].payloadType, 8u);
    EXPECT_EQ(config->address, "192.0.2.5");
    EXPECT_EQ(config->port, 0) << "low 16 bits of the port";
    EXPECT_EQ(config->mcAddress, "239.1.1.2") << "the first entry with a multicast port";
    EXPECT_EQ(config->mcPort, 5004);
    ASSERT_TRUE(config->ice);
    EXPECT_EQ(config->ice->userFragment, "u1");
    // This flag comes from "audio_rtcp_mux", which sits beside "audio_ice" and not inside it.
    EXPECT_TRUE(config->ice->rtcpMux);
    ASSERT_EQ(config->ice->candidates.size(), 2u) << "the unnamed type is dropped";
    EXPECT_EQ(config->ice->candidates[0].rtpPriority, 2130706431u);
    // Index 1 is the third candidate of the text, since the PRFLX one before it was dropped.
    EXPECT_EQ(config->ice->candidates[1].relatedAddress, "192.0.2.5");
    EXPECT_EQ(config->ice->candidates[1].relatedRtpPort, 4000);
    // kind 2 has no ICE member
    EXPECT_FALSE(medialib_read_remote(p.json, channels, MEDIA_KIND_VIDEO_APPSHARING)->ice);
}

TEST(MediaTables, LocalDescriptionWritten) {
    MediaConfig local;
    local.address = "192.0.2.10";
    local.port = 50000;
    // `emplace` returns a reference into `local.ice`, valid only until that optional is reset or
    // assigned anew.
    MediaIceConfig& ice = local.ice.emplace();
    ice.userFragment = "abcd";
    ice.password = "0123456789012345678901";
    ice.fingerprint = "sha-256 AA";
    ice.rtcpMux = true;
    ice.candidates.push_back(candidate(ICE_CANDIDATE_HOST, "192.0.2.10", 50000));
    ice.candidates.back().rtpPriority = 2130706431u;
    Codec c;
    // Only the coder is set. The expected text shows that the writer adds payload type 109 and
    // takes address and port from the configuration.
    c.coder = MEDIA_CODER_OPUS_WB;
    local.codecs.push_back(c);
    std::vector<char> buffer(4096), scratch(4096);
    json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
    for (uint32_t kind : {MEDIA_KIND_AUDIO, MEDIA_KIND_APPSHARING}) {
        json_io json(buffer.data());
        medialib_write_local(json, json.add_object(JSON_ID_NONE, nullptr), &local, kind, tmp);
        size_t n = json.encode(buffer.size());
        // Copied out by length, because the next round writes into the same buffer.
        std::string text(buffer.data(), n);
        // `rtcpMux` is true for both kinds, yet only audio writes a member for it.
        const char* member = kind == MEDIA_KIND_AUDIO ? R"("audio_rtcp_mux":true,"audio_ice":)" : R"("collab_ice":)";
        EXPECT_EQ(text, std::string(R"({"source":"REMOTE",)") + member +
                            R"({"fingerprint":"sha-256 AA","usr":"abcd","pwd":"0123456789012345678901","candidate":[)"
                            R"({"addr":"192.0.2.10","rtp":50000,"rtcp":50000,"r_rtp":0,"r_rtcp":0,)"
                            R"("rtp_prio":2130706431,"rtcp_prio":0,"type":"HOST","foundation":"192.0.2.10:50000"}]},)"
                            R"("ch":[{"coder":"OPUS_WB","number":0,"xmit":0,"recv":0,"rate":0,"addr":"192.0.2.10",)"
                            R"("port":50000,"mcPort":0,"flags":0,"pt":109}]})");
    }
    // A null configuration still yields an object, holding nothing but the source. The buffer has
    // the previous round's text in it, so the length returned by `encode` decides what is
    // compared.
    json_io json(buffer.data());
    medialib_write_local(json, json.add_object(JSON_ID_NONE, nullptr), nullptr, MEDIA_KIND_AUDIO, tmp);
    EXPECT_EQ(std::string(buffer.data(), json.encode(buffer.size())), R"({"source":"REMOTE"})");
}

} // namespace media_tables_test
