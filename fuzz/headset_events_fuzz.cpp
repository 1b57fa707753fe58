// The headset event ring's records as the makers' libraries make them: the three providers load the
// stand-in libraries of the resource folder, and the input is a script of what the headsets and the
// program do (devices attached with any name and ids, reports, buttons, call actions and call states
// with any values, floods that fill a ring, hook keys, mute). Each library callback queues a record on
// its library's thread; the providers read them back on this thread. A ring of its own also takes
// records of any shape, which must read back as written or be dropped whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "client/audio/audio_shell.h"
#include "client/core/debug.h"
#include "client/headsets/headset_event_ring.h"
#include "client/headsets/jabra_headset_provider.h"
#include "client/headsets/plantronics_headset_provider.h"
#include "client/headsets/yealink_headset_provider.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/quiet_trace.h"
#include "platform/headsetlibs/simulator.h"

namespace {

using headsetlibs::GetSimulator;

// A length byte, then the text; lengths above 200 grow in steps of 64 (up to 3720 bytes), so names
// reach past every buffer they are cut to.
std::string Text(FuzzScript& s) {
    size_t length = s.byte();
    if (length > 200) length = 200 + (length - 200) * 64;
    const std::vector<uint8_t> bytes = s.take(length);
    return std::string(bytes.begin(), bytes.end());
}

class User : public UHeadsetProvider {
public:
    void HookKeyReceived(const char* headset, uint8_t) override {
        volatile size_t n = std::strlen(headset);
        (void)n;
    }
    void UninitializeComplete(IHeadsetProvider*) override {}
    void ScheduleEvents(IHeadsetProvider*, bool) override {}
    void TcpConnect(IHeadsetProvider*, const IPaddr&, uint16_t) override {}
    void TcpSend(IHeadsetProvider*, const void*, uint32_t) override {}
    void TcpClose(IHeadsetProvider*) override {}
};

// The devices of the script: the simulator's ids, and the names the program's sound devices would
// carry (the last attached name, or one of the script's own).
const char* const kIds[] = {"a", "b", "usb/1", "usb/2"};
const uint16_t kVendors[] = {0x6993, 0x0B0E, 0x047F};

// What a ring took, record by record, against what it gives back.
class RingCheck {
public:
    void Write(FuzzScript& s) {
        std::string record;
        HeadsetEventRing::Writer w(ring);
        for (unsigned fields = s.byte() % 8; fields-- > 0;) {
            const uint8_t kind = s.byte() % 5;
            record += char(kind);
            switch (kind) {
            case 0: {
                const uint8_t v = s.byte();
                w.U8(v);
                record.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case 1: {
                const uint16_t v = s.u16();
                w.U16(v);
                record.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case 2: {
                const uint32_t v = s.u32();
                w.U32(v);
                record.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            case 3: {
                const uint64_t high = s.u32();
                const uint64_t v = high << 32 | s.u32();
                w.U64(v);
                record.append(reinterpret_cast<const char*>(&v), sizeof v);
                break;
            }
            default: {
                // Up to 20000 bytes: beyond the whole ring.
                std::string text(size_t(s.u16()) % 20000, 'x');
                const std::string seed = Text(s);
                for (size_t i = 0; i < text.size() && !seed.empty(); i++) text[i] = seed[i % seed.size()];
                w.Text(text.c_str());
                record += text.substr(0, text.find('\0'));
                record += '\0';
                break;
            }
            }
        }
        // An empty record takes no bytes: nothing to read back.
        if (w.Commit() && !record.empty()) records.push_back(record);
    }
    void Read() {
        HeadsetEventRing::Reader r(ring);
        while (!records.empty()) {
            if (!r.More()) std::abort(); // a committed record is missing
            const std::string record = records.front();
            records.pop_front();
            for (size_t at = 0; at < record.size();) {
                const uint8_t kind = uint8_t(record[at++]);
                switch (kind) {
                case 0:
                    Expect(r.U8(), record, at);
                    break;
                case 1:
                    Expect(r.U16(), record, at);
                    break;
                case 2:
                    Expect(r.U32(), record, at);
                    break;
                case 3:
                    Expect(r.U64(), record, at);
                    break;
                default: {
                    const size_t end = record.find('\0', at);
                    std::vector<char> text(end - at + 1);
                    r.Text(text.data(), text.size());
                    if (record.compare(at, end - at, text.data()) != 0) std::abort();
                    at = end + 1;
                }
                }
            }
        }
        if (r.More()) std::abort(); // more than was committed
    }

private:
    template <typename T>
    static void Expect(T got, const std::string& record, size_t& at) {
        T want;
        std::memcpy(&want, record.data() + at, sizeof want);
        at += sizeof want;
        if (got != want) std::abort();
    }

    HeadsetEventRing ring{"FUZZ"};
    std::deque<std::string> records;
};

class Run {
public:
    Run() {
        for (IHeadsetProvider* p : providers) p->Initialize(&user);
        const char* names[] = {"headset", "headset", "headset"};
        const uint16_t products[] = {1, 1, 1};
        for (IHeadsetProvider* p : providers) p->HidDevices(3, names, kVendors, products);
    }
    ~Run() {
        Pump();
        for (IHeadsetProvider* p : providers) p->Uninitialize();
        GetSimulator().WaitUntilIdle();
    }

    void Step(FuzzScript& s) {
        const std::string id = kIds[s.byte() % 4];
        switch (s.byte() % 14) {
        case 0: {
            const uint8_t vendor = s.byte();
            const uint16_t product = s.u16();
            lastName = Text(s);
            GetSimulator().Attach(id, vendor < 3 ? kVendors[vendor] : s.u16(), product, lastName);
            break;
        }
        case 1:
            GetSimulator().Detach(id);
            break;
        case 2: {
            const uint16_t usage = s.u16();
            GetSimulator().Report(id, usage, s.byte());
            break;
        }
        case 3: {
            const int32_t call = int32_t(s.u32()), button = int32_t(s.u32());
            GetSimulator().YealinkButton(id, call, button, s.byte());
            break;
        }
        case 4: {
            const int32_t call = int32_t(s.u32());
            GetSimulator().YealinkCallAction(id, call, int32_t(s.u32()));
            break;
        }
        case 5: {
            const int32_t button = int32_t(s.u32());
            GetSimulator().JabraButton(id, button, s.byte());
            break;
        }
        case 6: {
            const int32_t source = int32_t(s.u32()), event = int32_t(s.u32());
            GetSimulator().SpokesCallState(id, source, event, int32_t(s.u32()));
            break;
        }
        case 7: {
            // Enough raw reports, without a read between them, to fill the ring.
            const unsigned threads = 1 + s.byte() % 3;
            GetSimulator().YealinkFlood(id, threads, s.u16() % 3000);
            break;
        }
        case 8: {
            const uint8_t key = s.byte(), call = s.byte(), present = s.byte();
            const std::string device = Name(s), number = Text(s), name = Text(s);
            Provider(s).SendHookKey(device.c_str(), key, call, present & 1 ? number.c_str() : nullptr,
                                    present & 2 ? name.c_str() : nullptr);
            break;
        }
        case 9:
            Provider(s).StartHookDevice(Name(s).c_str());
            break;
        case 10:
            Provider(s).StopHookDevice(Name(s).c_str());
            break;
        case 11:
            Provider(s).SetMute(s.byte() & 1);
            break;
        case 12: {
            uint16_t product = 0;
            Provider(s).GetDeviceIds(Name(s).c_str(), &product);
            break;
        }
        default:
            Pump();
        }
    }

    RingCheck ringCheck;

private:
    // Runs the providers' reads as the core thread would once the libraries' threads are idle.
    void Pump() {
        GetSimulator().WaitUntilIdle();
        for (IHeadsetProvider* p : providers) p->ProcessEvents();
    }
    IHeadsetProvider& Provider(FuzzScript& s) { return *providers[s.byte() % 3]; }
    std::string Name(FuzzScript& s) {
        std::string name = Text(s);
        return name.empty() ? lastName : name;
    }

    User user;
    YealinkHeadsetProvider yealink;
    JabraHeadsetProvider jabra;
    PlantronicsHeadsetProvider plantronics;
    IHeadsetProvider* providers[3] = {&yealink, &jabra, &plantronics};
    std::string lastName = "headset";
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        setenv("TABULO_RESOURCES", HEADSET_RESOURCES, 1);
        // The libraries' log lines are formatted and dropped, not printed.
        AudioShell shell;
        shell.log = [](const char* line) {
            volatile size_t n = std::strlen(line);
            (void)n;
        };
        audio_shell_install(shell);
        Debug::GetInstance()->SetLogging(false);
        static QuietTrace trace; // for the process: the libraries' threads trace too
        return true;
    }();
    (void)ready;
    GetSimulator().Reset();
    FuzzScript s(data, size);
    {
        Run run;
        while (!s.done()) {
            // Every eighth step goes to the ring of its own.
            if (s.byte() % 8 == 0)
                (s.byte() & 1) ? run.ringCheck.Write(s) : run.ringCheck.Read();
            else
                run.Step(s);
        }
        run.ringCheck.Read();
    }
    // Whatever a library handed out it got back.
    if (GetSimulator().Outstanding() != 0) std::abort();
    return 0;
}
