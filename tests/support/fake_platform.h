/*
 * Replaces the platform layer with a recorder, so tests can check what the core requested without
 * any real device, window or notification. Each override turns its arguments into texts with the
 * helpers T, N and B and passes them to Add, which joins them into one line and appends it to
 * calls. Tests read that list directly or filter it through With. Nothing is carried out and no
 * result is reported back to the core, so a test that needs a follow-up event has to raise it
 * itself.
 */
#pragma once

// A platform layer that writes down every operation the core asks of it, one line each:
// "Name arg,arg,..." (texts as given, "-" for none; flags 1/0).

#include <cstdio>
#include <string>
#include <vector>

#include "client/app/uappclientmain.h"

// Texts are joined without escaping, so a comma inside an argument looks like a separator: the
// arguments "a,b" and "c" give the same line as "a", "b" and "c".
class RecordingPlatform : public UAppClientMain {
public:
    // In the order of arrival and never emptied here. It has no lock, so reading it while another
    // thread calls into the platform is not allowed.
    std::vector<std::string> calls;

    // The calls whose line begins with the prefix.
    std::vector<std::string> With(const std::string& prefix) const {
        // Returns copies in their original order, so the result stays valid when more calls are
        // recorded. The prefix may reach into the arguments, and an empty one matches every line.
        // Some names begin with another name: "WebserverGet" also finds WebserverGetSent, while
        // "WebserverGet " with the space does not. A line shorter than the prefix simply doesn't
        // match.
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }

