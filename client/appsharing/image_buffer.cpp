/*
 * Offers the monitors and windows of an X display for sharing and carries each shared one from
 * capture through coding to its screen buffer. Capture() starts a task; when that ends, the
 * picture goes to a coding task, waits for one, or is handed to the user as a raw sample if the
 * entry has no screen buffer. The coding task's events come back through IoExec, which finds the
 * entry again by id. Tasks hold plain pointers to entries and to the X connection, so cleaning,
 * dropping entries, reconnecting and closing are put off until the tasks concerned have ended.
 * Follow-up work is posted to the loop as events, and closing completes once those are counted
 * down.
 */
#include "client/appsharing/image_buffer.h"

#include <chrono>

#include "client/appsharing/capture_task.h"
#include "client/appsharing/encode_application_task.h"
#include "client/appsharing/screen_names.h"
#include "client/appsharing/share_application.h"
#include "client/core/base64.h"
#include "client/core/debug.h"
#include "client/core/iomux.h"
#include "client/core/language.h"
#include "platform/screen/mouse_watch.h"
#include "platform/screen/root_watch.h"
#include "platform/screen/x11_screen.h"

namespace appsharing {

namespace {

constexpr unsigned kRefreshMs = 1000;

// A 32 x 32 picture of a monitor, the icon of every screen entry.
const char kScreenIcon[] = "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAR0lEQVR42u3XsQ0AIAwDwYzjSRiM6dgKanrARvqX0l/"
                           "pVFFCkqbjNkDr4+kBAAAAAAAAAADk"
                           "AayT7NSGtI9YAJE/w/8Aut0CNxHofL1+EosAAAAASUVORK5CYII=";

// The object is its own receiver for everything asynchronous: posted events (UIoExec), ended tasks
// (UTask), the refresh delay (UTimer) and the watch's descriptor (UIoContext). Before it changes
// what a task may be using, it asks Busy() or tests that both task lists are empty.
class ImageBuffer : public IImageBuffer, public UIoExec, public UTask, public UTimer, public UIoContext {
public:
    // A null displayName is kept as an empty string, which Reconnect turns back into null, so the
    // same display is opened again.
    ImageBuffer(IIoMux* iomux, UImageBuffer* user, const IInstanceLog* log, const ImageBufferOptions& options,
                std::unique_ptr<screen::X11Screen> screen, std::unique_ptr<screen::RootWatch> watch,
                const char* displayName)
        : iomux(iomux), user(user), log(log), options(options), displayName(displayName ? displayName : ""),
          screen(std::move(screen)), watch(std::move(watch)), pool(iomux), refresh(iomux, this),
          mouse(options.clock ? options.clock : [] {
              return int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count());
          }) {
        if (this->options.maxUpdates < 1) this->options.maxUpdates = 1;
    }

    // The descriptor is unregistered while the watch still exists, as members are destroyed after
    // this body. Both loops end because deleting an element also takes it off its list. Tasks
    // point to the entries freed here, so the owner has to wait for CloseComplete before deleting
    // the object.
    ~ImageBuffer() override {
        if (registered) iomux->FDUnregister(this);
        iomux->CancelExec(this);
        while (ShareApplication* e = entries.front()) delete e;
        while (ApplicationBitmap* b = waiting.front()) delete b;
        if (!captures.empty() || !encodes.empty()) RAISE_ASSERT("image buffer deleted with tasks running");
    }

    // A call is dropped without an error while the entry's last capture or coding pass is still
    // running, so a caller with a fixed rate loses frames instead of piling them up. The screen
    // buffer is taken from the first call of a share and kept until Clean; later calls don't
    // replace it. With a null buffer the pictures go to ImageBufferSample uncoded.
    void Capture(uint32_t appId, IScreenBuffer* screenBuffer) override {
        ShareApplication* e = Find(appId);
        if (closing || lost || !e || Busy(e)) return;
        if (!e->sharing) {
            log->LogWrite("ImageBuffer::Capture start sharing %u Application", appId);
            e->sharing = true;
            e->screenBuffer = screenBuffer;
            sharedCount++;
        }
        // The task gets bare pointers to the connection, the mouse watch and the entry; all three
        // must outlive it, which is why Reconnect refuses while a task exists.
        auto* task = new CaptureApplicationTask(&pool, screen.get(), &mouse, log, e);
        captures.push_back(task);
        task->Start(this);
    }

