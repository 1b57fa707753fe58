#include "platform/headsetlibs/feeder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/headsetlibs/backend.h"

namespace headsetlibs {
namespace {

class Parser {
public:
    explicit Parser(const std::string& text) : s(text) {}
    bool Object(std::map<std::string, FeederValue>& out) {
        Blank();
        if (!Take('{')) return false;
        Blank();
        if (Take('}')) return End();
        for (;;) {
            std::string key;
            FeederValue value;
            Blank();
            if (!String(key)) return false;
            Blank();
            if (!Take(':')) return false;
            Blank();
            if (!Value(value)) return false;
            out[key] = value;
            Blank();
            if (Take('}')) return End();
            if (!Take(',')) return false;
        }
    }

private:
    bool End() {
        Blank();
        return at == s.size();
    }
    void Blank() {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\t' || s[at] == '\r' || s[at] == '\n')) at++;
    }
    bool Take(char c) {
        if (at < s.size() && s[at] == c) {
            at++;
            return true;
        }
        return false;
    }
    bool Word(const char* w) {
        const size_t n = std::strlen(w);
        if (s.compare(at, n, w) != 0) return false;
        at += n;
        return true;
    }
    static int Hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool String(std::string& out) {
        if (!Take('"')) return false;
        while (at < s.size()) {
            const char c = s[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= s.size()) return false;
            const char e = s[at++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'u': {
                if (at + 4 > s.size()) return false;
                unsigned code = 0;
                for (int i = 0; i < 4; i++) {
                    const int h = Hex(s[at++]);
                    if (h < 0) return false;
                    code = code * 16 + unsigned(h);
                }
                // Device names are kept as UTF-8; surrogates have no place in them.
                if (code >= 0xD800 && code < 0xE000) return false;
                if (code < 0x80) {
                    out += char(code);
                } else if (code < 0x800) {
                    out += char(0xC0 | (code >> 6));
                    out += char(0x80 | (code & 0x3F));
                } else {
                    out += char(0xE0 | (code >> 12));
                    out += char(0x80 | ((code >> 6) & 0x3F));
                    out += char(0x80 | (code & 0x3F));
                }
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }
    bool Value(FeederValue& v) {
        if (at < s.size() && s[at] == '"') {
            v.isText = true;
            return String(v.text);
        }
        if (Word("true")) {
            v.number = 1;
            return true;
        }
        if (Word("false")) {
            v.number = 0;
            return true;
        }
        const bool negative = Take('-');
        size_t digits = 0;
        long long n = 0;
        while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
            if (++digits > 12) return false; // far beyond any id or count
            n = n * 10 + (s[at++] - '0');
        }
        if (!digits) return false;
        v.number = negative ? -n : n;
        return true;
    }

    const std::string& s;
    size_t at = 0;
};

std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(static_cast<unsigned char>(c)));
            out += buffer;
        } else {
            out += c;
        }
    }
    return out + "\"";
}
std::string Error(const std::string& text) {
    return "{\"ok\":false,\"error\":" + Quote(text) + "}";
}
const std::string kOk = "{\"ok\":true}";

bool MakerOf(const std::string& name, Maker& out) {
    for (Maker m : {Maker::Yealink, Maker::Jabra, Maker::Spokes})
        if (name == MakerName(m)) {
            out = m;
            return true;
        }
    return false;
}

class Feeder {
public:
    static std::unique_ptr<Feeder> Open(const std::string& path) {
        if (path.size() >= sizeof(sockaddr_un::sun_path)) return nullptr;
        struct stat st;
        if (::lstat(path.c_str(), &st) == 0) {
            if (!S_ISSOCK(st.st_mode)) {
                std::fprintf(stderr, "HID feeder: %s is not a socket, left alone\n", path.c_str());
                return nullptr;
            }
            ::unlink(path.c_str()); // left by an earlier run
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return nullptr;
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        // Owner-only from the start: no moment in which another user could connect.
        const mode_t old = ::umask(0177);
        const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::umask(old);
        int wake[2];
        if (bound != 0 || ::listen(fd, 4) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
            std::fprintf(stderr, "HID feeder: cannot serve %s: %s\n", path.c_str(), std::strerror(errno));
            ::close(fd);
            return nullptr;
        }
        std::fprintf(stderr, "HID feeder serving %s\n", path.c_str());
        return std::unique_ptr<Feeder>(new Feeder(path, fd, wake[0], wake[1]));
    }
    ~Feeder() {
        const char c = 0;
        (void)!::write(wakeWrite, &c, 1);
        thread.join();
        ::unlink(path.c_str());
        ::close(listener);
        ::close(wakeRead);
        ::close(wakeWrite);
    }

private:
    Feeder(std::string p, int l, int r, int w) : path(std::move(p)), listener(l), wakeRead(r), wakeWrite(w) {
        thread = std::thread([this] { Run(); });
    }
    void Run() {
        for (;;) {
            pollfd fds[2] = {{listener, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return;
            const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            ucred cred{};
            socklen_t length = sizeof cred;
            if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0 && cred.uid == ::geteuid()) {
                if (!Serve(client)) {
                    ::close(client);
                    return;
                }
            }
            ::close(client);
        }
    }
    // False when the feeder stops.
    bool Serve(int client) {
        std::string pending;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{client, POLLIN, 0}, {wakeRead, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents) return false;
            const ssize_t n = ::read(client, buffer, sizeof buffer);
            if (n <= 0) return true;
            pending.append(buffer, size_t(n));
            if (pending.size() > 65536) return true; // no line is that long
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos) {
                const std::string reply = RunFeederLine(pending.substr(0, end)) + "\n";
                pending.erase(0, end + 1);
                size_t sent = 0;
                while (sent < reply.size()) {
                    const ssize_t w = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                    if (w <= 0) return true;
                    sent += size_t(w);
                }
            }
        }
    }

