#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "client/appplatform/app_websocket.h"
#include "client/core/btree.h"
#include "client/core/iomux.h"
#include "client/core/istd_list.h"

// Update distribution from a service to the app websocket sessions that subscribed to its updates.
// A session subscribes with filters on a topic (one kind of update); each queued update is offered
// to the filters of its topic (only to those of one user when it names a user), and each filter
// that accepts it delivers it on its session. Distribution runs in steps of at most ten filters on
// the event loop, and a session has at most one delivery in flight: further ones wait in its queue.
// Event-loop thread only.

class AppUpdates;
class AppUpdatesSession;
class AppUpdatesFilterY;
class AppUpdatesUser;
class AppUpdatesQueued;

// One kind of update of a service: its filters (the filters of one user next to each other) and
// their users. Owned by the service; it must outlive the filters and updates of the topic.
struct AppUpdatesTopic {
    istd::list<AppUpdatesFilterY> filters;
    btree* users = nullptr; // AppUpdatesUser by sip
};

// A user of a topic, kept while a filter or an update names it.
class AppUpdatesUser : public btree {
    friend class AppUpdatesFilterY;
    friend class AppUpdate;
    friend class AppUpdates;

public:
    const std::string& Sip() const { return sip; }
    AppUpdatesFilterY* FirstFilter() const { return firstFilter; }

    int compare(const void* key) const override; // key: the sip text
    int compare(const btree* node) const override;

private:
    AppUpdatesUser(AppUpdatesTopic* topic, const char* sip);
    // The user of that sip in the topic, made when there is none; one more reference either way.
    static AppUpdatesUser* Take(AppUpdatesTopic* topic, const char* sip);
    void Release();

    std::string sip;
    AppUpdatesFilterY* firstFilter = nullptr;
    AppUpdatesTopic* topic;
    uint32_t references = 0;
};

// One update; the derived record adds its content. Queued with AppUpdates::QueueUpdate, which
// owns it from then on: it is deleted once distributed and no waiting delivery holds it.
class AppUpdate : public istd::listElement<AppUpdate> {
    friend class AppUpdates;
    friend class AppUpdatesQueued;

public:
    // With a sip, only the filters of that user meet the update.
    AppUpdate(AppUpdatesTopic* topic, const char* sip);
    ~AppUpdate() override;

    AppUpdatesTopic* Topic() const { return topic; }
    AppUpdatesUser* User() const { return user; }

private:
    AppUpdatesTopic* topic;
    AppUpdatesUser* user = nullptr;
    uint32_t queuedReferences = 0;
};

// The two links of a waiting delivery: in its session's queue and in its filter's.
class AppUpdatesQueuedSession : public istd::listElement<AppUpdatesQueuedSession> {};
class AppUpdatesQueuedFilter : public istd::listElement<AppUpdatesQueuedFilter> {};

// A delivery that waits for its session's delivery in flight; it holds its update.
class AppUpdatesQueued : public AppUpdatesQueuedSession, public AppUpdatesQueuedFilter {
public:
    AppUpdatesQueued(AppUpdate* update, AppUpdatesFilterY* filter);
    ~AppUpdatesQueued() override;

    AppUpdate* update;
    AppUpdatesFilterY* filter;
};

// A subscription of a session on a topic, keyed in the session by (topic, key). Deleting it ends
// the subscription and drops its waiting deliveries.
class AppUpdatesFilterY : public istd::listElement<AppUpdatesFilterY>, public btree {
    friend class AppUpdates;
    friend class AppUpdatesSession;
    friend class AppUpdatesQueued;

public:
    // A filter of the same topic and key in the session is deleted first. With a sip the filter
    // meets only updates without user or of that user.
    AppUpdatesFilterY(AppUpdatesTopic* topic, AppUpdatesSession* session, const char* key, const char* sip);
    ~AppUpdatesFilterY() override;

    struct Key {
        const AppUpdatesTopic* topic;
        const char* key; // null sorts before any text
    };
    int compare(const void* key) const override;
    int compare(const btree* node) const override;

