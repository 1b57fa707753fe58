/*
 * Filters dial text and hands it to the core's forms object as dial commands, either from a
 * contact number or from a start-call intent. Contact numbers go through DialContact, which may
 * queue the dial for later, and intents go through StartCall, which picks the number or SIP event
 * by handle type. A separate path tells the core about no-media mode when registration comes up.
 * The optional parts are tested before use, so a missing one skips its step.
 */
#include "client/shell/desktop/dialing.h"

#include "client/shell/bridge/ios_xml_io.h"
#include "client/shell/desktop/links.h"

namespace desktop {

std::string StripSeparators(const std::string& text) {
    std::string out;
    for (char c : text)
        if ((c >= '0' && c <= '9') || c == '#' || c == '*' || c == '+' || c == ',') out += c;
    return out;
}

// The cut at the semicolon comes before the filtering, or parameter digits would join the number:
// "+49 (30) 12;x=5" gives "+493012", not "+4930125".
std::string DialledNumber(const std::string& text) {
    // a text that is no valid escape is dialled as it is
    const std::string decoded = link_unescape(text).value_or(text);
    return StripSeparators(decoded.substr(0, decoded.find(';')));
}

bool IsEmergencyNumber(const std::string& text) {
    const std::string number = DialledNumber(text);
    // what follows a pause is sent as tones once the call is up: the call goes to the number before it
    const std::string called = number.substr(0, number.find(','));
    return called == "112" || called == "911" || called == "999";
}

std::string StripNonASCII(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 127) out += c;
    return out;
}

bool Dialer::DialContact(const std::string& number) {
    if (parts.ensureReachability) parts.ensureReachability();
    const std::string target = ContactNumber(number);
    if (!target.empty() && target[0] == '+' && parts.later) {
        // The queued call can outlive this object, so it touches it only while alive still locks;
        // the true returned below means queued, not dialled.
        parts.later([this, weak = std::weak_ptr<bool>(alive), target] {
            if (weak.lock()) DialNumber(target);
        });
        return true;
    }
    return DialNumber(target);
}

bool Dialer::DialNumber(const std::string& number) {
    return parts.forms && parts.forms->EventDialNumber(number, "", 0);
}

void Dialer::RegistrationState(int state) {
    registrationUp = state == 1;
    if (registrationUp) UpdateNoMediaCall();
}

void Dialer::UpdateNoMediaCall() {
    if (!parts.forms) return;
    IOSXmlIo xml;
    const uint32_t tag = xml.AddTag(0xffff, "no-media-call");
    xml.AddAttribBool(tag, "on", NoMediaCallMode());
    std::string text;
    xml.Encode(text);
    parts.forms->EventPbxDataMobility(text);
}

bool Dialer::StartCall(const StartCallIntent& intent) {
    Log("continueUserActivity INStartCallIntent");
    const std::string target = StripNonASCII(intent.handle.value_or(""));
    CxCall* live = nullptr;
    if (parts.cxCalls)
        for (CxCall& c : *parts.cxCalls)
            if (!c.released && c.number == target) {
                live = &c;
                break;
            }
    // A video request for a number with an unreleased call releases that call and dials nothing.
    if (intent.callCapability == StartCallIntent::VIDEO_CALL && live) {
        live->ReleasedNow();
        if (parts.audioSessionMayDeactivate) parts.audioSessionMayDeactivate();
        return true;
    }
    const int mode = intent.callCapability == StartCallIntent::VIDEO_CALL   ? 1
                     : intent.callCapability == StartCallIntent::AUDIO_CALL ? 2
                                                                            : 0;
    if (parts.forms) {
        if (intent.handleType != StartCallIntent::PHONE_NUMBER)
            parts.forms->EventDialSip(target, intent.displayName.c_str(), mode);
        else if (IsEmergencyNumber(target))
            Log("continueUserActivity: refused, an emergency number");
        else
            parts.forms->EventDialNumber(target, intent.displayName.c_str(), mode);
    }
    return true;
}

} // namespace desktop
