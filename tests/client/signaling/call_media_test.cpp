// The media side of a call against a call that writes down what it is asked and media sessions the
// test scripts: the offer and its order, coder selection in the peer's order, the reader's coder
// names, DTLS setup roles, RTCP multiplexing, video dropped by the peer, ICE restart, CLOSE, the
// payload-type table's lifetime, initialisation and the hook device, connect results, media events
// and the close that a deleting call waits for. Received messages are texts as the PBX sends them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "client/audio/silent_audio.h"
#include "client/core/iomux.h"
#include "client/core/json.h"
#include "client/media/media_session.h"
#include "client/signaling/signaling_call_media.h"
#include "tests/client/signaling/fake_devices.h"
#include "tests/support/call_media_fakes.h"
#include "tests/support/loop_driver.h"
#include "tests/support/media_netns.h"

namespace {

// A received call message handed to the media side as the call does: the text is parsed in place
// and "sig" given by its index.
void Receive(SignalingCallMedia& media, const std::string& text) {
    // The text is copied because parsing writes into the buffer. Buffer and parser both end with
    // this function, and the closing zero pushed next gives the parser a C string to stop at.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    auto json = std::make_unique<json_io>(buffer.data());
    ASSERT_TRUE(json->read()) << text;
    uint16_t sig = json->get_object(0, "sig");
    // A failed ASSERT here leaves this helper and not the calling test, which goes on with a
    // message that was not delivered; the text printed with the failure tells which one.
    ASSERT_NE(sig, JSON_ID_NONE) << text;
    media.RecvRemoteMedia(*json, sig);
}

// A sent message, parsed.
struct Parsed {
    // The parser works directly on this object's buffer, so both are members and live equally
    // long. When the text does not parse, both indexes become JSON_ID_NONE, and ok tells the test
    // why later lookups find nothing.
    explicit Parsed(const std::string& text) : buffer(text.begin(), text.end()) {
        buffer.push_back(0);
        json = std::make_unique<json_io>(buffer.data());
        ok = json->read();
        sig = ok ? json->get_object(0, "sig") : JSON_ID_NONE;
        channels = sig == JSON_ID_NONE ? JSON_ID_NONE : json->get_object(sig, "channels");
    }
    // The command is read from "sig" and not from "channels": in the messages it stands beside the
    // "channels" object, so a message can carry a command with no channels at all, as the REQUEST
    // and CLOSE tests do.
    const char* Cmd() const { return json->get_string(sig, "channels_cmd"); }
    // The coder entries as "name pt rate" (rate left out when the entry has none).
    std::vector<std::string> Entries() const {
        // The array is walked with a cursor that starts at 0 and that get_next_object moves on,
        // until it returns JSON_ID_NONE. The order of the message is kept, which is what the
        // coder-order tests compare.
        std::vector<std::string> out;
        uint16_t ch = json->get_array(channels, "ch");
        uint16_t cursor = 0;
        for (uint16_t e = json->get_next_object(ch, cursor); e != JSON_ID_NONE; e = json->get_next_object(ch, cursor)) {
            // A separate flag tells a missing rate from a rate of 0. An entry with pt 9 and rate
            // 8000 gives "G722 9 8000", while the video entry without a rate gives "VP8 107".
            bool hasRate = false;
            uint32_t rate = json->get_unsigned(e, "rate", &hasRate);
            std::string s =
                std::string(json->get_string(e, "coder")) + " " + std::to_string(json->get_unsigned(e, "pt"));
            if (hasRate) s += " " + std::to_string(rate);
            out.push_back(s);
        }
        return out;
    }
    uint16_t Ice(const char* key) const { return json->get_object(channels, key); }
    const char* Text(const char* key) const { return json->get_string(channels, key); }

    // Declared before json, so it is destroyed after the parser that points into it.
    std::vector<char> buffer;
    std::unique_ptr<json_io> json;
    bool ok;
    uint16_t sig, channels;
};

// The order is part of the expectation. Payload types repeat: both OPUS entries use 109 and the
// four G729 variants use 18, so an entry is told apart by its coder name. DTMF closes the audio
// part, and video entries, when offered, come after it.
const std::vector<std::string> AUDIO_OFFER = {"OPUS-WB 109 48000", "G722 9 8000",  "OPUS-NB 109 48000", "G711A 8 8000",
                                              "G711u 0 8000",      "G729 18 8000", "G729A 18 8000",     "G729B 18 8000",
                                              "G729AB 18 8000",    "DTMF 101 8000"};

// Tests drive the media side by hand: they complete sessions, deliver messages and finish connects
// through the scripted sessions, then read what the fake call logged. Nothing runs on its own
// between two lines, so each expectation describes the state right after the step above it.
class CallMediaTest : public ::testing::Test {
protected:
    void SetUp() override { Make(); }

    void Make() {
        // The old media side goes before the new one is built; a plain assignment would have both
        // alive for a moment, attached to the same call. Tests that start over assign a fresh
        // FakeCall first, so the links below must be set again each time.
        media.reset();
        media = std::make_unique<SignalingCallMedia>(&call, nullptr, nullptr);
        call.media = media.get();
        // The call gets the address of the owning pointer, so that it can delete its media side
        // itself when the last close is done. That is why tests find media null after the final
        // CloseDone.
        call.owner = &media;
        // Set after construction, yet before any CreateMedia. FakeCall(4) is built without a
        // provider, so a test that replaces the call relies on this line to get its scripted
        // sessions.
        call.provider = &provider;
    }
    // Sessions are looked up in the provider by media type, 0 for audio and 1 for video, not by
    // call. With two calls on one provider the result depends on which sessions are still live,
    // and it is null once the session has gone.
    ScriptedMedia* Audio() { return provider.Session(0); }
    ScriptedMedia* Video() { return provider.Session(1); }

    // An outgoing call whose audio session completed: the "setup" with the offer is out.
    void Outgoing(bool video = false) {
        // Permission and video device must be on the call before the media side is asked to create
        // anything or to start video.
        if (video) {
            call.videoAllowed = true;
            call.videoIo = &videoIo;
        }
        call.audioIo = &audioIo;
        media->CreateMedia(false);
        media->CreateAudioIoChannel();
        if (video) media->StartVideo();
        // Completing a session stands for its local description being ready. With video both must
        // complete before the "setup" goes out, so the count of one below also shows that the
        // first completion did not send a message of its own.
        Audio()->Complete();
        if (video) Video()->Complete();
        ASSERT_EQ(call.sent.size(), 1u);
        ASSERT_EQ(call.sent[0].type, "setup");
    }

    // An incoming call whose "setup" (on the given channel) carried this media part; its audio session
    // completed.
    void Incoming(const std::string& channels, const std::string& channel = "-1") {
        // Unlike Outgoing, no audio channel is created by the test here; the media side is
        // expected to ask the audio device for one itself.
        call.audioIo = &audioIo;
        call.state = 0x81;
        media->CreateMedia(false);
        // The first argument is a run of members for "sig", not an object, so a test can pass a
        // command with its channels or just a "confId". The two braces at the end close "sig" and
        // the message. The message comes while the audio session is still initialising, and the
        // session completes only afterwards.
        Receive(*media,
                R"({"mt":"Signaling","call":4,"sig":{"type":"setup","channel":)" + channel + "," + channels + "}}");
        Audio()->Complete();
    }

