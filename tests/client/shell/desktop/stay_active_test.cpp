// Activity and staying active on a virtual X server with openbox: focus leaving our windows and
// coming back reaches the core; closing asks, and "Yes" with the box ticked hides the windows into a
// tray item (registered with python3-dbusmock's StatusNotifierWatcher) and never asks again. Toasts.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/shell/desktop/reachability.h"
#include "client/shell/desktop/stay_active.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/glib_wait.h"
#include "tests/support/gtk_session.h"
#include "tests/support/peer_process.h"
#include "tests/support/queued_events.h"

namespace stay_active_test {

using namespace desktop;

// A real forms object whose events land in a ring the test reads as text. Events() is expected to
// hand out only what was queued since the last call, so tests also call it just to throw away
// earlier events. The order of the fields matters: events is built on ring, and forms on events.
struct Core {
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    std::vector<std::string> Events() { return queued_events(ring); }
};

// Shows the window at once; the test that asked for it destroys it.
GtkWidget* Window(const char* title) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    gtk_window_set_default_size(GTK_WINDOW(w), 200, 100);
    gtk_widget_show_all(w);
    return w;
}

// The whole chain is real: WindowActivity reports a change, the callback passes it to the rules,
// and these send the event through the forms into the ring. Only the posts to the application are
// replaced by a list.
TEST(StayActive, FocusLeavingOurWindowsPausesSubscriptionsAndComingBackResumes) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    Core core;
    MainQueue queue(-1, g_main_context_default());
    GLibShellTimers timers(queue);
    std::vector<std::string> posts;
    ReachabilityRules::Parts p;
    p.timers = &timers;
    p.forms = core.forms.get();
    p.address = [] { return 0u; };
    p.postReachability = [&](bool up, bool) { posts.push_back(up ? "up" : "down"); };
    p.postAppActive = [&] { posts.push_back("active"); };
    ReachabilityRules rules(std::move(p));
    rules.SetUiStarted(true);

    GtkWidget* ours = Window("ours");
    GtkWidget* second = Window("ours too");
    std::vector<bool> changes;
    WindowActivity activity(nullptr, [&](bool active) {
        changes.push_back(active);
        if (active)
            rules.DidBecomeActive();
        else
            rules.DidResignActive();
    });
    activity.Watch(GTK_WINDOW(ours));
    activity.Watch(GTK_WINDOW(second));
    gtk_window_present(GTK_WINDOW(ours));
    ASSERT_TRUE(RunUntil([&] { return activity.Active(); }));
    // from one of ours to the other: still active, nothing told
    gtk_window_present(GTK_WINDOW(second));
    // The focus change goes through the X server and the window manager, so the test first waits
    // for it and then empties the main loop. A short "inactive" between the two windows would by
    // then stand in changes and fail the comparison.
    ASSERT_TRUE(RunUntil([&] { return gtk_window_is_active(GTK_WINDOW(second)); }));
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(changes, std::vector<bool>{true});
    // Drops what the first activation sent, so that the next comparison sees the pause alone.
    core.Events();

    // This window belongs to the same process but is not watched, which is enough for it to count
    // as foreign.
    GtkWidget* other = Window("another program");
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(RunUntil([&] { return !activity.Active(); }));
    // The last field is the switch: 1 pauses when focus is lost, 0 resumes when it returns.
    EXPECT_EQ(core.Events(), std::vector<std::string>{"1|PHONE/PAUSE-SUBSCRIPTIONS|1"});
    // Emptied so that front() below is the first post after the return: "active" has to come
    // before any reachability post.
    posts.clear();
    gtk_window_present(GTK_WINDOW(ours));
    ASSERT_TRUE(RunUntil([&] { return activity.Active(); }));
    EXPECT_EQ(core.Events(), std::vector<std::string>{"1|PHONE/PAUSE-SUBSCRIPTIONS|0"});
    ASSERT_FALSE(posts.empty());
    EXPECT_EQ(posts.front(), "active");
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    gtk_widget_destroy(other);
    gtk_widget_destroy(second);
    gtk_widget_destroy(ours);
}

