// The desktop notification centre against Debian's python3-dbusmock notification server on a private
// session bus of the test (dbus-daemon), both started and ended by the test by their pids; images come
// from a local HTTP server of the test.
#include "client/shell/desktop/notifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/shell/bridge/phone_ios_delegate.h"
#include "client/shell/desktop/reachability.h"
#include "client/shell/desktop/shell_notifications.h"
#include "tests/client/shell/desktop/push_maker.h"
#include "tests/support/notify_bus.h"
#include "tests/support/peer_process.h"
#include "tests/support/queued_events.h"
#include "tests/support/temp_root.h"

// LeakSanitizer looks this hook up by name at run time, so it needs C linkage and exactly this
// name. A leak is dropped when some frame of its allocation stack matches a pattern, so a leak of
// the test's own that passes through one of these libraries stays silent too.
extern "C" const char* __lsan_default_suppressions() {
    // GLib's type system, GIO and libsoup keep per-process state for the life of the process.
    return "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libsoup-3.0.so\n";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace notifications_test {

using desktop_test::Bus;
using desktop_test::kDefaultCaps;

// One bus, one centre and one scratch directory per test. The server is not started in SetUp,
// because a test first chooses the capabilities that the server announces. The centre's two
// callbacks fill responses and logs as the tests run the bus through Await.
class Notifications : public ::testing::Test {
protected:
    void Start(const std::string& caps = kDefaultCaps) {
        bus = std::make_unique<Bus>(caps);
        DesktopNotifications::Options options;
        options.imageDir = dir + "/images";
        options.toneDir = "/tones";
        centre = std::make_unique<DesktopNotifications>(
            bus->connection, options, [this](const NotificationResponse& r) { responses.push_back(r); },
            [this](const std::string& line) { logs.push_back(line); });
        // The capabilities decide how later requests are built: body-markup turns on escaping of
        // the text, and inline-reply changes the key of the reply action. A Show before they are
        // known could not be checked against a fixed result.
        ASSERT_TRUE(bus->Await([this] { return centre->CapabilitiesKnown(); }));
    }
    // The centre goes first: it works on the bus's connection, and its callbacks write into
    // responses and logs, which the member order would destroy before it. The directory goes last,
    // when no centre is left that could write an image into it.
    void TearDown() override {
        centre.reset();
        bus.reset();
        std::filesystem::remove_all(dir);
    }

    // Shows and waits until the server has answered with its id.
    uint32_t Show(const NotificationRequest& r) {
        // Show returns before the server has assigned an id, and IdOf gives 0 until then. The same
        // 0 also stands for a reference that the centre no longer holds, which the withdrawal
        // tests use.
        centre->Show(r);
        EXPECT_TRUE(bus->Await([&] { return centre->IdOf(r.ref) != 0; })) << r.ref;
        return centre->IdOf(r.ref);
    }
    // Builds a request from the parts that choose its category and buttons; title and text are
    // fixed so that the tests can compare them. Request("chat1", 4, "Reply", "") has a button
    // title and no accept or reject title.
    static NotificationRequest Request(std::string ref, int32_t kind, std::string button, std::string accept,
                                       std::string reject = "No", std::string link = "") {
        NotificationRequest r;
        r.ref = std::move(ref);
        r.kind = kind;
        r.title = "Title";
        r.text = "Text";
        r.buttonTitle = std::move(button);
        r.acceptTitle = std::move(accept);
        // The test reads r.acceptTitle because accept has been moved from by now. Without an
        // accept title the default "No" is dropped, so a reply or plain request does not carry
        // half of a pair of choices.
        r.rejectTitle = r.acceptTitle.empty() ? "" : std::move(reject);
        r.link = std::move(link);
        return r;
    }
    // Every signal before a marker action on another notification has been handled once the marker's
    // response is in: signals arrive in order.
    void AwaitMarker() {
        // Kind 7 without titles gets the default action alone. The marker is not closed here, so
        // it stays at the server: it counts in Notifies, and a later withdrawal of everything
        // closes it as well.
        const uint32_t marker = Show(Request("marker", 7, "", ""));
        const size_t before = responses.size();
        bus->Action(marker, "default");
        // The size must grow and the last entry must be the marker's: responses of earlier signals
        // may come in first and would satisfy the size check alone.
        ASSERT_TRUE(bus->Await([&] { return responses.size() > before && responses.back().ref == "marker"; }));
        // The marker's own response is taken out again, so the caller finds just those its test
        // caused.
        responses.pop_back();
    }

    // mkdtemp replaces the X characters in place, so the pattern has to be a writable string. The
    // name is unique for each fixture object, which keeps tests that run at the same time out of
    // each other's image folders.
    std::string dir = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "notifications-XXXXXX").string();
        return std::string(::mkdtemp(pattern.data()));
    }();
    std::unique_ptr<Bus> bus;
    std::unique_ptr<DesktopNotifications> centre;
    std::vector<NotificationResponse> responses;
    std::vector<std::string> logs;
};

