#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/core/istd_list.h"

// What the device managers of audio, ringer and video share: the remembered device choice of one
// application with its stored form, and the lists of further users of their callbacks.

// One remembered choice: the device the user picked for an application of the web user interface.
// A manager keeps them in a list, newest first, and stores that list as text.
class SelectedDeviceIo : public istd::listElement<SelectedDeviceIo> {
public:
    // Either text may be absent (null).
    SelectedDeviceIo(const char* app, const char* device, uint32_t type, bool remote);

    const char* App() const { return app ? app->c_str() : nullptr; }
    const char* Device() const { return device ? device->c_str() : nullptr; }
    bool SameApp(const char* other) const;
    bool SameDevice(const char* other) const;

    bool available = false; // a present device matches the entry (kept by the owner)
    uint32_t type;          // the device type, as the owner knows it
    bool hookMark = false;  // the audio manager started this device as its hook device
    bool remote;            // a device offered by another client through the media service

private:
    std::optional<std::string> app;
    std::optional<std::string> device;
};

// The choices of a manager, newest first. It owns its entries: removing one deletes it.
class SelectedDeviceList {
public:
    SelectedDeviceList() = default;
    SelectedDeviceList(const SelectedDeviceList&) = delete;
    SelectedDeviceList& operator=(const SelectedDeviceList&) = delete;
    ~SelectedDeviceList() { Clear(); }

    SelectedDeviceIo* front() const { return list.front(); }
    bool empty() const { return list.empty(); }
    size_t size() const;
    SelectedDeviceIo* PushFront(const char* app, const char* device, uint32_t type, bool remote);
    SelectedDeviceIo* PushBack(const char* app, const char* device, uint32_t type, bool remote);
    void Erase(SelectedDeviceIo* entry) { delete entry; }
    void Clear();

    // Makes device the app's newest choice: of the app's older entries the first `older` naming
    // other devices stay, the rest go. Returns the new front entry; sameDeviceHook tells whether an
    // entry that went for naming the same device carried the hook mark.
    SelectedDeviceIo* Choose(const char* app, const char* device, unsigned older, bool* sameDeviceHook = nullptr);
    // Deletes every entry of the app.
    void Forget(const char* app);

    // The stored text: {"devices":[{"app":..,"device":..,["type":..,]"remote":..},..]} in list order;
    // withType adds each entry's type (the audio manager's form); the ringer's ringtones use the
    // names "ringtones" and "ringtone". The text is as long as its escaped members need, however
    // they are spelled.
    std::string Encode(bool withType, const char* arrayName = "devices", const char* memberName = "device") const;
    // Replaces the entries by those of a stored text, in stored order. Elements lacking "app" or
    // "device" are skipped; a missing "type" is 0 and a missing "remote" false. False when the text
    // is not JSON (the list stays empty); a text without "devices" gives an empty list and true.
    bool Decode(const char* text, const char* arrayName = "devices", const char* memberName = "device");

private:
    istd::list<SelectedDeviceIo> list;
};

// The further users of one callback interface of a manager (beside its primary user), in the order
// they came. A user is listed at most once. A user may leave, and others may come or leave, while
// it hears a callback of ForEach.
template <class U>
class DeviceUserHelper : public istd::listElement<DeviceUserHelper<U>> {
public:
    explicit DeviceUserHelper(U* user) : user(user) {}
    U* const user;
};

template <class U>
class DeviceUserList {
public:
    DeviceUserList() = default;
    DeviceUserList(const DeviceUserList&) = delete;
    DeviceUserList& operator=(const DeviceUserList&) = delete;
    ~DeviceUserList() {
        while (auto* h = list.front()) delete h;
    }

    // Adding a listed user does nothing.
    void Add(U* user) {
        if (user && !Find(user)) list.push_back(new DeviceUserHelper<U>(user));
    }
    void Remove(U* user) { delete Find(user); }
    bool Contains(U* user) const { return Find(user) != nullptr; }
    bool empty() const { return list.empty(); }

    // Calls f(user) for every user, in list order, that is still listed when its turn comes.
    template <class F>
    void ForEach(F f) const {
        std::vector<U*> users;
        for (auto* h = list.front(); h; h = h->goNext()) users.push_back(h->user);
        for (U* u : users)
            if (Contains(u)) f(u);
    }

private:
    DeviceUserHelper<U>* Find(U* user) const {
        for (auto* h = list.front(); h; h = h->goNext())
            if (h->user == user) return h;
        return nullptr;
    }

    istd::list<DeviceUserHelper<U>> list;
};

class AppSharingIo;

// The owner and the application users of the sharing managers (application sharing's own and the
// video manager's sharing through video): the shared applications offered, control requests, data
// for remote containers, and the sharing manager's close.
class UAppSharingIo {
public:
    virtual void CloseAppSharingIoComplete(AppSharingIo* io) = 0;
    virtual void AddAppSharingApplication(uint32_t id, const char* name, const char* description, const char* hwId,
                                          const char* icon, const char* thumbnail, bool desktop) = 0;
    virtual void UpdateAppSharingApplication(uint32_t id, const char* name, const char* description, const char* hwId,
                                             const char* icon, const char* thumbnail) = 0;
    virtual void RemoveAppSharingApplication(uint32_t id) = 0;
    virtual void RequestAppSharingControl(uint32_t userId) = 0;
    // Data for the container `session` (a media service session) of that kind.
    virtual void MediaIoAppSharingContainerSend(const void* data, size_t length, uint32_t value, void* session,
                                                bool local, uint32_t kind) = 0;

protected:
    ~UAppSharingIo() = default;
};

using UDeviceIoHelper = DeviceUserHelper<UDeviceIo>;
using UAppSharingIoHelper = DeviceUserHelper<UAppSharingIo>;
using UHookDeviceHelper = DeviceUserHelper<UHookDevice>;
