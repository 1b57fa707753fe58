// The desktop's services against real parts: a virtual X server (hotkeys, the PRIMARY selection,
// idle time, injected input into a window of python3-gi), logind and a screen saver of
// python3-dbusmock on private system and session buses, the launcher badge's signal, the login item,
// the desktop's default handler and the Secret Service (gnome-keyring).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client/shell/desktop/desktop_bus.h"
#include "client/shell/desktop/desktop_commands.h"
#include "client/shell/desktop/desktop_services.h"
#include "client/shell/desktop/x_desktop.h"
#include "tests/support/dbus_mock.h"
#include "tests/support/glib_wait.h"
#include "tests/support/gtk_session.h"
#include "tests/support/peer_process.h"
#include "tests/support/queued_events.h"
#include "tests/support/shell_test_clock.h"
#include "tests/support/wait_limit.h"

namespace desktop_services_test {

using namespace desktop;
namespace fs = std::filesystem;

// xclip says it waits for requests before its claim of the selection has left its buffer: the server names
// the owner once it has.
bool PrimaryOwned() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    const bool owned = XGetSelectionOwner(d, XA_PRIMARY) != None;
    XCloseDisplay(d);
    return owned;
}

using dbus_mock::Call;
using dbus_mock::Connect;
using dbus_mock::NameOwned;
using dbus_mock::SessionBus;

