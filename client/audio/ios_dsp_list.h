#pragma once

// The selectable device list of the platform audio device, built from the platform's devices: the
// system defaults first, then every device with both directions, then every pairing of an input-only
// device with an output-only one, best name matches first; and the headsets among them with their
// USB ids for the headset providers.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/audio_system.h"

struct AudioPhoneEntry {
    std::string id; // input UID, line feed, output UID; "\n" for the defaults
    int type = 0;   // AUDIO_PHONE_HANDSET/HEADSET/LOUDSPEAKER
    int capabilities = 0;
    std::string name;
    uint32_t inputDevice = 0, outputDevice = 0;
    int matchLength = 0;
};

// The headsets of an enumeration: names and their vendor and product ids (0 when unknown).
struct HeadsetReport {
    std::vector<std::string> names;
    std::vector<uint16_t> vendors, products;
};

// A model UID ending in ":vvvv:pppp" (hex, either case, more than 9 characters in all) gives the ids.
bool ModelUidIds(const std::string& modelUid, uint16_t& vendor, uint16_t& product);

// The list for the platform's devices in system order and its default devices (0 when unknown).
std::vector<AudioPhoneEntry> BuildAudioPhoneList(const std::vector<platform_audio::Device>& devices,
                                                 uint32_t defaultInput, uint32_t defaultOutput,
                                                 const std::string& defaultName, HeadsetReport* headsets);
