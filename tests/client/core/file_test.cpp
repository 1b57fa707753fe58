/*
 * Tests file access on two levels, mostly with real files in temporary folders: direct FileSystem
 * calls and streams, and the tasks that read or write a file in blocks. A task test runs a
 * TaskLoop in which the task reports progress, a user object answers with the next Read or Write,
 * and completion or failure stops the loop. run_read and run_write set up this exchange and return
 * what the user saw. The user reaches its task through a pointer that must be set before Start.
 */
#include "client/core/file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "client/core/debug.h"
#include "client/core/file_task.h"
#include "tests/support/files.h"
#include "tests/support/task_loop.h"

namespace {

using kolt_test::ReadFile;
using kolt_test::WriteFile;

// Repeats 23 letters, a length that divides none of the block sizes used here. A second block of
// 8000 starts at 8000 % 23 = 19, the letter 't', so a lost, repeated or swapped block changes the
// text.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char('a' + i % 23);
    return s;
}

// Turns on the file category, so that file calls given this log write their messages to stderr,
// where the tests capture them.
class FileLog : public IInstanceLog {
public:
    FileLog() { logFlags = LOG_FILE; }
    const char* GetAppName() const override { return "test"; }
    const char* GetAppDomain() const override { return ""; }
};

// ---- FileSystem and streams ----

TEST(FileSystem, WriteReadSeekAndStat) {
    TempFolder tmp;
    std::string path = tmp / "f.bin";
    // The last argument chooses between starting the file anew (false) and appending to it (true),
    // as the second stream below does.
    std::unique_ptr<IFileWrite> w(FileSystem::OpenWriteFile(path.c_str(), false));
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->Write("hello ", 6));
    EXPECT_TRUE(w->Close());
    EXPECT_FALSE(w->Close()) << "closing twice";
    std::unique_ptr<IFileWrite> a(FileSystem::OpenWriteFile(path.c_str(), true));
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->Write("world", 5));
    // Must come before ReadFile: the written bytes may still sit in the stream's buffer until it
    // is closed.
    a.reset(); // the destructor closes
    EXPECT_EQ(ReadFile(path), "hello world");

    std::unique_ptr<IFileRead> r(FileSystem::OpenReadFile(path.c_str()));
    ASSERT_TRUE(r);
    char buf[32] = {};
    // The second argument is the origin as in fseek: 2 counts from the end, so -5 lands on the 'w'
    // of "world".
    EXPECT_TRUE(r->Seek(-5, 2));
    EXPECT_EQ(r->Read(buf, sizeof(buf)), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    // Asking for 32 bytes with 5 left gives a short read, which counts as the end of the file and
    // not as an error.
    EXPECT_TRUE(r->IsEof());
    EXPECT_FALSE(r->IsError());
    // Seeking back makes the stream readable again after its end; offset 2 of "hello world" starts
    // at "llo".
    EXPECT_TRUE(r->Seek(2, 0));
    EXPECT_EQ(r->Tell(), 2);
    EXPECT_EQ(r->Read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "llo");

    EXPECT_TRUE(FileSystem::FileExists(path.c_str()));
    EXPECT_GT(FileSystem::GetLastWriteTime(path.c_str()), 0);
    EXPECT_EQ(FileSystem::GetLastWriteTime((tmp / "missing").c_str()), -1);
    // A failed open gives a null pointer, for reading and for writing alike; a missing parent
    // folder is not created.
    EXPECT_EQ(FileSystem::OpenReadFile((tmp / "missing").c_str()), nullptr);
    EXPECT_EQ(FileSystem::OpenWriteFile((tmp / "no/such/dir").c_str(), false), nullptr);
    EXPECT_TRUE(FileSystem::RemoveFile(path.c_str()));
    EXPECT_FALSE(FileSystem::FileExists(path.c_str()));
    EXPECT_FALSE(FileSystem::RemoveFile(path.c_str()));
}

