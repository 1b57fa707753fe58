/*
 * Finds the sound files offered for each kind of sound in two places, a documents folder and a
 * resource folder, each with one subfolder per kind. FolderSounds does the reading and fixes order
 * and tags; ListSounds, SoundListText and FindSound go over the documents folder first and the
 * resources second. Nothing is cached, so each call reads the disk again and sees files added
 * since. A missing or unreadable folder simply contributes no sounds.
 */
#include "platform/audio/sound_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace platform_audio {

namespace {

struct Entry {
    SoundFile file;
    // The place in the sorted list of its own folder, counted from 0.
    unsigned tag;
};

// Plain files of a folder by name, each with its index as tag; hidden ones are not sounds. With
// `leaveOutMak` ".mak" files are no sounds either, but keep their index.
std::vector<Entry> FolderSounds(const std::string& folder, bool leaveOutMak) {
    std::vector<SoundFile> files;
    std::vector<Entry> out;
    if (folder.empty()) return out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that one file that cannot be examined is skipped without ending
        // the walk.
        std::error_code fileError;
        if (!it->is_regular_file(fileError)) continue;
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        files.push_back(SoundFile{it->path().string(), it->path().stem().string()});
    }
    // name order keeps the tags the same from one start to the next
    std::sort(files.begin(), files.end(), [](const SoundFile& a, const SoundFile& b) { return a.path < b.path; });
    // Tags are given after sorting and before filtering: with a.wav, b.mak and c.wav, leaving out
    // ".mak" gives tags 0 and 2, so c.wav has the same tag either way.
    for (size_t i = 0; i < files.size(); i++)
        if (!leaveOutMak || std::filesystem::path(files[i].path).extension() != ".mak")
            out.push_back(Entry{std::move(files[i]), unsigned(i)});
    return out;
}

// Titles come from file names and go into attributes in single quotes, where a raw quote or
// ampersand would break the XML. Other bytes pass unchanged.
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
    // An empty folder stays empty, which FolderSounds takes as no sounds; adding the subfolder
    // would give a path at the file system root.
    return folder.empty() ? std::string() : folder + "/" + SoundFolderName(kind);
}

} // namespace

const char* SoundFolderName(SoundKind kind) {
    return kind == SoundKind::Ringtone ? "Ringtones" : "NotificationTones";
}

std::string ResourceFolder() {
    const char* env = std::getenv("TABULO_RESOURCES");
    // A variable that is set but empty counts as unset.
    if (env && *env) return env;
    std::error_code ec;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    // A program at /opt/app/bin/prog gives /opt/app/bin/resources. The link is read rather than
    // the working directory, so the place does not depend on where the program was started.
    return (program.parent_path() / "resources").string();
}

SoundFolders DefaultSoundFolders(const std::string& dataFolder) {
    SoundFolders folders{dataFolder, ResourceFolder()};
    // Makes only the last level, open to the owner alone, so dataFolder itself must exist already.
    // A subfolder that is already there is left as it is.
    if (!folders.documents.empty())
        for (SoundKind kind : {SoundKind::Ringtone, SoundKind::NotificationTone})
            mkdir(Sub(folders.documents, kind).c_str(), 0700); // a folder that cannot be made lists nothing
    return folders;
}

std::vector<SoundFile> ListSounds(const SoundFolders& folders, SoundKind kind) {
    std::vector<SoundFile> all;
    // The flag also serves as leaveOutMak, so ".mak" files are dropped from the resources but
    // listed from the documents folder.
    for (bool resources : {false, true})
        for (Entry& e : FolderSounds(Sub(resources ? folders.resources : folders.documents, kind), resources))
            all.push_back(std::move(e.file));
    return all;
}

// Visits the files in the same order as ListSounds, but keeps the tags. Without sounds the result
// is just the empty outer element.
std::string SoundListText(const SoundFolders& folders, SoundKind kind) {
    const bool tunes = kind == SoundKind::Ringtone;
    std::string out = tunes ? "<tunes>" : "<tones>";
    const char* entry = tunes ? "<tune tag='" : "<tone tag='";
    for (bool resources : {false, true})
        for (const Entry& e : FolderSounds(Sub(resources ? folders.resources : folders.documents, kind), resources)) {
            out += entry + std::to_string(e.tag) + "' title='";
            AppendEscaped(out, e.file.title);
            out += "'/>";
        }
    out += tunes ? "</tunes>" : "</tones>";
    return out;
}

// A null title takes the first sound there is. Titles are file names without extension, compared
// exactly, and the first match wins: a documents file hides a resource of the same title, and
// bell.mp3 comes before bell.wav.
std::optional<std::string> FindSound(const SoundFolders& folders, SoundKind kind, const char* title) {
    for (const SoundFile& f : ListSounds(folders, kind))
        if (!title || f.title == title) return f.path;
    return std::nullopt;
}

} // namespace platform_audio
