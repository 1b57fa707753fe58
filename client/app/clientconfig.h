#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "client/core/btree.h"
#include "client/core/json.h"

class CredentialStore;
class IClientConfigItems;

// Self-persisting settings of the client. Every item knows its JSON name, its value and its form in
// "config.json"; the registry holds the items by name in two trees (plain members and
// administrator items) and tells its user about new items and about changes made through the set
// operations, so that the user can write the file. Administrator items can be locked ("force") by
// the PBX's administrator settings and remember whether the user chose their value ("set").
// Items live on the event-loop thread.

// ---- items ---------------------------------------------------------------------------------

class IClientConfigItem : public btree {
public:
    IClientConfigItem(IClientConfigItems* items, const char* name);
    ~IClientConfigItem() override;

    // Keys are names (const char*), compared byte by byte.
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    // Both forward to the item's owner. The first is offered for the owner's use; nothing here
    // calls it.
    virtual void ItemCallback0() = 0;
    virtual void ItemChanged() = 0;
    // Writes the item's member into the parent object. Without secrets (the file form) a value
    // kept in the credential store is left out.
    virtual void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) = 0;
    // Reads the value from the object that holds the item's member.
    virtual void ReadJson(json_io& json, uint16_t object) = 0;
    virtual bool IsAdmin() const { return false; }

    const char* Name() const { return name.c_str(); }

protected:
    // The most derived constructor calls this last: the registry files the item and tells its user.
    void Registered();

    IClientConfigItems* const items;

private:
    const std::string name;
};

class IClientConfigBasicItem : public IClientConfigItem {
public:
    using IClientConfigItem::IClientConfigItem;
};

// The owner interface of an item kind: first callback and changed.
template <class Kind>
class UClientConfigKind {
public:
    virtual ~UClientConfigKind() = default;
    virtual void ConfigItemCallback0(Kind* item) { (void)item; }
    virtual void ConfigItemChanged(Kind* item) { (void)item; }
};

// One pair of owner operations per item class T, so an owner that derives from several of them
// learns which item it is.
template <class T>
class UClientConfigSubclass : public UClientConfigKind<typename T::Kind> {
public:
    void ConfigItemCallback0(typename T::Kind* item) final { ConfigItemCallback0(static_cast<T*>(item)); }
    void ConfigItemChanged(typename T::Kind* item) final { ConfigItemChanged(static_cast<T*>(item)); }
    virtual void ConfigItemCallback0(T* item) { (void)item; }
    virtual void ConfigItemChanged(T* item) { (void)item; }
};

// Shared shape of the kinds: the owner and its two forwarding operations.
template <class Self, class Base>
class ClientConfigOwned : public Base {
public:
    using Kind = Self;
    using Owner = UClientConfigKind<Self>;
    ClientConfigOwned(IClientConfigItems* items, const char* name, Owner* owner) : Base(items, name), owner(owner) {}
    void ItemCallback0() override {
        if (owner) owner->ConfigItemCallback0(static_cast<Self*>(this));
    }
    void ItemChanged() override {
        if (owner) owner->ConfigItemChanged(static_cast<Self*>(this));
    }

protected:
    Owner* const owner;
};

class IClientConfigBool : public ClientConfigOwned<IClientConfigBool, IClientConfigBasicItem> {
public:
    IClientConfigBool(IClientConfigItems* items, const char* name, Owner* owner, bool value);
    bool Value() const { return value; }
    void Set(bool value);
    void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) override;
    void ReadJson(json_io& json, uint16_t object) override;

private:
    bool value;
};

class IClientConfigInt : public ClientConfigOwned<IClientConfigInt, IClientConfigBasicItem> {
public:
    IClientConfigInt(IClientConfigItems* items, const char* name, Owner* owner, int32_t value);
    int32_t Value() const { return value; }
    void Set(int32_t value);
    void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) override;
    void ReadJson(json_io& json, uint16_t object) override;

private:
    int32_t value;
};

// A text or none. A secret text lives in the registry's credential store, never in the file: a
// clear value read from an older file moves there.
class IClientConfigString : public ClientConfigOwned<IClientConfigString, IClientConfigBasicItem> {
public:
    IClientConfigString(IClientConfigItems* items, const char* name, Owner* owner, bool secret = false);
    // Null for none.
    const char* Value() const { return value ? value->c_str() : nullptr; }
    void Set(const char* value);
    void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) override;
    void ReadJson(json_io& json, uint16_t object) override;
    bool Secret() const { return secret; }
    // Takes the value from the credential store when none was read.
    void LoadSecret();

