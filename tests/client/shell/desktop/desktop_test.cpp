// The desktop program from launch to shutdown: its tune and tone lists at launch, its restart policy, the
// delegate in this process with a core that never answers (the watchdog), and the program itself on
// a virtual X server with a session bus of its own: the start page shown, a second start that hands
// over, the ways to end it, and the headless shell without a display.

#include <gtest/gtest.h>

#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/app/coremain.h"
#include "client/app/startpage.h"
#include "client/audio/audio_shell.h"
#include "client/core/version.h"
#include "client/shell/desktop/config_readers.h"
#include "client/shell/desktop/core_entry.h"
#include "client/shell/desktop/desktop_shell.h"
#include "client/shell/desktop/push_payload.h"
#include "client/shell/desktop/restart.h"
#include "client/shell/gtk/settings_schema.h"
#include "client/shell/ios_main.h"
#include "platform/callui/scripted_call_interface.h"
#include "platform/credstore/credstore.h"
#include "tests/client/shell/desktop/push_maker.h"
#include "tests/support/files.h"
#include "tests/support/gtk_session.h"
#include "tests/support/netns.h"
#include "tests/support/notify_bus.h"
#include "tests/support/peer_process.h"
#include "tests/support/shell_control.h"
#include "tests/support/task_loop.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/wait_until.h"

#if defined(__SANITIZE_THREAD__)
// GTK, GLib and WebKit are not instrumented: their own atomics and locks are unseen, so what they hand
// between their threads looks unordered to ThreadSanitizer. Accesses of our code are still checked.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1";
}
#endif

namespace desktop_test {

namespace fs = std::filesystem;

// ---- configuration readers ------------------------------------------------------------------------

TEST(ConfigReadersTest, ConfigJsonMembersAndThePushPasswordFromTheCredentialStore) {
    const struct {
        const char* config; // null: no file
        bool autostart, warned;
        std::optional<std::string> ringtone, password;
    } cases[] = {
        {nullptr, false, false, std::nullopt, std::nullopt},
        {"{}", true, false, std::nullopt, std::nullopt},
        {"not json", true, false, std::nullopt, std::nullopt},
        {R"({"noPushAutostart":{"value":true},"addressBookInaccessibleWarned":true,"pushPassword":"old"})", false, true,
         std::nullopt, "old"},
        {R"({"noPushAutostart":{"value":false},"addressBookInaccessibleWarned":"false"})", true, false, std::nullopt,
         std::nullopt},
        {R"({"localStorage":{"ringerSelectedRingtones":"{\"ringtones\":[{\"ringtone\":\"Bell\"},{\"ringtone\":\"x\"}]}"}})",
         true, false, "Bell", std::nullopt},
        {R"({"localStorage":{"ringerSelectedRingtones":"{\"ringtones\":[]}"}})", true, false, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        kolt_test::TempRoot dir;
        if (c.config) kolt_test::WriteFile(dir.path() + "/config.json", c.config);
        std::vector<std::string> log;
        ConfigReaders readers(dir.path(), [&](const std::string& line) { log.push_back(line); });
        SCOPED_TRACE(c.config ? c.config : "(no file)");
        EXPECT_EQ(readers.PushAutostart(), c.autostart);
        EXPECT_EQ(readers.AddressBookInaccessibleWarned(), c.warned);
        EXPECT_EQ(readers.SelectedRingtone(), c.ringtone);
        EXPECT_EQ(readers.PushPassword(), c.password);
        EXPECT_EQ(log, c.password ? std::vector<std::string>{} : std::vector<std::string>{"no password"});
        // The core keeps the secret in its credential store, not in the file.
        ASSERT_TRUE(CredentialStore(dir.path()).Set("pushPassword", "secret"));
        EXPECT_EQ(readers.PushPassword(), "secret");
    }
}

// Where a Secret Service runs (gnome-keyring, its login keyring unlocked), the secrets live there: a
// secret of the file is moved there once and leaves the file, new ones never reach the file, another
// store of the folder (the shell's readers) finds them, and another folder's store none of them.
TEST(CredentialStoreTest, WhereASecretServiceRunsTheSecretsLiveThereAndLeaveTheFile) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    kolt_test::TempRoot dir, elsewhere;
    const std::string file = dir.path() + "/credentials";
    const std::string bytes = std::string("old\n\x01 ", 6);
    {
        CredentialStore before(dir.path());
        ASSERT_TRUE(before.Set("pushPassword", bytes));
    }
    ASSERT_FALSE(kolt_test::ReadFile(file).empty());
    ASSERT_TRUE(GtkSession::Get().StartKeyring());
    CredentialStore store(dir.path());
    EXPECT_EQ(store.Get("pushPassword"), bytes);
    EXPECT_EQ(kolt_test::ReadFile(file), "");
    ASSERT_TRUE(store.Set("SignalingServicePwd", "s3cret"));
    EXPECT_EQ(kolt_test::ReadFile(file), "");
    CredentialStore other(dir.path());
    EXPECT_EQ(other.Get("SignalingServicePwd"), "s3cret");
    EXPECT_EQ(other.Names(""), (std::vector<std::string>{"SignalingServicePwd", "pushPassword"}));
    EXPECT_EQ(ConfigReaders(dir.path(), [](const std::string&) {}).PushPassword(), bytes);
    EXPECT_EQ(CredentialStore(elsewhere.path()).Get("pushPassword"), std::nullopt);
    ASSERT_TRUE(store.Remove("pushPassword"));
    EXPECT_EQ(CredentialStore(dir.path()).Get("pushPassword"), std::nullopt);
    EXPECT_EQ(CredentialStore(dir.path()).Names("push"), std::vector<std::string>{});
}

// ---- restart policy --------------------------------------------------------------------------------

TEST(RestarterTest, ARestartWithinAMinuteOfThePreviousOneIsRefused) {
    char name[] = "tabulo";
    char* argv[] = {name, nullptr};
    const struct {
        long ago; // seconds since the previous restart; -1: none
        bool allowed;
    } cases[] = {{-1, true}, {0, false}, {59, false}, {60, true}, {3600, true}};
    for (const auto& c : cases) {
        if (c.ago >= 0)
            setenv(Restarter::TIME_VARIABLE, std::to_string(Restarter::Now() - c.ago).c_str(), 1);
        else
            unsetenv(Restarter::TIME_VARIABLE);
        Restarter restarter;
        restarter.Prepare(1, argv);
        EXPECT_EQ(restarter.Allowed(), c.allowed) << c.ago;
        // taken out: programs this one starts do not inherit it
        EXPECT_EQ(getenv(Restarter::TIME_VARIABLE), nullptr);
    }
}

// ---- the delegate in this process ------------------------------------------------------------------

// A core thread that never ends its loop until released.
class HungCore {
public:
    static int Body(IIoMux*, int, char**) {
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [] { return free; });
        return 0;
    }
    ~HungCore() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            free = true;
        }
        released.notify_all();
        StopClientCore();
    }

private:
    static inline std::mutex mutex;
    static inline std::condition_variable released;
    static inline bool free = false;
};

// Records the shell's timer delays; the watchdog's 2.0 s pass at once.
class WatchdogClock : public ShellClockHook {
public:
    unsigned TimerDelay(unsigned ms) override {
        delays.push_back(ms);
        return ms == DesktopShell::WATCHDOG_MS ? 1 : ms;
    }
    std::vector<unsigned> delays;
};