    // The screen buffer is let go at once, even with a task running, so updates already posted for
    // the entry find no receiver in IoExec and are freed. The rest of the state is reset when the
    // task ends.
    void Clean(uint32_t appId) override {
        ShareApplication* e = Find(appId);
        if (!e) return;
        e->screenBuffer = nullptr;
        // The sent-once mark belongs to a running coding pass: it is cleared with the rest.
        if (Busy(e)) {
            e->cleanPending = true;
            return;
        }
        CleanNow(e);
    }

    // Returns false for an unknown id, a lost display, or a window that its last evaluated capture
    // found minimized or overlapped. Those two flags and the scale come from TaskComplete and are
    // not measured here. If the window can't be described, the position stays 0,0 and the result
    // is still true.
    bool GetWindowPosition(uint32_t appId, int& x, int& y, int& scale) override {
        ShareApplication* e = Find(appId);
        if (!e || lost) return false;
        scale = e->scale;
        x = y = 0;
        // a screen's pictures start at its monitor's origin in the root window
        if (e->displayId >= 0) {
            x = e->displayX;
            y = e->displayY;
            return true;
        }
        if (e->windowNumber == 0) return true;
        if (e->minimized || e->overlapped) return false;
        screen::WindowInfo info;
        if (e->windowNumber > 0 && screen->Describe(uint64_t(e->windowNumber), info)) {
            // The cast keeps the low 16 bits as a signed number, so 65436 is read as -100, a
            // window that starts left of the root's edge.
            x = int16_t(info.x);
            y = int16_t(info.y);
        }
        return true;
    }

    void SubscribeApplications() override {
        // after the server went away each subscription tries it again
        if (lost) {
            // The flag is set before the attempt, so it records the wish to be subscribed even if
            // the server is still away. After a successful Reconnect it is cleared again, or the
            // test below would return before anything is listed.
            subscribed = true;
            if (!Reconnect()) return;
            subscribed = false;
        }
        if (subscribed) return;
        subscribed = true;
        AddDesktops();
        for (const screen::WindowInfo& w : screen->Windows()) AddWindow(w);
        // Without a watch, or if registering fails, the list stays as it was read here, because
        // only the watch's notifications start the refresh timer.
        if (watch && !registered) registered = iomux->FDRegister(watch->Fd(), this, false);
    }

    // Entries in use by a task can't be freed yet; in that case the last task to end posts the
    // same event from TaskComplete. Posting also keeps the user's Remove calls out of this call.
    void UnsubscribeApplications() override {
        subscribed = false;
        StopWatching();
        if (!closing && captures.empty() && encodes.empty()) PostOwn(kEventEntriesDropped);
    }

    // May run several times: the user calls it first, then TaskComplete and IoExec call it again
    // while closing is set. The finishing event is posted only by a call that finds no task left.
    void CloseImageBuffer() override {
        log->LogWrite("ImageBuffer(%p)::CloseImageBuffer(%d) %d,%d", static_cast<void*>(this), closing ? 1 : 0,
                      captures.empty() ? 1 : 0, encodes.empty() ? 1 : 0);
        closing = true;
        if (captures.empty() && encodes.empty()) PostOwn(kEventCloseFinished);
    }

    // Root windows came or went: the list is read again a second after the last change.
    void IoContextNotify(bool, bool, int) override {
        const bool changed = watch->TakeChanges();
        if (watch->Lost() || screen->Lost()) {
            DisplayLost();
            return;
        }
        // Changes that arrive when nobody is subscribed are taken from the watch but start no
        // refresh.
        if (changed && subscribed) refresh.Start(kRefreshMs);
    }

    // The loss is checked first: without a server the window list says nothing about which windows
    // were closed, and DisplayLost removes the entries in its own way.
    void TimerOnTimeout(ITimer*) override {
        if (screen->Lost()) return DisplayLost();
        RefreshApplicationList();
    }

