// TLS sockets on the event loop beside blocking OpenSSL over a socket pair: bulk throughput, and
// full and resumed handshakes per second (each with a one-byte exchange, which also carries the
// session tickets). The certificate is the program's own kind: self-signed RSA 2048.

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <memory>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/service/openssl.h"
#include "client/service/tlssocket.h"

#include "bench/socket_support.h"

namespace {

constexpr size_t CHUNK = 64 * 1024;
constexpr size_t UNIT = 1024 * 1024; // bytes per iteration of the bulk benchmarks

using bench::BulkPump;
using bench::QuietLog;

// The certificate of every benchmark, trusted through SSL_CERT_FILE.
struct Identity {
    std::string pem, certFile, keyFile, dir;
    Identity() {
        size_t length = 0;
        auto blob = GetSSLProvider()->CreateCertificate(nullptr, &length, 0);
        pem.assign(reinterpret_cast<char*>(blob.get()), length);
        char name[] = "/tmp/tabulo-tls-bench-XXXXXX";
        dir = mkdtemp(name);
        certFile = dir + "/cert.pem";
        keyFile = dir + "/key.pem";
        size_t split = pem.find("-----BEGIN PRIVATE KEY-----");
        write(certFile, pem.substr(0, split));
        write(keyFile, pem.substr(split));
        setenv("SSL_CERT_FILE", certFile.c_str(), 1);
    }
    ~Identity() {
        unlink(certFile.c_str());
        unlink(keyFile.c_str());
        rmdir(dir.c_str());
    }
    static void write(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        fwrite(text.data(), 1, text.size(), f);
        fclose(f);
    }
    static Identity& Get() {
        static Identity identity;
        return identity;
    }
};

const uint8_t* bytes(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// ---- ours: TLS sockets on the event loop

struct Loop {
    std::unique_ptr<IIoMux> iomux{IIoMux::Create(0)};
    std::unique_ptr<ClientTCPSocketProvider> tcp{CreateTCPSocketProvider()};
    std::unique_ptr<TLSSocketProvider> tls{CreateTLSSocketProvider(tcp.get())};
    QuietLog log;
    std::unique_ptr<SSLSocketContext> serverContext{GetSSLProvider()->CreateSSLSocketContext(&log)};
    Loop() {
        const auto& pem = Identity::Get().pem;
        serverContext->SetServerCertificate(bytes(pem), pem.size(), nullptr);
    }
};

void BM_TlsBulk_Ours(benchmark::State& state) {
    Loop loop;
    {
        std::unique_ptr<SSLSocketContext> clientContext(GetSSLProvider()->CreateSSLSocketContext(&loop.log));
        BulkPump pump(state, loop.iomux.get(), CHUNK, UNIT, "localhost");
        pump.Start(loop.tls->CreateSocket(loop.iomux.get(), &pump, &loop.log, false, loop.serverContext.get()),
                   loop.tls->CreateSocket(loop.iomux.get(), &pump, &loop.log, false, clientContext.get()));
        loop.iomux->Run();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UNIT));
}

// One connection per iteration: connect, a byte there and back, close on both ends.
class HandshakeDriver : public USocket {
public:
    HandshakeDriver(benchmark::State& state, Loop& loop, bool resume) : state(state), loop(loop), resume(resume) {
        listener = loop.tls->CreateSocket(loop.iomux.get(), this, &loop.log, false, loop.serverContext.get());
        listener->Bind("127.0.0.1", 0);
        listener->Listen();
    }
    ~HandshakeDriver() { delete listener; }

    void SocketBindResult(ISocket*, const char*, uint16_t port) override {
        address = "127.0.0.1:" + std::to_string(port);
        Next();
    }
    void SocketListenResult(ISocket* s, const char*, uint16_t) override { s->Accept(this); }
    void SocketAcceptComplete(ISocket* s) override {
        server = s;
        server->Recv(&serverByte, 1);
    }
    void SocketConnectComplete(ISocket*) override {
        client->Recv(&clientByte, 1);
        client->Send("p", 1);
    }
    void SocketRecvResult(ISocket* s, void*, size_t) override {
        if (s == server) {
            server->Send("q", 1);
            server->Recv(&serverByte, 1); // sees the close
        } else {
            if (resume) resumed += static_cast<TLSSocket*>(client)->SessionResumed() ? 1 : 0;
            client->Shutdown();
        }
    }
    void SocketShutdown(ISocket* s, socket_shutdown_reason_t) override {
        if (s == listener) {
            loop.iomux->Shutdown();
            return;
        }
        delete s;
        if (s == client) client = nullptr;
        if (s == server) server = nullptr;
        if (!client && !server) Next();
    }
    void SocketRecvCanceled(ISocket*, void*) override {}

    int resumed = 0;

private:
    void Next() {
        if (!state.KeepRunning()) {
            listener->Shutdown();
            return;
        }
        if (!resume || !clientContext) {
            // A fresh cache for every full handshake, made outside the measurement.
            state.PauseTiming();
            clientContext.reset(GetSSLProvider()->CreateSSLSocketContext(&loop.log));
            delete GetSSLProvider()->CreateSSLInstance(&loop.log, false, "warm-up", clientContext.get(), nullptr);
            state.ResumeTiming();
        }
        client = loop.tls->CreateSocket(loop.iomux.get(), this, &loop.log, false, clientContext.get());
        client->Connect(address.c_str(), "localhost");
    }

