#pragma once

#include <cstddef>
#include <cstdint>

// The receiver of a jitter buffer's slots (the audio channel).
class UJitterBuffer {
public:
    // One slot's payload, or none (null, 0) when the slot holds nothing to decode.
    virtual void JitterBufferDeliver(const uint8_t* payload, size_t length) = 0;

protected:
    ~UJitterBuffer() = default;
};

class IJitterBuffer {
public:
    virtual ~IJitterBuffer() = default;
    // Sets the coder and the delays; returns the slot size in 8 kHz samples, 0 for a coder that the
    // buffer cannot frame (then it drops every payload and delivers nothing).
    virtual uint32_t Init(uint32_t coder, uint32_t frameMs, uint32_t frameSamples8k, uint32_t minMs, uint32_t targetMs,
                          uint32_t maxMs) = 0;
    virtual void Reset(uint32_t targetMs) = 0;
    // Samples at 8 kHz held, less the slots recently skipped.
    virtual uint32_t Buffered() const = 0;
    virtual void Put(const uint8_t* payload, size_t length, uint32_t timestamp) = 0;
    // Plays one slot: the user hears of it once unless discard is set; true when the slot was complete.
    virtual bool Get(bool discard) = 0;
};

// Orders received RTP payloads by timestamp into slots of the coder's smallest unit, holds them
// for a target delay that it adapts slowly, and hands one slot per Get to its user. Positions and
// levels count 8 kHz samples. Fixed storage; event-loop thread only.
class jitter_buffer : public IJitterBuffer {
public:
    static constexpr uint32_t SLOTS = 512;
    static constexpr uint32_t STORE_BYTES = 9600;
    static constexpr uint32_t SCRATCH_BYTES = 2048;
    static constexpr uint32_t WINDOW = 3200; // samples ahead of the play position

    explicit jitter_buffer(UJitterBuffer* user) : user(user) {}

    uint32_t Init(uint32_t coder, uint32_t frameMs, uint32_t frameSamples8k, uint32_t minMs, uint32_t targetMs,
                  uint32_t maxMs) override;
    void Reset(uint32_t targetMs) override;
    uint32_t Buffered() const override;
    void Put(const uint8_t* payload, size_t length, uint32_t timestamp) override;
    bool Get(bool discard) override;

    // For tests and statistics.
    uint32_t TargetSlots() const { return targetSlots; }
    bool Synced() const { return synced; }

private:
    enum : uint8_t { EMPTY = 0, COMPLETE = 1, RESERVED = 2, PARTIAL = 3 };
    struct Slot {
        uint8_t state = EMPTY;
        uint16_t length = 0; // samples it adds to the level
        uint16_t filled = 0; // bytes present (an Opus frame's first slot: the frame's length)
        uint16_t offset = 0; // its area in the store
    };

    Slot& At(uint32_t index) { return slots[index % SLOTS]; }
    bool IsOpus() const;
    // Gives count slots from first on the areas that follow one another in the store, from the
    // first slot's own area (fromOwn) or from the area of the slot before it.
    void AssignAreas(uint32_t first, uint32_t count, bool fromOwn);
    // Counts a slot that was empty into the level.
    void Occupy(Slot& slot);
    void Release();
    void FileBytes(const uint8_t* payload, size_t length, uint32_t first, uint32_t rem);
    void FileG723(const uint8_t* payload, size_t length, uint32_t first);
    void FileOpus(const uint8_t* payload, size_t length, uint32_t first, int32_t pos);
    void FilePieces(const uint8_t* payload, size_t length, uint32_t first);
    // Whether slot index lies wholly within the window ahead of the play position.
    bool InWindow(uint32_t index) const { return (index - playIndex + 1) * slotSamples <= WINDOW; }
    void Adapt();

    UJitterBuffer* user;
    uint8_t store[STORE_BYTES] = {};
    uint8_t scratch[SCRATCH_BYTES] = {};
    Slot slots[SLOTS];
    uint32_t coder = 1;
    uint32_t minLevel = 0;
    uint32_t targetSlots = 0;
    uint32_t maxLevel = 0;
    bool resync = false;
    uint32_t readIndex = 0;
    uint32_t playIndex = 0;
    uint32_t tsDivisor = 1;
    uint32_t windowSlots = 0;
    uint32_t slotSamples = 0;
    uint32_t slotBytes = 0;
    uint32_t baseTs = 0;
    uint32_t buffered = 0;
    uint32_t observedMin = 0;
    uint32_t observedMax = 0;
    int32_t adjust = 0;
    uint32_t countdown = 0;
    uint32_t period = 200;
    bool synced = false;
};