// A StatusNotifierWatcher of python3-dbusmock on the session bus: the tray host.
class TrayWatcher {
public:
    // The order counts: the bus name must be owned before the mock can be told about its method
    // and properties. On failure ok stays false and the test stops on it.
    TrayWatcher() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        bus = dbus_mock::Connect(address ? address : "");
        server.Start({"/usr/bin/python3", "-m", "dbusmock", "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                      "org.kde.StatusNotifierWatcher"});
        ok = bus && RunUntil([this] { return dbus_mock::NameOwned(bus, "org.kde.StatusNotifierWatcher"); });
        if (!ok) return;
        // The five strings are interface, method, argument signature, return signature and code.
        // The method takes one string, returns nothing and runs no code, but the mock records each
        // call, which Registrations() reads.
        g_variant_unref(Mock("AddMethod", g_variant_new("(sssss)", "org.kde.StatusNotifierWatcher",
                                                        "RegisterStatusNotifierItem", "s", "", "")));
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        // This property is how a watcher says that a tray is there to show items; the tests
        // without a TrayWatcher cover the other case.
        g_variant_builder_add(&props, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(TRUE));
        g_variant_builder_add(&props, "{sv}", "ProtocolVersion", g_variant_new_int32(0));
        g_variant_builder_add(&props, "{sv}", "RegisteredStatusNotifierItems", g_variant_new_strv(nullptr, 0));
        // g_variant_new takes over the contents of the builder, so props needs no clearing.
        g_variant_unref(Mock("AddProperties", g_variant_new("(sa{sv})", "org.kde.StatusNotifierWatcher", &props)));
    }
    // The mock must not outlive this object, because later tests count on there being no tray
    // host.
    ~TrayWatcher() {
        if (bus) g_object_unref(bus);
        server.Stop();
    }
    GVariant* Mock(const char* method, GVariant* args) {
        return dbus_mock::Call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                               "org.freedesktop.DBus.Mock", method, args);
    }
    // The items registered so far (the names they gave).
    int Registrations() {
        // The reply is a tuple whose first child is the array of recorded calls, so its length is
        // the number of registrations. Without a reply the count is 0. The child is a reference of
        // its own and is released as well as the reply.
        GVariant* reply = Mock("GetMethodCalls", g_variant_new("(s)", "RegisterStatusNotifierItem"));
        if (!reply) return 0;
        GVariant* calls = g_variant_get_child_value(reply, 0);
        const int n = int(g_variant_n_children(calls));
        g_variant_unref(calls);
        g_variant_unref(reply);
        return n;
    }
    bool ok = false;

private:
    PeerProcess server;
    GDBusConnection* bus = nullptr;
};

// A StayActive whose hooks act on one real window or just count and log. The hooks capture this
// and the forms pointer belongs to core, so the object must not move, and stay is declared last to
// be destroyed before everything it uses.
struct Stay {
    explicit Stay(GtkWidget* window) : window(window) {
        StayActive::Parts p;
        p.forms = core.forms.get();
        p.parent = [window] { return GTK_WINDOW(window); };
        p.hideWindows = [window] { gtk_widget_hide(window); };
        p.iconifyWindows = [window] { gtk_window_iconify(GTK_WINDOW(window)); };
        p.showWindows = [window] {
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
        };
        p.close = [this] { closed++; };
        p.quit = [this] { quit++; };
        p.log = [this](const std::string& line) { log.push_back(line); };
        stay = std::make_unique<StayActive>(std::move(p));
    }
    // Answers the question as the user does.
    void Answer(int response, bool tick) {
        // A failed ASSERT leaves only this function, not the test that called it.
        GtkWidget* question = stay->Question();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(gtk_widget_get_visible(question));
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(question)));
        GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(question));
        // The box has no accessor, so it is looked up by type among the children of the message
        // area. The list is freed, the widgets stay with their container.
        GList* children = gtk_container_get_children(GTK_CONTAINER(area));
        GtkWidget* box = nullptr;
        for (GList* c = children; c; c = c->next)
            if (GTK_IS_CHECK_BUTTON(c->data)) box = GTK_WIDGET(c->data);
        g_list_free(children);
        ASSERT_NE(box, nullptr);
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(box)), "Do not ask again");
        // Set before the response, since the answer is handled inside gtk_dialog_response. That
        // emits its signal directly, so callers can check the outcome without running the main
        // loop.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(box), tick);
        gtk_dialog_response(GTK_DIALOG(question), response);
    }
    Core core;
    GtkWidget* window;
    int closed = 0, quit = 0;
    std::vector<std::string> log;
    std::unique_ptr<StayActive> stay;
};

