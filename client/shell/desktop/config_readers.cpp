/*
 * Answers single questions about the client configuration by loading "config.json" and decoding it
 * anew for each call, so no answer is older than the file. Each reader goes through Text and root
 * and then looks up its member, with its own answer for a missing file, broken JSON or a missing
 * member. PushPassword alone asks the credential store first.
 */
#include "client/shell/desktop/config_readers.h"

#include <fstream>
#include <sstream>

#include "client/shell/bridge/json_io_adapter.h"
#include "platform/credstore/credstore.h"

namespace {

// The same value as JsonIo::NONE, so comparing an index with it asks whether there is no usable
// object.
constexpr uint16_t TOP = JsonIo::NONE;

// The root object's index, or NONE when the text is no JSON object.
uint16_t root(JsonIo& json, const std::string& text) {
    if (!json.Decode(text) || json.Index() == 0 || json.At(0).type != JsonIo::OBJECT) return JsonIo::NONE;
    return 0;
}

// A member's value text, quoted or not.
std::optional<std::string> value_of(const JsonIo& json, uint16_t base, const char* name) {
    // The quoted form is tried first, so both "true" and a bare true can be read as the text true.
    if (auto quoted = json.GetValue(base, JsonIo::QUOTED, std::string(name))) return quoted;
    return json.GetValue(base, 0, std::string(name));
}

} // namespace

std::optional<std::string> ConfigReaders::Text() const {
    std::ifstream in(dataDir + "/config.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool ConfigReaders::PushAutostart() const {
    std::optional<std::string> text = Text();
    // No file means no autostart, while a file without a readable opt-out means autostart stays
    // on.
    if (!text) return false;
    JsonIo json;
    const uint16_t r = root(json, *text);
    if (r == TOP) return true;
    const uint16_t object = json.GetObject(r, std::string("noPushAutostart"));
    // Index 0 is the root itself and cannot be a member, so it counts as not found, like NONE.
    if (object == 0 || object == TOP) return true;
    // A missing value compares unequal to "true" and so leaves autostart on.
    return value_of(json, object, "value") != std::optional<std::string>("true");
}

std::optional<std::string> ConfigReaders::PushPassword() const {
    CredentialStore store(dataDir);
    // A stored secret wins, and the file is then not opened at all.
    if (std::optional<std::string> secret = store.Get("pushPassword")) return secret;
    std::optional<std::string> text = Text();
    JsonIo json;
    const uint16_t r = text ? root(json, *text) : TOP;
    std::optional<std::string> password = r == TOP ? std::nullopt : json.GetString(r, std::string("pushPassword"));
    if (!password) log("no password");
    return password;
}

std::optional<std::string> ConfigReaders::SelectedRingtone() const {
    std::optional<std::string> text = Text();
    if (!text) return std::nullopt;
    JsonIo json;
    const uint16_t r = root(json, *text);
    if (r == TOP) return std::nullopt;
    const uint16_t storage = json.GetObject(r, std::string("localStorage"));
    if (storage == 0 || storage == TOP) return std::nullopt;
    std::optional<std::string> inner = json.GetString(storage, std::string("ringerSelectedRingtones"));
    if (!inner) return std::nullopt;
    // The member's text is a JSON document of its own and needs a second decoder; indices of one
    // must not be used with the other.
    JsonIo selected;
    const uint16_t s = root(selected, *inner);
    if (s == TOP) return std::nullopt;
    const uint16_t list = selected.GetArray(s, std::string("ringtones"));
    if (list == 0 || list == TOP) return std::nullopt;
    const uint16_t first = selected.GetFirst(JsonIo::ANY, list);
    if (first == TOP || first == 0 || selected.At(first).type != JsonIo::OBJECT) return std::nullopt;
    return selected.GetString(first, std::string("ringtone"));
}

bool ConfigReaders::AddressBookInaccessibleWarned() const {
    std::optional<std::string> text = Text();
    if (!text) return false;
    JsonIo json;
    const uint16_t r = root(json, *text);
    // The test for TOP must come first, so that no look-up starts from an index that stands for
    // nothing.
    return r != TOP && value_of(json, r, "addressBookInaccessibleWarned") == std::optional<std::string>("true");
}
