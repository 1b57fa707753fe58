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
    ASSERT_TRUE(WaitUntil([&] { return listener.ListChanged() == 2; }));
    EXPECT_TRUE(Record("Zoom")->available);
    EXPECT_FALSE(Record("Zoom")->installed);

    // The adapter reports its login into the catalogue and the registry.
    auto adapter = zoombridge::CZoomImpl::CreateInstance(nullptr, nullptr);
    ASSERT_EQ(adapter, registry->Adapters().front());
    adapter->LoginStatusChanged(1);
    EXPECT_TRUE(Record("Zoom")->loggedIn);
    EXPECT_EQ(registry->PreferredUpdates(), std::vector<std::string>{"Zoom"});
    adapter->LoginStatusChanged(0);
    adapter.reset();

    zoom.Stop();
    ASSERT_TRUE(WaitUntil([&] { return registry->AdapterIDs().empty(); }));
    EXPECT_EQ(registry->Removals(), 1);
    ASSERT_TRUE(WaitUntil([&] { return !Record("Zoom")->available; }));
    EXPECT_TRUE(WaitUntil([&] { return listener.ListChanged() >= 4; })); // the login pair, then the scan
}

} // namespace
} // namespace kolt_sdk::softphone_hub