private:
    void StoreSecret();

    std::optional<std::string> value;
    const bool secret;
};

// Keys with texts (or none). Entries whose key names a password ("pwd" or "password" in any case)
// are secrets: kept in the credential store under "localStorage/" and the key, left out of the file.
class IClientConfigKeyValueStore : public ClientConfigOwned<IClientConfigKeyValueStore, IClientConfigBasicItem> {
public:
    IClientConfigKeyValueStore(IClientConfigItems* items, const char* name, Owner* owner);
    // Replaces or adds the entry (a null value keeps the key without value) and tells only the
    // registry's user.
    void Set(const char* key, const char* value);
    // A copy of the value; none for an unknown key or one without value.
    std::optional<std::string> Get(const char* key) const;
    size_t Size() const { return entries.size(); }
    void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) override;
    void ReadJson(json_io& json, uint16_t object) override;
    // Adds the secret entries of the credential store that are not in memory.
    void LoadSecrets();

    static bool SecretKey(const char* key);

private:
    std::map<std::string, std::optional<std::string>> entries;
};

// Administrator items: set (the user chose the value) and force (the administrator locked it).
class IClientConfigAdminItem : public IClientConfigItem {
public:
    using IClientConfigItem::IClientConfigItem;
    bool IsAdmin() const override { return true; }
    // Loads the item from its member object by the rules of user or administrator mode.
    void Load(json_io& json, uint16_t member, bool admin);
    void ReadJson(json_io& json, uint16_t object) override;
    void WriteJson(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets) override;
    bool IsSet() const { return set; }
    bool IsForced() const { return force; }

protected:
    // The value from the member object ("value" and the like).
    virtual void ReadValue(json_io& json, uint16_t member) = 0;
    virtual void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) = 0;
    // A set operation may go on: not forced. Marks the value as the user's.
    bool UserSet();

    bool set = false;
    bool force = false;
};

class IClientConfigAdminBool : public ClientConfigOwned<IClientConfigAdminBool, IClientConfigAdminItem> {
public:
    IClientConfigAdminBool(IClientConfigItems* items, const char* name, Owner* owner, bool value);
    bool Value() const { return value; }
    // False (nothing changes, nothing is reported) while the administrator locks the item.
    bool Set(bool value);

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    bool value;
};

struct ClientConfigEnumEntry {
    int32_t value;
    const char* name; // null ends the table; that entry's value is the default
};

class IClientConfigAdminEnum : public ClientConfigOwned<IClientConfigAdminEnum, IClientConfigAdminItem> {
public:
    IClientConfigAdminEnum(IClientConfigItems* items, const char* name, Owner* owner,
                           const ClientConfigEnumEntry* table);
    int32_t Value() const { return value; }
    // The name of the value, null when the table has none.
    const char* ValueName() const;

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    int32_t DefaultValue() const;

    const ClientConfigEnumEntry* const table;
    int32_t value;
};

class IClientConfigAdminUnsigned : public ClientConfigOwned<IClientConfigAdminUnsigned, IClientConfigAdminItem> {
public:
    IClientConfigAdminUnsigned(IClientConfigItems* items, const char* name, Owner* owner, uint32_t value);
    uint32_t Value() const { return value; }

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    uint32_t value;
};

class IClientConfigAdminString : public ClientConfigOwned<IClientConfigAdminString, IClientConfigAdminItem> {
public:
    IClientConfigAdminString(IClientConfigItems* items, const char* name, Owner* owner, const char* value);
    const char* Value() const { return value ? value->c_str() : nullptr; }

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    std::optional<std::string> value;
};

class IClientConfigAdminHotkey : public ClientConfigOwned<IClientConfigAdminHotkey, IClientConfigAdminItem> {
public:
    IClientConfigAdminHotkey(IClientConfigItems* items, const char* name, Owner* owner, const char* value);
    const char* Value() const { return value ? value->c_str() : nullptr; }
    const char* AppLink() const { return appLink ? appLink->c_str() : nullptr; }

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    std::optional<std::string> value;
    std::optional<std::string> appLink;
};

// 64 bits, written as exactly 16 lower-case hexadecimal digits.
class IClientConfigLocalUlong64 : public ClientConfigOwned<IClientConfigLocalUlong64, IClientConfigAdminItem> {
public:
    IClientConfigLocalUlong64(IClientConfigItems* items, const char* name, Owner* owner, uint64_t value);
    uint64_t Value() const { return value; }

