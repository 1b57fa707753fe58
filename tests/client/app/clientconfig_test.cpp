/*
 * Feeds JSON text through the client's configuration registry and checks the item values, the
 * change notices and the text written back, then tests the credential store on its own. Config
 * builds the whole item set on a ConfigRecorder, so registration is recorded during construction.
 * Read applies a text as user or administrator, Write renders the registry, and some tests pass
 * Write's output to a second Config to imitate a restart. The store tests work in a temporary
 * folder and look at stored bytes, permission bits, links and failed writes.
 */
#include "client/app/clientconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/credstore/credstore.h"
#include "tests/support/files.h"
#include "tests/support/task_loop.h"

namespace {

// Records what the registry and the owner hear.
class ConfigRecorder : public UClientConfigItems, public ClientConfigUser {
public:
    void ClientConfigItemRegistered(IClientConfigItem* item) override { registered.push_back(item->Name()); }
    void ClientConfigItemChanged(IClientConfigItem* item) override { changed.push_back(item->Name()); }
    using ClientConfigUser::ConfigItemChanged;
    // Each override records a fixed label, which equals the item's JSON name. The using
    // declaration above keeps the base overloads for the remaining item types visible, since
    // declaring these four would otherwise hide them.
    void ConfigItemChanged(ClientConfigAutoOffline*) override { owner.push_back("offline"); }
    void ConfigItemChanged(ClientConfigNoHexdump*) override { owner.push_back("noHexdump"); }
    void ConfigItemChanged(ClientConfigLocalStorage*) override { owner.push_back("localStorage"); }
    void ConfigItemChanged(ClientConfigLogFlags*) override { owner.push_back("logFlags"); }

