// The operations of a call that remote call control drives.
#include <cstring>

#include "client/core/debug.h"
#include "client/core/json.h"
#include "client/signaling/signaling_call.h"
#include "client/signaling/signaling_registration.h"

void SignalingCall::RccSessionOpened() {
    Log("RccSessionOpened() reg=%x sig=%x videoAllowed=%d startVideo=%d calls=%d", trace_id(registration),
        trace_id(signaling), videoAllowed ? 1 : 0, signaling->CallShared().startVideo ? 1 : 0,
        registration ? static_cast<int>(registration->NumberOfCalls()) : 0);
}

void SignalingCall::RccSessionClosed() {
    const unsigned calls = registration ? registration->NumberOfCalls() : 0;
    Log("RccSessionClosed() active calls=%d", static_cast<int>(calls));
    if (!registration || (calls > 1 && signaling->SessionCount())) return;
    // the application that showed the call is gone: no camera runs for it any more
    media->StopCamera();
    if (calls < 2) StopRinging();
}

void SignalingCall::DisplayName(json_io& json, uint16_t index) {
    const char* dn = json.get_string(index, "dn");
    Log("DisplayName() dn=%s", dn ? dn : "-");
    if (!dn || (remote.display && *remote.display == dn)) return;
    remote.display = dn;
    ReportNameIdentification();
}