TEST(DesktopShellTest, LaunchListsTheUsersTunesFirstAndTheWatchdogEndsAHungCore) {
    GtkSession& session = GtkSession::Get();
    ASSERT_TRUE(session.Ok());
    kolt_test::TempRoot dir;
    DesktopPlaces places{dir.path() + "/data", dir.path() + "/dl", dir.path() + "/cache"};
    const std::string resources = dir.path() + "/resources";
    kolt_test::ScopedEnv resourcesEnv("TABULO_RESOURCES", resources);
    fs::create_directories(places.data + "/Ringtones");
    fs::create_directories(resources + "/Ringtones");
    for (const char* name : {"a.wav", "b.mak", "c.wav"}) kolt_test::WriteFile(resources + "/Ringtones/" + name, "");
    kolt_test::WriteFile(places.data + "/Ringtones/x.wav", "");
    GtkApplication* app = gtk_application_new("com.quorvalinde.tabulo.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    {
        DesktopShell shell(places, app);
        shell.Launch();
        EXPECT_EQ(shell.TunesText(),
                  "<tunes><tune tag='0' title='x'/><tune tag='0' title='a'/><tune tag='2' title='c'/></tunes>");
        EXPECT_EQ(std::string(default_tunes_text), shell.TunesText());
        EXPECT_EQ(std::string(default_tones_text), shell.TonesText());
        EXPECT_EQ(shell.TonesText(), "<tones></tones>");
        // the user's tone folder is made for the user to fill
        EXPECT_TRUE(fs::is_directory(places.data + "/NotificationTones"));
        EXPECT_TRUE(fs::is_directory(places.downloads));
        // the theme's pointing hand, with a hot spot inside it
        EXPECT_GT(pointer_cursor.width, 0);
        EXPECT_EQ(pointer_cursor.rgba.size(), size_t(pointer_cursor.width * pointer_cursor.height * 4));
        EXPECT_LT(pointer_cursor.hotX, pointer_cursor.width);

        WatchdogClock clock;
        shell.SetClockHook(&clock);
        HungCore core;
        ASSERT_TRUE(StartCoreThread({"client"}, HeadlessShell::CoreEnded, HungCore::Body));
        shell.CoreStarted();
        // Once the main window is on the screen, the user quits.
        guint quit = g_timeout_add(
            10,
            +[](gpointer data) {
                auto* s = static_cast<DesktopShell*>(data);
                if (!s->MainController() || !s->MainController()->Window() ||
                    !gtk_widget_get_mapped(GTK_WIDGET(s->MainController()->Window())))
                    return gboolean(G_SOURCE_CONTINUE);
                s->ApplicationShouldTerminate();
                return gboolean(G_SOURCE_REMOVE);
            },
            &shell);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(shell.RunDesktop(), DesktopShell::Outcome::Watchdog);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(kolt_test::kWaitLimitMs));
        EXPECT_TRUE(shell.IsShutdown());
        EXPECT_NE(std::find(clock.delays.begin(), clock.delays.end(), DesktopShell::WATCHDOG_MS), clock.delays.end());
        EXPECT_TRUE(shell.UserAgent().find("AppleWebKit") != std::string::npos) << shell.UserAgent();
        g_source_remove(quit);
    }
    g_object_unref(app);
}

// The audio layer's route notifications and the core's microphone mute come on a thread of their own
// and reach the main thread's hook state and call records (the platform object of the core installs
// the audio layer's hooks; no core runs).
TEST(DesktopShellTest, RoutesAndTheMicrophoneMuteOfAnotherThreadReachTheMainThread) {
    GtkSession& session = GtkSession::Get();
    ASSERT_TRUE(session.Ok());
    kolt_test::TempRoot dir;
    DesktopPlaces places{dir.path() + "/data", dir.path() + "/dl", dir.path() + "/cache"};
    TaskLoop coreLoop;
    ios_main platform(coreLoop.get(), places.data);
    GtkApplication* app = gtk_application_new("com.quorvalinde.tabulo.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    {
        DesktopShell shell(places, app);
        shell.Launch();
        WatchdogClock clock;
        shell.SetClockHook(&clock);
        struct Run {
            explicit Run(DesktopShell& s) : shell(s) {}
            DesktopShell& shell;
            std::thread audio;
            std::chrono::steady_clock::time_point deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
            bool presented = false, muted = false, started = false, done = false;
        } run(shell);
        guint step = g_timeout_add(
            10,
            +[](gpointer data) {
                auto* r = static_cast<Run*>(data);
                DesktopShell& s = r->shell;
                if (r->done) return gboolean(G_SOURCE_CONTINUE);
                if (!r->started) {
                    if (!s.MainController() || !s.MainController()->Window() ||
                        !gtk_widget_get_mapped(GTK_WIDGET(s.MainController()->Window())))
                        return gboolean(G_SOURCE_CONTINUE);
                    // a live call the core took, whose mute follows the core's
                    s.Services()->CxCalls().emplace_back(CallUuid{9}, CallUuid{1, 2, 3}, "+4989123", true, true);
                    r->started = true;
                    r->audio = std::thread([] {
                        ios_call_presentation_start();
                        ios_set_microphone_mute(true);
                    });
                    return gboolean(G_SOURCE_CONTINUE);
                }
                r->presented = s.Hook().callPresentation;
                r->muted = s.Services()->CxCalls().front().muted;
                if ((r->presented && r->muted) || std::chrono::steady_clock::now() > r->deadline) {
                    r->done = true;
                    s.ApplicationShouldTerminate();
                }
                return gboolean(G_SOURCE_CONTINUE);
            },
            &run);
        EXPECT_EQ(shell.RunDesktop(), DesktopShell::Outcome::Watchdog);
        if (run.audio.joinable()) run.audio.join();
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.presented);
        EXPECT_TRUE(run.muted);
        g_source_remove(step);
    }
    g_object_unref(app);
}

// The shell's timer delays recorded; unclaimed calls' 10.0 and 2.0 s pass in a hundredth, the
// watchdog's 2.0 s at once.
class PushClock : public WatchdogClock {
public:
    unsigned TimerDelay(unsigned ms) override {
        const unsigned delay = WatchdogClock::TimerDelay(ms);
        return ms == 10000 ? 100 : delay;
    }
};

