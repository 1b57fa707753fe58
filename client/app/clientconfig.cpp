#include "client/app/clientconfig.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

#include "client/core/debug.h"
#include "platform/credstore/credstore.h"

namespace {

constexpr const char* SECRET_STORE_PREFIX = "localStorage/";

// The text of a plain value member (string or not), null when absent.
const char* member_text(json_io& json, uint16_t object, const char* name) {
    for (uint16_t i = json.first_child(object, JSON_TYPE_VALUE); i != JSON_ID_NONE;
         i = json.next_child(object, JSON_TYPE_VALUE, i)) {
        const json_item& it = json.item(i);
        if (it.name && std::strcmp(it.name, name) == 0) return it.value;
    }
    return nullptr;
}

// Integers with automatic base detection; absent gives 0.
long long member_number(json_io& json, uint16_t object, const char* name) {
    const char* text = member_text(json, object, name);
    return text ? std::strtoll(text, nullptr, 0) : 0;
}

bool member_bool(json_io& json, uint16_t object, const char* name, bool* found = nullptr) {
    return json.get_bool(object, name, found);
}

// A member object's index, JSON_ID_NONE when absent or not an object.
uint16_t member_object(json_io& json, uint16_t object, const char* name) {
    for (uint16_t i = json.first_child(object, JSON_TYPE_OBJECT); i != JSON_ID_NONE;
         i = json.next_child(object, JSON_TYPE_OBJECT, i)) {
        const json_item& it = json.item(i);
        if (it.name && std::strcmp(it.name, name) == 0) return i;
    }
    return JSON_ID_NONE;
}

std::optional<std::string> member_string(json_io& json, uint16_t object, const char* name) {
    bool found = false;
    const char* text = json.get_string(object, name, &found);
    if (!found || !text) return std::nullopt;
    return std::string(text);
}

bool contains_nocase(const char* text, const char* word) {
    const size_t n = std::strlen(word);
    for (const char* p = text; *p; p++) {
        if (strncasecmp(p, word, n) == 0) return true;
    }
    return false;
}

} // namespace

const ClientConfigEnumEntry client_config_display_on_if_charging[] = {
    {0, "No"}, {1, "Dimmed"}, {2, "Bright"}, {0, nullptr}};
const ClientConfigEnumEntry client_config_bluetooth_headset_mode[] = {{0, nullptr}};

// ---- IClientConfigItem ----------------------------------------------------------------------

IClientConfigItem::IClientConfigItem(IClientConfigItems* items, const char* name) : items(items), name(name) {}

IClientConfigItem::~IClientConfigItem() {
    items->ItemRemoved(this);
}

int IClientConfigItem::compare(const void* key) const {
    return std::strcmp(static_cast<const char*>(key), name.c_str());
}

int IClientConfigItem::compare(const btree* node) const {
    return std::strcmp(static_cast<const IClientConfigItem*>(node)->name.c_str(), name.c_str());
}

void IClientConfigItem::Registered() {
    items->ItemRegistered(this);
}

// ---- plain items ------------------------------------------------------------------------------

IClientConfigBool::IClientConfigBool(IClientConfigItems* items, const char* name, Owner* owner, bool value)
    : ClientConfigOwned(items, name, owner), value(value) {}

void IClientConfigBool::Set(bool v) {
    value = v;
    items->ItemSetChanged(this);
    ItemChanged();
}

void IClientConfigBool::WriteJson(json_io& json, uint16_t parent, json_scratch&, bool) {
    json.add_bool(parent, Name(), value);
}

void IClientConfigBool::ReadJson(json_io& json, uint16_t object) {
    value = member_bool(json, object, Name());
    ItemChanged();
}

IClientConfigInt::IClientConfigInt(IClientConfigItems* items, const char* name, Owner* owner, int32_t value)
    : ClientConfigOwned(items, name, owner), value(value) {}

void IClientConfigInt::Set(int32_t v) {
    value = v;
    items->ItemSetChanged(this);
    ItemChanged();
}

void IClientConfigInt::WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool) {
    json.add_int(parent, Name(), value, tmp);
}

void IClientConfigInt::ReadJson(json_io& json, uint16_t object) {
    value = int32_t(member_number(json, object, Name()));
    ItemChanged();
}

IClientConfigString::IClientConfigString(IClientConfigItems* items, const char* name, Owner* owner, bool secret)
    : ClientConfigOwned(items, name, owner), secret(secret) {}

