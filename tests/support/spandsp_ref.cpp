/*
 * Forwards the G.711, G.722, loss concealment, tone and DTMF calls of the tests to spandsp. Each
 * class keeps spandsp's state behind a void pointer, made in its constructor and freed in its
 * destructor, and casts it back on each call. What one call leaves in that state shapes the next,
 * so a stream needs one object and its blocks in order.
 */
#include "tests/support/spandsp_ref.h"

#include <spandsp.h>

namespace spandsp_ref {

// The leading :: picks spandsp's global function; without it the wrapper would call itself.
uint8_t linear_to_alaw(int16_t x) {
    return ::linear_to_alaw(x);
}
uint8_t linear_to_ulaw(int16_t x) {
    return ::linear_to_ulaw(x);
}
int16_t alaw_to_linear(uint8_t code) {
    return ::alaw_to_linear(code);
}
int16_t ulaw_to_linear(uint8_t code) {
    return ::ulaw_to_linear(code);
}

void alaw_encode(const int16_t* in, uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = ::linear_to_alaw(in[i]);
}
void alaw_decode(const uint8_t* in, int16_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = ::alaw_to_linear(in[i]);
}

// Given a null state, spandsp allocates one itself, which the destructor must free.
G722Encoder::G722Encoder() : state(g722_encode_init(nullptr, 64000, 0)) {}
G722Encoder::~G722Encoder() {
    g722_encode_free(static_cast<g722_encode_state_t*>(state));
}
void G722Encoder::Encode(const int16_t* in, int count, uint8_t* out) {
    g722_encode(static_cast<g722_encode_state_t*>(state), out, in, count);
}

G722Decoder::G722Decoder(int bitRate) : state(g722_decode_init(nullptr, bitRate, 0)) {}
G722Decoder::~G722Decoder() {
    g722_decode_free(static_cast<g722_decode_state_t*>(state));
}
void G722Decoder::Decode(const uint8_t* codes, int count, int16_t* out) {
    g722_decode(static_cast<g722_decode_state_t*>(state), out, codes, count);
}

Plc::Plc() : state(plc_init(nullptr)) {}
Plc::~Plc() {
    plc_free(static_cast<plc_state_t*>(state));
}
// May change samples in place: after a concealed gap spandsp blends the synthetic signal into the
// start of the real one.
void Plc::Good(int16_t* samples, int count) {
    plc_rx(static_cast<plc_state_t*>(state), samples, count);
}
void Plc::Conceal(int16_t* samples, int count) {
    plc_fillin(static_cast<plc_state_t*>(state), samples, count);
}

// The descriptor is declared before the state in the class, so it exists when the state is built
// from it. The two zeros leave out a second on/off pair, and the 1 repeats the cadence.
ToneGen::ToneGen(int f1, int level1, int f2, int level2, int onMs, int offMs)
    : descriptor(tone_gen_descriptor_init(nullptr, f1, level1, f2, level2, onMs, offMs, 0, 0, 1)),
      state(tone_gen_init(nullptr, static_cast<tone_gen_descriptor_t*>(descriptor))) {}
ToneGen::~ToneGen() {
    tone_gen_free(static_cast<tone_gen_state_t*>(state));
    tone_gen_descriptor_free(static_cast<tone_gen_descriptor_t*>(descriptor));
}
int ToneGen::Generate(int16_t* out, int count) {
    return tone_gen(static_cast<tone_gen_state_t*>(state), out, count);
}

DtmfTx::DtmfTx() : state(dtmf_tx_init(nullptr)) {}
DtmfTx::~DtmfTx() {
    dtmf_tx_free(static_cast<dtmf_tx_state_t*>(state));
}
void DtmfTx::Put(const char* digits) {
    // With -1 spandsp takes the length from the terminating null.
    dtmf_tx_put(static_cast<dtmf_tx_state_t*>(state), digits, -1);
}
int DtmfTx::Generate(int16_t* out, int count) {
    return dtmf_tx(static_cast<dtmf_tx_state_t*>(state), out, count);
}

std::string dtmf_receive(const int16_t* samples, int count) {
    std::string digits;
    // The callback appends to the local string through its user pointer, so the string must
    // outlive the receiver. 400 samples go in as 160, 160 and 80.
    dtmf_rx_state_t* rx = dtmf_rx_init(
        nullptr, [](void* user, const char* d, int n) { static_cast<std::string*>(user)->append(d, n); }, &digits);
    // in blocks, as a device would hand them over
    for (int i = 0; i < count; i += 160) dtmf_rx(rx, samples + i, count - i < 160 ? count - i : 160);
    dtmf_rx_free(rx);
    return digits;
}

} // namespace spandsp_ref
