/*
 * Presents the sinks and sources of a pulse server as a list of devices and remembers the server
 * names behind them. Connect starts the loop thread and waits for the server; later requests are
 * sent with the loop locked and sleep in Await until a callback signals. Devices gathers a Listing
 * through Collect, groups its endpoints and replaces the stored names and defaults, which
 * DefaultDevice and EndpointName read. Ids outlast a listing, so a device that returns under the
 * same key gets its old id back.
 */
#include "platform/audio/pulse_system.h"
#include "platform/audio/pulse_lock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace platform_audio {
namespace {

// A missing list or key gives "", so callers need to test only for an empty string.
std::string Prop(pa_proplist* list, const char* key) {
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// A four-digit hex id from a property such as "0b0e" or "0x0B0E"; -1 when it is none.
int HexId(const std::string& text) {
    // rfind with position 0 can match only at the start, so this is a prefix test. "0x0B0E"
    // becomes "0B0E", which the loop below turns into 2830.
    std::string digits = text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0 ? text.substr(2) : text;
    // Four digits at most keep the value within 0xFFFF, which Devices relies on when it prints the
    // id into a small buffer.
    if (digits.empty() || digits.size() > 4) return -1;
    int value = 0;
    for (char c : digits) {
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// Buses whose endpoints count as part of the machine: GroupEndpoints keeps them apart and
// TransportOf reports them as built in.
bool BuiltInBus(const std::string& bus) {
    return bus == "pci" || bus == "isa" || bus == "platform";
}

} // namespace

// One sink or (non-monitor) source of the server.
struct Endpoint {
    bool sink = false;
    std::string name, description, bus, busPath, cls, vendor, product, productName;
    uint32_t card = PA_INVALID_INDEX;
    unsigned channels = 0, rate = 0;
};

namespace {

// What a sink's or a source's record says of the device (both records name these fields alike).
template <class Info>
Endpoint EndpointOf(const Info& info, bool sink) {
    // Copies everything, since the server's record is only valid during the callback that delivers
    // it. Null strings become empty ones.
    Endpoint e;
    e.sink = sink;
    e.name = info.name ? info.name : "";
    e.description = info.description ? info.description : "";
    e.card = info.card;
    e.channels = info.sample_spec.channels;
    e.rate = info.sample_spec.rate;
    e.bus = Prop(info.proplist, "device.bus");
    e.busPath = Prop(info.proplist, "device.bus_path");
    e.cls = Prop(info.proplist, "device.class");
    e.vendor = Prop(info.proplist, "device.vendor.id");
    e.product = Prop(info.proplist, "device.product.id");
    e.productName = Prop(info.proplist, "device.product.name");
    return e;
}

} // namespace

// Raw result of one Collect. The callbacks fill it on the loop's thread while the caller sleeps in
// Await, so it must live until the last request has ended.
struct PulseAudioSystem::Listing {
    std::vector<Endpoint> endpoints;
    std::map<uint32_t, std::string> cards;
    std::string defaultSink, defaultSource;
    bool failed = false;
};

PulseAudioSystem::PulseAudioSystem() = default;

Status PulseAudioSystem::Connect(const std::string& server, const std::string& appName,
                                 std::unique_ptr<PulseAudioSystem>& system) {
    system.reset();
    std::unique_ptr<PulseAudioSystem> made(new PulseAudioSystem());
    // No lock is needed until the loop's thread is started further down. A return before the end
    // leaves the half-built object to the destructor, which copes with a missing loop or context.
    made->loop = pa_threaded_mainloop_new();
    if (!made->loop) return kErrServer;
    made->context = pa_context_new(pa_threaded_mainloop_get_api(made->loop), appName.c_str());
    if (!made->context) return kErrServer;
    PulseAudioSystem* self = made.get();
    // This signal wakes the wait for readiness below, and also Await when the connection dies
    // during a request.
    pa_context_set_state_callback(
        made->context,
        [](pa_context*, void* s) { pa_threaded_mainloop_signal(static_cast<PulseAudioSystem*>(s)->loop, 0); }, self);
    pa_context_set_subscribe_callback(
        made->context,
        [](pa_context*, pa_subscription_event_type_t type, uint32_t, void* s) {
            unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // Changes of volume or state come all the time; only arrivals and removals change the list.
            if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE)
                static_cast<PulseAudioSystem*>(s)->Notify();
        },
        self);
    // A null server name leaves the choice to libpulse, and the flag keeps it from starting a
    // server of its own.
    if (pa_context_connect(made->context, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) <
        0)
        return kErrServer;
    if (pa_threaded_mainloop_start(made->loop) < 0) return kErrServer;
    {
        // On a failed return from this block the lock is released before made is destroyed. The
        // order matters: the destructor stops the loop, which must not happen with the lock held.
        LoopLock lock(made->loop);
        for (;;) {
            pa_context_state_t state = pa_context_get_state(made->context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) return kErrServer;
            pa_threaded_mainloop_wait(made->loop);
        }
        auto mask =
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_CARD);
        // The callback only wakes the waiting thread; Await then reads the operation's state
        // itself.
        auto done = [](pa_context*, int, void* l) {
            pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
        };
        if (!made->Await(pa_context_subscribe(made->context, mask, done, made->loop))) return kErrServer;
    }
    system = std::move(made);
    return kOk;
}

PulseAudioSystem::~PulseAudioSystem() {
    // The thread is stopped first, so no callback can run while the context is taken down, and no
    // lock is needed from here on.
    if (loop) pa_threaded_mainloop_stop(loop);
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
}

void PulseAudioSystem::Notify() {
    if (listener) listener();
}

// With the loop locked: waits until the operation ends (callbacks signal the loop).
bool PulseAudioSystem::Await(pa_operation* op) {
    // libpulse returns a null operation when a request could not be sent.
    if (!op) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
            // A cancelled operation no longer calls back. Collect hands its callbacks a pointer
            // into its own stack frame, which is gone once it returns.
            pa_operation_cancel(op);
            break;
        }
        // The wait gives up the lock while it sleeps, so other threads may enter this object in
        // the middle of a request. Wakeups can also belong to something else, hence the loop
        // around it.
        pa_threaded_mainloop_wait(loop);
    }
    bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
    pa_operation_unref(op);
    return done;
}