    benchmark::State& state;
    Loop& loop;
    bool resume;
    std::unique_ptr<SSLSocketContext> clientContext;
    std::string address;
    ISocket* listener = nullptr;
    ISocket* client = nullptr;
    ISocket* server = nullptr;
    uint8_t clientByte = 0, serverByte = 0;
};

void BM_TlsHandshake_Ours(benchmark::State& state) {
    Loop loop;
    bool resume = state.range(0) == 1;
    int resumed = 0;
    {
        HandshakeDriver driver(state, loop, resume);
        loop.iomux->Run();
        resumed = driver.resumed;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(resume ? "resumed " + std::to_string(resumed) + "/" + std::to_string(state.iterations()) : "full");
}

// ---- anchor: blocking OpenSSL over a socket pair, the server on a second thread

struct BlockingPeer {
    std::unique_ptr<SSL_CTX, SslFree> serverCtx{SSL_CTX_new(TLS_server_method())};
    std::unique_ptr<SSL_CTX, SslFree> clientCtx{SSL_CTX_new(TLS_client_method())};
    BlockingPeer() {
        const Identity& id = Identity::Get();
        SSL_CTX_use_certificate_file(serverCtx.get(), id.certFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(serverCtx.get(), id.keyFile.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_load_verify_locations(clientCtx.get(), id.certFile.c_str(), nullptr);
        SSL_CTX_set_verify(clientCtx.get(), SSL_VERIFY_PEER, nullptr);
        // The suites of our profiles.
        for (SSL_CTX* c : {serverCtx.get(), clientCtx.get()})
            SSL_CTX_set_ciphersuites(c, "TLS_AES_256_GCM_SHA384:TLS_AES_128_GCM_SHA256");
    }
};

void BM_TlsBulk_Blocking(benchmark::State& state) {
    BlockingPeer peer;
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(peer.clientCtx.get()));
        SSL_set_fd(ssl.get(), pair[0]);
        SSL_set1_host(ssl.get(), "localhost");
        if (SSL_connect(ssl.get()) != 1) return;
        std::vector<uint8_t> chunk(CHUNK, 0x33);
        while (!stop.load(std::memory_order_relaxed))
            if (SSL_write(ssl.get(), chunk.data(), static_cast<int>(chunk.size())) <= 0) break;
    });
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(peer.serverCtx.get()));
    SSL_set_fd(ssl.get(), pair[1]);
    bool up = SSL_accept(ssl.get()) == 1;
    std::vector<uint8_t> buffer(CHUNK);
    size_t pending = 0;
    for (auto _ : state) {
        while (up && pending < UNIT) {
            int n = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
            if (n <= 0) break;
            pending += static_cast<size_t>(n);
        }
        pending -= std::min(pending, UNIT);
    }
    stop = true;
    ::shutdown(pair[1], SHUT_RDWR); // unblocks the writer
    writer.join();
    ::close(pair[0]);
    ::close(pair[1]);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * UNIT));
}

void BM_TlsHandshake_Blocking(benchmark::State& state) {
    BlockingPeer peer;
    bool resume = state.range(0) == 1;
    SSL_SESSION* session = nullptr;
    int resumed = 0;
    for (auto _ : state) {
        int pair[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
        std::thread server([&] {
            std::unique_ptr<SSL, SslFree> ssl(SSL_new(peer.serverCtx.get()));
            SSL_set_fd(ssl.get(), pair[1]);
            char byte;
            if (SSL_accept(ssl.get()) == 1 && SSL_read(ssl.get(), &byte, 1) == 1) {
                SSL_write(ssl.get(), "q", 1);
                SSL_read(ssl.get(), &byte, 1); // the close
                SSL_shutdown(ssl.get());
            }
        });
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(peer.clientCtx.get()));
        SSL_set_fd(ssl.get(), pair[0]);
        SSL_set1_host(ssl.get(), "localhost");
        SSL_set_tlsext_host_name(ssl.get(), "localhost");
        if (resume && session) SSL_set_session(ssl.get(), session);
        char byte;
        if (SSL_connect(ssl.get()) == 1 && SSL_write(ssl.get(), "p", 1) == 1 && SSL_read(ssl.get(), &byte, 1) == 1) {
            resumed += SSL_session_reused(ssl.get());
            if (resume) {
                SSL_SESSION_free(session);
                session = SSL_get1_session(ssl.get());
            }
            SSL_shutdown(ssl.get());
        }
        ssl.reset();
        server.join();
        ::close(pair[0]);
        ::close(pair[1]);
    }
    SSL_SESSION_free(session);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(resume ? "resumed " + std::to_string(resumed) + "/" + std::to_string(state.iterations()) : "full");
}

} // namespace

BENCHMARK(BM_TlsBulk_Ours)->UseRealTime();
BENCHMARK(BM_TlsBulk_Blocking)->UseRealTime(); // the writer runs on a second thread
BENCHMARK(BM_TlsHandshake_Ours)->Arg(0)->Arg(1)->UseRealTime();
BENCHMARK(BM_TlsHandshake_Blocking)->Arg(0)->Arg(1)->UseRealTime();

BENCHMARK_MAIN();
