/*
 * Tests both directions of the bridge between the core and the native forms. Core calls queue
 * messages in one ring, and a reader takes them out and hands them to the forms object and its
 * delegate; native calls queue events in another, which the dispatcher decodes and passes to core
 * entry points. The tests play both sides on one thread, so nothing moves until a test drains a
 * ring. They also cover the two id tables, frame ownership and text formats. Handler tests run
 * against a real platform and browser object, and look for results in the trace, a recording
 * launcher or replaceable sinks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/app/browser.h"
#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/bridge/ios_forms_core.h"
#include "client/shell/bridge/ios_forms_ui.h"
#include "client/shell/ios_main.h"
#include "tests/support/fake_launcher.h"
#include "tests/support/queued_events.h"
#include "tests/support/task_loop.h"
#include "tests/support/trace_keeper.h"

namespace {

// Empties the ring and gives each message as its name and last argument. A null delegate is enough
// because Take only hands messages back and leaves dispatching to DequeueAll. Since reading
// consumes, a second call would see only newer messages.
std::vector<std::string> names(SlotRing& ring) {
    IOSIosAsync reader(nullptr, ring);
    std::vector<std::string> out;
    while (std::optional<FormsMessage> m = reader.Take())
        out.push_back(m->name + ":" + (m->args.empty() ? "" : m->args.back()));
    return out;
}

TEST(FormsCoreTest, AFreshRootQueuesThreeTextsThenItsCreation) {
    SlotRing ring;
    ios_async queue(ring);
    ios_forms forms(queue);
    EXPECT_EQ(forms.Capacity(), 128u);
    EXPECT_EQ(forms.Id(), 0);
    EXPECT_EQ(ios_forms::Instance(), &forms);
    EXPECT_EQ(names(ring),
              (std::vector<std::string>{
                  "forms_add_localized_text:Phone account not enabled ! Click here to repair !",
                  "forms_add_localized_text:Smartphone restart needed if incoming calls do not ring !",
                  "forms_add_localized_text:Overlaying permission needed ! Click here to grant !", "forms_create:0"}));
}

// Counts destructor runs in a variable outside the object, so a test can tell one deletion from
// two once the object itself is gone.
class Counted : public FormsCoreObject {
public:
    explicit Counted(int* deleted) : deleted(deleted) {}
    ~Counted() override { (*deleted)++; }
    int* deleted;
};

TEST(FormsCoreTest, The129thCellDoublesTheTable) {
    SlotRing ring;
    ios_async queue(ring);
    ios_forms forms(queue);
    int deleted = 0;
    // The root already holds cell 0, so 127 more objects get the ids 1 to 127 and fill the 128
    // cells exactly. The table must not grow until the next registration, which gets id 128 and
    // doubles it to 256.
    for (int i = 1; i < 128; i++) ASSERT_EQ(forms.Register(std::make_unique<Counted>(&deleted)), i);
    EXPECT_EQ(forms.Capacity(), 128u);
    EXPECT_EQ(forms.Register(std::make_unique<Counted>(&deleted)), 128);
    EXPECT_EQ(forms.Capacity(), 256u);
    EXPECT_EQ(forms.Register(std::make_unique<Counted>(&deleted)), 129);
}

// Event 39 deleted the object and kept its cell, so a second one deleted it again.
TEST(FormsCoreTest, DestroyingAnObjectFreesItsCellOnceAndIgnoresIdsNotInUse) {
    SlotRing up, down;
    ios_async queue(up);
    ios_forms forms(queue);
    int deleted = 0;
    const int32_t id = forms.Register(std::make_unique<Counted>(&deleted));
    IOSIosEvent ui(down, [](uint32_t) {});
    ios_event core(down);
    // The first event deletes the object and the second finds its cell empty. Id 0 is the root,
    // which must survive, while -1 and 5000 lie outside the 128 cells.
    for (int32_t target : {id, id, 0, -1, 5000}) ui.Enqueue(IOS_EVENT_DESTROY_OBJECT, target);
    uint32_t at = 0;
    while (at != down.WritePosition()) at = ios_event_dispatch(core, at);
    // Dispatching returns the position after the event it handled but does not release the slots;
    // that happens here, once for all five events.
    core.Consumed(at);
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(forms.Object(id), nullptr);
    EXPECT_EQ(forms.Register(std::make_unique<Counted>(&deleted)), id); // the cell is free again
    EXPECT_EQ(ios_forms::Instance(), &forms);                           // the root stays
}

// Plays both roles the reader needs: it resolves object ids and receives the forms callbacks,
// logging each as one line of text. Every id resolves to the same forms object, so forms must be
// set before a ring is drained.
class Recorder : public IOSFormsDelegate, public IOSIosAsyncSignal {
public:
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t) override { return forms.get(); }
    void FormsSetLanguage() override { calls.push_back("language"); }
    void FormsSetFormsProperty(const char* key, const char* value) override {
        calls.push_back(std::string("property ") + key + "=" + value);
    }
    void FormsAddLocalNotification(const char* ref, int type, const char* title, const char* text,
                                   const char* smallIcon, const char*, const char*, const char*, const char*,
                                   const char*, const char* link) override {
        // Title, text, icon and link are appended without a null check, so the bridge has to
        // deliver an absent text as an empty string. The expected line "k,2,t,,,l" shows this for
        // text and icon.
        calls.push_back(std::string("notification ") + ref + "," + std::to_string(type) + "," + title + "," + text +
                        "," + smallIcon + "," + link);
    }
    void FormsVideoTranscode(int transcoder, int, int, int16_t sequenceDiff, SharedBytes frame, uint32_t length, int,
                             int, int, int, int from, int to) override {
        // The bytes are read only when there is a frame. An empty one is logged as (none),
        // whatever its length says.
        calls.push_back("transcode " + std::to_string(transcoder) + "," + std::to_string(sequenceDiff) + "," +
                        (frame.data ? std::string(reinterpret_cast<const char*>(frame.data), length) : "(none)") + "," +
                        std::to_string(from) + "," + std::to_string(to));
        kept.push_back(std::move(frame)); // the delegate holds its reference as long as it likes
    }
    void FormsCxReportNewIncomingCall(const char* uuid, const char* number, const char* name, const char*,
                                      const char* called, int flags) override {
        // Name and called number may arrive as null and are logged as (nil). The uuid and number
        // are used directly and must never be null.
        calls.push_back(std::string("incoming ") + uuid + "," + number + "," + (name ? name : "(nil)") + "," +
                        (called ? called : "(nil)") + "," + std::to_string(flags));
    }
    void FormsSetResize(const char* app, int width, int height) override {
        calls.push_back(std::string("resize ") + app + "," + std::to_string(width) + "x" + std::to_string(height));
    }
    void FormsMouseEvent(int x, int y, bool right, bool down) override {
        calls.push_back("mouse " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(right) +
                        std::to_string(down));
    }

    std::shared_ptr<IOSForms> forms;
    std::vector<std::string> calls;
    std::vector<SharedBytes> kept;
};

TEST(FormsBridgeTest, MessagesReachTheDelegateWithTheirArguments) {
    SlotRing up, down;
    ios_async queue(up);
    IOSIosEvent events(down, [](uint32_t) {});
    Recorder delegate;
    delegate.forms = IOSForms::Create(0, events);
    // The forms object is given a plain pointer back to the recorder that owns it, so the recorder
    // has to stay in place while messages are being delivered.
    delegate.forms->SetDelegate(&delegate);
    IOSIosAsync ui(&delegate, up);
    {
        ios_forms root(queue);
        forms_change_localized_text(queue, 6);
        forms_set_forms_property(queue, "FORMS/X", "1");
        forms_add_local_notification(queue, "k", 2, "t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     "l");
        // The sequence difference of 70000 does not fit the callback's 16-bit parameter and
        // arrives as 70000 - 65536 = 4464.
        forms_video_transcode(queue, 3, 0, 0, 70000, SharedBytes::Copy("FRAME", 5), 0, 0, 0, 0, 1, 2);
        // The five booleans are packed into one integer. True, false, true, false, true sets bits
        // 0, 2 and 4, giving 1 + 4 + 16 = 21.
        forms_cx_report_new_incoming_call(queue, "u", "12", nullptr, nullptr, nullptr, true, false, true, false, true);
        forms_set_resize(queue, "app", 800, 600);
        // The recorder writes the two booleans side by side, so the 10 in the expected line means
        // right is true and down is false, not the number ten.
        forms_mouse_event(queue, 1, 2, true, false);
        forms_change_localized_text(queue, 6); // a fourth message 2 starts over at entry 0
    }
    ui.DequeueAll();
    // The root's text messages leave no line of their own here; their effect is checked through
    // LocalizedTexts below. Each of the two language changes gives one "language".
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"language", "property FORMS/X=1", "notification k,2,t,,,l",
                                                        "transcode 3,4464,FRAME,1,2", "incoming u,12,(nil),(nil),21",
                                                        "resize app,800x600", "mouse 1,2,10", "language"}));
    EXPECT_EQ(delegate.forms->LocalizedTexts().size(), 3u);
    EXPECT_EQ(delegate.forms->LocalizedTextsGet(0), "Phone account not enabled ! Click here to repair !");
    // Index 3 is one past the last text and gives none instead of failing.
    EXPECT_EQ(delegate.forms->LocalizedTextsGet(3), std::nullopt);
    ASSERT_EQ(delegate.kept.size(), 1u);
    // The ring has been drained by now, so the bytes are still readable only because the delegate
    // kept its reference.
    ASSERT_NE(delegate.kept[0].data, nullptr);
    EXPECT_EQ(delegate.kept[0].data[0], 'F');
}

// The frame the core posts reaches the delegate in its own buffer: the bridge adds a reference, never a
// copy, and the buffer is released once, when the delegate and the core have both let go of it.
TEST(FormsBridgeTest, AVideoFrameReachesTheDelegateByReferenceAndIsReleasedOnce) {
    SlotRing up, down;
    ios_async queue(up);
    IOSIosEvent events(down, [](uint32_t) {});
    Recorder delegate;
    delegate.forms = IOSForms::Create(0, events);
    delegate.forms->SetDelegate(&delegate);
    IOSIosAsync ui(&delegate, up);
    int released = 0;
    // The buffer holds 460800 bytes. Its address is remembered so that delivery can be checked by
    // identity, since a copy with equal contents would pass a plain comparison. The deleter counts
    // releases and must free the string itself, because a custom deleter replaces the default
    // delete.
    auto* frame = new std::string(640 * 480 * 3 / 2, 'Y');
    const uint8_t* const bytes = reinterpret_cast<const uint8_t*>(frame->data());
    std::shared_ptr<const std::string> owner(frame, [&released](const std::string* s) {
        released++;
        delete s;
    });
    forms_video_transcode(queue, 3, 9000, 3000, 0, SharedBytes::Of(owner), 640, 480, 640, 0, 0, 1);
    // An empty frame takes the same path and must reach the delegate as a null pointer, not be
    // dropped.
    forms_video_transcode(queue, 3, 0, 0, 0, SharedBytes(), 0, 0, 0, 0, 0, 1); // the end of the session
    EXPECT_EQ(owner.use_count(), 2);                                           // the core's and the queue's
    ui.DequeueAll();
    ASSERT_EQ(delegate.kept.size(), 2u);
    EXPECT_EQ(delegate.kept[0].data, bytes);
    EXPECT_EQ(delegate.kept[0].length, 640u * 480u * 3u / 2u);
    EXPECT_EQ(delegate.kept[1].data, nullptr);
    EXPECT_EQ(delegate.calls.back(), "transcode 3,0,(none),0,1");
    queue.Put(FORMS_CREATE, {0});    // the writer passes the claimed slot: nothing of it left to release
    EXPECT_EQ(owner.use_count(), 2); // the core's and the delegate's
    // The core lets go first. The delegate's reference alone must keep the buffer alive until kept
    // is cleared, which is when the count goes from 0 to 1.
    owner.reset();
    EXPECT_EQ(released, 0);
    delegate.kept.clear();
    EXPECT_EQ(released, 1);
    ui.DequeueAll();
}

TEST(FormsBridgeTest, PhoneListMessagesAnswerWithTheirEvents) {
    SlotRing up, down;
    ios_async queue(up);
    IOSIosEvent events(down, [](uint32_t) {});
    Recorder delegate;
    delegate.forms = IOSForms::Create(0, events);
    // SetDelegate is not called in this test: the answers go straight into the event ring and do
    // not depend on a forms delegate.
    IOSIosAsync ui(&delegate, up);
    queue.Put(FORMS_PHONELIST_IMPORT, {0, true});
    queue.Put(FORMS_PHONELIST_LOOP, {0});
    queue.Put(FORMS_PHONELIST_EXPORT, {0, 1, 2, "a", 3, "b", false});
    ui.DequeueAll();
    // Three messages produce just two events, and both carry 0, the object id that came first in
    // each message.
    EXPECT_EQ(queued_events(down), (std::vector<std::string>{"29|0|-1", "30|0"}));
}

TEST(FormsBridgeTest, NativeIdsAreNegativeAndReused) {
    SlotRing down;
    IOSIosEvent events(down, [](uint32_t) {});
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    auto a = std::make_shared<IOSFormsObject>(), b = std::make_shared<IOSFormsObject>();
    // Native ids count down from -1, which keeps them apart from the core's ids that start at 0
    // and count up.
    EXPECT_EQ(forms->NewId(a), -1);
    EXPECT_EQ(forms->NewId(b), -2);
    EXPECT_EQ(forms->IdObj(-2), b);
    forms->FreeId(-1);
    forms->FreeId(-1); // not in use any more: ignored, the free list stays sound
    EXPECT_EQ(forms->IdObj(-1), nullptr);
    // The freed id is handed out before a new one. It goes to b, which still holds -2: the table
    // does not mind one object under two ids.
    EXPECT_EQ(forms->NewId(b), -1);
    // Had the second FreeId(-1) put the id on the free list again, this call would return -1 and
    // two objects would share it. Getting -3 proves the list held it once.
    EXPECT_EQ(forms->NewId(a), -3);
    // core ids: padded with none
    auto c = std::make_shared<IOSFormsObject>();
    forms->SetIdObj(3, c);
    EXPECT_EQ(forms->GetIdObj(1), nullptr);
    EXPECT_EQ(forms->GetIdObj(3), c);
    // Id 0 is the forms object itself, present without any SetIdObj call.
    EXPECT_EQ(forms->GetIdObj(0), forms);
    auto d = std::make_shared<IOSFormsObject>();
    forms->Adopt(d);
    // Adopt picks a native id and also stores it in the object. As -1 to -3 are taken, the next is
    // -4.
    EXPECT_EQ(d->ObjId(), -4);
    // The object can be looked up under id 0 in its own table. If that entry owned it, dropping
    // the last outside pointer would never destroy it.
    std::weak_ptr<IOSForms> gone = forms;
    forms.reset();
    EXPECT_TRUE(gone.expired()); // its own registration does not keep it alive
}

TEST(FormsBridgeTest, PushTokenTexts) {
    const std::vector<uint8_t> token = {0x00, 0xab, 0x10}, voip = {0xff};
    // Each token becomes a four-character prefix and then its bytes as two lower-case hex digits,
    // so 00 ab 10 gives 00ab10 after 004c. With both present the VoIP token comes first and one
    // space separates them; a null token adds neither prefix nor space.
    EXPECT_EQ(forms_push_token_text(&token, nullptr), "004c00ab10");
    EXPECT_EQ(forms_push_token_text(nullptr, &voip), "0049ff");
    EXPECT_EQ(forms_push_token_text(&token, &voip), "0049ff 004c00ab10");
    EXPECT_EQ(forms_push_token_text(nullptr, nullptr), "");
}

// A number or name holding a line feed shifted the dial value's fields.
TEST(FormsBridgeTest, DialEventsRefuseControlCharacters) {
    SlotRing down;
    IOSIosEvent events(down, [](uint32_t) {});
    std::shared_ptr<IOSForms> forms = IOSForms::Create(0, events);
    // A dial value is three fields joined by line feeds: target, name and a final number. A null
    // name still keeps its place as an empty field, hence "123\n\n1".
    EXPECT_TRUE(forms->EventDialNumber("123", nullptr, 1));
    // The escaped %0A consists of ordinary characters, so it is accepted and passed on undecoded.
    // Only a real control character would break the field layout.
    EXPECT_TRUE(forms->EventDialSip("sip:a%0Ab@x", "Ann", 0));
    EXPECT_FALSE(forms->EventDialNumber("12\n3", nullptr, 0));
    EXPECT_FALSE(forms->EventDialNumber("123", "Ann\nBob", 0));
    EXPECT_FALSE(forms->EventDialSip("sip:a\nb@x", nullptr, 0));
    EXPECT_FALSE(forms->EventDialNumber("123\r", nullptr, 0));
    forms->EventHeadsetPlugged(true);
    // Two null tokens still post the event, with an empty value. The four refused dials above
    // return false and post nothing, so the list holds only two dial entries.
    forms->EventPushToken(nullptr, nullptr);
    forms->Trc("line");
    EXPECT_EQ(queued_events(down),
              (std::vector<std::string>{"1|PHONE/DIAL-NUMBER|123\n\n1", "1|PHONE/DIAL-SIP|sip:a%0Ab@x\nAnn\n0",
                                        "1|DSP/HEADSET-PLUGGED|1", "1|PHONE/PUSH-TOKEN|", "0|line"}));
}

// ---- every handler against the core entry point it names -----------------------------------------

class HandlerTest : public ::testing::Test {
protected:
    // Tracing starts first so that it covers the set-up as well. The browser is built on a raw
    // pointer to the platform, so it comes after it, and TearDown destroys them in reverse.
    void SetUp() override {
        TraceKeeper::Start();
        platform = std::make_unique<ios_main>(loop.get(), folder.path);
        browser = std::make_unique<Browser>(loop.get(), platform.get(), nullptr, folder.path);
        browser->AddLauncherApi(&launcher);
    }
    void TearDown() override {
        browser.reset();
        platform.reset();
        TraceKeeper::Stop();
        // The sinks are shared by the whole process. A test fills them with lambdas that capture
        // its local variables by reference, so they must be cleared before another test can
        // trigger them.
        ios_event_sinks() = IosEventSinks();
    }
    // Starts at the ring's read position, so it continues where the previous run stopped, and
    // gives back the slots after each event. The write position is read again on every pass, so an
    // event queued by a handler is run too.
    void Run() {
        uint32_t at = ring.ReadPosition();
        while (at != ring.WritePosition()) {
            at = ios_event_dispatch(core, at);
            core.Consumed(at);
        }
    }

    TaskLoop loop;
    TempFolder folder;
    std::unique_ptr<ios_main> platform;
    std::unique_ptr<Browser> browser;
    RecordingLauncher launcher;
    // Must stay above ui and core, which are both constructed over it and attached to opposite
    // ends of it.
    SlotRing ring;
    IOSIosEvent ui{ring, [](uint32_t) {}};
    ios_event core{ring};
};

TEST_F(HandlerTest, EachEventReachesItsEntryPoint) {
    // The posting function receives the event queue as a parameter, so the table needs no captures
    // and can be constant.
    struct Case {
        std::function<void(IOSIosEvent&)> post;
        std::string trace;
    };
    // Most rows name an entry point and the argument it should trace. Some pin down how a value is
    // converted: SHOWN-LOCKED "2" is traced as "1 1", an empty EARPIECE-PROXIMITY as "1 0", and
    // the ringing number 12345 is cut to its last three digits, 345, while the shorter 12 stays
    // whole.
    const std::vector<Case> cases = {
        {[](IOSIosEvent& q) { q.Enqueue(0, "a trace line"); }, "a trace line"},
        {[](IOSIosEvent& q) { q.Enqueue(2, "n1"); }, "phone_local_notification_clicked n1"},
        {[](IOSIosEvent& q) { q.Enqueue(3, "n2"); }, "phone_local_notification_accept n2"},
        {[](IOSIosEvent& q) { q.Enqueue(4, "n3"); }, "phone_local_notification_reject n3"},
        {[](IOSIosEvent& q) { q.Enqueue(5, "n4", "reply"); }, "phone_local_notification_reply n4"},
        {[](IOSIosEvent& q) { q.Enqueue(17, true); }, "phone_cx_supported 1"},
        {[](IOSIosEvent& q) { q.Enqueue(18, "u", "12", "Ann", true); }, "phone_cx_start_call_action"},
        {[](IOSIosEvent& q) { q.Enqueue(19, "u"); }, "phone_cx_answer_call_action"},
        {[](IOSIosEvent& q) { q.Enqueue(20, "u", 7); }, "phone_cx_end_call_action 7"},
        {[](IOSIosEvent& q) { q.Enqueue(21, "u", true); }, "phone_cx_set_held_call_action 1"},
        {[](IOSIosEvent& q) { q.Enqueue(22, "u", false); }, "phone_cx_set_muted_call_action 0"},
        {[](IOSIosEvent& q) { q.Enqueue(23, "u", "v"); }, "phone_cx_set_group_call_action"},
        {[](IOSIosEvent& q) { q.Enqueue(24, "u", "12#"); }, "phone_cx_play_dtmf_call_action 12#"},
        {[](IOSIosEvent& q) { q.Enqueue(25, "u", 3); }, "phone_cx_call_error 3"},
        {[](IOSIosEvent& q) { q.Enqueue(26, "u"); }, "phone_cx_show_incoming_call_ui"},
        {[](IOSIosEvent& q) { q.Enqueue(27); }, "phone_wake_phone"},
        {[](IOSIosEvent& q) { q.Enqueue(36, "1", "dev"); }, "phone_cx_audio_route_changed dev"},
        {[](IOSIosEvent& q) { q.Enqueue(37, "u"); }, "phone_cx_check_incoming_call"},
        {[](IOSIosEvent& q) { q.Enqueue(38, "app://x"); }, "phone_open_permalink app://x"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/PUSH-TOKEN", "004cab"); }, "phone_set_push_token 004cab"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/PUSH-NOTIFICATION", ""); }, "phone_push_notification"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/EXPECT-TOUCHES", "0"); }, "phone_set_expect_touches 1 0"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/SHOWN-LOCKED", "2"); }, "phone_set_shown_locked 1 1"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "DSP/EARPIECE-PROXIMITY", ""); }, "phone_set_proximity 1 0"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/EXTERNAL-CALL-RINGING", "12345"); }, "External call ringing 345"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/EXTERNAL-CALL-IDLE", "12"); }, "External call idle 12"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/AUDIO-FOCUS-LOSS", "1"); }, "Audio focus loss 1"},
        {[](IOSIosEvent& q) { q.Enqueue(1, "PHONE/START-CHAT", "sip:a@b"); }, "phone_chat"},
    };
    for (const Case& c : cases) {
        // Without this, a line left by an earlier row could satisfy the check for a later one.
        TraceKeeper::Clear();
        c.post(ui);
        Run();
        EXPECT_TRUE(TraceKeeper::Has(c.trace)) << c.trace;
    }
}

TEST_F(HandlerTest, FlagsDialValuesAndTheLauncher) {
    // The value is read as a flag: "2" turns it on just as a 1 would, while "0" and an empty value
    // turn it off.
    for (const char* value : {"0", "", "2"}) {
        ui.Enqueue(1, "PHONE/ACTIVE-AFTER-CLOSE", value);
        Run();
        EXPECT_EQ(browser->Config().activeAfterClose.Value(), std::string(value) == "2") << value;
    }
    // The fields are split at the line feeds again. A number goes to the second launcher argument
    // and a SIP address to the first, and the recorder shows an absent argument as a dash.
    ui.Enqueue(1, "PHONE/DIAL-NUMBER", "123\n\n1");
    ui.Enqueue(1, "PHONE/DIAL-SIP", "sip:x@y\nAnn\n0");
    ui.Enqueue(1, "PHONE/EXTERNAL-CALL-OFFHOOK", "5");
    ui.Enqueue(33, true);
    // An unknown key must pass without a launcher call and without upsetting the events around it.
    ui.Enqueue(1, "PHONE/NO-SUCH-KEY", "1");
    Run();
    EXPECT_EQ(launcher.calls, (std::vector<std::string>{"StartCall -,123,-,1", "StartCall sip:x@y,-,Ann,0",
                                                        "SetGsmState 1,2", "SetAutoOffline 1,1"}));
    // the handlers that go to other subsystems
    std::vector<std::string> seen;
    ios_event_sinks().headsetPlugged = [&](bool on) { seen.push_back("plugged " + std::to_string(on)); };
    ios_event_sinks().webcamAdded = [&](const char* id, bool front, int orientation, const char* context,
                                        const char* description) {
        // A description posted as none reaches the sink as a null pointer, not as an empty string,
        // so it has to be checked before use.
        seen.push_back(std::string("added ") + id + "," + std::to_string(front) + "," + std::to_string(orientation) +
                       "," + context + "," + (description ? description : "(nil)"));
    };
    ios_event_sinks().webcamFailed = [&](const char* id, const char* context) {
        seen.push_back(std::string("failed ") + id + "," + context);
    };
    ios_event_sinks().shutdown = [&] { seen.push_back("shutdown"); };
    ui.Enqueue(1, "DSP/HEADSET-PLUGGED", "1");
    ui.Enqueue(6, "cam", true, 90, "0a", std::nullopt);
    // This event adds nothing to seen, and its buffers are empty. The failure event behind it
    // decodes correctly only if exactly the right number of slots is skipped.
    ui.Enqueue(10, "cam", 1, 2, 3, SharedBytes(), 4, 5, SharedBytes()); // steps over its slots
    ui.Enqueue(9, "cam", "0b");
    ui.Enqueue(1, "CPU/SHUTDOWN", "");
    Run();
    EXPECT_EQ(seen, (std::vector<std::string>{"plugged 1", "added cam,1,90,0a,(nil)", "failed cam,0b", "shutdown"}));
}

TEST_F(HandlerTest, SearchContinuationAnswersWithMessage14ForObject0) {
    // With no ring passed, the reader uses a default one that the core also writes to. It is
    // emptied first because messages may already be waiting there, and the test must take only the
    // answer to its own event.
    IOSIosAsync(nullptr).DequeueAll();
    ui.Enqueue(IOS_EVENT_CONTACTS_SEARCH_MORE);
    Run();
    std::optional<FormsMessage> m = IOSIosAsync(nullptr).Take();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "forms_contacts_search_more");
    EXPECT_EQ(m->args, (std::vector<std::string>{"0"}));
    // Exactly one answer is expected, so the ring has to be empty after the first Take.
    EXPECT_FALSE(IOSIosAsync(nullptr).Take());
}

} // namespace