TEST(StayActive, YesWithTheBoxTickedHidesTheWindowsIntoTheTrayAndNeverAsksAgain) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    TrayWatcher watcher;
    ASSERT_TRUE(watcher.ok);
    GtkWidget* window = Window("tabulo");
    Stay s(window);
    // True means the close was taken over, whether by asking or by hiding; the window is still
    // shown while the question is up.
    EXPECT_TRUE(s.stay->HideApplication());
    s.Answer(GTK_RESPONSE_YES, true);
    // Two events in this order: the choice itself, then whether the box was ticked.
    EXPECT_EQ(s.core.Events(),
              (std::vector<std::string>{"1|PHONE/ACTIVE-AFTER-CLOSE|1", "1|PHONE/ACTIVE-AFTER-CLOSE-ASKED|1"}));
    EXPECT_TRUE(s.stay->Hidden());
    EXPECT_FALSE(gtk_widget_get_visible(window));
    EXPECT_EQ(s.stay->Question(), nullptr);
    ASSERT_NE(s.stay->Tray(), nullptr);
    // Hiding is immediate, but the registration travels over the bus and has to be waited for.
    ASSERT_TRUE(RunUntil([&] { return watcher.Registrations() == 1; }));
    // back from the tray, then closed again: no question, straight to the tray
    s.stay->UnhideApplication();
    EXPECT_TRUE(gtk_widget_get_visible(window));
    EXPECT_FALSE(s.stay->Hidden());
    // stored choices of the settings do not undo the user's answer
    s.stay->Seed(false, false);
    // The seed just given says "do not stay, not asked". Were it to win over the answer, this
    // close would ask again or not be taken over.
    EXPECT_TRUE(s.stay->HideApplication());
    EXPECT_EQ(s.stay->Question(), nullptr);
    EXPECT_FALSE(gtk_widget_get_visible(window));
    // The earlier check emptied the ring, so this shows that a remembered answer is not sent a
    // second time.
    EXPECT_TRUE(s.core.Events().empty());
    EXPECT_EQ(s.closed, 0);
    // One line for each of the two hides.
    EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "NSApplicationActivationPolicyProhibited"), 2);
    gtk_widget_destroy(window);
}

