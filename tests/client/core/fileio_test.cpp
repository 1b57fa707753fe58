/*
 * Tests the low-level file helpers on the real file system: full writes to a descriptor, folder
 * creation, atomic replacement of a file, clean-up after an interrupted save, and ownership of a
 * descriptor. Small helpers look at the outcome from outside, through file modes, folder listings
 * and the state of a descriptor. Where a test checks errno after a failure, it sets it to zero
 * first, so that the value comes from the call under test.
 */
#include "client/core/fileio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/task_loop.h"

namespace {

using kolt_test::ReadFile;

// The mask keeps the set-id and sticky bits besides the permissions. If stat fails, the check
// reports it and the zeroed struct gives 0.
unsigned mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The order is whatever the folder yields, so a caller that expects several names has to sort
// them.
std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// F_GETFD fails on a closed descriptor. Numbers are reused, so ask before anything else is opened.
bool is_open(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(FileIo, WriteAllWritesEverythingThroughShortWrites) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // One mebibyte is more than a pipe holds by default, so the write can finish only while the
    // reader thread empties it.
    std::string data(1 << 20, '\0');
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) received.append(buffer, size_t(n));
    });
    EXPECT_TRUE(fileio::write_all(fds[1], data.data(), data.size()));
    // Closing the write end gives the reader its end of file; without it the join would wait for
    // ever.
    close(fds[1]);
    reader.join();
    close(fds[0]);
    EXPECT_TRUE(received == data);
    errno = 0;
    EXPECT_FALSE(fileio::write_all(-1, "x", 1));
    EXPECT_EQ(errno, EBADF);
}

TEST(FileIo, MakeDirsCreatesMissingParentsWithTheModeAndLeavesOthersAlone) {
    TempFolder tmp;
    ASSERT_EQ(mkdir((tmp / "open").c_str(), 0755), 0);
    // mkdir applies the umask, so chmod sets the exact mode that is compared later.
    ASSERT_EQ(chmod((tmp / "open").c_str(), 0755), 0);
    std::string deep = tmp / "open/a/b/c";
    EXPECT_TRUE(fileio::make_dirs(deep.c_str(), 0700));
    EXPECT_EQ(mode_of(tmp / "open"), 0755u);
    EXPECT_EQ(mode_of(tmp / "open/a"), 0700u);
    EXPECT_EQ(mode_of(deep), 0700u);
    EXPECT_TRUE(fileio::make_dirs(deep.c_str(), 0700)) << "an existing folder is success";
    EXPECT_TRUE(fileio::make_dirs((deep + "/").c_str(), 0700));

    std::ofstream(tmp / "file") << "x";
    errno = 0;
    // The path runs through a regular file, so no folder can be made below it.
    EXPECT_FALSE(fileio::make_dirs((tmp / "file/sub").c_str(), 0700));
    EXPECT_EQ(errno, ENOTDIR);
    errno = 0;
    EXPECT_FALSE(fileio::make_dirs((tmp / "file").c_str(), 0700)) << "a file is no folder";
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_FALSE(fileio::make_dirs("", 0700));
}

TEST(FileIo, AtomicWriteCreatesWithTheModeAndKeepsTheBitsOfAReplacedFile) {
    TempFolder tmp;
    std::string path = tmp / "config.json";
    ASSERT_TRUE(fileio::write_file_atomically(path, "first", 0600));
    EXPECT_EQ(ReadFile(path), "first");
    EXPECT_EQ(mode_of(path), 0600u);

    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    // The explicit length of 7 keeps the zero byte inside the text; the result shows that the
    // write does not stop there.
    ASSERT_TRUE(fileio::write_file_atomically(path, std::string("sec\0ond", 7), 0600));
    EXPECT_EQ(ReadFile(path), std::string("sec\0ond", 7));
    // The 0640 of the replaced file wins over the 0600 passed in, which counts only for a new
    // file.
    EXPECT_EQ(mode_of(path), 0640u);
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"config.json"}) << "no temporary file is left";
}

