/*
 * Exercises a key/value store that lives in the "localStorage" member of a folder's config.json. A
 * change is visible in memory at once, while the write to disk runs later on the task loop, so the
 * tests decide when saving happens by deciding when the loop runs. They either queue changes and
 * run the loop to its end, or let Steps act and wait in turns on a live loop. Results are then
 * checked in the file's exact text or through a second store opened on the same folder.
 */
#include "client/app/localstorage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/files.h"
#include "tests/support/task_loop.h"

namespace {

// Get hands its caller a buffer that has to be released with free(), not delete.
struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

std::string value_of(const LocalStorage& s, const char* key) {
    Owned v(s.Get(key));
    return v ? std::string(v.get()) : std::string("<none>");
}

// True for a folder as well as for a regular file.
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Shuts the loop down, which ends after the store's last save.
void run_to_end(TaskLoop& loop) {
    // The store must still be alive here, because its pending save runs inside Run().
    loop.Stop();
    loop.Run();
}

// Runs the loop, calling each step on it (every millisecond) until the step says it is done;
// then shuts the loop down.
class Steps : public UTimer {
public:
    Steps(TaskLoop& loop, std::vector<std::function<bool()>> steps)
        : loop(loop), steps(std::move(steps)), timer(loop.get(), this) {}
    void Run() {
        timer.Start(1);
        loop.Run();
        timer.Cancel();
        // Catches a loop that ended for another reason while steps were still open.
        EXPECT_EQ(next, steps.size()) << "a step did not finish";
    }
    // A finished step hands over to the next in the same turn; one that returns false is called
    // again a millisecond later. Waiting steps must therefore bear repetition, while acting steps
    // return true at once so that they run a single time.
    void TimerOnTimeout(ITimer*) override {
        while (next < steps.size() && steps[next]()) next++;
        if (next == steps.size())
            loop.Stop();
        else
            timer.Start(1);
    }

private:
    TaskLoop& loop;
    std::vector<std::function<bool()>> steps;
    ITimer timer;
    // Index of the step to call next; equal to steps.size() when all are done.
    size_t next = 0;
};

class LocalStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array.
        char tmpl[] = "/tmp/tabulo-storage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
    // Outlives the stores, which are locals of the test bodies and go before the fixture's
    // members.
    TaskLoop loop;
};

TEST_F(LocalStorageTest, ValuesSurviveARestart) {
    {
        // The "data" folder does not exist yet; the store has to create it.
        LocalStorage s(loop.get(), dir + "/data");
        EXPECT_EQ(value_of(s, "DNS_A_host.test"), "<none>");
        s.Set("DNS_A_host.test", "192.0.2.1,192.0.2.2");
        s.Set("DNS_AAAA_host.test", "2001:db8::1");
        s.Set("DNS_A_host.test", "192.0.2.3"); // replaces
        EXPECT_EQ(value_of(s, "DNS_A_host.test"), "192.0.2.3");
        run_to_end(loop);
    }
    // The first loop has been stopped, so the reopened store gets a fresh one.
    TaskLoop next;
    LocalStorage again(next.get(), dir + "/data");
    EXPECT_EQ(value_of(again, "DNS_A_host.test"), "192.0.2.3");
    EXPECT_EQ(value_of(again, "DNS_AAAA_host.test"), "2001:db8::1");
    EXPECT_EQ(value_of(again, "other"), "<none>");
    EXPECT_EQ(value_of(again, nullptr), "<none>");
}

TEST_F(LocalStorageTest, GetReturnsAnOwnedCopy) {
    LocalStorage s(loop.get(), dir);
    s.Set("k", "v1");
    // Taken before the key changes, so it must still read "v1" after the store holds "v2".
    Owned first(s.Get("k"));
    s.Set("k", "v2");
    EXPECT_STREQ(first.get(), "v1");
    EXPECT_EQ(value_of(s, "k"), "v2");
    run_to_end(loop);
}

