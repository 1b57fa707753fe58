#pragma once

// The interface of the Yealink USB device library as the headset provider binds it: C functions found
// by name, the library's device record (88 bytes, passed by value), settings and pairing lists, and
// the callbacks it calls on threads of its own.

#include <cstdint>

extern "C" {

struct YealinkDeviceInfo {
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
    uint32_t deviceKind; // offset 68; 1 marks a headset behind a base
    uint64_t auxValue;   // offset 72
    uint16_t auxCode;    // offset 80
    uint8_t reserved5[6];
};
static_assert(sizeof(YealinkDeviceInfo) == 88, "the library's record is 88 bytes");

struct YealinkSetting {
    const char* group;
    const char* name;
    const char* key;
    const void* value; // a text when valueType is 1
    int32_t valueType;
};
struct YealinkSettings {
    uint32_t count;
    YealinkSetting* settings;
};

struct YealinkPairedDevice {
    const char* name;
    uint8_t address[6];
    uint8_t status;
};
struct YealinkPairingList {
    uint32_t count;
    uint32_t listType;
    YealinkPairedDevice* devices;
};

struct YealinkContact {
    const char* name;
    const char* number;
};

typedef void (*YealinkFirstScanDone)();
typedef void (*YealinkDeviceAttached)(YealinkDeviceInfo device);
typedef void (*YealinkDeviceRemoved)(uint16_t deviceId);
typedef void (*YealinkButtonRawHid)(uint16_t deviceId, uint16_t usagePage, uint16_t usage, uint8_t value);
typedef void (*YealinkButtonTranslated)(uint16_t deviceId, int32_t button, uint8_t value);
typedef void (*YealinkButtonTranslatedWithCid)(uint16_t deviceId, int32_t callId, int32_t button, uint8_t value);
typedef void (*YealinkCallAction)(uint16_t deviceId, int32_t callId, int32_t action);
typedef void (*YealinkDialNumChanged)(uint16_t deviceId, int32_t callId, const char* number);
typedef void (*YealinkPairingListChanged)(uint16_t deviceId, YealinkPairingList* list);
typedef void (*YealinkLog)(int32_t level, const char* text);

// Call actions.
enum {
    YEALINK_ACTION_ACCEPT = 1,
    YEALINK_ACTION_TERMINATE = 2,
    YEALINK_ACTION_HOLD = 3,
    YEALINK_ACTION_RESUME = 4,
    YEALINK_ACTION_REJECT = 5,
    YEALINK_ACTION_CALL_OUT = 6,
    YEALINK_ACTION_ENTER_DIAL = 7,
    YEALINK_ACTION_MUTE = 8,
    YEALINK_ACTION_UNMUTE = 9,
    YEALINK_ACTION_DTMF = 10,
    YEALINK_ACTION_REDIAL = 11,
};
// The feature id of devices that take call announcements.
enum { YEALINK_FEATURE_CALL_CONTROL = 1002 };

int32_t Yealink_GetVersion(char* buffer, int32_t size);
void Yealink_SetAppID(const char* appId);
bool Yealink_Initialize(YealinkFirstScanDone, YealinkDeviceAttached, YealinkDeviceRemoved, YealinkButtonRawHid,
                        YealinkButtonTranslated, int32_t flags);
void Yealink_RegisterSdkLogCallBack(YealinkLog);
void Yealink_RegisterPairingListCallback(YealinkPairingListChanged);
void Yealink_RegButtonInDataTranslatedWithCid(YealinkButtonTranslatedWithCid);
void Yealink_RegisterCallAction(YealinkCallAction);
void Yealink_RegisterDialNumChanged(YealinkDialNumChanged);
int32_t Yealink_GetAttachedYealinkDevices(int32_t* count, YealinkDeviceInfo* devices);
int32_t Yealink_GetAttachedYealinkDeviceNumber();
void Yealink_FreeDeviceInfo(YealinkDeviceInfo device);
bool Yealink_IsYlHidStdHidSupported(uint16_t deviceId);
int32_t Yealink_SetHidWorkingState(uint16_t deviceId, int32_t state);
uint32_t* Yealink_GetSupportedFeatures(uint16_t deviceId, int32_t* count);
void Yealink_FreeSupportedFeatures(uint32_t* features);
YealinkSettings* Yealink_GetSettings(uint16_t deviceId);
void Yealink_FreeDeviceSettings(YealinkSettings* settings);
bool Yealink_IsPairedListSupported(uint16_t deviceId);
YealinkPairingList* Yealink_GetPairedList(uint16_t deviceId);
void Yealink_FreePairingList(YealinkPairingList* list);
void Yealink_FreeString(const char* text);
bool Yealink_IsFeatureSupported(uint16_t deviceId, int32_t feature);
int32_t Yealink_IncomingCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact);
int32_t Yealink_OutgoingCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact);
int32_t Yealink_HoldCall(uint16_t deviceId, int32_t callId, const YealinkContact* contact);
int32_t Yealink_AnswerCall(uint16_t deviceId, int32_t callId);
int32_t Yealink_ResumeCall(uint16_t deviceId, int32_t callId);
int32_t Yealink_TerminateCall(uint16_t deviceId, int32_t callId);
int32_t Yealink_UpdateContact(uint16_t deviceId, int32_t callId, const YealinkContact* contact);
int32_t Yealink_MuteCall(uint16_t deviceId, int32_t callId);
int32_t Yealink_UnmuteCall(uint16_t deviceId, int32_t callId);
bool Yealink_IsFirstScanForDevicesDone();
void Yealink_Uninitialize();

} // extern "C"
