/*
 * Turns the platform's device descriptions into the entries a user can select, and optionally
 * reports the headsets found among them. Devices are first sorted into duplex, input-only and
 * output-only groups. The list then holds the default entry, the duplex devices, and each
 * input-only device paired with each output-only one, best name match first. The name helpers
 * supply both the order of the pairs and their display names. Nothing is kept between calls, so
 * the result depends on the arguments alone.
 */
#include "client/audio/ios_dsp_list.h"

#include <algorithm>

#include "client/audio/audio_phone.h"

using namespace platform_audio;

namespace {

// Reads exactly four characters without a bounds check, so the caller must ensure that at + 4 does
// not pass the end. On failure value may hold the digits read so far.
bool HexDigits(const std::string& s, size_t at, uint16_t& value) {
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return false;
        value = uint16_t(value * 16 + d);
    }
    return true;
}

bool HeadsetTransport(uint32_t t) {
    return t == kTransportUsb || t == kTransportBluetooth || t == kTransportBluetoothLe;
}

// The common start and the common end of two names, each counted as 0 when 3 or less.
struct NameMatch {
    size_t prefix = 0, suffix = 0;
    int Length() const { return int(std::max(prefix, suffix)); }
};

// The two runs are counted independently and may overlap. Identical names of four or more
// characters give a prefix and a suffix that both equal the full length.
NameMatch MatchNames(const std::string& a, const std::string& b) {
    size_t shorter = std::min(a.size(), b.size());
    NameMatch m;
    while (m.prefix < shorter && a[m.prefix] == b[m.prefix]) ++m.prefix;
    while (m.suffix < shorter && a[a.size() - 1 - m.suffix] == b[b.size() - 1 - m.suffix]) ++m.suffix;
    if (m.prefix <= 3) m.prefix = 0;
    if (m.suffix <= 3) m.suffix = 0;
    return m;
}

std::string TrimmedEnd(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    return s.substr(0, end);
}

// A common start is said once, before both rest parts ("Logit Mic + Speaker"); a common end is said
// once, after both ("Mic + Desk Analog Stereo"), so that pairs that differ only in their front part
// keep names of their own.
std::string PairName(const std::string& a, const std::string& b, const NameMatch& m) {
    if (a.empty()) return b;
    // Identical names are shown once instead of as "X + X".
    if (b.empty() || (a.size() == b.size() && size_t(m.Length()) == a.size())) return a;
    // On a tie the common start wins.
    if (m.suffix > m.prefix) {
        // "Mic Analog Stereo" and "Desk Analog Stereo" share 14 characters at the end, space
        // included, which leaves "Mic" as the front.
        std::string front = TrimmedEnd(a.substr(0, a.size() - m.suffix));
        // the common end cut inside a word of a would leave a stub: a stays whole then
        if (front.empty() || a[a.size() - m.suffix] != ' ') return a + " + " + b;
        return front + " + " + b;
    }
    size_t from = m.prefix;
    while (from < b.size() && b[from] == ' ') ++from;
    return a + " + " + b.substr(from);
}

} // namespace

// Expects the uid to end in ":VVVV:PPPP" with hex digits: "X:12ab:00FF" gives 0x12ab and 0x00FF.
// Both ids stay 0 unless both parse.
bool ModelUidIds(const std::string& uid, uint16_t& vendor, uint16_t& product) {
    vendor = product = 0;
    size_t n = uid.size();
    // The length test comes first because n - 10 would wrap around on a shorter string.
    if (n <= 9 || uid[n - 10] != ':' || uid[n - 5] != ':') return false;
    uint16_t v, p;
    if (!HexDigits(uid, n - 9, v) || !HexDigits(uid, n - 4, p)) return false;
    vendor = v;
    product = p;
    return true;
}

