#include "platform/credstore/credstore.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

namespace {

constexpr const char* FILE_NAME = "credentials";
constexpr size_t MAX_FILE_SIZE = 1 << 20;

// One line per secret: the name and the value in lower-case hexadecimal, separated by a blank.
// Hexadecimal keeps any byte of a name or value from ending a line or a field.
std::string to_hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool from_hex(const std::string& text, std::string& out) {
    if (text.size() % 2) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = hex_digit(text[i]), low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out += char(high << 4 | low);
    }
    return true;
}

bool write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The folder exists, is ours and is closed to others afterwards.
bool private_folder(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        // A missing parent: create the chain.
        for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
            ::mkdir(folder.substr(0, slash).c_str(), 0700);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    if (st.st_mode & 077) return ::chmod(folder.c_str(), 0700) == 0;
    return true;
}

} // namespace

CredentialStore::CredentialStore(std::string f) : folder(std::move(f)), service(folder) {
    path = folder + "/" + FILE_NAME;
    Load();
    if (service.Available()) MoveToService();
}

void CredentialStore::MoveToService() {
    std::map<std::string, std::string> rest;
    for (const auto& [name, value] : entries)
        if (!service.Store(to_hex(name), to_hex(value))) rest.emplace(name, value);
    // kept in the file until the file no longer holds them: a failed rewrite moves them again
    if (rest.size() != entries.size() && Save(rest)) entries = std::move(rest);
}

void CredentialStore::Load() {
    entries.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        size_t(st.st_size) > MAX_FILE_SIZE) {
        ::close(fd);
        return;
    }
    if (st.st_mode & 077) ::fchmod(fd, 0600);
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
        if (text.size() > MAX_FILE_SIZE) break;
    }
    ::close(fd);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        size_t blank = line.find(' ');
        std::string name, value;
        if (blank == std::string::npos || !from_hex(line.substr(0, blank), name) ||
            !from_hex(line.substr(blank + 1), value))
            continue; // a damaged line costs only its own secret
        entries.emplace(std::move(name), std::move(value));
    }
}

bool CredentialStore::Save(const std::map<std::string, std::string>& next) {
    if (!private_folder(folder)) return false;
    std::string text;
    for (const auto& [name, value] : next) text += to_hex(name) + " " + to_hex(value) + "\n";
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC); // 0600, created exclusively
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        return false;
    }
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<std::string> CredentialStore::Get(const std::string& name) const {
    std::string value;
    if (auto kept = service.Lookup(to_hex(name)); kept && from_hex(*kept, value)) return value;
    auto it = entries.find(name);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

bool CredentialStore::Set(const std::string& name, const std::string& value) {
    if (service.Store(to_hex(name), to_hex(value))) {
        // no older value left behind in the file
        return DropFromFile(name);
    }
    auto it = entries.find(name);
    if (it != entries.end() && it->second == value) return true;
    std::map<std::string, std::string> next = entries;
    next[name] = value;
    if (!Save(next)) return false;
    entries = std::move(next);
    return true;
}

bool CredentialStore::Remove(const std::string& name) {
    if (service.Available() && !service.Clear(to_hex(name))) return false;
    return DropFromFile(name);
}

bool CredentialStore::DropFromFile(const std::string& name) {
    if (!entries.count(name)) return true;
    std::map<std::string, std::string> next = entries;
    next.erase(name);
    if (!Save(next)) return false;
    entries = std::move(next);
    return true;
}

std::vector<std::string> CredentialStore::Names(const std::string& prefix) const {
    std::set<std::string> names;
    for (auto it = entries.lower_bound(prefix); it != entries.end() && it->first.compare(0, prefix.size(), prefix) == 0;
         ++it)
        names.insert(it->first);
    for (const std::string& hex : service.Names()) {
        std::string name;
        if (from_hex(hex, name) && name.compare(0, prefix.size(), prefix) == 0) names.insert(name);
    }
    return {names.begin(), names.end()};
}
