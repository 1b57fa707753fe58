#include "client/app/localstorage.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "client/app/browser.h"
#include "client/core/datadir.h"
#include "client/core/debug.h"
#include "client/core/fileio.h"
#include "client/core/json.h"

namespace {

constexpr const char* CONFIG_FILE = "config.json";
constexpr const char* CONFIG_FALLBACK_FILE = "config_.json";
constexpr const char* MEMBER = "localStorage";

using Entries = std::map<std::string, std::string>;

enum class FileState { ABSENT, OBJECT, UNREADABLE };

// A configuration file read and parsed in place: its root object is item 0.
struct ConfigFile {
    FileState state = FileState::ABSENT;
    std::string text;
    std::unique_ptr<json_io> json;
};

// The whole of a regular file; false with errno set when it cannot be read.
bool read_whole(const std::string& path, std::string& text) {
    fileio::unique_fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        text.append(buffer, static_cast<size_t>(n));
    }
}

// A missing or empty file holds nothing to keep; one that cannot be read or is not a JSON object
// may hold what others need.
ConfigFile read_config(const std::string& path) {
    ConfigFile config;
    if (!read_whole(path, config.text)) {
        config.state = errno == ENOENT ? FileState::ABSENT : FileState::UNREADABLE;
        return config;
    }
    config.json = std::make_unique<json_io>(config.text.data());
    // The reader stops at a NUL byte: a file holding one is not what it reads.
    if (config.text.find('\0') != std::string::npos || !config.json->read())
        config.state = FileState::UNREADABLE;
    else if (config.json->item_count() == 0)
        config.state = FileState::ABSENT;
    else
        config.state = config.json->item(0).type == JSON_TYPE_OBJECT ? FileState::OBJECT : FileState::UNREADABLE;
    return config;
}

// The file, or its copy when the file is missing or unreadable.
ConfigFile read_config_or_copy(const std::string& folder) {
    ConfigFile config = read_config(folder + "/" + CONFIG_FILE);
    if (config.state == FileState::OBJECT) return config;
    ConfigFile copy = read_config(folder + "/" + CONFIG_FALLBACK_FILE);
    return copy.state == FileState::OBJECT ? std::move(copy) : std::move(config);
}

Entries entries_of(const ConfigFile& config) {
    Entries entries;
    if (config.state != FileState::OBJECT) return entries;
    const json_io& json = *config.json;
    uint16_t store = json.get_object(0, MEMBER);
    if (store == JSON_ID_NONE) return entries;
    for (uint16_t i = json.first_child(store, JSON_TYPE_VALUE); i != JSON_ID_NONE;
         i = json.next_child(store, JSON_TYPE_VALUE, i)) {
        const json_item& item = json.item(i);
        if ((item.flags & JSON_FLAG_STRING) && item.name) entries[item.name] = std::string(item.value, item.count);
    }
    return entries;
}

void append_string(std::string& out, const char* text, size_t length) {
    std::string escaped(length * 6 + 1, '\0'); // \u00XX is the longest escape of a byte
    int64_t n = json_io::write_string(text, length, escaped.data(), escaped.size());
    out += '"';
    out.append(escaped.data(), n > 0 ? static_cast<size_t>(n) : 0);
    out += '"';
}

void append_store(std::string& out, const Entries& entries) {
    append_string(out, MEMBER, std::strlen(MEMBER));
    out += ":{";
    bool first = true;
    for (const auto& [key, value] : entries) {
        if (!first) out += ',';
        first = false;
        append_string(out, key.data(), key.size());
        out += ':';
        append_string(out, value.data(), value.size());
    }
    out += '}';
}

// The root object with the store in place of its member (added at the end, left out when empty);
// every other member as it was. False when a member could not be written again.
bool compose(ConfigFile& config, const Entries& entries, std::string& out) {
    out = "{";
    bool first = true, placed = false;
    auto separate = [&] {
        if (!first) out += ',';
        first = false;
    };
    if (config.state == FileState::OBJECT) {
        json_io& json = *config.json;
        std::string scratch(config.text.size() * 6 + 16, '\0');
        for (uint16_t i = json.first_child(0, JSON_TYPE_ANY); i != JSON_ID_NONE;
             i = json.next_child(0, JSON_TYPE_ANY, i)) {
            const char* name = json.item(i).name ? json.item(i).name : "";
            if (std::strcmp(name, MEMBER) == 0) {
                if (!placed && !entries.empty()) {
                    separate();
                    append_store(out, entries);
                }
                placed = true;
                continue;
            }
            char* end = scratch.data();
            if (!json.write(i, end, scratch.data() + scratch.size())) return false;
            separate();
            append_string(out, name, std::strlen(name));
            out += ':';
            out.append(scratch.data(), static_cast<size_t>(end - scratch.data()));
        }
    }
    if (!placed && !entries.empty()) {
        separate();
        append_store(out, entries);
    }
    out += '}';
    return true;
}

