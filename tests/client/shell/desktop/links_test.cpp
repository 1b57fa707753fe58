// Numbers, links, the hook state of calls and ringtone files, on a ring of the test's and the main
// loop's queue: what reaches the core as events.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/shell/bridge/main_queue.h"
#include "client/shell/desktop/dialing.h"
#include "client/shell/desktop/hook_state.h"
#include "client/shell/desktop/links.h"
#include "tests/support/files.h"
#include "tests/support/queued_events.h"
#include "tests/support/temp_root.h"

namespace links_test {

using namespace desktop;
namespace fs = std::filesystem;

// A forms object on a ring of the test's, a main queue of its own and the link rules over them.
struct Bench {
    // Members are built in this order and destroyed in reverse, and the later ones hold references
    // or pointers to the earlier: events to the ring, the forms object to events, the dialer to
    // the forms object, queue and calls, the links to the dialer. Moving one above something it
    // uses would hand out an object that isn't built yet.
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    MainQueue queue;
    std::vector<CxCall> calls;
    // Each counter goes up by one per call of the matching callback below, so a test can tell one
    // call from two or none.
    int reachabilityEnsured = 0, unhidden = 0, audioMayGo = 0;
    // The clock the link handler reads. It stands still until a test moves it, so the time limits
    // are checked to the millisecond without sleeping.
    LinkHandler::Clock::time_point now{};
    // Work the dialer defers lands in the bench's own queue and stays there until Turn() runs it.
    // That lets a test look at the ring before and after the deferred part.
    Dialer dialer{Dialer::Parts{forms.get(), [this](std::function<void()> fn) { queue.Post(std::move(fn)); },
                                [this] { reachabilityEnsured++; }, &calls, [this] { audioMayGo++; }, nullptr}};
    // Command links go into the same ring as the dialer's events, under id 38, so one Events()
    // call shows the output of both. The configuration host is config.example, which the https
    // rows of the link table rely on.
    LinkHandler links{LinkHandler::Parts{forms.get(), &dialer,
                                         [this](const std::string& link) { forms->Events().Enqueue(38, link); },
                                         [this] { unhidden++; }, "config.example", [this] { return now; }, nullptr}};

    // Reading takes the events out of the ring: a second call returns just what arrived since the
    // first. An event reads as id, name and payload parted by "|", and a dial payload has three
    // lines: target, contact name, call mode.
    std::vector<std::string> Events() { return queued_events(ring); }
    // One turn of the main loop.
    void Turn() {
        // Goes on until Iterate reports false, so several posted functions are run in one Turn(),
        // not just the first.
        while (queue.Iterate(false)) {
        }
    }
};

TEST(Dialing, NumbersAreRecognisedAndCleaned) {
    // An emergency number is one by the number that would be dialled, in every spelling.
    struct Case {
        // The stripped column is the raw text with separators and letters dropped and percent
        // escapes left undecoded; the dialled column cuts parameters at ";" and decodes escapes
        // first. So "112%20" strips to 11220 but dials 112, and "11;ext=2" strips to 112 but dials
        // 11. The emergency test has to follow the dialled column, or it would miss the first and
        // wrongly catch the second.
        const char* in;
        bool emergency;
        const char* stripped;
        const char* dialled;
    } cases[] = {
        {"112", true, "112", "112"},
        {"911", true, "911", "911"},
        {"999", true, "999", "999"},
        {"112 ", true, "112", "112"},
        {"1-1-2", true, "112", "112"},
        {"(112)", true, "112", "112"},
        {"9.1.1", true, "911", "911"},
        {"112%20", true, "11220", "112"},
        {"%39-1-1", true, "3911", "911"},
        {"112;phone-context=+49", true, "112+49", "112"},
        {"999,1", true, "999,1", "999,1"},
        {"+112", false, "+112", "+112"},
        {"0112", false, "0112", "0112"},
        {"1120", false, "1120", "1120"},
        {"11;ext=2", false, "112", "11"},
        {"%2531%2531%2532", false, "253125312532", "313132"},
        {"+49 (89) 123-45,6#", false, "+498912345,6#", "+498912345,6#"},
        {"*31#a b\t(0)", false, "*31#0", "*31#0"},
        {"%zz1", false, "1", "1"},
        {"", false, "", ""},
    };
    // Decoding happens once: "%2531%2531%2532" becomes "%31%31%32", whose percent signs are then
    // dropped, leaving 313132 and no emergency number. A pause doesn't hide an emergency number:
    // "999,1" keeps its ",1" when dialled and still counts as one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(IsEmergencyNumber(c.in), c.emergency);
        EXPECT_EQ(StripSeparators(c.in), c.stripped);
        EXPECT_EQ(ContactNumber(c.in), c.stripped);
        EXPECT_EQ(DialledNumber(c.in), c.dialled);
    }
    // Both UTF-8 bytes of an accented letter go and nothing takes their place, while spaces and
    // "+" stay.
    EXPECT_EQ(StripNonASCII("Jos\xc3\xa9 M\xc3\xbcller +49"), "Jos Mller +49");
}

