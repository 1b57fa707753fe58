#pragma once

// The interface of the Plantronics Spokes runtime as the headset provider uses it: six exported C
// functions and the runtime's object interfaces. The provider implements the two callback interfaces
// and the call and contact objects; the runtime implements the rest. Every operation answers 0 on
// success or a result code. Event arguments have the layout the provider reads: the call's id at byte
// 4112 and the device path, a wide text, at byte 5160 of a call event; the path at byte 4 of a device
// event.

#include <cstddef>
#include <cstdint>

namespace spokes {

struct CallStateEventArgs {
    int32_t event;
    int32_t source;
    uint8_t reserved0[4104];
    int32_t callId; // offset 4112
    uint8_t reserved1[1044];
    wchar_t path[512]; // offset 5160
};
static_assert(offsetof(CallStateEventArgs, callId) == 4112, "call id at 4112");
static_assert(offsetof(CallStateEventArgs, path) == 5160, "path at 5160");

struct DeviceStateEventArgs {
    int32_t state; // 1 arrived, else removed
    wchar_t path[512];
};
static_assert(offsetof(DeviceStateEventArgs, path) == 4, "path at 4");

struct CallRequestEventArgs {
    int32_t reserved;
};

class ICall {
public:
    virtual int32_t getID() = 0;
    virtual void setID(int32_t id) = 0;
    virtual int32_t getConferenceID() = 0;
    virtual void setConferenceID(int32_t id) = 0;
    virtual int32_t getInConference() = 0;
    virtual void setInConference(int32_t on) = 0;

protected:
    ~ICall() = default;
};

class IContact {
public:
    virtual const wchar_t* getName() const = 0;
    virtual void setName(const wchar_t* name) = 0;
    virtual const wchar_t* getFriendlyName() const = 0;
    virtual void setFriendlyName(const wchar_t* name) = 0;
    virtual int32_t getID() const = 0;
    virtual void setID(int32_t id) = 0;
    virtual const wchar_t* getAddress() const = 0;
    virtual void setAddress(const wchar_t* address) = 0;
    virtual const wchar_t* getPhone() const = 0;
    virtual void setPhone(const wchar_t* phone) = 0;
    virtual const wchar_t* getWorkPhone() const = 0;
    virtual void setWorkPhone(const wchar_t* phone) = 0;
    virtual const wchar_t* getMobilePhone() const = 0;
    virtual void setMobilePhone(const wchar_t* phone) = 0;
    virtual const wchar_t* getHomePhone() const = 0;
    virtual void setHomePhone(const wchar_t* phone) = 0;
    virtual const wchar_t* getEmail() const = 0;
    virtual void setEmail(const wchar_t* email) = 0;

protected:
    ~IContact() = default;
};

class ISessionManagerEvents {
public:
    virtual void onCallStateChanged(const CallStateEventArgs& args) = 0;
    virtual void onDeviceStateChanged(const DeviceStateEventArgs& args) = 0;

protected:
    ~ISessionManagerEvents() = default;
};

class ICallEvents {
public:
    virtual void onCallStateChanged(const CallStateEventArgs& args) = 0;
    virtual bool onCallRequest(const CallRequestEventArgs& args) = 0;

protected:
    ~ICallEvents() = default;
};

class IDevice {
public:
    // size in characters.
    virtual int32_t getDevicePath(wchar_t* path, int32_t size) = 0;
    virtual int32_t getProductID(uint16_t* id) = 0;
    virtual int32_t getVendorID(uint16_t* id) = 0;
    // size in bytes.
    virtual int32_t getProductName(wchar_t* name, int32_t size) = 0;
    virtual bool isAttached() = 0;
    virtual bool attach() = 0;
    virtual void release() = 0;

protected:
    ~IDevice() = default;
};

class ICallCommand {
public:
    virtual int32_t incomingCall(ICall* call, IContact* contact, int32_t ringTone, int32_t audioRoute) = 0;
    virtual int32_t outgoingCall(ICall* call, IContact* contact, int32_t audioRoute) = 0;
    virtual int32_t answeredCall(ICall* call, IContact* contact) = 0; // contact may be null
    virtual int32_t terminateCall(ICall* call, IContact* contact) = 0;
    virtual int32_t holdCall(ICall* call, IContact* contact) = 0;
    virtual int32_t resumeCall(ICall* call, IContact* contact) = 0;
    virtual int32_t muteCall(bool on) = 0;
    virtual void release() = 0;

protected:
    ~ICallCommand() = default;
};

class IUserPreference {
public:
    virtual int32_t setSessionValue(int32_t value) = 0;

protected:
    ~IUserPreference() = default;
};

class ISession {
public:
    virtual int32_t registerCallback(ICallEvents* events) = 0;
    virtual int32_t unregisterCallback(ICallEvents* events) = 0;
    virtual int32_t getCallCommand(ICallCommand** command) = 0;
    virtual int32_t getActiveDevice(IDevice** device) = 0;
    // size in bytes.
    virtual int32_t getActiveDeviceName(wchar_t* name, int32_t size) = 0;
    virtual int32_t getSessionValue(int32_t* value) = 0;
    virtual void release() = 0;

protected:
    ~ISession() = default;
};

class ISessionManager {
public:
    virtual int32_t registerCallback(ISessionManagerEvents* events) = 0;
    virtual int32_t registerSession(const wchar_t* pluginName, ISession** session) = 0;
    virtual int32_t getUserPreference(IUserPreference** preference) = 0;
    virtual int32_t getDeviceForPath(const wchar_t* path, IDevice** device) = 0;
    virtual int32_t unregisterCallback(ISessionManagerEvents* events) = 0;
    virtual int32_t unregisterSession(ISession* session) = 0;

protected:
    ~ISessionManager() = default;
};

// Call events (CallStateEventArgs::event) and sources the stand-in sends.
enum CallEvent : int32_t {
    kAcceptCall = 1,
    kTerminateCall = 2,
    kHoldCall = 3,
    kResumeCall = 4,
    kFlash = 5,
    kCallInProgress = 6,
    kCallEnded = 8,
    kMuteOn = 11,
    kMuteOff = 12,
    kRejectCall = 23,
};
enum CallSource : int32_t { kTalkpress = 3, kIdleTalkpress = 7 };

} // namespace spokes

extern "C" {
int32_t InitLogger(void*, void*, void*, void*, void*);
int32_t SetLogLevel(int32_t level);
int32_t InitSpokesRuntime();
int32_t getSessionManager(spokes::ISessionManager** manager);
void ShutDownSpokesRuntime();
void StopLogger();
}
