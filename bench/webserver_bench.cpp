// The webserver answering GET through a plug-in on the same loop, measured by wrk beside nginx
// with one worker serving the same bytes (the driver is webserver_bench.py, started once the
// webserver is up): /bench/small (2 KB) and /bench/large (1 MiB, in plug-in messages of the
// largest size, each sent when the one before went out, as the plug-ins of the program do).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/service/clientsockets.h"
#include "client/service/tlssocket.h"
#include "client/webserver/webserver.h"
#include "client/webserver/webserver_message.h"

namespace {

// A plug-in that answers every GET of "/bench/small" and "/bench/large" with its body.
class BenchPlugin : public USocket, public IInstanceLog {
public:
    // The plug-in is both the socket's user and its log, so it has to outlive the socket. The two
    // bodies are kept as members because each Answer points at one of them; they must not change
    // while requests are being answered.
    BenchPlugin(IIoMux* iomux, ISocketProvider* uds, std::string small, std::string large)
        : small(std::move(small)), large(std::move(large)) {
        socket = uds->CreateSocket(iomux, this, this);
    }
    void Connect(const char* path) { socket->Connect(path); }
    const char* GetAppName() const override { return "bench"; }
    const char* GetAppDomain() const override { return ""; }

    // Announces the plug-in with its web root and then the path to register, both under the
    // plug-in's own connection id instead of a request's. The length 7 counts the six characters
    // of "/bench" and the terminating null. The last call starts the read cycle that
    // SocketRecvResult keeps going.
    void SocketConnectComplete(ISocket*) override {
        send = std::make_unique<WebserverMessage>(socket, this);
        recv = std::make_unique<WebserverMessage>(socket, this);
        send->Send("bench", WS_PLUGIN_CONNECTION_ID, WSM_SET_PLUGINS_WEB_ROOT, 2, "/bench", 7);
        ExtendedHeader h(this, 2);
        h.SetPathToRegister("/bench");
        h.Encode(WS_PLUGIN_CONNECTION_ID, nullptr);
        send->Send("bench", WS_PLUGIN_CONNECTION_ID, WSM_REGISTER, 0, h.Encoded(), h.EncodedSize());
        socket->Recv(recv->GetHeaderBuffer(), 12, false);
    }
    // The next piece of the answer, or its end.
    void SendPiece(uint32_t cid) {
        auto at = answers.find(cid);
        // A send result can still come in after WSM_SHUTDOWN_COMPLETE has erased the entry; there
        // is nothing left to send then.
        if (at == answers.end()) return;
        const std::string& body = *at->second.body;
        // The end is noticed one call after the last piece. If the 2048 bytes of the small body
        // fit one message, the first call moves offset to 2048 and the next WSM_SEND_RESULT finds
        // it equal to the size and closes the answer.
        if (at->second.offset == body.size()) {
            answers.erase(at);
            send->Send("bench", cid, WSM_MESSAGE_HANDLER_CLOSED, 0, nullptr, 0);
            return;
        }
        // With a limit of 65535 bytes, for example, the 1048576 bytes of the large body make 16
        // full pieces and a last one of 16 bytes.
        size_t n = std::min<size_t>(WS_MAX_DATA_SIZE, body.size() - at->second.offset);
        send->Send("bench", cid, WSM_SEND, 0, body.data() + at->second.offset, static_cast<uint32_t>(n));
        at->second.offset += n;
    }
    // A message takes one or two reads: 12 bytes of header, then as many bytes of data as the
    // header announces. inBody tells the two completions apart. A message without data is handled
    // right after its header with length 0, because buffer may still hold the data of an earlier
    // one.
    void SocketRecvResult(ISocket*, void*, size_t) override {
        if (!inBody && recv->GetDataSize() > 0) {
            buffer.resize(recv->GetDataSize());
            inBody = true;
            socket->Recv(buffer.data(), buffer.size(), false);
            return;
        }
        size_t length = inBody ? buffer.size() : 0;
        inBody = false;
        uint32_t cid = recv->GetConnectionId();
        switch (recv->GetMessageType()) {
        case WSM_GET_REQUEST: {
            ExtendedHeader request(this, 2);
            const std::string* body = &small;
            // A path with "large" anywhere in it gets the large body; everything else, a request
            // that does not decode included, gets the small one. The text is tested for null first
            // because std::string must not be built from a null pointer.
            if (request.Decode(cid, buffer.data(), length) && request.requestPath.text &&
                std::string(request.requestPath.text).find("large") != std::string::npos)
                body = &large;
            ExtendedHeader h(this, 2);
            h.SetTransferInfo(WSP_RESPONSE_BINARY, 0, body->size());
            uint8_t block[64];
            h.Encode(cid, block);
            send->Send("bench", cid, WSM_SEND_META_DATA, 0, block, h.EncodedSize());
            // The entry has to be there before SendPiece runs, which looks the answer up by its
            // connection id. Later pieces are driven by WSM_SEND_RESULT.
            answers[cid] = Answer{body, 0};
            SendPiece(cid);
            break;
        }
        case WSM_SEND_RESULT:
            SendPiece(cid);
            break;
        case WSM_SHUTDOWN_COMPLETE:
            answers.erase(cid);
            break;
        case WSM_REGISTER_RESULT:
            if (recv->GetFlags() != 0) std::fprintf(stderr, "bench: register failed %u\n", recv->GetFlags());
            registered = true;
            break;
        default:
            break;
        }
        // Asks for the next header; without this no further message would be read. It comes last
        // because it reuses the header buffer from which the id, type and flags above were taken.
        socket->Recv(recv->GetHeaderBuffer(), 12, false);
    }
    // Both message objects were made on this socket, so they go before it is deleted. The null
    // pointer turns a later Close into a no-op.
    void SocketShutdown(ISocket* s, socket_shutdown_reason_t) override {
        send.reset();
        recv.reset();
        delete s;
        socket = nullptr;
    }
    void SocketRecvCanceled(ISocket*, void*) override {}
    void Close() {
        if (socket) socket->Shutdown();
    }