// A private system bus with python3-dbusmock's logind on it.
class SystemBus {
public:
    SystemBus() {
        daemon.Start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        address = daemon.ReadLine();
        logind.Start({"/usr/bin/env", "DBUS_SYSTEM_BUS_ADDRESS=" + address, "/usr/bin/python3", "-m", "dbusmock",
                      "--template", "logind"});
        bus = Connect(address);
        ok = bus && RunUntil([this] { return NameOwned(bus, "org.freedesktop.login1"); });
    }
    ~SystemBus() {
        if (bus) g_object_unref(bus);
        logind.Stop();
        daemon.Stop();
    }
    // logind's inhibitors as "what/why/mode".
    std::vector<std::string> Inhibitors() {
        std::vector<std::string> out;
        GVariant* reply = Call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", nullptr);
        if (!reply) return out;
        GVariantIter* it = nullptr;
        g_variant_get(reply, "(a(ssssuu))", &it);
        const char *what, *who, *why, *mode;
        guint32 uid, pid;
        while (g_variant_iter_next(it, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            out.push_back(std::string(what) + "/" + why + "/" + mode);
        g_variant_iter_free(it);
        g_variant_unref(reply);
        return out;
    }
    void PrepareForSleep(bool start) {
        GVariant* args[] = {g_variant_new_variant(g_variant_new_boolean(start))};
        g_variant_unref(Call(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                             "EmitSignal",
                             g_variant_new("(sss@av)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                                           g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 1))));
    }

    PeerProcess daemon, logind;
    std::string address;
    GDBusConnection* bus = nullptr;
    bool ok = false;
};

// The session's screen saver: a python3-dbusmock object that hands out cookie 42.
class ScreenSaverMock {
public:
    explicit ScreenSaverMock(GDBusConnection* session) : bus(session) {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        server.Start({"/usr/bin/env", std::string("DBUS_SESSION_BUS_ADDRESS=") + (address ? address : ""),
                      "/usr/bin/python3", "-m", "dbusmock", "org.freedesktop.ScreenSaver",
                      "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"});
        ok = RunUntil([this] { return NameOwned(bus, "org.freedesktop.ScreenSaver"); });
        if (!ok) return;
        g_variant_unref(Mock(
            "AddMethod", g_variant_new("(sssss)", "org.freedesktop.ScreenSaver", "Inhibit", "ss", "u", "ret = 42")));
        g_variant_unref(
            Mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.ScreenSaver", "UnInhibit", "u", "", "")));
    }
    GVariant* Mock(const char* method, GVariant* args) {
        return Call(bus, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.DBus.Mock",
                    method, args);
    }
    // The calls of a method, each as its arguments' text.
    std::vector<std::string> Calls(const char* method) {
        std::vector<std::string> out;
        GVariant* reply = Mock("GetMethodCalls", g_variant_new("(s)", method));
        GVariant* list = g_variant_get_child_value(reply, 0);
        for (gsize i = 0; i < g_variant_n_children(list); i++) {
            GVariant* call = g_variant_get_child_value(list, i);
            GVariant* args = g_variant_get_child_value(call, 1);
            gchar* text = g_variant_print(args, FALSE);
            out.emplace_back(text);
            g_free(text);
            g_variant_unref(args);
            g_variant_unref(call);
        }
        g_variant_unref(list);
        g_variant_unref(reply);
        return out;
    }

    GDBusConnection* bus;
    PeerProcess server;
    bool ok = false;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

TEST(DesktopServices, PowerSavingHoldsTheBlocksWhileMoreOnesThanZerosCame) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    SystemBus system;
    ASSERT_TRUE(system.ok);
    GDBusConnection* session = SessionBus();
    ScreenSaverMock saver(session);
    ASSERT_TRUE(saver.ok);
    std::vector<std::string> lines;
    Log log = [&](const std::string& l) { lines.push_back(l); };
    Logind logind(system.bus, log);
    ScreenSaver screenSaver(session, log);
    DesktopSleepBlock block(screenSaver, logind);
    // only idle sleep: a suspend the user asks for is not held off
    const std::string idleBlock = "idle/Disable screen saver/block";
    {
        PowerSaving power(block, log);
        for (const char* v : {"1", "1", "0"}) power.Set(v);
        EXPECT_EQ(system.Inhibitors(), std::vector<std::string>{idleBlock});
        EXPECT_TRUE(power.Held());
        EXPECT_EQ(saver.Calls("Inhibit").size(), 1u);
        power.Set("0");
        EXPECT_TRUE(RunUntil([&] { return system.Inhibitors().empty(); }));
        EXPECT_EQ(saver.Calls("UnInhibit"), std::vector<std::string>{"[<uint32 42>]"});
        power.Set("0");
        EXPECT_EQ(power.Count(), 0);
        EXPECT_EQ(saver.Calls("Inhibit").size(), 1u);
        EXPECT_EQ(saver.Calls("UnInhibit").size(), 1u);
        EXPECT_TRUE(Contains(lines, "DisablePowerSaving active=1 disable_power_saving=1 AssertionID=2a"));
    }

    // Sleep and wake-up: the delay lock goes before the machine sleeps and comes back after.
    logind.WatchSleep();
    const std::string delay = "sleep/Tells the phone of sleep and wake-up/delay";
    EXPECT_EQ(system.Inhibitors(), std::vector<std::string>{delay});
    system.PrepareForSleep(true);
    ASSERT_TRUE(RunUntil([&] { return Contains(lines, "kIOMessageSystemWillSleep message."); }));
    EXPECT_TRUE(RunUntil([&] { return system.Inhibitors().empty(); }));
    system.PrepareForSleep(false);
    ASSERT_TRUE(RunUntil([&] { return Contains(lines, "kIOMessageSystemHasPoweredOn"); }));
    EXPECT_EQ(system.Inhibitors(), std::vector<std::string>{delay});
    g_object_unref(session);
}

TEST(DesktopServices, IdleTimeFromTheXServerAndFromLogind) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    XDesktop x(nullptr, nullptr, [](const std::string&) {});
    ASSERT_TRUE(x.Connected());
    PeerProcess move;
    // idle for a second, then the pointer moves: idle again from 0
    ASSERT_TRUE(RunUntil([&] { return x.IdleSeconds() >= 1; }));
    move.Start({"/usr/bin/xdotool", "mousemove", "--sync", "300", "200"});
    ASSERT_EQ(move.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0);
    EXPECT_EQ(x.IdleSeconds(), 0);

    // Without the extension's answer logind's idle hint tells: idle since 30 s ago.
    SystemBus system;
    ASSERT_TRUE(system.ok);
    Logind logind(system.bus, [](const std::string&) {});
    EXPECT_EQ(logind.IdleSeconds(), -1); // no session
    g_variant_unref(Call(system.bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.DBus.Mock",
                         "AddSession", g_variant_new("(ssusb)", "auto", "seat0", 1000u, "user", TRUE)));
    EXPECT_EQ(logind.IdleSeconds(), 0);
    const guint64 since = guint64(g_get_real_time() - 30 * G_USEC_PER_SEC);
    GVariantBuilder props;
    g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&props, "{sv}", "IdleHint", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&props, "{sv}", "IdleSinceHint", g_variant_new_uint64(since));
    g_variant_unref(Call(system.bus, "org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                         "org.freedesktop.DBus.Mock", "UpdateProperties",
                         g_variant_new("(sa{sv})", "org.freedesktop.login1.Session", &props)));
    const int64_t idle = logind.IdleSeconds();
    EXPECT_GE(idle, 30);
    EXPECT_LT(idle, 30 + kolt_test::kWaitLimitMs / 1000);
}

// The test's own X connection: grabs a key as another program would.
class OtherClient {
public:
    OtherClient() : display(XOpenDisplay(nullptr)) {}
    ~OtherClient() {
        if (display) XCloseDisplay(display);
    }
    void Grab(unsigned keysym, unsigned modifiers) {
        XGrabKey(display, XKeysymToKeycode(display, keysym), modifiers, DefaultRootWindow(display), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(display, False);
    }
    Display* display;
};

int RunProgram(const std::vector<std::string>& argv) {
    PeerProcess p;
    if (!p.Start(argv)) return -1;
    return p.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
}

TEST(DesktopServices, HotkeysGrabbedOnTheXServer) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    std::vector<std::string> lines;
    XDesktop x(nullptr, nullptr, [&](const std::string& l) { lines.push_back(l); });
    ASSERT_TRUE(x.Connected());
    std::vector<int> pressed;
    x.SetPressed([&](int id) { pressed.push_back(id); });
    HotkeyController hotkeys(x, [&](const std::string& l) { lines.push_back(l); });
    const std::string key = "/usr/bin/xdotool";

    hotkeys.Register(1, "Cmd + Shift + F5");
    EXPECT_TRUE(Contains(lines, "hotkey 1: Super+Shift+F5 grabbed"));
    ASSERT_EQ(RunProgram({key, "key", "super+shift+F5"}), 0);
    ASSERT_TRUE(RunUntil([&] { return pressed.size() == 1; }));
    // with Num Lock on as well
    ASSERT_EQ(RunProgram({key, "key", "Num_Lock"}), 0);
    ASSERT_EQ(RunProgram({key, "key", "super+shift+F5"}), 0);
    ASSERT_EQ(RunProgram({key, "key", "Num_Lock"}), 0);
    ASSERT_TRUE(RunUntil([&] { return pressed.size() == 2; }));

    // f5 rebound to f6: F5 does nothing any more (its press would come before F6's)
    hotkeys.Register(3, "f5");
    hotkeys.Register(3, "f6");
    ASSERT_EQ(RunProgram({key, "key", "F5", "F6"}), 0);
    ASSERT_TRUE(RunUntil([&] { return pressed.size() == 3; }));
    hotkeys.Register(3, "--none--");
    ASSERT_EQ(RunProgram({key, "key", "F6", "super+shift+F5"}), 0);
    ASSERT_TRUE(RunUntil([&] { return pressed.size() == 4; }));
    EXPECT_EQ(pressed, (std::vector<int>{1, 1, 3, 1}));

    // a combination another program holds: logged, nothing grabbed
    OtherClient other;
    other.Grab(keysym_f(8), MOD_CONTROL);
    hotkeys.Register(2, "ctrl+f8");
    EXPECT_TRUE(Contains(lines, "hotkey 2: Ctrl+F8 is taken by another program"));
    // a text without a key grabs nothing
    hotkeys.Register(4, "cmd");
    EXPECT_TRUE(Contains(lines, "hotkey 4: \"cmd\" names no key; nothing registered"));
}

TEST(DesktopServices, DialHotkeyReadsThePrimarySelection) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    XDesktop x(nullptr, nullptr, [](const std::string&) {});
    ASSERT_TRUE(x.Connected());
    std::vector<std::optional<std::string>> texts;
    auto read = [&] { x.ReadPrimary([&](std::optional<std::string> t) { texts.push_back(std::move(t)); }); };
    // nobody owns it (whatever an earlier program left there)
    Display* other = XOpenDisplay(nullptr);
    XSetSelectionOwner(other, XA_PRIMARY, None, CurrentTime);
    XSync(other, False);
    XCloseDisplay(other);
    read();
    ASSERT_TRUE(RunUntil([&] { return texts.size() == 1; }));
    EXPECT_FALSE(texts[0]);

    PeerProcess owner;
    owner.Start({"/bin/sh", "-c", "exec /usr/bin/xclip -quiet -selection primary 2>&1"});
    owner.Write("+49 30 1234-5678");
    owner.CloseInput();
    ASSERT_FALSE(owner.WaitFor("Waiting for selection requests").empty());
    ASSERT_TRUE(RunUntil(PrimaryOwned));
    read();
    ASSERT_TRUE(RunUntil([&] { return texts.size() == 2; }));
    EXPECT_EQ(texts[1], std::optional<std::string>("+49 30 1234-5678"));
}

TEST(DesktopServices, InjectedInputReachesAWindow) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    XDesktop x(nullptr, nullptr, [](const std::string&) {});
    ASSERT_TRUE(x.Connected());
    PeerProcess window;
    window.Start({"/usr/bin/python3", INPUT_WINDOW});
    ASSERT_EQ(window.WaitFor("ready"), "ready");
    // each event, then the line the window printed for it
    const std::vector<std::pair<InjectedInput, std::vector<std::string>>> cases = {
        {key_input(0, true), {"key a down"}},
        {key_input(0, false), {"key a up"}},
        {key_input(36, true), {"key Return down"}},
        {key_input(36, false), {"key Return up"}},
        {mouse_input(100, 80, false, true), {"button 1 100 80 down"}},
        {mouse_input(100, 80, false, false), {"button 1 100 80 up"}},
        {mouse_input(120, 90, true, true), {"button 3 120 90 down"}},
        {mouse_input(120, 90, true, false), {"button 3 120 90 up"}},
        {wheel_input(true), {"scroll down", "scroll down", "scroll down"}},
        {wheel_input(false), {"scroll up", "scroll up", "scroll up"}},
    };
    for (const auto& [in, lines] : cases) {
        ASSERT_TRUE(x.Inject(in));
        for (const std::string& line : lines) EXPECT_EQ(window.ReadLine(), line);
    }
}

TEST(DesktopServices, BadgeLoginItemExternalAppsAndPushPassword) {
    GtkSession& desktop = GtkSession::Get();
    ASSERT_TRUE(desktop.Ok());
    GDBusConnection* session = SessionBus();
    // The launcher's view: every Update signal's count and visibility.
    std::vector<std::string> updates;
    guint subscription = g_dbus_connection_signal_subscribe(
        session, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer p) {
            const char* uri = nullptr;
            GVariant* props = nullptr;
            g_variant_get(args, "(&s@a{sv})", &uri, &props);
            gint64 count = -1;
            gboolean visible = FALSE;
            g_variant_lookup(props, "count", "x", &count);
            g_variant_lookup(props, "count-visible", "b", &visible);
            g_variant_unref(props);
            static_cast<std::vector<std::string>*>(p)->push_back(std::string(uri) + " " + std::to_string(count) +
                                                                 (visible ? " shown" : " hidden"));
        },
        &updates, nullptr);
    {
        LauncherBadge launcher(session);
        BadgeCounts badge;
        launcher.Show(badge.Set("r1", 2, ""));
        launcher.Show(badge.Set("r2", 5, ""));
        launcher.Show(badge.Set("r", 0, ""));
        launcher.Show(badge.Set("x", -1, ""));
    }
    ASSERT_TRUE(RunUntil([&] { return updates.size() == 4; }));
    const std::string app = LauncherBadge::APP_URI;
    EXPECT_EQ(updates,
              (std::vector<std::string>{app + " 2 shown", app + " 7 shown", app + " 0 hidden", app + " 0 hidden"}));
    g_dbus_connection_signal_unsubscribe(session, subscription);

    // The login item.
    std::vector<std::string> lines;
    Log log = [&](const std::string& l) { lines.push_back(l); };
    const fs::path entry = desktop.Home() / ".config/autostart/com.quorvalinde.tabulo.desktop";
    EXPECT_EQ(autostart_path(), entry.string());
    ASSERT_TRUE(set_autostart(true, "/opt/tabulo \"x\"/tabulo", log));
    std::stringstream text;
    text << std::ifstream(entry).rdbuf();
    EXPECT_NE(text.str().find("Exec=\"/opt/tabulo \\\"x\\\"/tabulo\"\n"), std::string::npos) << text.str();
    ASSERT_TRUE(set_autostart(false, "", log));
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_TRUE(set_autostart(false, "", log)); // nothing to remove

    // An address goes to the desktop's handler; a program on PATH gets the parameter as its one argument.
    std::vector<pid_t> started;
    start_external_app("https://host.example/x?y=1", "ignored", log, [&](pid_t p) { started.push_back(p); });
    ASSERT_TRUE(RunUntil([&] {
        std::stringstream opened;
        opened << std::ifstream(desktop.Opened()).rdbuf();
        return opened.str() == "https://host.example/x?y=1\n";
    }));
    const fs::path made = desktop.Home() / "made by touch; $(echo no)";
    start_external_app("touch", made.string(), log, [&](pid_t p) { started.push_back(p); });
    ASSERT_EQ(started.size(), 1u);
    int status = 0;
    ASSERT_EQ(waitpid(started[0], &status, 0), started[0]);
    EXPECT_TRUE(fs::exists(made));
    start_external_app("no-such-program-here", "", log, [&](pid_t p) { started.push_back(p); });
    EXPECT_TRUE(Contains(lines, "formsStartExternalApp app=no-such-program-here param= error=no such application"));

    // The push password in the Secret Service.
    ASSERT_TRUE(desktop.StartKeyring());
    ASSERT_TRUE(store_push_password("s3cret pass", log));
    PeerProcess lookup;
    lookup.Start({"/usr/bin/secret-tool", "lookup", "account", "pushPassword"});
    std::string value;
    lookup.ReadBytes(11, value, std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    EXPECT_EQ(value, "s3cret pass");
    g_object_unref(session);
}

// The delegate's services with their events on a ring of the test's: hotkeys to event 34, the away
// state on the X server's idle time to event 33, calls waiting for the core to events 27 and 37.
TEST(DesktopServices, CommandsOfTheCoreReachTheDesktopAndTheirEventsTheCore) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    MainQueue queue(-1, g_main_context_default());
    GLibShellTimers timers(queue);
    ShellTestClock clock(timers, 1000, 100, 100000);
    std::vector<std::string> lines;
    std::vector<std::string> queued;
    auto take = [&] {
        for (const std::string& e : queued_events(ring)) queued.push_back(e);
        return queued;
    };
    DesktopServices::Parts parts;
    parts.program = "/usr/bin/tabulo";
    DesktopServices services(events, queue, timers, parts, [&](const std::string& l) { lines.push_back(l); });

    // settings as a table; keys of others are left to the caller
    struct Setting {
        const char* key;
        const char* value;
        bool handled, activeAfterClose;
    } settings[] = {{"FORMS/ACTIVE-AFTER-CLOSE", "2", true, true},     {"FORMS/ACTIVE-AFTER-CLOSE", "", true, false},
                    {"FORMS/ACTIVE-AFTER-CLOSE", "1", true, true},     {"FORMS/ACTIVE-AFTER-CLOSE", "0", true, false},
                    {"FORMS/STATUS-BAR-APPEARANCE", "3", true, false}, {"CPU/SHUTDOWN", "1", false, false},
                    {"FORMS/SOFTWARE-UPDATE", "", false, false}};
    for (const Setting& c : settings) {
        EXPECT_EQ(services.SetFormsProperty(c.key, c.value), c.handled) << c.key << "=" << c.value;
        EXPECT_EQ(services.ActiveAfterClose(), c.activeAfterClose) << c.key << "=" << c.value;
    }

    // hotkeys: accept (type 1) and dial (type 0) with the PRIMARY selection's text
    services.SetHotkey(1, "ctrl + F7");
    services.SetHotkey(0, "shift+f9");
    PeerProcess owner;
    owner.Start({"/bin/sh", "-c", "exec /usr/bin/xclip -quiet -selection primary 2>&1"});
    owner.Write("0301234");
    owner.CloseInput();
    ASSERT_FALSE(owner.WaitFor("Waiting for selection requests").empty());
    ASSERT_TRUE(RunUntil(PrimaryOwned));
    ASSERT_EQ(RunProgram({"/usr/bin/xdotool", "key", "ctrl+F7", "shift+F9"}), 0);
    ASSERT_TRUE(RunUntil([&] { return take().size() == 2; }));
    // the dial key's event waits for the selection's answer, the other's does not: no order between them
    std::sort(queued.begin(), queued.end());
    EXPECT_EQ(queued, (std::vector<std::string>{"34|0|0301234", "34|1|"}));
    EXPECT_TRUE(Contains(lines, "hotkeyDialPressedHelper dial number=0301234"));
    queued.clear();

    // away once idle for more than 1 s, back once the pointer moves, checks 5 s apart meanwhile
    services.SetOffline(1000);
    ASSERT_TRUE(RunUntil([&] { return take().size() == 1; }));
    EXPECT_EQ(queued[0], "33|1");
    ASSERT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", "10", "10"}), 0);
    ASSERT_EQ(RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", "20", "20"}), 0);
    ASSERT_TRUE(RunUntil([&] { return take().size() == 2; }));
    EXPECT_EQ(queued[1], "33|0");
    services.SetOffline(0);
    const std::vector<unsigned>& delays = clock.AllDelays();
    EXPECT_NE(std::find(delays.begin(), delays.end(), AwayWatch::AWAY_CHECK_MS), delays.end());
    queued.clear();

    // a call announced to the call interface and not claimed: the started web UI wakes the phone;
    // registration up checks it with the core and ends it after 2.0 s
    const CallUuid uuid = *uuid_with_string("00112233445566778899aabbccddeeff");
    const CallUuid conf = *uuid_with_string("ffeeddccbbaa99887766554433221100");
    services.CxCalls().emplace_back(uuid, conf, "100", false, true);
    services.WebserverStarted();
    EXPECT_EQ(services.RegistrationState(), 1);
    services.SetFormsProperty("PHONE/ACTIVE-USER-REGSTATE", "1");
    services.SetFormsProperty("PHONE/ACTIVE-USER-REGSTATE", "1"); // checked once
    EXPECT_EQ(take(), (std::vector<std::string>{"27", "37|" + string_with_uuid(conf)}));
    ASSERT_TRUE(RunUntil([&] { return services.CxCalls()[0].released; }));
    EXPECT_NE(std::find(delays.begin(), delays.end(), 2000u), delays.end());
}

// The program's services keep the call records and the stay-active answers in the application delegate:
// they outlive one run of the services.
TEST(DesktopServices, CallRecordsAndStayActiveAnswersAreTheDelegates) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    SlotRing up, down;
    IOSIosEvent events{down, [](uint32_t) {}};
    auto delegate = PhoneIosDelegate::Create(nullptr, events, up);
    MainQueue queue(-1, g_main_context_default());
    GLibShellTimers timers(queue);
    DesktopServices::Parts parts;
    parts.delegate = delegate.get();
    const CallUuid uuid = *uuid_with_string("00112233445566778899aabbccddeeff");
    {
        DesktopServices services(events, queue, timers, parts, [](const std::string&) {});
        EXPECT_EQ(&services.CxCalls(), &delegate->cxCalls);
        services.CxCalls().emplace_back(uuid, std::nullopt, "100", false, true);
        EXPECT_TRUE(services.SetFormsProperty("FORMS/ACTIVE-AFTER-CLOSE", "1"));
        EXPECT_TRUE(services.SetFormsProperty("FORMS/ACTIVE-AFTER-CLOSE-ASKED", "1"));
        EXPECT_TRUE(delegate->activeAfterClose);
        EXPECT_TRUE(delegate->activeAfterCloseAsked);
    }
    ASSERT_EQ(delegate->cxCalls.size(), 1u);
    EXPECT_EQ(delegate->cxCalls[0].uuid, uuid);
    DesktopServices again(events, queue, timers, parts, [](const std::string&) {});
    EXPECT_TRUE(again.ActiveAfterClose());
    EXPECT_TRUE(again.ActiveAfterCloseAsked());
    EXPECT_TRUE(again.SetFormsProperty("FORMS/ACTIVE-AFTER-CLOSE", "0"));
    EXPECT_FALSE(delegate->activeAfterClose);
    EXPECT_EQ(again.CxCalls().size(), 1u);
}

// Without an X server the hotkeys go through the desktop's GlobalShortcuts portal (python3-dbusmock's
// object answering CreateSession and BindShortcuts through Request objects, as the portal does).
TEST(DesktopServices, HotkeysThroughTheGlobalShortcutsPortalWithoutAnXServer) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    GDBusConnection* session = SessionBus();
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    PeerProcess portal;
    portal.Start({"/usr/bin/env", std::string("DBUS_SESSION_BUS_ADDRESS=") + address, "/usr/bin/python3", "-m",
                  "dbusmock", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                  "org.freedesktop.portal.GlobalShortcuts"});
    ASSERT_TRUE(RunUntil([&] { return NameOwned(session, "org.freedesktop.portal.Desktop"); }));
    auto mock = [&](const char* method, GVariant* args) {
        g_variant_unref(Call(session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                             "org.freedesktop.DBus.Mock", method, args));
    };
    // Each request answers on an object of its own, before its reply (the order a client must survive).
    auto answer = [](const std::string& options, const std::string& results) {
        return "p = '/org/freedesktop/portal/desktop/request/mock/' + " + options +
               "['handle_token']\n"
               "self.AddObject(p, 'org.freedesktop.portal.Request', {}, [])\n"
               "objects[p].EmitSignal('org.freedesktop.portal.Request', 'Response', 'ua{sv}', [dbus.UInt32(0), {" +
               results + "}])\nret = dbus.ObjectPath(p)";
    };
    const std::string create = answer("args[0]", "'session_handle': '/org/freedesktop/portal/desktop/session/mock/s1'");
    const std::string bind = answer("args[3]", "");
    mock("AddProperty",
         g_variant_new("(ssv)", "org.freedesktop.portal.GlobalShortcuts", "version", g_variant_new_uint32(1)));
    mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.GlobalShortcuts", "CreateSession", "a{sv}", "o",
                                    create.c_str()));
    mock("AddMethod", g_variant_new("(sssss)", "org.freedesktop.portal.GlobalShortcuts", "BindShortcuts",
                                    "oa(sa{sv})sa{sv}", "o", bind.c_str()));

    SlotRing ring;
    IOSIosEvent events{ring, [](uint32_t) {}};
    MainQueue queue(-1, g_main_context_default());
    GLibShellTimers timers(queue);
    std::vector<std::string> lines;
    DesktopServices::Parts parts;
    parts.session = session;
    parts.display = ":4095"; // no such X server
    {
        DesktopServices services(events, queue, timers, parts, [&](const std::string& l) { lines.push_back(l); });
        services.SetHotkey(1, "Cmd + Shift + F5");
        services.SetHotkey(4, "ctrl+opt+f12");
        ASSERT_TRUE(RunUntil([&] { return Contains(lines, "GlobalShortcuts: 2 bound"); }));
        // the last binding holds both, with their preferred triggers
        GVariant* calls = nullptr;
        {
            GVariant* reply =
                Call(session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                     "org.freedesktop.DBus.Mock", "GetMethodCalls", g_variant_new("(s)", "BindShortcuts"));
            calls = g_variant_get_child_value(reply, 0);
            g_variant_unref(reply);
        }
        ASSERT_GE(g_variant_n_children(calls), 1u);
        GVariant* last = g_variant_get_child_value(calls, g_variant_n_children(calls) - 1);
        gchar* text = g_variant_print(last, FALSE);
        const std::string printed = text;
        g_free(text);
        g_variant_unref(last);
        g_variant_unref(calls);
        EXPECT_NE(printed.find("'/org/freedesktop/portal/desktop/session/mock/s1'"), std::string::npos) << printed;
        EXPECT_NE(
            printed.find("('accept', {'description': <'Accept the call'>, 'preferred_trigger': <'SHIFT+LOGO+F5'>})"),
            std::string::npos)
            << printed;
        EXPECT_NE(printed.find("('applink1', {'description': <'Open application link 2'>, 'preferred_trigger': "
                               "<'CTRL+ALT+F12'>})"),
                  std::string::npos)
            << printed;

        // the user presses it: the portal says which
        GVariant* options = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
        GVariant* args[] = {
            g_variant_new_variant(g_variant_new_object_path("/org/freedesktop/portal/desktop/session/mock/s1")),
            g_variant_new_variant(g_variant_new_string("accept")), g_variant_new_variant(g_variant_new_uint64(7)),
            g_variant_new_variant(options)};
        mock("EmitSignal", g_variant_new("(sss@av)", "org.freedesktop.portal.GlobalShortcuts", "Activated", "osta{sv}",
                                         g_variant_new_array(G_VARIANT_TYPE_VARIANT, args, 4)));
        std::vector<std::string> queued;
        ASSERT_TRUE(RunUntil([&] {
            for (const std::string& e : queued_events(ring)) queued.push_back(e);
            return !queued.empty();
        }));
        EXPECT_EQ(queued, std::vector<std::string>{"34|1|"});
    }
    g_object_unref(session);
}

} // namespace desktop_services_test
