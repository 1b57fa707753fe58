#pragma once

// For the audio tests and benchmarks: spandsp's G.711, G.722 and loss concealer behind names of
// their own. Its headers define the same G.711 function names as ours, so only spandsp_ref.cpp
// includes them.

#include <cstdint>
#include <memory>
#include <string>

namespace spandsp_ref {

uint8_t linear_to_alaw(int16_t x);
uint8_t linear_to_ulaw(int16_t x);
int16_t alaw_to_linear(uint8_t code);
int16_t ulaw_to_linear(uint8_t code);
// Blocks of n samples, with spandsp's inline coders inlined here.
void alaw_encode(const int16_t* in, uint8_t* out, int n);
void alaw_decode(const uint8_t* in, int16_t* out, int n);

class G722Encoder {
public:
    G722Encoder();
    ~G722Encoder();
    // count samples (even) to count / 2 codes.
    void Encode(const int16_t* in, int count, uint8_t* out);

private:
    void* state;
};

class G722Decoder {
public:
    // bitRate 64000, 56000 or 48000, with unpacked codes of 8, 7 or 6 bits.
    explicit G722Decoder(int bitRate);
    ~G722Decoder();
    void Decode(const uint8_t* codes, int count, int16_t* out);

private:
    void* state;
};

// spandsp's concealer on 8 kHz blocks.
class Plc {
public:
    Plc();
    ~Plc();
    void Good(int16_t* samples, int count);
    void Conceal(int16_t* samples, int count);

private:
    void* state;
};

// spandsp's tone generator at 8 kHz: two frequencies at levels in dBm0, on/off in ms, repeating.
class ToneGen {
public:
    ToneGen(int f1, int level1, int f2, int level2, int onMs, int offMs);
    ~ToneGen();
    int Generate(int16_t* out, int count);

private:
    void* descriptor;
    void* state;
};

// spandsp's DTMF sender at 8 kHz.
class DtmfTx {
public:
    DtmfTx();
    ~DtmfTx();
    void Put(const char* digits);
    int Generate(int16_t* out, int count);

private:
    void* state;
};

// The DTMF digits spandsp's receiver finds in 8 kHz samples, in order.
std::string dtmf_receive(const int16_t* samples, int count);

} // namespace spandsp_ref