TEST_F(LocalStorageTest, OtherMembersOfTheConfigurationAreKept) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // store opens.
    std::ofstream(dir + "/config.json") << R"({"offline":{"set":true,"force":false,"value":60000},"docking":true})";
    LocalStorage s(loop.get(), dir);
    Steps steps(loop, {[&] {
                           s.Set("recordingUrl", "https://rec.test/a \"quoted\"");
                           return true;
                       },
                       [&] { return !s.SavePending(); },
                       [&] {
                           std::string text = kolt_test::ReadFile(dir + "/config.json");
                           // The existing members keep their order and text, the new member goes
                           // last, and quotes inside a value are escaped.
                           EXPECT_EQ(text, R"({"offline":{"set":true,"force":false,"value":60000},"docking":true,)"
                                           R"("localStorage":{"recordingUrl":"https://rec.test/a \"quoted\""}})");
                           // A removed last key leaves no empty member behind.
                           s.Set("recordingUrl", nullptr);
                           EXPECT_EQ(value_of(s, "recordingUrl"), "<none>");
                           return true;
                       },
                       [&] { return !s.SavePending(); }});
    steps.Run();
    EXPECT_EQ(kolt_test::ReadFile(dir + "/config.json"),
              R"({"offline":{"set":true,"force":false,"value":60000},"docking":true})");
}

TEST_F(LocalStorageTest, ReadsTheFallbackCopyWhenTheFileIsBroken) {
    // Cut off in the middle of the object, so it can't be parsed and config_.json has to supply
    // the values.
    std::ofstream(dir + "/config.json") << "{\"localStorage\":{\"k\":";
    std::ofstream(dir + "/config_.json") << R"({"localStorage":{"k":"from copy","n":5}})";
    {
        LocalStorage s(loop.get(), dir);
        EXPECT_EQ(value_of(s, "k"), "from copy");
        EXPECT_EQ(value_of(s, "n"), "<none>") << "only texts are values";
        s.Set("k2", "v");
        run_to_end(loop);
    }
    TaskLoop next;
    LocalStorage again(next.get(), dir);
    // The value read from the copy was carried into the save that "k2" set off.
    EXPECT_EQ(value_of(again, "k"), "from copy");
    EXPECT_EQ(value_of(again, "k2"), "v");
}

TEST_F(LocalStorageTest, UnwritableFolderKeepsTheValueInMemory) {
    std::ofstream(dir + "/file") << "x";
    // Creating "sub" fails as long as "file" is a regular file.
    LocalStorage s(loop.get(), dir + "/file/sub"); // a file where a folder should be
    Steps steps(loop, {[&] {
                           s.Set("k", "v");
                           return true;
                       },
                       [&] { return !s.SavePending(); },
                       [&] {
                           // Saves() counts attempts, failed ones included. A failed save also
                           // ends the pending state, and it isn't repeated until another change
                           // comes.
                           EXPECT_EQ(s.Saves(), 1u) << "the save was tried";
                           EXPECT_EQ(value_of(s, "k"), "v");
                           // The folder can be made now: the next change saves the kept value too.
                           EXPECT_EQ(unlink((dir + "/file").c_str()), 0);
                           s.Set("k2", "v2");
                           return true;
                       },
                       [&] { return !s.SavePending(); }});
    steps.Run();
    EXPECT_EQ(kolt_test::ReadFile(dir + "/file/sub/config.json"), R"({"localStorage":{"k":"v","k2":"v2"}})");
}

TEST_F(LocalStorageTest, SettingReturnsWithoutTouchingTheDiskAndOneSaveFollows) {
    std::ofstream(dir + "/config.json") << R"({"docking":true})";
    LocalStorage s(loop.get(), dir);
    // The loop isn't running yet, so all 100 changes pile up in memory behind a single save.
    for (int i = 0; i < 100; i++) s.Set(("key" + std::to_string(i)).c_str(), std::to_string(i).c_str());
    EXPECT_EQ(kolt_test::ReadFile(dir + "/config.json"), R"({"docking":true})")
        << "nothing is written before the loop runs";
    EXPECT_TRUE(s.SavePending());
    run_to_end(loop);
    EXPECT_FALSE(s.SavePending());
    EXPECT_EQ(s.Saves(), 1u) << "the changes of one turn are saved together";
    TaskLoop next;
    LocalStorage again(next.get(), dir);
    EXPECT_EQ(value_of(again, "key0"), "0");
    EXPECT_EQ(value_of(again, "key99"), "99");
    // rfind with position 0 can match only at the start, which makes this a prefix check:
    // "docking" stays first and key0 leads the stored keys.
    EXPECT_EQ(kolt_test::ReadFile(dir + "/config.json").rfind(R"({"docking":true,"localStorage":{"key0":"0",)", 0), 0u);
}