// The kind alone does not settle the category. Kind 3 is a decision with an accept title, a missed
// call with an empty, "num:" or "sip:" reference or one with a line break and a space, and a
// connection for "conf1\nsip:bob", which lacks that space. Kind 1 without titles has no category
// at all.
TEST(NotificationRules, CategoryTable) {
    struct Case {
        std::string ref;
        int32_t kind;
        std::string button, accept, category;
    } cases[] = {
        {"c1", 1, "", "Accept", "call"},
        {"c1", 0, "", "Accept", "call"},
        {"c1", 3, "", "Accept", "decision"},
        {"c1", 4, "Reply", "", "reply"},
        {"c1", 6, "Reply", "", "reply"},
        {"num:0891234", 3, "Call back", "", "missed"},
        {"sip:bob@example.com", 3, "Call back", "", "missed"},
        {"", 3, "Call back", "", "missed"},
        {"conf1\n sip:bob@example.com", 3, "Call back", "", "missed"},
        {"conf1\n num:089", 3, "Call back", "", "missed"},
        {"conf1\nsip:bob", 3, "Hang up", "", "conn"},
        {"conf1", 2, "Hang up", "", "conn"},
        {"conf1", 1, "", "", ""},
    };
    for (const Case& c : cases) {
        NotificationRequest r;
        r.ref = c.ref;
        r.kind = c.kind;
        r.buttonTitle = c.button;
        r.acceptTitle = c.accept;
        EXPECT_EQ(notification_category(r), c.category) << c.ref << " kind " << c.kind;
    }
}

TEST(NotificationRules, OutcomeTable) {
    using K = NotificationResponse::Kind;
    struct Case {
        K kind;
        std::string category, action, text, link;
        int32_t event;
        // An empty optional means that no link is opened, which differs from opening an empty one.
        // The "no" decision without a link still has event 2 and brings the window up.
        std::optional<std::string> opened;
        bool unhide;
        // Most rows use the reference of a call's own notification, with its line break. The
        // dismissal row with plain "conf1" shows the difference: the same category gives event 0
        // there instead of 4.
        std::string ref = "conf1\ncall";
    } cases[] = {
        {K::Action, "call", "accept", "", "https://h/p", 3, "https://h/p?call=accept", true},
        {K::Action, "call", "reject", "", "https://h/p?x=1", 4, "https://h/p?x=1&call=reject", true},
        {K::Action, "conn", "disconnect", "", "https://h/p", 2, "https://h/p?conn=disconnect", true, "c"},
        {K::Action, "missed", "callback", "", "https://h/p", 3, "https://h/p?missed=callback", true},
        {K::Action, "decision", "yes", "", "https://h/p", 2, "https://h/p?decision=yes", true},
        {K::Action, "decision", "no", "", "", 2, std::nullopt, true},
        {K::Action, "call", "default", "", "https://h/p?q=1", 2, "https://h/p?q=1", true},
        {K::Action, "reply", "reply", "", "https://h/chat", 2, "https://h/chat", true},
        {K::Reply, "reply", "", "hi there & more", "https://h/chat", 5, "https://h/chat?reply=hi%20there%20%26%20more",
         true},
        {K::Dismissed, "call", "", "", "https://h/p", 4, std::nullopt, false},
        {K::Dismissed, "conn", "", "", "https://h/p", 4, std::nullopt, false},
        {K::Dismissed, "call", "", "", "", 0, std::nullopt, false, "conf1"},
        {K::Dismissed, "missed", "", "", "", 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        NotificationResponse r;
        r.kind = c.kind;
        r.category = c.category;
        r.action = c.action;
        r.text = c.text;
        r.link = c.link;
        r.ref = c.ref;
        const NotificationOutcome o = notification_outcome(r);
        EXPECT_EQ(o.event, c.event) << c.category << " " << c.action;
        EXPECT_EQ(o.link, c.opened) << c.category << " " << c.action;
        EXPECT_EQ(o.unhide, c.unhide) << c.category << " " << c.action;
        // The text is pinned for event 5 alone, the one that hands a typed reply to the core.
        if (o.event == 5) {
            EXPECT_EQ(o.text, c.text);
        }
        EXPECT_EQ(o.ref, c.ref);
    }
}

TEST_F(Notifications, ContentActionsAndHints) {
    // The list leaves out inline-reply, so the chat below must get an ordinary "reply" button, and
    // it names body-markup, so the chat's text must be escaped.
    Start("body actions body-markup");
    NotificationRequest call = Request("conf1\ncall", 1, "", "Accept", "Reject");
    // A file name is looked up in the tone folder given in the options: "ring.wav" becomes
    // "/tones/ring.wav" in the sound-file hint.
    call.sound = "ring.wav";
    Show(call);
    NotificationRequest chat = Request("chat1", 4, "Reply", "");
    chat.text = "<b>bold</b> & more";
    // "*" is not treated as a file name: the request gets a sound-name hint instead.
    chat.sound = "*";
    Show(chat);
    NotificationRequest missed = Request("num:089", 3, "Call back", "");
    missed.text = "";
    missed.title = "";
    Show(missed);
    Show(Request("conf1", 2, "Hang up", ""));
    Show(Request("d1", 5, "", "Yes", "No"));
    Show(Request("plain", 7, "", ""));

    // Show waits for each id, so the recorded calls stand in the order of the requests above and
    // can be addressed by index.
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0].summary, "Title");
    // Actions travel as a flat list of key and label pairs. The default pair comes first with an
    // empty label, and it is present even for the plain notification, so that a click on the body
    // can be reported.
    EXPECT_EQ(n[0].actions, (std::vector<std::string>{"default", "", "accept", "Accept", "reject", "Reject"}));
    // The hints are recorded as printed variants: a byte appears as "0x02" and a string keeps its
    // single quotes. Urgency 2 is the critical level of the notification protocol; the call has it
    // and the chat sends no urgency.
    EXPECT_EQ(n[0].hints.at("urgency"), "0x02");
    EXPECT_EQ(n[0].hints.at("sound-file"), "'/tones/ring.wav'");
    // The server renders markup: the caller's text is shown as typed.
    EXPECT_EQ(n[1].body, "&lt;b&gt;bold&lt;/b&gt; &amp; more");
    EXPECT_EQ(n[1].actions, (std::vector<std::string>{"default", "", "reply", "Reply"}));
    EXPECT_EQ(n[1].hints.count("sound-name"), 1u);
    EXPECT_EQ(n[1].hints.count("urgency"), 0u);
    // An empty text goes out as one space, while an empty title stays empty.
    EXPECT_EQ(n[2].body, " ");
    EXPECT_EQ(n[2].summary, "");
    EXPECT_EQ(n[2].actions, (std::vector<std::string>{"default", "", "callback", "Call back"}));
    // the program's entry and icon on each
    EXPECT_EQ(n[2].hints, (std::map<std::string, std::string>{{"desktop-entry", "'com.quorvalinde.tabulo'"}}));
    for (const auto& each : n) EXPECT_EQ(each.appIcon, "com.quorvalinde.tabulo");
    EXPECT_EQ(n[3].actions, (std::vector<std::string>{"default", "", "disconnect", "Hang up"}));
    EXPECT_EQ(n[4].actions, (std::vector<std::string>{"default", "", "yes", "Yes", "no", "No"}));
    EXPECT_EQ(n[5].actions, (std::vector<std::string>{"default", ""}));
}