TEST(FileSystem, CreateDirectoryOnExistingFailsAndLogs) {
    TempFolder tmp;
    FileLog log;
    std::string dir = tmp / "d";
    EXPECT_TRUE(FileSystem::CreateDirectory(dir.c_str(), 0700, &log));
    struct stat st;
    ASSERT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Capture starts after the first, successful call, so the text belongs to the failing one
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FileSystem::CreateDirectory(dir.c_str(), 0700, &log));
    std::string out = testing::internal::GetCapturedStderr();
    // The mode is logged in decimal: octal 0700 is 7 * 64 = 448.
    EXPECT_NE(out.find("FileSystem::CreateDirectory absolutePath:" + dir + " mode:448 mkdir() failed"),
              std::string::npos)
        << out;
}

TEST(Directory, ReadNextSkipsLinks) {
    TempFolder tmp;
    WriteFile(tmp / "file", "x");
    mkdir((tmp / "sub").c_str(), 0700);
    ASSERT_EQ(symlink((tmp / "file").c_str(), (tmp / "link").c_str()), 0);
    std::unique_ptr<IDirectory> dir(FileSystem::OpenDirectory(tmp.path.c_str()));
    ASSERT_TRUE(dir);
    // A set, because a folder is listed in no fixed order. The caller owns each entry ReadNext
    // returns, and a null pointer ends the loop. The link must not show up, nor must "." and "..".
    std::set<std::pair<std::string, bool>> seen;
    while (std::unique_ptr<IDirectoryEntry> e{dir->ReadNext()}) seen.insert({e->GetName(), e->IsFile()});
    EXPECT_EQ(seen, (std::set<std::pair<std::string, bool>>{{"file", true}, {"sub", false}}));
    EXPECT_EQ(FileSystem::OpenDirectory((tmp / "missing").c_str()), nullptr);
}

TEST(FileSystem, RemoveDirectoryRemovesLinksWithoutFollowing) {
    TempFolder tmp;
    std::string outside = tmp / "outside";
    mkdir(outside.c_str(), 0700);
    WriteFile(outside + "/keep.txt", "keep");
    std::string tree = tmp / "tree";
    mkdir(tree.c_str(), 0700);
    mkdir((tree + "/a").c_str(), 0700);
    mkdir((tree + "/a/b").c_str(), 0700);
    WriteFile(tree + "/a/b/f.txt", "f");
    WriteFile(tree + "/top.txt", "t");
    // Two links lead out of the tree, one to a folder and one to a file. Removal has to delete the
    // links themselves; following the first would delete keep.txt.
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/a/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (tree + "/filelink").c_str()), 0);

    EXPECT_TRUE(FileSystem::RemoveDirectory(tree.c_str()));
    EXPECT_FALSE(FileSystem::FileExists(tree.c_str()));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
    EXPECT_FALSE(FileSystem::RemoveDirectory(tree.c_str())) << "a missing directory";
}

// A child path beyond the limit is skipped rather than acted on in a shortened form.
TEST(FileSystem, RemoveDirectorySkipsOverlongPaths) {
    TempFolder tmp;
    std::string tree = tmp / "tree";
    mkdir(tree.c_str(), 0700);
    WriteFile(tree + "/short.txt", "s");
    std::string deep = tree;
    // Each round adds 201 characters, a slash and a 200-letter name. Going 300 past the limit puts
    // at least one whole folder level beyond it, while mkdir must still accept the full path.
    while (deep.size() < FileSystem::PATH_LIMIT + 300) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    std::string deepFile = deep + "/bottom.txt";
    WriteFile(deepFile, "b");

    testing::internal::CaptureStderr();
    // Returns false because the deep part stays, yet it does not give up at that point: short.txt,
    // whose path fits, is gone afterwards.
    EXPECT_FALSE(FileSystem::RemoveDirectory(tree.c_str()));
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("path too long, skipped"), std::string::npos) << out;
    EXPECT_EQ(ReadFile(deepFile), "b");
    EXPECT_FALSE(FileSystem::FileExists((tree + "/short.txt").c_str()));
}