// Call pushes on the control socket of the running shell ring on the call interface a test plays: a
// push without payload is a call without details, a second push of one conference reports its call
// again, the provider rings the user's ringtone, and what the core never claims ends with reason 4
// after 10.0 s (test clock). "noPushAutostart" is set: the running shell ignores it.
TEST(DesktopShellTest, CallPushesOnTheControlSocketRingOnTheCallInterface) {
    GtkSession& session = GtkSession::Get();
    ASSERT_TRUE(session.Ok());
    kolt_test::TempRoot dir;
    DesktopPlaces places{dir.path() + "/data", dir.path() + "/dl", dir.path() + "/cache"};
    const std::string resources = dir.path() + "/resources";
    kolt_test::ScopedEnv resourcesEnv("TABULO_RESOURCES", resources);
    fs::create_directories(resources + "/Ringtones");
    for (const char* name : {"a.wav", "c.wav"}) kolt_test::WriteFile(resources + "/Ringtones/" + name, "");
    fs::create_directories(places.data);
    kolt_test::WriteFile(places.data + "/config.json",
                         R"({"noPushAutostart":{"value":true},)"
                         R"("localStorage":{"ringerSelectedRingtones":"{\"ringtones\":[{\"ringtone\":\"1\"}]}"}})");
    ASSERT_TRUE(CredentialStore(places.data).Set("pushPassword", "0a0b0c"));
    const std::string conf = "00112233445566778899aabbccddeeff";
    const std::string call = PushMaker().Make(
        "call", "s4lt", "0a0b0c",
        R"({"confID":")" + conf +
            R"(","e164":"01234567","prefixSubs":"0","prefixNtl":"00","prefixIntl":"000","cn":"Carol","transDN":"Tom"})");
    GtkApplication* app = gtk_application_new("com.quorvalinde.tabulo.test", G_APPLICATION_NON_UNIQUE);
    ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
    {
        DesktopShell shell(places, app);
        shell.Launch();
        ASSERT_TRUE(shell.Open());
        PushClock clock;
        shell.SetClockHook(&clock);
        callui::ScriptedCallInterface scripted{[](std::function<void()> fn) { core_entry::PostToMain(std::move(fn)); }};
        shell.SetCallInterface(scripted);
        struct Run {
            Run(DesktopShell& s, callui::ScriptedCallInterface& ui, std::string d, std::string c)
                : shell(&s), scripted(&ui), data(std::move(d)), call(std::move(c)) {}
            DesktopShell* shell;
            callui::ScriptedCallInterface* scripted;
            std::string data, call;
            std::thread pushes;
            std::vector<std::string> answers;
            std::atomic<bool> pushed{false}, bareEnded{false};
            bool done = false;
            void LetGo() {
                bareEnded = true;
                bareEnded.notify_all();
            }
            std::chrono::steady_clock::time_point deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
        } run(shell, scripted, places.data, call);
        guint step = g_timeout_add(
            10,
            +[](gpointer data) {
                auto* r = static_cast<Run*>(data);
                DesktopShell& s = *r->shell;
                if (r->done) return gboolean(G_SOURCE_CONTINUE);
                if (!r->pushes.joinable()) {
                    if (!s.MainController() || !s.MainController()->Window() ||
                        !gtk_widget_get_mapped(GTK_WIDGET(s.MainController()->Window())))
                        return gboolean(G_SOURCE_CONTINUE);
                    // the pushes come from the other side of the socket; the conference's once the bare
                    // call has ended (a live call without conference would take the conference)
                    r->pushes = std::thread([r] {
                        r->answers.push_back(kolt_test::ShellControl(r->data, "push"));
                        r->bareEnded.wait(false);
                        for (int i = 0; i < 2; i++)
                            r->answers.push_back(kolt_test::ShellControl(r->data, "push " + r->call));
                        r->pushed = true;
                    });
                    return gboolean(G_SOURCE_CONTINUE);
                }
                const size_t ended = r->scripted->Recorded("report-ended").size();
                if (ended >= 1 && !r->bareEnded) r->LetGo();
                if ((r->pushed && ended >= 2) || std::chrono::steady_clock::now() > r->deadline) {
                    r->done = true;
                    r->LetGo();
                    s.ApplicationShouldTerminate();
                }
                return gboolean(G_SOURCE_CONTINUE);
            },
            &run);
        EXPECT_EQ(shell.RunDesktop(), DesktopShell::Outcome::Watchdog);
        if (run.pushes.joinable()) run.pushes.join();
        g_source_remove(step);
        EXPECT_EQ(run.answers, (std::vector<std::string>{"ok", "ok", "ok"}));

        const auto made = scripted.Recorded("create-provider");
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(made[0].args, (std::vector<std::string>{"tabulo", "Ringtones/c.wav", "0", "1", "2", "2", "1,2,3"}));
        const auto reported = scripted.Recorded("report-incoming");
        ASSERT_EQ(reported.size(), 3u);
        // without payload: no caller name, an empty generic handle, on a fresh call id
        const std::string bare = reported[0].args[0];
        EXPECT_EQ(reported[0].args, (std::vector<std::string>{bare, "1", "", "(none)", "0", "0", "1", "1", "0"}));
        EXPECT_NE(bare, conf);
        // the conference's call, its number trimmed, twice on one record
        const std::vector<std::string> carol{conf, "2", "1234567", "Carol by Tom", "0", "0", "1", "1", "0"};
        EXPECT_EQ(reported[1].args, carol);
        EXPECT_EQ(reported[2].args, carol);
        const auto ended = scripted.Recorded("report-ended");
        ASSERT_EQ(ended.size(), 2u);
        EXPECT_EQ(ended[0].args, (std::vector<std::string>{bare, "4"}));
        EXPECT_EQ(ended[1].args, (std::vector<std::string>{conf, "4"}));
        // each report starts the wait again
        EXPECT_EQ(std::count(clock.delays.begin(), clock.delays.end(), 10000u), 3);
        ASSERT_EQ(shell.Services(), nullptr); // the loop's parts are gone; the records stay the delegate's
        ASSERT_EQ(shell.Delegate().cxCalls.size(), 2u);
        EXPECT_TRUE(shell.Delegate().cxCalls[0].released && shell.Delegate().cxCalls[1].released);
    }
    g_object_unref(app);
}

// With push starts off, a push that comes before the UI started (the process was started for it) ends
// the process at once with status 0; with them on it is handled. A running client ignores the flag
// (APushShowsItsNotificationAndAnObsoletePushWithdrawsIt, CallPushesOnTheControlSocketRingOnTheCallInterface).
TEST(DesktopShellDeathTest, APushBeforeTheUiStartedEndsTheProcessOnlyWhenPushStartsAreOff) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    kolt_test::TempRoot dir;
    DesktopPlaces places{dir.path() + "/data", dir.path() + "/dl", dir.path() + "/cache"};
    fs::create_directories(places.data);
    {
        kolt_test::WriteFile(places.data + "/config.json", R"({"noPushAutostart":{"value":false}})");
        DesktopShell shell(places, nullptr);
        // handled: the process goes on to end as the test says
        EXPECT_EXIT(
            {
                shell.Command("push");
                shell.Command(R"(push {"type": "badge", "badge": 1})");
                std::exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
    kolt_test::WriteFile(places.data + "/config.json", R"({"noPushAutostart":{"value":true}})");
    DesktopShell shell(places, nullptr);
    EXPECT_EXIT(shell.Command(R"(push {"type": "badge", "badge": 1})"), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(shell.Command("push"), ::testing::ExitedWithCode(0), "");
}

// ---- the core's entry points ----------------------------------------------------------------------

TEST(CoreEntryTest, OnlyAMoveOfMoreThanOnePointResetsTheMouseIdleTime) {
    core_entry::MouseIdle idle;
    const struct {
        double x, y;
        uint64_t now;
        double idleMs;
    } samples[] = {
        {10, 10, 1000, 0},                          // the first sample is a move
        {11, 9, 1500, 500},                         // one point in each direction: jitter
        {10, 10, 2000, 1000},  {11.5, 10, 2600, 0}, // 1.5 points: a move
        {12.5, 11, 3000, 400},                      // one point from where the move ended
        {10, 11, 3100, 0},
    };
    for (const auto& s : samples) EXPECT_EQ(idle.Sample(s.x, s.y, s.now), s.idleMs) << s.now;
}

TEST(CoreEntryTest, TheMousePositionCountsFromTheBottomOfTheScreen) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    PeerProcess move({"/usr/bin/xdotool", "mousemove", "--sync", "100", "200"});
    ASSERT_TRUE(move.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)) == 0);
    double idle = -1;
    const MouseLocation at = ios_mouse_location(&idle);
    EXPECT_EQ(at.x, 100);
    EXPECT_EQ(at.y, 900 - 200); // the test screen is 1440 x 900
    EXPECT_GE(idle, 0);
    const MouseLocation again = ios_mouse_location(nullptr);
    EXPECT_EQ(again.y, at.y);
}

