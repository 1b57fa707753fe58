#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/appplatform/api_websocket_client.h"

class UAppClientMain;

inline constexpr const char* CONTACTS_SEARCH_API_ID = "com.quorvalinde.search";
inline constexpr const char* CONTACTS_LOOKUP_API_ID = "com.quorvalinde.phonelookup";
inline constexpr const char* CONTACTS_API_TITLE = "Local Contacts";

// The key by which the platform names the web application that asked: " " client "\n" " " consumer
// "\n" " " source; a part that is none leaves out its blank (the line feeds always stand).
std::string contacts_requester_key(const char* client, const char* consumer, const char* src);
// The three parts of a key; false (and nothing set) for a key without two line feeds.
bool contacts_split_key(const char* key, std::optional<std::string>* client, std::optional<std::string>* consumer,
                        std::optional<std::string>* src);

// The search of the local address book, on the launcher API's bus client: a "Search" goes to the
// platform with the requester's key; the platform's answers come back through
// contacts_search_result. The bus owns it (its removal step deletes it).
class ContactsSearchApiProvider : public ApiProvider {
public:
    ContactsSearchApiProvider(ApiWebsocketClient* client, UAppClientMain* platform);
    ~ContactsSearchApiProvider() override;
    void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                         uint16_t msg) override;
    void Close() override;

    // The one provider of this kind that takes results; none from its close on.
    static ContactsSearchApiProvider* Instance();

private:
    UAppClientMain* platform;
};

// The phone-number lookup in the local address book, like the search; answers come back through
// contacts_lookup_result.
class ContactsLookupApiProvider : public ApiProvider {
public:
    ContactsLookupApiProvider(ApiWebsocketClient* client, UAppClientMain* platform);
    ~ContactsLookupApiProvider() override;
    void ApiProviderRecv(const char* client, const char* consumer, const char* src, json_io& json,
                         uint16_t msg) override;
    void Close() override;

    static ContactsLookupApiProvider* Instance();

private:
    UAppClientMain* platform;
};

// Start-up: both providers on the launcher API's bus client (none: nothing is made).
void contacts_start(ApiWebsocketClient* launcherClient, UAppClientMain* platform);

// The platform's answers (a complete JSON message each) for the requester the key names; dropped
// once the provider has closed (shutdown) or when the key is not one of ours. Event-loop thread.
void contacts_search_result(const char* key, const char* message);
void contacts_lookup_result(const char* key, const char* message);