// Sends four requests one after the other and skips the rest after the first that fails. Sinks
// come before sources in the list, and GroupEndpoints sees them in that order.
bool PulseAudioSystem::Collect(Listing& listing) {
    struct Pass {
        PulseAudioSystem* self;
        Listing* listing;
    } pass{this, &listing};
    bool ok = Await(pa_context_get_card_info_list(
        context,
        [](pa_context*, const pa_card_info* info, int eol, void* data) {
            auto* p = static_cast<Pass*>(data);
            // A list callback runs once per record with eol 0, then once more with eol positive at
            // the end or negative on error, when info must not be read. An error still ends the
            // operation normally, so it is noted in failed.
            if (eol < 0) p->listing->failed = true;
            if (eol) return pa_threaded_mainloop_signal(p->self->loop, 0);
            p->listing->cards[info->index] = info->name ? info->name : "";
        },
        &pass));
    ok = ok && Await(pa_context_get_sink_info_list(
                   context,
                   [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                       auto* p = static_cast<Pass*>(data);
                       if (eol < 0) p->listing->failed = true;
                       if (eol) return pa_threaded_mainloop_signal(p->self->loop, 0);
                       p->listing->endpoints.push_back(EndpointOf(*info, true));
                   },
                   &pass));
    ok = ok && Await(pa_context_get_source_info_list(
                   context,
                   [](pa_context*, const pa_source_info* info, int eol, void* data) {
                       auto* p = static_cast<Pass*>(data);
                       if (eol < 0) p->listing->failed = true;
                       if (eol) return pa_threaded_mainloop_signal(p->self->loop, 0);
                       if (info->monitor_of_sink != PA_INVALID_INDEX) return; // what a sink plays
                       p->listing->endpoints.push_back(EndpointOf(*info, false));
                   },
                   &pass));
    ok = ok && Await(pa_context_get_server_info(
                   context,
                   [](pa_context*, const pa_server_info* info, void* data) {
                       auto* p = static_cast<Pass*>(data);
                       if (info) {
                           p->listing->defaultSink = info->default_sink_name ? info->default_sink_name : "";
                           p->listing->defaultSource = info->default_source_name ? info->default_source_name : "";
                       }
                       pa_threaded_mainloop_signal(p->self->loop, 0);
                   },
                   &pass));
    return ok && !listing.failed;
}