    // Everything needed is taken out of the task before it is deleted. Deleting it takes it off
    // its list, so from there on Busy and EncodeOf no longer count it, and the checks for empty
    // lists below can succeed. The checks at the end apply to both kinds of task, as either can be
    // the last one that an unsubscribe or a lost display waits for.
    void TaskComplete(ITask* task) override {
        if (auto* capture = dynamic_cast<CaptureApplicationTask*>(task)) {
            ShareApplication* e = capture->Entry();
            std::unique_ptr<ApplicationBitmap> bitmap = capture->TakeBitmap();
            const CaptureApplicationTask::Findings found = capture->Found();
            delete capture;
            // A capture that did not see the window leaves the flags of the capture before it in
            // place.
            if (found.windowSeen) {
                e->minimized = found.minimized;
                e->overlapped = found.overlapped;
            }
            if (found.scaled) e->scale = found.scale;
            // The mark is read first because CleanNow clears it. The picture of a share that has
            // ended is not used any more; the unique_ptr frees it.
            const bool cleaned = e->cleanPending;
            if (cleaned) CleanNow(e);
            if (closing) {
                CloseImageBuffer();
            } else if (cleaned) {
                if (e->screenBuffer) PostOwn(kEventNothing);
            } else if (bitmap && e->screenBuffer) {
                lastScale = bitmap->scale;
                if (EncodeOf(e)) {
                    waiting.push_back(bitmap.release());
                    queuedCount++;
                } else {
                    StartEncode(e, std::move(bitmap));
                }
            } else if (bitmap) {
                // Timestamps run at 90 units per millisecond, so samples 33 ms apart differ by
                // 2970. The first sample has no predecessor and is given 9000, that is 100 ms. The
                // 32-bit value wraps, and the unsigned difference stays right across it: from
                // 4294967000 to 1000 gives 1296.
                const uint32_t t = uint32_t(uint64_t(Now()) * 90);
                const uint32_t d = haveTimestamp ? t - lastTimestamp : 9000;
                lastTimestamp = t;
                haveTimestamp = true;
                user->ImageBufferSample(e->appId, bitmap->i420.data(), bitmap->i420.size(), bitmap->width,
                                        bitmap->height, t, d);
            }
        } else if (auto* encode = dynamic_cast<EncodeApplicationTask*>(task)) {
            ShareApplication* e = encode->Entry();
            delete encode;
            const bool cleaned = e->cleanPending;
            if (cleaned) CleanNow(e);
            if (closing) {
                CloseImageBuffer();
            } else if (!cleaned) {
                StartWaiting();
            } else if (e->screenBuffer) {
                PostOwn(kEventNothing);
            }
        }
        if (!closing && screen->Lost()) DisplayLost();
        if (!subscribed && !closing && captures.empty() && encodes.empty()) PostOwn(kEventEntriesDropped);
        // DisplayLost, called just above, may already have posted the drop; lostDropped then keeps
        // it from being posted twice.
        if (lost && !lostDropped && !closing && captures.empty() && encodes.empty()) DropWhenLost();
    }

    // A failed task has to be deleted like a finished one, or its entry would stay busy for good.
    // A capture without a picture is covered by the null tests there.
    void TaskFailed(ITask* task) override { TaskComplete(task); }