    // Comes before the two device fakes because they take its address when they are built and must
    // not outlive it.
    DeviceLog devices;
    ChannelAudioIo<FakeAudioIo> audioIo{&devices};
    ChannelVideoIo<FakeVideoIo> videoIo{&devices};
    ScriptedProvider provider;
    FakeCall call{4};
    // Declared last and so destroyed first, while the call, the provider and the devices it was
    // given still exist.
    std::unique_ptr<SignalingCallMedia> media;
};

// G711u stands before G722 here, the reverse of this side's own offer, so a test can see whose
// order decides. The text closes its own "channels" object but neither "sig" nor the message;
// whoever uses it adds those two braces. The candidate has no RTCP port because the peer
// multiplexes.
const char* PROPOSAL_G711U_G722 =
    R"("channels_cmd":"PROPOSAL","channels":{"source":"REMOTE","ch":[)"
    R"({"coder":"G711u","pt":0,"rate":8000,"xmit":20,"recv":20,"addr":"198.51.100.7","port":4000},)"
    R"({"coder":"G722","pt":9,"rate":8000,"xmit":20,"recv":20,"addr":"198.51.100.7","port":4000},)"
    R"({"coder":"DTMF","pt":101,"rate":8000,"addr":"198.51.100.7","port":4000}],)"
    R"("audio_rtcp_mux":true,"audio_setup_role":"active",)"
    R"("audio_ice":{"usr":"peer","pwd":"peerpasswordpeerpasswor","fingerprint":"sha-256 01:02",)"
    R"("candidate":[{"foundation":"1","addr":"198.51.100.7","rtp":4000,"rtp_prio":2130706431,"type":"HOST"}]}})";

} // namespace

TEST_F(CallMediaTest, OutgoingOffersEveryAudioCoderInOrder) {
    // Recording settings go into the call's parameters before the session is created, since the
    // checks at the end look at what the session received at creation.
    call.parameters.recordingName = "desk 4";
    call.parameters.recordRtpStream = true;
    Outgoing();
    Parsed setup(call.sent[0].text);
    ASSERT_TRUE(setup.ok) << call.sent[0].text;
    EXPECT_TRUE(call.sent[0].fit);
    EXPECT_STREQ(setup.Cmd(), "PROPOSAL");
    EXPECT_EQ(setup.Entries(), AUDIO_OFFER);
    // The whole text is compared, not just parsed values, so the order of keys and the nesting are
    // fixed as well. Each coder entry repeats the session's address and port. A change in the
    // writer that keeps the meaning but moves a key fails here on purpose.
    EXPECT_EQ(
        call.sent[0].text,
        R"({"mt":"Signaling","call":4,"sig":{"type":"setup","channels_cmd":"PROPOSAL","channels":{"source":"REMOTE","ch":[)"
        R"({"coder":"OPUS-WB","rate":48000,"pt":109,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G722","rate":8000,"pt":9,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"OPUS-NB","rate":48000,"pt":109,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G711A","rate":8000,"pt":8,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G711u","rate":8000,"pt":0,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G729","rate":8000,"pt":18,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G729A","rate":8000,"pt":18,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G729B","rate":8000,"pt":18,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"G729AB","rate":8000,"pt":18,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000},)"
        R"({"coder":"DTMF","rate":8000,"pt":101,"xmit":20,"recv":20,"addr":"192.0.2.10","port":50000}],)"
        R"("audio_rtcp_mux":true,"audio_setup_role":"actpass","audio_ice":{"usr":"uf0",)"
        R"("pwd":"password-of-twenty-two","fingerprint":"sha-256 AB:CD","candidate":[{"foundation":"f0",)"
        R"("addr":"192.0.2.10","rtp":50000,"rtp_prio":2130706431,"type":"HOST"}]}}}})");
    EXPECT_TRUE(call.Has("HookKeyInCall"));
    // Offering does not count as having received a command, and no coder is in use until the peer
    // has selected one, so both values still have their empty state.
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_NONE);
    EXPECT_EQ(media->AudioCoder(), 0u);
    // the session was given the process-wide table and the call's conference id
    ASSERT_NE(Audio()->parameters.assignments, nullptr);
    // Addresses are compared, not contents: the session must point at the shared table itself, and
    // an equal copy would fail.
    EXPECT_EQ(Audio()->parameters.assignments, &SignalingCallMedia::Assignments());
    EXPECT_EQ(std::memcmp(Audio()->parameters.conferenceId.data(), call.conferenceId, 16), 0);
    EXPECT_EQ(Audio()->parameters.mediaType, 0);
    EXPECT_EQ(Audio()->parameters.portMin, call.parameters.audioPortMin);
    EXPECT_TRUE(Audio()->parameters.rtcpMux);
    // the recording's name and the record-RTP-stream switch as the parameters hold them
    EXPECT_EQ(Audio()->parameters.recordingName, "desk 4");
    EXPECT_TRUE(Audio()->parameters.recordRtpStream);
}

TEST_F(CallMediaTest, OfferWithVideoAddsVp8ThenH264WithItsParameters) {
    Outgoing(true);
    Parsed setup(call.sent[0].text);
    // Video is expected to leave the audio part as it was: the list is copied and the two video
    // coders are added behind DTMF, VP8 ahead of H264.
    std::vector<std::string> expected = AUDIO_OFFER;
    expected.push_back("VP8 107");
    expected.push_back("H264 102");
    EXPECT_EQ(setup.Entries(), expected);
    // The search text starts at the entry's opening brace and ends at its closing one, so the H264
    // entry must hold these members in this order and no others. That also proves it has no
    // "rate".
    EXPECT_NE(call.sent[0].text.find(R"({"coder":"H264","pt":102,"addr":"192.0.2.10","port":50100,)"
                                     R"("profile-level-id":"428014","packetization-mode":1,)"
                                     R"("level-asymmetry-allowed":0,"max-br":2500,"max-fs":8160,"max-mbps":245000})"),
              std::string::npos)
        << call.sent[0].text;
    EXPECT_STREQ(setup.Text("video_setup_role"), "actpass");
    EXPECT_NE(setup.Ice("video_ice"), JSON_ID_NONE);
    EXPECT_TRUE(devices.Has("video StartVideoDevice camera-1 1280x720 0"));
    EXPECT_EQ(Video()->parameters.mediaType, 1);
    EXPECT_EQ(Video()->parameters.portMin, call.parameters.videoPortMin);
}

TEST_F(CallMediaTest, FirstMessageWaitsForTheSecondSession) {
    call.videoAllowed = true;
    call.videoIo = &videoIo;
    media->CreateMedia(false);
    media->StartVideo();
    // The value is a set of bits, one per session still initialising: 1 for audio and 2 for video,
    // so 3 means both. Connecting() counts in the same way.
    EXPECT_EQ(media->Initializing(), 3u);
    // Video completes first here, the opposite of what Outgoing does, so the wait is shown not to
    // depend on which session is ready first.
    Video()->Complete();
    EXPECT_TRUE(call.sent.empty());
    EXPECT_FALSE(media->MediaInitializedDone());
    Audio()->Complete();
    ASSERT_EQ(call.sent.size(), 1u);
    EXPECT_TRUE(media->MediaInitializedDone());
}

