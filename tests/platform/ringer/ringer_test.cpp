// The platform ringer over a real folder: what it lists, what it rings with, what it refuses and
// the trace of every start and stop.
#include "platform/ringer/ringer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_root.h"

namespace {

// Each test gets its own temporary root with the ringtones folder one level below it, so files can
// be placed inside the folder and also beside it.
class PlatformRinger : public ::testing::Test {
protected:
    void SetUp() override {
        folder = root.path() + "/ringtones";
        std::filesystem::create_directory(folder);
        // The callback appends to the fixture's own vector. The ringer is declared after the
        // vector and so destroyed before it, which keeps the vector valid for a line written while
        // the ringer ends.
        ringer = ringer::Create(folder, [this](const std::string& line) { trace.push_back(line); });
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before the next call.
    void File(const std::string& name) { std::ofstream(folder + "/" + name) << "RIFF"; }

    kolt_test::TempRoot root;
    std::string folder;
    std::vector<std::string> trace;
    std::unique_ptr<ringer::IRinger> ringer;
};

TEST_F(PlatformRinger, OneRingerSpeaker) {
    auto devices = ringer->Devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].type, 64u);
    EXPECT_EQ(devices[0].name, "Ringer speaker");
}

TEST_F(PlatformRinger, RingtonesAreTheFolderFilesByName) {
    File("zeta.wav");
    File("alpha.mp3");
    File(".hidden.wav");
    File("noextension");
    // A folder with a sound file's ending must not be listed. With the dot file left out as well,
    // three of the five entries remain.
    std::filesystem::create_directory(folder + "/sub.wav");
    auto list = ringer->Ringtones();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "alpha.mp3");
    EXPECT_EQ(list[0].title, "alpha");
    EXPECT_EQ(list[1].id, "noextension");
    EXPECT_EQ(list[1].title, "noextension");
    EXPECT_EQ(list[2].title, "zeta");
    std::filesystem::remove_all(folder);
    EXPECT_TRUE(ringer->Ringtones().empty());
}

TEST_F(PlatformRinger, RingsUntilStoppedAndTracesIt) {
    File("bells.wav");
    const std::string id = ringer->Devices()[0].id;
    ASSERT_TRUE(ringer->Ring(id, "bells.wav", 3));
    auto state = ringer->State(id);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->file, folder + "/bells.wav");
    EXPECT_EQ(state->mode, 3);
    // A ring repeats until it is stopped; a tone from PlayTone does not.
    EXPECT_TRUE(state->repeat);
    ringer->Stop(id);
    EXPECT_FALSE(ringer->State(id));
    ringer->Stop(id); // nothing rings: no line
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_EQ(trace[0], "ringer: ring " + id + " mode 3 " + folder + "/bells.wav");
    EXPECT_EQ(trace[1], "ringer: stop " + id);
}

TEST_F(PlatformRinger, RingtoneNamesNeverLeaveTheFolder) {
    std::ofstream(root.path() + "/outside.wav") << "RIFF";
    const std::string id = ringer->Devices()[0].id;
    // The first file really exists one level up, so it is the path that is refused and not a
    // missing file. Ring still returns true for these names and shows an empty file; false is kept
    // for an unknown device.
    for (const char* name : {"../outside.wav", "missing.wav", "", "/etc/hostname"}) {
        ASSERT_TRUE(ringer->Ring(id, name, 0)) << name;
        EXPECT_EQ(ringer->State(id)->file, "") << name; // rings silently
    }
    EXPECT_FALSE(ringer->Ring("other", "x", 0));
    EXPECT_FALSE(ringer->State("other"));
}

TEST_F(PlatformRinger, TonesFromTheFolderOrAFileAddress) {
    File("ding.wav");
    std::string outside = root.path() + "/chime.wav";
    std::ofstream(outside) << "RIFF";
    const std::string id = ringer->Devices()[0].id;
    ASSERT_TRUE(ringer->PlayTone(id, "ding.wav", 1));
    EXPECT_EQ(ringer->State(id)->file, folder + "/ding.wav");
    EXPECT_FALSE(ringer->State(id)->repeat);
    // No Stop comes between the tones: the second simply replaces the state of the first.
    ASSERT_TRUE(ringer->PlayTone(id, "file://" + outside, 0));
    EXPECT_EQ(ringer->State(id)->file, outside);
    // refused: relative, a folder, missing, unreadable, a name outside the folder
    std::string unreadable = root.path() + "/locked.wav";
    std::ofstream(unreadable) << "RIFF";
    ::chmod(unreadable.c_str(), 0);
    // Unlike Ring, PlayTone answers a tone it cannot use with false.
    for (const std::string& tone : std::vector<std::string>{"file://chime.wav", "file://" + root.path(),
                                                            "file://" + outside + "x", "../chime.wav", "file://"}) {
        EXPECT_FALSE(ringer->PlayTone(id, tone, 0)) << tone;
    }
    // Root can open a file whatever its mode bits say, so the refusal is expected for other users
    // only.
    if (::geteuid() != 0) {
        EXPECT_FALSE(ringer->PlayTone(id, "file://" + unreadable, 0));
    }
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(trace.back().rfind("ringer: no tone ", 0), 0u);
}

} // namespace
