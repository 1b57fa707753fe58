#pragma once

// USB cameras as udev sees them: capture devices of "video4linux" under a USB interface of class
// 0x0e (video), subclass 0x01 (video control). The ones present when detection starts are reported,
// then arrivals and removals as they come, on the main context.

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "client/shell/desktop/desktop_commands.h"

struct udev;
struct udev_device;
struct udev_monitor;

namespace desktop {

// The camera's id: "0x%llx" of the location (upper 32 bits), vendor (16) and product (16).
std::string usb_camera_id(uint32_t location, uint16_t vendor, uint16_t product);
// The location of a USB device: the bus in the top byte, then each port of its path ("1.4.2") as
// one nibble.
uint32_t usb_location(unsigned bus, const std::string& ports);

class UsbCameras {
public:
    using Added = std::function<void(const std::string& id, const std::string& name)>;
    using Removed = std::function<void(const std::string& id)>;
    UsbCameras(GMainContext* context, Added added, Removed removed, Log log);
    ~UsbCameras();
    UsbCameras(const UsbCameras&) = delete;
    UsbCameras& operator=(const UsbCameras&) = delete;

    // Reports the cameras present and watches for more; once (later calls change nothing).
    void Start();

private:
    struct Camera {
        std::string id, name;
    };
    bool Describe(udev_device* device, Camera& camera);
    void Arrived(udev_device* device);
    void Readable();

    GMainContext* context;
    Added added;
    Removed removed;
    Log log;
    udev* udevContext = nullptr;
    udev_monitor* monitor = nullptr;
    GSource* source = nullptr;
    std::map<std::string, Camera> cameras; // by the video node's sys path
};

} // namespace desktop