TEST(Dialing, PlusNumbersReachTheCoreOneLoopTurnLater) {
    Bench b;
    // The number with a plus is dialled first but arrives second: it waits in the queue, while the
    // one without a plus goes to the core within the call.
    b.dialer.DialContact("+49 89 123");
    b.dialer.DialContact("(089) 456");
    EXPECT_EQ(b.Events(), std::vector<std::string>{"1|PHONE/DIAL-NUMBER|089456\n\n0"});
    // Runs the posted dial. The read after it shows the plus number alone, because the first read
    // already took the other event.
    b.Turn();
    EXPECT_EQ(b.Events(), std::vector<std::string>{"1|PHONE/DIAL-NUMBER|+4989123\n\n0"});
    // Reachability is asked for once per DialContact, also for the number whose dialling was put
    // off.
    EXPECT_EQ(b.reachabilityEnsured, 2);
}

TEST(Dialing, TheRegistrationUpSendsTheNoMediaCallMode) {
    Bench b;
    // State 0 leaves the registration down and must send nothing; state 1 sets it up and sends the
    // call mode once.
    b.dialer.RegistrationState(0);
    EXPECT_FALSE(b.dialer.RegistrationUp());
    EXPECT_TRUE(b.Events().empty());
    b.dialer.RegistrationState(1);
    EXPECT_TRUE(b.dialer.RegistrationUp());
    EXPECT_EQ(b.Events(),
              std::vector<std::string>{R"(1|PHONE/PBX-QUORVALINDE-DATA-MOBILITY|<no-media-call on="false"/>)"});
}