    // Hexadecimal digits in either case after an optional "0x"/"0X", up to the first other
    // character; 0 for none.
    static uint64_t ParseHex(const char* text);

protected:
    void ReadValue(json_io& json, uint16_t member) override;
    void WriteValue(json_io& json, uint16_t member, json_scratch& tmp) override;

private:
    uint64_t value;
};

// ---- the registry ---------------------------------------------------------------------------

class UClientConfigItems {
public:
    virtual ~UClientConfigItems() = default;
    virtual void ClientConfigItemRegistered(IClientConfigItem* item) = 0;
    virtual void ClientConfigItemChanged(IClientConfigItem* item) = 0;
};

class IClientConfigItems {
public:
    // secrets: where secret values are kept (none: they stay in memory only).
    IClientConfigItems(UClientConfigItems* user, CredentialStore* secrets);
    ~IClientConfigItems();
    IClientConfigItems(const IClientConfigItems&) = delete;
    IClientConfigItems& operator=(const IClientConfigItems&) = delete;

    // Every plain member in byte order of the names, then every administrator item likewise.
    void Write(json_io& json, uint16_t parent, json_scratch& tmp, bool secrets);
    // Every member of the object, in the order of the text, read by the item of its name; then
    // secret values not found in it come from the credential store.
    void Read(json_io& json, uint16_t object, bool admin);
    // One item from the object, when it has the item's member.
    void ReadItem(IClientConfigItem* item, json_io& json, uint16_t object, bool admin);

    IClientConfigItem* Find(const char* name) const;
    size_t ItemCount() const;
    // Room the scratch of Write needs for the numbers of all items.
    size_t ScratchSize() const { return 48 * (ItemCount() + 1); }

    CredentialStore* Secrets() const { return secrets; }

    // Called by the items.
    void ItemRegistered(IClientConfigItem* item);
    void ItemRemoved(IClientConfigItem* item);
    void ItemSetChanged(IClientConfigItem* item);

private:
    void LoadSecrets();

    UClientConfigItems* const user;
    CredentialStore* const secrets;
    btree* basic = nullptr;
    btree* admin = nullptr;
};

// The text of a JSON object that `fill` builds below the root object (index given), with a scratch
// of scratchSize bytes for its numbers; the buffer grows until the text fits. Empty when it never
// does or the item table overflowed.
std::string json_render(const std::function<void(json_io& json, uint16_t root, json_scratch& tmp)>& fill,
                        size_t scratchSize);

// ---- the client's items ---------------------------------------------------------------------

#define CLIENT_CONFIG_ITEM(Class, Base, ...)                                                                           \
    class Class final : public Base {                                                                                  \
    public:                                                                                                            \
        Class(IClientConfigItems* items, Owner* owner) : Base(items, __VA_ARGS__) { Registered(); }                    \
    }

extern const ClientConfigEnumEntry client_config_display_on_if_charging[];

CLIENT_CONFIG_ITEM(ClientConfigLogFlags, IClientConfigLocalUlong64, "logFlags", owner, 0);
CLIENT_CONFIG_ITEM(ClientConfigNoHexdump, IClientConfigAdminBool, "noHexdump", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigOrientationAdaptationOff, IClientConfigAdminBool, "orientationAdaptationOff", owner,
                   false);
CLIENT_CONFIG_ITEM(ClientConfigDisplayOnIfCharging, IClientConfigAdminEnum, "displayOnIfCharging", owner,
                   client_config_display_on_if_charging);
CLIENT_CONFIG_ITEM(ClientConfigNoPushAutostart, IClientConfigAdminBool, "noPushAutostart", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigRingInHeadset, IClientConfigAdminBool, "ringInHeadset", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigActiveAfterClose, IClientConfigAdminBool, "activeAfterClose", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigActiveAfterCloseAsked, IClientConfigBool, "activeAfterCloseAsked", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigAddressBookInaccessibleWarned, IClientConfigBool, "addressBookInaccessibleWarned", owner,
                   false);
CLIENT_CONFIG_ITEM(ClientConfigPushNotifications, IClientConfigInt, "pushNotifications", owner, 0);
CLIENT_CONFIG_ITEM(ClientConfigPushPassword, IClientConfigString, "pushPassword", owner, true);
CLIENT_CONFIG_ITEM(ClientConfigDownloadedBuild, IClientConfigString, "downloadedBuild", owner);
CLIENT_CONFIG_ITEM(ClientConfigNoVpnAddresses, IClientConfigAdminBool, "noVpnAddresses", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigShowDesktopNotifications, IClientConfigAdminBool, "showDesktopNotifications", owner,
                   false);