TEST(FileWrite, HexDumpMasksPasswordMembers) {
    TempFolder tmp;
    FileLog log;
    std::string path = tmp / "config.json";
    testing::internal::CaptureStderr();
    std::unique_ptr<IFileWrite> w(FileSystem::OpenWriteFile(path.c_str(), false, &log));
    ASSERT_TRUE(w);
    const std::string json = R"({"pwd":"abc"})";
    EXPECT_TRUE(w->Write(json.data(), json.size()));
    // Closes the writer first, so that the reader below finds the 13 bytes in the file.
    w.reset();
    std::unique_ptr<IFileRead> r(FileSystem::OpenReadFile(path.c_str(), &log));
    char buf[64];
    EXPECT_EQ(r->Read(buf, sizeof(buf)), json.size());
    r.reset();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(path), json) << "the file itself is untouched";
    EXPECT_NE(out.find(R"({"pwd":"***"})"), std::string::npos) << out;
    // The capture spans both the write and the read, so this covers the dumps of both directions.
    EXPECT_EQ(out.find("abc"), std::string::npos) << out;
    EXPECT_NE(out.find("FileWrite("), std::string::npos);
}

// ---- File tasks ----

// Collects the blocks of a TaskFileRead and answers each with the next request.
class ReadUser : public UTask {
public:
    // Takes the task pointer by reference because the user is built before the task. The pointer
    // is still null at this time and is read only once progress arrives.
    ReadUser(TaskLoop& loop, TaskFileRead*& task, uint32_t next) : loop(loop), task(task), next(next) {}
    void TaskProgress(ITask*, unsigned) override {
        lengths.push_back(task->Length());
        // Copies the block before the answer below asks for the next one, because Data() and
        // Length() describe the current block only.
        data.append(reinterpret_cast<const char*>(task->Data()), task->Length());
        if (onBlock) onBlock();
        // An empty block marks the end of the file. Here, or once endAfter blocks are taken, the
        // user answers with the last flag, which makes the task complete.
        if (task->Length() == 0 || lengths.size() == endAfter) {
            task->Read(0, true);
            return;
        }
        // After the first block lengths.size() is 1, so sizes[0] is the answer to it. Once the
        // list is used up, next keeps its last entry: with sizes {9000} every later request is for
        // 9000.
        if (lengths.size() <= sizes.size()) next = sizes[lengths.size() - 1];
        task->Read(next, false);
    }
    void TaskComplete(ITask*) override {
        result = "complete";
        loop.Stop();
    }
    void TaskFailed(ITask*) override {
        result = "failed";
        loop.Stop();
    }
    TaskLoop& loop;
    TaskFileRead*& task;
    uint32_t next;
    std::function<void()> onBlock; // after a block was taken, before the answer
    std::vector<uint32_t> sizes;   // the answers to the first blocks, `next` after them
    size_t endAfter = SIZE_MAX;    // blocks taken before the user ends
    std::vector<uint32_t> lengths;
    std::string data;
    std::string result;
};

struct ReadRun {
    std::vector<uint32_t> lengths;
    std::string data;
    std::string result;
    // What the reader still holds when the loop has stopped. With the last flag there are no
    // progress calls, so this is the only way to see the data.
    std::string lastBlock;
};

// Reads one file from start to end and reports what the user saw. The reader is declared after the
// loop, context and user it depends on, so it is destroyed before them.
ReadRun run_read(const std::string& dir, const char* name, uint32_t block, bool last,
                 const std::vector<uint32_t>& sizes = {}, size_t endAfter = SIZE_MAX) {
    TaskLoop loop;
    PoolContext context(loop.get());
    TaskFileRead* task = nullptr;
    ReadUser user(loop, task, block);
    user.sizes = sizes;
    user.endAfter = endAfter;
    TaskFileRead reader(&context, dir.c_str(), name, block, last);
    // Has to be set before Start, because TaskProgress uses the pointer without a check.
    task = &reader;
    reader.Start(&user);
    loop.Run();
    ReadRun run{user.lengths, user.data, user.result, {}};
    // Data() can be null, for instance after a failed open, and must be copied while the reader
    // still exists.
    if (reader.Data()) run.lastBlock.assign(reinterpret_cast<const char*>(reader.Data()), reader.Length());
    return run;
}