TEST(StayActive, NoClosesAndAnUntickedBoxAsksAgain) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    GtkWidget* window = Window("tabulo");
    Stay s(window);
    EXPECT_TRUE(s.stay->HideApplication());
    // a second close while the question is up keeps the one question
    GtkWidget* question = s.stay->Question();
    EXPECT_TRUE(s.stay->HideApplication());
    // The same pointer proves that no second dialog was opened.
    EXPECT_EQ(s.stay->Question(), question);
    s.Answer(GTK_RESPONSE_NO, false);
    EXPECT_EQ(s.closed, 1);
    // Both values are 0: "No" for the choice and an unticked box for "asked".
    EXPECT_EQ(s.core.Events(),
              (std::vector<std::string>{"1|PHONE/ACTIVE-AFTER-CLOSE|0", "1|PHONE/ACTIVE-AFTER-CLOSE-ASKED|0"}));
    EXPECT_TRUE(gtk_widget_get_visible(window));
    EXPECT_TRUE(s.stay->HideApplication());
    EXPECT_NE(s.stay->Question(), nullptr);
    // "Yes" without the box, and no tray host: minimised, and the next close asks again
    s.Answer(GTK_RESPONSE_YES, false);
    EXPECT_FALSE(s.stay->Hidden());
    // A minimised window is still visible to GTK, so this tells minimising from hiding.
    EXPECT_TRUE(gtk_widget_get_visible(window));
    s.stay->UnhideApplication();
    EXPECT_TRUE(s.stay->HideApplication());
    EXPECT_NE(s.stay->Question(), nullptr);
    // settings that said "asked, stay": no question
    Stay stored(window);
    // The arguments are stay and asked. Each new Stay has its own Core and knows nothing of the
    // answers given to s, so only the seed decides.
    stored.stay->Seed(true, true);
    EXPECT_TRUE(stored.stay->HideApplication());
    EXPECT_EQ(stored.stay->Question(), nullptr);
    EXPECT_FALSE(stored.stay->Hidden());
    Stay leave(window);
    leave.stay->Seed(false, true);
    // Asked before and answered "leave": the close is not taken over and the result is false.
    EXPECT_FALSE(leave.stay->HideApplication());
    // the window goes while its question is up: the question goes with it
    ASSERT_NE(s.stay->Question(), nullptr);
    gtk_widget_destroy(window);
    // Question() must turn null here and not keep pointing at the destroyed dialog.
    EXPECT_EQ(s.stay->Question(), nullptr);
}

// Without a tray host nothing could bring a hidden window back: "Yes" minimises it instead, the
// window manager's way back, and no tray item is made.
TEST(StayActive, YesWithoutATrayHostMinimisesTheWindow) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    GtkWidget* window = Window("tabulo");
    // The minimised state is read from the GDK window and set by the window manager, so the window
    // has to be mapped first.
    ASSERT_TRUE(RunUntil([&] { return gtk_widget_get_mapped(window); }));
    Stay s(window);
    EXPECT_TRUE(s.stay->HideApplication());
    s.Answer(GTK_RESPONSE_YES, true);
    EXPECT_TRUE(gtk_widget_get_visible(window));
    EXPECT_FALSE(s.stay->Hidden());
    EXPECT_EQ(s.stay->Tray(), nullptr);
    ASSERT_TRUE(RunUntil(
        [&] { return (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
    EXPECT_NE(std::find(s.log.begin(), s.log.end(), "no tray host: the windows are minimised"), s.log.end());
    // asked no more: the next close minimises at once
    gtk_window_deiconify(GTK_WINDOW(window));
    // Without this wait the last check could pass on the minimised state left from the first
    // close.
    ASSERT_TRUE(RunUntil(
        [&] { return (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) == 0; }));
    EXPECT_TRUE(s.stay->HideApplication());
    EXPECT_EQ(s.stay->Question(), nullptr);
    ASSERT_TRUE(RunUntil(
        [&] { return (gdk_window_get_state(gtk_widget_get_window(window)) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
    EXPECT_EQ(s.closed, 0);
    gtk_widget_destroy(window);
}

TEST(StayActive, AToastIsAModalMessageOverTheWindow) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    GtkWidget* window = Window("tabulo");
    GtkWidget* toast = show_toast(GTK_WINDOW(window), "Saved <b>100%</b>");
    ASSERT_NE(toast, nullptr);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(toast)));
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(toast)), GTK_WINDOW(window));
    gchar* text = nullptr;
    g_object_get(toast, "text", &text, nullptr);
    // The text must come out as given: the tags are not read as markup and the percent sign is not
    // read as a format.
    EXPECT_STREQ(text, "Saved <b>100%</b>");
    g_free(text);
    bool gone = false;
    // The plus turns the lambda into a plain function pointer, which G_CALLBACK can cast.
    g_signal_connect(toast, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     &gone);
    gtk_dialog_response(GTK_DIALOG(toast), GTK_RESPONSE_OK);
    // The response destroys the toast before it returns, so no main loop is run in between.
    EXPECT_TRUE(gone);
    gtk_widget_destroy(window);
}

} // namespace stay_active_test