namespace {

// One device in the making. The pointers lead into the endpoint vector passed to GroupEndpoints,
// which must outlive the groups and stay unchanged. At least one of them is set, because a group
// is only made for an endpoint.
struct Group {
    std::string key;
    const Endpoint* sink = nullptr;
    const Endpoint* source = nullptr;
};

// Sinks and sources of one card, or of one bus path, are one device; built-in and filter endpoints
// stay apart (a built-in card's microphone and speakers are devices of their own).
std::vector<Group> GroupEndpoints(const std::vector<Endpoint>& endpoints,
                                  const std::map<uint32_t, std::string>& cards) {
    std::vector<Group> groups;
    for (const Endpoint& e : endpoints) {
        std::string key = e.name;
        if (!BuiltInBus(e.bus) && e.cls != "filter") {
            // An endpoint without a card carries PA_INVALID_INDEX, finds nothing here and falls
            // back to its bus path, then to its own name.
            auto card = cards.find(e.card);
            if (card != cards.end() && !card->second.empty())
                key = card->second;
            else if (!e.busPath.empty())
                key = e.busPath;
        }
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.key == key; });
        // A group has one place per direction. If card "c" has sinks A and B and source M, A opens
        // group "c", B finds the sink taken and gets group "B", and M joins A in "c". A second
        // source would get its name plus "#source", which keeps it apart from a sink of the same
        // name.
        if (it != groups.end() && (e.sink ? it->sink : it->source) != nullptr) {
            key = e.name + (e.sink ? "" : "#source");
            it = groups.end();
        }
        if (it == groups.end()) {
            // push_back may move the vector's storage, so the iterator is taken anew afterwards.
            groups.push_back({key});
            it = groups.end() - 1;
        }
        (e.sink ? it->sink : it->source) = &e;
    }
    return groups;
}

// The filter class is tested before the bus, so a filter that also names a bus still counts as an
// aggregate. An unknown or empty bus ends up as virtual.
uint32_t TransportOf(const Endpoint& e) {
    if (e.cls == "filter") return kTransportAggregate;
    if (e.bus == "usb") return kTransportUsb;
    if (e.bus == "bluetooth") return kTransportBluetooth;
    if (BuiltInBus(e.bus)) return kTransportBuiltIn;
    return kTransportVirtual;
}

} // namespace