void IClientConfigString::Set(const char* v) {
    if (v)
        value = v;
    else
        value.reset();
    StoreSecret();
    items->ItemSetChanged(this);
    ItemChanged();
}

void IClientConfigString::StoreSecret() {
    CredentialStore* store = items->Secrets();
    if (!secret || !store) return;
    bool ok = value ? store->Set(Name(), *value) : store->Remove(Name());
    // The value stays in memory for this run; it is never written to the file instead.
    if (!ok && debug) debug->printf("ClientConfig %s: the credential store cannot be written", Name());
}

void IClientConfigString::WriteJson(json_io& json, uint16_t parent, json_scratch&, bool secrets) {
    if (!value || (secret && !secrets)) return;
    json.add_string(parent, Name(), value->c_str(), int64_t(value->size()));
}

void IClientConfigString::ReadJson(json_io& json, uint16_t object) {
    value = member_string(json, object, Name());
    // A clear secret from a file written earlier moves to the credential store; the next write
    // leaves it out.
    if (secret && value) StoreSecret();
    ItemChanged();
}

void IClientConfigString::LoadSecret() {
    CredentialStore* store = items->Secrets();
    if (!secret || !store || value) return;
    value = store->Get(Name());
}

IClientConfigKeyValueStore::IClientConfigKeyValueStore(IClientConfigItems* items, const char* name, Owner* owner)
    : ClientConfigOwned(items, name, owner) {}

bool IClientConfigKeyValueStore::SecretKey(const char* key) {
    return key && (contains_nocase(key, "pwd") || contains_nocase(key, "password"));
}

void IClientConfigKeyValueStore::Set(const char* key, const char* v) {
    if (!key) return;
    std::optional<std::string> next;
    if (v) next = v;
    entries[key] = next;
    CredentialStore* store = items->Secrets();
    if (store && SecretKey(key)) {
        bool ok = next ? store->Set(SECRET_STORE_PREFIX + std::string(key), *next)
                       : store->Remove(SECRET_STORE_PREFIX + std::string(key));
        if (!ok && debug) debug->printf("ClientConfig localStorage: the credential store cannot be written");
    }
    // Only the registry's user hears of it: the owner has nothing to do for a stored entry.
    items->ItemSetChanged(this);
}

std::optional<std::string> IClientConfigKeyValueStore::Get(const char* key) const {
    if (!key) return std::nullopt;
    auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return it->second;
}

void IClientConfigKeyValueStore::WriteJson(json_io& json, uint16_t parent, json_scratch&, bool secrets) {
    uint16_t object = JSON_ID_NONE;
    for (const auto& [key, value] : entries) {
        if (!value) continue; // a key without value has nothing to write
        if (!secrets && SecretKey(key.c_str())) continue;
        if (object == JSON_ID_NONE) object = json.add_object(parent, Name());
        json.add_string(object, key.c_str(), value->c_str(), int64_t(value->size()));
    }
}

void IClientConfigKeyValueStore::ReadJson(json_io& json, uint16_t object) {
    uint16_t store = member_object(json, object, Name());
    if (store == JSON_ID_NONE) return;
    entries.clear();
    CredentialStore* secrets = items->Secrets();
    for (uint16_t i = json.first_child(store, JSON_TYPE_VALUE); i != JSON_ID_NONE;
         i = json.next_child(store, JSON_TYPE_VALUE, i)) {
        const json_item& it = json.item(i);
        if (!it.name || entries.count(it.name)) continue; // a repeated key keeps its first value
        std::optional<std::string> value;
        if (it.flags & JSON_FLAG_STRING) value = std::string(it.value, it.count);
        if (secrets && value && SecretKey(it.name)) secrets->Set(SECRET_STORE_PREFIX + std::string(it.name), *value);
        entries.emplace(it.name, std::move(value));
    }
    ItemChanged();
}

void IClientConfigKeyValueStore::LoadSecrets() {
    CredentialStore* store = items->Secrets();
    if (!store) return;
    const std::string prefix = SECRET_STORE_PREFIX;
    for (const std::string& name : store->Names(prefix)) {
        std::string key = name.substr(prefix.size());
        auto it = entries.find(key);
        if (it != entries.end() && it->second) continue;
        entries[key] = store->Get(name);
    }
}

// ---- administrator items ----------------------------------------------------------------------

void IClientConfigAdminItem::Load(json_io& json, uint16_t member, bool admin) {
    if (admin) {
        force = member_bool(json, member, "force");
        if (force) {
            set = false;
        } else if (set) {
            return; // the user's choice stands while the administrator does not lock it
        }
    } else {
        if (force) return;
        bool found = false;
        bool userSet = member_bool(json, member, "set", &found);
        set = found ? userSet : true;
    }
    ReadValue(json, member);
    ItemChanged();
}

