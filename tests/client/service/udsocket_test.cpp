#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/client/service/socket_fixture.h"

namespace {

class UdsTest : public SocketTest {
protected:
    void SetUp() override {
        SocketTest::SetUp();
        char tmpl[] = "/tmp/tabulo-uds-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        SocketTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    static mode_t Mode(const std::string& path) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) < 0) return 0;
        return st.st_mode;
    }
    // A socket file that nobody listens on.
    static void StaleSocket(const std::string& path) {
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
        ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::close(s);
    }
    std::string dir;
};

TEST_F(UdsTest, PathOf103BytesIsAcceptedAnd104IsRefused) {
    Peer& ok = NewPeer("103");
    Peer& longer = NewPeer("104");
    Peer& conn = NewPeer("connect 104");
    std::string path103 = dir + "/" + std::string(103 - dir.size() - 1, 'p');
    std::string path104 = path103 + "q";
    ASSERT_EQ(path103.size(), 103u);
    ISocket* a = Make(uds.get(), ok);
    ISocket* b = Make(uds.get(), longer);
    ISocket* c = Make(uds.get(), conn);
    sc->Do([&] {
          a->Bind(path103.c_str(), 0);
          b->Bind(path104.c_str(), 0);
          c->Connect(path104.c_str());
      }).Await("results", [&] { return ok.bindResults == 1 && longer.shutdown && conn.shutdown; });
    CloseAll({&ok});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(ok.bindAddress, path103);
    EXPECT_EQ(ok.bindPort, 0);
    EXPECT_EQ(longer.reason, SSR_INVALID_ADDRESS);
    EXPECT_EQ(conn.reason, SSR_INVALID_ADDRESS);
    EXPECT_FALSE(std::filesystem::exists(path104));
}

// Under umask 0 nothing but the socket's own modes narrows what bind and mkdir create.
TEST_F(UdsTest, SocketFileIsPrivateAndMissingFoldersAreCreatedPrivate) {
    mode_t savedMask = ::umask(0);
    Peer& lsn = NewPeer("listener");
    std::string folder = dir + "/run/tabulo";
    std::string path = folder + "/webserver";
    ISocket* l = Make(uds.get(), lsn);
    mode_t fileMode = 0, folderMode = 0, parentMode = 0;
    sc->Do([&] {
          l->Bind(path.c_str(), 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults == 1; })
        .Do([&] {
            fileMode = Mode(path);
            folderMode = Mode(folder);
            parentMode = Mode(dir + "/run");
        });
    CloseAll({&lsn});
    bool ran = sc->Run();
    ::umask(savedMask);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(S_ISSOCK(fileMode));
    EXPECT_EQ(fileMode & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(folderMode));
    EXPECT_EQ(folderMode & 07777, 0700u);
    EXPECT_EQ(parentMode & 07777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(path)); // the listener's close removed its file
}

// Makes chmod() and fchmodat() of the calling thread do nothing (and succeed), so that a file keeps
// the mode it was created with; fchmod() on a descriptor still works. For a child process only:
// the filter cannot be removed. False where the system offers no such filter.
bool freeze_mode_changes_by_path() {
#if defined(__x86_64__) && defined(__NR_chmod)
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_chmod, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fchmodat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 452 /* fchmodat2 */, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0), // skipped, returns 0
    };
    sock_fprog program{static_cast<unsigned short>(sizeof(code) / sizeof(code[0])), code};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// The final mode alone does not show that the file was private from the start: a chmod after the
// bind would hide a moment in which others could connect. With mode changes by path frozen in a
// child under umask 0, the file keeps the mode bind gave it.
TEST_F(UdsTest, TheSocketFileIsCreatedPrivateNotMadePrivateLater) {
    std::string path = dir + "/created";
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (!freeze_mode_changes_by_path()) ::_exit(77);
        ::umask(0);
        Peer& lsn = NewPeer("listener");
        ISocket* l = Make(uds.get(), lsn);
        sc->Do([&] {
              l->Bind(path.c_str(), 0);
              l->Listen();
          }).Await("bound", [&] { return lsn.bindResults == 1; });
        // Ends without the close, which would remove the file.
        ::_exit(sc->Run() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "skipped: no system call filter here";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the bind did not complete";
    mode_t mode = Mode(path);
    EXPECT_TRUE(S_ISSOCK(mode));
    EXPECT_EQ(mode & 07777, 0600u);
}

TEST_F(UdsTest, OnlyAStaleSocketFileIsReplaced) {
    Peer& stale = NewPeer("stale");
    Peer& regular = NewPeer("regular");
    std::string socketPath = dir + "/old.sock";
    std::string filePath = dir + "/notes.txt";
    StaleSocket(socketPath);
    std::ofstream(filePath) << "keep me";
    ISocket* a = Make(uds.get(), stale);
    ISocket* b = Make(uds.get(), regular);
    mode_t replaced = 0;
    sc->Do([&] {
          a->Bind(socketPath.c_str(), 0);
          b->Bind(filePath.c_str(), 0);
      })
        .Await("results", [&] { return stale.bindResults == 1 && regular.shutdown; })
        .Do([&] { replaced = Mode(socketPath); });
    CloseAll({&stale});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(replaced & 07777, 0600u);
    EXPECT_EQ(regular.reason, SSR_BIND_FAILED);
    std::ifstream in(filePath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "keep me");
}

TEST_F(UdsTest, ConnectWhereNobodyListensIsRefusedAndToAMissingPathFails) {
    Peer& refused = NewPeer("refused");
    Peer& missing = NewPeer("missing");
    std::string stalePath = dir + "/stale.sock";
    StaleSocket(stalePath);
    ISocket* a = Make(uds.get(), refused);
    ISocket* b = Make(uds.get(), missing);
    sc->Do([&] {
          a->Connect(stalePath.c_str());
          b->Connect((dir + "/nothing").c_str());
      }).Await("both end", [&] { return refused.shutdown && missing.shutdown; });
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(refused.reason, SSR_CONNECTION_REFUSED);
    EXPECT_EQ(missing.reason, SSR_CONNECT_FAILED);
}

TEST_F(UdsTest, DataSentBeforeAndWhileConnectingArrivesInOrder) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    std::string path = dir + "/plugin";
    ISocket* l = Make(uds.get(), lsn);
    lsn.acceptAs = &srv;
    ISocket* c = Make(uds.get(), cli);
    const auto big = pattern(3 * 1024 * 1024, 9);
    char local[8] = "same";
    uint16_t localPort = 77;
    sc->Do([&] {
          l->Bind(path.c_str(), 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults == 1; })
        .Do([&] {
            c->Send("one,", 4); // before the connect: queued
            c->Connect(path.c_str());
            c->Send("two,", 4); // while connecting: queued
            c->Send(big.data(), big.size());
        })
        .Await("accepted", [&] { return srv.accepted != nullptr; })
        .Do([&] {
            Own(srv.accepted, srv);
            srv.StartReceiving(srv.accepted, 65536);
            c->GetLocalAddress(local, sizeof(local), &localPort);
        })
        .Await("all data", [&] { return srv.received.size() == 8 + big.size() && cli.sendResults == 3; });
    CloseAll({&cli, &srv, &lsn});
    ASSERT_TRUE(sc->Run(30000));
    EXPECT_EQ(std::string(srv.received.begin(), srv.received.begin() + 8), "one,two,");
    EXPECT_TRUE(std::equal(big.begin(), big.end(), srv.received.begin() + 8));
    EXPECT_TRUE(lsn.listenAddressNull);
    EXPECT_STREQ(local, "same"); // no addresses to report
    EXPECT_EQ(localPort, 77);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// The peer closed and its last data waits for a receive: the loop stays idle meanwhile, the data
// is still delivered, and the close follows it.
// A listening Unix-domain socket of the test itself.
int raw_listener(const std::string& path) {
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) < 0 || ::listen(s, 4) < 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Data for a peer that is gone, sent at once (queued false) or left in the queue when the peer
// goes (queued true), with SIGPIPE at its default action, which ends the process on a send
// without MSG_NOSIGNAL. Empty when the socket ended with a send failure and the process lived.
std::string send_to_gone_peer(const std::string& path, bool queued) {
    TestLog log;
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(0));
    std::unique_ptr<ClientUDSocketProvider> uds(CreateUDSocketProvider());
    Scenario sc(iomux.get());
    Peer cli(&sc, "client");
    int listener = raw_listener(path);
    if (listener < 0) return "no listener";
    ISocket* c = uds->CreateSocket(iomux.get(), &cli, &log, false);
    // More than the system holds for a peer that does not read: the rest waits in the queue.
    const auto data = pattern(queued ? 8 * 1024 * 1024 : 100);
    sc.Do([&] { c->Connect(path.c_str()); })
        .Await("connected", [&] { return cli.connected; })
        .Do([&] {
            // The loop catches SIGPIPE while it runs; a process without that handler would not.
            std::signal(SIGPIPE, SIG_DFL);
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
            int peer = ::accept(listener, nullptr, nullptr);
            if (queued) c->Send(data.data(), data.size());
            ::close(peer);
            if (!queued) c->Send(data.data(), data.size());
        })
        .Await("closed", [&] { return cli.shutdown; });
    bool ran = sc.Run();
    ::close(listener);
    std::string why;
    if (!ran)
        why = "no end";
    else if (cli.reason != SSR_SOCKET_ERROR)
        why = "reason " + std::to_string(cli.reason);
    else if (cli.sendResults != 0)
        why = "send results for data that never arrived";
    if (cli.shutdown) delete c;
    return why;
}

TEST_F(UdsTest, SendsToAPeerThatIsGoneFailWithoutASignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued data" : "data sent at once");
        std::string path = dir + (queued ? "/queued" : "/direct");
        EXPECT_EXIT(
            {
                std::string why = send_to_gone_peer(path, queued);
                std::fprintf(stderr, "%s\n", why.c_str());
                std::_Exit(why.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

TEST_F(UdsTest, DataLeftByAPeerThatClosedWaitsWithoutKeepingTheLoopBusy) {
    Peer& lsn = NewPeer("listener");
    Peer& srv = NewPeer("server");
    Peer& cli = NewPeer("client");
    std::string path = dir + "/plugin";
    ISocket* l = Make(uds.get(), lsn);
    lsn.acceptAs = &srv;
    ISocket* c = Make(uds.get(), cli);
    Pause pause(iomux.get(), sc.get());
    double cpuBefore = 0, cpuDuring = 0;
    uint8_t buffer[3];
    sc->Do([&] {
          l->Bind(path.c_str(), 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults == 1; })
        .Do([&] { c->Connect(path.c_str()); })
        .Await("connected", [&] { return srv.accepted != nullptr && cli.connected; })
        .Do([&] {
            Own(srv.accepted, srv);
            srv.accepted->Send("bye", 3);
            srv.accepted->Shutdown();
        })
        .Await("server closed", [&] { return srv.shutdown; })
        .Do([&] {
            cpuBefore = thread_cpu_ms();
            pause.Start(300);
        })
        .Await("pause over", [&] { return pause.over; })
        .Do([&] {
            cpuDuring = thread_cpu_ms() - cpuBefore;
            c->Recv(buffer, sizeof(buffer));
        })
        .Await("data and close", [&] { return cli.recvResults == 1 && cli.shutdown; });
    CloseAll({&lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_LT(cpuDuring, 100.0) << "the loop was busy while the data waited";
    EXPECT_EQ(std::string(cli.received.begin(), cli.received.end()), "bye");
    EXPECT_EQ(cli.reason, SSR_REMOTE_CLOSED);
    EXPECT_EQ(cli.canceledBuffer, nullptr);
}

TEST_F(UdsTest, ConnectionsWaitingWhileTheUserAnswersLaterAreAllTaken) {
    Peer& lsn = NewPeer("listener");
    Peer& srv1 = NewPeer("server 1");
    Peer& srv2 = NewPeer("server 2");
    Peer& c1 = NewPeer("client 1");
    Peer& c2 = NewPeer("client 2");
    std::string path = dir + "/later";
    ISocket* l = Make(uds.get(), lsn);
    ISocket* a = Make(uds.get(), c1);
    ISocket* b = Make(uds.get(), c2);
    sc->Do([&] {
          l->Bind(path.c_str(), 0);
          l->Listen();
      })
        .Await("bound", [&] { return lsn.bindResults == 1; })
        .Do([&] {
            a->Connect(path.c_str());
            b->Connect(path.c_str());
        })
        .Await("first waiting", [&] { return lsn.listenResults == 1 && c1.connected && c2.connected; })
        .Do([&] { l->Accept(&srv1); }) // answered after the callback returned
        .Await("second waiting", [&] { return lsn.listenResults == 2; })
        .Do([&] {
            Own(srv1.accepted, srv1);
            l->Accept(&srv2);
            Own(srv2.accepted, srv2);
        });
    CloseAll({&c1, &c2, &srv1, &srv2, &lsn});
    ASSERT_TRUE(sc->Run());
    EXPECT_EQ(lsn.reason, SSR_NORMAL);
}

} // namespace
