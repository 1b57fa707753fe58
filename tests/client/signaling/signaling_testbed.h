#pragma once

// The signaling object of a signaling service without webserver, its PBX connections made by the
// real provider of app websocket clients, a recording user, the Python test PBX and a test clock
// that runs long timers faster. The script of a test runs beside the loop (LoopDriver).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/app/localstorage.h"
#include "client/app/signaling_appwebsocket_client.h"
#include "client/service/clientsockets.h"
#include "client/service/dns.h"
#include "client/signaling/signaling.h"
#include "client/signaling/signaling_client.h"
#include "client/signaling/signaling_registration.h"
#include "client/webserver/webserver_plugin.h"
#include "tests/support/loop_driver.h"
#include "tests/support/test_clock.h"
#include "tests/support/test_pbx.h"
#include "tests/support/wait_limit.h"

// Records what the signaling object tells its user, one line each.
class RecordingUser : public USignaling {
public:
    void ClientState(bool up, bool localInit) override {
        Add(std::string("ClientState ") + (up ? "up" : "down") + (localInit ? " local" : ""));
    }
    void SaveCredentials(const char* url, const char* sec, const char* phys, const char* app, const char* usr,
                         const char* pwd, const char* domain, const char* appdomain, unsigned timeout) override {
        (void)pwd;
        Add("SaveCredentials " + T(url) + " " + T(sec) + " " + T(phys) + " " + T(app) + " " + T(usr) + " " + T(domain) +
            " " + T(appdomain) + " " + std::to_string(timeout));
    }
    void SaveRegistration(const char* hw, const char* phys, unsigned timeout) override {
        Add("SaveRegistration " + T(hw) + " " + T(phys) + " " + std::to_string(timeout));
    }
    void RegistrationState(bool up) override { Add(std::string("RegistrationState ") + (up ? "up" : "down")); }
    void UserSession(bool opened) override { Add(std::string("UserSession ") + (opened ? "open" : "closed")); }
    void DndChanged(bool on) override { Add(std::string("DndChanged ") + (on ? "on" : "off")); }
    void ReportCallEnded(const char* uuid, int reason, bool reconnect, const char* reconnectUuid) override {
        Add("ReportCallEnded " + T(uuid) + " " + std::to_string(reason) + (reconnect ? " reconnect " : "") +
            (reconnectUuid ? T(reconnectUuid) : ""));
    }
    void ReportNewIncomingCall(const char* uuid, const char* number, size_t prefixLength, const char* sip,
                               const char* name, const SignalingReportedParties& parties, bool video, bool,
                               bool alerting) override {
        Add("ReportNewIncomingCall " + T(uuid) + " " + T(number) + " " + std::to_string(prefixLength) + " " + T(sip) +
            " " + T(name) + (video ? " video" : "") + (alerting ? " alerting" : "") + Parties(parties));
    }
    void ReportNameIdentification(const char* uuid, const char* number, size_t, const char* sip, const char* name,
                                  const SignalingReportedParties& parties, bool, bool, bool) override {
        Add("ReportNameIdentification " + T(uuid) + " " + T(number) + " " + T(sip) + " " + T(name) + Parties(parties));
    }
    // The further parties, only when one is known: " diverting=<> called=<> transferring=<>".
    static std::string Parties(const SignalingReportedParties& p) {
        if (!p.diverting && !p.called && !p.transferring) return "";
        return " diverting=" + T(p.diverting) + " called=" + T(p.called) + " transferring=" + T(p.transferring);
    }
    void ReportOutgoingCallAlerting(const char* uuid, const char* name, const char* sip, const char* number,
                                    size_t prefixLength, bool) override {
        Add("ReportOutgoingCallAlerting " + T(uuid) + " " + T(name) + " " + T(sip) + " " + T(number) + " " +
            std::to_string(prefixLength));
    }
    void ReportCallConnected(const char* uuid, bool connected) override {
        Add("ReportCallConnected " + T(uuid) + (connected ? " true" : " false"));
    }
    void ReportMissedCall(const char* uuid, const char* number, size_t prefixLength, const char* sip, const char* name,
                          int reason) override {
        Add("ReportMissedCall " + T(uuid) + " " + T(number) + " " + std::to_string(prefixLength) + " " + T(sip) + " " +
            T(name) + " " + std::to_string(reason));
    }
    void RequestStartCall(const char* uuid, const char* number, const char* name, bool video, bool complete) override {
        Add("RequestStartCall " + T(uuid) + " " + T(number) + " " + T(name) + (video ? " video" : "") +
            (complete ? " complete" : ""));
        if (onRequestStartCall) onRequestStartCall(uuid);
    }
    void RequestStartRinging(const char* uuid) override { Add("RequestStartRinging " + T(uuid)); }
    void SendEvent(uint32_t code, const char* text, const char* source) override {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "%x", code);
        Add(std::string("SendEvent ") + hex + " " + T(text) + " " + T(source));
    }
    void ReportCallHold(const char* uuid) override { Add("ReportCallHold " + T(uuid)); }
    void ReportCallRetrieve(const char* uuid) override { Add("ReportCallRetrieve " + T(uuid)); }
    void LookUp(const char* src, const char* number, const char* prefixIntl, const char* prefixNtl,
                const char* prefixExt, const char* country, const char* area, const char* subscriber) override {
        Add("LookUp " + T(src) + " " + T(number) + " " + T(prefixIntl) + " " + T(prefixNtl) + " " + T(prefixExt) + " " +
            T(country) + " " + T(area) + " " + T(subscriber));
    }
    // The phone action that answers RequestStartCall (the test starts the call again).
    std::function<void(const char*)> onRequestStartCall;
    void SoftphoneAppWindowTitle(const char* title) override { Add("WindowTitle " + T(title)); }
    void RingtoneChanged(const char* ringtone) override { Add("Ringtone " + T(ringtone)); }
    bool HasCredentials() override { return true; }

    // The lines that start with the prefix.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& l : Lines())
            if (l.compare(0, prefix.size(), prefix) == 0) out.push_back(l);
        return out;
    }
    bool Has(const std::string& line) const { return Count(line) > 0; }
    size_t Count(const std::string& line) const {
        const std::vector<std::string> all = Lines();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m);
        return lines;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m);
        lines.clear();
    }

