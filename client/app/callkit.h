#pragma once

// The system's call interface. ICallKit: the core's reports and requests to it (each handed to the
// platform unchanged). UCallKit: the actions the system answers with, for the signaling app.

class ICallKit {
public:
    virtual ~ICallKit() = default;
    virtual void UseCallKit(bool on, const char* ringtone, bool flag, int a, int b) = 0;
    // flags: five flags, the first in bit 0.
    virtual void ReportNewIncomingCall(const char* uuid, const char* number, const char* display,
                                       const char* diverting, const char* called, bool f0, bool f1, bool f2, bool f3,
                                       bool f4) = 0;
    virtual void ReportOutgoingCallConnecting(const char* uuid) = 0;
    virtual void ReportOutgoingCallConnected(const char* uuid) = 0;
    virtual void ReportCallUpdated(const char* uuid, const char* number, const char* display, const char* diverting,
                                   const char* called, bool f0, bool f1, bool f2, bool f3, bool f4) = 0;
    virtual void ReportCallEnded(const char* uuid, int reason) = 0;
    virtual void RequestStartCall(const char* uuid, const char* number, const char* name, bool video) = 0;
    virtual void RequestEndCall(const char* uuid) = 0;
    virtual void RequestSetHeldCall(const char* uuid, bool held) = 0;
    virtual void RequestSetMutedCall(const char* uuid, bool muted) = 0;
    virtual void RequestSetGroupCall(const char* uuid, const char* with) = 0;
    virtual void RequestPlayDtmf(const char* uuid, const char* digits) = 0;
};

class UCallKit {
public:
    virtual ~UCallKit() = default;
    virtual void CxSupported(bool on) = 0;
    virtual void CxStartCallAction(const char* uuid, const char* number, const char* name, bool video) = 0;
    virtual void CxAnswerCallAction(const char* uuid) = 0;
    virtual void CxEndCallAction(const char* uuid, int reason) = 0;
    virtual void CxSetHeldCallAction(const char* uuid, bool held) = 0;
    virtual void CxSetMutedCallAction(const char* uuid, bool muted) = 0;
    virtual void CxAudioRouteChanged(int route, const char* device) = 0;
    virtual void CxSetGroupCallAction(const char* uuid, const char* with) = 0;
    virtual void CxPlayDtmfCallAction(const char* uuid, const char* digits) = 0;
    virtual void CxCallError(const char* uuid, int error) = 0;
    virtual void CxShowIncomingCallUi(const char* uuid) = 0;
    virtual void CxCheckIncomingCall(const char* uuid) = 0;
};
