#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/device_io.h"
#include "client/core/iomux.h"

namespace ringer {
class IRinger;
}
class IInstanceLog;
class RingerIo;

// The owner of a ringer device manager: told when a Close has completed.
class URingerIo {
public:
    virtual void CloseRingerIoComplete(RingerIo* ringerIo) = 0;

protected:
    ~URingerIo() = default;
};

// The ringtone user of a ringer device manager: ringtone and notification-tone lists.
class URingtone {
public:
    virtual void RingerIoRingtoneAdded(IRingerIo* manager, void* source, const char* id, const char* title,
                                       bool selected) = 0;
    virtual void RingerIoRingtoneRemoved(IRingerIo* manager, void* source, const char* id, const char* title) = 0;
    virtual void RingerIoQueryRingtonesResult(IRingerIo* manager, void* source) = 0;
    virtual void RingerIoNotificationToneAdded(IRingerIo* manager, void* source, const char* id, const char* title) = 0;
    virtual void RingerIoNotificationToneRemoved(IRingerIo* manager, void* source, const char* id) = 0;
    virtual void RingerIoQueryNotificationTonesResult(IRingerIo* manager, void* source) = 0;

protected:
    ~URingtone() = default;
};

// The ringer device manager over the platform ringer (or none: no devices, no ringtones). Queries
// are answered from the event loop, as a device system answers them, so a query's source stays
// in use until its result has arrived. Choices per application key live as long as the manager.
// Event-loop thread only.
class RingerIo : public IRingerIo, public UIoExec {
public:
    static constexpr const char* NO_RINGTONE = "No Ringtone";

    // platform: borrowed, outlives the manager; log: the owner's, for the ringer's trace lines.
    static std::unique_ptr<RingerIo> Create(IIoMux* iomux, ringer::IRinger* platform, IInstanceLog* log);
    ~RingerIo() override;

    // The three users; the device user joins the device users.
    void Initialize(URingerIo* ringerUser, UDeviceIo* deviceUser, URingtone* ringtoneUser);
    // app: the application key whose choice is marked selected (none: the default, the first).
    void QueryRingtones(void* source, const char* app);
    void QueryNotificationTones(void* source);
    void PlayNotificationTone(const char* id, int mode, const char* tone) override;
    // Remembers the choice for the key; the selection users hear of it.
    void SelectRingtone(const char* app, const char* ringtone);
    // Forgets devices of remote providers; this manager has none.
    void CleanRemoteDevices() {}
    // Leaves the users; CloseRingerIoComplete follows from the loop, then the owner deletes it.
    void Close(URingerIo* user);

    // IDeviceIo
    void AddDeviceUser(UDeviceIo* user) override;
    void RemoveDeviceUser(UDeviceIo* user) override;
    void AddSelectUser(USelectDeviceIo* user) override;
    void RemoveSelectUser(USelectDeviceIo* user) override;
    void QueryDevices(void* source) override;
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char* app, const char* id) override;
    // Nothing runs on a ringer device that could move.
    void ChangeDevice(const char*, const char*) override {}
    // IRingerIo
    void StartRinging(const char* id, int mode, const char* ringtone) override;
    void StopRinging(const char* id) override;
    const char* GetRingtone(const char* app) override;

    // UIoExec: the posted answers.
    void IoExec(void* context) override;

private:
    RingerIo(IIoMux* iomux, ringer::IRinger* platform, IInstanceLog* log);

    enum class Answer { Devices, Ringtones, NotificationTones, Close };
    void Post(Answer kind, void* source, const char* app = nullptr);
    void AnswerDevices(void* source);
    void AnswerRingtones(void* source, const std::string& app);
    void AnswerNotificationTones(void* source);
    // Calls f for each selection user still listed (a user may leave while it hears).
    template <class F>
    void ForSelectUsers(F f);

    IIoMux* iomux;
    ringer::IRinger* platform;
    IInstanceLog* log;
    URingerIo* ringerUser = nullptr;
    UDeviceIo* deviceUser = nullptr;
    URingtone* ringtoneUser = nullptr;
    std::vector<UDeviceIo*> deviceUsers;
    std::vector<USelectDeviceIo*> selectUsers;
    std::map<std::string, std::string> devices;   // application key -> device id
    std::map<std::string, std::string> ringtones; // application key -> ringtone id
    struct Pending {
        Answer kind;
        void* source;
        std::string app;
    };
    std::vector<Pending> pending;
    bool closing = false;
};