TEST(TaskFileRead, ReadsInBlocksThenEnds) {
    TempFolder tmp;
    std::string content = pattern(20000);
    WriteFile(tmp / "data.bin", content);
    ReadRun run = run_read(tmp.dir(), "data.bin", 8000, false);
    // 8000 + 8000 + 4000 = 20000. The short block does not end the exchange by itself: the user
    // asks once more and gets the empty one.
    EXPECT_EQ(run.lengths, (std::vector<uint32_t>{8000, 8000, 4000, 0}));
    EXPECT_EQ(run.data, content);
    EXPECT_EQ(run.result, "complete");
}

// A pipe has no positions: its blocks are read in order all the same, whole until the writer ends.
TEST(TaskFileRead, APipeIsReadInOrderToItsEnd) {
    TempFolder tmp;
    std::string path = tmp / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // More than a Linux pipe holds by default (65536 bytes), so the writer can finish only while
    // the task is reading.
    std::string content = pattern(70000);
    // Needs its own thread, since opening a pipe for writing waits until somebody opens it for
    // reading.
    std::thread writer([&] {
        std::ofstream out(path, std::ios::binary); // opens once the reader has
        out.write(content.data(), std::streamsize(content.size()));
    });
    ReadRun run = run_read(tmp.dir(), "pipe", 8000, false);
    // Joined before the ASSERT below, which could leave the function; destroying a thread that is
    // not joined ends the process.
    writer.join();
    EXPECT_EQ(run.data, content);
    EXPECT_EQ(run.result, "complete");
    ASSERT_FALSE(run.lengths.empty());
    EXPECT_EQ(run.lengths.back(), 0u);
}

// The worker reads ahead; the user still gets the blocks it asks for: whole blocks of the size of
// each answer, short only at the end of the file, and nothing after it ends early.
TEST(TaskFileRead, BlocksFollowTheAnswers) {
    // The loop reads a block the page cache holds; a tmpfs file cannot be read without waiting
    // here, so the worker reads its blocks, ahead of the user.
    TempFolder disk, memory("/dev/shm");
    std::string content = pattern(100000);
    WriteFile(disk / "data.bin", content);
    WriteFile(memory / "data.bin", content);
    struct Case {
        uint32_t first;
        // For the case that starts with 30000 and answers {30000, 1000, 50000}, the position moves
        // to 30000, 60000 and 61000. The request for 50000 then finds only 39000 bytes, and the
        // next block is empty.
        std::vector<uint32_t> sizes;
        size_t endAfter;
        std::vector<uint32_t> lengths;
        const char* why;
    } cases[] = {
        {65536, {}, SIZE_MAX, {65536, 34464, 0}, "one size, a short last block"},
        {25000, {}, SIZE_MAX, {25000, 25000, 25000, 25000, 0}, "the file ends on a block's end"},
        {30000, {30000, 1000, 50000}, SIZE_MAX, {30000, 30000, 1000, 39000, 0}, "smaller, then larger blocks"},
        {7, {9000}, SIZE_MAX, {7}, "blocks of 9000 after one of 7"},
        {8000, {}, 2, {8000, 8000}, "the user ends before the file does"},
        {100000, {}, SIZE_MAX, {100000, 0}, "one block holds the file"},
        {1000, {}, SIZE_MAX, {}, "more blocks than one turn of the loop delivers"},
    };
    // 100 blocks of 1000 make up the 100000 bytes. The indexes 6 and 3 follow the order of the
    // table, so a case inserted above them has to move them too.
    cases[6].lengths.assign(100, 1000);
    cases[6].lengths.push_back(0);
    // resize fills only the new places, so the leading 7 stays in front of the eleven blocks of
    // 9000.
    cases[3].lengths.resize(1 + 11, 9000); // 7 + 11 * 9000 + 993 = 100000
    cases[3].lengths.push_back(993);
    cases[3].lengths.push_back(0);
    for (const TempFolder* folder : {&disk, &memory}) {
        for (const Case& c : cases) {
            std::string where = std::string(c.why) + " in " + folder->path;
            ReadRun run = run_read(folder->dir(), "data.bin", c.first, false, c.sizes, c.endAfter);
            EXPECT_EQ(run.result, "complete") << where;
            EXPECT_EQ(run.lengths, c.lengths) << where;
            // The expected text is as long as the sum of the blocks, which also fits the user that
            // ends early: two blocks of 8000 give the first 16000 bytes.
            size_t taken = 0;
            for (uint32_t n : c.lengths) taken += n;
            EXPECT_EQ(run.data, content.substr(0, taken)) << where;
        }
    }
}

