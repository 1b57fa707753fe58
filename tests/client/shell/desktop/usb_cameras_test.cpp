// USB cameras from udev on a umockdev testbed. libudev reaches the testbed only through umockdev's
// preloaded library, so the test runs itself again in a child with it preloaded.
#include "client/shell/desktop/usb_cameras.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/peer_process.h"
#include "tests/support/wait_limit.h"

namespace usb_cameras_test {

using namespace desktop;

// Set only in the child's environment; it keeps the child from starting yet another child.
constexpr const char* CHILD = "TABULO_UMOCKDEV_CHILD";

TEST(UsbCameras, LocationsAndIds) {
    // The bus is expected in the top byte and each port in one hex digit below it, from the left.
    // Bus 3 with ports 1.4.2 gives 03 14 20 00. There is room for six ports, so the seventh of the
    // last case is dropped.
    struct Case {
        unsigned bus;
        const char* ports;
        uint32_t location;
    } cases[] = {{1, "2", 0x01200000}, {3, "1.4.2", 0x03142000}, {2, "", 0x02000000}, {1, "1.2.3.4.5.6.7", 0x01123456}};
    for (const Case& c : cases) EXPECT_EQ(usb_location(c.bus, c.ports), c.location) << c.ports;
    // The id reads as one hex number, location then vendor then product with four digits each,
    // without leading zeros: 01200000, 046d, 0825 becomes 0x1200000046d0825.
    EXPECT_EQ(usb_camera_id(0x01200000, 0x046d, 0x0825), "0x1200000046d0825");
    EXPECT_EQ(usb_camera_id(0, 0, 0x1), "0x1");
}

// Adds a USB device with one interface of the class and subclass and a video node under it.
std::string AddCamera(UMockdevTestbed* bed, const char* name, const char* product, const char* subclass,
                      const char* caps) {
    // Attributes come first and properties second, each list ended by a nullptr. The bus is fixed
    // to 1, and name + 2 skips "1-", so names must look like "1-5", which gives devpath "5".
    gchar* usb = umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", "046d", "idProduct", product,
                                             "busnum", "1", "devpath", name + 2, "product", "Test Camera", nullptr,
                                             "DEVTYPE", "usb_device", nullptr);
    const std::string ifName = std::string(name) + ":1.0";
    gchar* iface =
        umockdev_testbed_add_device(bed, "usb", ifName.c_str(), usb, "bInterfaceClass", "0e", "bInterfaceSubClass",
                                    subclass, nullptr, "DEVTYPE", "usb_interface", nullptr);
    const std::string node = std::string("video") + name;
    gchar* video = umockdev_testbed_add_device(bed, "video4linux", node.c_str(), iface, "name", "Test Camera", nullptr,
                                               "ID_V4L_CAPABILITIES", caps, nullptr);
    // Copied before the strings are freed; the caller needs the path to send uevents for this
    // node.
    std::string path = video;
    g_free(usb);
    g_free(iface);
    g_free(video);
    return path;
}

TEST(UsbCameras, PresentArrivingAndLeavingCamerasOnATestbed) {
    // The parent only starts the child and judges its result; everything below this block runs in
    // the child.
    if (!std::getenv(CHILD)) {
        std::error_code error;
        const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
        PeerProcess child;
        const char* asan = std::getenv("ASAN_OPTIONS");
        child.Start({"/usr/bin/env", std::string(CHILD) + "=1", "LD_PRELOAD=libumockdev-preload.so.0",
                     // the sanitizer's library is then not the first one loaded
                     std::string("ASAN_OPTIONS=verify_asan_link_order=0:") + (asan ? asan : ""), self,
                     "--gtest_filter=UsbCameras.PresentArrivingAndLeavingCamerasOnATestbed"});
        ASSERT_TRUE(child.Started());
        // its whole output, to its end
        std::string all, line;
        bool passed = false;
        // Output is read to its end before the wait, so the child cannot block on a full pipe.
        while (child.ReadLine(line, std::chrono::milliseconds(kolt_test::kWaitLimitMs))) {
            passed = passed || line == "[  PASSED  ] 1 test.";
            all += line + "\n";
        }
        const int status = child.Wait(std::chrono::milliseconds(kolt_test::kWaitLimitMs));
        EXPECT_TRUE(passed) << all;
        // The exit status alone would not do: a filter that matches no test also exits with 0,
        // hence the look for one passed test.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << all;
        return;
    }
    UMockdevTestbed* bed = umockdev_testbed_new();
    // Cameras added before Start get no uevent; they have to be found by listing what is present.
    AddCamera(bed, "1-2", "0825", "01", ":capture:");
    // a metadata node and a streaming-only interface are no cameras
    AddCamera(bed, "1-3", "0826", "01", ":");
    AddCamera(bed, "1-4", "0827", "02", ":capture:");
    // A context of its own: monitor events are handled only while await runs it.
    GMainContext* context = g_main_context_new();
    std::vector<std::string> events, lines;
    UsbCameras cameras(
        context, [&](const std::string& id, const std::string& name) { events.push_back("added " + id + " " + name); },
        [&](const std::string& id) { events.push_back("removed " + id); },
        [&](const std::string& l) { lines.push_back(l); });
    cameras.Start();
    cameras.Start(); // once only
    const std::string first = usb_camera_id(0x01200000, 0x046d, 0x0825);
    // Exactly one entry shows that the two other devices were passed over and that the second
    // Start repeated nothing.
    EXPECT_EQ(events, std::vector<std::string>{"added " + first + " Test Camera"});

    auto await = [&](size_t n) {
        // The clock counts microseconds and the limit is in milliseconds.
        const gint64 deadline = g_get_monotonic_time() + gint64(kolt_test::kWaitLimitMs) * 1000;
        while (events.size() < n && g_get_monotonic_time() < deadline) g_main_context_iteration(context, FALSE);
        return events.size() >= n;
    };
    // Announced before the real camera, so it would have taken the place of events[1] had it been
    // accepted.
    const std::string streaming = AddCamera(bed, "1-6", "0829", "02", ":capture:");
    umockdev_testbed_uevent(bed, streaming.c_str(), "add");
    const std::string later = AddCamera(bed, "1-5", "0828", "01", ":capture:");
    umockdev_testbed_uevent(bed, later.c_str(), "add");
    ASSERT_TRUE(await(2));
    // Port 5 on bus 1 gives location 01 50 00 00.
    const std::string second = usb_camera_id(0x01500000, 0x046d, 0x0828);
    EXPECT_EQ(events[1], "added " + second + " Test Camera");
    umockdev_testbed_uevent(bed, later.c_str(), "remove");
    ASSERT_TRUE(await(3));
    // The removal must carry the id told on arrival.
    EXPECT_EQ(events[2], "removed " + second);
    EXPECT_EQ(events.size(), 3u);
    bool refused = false;
    // The refused device must have been seen and logged by its ids, not just missed.
    for (const std::string& l : lines) refused = refused || l.find("vendor=046d product=0829") != std::string::npos;
    EXPECT_TRUE(refused);
    g_object_unref(bed);
    g_main_context_unref(context);
}

} // namespace usb_cameras_test
