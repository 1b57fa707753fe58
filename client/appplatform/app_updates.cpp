/*
 * Walks each pending update along the filters of its topic, a few per event-loop run, and hands it
 * to those that accept it. QueueUpdate posts the first run; IoExec keeps its place in cursor and
 * posts the next run while work remains. A delivery for a session that is still sending becomes an
 * AppUpdatesQueued, linked in the session's and the filter's queue, until the send result releases
 * it. Users and updates are counted by their holders and deleted by the last one.
 */
#include "client/appplatform/app_updates.h"

#include <cstring>
#include <functional>

namespace {

constexpr unsigned FILTERS_PER_RUN = 10;

} // namespace

// ---- AppUpdatesUser -------------------------------------------------------------------------------------

AppUpdatesUser::AppUpdatesUser(AppUpdatesTopic* topic, const char* sip) : sip(sip), topic(topic) {}

// Compares the key with the node, in that order; the overload below does the same with the passed
// node's sip, so lookup and insertion agree on one order.
int AppUpdatesUser::compare(const void* key) const {
    return std::strcmp(static_cast<const char*>(key), sip.c_str());
}

int AppUpdatesUser::compare(const btree* node) const {
    return std::strcmp(static_cast<const AppUpdatesUser*>(node)->sip.c_str(), sip.c_str());
}

AppUpdatesUser* AppUpdatesUser::Take(AppUpdatesTopic* topic, const char* sip) {
    auto* user = static_cast<AppUpdatesUser*>(btree_find(topic->users, sip));
    if (!user) {
        user = new AppUpdatesUser(topic, sip);
        topic->users = btree_put(topic->users, user);
    }
    // A new user starts at zero, so this is its first reference; a user that was found gains one
    // more.
    user->references++;
    return user;
}

void AppUpdatesUser::Release() {
    if (--references) return;
    // btree_get hands back the tree's new root, which has to be stored before the node is deleted.
    topic->users = btree_get(topic->users, this);
    delete this;
}

// ---- AppUpdate and waiting deliveries -------------------------------------------------------------------

AppUpdate::AppUpdate(AppUpdatesTopic* topic, const char* sip) : topic(topic) {
    if (sip) user = AppUpdatesUser::Take(topic, sip);
}

AppUpdate::~AppUpdate() {
    if (user) user->Release();
}

AppUpdatesQueued::AppUpdatesQueued(AppUpdate* update, AppUpdatesFilterY* filter) : update(update), filter(filter) {
    update->queuedReferences++;
    filter->session->queue.push_back(this);
    filter->queue.push_back(this);
}

// An update that is still on the pending list is left alone here; Finish deletes it later if no
// delivery holds it by then.
AppUpdatesQueued::~AppUpdatesQueued() {
    // both links go with the bases; the update goes with its last holder once distributed
    if (--update->queuedReferences == 0 && !update->getList()) delete update;
}

// ---- AppUpdatesFilterY ------------------------------------------------------------------------------------

AppUpdatesFilterY::AppUpdatesFilterY(AppUpdatesTopic* topic, AppUpdatesSession* session, const char* key,
                                     const char* sip)
    : topic(topic), session(session) {
    if (key) this->key = key;
    Key k{topic, key};
    // The old filter goes before the new one is put in, so the tree never holds two nodes with
    // equal keys.
    if (btree* old = btree_find(session->filters, &k)) delete static_cast<AppUpdatesFilterY*>(old);
    session->filters = btree_put(session->filters, this);
    if (!sip) {
        topic->filters.push_back(this);
        return;
    }
    user = AppUpdatesUser::Take(topic, sip);
    AppUpdatesFilterY* first = user->firstFilter;
    // With filters A1, N, B1 in the topic, a second filter of user A gives A2, A1, N, B1, and
    // firstFilter of A moves to A2.
    user->firstFilter = this;
    if (!first) {
        topic->filters.push_back(this);
        return;
    }
    // the filters of one user stand together: this one becomes the first of them
    topic->filters.insert_before(this, first);
}

