#include "sdk/base/atomic_file.h"

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace kolt_sdk::common_utils {
namespace {

using kolt_test::FolderEntries;
using kolt_test::ReadFile;
using kolt_test::WriteFile;

class AtomicFileTest : public ::testing::Test {
protected:
    std::string Path() const { return root.path() + "/settings"; }
    kolt_test::TempRoot root;
};

TEST_F(AtomicFileTest, CreatesAndReplacesKeepingPermissions) {
    ASSERT_TRUE(WriteFileAtomically(Path(), "first"));
    EXPECT_EQ(ReadFile(Path()), "first");
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);

    ASSERT_TRUE(WriteFileAtomically(Path(), std::string(100000, 'x')));
    EXPECT_EQ(ReadFile(Path()), std::string(100000, 'x'));
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FolderEntries(root.path()), std::vector<std::string>{"settings"});
}

TEST_F(AtomicFileTest, FailedWriteLeavesTheOldFile) {
    WriteFile(Path(), "old content");
    {
        kolt_test::FileSizeLimit limit(10);
        EXPECT_FALSE(WriteFileAtomically(Path(), "new content that is longer than the limit"));
    }
    EXPECT_EQ(ReadFile(Path()), "old content");
    EXPECT_EQ(FolderEntries(root.path()), std::vector<std::string>{"settings"});
}

TEST_F(AtomicFileTest, MissingFolderFails) {
    EXPECT_FALSE(WriteFileAtomically(root.path() + "/nowhere/settings", "x"));
    EXPECT_FALSE(WriteFileAtomically("", "x"));
}

// Leftovers of saves that died: only regular files named as the writer names its temporaries go.
TEST_F(AtomicFileTest, StaleTemporariesOfThePathGo) {
    WriteFile(Path(), "kept");
    WriteFile(Path() + ".tmp-0123456789", "half a save");
    WriteFile(Path() + ".tmp-abcdefghij", "half a save");
    WriteFile(Path() + ".tmp-012345678", "one digit short");
    WriteFile(Path() + ".tmp-0123456789x", "one too many");
    WriteFile(Path() + ".tmp-ABCDEFGHIJ", "not the writer's digits");
    WriteFile(root.path() + "/other.tmp-0123456789", "another file's");
    std::filesystem::create_directory(Path() + ".tmp-aaaaaaaaaa");
    WriteFile(root.path() + "/target", "behind a link");
    ASSERT_EQ(::symlink((root.path() + "/target").c_str(), (Path() + ".tmp-bbbbbbbbbb").c_str()), 0);

    RemoveStaleTemporaryFiles(Path());

    EXPECT_EQ(FolderEntries(root.path()),
              (std::vector<std::string>{"other.tmp-0123456789", "settings", "settings.tmp-012345678",
                                        "settings.tmp-0123456789x", "settings.tmp-ABCDEFGHIJ",
                                        "settings.tmp-aaaaaaaaaa", "settings.tmp-bbbbbbbbbb", "target"}));
    EXPECT_EQ(ReadFile(root.path() + "/target"), "behind a link");
    EXPECT_EQ(ReadFile(Path()), "kept");

    // A missing folder is nothing to clean.
    RemoveStaleTemporaryFiles(root.path() + "/nowhere/settings");
}

} // namespace
} // namespace kolt_sdk::common_utils