TEST_F(Notifications, TextIsPlainWithoutBodyMarkup) {
    // Without body-markup the server shows the body literally, so escaped text would put
    // "&lt;b&gt;" on the screen. With inline-reply announced the reply button takes that key,
    // under which a server offers a text field.
    Start("body actions inline-reply");
    NotificationRequest chat = Request("chat1", 4, "Reply", "");
    chat.text = "<b>x</b>";
    Show(chat);
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].body, "<b>x</b>");
    EXPECT_EQ(n[0].actions, (std::vector<std::string>{"default", "", "inline-reply", "Reply"}));
}

TEST_F(Notifications, SignalsComeBackAsResponses) {
    Start("body actions inline-reply");
    const uint32_t call = Show(Request("conf1\ncall", 1, "", "Accept", "Reject", "https://h/call"));
    const uint32_t chat = Show(Request("chat1", 4, "Reply", "", "", "https://h/chat"));
    const uint32_t decision = Show(Request("d1", 5, "", "Yes", "No", "https://h/d?a=1"));
    bus->Action(call, "accept");
    // A typed reply arrives by a signal of its own and not as an action, so the response has the
    // kind Reply and carries the text.
    bus->Replied(chat, "hi there");
    bus->Action(decision, "no");
    // Signals arrive in the order sent, so the three responses can be checked by index against the
    // three calls above.
    ASSERT_TRUE(bus->Await([&] { return responses.size() == 3; }));
    EXPECT_EQ(responses[0].ref, "conf1\ncall");
    EXPECT_EQ(responses[0].action, "accept");
    EXPECT_EQ(responses[0].category, "call");
    EXPECT_EQ(responses[0].link, "https://h/call");
    EXPECT_EQ(responses[1].kind, NotificationResponse::Kind::Reply);
    EXPECT_EQ(responses[1].text, "hi there");
    EXPECT_EQ(notification_outcome(responses[1]).link, "https://h/chat?reply=hi%20there");
    EXPECT_EQ(notification_outcome(responses[2]).link, "https://h/d?a=1&decision=no");
}

