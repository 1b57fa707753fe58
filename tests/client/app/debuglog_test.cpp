#include "client/app/debuglog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "client/core/debugreadlog.h"
#include "tests/support/files.h"
#include "tests/support/task_loop.h"

namespace {

std::string pattern(size_t n, char first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = char(first + i % 13);
    return s;
}

// A supplier with a fixed list.
class ListSupplier : public UDebugReadLog {
public:
    ListSupplier(std::string dir, std::vector<std::string> names) : dir(std::move(dir)), names(std::move(names)) {}
    void AddLogFiles(DebugReadLog* reader) override {
        for (const std::string& n : names) reader->AddFile(dir.c_str(), n.c_str());
    }
    std::string dir;
    std::vector<std::string> names;
};

// The download side: takes every block and asks for the next, or ends after a number of blocks.
class Downloader : public UTask {
public:
    Downloader(TaskLoop& loop, uint32_t blockSize) : loop(loop), blockSize(blockSize) {}
    void TaskProgress(ITask* task, unsigned) override {
        auto* reader = static_cast<IDebugReadLog*>(task);
        uint32_t n = reader->GetLength();
        std::string block(n, '\0');
        reader->GetData(block.data(), n);
        blocks.push_back(block);
        if (stopAfter && blocks.size() == *stopAfter)
            reader->Read(0, true);
        else
            reader->Read(blockSize, false);
    }
    void TaskComplete(ITask*) override {
        ++completions;
        loop.Stop();
    }
    void TaskFailed(ITask*) override {
        ADD_FAILURE() << "the reader never fails";
        loop.Stop();
    }
    std::string all() const {
        std::string s;
        for (const auto& b : blocks) s += b;
        return s;
    }
    std::vector<size_t> sizes() const {
        std::vector<size_t> v;
        for (const auto& b : blocks) v.push_back(b.size());
        return v;
    }