TEST(FileIo, FailedAtomicWriteLeavesNoTemporaryFileAndTheTargetAlone) {
    TempFolder tmp;
    ASSERT_EQ(mkdir((tmp / "target").c_str(), 0700), 0);
    std::ofstream(tmp / "target/inside") << "kept";
    errno = 0;
    EXPECT_FALSE(fileio::write_file_atomically(tmp / "target", "text", 0600)) << "a folder cannot be replaced";
    EXPECT_NE(errno, 0);
    EXPECT_EQ(ReadFile(tmp / "target/inside"), "kept");
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"target"});

    // A missing parent folder is not created, unlike with make_dirs.
    EXPECT_FALSE(fileio::write_file_atomically(tmp / "missing/file", "text", 0600));
    EXPECT_FALSE(fileio::write_file_atomically("", "text", 0600));
}

// A save cut short by the end of its process leaves its temporary file; the writer's next start
// removes it and nothing else of the folder.
TEST(FileIo, LeftoversOfInterruptedSavesAreRemovedAndNothingElse) {
    TempFolder tmp;
    const std::string path = tmp / "config.json";
    ASSERT_TRUE(fileio::write_file_atomically(path, "kept", 0600));
    // the process ends in the middle of a save: its file size limit stops the write
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With a limit of 4 bytes the 64-byte write raises SIGXFSZ, whose default action ends the
        // child before it can clean up.
        const rlimit small{4, 4};
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_DFL);
        fileio::write_file_atomically(path, std::string(64, 'x'), 0600);
        // Reached only if the signal did not come, and then the status check below fails. _exit
        // keeps the child from running the rest of the test program.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    ASSERT_EQ(names_in(tmp.path).size(), 2u) << "the save left its temporary file";

    // names and files that are not such leftovers
    const std::vector<std::string> others = {"config.json.tmp-short", "config.json.tmp-ABCDEFGHIJ",
                                             "config_.json.tmp-abcdefghij", "config.json.tmp-abcdefghij0",
                                             "xconfig.json.tmp-abcdefghij"};
    // These differ from a real leftover by the length of the ending (5 or 11 characters instead of
    // 10), by upper case, or by the file name in front.
    for (const std::string& name : others) std::ofstream(tmp / name) << "other";
    // This folder and the link below have an ending of ten characters, but they are not regular
    // files and must stay.
    ASSERT_EQ(mkdir((tmp / "config.json.tmp-0123456789").c_str(), 0700), 0);
    ASSERT_EQ(symlink(path.c_str(), (tmp / "config.json.tmp-9876543210").c_str()), 0);

    // The result is the number of files removed: just the one the child left.
    EXPECT_EQ(fileio::remove_leftover_temporaries(path), 1);
    std::vector<std::string> expected = others;
    expected.insert(expected.end(), {"config.json", "config.json.tmp-0123456789", "config.json.tmp-9876543210"});
    std::vector<std::string> names = names_in(tmp.path);
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(ReadFile(path), "kept");
    EXPECT_EQ(fileio::remove_leftover_temporaries(tmp / "missing/config.json"), 0);
}

TEST(FileIo, UniqueFdOwnsItsDescriptor) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        fileio::unique_fd owner(raw);
        // After the move the first owner is empty, so the descriptor is closed once at the end of
        // the block and not twice.
        fileio::unique_fd moved(std::move(owner));
        EXPECT_FALSE(owner);
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw)) << "closed when its owner went";

    fileio::unique_fd a(open("/dev/null", O_RDONLY | O_CLOEXEC));
    int first = a.get();
    // The new descriptor is opened while the first is still open, so it gets another number and
    // the check on the first cannot hit it by mistake.
    a = fileio::unique_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(is_open(first)) << "the replaced descriptor is closed";
    // An explicit close reports success and leaves the owner empty, with nothing for its
    // destructor to close.
    EXPECT_TRUE(a.close());
    EXPECT_FALSE(a);
}

} // namespace
