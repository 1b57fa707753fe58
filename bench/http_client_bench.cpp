// The HTTP client beside libcurl's easy interface against one local nginx: downloads of a 4 MB
// file (sized, chunked, over TLS) in MB/s, and small requests per second on a kept-alive
// connection. Both clients reuse their connection and verify the server's certificate.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "client/core/debug.h"
#include "client/service/clientsockets.h"
#include "client/service/http_client.h"
#include "client/service/tlssocket.h"

#include "bench/socket_support.h"
#include "tests/support/loopback.h"

namespace {

constexpr size_t FILE_SIZE = 4 << 20;

using bench::QuietLog;

using kolt_test::Connects;
using kolt_test::FreePort;

// nginx on two free ports (plain, TLS) with a certificate for 127.0.0.1 made by openssl, which
// both clients trust; the sub filter serves the same file chunked.
struct Server {
    std::string dir;
    // Chosen in the member initialisers, so both ports are known when the constructor body writes
    // them into nginx.conf.
    uint16_t plain = FreePort(), tls = FreePort();
    pid_t pid = -1;
    bool ok = false;

    Server() {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char name[] = "/tmp/tabulo-http-bench-XXXXXX";
        dir = mkdtemp(name);
        std::filesystem::create_directories(dir + "/www");
        std::ofstream(dir + "/www/big") << std::string(FILE_SIZE, 'x');
        std::ofstream(dir + "/www/small") << "ok";
        std::string cmd =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=bench "
            "-addext subjectAltName=IP:127.0.0.1 -keyout " +
            dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null";
        // Without a certificate nothing is forked: ok stays false, which both benchmarks check,
        // and pid stays -1, so the destructor only removes the directory.
        if (std::system(cmd.c_str()) != 0) return;
        // Our client is handed no certificate path, unlike curl with CURLOPT_CAINFO, so its trust
        // comes from the environment. Ours calls Get() before it builds a Driver, which puts this
        // first.
        setenv("SSL_CERT_FILE", (dir + "/cert.pem").c_str(), 1);
        // With no daemon and no master process, the forked child is itself the server, so one
        // signal and one waitpid end it. The high keepalive_requests stops nginx from closing the
        // connection in mid-run. The sub filter's text never occurs in the files, so bodies stay
        // the same, but nginx can no longer announce a length and sends chunks.
        std::ofstream(dir + "/nginx.conf")
            << "worker_processes 1;\nmaster_process off;\ndaemon off;\npid " << dir << "/pid;\nerror_log " << dir
            << "/error.log;\nevents { worker_connections 64; }\nhttp {\n access_log off;\n keepalive_requests "
               "1000000;\n"
            << " client_body_temp_path " << dir << "/b;\n proxy_temp_path " << dir << "/p;\n fastcgi_temp_path " << dir
            << "/f;\n uwsgi_temp_path " << dir << "/u;\n scgi_temp_path " << dir << "/s;\n"
            << " server {\n  listen 127.0.0.1:" << plain << ";\n  listen 127.0.0.1:" << tls
            << " ssl;\n  ssl_certificate " << dir << "/cert.pem;\n  ssl_certificate_key " << dir << "/key.pem;\n  root "
            << dir << "/www;\n"
            << "  location /chunked/ { alias " << dir
            << "/www/; sub_filter 'NOT-IN-THE-FILE' 'x'; sub_filter_types *; }\n"
            << " }\n}\n";
        pid = fork();
        if (pid == 0) {
            execl("/usr/sbin/nginx", "nginx", "-e", (dir + "/error.log").c_str(), "-p", dir.c_str(), "-c",
                  (dir + "/nginx.conf").c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit keeps the child from running the parent's exit
            // handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        // Polls up to 500 times with 10 ms pauses, so about 5 seconds plus the connection
        // attempts, and needs both ports to answer.
        for (int i = 0; i < 500 && !ok; i++) {
            ok = Connects(plain) && Connects(tls);
            if (!ok) usleep(10000);
        }
    }
    ~Server() {
        // The guard matters: kill with -1 would signal every process this user may signal. Waiting
        // before remove_all means nginx is gone when its files are deleted.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::filesystem::remove_all(dir);
    }
    std::string Url(bool secure) const {
        return std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(secure ? tls : plain);
    }
    static Server& Get() {
        static Server server;
        return server;
    }
};

// ---- ours: one client on the event loop, one request after the other

class Driver : public UHTTPClient {
public:
    Driver(benchmark::State& state, std::string path, bool secure) : state(state), path(std::move(path)) {
        client.reset(IHTTPClient::Create(iomux.get(), tcp.get(), tls.get(), this, &log));
        client->Connect(Server::Get().Url(secure).c_str());
        buffer.resize(64 * 1024);
    }
    // Blocks until HTTPClientShutdown stops the loop; the client is released only afterwards, not
    // from inside one of its own callbacks.
    void Run() {
        iomux->Run();
        client.reset();
    }

    void HTTPClientConnectComplete(IHTTPClient*) override { Next(); }
    // Also the normal end, after Next() asked for it. Any other reason marks the benchmark as
    // failed, and either way the loop must stop or Run() would never return.
    void HTTPClientShutdown(IHTTPClient*, uint32_t reason) override {
        if (reason != HTTP_SHUTDOWN_NORMAL) state.SkipWithError(http_shutdown_reason_text(reason));
        iomux->Shutdown();
    }
    void HTTPClientSendResult(IHTTPClient*) override {}
    // Each part overwrites the same buffer, since only the byte count is kept. The last part is
    // counted as well before the next request starts.
    void HTTPClientRecvResult(IHTTPClient* c, void*, size_t length, bool complete) override {
        bytes += length;
        if (!complete) {
            c->Recv(buffer.data(), buffer.size(), true);
            return;
        }
        Next();
    }
    void HTTPClientRecvCanceled(IHTTPClient*, void*) override {}
    void HTTPClientRequestComplete(IHTTPClient* c) override { c->Recv(buffer.data(), buffer.size(), true); }

    size_t bytes = 0;

private:
    // KeepRunning stands in for the usual range loop because one iteration spans several
    // callbacks. Its first call comes after the connection is up and starts the clock, so our
    // connection set-up is not timed.
    void Next() {
        if (!state.KeepRunning()) {
            client->Shutdown();
            return;
        }
        client->SetRequestType(HTTP_CLIENT_GET, path.c_str());
        client->Send(nullptr, 0, false);
    }

    benchmark::State& state;
    std::string path;
    QuietLog log;
    // Order matters from here on: the TLS provider is built on tcp, and reverse destruction takes
    // the client down before the providers and the loop.
    std::unique_ptr<IIoMux> iomux{IIoMux::Create(0)};
    std::unique_ptr<ClientTCPSocketProvider> tcp{CreateTCPSocketProvider()};
    std::unique_ptr<TLSSocketProvider> tls{CreateTLSSocketProvider(tcp.get())};
    std::unique_ptr<IHTTPClient> client;
    std::vector<char> buffer;
};

void Ours(benchmark::State& state, const char* path, bool secure) {
    if (!Server::Get().ok) {
        state.SkipWithError("nginx did not start");
        return;
    }
    Driver driver(state, path, secure);
    driver.Run();
    state.SetBytesProcessed(static_cast<int64_t>(driver.bytes));
    state.SetItemsProcessed(state.iterations());
}

// ---- libcurl's easy interface: one handle, its connection kept

size_t discard(char*, size_t size, size_t count, void* bytes) {
    *static_cast<size_t*>(bytes) += size * count;
    // Any other value than the size offered makes libcurl abort the transfer with a write error.
    return size * count;
}

void Curl(benchmark::State& state, const char* path, bool secure) {
    Server& server = Server::Get();
    if (!server.ok) {
        state.SkipWithError("nginx did not start");
        return;
    }
    // The handle holds the connection cache, so using one for all iterations is what keeps the
    // connection alive between them.
    CURL* curl = curl_easy_init();
    size_t bytes = 0;
    std::string url = server.Url(secure) + path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bytes);
    // libcurl copies string options, so the temporary path may end with this statement.
    curl_easy_setopt(curl, CURLOPT_CAINFO, (server.dir + "/cert.pem").c_str());
    // curl_easy_setopt is variadic and reads a long here, hence the 64L; the size equals the
    // Driver's 64 KB buffer.
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 64L * 1024);
    for (auto _ : state) {
        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) {
            state.SkipWithError(curl_easy_strerror(rc));
            break;
        }
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Each pair shares a case name, giving Ours/download_plain beside Curl/download_plain. Real time
// is needed because much of a request is spent waiting for nginx, another process, whose work this
// process's CPU time would leave out.
BENCHMARK_CAPTURE(Ours, download_plain, "/big", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Curl, download_plain, "/big", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, download_chunked, "/chunked/big", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Curl, download_chunked, "/chunked/big", false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Ours, download_tls, "/big", true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Curl, download_tls, "/big", true)->Unit(benchmark::kMillisecond)->UseRealTime();
// The small file has two bytes, so these two measure the cost of a request rather than throughput.
BENCHMARK_CAPTURE(Ours, keepalive_requests, "/small", false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(Curl, keepalive_requests, "/small", false)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
