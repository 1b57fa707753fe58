#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "client/audio/device_io.h"
#include "client/audio/ios_ringer.h"
#include "client/audio/selected_device.h"
#include "client/core/iomux.h"

class IInstanceLog;
class LocalStorage;
class RingerIo;
struct RingerIoClose;

// The owner of a ringer device manager: told when a Close has completed (it deletes the manager
// then), and asked for the application key a query's context carries.
class URingerIo {
public:
    virtual void CloseRingerIoComplete(RingerIo* ringerIo) = 0;
    virtual const char* RingerIoContextApp(void* context) { return (void)context, nullptr; }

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

// The ringer device manager: the devices that can ring (the platform ringer's and remote ones), the
// ringtones and notification tones, and per application the ringer device and ringtone chosen,
// stored as "ringerSelectedDevices" and "ringerSelectedRingtones". Ringing and tones pass through
// to the platform ringer. Without a platform ringer only remote devices exist, and queries are
// answered only when the no-platform-audio switch is set. Event-loop thread only.
class RingerIo : public IRingerIo, public URinger, private UIoExecSubclass<RingerIoClose> {
public:
    static constexpr const char* NO_RINGTONE = "No Ringtone";
    static constexpr const char* DEVICES_KEY = "ringerSelectedDevices";
    static constexpr const char* RINGTONES_KEY = "ringerSelectedRingtones";
    static constexpr unsigned OLDER_SELECTIONS = 10;

    // ringer: borrowed, outlives the manager (or until CloseRingerComplete); log: the owner's;
    // storage: where the selections live (none: the client's local storage).
    static std::unique_ptr<RingerIo> Create(IIoMux* iomux, IRinger* ringer, IInstanceLog* log, bool noPlatformAudio,
                                            LocalStorage* storage = nullptr);
    ~RingerIo() override;

    // The close, device and ringtone users.
    void Initialize(URingerIo* closeUser, UDeviceIo* deviceUser, URingtone* ringtoneUser);
    void QueryRingtones(void* context);
    void QueryNotificationTones(void* context);
    void SelectRingtone(const char* app, const char* ringtone);
    void AddRingtoneUser(URingtone* user) { remoteRingtoneUsers.Add(user); }
    void RemoveRingtoneUser(URingtone* user) { remoteRingtoneUsers.Remove(user); }
    void RemoteRingerIoRingtoneAdded(const char* ident, const char* title, bool selected);
    void RemoteRingerIoRingtoneRemoved(const char* ident);
    void ReportRingtones() { RingtoneList(nullptr); }
    // Completes with CloseRingerIoComplete once the platform ringer has closed and every remote
    // user has gone.
    void Close(URingerIo* user);

    // IDeviceIo
    void AddDeviceUser(UDeviceIo* user) override { remoteDeviceUsers.Add(user); }
    void RemoveDeviceUser(UDeviceIo* user) override { remoteDeviceUsers.Remove(user); }
    void AddSelectUser(USelectDeviceIo* user) override { selectUsers.Add(user); }
    void RemoveSelectUser(USelectDeviceIo* user) override { selectUsers.Remove(user); }
    void QueryDevices(void* context) override;
    void StartDevice(void*, void*, const char*, int) override {}
    void StopDevice(void*, const char*) override {}
    const char* GetDeviceIo(const char* app) override;
    int GetDeviceIoType(const char*) override { return 0; }
    void SelectDevice(const char* app, const char* id) override;
    void ChangeDevice(const char*, const char*) override {}
    void RemoteMediaIoDeviceAdded(const char* id, uint32_t type, uint32_t capabilities, const char* name) override;
    void RemoteMediaIoDeviceRemoved(const char* id) override;
    void CleanRemoteDevices() override;
    void ReportDevices() override { RingerDeviceList(nullptr); }
    // IRingerIo
    void StartRinging(const char* id, int mode, const char* ringtone) override;
    void StopRinging(const char* id) override;
    const char* GetRingtone(const char* app) override;
    void PlayNotificationTone(const char* id, int mode, const char* tone) override;

    // URinger
    void RingerDeviceList(void* context) override;
    void RingtoneList(void* context) override;
    void ToneList(void* context) override;
    void CloseRingerComplete() override;

    // What tests look at.
    const SelectedDeviceList& SelectedDevices() const { return selectedDevices; }
    const SelectedDeviceList& SelectedRingtones() const { return selectedRingtones; }

private:
    RingerIo(IIoMux* iomux, IRinger* ringer, IInstanceLog* log, bool noPlatformAudio, LocalStorage* storage);

    struct DeviceItem {
        std::string id, name;
        uint32_t type = 0, capabilities = 0;
        bool stale = false, selected = false, remote = false;
    };
    struct ToneItem {
        std::string title, ident;
        bool stale = false, selected = false, remote = false;
    };

    void IoExec(RingerIoClose*, void*) override;
    void Trace(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void ReadSelections(SelectedDeviceList& list, bool ringtones);
    void WriteSelections(const SelectedDeviceList& list, bool ringtones);
    DeviceItem* Device(const char* id);
    ToneItem* Ringtone(const char* ident);
    // The app of a context; none without one.
    std::optional<std::string> ContextApp(void* context);
    bool Matches(const SelectedDeviceIo* s, void* context, const std::optional<std::string>& contextApp) const;
    template <class F>
    void ForDeviceUsers(F f);
    template <class F>
    void ForRingtoneUsers(F f);
    void ReportDevice(void* context, const DeviceItem& item);
    void ReportRingtone(void* context, const ToneItem& item);
    void PostClose();

    IIoMux* iomux;
    IRinger* ringer;
    IInstanceLog* log;
    bool noPlatformAudio;
    LocalStorage* storage;
    URingerIo* closeUser = nullptr;
    UDeviceIo* deviceIoUser = nullptr;
    URingtone* ringtoneUser = nullptr;
    DeviceUserList<USelectDeviceIo> selectUsers;
    DeviceUserList<UDeviceIo> remoteDeviceUsers;
    DeviceUserList<URingtone> remoteRingtoneUsers;
    std::list<DeviceItem> devices;
    std::list<ToneItem> ringtones, tones;
    SelectedDeviceList selectedDevices, selectedRingtones;
    std::optional<std::string> currentApp;
    bool deviceRemoved = false, ringtoneRemoved = false;
    int execCnt = 0;
    bool shutDown = false;
};