bool PulseAudioSystem::Devices(std::vector<Device>& out) {
    LoopLock lock(loop);
    Listing listing;
    if (!Collect(listing)) return false;
    // Nothing is changed before Collect has succeeded, so on failure the caller's list and the
    // stored names stay as they were. From here on there is no wait, so other threads see the
    // names and defaults change together.
    out.clear();
    endpoints.clear();
    for (const Group& g : GroupEndpoints(listing.endpoints, listing.cards)) {
        // emplace leaves a known key's id alone; a new number is used up only for a new key. Ids
        // start at 1, which leaves 0 free to mean the default device or none.
        auto [it, fresh] = ids.emplace(g.key, nextId);
        if (fresh) ++nextId;
        Device d;
        d.id = it->second;
        // The sink, where there is one, gives the device its name and transport.
        const Endpoint& first = g.sink ? *g.sink : *g.source;
        d.name = first.description.empty() ? first.name : first.description;
        d.transport = TransportOf(first);
        if (g.sink && g.source && TransportOf(*g.source) == kTransportAggregate) d.transport = kTransportAggregate;
        if (g.source && g.source->channels > 0) {
            // UIDs are built from the key, not the numeric id: key "c" gives "c:input" and
            // "c:output".
            d.inputUid = g.key + ":input";
            d.inputChannels = g.source->channels;
            d.inputRate = g.source->rate;
        }
        if (g.sink && g.sink->channels > 0) {
            d.outputUid = g.key + ":output";
            d.outputChannels = g.sink->channels;
            d.outputRate = g.sink->rate;
        }
        // The sink's id is preferred and the source's fills in when the sink has none. Vendor and
        // product are chosen separately.
        int vendor = HexId(g.sink && !g.sink->vendor.empty() ? g.sink->vendor : g.source ? g.source->vendor : "");
        int product = HexId(g.sink && !g.sink->product.empty() ? g.sink->product : g.source ? g.source->product : "");
        if (vendor >= 0 && product >= 0) {
            char ids[24];
            std::snprintf(ids, sizeof ids, ":%04x:%04x", vendor, product);
            d.modelUid = d.name + ids;
        } else {
            d.modelUid = first.productName;
        }
        // A missing side is stored as an empty name, which EndpointName passes on as unknown.
        endpoints[d.id] = {g.source ? g.source->name : "", g.sink ? g.sink->name : ""};
        out.push_back(std::move(d));
    }
    defaultSource = listing.defaultSource;
    defaultSink = listing.defaultSink;
    return true;
}

Status PulseAudioSystem::DefaultDevice(Scope scope, uint32_t& device) {
    device = 0;
    std::vector<Device> list;
    // Devices takes and releases the lock itself; it is taken again below to read what the listing
    // stored.
    if (!Devices(list)) return kErrServer;
    LoopLock lock(loop);
    bool in = scope == Scope::Input;
    const std::string& name = in ? defaultSource : defaultSink;
    for (const auto& [id, names] : endpoints)
        if (!name.empty() && (in ? names.first : names.second) == name) device = id;
    return device ? kOk : kErrNoDevice;
}

Status PulseAudioSystem::SetDefaultDevice(Scope scope, uint32_t device) {
    // Looked up before locking, because EndpointName locks for itself and may run a whole listing.
    std::string name = EndpointName(device, scope);
    if (name.empty()) return kErrNoDevice;
    LoopLock lock(loop);
    auto done = [](pa_context*, int, void* l) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0);
    };
    pa_operation* op = scope == Scope::Input ? pa_context_set_default_source(context, name.c_str(), done, loop)
                                             : pa_context_set_default_sink(context, name.c_str(), done, loop);
    return Await(op) ? kOk : kErrServer;
}

uint32_t PulseAudioSystem::TranslateUid(const std::string& uid) {
    std::vector<Device> list;
    // An empty UID is refused first, since it would equal the empty UID of a device's missing
    // side.
    if (uid.empty() || !Devices(list)) return 0;
    for (const Device& d : list)
        if (d.inputUid == uid || d.outputUid == uid) return d.id;
    return 0;
}

// Answers from the last listing and makes one only when none is stored, so a device that arrived
// since is unknown until Devices runs again. The inner block drops the lock before Devices takes
// it.
std::string PulseAudioSystem::EndpointName(uint32_t device, Scope scope) {
    bool listed;
    {
        LoopLock lock(loop);
        listed = !endpoints.empty();
    }
    if (!listed) {
        std::vector<Device> list;
        Devices(list);
    }
    LoopLock lock(loop);
    auto it = endpoints.find(device);
    if (it == endpoints.end()) return "";
    return scope == Scope::Input ? it->second.first : it->second.second;
}

void PulseAudioSystem::SetDeviceListener(std::function<void()> l) {
    // Notify runs on the loop's thread with this lock held, so a listener that is running finishes
    // before it is replaced.
    LoopLock lock(loop);
    listener = std::move(l);
}

} // namespace platform_audio