// A file cut short while it is read ends the reading at its new end: no hang, and every byte
// handed over is a byte the file held (blocks read ahead before the cut may hold more of them).
TEST(TaskFileRead, FileCutShortWhileReadEndsTheReading) {
    TempFolder disk, memory("/dev/shm");
    std::string content = pattern(100000);
    for (const TempFolder* folder : {&disk, &memory}) {
        WriteFile(*folder / "data.bin", content);
        TaskLoop loop;
        PoolContext context(loop.get());
        TaskFileRead* task = nullptr;
        ReadUser user(loop, task, 30000);
        user.onBlock = [&] {
            // Cuts only once, after the first block. The new end at 45000 lies inside the second
            // block, so that one can still bring 15000 bytes.
            if (user.lengths.size() == 1) {
                ASSERT_EQ(truncate((*folder / "data.bin").c_str(), 45000), 0);
            }
        };
        TaskFileRead reader(&context, folder->dir().c_str(), "data.bin", 30000, false);
        task = &reader;
        reader.Start(&user);
        loop.Run();
        EXPECT_EQ(user.result, "complete") << folder->path;
        // Compares with a prefix of whatever length arrived, since read-ahead blocks may reach
        // beyond the cut.
        EXPECT_EQ(user.data, content.substr(0, user.data.size())) << folder->path;
        EXPECT_EQ(user.lengths.back(), 0u) << folder->path;
        // From the page cache each block is read when asked for: the cut shows at once.
        if (folder == &disk) {
            EXPECT_EQ(user.lengths, (std::vector<uint32_t>{30000, 15000, 0}));
        }
    }
}

TEST(TaskFileRead, LastReadsOneBlockWithoutProgress) {
    TempFolder tmp;
    std::string content = pattern(5000);
    WriteFile(tmp / "data.bin", content);
    ReadRun run = run_read(tmp.dir(), "data.bin", 3000, true);
    // No progress call at all: the task completes on its own after the first 3000 of the 5000
    // bytes, without waiting for an answer.
    EXPECT_TRUE(run.lengths.empty());
    EXPECT_EQ(run.result, "complete");
    EXPECT_EQ(run.lastBlock, content.substr(0, 3000));
}

// A read task that tells when its worker has left the work; the flag is the test's, so that the
// worker touches no part of the task after it.
class LeavingRead : public TaskFileRead {
public:
    LeavingRead(STaskContext* context, const std::string& dir, uint32_t block, std::atomic<bool>& left)
        : TaskFileRead(context, dir.c_str(), "data.bin", block, false), left(&left) {}
    void SStart() override {
        // Copied to a local first: when the base SStart returns, the loop may have completed the
        // task already and the object may be gone.
        std::atomic<bool>* flag = left;
        TaskFileRead::SStart();
        flag->store(true);
    }

private:
    std::atomic<bool>* left;
};

