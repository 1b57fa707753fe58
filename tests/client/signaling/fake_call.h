/*
 * Stands in for a call behind USignalingCallMedia, so that a SignalingCallMedia can be driven
 * without a real call. The queries answer from public fields a test may change between steps; the
 * requests are noted in lines, and SendSetup, SendAlert and SendConn can also move state. Setup,
 * conn and channels go through Write, which calls back into the media side's SendLocalMedia before
 * it returns and keeps the finished message in sent. Set media before such a request if the
 * message text matters, and owner before MediaClosed if the media side is to be destroyed there.
 */
#pragma once

// A call as its media side sees it: state and settings the test sets, and every operation the
// media side asks of it written down as one line. Its message writers build the call message the
// way the call does ({"mt":"Signaling","call":id,"sig":{"type":...}} with the media part) and keep
// its text, so a test can read it or hand it to another call's media side. Loop thread only.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/core/json.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_call_media.h"

class FakeCall : public USignalingCallMedia {
public:
    explicit FakeCall(int32_t id = 4, IMediaProvider* provider = nullptr) : id(id), provider(provider) {
        // The id shifts the whole pattern, so two calls with nearby ids get different conference
        // ids: id 4 gives the bytes a4 to b3, id 5 gives a5 to b4.
        for (int i = 0; i < 16; i++) conferenceId[i] = static_cast<uint8_t>(0xa0 + i + id);
        // Size 3 leaves room for two digits and a terminator; the next round overwrites that
        // terminator, and the last one stays at index 32, hence the 33 characters of the array.
        for (int i = 0; i < 16; i++) std::snprintf(conferenceIdText + 2 * i, 3, "%02x", conferenceId[i]);
    }

    // ---- Settings of the test ----
    int32_t id;
    IMediaProvider* provider;
    uint16_t state = 0;
    int callClass = 0;
    bool videoAllowed = false;
    bool videoDisabled = false;
    bool answered = false;
    bool replaces = false;
    bool registration = true;
    bool doNotStartCamera = false;
    bool recorded = false;
    bool dtmfQueued = false;
    int hookState = HOOK_DEVICE_READY;
    IAudioIo* audioIo = nullptr;
    IVideoIo* videoIo = nullptr;
    MediaParameters parameters;
    uint8_t conferenceId[16];
    char conferenceIdText[33];
    // Where the media side's object is, so MediaClosed can destroy it as the call does.
    std::unique_ptr<SignalingCallMedia>* owner = nullptr;

    // ---- What happened ----
    std::vector<std::string> lines;
    // One message built by Write. The text is kept even when fit, the result of SendLocalMedia, is
    // false, so a test has to check fit itself.
    struct Sent {
        std::string type;
        std::string text;
        bool fit;
    };
    std::vector<Sent> sent;
    struct Event {
        std::string name;
        std::string text;
    };
    std::vector<Event> events;
    // The three timer arrays are indexed by timer number. Nothing in this class sets timerRunning
    // back to false, so a test that plays an expiry clears the entry itself.
    unsigned timerStarts[CALL_TIMERS] = {};
    unsigned timerMs[CALL_TIMERS] = {};
    bool timerRunning[CALL_TIMERS] = {};
    bool mediaClosed = false;
    SignalingCallMedia* media = nullptr; // set by the test: the writers ask it for the media part