std::vector<AudioPhoneEntry> BuildAudioPhoneList(const std::vector<Device>& devices, uint32_t defaultInput,
                                                 uint32_t defaultOutput, const std::string& defaultName,
                                                 HeadsetReport* headsets) {
    std::vector<AudioPhoneEntry> duplex, inputs, outputs;
    if (headsets) *headsets = {};
    for (const Device& d : devices) {
        std::string out = d.outputChannels > 0 ? d.outputUid : "";
        // A built-in device with output is listed as output only.
        std::string in = !out.empty() && d.transport == kTransportBuiltIn ? "" : d.inputChannels > 0 ? d.inputUid : "";
        if (d.transport == kTransportAggregate || d.name.empty() || (in.empty() && out.empty())) continue;
        bool headset = HeadsetTransport(d.transport);
        AudioPhoneEntry e;
        e.name = d.name;
        // A newline separates the input uid from the output uid. One-way devices keep a bare uid
        // here, and the pair loop adds the separator later.
        e.id = in + (!in.empty() && !out.empty() ? "\n" : "") + out;
        if (!in.empty() && !out.empty()) {
            e.capabilities = headset ? 23 : 7;
            e.type = headset ? AUDIO_PHONE_HEADSET : AUDIO_PHONE_LOUDSPEAKER;
            e.inputDevice = e.outputDevice = d.id;
            duplex.push_back(e);
        } else if (!in.empty()) {
            e.capabilities = headset ? 17 : 1;
            e.type = headset ? AUDIO_PHONE_HEADSET : AUDIO_PHONE_LOUDSPEAKER;
            e.inputDevice = d.id;
            inputs.push_back(e);
        } else {
            // An output-only device counts as a loudspeaker even on a headset transport, so it
            // never enters the headset report.
            e.capabilities = 2;
            e.type = AUDIO_PHONE_LOUDSPEAKER;
            e.outputDevice = d.id;
            outputs.push_back(e);
        }
        if (headsets && e.type == AUDIO_PHONE_HEADSET) {
            uint16_t vendor, product;
            // The result can be ignored: a failed parse leaves zeros, which keeps the three report
            // vectors the same length.
            ModelUidIds(d.modelUid, vendor, product);
            headsets->names.push_back(d.name);
            headsets->vendors.push_back(vendor);
            headsets->products.push_back(product);
        }
    }

    std::vector<AudioPhoneEntry> list;
    // This is the exact final size, so the inserts below never reallocate.
    list.reserve(1 + duplex.size() + inputs.size() * outputs.size());
    AudioPhoneEntry defaults;
    defaults.id = "\n";
    defaults.name = defaultName;
    defaults.type = AUDIO_PHONE_LOUDSPEAKER;
    defaults.capabilities = 7;
    list.push_back(defaults);
    for (const AudioPhoneEntry& e : duplex) {
        // The duplex device that is both current defaults goes to index 1, right behind the
        // default entry. With only that entry present, push_back reaches the same place.
        if (e.inputDevice == defaultInput && e.outputDevice == defaultOutput && list.size() > 1)
            list.insert(list.begin() + 1, e);
        else
            list.push_back(e);
    }
    size_t firstPair = list.size();
    for (const AudioPhoneEntry& a : inputs) {
        for (const AudioPhoneEntry& b : outputs) {
            AudioPhoneEntry p;
            const NameMatch match = MatchNames(a.name, b.name);
            p.matchLength = match.Length();
            p.id = a.id + "\n" + b.id;
            p.name = PairName(a.name, b.name, match);
            // A pair takes its type from the input side, while its capabilities join both: 17 and
            // 2 give 19.
            p.type = a.type;
            p.capabilities = a.capabilities | b.capabilities;
            p.inputDevice = a.inputDevice;
            p.outputDevice = b.outputDevice;
            // After every earlier pair with an equal or larger match.
            size_t at = firstPair;
            while (at < list.size() && list[at].matchLength >= p.matchLength) ++at;
            // With pairs of match 9, 5 and 0 present, a new 5 lands between the 5 and the 0.
            // Starting at firstPair keeps pairs behind the default and duplex entries.
            list.insert(list.begin() + long(at), p);
        }
    }
    return list;
}
