#pragma once

#include "sdk/orchestrator/sdk_pds_data.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace kolt_sdk::orchestrator {

// Priority (from 1) to a one-entry map of softphone name to vendor name.
using SoftphonePriorityMap = std::map<int32_t, std::map<std::string, std::string>>;

// The service's persistent settings ("config.dat") and the softphone priority file.
class ISDKDataManager {
public:
    virtual ~ISDKDataManager() = default;

    // Drops the process-wide reference; holders keep the store alive until they let go.
    virtual void DestroyInstance() = 0;
    // Replaces the text of the element named `key` in the settings file and saves it. False when
    // no element has that name or the file could not be saved.
    virtual bool Write(const std::string& key, const std::string& value) = 0;
    virtual int32_t GetXMLMsgListenerPort() const = 0;
    virtual std::string GetLoggingLevel() const = 0;
    virtual SoftphonePriorityMap GetSoftphoneNameAndPriorityFromFile() = 0;
    virtual std::string GetDefaultSoftphoneName() const = 0;
    virtual int32_t GetSPListRefreshTimeInterval() const = 0;
    virtual std::shared_ptr<CSDKPDSData> GetSDKPDSDataInstance() = 0;
};

} // namespace kolt_sdk::orchestrator
