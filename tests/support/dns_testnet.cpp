/*
 * Runs the resolver tests in two passes of the same binary. The outer pass in main checks for root
 * and the tools, creates the namespace with its resolv.conf, runs itself again inside and removes
 * everything afterwards. The inner pass, recognised by an environment variable, starts the slow
 * peer, then dnsmasq, runs the tests and stops both. skipReason links the passes: once it is set,
 * the tests run in the current process without any servers and can ask for the reason. Queries for
 * delayed names travel from the resolver through dnsmasq to the peer's thread, which shares its
 * table of names with the tests under a mutex.
 */
#include "tests/support/dns_testnet.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process_tag.h"

namespace dnstest {

namespace {

// Marks the inner pass. main tests just its presence; the value is the namespace name.
constexpr const char* NETNS_ENV = "TABULO_DNS_NETNS";
// Carries the skip reason to processes started from here, such as death-test children, which
// inherit the environment and so don't try the set-up again.
constexpr const char* SKIP_ENV = "TABULO_DNS_SKIP";
// Empty means nothing prevents the tests. It also tells main whether the result of
// run_in_namespace is a real exit code or a refusal to set up.
std::string skipReason;

// Runs a program and waits for it; its exit code, or -1.
int run(const std::vector<std::string>& args, bool quiet = true) {
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (quiet) {
            // If /dev/null cannot be opened the program still runs, just with its output visible.
            int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
        }
        // The pointers refer to the strings in args, which stay alive until exec replaces the
        // process. exec needs the closing null pointer.
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when exec failed. _exit skips the exit handlers and stdio buffers copied from
        // the parent, which would otherwise run or be written twice; 127 is the shell's code for a
        // command that was not found.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal has no exit code and gives -1, the same as a failed fork.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks in fixed folders instead of PATH, which may lack the sbin ones. The first executable match
// wins; an empty string means none was found.
std::string find_program(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Outside the namespace: make it, run this binary inside it with the same arguments, remove it.
int run_in_namespace(int argc, char** argv) {
    std::string ip = find_program("ip");
    // The first missing requirement becomes the reason. Nothing has been created at this point, so
    // returning early needs no cleanup.
    if (getuid() != 0)
        skipReason = "the resolver tests need root for a network namespace";
    else if (ip.empty())
        skipReason = "the resolver tests need ip (iproute2)";
    else if (find_program("dnsmasq").empty())
        skipReason = "the resolver tests need dnsmasq";
    if (!skipReason.empty()) return -1;

    std::string name = "tabulo-dns-" + kolt_test::ProcessTag();
    if (run({ip, "netns", "add", name}) != 0) {
        skipReason = "network namespaces are not available here";
        return -1;
    }
    // ip netns exec mounts the files of /etc/netns/<name> over those in /etc, so the folder must
    // carry exactly the namespace's name for the inner pass to see this resolv.conf.
    std::string etc = "/etc/netns/" + name;
    mkdir("/etc/netns", 0755);
    mkdir(etc.c_str(), 0755);
    // One try of three seconds: long enough for the slow peer's late answers, short enough for
    // a silent one.
    std::ofstream(etc + "/resolv.conf") << "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n";
    int rc = run({ip, "-n", name, "link", "set", "lo", "up"});
    if (rc == 0) {
        char self[PATH_MAX];
        // readlink writes no terminating zero, so one byte of the buffer is held back for it. The
        // link names the running binary even when argv[0] is a relative path.
        ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
        self[n > 0 ? n : 0] = 0;
        std::vector<std::string> args = {ip, "netns", "exec", name, self};
        for (int i = 1; i < argc; i++) args.push_back(argv[i]);
        // Set just around the run so that the child inherits it; without it the child would take
        // itself for the outer pass and create another namespace.
        setenv(NETNS_ENV, name.c_str(), 1);
        rc = run(args, false);
        unsetenv(NETNS_ENV);
    } else {
        fprintf(stderr, "cannot bring up the loopback interface of %s\n", name.c_str());
    }
    // The cleanup runs whether the tests passed, failed or never started, and its results are
    // ignored so that rc stays the code of the run. The file goes first because rmdir needs an
    // empty folder.
    unlink((etc + "/resolv.conf").c_str());
    rmdir(etc.c_str());
    rmdir("/etc/netns"); // only when no other namespace uses it
    run({ip, "netns", "del", name});
    return rc;
}

// Above zero while there is a child to stop; -1 before the start and after the child has been
// reaped.
pid_t dnsmasqPid = -1;
std::string workDir;

bool start_dnsmasq() {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/tabulo-dnstest-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    workDir = tmpl;
    std::ofstream(workDir + "/hosts") << "192.0.2.1 dual.test\n2001:db8::1 dual.test\n"
                                         "192.0.2.11 two.test\n192.0.2.12 two.test\n";
    // Staying in the foreground keeps the forked pid valid for kill and waitpid. The empty
    // configuration, --no-resolv and --no-hosts keep the machine's own settings out. With no
    // cache, a changed SlowPeer behaviour shows in the next query. The longer domain wins:
    // a.slow.test goes to the peer, while other.test is answered here as unknown. Running as root
    // keeps access to the work folder, which mkdtemp opens to its owner alone.
    std::vector<std::string> args = {find_program("dnsmasq"),
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--addn-hosts=" + workDir + "/hosts",
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--port=53",
                                     "--cache-size=0",
                                     "--user=root",
                                     "--pid-file=",
                                     "--log-facility=" + workDir + "/dnsmasq.log",
                                     "--local=/test/",
                                     "--server=/slow.test/127.0.0.1#" + std::to_string(SlowPeer::PORT)};
    dnsmasqPid = fork();
    if (dnsmasqPid < 0) return false;
    if (dnsmasqPid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Ready once it answers; a bounded wait during set-up only.
    unsigned char answer[512];
    // At most 250 rounds with 20 ms of sleep, so 5 seconds of sleeping plus the time the queries
    // themselves take.
    for (int i = 0; i < 250; i++) {
        res_init();
        if (res_query("dual.test", ns_c_in, ns_t_a, answer, sizeof(answer)) > 0) return true;
        int status;
        // dnsmasq ended early, for instance because it could not bind its port. waitpid has reaped
        // it, so the pid is cleared to keep stop_dnsmasq from signalling a process that may have
        // got the same number since.
        if (waitpid(dnsmasqPid, &status, WNOHANG) == dnsmasqPid) {
            dnsmasqPid = -1;
            return false;
        }
        usleep(20000);
    }
    // The child may still be running here, so the caller has to call stop_dnsmasq after a failed
    // start too.
    return false;
}

// Copes with a start that stopped halfway: the process and the folder are each handled only if
// they exist. Waiting for the exit comes before the removal, so dnsmasq no longer writes its log
// when the folder has to be empty.
void stop_dnsmasq() {
    if (dnsmasqPid > 0) {
        kill(dnsmasqPid, SIGTERM);
        waitpid(dnsmasqPid, nullptr, 0);
        dnsmasqPid = -1;
    }
    if (!workDir.empty()) {
        unlink((workDir + "/hosts").c_str());
        unlink((workDir + "/dnsmasq.log").c_str());
        rmdir(workDir.c_str());
    }
}

} // namespace

const std::string& skip_reason() {
    return skipReason;
}

// ---- the slow name server ----

SlowPeer& SlowPeer::Get() {
    // One instance for main and the tests, built on the first call; the language makes that
    // construction thread-safe.
    static SlowPeer peer;
    return peer;
}

// May be called while the thread is running. Give the name in lower case and without a final dot,
// as Run builds it before the lookup. A second call for a name replaces the first, but replies
// already queued keep their old content and delay.
void SlowPeer::Set(const std::string& name, Behaviour b) {
    std::lock_guard<std::mutex> g(lock);
    names[name] = b;
}

void SlowPeer::Start() {
    // Close-on-exec matters because dnsmasq is forked after this; it would otherwise inherit the
    // socket.
    sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(PORT);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure no thread starts, so the peer answers nothing; Stop still works, as it checks the
    // thread and the socket separately.
    if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        perror("slow peer");
        return;
    }
    thread = std::thread([this] { Run(); });
}

// Run notices the flag after at most about 50 ms, its longest poll. The join must come before the
// close, or the thread could use a closed descriptor. Replies not yet due are dropped.
void SlowPeer::Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
    if (sock >= 0) close(sock);
    sock = -1;
}

// A single thread serves all names. Instead of sleeping for a delay it queues the finished reply
// with its due time, so a slow name does not hold up a fast one.
void SlowPeer::Run() {
    using Clock = std::chrono::steady_clock;
    struct Reply {
        Clock::time_point due;
        std::vector<uint8_t> data;
        sockaddr_in to;
    };
    std::vector<Reply> replies;
    while (!stop) {
        int timeout = 50;
        auto now = Clock::now();
        for (const Reply& r : replies) {
            // Sleeps until the nearest reply is due, within 0 to 50 ms: one due in 20 ms gives 20,
            // an overdue one at -3 gives 0, and one due in 2000 ms leaves 50 so that stop is still
            // checked.
            int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(r.due - now).count());
            timeout = std::max(0, std::min(timeout, ms));
        }
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, timeout) > 0) {
            uint8_t q[512];
            sockaddr_in from{};
            socklen_t fromLen = sizeof(from);
            ssize_t n = recvfrom(sock, q, sizeof(q), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
            // Header, then the question: labels, type, class.
            size_t pos = 12;
            std::string qname;
            // Testing n first also covers a failed receive, where n is -1 and must not reach the
            // unsigned cast. For slow.test the labels start at 12 and 17, and the loop ends on the
            // zero byte at 22.
            while (n > 12 && pos < static_cast<size_t>(n) && q[pos]) {
                size_t len = q[pos];
                // A label running past the packet ends the loop on a nonzero byte, so the check
                // for the closing zero below rejects the query.
                if (pos + 1 + len > static_cast<size_t>(n)) break;
                if (!qname.empty()) qname += '.';
                // DNS names ignore case, so the lookup key is folded to lower case.
                for (size_t i = 0; i < len; i++) qname += static_cast<char>(tolower(q[pos + 1 + i]));
                pos += 1 + len;
            }
            // Five bytes must remain: the closing zero, two of type and two of class. With the
            // zero at 22 the question ends at 27.
            if (n > 12 && pos + 5 <= static_cast<size_t>(n) && q[pos] == 0) {
                size_t questionEnd = pos + 5;
                uint16_t qtype = static_cast<uint16_t>(q[pos + 1] << 8 | q[pos + 2]);
                Behaviour b;
                {
                    // The behaviour is copied out so that the lock is held just for the lookup. A
                    // name no test has set gets "no such name".
                    std::lock_guard<std::mutex> g(lock);
                    auto it = names.find(qname);
                    if (it != names.end())
                        b = it->second;
                    else
                        b.mode = NO_SUCH_NAME;
                }
                if (b.mode != SILENT) {
                    // Copying the query keeps its id and question, which the resolver matches
                    // against. Whatever follows the question is cut off, which is why the record
                    // counts are cleared below.
                    std::vector<uint8_t> r(q, q + questionEnd);
                    r[2] = static_cast<uint8_t>(0x80 | (q[2] & 0x01)); // answer, recursion desired as asked
                    r[3] = static_cast<uint8_t>(0x80 | (b.mode == NO_SUCH_NAME ? 3 : 0));
                    r[4] = 0, r[5] = 1;                            // one question
                    r[6] = r[7] = r[8] = r[9] = r[10] = r[11] = 0; // no records yet
                    in_addr a;
                    // Other types, such as AAAA, get a successful reply without records: the name
                    // exists but has no address of that kind. An address text that does not parse
                    // ends the same way.
                    if (b.mode == ANSWER && qtype == ns_t_a && inet_pton(AF_INET, b.address.c_str(), &a) == 1) {
                        r[7] = 1;
                        const uint8_t rr[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
                        r.insert(r.end(), rr, rr + sizeof(rr));
                        // inet_pton already stores the address in network byte order, so its four
                        // bytes are appended unchanged.
                        const uint8_t* ab = reinterpret_cast<const uint8_t*>(&a);
                        r.insert(r.end(), ab, ab + 4);
                    }
                    replies.push_back({Clock::now() + std::chrono::milliseconds(b.delayMs), std::move(r), from});
                }
            }
        }
        // Read again because poll may have waited; the earlier value would keep back replies that
        // came due meanwhile.
        now = Clock::now();
        // Erasing moves the next reply into slot i, so i advances only when a reply stays. Replies
        // leave by due time, so a later query may be answered before an earlier one.
        for (size_t i = 0; i < replies.size();) {
            if (replies[i].due <= now) {
                sendto(sock, replies[i].data.data(), replies[i].data.size(), 0,
                       reinterpret_cast<sockaddr*>(&replies[i].to), sizeof(replies[i].to));
                replies.erase(replies.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        }
    }
}

} // namespace dnstest

// Outside the namespace this program sets it up and runs itself inside; inside it starts dnsmasq
// and the slow peer around the tests.
int main(int argc, char** argv) {
    // Listing tests needs no network, and a death-test child already runs inside the environment
    // its parent set up. Comparing by prefix also accepts forms with a value, such as
    // "--gtest_internal_run_death_test=...".
    bool passThrough = false;
    for (int i = 1; i < argc; i++)
        if (strncmp(argv[i], "--gtest_list_tests", 18) == 0 ||
            strncmp(argv[i], "--gtest_internal_run_death_test", 31) == 0)
            passThrough = true;

    if (!passThrough && !getenv(dnstest::NETNS_ENV) && !getenv(dnstest::SKIP_ENV)) {
        int rc = dnstest::run_in_namespace(argc, argv);
        // No reason means the set-up was not refused, so rc is the result to hand on. Otherwise
        // this process goes on and runs the tests itself, with the reason in place.
        if (dnstest::skipReason.empty()) return rc;
        setenv(dnstest::SKIP_ENV, dnstest::skipReason.c_str(), 1);
    }
    if (const char* reason = getenv(dnstest::SKIP_ENV)) dnstest::skipReason = reason;

    ::testing::InitGoogleTest(&argc, argv);
    if (passThrough || !dnstest::skipReason.empty()) return RUN_ALL_TESTS();

    // Remembered answers go to a data folder of this run.
    char data[] = "/tmp/tabulo-dnsdata-XXXXXX";
    if (!mkdtemp(data)) return 1;
    // Set before the peer's thread exists, since changing the environment is not safe while other
    // threads read it.
    setenv("TABULO_DATA_DIR", data, 1);

    dnstest::SlowPeer::Get().Start();
    // Stays 1 when dnsmasq does not start, so a broken set-up inside the namespace counts as a
    // failure and not as a skip.
    int rc = 1;
    if (dnstest::start_dnsmasq()) {
        rc = RUN_ALL_TESTS();
    } else {
        fprintf(stderr, "dnsmasq did not start\n");
    }
    // Also runs after a failed start, to end a child that never answered and to remove its folder.
    dnstest::stop_dnsmasq();
    dnstest::SlowPeer::Get().Stop();
    std::string cleanup = std::string("rm -rf '") + data + "'";
    if (system(cleanup.c_str()) != 0) fprintf(stderr, "cannot remove %s\n", data);
    return rc;
}