// Work posted to the loop; posted work runs in posting order.
class Posted : public UIoExec {
public:
    explicit Posted(std::function<void()> work) : work(std::move(work)) {}
    void IoExec(void*) override { work(); }

private:
    std::function<void()> work;
};

TEST_F(LocalStorageTest, ChangesDuringASaveGoIntoOneNextSave) {
    LocalStorage s(loop.get(), dir);
    // Posted behind the save that the first change posts: it runs while that save is under way,
    // whose end is posted later still.
    Posted during([&] {
        EXPECT_TRUE(s.SavePending());
        // Each value replaces the one before, so of 0 to 49 only "49" reaches the file.
        for (int i = 0; i < 50; i++) s.Set("later", std::to_string(i).c_str());
    });
    Steps steps(loop, {[&] {
                           s.Set("first", "1");
                           // Has to follow Set, whose save must already be queued ahead of this
                           // work.
                           loop.get()->SetExec(&during, nullptr);
                           return true;
                       },
                       [&] { return !s.SavePending(); }});
    steps.Run();
    // One save for "first" and one for all fifty later changes together.
    EXPECT_EQ(s.Saves(), 2u);
    EXPECT_EQ(kolt_test::ReadFile(dir + "/config.json"), R"({"localStorage":{"first":"1","later":"49"}})");
}

// A file that exists but cannot be read may hold what others need: it is never replaced.
TEST_F(LocalStorageTest, UnreadableConfigurationIsNeverOverwritten) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
    };
    const Case cases[] = {
        {"garbage", [](const std::string& p) { std::ofstream(p) << R"({"offline":{"value":600)"; }},
        {"not an object", [](const std::string& p) { std::ofstream(p) << R"(["offline"])"; }},
        {"folder", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); }},
        {"unreadable",
         [](const std::string& p) {
             // The content is valid JSON; only the file mode keeps it from being read.
             std::ofstream(p) << R"({"offline":true})";
             ASSERT_EQ(chmod(p.c_str(), 0), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Permission bits don't stop root, so the case can't be set up there.
        if (std::string(c.name) == "unreadable" && geteuid() == 0) {
            std::printf("[ SKIPPED  ] case \"unreadable\": root reads a file of mode 000 anyway\n");
            continue;
        }
        // Each case has its own folder and loop, so none sees another's file or stopped loop.
        std::string folder = dir + "/" + c.name;
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        std::string path = folder + "/config.json";
        c.make(path);
        std::string before = exists(path) ? kolt_test::ReadFile(path) : "";
        TaskLoop own;
        LocalStorage s(own.get(), folder);
        s.Set("k", "v");
        run_to_end(own);
        EXPECT_EQ(value_of(s, "k"), "v") << "the value stays in memory";
        EXPECT_EQ(s.Saves(), 1u);
        chmod(path.c_str(), 0600);
        EXPECT_EQ(kolt_test::ReadFile(path), before);
    }
}

TEST_F(LocalStorageTest, ProcessStoreUsesTheDataFolder) {
    // Has to be set before the store is opened, as this is how it learns its folder.
    setenv("TABULO_DATA_DIR", dir.c_str(), 1);
    EXPECT_EQ(local_storage_get("key"), nullptr) << "nothing before the store is opened";
    local_storage_open(loop.get());
    local_storage_set("key", "value");
    Owned v(local_storage_get("key"));
    ASSERT_TRUE(v);
    EXPECT_STREQ(v.get(), "value");
    EXPECT_EQ(local_storage_get("missing"), nullptr);
    // The loop runs before the close, so that the queued save reaches the disk.
    run_to_end(loop);
    local_storage_close();
    EXPECT_NE(kolt_test::ReadFile(dir + "/config.json").find("\"key\":\"value\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((dir + "/config.json").c_str(), &st), 0);
    // 077 masks the group and other bits: mode 0600 gives 0, while 0644 would give 044 and fail.
    EXPECT_EQ(st.st_mode & 077, 0u) << "the configuration is private to the user";
    // The environment belongs to the whole process, and this folder is removed after the test.
    unsetenv("TABULO_DATA_DIR");
}

} // namespace
