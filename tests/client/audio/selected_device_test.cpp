#include "client/audio/selected_device.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entry {
    std::string app, device;
    uint32_t type;
    bool remote;
    bool operator==(const Entry& o) const {
        return app == o.app && device == o.device && type == o.type && remote == o.remote;
    }
};

std::vector<Entry> entries(const SelectedDeviceList& list) {
    std::vector<Entry> out;
    for (auto* s = list.front(); s; s = s->goNext()) out.push_back({s->App(), s->Device(), s->type, s->remote});
    return out;
}

TEST(SelectedDevice, ConstructionCopiesTextsAndClearsMarks) {
    std::string app = "phone", device = "cam-1";
    SelectedDeviceIo s(app.c_str(), device.c_str(), 7, true);
    app[0] = 'X';
    device[0] = 'X';
    EXPECT_STREQ(s.App(), "phone");
    EXPECT_STREQ(s.Device(), "cam-1");
    EXPECT_EQ(s.type, 7u);
    EXPECT_TRUE(s.remote);
    EXPECT_FALSE(s.available);
    EXPECT_FALSE(s.hookMark);
    SelectedDeviceIo none(nullptr, nullptr, 0, false);
    EXPECT_EQ(none.App(), nullptr);
    EXPECT_EQ(none.Device(), nullptr);
    EXPECT_TRUE(none.SameApp(nullptr));
    EXPECT_FALSE(none.SameApp(""));
}

TEST(SelectedDevice, EntryLeavesItsListWhenDeleted) {
    SelectedDeviceList list;
    list.PushBack("a", "1", 0, false);
    auto* middle = list.PushBack("b", "2", 0, false);
    list.PushBack("c", "3", 0, false);
    list.Erase(middle);
    EXPECT_EQ(entries(list), (std::vector<Entry>{{"a", "1", 0, false}, {"c", "3", 0, false}}));
    list.PushFront("d", "4", 0, false);
    EXPECT_EQ(list.front()->App(), std::string("d"));
    EXPECT_EQ(list.size(), 3u);
}

TEST(SelectedDevice, StoredTextInListOrder) {
    SelectedDeviceList list;
    EXPECT_EQ(list.Encode(false), R"({"devices":[]})");
    list.PushBack("web", "cam", 3, false);
    list.PushBack("app2", "remote-1", 2, true);
    EXPECT_EQ(
        list.Encode(false),
        R"({"devices":[{"app":"web","device":"cam","remote":false},{"app":"app2","device":"remote-1","remote":true}]})");
    EXPECT_EQ(
        list.Encode(true),
        R"({"devices":[{"app":"web","device":"cam","type":3,"remote":false},{"app":"app2","device":"remote-1","type":2,"remote":true}]})");
}

TEST(SelectedDevice, ReadingTable) {
    struct Case {
        const char* text;
        bool ok;
        std::vector<Entry> want;
    } cases[] = {
        {nullptr, true, {}},
        {"not json", false, {}},
        {R"({"other":[]})", true, {}},
        {R"({"devices":[]})", true, {}},
        // An element without "device" or without "app" is skipped; the others keep their order.
        {R"({"devices":[{"app":"a"},{"app":"b","device":"2","remote":true},{"device":"3"},{"app":"c","device":"4","type":2}]})",
         true,
         {{"b", "2", 0, true}, {"c", "4", 2, false}}},
    };
    for (const auto& c : cases) {
        SelectedDeviceList list;
        list.PushBack("old", "old", 0, false);
        EXPECT_EQ(list.Decode(c.text), c.ok) << (c.text ? c.text : "(none)");
        EXPECT_EQ(entries(list), c.want) << (c.text ? c.text : "(none)");
    }
}

TEST(SelectedDevice, RoundTripKeepsTextsThatEscapeLonger) {
    // Quotes, backslashes and control characters take up to six characters each when stored.
    const std::string awkward = std::string(40, '"') + std::string(40, '\x01') + "\\\n\t";
    SelectedDeviceList list;
    for (int i = 0; i < 12; i++) list.PushBack((awkward + std::to_string(i)).c_str(), awkward.c_str(), i, i % 2);
    const std::string text = list.Encode(true);
    SelectedDeviceList again;
    ASSERT_TRUE(again.Decode(text.c_str())) << text;
    EXPECT_EQ(entries(again), entries(list));
    // Reading twice builds the same list, not twice as many.
    ASSERT_TRUE(again.Decode(text.c_str()));
    EXPECT_EQ(again.size(), 12u);
}

struct Counter : UDeviceIo {
    std::vector<std::string>* log;
    std::string name;
    DeviceUserList<UDeviceIo>* users = nullptr;
    UDeviceIo* dropOther = nullptr;
    Counter(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void MediaIoDeviceAdded(IDeviceIo*, void*, const char*, uint32_t, uint32_t, const char*, bool) override {}
    void MediaIoDeviceRemoved(IDeviceIo*, void*, const char*) override {}
    void MediaIoQueryDevicesResult(IDeviceIo*, void*) override {
        log->push_back(name);
        if (users && dropOther) users->Remove(dropOther);
    }
};

TEST(SelectedDevice, UserListOncePerUserInOrderAndSafeAgainstLeaving) {
    std::vector<std::string> log;
    Counter a(&log, "a"), b(&log, "b"), c(&log, "c");
    DeviceUserList<UDeviceIo> users;
    users.Add(&a);
    users.Add(&b);
    users.Add(&a); // already listed
    users.Add(&c);
    users.ForEach([](UDeviceIo* u) { u->MediaIoQueryDevicesResult(nullptr, nullptr); });
    EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
    // a removes b while it hears: b is not called any more, c still is.
    log.clear();
    a.users = &users;
    a.dropOther = &b;
    users.ForEach([](UDeviceIo* u) { u->MediaIoQueryDevicesResult(nullptr, nullptr); });
    EXPECT_EQ(log, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(users.Contains(&b));
    users.Remove(&a);
    users.Remove(&a);
    EXPECT_TRUE(users.Contains(&c));
    EXPECT_FALSE(users.empty());
}

} // namespace