CLIENT_CONFIG_ITEM(ClientConfigAutostart, IClientConfigAdminBool, "autostart", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigDocking, IClientConfigAdminBool, "docking", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigAutoOffline, IClientConfigAdminUnsigned, "offline", owner, 300000);
CLIENT_CONFIG_ITEM(ClientConfigHotkeyDial, IClientConfigAdminString, "hotkeyDial", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigHotkeyAccept, IClientConfigAdminString, "hotkeyAccept", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigHotkeyReject, IClientConfigAdminString, "hotkeyReject", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigHotkeyAppLink0, IClientConfigAdminHotkey, "hotkeyAppLink0", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigHotkeyAppLink1, IClientConfigAdminHotkey, "hotkeyAppLink1", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigHotkeyAppLink2, IClientConfigAdminHotkey, "hotkeyAppLink2", owner, "--none--");
CLIENT_CONFIG_ITEM(ClientConfigRecordingUrl, IClientConfigAdminString, "recordingUrl", owner, nullptr);
CLIENT_CONFIG_ITEM(ClientConfigIsRecordingByDefaultOn, IClientConfigAdminBool, "isRecordingByDefaultOn", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigRecordExternalOnly, IClientConfigAdminBool, "recordExternalOnly", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigHideFromNativeCallList, IClientConfigAdminBool, "hideFromNativeCallList", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigCurrentUserSip, IClientConfigString, "currentUserSip", owner);
CLIENT_CONFIG_ITEM(ClientConfigLocalStorage, IClientConfigKeyValueStore, "localStorage", owner);

// Items the owner has callbacks for, but the client creates none of: they never fire.
extern const ClientConfigEnumEntry client_config_bluetooth_headset_mode[];
CLIENT_CONFIG_ITEM(ClientConfigAudioApi, IClientConfigAdminString, "audioApi", owner, nullptr);
CLIENT_CONFIG_ITEM(ClientConfigBluetoothHeadsetMode, IClientConfigAdminEnum, "bluetoothHeadsetMode", owner,
                   client_config_bluetooth_headset_mode);
CLIENT_CONFIG_ITEM(ClientConfigAvoidNativeCallScreen, IClientConfigAdminBool, "avoidNativeCallScreen", owner, false);
CLIENT_CONFIG_ITEM(ClientConfigPhoneAccountEnabled, IClientConfigBool, "phoneAccountEnabled", owner, false);

#undef CLIENT_CONFIG_ITEM