TEST_F(Notifications, DismissalRejectsOnlyACallsOwnNotification) {
    Start();
    const uint32_t own = Show(Request("conf1\ncall", 1, "", "Accept", "Reject"));
    const uint32_t noBreak = Show(Request("conf2", 1, "", "Accept", "Reject"));
    const uint32_t missed = Show(Request("num:089", 3, "Call back", ""));
    const uint32_t expired = Show(Request("conf3\ncall", 1, "", "Accept", "Reject"));
    // The second argument is the protocol's close reason: 1 for expired, 2 for dismissed by the
    // user. This call's reference has no line break, so its dismissal is reported but must not
    // reject anything.
    bus->Closed(noBreak, 2);
    bus->Closed(missed, 2);
    bus->Closed(expired, 1);
    bus->Closed(own, 2);
    // The expired notification is expected to give no response, and an absence can be checked only
    // after a later signal has come through.
    AwaitMarker();
    // Every dismissal is reported (the expired one is not); only the call's own one means reject.
    ASSERT_EQ(responses.size(), 3u);
    std::vector<std::string> rejected;
    for (const NotificationResponse& r : responses) {
        EXPECT_EQ(r.kind, NotificationResponse::Kind::Dismissed);
        const NotificationOutcome o = notification_outcome(r);
        EXPECT_FALSE(o.link);
        EXPECT_FALSE(o.unhide);
        // Event 4 is the rejection. Of the three dismissals only "conf1\ncall" may yield it:
        // "conf2" lacks the line break and "num:089" is a missed call.
        if (o.event == 4) rejected.push_back(o.ref);
    }
    EXPECT_EQ(rejected, (std::vector<std::string>{"conf1\ncall"}));
    // Closed at the server: the map no longer holds them.
    EXPECT_EQ(centre->IdOf("conf1\ncall"), 0u);
    EXPECT_EQ(centre->IdOf("num:089"), 0u);
}

TEST_F(Notifications, TheCloseAfterAnActionIsNoDismissal) {
    // Servers close a notification once its action is chosen: an accepted call must not be rejected too.
    Start();
    const uint32_t call = Show(Request("conf1\ncall", 1, "", "Accept", "Reject"));
    bus->Action(call, "accept");
    // Reason 2 on this reference would count as a rejection if it came alone. The action before it
    // on the same id is what must keep this close from being reported.
    bus->Closed(call, 2);
    AwaitMarker();
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0].action, "accept");
}

// A reference has one notification at a time. The second request names the first id as the one it
// replaces, and the server answers with that same id, so the notification changes in place and no
// second one is stacked beside it.
TEST_F(Notifications, ShowingAReferenceAgainReplacesIt) {
    Start();
    const uint32_t first = Show(Request("chat1", 4, "Reply", ""));
    const uint32_t second = Show(Request("chat1", 4, "Reply", ""));
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[1].replacesId, first);
    EXPECT_EQ(second, first);
}

TEST_F(Notifications, WithdrawingByPrefixThenAll) {
    Start();
    SlotRing up, down;
    IOSIosEvent events{down, [](uint32_t) {}};
    // The delegate gets the centre directly here, without the shell's notifications in between, so
    // the test has to fill the delegate's lists itself.
    auto delegate = PhoneIosDelegate::Create(centre.get(), events, up);
    // Does by hand what adding a notification involves: show it, then keep the returned record in
    // both lists. The wait makes sure that the server knows the id before a withdrawal, so the
    // closes can be compared by id.
    auto add = [&](const NotificationRequest& r) {
        LocalNotification record = centre->Show(r);
        delegate->pendingLocalNotifications.push_back(record);
        delegate->presentedLocalNotifications.push_back(record);
        EXPECT_TRUE(bus->Await([&] { return centre->IdOf(r.ref) != 0; }));
        return centre->IdOf(r.ref);
    };
    const uint32_t a = add(Request("conf1\ncall", 1, "", "Accept"));
    const uint32_t b = add(Request("conf1\n sip:bob", 3, "Call back", ""));
    const uint32_t other = add(Request("conf2\ncall", 1, "", "Accept"));
    // The argument is a prefix of the reference: "conf1" takes both "conf1\ncall" and "conf1\n
    // sip:bob" and leaves "conf2\ncall" alone.
    delegate->RemoveLocalNotification("conf1");
    // Withdrawing is asynchronous: a marker's round trip orders it.
    AwaitMarker();
    EXPECT_EQ(bus->ClosedIds(), (std::vector<uint32_t>{a, b}));
    EXPECT_EQ(centre->IdOf("conf2\ncall"), other);
    EXPECT_EQ(delegate->pendingLocalNotifications.size(), 1u);

    delegate->RemoveLocalNotification("conf2");
    ASSERT_TRUE(delegate->pendingLocalNotifications.empty());
    delegate->CancelAllLocalNotifications(); // the marker is the last of ours
    // Four closes in all: the two of conf1, the one of conf2 and the marker, which is in neither
    // of the delegate's lists and so falls only to the withdrawal of everything.
    ASSERT_TRUE(bus->Await([&] { return bus->ClosedIds().size() == 4; }));
    const auto closed = bus->ClosedIds();
    EXPECT_EQ(closed[2], other);
    EXPECT_EQ(centre->IdOf("marker"), 0u);
}

