#pragma once

// Where the ringer's sounds lie and how the shell lists them: the user's own files first (the
// Documents folder's "Ringtones" and "NotificationTones"), then the program's resources in folders
// of the same names (".mak" files passed over). A sound's title is its file name without the
// extension; the lists are the texts the platform ringer reads:
//   <tunes><tune tag='0' title='...'/>...</tunes>   and   <tones><tone tag='0' title='...'/>...</tones>
// with the tag counting from 0 again for the resources.

#include <optional>
#include <string>
#include <vector>

namespace platform_audio {

enum class SoundKind { Ringtone, NotificationTone };

struct SoundFolders {
    std::string documents; // the user's Documents folder ("" for none)
    std::string resources; // the program's resource folder ("" for none)
};

struct SoundFile {
    std::string path;
    std::string title;
};

// "Ringtones" or "NotificationTones".
const char* SoundFolderName(SoundKind kind);

// The user's Documents folder: $XDG_DOCUMENTS_DIR when set, else ~/Documents.
std::string DocumentsFolder();
// The resource folder: $TABULO_RESOURCES when set, else "resources" beside the running program.
std::string ResourceFolder();
// Both, with the two Documents subfolders created when missing.
SoundFolders DefaultSoundFolders();

// The sound files of a kind in search order (each folder by file name).
std::vector<SoundFile> ListSounds(const SoundFolders& folders, SoundKind kind);
// The list text of a kind; titles escaped for XML.
std::string SoundListText(const SoundFolders& folders, SoundKind kind);
// The first file whose title is `title`; with no title the first file of all.
std::optional<std::string> FindSound(const SoundFolders& folders, SoundKind kind, const char* title);

} // namespace platform_audio
