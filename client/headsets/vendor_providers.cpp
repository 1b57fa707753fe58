/*
 * Runs a maker's provider from a table of its names, vendor ids and slot count: the first report
 * of a matching device triggers the one library load, hook keys only move the call slot's state,
 * and shutdown closes the library and reports completion within the same call.
 */
#include "client/headsets/vendor_providers.h"

#include "client/core/debug.h"

void VendorHeadsetProvider::HidDevices(uint32_t count, const char* const*, const uint16_t* vendorIds, const uint16_t*) {
    if (library.Attempted() || !vendorIds) return;
    // Zeros pad the three-entry id list and are skipped, so a device reporting vendor id 0 does
    // not match a maker that has a single id.
    for (uint32_t i = 0; i < count; i++)
        for (uint16_t maker_id : maker.vendorIds)
            if (maker_id && vendorIds[i] == maker_id) {
                library.Load(maker.resource, maker.type, maker.inner, maker.traceLevelVariable);
                return;
            }
}

void VendorHeadsetProvider::SendHookKey(const char*, uint8_t key, uint8_t callId, const char* number,
                                        const char* name) {
    HeadsetCallSlot* slot = static_cast<HeadsetCallSlot*>(
        GetCurrentCall(calls, sizeof(HeadsetCallSlot), maker.slots, callId, number, name, maker.logName));
    slot->state = HeadsetStateAfterKey(slot->state, key);
}

void VendorHeadsetProvider::Uninitialize() {
    library.Close();
    if (user) user->UninitializeComplete(this);
}

JabraHeadsetProvider::JabraHeadsetProvider()
    : VendorHeadsetProvider({"JABRA", "libjabra", "dylib", nullptr, nullptr, {0x0B0E, 0, 0}, 2}) {}

PlantronicsHeadsetProvider::PlantronicsHeadsetProvider()
    : VendorHeadsetProvider(
          {"PLANTRONICS", "Spokes3GSDK", "framework", "/Spokes3GSDK", nullptr, {0x047F, 0x04CC, 0x095D}, 4}) {}

YealinkHeadsetProvider::YealinkHeadsetProvider()
    : VendorHeadsetProvider({"YEALINK", "libyealinkusbsdk", "dylib", nullptr, nullptr, {0x6993, 0, 0}, 2}) {}