TEST_F(CallMediaTest, TestPointCallOffersTransparentTenTimesAndNoVideo) {
    // the RTP test point's calls have no device managers, so they never make a video session
    call.callClass = 1;
    // No audio or video device is set on this call, so the offer has to come from the session
    // alone.
    media->CreateMedia(false);
    Audio()->Complete();
    ASSERT_EQ(call.sent.size(), 1u);
    Parsed setup(call.sent[0].text);
    std::vector<std::string> entries = setup.Entries();
    // The transparent list has as many entries as the ordinary audio list, but every place in it
    // holds the same coder. It has no DTMF entry either.
    ASSERT_EQ(entries.size(), 10u) << call.sent[0].text;
    for (const std::string& e : entries) EXPECT_EQ(e, "XPARENT 0 8000") << "no table entry: payload type 0";
    EXPECT_EQ(media->AvailableVideoCoders(), 0);
    // The count and the lookup are separate: the count is 0 for this class of call, while the
    // lookup by index still answers from the video table. Code that walks the coders must
    // therefore go by the count.
    EXPECT_EQ(media->AvailableVideoCoder(0), CODER_VP8);
    EXPECT_EQ(media->AvailableAudioCoders(), 10);
    EXPECT_EQ(setup.Ice("video_ice"), JSON_ID_NONE);
    // its audio without a channel goes to the call's RTP receiver
    Audio()->Rtp(172);
    EXPECT_TRUE(call.Has("RtpReceivedWithoutChannel 172"));
}

TEST_F(CallMediaTest, CoderIndexBeyondTheTableEndsTheProgram) {
    // The valid audio indexes are 0 to 9 and the video ones 0 and 1, so 10 and 2 are the first
    // values past each end. The death check runs the call in a child process, and the fixture of
    // this test is left as it was.
    EXPECT_DEATH(media->AvailableAudioCoder(10), "Out of range!");
    EXPECT_DEATH(media->AvailableVideoCoder(2), "Out of range!");
    EXPECT_EQ(media->AvailableAppSharingCoders(), 0);
}

TEST_F(CallMediaTest, PayloadTypeTableOutlivesTheCallsThatFilledIt) {
    // A reference is kept instead of a copy, so the later checks look at the live table after the
    // first call has gone.
    const std::vector<CodecAssignments>& table = SignalingCallMedia::Assignments();
    FakeCall second(5, &provider);
    auto other = std::make_unique<SignalingCallMedia>(&second, nullptr, nullptr);
    second.media = other.get();
    second.owner = &other;
    size_t rows = table.size();
    // Two media sides exist by now, the fixture's and the second call's, and the table still has
    // 13 rows: constructing another call does not add its rows again.
    EXPECT_EQ(rows, 13u);
    // the first call goes
    media->CreateMedia(false);
    ScriptedMedia* first = Audio();
    // False means the close is still under way and the call will be told when it ends. The session
    // is held in a local pointer because the test finishes its close by hand.
    EXPECT_FALSE(media->Close());
    first->CloseDone();
    EXPECT_TRUE(call.mediaClosed);
    // The call has deleted its media side inside CloseDone, through the owner pointer. From here
    // on the fixture's media must not be used.
    EXPECT_EQ(media, nullptr);
    EXPECT_EQ(table.size(), rows);
    // the other call still offers with the table's payload types
    other->CreateMedia(false);
    // The first call's session is gone from the provider, so the lookup now finds the one that
    // belongs to the second call.
    Audio()->Complete();
    ASSERT_EQ(second.sent.size(), 1u);
    Parsed setup(second.sent[0].text);
    std::vector<std::string> entries = setup.Entries();
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "OPUS-WB 109 48000");
    EXPECT_EQ(entries[1], "G722 9 8000");
    // rows in the order of the table
    const uint32_t order[][2] = {{1, 8},  {2, 0},  {22, 9},    {25, 109},  {26, 109}, {5, 18},   {6, 18},
                                 {7, 18}, {8, 18}, {129, 107}, {130, 108}, {131, 35}, {128, 102}};
    // Rows are in a different order from the offer. Two coders may share a payload type, as 25 and
    // 26 share 109, so a row is found by coder and cannot be found uniquely by payload type.
    // Coders 130 and 131 have rows although the normal offer does not list them.
    for (size_t i = 0; i < rows; i++) {
        EXPECT_EQ(table[i].coder, order[i][0]) << i;
        EXPECT_EQ(table[i].payloadType, order[i][1]) << i;
    }
    // The second call is closed completely too, so its media side is deleted before the local call
    // it refers to leaves scope.
    EXPECT_FALSE(other->Close());
    Audio()->CloseDone();
}

TEST_F(CallMediaTest, IncomingProposalSelectsInThePeersOrder) {
    Incoming(PROPOSAL_G711U_G722);
    // The command is kept until the answer is sent; it is what makes the later "conn" carry a
    // SELECT and not an offer.
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_PROPOSAL);
    EXPECT_TRUE(call.Has("SendAlert"));
    EXPECT_TRUE(call.Has("HookKeyRinging"));
    EXPECT_TRUE(call.sent.empty()) << "the answer goes with conn";
    EXPECT_TRUE(audioIo.channelLog.Has("CreateChannel"));
    EXPECT_EQ(media->RemoteDtmfPayloadType(), 101);

    // The flag must be set before SendConn. It decides whether the SELECT sent with "conn" blocks
    // later ones, and the test that leaves it unset gets the opposite result.
    call.answered = true;
    call.SendConn(); // what ConnectCall ends with
    ASSERT_EQ(call.sent.size(), 1u);
    Parsed conn(call.sent[0].text);
    EXPECT_STREQ(conn.Cmd(), "SELECT");
    // The peer listed G711u, G722, DTMF, and this side supports all three. The first audio coder
    // of the peer's list wins, although this side's own offer ranks G722 higher; DTMF follows the
    // chosen coder and is not a choice itself.
    EXPECT_EQ(conn.Entries(), (std::vector<std::string>{"G711u 0 8000", "DTMF 101 8000"}));
    EXPECT_STREQ(conn.Text("audio_setup_role"), "passive");
    EXPECT_EQ(media->AudioCoder(), CODER_G711U);
    EXPECT_FALSE(media->SelectSent()) << "answered: a later SELECT is still read";

    ASSERT_EQ(Audio()->connects.size(), 1u);
    const ScriptedMedia::ConnectCall& c = Audio()->connects[0];
    EXPECT_TRUE(c.controlled);
    // Roles are numbers here: 1 is active, 2 passive, 3 actpass and 0 none. The peer announced
    // "active", so this side takes 2, matching the "passive" it wrote in the answer.
    EXPECT_EQ(c.remoteRole, 1);
    EXPECT_EQ(c.localRole, 2);
    ASSERT_NE(c.remote, nullptr);
    // Of the three entries received one is left. G722 lost to G711u, and DTMF is read into a
    // payload type of its own instead of staying in the coder list.
    ASSERT_EQ(c.remote->codecs.size(), 1u) << "cut down to the chosen coder";
    EXPECT_EQ(c.remote->codecs[0].coder, CODER_G711U);
    EXPECT_EQ(c.remote->codecs[0].address, "198.51.100.7");
    EXPECT_EQ(c.remote->codecs[0].port, 4000);
    ASSERT_TRUE(c.remote->ice);
    EXPECT_EQ(c.remote->ice->userFragment, "peer");
    ASSERT_EQ(c.remote->ice->candidates.size(), 1u);
    EXPECT_EQ(c.remote->ice->candidates[0].rtpPort, 4000);
    EXPECT_EQ(media->Connecting(), 1u);

    // Called without a text the connect succeeded; a text would be the reason for a failure.
    // Starting the channel, the report and the timers all hang on this callback and not on sending
    // the answer.
    Audio()->ConnectDone();
    EXPECT_EQ(media->Connecting(), 0u);
    EXPECT_TRUE(audioIo.channelLog.Has("SetChannelCoder channel 2 0 20")) << "G711u, no VAD, 20 ms";
    EXPECT_TRUE(audioIo.channelLog.Has("audio-channel Start"));
    EXPECT_TRUE(call.Has("ReportCallConnected 1"));
    EXPECT_TRUE(call.Has("AudioConnected"));
    EXPECT_TRUE(media->MediaConnected());
    EXPECT_EQ(call.timerMs[CALL_TIMER_RTP_WATCHDOG], 5000u);
    EXPECT_EQ(call.timerMs[CALL_TIMER_CALL_WAITING_TONE], 500u);
    // Neither queued DTMF nor the test switch is set on this call, so their timers stay untouched;
    // the test of the switches on connect shows both running.
    EXPECT_EQ(call.timerStarts[CALL_TIMER_DTMF_QUEUE], 0u);
    EXPECT_EQ(call.timerStarts[CALL_TIMER_TEST], 0u);
}

