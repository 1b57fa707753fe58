#pragma once

// Plantronics headsets through the maker's object-based runtime, loaded from the resource folder when
// a device of vendor id 0x047F, 0x04CC or 0x095D is first reported: a session of the runtime's session
// manager tells the headset of the program's calls (naming each with a call object and its remote party
// with a contact), mirrors the mute state, and the headset's call events for calls the program
// announced come back as hook keys. The runtime's events arrive on its threads and only queue records.

#include <atomic>
#include <cstdint>

#include "client/audio/headset_provider.h"
#include "client/headsets/headset_common.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/vendor_library.h"
#include "platform/headsetlibs/spokes_sdk.h"

struct PlantronicsDevice {
    uint16_t productId;
    uint16_t vendorId;
    char name[512];
    char path[512]; // the runtime's device path, matched exactly
};

class PlantronicsCall : public spokes::ICall {
public:
    int32_t getID() override { return id; }
    void setID(int32_t v) override { id = v; }
    int32_t getConferenceID() override { return 0; }
    void setConferenceID(int32_t) override {}
    int32_t getInConference() override { return 0; }
    void setInConference(int32_t) override {}

private:
    int32_t id = 0;
};

class PlantronicsContact : public spokes::IContact {
public:
    const wchar_t* getName() const override { return Text(name); }
    void setName(const wchar_t* v) override { Copy(name, v); }
    const wchar_t* getFriendlyName() const override { return nullptr; }
    void setFriendlyName(const wchar_t*) override {}
    int32_t getID() const override { return id; }
    void setID(int32_t v) override { id = v; }
    const wchar_t* getAddress() const override { return Text(address); }
    void setAddress(const wchar_t* v) override { Copy(address, v); }
    const wchar_t* getPhone() const override { return Text(phone); }
    void setPhone(const wchar_t* v) override { Copy(phone, v); }
    const wchar_t* getWorkPhone() const override { return nullptr; }
    void setWorkPhone(const wchar_t*) override {}
    const wchar_t* getMobilePhone() const override { return nullptr; }
    void setMobilePhone(const wchar_t*) override {}
    const wchar_t* getHomePhone() const override { return nullptr; }
    void setHomePhone(const wchar_t*) override {}
    const wchar_t* getEmail() const override { return nullptr; }
    void setEmail(const wchar_t*) override {}

private:
    static const wchar_t* Text(const wchar_t* t) { return t[0] ? t : nullptr; }
    static void Copy(wchar_t (&to)[256], const wchar_t* from) {
        unsigned n = 0;
        for (; from && from[n] && n < 255; n++) to[n] = from[n];
        to[n] = 0;
    }
    int32_t id = 0;
    wchar_t phone[256] = {};
    wchar_t address[256] = {};
    wchar_t name[256] = {};
};

class PlantronicsSessionManagerEvents : public spokes::ISessionManagerEvents {
public:
    void onCallStateChanged(const spokes::CallStateEventArgs& args) override;
    void onDeviceStateChanged(const spokes::DeviceStateEventArgs& args) override;
};

class PlantronicsCallEvents : public spokes::ICallEvents {
public:
    void onCallStateChanged(const spokes::CallStateEventArgs& args) override;
    bool onCallRequest(const spokes::CallRequestEventArgs&) override { return true; }
};

class PlantronicsHeadsetProvider : public IHeadsetProvider {
public:
    struct Slot : HeadsetCallSlot {
        bool known = false; // the program announced the call
    };

    PlantronicsHeadsetProvider();
    ~PlantronicsHeadsetProvider() override;
    PlantronicsHeadsetProvider(const PlantronicsHeadsetProvider&) = delete;
    PlantronicsHeadsetProvider& operator=(const PlantronicsHeadsetProvider&) = delete;

    void Initialize(UHeadsetProvider* u) override { user = u; }
    void HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                    const uint16_t* productIds) override;
    uint16_t GetDeviceIds(const char* deviceName, uint16_t* productId) override;
    void StartHookDevice(const char* deviceName) override;
    void StopHookDevice(const char* deviceName) override;
    void SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                     const char* name) override;
    void SetMute(bool muted) override;
    void Uninitialize() override;
    void ProcessEvents() override;
    void TcpSocketRecvResult(const void*, uint32_t) override {}
    void TcpSocketShutdown() override {}

    const VendorLibrary& Library() const { return library; }
    const Slot& CallSlot(unsigned i) const { return slots[i]; }
    bool Muted() const { return muted; }

    // From the runtime's threads: one record each.
    static void QueueEvent(uint8_t source, uint8_t event, uint32_t callId, const wchar_t* path);

private:
    void Load();
    void CallStateChanged(const char* path, uint8_t source, uint8_t event, uint32_t callId);
    void UpdateActiveDevice(const char* deviceName, bool active);

    static std::atomic<PlantronicsHeadsetProvider*> instance;

    Slot slots[4];
    bool muted = false;
    HeadsetDeviceTable<PlantronicsDevice> devices;
    char hookDevice[1024] = {};
    UHeadsetProvider* user = nullptr;
    VendorLibrary library{"PLANTRONICS"};
    spokes::ISessionManager* sessionManager = nullptr;
    spokes::ISession* session = nullptr;
    spokes::ICallCommand* callCommand = nullptr;
    PlantronicsCall call;
    PlantronicsContact contact;
    PlantronicsSessionManagerEvents sessionManagerEvents;
    PlantronicsCallEvents callEvents;
    HeadsetEventRing events{"PLANTRONICS"};
};