    // The unique_ptr frees the event on every path. Only events from PostOwn are counted in
    // execCnt; resolution and image updates come from the coding tasks, so their cases leave the
    // count alone.
    void IoExec(void* context) override {
        std::unique_ptr<ImageBufferIoMuxEvent> event(static_cast<ImageBufferIoMuxEvent*>(context));
        switch (event->type) {
        case kEventEntriesDropped:
            execCnt--;
            RemoveEntries();
            nextId = 0;
            log->LogWrite("ImageBuffer: Unsubscribe applications done");
            // Closing needs a new finishing event here, since the first may come up while others
            // are pending. Unsubscribe followed at once by close posts two events; this case
            // lowers the count to 1 and posts a third. The first finishing event then leaves 1 and
            // waits, the second leaves 0 and calls CloseComplete.
            if (closing) CloseImageBuffer();
            break;
        case kEventImageUpdate:
            // The entry is looked up by id because it may have been removed or cleaned since the
            // update was posted; the update is then freed with its event.
            for (ShareApplication* e = entries.front(); e; e = e->goNext())
                if (e->appId == event->appId && e->screenBuffer) {
                    e->screenBuffer->AddImageUpdate(std::move(event->update));
                    break;
                }
            break;
        case kEventCloseFinished:
            execCnt--;
            log->LogWrite("ImageBuffer(%p)::CloseImageBuffer IoExec __FRAME_BUFFER_SHUTDOWN execCnt=%d",
                          static_cast<void*>(this), execCnt);
            if (execCnt > 0) {
                log->LogWrite("ImageBuffer(%p)::IoExec Events are still missing! %d", static_cast<void*>(this),
                              execCnt);
                break;
            }
            user->CloseComplete(); // may delete this
            // No member may be touched after CloseComplete. The event is a local, so freeing it on
            // return is still fine.
            return;
        case kEventNothing:
            execCnt--;
            break;
        // Unlike after an unsubscribe, nextId is not set back here, so entries listed after a
        // reconnect go on with higher ids.
        case kEventDisplayLost:
            execCnt--;
            // every entry goes: one shared is unshared and its viewers told so
            RemoveEntries();
            while (ApplicationBitmap* b = waiting.front()) delete b;
            sharedCount = 0;
            queuedCount = 0;
            log->LogWrite("ImageBuffer(%p): the X server's entries are gone", static_cast<void*>(this));
            break;
        case kEventResolution:
            for (ShareApplication* e = entries.front(); e; e = e->goNext())
                if (e->appId == event->appId && e->screenBuffer)
                    e->screenBuffer->UpdateAppResolution(event->width, event->height);
            break;
        }
    }

private:
    int64_t Now() const {
        if (options.clock) return options.clock();
        return int64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }

    ShareApplication* Find(uint32_t appId) {
        ILOG(log, LOG_APPSHARING, "ImageBuffer: FindApplication %u", appId);
        for (ShareApplication* e = entries.front(); e; e = e->goNext())
            if (e->appId == appId) return e;
        return nullptr;
    }

    EncodeApplicationTask* EncodeOf(const ShareApplication* e) {
        for (EncodeApplicationTask* t = encodes.front(); t; t = t->goNext())
            if (t->Entry() == e) return t;
        return nullptr;
    }

    // True while a capture or a coding pass holds the entry. A picture in the waiting list doesn't
    // count, as it refers to its entry by id only.
    bool Busy(const ShareApplication* e) {
        for (CaptureApplicationTask* t = captures.front(); t; t = t->goNext())
            if (t->Entry() == e) return true;
        return EncodeOf(e) != nullptr;
    }

    // The oldest waiting picture whose entry is not being coded: two passes of one entry at once
    // would share its previous picture and tiles. Pictures of entries gone are dropped.
    void StartWaiting() {
        for (ApplicationBitmap* b = waiting.front(); b;) {
            // The successor is fetched first, because the element may be deleted in this round.
            ApplicationBitmap* next = b->goNext();
            ShareApplication* owner = Find(b->appId);
            if (!owner) {
                delete b;
            } else if (!EncodeOf(owner)) {
                // The picture leaves the list before the unique_ptr takes it, so it has one owner
                // at a time. One pass is started per call; the next call comes when a coding task
                // ends.
                waiting.remove(b);
                StartEncode(owner, std::unique_ptr<ApplicationBitmap>(b));
                return;
            }
            b = next;
        }
    }

    // This object is passed in two roles: as the sink of the task's events and, in Start, as the
    // receiver of its completion.
    void StartEncode(ShareApplication* e, std::unique_ptr<ApplicationBitmap> bitmap) {
        EncodeApplicationTask::Limits limits;
        limits.maxUpdates = options.maxUpdates;
        limits.jpegQuality = options.jpegQuality;
        limits.maxUpdateBytes = options.maxUpdateBytes;
        limits.coders = options.coders;
        auto* task = new EncodeApplicationTask(&pool, iomux, this, log, e, std::move(bitmap), limits);
        encodes.push_back(task);
        task->Start(this);
    }

    // Must not run while a coding pass uses the entry, since it frees the previous picture and the
    // tiles that the pass works on. With no previous picture and sentOnce cleared, the next share
    // begins with a resolution event and all tiles. The count is lowered only for an entry marked
    // as shared, so cleaning twice doesn't lower it twice.
    void CleanNow(ShareApplication* e) {
        if (e->sharing) sharedCount--;
        e->sharing = false;
        e->cleanPending = false;
        e->sentOnce = false;
        e->previous.reset();
        e->tiles.Clear();
        for (ApplicationBitmap* b = waiting.front(); b;) {
            ApplicationBitmap* next = b->goNext();
            if (b->appId == e->appId) delete b;
            b = next;
        }
    }