    const std::string path;
    const int listener, wakeRead, wakeWrite;
    std::thread thread;
};

} // namespace

bool ParseFeederLine(const std::string& line, std::map<std::string, FeederValue>& out) {
    return Parser(line).Object(out);
}

std::string RunFeederLine(const std::string& line) {
    std::map<std::string, FeederValue> r;
    if (!ParseFeederLine(line, r)) return Error("not a JSON object");
    auto text = [&](const char* key) { return r.count(key) && r[key].isText ? r[key].text : std::string(); };
    auto number = [&](const char* key, long long fallback) {
        return r.count(key) && !r[key].isText ? r[key].number : fallback;
    };
    auto u16 = [&](const char* key) {
        return r.count(key) && !r[key].isText && r[key].number >= 0 && r[key].number <= 0xFFFF;
    };
    ISimulator& sim = GetSimulator();
    const std::string op = text("op");
    const std::string id = text("id");
    if (op == "attach") {
        if (id.empty() || !u16("vendor") || !u16("product")) return Error("attach needs id, vendor and product");
        const uint16_t n = sim.Attach(id, uint16_t(number("vendor", 0)), uint16_t(number("product", 0)), text("name"));
        return "{\"ok\":true,\"device\":" + std::to_string(n) + "}";
    }
    if (op == "detach") return sim.Detach(id) ? kOk : Error("no such device");
    if (op == "report") {
        const long long value = number("value", -1);
        if (!u16("usage") || value < 0 || value > 255) return Error("report needs usage and value");
        return sim.Report(id, uint16_t(number("usage", 0)), uint8_t(value)) ? kOk : Error("no such device");
    }
    if (op == "fail") {
        const std::string what = text("what");
        if (what == "lock") {
            const long long times = number("times", -1);
            if (times < 0 || times > 1000000) return Error("lock needs times");
            sim.RefuseLock(unsigned(times));
            return kOk;
        }
        Maker maker;
        if (what == "initialize" && MakerOf(text("library"), maker)) {
            sim.SetInitializeFails(maker, number("on", 1) != 0);
            return kOk;
        }
        return Error("unknown failure");
    }
    if (op == "idle") {
        const long long ms = number("ms", 10000);
        if (ms < 0 || ms > 600000) return Error("ms out of range");
        return sim.WaitUntilIdle(std::chrono::milliseconds(ms)) ? kOk : Error("still busy");
    }
    if (op == "recorded") {
        const std::string library = text("library"), operation = text("operation");
        std::string rows;
        for (const RecordedCall& c : operation.empty() ? sim.Recorded() : sim.Recorded(operation)) {
            if (!library.empty() && c.library != library) continue;
            if (!rows.empty()) rows += ',';
            rows += '[';
            rows += Quote(c.library);
            rows += ',';
            rows += Quote(c.operation);
            for (const std::string& a : c.args) {
                rows += ',';
                rows += Quote(a);
            }
            rows += ']';
        }
        return "{\"ok\":true,\"calls\":[" + rows + "]}";
    }
    return Error("unknown op");
}

void StartFeeder() {
    static std::once_flag once;
    static std::unique_ptr<Feeder> feeder;
    std::call_once(once, [] {
        const char* path = std::getenv("TABULO_HID_FEEDER");
        if (path && *path) feeder = Feeder::Open(path);
    });
}

} // namespace headsetlibs
