/*
 * Keeps the remembered device choices as a linked list of owned entries and converts that list to
 * and from JSON text. New choices go in at the front, while decoding appends at the back, so a
 * stored list comes back in the order it was written. Entries hold their own copies of the texts,
 * with an absent text kept distinct from an empty one.
 */
#include "client/audio/selected_device.h"

#include <cstring>
#include <memory>

#include "client/core/json.h"

namespace {

std::optional<std::string> copy(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// Two absent texts count as equal; an absent text never equals a present one, not even an empty
// one.
bool same(const std::optional<std::string>& mine, const char* other) {
    if (!mine || !other) return !mine && !other;
    return *mine == other;
}

// Room for one text as the writer escapes it: at most six characters per byte ("\u001f").
size_t escaped_room(const char* text) {
    // The 2 is for the quotes: a two-byte text gets 6 * 2 + 2 = 14.
    return text ? 6 * std::strlen(text) + 2 : 0;
}

} // namespace

SelectedDeviceIo::SelectedDeviceIo(const char* app, const char* device, uint32_t type, bool remote)
    : type(type), remote(remote), app(copy(app)), device(copy(device)) {}

bool SelectedDeviceIo::SameApp(const char* other) const {
    return same(app, other);
}
bool SelectedDeviceIo::SameDevice(const char* other) const {
    return same(device, other);
}

size_t SelectedDeviceList::size() const {
    size_t n = 0;
    for (auto* s = list.front(); s; s = s->goNext()) n++;
    return n;
}

SelectedDeviceIo* SelectedDeviceList::PushFront(const char* app, const char* device, uint32_t type, bool remote) {
    auto* s = new SelectedDeviceIo(app, device, type, remote);
    list.push_front(s);
    return s;
}

SelectedDeviceIo* SelectedDeviceList::PushBack(const char* app, const char* device, uint32_t type, bool remote) {
    auto* s = new SelectedDeviceIo(app, device, type, remote);
    list.push_back(s);
    return s;
}

// Relies on a deleted entry unlinking itself from the list, which is what moves front() on and
// ends the loop.
void SelectedDeviceList::Clear() {
    while (auto* s = list.front()) delete s;
}

// Example with older = 1 and the app's entries A, B, C from the front: choosing B keeps A, erases
// B and C, and leaves B, A. Entries of other apps are untouched. The texts passed in must not
// belong to an entry of this list, because erasing happens before PushFront copies them.
SelectedDeviceIo* SelectedDeviceList::Choose(const char* app, const char* device, unsigned older,
                                             bool* sameDeviceHook) {
    unsigned kept = 0;
    if (sameDeviceHook) *sameDeviceHook = false;
    for (auto* s = list.front(); s;) {
        // Fetched first, since Erase may delete s.
        auto* next = s->goNext();
        if (s->SameApp(app)) {
            if (!s->SameDevice(device) && kept < older) {
                kept++;
            } else {
                if (sameDeviceHook && s->hookMark && s->SameDevice(device)) *sameDeviceHook = true;
                Erase(s);
            }
        }
        s = next;
    }
    return PushFront(app, device, 0, false);
}

void SelectedDeviceList::Forget(const char* app) {
    for (auto* s = list.front(); s;) {
        auto* next = s->goNext();
        if (s->SameApp(app)) Erase(s);
        s = next;
    }
}

std::string SelectedDeviceList::Encode(bool withType, const char* arrayName, const char* memberName) const {
    // Sized from what the escaped texts can take, not from their raw lengths: a text with quotes
    // or control characters grows when escaped and must not cut the stored list short.
    size_t capacity = 128;
    for (auto* s = list.front(); s; s = s->goNext())
        capacity += escaped_room(s->App()) + escaped_room(s->Device()) + 64;
    std::string out(capacity, '\0');
    std::vector<char> numbers;
    // A 32-bit number has at most ten decimal digits, so 16 bytes per entry hold its text.
    numbers.resize(16 * size() + 16);
    auto json = std::make_unique<json_io>(out.data());
    char* tmp = numbers.data();
    const uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
    const uint16_t devices = json->add_array(root, arrayName);
    // the writer's item table bounds the list: the newest entries that fit are stored
    size_t room = (JSON_MAX_ITEMS - 2) / 5;
    // Root and array take two items and an entry up to five: its object, app, device, type and
    // remote. The walk starts at the front, so the oldest entries are the ones dropped.
    for (auto* s = list.front(); s && room; s = s->goNext(), room--) {
        const uint16_t entry = json->add_object(devices, nullptr);
        json->add_string(entry, "app", s->App());
        json->add_string(entry, memberName, s->Device());
        if (withType) json->add_unsigned(entry, "type", s->type, tmp);
        json->add_bool(entry, "remote", s->remote);
    }
    out.resize(json->encode(capacity));
    return out;
}

bool SelectedDeviceList::Decode(const char* text, const char* arrayName, const char* memberName) {
    // Cleared before anything can fail, so no old entry survives a null or unreadable text.
    Clear();
    if (!text) return true;
    std::string buffer(text);
    auto json = std::make_unique<json_io>(buffer.data());
    if (!json->read()) return false;
    const uint16_t devices = json->get_array(json->get_object(JSON_ID_NONE, nullptr), arrayName);
    if (devices == JSON_ID_NONE) return true;
    uint16_t cursor = 0;
    for (uint16_t e = json->get_next_object(devices, cursor); e != JSON_ID_NONE;
         e = json->get_next_object(devices, cursor)) {
        const char* app = json->get_string(e, "app");
        const char* device = json->get_string(e, memberName);
        if (!app || !device) continue;
        PushBack(app, device, json->get_unsigned(e, "type"), json->get_bool(e, "remote"));
    }
    return true;
}