    // The X server went away: capture and listing stop; once no task uses the connection the entries
    // go, and the next subscription opens the display again. The rest of the program goes on.
    void DisplayLost() {
        // The loss can be noticed by the watch, the timer and an ending task; only the first
        // report acts. From here on Capture and GetWindowPosition refuse.
        if (lost) return;
        lost = true;
        log->LogWrite("ImageBuffer(%p): the X server went away", static_cast<void*>(this));
        StopWatching();
        if (captures.empty() && encodes.empty()) DropWhenLost();
    }

    // No more refreshes nor window events of the display.
    void StopWatching() {
        refresh.Cancel();
        if (registered) iomux->FDUnregister(this);
        // Cleared so that the next subscription registers the descriptor again, which may belong
        // to a new watch by then.
        registered = false;
    }

    // Every entry goes, its user told (a shared one is unshared and its viewers told so).
    void RemoveEntries() {
        while (ShareApplication* e = entries.front()) {
            // The user is told while the entry is still in the list, so a call back with this id
            // still finds it.
            user->Remove(e->appId);
            delete e;
        }
    }

    void DropWhenLost() {
        // Set when the event is posted, not when it has run; Reconnect therefore also tests that
        // the entries are really gone.
        lostDropped = true;
        PostOwn(kEventDisplayLost);
    }

    // Only once the lost connection's entries are gone and no task holds the old connection.
    bool Reconnect() {
        // Replacing the screen destroys the old connection, so no task may still hold it. If the
        // display can't be opened, nothing has changed and a later subscription can try again.
        if (!lostDropped || !entries.empty() || !captures.empty() || !encodes.empty()) return false;
        std::unique_ptr<screen::X11Screen> again =
            screen::X11Screen::Open(displayName.empty() ? nullptr : displayName.c_str());
        if (!again) return false;
        screen = std::move(again);
        watch = screen::RootWatch::Open(displayName.empty() ? nullptr : displayName.c_str());
        lost = lostDropped = false;
        log->LogWrite("ImageBuffer(%p): the X server is back", static_cast<void*>(this));
        return true;
    }

    // Each event posted here is matched by one execCnt-- in IoExec; a new event type posted this
    // way needs its own, or CloseComplete would never come.
    void PostOwn(uint32_t type) {
        auto event = std::make_unique<ImageBufferIoMuxEvent>();
        event->type = type;
        execCnt++;
        iomux->SetExec(this, event.release());
    }

    // Monitors are read at subscription only. Their displayId counts from 0, and
    // RefreshApplicationList removes only entries whose displayId is -1, so screens stay until all
    // entries are dropped.
    void AddDesktops() {
        const ScreenTexts& texts = ScreenTextsFor(options.language ? options.language() : LANGUAGE_DEFAULT);
        unsigned index = 0;
        for (const screen::Monitor& m : screen->Monitors()) {
            auto* e = new ShareApplication;
            e->displayId = int32_t(index);
            e->displayX = m.x;
            e->displayY = m.y;
            e->displayWidth = m.width;
            e->displayHeight = m.height;
            e->appId = nextId++;
            e->name = ScreenName(texts, index);
            e->description = ScreenDescription(texts, index);
            e->icon = kScreenIcon;
            e->videoMode = options.videoMode;
            entries.push_back(e);
            user->Add(e->appId, e->name, e->description, e->icon, true);
            index++;
        }
    }

    // Windows of no application (no class), and invisible ones, are not offered.
    bool AddWindow(const screen::WindowInfo& w) {
        if (w.owner.empty()) return false;
        if (w.alpha <= 0.0) {
            ILOG(log, LOG_APPSHARING, "ImageBuffer(%p)::addApplicationToWindowList transparent app (%s)",
                 static_cast<void*>(this), w.owner.c_str());
            return false;
        }
        auto* e = new ShareApplication;
        e->windowNumber = int64_t(w.window);
        e->appId = nextId++;
        e->name = w.owner;
        e->description = w.title;
        e->videoMode = options.videoMode;
        const std::vector<uint8_t> icon = screen->IconPng(w.window);
        // A larger icon is left out and the window is offered without one. The limit applies to
        // the PNG; as base64, 65535 bytes grow to 87380 characters.
        if (!icon.empty() && icon.size() < 65536) e->icon = base64_encode(icon.data(), icon.size());
        entries.push_back(e);
        user->Add(e->appId, e->name, e->description, e->icon, false);
        return true;
    }