private:
    static std::string T(const char* s) { return s ? s : "-"; }
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m);
        lines.push_back(line);
    }

    // The loop adds while a test's script may read, as many tests do without the loop.
    mutable std::mutex m;
    std::vector<std::string> lines;
};

class SignalingTestbed : public ::testing::Test {
protected:
    static constexpr const char* PASSWORD = "pbx-password-1";
    static constexpr const char* SERVICE_PASSWORD = "service-password-1";

    void SetUp() override {
        char pattern[] = "/tmp/signaling_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dataDir = pattern;
        setenv("TABULO_DATA_DIR", dataDir.c_str(), 1);
        std::ofstream(dataDir + "/proxy.conf") << "http_proxy=\nhttps_proxy=\nall_proxy=\nno_proxy=\nauto_proxy=\n";
        mux.reset(IIoMux::Create(0));
        clock = std::make_unique<TestClock>(mux.get(), 500, 20);
        tcp.reset(CreateTCPSocketProvider());
        ud.reset(CreateUDSocketProvider());
        dns.reset(IDns::Create(mux.get()));
        driver = std::make_unique<LoopDriver>(mux.get());
        local_storage_open(mux.get());
        MakeTls();
        provider = std::make_unique<SignalingAppWebsocketClientProvider>(mux.get(), tcp.get(), tls.get(), dns.get());
        if (StartsAtOnce()) StartService(nullptr);
    }

    // A fixture whose PBX speaks wss makes the TLS provider here.
    virtual void MakeTls() {}

    // A fixture that starts the service itself later (on a running webserver) says so.
    virtual bool StartsAtOnce() { return true; }

    // The service and its instance; socketPath: the webserver's plug-in socket, or none.
    void StartService(const char* socketPath) {
        if (socketPath) pluginProvider.reset(CreateWebserverPluginProvider());
        service = MakeService(socketPath);
        signaling = service->GetSignaling();
        ASSERT_NE(signaling, nullptr);
        signaling->SetSignalingUser(&user);
    }

    // A started signaling service on the test bed's providers and devices (more softphones in one
    // test make more of them; each goes before the test bed's own).
    std::unique_ptr<SignalingService> MakeService(const char* socketPath = nullptr) {
        AppServiceStartArgs args;
        args.logFlags = LOG_APP | SIGNALING_LOG_MESSAGES;
        args.httpPort = servicePorts.first;
        args.httpsPort = servicePorts.second;
        auto made = std::make_unique<SignalingService>(mux.get(), ud.get(), pluginProvider.get(), tcp.get(), tls.get(),
                                                       provider.get(), &parameters, devices, &args);
        AppStartInfo info;
        info.appName = "signaling";
        info.appDomain = "";
        info.appPassword = SERVICE_PASSWORD;
        info.webserver = socketPath;
        info.webserverPath = "/signaling";
        made->AppStart(info);
        return made;
    }

    void TearDown() override {
        // the loop's shutdown has stopped the instance; its clients have closed
        service.reset();
        pluginProvider.reset();
        local_storage_close();
        provider.reset();
        tls.reset();
        driver.reset();
        dns.reset();
        ud.reset();
        tcp.reset();
        clock.reset();
        mux.reset();
        std::filesystem::remove_all(dataDir);
    }

    // Runs the script beside the loop; the loop ends (stopping the signaling object) after it.
    void Play(std::function<void()> script) {
        driver->Play(std::move(script), [this] { return provider->Clients().empty(); });
        signaling = nullptr;
    }

    SignalingRegistration* Registration() { return signaling->GetRegistration(); }
    SignalingClient* Client() { return signaling->Client(); }
    bool Await(std::function<bool()> pred, int ms = kolt_test::kWaitLimitMs) {
        return driver->Await(std::move(pred), ms);
    }
    void OnLoop(std::function<void()> fn) { driver->OnLoop(std::move(fn)); }
    // On the loop: the PBX connection to the test PBX as "phone-1" and its registration "hw-0001".
    void ConnectAndRegister() {
        OnLoop([&] {
            signaling->SetClient(pbx.Uri().c_str(), nullptr, "phone-1", "sip-app", "usr-1", PASSWORD, "example.test",
                                 nullptr, 0, false);
            signaling->SetRegistration("hw-0001", "phone-1", 0);
        });
    }

    std::string dataDir;
    std::unique_ptr<IIoMux> mux;
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ClientTCPSocketProvider> tcp;
    std::unique_ptr<ISocketProvider> tls;
    std::unique_ptr<ClientUDSocketProvider> ud;
    std::unique_ptr<IDns> dns;
    std::unique_ptr<LoopDriver> driver;
    std::unique_ptr<SignalingAppWebsocketClientProvider> provider;
    std::unique_ptr<IWebserverPluginProvider> pluginProvider;
    MediaParameters parameters;
    // The webserver's ports as the service is told them (HTTP, HTTPS).
    std::pair<uint16_t, uint16_t> servicePorts{80, 443};
    SignalingDevices devices;
    std::unique_ptr<SignalingService> service;
    Signaling* signaling = nullptr;
    RecordingUser user;
    TestPbxPeer pbx;
};
