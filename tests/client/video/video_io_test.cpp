/*
 * Runs VideoIo against a recording platform and checks which cameras it announces, which one it
 * picks for an application and what it stores. Queries reach the platform, and the test plays the
 * shell by answering through the webcam_event functions; the results arrive as text lines in
 * DeviceUser and the select listener. Choices are kept as JSON in local storage, which has to be
 * open before Make, because stored choices are present as soon as VideoIo is set up. Tests of
 * restarts and closing need the loop running, so they work inside LoopDriver::Play.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/core/debug.h"
#include "client/video/video_io.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loop_driver.h"
#include "tests/support/recording_select_user.h"
#include "tests/support/task_loop.h"
#include "tests/support/test_clock.h"

namespace {

class Log : public IInstanceLog {
public:
    Log() { logFlags = LOG_VIDEO; }
    const char* GetAppName() const override { return "video"; }
    const char* GetAppDomain() const override { return "test"; }
};

// A device user writing one line a call: "added <id> <selected>", "removed <id>", "failed <id>",
// "result"; the requester's app after "@" when there is one.
class DeviceUser : public UDeviceIo, public UVideoIo {
public:
    std::vector<std::string> lines;
    bool closed = false;

    // Unexpected values show up in the text: a type other than 128 adds "type?" and non-zero flags
    // add "front", so an exact comparison of lines covers them too.
    void MediaIoDeviceAdded(IDeviceIo*, void* source, const char* id, uint32_t type, uint32_t flags, const char* name,
                            bool selected) override {
        lines.push_back("added " + std::string(id) + (selected ? " selected" : "") + (type == 128 ? "" : " type?") +
                        (flags ? " front" : "") + " " + name + At(source));
    }
    void MediaIoDeviceRemoved(IDeviceIo*, void* source, const char* id) override {
        lines.push_back("removed " + std::string(id) + At(source));
    }
    void MediaIoDeviceFailed(IDeviceIo*, void* source, const char* id) override {
        lines.push_back("failed " + std::string(id ? id : "-") + At(source));
    }
    void MediaIoQueryDevicesResult(IDeviceIo*, void* source) override { lines.push_back("result" + At(source)); }
    void CloseVideoIoComplete(IVideoIo*) override { closed = true; }
    // Reads through source without a check, so it needs a non-null DeviceRequester. At, below,
    // accepts null and then leaves out the "@" part.
    const char* VideoIoRequesterApp(void* source) override { return static_cast<DeviceRequester*>(source)->app; }
    // Empties the list as it returns it, so the next check sees just the lines written since.
    std::vector<std::string> Take() { return std::exchange(lines, {}); }

private:
    static std::string At(void* source) {
        const char* app = source ? static_cast<DeviceRequester*>(source)->app : nullptr;
        return app ? std::string(" @") + app : "";
    }
};

class VideoIoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The variable is set before the storage opens, and folder is a new one for each test. A
        // test therefore starts with nothing stored.
        setenv("TABULO_DATA_DIR", folder.path.c_str(), 1);
        mux.reset(IIoMux::Create(0));
        driver = std::make_unique<LoopDriver>(mux.get());
        local_storage_open(mux.get());
    }
    // Takes things down in reverse: io uses the storage and the mux, and the storage and driver
    // were opened on the mux.
    void TearDown() override {
        io.reset();
        local_storage_close();
        driver.reset();
        mux.reset();
        unsetenv("TABULO_DATA_DIR");
    }
    // Stored text that a test wants picked up must be set before this call. user fills both the
    // device and the video role.
    void Make() {
        io = std::make_unique<VideoIo>(mux.get(), &platform, &log, false);
        io->Initialize(&user, &user, nullptr);
        io->SetSelectDeviceListener(&listener);
    }
    // The shell answers a query with these cameras (id and name alike).
    void Cameras(const std::vector<std::string>& ids) {
        for (const std::string& id : ids) webcam_event_added(id.c_str(), false, 0, "(nil)", ("Camera " + id).c_str());
        // "(nil)" is the request name the platform recorded for DetectWebcams, so the answer
        // matches the query. This call ends the list and has to follow the cameras.
        webcam_event_query_result("(nil)");
    }
    std::string Stored() {
        char* text = local_storage_get("videoSelectedDevices");
        std::string out = text ? text : "(none)";
        // The text belongs to the caller, so it is copied into out before being freed. With
        // nothing stored it is null, which free accepts.
        std::free(text);
        return out;
    }
    // Runs the script on the loop and one more pass for what it posted.
    void OnLoop(std::function<void()> script) {
        driver->Play([&] {
            driver->OnLoop(script);
            driver->OnLoop([] {});
        });
    }

    TempFolder folder;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<LoopDriver> driver;
    Log log;
    RecordingPlatform platform;
    DeviceUser user;
    RecordingSelectUser listener;
    std::unique_ptr<VideoIo> io;
};

TEST_F(VideoIoTest, FirstChoiceIsStoredAndReadBack) {
    Make();
    EXPECT_TRUE(io->Selections().empty());
    EXPECT_EQ(Stored(), "(none)");
    io->QueryDevices(nullptr);
    EXPECT_EQ(platform.With("DetectWebcams"), (std::vector<std::string>{"DetectWebcams (nil)"}));
    Cameras({"c1", "c2"});
    // without requester only the extra users hear the end of the list
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"added c1 Camera c1", "added c2 Camera c2"}));
    EXPECT_EQ(listener.lines.back(), "VideoDeviceList");
    io->SelectDevice("phone", "c2");
    EXPECT_EQ(listener.lines.back(), "SelectVideoDevice phone c2");
    EXPECT_EQ(Stored(), R"({"devices":[{"app":"phone","device":"c2","remote":false}]})");
    // a query reads the stored text anew; twice gives the same list
    io->ReadSelectedDevices();
    io->ReadSelectedDevices();
    ASSERT_EQ(io->Selections().size(), 1u);
    EXPECT_STREQ(io->Selections().front()->Device(), "c2");
    // the requester's choice is reported selected
    DeviceRequester phone{"phone"};
    // The cameras are known by now, so the answer comes within the call and no Cameras() is
    // needed. The requester's app decides which camera is marked selected and also brings the
    // closing "result".
    io->QueryDevices(&phone);
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"added c1 Camera c1 @phone", "added c2 selected Camera c2 @phone",
                                                     "result @phone"}));
    EXPECT_EQ(platform.With("DetectWebcams").size(), 1u) << "answered from the known list";
}

TEST_F(VideoIoTest, StoredEntriesWithoutDeviceAreDroppedAndRemoteOnesKept) {
    // Entry b has no device and is dropped, leaving two. Entry c has no "remote" field and is
    // written back with false. r1 stays although no such device has been announced.
    local_storage_set("videoSelectedDevices",
                      R"({"devices":[{"app":"a","device":"r1","remote":true},{"app":"b"},{"app":"c","device":"x"}]})");
    Make();
    ASSERT_EQ(io->Selections().size(), 2u);
    io->WriteSelectedDevices();
    EXPECT_EQ(Stored(),
              R"({"devices":[{"app":"a","device":"r1","remote":true},{"app":"c","device":"x","remote":false}]})");
    local_storage_set("videoSelectedDevices", "{not json");
    // Unreadable text empties the list in memory instead of leaving the two earlier choices in
    // place.
    io->ReadSelectedDevices();
    EXPECT_TRUE(io->Selections().empty());
}

TEST_F(VideoIoTest, GetDeviceIoFallsBackToTheFirstCameraNeverToARemoteDevice) {
    Make();
    io->RemoteMediaIoDeviceAdded("remote-1", 0, 0, "Remote");
    // A remote device is known at this point but is no fallback, so the result is null until a
    // camera appears. It is returned further down once phone has chosen it by name.
    EXPECT_EQ(io->GetDeviceIo("phone"), nullptr);
    io->QueryDevices(nullptr);
    Cameras({"c1", "c2"});
    EXPECT_STREQ(io->GetDeviceIo("phone"), "c1");
    io->SelectDevice("phone", "c2");
    EXPECT_STREQ(io->GetDeviceIo("phone"), "c2");
    io->SelectDevice("phone", "remote-1");
    EXPECT_STREQ(io->GetDeviceIo("phone"), "remote-1");
    EXPECT_STREQ(io->GetDeviceIo("other"), "c1");
}

TEST_F(VideoIoTest, AChoiceOfAnAbsentDeviceIsKeptUnstoredUntilTheNextWrite) {
    Make();
    io->QueryDevices(nullptr);
    Cameras({"c1"});
    listener.lines.clear();
    io->SelectDevice("phone", "gone");
    EXPECT_TRUE(listener.lines.empty());
    EXPECT_EQ(Stored(), "(none)");
    // The choice is in the list even though the listener heard nothing and nothing was stored, so
    // the next write for whatever reason saves it.
    ASSERT_EQ(io->Selections().size(), 1u);
    io->WriteSelectedDevices();
    EXPECT_EQ(Stored(), R"({"devices":[{"app":"phone","device":"gone","remote":false}]})");
}

TEST_F(VideoIoTest, ElevenChoicesPerApplication) {
    Make();
    std::vector<std::string> ids;
    for (int i = 0; i < 12; i++) ids.push_back("c" + std::to_string(i));
    io->QueryDevices(nullptr);
    Cameras(ids);
    io->SelectDevice("other", "c0");
    for (int i = 0; i < 11; i++) io->SelectDevice("phone", ids[size_t(i)].c_str());
    // The limit counts per application: phone fills its eleven places with c0 to c10. Adding c11
    // pushes out phone's c0, while other's c0 stays, so the total remains 12.
    EXPECT_EQ(io->Selections().size(), 12u); // eleven of phone and other's one
    io->SelectDevice("phone", "c11");
    ASSERT_EQ(io->Selections().size(), 12u);
    std::vector<std::string> phone;
    // The list is ordered from newest to oldest and mixes applications, so the walk has to filter
    // by app to see phone's own order.
    for (const SelectedDeviceIo* e = io->Selections().front(); e; e = e->goNext())
        if (std::string(e->App()) == "phone") phone.push_back(e->Device());
    EXPECT_EQ(phone.front(), "c11");
    EXPECT_EQ(phone.back(), "c1") << "c0, the oldest, is gone";
    // choosing a device again moves it to the front, once
    io->SelectDevice("phone", "c5");
    size_t c5 = 0;
    for (const SelectedDeviceIo* e = io->Selections().front(); e; e = e->goNext())
        c5 += std::string(e->App()) == "phone" && std::string(e->Device()) == "c5";
    EXPECT_EQ(c5, 1u);
    EXPECT_STREQ(io->Selections().front()->Device(), "c5");
}

TEST_F(VideoIoTest, LosingTheChosenCameraAnnouncesTheOlderChoice) {
    Make();
    io->QueryDevices(nullptr);
    Cameras({"c1", "c2"});
    io->SelectDevice("phone", "c1");
    io->SelectDevice("phone", "c2");
    EXPECT_STREQ(io->GetDeviceIo("phone"), "c2");
    user.Take();
    // The removal is reported alone. That c1 is now the selected camera is first told with the
    // next query, not here.
    webcam_event_removed("c2");
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"removed c2"}));
    // the provider closes its cameras before it asks the shell again
    OnLoop([&] { io->QueryDevices(nullptr); });
    EXPECT_EQ(platform.With("DetectWebcams").size(), 2u);
    Cameras({"c1"});
    // The known c1 is closed before the shell is asked again, which puts "removed c1" between two
    // announcements. Both say selected, since c1 is the newest choice still present.
    EXPECT_EQ(user.Take(),
              (std::vector<std::string>{"added c1 selected Camera c1", "removed c1", "added c1 selected Camera c1"}));
    EXPECT_STREQ(io->GetDeviceIo("phone"), "c1");
}

TEST_F(VideoIoTest, RemoteDevicesReportedWithQueriesAndRemoved) {
    Make();
    io->QueryDevices(nullptr);
    Cameras({"c1"});
    io->RemoteMediaIoDeviceAdded("r1", 0, 0x10000, "Remote one");
    // A second announcement of the same id changes nothing: the query below still shows the first
    // name and the "front" that comes from the flags 0x10000.
    io->RemoteMediaIoDeviceAdded("r1", 0, 0, "again");
    io->SelectDevice("phone", "r1");
    user.Take();
    DeviceRequester phone{"phone"};
    io->QueryDevices(&phone);
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"added c1 Camera c1 @phone",
                                                     "added r1 selected front Remote one @phone", "result @phone"}));
    io->RemoteMediaIoDeviceFailed("r1");
    // r2 was never announced, so its failure gives no line. The failure of r1 is reported but does
    // not remove it; CleanRemoteDevices does that, and phone then falls back to c1.
    io->RemoteMediaIoDeviceFailed("r2");
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"failed r1"}));
    io->CleanRemoteDevices();
    EXPECT_EQ(user.Take(), (std::vector<std::string>{"removed r1"}));
    EXPECT_EQ(listener.lines.back(), "VideoDeviceRemoved r1");
    EXPECT_STREQ(io->GetDeviceIo("phone"), "c1");
}

TEST_F(VideoIoTest, AFailingCameraRestartsAfterOneTwoAndThreeSecondsThenIsReported) {
    TestClock clock(mux.get(), 500, 50);
    auto starts = [&] { return platform.With("StartWebcam").size(); };
    driver->Play([&] {
        driver->OnLoop([&] {
            Make();
            io->QueryDevices(nullptr);
            Cameras({"c1"});
            int context = 0;
            EXPECT_STREQ(io->StartVideoDeviceId(&context, nullptr, "c1", 640, 360, 0), "c1");
            EXPECT_EQ(io->StartVideoDeviceId(&context, nullptr, "c1", 640, 360, 0), nullptr) << "already started";
            webcam_event_failed("c1", "(nil)");
        });
        // each restart starts the camera again, and it fails again
        for (size_t i = 2; i <= 3; i++) {
            // starts counts the first start too, so two means the first restart has happened.
            // Waiting for it before failing again matters, because the next delay begins with that
            // failure.
            EXPECT_TRUE(driver->Await([&] { return starts() == i; }));
            driver->OnLoop([&] { webcam_event_failed("c1", "(nil)"); });
        }
        EXPECT_TRUE(driver->Await([&] { return starts() == 4; }));
        driver->OnLoop([&] {
            // Read before the last failure: three failures so far gave delays of 1000, 2000 and
            // 3000 ms, and none reached the user. The fourth failure is reported at once and
            // starts no further timer, so the count stays at three.
            EXPECT_EQ(clock.Delays(&io->RestartTimer()), (std::vector<unsigned>{1000, 2000, 3000}));
            EXPECT_EQ(user.lines, (std::vector<std::string>{"added c1 Camera c1"})) << "nothing failed yet";
            webcam_event_failed("c1", "(nil)");
            EXPECT_EQ(user.lines, (std::vector<std::string>{"added c1 Camera c1", "failed c1"}));
            EXPECT_EQ(clock.Delays(&io->RestartTimer()).size(), 3u);
        });
    });
}

TEST_F(VideoIoTest, CloseCompletesOnceTheExtraDeviceUsersHaveLeft) {
    // Declared outside the script because it must outlive its registration, which lasts until
    // RemoveDeviceUser in a later pass.
    DeviceUser extra;
    driver->Play([&] {
        driver->OnLoop([&] {
            Make();
            io->AddDeviceUser(&extra);
            io->QueryDevices(nullptr);
            Cameras({"c1"});
            io->Close();
        });
        // the providers close and the completion waits for the extra user, pass after pass
        driver->OnLoop([] {});
        driver->OnLoop([] {});
        driver->OnLoop([&] {
            EXPECT_FALSE(user.closed);
            io->RemoveDeviceUser(&extra);
        });
        EXPECT_TRUE(driver->Await([&] { return user.closed; }));
    });
    // An added user hears the end of the list even for a query without requester, unlike the user
    // given to Initialize. Closing sends it no "removed" line.
    EXPECT_EQ(extra.lines, (std::vector<std::string>{"added c1 Camera c1", "result"}));
    // Nothing was chosen, yet an empty list is stored by the time closing is complete, not the
    // "(none)" seen right after Make.
    EXPECT_EQ(Stored(), R"({"devices":[]})");
}

} // namespace