// The shells' notifications keep their lists in the application delegate and withdraw through it; once
// they are gone the delegate has no centre again.
TEST_F(Notifications, TheShellsListsAreTheDelegates) {
    Start();
    SlotRing up, down;
    IOSIosEvent events{down, [](uint32_t) {}};
    // The delegate starts without a centre. It can withdraw from the screen only while a
    // ShellNotifications built on it exists, which is what the two halves of this test compare.
    auto delegate = PhoneIosDelegate::Create(nullptr, events, up);
    int badgeUpdates = 0;
    ShellNotifications::Hooks hooks;
    hooks.badgeUpdate = [&] { badgeUpdates++; };
    auto notes = std::make_unique<ShellNotifications>(*centre, events, hooks, *delegate);
    const NotificationRequest call = Request("conf1\ncall", 1, "", "Accept");
    const NotificationRequest chat = Request("chat1", 4, "Reply", "");
    for (const NotificationRequest& r : {call, chat}) {
        notes->Add(r);
        ASSERT_TRUE(bus->Await([&] { return centre->IdOf(r.ref) != 0; }));
    }
    const uint32_t chatId = centre->IdOf(chat.ref);
    ASSERT_EQ(delegate->pendingLocalNotifications.size(), 2u);
    // Both sides show the same entry at the same index: the shell's notifications work on the
    // delegate's lists and keep none of their own.
    EXPECT_EQ(delegate->presentedLocalNotifications[1].identifier, notes->presentedLocalNotifications[1].identifier);
    // the delegate's own withdrawal reaches the centre the shell's notifications use
    delegate->RemoveLocalNotification("conf1");
    AwaitMarker();
    EXPECT_EQ(bus->ClosedIds().size(), 1u);
    EXPECT_EQ(notes->pendingLocalNotifications.size(), 1u);
    // The chat is still pending, so the badge is not recomputed; that happens when the last
    // pending one goes.
    EXPECT_EQ(badgeUpdates, 0);

    notes.reset();
    ASSERT_EQ(delegate->presentedLocalNotifications.size(), 1u); // the lists stay with the delegate
    // "chat" matches "chat1" by prefix and empties the list, but with the centre gone from the
    // delegate no close is sent. The marker after it gives such a close time to appear.
    delegate->RemoveLocalNotification("chat");
    EXPECT_TRUE(delegate->presentedLocalNotifications.empty());
    AwaitMarker();
    EXPECT_EQ(bus->ClosedIds().size(), 1u); // the chat still shows
    EXPECT_EQ(centre->IdOf(chat.ref), chatId);
}

TEST_F(Notifications, WithdrawnBeforeTheServerAnsweredIsClosedOnTheAnswer) {
    Start();
    // Calls the centre directly, because the fixture's Show would wait for the id. The two
    // withdrawals below therefore run while there is no id yet that a close could name.
    centre->Show(Request("conf1\ncall", 1, "", "Accept"));
    centre->RemovePending("conf1\ncall");
    centre->RemoveDelivered("conf1\ncall");
    ASSERT_TRUE(bus->Await([&] { return bus->ClosedIds().size() == 1; }));
    // The request had already gone out, so it is closed after the answer and not held back. Both
    // withdrawals together lead to a single close.
    ASSERT_EQ(bus->Notifies().size(), 1u);
    EXPECT_EQ(bus->ClosedIds()[0], 1u); // the server's first id
}

