#pragma once

// The contract between the softphone hub and the adapter libraries. The hub links every adapter
// library and the adapters implement or call these interfaces, so they sit below both.

#include <memory>
#include <string>
#include <string_view>

#include "sdk/common/common_utilities.h"

namespace kolt_sdk::softphone_hub {

// One live softphone adapter, whatever kind of softphone it serves.
class ISPAdapterInterface {
public:
    virtual ~ISPAdapterInterface() = default;
    // Only records the flag; never calls back into the registry or the hub.
    virtual void SetIsPreferredSP(bool preferred) = 0;
    virtual void NotifyDeviceState(const std::string& device, const std::string& state) = 0;
    // The softphone's identifier, the same for the adapter's whole life; compared byte for byte.
    virtual std::string GetID() const = 0;
};

// The IPC and VSF bridge factories, as the registry shuts them down.
class ISPGenericAdapterFactory {
public:
    virtual ~ISPGenericAdapterFactory() = default;
    virtual void DestroyInstance() = 0;
};

// The registry as the adapter factories and the installed-softphone finder use it. Any thread.
class ISPFactoryInterface {
public:
    virtual ~ISPFactoryInterface() = default;
    // The same object twice is listed once.
    virtual void AddSPAdapterToFactory(std::shared_ptr<ISPAdapterInterface> adapter) = 0;
    virtual void RemoveSPAdapterFromFactory(std::shared_ptr<ISPAdapterInterface> adapter) = 0;
    // A softphone reported its login: marks its adapters when it is the preferred one.
    virtual void UpdatePreferredSP(const std::string_view& name) = 0;
};

// The hub, as every adapter factory and, through them, every adapter reaches it.
class ISPAdapterListener {
public:
    virtual ~ISPAdapterListener() = default;
    // The VSF listener had to take another TCP port than the configured one.
    virtual void TCPPortModified(int port) = 0;
    virtual void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                                     bool loggedIn) = 0;
};

// The catalogue of supported softphones, as the hub and the finder's own adapters use it.
class IInstalledSPFinder {
public:
    virtual ~IInstalledSPFinder() = default;
    // Presence bookkeeping of one scan: true when name appeared or vanished.
    virtual bool CheckForChangeInInstalledSPList(const std::string& name, bool present) = 0;
    virtual bool getSPInstalledStatus(const std::string& name) = 0;
    // A snapshot: copies of the records as they are now, first in priority order.
    virtual common_utils::SoftphoneInfoList GetSupportedSPList() = 0;
    // A login report of an adapter; any thread.
    virtual void UpdateSPLoginStatus(const std::string& name, const std::string& vendor, const std::string& version,
                                     bool loggedIn) = 0;
    virtual void SetDefaultSP(const std::string& name) = 0;
    virtual void AddSPInfo(std::shared_ptr<sfclassdefs::CSoftphoneInfo> info) = 0;
    virtual bool IsMicrosoftTeamRunning() = 0;
    virtual bool IsSFBRunning() = 0;
    // Stops the scans; the catalogue stays readable.
    virtual void destroy() = 0;
};

} // namespace kolt_sdk::softphone_hub
