#include "platform/ringer/ringer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace ringer {

namespace {

constexpr const char* SPEAKER_ID = "speaker";
constexpr const char* SPEAKER_NAME = "Ringer speaker";

bool regular_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A name of the folder itself: no path, nothing hidden.
bool plain_name(const std::string& name) {
    return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos;
}

class FolderRinger : public IRinger {
public:
    FolderRinger(std::string folder, TraceFunction trace) : folder(std::move(folder)), trace(std::move(trace)) {}

    std::vector<Device> Devices() const override { return {Device{SPEAKER_ID, TYPE_RINGER_SPEAKER, SPEAKER_NAME}}; }

    std::vector<Ringtone> Ringtones() const override {
        std::vector<Ringtone> list;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) return list;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (!plain_name(name) || !regular_file(folder + "/" + name)) continue;
            size_t dot = name.rfind('.');
            list.push_back(Ringtone{name, dot && dot != std::string::npos ? name.substr(0, dot) : name});
        }
        ::closedir(dir);
        std::sort(list.begin(), list.end(), [](const Ringtone& a, const Ringtone& b) { return a.id < b.id; });
        return list;
    }

    bool Ring(const std::string& device, const char* ringtone, int mode) override {
        if (device != SPEAKER_ID) {
            Trace("ringer: no device " + device);
            return false;
        }
        std::string file;
        if (ringtone && plain_name(ringtone) && regular_file(folder + "/" + ringtone)) file = folder + "/" + ringtone;
        state[device] = Ringing{file, mode, true};
        Trace("ringer: ring " + device + " mode " + std::to_string(mode) + " " + (file.empty() ? "silent" : file));
        return true;
    }

    bool PlayTone(const std::string& device, const std::string& tone, int mode) override {
        if (device != SPEAKER_ID) {
            Trace("ringer: no device " + device);
            return false;
        }
        std::string file;
        static constexpr const char* FILE_SCHEME = "file://";
        if (tone.rfind(FILE_SCHEME, 0) == 0) {
            file = tone.substr(std::strlen(FILE_SCHEME));
            // only an absolute path to a regular file the program may read
            if (file.empty() || file[0] != '/' || !regular_file(file) || ::access(file.c_str(), R_OK) != 0)
                file.clear();
        } else if (plain_name(tone) && regular_file(folder + "/" + tone)) {
            file = folder + "/" + tone;
        }
        if (file.empty()) {
            Trace("ringer: no tone " + tone);
            return false;
        }
        state[device] = Ringing{file, mode, false};
        Trace("ringer: tone " + device + " mode " + std::to_string(mode) + " " + file);
        return true;
    }

    void Stop(const std::string& device) override {
        if (state.erase(device)) Trace("ringer: stop " + device);
    }

    std::optional<Ringing> State(const std::string& device) const override {
        auto it = state.find(device);
        if (it == state.end()) return std::nullopt;
        return it->second;
    }

private:
    void Trace(const std::string& line) const {
        if (trace) trace(line);
    }

    std::string folder;
    TraceFunction trace;
    std::map<std::string, Ringing> state;
};

} // namespace

std::unique_ptr<IRinger> Create(const std::string& folder, TraceFunction trace) {
    return std::make_unique<FolderRinger>(folder, std::move(trace));
}

} // namespace ringer