// The delegate's use of the centre: the core's messages 5 and 6 with both lists, and what the user did
// turned into links and events once the UI has started.
TEST_F(Notifications, TheDelegatesNotificationsListsAndResponses) {
    Start("body actions inline-reply");
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    int unhides = 0, badgeUpdates = 0;
    ShellNotifications::Hooks hooks;
    hooks.unhide = [&] { unhides++; };
    hooks.badgeUpdate = [&] { badgeUpdates++; };
    ShellNotifications notes(*centre, events, hooks);
    const NotificationRequest call = Request("conf1\ncall", 1, "", "Accept");
    const NotificationRequest missed = Request("conf1\n sip:bob", 3, "Call back", "");
    const NotificationRequest chat = Request("chat1", 4, "Reply", "", "", "https://h/chat?id=1");
    for (const NotificationRequest& r : {call, missed, chat}) {
        notes.Add(r);
        ASSERT_TRUE(bus->Await([&] { return centre->IdOf(r.ref) != 0; }));
    }
    ASSERT_EQ(notes.pendingLocalNotifications.size(), 3u);
    ASSERT_EQ(notes.presentedLocalNotifications.size(), 3u);
    // The link travels in the record under "msgLink", with its query intact.
    EXPECT_EQ(notes.presentedLocalNotifications[2].userInfo.at("msgLink"), "https://h/chat?id=1");

    // The user acts before the window is up (a click that started the client): held until then.
    bus->Action(centre->IdOf(call.ref), "accept");
    bus->Replied(centre->IdOf(chat.ref), "hi there");
    bus->Action(centre->IdOf(chat.ref), "default");
    ASSERT_TRUE(bus->Await([&] { return responses.size() == 3; }));
    // The centre in this fixture reports to the test, so the responses are handed on here, in the
    // order in which they came.
    for (const NotificationResponse& r : responses) notes.Respond(r);
    EXPECT_TRUE(queued_events(ring).empty());
    EXPECT_EQ(unhides, 0);
    notes.UiStarted();
    // Three responses give five events: the call has no link and yields its event alone, while the
    // reply and the click yield the link (38) before the event itself. Reading the queue also
    // empties it, so the next check sees only what came after.
    EXPECT_EQ(queued_events(ring), (std::vector<std::string>{"3|conf1\ncall", "38|https://h/chat?id=1&reply=hi%20there",
                                                             "5|chat1|hi there", "38|https://h/chat?id=1", "2|chat1"}));
    EXPECT_EQ(unhides, 3);
    // After the start, at once.
    notes.Respond({NotificationResponse::Kind::Dismissed, call.ref, "", "call", "", ""});
    EXPECT_EQ(queued_events(ring), (std::vector<std::string>{"4|conf1\ncall"}));
    EXPECT_EQ(unhides, 3);

    // Withdrawing a call's prefix leaves the chat pending: nothing else closes, the badge stays.
    notes.Remove("conf1");
    AwaitMarker();
    EXPECT_EQ(bus->ClosedIds().size(), 2u);
    EXPECT_EQ(notes.pendingLocalNotifications.size(), 1u);
    EXPECT_EQ(notes.presentedLocalNotifications.size(), 1u);
    EXPECT_EQ(badgeUpdates, 0);
    // The last pending one: every notification of ours closes (the marker too) and the badge is
    // recomputed.
    notes.Remove("chat");
    EXPECT_TRUE(notes.pendingLocalNotifications.empty());
    EXPECT_EQ(badgeUpdates, 1);
    // The two closes of "conf1" are joined by the chat and the marker. The marker was never in
    // these lists, so its close shows that the last pending one leaving clears the whole centre.
    ASSERT_TRUE(bus->Await([&] { return bus->ClosedIds().size() == 4; }));
    EXPECT_EQ(centre->IdOf("marker"), 0u);
}