TEST(Dialing, StartCallRequests) {
    const CallUuid id{1};
    struct Case {
        // The intent holds the target, the kind of handle, the contact name and the call type. The
        // call type decides the mode, the last line of the payload: video gives 1, audio 2 and an
        // unknown value such as 7 gives 0.
        const char* what;
        StartCallIntent intent;
        std::vector<std::string> events;
        bool released;
    } cases[] = {
        {"video to a number with a live call ends it locally",
         {std::string("+4930\xc3\xa9"), StartCallIntent::PHONE_NUMBER, "Ann", StartCallIntent::VIDEO_CALL},
         {},
         true},
        {"audio to that number dials with mode 2",
         {std::string("+4930"), StartCallIntent::PHONE_NUMBER, "Ann", StartCallIntent::AUDIO_CALL},
         {"1|PHONE/DIAL-NUMBER|+4930\nAnn\n2"},
         false},
        {"video to another number dials with mode 1",
         {std::string("+4940"), StartCallIntent::PHONE_NUMBER, "", StartCallIntent::VIDEO_CALL},
         {"1|PHONE/DIAL-NUMBER|+4940\n\n1"},
         false},
        {"a handle that is no number is a SIP address",
         {std::string("bob@pbx"), StartCallIntent::EMAIL, "Bob", 7},
         {"1|PHONE/DIAL-SIP|bob@pbx\nBob\n0"},
         false},
        {"an emergency number in any spelling dials nothing",
         {std::string("1 1 2"), StartCallIntent::PHONE_NUMBER, "", StartCallIntent::AUDIO_CALL},
         {},
         false},
        {"nor with parameters",
         {std::string("(9)1-1;phone-context=+49"), StartCallIntent::PHONE_NUMBER, "", StartCallIntent::VIDEO_CALL},
         {},
         false},
        {"no contact: the empty target is sent all the same",
         {std::nullopt, StartCallIntent::PHONE_NUMBER, "", StartCallIntent::AUDIO_CALL},
         {"1|PHONE/DIAL-NUMBER|\n\n2"},
         false},
    };
    // In the first row the target is "+4930" followed by a non-ASCII letter. It still matches the
    // live call to +4930, because those bytes are dropped before the numbers are compared. Just
    // the video request to that number ends the call; the audio request in the next row dials as
    // usual.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        // The dialer was given a pointer to this vector, so a call added after the bench was built
        // is still found.
        b.calls.emplace_back(id, std::nullopt, "+4930", true, true);
        // True comes back in every row, also where an emergency number dials nothing, so the
        // result doesn't tell whether something was dialled. The events do.
        EXPECT_TRUE(b.dialer.StartCall(c.intent));
        // No Turn() comes before this read: StartCall sends plus numbers at once, unlike
        // DialContact, which puts them off.
        EXPECT_EQ(b.Events(), c.events);
        // A local end shows as the released flag on the element in the shared vector, together
        // with one call of the audio callback and no event to the core.
        EXPECT_EQ(b.calls[0].released, c.released);
        EXPECT_EQ(b.audioMayGo, c.released ? 1 : 0);
    }
}

TEST(Links, TheAcceptanceTable) {
    // An accepted link can have no events: "tel:+49-30-123;ext=5" is still waiting in the queue
    // when the row is checked, and text without a scheme just shows the window. Schemes match in
    // either case. Decoded line breaks are refused in numbers, addresses and chat names, as a line
    // break parts the fields of a dial payload; bytes that aren't UTF-8 are refused in a chat
    // name.
    struct Case {
        const char* url;
        bool accepted;
        std::vector<std::string> events;
    } cases[] = {
        {"tel:112", false, {}},
        {"tel:%31%31%32", false, {}},
        {"tel:1-1-2", false, {}},
        {"tel:112%20", false, {}},
        {"tel:(112)", false, {}},
        {"tel:112;phone-context=example.com", false, {}},
        {"tel:%39-1-1", false, {}},
        {"tel:999,1", false, {}},
        {"tel:+49-30-123;ext=5", true, {}},
        {"tel:11;ext=2", true, {"1|PHONE/DIAL-NUMBER|11\n\n0"}},
        {"tel:0112", true, {"1|PHONE/DIAL-NUMBER|0112\n\n0"}},
        {"TEL:089-1", true, {"1|PHONE/DIAL-NUMBER|0891\n\n0"}},
        {"com.quorvalinde.tel:089", true, {"1|PHONE/DIAL-NUMBER|089\n\n0"}},
        {"tel:%zz", false, {}},
        {"tel:1%0A2", false, {}},
        {"sip:bob%40pbx", true, {"1|PHONE/DIAL-SIP|bob@pbx\n\n0"}},
        {"sip:a%0Ab", false, {}},
        {"Com.Quorvalinde.Sip:a", true, {"1|PHONE/DIAL-SIP|a\n\n0"}},
        {"im:ann%20x", true, {"1|PHONE/START-CHAT|ann x"}},
        {"im:a%0Db", false, {}},
        {"com.quorvalinde.im:%C3%A9", true, {"1|PHONE/START-CHAT|\xc3\xa9"}},
        {"im:%FF", false, {}},
        {"com.quorvalinde.tabulo:a+b%20c", true, {"38|a b c"}},
        {"com.quorvalinde.tabulo:%zz", true, {"38|"}},
        {"com.quorvalinde.clientmacosstart:", true, {}},
        {"https://config.example/com.quorvalinde.tabulo/open?x=%20", true, {"38|open?x=%20"}},
        {"http://config.example/com.quorvalinde.tabulo/", true, {"38|"}},
        {"https://other.example/com.quorvalinde.tabulo/open", false, {}},
        {"https://config.example/other/open", false, {}},
        {"https://config.example.evil/com.quorvalinde.tabulo/x", false, {}},
        {"mailto:a@b", false, {}},
        {"com.quorvalinde.clientiosrestart:", false, {}},
        {"no scheme here", true, {}},
    };
    // The two forms of a command link are decoded differently. After the custom scheme "+" and
    // escapes are resolved, so "a+b%20c" arrives as "a b c"; after the https path the rest is
    // passed on as written, so "open?x=%20" keeps its escape. The host must match as a whole:
    // "config.example.evil" is refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A new bench per row keeps the counter at zero and the ring empty, so no row sees what an
        // earlier one left.
        Bench b;
        EXPECT_EQ(b.links.Open(c.url), c.accepted);
        // The window is shown exactly once for an accepted link and not at all for a refused one.
        EXPECT_EQ(b.unhidden, c.accepted ? 1 : 0);
        EXPECT_EQ(b.Events(), c.events);
    }
}

