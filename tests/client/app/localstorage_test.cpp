#include "client/app/localstorage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct FreeDeleter {
    void operator()(char* p) const { free(p); }
};
using Owned = std::unique_ptr<char, FreeDeleter>;

std::string value_of(const LocalStorage& s, const char* key) {
    Owned v(s.Get(key));
    return v ? std::string(v.get()) : std::string("<none>");
}

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LocalStorageTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tabulo-storage-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string dir;
};

TEST_F(LocalStorageTest, ValuesSurviveARestart) {
    {
        LocalStorage s(dir + "/data");
        EXPECT_EQ(value_of(s, "DNS_A_host.test"), "<none>");
        s.Set("DNS_A_host.test", "192.0.2.1,192.0.2.2");
        s.Set("DNS_AAAA_host.test", "2001:db8::1");
        s.Set("DNS_A_host.test", "192.0.2.3"); // replaces
        EXPECT_EQ(value_of(s, "DNS_A_host.test"), "192.0.2.3");
    }
    LocalStorage again(dir + "/data");
    EXPECT_EQ(value_of(again, "DNS_A_host.test"), "192.0.2.3");
    EXPECT_EQ(value_of(again, "DNS_AAAA_host.test"), "2001:db8::1");
    EXPECT_EQ(value_of(again, "other"), "<none>");
    EXPECT_EQ(value_of(again, nullptr), "<none>");
}

TEST_F(LocalStorageTest, GetReturnsAnOwnedCopy) {
    LocalStorage s(dir);
    s.Set("k", "v1");
    Owned first(s.Get("k"));
    s.Set("k", "v2");
    EXPECT_STREQ(first.get(), "v1");
    EXPECT_EQ(value_of(s, "k"), "v2");
}

TEST_F(LocalStorageTest, OtherMembersOfTheConfigurationAreKept) {
    std::ofstream(dir + "/config.json") << R"({"offline":{"set":true,"force":false,"value":60000},"docking":true})";
    LocalStorage s(dir);
    s.Set("recordingUrl", "https://rec.test/a \"quoted\"");
    std::string text = read_file(dir + "/config.json");
    EXPECT_EQ(text, R"({"offline":{"set":true,"force":false,"value":60000},"docking":true,)"
                    R"("localStorage":{"recordingUrl":"https://rec.test/a \"quoted\""}})");
    // A removed last key leaves no empty member behind.
    s.Set("recordingUrl", nullptr);
    EXPECT_EQ(value_of(s, "recordingUrl"), "<none>");
    EXPECT_EQ(read_file(dir + "/config.json"),
              R"({"offline":{"set":true,"force":false,"value":60000},"docking":true})");
}

TEST_F(LocalStorageTest, ReadsTheFallbackCopyWhenTheFileIsBroken) {
    std::ofstream(dir + "/config.json") << "{\"localStorage\":{\"k\":";
    std::ofstream(dir + "/config_.json") << R"({"localStorage":{"k":"from copy","n":5}})";
    LocalStorage s(dir);
    EXPECT_EQ(value_of(s, "k"), "from copy");
    EXPECT_EQ(value_of(s, "n"), "<none>") << "only texts are values";
    s.Set("k2", "v");
    LocalStorage again(dir);
    EXPECT_EQ(value_of(again, "k"), "from copy");
    EXPECT_EQ(value_of(again, "k2"), "v");
}

TEST_F(LocalStorageTest, UnwritableFolderKeepsTheValueInMemory) {
    std::ofstream(dir + "/file") << "x";
    LocalStorage s(dir + "/file/sub"); // a file where a folder should be
    s.Set("k", "v");
    EXPECT_EQ(value_of(s, "k"), "v");
}

TEST_F(LocalStorageTest, ProcessStoreUsesTheDataFolder) {
    setenv("TABULO_DATA_DIR", dir.c_str(), 1);
    local_storage_set("key", "value");
    Owned v(local_storage_get("key"));
    ASSERT_TRUE(v);
    EXPECT_STREQ(v.get(), "value");
    EXPECT_EQ(local_storage_get("missing"), nullptr);
    EXPECT_NE(read_file(dir + "/config.json").find("\"key\":\"value\""), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((dir + "/config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "the configuration is private to the user";
    unsetenv("TABULO_DATA_DIR");
}

} // namespace
