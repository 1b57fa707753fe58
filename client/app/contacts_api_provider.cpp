#include "client/app/contacts_api_provider.h"

#include <cstring>

#include "client/app/uappclientmain.h"
#include "client/core/debug.h"
#include "client/core/json.h"

namespace {

ContactsSearchApiProvider* searchInstance = nullptr;
ContactsLookupApiProvider* lookupInstance = nullptr;

void add_part(std::string& key, const char* part) {
    if (part) {
        key += ' ';
        key += part;
    }
}

std::optional<std::string> key_part(const std::string& part) {
    if (part.empty() || part[0] != ' ') return std::nullopt;
    return part.substr(1);
}

void send_result(ApiProvider* provider, const char* key, const char* message) {
    if (!provider || !key || !message) return;
    std::optional<std::string> client, consumer, src;
    if (!contacts_split_key(key, &client, &consumer, &src)) return;
    provider->SendResult(client ? client->c_str() : nullptr, consumer ? consumer->c_str() : nullptr,
                         src ? src->c_str() : nullptr, message);
}

} // namespace

std::string contacts_requester_key(const char* client, const char* consumer, const char* src) {
    std::string key;
    add_part(key, client);
    key += '\n';
    add_part(key, consumer);
    key += '\n';
    add_part(key, src);
    return key;
}

bool contacts_split_key(const char* key, std::optional<std::string>* client, std::optional<std::string>* consumer,
                        std::optional<std::string>* src) {
    if (!key) return false;
    const std::string text(key);
    const size_t first = text.find('\n');
    if (first == std::string::npos) return false;
    const size_t second = text.find('\n', first + 1);
    if (second == std::string::npos) return false;
    *client = key_part(text.substr(0, first));
    *consumer = key_part(text.substr(first + 1, second - first - 1));
    *src = key_part(text.substr(second + 1));
    return true;
}

// ---- search ---------------------------------------------------------------------------------

ContactsSearchApiProvider::ContactsSearchApiProvider(ApiWebsocketClient* client, UAppClientMain* platform)
    : ApiProvider(client, CONTACTS_SEARCH_API_ID, CONTACTS_API_TITLE), platform(platform) {
    searchInstance = this;
}

ContactsSearchApiProvider::~ContactsSearchApiProvider() {
    if (searchInstance == this) searchInstance = nullptr;
}

ContactsSearchApiProvider* ContactsSearchApiProvider::Instance() {
    return searchInstance;
}

void ContactsSearchApiProvider::Close() {
    // results that come after this are dropped
    if (searchInstance == this) searchInstance = nullptr;
    ApiProvider::Close();
}

void ContactsSearchApiProvider::ApiProviderRecv(const char* client, const char* consumer, const char* src,
                                                json_io& json, uint16_t msg) {
    if (msg == JSON_ID_NONE || searchInstance != this) return;
    const char* mt = json.get_string(msg, "mt");
    const char* search = json.get_string(msg, "search");
    if (!mt || std::strcmp(mt, "Search") != 0 || !search) return;
    if (platform) platform->ContactsSearch(contacts_requester_key(client, consumer, src).c_str(), search);
}

// ---- lookup ---------------------------------------------------------------------------------

ContactsLookupApiProvider::ContactsLookupApiProvider(ApiWebsocketClient* client, UAppClientMain* platform)
    : ApiProvider(client, CONTACTS_LOOKUP_API_ID, CONTACTS_API_TITLE), platform(platform) {
    lookupInstance = this;
}

ContactsLookupApiProvider::~ContactsLookupApiProvider() {
    if (lookupInstance == this) lookupInstance = nullptr;
}

ContactsLookupApiProvider* ContactsLookupApiProvider::Instance() {
    return lookupInstance;
}

void ContactsLookupApiProvider::Close() {
    if (lookupInstance == this) lookupInstance = nullptr;
    ApiProvider::Close();
}

void ContactsLookupApiProvider::ApiProviderRecv(const char* client, const char* consumer, const char* src,
                                                json_io& json, uint16_t msg) {
    if (msg == JSON_ID_NONE || lookupInstance != this) return;
    const char* mt = json.get_string(msg, "mt");
    const char* lookup = json.get_string(msg, "lookup");
    if (!mt || std::strcmp(mt, "Lookup") != 0 || !lookup) return;
    if (platform)
        platform->ContactsLookup(contacts_requester_key(client, consumer, src).c_str(), lookup,
                                 json.get_string(msg, "prefixIntl"), json.get_string(msg, "prefixNtl"),
                                 json.get_string(msg, "prefixExt"), json.get_string(msg, "area"),
                                 json.get_string(msg, "country"));
}

// ---- start-up and results ---------------------------------------------------------------------

void contacts_start(ApiWebsocketClient* launcherClient, UAppClientMain* platform) {
    if (!launcherClient) return;
    if (debug) debug->printf("start contactsSearch");
    new ContactsSearchApiProvider(launcherClient, platform); // owned by the bus
    if (debug) debug->printf("start contactsLookup");
    new ContactsLookupApiProvider(launcherClient, platform);
}

void contacts_search_result(const char* key, const char* message) {
    send_result(searchInstance, key, message);
}

void contacts_lookup_result(const char* key, const char* message) {
    send_result(lookupInstance, key, message);
}
