// The ringer's sound folders: the user's files before the program's, ".mak" resources left out with
// their tags used up, the list texts the platform ringer reads, and the default folders.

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

TEST_F(SoundFilesTest, TagsCountPerFolderAndALeftOutResourceUsesUpItsTag) {
    const struct {
        SoundKind kind;
        std::vector<std::string> user, resources; // file names
        const char* text;
    } cases[] = {
        {SoundKind::Ringtone,
         {},
         {"a.wav", "b.mak", "c.wav"},
         "<tunes><tune tag='0' title='a'/><tune tag='2' title='c'/></tunes>"},
        // tag 0 in both: a look-up by tag finds the user's first
        {SoundKind::Ringtone,
         {"x.wav"},
         {"y.wav"},
         "<tunes><tune tag='0' title='x'/><tune tag='0' title='y'/></tunes>"},
        // the user's ".mak" files are sounds; only resources are left out, by the exact extension
        {SoundKind::NotificationTone,
         {"b.mak"},
         {"q.MAK", "r.mak.wav", "s.mak"},
         "<tones><tone tag='0' title='b'/><tone tag='0' title='q'/><tone tag='1' title='r.mak'/></tones>"},
        {SoundKind::NotificationTone, {}, {}, "<tones></tones>"},
        // a quote in a title would end the attribute and break the ringer's look-up
        {SoundKind::Ringtone,
         {"Don't.wav", "<&\">.wav"},
         {},
         "<tunes><tune tag='0' title='&lt;&amp;&quot;&gt;'/><tune tag='1' title='Don&apos;t'/></tunes>"},
        // only the last extension goes
        {SoundKind::Ringtone,
         {"z.tar.wav", "plain"},
         {},
         "<tunes><tune tag='0' title='plain'/><tune tag='1' title='z.tar'/></tunes>"},
    };
    for (const auto& c : cases) {
        kolt_test::TempRoot dir;
        const SoundFolders folders{dir.path() + "/data", dir.path() + "/res"};
        const std::string sub = SoundFolderName(c.kind);
        for (const auto& [folder, names] :
             {std::pair{folders.documents, c.user}, std::pair{folders.resources, c.resources}}) {
            std::filesystem::create_directories(folder + "/" + sub);
            for (const std::string& name : names) kolt_test::WriteFile(folder + "/" + sub + "/" + name, "x");
        }
        EXPECT_EQ(SoundListText(folders, c.kind), c.text);
    }
}

TEST_F(SoundFilesTest, DefaultFoldersAreTheDataFolderAndTheResources) {
    const std::string data = root.path() + "/data";
    std::filesystem::create_directories(data);
    {
        kolt_test::ScopedEnv res("TABULO_RESOURCES", root.path() + "/res");
        SoundFolders f = DefaultSoundFolders(data);
        EXPECT_EQ(f.documents, data);
        EXPECT_EQ(f.resources, root.path() + "/res");
        // the user's two folders are made when missing
        EXPECT_TRUE(std::filesystem::is_directory(data + "/Ringtones"));
        EXPECT_TRUE(std::filesystem::is_directory(data + "/NotificationTones"));
    }
    kolt_test::ScopedEnv res("TABULO_RESOURCES", std::nullopt);
    SoundFolders f = DefaultSoundFolders(data);
    // beside the running program
    EXPECT_EQ(f.resources, (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "resources").string());
}

} // namespace sound_files_test