    virtual bool AppUpdatesFilterTest(AppUpdate* update) = 0;
    // Delivers the update, normally with AppUpdatesSession::UpdateSend.
    virtual void AppUpdatesFilterSend(AppUpdate* update) = 0;

    AppUpdatesTopic* Topic() const { return topic; }
    AppUpdatesSession* Session() const { return session; }
    const char* KeyText() const { return key ? key->c_str() : nullptr; }
    AppUpdatesUser* User() const { return user; }

private:
    AppUpdatesTopic* topic;
    AppUpdatesSession* session;
    std::optional<std::string> key;
    AppUpdatesUser* user = nullptr;
    istd::list<AppUpdatesQueuedFilter> queue;
};

// A filter over one concrete update type.
template <class T>
class AppUpdatesFilter : public AppUpdatesFilterY {
public:
    using AppUpdatesFilterY::AppUpdatesFilterY;
    bool AppUpdatesFilterTest(AppUpdate* update) final { return Test(static_cast<T*>(update)); }
    void AppUpdatesFilterSend(AppUpdate* update) final { Send(static_cast<T*>(update)); }
    virtual bool Test(T* update) = 0;
    virtual void Send(T* update) = 0;
};

// A session that receives updates; its own counted messages are tracked beside the deliveries.
class AppUpdatesSession : public AppWebsocket, public istd::listElement<AppUpdatesSession> {
    friend class AppUpdates;
    friend class AppUpdatesFilterY;
    friend class AppUpdatesQueued;

public:
    AppUpdatesSession(AppUpdates* owner, IWebserverPlugin* plugin, IInstanceLog* log, JsonApiContext* context);
    ~AppUpdatesSession() override;

    // A message of the session whose send result it wants to hear (AppUpdatesSessionMessageSent).
    void SessionMessageSend(json_io& json, char* buffer);
    // One delivery of an update; the next waits for its send result.
    void UpdateSend(json_io& json, char* buffer);

    // One counted message was sent (or the session closed before it was).
    virtual void AppUpdatesSessionMessageSent() = 0;
    // Sends the next waiting delivery.
    virtual void AppUpdatesSendNext();
    virtual void AppUpdatesSessionClosed() {}

    void AppWebsocketClosed() override;
    void AppWebsocketSendResult() override;

    AppUpdates* Owner() const { return owner; }
    uint32_t Number() const { return number; }
    bool DeliveryInFlight() const { return deliveryInFlight; }
    bool Closed() const { return closed; }
    size_t Waiting() const;

private:
    AppUpdates* owner;
    uint32_t number;
    bool deliveryInFlight = false;
    bool countedOutstanding = false;
    uint32_t countedMessages = 0;
    bool closed = false;
    btree* filters = nullptr;
    istd::list<AppUpdatesQueuedSession> queue;
};

// The distributing side, a base of the service. A service that owns its topics as members calls
// DropUpdates in its destructor: the updates still pending refer to their topics, which are gone by
// the time this base is destroyed.
class AppUpdates : public UIoExec {
    friend class AppUpdatesSession;
    friend class AppUpdatesFilterY;
    friend class AppUpdatesQueued;

public:
    explicit AppUpdates(IIoMux* iomux);
    ~AppUpdates() override;
    AppUpdates(const AppUpdates&) = delete;
    AppUpdates& operator=(const AppUpdates&) = delete;

    // Takes the update over and distributes it from the event loop.
    void QueueUpdate(AppUpdate* update);
    // One distribution run: at most ten filters.
    void IoExec(void* context) override;

    const istd::list<AppUpdatesSession>& Sessions() const { return sessions; }
    bool Pending() const { return !updates.empty(); }

protected:
    // Ends the distribution: pending updates leave (deleted unless a waiting delivery holds them).
    void DropUpdates();

private:
    void Post();
    void Finish(AppUpdate* update);
    void Deliver(AppUpdate* update, AppUpdatesFilterY* filter);

    IIoMux* iomux;
    istd::list<AppUpdatesSession> sessions;
    istd::list<AppUpdate> updates; // oldest first
    AppUpdatesFilterY* cursor = nullptr;
    bool cursorReset = false; // the cursor's filter went away during a run
    bool posted = false;
    uint32_t sessionCounter = 1;
};