TEST_F(CallMediaTest, IncomingSetupWithoutMediaPartLeavesThisSideToOffer) {
    // Only a conference id is passed: no command, no channels. On channel "-1" that is read as a
    // REQUEST, so this side has to make the offer.
    Incoming(R"("confId":"00112233445566778899aabbccddeeff")");
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_REQUEST);
    EXPECT_TRUE(media->SelectProposalByConn()) << "the offer goes with conn";
    EXPECT_TRUE(call.Has("SendAlert"));
    EXPECT_TRUE(call.sent.empty());
    call.SendConn();
    ASSERT_EQ(call.sent.size(), 1u);
    Parsed conn(call.sent[0].text);
    EXPECT_STREQ(conn.Cmd(), "PROPOSAL");
    EXPECT_EQ(conn.Entries(), AUDIO_OFFER);
    EXPECT_TRUE(Audio()->connects.empty()) << "nothing to connect before the peer's SELECT";
    // a "setup" that names another channel, or any other message without a command, leaves none
    provider.live.clear();
    // The session list is emptied first, then the call replaced, then Make builds a media side on
    // it. Without the first step a lookup by type could still meet the session of the previous
    // round.
    call = FakeCall(4);
    Make();
    Incoming(R"("confId":"00112233445566778899aabbccddeeff")", "0");
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_NONE);
}

TEST_F(CallMediaTest, SelectBeforeAnsweringBlocksLaterSelects) {
    Incoming(PROPOSAL_G711U_G722);
    // Sent with answered still unset, in contrast to the test of the peer's order, so the SELECT
    // counts as this side's final word and later ones are dropped.
    call.SendConn();
    EXPECT_TRUE(media->SelectSent());
    EXPECT_TRUE(media->DropsSelect());
    // every received "channels" object clears it
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"channels","channels":{"ch":[]}}})");
    // The message had an empty coder list and no command. Receiving a "channels" object is enough
    // to lift the block, whatever it contains.
    EXPECT_FALSE(media->DropsSelect());
}

TEST_F(CallMediaTest, OutgoingSelectConnectsWithTheChosenCoder) {
    Outgoing();
    call.state = 4;
    // Two spellings are tried at once: "g722" in small letters is accepted as a coder, while
    // "dtmf" in small letters is not taken as DTMF. The payload type 0 beside G722 stands for "not
    // given" and is replaced by the default 9.
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"g722","pt":0,"addr":"198.51.100.7","port":4000},{"coder":"dtmf","pt":100}],)"
                    R"("audio_setup_role":"passive","audio_ice":{"usr":"u","pwd":"p","lite":true}}}})");
    EXPECT_EQ(media->AudioCoder(), CODER_G722);
    EXPECT_EQ(media->RemoteDtmfPayloadType(), 0) << "\"dtmf\" is not a coder name";
    ASSERT_EQ(Audio()->connects.size(), 1u);
    const ScriptedMedia::ConnectCall& c = Audio()->connects[0];
    EXPECT_FALSE(c.controlled) << "the offering side controls";
    EXPECT_EQ(c.remoteRole, 2);
    // This side offered "actpass" and keeps 3 as its own role; the peer's "passive" is passed
    // along as 2, leaving the session to work out who starts.
    EXPECT_EQ(c.localRole, 3);
    ASSERT_EQ(c.remote->codecs.size(), 1u);
    EXPECT_EQ(c.remote->codecs[0].payloadType, 9u) << "pt 0 reads as the default";
    // User and password are enough to make an ICE part. A lite peer without any candidate is
    // therefore still handed to the session, with an empty list.
    ASSERT_TRUE(c.remote->ice);
    EXPECT_TRUE(c.remote->ice->lite);
    EXPECT_TRUE(c.remote->ice->candidates.empty());
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_NONE);
    call.state = 5;
    Audio()->ConnectDone();
    EXPECT_TRUE(audioIo.channelLog.Has("SetChannelCoder channel 22 0 20"));
    EXPECT_TRUE(call.Has("ReportCallConnected 1"));
    EXPECT_TRUE(call.sent.size() == 1u) << "a SELECT is not answered";
}

TEST_F(CallMediaTest, ReaderSkipsUnknownEntriesAndReadsEveryField) {
    Outgoing();
    // The first three entries must be skipped: one has no coder, one names a coder this side does
    // not know and one writes DTMF in the wrong case. The last entry gives each field a value of
    // its own, so a field read from the wrong key would show.
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"pt":8},{"coder":"GSM","pt":3},{"coder":"Dtmf","pt":99},)"
                    R"({"coder":"DTMF","pt":96},)"
                    R"({"coder":"G711A","number":3,"xmit":30,"recv":40,"rate":8000,"pt":0,"addr":"a","port":5,)"
                    R"("mc_addr":"239.1.2.3","mc_port":7000,"flags":9}]}}})");
    EXPECT_EQ(media->RemoteDtmfPayloadType(), 96);
    EXPECT_EQ(media->DtmfPayloadType(), 101) << "only a PROPOSAL changes this side's";
    ASSERT_EQ(Audio()->connects.size(), 1u);
    const MediaConfig& r = *Audio()->connects[0].remote;
    ASSERT_EQ(r.codecs.size(), 1u);
    const Codec& k = r.codecs[0];
    EXPECT_EQ(k.coder, CODER_G711A);
    EXPECT_EQ(k.number, 3u);
    EXPECT_EQ(k.xmit, 30u);
    EXPECT_EQ(k.recv, 40u);
    // The entry said 0, and G711A's default in the table is 8. A received 0 is thus replaced even
    // for a coder whose real payload type is something else.
    EXPECT_EQ(k.payloadType, 8u);
    EXPECT_EQ(k.mcAddress, "239.1.2.3");
    EXPECT_EQ(k.flags, 9u);
    // The multicast address and port are written in the coder entry, but the session finds them in
    // the description as a whole too.
    EXPECT_EQ(r.mcAddress, "239.1.2.3");
    EXPECT_EQ(r.mcPort, 7000);
    EXPECT_EQ(r.remoteDtmfPayloadType, 96);
    EXPECT_FALSE(r.ice) << "no audio_ice: no ICE part";
}

