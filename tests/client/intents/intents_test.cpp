// tabulo_intents as the desktop runs it: the handler of tel: links on a session bus of the test that
// starts the helper and tabulo from their service files (tabulo on a virtual X server), its call
// requests, and without a bus the headless control socket (a socket of the test standing in for it).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/peer_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/wait_limit.h"
#include "tests/support/xvfb.h"

namespace intents_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* CLIENT = "com.quorvalinde.tabulo";
constexpr const char* HELPER = "com.quorvalinde.tabulo.Intents";
constexpr const char* SERVING = "tabulo: start page address in";

bool ExitedWith(int status, int code) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

// Awaits a condition on something no event announces (a file, the bus's names), within the wait limit.
template <class Done>
bool Await(Done done) {
    const auto limit = std::chrono::steady_clock::now() + kolt_test::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// A desktop of the test: a home with its XDG folders where the helper's entry handles tel:, a virtual X
// server, and a session bus that starts the helper (its service file of the build) and tabulo.
class Desktop {
public:
    Desktop() {
        const fs::path h = home.path();
        for (const char* dir : {"config", "data/applications", "cache", "runtime", "services", "tabulo"})
            fs::create_directories(h / dir);
        fs::permissions(h / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(INTENTS_DESKTOP_FILE, h / "data/applications" / (std::string(HELPER) + ".desktop"));
        std::ofstream(h / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/tel=" << HELPER << ".desktop\n";
        fs::copy_file(INTENTS_SERVICE_FILE, h / "services" / (std::string(HELPER) + ".service"));
        // tabulo with ports of the system's choice, its output kept for the test
        std::ofstream(h / "services" / (std::string(CLIENT) + ".service"))
            << "[D-BUS Service]\nName=" << CLIENT << "\nExec=/bin/sh -c \"exec " << TABULO_PROGRAM
            << " --http=0 --https=0 > " << (h / "tabulo.out").string() << " 2>&1\"\n";
        std::ofstream(h / "bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << (h / "runtime").string()
                                      << "</listen><auth>EXTERNAL</auth><servicedir>" << (h / "services").string()
                                      << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                         "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                         "</policy></busconfig>\n";
        if (!xvfb.Running()) return;
        env = {"HOME=" + h.string(), "XDG_CONFIG_HOME=" + (h / "config").string(),
               "XDG_DATA_HOME=" + (h / "data").string(), "XDG_CACHE_HOME=" + (h / "cache").string(),
               "XDG_RUNTIME_DIR=" + (h / "runtime").string(), "TABULO_DATA_DIR=" + Data(),
               // the entry's Exec names the program, which the desktop finds on the path
               "PATH=" + fs::path(INTENTS_PROGRAM).parent_path().string() + ":/usr/bin:/bin", "DISPLAY=" + xvfb.Name(),
               "GDK_BACKEND=x11", "NO_AT_BRIDGE=1", "GTK_A11Y=none", "GSETTINGS_BACKEND=keyfile",
               std::string("GSETTINGS_SCHEMA_DIR=") + TABULO_SCHEMA_DIR, "WEBKIT_DISABLE_COMPOSITING_MODE=1",
               "WEBKIT_DISABLE_DMABUF_RENDERER=1", "LIBGL_ALWAYS_SOFTWARE=1"};
        bus.Start(Command(
            {"/usr/bin/dbus-daemon", "--config-file=" + (h / "bus.conf").string(), "--nofork", "--print-address=1"}));
        address = bus.ReadLine();
        if (address.empty()) return;
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);
        connection =
            g_dbus_connection_new_for_address_sync(address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
    }
    ~Desktop() {
        // tabulo was started by the bus: it ends by its process id
        if (const pid_t pid = Pid(CLIENT); pid > 0) {
            kill(pid, SIGTERM);
            AwaitEnd(pid);
        }
        if (connection) g_object_unref(connection);
    }
    bool Ok() const { return connection != nullptr; }
    std::string Data() const { return home.path() + "/tabulo"; }
    std::string Output() const { return kolt_test::ReadFile(home.path() + "/tabulo.out"); }

    // A program with the desktop's environment.
    std::vector<std::string> Command(const std::vector<std::string>& argv) const {
        std::vector<std::string> all = {"/usr/bin/env"};
        all.insert(all.end(), env.begin(), env.end());
        all.insert(all.end(), argv.begin(), argv.end());
        return all;
    }
    GVariant* Call(const char* destination, const char* path, const char* interface, const char* method, GVariant* args,
                   const char* reply) {
        return g_dbus_connection_call_sync(connection, destination, path, interface, method, args,
                                           G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                           kolt_test::kWaitLimitMs, nullptr, nullptr);
    }
    bool Owned(const char* name) {
        GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                           g_variant_new("(s)", name), "(b)");
        gboolean owned = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
        }
        return owned;
    }
    pid_t Pid(const char* name) {
        GVariant* r = Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name), "(u)");
        guint32 pid = 0;
        if (r) {
            g_variant_get(r, "(u)", &pid);
            g_variant_unref(r);
        }
        return pid_t(pid);
    }
    // tabulo's actions. The answer comes after every call that reached tabulo before the question.
    std::vector<std::string> ClientActions() {
        GVariant* r = Call(CLIENT, "/com/quorvalinde/tabulo", "org.gtk.Actions", "List", nullptr, "(as)");
        std::vector<std::string> names;
        if (!r) return names;
        GVariantIter* iter = nullptr;
        const char* name = nullptr;
        g_variant_get(r, "(as)", &iter);
        while (g_variant_iter_next(iter, "&s", &name)) names.emplace_back(name);
        g_variant_iter_free(iter);
        g_variant_unref(r);
        return names;
    }
    // A process that is not the test's child, until it ended.
    static bool AwaitEnd(pid_t pid) {
        const int fd = int(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return true; // gone already
        pollfd p{fd, POLLIN, 0};
        const bool ended = poll(&p, 1, kolt_test::kWaitLimitMs) == 1;
        close(fd);
        return ended;
    }

private:
    kolt_test::TempRoot home;
    XvfbServer xvfb;
    PeerProcess bus;
    std::string address;
    std::vector<std::string> env;
    GDBusConnection* connection = nullptr;
};

// A tel: link opened on the desktop reaches tabulo through the helper, both started by the bus; the
// helper's call request reaches tabulo's core as a video dial.
TEST(IntentsHelper, LinksAndCallRequestsReachTabuloStartedByTheBus) {
    Desktop desktop;
    ASSERT_TRUE(desktop.Ok());
    EXPECT_FALSE(desktop.Owned(CLIENT));
    PeerProcess open(desktop.Command({"/usr/bin/gio", "open", "tel:123"}));
    EXPECT_TRUE(ExitedWith(open.Wait(kolt_test::kWaitLimit), 0));
    ASSERT_TRUE(Await([&] { return desktop.Owned(CLIENT); })) << desktop.Output();
    // the helper keeps nothing: it has ended
    EXPECT_TRUE(Await([&] { return !desktop.Owned(HELPER); }));
    ASSERT_TRUE(Await([&] { return desktop.Output().find(SERVING) != std::string::npos; })) << desktop.Output();
    const std::vector<std::string> actions = desktop.ClientActions();
    EXPECT_NE(std::find(actions.begin(), actions.end(), "start-call"), actions.end());

    PeerProcess call(desktop.Command({INTENTS_PROGRAM, "--call", "+4989123", "--video"}));
    EXPECT_TRUE(ExitedWith(call.Wait(kolt_test::kWaitLimit), 0));
    PeerProcess audio(desktop.Command({INTENTS_PROGRAM, "--call", "sip:ann@example.com"}));
    EXPECT_TRUE(ExitedWith(audio.Wait(kolt_test::kWaitLimit), 0));
    // an emergency number in any spelling is dialled neither as a call request nor as a link
    PeerProcess emergency(desktop.Command({INTENTS_PROGRAM, "--call", "(1) 1-2"}));
    EXPECT_TRUE(ExitedWith(emergency.Wait(kolt_test::kWaitLimit), 0));
    PeerProcess link(desktop.Command({"/usr/bin/gio", "open", "tel:%39-1-1;phone-context=example.com"}));
    EXPECT_TRUE(ExitedWith(link.Wait(kolt_test::kWaitLimit), 0));
    desktop.ClientActions(); // the requests were handled

    const pid_t pid = desktop.Pid(CLIENT);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(Desktop::AwaitEnd(pid));
    const std::string trace = kolt_test::ReadFile(desktop.Data() + "/trace.txt");
    SCOPED_TRACE(desktop.Output());
    for (const char* line : {"handleGetURLEvent: tel:123", "startCall +4989123 type 2 mode 1", "phone_dial_number",
                             "startCall sip:ann@example.com type 3 mode 2", "phone_dial_sip",
                             "startCall (1) 1-2 type 2 mode 2", "continueUserActivity: refused, an emergency number",
                             "openURL: refused tel:%39-1-1;phone-context=example.com"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
    // nothing dialled after the emergency number's requests
    const size_t refused = trace.find("startCall (1) 1-2");
    ASSERT_NE(refused, std::string::npos);
    EXPECT_EQ(trace.find("phone_dial_number", refused), std::string::npos) << trace;
}

// tabulo-headless holds the data folder: the link reaches it on its control socket, although the bus
// could start a desktop tabulo (which would end at once, the folder being held). A folder held by a
// program that takes no links (a lock of the test's): the tabulo the bus starts ends, the link reaches
// nobody, and the helper says so in its status.
TEST(IntentsHelper, TheLinkReachesTheProgramThatHoldsTheDataFolderOrTheHelperFails) {
    Desktop desktop;
    ASSERT_TRUE(desktop.Ok());
    const std::string log = desktop.Data() + "/headless.log";
    fs::create_directories(desktop.Data());
    PeerProcess headless(
        desktop.Command({"/bin/sh", "-c", "exec \"$0\" --http=0 --https=0 2>\"$1\"", TABULO_HEADLESS, log}));
    ASSERT_FALSE(headless.WaitFor(SERVING).empty());
    PeerProcess helper(desktop.Command({INTENTS_PROGRAM, "tel:123"}));
    EXPECT_TRUE(ExitedWith(helper.Wait(kolt_test::kWaitLimit), 0));
    // A desktop tabulo started with a link while the headless one runs hands it on.
    PeerProcess second(desktop.Command({TABULO_PROGRAM, "--http=0", "--https=0", "tel:456"}));
    EXPECT_TRUE(ExitedWith(second.Wait(kolt_test::kWaitLimit), 1));
    ASSERT_EQ(kill(headless.Pid(), SIGTERM), 0);
    EXPECT_TRUE(ExitedWith(headless.Wait(kolt_test::kWaitLimit), 0));
    const std::string said = kolt_test::ReadFile(log);
    // each link one dial
    size_t dials = 0;
    for (size_t at = said.find("phone_dial_number"); at != std::string::npos;
         at = said.find("phone_dial_number", at + 1))
        dials++;
    EXPECT_EQ(dials, 2u) << said;

    const int lock = open((desktop.Data() + "/lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(flock(lock, LOCK_EX), 0);
    PeerProcess lost(desktop.Command({INTENTS_PROGRAM, "tel:789"}));
    EXPECT_TRUE(ExitedWith(lost.Wait(kolt_test::kWaitLimit), 1));
    close(lock);
    EXPECT_NE(desktop.Output().find("already running for the data folder"), std::string::npos) << desktop.Output();
}

// A tabulo that runs on the bus but that the bus could not start (a peer of the test made as GIO makes
// applications): the requests go to it directly.
TEST(IntentsHelper, ARunningTabuloTheBusCannotStartGetsTheRequests) {
    kolt_test::TempRoot dir;
    std::ofstream(dir.path() + "/bus.conf") << "<busconfig><type>session</type><listen>unix:dir=" << dir.path()
                                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                                               "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                               "<allow own=\"*\"/></policy></busconfig>\n";
    PeerProcess bus(
        {"/usr/bin/dbus-daemon", "--config-file=" + dir.path() + "/bus.conf", "--nofork", "--print-address=1"});
    const std::string address = "DBUS_SESSION_BUS_ADDRESS=" + bus.ReadLine();
    ASSERT_NE(address, "DBUS_SESSION_BUS_ADDRESS=");
    PeerProcess client({"/usr/bin/env", address, "/usr/bin/python3", APP_PEER, CLIENT});
    ASSERT_EQ(client.ReadLine(), "registered");
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"tel:77", "im:ann@example.com"}, {"open tel:77", "open im:ann@example.com"}},
        {{"--call", "+49 89 123", "--video"}, {"start-call +49 89 123 2 2"}},
        {{"--call", "bob@example.com"}, {"start-call bob@example.com 3 1"}},
        {{"--call", "sip:bob"}, {"start-call sip:bob 1 1"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv = {"/usr/bin/env", address, "TABULO_DATA_DIR=" + dir.path(), INTENTS_PROGRAM};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PeerProcess helper(argv);
        EXPECT_TRUE(ExitedWith(helper.Wait(kolt_test::kWaitLimit), 0)) << c.args[0];
        for (const std::string& line : c.lines) EXPECT_EQ(client.ReadLine(), line);
    }
}

// A listening socket of the test where the headless tabulo keeps its control socket.
class ControlSocket {
public:
    explicit ControlSocket(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof(a.sun_path) - 1);
        ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(fd, 4) == 0;
    }
    ~ControlSocket() { close(fd); }
    bool Ok() const { return ok; }
    // The lines of the next peer until it closes, each answered "ok".
    std::vector<std::string> Serve() {
        std::vector<std::string> lines;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kolt_test::kWaitLimitMs) != 1) return lines;
        const int peer = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(peer, buffer, sizeof(buffer))) > 0;) {
            text.append(buffer, size_t(n));
            for (size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
                lines.push_back(text.substr(0, nl));
                (void)!write(peer, "ok\n", 3);
            }
        }
        close(peer);
        return lines;
    }

