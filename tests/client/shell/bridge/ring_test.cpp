/*
 * Exercises the message rings between the core thread and the UI thread, in both directions. A
 * writer lays a message out as an index slot followed by the argument slots its signature asks
 * for, then moves the write position; the reader takes the arguments in that same order and moves
 * the read position. What passed slots own stays there until a later post by the writer reclaims
 * it, and messages that do not fit wait on the writer's side until a flush finds room. The last
 * group of tests runs the two ends on separate threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/shell/bridge/ios_async.h"
#include "client/shell/bridge/ios_event.h"
#include "client/shell/ios_debug.h"
#include "client/shell/ios_main.h"
#include "tests/support/task_loop.h"

namespace {

// ---- core to UI -------------------------------------------------------------------------------

// Reads each message with the getters its test gives and writes down what it read.
class Reader : public IOSFormsReceiver, public IOSIosAsyncSignal {
public:
    // Returning itself for each id routes all messages to Receive, while ids keeps what each was
    // addressed to.
    IOSFormsReceiver* IosAsyncGetIdObj(int32_t id) override {
        ids.push_back(id);
        return this;
    }
    void Receive(uint32_t index, IOSIosAsync& q) override {
        indexes.push_back(index);
        // Without a read function the arguments stay unread, and the queue still has to step over
        // them to the next message.
        if (read) read(index, q);
    }
    std::function<void(uint32_t, IOSIosAsync&)> read;
    std::vector<int32_t> ids;
    std::vector<uint32_t> indexes;
};

std::string text(const FormsText& t) {
    // Keeps an absent text apart from an empty one in the expected lists.
    return t ? std::string(t.get()) : std::string("(null)");
}

TEST(SlotRingTest, EveryLetterOfTheCoreToUiQueue) {
    SlotRing ring;
    ios_async core(ring);
    Reader reader;
    IOSIosAsync ui(&reader, ring);
    // The NUL inside and the explicit length show that bytes travel by length, not as a C string.
    const auto frame = std::make_shared<const std::string>(std::string("\1\2\3\0\5", 5));
    std::vector<std::string> got;
    SharedBytes claimed;
    reader.read = [&](uint32_t index, IOSIosAsync& q) {
        if (index == FORMS_START_WEBCAM) { // AAIIZ after the id
            got.push_back(text(q.GetString()));
            got.push_back(text(q.GetString()));
            got.push_back(std::to_string(q.GetInt()));
            got.push_back(std::to_string(q.GetInt()));
            got.push_back(q.GetBool() ? "yes" : "no");
        } else if (index == FORMS_VIDEO_TRANSCODE) { // IIIIBIIIIII
            for (int i = 0; i < 4; i++) got.push_back(std::to_string(q.GetInt()));
            uint32_t length = 0;
            // Claiming moves the queue's reference to the caller, so the bytes outlive the slots
            // they came in.
            claimed = q.ClaimByteArray(&length);
            got.push_back(std::string(reinterpret_cast<const char*>(claimed.data), length));
            for (int i = 0; i < 6; i++) got.push_back(std::to_string(q.GetInt()));
        } else if (index == FORMS_CX_USE) { // ZAZII
            got.push_back(q.GetBool() ? "yes" : "no");
            got.push_back(text(q.GetString()));
            got.push_back(q.GetBool() ? "yes" : "no");
            got.push_back(std::to_string(q.GetInt()));
            got.push_back(std::to_string(q.GetInt()));
        }
    };
    // 7 is the receiver's id. The nullptr has to arrive as an absent text and the 5 as a true
    // flag.
    core.Put(FORMS_START_WEBCAM, {7, "cam", nullptr, 640, -1, 5});
    core.Put(FORMS_VIDEO_TRANSCODE, {0, 1, 2, 3, -4, SharedBytes::Of(frame), 5, 6, 7, 8, 9, 10});
    // -1 and 2 both read back as true: a Z keeps only whether the value was nonzero.
    core.Put(FORMS_CX_USE, {0, -1, "", 2, 1, 2});
    core.Put(FORMS_CREATE, {0}); // signature "I": two slots, nothing more read
    // Each message takes an index slot and one slot per letter, the id included, but B takes two:
    // FORMS_VIDEO_TRANSCODE has 1 + 1 + 4 + 2 + 6 = 14.
    EXPECT_EQ(ring.WritePosition(), 7u + 14u + 7u + 2u);
    EXPECT_EQ(ui.DequeueAll(), 4u);
    EXPECT_FALSE(ui.Dequeue()); // empty: nothing changes
    EXPECT_EQ(ring.ReadPosition(), ring.WritePosition());
    EXPECT_EQ(reader.ids, (std::vector<int32_t>{7, 0, 0, 0}));
    EXPECT_EQ(reader.indexes,
              (std::vector<uint32_t>{FORMS_START_WEBCAM, FORMS_VIDEO_TRANSCODE, FORMS_CX_USE, FORMS_CREATE}));
    EXPECT_EQ(got, (std::vector<std::string>{"cam", "(null)", "640", "-1", "yes", "1",   "2", "3",   "-4", *frame, "5",
                                             "6",   "7",      "8",   "9",  "10",  "yes", "",  "yes", "1",  "2"}));
    // the claimed reference is the reader's: the next post does not release it again
    core.Put(FORMS_CREATE, {0});
    EXPECT_EQ(claimed.data, reinterpret_cast<const uint8_t*>(frame->data())); // the posted bytes, not a copy
    // The two holders are frame itself and claimed; the post above took neither away.
    EXPECT_EQ(frame.use_count(), 2);
    claimed = SharedBytes();
    EXPECT_EQ(frame.use_count(), 1);
}

TEST(SlotRingTest, CopiesNobodyTookAreReleasedByTheNextPostAfterTheReaderPassedThem) {
    SlotRing ring;
    ios_async core(ring);
    Reader reader;
    IOSIosAsync ui(&reader, ring);
    const auto bytes = std::make_shared<const std::string>("\x09\x08\x07");
    reader.read = [&](uint32_t index, IOSIosAsync& q) {
        if (index != FORMS_VIDEO_TRANSCODE) return;
        for (int i = 0; i < 4; i++) q.GetInt();
        uint32_t length;
        EXPECT_EQ(q.GetByteArray(&length), reinterpret_cast<const uint8_t*>(bytes->data())); // left with the queue
        EXPECT_EQ(length, 3u);
    };
    core.Put(FORMS_VIDEO_TRANSCODE, {0, 0, 0, 0, 0, SharedBytes::Of(bytes), 0, 0, 0, 0, 0, 0});
    core.Put(FORMS_SET_FOCUS, {0, "app", "title"}); // not read by its receiver
    // The first message fills slots 0 to 13: index, id, four integers at 2 to 5, then its bytes
    // from 6. The second has its index at 14, its id at 15 and "app" at 16.
    const uint32_t frameSlot = 6, appSlot = 16;
    EXPECT_NE(ring.Slot(frameSlot), 0u);
    EXPECT_NE(ring.Slot(appSlot), 0u);
    ASSERT_EQ(ui.DequeueAll(), 2u);
    EXPECT_NE(ring.Slot(frameSlot), 0u); // until the writer comes by
    EXPECT_EQ(bytes.use_count(), 2);
    // Reclaiming happens inside Put, before or beside its own work, so the smallest message is
    // enough to clear the slots the reader has passed and drop their references.
    core.Put(FORMS_CREATE, {0});
    EXPECT_EQ(ring.Slot(frameSlot), 0u);
    EXPECT_EQ(ring.Slot(appSlot), 0u);
    EXPECT_EQ(bytes.use_count(), 1);
}

// A frame's buffer counted by its deleter: the bytes are never copied on the way, and the buffer goes
// exactly once, when its last holder lets go, whichever way its message went.
TEST(SlotRingTest, AFramesBufferIsReleasedOnceWhicheverWayItsMessageGoes) {
    // The first two ways are dequeued. The other three end with the queue destroyed while the
    // frame lies unread in the ring, while it still waits outside for room, or after its post was
    // refused.
    enum Way { CLAIMED, READ_UNCLAIMED, NOT_READ, WAITING_FOR_ROOM, WRONG_ARGUMENTS };
    for (Way way : {CLAIMED, READ_UNCLAIMED, NOT_READ, WAITING_FOR_ROOM, WRONG_ARGUMENTS}) {
        SCOPED_TRACE(way);
        int released = 0;
        const uint8_t* seen = nullptr;
        // Declared outside the block so that a claimed buffer outlives the ring, the writer and
        // the reader.
        SharedBytes kept;
        {
            auto* frame = new std::vector<uint8_t>(64 * 1024, uint8_t(0x5a));
            const uint8_t* const bytes = frame->data();
            // A shared_ptr runs its deleter when the last holder lets go, so released counts the
            // end of the buffer and not each dropped reference.
            std::shared_ptr<const void> owner(frame, [&released](const std::vector<uint8_t>* v) {
                released++;
                delete v;
            });
            SlotRing ring;
            ios_async core(ring);
            Reader reader;
            IOSIosAsync ui(&reader, ring);
            reader.read = [&](uint32_t index, IOSIosAsync& q) {
                if (index != FORMS_VIDEO_TRANSCODE) return;
                for (int i = 0; i < 4; i++) q.GetInt();
                uint32_t length = 0;
                if (way == CLAIMED) {
                    kept = q.ClaimByteArray(&length);
                    seen = kept.data;
                } else {
                    seen = q.GetByteArray(&length);
                }
                EXPECT_EQ(length, 64u * 1024u);
            };
            // 5458 messages of 3 slots leave 9 free, fewer than 14. One of the 16384 slots stays
            // unused, because equal read and write positions mean an empty ring.
            if (way == WAITING_FOR_ROOM) // 16374 of the 16383 slots taken: the frame's 14 wait
                for (int i = 0; i < 5458; i++) core.Put(FORMS_SET_OFFLINE, {0, i});
            const SharedBytes posted{owner, bytes, 64 * 1024};
            // Bytes passed without an owner do not match the signature's B, so this post is
            // dropped whole: nothing waits and no reference is taken.
            if (way == WRONG_ARGUMENTS)
                core.Put(FORMS_VIDEO_TRANSCODE, {0, 1, 2, 3, 4, AsyncArg::Bytes(bytes, 64 * 1024), 5, 6, 7, 8, 9, 10});
            else
                core.Put(FORMS_VIDEO_TRANSCODE, {0, 1, 2, 3, 4, posted, 5, 6, 7, 8, 9, 10});
            EXPECT_EQ(owner.use_count(), way == WRONG_ARGUMENTS ? 2 : 3); // the test's two and the queue's
            if (way == CLAIMED || way == READ_UNCLAIMED) {
                EXPECT_EQ(ui.DequeueAll(), 1u);
                EXPECT_EQ(seen, bytes); // the consumer reads the posted buffer itself
                core.Put(FORMS_CREATE, {0});
                // After the post above, a claimed frame is held by owner, posted and kept. An
                // unclaimed one has lost the queue's share and is down to owner and posted.
                EXPECT_EQ(owner.use_count(), way == CLAIMED ? 3 : 2);
            }
            EXPECT_EQ(core.Waiting(), way == WAITING_FOR_ROOM ? 1u : 0u);
            owner.reset();
            // posted still holds its share until the block ends, so no way may have released the
            // buffer yet.
            EXPECT_EQ(released, 0);
        } // the queue goes: what it still holds goes with it
        // With posted and the queue gone, kept is the only possible holder left, and it holds
        // something only in the CLAIMED run.
        EXPECT_EQ(released, way == CLAIMED ? 0 : 1);
        kept = SharedBytes();
        EXPECT_EQ(released, 1);
    }
}

TEST(SlotRingTest, AMessageRunningPastTheLastSlotGoesOnAtSlotZero) {
    SlotRing ring;
    ios_async core(ring);
    Reader reader;
    IOSIosAsync ui(&reader, ring);
    // 8190 messages of two slots bring both positions to 16380. The next message needs six, so its
    // index, id, "a" and "b" take 16380 to 16383, and "c" and "d" take 0 and 1.
    for (int i = 0; i < 8190; i++) core.Put(FORMS_CREATE, {0});
    ASSERT_EQ(ui.DequeueAll(), 8190u);
    ASSERT_EQ(ring.WritePosition(), 16380u);
    std::vector<std::string> got;
    reader.read = [&](uint32_t, IOSIosAsync& q) {
        got.push_back(text(q.GetString()));
        got.push_back(text(q.GetString()));
        got.push_back(text(q.GetString()));
        got.push_back(text(q.GetString()));
    };
    core.Put(FORMS_WEBSERVER_STARTED, {0, "a", "b", "c", "d"});
    EXPECT_EQ(ring.WritePosition(), 2u);
    EXPECT_EQ(ui.DequeueAll(), 1u);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d"}));
}

// A producer far ahead of the reader overwrote unread slots; now what does not fit waits.
TEST(SlotRingTest, AProducerFarAheadWaitsInsteadOfOverwriting) {
    SlotRing ring;
    ios_async core(ring);
    Reader reader;
    IOSIosAsync ui(&reader, ring);
    std::vector<int> got;
    reader.read = [&](uint32_t, IOSIosAsync& q) { got.push_back(q.GetInt()); };
    const int total = 20000; // 3 slots each: 60000 slots, far beyond the ring
    for (int i = 0; i < total; i++) core.Put(FORMS_SET_OFFLINE, {0, i});
    // Nothing is read during the loop above, so at most 16383 / 3 = 5461 messages can be in the
    // ring; the rest have to be waiting.
    EXPECT_GT(core.Waiting(), 0u);
    while (int(got.size()) < total) {
        // Each round empties the ring, then Flush moves waiting messages into the freed slots.
        // Without the Flush the next DequeueAll would return 0 and stop the test.
        ASSERT_GT(ui.DequeueAll(), 0u);
        core.Flush();
    }
    EXPECT_EQ(core.Waiting(), 0u);
    ASSERT_EQ(got.size(), size_t(total));
    for (int i = 0; i < total; i++) ASSERT_EQ(got[size_t(i)], i);
}

TEST(SlotRingTest, TenPostsInOnePassGiveOneSignal) {
    // Static storage lets the lambda below count without a capture. The reset matters when the
    // test is repeated in one process, where the old count would still be there.
    static std::atomic<int> signals{0};
    signals = 0;
    ios_async_set_signal([] { signals++; });
    TaskLoop loop;
    TempFolder folder;
    {
        ios_main platform(loop.get(), folder.path);
        // A first pass gets any signal owed for earlier posts out of the way, so that before is
        // read in a settled state.
        platform.BeforePoll(0);
        const int before = signals;
        for (int i = 0; i < 10; i++) platform.SetOffline(i);
        platform.BeforePoll(0);
        // This second pass finds nothing new since the last one and must not signal again.
        platform.BeforePoll(0);
        EXPECT_EQ(signals - before, 1);
    }
    // Both the signal and the default ring outlive this test: the signal is taken out, and a
    // reader without a receiver drains what the platform posted, so later tests start clean.
    ios_async_set_signal(nullptr);
    IOSIosAsync(nullptr).DequeueAll();
}

TEST(SlotRingDeathTest, AMessageIndexOutsideTheTableStopsTheProcess) {
    SlotRing ring;
    // The table's size is the first index outside it. It is written straight into the slot, past
    // the writer, and published as a message of two slots.
    ring.Slot(0) = IOS_ASYNC_MESSAGES;
    ring.PublishWrite(2);
    IOSIosAsync ui(nullptr, ring);
    // The statement runs in a child process, so registering the debug handler there leaves this
    // process as it was.
    EXPECT_DEATH(
        {
            ios_debug_register();
            ui.Dequeue();
        },
        "FATAL .*forms_add_localized_text");
}

// ---- UI to core -------------------------------------------------------------------------------

// The core's side over a ring of the test's own.
struct EventPair {
    // Declared before ui and core, which both work on it: members are destroyed in reverse order,
    // so the ring goes after them.
    SlotRing ring;
    std::vector<uint32_t> wakes;
    // The callback is given the write position after the post, which wakes keeps for the tests to
    // compare.
    IOSIosEvent ui{ring, [this](uint32_t position) { wakes.push_back(position); }};
    ios_event core{ring};

    // Runs all queued events and returns their number. Dispatch runs one event and gives the
    // position after it; only then does Consumed publish that position. Published earlier, it
    // would let the writer free a text that a sink is still reading.
    size_t RunAll() {
        size_t n = 0;
        uint32_t at = ring.ReadPosition();
        while (at != ring.WritePosition()) {
            at = ios_event_dispatch(core, at);
            core.Consumed(at);
            n++;
        }
        return n;
    }
};

class SinksTest : public ::testing::Test {
protected:
    // The sinks are shared by the whole process, and the tests fill them with lambdas that refer
    // to their own local variables. Left in place, such a lambda would be called by a later test
    // after those variables are gone.
    void TearDown() override { ios_event_sinks() = IosEventSinks(); }
};

using SlotRingEventTest = SinksTest;

TEST_F(SlotRingEventTest, EventTwelveAtSlot16380SpansTheEndAndTheStart) {
    EventPair q;
    for (int i = 0; i < 8190; i++) q.ui.Enqueue(IOS_EVENT_PHONELIST_LOOP, i); // two slots each
    ASSERT_EQ(q.RunAll(), 8190u);
    ASSERT_EQ(q.ring.WritePosition(), 16380u);
    std::string got;
    ios_event_sinks().videoTranscoderResult = [&](int t, int ts, int d, int16_t seq, uint32_t length,
                                                  const uint8_t* data, int w, int h, int stride, int flags) {
        got = std::to_string(t) + "," + std::to_string(ts) + "," + std::to_string(d) + "," + std::to_string(seq) + "," +
              std::string(reinterpret_cast<const char*>(data), length) + "," + std::to_string(w) + "," +
              std::to_string(h) + "," + std::to_string(stride) + "," + std::to_string(flags);
    };
    auto frame = std::make_shared<const std::string>("xxHELLOyy");
    // Offset 2 and length 5 cut HELLO out of the ten bytes. 70000 does not fit into 16 bits and
    // arrives as 70000 - 65536 = 4464.
    q.ui.Enqueue(IOS_EVENT_VIDEO_TRANSCODE_RESULT, 1, 2, 3, 70000, 2, 5, SharedBytes::Of(frame), 640, 480, 704, 9);
    // The event takes 14 slots: 16380 + 14 = 16394, and less the ring's 16384 that is 10.
    EXPECT_EQ(q.ring.WritePosition(), 10u); // 16380-16383 and 0-9
    EXPECT_EQ(q.wakes.back(), 10u);
    EXPECT_EQ(q.RunAll(), 1u);
    EXPECT_EQ(got, "1,2,3,4464,HELLO,640,480,704,9"); // the difference as a signed 16-bit value
    // absent data reaches the core as a null pointer
    const uint8_t* seen = reinterpret_cast<const uint8_t*>(1);
    ios_event_sinks().videoTranscoderResult = [&](int, int, int, int16_t, uint32_t, const uint8_t* data, int, int, int,
                                                  int) { seen = data; };
    q.ui.Enqueue(IOS_EVENT_VIDEO_TRANSCODE_RESULT, 1, 2, 3, 4, 0, 0, SharedBytes(), 0, 0, 0, 0);
    q.RunAll();
    EXPECT_EQ(seen, nullptr);
}

TEST_F(SlotRingEventTest, LettersAsTheyLieInTheSlots) {
    EventPair q;
    q.ui.Enqueue(IOS_EVENT_TRACE, std::nullopt); // none: both slots 0
    EXPECT_EQ(q.ring.Slot(1), 0u);
    EXPECT_EQ(q.ring.Slot(2), 0u);
    q.ui.Enqueue(17, 5); // Z of 5
    // Only the low byte is compared. 5 and the -1 below are both stored as 1, so any nonzero
    // argument reaches the core in one form.
    EXPECT_EQ(q.ring.Slot(4) & 0xFF, 1u);
    q.ui.Enqueue(17, -1);
    EXPECT_EQ(q.ring.Slot(6) & 0xFF, 1u);
    q.ui.Enqueue(IOS_EVENT_CONTACTS_SEARCH_MORE); // empty signature: one slot
    EXPECT_EQ(q.ring.WritePosition(), 8u);
    q.ui.Enqueue(IOS_EVENT_TRACE, "text");
    // This event starts at slot 8, so its text has slots 9 and 10, and the second of them is the
    // address of the characters.
    EXPECT_STREQ(reinterpret_cast<const char*>(q.ring.Slot(10)), "text");
    // a mismatching argument list drops the event
    q.ui.Enqueue(IOS_EVENT_TRACE, 5);
    EXPECT_EQ(q.ring.WritePosition(), 11u);
    q.RunAll();
}

TEST_F(SlotRingEventTest, ATextIsFreedByTheFirstPostAfterTheCoreRanItsEvent) {
    EventPair q;
    q.ui.Enqueue(IOS_EVENT_TRACE, "kept while the core reads");
    ASSERT_NE(q.ring.Slot(1), 0u);
    ASSERT_EQ(q.RunAll(), 1u);
    EXPECT_NE(q.ring.Slot(1), 0u); // the core may still read it until the writer comes by
    auto shared = std::make_shared<const std::string>("shared");
    q.ui.Enqueue(IOS_EVENT_WEBSERVER_GET_DATA, "ctx", true, 0, 6, SharedBytes::Of(shared));
    // The new event starts at slot 3 and does not write to slot 1, so the 0 comes from the reclaim
    // that the post carries out.
    EXPECT_EQ(q.ring.Slot(1), 0u);
    EXPECT_EQ(shared.use_count(), 2); // the queue holds its own reference
    q.RunAll();
    // Again any post will do: it passes the slots of the event that has just run and gives up the
    // queue's reference to shared.
    q.ui.Enqueue(IOS_EVENT_CONTACTS_SEARCH_MORE);
    EXPECT_EQ(shared.use_count(), 1);
    q.RunAll();
}

TEST_F(SlotRingEventTest, AHandedBufferIsReleasedOnceByItsHandler) {
    EventPair q;
    int released = 0;
    uint8_t pixels[16] = {};
    // The unique_ptr hands the buffer over to the event; the lambda is called when the buffer is
    // released.
    q.ui.Enqueue(IOS_EVENT_SCREEN_CAPTURE_SAMPLE, 1, 2, 3,
                 std::make_unique<HandedBuffer>(pixels, 16, [&] { released++; }), 4, 5, 6, 7);
    EXPECT_EQ(released, 0);
    // No sink is set for this event, yet running it must release the buffer all the same.
    q.RunAll();
    EXPECT_EQ(released, 1);
    // This post reclaims the slots of the event before it and must not release the buffer a second
    // time.
    q.ui.Enqueue(IOS_EVENT_CONTACTS_SEARCH_MORE);
    EXPECT_EQ(released, 1);
    // event 11 hands its frame to the video subsystem, then releases it
    std::string seen;
    ios_event_sinks().webcamSample = [&](const char* id, int ts, uint32_t size, const uint8_t* bytes, int w, int h,
                                         int stride, int format) {
        // released is 1 from the first buffer, so ",held" proves that the webcam frame is released
        // only after the sink has returned.
        seen = std::string(id) + "," + std::to_string(ts) + "," +
               std::string(reinterpret_cast<const char*>(bytes), size) + "," + std::to_string(w + h + stride + format) +
               (released == 1 ? ",held" : ",gone");
    };
    const uint8_t frame[] = "..FRAME";
    // Offset 2 and size 5 select FRAME out of the 7 bytes. The four numbers at the end sum to the
    // 10 expected below.
    q.ui.Enqueue(IOS_EVENT_WEBCAM_SAMPLE, "cam", 42, 2, 5,
                 std::make_unique<HandedBuffer>(frame, 7, [&] { released++; }), 1, 2, 3, 4);
    q.RunAll();
    EXPECT_EQ(seen, "cam,42,FRAME,10,held");
    EXPECT_EQ(released, 2);
}

// A picture said to reach past its buffer is handed on as none, never as bytes beyond it.
TEST_F(SlotRingEventTest, AWebcamSampleBeyondItsBufferReachesNobodyAsBytes) {
    EventPair q;
    std::vector<std::string> seen;
    ios_event_sinks().webcamSample = [&](const char*, int, uint32_t size, const uint8_t* bytes, int, int, int, int) {
        seen.push_back(bytes ? std::string(reinterpret_cast<const char*>(bytes), size) : "none");
    };
    int released = 0;
    const uint8_t frame[] = "..FRAME";
    // Measured against 7 bytes: 2 + 5 just fits, 2 + 6 is one too far, and offset 8 lies outside
    // even with size 0. Offset 7 with size 0 is still inside and gives an empty picture, not none.
    const std::pair<int, int> cases[] = {{2, 5}, {2, 6}, {8, 0}, {0, 7}, {7, 0}};
    for (const auto& [offset, size] : cases)
        q.ui.Enqueue(IOS_EVENT_WEBCAM_SAMPLE, "cam", 1, offset, size,
                     std::make_unique<HandedBuffer>(frame, 7, [&] { released++; }), 1, 1, 1, 7);
    q.RunAll();
    EXPECT_EQ(seen, (std::vector<std::string>{"FRAME", "none", "none", "..FRAME", ""}));
    // All five buffers are released, including the two whose bytes were withheld.
    EXPECT_EQ(released, 5);
}

TEST_F(SlotRingEventTest, AWriterFarAheadOfTheCoreWaitsInsteadOfOverwriting) {
    EventPair q;
    std::vector<int> got;
    // Event 7 arrives at this sink, and its text carries the running number that proves the order.
    ios_event_sinks().webcamRemoved = [&](const char* id) { got.push_back(std::atoi(id)); };
    const int total = 20000; // three slots each
    for (int i = 0; i < total; i++) q.ui.Enqueue(7, std::to_string(i));
    EXPECT_GT(q.ui.Waiting(), 0u);
    while (int(got.size()) < total) {
        ASSERT_GT(q.RunAll(), 0u);
        // RunAll has emptied the ring by now, and the waiting events enter it only through a flush
        // or a further post.
        q.ui.Flush();
    }
    ASSERT_EQ(got.size(), size_t(total));
    for (int i = 0; i < total; i++) ASSERT_EQ(got[size_t(i)], i);
}

TEST(SlotRingEventDeathTest, AnEventIndexOutsideTheTableStopsTheProcess) {
    SlotRing ring;
    // The first index outside the table, which is the 40 the message below has to name.
    ring.Slot(0) = IOS_EVENT_HANDLERS;
    ring.PublishWrite(1);
    ios_event core(ring);
    EXPECT_DEATH(
        {
            ios_debug_register();
            ios_event_dispatch(core, 0);
        },
        "FATAL .*event 40");
}

// ---- both threads -----------------------------------------------------------------------------

// Wakes a waiting thread; waits at most a minute.
class Wakeup {
public:
    void Ring() {
        std::lock_guard<std::mutex> lock(m);
        rung = true;
        cv.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate is checked before sleeping, so a Ring that came before the Wait is not
        // lost. The result is false only if a minute passes without one.
        const bool ok = cv.wait_for(lock, std::chrono::minutes(1), [&] { return rung; });
        // Lowered under the lock, so each Wait needs a new Ring; several rings before one Wait
        // count as one.
        rung = false;
        return ok;
    }

private:
    std::mutex m;
    std::condition_variable cv;
    bool rung = false;
};

using ShellBridgeThreadsTest = SinksTest;

TEST_F(ShellBridgeThreadsTest, TheMainThreadHeldWhileTheCorePosts20000) {
    SlotRing ring;
    ios_async core(ring);
    Wakeup room, posted;
    Reader reader;
    // The last argument is called on the reading thread when there is room again for a writer that
    // has messages waiting.
    IOSIosAsync ui(&reader, ring, [&] { room.Ring(); });
    std::vector<int> got;
    reader.read = [&](uint32_t, IOSIosAsync& q) { got.push_back(q.GetInt()); };
    const int total = 20000;
    std::thread producer([&] {
        for (int i = 0; i < total; i++) core.Put(FORMS_SET_OFFLINE, {0, i});
        posted.Ring();
        // Flush returns true once nothing waits any more. After each failure the producer sleeps
        // until the reader reports room, and a timeout ends it instead of leaving it waiting.
        while (!core.Flush())
            if (!room.Wait()) return;
    });
    ASSERT_TRUE(posted.Wait()); // held until the core has posted everything
    while (int(got.size()) < total) {
        if (ui.DequeueAll() == 0) std::this_thread::yield();
    }
    producer.join();
    ASSERT_EQ(got.size(), size_t(total));
    for (int i = 0; i < total; i++) ASSERT_EQ(got[size_t(i)], i);
}

TEST_F(ShellBridgeThreadsTest, TheCoreHeldWhileTheMainThreadPosts20000) {
    SlotRing ring;
    Wakeup room, posted;
    // The wake callback does nothing because the loop below watches the write position itself.
    IOSIosEvent ui(ring, [](uint32_t) {});
    ios_event core(ring, [&] { room.Ring(); });
    std::vector<int> got;
    ios_event_sinks().webcamRemoved = [&](const char* id) { got.push_back(std::atoi(id)); };
    const int total = 20000;
    // The roles are swapped here: this thread plays the UI, and the test's own thread plays the
    // core.
    std::thread mainThread([&] {
        for (int i = 0; i < total; i++) ui.Enqueue(7, std::to_string(i));
        posted.Ring();
        while (!ui.Flush())
            if (!room.Wait()) return;
    });
    ASSERT_TRUE(posted.Wait());
    uint32_t at = ring.ReadPosition();
    while (int(got.size()) < total) {
        // Equal positions mean that nothing is queued. Dispatching then would read a slot that
        // holds no new event.
        if (at == ring.WritePosition()) {
            std::this_thread::yield();
            continue;
        }
        at = ios_event_dispatch(core, at);
        core.Consumed(at);
    }
    mainThread.join();
    for (int i = 0; i < total; i++) ASSERT_EQ(got[size_t(i)], i);
}

// Frames posted by reference from the core thread: the main thread reads each in the core's own
// buffer, claims every other one and drops it there, and leaves the rest to the core's reclaim; every
// buffer goes exactly once, on whichever thread lets go last.
TEST_F(ShellBridgeThreadsTest, FramesPostedByReferenceAreReleasedOnceOnEitherThread) {
    const int total = 20000;
    SlotRing ring;
    ios_async core(ring);
    // Set by the reader when it has made room. The writer takes it with exchange, which reads and
    // clears it in one step, so a report arriving in between is not wiped out.
    std::atomic<bool> coreWaits{false};
    Reader reader;
    IOSIosAsync ui(&reader, ring, [&] { coreWaits = true; });
    std::atomic<int> released{0};
    // Sized in advance, so it never moves in memory. The core writes an entry before posting its
    // message and the main thread reads it after taking that message, so the two never touch an
    // entry at the same time.
    std::vector<const uint8_t*> posted(size_t(total), nullptr);
    std::thread coreThread([&] {
        for (int i = 0; i < total; i++) {
            auto* frame = new std::string("frame " + std::to_string(i));
            posted[size_t(i)] = reinterpret_cast<const uint8_t*>(frame->data());
            std::shared_ptr<const std::string> owner(frame, [&released](const std::string* f) {
                released++;
                delete f;
            });
            // The only share moves into the message. From here on the core has just the raw
            // address in posted, and the deleter runs on whichever thread drops the message's last
            // reference.
            core.Put(FORMS_VIDEO_TRANSCODE, {0, i, 0, 0, 0, SharedBytes::Of(std::move(owner)), 0, 0, 0, 0, 0, 1});
            if (coreWaits.exchange(false)) core.Flush();
        }
        // A failed Flush is not repeated until the reader has reported room again.
        while (!core.Flush())
            while (!coreWaits.exchange(false)) std::this_thread::yield();
    });
    std::vector<SharedBytes> held;
    int read = 0, wrong = 0;
    reader.read = [&](uint32_t, IOSIosAsync& q) {
        const int i = q.GetInt();
        for (int k = 0; k < 3; k++) q.GetInt();
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        if (i % 2 == 0) {
            held.push_back(q.ClaimByteArray(&length));
            bytes = held.back().data;
        } else {
            bytes = q.GetByteArray(&length);
        }
        if (bytes != posted[size_t(i)] ||
            std::string(reinterpret_cast<const char*>(bytes), length) != "frame " + std::to_string(i))
            wrong++;
        // Claims are kept in batches of 64, so their buffers outlive the messages and are then
        // released on this thread.
        if (held.size() == 64) held.clear();
        read++;
    };
    while (read < total)
        if (ui.DequeueAll() == 0) std::this_thread::yield();
    coreThread.join();
    EXPECT_EQ(wrong, 0);
    held.clear();
    // Frames passed since the core's last post still hold their references in the slots, and one
    // more post clears them. This thread may act as the writer now because the core thread has
    // been joined.
    core.Put(FORMS_CREATE, {0}); // the core passes what the main thread left
    EXPECT_EQ(released.load(), total);
}

// Both directions at full rate at once, each side also posting while it reads.
TEST_F(ShellBridgeThreadsTest, BothDirectionsAtFullRate) {
    // The environment variable replaces the number of messages posted in each direction.
    const int total = std::getenv("SHELL_BRIDGE_STRESS") ? std::atoi(std::getenv("SHELL_BRIDGE_STRESS")) : 200000;
    SlotRing up, down;
    ios_async core(up);
    std::atomic<bool> coreWaits{false}, uiWaits{false};
    Reader reader;
    IOSIosAsync ui(&reader, up, [&] { coreWaits = true; });
    IOSIosEvent events(down, [](uint32_t) {});
    ios_event coreReader(down, [&] { uiWaits = true; });
    // Until the join, toUi belongs to the main thread and toCore to the core thread, which runs
    // the sink, so neither needs a lock.
    std::vector<int> toUi, toCore;
    toUi.reserve(size_t(total));
    toCore.reserve(size_t(total));
    reader.read = [&](uint32_t, IOSIosAsync& q) { toUi.push_back(q.GetInt()); };
    ios_event_sinks().webcamRemoved = [&](const char* id) { toCore.push_back(std::atoi(id)); };
    std::thread coreThread([&] {
        uint32_t at = down.ReadPosition();
        int posted = 0;
        // A side may stop only when it has received everything, posted everything and has nothing
        // waiting. Leaving with messages still waiting would strand the other side, since nobody
        // else can flush them.
        while (int(toCore.size()) < total || posted < total || core.Waiting()) {
            if (posted < total) core.Put(FORMS_SET_OFFLINE, {0, posted++});
            // Waiting is tested as well as the flag, so messages held back after the flag was last
            // cleared are still flushed.
            if (coreWaits.exchange(false) || core.Waiting()) core.Flush();
            if (at != down.WritePosition()) {
                at = ios_event_dispatch(coreReader, at);
                coreReader.Consumed(at);
            }
        }
    });
    int posted = 0;
    while (int(toUi.size()) < total || posted < total || events.Waiting()) {
        if (posted < total) events.Enqueue(7, std::to_string(posted++));
        if (uiWaits.exchange(false) || events.Waiting()) events.Flush();
        // Takes one message per turn, so that posting and reading alternate on this thread as they
        // do on the other.
        ui.Dequeue();
    }
    coreThread.join();
    ASSERT_EQ(toUi.size(), size_t(total));
    ASSERT_EQ(toCore.size(), size_t(total));
    for (int i = 0; i < total; i++) {
        ASSERT_EQ(toUi[size_t(i)], i);
        ASSERT_EQ(toCore[size_t(i)], i);
    }
}

} // namespace