// Losing the focus empties the delegate's lists (what shows stays) and recomputes the badge before
// the core hears of it; coming back with the UI up withdraws what pushes showed, oldest first, before
// the core hears of that. The activity rules drive the delegate as the desktop shell wires them.
TEST_F(Notifications, TheFocusEmptiesTheListsAndWithdrawsWhatPushesShowed) {
    Start();
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    const std::string password = "a1b2c3";
    int badgeUpdates = 0;
    ShellNotifications::Hooks hooks;
    hooks.badgeUpdate = [&] { badgeUpdates++; };
    // The pushes below are made with this same password, so the shell's notifications can read
    // them.
    hooks.password = [&] { return std::optional<std::string>(password); };
    ShellNotifications notes(*centre, events, hooks);

    // What happened, in order: the delegate's steps between the core's events.
    std::vector<std::string> steps;
    // Moves the queued core events into steps. Each hook drains before it adds its own line;
    // otherwise the events would all be read at the end and their place between the hooks would be
    // lost.
    auto drain = [&] {
        for (const std::string& e : queued_events(ring)) steps.push_back(e);
    };
    // GIO's plain monitor (no system services): the rules want one once active again.
    g_vfs_get_default(); // GIO's own monitors are registered on first use
    GIOExtensionPoint* point = g_io_extension_point_lookup(G_NETWORK_MONITOR_EXTENSION_POINT_NAME);
    GIOExtension* base = point ? g_io_extension_point_get_extension_by_name(point, "base") : nullptr;
    ASSERT_NE(base, nullptr);
    auto* monitor =
        static_cast<GNetworkMonitor*>(g_initable_new(g_io_extension_get_type(base), nullptr, nullptr, nullptr));
    ASSERT_NE(monitor, nullptr);
    desktop::ReachabilityRules::Parts parts;
    parts.forms = forms.get();
    parts.makeMonitor = [monitor] { return std::make_unique<desktop::Reachability>(monitor); };
    parts.resignNotifications = [&] {
        drain();
        // The count is taken before ResignActive runs, so "2 pending" shows that the lists were
        // still full when the rules called this hook.
        steps.push_back("lists emptied, " + std::to_string(notes.pendingLocalNotifications.size()) + " pending");
        notes.ResignActive();
    };
    parts.withdrawRemoteNotifications = [&] {
        drain();
        steps.push_back("remote withdrawn, " + std::to_string(notes.remoteLocalNotifications.size()) + " shown");
        notes.WithdrawRemote();
    };
    desktop::ReachabilityRules rules(parts);

    const NotificationRequest call = Request("conf1\ncall", 1, "", "Accept");
    const NotificationRequest chat = Request("chat1", 4, "Reply", "");
    for (const NotificationRequest& r : {call, chat}) {
        notes.Add(r);
        ASSERT_TRUE(bus->Await([&] { return centre->IdOf(r.ref) != 0; }));
    }
    desktop_test::PushMaker maker;
    // The two references share no record with the call and the chat: pushes go to a list of their
    // own, which is why the count at the loss of focus below is 2 and not 4.
    for (const char* ref : {"chat9-a", "chat9-b"})
        EXPECT_FALSE(
            notes.Push(maker.Make("notification", "salt", password,
                                  std::string(R"({"type":"ChatMessage","title":"Ann","ref":")") + ref + "\"}")));
    ASSERT_TRUE(bus->Await([&] { return centre->IdOf("chat9-a") != 0 && centre->IdOf("chat9-b") != 0; }));
    const uint32_t pushA = centre->IdOf("chat9-a"), pushB = centre->IdOf("chat9-b");
    ASSERT_EQ(notes.remoteLocalNotifications.size(), 2u);

    // Before the UI runs, becoming active withdraws nothing.
    rules.DidBecomeActive();
    EXPECT_EQ(notes.remoteLocalNotifications.size(), 2u);
    drain();
    EXPECT_EQ(steps, std::vector<std::string>{});

    rules.DidResignActive();
    drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"lists emptied, 2 pending", "1|PHONE/PAUSE-SUBSCRIPTIONS|1"}));
    EXPECT_TRUE(notes.pendingLocalNotifications.empty());
    EXPECT_TRUE(notes.presentedLocalNotifications.empty());
    EXPECT_EQ(badgeUpdates, 1);
    // Nothing leaves the screen; the pushes' list stays.
    EXPECT_EQ(notes.remoteLocalNotifications.size(), 2u);
    // Emptying the lists must not close anything; after the marker's round trip an early close
    // would have been recorded.
    AwaitMarker();
    EXPECT_TRUE(bus->ClosedIds().empty());

    rules.SetUiStarted(true);
    steps.clear();
    // The same call as before the UI ran, now with a different result: the hook runs first, and
    // the pause is lifted after it.
    rules.DidBecomeActive();
    drain();
    EXPECT_EQ(steps, (std::vector<std::string>{"remote withdrawn, 2 shown", "1|PHONE/PAUSE-SUBSCRIPTIONS|0"}));
    EXPECT_TRUE(notes.remoteLocalNotifications.empty());
    ASSERT_TRUE(bus->Await([&] { return bus->ClosedIds().size() == 2; }));
    // Ids are compared in order, the older push first. The call and the chat have left the lists
    // but are still on the screen, so their ids remain.
    EXPECT_EQ(bus->ClosedIds(), (std::vector<uint32_t>{pushA, pushB}));
    EXPECT_NE(centre->IdOf(call.ref), 0u);
    EXPECT_NE(centre->IdOf(chat.ref), 0u);
    EXPECT_EQ(badgeUpdates, 1);
    // Active again and nothing pushed since: nothing more to withdraw.
    rules.DidBecomeActive();
    AwaitMarker();
    EXPECT_EQ(bus->ClosedIds().size(), 2u);

    // With the lists emptied, the core's withdrawal of one call finds nothing pending: every
    // notification of ours leaves and the badge is recomputed.
    notes.Remove("conf1");
    EXPECT_EQ(badgeUpdates, 2);
    ASSERT_TRUE(bus->Await([&] { return centre->IdOf(chat.ref) == 0 && centre->IdOf(call.ref) == 0; }));
    g_object_unref(monitor);
}

// ---- images ---------------------------------------------------------------------------------------

class NotificationImages : public Notifications {
protected:
    void SetUp() override {
        // The server chooses its port and prints it as its first line, so parallel runs do not
        // collide. Reading that line also waits until the server is up. A failed assertion in
        // SetUp keeps the test body from running.
        http.Start({"/usr/bin/python3", IMAGE_SERVER});
        const std::string port = http.ReadLine();
        ASSERT_FALSE(port.empty());
        base = "http://127.0.0.1:" + port;
        Start();
    }
    // Belongs to the derived fixture, so it is destroyed after TearDown has reset the centre: no
    // fetch outlives the server it reads from.
    PeerProcess http;
    std::string base;
};

TEST_F(NotificationImages, FetchedIntoTheCacheNamedByTheAddressHash) {
    NotificationRequest r = Request("chat1", 4, "Reply", "");
    r.largeIcon = base + "/img";
    Show(r);
    // The cached file is named by the SHA-256 of the full address as lowercase hex, without an
    // extension. Two addresses that differ only in their query therefore get different files.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, r.largeIcon.c_str(), -1);
    const std::string path = dir + "/images/" + digest;
    g_free(digest);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    ASSERT_EQ(bytes.str().size(), 1024u);
    // The cast is needed where char is signed: byte 0xFF would otherwise compare as -1 and not as
    // 255.
    EXPECT_EQ(uint8_t(bytes.str()[255]), 255);
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 1u);
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // The hint carries a file URI, not the bare path, within the quotes of a printed string
    // variant.
    EXPECT_EQ(n[0].hints.at("image-path"), "'" + std::string(uri) + "'");
    g_free(uri);
}