TEST(Links, PlusNumbersOfLinksAreDialledOneTurnLater) {
    Bench b;
    // The escaped spaces are decoded and then dropped as separators, and the plus sends the number
    // through the queue as in DialContact. Open already answers true before the number has reached
    // the core.
    EXPECT_TRUE(b.links.Open("tel:+49%2089%20123"));
    EXPECT_TRUE(b.Events().empty());
    b.Turn();
    EXPECT_EQ(b.Events(), std::vector<std::string>{"1|PHONE/DIAL-NUMBER|+4989123\n\n0"});
}

TEST(Links, WithoutAConfigurationHostCommandLinksAreRefused) {
    Bench b;
    // An empty host stands for no configuration. The callbacks are left out too, as a refused link
    // has no use for them.
    LinkHandler none{LinkHandler::Parts{b.forms.get(), &b.dialer, nullptr, nullptr, "", nullptr, nullptr}};
    // This link has an empty host, which equals the empty configured one. Comparing the two alone
    // would accept it, so an empty configuration has to be refused on its own account.
    EXPECT_FALSE(none.Open("https:///com.quorvalinde.tabulo/x"));
    EXPECT_FALSE(none.Open("https://config.example/com.quorvalinde.tabulo/x"));
}

// A link the shell handed to the desktop comes back within 2 s: refused once, then taken again.
TEST(Links, OurOwnLinkBackFromTheDesktopIsRefusedOnce) {
    Bench b;
    b.links.HandedOut("tel:0891");
    // 1900 ms is still inside the 2 s, so the link counts as the shell's own coming back.
    b.now += std::chrono::milliseconds(1900);
    EXPECT_FALSE(b.links.Open("tel:0891"));
    EXPECT_TRUE(b.Events().empty());
    // The refusal used up the record: the same link at the same moment is now taken and dialled.
    EXPECT_TRUE(b.links.Open("tel:0891"));
    EXPECT_EQ(b.Events().size(), 1u);
    // another link, or the same one later, is taken
    b.links.HandedOut("tel:0892");
    EXPECT_TRUE(b.links.Open("tel:0893"));
    // The other link left the record for tel:0892 alone; what lets that one through is its age,
    // 2100 ms after it was handed out.
    b.now += std::chrono::milliseconds(2100);
    EXPECT_TRUE(b.links.Open("tel:0892"));
    // The earlier read emptied the ring, so these two are tel:0893 and tel:0892.
    EXPECT_EQ(b.Events().size(), 2u);
}

