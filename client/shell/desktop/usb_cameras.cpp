#include "client/shell/desktop/usb_cameras.h"

#include <glib-unix.h>
#include <libudev.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace desktop {

namespace {

std::string attr(udev_device* device, const char* name) {
    const char* value = udev_device_get_sysattr_value(device, name);
    return value ? value : "";
}

unsigned hex(const std::string& text) {
    return unsigned(std::strtoul(text.c_str(), nullptr, 16));
}

} // namespace

std::string usb_camera_id(uint32_t location, uint16_t vendor, uint16_t product) {
    char text[24];
    std::snprintf(text, sizeof(text), "0x%llx",
                  (static_cast<unsigned long long>(location) << 32) | (unsigned(vendor) << 16) | product);
    return text;
}

uint32_t usb_location(unsigned bus, const std::string& ports) {
    uint32_t location = (bus & 0xff) << 24;
    int shift = 20;
    size_t start = 0;
    while (start < ports.size() && shift >= 0) {
        size_t dot = ports.find('.', start);
        if (dot == std::string::npos) dot = ports.size();
        location |= (uint32_t(std::strtoul(ports.substr(start, dot - start).c_str(), nullptr, 10)) & 0xf) << shift;
        shift -= 4;
        start = dot + 1;
    }
    return location;
}

UsbCameras::UsbCameras(GMainContext* ctx, Added onAdded, Removed onRemoved, Log logger)
    : context(ctx), added(std::move(onAdded)), removed(std::move(onRemoved)), log(std::move(logger)) {}

UsbCameras::~UsbCameras() {
    if (source) {
        g_source_destroy(source);
        g_source_unref(source);
    }
    if (monitor) udev_monitor_unref(monitor);
    if (udevContext) udev_unref(udevContext);
}

bool UsbCameras::Describe(udev_device* device, Camera& camera) {
    // capture devices only: a camera's metadata node has no ":capture:"
    const char* caps = udev_device_get_property_value(device, "ID_V4L_CAPABILITIES");
    if (!caps || !std::strstr(caps, ":capture:")) return false;
    udev_device* interface = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_interface");
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!interface || !usb) return false;
    const std::string name = attr(usb, "product");
    const unsigned vendor = hex(attr(usb, "idVendor")), product = hex(attr(usb, "idProduct"));
    const uint32_t location = usb_location(unsigned(std::atoi(attr(usb, "busnum").c_str())), attr(usb, "devpath"));
    if (hex(attr(interface, "bInterfaceClass")) != 0x0e || hex(attr(interface, "bInterfaceSubClass")) != 0x01) {
        log("FindVideoControlInterfaceInDeviceInterface failed, name:" + name + " vendor=" + attr(usb, "idVendor") +
            " product=" + attr(usb, "idProduct"));
        return false;
    }
    camera.id = usb_camera_id(location, uint16_t(vendor), uint16_t(product));
    camera.name = name.empty() ? attr(device, "name") : name;
    char line[256];
    std::snprintf(line, sizeof(line), "Webcam device added, name:%s vendor=%x product=%x locationId=%x",
                  camera.name.c_str(), vendor, product, location);
    log(line);
    return true;
}

void UsbCameras::Arrived(udev_device* device) {
    const char* path = udev_device_get_syspath(device);
    if (!path || cameras.count(path)) return;
    Camera camera;
    if (!Describe(device, camera)) return;
    cameras[path] = camera;
    added(camera.id, camera.name);
}

void UsbCameras::Start() {
    if (udevContext) return;
    udevContext = udev_new();
    if (!udevContext) {
        log("StartUsbDeviceDetection: no udev");
        return;
    }
    // The monitor first: a camera plugged in during the listing is not missed.
    monitor = udev_monitor_new_from_netlink(udevContext, "udev");
    if (monitor) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr);
        if (udev_monitor_enable_receiving(monitor) < 0) {
            log("StartUsbDeviceDetection: the udev monitor failed");
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
    }
    if (monitor) {
        source = g_unix_fd_source_new(udev_monitor_get_fd(monitor), G_IO_IN);
        GUnixFDSourceFunc readable = [](int, GIOCondition, gpointer self) {
            static_cast<UsbCameras*>(self)->Readable();
            return gboolean(G_SOURCE_CONTINUE);
        };
        g_source_set_callback(source, G_SOURCE_FUNC(readable), this, nullptr);
        g_source_attach(source, context);
    }
    udev_enumerate* list = udev_enumerate_new(udevContext);
    udev_enumerate_add_match_subsystem(list, "video4linux");
    udev_enumerate_scan_devices(list);
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(list)) {
        if (udev_device* device = udev_device_new_from_syspath(udevContext, udev_list_entry_get_name(entry))) {
            Arrived(device);
            udev_device_unref(device);
        }
    }
    udev_enumerate_unref(list);
}

void UsbCameras::Readable() {
    while (udev_device* device = udev_monitor_receive_device(monitor)) {
        const char* action = udev_device_get_action(device);
        const char* path = udev_device_get_syspath(device);
        if (action && path && std::strcmp(action, "remove") == 0) {
            auto it = cameras.find(path);
            if (it != cameras.end()) {
                log("Webcam device removed, name:" + it->second.name);
                const std::string id = it->second.id;
                cameras.erase(it);
                removed(id);
            }
        } else if (action && std::strcmp(action, "add") == 0) {
            Arrived(device);
        }
        udev_device_unref(device);
    }
}

} // namespace desktop