// Writes the values into the file of the folder, keeping the other members. Any thread.
bool save_entries(const std::string& folder, const Entries& entries) {
    const std::string file = folder + "/" + CONFIG_FILE;
    ConfigFile config = read_config_or_copy(folder);
    if (config.state == FileState::UNREADABLE) {
        debug->printf("LocalStorage::Save #ERROR %s cannot be read, kept as it is", file.c_str());
        return false;
    }
    std::string text;
    if (!compose(config, entries, text)) {
        debug->printf("LocalStorage::Save #ERROR %s cannot be written again, kept as it is", file.c_str());
        return false;
    }
    if (!fileio::make_dirs(folder.c_str(), 0700) || !fileio::write_file_atomically(file, text, 0600)) {
        int e = errno;
        debug->printf("LocalStorage::Save #ERROR cannot write %s (%u : %s)", file.c_str(), e, strerror(e));
        return false;
    }
    return true;
}

} // namespace

// One save of a copy of the values, on a worker thread.
class LocalStorageSave : public STask {
public:
    LocalStorageSave(STaskContext* context, std::string folder, Entries entries)
        : STask(context), folder(std::move(folder)), entries(std::move(entries)) {}

    void SStart() override {
        if (save_entries(folder, entries))
            Complete();
        else
            Failed();
    }

private:
    const std::string folder;
    const Entries entries;
};

LocalStorage::LocalStorage(IIoMux* iomux, std::string folder)
    : iomux(iomux), folder(std::move(folder)), workers(iomux) {
    file = this->folder + "/" + CONFIG_FILE;
    entries = entries_of(read_config_or_copy(this->folder));
    iomux->RegisterShutdownHandler(this);
    registered = true;
}

LocalStorage::~LocalStorage() {
    if (saving) RAISE_ASSERT("LocalStorage::~LocalStorage while a save runs");
    if (changed) save_entries(folder, entries);
    EndShutdown();
}

void LocalStorage::Set(const char* key, const char* value) {
    if (!key) return;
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
    changed = true;
    if (!posted && !saving && !closing) {
        posted = true;
        iomux->SetExec(this, nullptr);
    }
}

char* LocalStorage::Get(const char* key) const {
    if (!key) return nullptr;
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : strdup(it->second.c_str());
}

void LocalStorage::IoExec(void*) {
    posted = false;
    if (changed && !saving) StartSave();
}

void LocalStorage::StartSave() {
    changed = false;
    saving = std::make_unique<LocalStorageSave>(&workers, folder, entries);
    saving->Start(this);
}

void LocalStorage::TaskComplete(ITask*) {
    SaveEnded();
}

void LocalStorage::TaskFailed(ITask*) {
    SaveEnded();
}

void LocalStorage::SaveEnded() {
    saving.reset();
    saves++;
    if (changed) {
        StartSave();
        return;
    }
    if (closing) EndShutdown();
}

void LocalStorage::Shutdown() {
    closing = true;
    iomux->CancelExec(this);
    posted = false;
    if (changed && !saving) StartSave();
    if (!saving) EndShutdown();
}

void LocalStorage::ShutdownTimeout() {
    debug->printf("LocalStorage::ShutdownTimeout %s", file.c_str());
}

void LocalStorage::EndShutdown() {
    if (!registered) return;
    registered = false;
    iomux->UnregisterShutdownHandler(this);
}

namespace {
std::unique_ptr<LocalStorage>& process_storage() {
    static std::unique_ptr<LocalStorage> storage;
    return storage;
}
} // namespace

void local_storage_open(IIoMux* iomux) {
    local_storage_close();
    process_storage() = std::make_unique<LocalStorage>(iomux, tabulo_data_dir());
    IDns::SetFallbackStore(process_storage().get());
}

void local_storage_close() {
    if (!process_storage()) return;
    IDns::SetFallbackStore(nullptr);
    process_storage().reset();
}

// While the client main object lives, its configuration holds the entries and writes the file: one
// writer of "config.json".
void local_storage_set(const char* key, const char* value) {
    if (Browser* browser = Browser::Instance()) {
        browser->LocalStorageSet(key, value);
        return;
    }
    if (LocalStorage* storage = process_storage().get()) storage->Set(key, value);
}

char* local_storage_get(const char* key) {
    if (Browser* browser = Browser::Instance()) {
        std::optional<std::string> value = browser->LocalStorageGet(key);
        return value ? strdup(value->c_str()) : nullptr;
    }
    LocalStorage* storage = process_storage().get();
    return storage ? storage->Get(key) : nullptr;
}
