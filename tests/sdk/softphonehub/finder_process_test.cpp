// The finder's scan of running processes: a copy of /bin/sleep named "zoom.us" plays the Zoom client.

#include "sdk/adapters/zoom/zoom_impl.h"
#include "tests/sdk/softphonehub/finder_fixture.h"

namespace kolt_sdk::softphone_hub {
namespace {

TEST_F(FinderTest, ZoomProcessWithoutBundleMakesTheAdapterAndItsEndRemovesIt) {
    Start({{1, {{"Zoom", "Zoom Video"}}}});
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 1; }));
    EXPECT_TRUE(registry->AdapterIDs().empty());

    NamedProcess zoom(root.Path(), "zoom.us");
    ASSERT_TRUE(zoom.Started());
    ASSERT_TRUE(WaitUntil([&] { return registry->AdapterIDs() == std::vector<std::string>{"Zoom"}; }));
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() >= 2; })); // the scan, and maybe the login
    EXPECT_TRUE(Record("Zoom")->available);
    EXPECT_FALSE(Record("Zoom")->installed);

    // The adapter logged in; the device library's answer reaches the catalogue and the registry.
    auto adapter = zoombridge::CZoomImpl::CreateInstance(nullptr, nullptr);
    ASSERT_EQ(adapter, registry->Adapters().front());
    ASSERT_TRUE(WaitUntil([&] { return Record("Zoom")->loggedIn; }));
    EXPECT_TRUE(WaitUntil([&] { return registry->PreferredUpdates() == std::vector<std::string>{"Zoom"}; }));
    adapter.reset();

    zoom.Stop();
    ASSERT_TRUE(WaitUntil([&] { return registry->AdapterIDs().empty(); }));
    EXPECT_EQ(registry->Removals(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Record("Zoom")->available; }));
    EXPECT_FALSE(Record("Zoom")->loggedIn); // told at the removal, whether or not the library answered
    EXPECT_TRUE(WaitUntil([&] { return listener.ListChanged() >= 4; })); // the login pair, then the scan
}

} // namespace
} // namespace kolt_sdk::softphone_hub
