// The ringer's sound folders: the user's files before the program's, ".mak" resources passed over,
// the list texts the platform ringer reads, and the default folders from the environment.

#include "platform/audio/sound_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

namespace sound_files_test {

using namespace platform_audio;

class SoundFilesTest : public ::testing::Test {
protected:
    void File(const std::string& relative) {
        std::filesystem::path p = root.path() + "/" + relative;
        std::filesystem::create_directories(p.parent_path());
        kolt_test::WriteFile(p.string(), "x");
    }
    SoundFolders Folders() const { return {root.path() + "/docs", root.path() + "/res"}; }
    kolt_test::TempRoot root;
};

TEST_F(SoundFilesTest, UserFilesFirstThenResources) {
    File("docs/Ringtones/b.wav");
    File("docs/Ringtones/a.ogg");
    File("docs/Ringtones/.hidden.wav");
    File("res/Ringtones/Rock 'n' <Roll> & more.wav");
    File("res/Ringtones/voices.mak");
    File("res/NotificationTones/ding.wav");
    std::filesystem::create_directories(root.path() + "/docs/Ringtones/folder.wav");
    EXPECT_EQ(SoundListText(Folders(), SoundKind::Ringtone),
              "<tunes><tune tag='0' title='a'/><tune tag='1' title='b'/>"
              "<tune tag='0' title='Rock &apos;n&apos; &lt;Roll&gt; &amp; more'/></tunes>");
    EXPECT_EQ(SoundListText(Folders(), SoundKind::NotificationTone), "<tones><tone tag='0' title='ding'/></tones>");
    EXPECT_EQ(SoundListText({"", ""}, SoundKind::NotificationTone), "<tones></tones>");

    struct Case {
        const char* title;
        std::optional<std::string> file;
    };
    const std::vector<Case> cases = {
        {"b", root.path() + "/docs/Ringtones/b.wav"},
        {nullptr, root.path() + "/docs/Ringtones/a.ogg"}, // none: the first file
        {"Rock 'n' <Roll> & more", root.path() + "/res/Ringtones/Rock 'n' <Roll> & more.wav"},
        {"voices", std::nullopt},
        {"ding", std::nullopt}, // a notification tone is no ringtone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title ? c.title : "(none)");
        EXPECT_EQ(FindSound(Folders(), SoundKind::Ringtone, c.title), c.file);
    }
    // a user's file of the same title wins
    File("docs/Ringtones/Rock 'n' <Roll> & more.mp3");
    EXPECT_EQ(FindSound(Folders(), SoundKind::Ringtone, "Rock 'n' <Roll> & more"),
              root.path() + "/docs/Ringtones/Rock 'n' <Roll> & more.mp3");
}

TEST_F(SoundFilesTest, DefaultFoldersFromTheEnvironment) {
    {
        kolt_test::ScopedEnv docs("XDG_DOCUMENTS_DIR", root.path() + "/MyDocs");
        kolt_test::ScopedEnv res("TABULO_RESOURCES", root.path() + "/res");
        SoundFolders f = DefaultSoundFolders();
        EXPECT_EQ(f.documents, root.path() + "/MyDocs");
        EXPECT_EQ(f.resources, root.path() + "/res");
        // the user's two folders are made when missing
        EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/MyDocs/Ringtones"));
        EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/MyDocs/NotificationTones"));
    }
    kolt_test::ScopedEnv docs("XDG_DOCUMENTS_DIR", std::nullopt);
    kolt_test::ScopedEnv res("TABULO_RESOURCES", std::nullopt);
    kolt_test::ScopedEnv home("HOME", root.path() + "/home");
    SoundFolders f = DefaultSoundFolders();
    EXPECT_EQ(f.documents, root.path() + "/home/Documents");
    EXPECT_TRUE(std::filesystem::is_directory(root.path() + "/home/Documents/Ringtones"));
    // beside the running program
    EXPECT_EQ(f.resources, (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "resources").string());
}

} // namespace sound_files_test