    // Works by mark and sweep: all marks are cleared, each window still listed marks its entry,
    // new windows are added, and window entries left unmarked are removed.
    void RefreshApplicationList() {
        for (ShareApplication* e = entries.front(); e; e = e->goNext()) e->seen = false;
        for (const screen::WindowInfo& w : screen->Windows()) {
            if (w.owner.empty()) continue;
            bool known = false;
            for (ShareApplication* e = entries.front(); e; e = e->goNext())
                if (e->windowNumber == int64_t(w.window)) {
                    e->seen = known = true;
                    break;
                }
            if (!known && AddWindow(w)) {
                // AddWindow appends, so back() is the new entry. It is marked here because the
                // sweep below would otherwise take it for a window that is gone.
                entries.back()->seen = true;
                ILOG(log, LOG_APPSHARING, "ImageBuffer(%p)::RefreshApplicationList new app detected winId=%lld name=%s",
                     static_cast<void*>(this), static_cast<long long>(w.window), w.owner.c_str());
            }
        }
        for (ShareApplication* e = entries.front(); e;) {
            ShareApplication* next = e->goNext();
            // An entry with a task running stays until the task is done with it.
            if (e->displayId == -1 && !e->seen && !Busy(e)) {
                ILOG(log, LOG_APPSHARING, "ImageBuffer(%p)::RefreshApplicationList app deleted winId=%lld name=%s",
                     static_cast<void*>(this), static_cast<long long>(e->windowNumber), e->name.c_str());
                if (e->sharing) sharedCount--;
                user->Remove(e->appId);
                // Waiting pictures of the window are freed along with it, as their id no longer
                // leads to an entry.
                for (ApplicationBitmap* b = waiting.front(); b;) {
                    ApplicationBitmap* after = b->goNext();
                    if (b->appId == e->appId) delete b;
                    b = after;
                }
                delete e;
            }
            e = next;
        }
    }

    IIoMux* iomux;
    UImageBuffer* user;
    const IInstanceLog* log;
    ImageBufferOptions options;
    std::string displayName; // empty: $DISPLAY
    std::unique_ptr<screen::X11Screen> screen;
    std::unique_ptr<screen::RootWatch> watch;
    // Declared after the screen and the watch, so it is destroyed before them.
    STaskContext pool;
    ITimer refresh;
    screen::MouseWatch mouse;
    istd::list<ShareApplication> entries;
    // Captured pictures whose entry was still being coded, oldest first. The list owns them.
    istd::list<ApplicationBitmap> waiting;
    istd::list<CaptureApplicationTask> captures;
    istd::list<EncodeApplicationTask> encodes;
    uint32_t nextId = 0;
    bool subscribed = false;
    bool closing = false;
    // True while the watch's descriptor is registered with the loop; it keeps unregistering paired
    // with registering.
    bool registered = false;
    bool lost = false;        // the X server went away
    bool lostDropped = false; // and its entries are dropped (or about to be)
    int sharedCount = 0;
    unsigned queuedCount = 0;
    // Events from PostOwn that IoExec has not handled yet; CloseComplete is called only at zero.
    int execCnt = 0;
    int lastScale = 100;
    uint32_t lastTimestamp = 0;
    bool haveTimestamp = false;
};

} // namespace

// Returns null if the display can't be opened. A watch that can't be opened is accepted, and null
// options mean the defaults.
std::unique_ptr<IImageBuffer> IImageBuffer::Create(IIoMux* iomux, UImageBuffer* user, const IInstanceLog* log,
                                                   const ImageBufferOptions* options, const char* displayName) {
    std::unique_ptr<screen::X11Screen> screen = screen::X11Screen::Open(displayName);
    if (!screen) return nullptr;
    return std::make_unique<ImageBuffer>(iomux, user, log, options ? *options : ImageBufferOptions{}, std::move(screen),
                                         screen::RootWatch::Open(displayName), displayName);
}

} // namespace appsharing