TEST_F(NotificationImages, FailuresStillNotifyWithoutImage) {
    // Three addresses at the test's server, two with schemes other than HTTP, and one that is no
    // address at all. Each must still lead to a notification, only without the image hint.
    const std::string cases[] = {base + "/missing",      base + "/big",           base + "/bigstream",
                                 "file:///etc/hostname", "ftp://127.0.0.1/x.png", "not an address"};
    int i = 0;
    for (const std::string& address : cases) {
        NotificationRequest r = Request("chat" + std::to_string(i++), 4, "Reply", "");
        r.largeIcon = address;
        Show(r);
        const auto n = bus->Notifies();
        // i has already been raised by the reference above: the first round shows "chat0" and
        // expects one recorded call.
        ASSERT_EQ(n.size(), size_t(i));
        EXPECT_EQ(n.back().hints.count("image-path"), 0u) << address;
    }
    // Either no folder or an empty one is accepted; only a file left behind by a failed fetch
    // fails. The existence check comes first because is_empty throws on a missing path.
    EXPECT_FALSE(std::filesystem::exists(dir + "/images") && !std::filesystem::is_empty(dir + "/images"));
}

TEST_F(NotificationImages, AServerThatHoldsTheImageDelaysTheNotificationOneSecond) {
    NotificationRequest r = Request("chat1", 4, "Reply", "");
    r.largeIcon = base + "/hold";
    const auto start = std::chrono::steady_clock::now();
    Show(r);
    const auto waited = std::chrono::steady_clock::now() - start;
    // The bound lies a little under the one second cut-off to leave room for timer rounding. A
    // much shorter time would mean that the fetch was not waited for at all.
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].hints.count("image-path"), 0u);
}

// The fetch runs beside the main loop: a notification without image shown meanwhile goes out at once,
// the held one after the cut-off, long before the server's three seconds.
TEST_F(NotificationImages, AHeldFetchHoldsNothingElse) {
    NotificationRequest held = Request("chat1", 4, "Reply", "");
    held.largeIcon = base + "/hold";
    const auto start = std::chrono::steady_clock::now();
    // Not the fixture's Show, which would run the loop until this notification had its id and so
    // hide whether others can pass it.
    centre->Show(held);
    Show(Request("plain", 7, "", ""));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_EQ(centre->IdOf("chat1"), 0u);
    ASSERT_TRUE(bus->Await([&] { return centre->IdOf("chat1") != 0; }));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(3));
    const auto n = bus->Notifies();
    ASSERT_EQ(n.size(), 2u);
    // The recorded order is the reverse of the order of the requests: the plain one overtakes the
    // one whose image is held.
    EXPECT_EQ(n[0].actions, (std::vector<std::string>{"default", ""}));
    EXPECT_EQ(n[1].actions, (std::vector<std::string>{"default", "", "reply", "Reply"}));
    EXPECT_EQ(n[1].hints.count("image-path"), 0u);
}

// The program's image cache is the user's cache folder's (an absolute $XDG_CACHE_HOME, else ~/.cache).
TEST(NotificationImageCache, InTheUsersCacheFolder) {
    {
        kolt_test::ScopedEnv cache("XDG_CACHE_HOME", "/var/cache-of/ann");
        EXPECT_EQ(DesktopNotifications::DefaultImageDir(), "/var/cache-of/ann/tabulo/notification-images");
    }
    kolt_test::ScopedEnv home("HOME", "/home/ann");
    // A relative value and an unset variable must both lead to the folder under HOME; a relative
    // one would otherwise depend on the directory the program was started in.
    for (const std::optional<std::string>& relative :
         {std::optional<std::string>("cache"), std::optional<std::string>()}) {
        kolt_test::ScopedEnv cache("XDG_CACHE_HOME", relative);
        EXPECT_EQ(DesktopNotifications::DefaultImageDir(), "/home/ann/.cache/tabulo/notification-images");
    }
}

TEST_F(NotificationImages, WithdrawnWhileFetchingNeverShows) {
    NotificationRequest r = Request("chat1", 4, "Reply", "");
    r.largeIcon = base + "/hold";
    centre->Show(r);
    // The request is still waiting for its image, so nothing has been sent to the server yet.
    // Unlike a withdrawal after sending, there is no id to close: the notification is simply never
    // sent.
    centre->RemovePending("chat1");
    AwaitMarker();
    EXPECT_EQ(bus->Notifies().size(), 1u); // the marker only
}

} // namespace notifications_test