private:
    int fd = -1;
    bool ok = false;
};

TEST(IntentsHelper, WithoutASessionBusLinksGoToTheHeadlessControlSocket) {
    kolt_test::TempRoot data;
    ControlSocket control(data.path() + "/shell");
    ASSERT_TRUE(control.Ok());
    const std::vector<std::string> env = {"/usr/bin/env", "-u", "DISPLAY",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + data.path() + "/no-bus",
                                          "TABULO_DATA_DIR=" + data.path()};
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    } cases[] = {
        {{"tel:555", "sip:bob@example.com"}, {"open tel:555", "open sip:bob@example.com"}},
        {{"--call", "+4989123", "--video"}, {"open tel:+4989123"}},
        {{"--call", "bob@example.com"}, {"open sip:bob@example.com"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv = env;
        argv.push_back(INTENTS_PROGRAM);
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        PeerProcess helper(argv);
        EXPECT_EQ(control.Serve(), c.lines) << c.args[0];
        EXPECT_TRUE(ExitedWith(helper.Wait(kolt_test::kWaitLimit), 0)) << c.args[0];
    }
    // a line break in a link would be a second command: refused, nothing else is sent
    std::vector<std::string> argv = env;
    argv.push_back(INTENTS_PROGRAM);
    argv.push_back("tel:1\nshutdown");
    PeerProcess helper(argv);
    EXPECT_TRUE(control.Serve().empty());
    EXPECT_TRUE(ExitedWith(helper.Wait(kolt_test::kWaitLimit), 1));
    // no socket either: a failure
    kolt_test::TempRoot empty;
    PeerProcess lost({"/usr/bin/env", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + empty.path() + "/no-bus",
                      "TABULO_DATA_DIR=" + empty.path(), INTENTS_PROGRAM, "tel:1"});
    EXPECT_TRUE(ExitedWith(lost.Wait(kolt_test::kWaitLimit), 1));
}

TEST(IntentsHelper, LinksNeitherGtkNorWebKit) {
    PeerProcess ldd({"/usr/bin/ldd", INTENTS_PROGRAM});
    std::vector<std::string> libraries;
    for (std::string line; ldd.ReadLine(line, kolt_test::kWaitLimit);) libraries.push_back(line);
    ASSERT_TRUE(ExitedWith(ldd.Wait(kolt_test::kWaitLimit), 0));
    ASSERT_FALSE(libraries.empty());
    for (const std::string& l : libraries) {
        EXPECT_EQ(l.find("gtk"), std::string::npos) << l;
        EXPECT_EQ(l.find("webkit"), std::string::npos) << l;
    }
}

} // namespace intents_test