    // Compares whole lines, arguments included: "Timer 1" does not match "Timer 1 500".
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines) n += l == line;
        return n;
    }
    std::vector<Event> EventsNamed(const std::string& name) const {
        std::vector<Event> out;
        for (const Event& e : events)
            if (e.name == name) out.push_back(e);
        return out;
    }

    // ---- USignalingCallMedia ----
    uint16_t CallState() const override { return state; }
    int32_t CallId() const override { return id; }
    int CallClass() const override { return callClass; }
    const uint8_t* ConferenceId() const override { return conferenceId; }
    const char* ConferenceIdText() const override { return conferenceIdText; }
    bool VideoAllowed() const override { return videoAllowed; }
    bool VideoDisabled() const override { return videoDisabled; }
    bool Answered() const override { return answered; }
    bool ReplacesBrokenCall() const override { return replaces; }
    bool HasRegistration() const override { return registration; }
    void* CallContext() override { return this; }
    // The interface wants a writable pointer from a const method. Whatever is written through it
    // lands in parameters, where the test can see it.
    MediaParameters* CallMediaParameters() const override { return const_cast<MediaParameters*>(&parameters); }
    IMediaProvider* CallMediaProvider(int) const override { return provider; }
    IAudioIo* CallAudioIo() const override { return audioIo; }
    IVideoIo* CallVideoIo() const override { return videoIo; }
    const char* DeviceAppKey() const override { return "hw-key"; }
    bool DoNotStartCamera() const override { return doNotStartCamera; }
    bool CallRecorded() const override { return recorded; }
    int HookDeviceState() const override { return hookState; }

    void SendSetup() override {
        // The state changes before Write, so a media side that asks CallState while adding its
        // part already sees the new value. SendConn keeps the same order.
        state = 1;
        Write("setup");
    }
    void SendAlert() override {
        lines.push_back("SendAlert");
        // Only 0x81 moves on to 0x84; a call already at 0x85, for example, stays there. No message
        // is built for an alert, so Last("alert") stays empty.
        if (state == 0x81) state = 0x84;
    }
    void SendConn() override {
        state = 0x85;
        Write("conn");
    }
    void SendChannels() override { Write("channels"); }
    void ClearCall(int cause) override { lines.push_back("ClearCall " + std::to_string(cause)); }
    void HookKeyInCall() override { lines.push_back("HookKeyInCall"); }
    void HookKeyRinging() override { lines.push_back("HookKeyRinging"); }
    void ReportCallConnected(bool connected) override {
        lines.push_back(std::string("ReportCallConnected ") + (connected ? "1" : "0"));
    }
    void ReportMediaEvent(const MediaEvent& event) override {
        char code[16];
        // The code is written in hex without a prefix: code 26 gives "ReportMediaEvent 1a " and
        // then the text.
        std::snprintf(code, sizeof(code), "%x", event.code);
        lines.push_back("ReportMediaEvent " + std::string(code) + " " + event.text);
    }
    // Goes to events and not to lines, so look for it with EventsNamed. An event that does not fit
    // into SIGNALING_CALL_EVENT_SIZE is kept as "(too long)" rather than dropped.
    void MonitorEvent(const char* name, json_io& json, uint16_t root) override {
        std::vector<char> out(SIGNALING_CALL_EVENT_SIZE);
        char* at = out.data();
        std::string text = json.write(root, at, out.data() + out.size()) ? std::string(out.data()) : "(too long)";
        events.push_back({name, text});
    }
    void StartCallTimer(int timer, unsigned ms) override {
        // The count tells a restart from a single start: starting timer 1 with 500 and then with
        // 200 leaves a count of 2, 200 in timerMs and two lines. The number must be below
        // CALL_TIMERS.
        timerStarts[timer]++;
        timerMs[timer] = ms;
        timerRunning[timer] = true;
        lines.push_back("Timer " + std::to_string(timer) + " " + std::to_string(ms));
    }
    bool CallTimerRunning(int timer) const override { return timerRunning[timer]; }
    bool DtmfQueued() const override { return dtmfQueued; }
    void AudioConnected() override { lines.push_back("AudioConnected"); }
    void StopCallTone() override { lines.push_back("StopCallTone"); }
    void RtpReceivedWithoutChannel(const void*, size_t length) override {
        lines.push_back("RtpReceivedWithoutChannel " + std::to_string(length));
    }
    void TakeOverBrokenCall() override { lines.push_back("TakeOverBrokenCall"); }
    void ReplacementMediaFailed() override { lines.push_back("ReplacementMediaFailed"); }
    void RtpReconnectNeeded(const MediaEvent&) override { lines.push_back("RtpReconnectNeeded"); }
    void MediaClosed() override {
        // Noted before the reset, which may destroy the very object that is calling. That object
        // must not touch its members once this returns, and media must be set anew before another
        // message is written.
        mediaClosed = true;
        lines.push_back("MediaClosed");
        if (owner) owner->reset(); // the call deletes itself, and its media side with it
    }

    // The last message sent of a type; empty when none.
    std::string Last(const std::string& type) const {
        // Searches from the newest message back, so a repeated "channels" yields the latest one.
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->type == type) return it->text;
        return {};
    }

private:
    void Write(const char* type) {
        // Noted before the media side is asked, so requests it makes from SendLocalMedia follow
        // this line. Without media the line is the only trace of the message.
        lines.push_back(std::string("Send ") + type);
        if (!media) return;
        std::vector<char> buffer(65536);
        std::vector<char> scratch(8192);
        auto json = std::make_unique<json_io>(buffer.data());
        char idText[16];
        std::snprintf(idText, sizeof(idText), "%d", id);
        uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
        json->add_string(root, "mt", "Signaling");
        // Added as raw JSON so that the id appears as a number, "call":4, and not as a quoted
        // string.
        json->add_json(root, "call", idText);
        uint16_t sig = json->add_object(root, "sig");
        json->add_string(sig, "type", type);
        json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
        bool fit = media->SendLocalMedia(*json, sig, tmp);
        size_t length = json->encode(buffer.size());
        // Appended after SendLocalMedia has returned; a message sent from inside it would
        // therefore stand earlier in sent, though later in lines.
        sent.push_back({type, std::string(buffer.data(), length), fit});
    }
};