TEST(CoreEntryTest, TheManagedServerComesFromTheSettingsChild) {
    ASSERT_TRUE(GtkSession::Get().Ok());
    EXPECT_EQ(ios_user_defaults_dictionary("managed"), std::nullopt);
    EXPECT_EQ(ios_user_defaults_dictionary("no-such-child"), std::nullopt);
    GSettings* managed = g_settings_new("com.quorvalinde.tabulo.managed");
    g_settings_set_string(managed, "server", "pbx.example.com");
    g_settings_sync();
    const auto values = ios_user_defaults_dictionary("managed");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(*values, (std::map<std::string, std::string>{{"server", "pbx.example.com"}}));
    g_settings_reset(managed, "server");
    g_settings_sync();
    g_object_unref(managed);
}

// An administrator's value for the server, locked in a dconf database: it is what the core reads, and
// the user cannot change it. The test runs itself again on dconf's settings backend (a process picks
// its backend once), without GSETTINGS_SCHEMA_DIR: the schema is the one beside the program (the
// build folder's share/glib-2.0/schemas, as in an installed tree).
TEST(CoreEntryTest, AServerLockedWithDconfIsReadAndCannotBeChanged) {
    constexpr const char* CHILD = "TABULO_DCONF_CHILD";
    if (!std::getenv(CHILD)) {
        ASSERT_TRUE(GtkSession::Get().Ok()); // the schemas and the session's folders
        kolt_test::TempRoot dir;
        const std::string keys = dir.path() + "/site.d";
        fs::create_directories(keys + "/locks");
        kolt_test::WriteFile(keys + "/00-server", "[com/quorvalinde/tabulo/managed]\nserver='locked.example.com'\n");
        kolt_test::WriteFile(keys + "/locks/server", "/com/quorvalinde/tabulo/managed/server\n");
        PeerProcess compile({"/usr/bin/dconf", "compile", dir.path() + "/site", keys});
        const int compiled = compile.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
        ASSERT_TRUE(WIFEXITED(compiled) && WEXITSTATUS(compiled) == 0);
        kolt_test::WriteFile(dir.path() + "/profile", "user-db:user\nfile-db:" + dir.path() + "/site\n");
        std::error_code error;
        const std::string self = fs::read_symlink("/proc/self/exe", error).string();
        // without a schema folder in the environment, as in real runs: the schema beside the program
        PeerProcess child({"/usr/bin/env", "-u", "GSETTINGS_SCHEMA_DIR", std::string(CHILD) + "=1",
                           "GSETTINGS_BACKEND=dconf", "DCONF_PROFILE=" + dir.path() + "/profile", self,
                           "--gtest_filter=CoreEntryTest.AServerLockedWithDconfIsReadAndCannotBeChanged"});
        std::string all, line;
        bool passed = false;
        while (child.ReadLine(line, std::chrono::milliseconds(kolt_test::kWaitLimitMs))) {
            passed = passed || line == "[  PASSED  ] 1 test.";
            all += line + "\n";
        }
        const int status = child.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
        EXPECT_TRUE(passed) << all;
        return;
    }
    const auto values = ios_user_defaults_dictionary("managed");
    ASSERT_TRUE(values.has_value());
    EXPECT_EQ(*values, (std::map<std::string, std::string>{{"server", "locked.example.com"}}));
    GSettingsSchema* schema = webshell::LookupTabuloSchema("com.quorvalinde.tabulo.managed");
    ASSERT_NE(schema, nullptr);
    GSettings* managed = g_settings_new_full(schema, nullptr, nullptr);
    g_settings_schema_unref(schema);
    EXPECT_FALSE(g_settings_is_writable(managed, "server"));
    EXPECT_FALSE(g_settings_set_string(managed, "server", "mine.example.com"));
    g_object_unref(managed);
    EXPECT_EQ(ios_user_defaults_dictionary("managed")->at("server"), "locked.example.com");
}

// A 48 x 48 red PNG as a theme icon, a desktop entry naming it for a program of the test's own.
class AppIconTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(GtkSession::Get().Ok());
        const fs::path share = GtkSession::Get().Home() / ".local/share";
        fs::create_directories(share / "icons/hicolor/48x48/apps");
        GdkPixbuf* red = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 48, 48);
        gdk_pixbuf_fill(red, 0xff0000ff);
        ASSERT_TRUE(gdk_pixbuf_save(red, (share / "icons/hicolor/48x48/apps/tabulo-icon-test.png").c_str(), "png",
                                    nullptr, nullptr));
        g_object_unref(red);
        program = dir.path() + "/tabulo-icon-test";
        fs::copy_file("/bin/sleep", program);
        kolt_test::WriteFile((share / "applications/tabulo-icon-test.desktop").string(),
                             "[Desktop Entry]\nType=Application\nName=Icon test\nExec=" + program +
                                 " %u\nIcon=tabulo-icon-test\n");
    }
    void TearDown() override {
        fs::remove(GtkSession::Get().Home() / ".local/share/applications/tabulo-icon-test.desktop");
    }

    // The PNG's size and its middle pixel (RGBA).
    static std::pair<std::pair<int, int>, uint32_t> Decode(const uint8_t* png, size_t length) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        gdk_pixbuf_loader_write(loader, png, length, nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
        std::pair<std::pair<int, int>, uint32_t> out{{0, 0}, 0};
        if (image) {
            const int w = gdk_pixbuf_get_width(image), h = gdk_pixbuf_get_height(image);
            const guchar* p = gdk_pixbuf_get_pixels(image) + (h / 2) * gdk_pixbuf_get_rowstride(image) +
                              (w / 2) * gdk_pixbuf_get_n_channels(image);
            out = {{w, h},
                   uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 |
                       (gdk_pixbuf_get_has_alpha(image) ? p[3] : 255u)};
        }
        g_object_unref(loader);
        return out;
    }

    kolt_test::TempRoot dir;
    std::string program;
};

TEST_F(AppIconTest, TheIconOfTheDesktopEntryThatRunsTheProcess) {
    PeerProcess process({program, "600"});
    // Until the child has run its program, its executable is this test's.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kolt_test::kWaitLimitMs);
    std::error_code ignored;
    while (fs::read_symlink("/proc/" + std::to_string(process.Pid()) + "/exe", ignored) != program &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::vector<uint8_t> buffer(65536, 0xaa);
    const size_t length = ios_app_icon_png(process.Pid(), buffer.data(), buffer.size(), 32, 32);
    ASSERT_GE(length, 1u);
    ASSERT_LE(length, 65535u);
    const auto decoded = Decode(buffer.data(), length);
    EXPECT_EQ(decoded.first, std::make_pair(32, 32));
    EXPECT_EQ(decoded.second, 0xff0000ffu);
    // the icon's own size
    const size_t own = ios_app_icon_png(process.Pid(), buffer.data(), buffer.size(), 0, 0);
    EXPECT_EQ(Decode(buffer.data(), own).first, std::make_pair(48, 48));
    // A buffer too small is left alone; the length tells the caller.
    std::vector<uint8_t> small(10, 0xaa);
    EXPECT_EQ(ios_app_icon_png(process.Pid(), small.data(), small.size(), 32, 32), length);
    EXPECT_EQ(small, std::vector<uint8_t>(10, 0xaa));
    // A process without an entry of its own: the generic icon.
    const size_t generic = ios_app_icon_png(getpid(), buffer.data(), buffer.size(), 32, 32);
    ASSERT_GT(generic, 0u);
    EXPECT_EQ(Decode(buffer.data(), generic).first, std::make_pair(32, 32));
    EXPECT_NE(Decode(buffer.data(), generic).second, 0xff0000ffu);
    // An ended process: nothing.
    const pid_t pid = process.Pid();
    process.Stop();
    std::fill(buffer.begin(), buffer.end(), 0xaa);
    EXPECT_EQ(ios_app_icon_png(pid, buffer.data(), buffer.size(), 32, 32), 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(65536, 0xaa));
}

TEST(CoreEntryTest, TheHeadsetServiceLauncherIsTheFirstInstalledOfThreeStartedWithoutAShell) {
    const char* candidates[] = {"Holmgardia/VarnickSDK/LaunchPavikSDK", "Vexa/VarnickSDK/launchPavikSDK",
                                "Holmgardia/VarnickSDK/launchPavikSDK"};
    const struct {
        std::vector<int> installed;
        int launched; // -1: none
    } cases[] = {{{2}, 2}, {{0, 2}, 0}, {{1, 2}, 1}, {{}, -1}};
    for (const auto& c : cases) {
        kolt_test::TempRoot root;
        // The quote in the folder's name would break a shell's command line.
        const std::string base = root.path() + "/it's/Library/Application Support/";
        for (int i : c.installed) {
            const fs::path path = base + candidates[i];
            fs::create_directories(path.parent_path());
            kolt_test::WriteFile(path, "#!/bin/sh\necho $0 > \"$(dirname \"$0\")/ran\"\n");
            fs::permissions(path, fs::perms::owner_all);
        }
        std::vector<std::string> log;
        pid_t pid = 0;
        const std::string started = core_entry::LaunchVarnickSDK(
            root.path() + "/it's", [&](const std::string& l) { log.push_back(l); }, &pid);
        if (c.launched < 0) {
            EXPECT_EQ(started, "");
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0], "VarnickSDK does not exist path=" + base + candidates[2]);
            continue;
        }
        EXPECT_EQ(started, base + candidates[c.launched]);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(kolt_test::ReadFile((fs::path(started).parent_path() / "ran").string()), started + "\n");
        EXPECT_EQ(log, std::vector<std::string>{"Launch VarnickSDK suceeded"});
    }
}