TEST(HookState, ReportsChangeTheHookState) {
    // a report of the core, then the state: presenting, off-hook, loudspeaker, headset
    struct Step {
        // The report to call in this step. The four flags are the full state expected after it,
        // and a null trace means that the step must write none.
        void (HookState::*report)();
        bool presenting, offhook, speaker, headset;
        const char* trace;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        // Totals over the whole row. An off-hook report of a handset, headset or loudspeaker shows
        // the window once. A task starts when presenting goes from false to true, so the last row
        // counts two: the headset's off-hook ended the first presentation before the second began.
        int unhides, tasks;
    } cases[] = {
        {"loudspeaker, then headset: only the headset's on-hook counts",
         {{&HookState::OnSpeakerphoneStart, false, true, true, false, nullptr},
          {&HookState::OnHeadsetStart, false, true, false, true, nullptr},
          {&HookState::OnSpeakerphoneEnd, false, true, false, true, nullptr},
          {&HookState::OnHeadsetEnd, false, false, false, false, "onHeadsetEnd: ONHOOK"}},
         2,
         0},
        {"the handset's on-hook while the loudspeaker holds the phone",
         {{&HookState::OnSpeakerphoneStart, false, true, true, false, nullptr},
          {&HookState::OnHandsetEnd, false, true, true, false, nullptr},
          {&HookState::OnSpeakerphoneEnd, false, false, false, false, "onSpeakerphoneEnd: ONHOOK"}},
         1,
         0},
        {"a second presentation starts no second task",
         {{&HookState::OnCallPresentationStart, true, false, false, false, nullptr},
          {&HookState::OnCallPresentationStart, true, false, false, false, nullptr},
          {&HookState::OnCallPresentationEnd, false, false, false, false, nullptr},
          {&HookState::OnCallPresentationEnd, false, false, false, false, nullptr}},
         0,
         1},
        {"a handset off-hook, then a new call presented",
         {{&HookState::OnHandsetStart, false, true, false, false, nullptr},
          {&HookState::OnCallPresentationStart, true, false, false, false, "onCallPresentationStart: ONHOOK"},
          {&HookState::OnHandsetStart, false, true, false, false, nullptr},
          {&HookState::OnHandsetEnd, false, false, false, false, "onHandsetEnd: ONHOOK"}},
         2,
         1},
        {"presentation ends while the headset is off-hook",
         {{&HookState::OnCallPresentationStart, true, false, false, false, nullptr},
          {&HookState::OnHeadsetStart, false, true, false, true, nullptr},
          {&HookState::OnCallPresentationStart, true, false, false, false, "onCallPresentationStart: ONHOOK"},
          {&HookState::OnCallPresentationEnd, false, false, false, false, nullptr}},
         1,
         2},
    };
    // An on-hook counts when it comes from the device that holds the phone. In the first row the
    // headset takes over from the loudspeaker, so the loudspeaker's end changes nothing and the
    // headset's end hangs up. A new presentation also puts an off-hook phone on-hook and traces
    // that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int unhides = 0, tasks = 0;
        std::vector<std::string> traces;
        HookState h{HookState::Actions{[&] { unhides++; }, [&] { tasks++; },
                                       [&](const std::string& t) { traces.push_back(t); }}};
        for (size_t i = 0; i < c.steps.size(); i++) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            // Set again before each report, so that the check below shows this step cleared it and
            // not an earlier one.
            h.speakerphoneEnabled = true;
            const size_t before = traces.size();
            (h.*s.report)();
            EXPECT_EQ(h.callPresentation, s.presenting);
            EXPECT_EQ(h.hookstateOffhook, s.offhook);
            EXPECT_EQ(h.speakerphoneSwitched, s.speaker);
            EXPECT_EQ(h.headsetSwitched, s.headset);
            if (s.trace) {
                // Exactly one new trace, and an ASSERT because back() on an empty vector is
                // undefined.
                ASSERT_EQ(traces.size(), before + 1);
                EXPECT_EQ(traces.back(), s.trace);
                EXPECT_FALSE(h.speakerphoneEnabled);
            } else {
                EXPECT_EQ(traces.size(), before);
            }
        }
        EXPECT_EQ(unhides, c.unhides);
        EXPECT_EQ(tasks, c.tasks);
    }
}