    // Only the flags and the hexdump switch are kept; the other arguments are unnamed and leave no
    // trace. Flags of 5 with hexdumps disabled give "LogFlagsChanged 5,1".
    void LogFlagsChanged(InstanceLogFlags*, const char*, const char*, uint64_t flags, bool hexdumpsDisabled,
                         const void*) override {
        Add("LogFlagsChanged", N(long(flags)), B(hexdumpsDisabled));
    }
    // The log object is not recorded or touched, so the line shows merely that the request came.
    void AddLogFiles(DebugReadLog*) override { Add("AddLogFiles"); }
    void SetCertificate(const char* base64) override { Add("SetCertificate", T(base64)); }
    void WebserverStarted(const char* a, const char* b, const char* c) override {
        Add("WebserverStarted", T(a), T(b), T(c));
    }
    void ChangeLocalizedText(unsigned language) override { Add("ChangeLocalizedText", N(long(language))); }
    void RasRegistrationCheckConfirm() override { Add("RasRegistrationCheckConfirm"); }
    void SetDisablePowerSaving(bool on) override { Add("SetDisablePowerSaving", B(on)); }
    void SetFocus(const char* a, const char* b) override { Add("SetFocus", T(a), T(b)); }
    void AppWindowOpened(const char* a, const char* b) override { Add("AppWindowOpened", T(a), T(b)); }
    void SetResize(const char* a, int w, int h) override { Add("SetResize", T(a), N(w), N(h)); }
    void SetOffline(int ms) override { Add("SetOffline", N(ms)); }
    void SetAutostart(bool on) override { Add("SetAutostart", B(on)); }
    void SetDesktopNotifications(bool on) override { Add("SetDesktopNotifications", B(on)); }
    void SetHotkey(int index, const char* hotkey) override { Add("SetHotkey", N(index), T(hotkey)); }
    void StartExternalApp(const char* path, const char* param) override { Add("StartExternalApp", T(path), T(param)); }
    void SetDocking(int docking) override { Add("SetDocking", N(docking)); }
    void SetActiveUserRegState(bool up) override { Add("SetActiveUserRegState", B(up)); }
    void DialDirectGsm(const char* number) override { Add("DialDirectGsm", T(number)); }
    void SetShowIfLocked(const char* text, bool show) override { Add("SetShowIfLocked", T(text), B(show)); }
    void ShowUnlock() override { Add("ShowUnlock"); }
    // All eleven arguments appear in parameter order, with "-" holding the place of a null one, so
    // the position of a field in the line doesn't shift when an optional text is missing.
    void AddLocalNotification(const char* key, int type, const char* title, const char* text, const char* smallIcon,
                              const char* largeIcon, const char* sound, const char* button, const char* accept,
                              const char* reject, const char* link) override {
        Add("AddLocalNotification", T(key), N(type), T(title), T(text), T(smallIcon), T(largeIcon), T(sound), T(button),
            T(accept), T(reject), T(link));
    }
    void RemoveLocalNotification(const char* key) override { Add("RemoveLocalNotification", T(key)); }
    void SoftwareUpdate() override { Add("SoftwareUpdate"); }
    // Key "a", count 3 and a null text give "SetBadgeCount a,3,-".
    void SetBadgeCount(const char* key, int count, const char* text) override {
        Add("SetBadgeCount", T(key), N(count), T(text));
    }
    void SetPushPassword(const char* password) override { Add("SetPushPassword", T(password)); }
    void SetPushNotifications(int value) override { Add("SetPushNotifications", N(value)); }
    void DetectWebcams(const char* id) override { Add("DetectWebcams", T(id)); }
    // For example, "cam", a null device, 640, 480 and true give "StartWebcam cam,-,640,480,1".
    void StartWebcam(const char* id, const char* device, int w, int h, bool hd) override {
        Add("StartWebcam", T(id), T(device), N(w), N(h), B(hd));
    }
    void StopWebcam(const char* id) override { Add("StopWebcam", T(id)); }
    void WebcamFullIntraRequest(const char* id) override { Add("WebcamFullIntraRequest", T(id)); }
    // Session, timestamp, duration, difference, whether bytes came, length, size, stride, flags, codes.
    void VideoTranscode(int s, int t, int d, int q, const uint8_t* data, size_t length, int w, int h, int stride,
                        int flags, int from, int to) override {
        Add("VideoTranscode", N(s), N(t), N(d), N(q), B(data != nullptr), N(long(length)), N(w), N(h), N(stride),
            N(flags), N(from), N(to));
    }
    void KeyboardEvent(int key, bool down) override { Add("KeyboardEvent", N(key), B(down)); }
    void MouseEvent(int x, int y, bool l, bool d) override { Add("MouseEvent", N(x), N(y), B(l), B(d)); }
    void MouseWheelEvent(bool up) override { Add("MouseWheelEvent", B(up)); }
    void ContactsSearch(const char* key, const char* text) override { Add("ContactsSearch", T(key), T(text)); }
    // Records the key and the first text after it; the remaining five are ignored, so two lookups
    // that differ only there give the same line.
    void ContactsLookup(const char* key, const char* a, const char*, const char*, const char*, const char*,
                        const char*) override {
        Add("ContactsLookup", T(key), T(a));
    }
    void WebserverGet(const char* id, const char* path) override { Add("WebserverGet", T(id), T(path)); }
    void WebserverGetSent(const char* id) override { Add("WebserverGetSent", T(id)); }
    void Shutdown() override { Add("Shutdown"); }
    void EmailLogs() override { Add("EmailLogs"); }
    void ClearLogs() override { Add("ClearLogs"); }
    void SetOrientationAdaptationOff(bool on) override { Add("SetOrientationAdaptationOff", B(on)); }
    void SetDisplayOnIfCharging(unsigned v) override { Add("SetDisplayOnIfCharging", N(long(v))); }
    void SetStatusBarAppearance(int a, int b, int c) override { Add("SetStatusBarAppearance", N(a), N(b), N(c)); }
    void SetRingInHeadset(bool on) override { Add("SetRingInHeadset", B(on)); }
    void SetHideFromNativeCallList(bool on) override { Add("SetHideFromNativeCallList", B(on)); }
    void SetActiveAfterClose(bool on) override { Add("SetActiveAfterClose", B(on)); }
    void SetActiveAfterCloseAsked(bool on) override { Add("SetActiveAfterCloseAsked", B(on)); }
    void CxUse(bool on, const char* ringtone, bool flag, int a, int b) override {
        Add("CxUse", B(on), T(ringtone), B(flag), N(a), N(b));
    }
    // CxReportCallUpdated writes the same six fields in the same order, so the two lines differ
    // only in the name when the details are equal.
    void CxReportNewIncomingCall(const char* u, const char* n, const char* d, const char* dv, const char* c,
                                 int flags) override {
        Add("CxReportNewIncomingCall", T(u), T(n), T(d), T(dv), T(c), N(flags));
    }
    void CxReportOutgoingCallConnecting(const char* u) override { Add("CxReportOutgoingCallConnecting", T(u)); }
    void CxReportOutgoingCallConnected(const char* u) override { Add("CxReportOutgoingCallConnected", T(u)); }
    void CxReportCallUpdated(const char* u, const char* n, const char* d, const char* dv, const char* c,
                             int flags) override {
        Add("CxReportCallUpdated", T(u), T(n), T(d), T(dv), T(c), N(flags));
    }
    void CxReportCallEnded(const char* u, int reason) override { Add("CxReportCallEnded", T(u), N(reason)); }
    void CxRequestStartCall(const char* u, const char* n, const char* name, bool video) override {
        Add("CxRequestStartCall", T(u), T(n), T(name), B(video));
    }
    void CxRequestEndCall(const char* u) override { Add("CxRequestEndCall", T(u)); }
    void CxRequestSetHeldCall(const char* u, bool held) override { Add("CxRequestSetHeldCall", T(u), B(held)); }
    void CxRequestSetMutedCall(const char* u, bool muted) override { Add("CxRequestSetMutedCall", T(u), B(muted)); }
    void CxRequestSetGroupCall(const char* u, const char* w) override { Add("CxRequestSetGroupCall", T(u), T(w)); }
    void CxRequestPlayDtmf(const char* u, const char* d) override { Add("CxRequestPlayDtmf", T(u), T(d)); }
    // The certificate is taken by pointer and length, not as a C string, so zero bytes inside it
    // are kept. The line can therefore hold binary data and should be compared as a std::string,
    // not through c_str().
    void FixCertificate(const char* url, const uint8_t* cert, size_t length) override {
        Add("FixCertificate", T(url), std::string(reinterpret_cast<const char*>(cert), length));
    }
    // The one override that returns a value. It reports 0 and leaves the caller's buffer
    // untouched, so the caller must not read a profile from it. Of the arguments only the buffer
    // length is recorded.
    size_t GetCertificateProfile(char*, const char*, size_t length) override {
        Add("GetCertificateProfile", N(long(length)));
        return 0;
    }
    void StartScreenCapture() override { Add("StartScreenCapture"); }
    void StopScreenCapture() override { Add("StopScreenCapture"); }
    void SetRccAppConnected(bool up) override { Add("SetRccAppConnected", B(up)); }
    // Two flags come first, then four texts: true, false, "a" and three nulls give "SetConnInfo
    // 1,0,a,-,-,-".
    void SetConnInfo(bool up, bool standby, const char* c, const char* p, const char* s, const char* m) override {
        Add("SetConnInfo", B(up), B(standby), T(c), T(p), T(s), T(m));
    }

private:
    // Copies the text, so a line stays valid after the caller frees its argument. Null turns into
    // "-" and an empty text into nothing between the commas, which keeps them distinguishable.
    static std::string T(const char* t) { return t ? t : "-"; }
    // Takes a long so that one helper serves int arguments directly and the wider or unsigned ones
    // through the casts at the calls.
    static std::string N(long n) { return std::to_string(n); }
    static std::string B(bool b) { return b ? "1" : "0"; }
    // Accepts any number of arguments that convert to std::string. The fold over the comma
    // operator runs from left to right, which keeps the fields in the order of the call.
    template <class... A>
    void Add(const char* name, A... args) {
        std::string line = name;
        // Starts as a space to divide the name from the first argument and becomes a comma after
        // it: "SetHotkey", "1" and "F5" give "SetHotkey 1,F5". With no arguments the fold is empty
        // and this is never read, hence the attribute; the line is then the bare name without a
        // trailing space.
        [[maybe_unused]] const char* sep = " ";
        ((line += sep + std::string(args), sep = ","), ...);
        calls.push_back(line);
    }
};
