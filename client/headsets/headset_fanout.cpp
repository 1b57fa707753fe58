/*
 * Repeats each operation to the providers in array order and funnels their callbacks to a single
 * user. UninitializeComplete and ScheduleEvents reach the user with this object as the sender,
 * while the TCP requests keep the asking provider's pointer, so that the answers go straight to
 * it. Callbacks are dropped as long as Initialize has not set the user.
 */
#include "client/headsets/headset_fanout.h"

HeadsetFanout::HeadsetFanout(IHeadsetProvider* const (&p)[kProviders]) {
    for (unsigned i = 0; i < kProviders; i++) providers[i] = p[i];
}

void HeadsetFanout::Initialize(UHeadsetProvider* u) {
    // Stored before the loop, because a provider may call back from within its own Initialize.
    user = u;
    for (IHeadsetProvider* p : providers) p->Initialize(this);
}

void HeadsetFanout::HidDevices(uint32_t count, const char* const* names, const uint16_t* vendorIds,
                               const uint16_t* productIds) {
    for (IHeadsetProvider* p : providers) p->HidDevices(count, names, vendorIds, productIds);
}

uint16_t HeadsetFanout::GetDeviceIds(const char* deviceName, uint16_t* productId) {
    // The first provider that returns a nonzero vendor id wins, so array order decides when two
    // know the device.
    for (IHeadsetProvider* p : providers)
        if (uint16_t vendor = p->GetDeviceIds(deviceName, productId)) return vendor;
    return 0;
}

void HeadsetFanout::StartHookDevice(const char* deviceName) {
    for (IHeadsetProvider* p : providers) p->StartHookDevice(deviceName);
}

void HeadsetFanout::StopHookDevice(const char* deviceName) {
    for (IHeadsetProvider* p : providers) p->StopHookDevice(deviceName);
}

void HeadsetFanout::SendHookKey(const char* deviceName, uint8_t key, uint8_t callId, const char* number,
                                const char* name) {
    for (IHeadsetProvider* p : providers) p->SendHookKey(deviceName, key, callId, number, name);
}

void HeadsetFanout::SetMute(bool muted) {
    for (IHeadsetProvider* p : providers) p->SetMute(muted);
}

void HeadsetFanout::Uninitialize() {
    // Reset before the loop, since a provider with nothing to shut down reports from inside its
    // Uninitialize, as the Holmgardia one does when idle.
    uninitReports = 0;
    for (IHeadsetProvider* p : providers) p->Uninitialize();
}

void HeadsetFanout::ProcessEvents() {
    // Counters keep every request: with requested at 5 and serviced at 3 the provider runs twice,
    // and a request made during a run adds another turn. Testing for inequality also holds when
    // the counters wrap.
    for (unsigned i = 0; i < kProviders; i++)
        while (serviced[i] != requested[i].load(std::memory_order_acquire)) {
            serviced[i]++;
            providers[i]->ProcessEvents();
        }
}

void HeadsetFanout::HookKeyReceived(const char* headsetName, uint8_t key) {
    if (user) user->HookKeyReceived(headsetName, key);
}

void HeadsetFanout::UninitializeComplete(IHeadsetProvider*) {
    if (++uninitReports == kProviders && user) user->UninitializeComplete(this);
}

void HeadsetFanout::ScheduleEvents(IHeadsetProvider* provider, bool delayed) {
    for (unsigned i = 0; i < kProviders; i++)
        if (providers[i] == provider) {
            // Counted before the user is told, so a ProcessEvents that the user runs at once finds
            // the request.
            requested[i].fetch_add(1, std::memory_order_acq_rel);
            if (user) user->ScheduleEvents(this, delayed);
            return;
        }
}

void HeadsetFanout::TcpConnect(IHeadsetProvider* provider, const IPaddr& address, uint16_t port) {
    if (user) user->TcpConnect(provider, address, port);
}

void HeadsetFanout::TcpSend(IHeadsetProvider* provider, const void* data, uint32_t length) {
    if (user) user->TcpSend(provider, data, length);
}

void HeadsetFanout::TcpClose(IHeadsetProvider* provider) {
    if (user) user->TcpClose(provider);
}

// The base is constructed before the members whose addresses it receives, so its constructor may
// store these pointers but must not call through them.
HeadsetProvider::HeadsetProvider(IIoMux* iomux)
    : HeadsetFanout({&jabra, &plantronics, &holmgardia, &yealink}), holmgardia(iomux) {}

HeadsetProvider::~HeadsetProvider() = default;
