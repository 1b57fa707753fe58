#pragma once

// The interface of the Jabra device library as the headset provider binds it: C functions found by
// name, the device record (laid out as the Yealink library's, 88 bytes, passed by value), settings and
// pairing lists, and the callbacks it calls on threads of its own. No call control: the provider
// drives the device's indicators under the device lock.

#include <cstdint>

extern "C" {

struct JabraDeviceInfo {
    uint16_t deviceId;
    uint16_t productId;
    uint16_t vendorId;
    uint16_t reserved0;
    char* name;
    char* detail;
    uint64_t reserved1;
    uint16_t errorStatus;
    uint16_t reserved2;
    uint8_t isDongle; // offset 36
    uint8_t reserved3[27];
    uint8_t isInFirmwareMode; // offset 64
    uint8_t reserved4[3];
    uint32_t deviceKind; // offset 68
    uint64_t auxValue;   // offset 72
    uint16_t auxCode;    // offset 80
    uint8_t reserved5[6];
};
static_assert(sizeof(JabraDeviceInfo) == 88, "the library's record is 88 bytes");

struct JabraSetting {
    const char* group;
    const char* name;
    const char* key;
    const void* value; // a text when valueType is 1
    int32_t valueType;
};
struct JabraSettings {
    uint32_t count;
    JabraSetting* settings;
    int32_t errorStatus;
};

struct JabraPairedDevice {
    const char* name;
    uint8_t address[6];
    uint8_t status;
};
struct JabraPairingList {
    uint32_t count;
    uint32_t listType;
    JabraPairedDevice* devices;
};

typedef void (*JabraFirstScanDone)();
typedef void (*JabraDeviceAttached)(JabraDeviceInfo device);
typedef void (*JabraDeviceRemoved)(uint16_t deviceId);
typedef void (*JabraButtonRawHid)(uint16_t deviceId, uint16_t usagePage, uint16_t usage, uint8_t value);
typedef void (*JabraButtonTranslated)(uint16_t deviceId, int32_t button, uint8_t value);
typedef void (*JabraPairingListChanged)(uint16_t deviceId, JabraPairingList* list);
typedef void (*JabraDevLog)(int32_t code, char* text);

// Translated buttons the provider acts on.
enum {
    JABRA_BUTTON_OFFHOOK = 1,
    JABRA_BUTTON_MUTE = 2,
    JABRA_BUTTON_FLASH = 3,
    JABRA_BUTTON_REDIAL = 4,
    JABRA_BUTTON_KEY0 = 5,
    JABRA_BUTTON_STAR = 15,
    JABRA_BUTTON_POUND = 16,
    JABRA_BUTTON_REJECT = 22
};
// The feature id of devices whose own log can be switched.
enum { JABRA_FEATURE_DEVLOG = 1014 };

int32_t Jabra_GetVersion(char* buffer, int32_t size);
const char* Jabra_GetReturnCodeString(int32_t code);
const char* Jabra_GetErrorString(int32_t status);
void Jabra_SetAppID(const char* appId);
bool Jabra_InitializeV2(JabraFirstScanDone, JabraDeviceAttached, JabraDeviceRemoved, JabraButtonRawHid,
                        JabraButtonTranslated, int32_t, int32_t);
void Jabra_RegisterDevLogCallback(JabraDevLog);
void Jabra_ConfigureLogging(int32_t target, bool on);
void Jabra_RegisterPairingListCallback(JabraPairingListChanged);
int32_t Jabra_GetAttachedJabraDevices(int32_t* count, JabraDeviceInfo* devices);
void Jabra_FreeDeviceInfo(JabraDeviceInfo device);
bool Jabra_IsGnHidStdHidSupported(uint16_t deviceId);
int32_t Jabra_SetHidWorkingState(uint16_t deviceId, int32_t state);
uint32_t* Jabra_GetSupportedFeatures(uint16_t deviceId, int32_t* count);
void Jabra_FreeSupportedFeatures(uint32_t* features);
JabraSettings* Jabra_GetSettings(uint16_t deviceId);
void Jabra_FreeDeviceSettings(JabraSettings* settings);
bool Jabra_IsPairingListSupported(uint16_t deviceId);
JabraPairingList* Jabra_GetPairingList(uint16_t deviceId);
void Jabra_FreePairingList(JabraPairingList* list);
void Jabra_FreeString(char* text);
bool Jabra_IsLocked(uint16_t deviceId);
int32_t Jabra_GetLock(uint16_t deviceId);
int32_t Jabra_ReleaseLock(uint16_t deviceId);
bool Jabra_IsFeatureSupported(uint16_t deviceId, int32_t feature);
int32_t Jabra_EnableDevLog(uint16_t deviceId, bool on);
bool Jabra_IsRingerSupported(uint16_t deviceId);
int32_t Jabra_SetRinger(uint16_t deviceId, bool on);
bool Jabra_IsOnlineSupported(uint16_t deviceId);
int32_t Jabra_SetOnline(uint16_t deviceId, bool on);
bool Jabra_IsHoldSupported(uint16_t deviceId);
int32_t Jabra_SetHold(uint16_t deviceId, bool on);
bool Jabra_IsOffHookSupported(uint16_t deviceId);
int32_t Jabra_SetOffHook(uint16_t deviceId, bool on);
bool Jabra_IsMuteSupported(uint16_t deviceId);
int32_t Jabra_SetMute(uint16_t deviceId, bool on);
bool Jabra_IsFirstScanForDevicesDone();
void Jabra_Uninitialize();

} // extern "C"