TEST_F(CallMediaTest, AnswerRolesFollowThePeers) {
    struct Case {
        const char* peer; // null: no role announced
        const char* written;
        // The same numbers as in the connect checks: 2 passive, 1 active, 0 when no role was
        // exchanged.
        int local;
    } cases[] = {{"active", "passive", 2},
                 {"passive", "active", 1},
                 {"actpass", "active", 1},
                 {"holdconn", "active", 1},
                 {nullptr, nullptr, 0}};
    // Only a peer that is "active" makes this side passive. The other announced roles, "holdconn"
    // included, make it active, and a peer that announces none gets an answer without the key and
    // a connect with role 0.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.peer ? k.peer : "none");
        provider.live.clear();
        call = FakeCall(4);
        Make();
        // The comma belongs to the optional part, so that leaving the role out still gives valid
        // JSON.
        std::string role = k.peer ? std::string(R"("audio_setup_role":")") + k.peer + "\"," : "";
        Incoming(R"("channels_cmd":"PROPOSAL","channels":{"ch":[{"coder":"G722","pt":9}],)" + role +
                 R"("audio_ice":{"usr":"u","pwd":"p"}})");
        call.SendConn();
        Parsed conn(call.Last("conn"));
        if (k.written)
            EXPECT_STREQ(conn.Text("audio_setup_role"), k.written);
        else
            EXPECT_EQ(conn.Text("audio_setup_role"), nullptr);
        ASSERT_EQ(Audio()->connects.size(), 1u);
        EXPECT_EQ(Audio()->connects[0].localRole, k.local);
        // The media side is dropped while its call and sessions still exist, and the call's
        // pointer to its owner is cleared next, so the call of this round cannot reach a media
        // side that has gone.
        media.reset(); // sessions of this case are left to the provider's list
        call.owner = nullptr;
    }
}

TEST_F(CallMediaTest, RtcpMultiplexingDecidesTheCandidatePorts) {
    // multiplexing: no RTCP port or priority
    Outgoing();
    // The search includes the closing quote, so it finds an "rtcp" key but not "audio_rtcp_mux",
    // which is expected to be there.
    EXPECT_EQ(call.sent[0].text.find("rtcp\""), std::string::npos) << call.sent[0].text;
    EXPECT_NE(call.sent[0].text.find(R"("audio_rtcp_mux":true)"), std::string::npos);

    // a peer that does not multiplex turns it off: the answer carries both ports
    provider.live.clear();
    call = FakeCall(4);
    Make();
    // Leaving out "audio_rtcp_mux" is how the peer says that it does not multiplex. The coder has
    // no payload type either, which must not stop the answer.
    Incoming(R"("channels_cmd":"PROPOSAL","channels":{"ch":[{"coder":"G722"}],"audio_ice":{"usr":"u","pwd":"p"}})");
    EXPECT_TRUE(Audio()->parameters.rtcpMux) << "the session was made before the peer's description came";
    call.SendConn();
    const std::string conn = call.Last("conn");
    EXPECT_EQ(conn.find("audio_rtcp_mux"), std::string::npos) << conn;
    // The separate RTCP port is one above the RTP port 50000, and its priority one below that of
    // RTP, 2130706431. Both appear only because multiplexing was turned off by the peer's
    // description.
    EXPECT_NE(conn.find(R"("rtcp":50001,"rtcp_prio":2130706430)"), std::string::npos) << conn;
    media.reset();
    call.owner = nullptr;
}

TEST_F(CallMediaTest, SelectWithoutVideoClosesTheVideoSession) {
    Outgoing(true);
    // Kept because the media side lets go of the session at once, while the provider holds it
    // until its close is done. The checks below need it in between.
    ScriptedMedia* video = Video();
    call.state = 4;
    // The answer names an audio coder alone. A SELECT without a video coder means that the peer
    // refused video, so session, camera and video channel are all taken down while audio connects
    // as usual.
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G711A","pt":8}]}}})");
    EXPECT_EQ(Audio()->connects.size(), 1u);
    EXPECT_TRUE(video->connects.empty());
    EXPECT_TRUE(video->closeAsked);
    EXPECT_EQ(media->VideoMedia(), nullptr);
    EXPECT_TRUE(devices.Has("video StopDevice camera-1"));
    EXPECT_EQ(media->Camera(), nullptr);
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel Stop"));
    EXPECT_EQ(media->VideoCoder(), 0u);
    // the closed session goes with its close; the call keeps its audio
    video->CloseDone();
    // This is the provider's view: the session has gone only now, after CloseDone, whereas
    // VideoMedia() was already null before it.
    EXPECT_EQ(Video(), nullptr);
    EXPECT_NE(media->AudioMedia(), nullptr);
    // Closing one session is not the end of the media side. The call hears of that only when the
    // whole call is being closed.
    EXPECT_FALSE(call.mediaClosed);
}

TEST_F(CallMediaTest, SelectWithVideoConnectsBoth) {
    Outgoing(true);
    call.state = 4;
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G711A","pt":8},{"coder":"H264","pt":102,"profile-level-id":"42e01f"}]}}})");
    ASSERT_EQ(Video()->connects.size(), 1u);
    // The profile is sent as hexadecimal text and held as a number, so "42e01f" becomes 0x42e01f.
    EXPECT_EQ(Video()->connects[0].remote->profileLevelId, 0x42e01fu);
    EXPECT_EQ(media->VideoCoder(), CODER_H264);
    // Audio has bit 1 and video bit 2, and both connects were started by the same SELECT, which
    // makes 3.
    EXPECT_EQ(media->Connecting(), 3u);
    // Video finishes first on purpose: the video channel starts by itself, but the call is
    // reported as connected only through audio.
    Video()->ConnectDone();
    EXPECT_TRUE(
        videoIo.channelLog.Has("video-channel Initialize call " + std::string(call.conferenceIdText) + " 128 0 0"));
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel Start"));
    EXPECT_FALSE(call.Has("ReportCallConnected 1")) << "video alone reports nothing";
}

TEST_F(CallMediaTest, RequestRestartsIceWithNewCredentials) {
    Outgoing();
    call.state = 4;
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G722","pt":9}],"audio_ice":{"usr":"u","pwd":"p"}}}})");
    call.state = 5;
    Audio()->ConnectDone();
    // The REQUEST comes on a call that is already connected and carries no "channels" object. It
    // is answered with a complete new offer.
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"channels","channels_cmd":"REQUEST"}})");
    ASSERT_EQ(Audio()->rewrites.size(), 1u);
    const std::regex alphabet("[A-Za-z0-9]+");
    // Four and 22 characters are the shortest user fragment and password that ICE allows. The test
    // also limits the characters to letters and digits, which is narrower than ICE itself.
    EXPECT_EQ(Audio()->rewrites[0].user.size(), 4u);
    EXPECT_EQ(Audio()->rewrites[0].password.size(), 22u);
    EXPECT_TRUE(std::regex_match(Audio()->rewrites[0].user, alphabet));
    EXPECT_TRUE(std::regex_match(Audio()->rewrites[0].password, alphabet));
    ASSERT_EQ(call.sent.size(), 2u);
    EXPECT_EQ(call.sent[1].type, "channels");
    Parsed offer(call.sent[1].text);
    EXPECT_STREQ(offer.Cmd(), "PROPOSAL");
    EXPECT_EQ(offer.Entries(), AUDIO_OFFER);
    // The credentials have to be rewritten before the offer is built; otherwise the peer would be
    // told the old ones while the session already uses the new.
    EXPECT_STREQ(offer.json->get_string(offer.Ice("audio_ice"), "usr"), Audio()->rewrites[0].user.c_str());
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_NONE);
    // a PROPOSAL during the call is answered with new credentials as well
    Receive(*media,
            std::string(R"({"mt":"Signaling","call":4,"sig":{"type":"channels",)") + PROPOSAL_G711U_G722 + "}}");
    EXPECT_EQ(Audio()->rewrites.size(), 2u);
    ASSERT_EQ(call.sent.size(), 3u);
    Parsed answer(call.sent[2].text);
    EXPECT_STREQ(answer.Cmd(), "SELECT");
    EXPECT_EQ(answer.Entries(), (std::vector<std::string>{"G711u 0 8000", "DTMF 101 8000"}));
    // The first connect came from the original SELECT and the second from this answer. The offer
    // sent in between connected nothing, as it was still waiting for the peer to choose.
    EXPECT_EQ(Audio()->connects.size(), 2u) << "the answer connects again";
}