// ---- the program -----------------------------------------------------------------------------------

constexpr const char* SERVING = "tabulo: start page address in";

// The program on its own data folder with ports of the system's choice; env: changes of its
// environment ("-u NAME" or "NAME=value").
std::vector<std::string> Program(const std::string& dataDir, const std::vector<std::string>& env = {},
                                 const std::vector<std::string>& options = {}) {
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), env.begin(), env.end());
    args.push_back("TABULO_DATA_DIR=" + dataDir);
    args.push_back(TABULO_PROGRAM);
    args.push_back("--http=0");
    args.push_back("--https=0");
    args.insert(args.end(), options.begin(), options.end());
    return args;
}

// The visible top-level windows named exactly name (xdotool's search), waiting until one exists (at
// most limitMs: a shorter one where the window must not come).
std::string VisibleWindow(const std::string& name, int limitMs = kolt_test::kWaitLimitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        PeerProcess search({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"});
        std::string id;
        if (search.ReadLine(id, std::chrono::milliseconds(kolt_test::kWaitLimitMs)) && !id.empty()) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

class DesktopProgramTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(GtkSession::Get().Ok()); }
    std::string Trace() const { return kolt_test::ReadFile(data.path() + "/trace.txt"); }
    kolt_test::TempRoot data;
};

TEST_F(DesktopProgramTest, TheStartPageIsShownASecondStartHandsOverAndSigtermEndsItInOrder) {
    PeerProcess program(Program(data.path()));
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    // The window carries the start page's title once the page has loaded.
    ASSERT_FALSE(VisibleWindow("tabulo").empty());

    // A second start without a link brings the window forward; one with a link hands it over.
    const std::string link = "com.quorvalinde.tabulo:dial?number=123";
    PeerProcess second(Program(data.path()));
    EXPECT_TRUE(ExitedWith(second.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    PeerProcess third(Program(data.path(), {}, {link}));
    EXPECT_TRUE(ExitedWith(third.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    const int status = program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(ExitedWith(status, 0)) << status;
    // The core answered within the watchdog's 2.0 s (the process's own end, the sanitizer's leak
    // check included, takes longer on a loaded machine).
    RecordProperty("sigterm_to_exit_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    const std::string trace = Trace();
    const std::string agent = std::string(" tabulo/") + CLIENT_BUILD + " (Linux)";
    const std::string handed = "handleGetURLEvent: " + link;
    for (const char* line :
         {"on_webserver_started 1 1", agent.c_str(), handed.c_str(), "applicationShouldHandleReopen",
          "applicationShouldTerminate", "forms_event_shutdown: CPU/SHUTDOWN to the core", "shutdown complete"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    EXPECT_EQ(trace.find("did not end within"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((data.path() + "/trace.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Links handed over by second starts: taken or refused by the link rules, each handled once the
// first instance's main loop has answered a call made after it.
TEST_F(DesktopProgramTest, LinksOfSecondStartsAreTakenOrRefused) {
    PeerProcess program(Program(data.path()));
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    const char* const links[] = {"com.quorvalinde.tel:112",
                                 "tel:(1)1-2;phone-context=example.com",
                                 "TEL:+49%2089%20123",
                                 "com.quorvalinde.sip:a%0Ab",
                                 "https://elsewhere.example/com.quorvalinde.tabulo/x",
                                 "com.quorvalinde.im:ann"};
    for (const char* link : links) {
        PeerProcess second(Program(data.path(), {}, {link}));
        EXPECT_TRUE(ExitedWith(second.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    }
    // the application's actions are answered on its main loop, after the links before them
    PeerProcess ask({"/usr/bin/gdbus", "call", "--session", "--dest", "com.quorvalinde.tabulo", "--object-path",
                     "/com/quorvalinde/tabulo", "--method", "org.gtk.Actions.List"});
    EXPECT_TRUE(ExitedWith(ask.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    const std::string trace = Trace();
    struct {
        const char* link;
        bool refused;
    } expected[] = {{"com.quorvalinde.tel:112", true},
                    {"tel:(1)1-2;phone-context=example.com", true},
                    {"TEL:+49%2089%20123", false},
                    {"com.quorvalinde.sip:a%0Ab", true},
                    {"https://elsewhere.example/com.quorvalinde.tabulo/x", true},
                    {"com.quorvalinde.im:ann", false}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.link);
        EXPECT_NE(trace.find(std::string("handleGetURLEvent: ") + e.link), std::string::npos) << trace;
        EXPECT_EQ(trace.find(std::string("openURL: refused ") + e.link) != std::string::npos, e.refused);
    }
}

TEST_F(DesktopProgramTest, CtrlQOrClosingTheWindowEndsTheProgramInOrder) {
    // Alt+F4: the window manager asks the window to close.
    for (const char* keys : {"ctrl+q", "alt+F4"}) {
        SCOPED_TRACE(keys);
        kolt_test::TempRoot folder;
        PeerProcess program(Program(folder.path()));
        ASSERT_FALSE(program.WaitFor(SERVING).empty());
        const std::string window = VisibleWindow("tabulo");
        ASSERT_FALSE(window.empty());
        PeerProcess key({"/usr/bin/xdotool", "windowactivate", "--sync", window, "key", keys});
        EXPECT_TRUE(ExitedWith(key.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        if (std::string(keys) == "alt+F4") {
            // closing the window asks whether to stay active; closing the question is a "No"
            const std::string question = VisibleWindow("Stay active \\?");
            ASSERT_FALSE(question.empty());
            PeerProcess no({"/usr/bin/xdotool", "windowactivate", "--sync", question, "key", "Escape"});
            EXPECT_TRUE(ExitedWith(no.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        }
        EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        const std::string trace = kolt_test::ReadFile(folder.path() + "/trace.txt");
        EXPECT_NE(trace.find("applicationShouldTerminate"), std::string::npos) << trace;
        EXPECT_NE(trace.find("shutdown complete"), std::string::npos) << trace;
    }
}

// The sockets among a process's descriptors ("socket:[inode]").
std::set<std::string> SocketsOf(pid_t pid) {
    std::set<std::string> sockets;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!error && target.rfind("socket:", 0) == 0) sockets.insert(target);
    }
    return sockets;
}

// The process's TCP and UDP sockets (those of its namespace's tables that it holds).
std::set<std::string> InternetSocketsOf(pid_t pid) {
    std::set<std::string> tables;
    for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
        std::istringstream rows(kolt_test::ReadFile("/proc/" + std::to_string(pid) + "/net/" + table));
        std::string row;
        std::getline(rows, row); // the heading
        while (std::getline(rows, row)) {
            std::istringstream columns(row);
            std::string column;
            for (int i = 0; i < 10 && columns >> column; i++) {
            }
            tables.insert("socket:[" + column + "]");
        }
    }
    std::set<std::string> held;
    for (const std::string& s : SocketsOf(pid))
        if (tables.count(s)) held.insert(s);
    return held;
}

// Every process below pid.
std::vector<pid_t> DescendantsOf(pid_t pid) {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream children(kolt_test::ReadFile((task.path() / "children").string()));
        for (pid_t child; children >> child;) {
            found.push_back(child);
            for (pid_t below : DescendantsOf(child)) found.push_back(below);
        }
    }
    return found;
}

// The port of the start page's address in the data folder's file ("http://127.0.0.1:<port>/...").
int StartPagePort(const std::string& dataDir) {
    const std::string address = kolt_test::ReadFile(dataDir + "/" + START_PAGE_FILE);
    const size_t host = address.find("127.0.0.1:");
    return host == std::string::npos ? 0 : std::atoi(address.c_str() + host + 10);
}

// Whether a request on the port of loopback is answered within the wait limit.
bool Answered(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool answered = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        write(fd, request.data(), request.size()) == ssize_t(request.size())) {
        pollfd p{fd, POLLIN, 0};
        char head[5] = {};
        answered = poll(&p, 1, kolt_test::kWaitLimitMs) == 1 && read(fd, head, 4) == 4 && std::string(head) == "HTTP";
    }
    close(fd);
    return answered;
}

// The core's webserver on its fixed ports (in a namespace of the test's own): the WebKit processes
// that show its pages hold none of its sockets, and after a crash the program started again serves
// the very same ports, where a page still open reconnects. The address sanitizer is told to leave
// the fault to the program's own crash handler.
TEST_F(DesktopProgramTest, AfterACrashTheRestartedProgramServesTheOldPortsAndNoChildHoldsTheCoresSockets) {
    NetNs ns;
    REQUIRE_NETNS(ns);
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> args = {"/usr/bin/env", "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":handle_segv=0",
                                     "TABULO_DATA_DIR=" + data.path(), TABULO_PROGRAM};
    PeerProcess program(args);
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    // the page is up once WebKit's web process runs (asked of /proc: no X client of the test reaches the
    // display from this namespace every time)
    ASSERT_TRUE(kolt_test::WaitUntil([&] {
        for (pid_t child : DescendantsOf(program.Pid()))
            if (kolt_test::ReadFile("/proc/" + std::to_string(child) + "/comm") == "WebKitWebProces\n") return true;
        return false;
    }));
    const int port = StartPagePort(data.path());
    ASSERT_GT(port, 0) << kolt_test::ReadFile(data.path() + "/" + START_PAGE_FILE);
    ASSERT_TRUE(Answered(port));
    const std::set<std::string> core = InternetSocketsOf(program.Pid());
    EXPECT_FALSE(core.empty());
    const std::vector<pid_t> children = DescendantsOf(program.Pid());
    EXPECT_FALSE(children.empty()); // WebKit's processes
    for (pid_t child : children) {
        std::string name = kolt_test::ReadFile("/proc/" + std::to_string(child) + "/comm");
        if (!name.empty()) name.pop_back(); // its line end
        for (const std::string& s : SocketsOf(child)) EXPECT_EQ(core.count(s), 0u) << name << " holds " << s;
    }

    const pid_t crashed = program.Pid();
    ASSERT_EQ(kill(crashed, SIGSEGV), 0);
    const int status = program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    EXPECT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << status;
    // The new program writes where the crashed one did.
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    const pid_t restarted = pid_t(std::atoi(kolt_test::ReadFile(data.path() + "/lock").c_str()));
    ASSERT_GT(restarted, 0);
    EXPECT_NE(restarted, crashed);
    EXPECT_EQ(StartPagePort(data.path()), port);
    EXPECT_TRUE(Answered(port));
    ASSERT_EQ(kill(restarted, SIGTERM), 0);
    const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    while (kill(restarted, 0) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(restarted, 0), 0);
    const std::string trace = Trace();
    EXPECT_NE(trace.find("==============CrashCallBack"), std::string::npos) << trace;
}

// A window's place and size as xdotool reads them (x, y, width, height).
std::array<int, 4> Geometry(const std::string& window) {
    PeerProcess query({"/usr/bin/xdotool", "getwindowgeometry", "--shell", window});
    std::array<int, 4> g{-1, -1, -1, -1};
    for (std::string line; query.ReadLine(line, std::chrono::milliseconds(kolt_test::kWaitLimitMs));) {
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") g[0] = value;
        if (name == "Y") g[1] = value;
        if (name == "WIDTH") g[2] = value;
        if (name == "HEIGHT") g[3] = value;
    }
    query.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
    return g;
}

std::string GeometryText(const std::array<int, 4>& g) {
    return std::to_string(g[0]) + "," + std::to_string(g[1]) + " " + std::to_string(g[2]) + "x" + std::to_string(g[3]);
}

// The main window as a user keeps it: moved and resized, the program quit (Ctrl+Q) and started again,
// twice, and the window comes back where it was left, started from the build folder and from an
// installed tree (cmake --install into a prefix of the test's) without a schema folder in the
// environment. The configuration holds a docking entry, so the core undocks the window at each start.
TEST_F(DesktopProgramTest, TheMainWindowComesBackWhereItWasLeft) {
    kolt_test::TempRoot prefix;
    PeerProcess install({"/usr/bin/cmake", "--install", TABULO_BUILD_DIR, "--prefix", prefix.path()});
    ASSERT_TRUE(ExitedWith(install.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    EXPECT_TRUE(fs::exists(prefix.path() + "/share/glib-2.0/schemas/gschemas.compiled"));
    const struct {
        const char* way;
        std::string program;
    } ways[] = {{"the build folder", TABULO_PROGRAM}, {"the installed tree", prefix.path() + "/bin/tabulo"}};
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        fs::remove(GtkSession::Get().SettingsFile());
        kolt_test::WriteFile(data.path() + "/config.json", R"({"docking":{"value":false}})");
        const std::vector<std::string> run = {
            "/usr/bin/env", "-u",       "GSETTINGS_SCHEMA_DIR", "TABULO_DATA_DIR=" + data.path(), w.program,
            "--http=0",     "--https=0"};
        auto quit = [&](PeerProcess& program, const std::string& window) {
            PeerProcess key({"/usr/bin/xdotool", "windowactivate", "--sync", window, "key", "ctrl+q"});
            EXPECT_TRUE(ExitedWith(key.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
            EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        };
        std::array<int, 4> left{};
        {
            PeerProcess program(run);
            ASSERT_FALSE(program.WaitFor(SERVING).empty());
            const std::string window = VisibleWindow("tabulo");
            ASSERT_FALSE(window.empty());
            PeerProcess size({"/usr/bin/xdotool", "windowsize", "--sync", window, "420", "610"});
            EXPECT_TRUE(ExitedWith(size.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
            PeerProcess move({"/usr/bin/xdotool", "windowmove", "--sync", window, "200", "150"});
            EXPECT_TRUE(ExitedWith(move.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
            left = Geometry(window);
            EXPECT_EQ(left[2], 420);
            EXPECT_EQ(left[3], 610);
            quit(program, window);
        }
        for (int start = 2; start <= 3; start++) {
            SCOPED_TRACE(start);
            PeerProcess program(run);
            ASSERT_FALSE(program.WaitFor(SERVING).empty());
            const std::string window = VisibleWindow("tabulo");
            ASSERT_FALSE(window.empty());
            // the window is placed once mapped; the core's undock comes later still
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
            std::array<int, 4> now = Geometry(window);
            while (now != left && std::chrono::steady_clock::now() < deadline) now = Geometry(window);
            std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a late undock would move it now
            now = Geometry(window);
            EXPECT_EQ(GeometryText(now), GeometryText(left));
            quit(program, window);
        }
        const std::string trace = Trace();
        EXPECT_EQ(trace.find("not installed"), std::string::npos) << trace;
        EXPECT_NE(trace.find("updateAppLocationSize"), std::string::npos);
        fs::remove(data.path() + "/trace.txt");
    }
}

TEST_F(DesktopProgramTest, WithoutADisplayOrWithHeadlessTheHeadlessShellRuns) {
    const struct { std::vector<std::string> env, options; } cases[] = {{{"-u", "DISPLAY"}, {}}, {{}, {"--headless"}}};
    for (const auto& c : cases) {
        kolt_test::TempRoot folder;
        PeerProcess program(Program(folder.path(), c.env, c.options));
        ASSERT_FALSE(program.WaitFor(SERVING).empty());
        ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
        EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        // neither trace capture nor WebKit's storage: no desktop part ran
        EXPECT_FALSE(fs::exists(folder.path() + "/trace.txt"));
        EXPECT_FALSE(fs::exists(folder.path() + "/WebKit"));
    }
}

// A desktop address-book registry that owns its name on the session bus and then stops answering
// (a mock of python3-dbusmock held with SIGSTOP); let go and ended with the object.
class SilentRegistry {
public:
    SilentRegistry() {
        mock.Start({"/usr/bin/python3", "-m", "dbusmock", "org.gnome.evolution.dataserver.Sources5",
                    "/org/gnome/evolution/dataserver/SourceManager", "org.freedesktop.DBus.ObjectManager"});
        // on a context of its own: the default one may hold sources of shells run earlier in this process
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        bool owned = false;
        guint watch = g_bus_watch_name(
            G_BUS_TYPE_SESSION, "org.gnome.evolution.dataserver.Sources5", G_BUS_NAME_WATCHER_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, gpointer flag) { *static_cast<bool*>(flag) = true; },
            nullptr, &owned, nullptr);
        bool expired = false;
        GSource* timer = g_timeout_source_new(kolt_test::kWaitLimitMs);
        g_source_set_callback(
            timer,
            +[](gpointer flag) {
                *static_cast<bool*>(flag) = true;
                return gboolean(G_SOURCE_REMOVE);
            },
            &expired, nullptr);
        g_source_attach(timer, context);
        while (!owned && !expired) g_main_context_iteration(context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        g_bus_unwatch_name(watch);
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        ok = owned && kill(mock.Pid(), SIGSTOP) == 0;
    }
    ~SilentRegistry() {
        kill(mock.Pid(), SIGCONT);
        mock.Stop();
    }
    bool Ok() const { return ok; }

private:
    PeerProcess mock;
    bool ok = false;
};

TEST_F(DesktopProgramTest, AnAddressBookThatDoesNotAnswerIsAnnouncedOnceAndNotWithContactsJson) {
    SilentRegistry registry;
    ASSERT_TRUE(registry.Ok());
    auto run = [&](bool answer) {
        PeerProcess program(Program(data.path()));
        EXPECT_FALSE(program.WaitFor(SERVING).empty());
        if (answer) {
            const std::string alert = VisibleWindow("Address book");
            EXPECT_FALSE(alert.empty());
            PeerProcess key({"/usr/bin/xdotool", "windowactivate", "--sync", alert, "key", "Return"});
            EXPECT_TRUE(ExitedWith(key.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
            // the alert goes once answered
            const auto deadline = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
            while (!VisibleWindow("Address book", 200).empty() && std::chrono::steady_clock::now() < deadline) {
            }
        } else {
            // no alert within the registry's 2 s and a margin (the trace shows the 2 s were over)
            EXPECT_TRUE(VisibleWindow("Address book", 3000).empty());
        }
        EXPECT_EQ(kill(program.Pid(), SIGTERM), 0);
        EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        const std::string trace = Trace();
        fs::remove(data.path() + "/trace.txt");
        return trace;
    };
    // with contacts.json the file serves: no alert
    kolt_test::WriteFile(data.path() + "/contacts.json", R"({"contacts":[]})");
    const std::string withFile = run(false);
    EXPECT_NE(withFile.find("desktop address books: inaccessible"), std::string::npos) << withFile;
    EXPECT_EQ(withFile.find("Address book inaccessible."), std::string::npos) << withFile;
    fs::remove(data.path() + "/contacts.json");
    // without it: the alert, whose OK is kept in the configuration
    const std::string told = run(true);
    EXPECT_NE(told.find("Address book inaccessible."), std::string::npos) << told;
    EXPECT_NE(told.find("address book inaccessible: warned"), std::string::npos) << told;
    EXPECT_NE(kolt_test::ReadFile(data.path() + "/config.json").find("addressBookInaccessibleWarned"),
              std::string::npos);
    // and never again
    const std::string again = run(false);
    EXPECT_NE(again.find("desktop address books: inaccessible"), std::string::npos) << again;
    EXPECT_EQ(again.find("Address book inaccessible."), std::string::npos) << again;
}

// The PBX's pushes reach the program by its control socket; its notifications go to the notification
// server of its session bus (python3-dbusmock's on the session's bus, which activates nothing). A
// running program ignores "noPushAutostart".
TEST_F(DesktopProgramTest, APushShowsItsNotificationAndAnObsoletePushWithdrawsIt) {
    Bus bus(kDefaultCaps, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    int notifies = 0, closes = 0;
    struct Counts {
        int *notifies, *closes;
    } counts{&notifies, &closes};
    const guint watch = g_dbus_connection_signal_subscribe(
        bus.connection, nullptr, "org.freedesktop.DBus.Mock", "MethodCalled", "/org/freedesktop/Notifications", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer p) {
            auto* c = static_cast<Counts*>(p);
            const char* method = nullptr;
            g_variant_get_child(args, 0, "&s", &method);
            if (g_strcmp0(method, "Notify") == 0) (*c->notifies)++;
            if (g_strcmp0(method, "CloseNotification") == 0) (*c->closes)++;
        },
        &counts, nullptr);
    bus.Sync();
    ASSERT_TRUE(CredentialStore(data.path()).Set("pushPassword", "0a0b0c"));
    kolt_test::WriteFile(data.path() + "/config.json", R"({"noPushAutostart":{"value":true}})");
    PushMaker maker;
    const std::string shown = maker.Make(
        "notification", "s4lt", "0a0b0c",
        R"({"ref":"m1","type":"ChatMessage","title":"Ann","text":"hello","buttonTitle":"Reply","link":"https://h/c"})");
    const std::string obsolete = maker.Make("obsolete", "s4lt", "0a0b0c", R"({"ref":"m"})");

    PeerProcess program(Program(data.path()));
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    EXPECT_EQ(kolt_test::ShellControl(data.path(), "push " + shown), "ok");
    ASSERT_TRUE(bus.Await([&] { return notifies == 1; }));
    const auto n = bus.Notifies();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].summary, "Ann");
    EXPECT_EQ(n[0].body, "hello");
    EXPECT_EQ(n[0].actions, (std::vector<std::string>{"default", "", "reply", "Reply"}));
    // the desktop ties it to the program: its entry and its icon
    EXPECT_EQ(n[0].hints.count("desktop-entry") ? n[0].hints.at("desktop-entry") : "", "'com.quorvalinde.tabulo'");
    EXPECT_EQ(n[0].appIcon, "com.quorvalinde.tabulo");
    EXPECT_EQ(kolt_test::ShellControl(data.path(), "push " + obsolete), "ok");
    ASSERT_TRUE(bus.Await([&] { return closes == 1; }));
    EXPECT_EQ(bus.ClosedIds().size(), 1u);
    // A call push without payload: no call interface here, logged.
    EXPECT_EQ(kolt_test::ShellControl(data.path(), "push"), "ok");
    g_dbus_connection_signal_unsubscribe(bus.connection, watch);

    // Badge pushes set the launcher's count; 0 hides it.
    std::vector<std::string> badges;
    const guint launcher = g_dbus_connection_signal_subscribe(
        bus.connection, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer p) {
            GVariant* props = g_variant_get_child_value(args, 1);
            gint64 count = -1;
            gboolean visible = FALSE;
            g_variant_lookup(props, "count", "x", &count);
            g_variant_lookup(props, "count-visible", "b", &visible);
            g_variant_unref(props);
            static_cast<std::vector<std::string>*>(p)->push_back(std::to_string(count) + (visible ? " shown" : ""));
        },
        &badges, nullptr);
    bus.Sync();
    EXPECT_EQ(kolt_test::ShellControl(data.path(), R"(push {"type": "badge", "badge": 7})"), "ok");
    EXPECT_EQ(kolt_test::ShellControl(data.path(), R"(push {"type": "badge", "badge": 0})"), "ok");
    // the window's focus may come and go meanwhile (a loaded machine's window manager), and each
    // loss recomputes the badge: only the order of the pushes' counts is the test's
    ASSERT_TRUE(bus.Await([&] {
        auto seven = std::find(badges.begin(), badges.end(), "7 shown");
        return seven != badges.end() && std::find(seven, badges.end(), "0") != badges.end();
    })) << ::testing::PrintToString(badges);
    for (const std::string& b : badges) EXPECT_TRUE(b == "7 shown" || b == "0") << b;
    g_dbus_connection_signal_unsubscribe(bus.connection, launcher);

    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
    const std::string trace = Trace();
    for (const char* line :
         {"didReceiveRemoteNotification 0 ", "onMessageReceived no payload data", "onMessageReceived no CallKit"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // a call push checks the network before the next push comes
    const size_t call = trace.find("onMessageReceived no CallKit");
    const size_t next = trace.find("didReceiveRemoteNotification", call);
    ASSERT_NE(next, std::string::npos) << trace;
    EXPECT_NE(trace.substr(call, next - call).find("updateInterfaceWithReachability"), std::string::npos) << trace;
}

// The notification server's calls as they happen (its MethodCalled signals): each one wakes a
// Bus::Await, which otherwise runs only on the bus's own events.
class ServerCalls {
public:
    explicit ServerCalls(Bus& bus) : bus(bus) {
        watch = g_dbus_connection_signal_subscribe(
            bus.connection, nullptr, "org.freedesktop.DBus.Mock", "MethodCalled", "/org/freedesktop/Notifications",
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* args, gpointer p) {
                const char* method = nullptr;
                g_variant_get_child(args, 0, "&s", &method);
                (*static_cast<std::map<std::string, int>*>(p))[method]++;
            },
            &count, nullptr);
        bus.Sync();
    }
    ~ServerCalls() { g_dbus_connection_signal_unsubscribe(bus.connection, watch); }
    ServerCalls(const ServerCalls&) = delete;
    ServerCalls& operator=(const ServerCalls&) = delete;
    int Of(const std::string& method) { return count[method]; }

private:
    Bus& bus;
    guint watch = 0;
    std::map<std::string, int> count;
};

// A push near the longest the push services carry (4 KiB of text, which the hexadecimal cipher text
// doubles) is taken on the control socket and shown; a line longer than the longest push is answered
// "error" instead of being dropped unanswered.
TEST_F(DesktopProgramTest, ALongPushIsShownAndALineBeyondTheLongestPushIsAnsweredError) {
    Bus bus(kDefaultCaps, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(CredentialStore(data.path()).Set("pushPassword", "0a0b0c"));
    const std::string text(4000, 'x');
    const std::string push =
        PushMaker().Make("notification", "s4lt", "0a0b0c",
                         R"({"ref":"long","type":"ChatMessage","title":"Long","text":")" + text + "\"}");
    ASSERT_GT(push.size(), 8000u);
    ASSERT_LT(push.size(), kPushPayloadMax);
    ServerCalls calls(bus);
    PeerProcess program(Program(data.path()));
    ASSERT_FALSE(program.WaitFor(SERVING).empty());
    EXPECT_EQ(kolt_test::ShellControl(data.path(), "push " + push), "ok");
    ASSERT_TRUE(bus.Await([&] { return calls.Of("Notify") == 1; }));
    EXPECT_EQ(bus.Notifies().back().body, text);
    EXPECT_EQ(kolt_test::ShellControl(data.path(), "push " + std::string(kPushPayloadMax + 1, 'a')), "error");
    // the socket still serves
    EXPECT_EQ(kolt_test::ShellControl(data.path(), R"(push {"type": "badge", "badge": 0})"), "ok");
    ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
    EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
}

// However the program ends (SIGTERM, Ctrl+Q), a notification it showed goes with it: a ringing
// call's Accept and Reject would otherwise stay on the screen for a program that is gone.
TEST_F(DesktopProgramTest, EndingTheProgramClosesItsNotifications) {
    Bus bus(kDefaultCaps, std::getenv("DBUS_SESSION_BUS_ADDRESS"));
    ASSERT_TRUE(CredentialStore(data.path()).Set("pushPassword", "0a0b0c"));
    const std::string shown = PushMaker().Make("notification", "s4lt", "0a0b0c",
                                               R"({"ref":"m2","type":"ChatMessage","title":"Bo","text":"hi"})");
    ServerCalls calls(bus);
    for (const char* end : {"SIGTERM", "ctrl+q"}) {
        SCOPED_TRACE(end);
        const int before = calls.Of("Notify");
        PeerProcess program(Program(data.path()));
        ASSERT_FALSE(program.WaitFor(SERVING).empty());
        EXPECT_EQ(kolt_test::ShellControl(data.path(), "push " + shown), "ok");
        ASSERT_TRUE(bus.Await([&] { return calls.Of("Notify") == before + 1; }));
        if (std::string(end) == "SIGTERM") {
            ASSERT_EQ(kill(program.Pid(), SIGTERM), 0);
        } else {
            const std::string window = VisibleWindow("tabulo");
            ASSERT_FALSE(window.empty());
            PeerProcess key({"/usr/bin/xdotool", "windowactivate", "--sync", window, "key", "ctrl+q"});
            EXPECT_TRUE(ExitedWith(key.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        }
        EXPECT_TRUE(ExitedWith(program.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs)), 0));
        // the close went out before the program was gone
        EXPECT_TRUE(bus.Await([&] { return calls.Of("CloseNotification") == before + 1; }, 2000))
            << ::testing::PrintToString(bus.ClosedIds());
        fs::remove(data.path() + "/trace.txt");
    }
}

} // namespace desktop_test
