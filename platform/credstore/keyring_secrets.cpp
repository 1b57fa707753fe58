#include "platform/credstore/keyring_secrets.h"

#include <libsecret/secret.h>

namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"com.quorvalinde.tabulo.Credential",
                                   SECRET_SCHEMA_NONE,
                                   {{"folder", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"name", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SecretSchemaAttributeType(0)}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// Whether the service owns its name on the session bus (asking the bus starts nothing).
bool service_runs() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    g_object_unref(bus);
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    return owned;
}

} // namespace

KeyringSecrets::KeyringSecrets(std::string f) : folder(std::move(f)), available(service_runs()) {}

std::optional<std::string> KeyringSecrets::Lookup(const std::string& name) const {
    if (!available) return std::nullopt;
    gchar* text = secret_password_lookup_sync(schema(), nullptr, nullptr, "folder", folder.c_str(), "name",
                                              name.c_str(), nullptr);
    if (!text) return std::nullopt;
    std::string value = text;
    secret_password_free(text);
    return value;
}

bool KeyringSecrets::Store(const std::string& name, const std::string& value) {
    if (!available) return false;
    const std::string label = "tabulo credential of " + folder;
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                      nullptr, "folder", folder.c_str(), "name", name.c_str(), nullptr);
}

bool KeyringSecrets::Clear(const std::string& name) {
    if (!available) return false;
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "folder", folder.c_str(), "name", name.c_str(), nullptr);
    const bool cleared = !error;
    g_clear_error(&error);
    return cleared;
}

std::vector<std::string> KeyringSecrets::Names() const {
    std::vector<std::string> names;
    if (!available) return names;
    GList* found =
        secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, nullptr, "folder", folder.c_str(), nullptr);
    for (GList* item = found; item; item = item->next) {
        GHashTable* attributes = secret_retrievable_get_attributes(SECRET_RETRIEVABLE(item->data));
        if (const char* name = static_cast<const char*>(g_hash_table_lookup(attributes, "name"))) names.push_back(name);
        g_hash_table_unref(attributes);
    }
    g_list_free_full(found, g_object_unref);
    return names;
}