    TaskLoop& loop;
    uint32_t blockSize;
    std::optional<size_t> stopAfter;
    std::vector<std::string> blocks;
    int completions = 0;
};

struct Download {
    std::vector<size_t> sizes;
    std::string data;
    int completions;
};

Download download(UDebugReadLog& supplier, uint32_t blockSize, std::optional<size_t> stopAfter = std::nullopt) {
    TaskLoop loop;
    PoolContext context(loop.get());
    Downloader user(loop, blockSize);
    user.stopAfter = stopAfter;
    auto* reader = new DebugReadLog(&supplier, &context, blockSize, false);
    reader->Start(&user);
    EXPECT_EQ(user.completions, 0) << "nothing is reported from within Start";
    loop.Run();
    delete reader;
    return {user.sizes(), user.all(), user.completions};
}

TEST(DebugReadLog, FilesArriveInListOrderAsOneStream) {
    TempFolder tmp;
    std::string a = pattern(10000, 'a'), c = pattern(5000, 'A');
    kolt_test::WriteFile(tmp / "a.txt", a);
    kolt_test::WriteFile(tmp / "b.txt", "");
    kolt_test::WriteFile(tmp / "c.txt", c);
    ListSupplier supplier(tmp.dir(), {"a.txt", "missing.txt", "b.txt", "c.txt"});
    Download d = download(supplier, 8000);
    EXPECT_EQ(d.sizes, (std::vector<size_t>{8000, 2000, 5000}));
    EXPECT_EQ(d.data, a + c);
    EXPECT_EQ(d.completions, 1);
}

TEST(DebugReadLog, ManyFilesAndSmallBlocks) {
    TempFolder tmp;
    std::vector<std::string> names;
    std::string expected;
    for (int i = 0; i < 20; ++i) { // more files than the array's first capacity
        std::string name = "f" + std::to_string(i);
        std::string content = pattern(size_t(i * 37), char('a' + i));
        kolt_test::WriteFile(tmp / name, content);
        names.push_back(name);
        expected += content;
    }
    ListSupplier supplier(tmp.dir(), names);
    Download d = download(supplier, 50);
    EXPECT_EQ(d.data, expected);
    EXPECT_EQ(d.completions, 1);
}

TEST(DebugReadLog, EndingDuringTheFirstFileDropsTheRest) {
    TempFolder tmp;
    kolt_test::WriteFile(tmp / "a.txt", pattern(10000, 'a'));
    kolt_test::WriteFile(tmp / "b.txt", pattern(3000, 'b'));
    kolt_test::WriteFile(tmp / "c.txt", pattern(3000, 'c'));
    ListSupplier supplier(tmp.dir(), {"a.txt", "b.txt", "c.txt"});
    Download d = download(supplier, 4000, 1);
    EXPECT_EQ(d.sizes, std::vector<size_t>{4000});
    EXPECT_EQ(d.completions, 1);
}

TEST(DebugReadLog, EmptyListCompletes) {
    ListSupplier supplier("/nowhere/", {});
    Download d = download(supplier, 8000);
    EXPECT_TRUE(d.sizes.empty());
    EXPECT_EQ(d.completions, 1);
}

TEST(DebugReadLog, OnlyMissingFilesCompletes) {
    TempFolder tmp;
    ListSupplier supplier(tmp.dir(), {"x", "y"});
    Download d = download(supplier, 8000);
    EXPECT_TRUE(d.sizes.empty());
    EXPECT_EQ(d.completions, 1);
}

// The configuration file may hold passwords: they never leave in clear, even when a member is
// split across blocks.
TEST(DebugReadLog, PasswordMembersAreMasked) {
    TempFolder tmp;
    const std::string config = R"({"user":"bob","password":"hunter22","sip":{"authPwd":"s3cret"},"n":1})";
    kolt_test::WriteFile(tmp / "config.json", config);
    ListSupplier supplier(tmp.dir(), {"config.json"});
    for (uint32_t block : {7u, 8000u}) {
        Download d = download(supplier, block);
        EXPECT_EQ(d.data, R"({"user":"bob","password":"********","sip":{"authPwd":"******"},"n":1})") << block;
    }
}

class DataFolderEnv {
public:
    explicit DataFolderEnv(const std::string& dir) {
        const char* v = getenv("TABULO_DATA_DIR");
        if (v) saved = v;
        setenv("TABULO_DATA_DIR", dir.c_str(), 1);
    }
    ~DataFolderEnv() {
        if (saved)
            setenv("TABULO_DATA_DIR", saved->c_str(), 1);
        else
            unsetenv("TABULO_DATA_DIR");
    }

private:
    std::optional<std::string> saved;
};

TEST(DebugLogFiles, ConfigCrashReportsThenTracesOldestFirst) {
    TempFolder tmp;
    DataFolderEnv env(tmp.path);
    kolt_test::WriteFile(tmp / "config.json", "[C]");
    kolt_test::WriteFile(tmp / "crash-2024.txt", "[X]");
    kolt_test::WriteFile(tmp / "crash.txt", "[Y]");      // 9 characters: long enough
    kolt_test::WriteFile(tmp / "crash.tx", "[no1]");     // wrong ending
    kolt_test::WriteFile(tmp / "crashlog.log", "[no2]"); // wrong ending
    kolt_test::WriteFile(tmp / "mycrash1.txt", "[no3]"); // wrong start
    mkdir((tmp / "crashdir.txt").c_str(), 0700);
    kolt_test::WriteFile(tmp / "trace3.txt", "[T3]");
    kolt_test::WriteFile(tmp / "trace1.txt", "[T1]");
    kolt_test::WriteFile(tmp / "trace.txt", "[T]");
    kolt_test::WriteFile(tmp / "trace9.txt", "[no4]");

    DebugLogFiles supplier; // the data folder from the environment
    Download d = download(supplier, 8000);
    EXPECT_EQ(d.data.substr(0, 3), "[C]");
    EXPECT_EQ(d.data.substr(d.data.size() - 11), "[T3][T1][T]");
    std::string crashes = d.data.substr(3, d.data.size() - 14);
    EXPECT_TRUE(crashes == "[X][Y]" || crashes == "[Y][X]") << crashes; // directory order
    EXPECT_EQ(d.data.find("[no"), std::string::npos) << d.data;
}

TEST(DebugLogFiles, ExplicitFolderWithoutSeparator) {
    TempFolder tmp;
    kolt_test::WriteFile(tmp / "trace0.txt", "zero");
    DebugLogFiles supplier(tmp.path);
    Download d = download(supplier, 8000);
    EXPECT_EQ(d.data, "zero");
}

} // namespace