// Once the user holds the block that ends the file the worker has nothing left to do: it leaves
// before the answer, which the loop handles alone, and its thread goes back to the pool.
TEST(TaskFileRead, TheWorkerLeavesWithTheLastBlock) {
    TempFolder tmp;
    std::string content = pattern(20000);
    WriteFile(tmp / "data.bin", content);
    struct Case {
        uint32_t block;
        size_t endAfter;
        std::vector<uint32_t> lengths;
        const char* why;
    } cases[] = {
        {8000, 3, {8000, 8000, 4000}, "ended at the short block"},
        {8000, SIZE_MAX, {8000, 8000, 4000, 0}, "asked past the end, then ended"},
        {65536, 1, {20000}, "one block holds the file"},
    };
    for (const Case& c : cases) {
        // Outlives the pool, whose end joins the worker: a worker that completes the task itself
        // sets it after the end.
        std::atomic<bool> left{false};
        TaskLoop loop;
        PoolContext context(loop.get());
        TaskFileRead* task = nullptr;
        ReadUser user(loop, task, c.block);
        user.endAfter = c.endAfter;
        bool leftBeforeTheAnswer = false;
        user.onBlock = [&] {
            // A block of full size is not the last one here. The 4000 bytes, the empty block and
            // the 20000 of 65536 are all shorter and go on to the wait.
            if (task->Length() == c.block) return;
            // onBlock runs on the loop before the user answers, so the worker has to leave without
            // that answer. The five seconds turn a worker that stays into a failed check instead
            // of a hang.
            auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!left && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
            leftBeforeTheAnswer = left;
        };
        LeavingRead reader(&context, tmp.dir(), c.block, left);
        task = &reader;
        reader.Start(&user);
        loop.Run();
        EXPECT_EQ(user.result, "complete") << c.why;
        EXPECT_EQ(user.lengths, c.lengths) << c.why;
        EXPECT_EQ(user.data, content) << c.why;
        EXPECT_TRUE(leftBeforeTheAnswer) << c.why;
        // No thread is busy and one is idle: the single worker went back to the pool and no second
        // one was started.
        EXPECT_EQ(context.BusyCount(), 0u) << c.why;
        EXPECT_EQ(context.IdleCount(), 1u) << c.why;
    }
}

TEST(TaskFileRead, FailuresFailTheTask) {
    TempFolder tmp;
    mkdir((tmp / "adir").c_str(), 0700);
    // The file exists next to the inner folder, so the case that climbs out fails because of its
    // name and not because nothing is there.
    WriteFile(tmp / "secret", "s");
    mkdir((tmp / "inner").c_str(), 0700);
    struct Case {
        std::string dir;
        const char* name;
        const char* why;
    } cases[] = {
        {tmp.dir(), "missing.bin", "cannot open"},
        // Opening a directory works, reading it fails: that is an error, not the end of a file.
        {tmp.dir(), "adir", "read error"},
        {tmp / "inner/", "../secret", "name climbing out of the folder"},
        {tmp.dir(), "/etc/hostname", "absolute name"},
    };
    for (const Case& c : cases) {
        ReadRun run = run_read(c.dir, c.name, 100, false);
        EXPECT_EQ(run.result, "failed") << c.why;
        // A failure comes without any block before it, not even an empty one that could be taken
        // for the end of a file.
        EXPECT_TRUE(run.lengths.empty()) << c.why;
    }
}

// Feeds a TaskFileWrite from a list of blocks.
class WriteUser : public UTask {
public:
    // As in ReadUser, the pointer is passed by reference and gets its value after the user is
    // built.
    WriteUser(TaskLoop& loop, TaskFileWrite*& task, std::vector<std::string> blocks)
        : loop(loop), task(task), blocks(std::move(blocks)) {}
    void TaskProgress(ITask*, unsigned progress) override {
        EXPECT_EQ(progress, 0u);
        // The first progress call arrives before anything was written and asks for the first
        // block.
        if (next < blocks.size()) {
            bool last = next + 1 == blocks.size();
            const std::string& b = blocks[next++];
            // next has already moved on, so it is odd for the first, third and fifth block. These
            // go through Write and the others through WriteNoCopy, so a run of two or more blocks
            // uses both.
            if (next % 2) {
                task->Write(b.data(), uint32_t(b.size()), last);
            } else {
                // This malloc'd buffer is handed to the task and not freed here. The extra byte
                // keeps the request above zero for an empty block.
                void* copy = malloc(b.size() + 1);
                memcpy(copy, b.data(), b.size());
                task->WriteNoCopy(copy, uint32_t(b.size()), last);
            }
        } else {
            // Reached when the list is empty from the start; otherwise the final block already
            // carried the last flag.
            task->Write(nullptr, 0, true);
        }
    }
    void TaskComplete(ITask*) override {
        result = "complete";
        loop.Stop();
    }
    void TaskFailed(ITask*) override {
        result = "failed";
        loop.Stop();
    }
    TaskLoop& loop;
    TaskFileWrite*& task;
    std::vector<std::string> blocks;
    size_t next = 0;
    std::string result;
};