TEST_F(CallMediaTest, CloseStopsChannelsAndKeepsSessions) {
    Outgoing();
    call.state = 5;
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G722","pt":9}]}}})");
    Audio()->ConnectDone();
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"channels","channels_cmd":"CLOSE"}})");
    EXPECT_TRUE(audioIo.channelLog.Has("audio-channel Stop"));
    EXPECT_TRUE(audioIo.channelLog.Has("audio-channel deleted"));
    // The session gives up its endpoint but is not asked to close, so CLOSE ends the media flow
    // and not the session. The audio channel, in contrast, is stopped and deleted.
    EXPECT_EQ(Audio()->endpointsReleased, 1u);
    EXPECT_FALSE(Audio()->closeAsked);
    EXPECT_EQ(media->AudioCoder(), 0u);
    EXPECT_TRUE(media->ChannelsClosed());
    // After a CLOSE a SELECT is dropped, the same state that an unanswered call reaches by sending
    // its own SELECT.
    EXPECT_TRUE(media->DropsSelect());
    EXPECT_EQ(call.sent.size(), 1u);
}

TEST_F(CallMediaTest, MediaInfoFacilityKeepsTheCommand) {
    Incoming(PROPOSAL_G711U_G722);
    // The message looks like a CLOSE, but its facility entry "media_info" makes it information
    // only. The PROPOSAL waiting for an answer must survive, or the later "conn" would have
    // nothing to select from.
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"facility","channels_cmd":"CLOSE",)"
                    R"("fty":[{"type":"media_info"}],"channels":{"ch":[]}}})");
    EXPECT_EQ(media->RemoteMediaCmd(), MEDIA_CMD_PROPOSAL);
    EXPECT_FALSE(media->ChannelsClosed());
}

TEST_F(CallMediaTest, HookDeviceDecidesWhenTheFirstMessageGoes) {
    // The session completes while the hook device has not answered, so two conditions hold the
    // message back in turn. Neither message nor event may appear yet, because waiting is not an
    // error.
    call.hookState = HOOK_DEVICE_WAITING;
    media->CreateMedia(false);
    Audio()->Complete();
    EXPECT_TRUE(call.sent.empty());
    EXPECT_TRUE(call.events.empty());
    call.hookState = HOOK_DEVICE_READY;
    // The same entry point is used again once the device is ready. It checks all conditions anew,
    // and as the session was completed earlier, the message goes out now.
    media->MediaInitialized(); // the hook device's answer
    ASSERT_EQ(call.sent.size(), 1u);

    struct Case {
        int state;
        const char* event;
        const char* text;
    } cases[] = {{HOOK_DEVICE_DENIED, "hook_device_denied", "Access denied to hook device"},
                 {HOOK_DEVICE_NOT_FOUND, "hook_device_not_found", "Hook device not found"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.event);
        provider.live.clear();
        call = FakeCall(4);
        Make();
        call.hookState = k.state;
        media->CreateMedia(false);
        Audio()->Complete();
        // A denied or missing device keeps the "setup" back, tells the monitors with one event and
        // starts the hook device timer.
        EXPECT_TRUE(call.sent.empty());
        ASSERT_EQ(call.events.size(), 1u);
        EXPECT_EQ(call.events[0].name, k.event);
        EXPECT_EQ(call.events[0].text, std::string(R"({"channel":")") + call.conferenceIdText + R"(","errorText":")" +
                                           k.text + R"(","errorId":")" + k.event + "\"}");
        EXPECT_EQ(call.timerMs[CALL_TIMER_HOOK_DEVICE], 20000u);
        media.reset();
        call.owner = nullptr;
    }
}

TEST_F(CallMediaTest, DescriptionWithoutCandidatesIsUsedAndReported) {
    media->CreateMedia(false);
    // Zero candidates still count as a completed description. The offer goes out with every coder,
    // and the monitors get the event beside it, not in its place.
    Audio()->Complete(0);
    ASSERT_EQ(call.sent.size(), 1u);
    EXPECT_EQ(Parsed(call.sent[0].text).Entries(), AUDIO_OFFER);
    ASSERT_EQ(call.events.size(), 1u);
    EXPECT_EQ(call.events[0].name, "no_ice_candidates");
    EXPECT_EQ(call.events[0].text,
              std::string(R"({"channel":")") + call.conferenceIdText +
                  R"(","type":"RemoteRtp","kind":"audio","errorText":"Could not open RTP port for audio"})");
}

