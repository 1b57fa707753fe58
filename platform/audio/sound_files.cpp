#include "platform/audio/sound_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform_audio {

namespace {

// Plain files of a folder by name; hidden ones and resource ".mak" files are not sounds.
std::vector<SoundFile> FolderSounds(const std::string& folder, bool passOverMak) {
    std::vector<SoundFile> out;
    if (folder.empty()) return out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::string extension = it->path().extension().string();
        if (passOverMak && extension == ".mak") continue;
        out.push_back(SoundFile{it->path().string(), it->path().stem().string()});
    }
    std::sort(out.begin(), out.end(), [](const SoundFile& a, const SoundFile& b) { return a.path < b.path; });
    return out;
}

void AppendEscaped(std::string& out, const std::string& text) {
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

std::string Sub(const std::string& folder, SoundKind kind) {
    return folder.empty() ? std::string() : folder + "/" + SoundFolderName(kind);
}

} // namespace

const char* SoundFolderName(SoundKind kind) {
    return kind == SoundKind::Ringtone ? "Ringtones" : "NotificationTones";
}

std::string DocumentsFolder() {
    const char* xdg = std::getenv("XDG_DOCUMENTS_DIR");
    if (xdg && *xdg) return xdg;
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/Documents";
    return "";
}

std::string ResourceFolder() {
    const char* env = std::getenv("TABULO_RESOURCES");
    if (env && *env) return env;
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    return (program.parent_path() / "resources").string();
}

SoundFolders DefaultSoundFolders() {
    SoundFolders folders{DocumentsFolder(), ResourceFolder()};
    if (!folders.documents.empty())
        for (SoundKind kind : {SoundKind::Ringtone, SoundKind::NotificationTone}) {
            std::error_code ec; // a folder that cannot be made lists nothing
            std::filesystem::create_directories(Sub(folders.documents, kind), ec);
        }
    return folders;
}

std::vector<SoundFile> ListSounds(const SoundFolders& folders, SoundKind kind) {
    std::vector<SoundFile> all = FolderSounds(Sub(folders.documents, kind), false);
    std::vector<SoundFile> resources = FolderSounds(Sub(folders.resources, kind), true);
    all.insert(all.end(), resources.begin(), resources.end());
    return all;
}

std::string SoundListText(const SoundFolders& folders, SoundKind kind) {
    const bool tunes = kind == SoundKind::Ringtone;
    std::string out = tunes ? "<tunes>" : "<tones>";
    const char* entry = tunes ? "<tune tag='" : "<tone tag='";
    for (bool resources : {false, true}) {
        unsigned tag = 0; // counts again for the resources
        for (const SoundFile& f :
             FolderSounds(Sub(resources ? folders.resources : folders.documents, kind), resources)) {
            out += entry + std::to_string(tag++) + "' title='";
            AppendEscaped(out, f.title);
            out += "'/>";
        }
    }
    out += tunes ? "</tunes>" : "</tones>";
    return out;
}

std::optional<std::string> FindSound(const SoundFolders& folders, SoundKind kind, const char* title) {
    for (const SoundFile& f : ListSounds(folders, kind))
        if (!title || f.title == title) return f.path;
    return std::nullopt;
}

} // namespace platform_audio
