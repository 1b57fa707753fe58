// A viewer's remote-input commands as the executor takes them: the input is cut at zero bytes into
// command texts (JSON of mouse and keyboard commands), each run with a window origin and scale taken
// from its first two bytes; pointer events go to a worker that has no X server here, key events to
// a platform layer that counts them. The executor is closed and its worker awaited each time.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "client/appsharing/remote_control.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "tests/support/fake_platform.h"

namespace {

class Log : public IInstanceLog {
public:
    const char* GetAppName() const override { return "fuzz"; }
    const char* GetAppDomain() const override { return ""; }
};

class Keys : public RecordingPlatform {
public:
    void KeyboardEvent(int key, bool down) override { count += unsigned(key) + down; }
    unsigned count = 0;
};

class User : public URemoteControl {
public:
    explicit User(IIoMux* mux) : mux(mux) {}
    void MouseWheel(int) override {}
    void MouseButtonDown(int) override {}
    void MouseButtonUp(int) override {}
    void RemoteControlCloseComplete() override { mux->Shutdown(); }
    IIoMux* mux;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Log log;
    static Keys keys;
    // no X server: the worker posts nothing
    static const bool noDisplay = unsetenv("DISPLAY") == 0;
    (void)noDisplay;
    std::unique_ptr<IIoMux> mux(IIoMux::Create(0));
    User user(mux.get());
    auto control = std::make_unique<appsharing::RemoteControl>(mux.get(), &user, &log, &keys);
    size_t start = 0;
    for (size_t i = 0; i <= size; i++) {
        if (i < size && data[i] != 0) continue;
        const char* text = reinterpret_cast<const char*>(data + start);
        const size_t n = i - start;
        const int wx = n > 0 ? int8_t(data[start]) * 100 : 0, scale = n > 1 ? data[start + 1] * 3 : 100;
        control->SendCommand(wx, -wx, scale, text, n);
        control->MouseMove(wx, wx, 1, 2, int(n) * 37, -int(n));
        start = i + 1;
    }
    control->Close();
    mux->Run();
    control.reset();
    return 0;
}