void IClientConfigAdminItem::ReadJson(json_io& json, uint16_t object) {
    uint16_t member = member_object(json, object, Name());
    if (member != JSON_ID_NONE) Load(json, member, false);
}

void IClientConfigAdminItem::WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool) {
    uint16_t member = json.add_object(parent, Name());
    json.add_bool(member, "set", set);
    json.add_bool(member, "force", force);
    WriteValue(json, member, tmp);
}

bool IClientConfigAdminItem::UserSet() {
    if (force) return false;
    set = true;
    return true;
}

IClientConfigAdminBool::IClientConfigAdminBool(IClientConfigItems* items, const char* name, Owner* owner, bool value)
    : ClientConfigOwned(items, name, owner), value(value) {}

bool IClientConfigAdminBool::Set(bool v) {
    if (!UserSet()) return false;
    value = v;
    items->ItemSetChanged(this);
    ItemChanged();
    return true;
}

void IClientConfigAdminBool::ReadValue(json_io& json, uint16_t member) {
    value = member_bool(json, member, "value");
}

void IClientConfigAdminBool::WriteValue(json_io& json, uint16_t member, json_scratch&) {
    json.add_bool(member, "value", value);
}

IClientConfigAdminEnum::IClientConfigAdminEnum(IClientConfigItems* items, const char* name, Owner* owner,
                                               const ClientConfigEnumEntry* table)
    : ClientConfigOwned(items, name, owner), table(table), value(DefaultValue()) {}

int32_t IClientConfigAdminEnum::DefaultValue() const {
    const ClientConfigEnumEntry* e = table;
    while (e->name) e++;
    return e->value;
}

const char* IClientConfigAdminEnum::ValueName() const {
    for (const ClientConfigEnumEntry* e = table; e->name; e++) {
        if (e->value == value) return e->name;
    }
    return nullptr;
}

void IClientConfigAdminEnum::ReadValue(json_io& json, uint16_t member) {
    std::optional<std::string> name = member_string(json, member, "value");
    if (!name) {
        value = 0;
        return;
    }
    value = DefaultValue();
    for (const ClientConfigEnumEntry* e = table; e->name; e++) {
        if (*name == e->name) {
            value = e->value;
            break;
        }
    }
}

void IClientConfigAdminEnum::WriteValue(json_io& json, uint16_t member, json_scratch&) {
    if (const char* name = ValueName()) json.add_string(member, "value", name);
}

IClientConfigAdminUnsigned::IClientConfigAdminUnsigned(IClientConfigItems* items, const char* name, Owner* owner,
                                                       uint32_t value)
    : ClientConfigOwned(items, name, owner), value(value) {}

void IClientConfigAdminUnsigned::ReadValue(json_io& json, uint16_t member) {
    const char* text = member_text(json, member, "value");
    value = text ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
}

void IClientConfigAdminUnsigned::WriteValue(json_io& json, uint16_t member, json_scratch& tmp) {
    json.add_unsigned(member, "value", value, tmp);
}

IClientConfigAdminString::IClientConfigAdminString(IClientConfigItems* items, const char* name, Owner* owner,
                                                   const char* v)
    : ClientConfigOwned(items, name, owner) {
    if (v) value = v;
}

void IClientConfigAdminString::ReadValue(json_io& json, uint16_t member) {
    value = member_string(json, member, "value");
}

void IClientConfigAdminString::WriteValue(json_io& json, uint16_t member, json_scratch&) {
    if (value) json.add_string(member, "value", value->c_str(), int64_t(value->size()));
}

IClientConfigAdminHotkey::IClientConfigAdminHotkey(IClientConfigItems* items, const char* name, Owner* owner,
                                                   const char* v)
    : ClientConfigOwned(items, name, owner) {
    if (v) value = v;
}

void IClientConfigAdminHotkey::ReadValue(json_io& json, uint16_t member) {
    value = member_string(json, member, "value");
    appLink = member_string(json, member, "appLink");
}

void IClientConfigAdminHotkey::WriteValue(json_io& json, uint16_t member, json_scratch&) {
    if (value) json.add_string(member, "value", value->c_str(), int64_t(value->size()));
    if (appLink) json.add_string(member, "appLink", appLink->c_str(), int64_t(appLink->size()));
}