TEST(Ringtones, TitlesOfTags) {
    // The tags 1 and 12 show that a tag is compared as a whole: 1 must not find Twelve, and 2 must
    // not match the end of 12. Entities in a title are decoded, so "&amp;" comes back as "&".
    const std::string tunes = "<tunes><tune tag='1' title='Bell &amp; Co'/><tune tag='12' title='Twelve'/>"
                              "<tune tag='3' title='" +
                              std::string(300, 'L') + "'/></tunes>";
    EXPECT_EQ(tone_title_from_ident("1", tunes), "Bell & Co");
    EXPECT_EQ(tone_title_from_ident("12", tunes), "Twelve");
    EXPECT_EQ(tone_title_from_ident("2", tunes), std::nullopt);
    EXPECT_EQ(tone_title_from_ident(nullptr, tunes), std::nullopt);
    // longer than the 256 bytes a caller's buffer had: whole
    EXPECT_EQ(tone_title_from_ident("3", tunes), std::string(300, 'L'));
}

TEST(Ringtones, PathsOfTags) {
    kolt_test::TempRoot root;
    const std::string user = root.path() + "/data", resources = root.path() + "/res";
    // Both folders exist but hold no files, so the silent sound below is the answer to empty
    // folders, not to missing ones.
    fs::create_directories(user + "/Ringtones");
    fs::create_directories(resources + "/Ringtones");
    const std::string tunes = "<tunes><tune tag='0' title='Bell'/><tune tag='1' title='Mine'/>"
                              "<tune tag='2' title='Gone'/></tunes>";
    // The list and both folders stay the same while files come and go, so a changed answer for a
    // tag comes from the files alone.
    auto path = [&](const char* tag) { return tone_path_from_ident(tag, tunes, user, resources); };
    // both folders empty: the silent sound
    EXPECT_EQ(path("0"), "silent_ringtone.mp3");
    EXPECT_EQ(path(""), "silent_ringtone.mp3");
    EXPECT_EQ(path(nullptr), "silent_ringtone.mp3");
    // a ".mak" file before a wave file: a tag without a title answers the wave file, relative to the
    // installed folder; a title found nowhere the folder's first file, whatever its extension
    kolt_test::WriteFile(resources + "/Ringtones/A.mak", "m");
    kolt_test::WriteFile(resources + "/Ringtones/Bell.wav", "w");
    // Tag 9 isn't in the list and gets the wave file as a fallback. Tag 0 reaches the same file by
    // its title Bell, and tag 2 has the title Gone, which no file bears, so it gets A.mak, the
    // first by name.
    EXPECT_EQ(path("9"), "Ringtones/Bell.wav");
    EXPECT_EQ(path("0"), "Ringtones/Bell.wav");
    EXPECT_EQ(path("2"), "Ringtones/A.mak");
    // only a ".mak" file: the folder's first file all the same
    fs::remove(resources + "/Ringtones/Bell.wav");
    // Bell no longer has a file, so tag 0 now goes the way of a title found nowhere.
    EXPECT_EQ(path("0"), "Ringtones/A.mak");
    // the user's file of the title wins over an installed one of the same title
    kolt_test::WriteFile(resources + "/Ringtones/Bell.wav", "w");
    // The title is matched without the extension, so Bell.ogg answers to Bell just as Bell.wav
    // does.
    kolt_test::WriteFile(user + "/Ringtones/Bell.ogg", "u");
    kolt_test::WriteFile(user + "/Ringtones/Mine.wav", "u");
    // A user's file is returned with its full path, an installed one relative to the resources
    // folder, so the form of the answer tells which folder it came from.
    EXPECT_EQ(path("0"), user + "/Ringtones/Bell.ogg");
    EXPECT_EQ(path("1"), user + "/Ringtones/Mine.wav");
    // a title found nowhere: the installed ones are searched, then the first installed file
    EXPECT_EQ(path("2"), "Ringtones/A.mak");
    // a tag not in the list: the user's first file
    EXPECT_EQ(path("7"), user + "/Ringtones/Bell.ogg");
}

} // namespace links_test