TEST_F(CallMediaTest, MediaEvents) {
    // No SELECT has been received, so the events below reach the media side on sessions that never
    // connected.
    Outgoing(true);
    // comfort noise on audio: warning to the monitors and a shorter watchdog
    Audio()->Rtp();
    EXPECT_EQ(media->AudioPackets(), 1u);
    // The event text writes the code in decimal: 0x5000e is 5 * 65536 + 14 = 327694.
    Audio()->Event(MEDIA_EVENT_WARNING, 0x5000e, "Confort Noise packet received");
    ASSERT_EQ(call.EventsNamed("media_warning").size(), 1u);
    EXPECT_EQ(
        call.EventsNamed("media_warning")[0].text,
        std::string(R"({"channel":")") + call.conferenceIdText +
            R"(","type":"RemoteRtp","kind":"audio","code":327694,"warningText":"Confort Noise packet received","src":"RTP"})");
    // Half of the 5000 ms that a connect sets. The packet count is cleared along with it, so
    // packets counted before the comfort noise do not hide a silence after it.
    EXPECT_EQ(call.timerMs[CALL_TIMER_RTP_WATCHDOG], 2500u);
    EXPECT_EQ(media->AudioPackets(), 0u);
    // the same code on video is only a warning
    call.timerStarts[CALL_TIMER_RTP_WATCHDOG] = 0;
    Video()->Event(MEDIA_EVENT_WARNING, 0x5000e, "Confort Noise packet received");
    EXPECT_EQ(call.timerStarts[CALL_TIMER_RTP_WATCHDOG], 0u);
    EXPECT_EQ(call.EventsNamed("media_warning").size(), 2u);

    // one "media_data_on" after "media_data_off"
    media->SetNoAudioData(true);
    Audio()->Rtp();
    Audio()->Rtp();
    // Two packets followed the "off" mark and gave one event: the first clears the mark, so the
    // second finds nothing to report.
    ASSERT_EQ(call.EventsNamed("media_data_on").size(), 1u);
    EXPECT_EQ(call.EventsNamed("media_data_on")[0].text,
              std::string(R"({"channel":")") + call.conferenceIdText + R"(","type":"audio"})");
    EXPECT_EQ(call.Count("StopCallTone"), 1u) << "the first RTP only";
    // The channel has seen all three packets, the one before the warning and the two after it. The
    // media side's own count was reset in between, so the two numbers differ.
    EXPECT_EQ(audioIo.View()->packets, 3u);

    // 0x5000d on video is an ordinary error; on audio it asks for a reconnect
    Video()->Event(MEDIA_EVENT_ERROR, 0x5000d, "RTP reconnect needed");
    // Code 0x5000d, written as 327693 in the event, depends on the session it comes from. From
    // video it takes the usual path of a report to the call and an event to the monitors.
    EXPECT_FALSE(call.Has("RtpReconnectNeeded"));
    EXPECT_TRUE(call.Has("ReportMediaEvent 5000d RTP reconnect needed"));
    ASSERT_EQ(call.EventsNamed("media_error").size(), 1u);
    EXPECT_NE(call.EventsNamed("media_error")[0].text.find(
                  R"("kind":"video","code":327693,"errorText":"RTP reconnect needed")"),
              std::string::npos);
    Audio()->Event(MEDIA_EVENT_ERROR, 0x5000d, "RTP reconnect needed");
    EXPECT_TRUE(call.Has("RtpReconnectNeeded"));
    // Still one, the report made for video: on audio the reconnect request takes the place of the
    // ordinary error report.
    EXPECT_EQ(call.Count("ReportMediaEvent 5000d RTP reconnect needed"), 1u);

    // statistics per direction
    Audio()->Statistics(1, 3, 4, 5);
    // The first argument picks the record, 1 for the flagged one and 0 for the other; loss, jitter
    // and round trip follow. Different numbers in each call show that the second does not
    // overwrite the first.
    Audio()->Statistics(0, 6, 7, 8);
    EXPECT_EQ(media->FlaggedStatistics().loss, 3u);
    EXPECT_EQ(media->FlaggedStatistics().roundTrip, 5u);
    EXPECT_EQ(media->OtherStatistics().jitter, 7u);

    // other kinds of the video session go to the video channel, key-frame requests without a record
    // too; the audio session's are not the video channel's
    Video()->Event(9, 1, "x");
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel EventRecv 9"));
    Video()->Feedback(MEDIA_EVENT_FULL_INTRA_REQUEST);
    Video()->Feedback(MEDIA_EVENT_PICTURE_LOSS);
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel EventRecv 0"));
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel EventRecv 1"));
    // A NACK and an unknown kind are sent from audio to show that the forwarding goes by session
    // and not just by kind.
    Audio()->Feedback(MEDIA_EVENT_NACK);
    Audio()->Event(8, 1, "x");
    EXPECT_FALSE(videoIo.channelLog.Has("video-channel EventRecv 3"));
    EXPECT_FALSE(videoIo.channelLog.Has("video-channel EventRecv 8"));

    // recording
    media->RecordingStarted();
    // The reason must stay readable after the event has gone out, which is why it is asked for by
    // a call of its own below.
    media->RecordingStopped("disk full");
    EXPECT_STREQ(media->RecordingStoppedReason(), "disk full");
    ASSERT_EQ(call.EventsNamed("facility_recording_stopped").size(), 1u);
    EXPECT_EQ(call.EventsNamed("facility_recording_started")[0].text,
              R"({"mt":"Signaling","call":4,"sig":{"type":"facility"}})");
}

TEST_F(CallMediaTest, ReplacementCallsTellMonitorsOnlyOfDataAndRecording) {
    // Set before any media exists, because the silence towards monitors covers initialisation as
    // well as the running call.
    call.replaces = true;
    media->CreateMedia(false);
    // On an ordinary call the missing candidates and the warning that follows would each give an
    // event. Neither name turns up in the list below, which is compared whole.
    Audio()->Complete(0);
    Audio()->Event(MEDIA_EVENT_WARNING, 1, "w");
    media->SetNoAudioData(true);
    Audio()->Rtp();
    media->RecordingStarted();
    std::vector<std::string> names;
    for (const FakeCall::Event& e : call.events) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"media_data_on", "facility_recording_started"}));
    // An error on a replacement call is reported to the call as a failed replacement.
    Audio()->Event(MEDIA_EVENT_ERROR, 1, "e");
    EXPECT_TRUE(call.Has("ReplacementMediaFailed"));
}

TEST_F(CallMediaTest, ConnectFailures) {
    // video: the call stays
    Outgoing(true);
    call.state = 4;
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G711A","pt":8},{"coder":"VP8","pt":107}]}}})");
    // Connecting without video is still reported, with 0, and the call is not cleared. Audio has
    // not finished yet, so this result is the video session's alone.
    Video()->ConnectDone("ICE failed");
    EXPECT_TRUE(call.Has("ReportCallConnected 0"));
    EXPECT_FALSE(call.Has("ClearCall 38"));
    // audio: cleared with 38
    Audio()->ConnectDone("ICE failed");
    EXPECT_TRUE(call.Has("ClearCall 38"));
    // A failed audio connect clears the call and must not pass through the success report on the
    // way.
    EXPECT_FALSE(call.Has("ReportCallConnected 1"));
}

TEST_F(CallMediaTest, ReplacementAndTestSwitchOnConnect) {
    // Both switches are set before the call connects, because the successful audio connect is the
    // moment at which their timers are started.
    call.parameters.testCloseRegistration = true;
    call.dtmfQueued = true;
    Outgoing();
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G711A","pt":8}]}}})");
    Audio()->ConnectDone();
    EXPECT_EQ(call.timerMs[CALL_TIMER_TEST], 6000u);
    EXPECT_EQ(call.timerMs[CALL_TIMER_DTMF_QUEUE], 1000u);
    EXPECT_FALSE(call.Has("TakeOverBrokenCall"));

    provider.live.clear();
    call = FakeCall(4);
    Make();
    // The same test switch is on again, but the call now replaces another one. It takes over the
    // broken call on connecting, and the test timer has to stay off.
    call.replaces = true;
    call.parameters.testCloseRegistration = true;
    media->CreateMedia(false);
    Audio()->Complete();
    Receive(*media, R"({"mt":"Signaling","call":4,"sig":{"type":"conn","channels_cmd":"SELECT","channels":{"ch":[)"
                    R"({"coder":"G711A","pt":8}]}}})");
    Audio()->ConnectDone();
    EXPECT_TRUE(call.Has("TakeOverBrokenCall"));
    EXPECT_EQ(call.timerStarts[CALL_TIMER_TEST], 0u);
    // A connect result may come again after a success. For a replacement call a failure then
    // counts as failed replacement media.
    Audio()->ConnectDone("late failure");
    EXPECT_TRUE(call.Has("ReplacementMediaFailed"));
    media.reset();
    call.owner = nullptr;
}

TEST_F(CallMediaTest, SendPathsByKind) {
    Outgoing(true);
    uint8_t packet[12] = {};
    // The last argument chooses the session: 0 audio, 1 video. Different values in the other
    // arguments show up in each session's log and prove that nothing was swapped or sent to both.
    media->MediaIoRtpSend(packet, 12, 160, 7, 0);
    media->MediaIoRtpSend(packet, 12, 90, 8, 1);
    // Kind 2 has no session of its own here and is forwarded through the video session. The log
    // puts the true flag last, as 1.
    media->MediaIoRtpForward(packet, 12, 3000, 2, true, 2);
    media->MediaIoRtcpSend(packet, 8, 0);
    media->MediaIoRtpSend(packet, 12, 1, 1, 3); // no session of that kind: dropped
    media->MediaIoSendFIR();
    // Whole lists are compared, so the packet of kind 3 would be noticed if it reached either
    // session.
    EXPECT_EQ(Audio()->sends, (std::vector<std::string>{"rtp 12 160 7", "rtcp 8"}));
    EXPECT_EQ(Video()->sends, (std::vector<std::string>{"rtp 12 90 8", "forward 12 3000 2 1", "fir"}));
}