IClientConfigLocalUlong64::IClientConfigLocalUlong64(IClientConfigItems* items, const char* name, Owner* owner,
                                                     uint64_t value)
    : ClientConfigOwned(items, name, owner), value(value) {}

uint64_t IClientConfigLocalUlong64::ParseHex(const char* text) {
    if (!text) return 0;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
    uint64_t v = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*text)); text++) {
        const char c = *text;
        const unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned(std::tolower(c) - 'a' + 10);
        v = v << 4 | digit;
    }
    return v;
}

void IClientConfigLocalUlong64::ReadValue(json_io& json, uint16_t member) {
    value = ParseHex(member_text(json, member, "value"));
}

void IClientConfigLocalUlong64::WriteValue(json_io& json, uint16_t member, json_scratch& tmp) {
    json.add_printf(member, "value", tmp, "%016llx", static_cast<unsigned long long>(value));
}

// ---- registry ---------------------------------------------------------------------------------

IClientConfigItems::IClientConfigItems(UClientConfigItems* user, CredentialStore* secrets)
    : user(user), secrets(secrets) {}

IClientConfigItems::~IClientConfigItems() = default;

void IClientConfigItems::ItemRegistered(IClientConfigItem* item) {
    btree*& root = item->IsAdmin() ? admin : basic;
    if (btree_find(root, item->Name())) RAISE_ASSERT("IClientConfigItems: two items of one name");
    root = btree_put(root, item);
    if (auto* text = dynamic_cast<IClientConfigString*>(item)) text->LoadSecret();
    if (auto* store = dynamic_cast<IClientConfigKeyValueStore*>(item)) store->LoadSecrets();
    if (user) user->ClientConfigItemRegistered(item);
}

void IClientConfigItems::ItemRemoved(IClientConfigItem* item) {
    btree*& root = item->IsAdmin() ? admin : basic;
    if (btree_find(root, item->Name()) == item) root = btree_get(root, item);
}

void IClientConfigItems::ItemSetChanged(IClientConfigItem* item) {
    if (user) user->ClientConfigItemChanged(item);
}

IClientConfigItem* IClientConfigItems::Find(const char* name) const {
    if (btree* b = btree_find(basic, name)) return static_cast<IClientConfigItem*>(b);
    return static_cast<IClientConfigItem*>(btree_find(admin, name));
}

size_t IClientConfigItems::ItemCount() const {
    return size_t((basic ? basic->count : 0) + (admin ? admin->count : 0));
}

void IClientConfigItems::Write(json_io& json, uint16_t parent, json_scratch& tmp, bool withSecrets) {
    for (btree* root : {basic, admin}) {
        for (btree* b = btree_first(root); b;) {
            auto* item = static_cast<IClientConfigItem*>(b);
            item->WriteJson(json, parent, tmp, withSecrets);
            b = btree_find_gt(root, item->Name());
        }
    }
}

void IClientConfigItems::Read(json_io& json, uint16_t object, bool adminMode) {
    for (uint16_t i = json.first_child(object, JSON_TYPE_ANY); i != JSON_ID_NONE;
         i = json.next_child(object, JSON_TYPE_ANY, i)) {
        const json_item& it = json.item(i);
        if (!it.name) continue;
        if (btree* b = btree_find(basic, it.name)) {
            static_cast<IClientConfigItem*>(b)->ReadJson(json, object);
        } else if (btree* a = btree_find(admin, it.name)) {
            if (it.type == JSON_TYPE_OBJECT) static_cast<IClientConfigAdminItem*>(a)->Load(json, i, adminMode);
        }
    }
    LoadSecrets();
}

void IClientConfigItems::ReadItem(IClientConfigItem* item, json_io& json, uint16_t object, bool adminMode) {
    if (!item->IsAdmin()) {
        // Only when the object has the member: an absent one leaves the value as it is.
        bool present = false;
        for (uint16_t i = json.first_child(object, JSON_TYPE_ANY); i != JSON_ID_NONE && !present;
             i = json.next_child(object, JSON_TYPE_ANY, i))
            present = json.item(i).name && std::strcmp(json.item(i).name, item->Name()) == 0;
        if (present) item->ReadJson(json, object);
    } else {
        uint16_t member = member_object(json, object, item->Name());
        if (member != JSON_ID_NONE) static_cast<IClientConfigAdminItem*>(item)->Load(json, member, adminMode);
    }
    LoadSecrets();
}