// The owner of every item: one pair of callbacks per item class.
class ClientConfigUser : public UClientConfigSubclass<ClientConfigLogFlags>,
                         public UClientConfigSubclass<ClientConfigNoHexdump>,
                         public UClientConfigSubclass<ClientConfigOrientationAdaptationOff>,
                         public UClientConfigSubclass<ClientConfigDisplayOnIfCharging>,
                         public UClientConfigSubclass<ClientConfigNoPushAutostart>,
                         public UClientConfigSubclass<ClientConfigRingInHeadset>,
                         public UClientConfigSubclass<ClientConfigActiveAfterClose>,
                         public UClientConfigSubclass<ClientConfigActiveAfterCloseAsked>,
                         public UClientConfigSubclass<ClientConfigAddressBookInaccessibleWarned>,
                         public UClientConfigSubclass<ClientConfigPushNotifications>,
                         public UClientConfigSubclass<ClientConfigPushPassword>,
                         public UClientConfigSubclass<ClientConfigDownloadedBuild>,
                         public UClientConfigSubclass<ClientConfigNoVpnAddresses>,
                         public UClientConfigSubclass<ClientConfigShowDesktopNotifications>,
                         public UClientConfigSubclass<ClientConfigAutostart>,
                         public UClientConfigSubclass<ClientConfigDocking>,
                         public UClientConfigSubclass<ClientConfigAutoOffline>,
                         public UClientConfigSubclass<ClientConfigHotkeyDial>,
                         public UClientConfigSubclass<ClientConfigHotkeyAccept>,
                         public UClientConfigSubclass<ClientConfigHotkeyReject>,
                         public UClientConfigSubclass<ClientConfigHotkeyAppLink0>,
                         public UClientConfigSubclass<ClientConfigHotkeyAppLink1>,
                         public UClientConfigSubclass<ClientConfigHotkeyAppLink2>,
                         public UClientConfigSubclass<ClientConfigRecordingUrl>,
                         public UClientConfigSubclass<ClientConfigIsRecordingByDefaultOn>,
                         public UClientConfigSubclass<ClientConfigRecordExternalOnly>,
                         public UClientConfigSubclass<ClientConfigHideFromNativeCallList>,
                         public UClientConfigSubclass<ClientConfigCurrentUserSip>,
                         public UClientConfigSubclass<ClientConfigLocalStorage>,
                         public UClientConfigSubclass<ClientConfigAudioApi>,
                         public UClientConfigSubclass<ClientConfigBluetoothHeadsetMode>,
                         public UClientConfigSubclass<ClientConfigAvoidNativeCallScreen>,
                         public UClientConfigSubclass<ClientConfigPhoneAccountEnabled> {
public:
    // Every callback in one overload set, so an owner that overrides some hides none.
    using UClientConfigSubclass<ClientConfigLogFlags>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigLogFlags>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigNoHexdump>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigNoHexdump>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigOrientationAdaptationOff>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigOrientationAdaptationOff>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigDisplayOnIfCharging>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigDisplayOnIfCharging>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigNoPushAutostart>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigNoPushAutostart>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigRingInHeadset>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigRingInHeadset>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigActiveAfterClose>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigActiveAfterClose>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigActiveAfterCloseAsked>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigActiveAfterCloseAsked>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigAddressBookInaccessibleWarned>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigAddressBookInaccessibleWarned>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigPushNotifications>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigPushNotifications>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigPushPassword>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigPushPassword>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigDownloadedBuild>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigDownloadedBuild>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigNoVpnAddresses>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigNoVpnAddresses>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigShowDesktopNotifications>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigShowDesktopNotifications>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigAutostart>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigAutostart>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigDocking>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigDocking>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigAutoOffline>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigAutoOffline>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyDial>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyDial>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyAccept>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyAccept>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyReject>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyReject>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink0>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink0>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink1>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink1>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink2>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHotkeyAppLink2>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigRecordingUrl>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigRecordingUrl>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigIsRecordingByDefaultOn>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigIsRecordingByDefaultOn>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigRecordExternalOnly>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigRecordExternalOnly>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigHideFromNativeCallList>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigHideFromNativeCallList>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigCurrentUserSip>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigCurrentUserSip>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigLocalStorage>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigLocalStorage>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigAudioApi>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigAudioApi>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigBluetoothHeadsetMode>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigBluetoothHeadsetMode>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigAvoidNativeCallScreen>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigAvoidNativeCallScreen>::ConfigItemChanged;
    using UClientConfigSubclass<ClientConfigPhoneAccountEnabled>::ConfigItemCallback0;
    using UClientConfigSubclass<ClientConfigPhoneAccountEnabled>::ConfigItemChanged;
};

// The registry and the client's items, created in the order of the table.
class ClientConfigItems {
public:
    ClientConfigItems(UClientConfigItems* registryUser, ClientConfigUser* user, CredentialStore* secrets);

    IClientConfigItems registry;
    ClientConfigLogFlags logFlags;
    ClientConfigNoHexdump noHexdump;
    ClientConfigOrientationAdaptationOff orientationAdaptationOff;
    ClientConfigDisplayOnIfCharging displayOnIfCharging;
    ClientConfigNoPushAutostart noPushAutostart;
    ClientConfigRingInHeadset ringInHeadset;
    ClientConfigActiveAfterClose activeAfterClose;
    ClientConfigActiveAfterCloseAsked activeAfterCloseAsked;
    ClientConfigAddressBookInaccessibleWarned addressBookInaccessibleWarned;
    ClientConfigPushNotifications pushNotifications;
    ClientConfigPushPassword pushPassword;
    ClientConfigDownloadedBuild downloadedBuild;
    ClientConfigNoVpnAddresses noVpnAddresses;
    ClientConfigShowDesktopNotifications showDesktopNotifications;
    ClientConfigAutostart autostart;
    ClientConfigDocking docking;
    ClientConfigAutoOffline autoOffline;
    ClientConfigHotkeyDial hotkeyDial;
    ClientConfigHotkeyAccept hotkeyAccept;
    ClientConfigHotkeyReject hotkeyReject;
    ClientConfigHotkeyAppLink0 hotkeyAppLink0;
    ClientConfigHotkeyAppLink1 hotkeyAppLink1;
    ClientConfigHotkeyAppLink2 hotkeyAppLink2;
    ClientConfigRecordingUrl recordingUrl;
    ClientConfigIsRecordingByDefaultOn isRecordingByDefaultOn;
    ClientConfigRecordExternalOnly recordExternalOnly;
    ClientConfigHideFromNativeCallList hideFromNativeCallList;
    ClientConfigCurrentUserSip currentUserSip;
    ClientConfigLocalStorage localStorage;
};
