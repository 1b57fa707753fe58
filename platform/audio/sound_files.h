#pragma once

// Where the ringer's sounds lie and how the shells list them: the user's own files first (the data
// folder's "Ringtones" and "NotificationTones"), then the program's resources in folders of the same
// names (".mak" resources left out). A sound's title is its file name without the extension; the
// lists are the texts the platform ringer reads:
//   <tunes><tune tag='0' title='...'/>...</tunes>   and   <tones><tone tag='0' title='...'/>...</tones>
// A tag is the file's index in its folder's listing: it counts from 0 again for the resources, and a
// ".mak" resource left out still uses up its index, so tags may repeat and have gaps.

#include <optional>
#include <string>
#include <vector>

namespace platform_audio {

enum class SoundKind { Ringtone, NotificationTone };

struct SoundFolders {
    std::string documents; // the user's folder: the client's data folder ("" for none)
    std::string resources; // the program's resource folder ("" for none)
};

struct SoundFile {
    std::string path;
    std::string title;
};

// "Ringtones" or "NotificationTones".
const char* SoundFolderName(SoundKind kind);

// The resource folder: $TABULO_RESOURCES when set, else "resources" beside the running program.
std::string ResourceFolder();
// The user's folder `dataFolder` (the client's data folder) and the resource folder, with the user's
// two subfolders created when missing (the data folder itself is not made here).
SoundFolders DefaultSoundFolders(const std::string& dataFolder);

// The sound files of a kind in search order (each folder by file name).
std::vector<SoundFile> ListSounds(const SoundFolders& folders, SoundKind kind);
// The list text of a kind; titles escaped for XML.
std::string SoundListText(const SoundFolders& folders, SoundKind kind);
// The first file whose title is `title`; with no title the first file of all.
std::optional<std::string> FindSound(const SoundFolders& folders, SoundKind kind, const char* title);

} // namespace platform_audio