void IClientConfigItems::LoadSecrets() {
    if (!secrets) return;
    for (btree* b = btree_first(basic); b;) {
        auto* item = static_cast<IClientConfigItem*>(b);
        if (auto* text = dynamic_cast<IClientConfigString*>(item)) text->LoadSecret();
        if (auto* store = dynamic_cast<IClientConfigKeyValueStore*>(item)) store->LoadSecrets();
        b = btree_find_gt(basic, item->Name());
    }
}

std::string json_render(const std::function<void(json_io&, uint16_t, json_scratch&)>& fill, size_t scratchSize) {
    auto json = std::make_unique<json_io>(nullptr);
    std::string scratch(scratchSize, '\0');
    json_scratch tmp{scratch.data(), scratch.data() + scratch.size()};
    uint16_t root = json->add_object(JSON_ID_NONE, nullptr);
    fill(*json, root, tmp);
    // A full item table refuses further items: a partial document is never handed out.
    if (json->item_count() >= JSON_MAX_ITEMS) return std::string();
    // The text grows with the external apps and the stored entries: no fixed bound.
    for (size_t capacity = 64000; capacity <= (size_t(64) << 20); capacity *= 2) {
        std::string text(capacity, '\0');
        char* out = text.data();
        if (json->write(0, out, text.data() + text.size())) {
            text.resize(size_t(out - text.data()));
            return text;
        }
    }
    return std::string();
}

// ---- the client's items -----------------------------------------------------------------------

namespace {
template <class T>
UClientConfigKind<typename T::Kind>* owner_of(ClientConfigUser* user) {
    return user ? static_cast<UClientConfigSubclass<T>*>(user) : nullptr;
}
} // namespace

ClientConfigItems::ClientConfigItems(UClientConfigItems* registryUser, ClientConfigUser* user, CredentialStore* secrets)
    : registry(registryUser, secrets), logFlags(&registry, owner_of<ClientConfigLogFlags>(user)),
      noHexdump(&registry, owner_of<ClientConfigNoHexdump>(user)),
      orientationAdaptationOff(&registry, owner_of<ClientConfigOrientationAdaptationOff>(user)),
      displayOnIfCharging(&registry, owner_of<ClientConfigDisplayOnIfCharging>(user)),
      noPushAutostart(&registry, owner_of<ClientConfigNoPushAutostart>(user)),
      ringInHeadset(&registry, owner_of<ClientConfigRingInHeadset>(user)),
      activeAfterClose(&registry, owner_of<ClientConfigActiveAfterClose>(user)),
      activeAfterCloseAsked(&registry, owner_of<ClientConfigActiveAfterCloseAsked>(user)),
      addressBookInaccessibleWarned(&registry, owner_of<ClientConfigAddressBookInaccessibleWarned>(user)),
      pushNotifications(&registry, owner_of<ClientConfigPushNotifications>(user)),
      pushPassword(&registry, owner_of<ClientConfigPushPassword>(user)),
      downloadedBuild(&registry, owner_of<ClientConfigDownloadedBuild>(user)),
      noVpnAddresses(&registry, owner_of<ClientConfigNoVpnAddresses>(user)),
      showDesktopNotifications(&registry, owner_of<ClientConfigShowDesktopNotifications>(user)),
      autostart(&registry, owner_of<ClientConfigAutostart>(user)),
      docking(&registry, owner_of<ClientConfigDocking>(user)),
      autoOffline(&registry, owner_of<ClientConfigAutoOffline>(user)),
      hotkeyDial(&registry, owner_of<ClientConfigHotkeyDial>(user)),
      hotkeyAccept(&registry, owner_of<ClientConfigHotkeyAccept>(user)),
      hotkeyReject(&registry, owner_of<ClientConfigHotkeyReject>(user)),
      hotkeyAppLink0(&registry, owner_of<ClientConfigHotkeyAppLink0>(user)),
      hotkeyAppLink1(&registry, owner_of<ClientConfigHotkeyAppLink1>(user)),
      hotkeyAppLink2(&registry, owner_of<ClientConfigHotkeyAppLink2>(user)),
      recordingUrl(&registry, owner_of<ClientConfigRecordingUrl>(user)),
      isRecordingByDefaultOn(&registry, owner_of<ClientConfigIsRecordingByDefaultOn>(user)),
      recordExternalOnly(&registry, owner_of<ClientConfigRecordExternalOnly>(user)),
      hideFromNativeCallList(&registry, owner_of<ClientConfigHideFromNativeCallList>(user)),
      currentUserSip(&registry, owner_of<ClientConfigCurrentUserSip>(user)),
      localStorage(&registry, owner_of<ClientConfigLocalStorage>(user)) {}
