// The platform audio device's selectable list, built from platform devices.

#include <gtest/gtest.h>

#include "client/audio/audio_phone.h"
#include "client/audio/ios_dsp_list.h"

using namespace platform_audio;

namespace {

// Starts at 1 so that no device made here has id 0, which the tests pass as the default ids when
// no device is to be the default.
uint32_t nextId = 1;

// UIDs come from the name, so expected ids can be written out by hand: "Buds" with an input gets
// "Buds-in". Devices in one list need different names, or their UIDs collide.
Device Make(const std::string& name, bool in, bool out, uint32_t transport = kTransportVirtual,
            const std::string& model = "") {
    Device d;
    d.id = nextId++;
    d.name = name;
    // The comma keeps both assignments under the if; as two statements the channel count would be
    // set for devices without an input too.
    if (in) d.inputUid = name + "-in", d.inputChannels = 1;
    if (out) d.outputUid = name + "-out", d.outputChannels = 2;
    d.transport = transport;
    d.modelUid = model;
    return d;
}

// The fields of an entry that the tables compare; matchLength is left out and checked in the
// ordering test.
struct Row {
    std::string id, name;
    int type, capabilities;
    bool operator==(const Row&) const = default;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Row. The
// line break inside an id is printed as it is.
void PrintTo(const Row& r, std::ostream* os) {
    *os << "{" << r.id << "|" << r.name << "|" << r.type << "|" << r.capabilities << "}";
}

std::vector<Row> Rows(const std::vector<AudioPhoneEntry>& list) {
    std::vector<Row> rows;
    for (const AudioPhoneEntry& e : list) rows.push_back({e.id, e.name, e.type, e.capabilities});
    return rows;
}

// An id is the input UID, a line break and the output UID; here both UIDs are empty. This entry is
// expected first even with no devices at all.
const Row kDefault{"\n", "Default", AUDIO_PHONE_LOUDSPEAKER, 7};

TEST(AudioPhoneListTest, EntriesForDevicesOfEveryKind) {
    struct Case {
        const char* what;
        std::vector<Device> devices;
        std::vector<Row> rows;
    };
    Device usb = Make("Headset", true, true, kTransportUsb);
    Device bt = Make("Buds", true, false, kTransportBluetooth);
    Device builtIn = Make("Built-in", true, true, kTransportBuiltIn);
    // The common end " X" is too short to be merged, so the pair's expected name keeps both names
    // whole, unlike " Alpha" further down.
    Device speakers = Make("Speakers X", false, true);
    Device mic = Make("Microphone X", true, false);
    // This one and the nameless one have channels and UIDs both ways, so the transport and the
    // empty name are the sole reasons to leave them out.
    Device aggregate = Make("Aggregate", true, true, kTransportAggregate);
    Device nameless = Make("", true, true);
    Device silent = Make("Nothing", false, false);
    const std::vector<Case> cases = {
        {"no devices", {}, {kDefault}},
        {"USB duplex", {usb}, {kDefault, {"Headset-in\nHeadset-out", "Headset", AUDIO_PHONE_HEADSET, 23}}},
        {"aggregate, nameless and channel-less are never listed", {aggregate, nameless, silent}, {kDefault}},
        // names sharing 3 characters or fewer are unrelated
        {"input-only and output-only pair",
         {mic, speakers},
         {kDefault, {"Microphone X-in\nSpeakers X-out", "Microphone X + Speakers X", AUDIO_PHONE_LOUDSPEAKER, 3}}},
        {"built-in duplex is output only, offered in pairs",
         {builtIn, bt},
         {kDefault, {"Buds-in\nBuilt-in-out", "Buds + Built-in", AUDIO_PHONE_HEADSET, 19}}},
        {"a lone built-in device gives no entry", {builtIn}, {kDefault}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeadsetReport report;
        EXPECT_EQ(Rows(BuildAudioPhoneList(c.devices, 0, 0, "Default", &report)), c.rows);
    }
}

// Desk Phone comes first in the input but Conference is the default both ways, so it must move
// ahead. Two inputs and two outputs then give four pairs, sorted by falling match length; the
// duplex devices join no pair.
TEST(AudioPhoneListTest, DefaultDuplexFirstAndPairsByNameMatch) {
    Device a = Make("Desk Phone", true, true);
    Device b = Make("Conference", true, true);
    // input-only / output-only devices whose names share starts of 15 and 6 characters
    Device in5 = Make("Logit Mic", true, false);
    // Placed after Logit Mic on purpose of the check: in device order the Logit pair would lead,
    // but 15 shared characters must beat 6.
    Device in12 = Make("Studio Monitor In", true, false);
    Device out12 = Make("Studio Monitor Out", false, true);
    Device out5 = Make("Logit Speaker", false, true);
    std::vector<AudioPhoneEntry> list =
        BuildAudioPhoneList({a, b, in5, in12, out12, out5}, b.id, b.id, "Default", nullptr);
    std::vector<std::string> names;
    std::vector<int> matches;
    for (const AudioPhoneEntry& e : list) names.push_back(e.name), matches.push_back(e.matchLength);
    EXPECT_EQ(names, (std::vector<std::string>{"Default", "Conference", "Desk Phone", "Studio Monitor In + Out",
                                               "Logit Mic + Speaker", "Logit Mic + Studio Monitor Out",
                                               "Studio Monitor In + Logit Speaker"}));
    // Parallel to the names above. 0 stands for the default entry, the duplex devices and the
    // pairs that share no start, whose names stay whole.
    EXPECT_EQ(matches, (std::vector<int>{0, 0, 0, 15, 6, 0, 0}));
}

// Names that end alike (as a sound server's "... Analog Stereo" do): the common end is said once, after
// both front parts, so pairs with outputs that differ only in front stay readable and apart; a common
// end that begins inside a word keeps both names whole.
TEST(AudioPhoneListTest, PairsOfNamesEndingAlikeKeepBothNames) {
    struct Case {
        const char* input;
        std::vector<const char*> outputs;
        std::vector<std::string> names;
    };
    // "Mic Alpha" and "Desk Alpha" share " Alpha", which leaves "Mic" in front. In the last case
    // the common end is the whole input name; cutting it would leave nothing before the plus, so
    // both names stay whole.
    const std::vector<Case> cases = {
        {"Mic Alpha", {"Desk Alpha", "Dock Alpha"}, {"Mic + Desk Alpha", "Mic + Dock Alpha"}},
        {"Webcam Analog Stereo", {"Speakers Analog Stereo"}, {"Webcam + Speakers Analog Stereo"}},
        {"Mic Xalpha", {"Desk Yalpha"}, {"Mic Xalpha + Desk Yalpha"}},
        {"Alpha", {"Desk Alpha"}, {"Alpha + Desk Alpha"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<Device> devices{Make(c.input, true, false)};
        for (const char* out : c.outputs) devices.push_back(Make(out, false, true));
        std::vector<std::string> names;
        // Pairs of these virtual devices have capabilities 3, so the filter below drops the
        // default entry, which has 7.
        for (const AudioPhoneEntry& e : BuildAudioPhoneList(devices, 0, 0, "Default", nullptr))
            if (e.capabilities == 3) names.push_back(e.name);
        EXPECT_EQ(names, c.names);
    }
}

TEST(AudioPhoneListTest, HeadsetsReportTheirUsbIds) {
    struct Case {
        const char* model;
        uint16_t vendor, product;
    };
    // The ids are the last two fields, four hex digits each in either case, and a colon must
    // precede the vendor: ":12ab:34cd" parses, "12ab:34cd" does not. One bad digit, as in "12ag",
    // makes both ids 0.
    for (const Case& c : {Case{"Headset:12ab:34CD", 0x12AB, 0x34CD}, Case{"Headset A:0b0e:0348", 0x0b0e, 0x0348},
                          Case{"Headset:12ab", 0, 0}, Case{":12ab:34cd", 0x12ab, 0x34cd}, Case{"12ab:34cd", 0, 0},
                          Case{"Headset:12ag:34cd", 0, 0}, Case{"", 0, 0}}) {
        SCOPED_TRACE(c.model);
        // Set to 1 so that a model without ids passes only if the call writes the zeros itself.
        uint16_t vendor = 1, product = 1;
        ModelUidIds(c.model, vendor, product);
        EXPECT_EQ(vendor, c.vendor);
        EXPECT_EQ(product, c.product);
    }
    HeadsetReport report;
    // Expected in the report are the USB duplex device and the Bluetooth input; the USB device
    // with output only and the virtual duplex are not. Buds has no model UID, so its ids are 0,
    // which keeps the three vectors parallel.
    BuildAudioPhoneList({Make("Speaker", false, true, kTransportUsb),
                         Make("USB Headset", true, true, kTransportUsb, "USB Headset:0b0e:0348"),
                         Make("Buds", true, false, kTransportBluetooth), Make("Desk", true, true)},
                        0, 0, "Default", &report);
    EXPECT_EQ(report.names, (std::vector<std::string>{"USB Headset", "Buds"}));
    EXPECT_EQ(report.vendors, (std::vector<uint16_t>{0x0b0e, 0}));
    EXPECT_EQ(report.products, (std::vector<uint16_t>{0x0348, 0}));
    // The report still holds two headsets from the call above; building from no devices must empty
    // it rather than append.
    BuildAudioPhoneList({}, 0, 0, "Default", &report);
    EXPECT_TRUE(report.names.empty());
}

} // namespace