// Writes the blocks to one file and returns "complete" or "failed". The writer is declared last,
// so it is destroyed before the context and loop it uses.
std::string run_write(const std::string& dir, const char* name, bool append, std::vector<std::string> blocks) {
    TaskLoop loop;
    PoolContext context(loop.get());
    TaskFileWrite* task = nullptr;
    WriteUser user(loop, task, std::move(blocks));
    TaskFileWrite writer(&context, dir.c_str(), name, append);
    task = &writer;
    writer.Start(&user);
    loop.Run();
    return user.result;
}

TEST(TaskFileWrite, WritesBlocksAndAppends) {
    TempFolder tmp;
    EXPECT_EQ(run_write(tmp.dir(), "out.txt", false, {"one ", "two ", "three"}), "complete");
    EXPECT_EQ(ReadFile(tmp / "out.txt"), "one two three");
    EXPECT_EQ(run_write(tmp.dir(), "out.txt", true, {" four"}), "complete");
    EXPECT_EQ(ReadFile(tmp / "out.txt"), "one two three four");
    EXPECT_EQ(run_write(tmp.dir(), "out.txt", false, {"new"}), "complete");
    EXPECT_EQ(ReadFile(tmp / "out.txt"), "new");
    EXPECT_EQ(run_write(tmp.dir(), "out.txt", false, {}), "complete") << "Write of nothing with last ends the file";
    EXPECT_EQ(ReadFile(tmp / "out.txt"), "");
}

TEST(TaskFileWrite, CreatesMissingSubfolders) {
    TempFolder tmp;
    EXPECT_EQ(run_write(tmp.dir(), "a/b/c.txt", false, {"deep"}), "complete");
    EXPECT_EQ(ReadFile(tmp / "a/b/c.txt"), "deep");
    struct stat st;
    ASSERT_EQ(stat((tmp / "a/b").c_str(), &st), 0);
    // Folders the task creates on its way are open to their owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(run_write(tmp / "missing/", "x.txt", false, {"x"}), "failed") << "the folder itself must exist";
    EXPECT_FALSE(FileSystem::FileExists((tmp / "missing").c_str()));
}

TEST(TaskFileWrite, RefusesNamesLeavingTheFolder) {
    TempFolder tmp;
    mkdir((tmp / "inner").c_str(), 0700);
    EXPECT_EQ(run_write(tmp / "inner/", "../escaped.txt", false, {"x"}), "failed");
    // Goes down into a and then up twice, ending beside inner. Looking only at the start of the
    // name would let it through.
    EXPECT_EQ(run_write(tmp / "inner/", "a/../../escaped.txt", false, {"x"}), "failed");
    // Both names would have landed on this same path.
    EXPECT_FALSE(FileSystem::FileExists((tmp / "escaped.txt").c_str()));
}

// The data fit the stream buffer, so only the close finds the device full: the task must fail.
TEST(TaskFileWrite, FailedCloseFailsTheTask) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // /dev/full can be opened but refuses written data with "no space left", and five bytes stay
    // in the buffer until the close.
    EXPECT_EQ(run_write("/dev/", "full", false, {"small"}), "failed");
}

} // namespace