AppUpdatesFilterY::~AppUpdatesFilterY() {
    session->filters = btree_get(session->filters, this);
    if (user) {
        // Needs this filter still linked in the topic's list, because the successor is read from
        // it. It also has to come before Release, which may delete the user.
        if (user->firstFilter == this) {
            AppUpdatesFilterY* next = goNext();
            user->firstFilter = next && next->user == user ? next : nullptr;
        }
        user->Release();
    }
    while (AppUpdatesQueuedFilter* q = queue.front()) delete static_cast<AppUpdatesQueued*>(q);
    AppUpdates* owner = session->owner;
    if (owner && owner->cursor == this) {
        // the oldest update is offered again from its first filter
        owner->cursor = nullptr;
        // Tells a run in progress that the null cursor is not the end of the list, so IoExec keeps
        // the update instead of finishing it.
        owner->cursorReset = true;
    }
    topic->filters.remove(this);
}

// Orders by topic, then by missing key before present key, then by text. std::less is used because
// a plain < on unrelated pointers has no guaranteed order. Searching a null key at a node with key
// "a" gives 0 - 1 = -1.
int AppUpdatesFilterY::compare(const void* k) const {
    const Key* other = static_cast<const Key*>(k);
    if (other->topic != topic) return std::less<const AppUpdatesTopic*>()(other->topic, topic) ? -1 : 1;
    if (!other->key || !key) return (other->key ? 1 : 0) - (key ? 1 : 0);
    return std::strcmp(other->key, key->c_str());
}

int AppUpdatesFilterY::compare(const btree* node) const {
    const auto* other = static_cast<const AppUpdatesFilterY*>(node);
    Key k{other->topic, other->KeyText()};
    return compare(&k);
}

// ---- AppUpdatesSession -----------------------------------------------------------------------------------

AppUpdatesSession::AppUpdatesSession(AppUpdates* owner, IWebserverPlugin* plugin, IInstanceLog* log,
                                     JsonApiContext* context)
    : AppWebsocket(plugin, log, context), owner(owner), number(owner->sessionCounter++) {
    owner->sessions.push_back(this);
}

AppUpdatesSession::~AppUpdatesSession() {
    while (filters) delete static_cast<AppUpdatesFilterY*>(btree_first(filters));
    while (AppUpdatesQueuedSession* q = queue.front()) delete static_cast<AppUpdatesQueued*>(q);
    // owner is null when the AppUpdates was destroyed first. This stands last because the filters
    // deleted above still look at the owner's cursor.
    if (owner) owner->sessions.remove(this);
}

size_t AppUpdatesSession::Waiting() const {
    size_t n = 0;
    for (AppUpdatesQueuedSession* q = queue.front(); q; q = q->goNext()) n++;
    return n;
}

void AppUpdatesSession::SessionMessageSend(json_io& json, char* buffer) {
    AppWebsocketMessageSend(json, buffer);
    countedOutstanding = true;
    countedMessages++;
}

void AppUpdatesSession::UpdateSend(json_io& json, char* buffer) {
    AppWebsocketMessageSend(json, buffer);
    deliveryInFlight = true;
}

// A result does not say which message it belongs to, so counted messages are served first: with
// two of them and one delivery outstanding, two results go to AppUpdatesSessionMessageSent and the
// third starts the next delivery.
void AppUpdatesSession::AppWebsocketSendResult() {
    if (countedOutstanding) {
        if (--countedMessages == 0) countedOutstanding = false;
        AppUpdatesSessionMessageSent();
        return;
    }
    if (deliveryInFlight) {
        deliveryInFlight = false;
        AppUpdatesSendNext();
    }
}

