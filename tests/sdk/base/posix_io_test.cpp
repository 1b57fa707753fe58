#include "sdk/base/posix_io.h"

#include "tests/support/files.h"
#include "tests/support/temp_root.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>

namespace kolt_sdk::common_utils {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(MakeFoldersTest, MakesMissingParentsWithTheMode) {
    kolt_test::TempRoot root;
    mode_t oldMask = ::umask(0);
    const std::string folder = root.path() + "/a/b/c";
    bool made = MakeFolders(folder, 0700);
    ::umask(oldMask);
    ASSERT_TRUE(made);
    for (const char* part : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(root.path() + part), 0700u) << part;

    // Existing folders are fine and keep their mode; a trailing "/" and doubled ones are too.
    EXPECT_TRUE(MakeFolders(folder, 0755));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_TRUE(MakeFolders(root.path() + "//a//d/", 0755));
    EXPECT_TRUE(fs::is_directory(root.path() + "/a/d"));
}

TEST(MakeFoldersTest, FilesInTheWayFail) {
    kolt_test::TempRoot root;
    kolt_test::WriteFile(root.path() + "/file", "x");
    for (const std::string& folder : {root.path() + "/file", root.path() + "/file/below"}) {
        errno = 0;
        EXPECT_FALSE(MakeFolders(folder, 0755)) << folder;
        EXPECT_EQ(errno, ENOTDIR) << folder;
    }
    EXPECT_FALSE(MakeFolders("", 0755));
}

TEST(WriteAllTest, WritesEverythingThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd reader(fds[0]), writer(fds[1]);
    // More than a pipe holds: the writes come back short until the reader drains the pipe.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + i / 4096);

    std::string received;
    std::thread drain([&] {
        char buffer[8192];
        for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof(buffer))) > 0;) received.append(buffer, n);
    });
    bool written = WriteAll(writer.get(), data.data(), data.size());
    writer.reset();
    drain.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(received, data);
}

TEST(WriteAllTest, FailureIsReported) {
    UniqueFd readOnly(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(readOnly.valid());
    errno = 0;
    EXPECT_FALSE(WriteAll(readOnly.get(), "x", 1));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(WriteAll(readOnly.get(), "", 0)); // nothing to write is no failure
}

bool IsOpen(int fd) {
    return ::fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFdTest, ClosesWhatItOwnsOnce) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        UniqueFd first(fd);
        UniqueFd second(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(second.get(), fd);
        UniqueFd third;
        third = std::move(second);
        EXPECT_EQ(third.get(), fd);
        EXPECT_TRUE(IsOpen(fd));
    }
    EXPECT_FALSE(IsOpen(fd));

    UniqueFd owner(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    int released = owner.release();
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(owner.close()); // nothing held
    EXPECT_TRUE(IsOpen(released));
    UniqueFd again(released);
    EXPECT_TRUE(again.close());
    EXPECT_FALSE(IsOpen(released));
    EXPECT_FALSE(again.valid());
}

} // namespace
} // namespace kolt_sdk::common_utils