    // One answer under way: body points at small or large of the plug-in and owns nothing, offset
    // counts the bytes already handed to Send.
    struct Answer {
        const std::string* body;
        size_t offset;
    };
    ISocket* socket;
    std::string small, large;
    std::map<uint32_t, Answer> answers;
    std::unique_ptr<WebserverMessage> send, recv;
    std::vector<uint8_t> buffer;
    bool inBody = false;
    bool registered = false;
};

// Runs the driver once the webserver is up; ends the loop when the driver ends.
class Runner : public UWebserver, public UIoContext {
public:
    void WebserverPorts(uint16_t http, uint16_t) override {
        if (http == 0) return;
        plugin->Connect(socketPath.c_str());
        // The pipe carries no data and only reports the driver's end: the child's copy of the
        // write end stays open across execl and closes when the process exits. A close-on-exec
        // flag on it would raise the notification as soon as the driver starts.
        int ends[2];
        if (pipe(ends) != 0) return;
        pid = fork();
        if (pid == 0) {
            ::close(ends[0]);
            std::string port = std::to_string(http);
            execl("/usr/bin/python3", "python3", DRIVER_SCRIPT, port.c_str(), folder.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when execl failed. _exit skips the exit handlers and stdio buffers
            // copied from the parent; the 127 comes back through waitpid as the exit code.
            _exit(127);
        }
        ::close(ends[1]);
        fd = ends[0];
        iomux->FDRegister(fd, this, false);
    }
    void IoContextNotify(bool, bool, int) override {
        // Unregistered before the close, so that the loop does not keep a descriptor number the
        // system may hand out again.
        iomux->FDUnregister(this);
        ::close(fd);
        fd = -1;
        int status = 0;
        waitpid(pid, &status, 0);
        // A driver ended by a signal has no exit status and counts as 1.
        exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        plugin->Close();
        iomux->Shutdown();
    }
    IIoMux* iomux = nullptr;
    BenchPlugin* plugin = nullptr;
    std::string socketPath, folder;
    pid_t pid = -1;
    int exitCode = 1;
};

} // namespace

int main() {
    // Raises the soft limit on open files to the hard one, since every connection of the load
    // takes a descriptor. The driver inherits the limit through fork and exec.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    char pattern[] = "/tmp/webserver_bench_XXXXXX";
    std::string dir = mkdtemp(pattern);
    std::string small(2048, 's'), large(1 << 20, 'l');
    // The same bytes are also written as files into the folder whose path the driver gets.
    for (auto* body : {&small, &large}) {
        std::string file = dir + (body == &small ? "/small" : "/large");
        if (FILE* f = std::fopen(file.c_str(), "w")) {
            std::fwrite(body->data(), 1, body->size(), f);
            std::fclose(f);
        }
    }
    std::unique_ptr<IIoMux> iomux(IIoMux::Create(1900));
    std::unique_ptr<ISocketProvider> tcp(CreateTCPSocketProvider()), uds(CreateUDSocketProvider());
    std::unique_ptr<ISocketProvider> tls(CreateTLSSocketProvider(tcp.get()));
    AppServiceArgs args;
    args.webserver = dir + "/sock/webserver";
    args.httpPort = 0;
    args.httpsPort = 0;
    auto server = std::make_unique<Webserver>(iomux.get(), tcp.get(), tls.get(), uds.get(), &args);
    server->SetLocalOnly(true);
    BenchPlugin plugin(iomux.get(), uds.get(), small, large);
    Runner runner;
    runner.iomux = iomux.get();
    runner.plugin = &plugin;
    runner.socketPath = *args.webserver;
    runner.folder = dir;
    server->Start(&runner);
    iomux->Run();
    // The webserver goes first, while the loop and the socket providers it was given still exist
    // and before its folder is removed.
    server.reset();
    std::filesystem::remove_all(dir);
    return runner.exitCode;
}