TEST_F(CallMediaTest, DeletingCallWaitsForTheLastClose) {
    Outgoing(true);
    // Sessions and video channel are fetched before Close, as the test must finish each close
    // itself after the media side has begun to let go of them.
    ScriptedMedia* audio = Audio();
    ScriptedMedia* video = Video();
    ScriptedVideoChannel* videoChannel = videoIo.Channel();
    ASSERT_NE(videoChannel, nullptr);
    // Every session is asked to close at once, but nothing is deleted yet: the call has to wait
    // for the callbacks.
    EXPECT_FALSE(media->Close());
    EXPECT_TRUE(audio->closeAsked);
    EXPECT_TRUE(video->closeAsked);
    EXPECT_FALSE(media->Close()) << "a second close changes nothing";
    audio->CloseDone();
    EXPECT_TRUE(audioIo.View()->deleted) << "the audio channel goes with its session";
    EXPECT_TRUE(audioIo.channelLog.Has("audio-channel Stop"));
    video->CloseDone();
    EXPECT_TRUE(videoIo.channelLog.Has("video-channel Stop"));
    // The two channels differ: the audio channel is deleted together with its session, while the
    // video channel closes in its own time and has to call back before the media side may go.
    EXPECT_TRUE(videoIo.View()->closeAsked);
    EXPECT_FALSE(videoIo.View()->deleted);
    EXPECT_FALSE(call.mediaClosed) << "the video channel has not closed yet";
    ASSERT_NE(media, nullptr);
    // This is the last open close, so the call is told, and it deletes the media side while the
    // callback is still running. Nothing on that path may touch the media side's members
    // afterwards.
    videoChannel->CloseDone();
    EXPECT_TRUE(call.mediaClosed);
    EXPECT_EQ(media, nullptr) << "the call deleted itself in the last callback";
    EXPECT_TRUE(videoIo.View()->deleted);
    EXPECT_TRUE(provider.live.empty());
}

TEST_F(CallMediaTest, CallWithoutSessionsClosesAtOnce) {
    // True means that nothing was open, so the caller may delete the media side itself and must
    // not wait for a callback, which will not come.
    EXPECT_TRUE(media->Close());
    EXPECT_FALSE(call.mediaClosed) << "the result says it; no callback";
}

// Two calls' media sides against each other over media sessions and silent audio channels of the
// client, on a test link in a namespace of the test's own: the offer as the real session builds it,
// the answer, both connects, and the silent frames each channel sends reaching the other call.
TEST(CallMediaLoopback, OfferAnswerAndFramesBothWays) {
    MediaNetNs ns;
    REQUIRE_MEDIA_NETNS(ns);
    // the trace lines of the media side run too
    struct Log : IInstanceLog {
        const char* GetAppName() const override { return "signaling"; }
        const char* GetAppDomain() const override { return ""; }
    } log;
    // Turns on the signaling trace; both media sides get this log in place of the null the fixture
    // passes.
    log.logFlags = LOG_SIGNALING;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    LoopDriver driver(mux.get());
    MediaProvider provider;
    SilentAudioIo audioA(mux.get()), audioB(mux.get());
    FakeCall a(4, &provider), b(5, &provider);
    a.audioIo = &audioA;
    b.audioIo = &audioB;
    for (FakeCall* c : {&a, &b}) {
        // the session takes the first free port of the range
        c->parameters.audioPortMin = 42000;
        c->parameters.audioPortMax = 42999;
    }
    // Declared outside the driver's function and after the calls, devices and mux, so they are
    // destroyed before all of these even if a failed step ends the run early.
    std::unique_ptr<SignalingCallMedia> ma, mb;
    driver.Play([&] {
        // The media sides are created, used and closed on the loop, where their sessions call back
        // too. The test's own code waits with Await and copies texts out before it parses them.
        driver.OnLoop([&] {
            ma = std::make_unique<SignalingCallMedia>(&a, mux.get(), &log);
            a.media = ma.get();
            a.owner = &ma;
            ma->CreateMedia(false);
            ma->CreateAudioIoChannel();
        });
        // Initialisation is real here and takes time, so the offer is awaited. A failed ASSERT
        // leaves the function given to Play and skips the remaining steps.
        ASSERT_TRUE(driver.Await([&] { return !a.sent.empty(); }));
        std::string setup;
        driver.OnLoop([&] { setup = a.sent[0].text; });
        Parsed offer(setup);
        EXPECT_EQ(offer.Entries(), AUDIO_OFFER) << setup;
        EXPECT_STREQ(offer.Text("audio_setup_role"), "actpass");

        // the far end: an incoming call that alerts, then answers
        driver.OnLoop([&] {
            b.state = 0x81;
            mb = std::make_unique<SignalingCallMedia>(&b, mux.get(), &log);
            b.media = mb.get();
            b.owner = &mb;
            mb->CreateMedia(false);
            // The "setup" that the first call sent is delivered unchanged, so what one side writes
            // must be what the other can read.
            Receive(*mb, setup);
        });
        // Alerting is the sign that the second session has initialised and the offer was accepted;
        // answering comes after it, as on a real call.
        ASSERT_TRUE(driver.Await([&] { return b.Has("SendAlert"); }));
        driver.OnLoop([&] {
            b.answered = true;
            b.SendConn();
        });
        std::string conn;
        driver.OnLoop([&] { conn = b.Last("conn"); });
        Parsed answer(conn);
        EXPECT_STREQ(answer.Cmd(), "SELECT");
        // The offer lists OPUS-WB first and both sides know it, so it is chosen, followed by DTMF.
        EXPECT_EQ(answer.Entries(), (std::vector<std::string>{"OPUS-WB 109 48000", "DTMF 101 8000"})) << conn;
        driver.OnLoop([&] { Receive(*ma, conn); });

        // Both sides are awaited together, because either one may finish its connect first.
        ASSERT_TRUE(driver.Await([&] { return a.Has("ReportCallConnected 1") && b.Has("ReportCallConnected 1"); }));
        driver.OnLoop([&] {
            EXPECT_EQ(ma->AudioCoder(), CODER_OPUS_WB);
            EXPECT_EQ(mb->AudioCoder(), CODER_OPUS_WB);
            EXPECT_EQ(a.timerMs[CALL_TIMER_RTP_WATCHDOG], 5000u);
        });
        // a silent frame every 20 ms each way; the first one ends the tone
        ASSERT_TRUE(driver.Await([&] { return ma->AudioPackets() >= 5 && mb->AudioPackets() >= 5; }));
        driver.OnLoop([&] {
            // At least five packets have arrived on each side, yet the tone was stopped once: the
            // first packet does it and later ones do not repeat it.
            EXPECT_EQ(a.Count("StopCallTone"), 1u);
            EXPECT_EQ(b.Count("StopCallTone"), 1u);
            EXPECT_FALSE(a.Has("ClearCall 38"));
            // both calls go
            EXPECT_FALSE(ma->Close());
            EXPECT_FALSE(mb->Close());
        });
        // Sessions close on the loop after Close has returned false, so the end is taken from the
        // calls' callbacks.
        ASSERT_TRUE(driver.Await([&] { return a.mediaClosed && b.mediaClosed; }));
        // Each call has reset its owner pointer by now, which shows that both media sides were
        // deleted through their last callback and not by the end of the test.
        driver.OnLoop([&] { EXPECT_TRUE(!ma && !mb); });
    });
}
