#include "client/app/localstorage.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "client/core/datadir.h"
#include "client/core/debug.h"

namespace {

constexpr const char* CONFIG_FILE = "config.json";
constexpr const char* CONFIG_FALLBACK_FILE = "config_.json";
constexpr const char* MEMBER = "localStorage";

using json = nlohmann::ordered_json;

// The root object of a configuration file; false when it is missing, empty or not a JSON object.
bool read_root(const std::string& path, json& root) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().empty()) return false;
    json parsed = json::parse(text.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return false;
    root = std::move(parsed);
    return true;
}

bool make_folder(const std::string& path) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// Replaces the file with the text in one step, so that a crash never leaves half a file.
bool write_file(const std::string& path, const std::string& text) {
    std::string tmp = path + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const char* p = text.data();
    size_t left = text.size();
    while (left) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    bool ok = fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

} // namespace

LocalStorage::LocalStorage(std::string folder) : folder(std::move(folder)) {
    file = this->folder + "/" + CONFIG_FILE;
    Load();
}

void LocalStorage::Load() {
    json root;
    if (!read_root(file, root) && !read_root(folder + "/" + CONFIG_FALLBACK_FILE, root)) return;
    auto it = root.find(MEMBER);
    if (it == root.end() || !it->is_object()) return;
    for (auto& [key, value] : it->items())
        if (value.is_string()) entries.emplace(key, value.get<std::string>());
}

bool LocalStorage::Save() const {
    // Members of the file that belong to others stay as they are on disk.
    json root = json::object();
    if (!read_root(file, root)) read_root(folder + "/" + CONFIG_FALLBACK_FILE, root);
    if (entries.empty()) {
        root.erase(MEMBER);
    } else {
        json store = json::object();
        for (const auto& [key, value] : entries) store[key] = value;
        root[MEMBER] = std::move(store);
    }
    std::string text = root.dump(-1, ' ', false, json::error_handler_t::replace);
    if (!make_folder(folder) || !write_file(file, text)) {
        debug->printf("LocalStorage::Save #ERROR cannot write %s (%u : %s)", file.c_str(), errno, strerror(errno));
        return false;
    }
    return true;
}

void LocalStorage::Set(const char* key, const char* value) {
    if (!key) return;
    std::lock_guard<std::mutex> guard(lock);
    auto it = entries.find(key);
    if (!value) {
        if (it == entries.end()) return;
        entries.erase(it);
    } else if (it != entries.end()) {
        if (it->second == value) return; // nothing changes, nothing to save
        it->second = value;
    } else {
        entries.emplace(key, value);
    }
    Save();
}

char* LocalStorage::Get(const char* key) const {
    if (!key) return nullptr;
    std::lock_guard<std::mutex> guard(lock);
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : strdup(it->second.c_str());
}

namespace {
LocalStorage& process_storage() {
    static LocalStorage storage(tabulo_data_dir());
    return storage;
}
} // namespace

void local_storage_set(const char* key, const char* value) {
    process_storage().Set(key, value);
}

char* local_storage_get(const char* key) {
    return process_storage().Get(key);
}