    // The first two lists are filled by the registry's callbacks, owner by the per-type ones.
    // Keeping them apart lets a test show that a change reached one listener and not the other.
    std::vector<std::string> registered, changed, owner;
};

// Parses a text into a json tree that lives as long as the object.
class Parsed {
public:
    explicit Parsed(std::string t) : text(std::move(t)), json(std::make_unique<json_io>(text.data())) {
        ok = json->read();
    }
    json_io& operator*() { return *json; }
    // The parser is given a pointer into this buffer, so text must stay declared before json:
    // members are initialised in declaration order. Changing or moving the string while the tree
    // is in use could leave that pointer dangling.
    std::string text;
    std::unique_ptr<json_io> json;
    bool ok = false;
};

struct Config {
    explicit Config(CredentialStore* store = nullptr) : items(&recorder, &recorder, store) {}
    // The parsed tree is gone when this returns, so an item checked afterwards must hold its own
    // value. A text that does not parse ends only this call, because a fatal assertion returns
    // from the function it stands in; the calling test goes on.
    void Read(const std::string& text, bool admin = false) {
        Parsed p(text);
        ASSERT_TRUE(p.ok) << text;
        items.registry.Read(*p, 0, admin);
    }
    // With secrets false this gives the form meant for the file; true adds the secret values. The
    // registry itself says how much scratch space rendering needs.
    std::string Write(bool secrets = false) {
        return json_render(
            [&](json_io& json, uint16_t root, json_scratch& tmp) { items.registry.Write(json, root, tmp, secrets); },
            items.registry.ScratchSize());
    }
    // Must stay ahead of items, whose constructor already calls the recorder. Destruction runs in
    // reverse, so the recorder also outlives the items.
    ConfigRecorder recorder;
    ClientConfigItems items;
};

TEST(ClientConfigTest, EveryItemRegistersOnceInTableOrder) {
    Config c;
    // Fatal on purpose: front() and back() below are undefined on an empty vector.
    ASSERT_EQ(c.recorder.registered.size(), 29u);
    EXPECT_EQ(c.recorder.registered.front(), "logFlags");
    EXPECT_EQ(c.recorder.registered.back(), "localStorage");
    EXPECT_EQ(c.items.registry.ItemCount(), 29u);
    // Comparing addresses shows that the registry hands out the member of ClientConfigItems
    // itself, so a change through either is seen by both.
    EXPECT_EQ(c.items.registry.Find("offline"), &c.items.autoOffline);
    EXPECT_EQ(c.items.registry.Find("nothing"), nullptr);
}

TEST(ClientConfigTest, DefaultsWriteTheFileForm) {
    Config c;
    std::string text = c.Write();
    // Plain members are written as a bare value, while administrator items become an object with
    // "set", "force" and "value".
    EXPECT_NE(text.find("\"activeAfterCloseAsked\":false"), std::string::npos) << text;
    EXPECT_NE(text.find("\"offline\":{\"set\":false,\"force\":false,\"value\":300000}"), std::string::npos);
    EXPECT_NE(text.find("\"logFlags\":{\"set\":false,\"force\":false,\"value\":\"0000000000000000\"}"),
              std::string::npos);
    EXPECT_NE(text.find("\"displayOnIfCharging\":{\"set\":false,\"force\":false,\"value\":\"No\"}"), std::string::npos);
    EXPECT_NE(text.find("\"hotkeyAppLink0\":{\"set\":false,\"force\":false,\"value\":\"--none--\"}"),
              std::string::npos);
    // A null text drops only the "value" member here; the object with its two flags is still
    // written.
    EXPECT_NE(text.find("\"recordingUrl\":{\"set\":false,\"force\":false}"), std::string::npos);
    // none texts and an empty store leave their members out
    EXPECT_EQ(text.find("currentUserSip"), std::string::npos);
    EXPECT_EQ(text.find("localStorage"), std::string::npos);
    // plain members in byte order, then the administrator items in byte order
    std::vector<std::string> order = {"activeAfterCloseAsked",
                                      "addressBookInaccessibleWarned",
                                      "pushNotifications",
                                      "activeAfterClose",
                                      "autostart",
                                      "displayOnIfCharging",
                                      "docking",
                                      "hideFromNativeCallList",
                                      "hotkeyAccept",
                                      "hotkeyAppLink0",
                                      "hotkeyAppLink2",
                                      "hotkeyDial",
                                      "hotkeyReject",
                                      "isRecordingByDefaultOn",
                                      "logFlags",
                                      "noHexdump",
                                      "noPushAutostart",
                                      "noVpnAddresses",
                                      "offline",
                                      "orientationAdaptationOff",
                                      "recordExternalOnly",
                                      "recordingUrl",
                                      "ringInHeadset",
                                      "showDesktopNotifications"};
    // Zero works as the start because the opening brace takes position 0, so even the first name
    // is found at a greater position.
    size_t at = 0;
    for (const std::string& name : order) {
        // The quotes and the colon make the match exact. Without them "activeAfterClose" would be
        // found inside "activeAfterCloseAsked", which comes earlier, and the order check would
        // fail.
        size_t next = text.find("\"" + name + "\":");
        ASSERT_NE(next, std::string::npos) << name;
        EXPECT_GT(next, at) << name << " out of order in " << text;
        at = next;
    }
    Parsed p(text);
    EXPECT_TRUE(p.ok);
}

TEST(ClientConfigTest, UserValueThenAdministratorLockRefusesTheUser) {
    Config c;
    // A value without a "set" member counts as the user's choice, so IsSet becomes true and the
    // owner hears of it exactly once.
    c.Read(R"({"offline":{"value":60000}})");
    EXPECT_EQ(c.items.autoOffline.Value(), 60000u);
    EXPECT_TRUE(c.items.autoOffline.IsSet());
    EXPECT_EQ(c.recorder.owner, std::vector<std::string>{"offline"});

    // Forcing the number the user already had still changes the state: the item becomes forced and
    // its set flag is dropped, though the value stays 60000.
    c.Read(R"({"offline":{"force":true,"value":60000},"noHexdump":{"force":true,"value":true}})", true);
    EXPECT_TRUE(c.items.autoOffline.IsForced());
    EXPECT_FALSE(c.items.autoOffline.IsSet());
    EXPECT_TRUE(c.items.noHexdump.Value());

    // Emptied here so that anything found below can only come from the two refused attempts.
    c.recorder.owner.clear();
    c.recorder.changed.clear();
    // A refused read is silent: 5 is dropped, 60000 stays and neither listener is called. A direct
    // Set reports the refusal by returning false.
    c.Read(R"({"offline":{"value":5}})");
    EXPECT_EQ(c.items.autoOffline.Value(), 60000u);
    EXPECT_FALSE(c.items.noHexdump.Set(false));
    EXPECT_TRUE(c.items.noHexdump.Value());
    EXPECT_TRUE(c.recorder.owner.empty());
    EXPECT_TRUE(c.recorder.changed.empty());

    // the lock is written but never taken back from a file
    std::string text = c.Write();
    EXPECT_NE(text.find("\"offline\":{\"set\":false,\"force\":true,\"value\":60000}"), std::string::npos) << text;
    Config restarted;
    // The text holds "force":true, but it is read as a user's file, so the lock is ignored and Set
    // succeeds again. A lock therefore has to come from an administrator text after each start.
    restarted.Read(text);
    EXPECT_FALSE(restarted.items.autoOffline.IsForced());
    EXPECT_TRUE(restarted.items.noHexdump.Set(false));
}

TEST(ClientConfigTest, AdministratorWithoutForceKeepsTheUsersChoice) {
    Config c;
    c.Read(R"({"offline":{"value":1000}})");
    c.Read(R"({"offline":{"value":2000}})", true);
    EXPECT_EQ(c.items.autoOffline.Value(), 1000u);
    Config fresh;
    // With no earlier user choice the administrator's 2000 takes effect, yet IsSet stays false
    // because the user did not choose it.
    fresh.Read(R"({"offline":{"value":2000}})", true);
    EXPECT_EQ(fresh.items.autoOffline.Value(), 2000u);
    EXPECT_FALSE(fresh.items.autoOffline.IsSet());
    // "set" false from the file leaves the value open to the administrator
    Config unset;
    unset.Read(R"({"offline":{"set":false,"value":1000}})");
    unset.Read(R"({"offline":{"value":2000}})", true);
    EXPECT_EQ(unset.items.autoOffline.Value(), 2000u);
}

// The cases fix how odd input is read. An object without "value" gives 0, not the default 300000.
// A number in text follows C prefixes, so "0x10" is 16 and "010" is octal 8. Log flags are
// hexadecimal with or without a prefix and end at the first other character, so "0X00aBz7" gives
// 0xab. An unknown choice name or a quoted "true" gives 0.
TEST(ClientConfigTest, ValueReadingTable) {
    struct Case {
        const char* file;
        // Numbers, switches and choices are all widened to one integer type so they fit a single
        // table; for the hotkey text only null or not null is compared.
        std::function<uint64_t(ClientConfigItems&)> value;
        uint64_t expected;
    } cases[] = {
        {R"({"offline":{"set":true}})", [](ClientConfigItems& i) { return i.autoOffline.Value(); }, 0},
        {R"({"offline":{"value":"0x10"}})", [](ClientConfigItems& i) { return i.autoOffline.Value(); }, 16},
        {R"({"offline":{"value":"010"}})", [](ClientConfigItems& i) { return i.autoOffline.Value(); }, 8},
        {R"({"logFlags":{"value":"0x1F"}})", [](ClientConfigItems& i) { return i.logFlags.Value(); }, 31},
        {R"({"logFlags":{"value":"0X00aBz7"}})", [](ClientConfigItems& i) { return i.logFlags.Value(); }, 0xab},
        {R"({"logFlags":{"value":"ffffffffffffffff"}})", [](ClientConfigItems& i) { return i.logFlags.Value(); },
         ~0ull},
        {R"({"logFlags":{"set":true}})", [](ClientConfigItems& i) { return i.logFlags.Value(); }, 0},
        {R"({"displayOnIfCharging":{"value":"Bright"}})",
         [](ClientConfigItems& i) { return uint64_t(i.displayOnIfCharging.Value()); }, 2},
        {R"({"displayOnIfCharging":{"value":"Blinding"}})",
         [](ClientConfigItems& i) { return uint64_t(i.displayOnIfCharging.Value()); }, 0},
        {R"({"ringInHeadset":{"value":true}})", [](ClientConfigItems& i) { return uint64_t(i.ringInHeadset.Value()); },
         1},
        {R"({"ringInHeadset":{"value":"true"}})",
         [](ClientConfigItems& i) { return uint64_t(i.ringInHeadset.Value()); }, 0},
        {R"({"pushNotifications":3})", [](ClientConfigItems& i) { return uint64_t(i.pushNotifications.Value()); }, 3},
        {R"({"hotkeyDial":{"set":true}})",
         [](ClientConfigItems& i) { return uint64_t(i.hotkeyDial.Value() != nullptr); }, 0},
        // a plain value where an object belongs is not read
        {R"({"offline":5})", [](ClientConfigItems& i) { return i.autoOffline.Value(); }, 300000},
    };
    for (const Case& k : cases) {
        // A fresh set for each case, so a value or set flag left by one text cannot influence the
        // next.
        Config c;
        c.Read(k.file);
        EXPECT_EQ(k.value(c.items), k.expected) << k.file;
    }
}

TEST(ClientConfigTest, LogFlagsAreWrittenAsSixteenDigits) {
    Config c;
    c.Read(R"({"logFlags":{"value":"0x1F"}})");
    // Prefix and letter case of the input are not kept: 0x1F is 31 and comes back padded to 64
    // bits in lower case.
    EXPECT_NE(c.Write().find("\"logFlags\":{\"set\":true,\"force\":false,\"value\":\"000000000000001f\"}"),
              std::string::npos);
}

TEST(ClientConfigTest, KeyValueStoreReadWriteAndChanges) {
    Config c;
    // For a repeated key the first entry wins, so "a" stays "1". The null entry counts towards the
    // size (a, b and n make 3), but Get answers nothing for it and it is left out when writing.
    c.Read(R"({"localStorage":{"a":"1","b":"2","a":"3","n":null}})");
    EXPECT_EQ(c.items.localStorage.Get("a"), std::optional<std::string>("1"));
    EXPECT_EQ(c.items.localStorage.Get("n"), std::nullopt);
    EXPECT_EQ(c.items.localStorage.Size(), 3u);
    c.recorder.owner.clear();
    // The quote inside the value checks that entries are escaped on writing. The changed list was
    // not cleared, so its single entry below covers both the read and this call.
    c.items.localStorage.Set("c", "x\"y");
    EXPECT_EQ(c.recorder.changed, std::vector<std::string>{"localStorage"});
    EXPECT_TRUE(c.recorder.owner.empty()); // only the registry's user hears of an entry
    std::string text = c.Write();
    EXPECT_NE(text.find(R"("localStorage":{"a":"1","b":"2","c":"x\"y"})"), std::string::npos) << text;
    // reading replaces every entry
    c.Read(R"({"localStorage":{"z":"9"}})");
    EXPECT_EQ(c.items.localStorage.Get("a"), std::nullopt);
    EXPECT_EQ(c.items.localStorage.Get("z"), std::optional<std::string>("9"));
}

TEST(ClientConfigTest, SecretsLiveInTheCredentialStoreNotTheFile) {
    TempFolder folder;
    {
        // The inner scope ends this store and its Config before the second pair opens the same
        // folder, so what is found later must come from disk.
        CredentialStore store(folder.path);
        Config c(&store);
        // an older file with the secrets in the clear
        c.Read(R"({"pushPassword":"push-secret","localStorage":{"SignalingServicePwd":"sip-secret","x":"1"}})");
        EXPECT_STREQ(c.items.pushPassword.Value(), "push-secret");
        std::string text = c.Write();
        // Both the value and the member name must be missing. For localStorage only the secret
        // entry is held back, while "x" is still written.
        EXPECT_EQ(text.find("push-secret"), std::string::npos) << text;
        EXPECT_EQ(text.find("pushPassword"), std::string::npos);
        EXPECT_EQ(text.find("sip-secret"), std::string::npos);
        EXPECT_NE(text.find(R"("localStorage":{"x":"1"})"), std::string::npos) << text;
        // the user interface's form keeps them
        EXPECT_NE(c.Write(true).find("push-secret"), std::string::npos);

        struct stat st {};
        ASSERT_EQ(stat(store.Path().c_str(), &st), 0);
        // The mask strips the file type bits from st_mode, leaving the permissions: the owner
        // alone may read and write the file, and enter the folder.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ASSERT_EQ(stat(folder.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(kolt_test::ReadFile(store.Path()).find("push-secret"), std::string::npos); // not even plain there
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is read back.
        std::ofstream(folder.path + "/config.json") << text;
    }
    // a restart finds them again
    CredentialStore store(folder.path);
    Config c(&store);
    c.Read(kolt_test::ReadFile(folder.path + "/config.json"));
    EXPECT_STREQ(c.items.pushPassword.Value(), "push-secret");
    // The file's localStorage holds just "x" and reading replaces every entry, so this one has to
    // be brought in from the credential store.
    EXPECT_EQ(c.items.localStorage.Get("SignalingServicePwd"), std::optional<std::string>("sip-secret"));
    c.items.pushPassword.Set(nullptr);
    // Setting null removes the stored secret too. A newly opened store proves that the removal
    // reached the disk and not just the memory of the first one.
    EXPECT_EQ(CredentialStore(folder.path).Get("pushPassword"), std::nullopt);
}

TEST(CredentialStoreTest, RoundTripsAnyBytesAndTightensOpenFiles) {
    TempFolder folder;
    // The explicit length is needed because a plain literal would end at the zero byte. Zero,
    // newline and space are the bytes most likely to upset a line-based file.
    std::string binary("a\0b\nc d", 7);
    {
        CredentialStore store(folder.path + "/data");
        EXPECT_TRUE(store.Set("one", binary));
        EXPECT_TRUE(store.Set("x/two", "2"));
        EXPECT_TRUE(store.Set("x/three", "3"));
        // Removing and setting again checks that the later value is the one found after reopening.
        EXPECT_TRUE(store.Remove("one"));
        EXPECT_TRUE(store.Set("one", binary));
        // Names come back sorted and with their prefix: "x/three" precedes "x/two" although it was
        // set later, and "one" is filtered out.
        EXPECT_EQ(store.Names("x/"), (std::vector<std::string>{"x/three", "x/two"}));
    }
    std::string path = folder.path + "/data/credentials";
    // Opens the file to other users behind the store's back; using it through a new store must
    // bring it back to 0600.
    chmod(path.c_str(), 0644);
    CredentialStore again(folder.path + "/data");
    EXPECT_EQ(again.Get("one"), std::optional<std::string>(binary));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(CredentialStoreTest, ALinkIsNeitherReadNorFollowed) {
    TempFolder folder;
    std::string target = folder.path + "/elsewhere";
    // The content is a valid entry, so finding nothing below is due to the link and not to a parse
    // failure.
    std::ofstream(target) << "6f6e65 78\n"; // "one" = "x" in the store's form
    std::filesystem::create_directory(folder.path + "/data");
    std::filesystem::create_symlink(target, folder.path + "/data/credentials");
    CredentialStore store(folder.path + "/data");
    EXPECT_EQ(store.Get("one"), std::nullopt);
    EXPECT_TRUE(store.Set("one", "y"));
    EXPECT_EQ(kolt_test::ReadFile(target), "6f6e65 78\n"); // the link was replaced, its target untouched
    EXPECT_FALSE(std::filesystem::is_symlink(folder.path + "/data/credentials"));
}

TEST(CredentialStoreTest, AFolderThatCannotBeMadeRefusesAndKeepsMemoryUnchanged) {
    TempFolder folder;
    std::string data = folder.path + "/data";
    CredentialStore store(data);
    ASSERT_TRUE(store.Set("a", "1"));
    std::filesystem::remove_all(data);
    // A regular file at this path makes creating the folder fail even for root, whom permission
    // bits would not stop.
    std::ofstream(data) << "a file where the folder was";
    EXPECT_FALSE(store.Set("a", "2"));
    EXPECT_FALSE(store.Remove("a"));
    // Neither failed call may touch the value in memory, otherwise it would differ from what was
    // last stored.
    EXPECT_EQ(store.Get("a"), std::optional<std::string>("1"));
}

} // namespace