void AppUpdatesSession::AppUpdatesSendNext() {
    // a filter that lets a waiting update go unsent leaves the next one its turn
    while (!deliveryInFlight) {
        AppUpdatesQueuedSession* first = queue.front();
        if (!first) return;
        auto* q = static_cast<AppUpdatesQueued*>(first);
        // Leaves both queues before the send: the send may delete the filter, whose destructor
        // deletes whatever its queue still holds, and q is deleted below. Until then q keeps the
        // update alive.
        queue.remove(q);
        q->filter->queue.remove(q);
        q->filter->AppUpdatesFilterSend(q->update);
        delete q;
    }
}

void AppUpdatesSession::AppWebsocketClosed() {
    closed = true;
    if (countedOutstanding) {
        // The count is copied and cleared first, so the hook finds nothing outstanding; with three
        // messages open it runs three times.
        const uint32_t outstanding = countedMessages;
        countedOutstanding = false;
        countedMessages = 0;
        for (uint32_t i = 0; i < outstanding; i++) AppUpdatesSessionMessageSent();
    }
    AppUpdatesSessionClosed();
}

// ---- AppUpdates ---------------------------------------------------------------------------------------------

AppUpdates::AppUpdates(IIoMux* iomux) : iomux(iomux) {}

AppUpdates::~AppUpdates() {
    DropUpdates();
    while (AppUpdatesSession* s = sessions.front()) {
        sessions.remove(s);
        // Sessions may outlive this object; without an owner their destructors leave its list
        // alone.
        s->owner = nullptr;
    }
}

void AppUpdates::DropUpdates() {
    // A run that is still posted would otherwise call into this object after its updates are gone.
    iomux->CancelExec(this);
    posted = false;
    cursor = nullptr;
    while (AppUpdate* u = updates.front()) Finish(u);
}

void AppUpdates::Post() {
    if (posted) return;
    posted = true;
    iomux->SetExec(this, nullptr);
}

void AppUpdates::QueueUpdate(AppUpdate* update) {
    const bool wasEmpty = updates.empty();
    updates.push_back(update);
    // A list that was not empty already has a run posted, or is inside one that posts again at its
    // end.
    if (wasEmpty) Post();
}

void AppUpdates::Finish(AppUpdate* update) {
    updates.remove(update);
    if (!update->queuedReferences) delete update;
}

void AppUpdates::Deliver(AppUpdate* update, AppUpdatesFilterY* filter) {
    if (filter->session->deliveryInFlight)
        new AppUpdatesQueued(update, filter); // owned by the two queues it joins
    else
        filter->AppUpdatesFilterSend(update);
}

void AppUpdates::IoExec(void*) {
    posted = false;
    cursorReset = false;
    AppUpdate* update = updates.front();
    if (update && !cursor) {
        // An update for a user starts at that user's first filter, which works because the filters
        // of one user are adjacent.
        cursor = update->user ? update->user->firstFilter : update->topic->filters.front();
        if (!cursor) Finish(update);
    }
    // Read again because Finish may have deleted the update. If another one is now in front, the
    // cursor is still null and it waits for the next run.
    update = updates.front();
    if (update && cursor) {
        bool finished = false;
        // Filters that refuse the update count as well: 25 filters take three runs of 10, 10 and
        // 5.
        for (unsigned tries = 0; cursor && tries < FILTERS_PER_RUN; tries++) {
            AppUpdatesFilterY* filter = cursor;
            if (update->user && filter->user != update->user) {
                // past the user's filters
                cursor = nullptr;
                finished = true;
                break;
            }
            // the cursor moves on first: the delivery may end the filter
            cursor = filter->goNext();
            if (filter->AppUpdatesFilterTest(update)) Deliver(update, filter);
        }
        // A null cursor means the end of the list, unless a filter's destructor cleared it; then
        // the update stays in front and starts over.
        if ((finished || !cursor) && !cursorReset) Finish(update);
    }
    if (cursor || !updates.empty()) Post();
}
