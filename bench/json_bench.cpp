// Parse and encode throughput of json_io and xml_io beside rapidjson (in situ), simdjson and
// pugixml (in situ). In-situ parsers get a fresh copy of the text every round, as a received
// message would be; that copy is part of their time.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <pugixml.hpp>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <simdjson.h>

#include "client/core/json.h"
#include "client/core/xml.h"

namespace {

// ---- documents ----------------------------------------------------------------------------------

std::string small_message() {
    return R"({"mt":"UserCall","api":"RCC","src":"phone-1","call":12,"cn":"Anna Lee","e164":"+4930123456",)"
           R"("sip":"anna.lee@example.com","video":false})";
}

std::string medium_message() {
    return R"({"mt":"CallInfo","api":"RCC","src":"phone-1","call":4711,"state":"connected","dir":"out",)"
           R"("time":1706745547123,"peer":{"cn":"Jos\u00e9 M\u00fcller","e164":"+4989987654","h323":"jmueller",)"
           R"("sip":"jose.mueller@example.com","dn":"Jos\u00e9 M\u00fcller [Sales]","contact":{"company":"Example AG",)"
           R"("department":"Sales \/ Support","email":"jose@example.com","phone":["+4989987654","+491701234567"]}},)"
           R"("channels":[{"type":"audio","codec":"OPUS-WB","pt":111,"addr":"192.0.2.10","port":50000,"srtp":true},)"
           R"({"type":"video","codec":"VP8","pt":96,"addr":"192.0.2.10","port":50002,"srtp":true}],)"
           R"("info":[{"type":"remote","vals":"dtmf,hold,transfer"},{"type":"local","vals":"conference"}],)"
           R"("flags":{"hold":false,"mute":false,"record":false,"conference":false},"note":"line 1\nline 2\t\"quoted\""})";
}

std::string large_message() {
    // The 16 results are built from the index. For i = 3 the id is 1003, the number +49305550003
    // and favorite is true, because 3 % 3 is 0; i = 4 gives false.
    std::string s = R"({"mt":"SearchResult","api":"Search","src":"search-7","more":true,"results":[)";
    for (int i = 0; i < 16; i++) {
        if (i) s += ",";
        s += R"({"id":)" + std::to_string(1000 + i) + R"(,"cn":"Contact )" + std::to_string(i) +
             R"( \u00c5ngstr\u00f6m","e164":"+4930)" + std::to_string(5550000 + i) + R"(","sip":"contact)" +
             std::to_string(i) + R"(@example.com","company":"Example & Co. KG",)" +
             R"("presence":{"activity":"busy","note":"in a meeting until 15:00"},"favorite":)" +
             (i % 3 ? "false" : "true") + "}";
    }
    s += "]}";
    return s;
}

// A pretty-printed configuration file of about 50 KB.
std::string config_document() {
    std::string s = "{\n  \"version\": 3,\n  \"items\": {\n";
    int i = 0;
    // The size is tested before an item is added, so the text ends with the first whole item that
    // reaches or passes 51200 bytes, plus the closing lines. Items are never cut.
    while (s.size() < 50 * 1024) {
        // The comma goes in front of an item and is left out for the first, so no trailing comma
        // can appear, whatever the number of items.
        if (i) s += ",\n";
        s += "    \"item" + std::to_string(i) + "\": {\n      \"value\": \"setting value " + std::to_string(i) +
             " with some text\",\n      \"locked\": " + (i % 4 ? "false" : "true") +
             ",\n      \"modified\": " + std::to_string(1706745547 + i) + ",\n      \"list\": [ \"a" +
             std::to_string(i) + "\", \"b\", \"c\\u00e9\" ],\n      \"limits\": { \"min\": -" + std::to_string(i) +
             ", \"max\": " + std::to_string(i * 10) + " }\n    }";
        i++;
    }
    s += "\n  },\n  \"end\": true\n}\n";
    return s;
}

// The texts are built once, on the first call, and live until the program ends, so callers may
// hold the reference. The index is not checked and must be 0 to 3.
const std::string& json_doc(int which) {
    static const std::string docs[] = {small_message(), medium_message(), large_message(), config_document()};
    return docs[which];
}

const char* json_name(int which) {
    // Same order as docs in json_doc, since one index selects both the text and its label.
    static const char* names[] = {"msg_small", "msg_medium", "msg_large", "config_50k"};
    return names[which];
}

// Called after the timed loop, when iterations() holds the finished count. Bytes are counted from
// the source text in the encode benchmarks too, so throughput there relates to the input size and
// not to what was written.
void label(benchmark::State& state, const std::string& doc, const char* name) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(doc.size()));
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(std::string(name) + " " + std::to_string(doc.size()) + " B");
}

// json_io is a plain object of about 72 KB: made in place each round like a local would be.
alignas(json_io) unsigned char json_storage[sizeof(json_io)];
// Raw memory, sized and aligned for one xml_io. It holds no object until BM_XmlParse_Ours
// constructs one in it.
alignas(xml_io) unsigned char xml_storage[sizeof(xml_io)];

// ---- JSON parse ---------------------------------------------------------------------------------

void BM_JsonParse_Ours(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    // One byte more than the text, for the terminating zero. The constructor below gets a bare
    // pointer and no length, so the zero has to be copied along.
    std::vector<char> buf(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(buf.data(), doc.c_str(), doc.size() + 1);
        // Constructed over the object of the previous round without a heap allocation.
        // BM_JsonBuild_Ours uses the same storage, so no pointer into it may be kept beyond a
        // benchmark.
        json_io* j = new (json_storage) json_io(buf.data());
        if (!j->read()) state.SkipWithError("parse failed");
        // Handing the count to the benchmark library keeps the compiler from treating the result
        // as unused.
        benchmark::DoNotOptimize(j->item_count());
    }
    label(state, doc, json_name(int(state.range(0))));
}

void BM_JsonParse_RapidjsonInsitu(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    std::vector<char> buf(doc.size() + 1);
    // 1 MiB for the values of the parsed document. It is static to keep it off the stack; the
    // allocator turns to the heap only if this block runs out.
    static char pool[1 << 20];
    for (auto _ : state) {
        std::memcpy(buf.data(), doc.c_str(), doc.size() + 1);
        // A new allocator per round starts again at the beginning of the pool. It is declared
        // before the document so that it is destroyed after it, as the document's values live in
        // its memory.
        rapidjson::MemoryPoolAllocator<> allocator(pool, sizeof(pool));
        rapidjson::Document d(&allocator);
        // Decodes strings inside buf and lets the document point at them. The text is changed by
        // this, hence the copy at the start of the round, and buf must outlive d.
        d.ParseInsitu(buf.data());
        if (d.HasParseError()) state.SkipWithError("parse failed");
        // MemberCount is valid only on an object, so every text in json_doc needs an object at its
        // root.
        benchmark::DoNotOptimize(d.MemberCount());
    }
    label(state, doc, json_name(int(state.range(0))));
}

void BM_JsonParse_Simdjson(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    // simdjson may read some bytes past the end of the text, which the padding makes room for. It
    // leaves the input unchanged, so one copy made outside the loop serves all rounds.
    const simdjson::padded_string padded(doc);
    // Reused across rounds so that its internal buffers are kept. An element belongs to the parser
    // and becomes invalid with the next parse.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element e;
        if (parser.parse(padded).get(e)) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(e);
    }
    label(state, doc, json_name(int(state.range(0))));
}

// ---- JSON encode of a parsed document -----------------------------------------------------------

void BM_JsonEncode_Ours(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    // The range runs one past the text to take in the terminating zero. buf is declared before j
    // and so is released after it.
    std::vector<char> buf(doc.c_str(), doc.c_str() + doc.size() + 1);
    auto j = std::make_unique<json_io>(buf.data());
    if (!j->read()) state.SkipWithError("parse failed");
    // Twice the source text plus 16 bytes: the small message has 135 bytes and gets 286. write
    // receives the end of this buffer as its limit, and a false result is reported as an overflow.
    std::vector<char> out(doc.size() * 2 + 16);
    size_t n = 0;
    for (auto _ : state) {
        // Set back to the start in each round, because write moves p to the end of its output; the
        // distance from the start is the encoded length.
        char* p = out.data();
        if (!j->write(0, p, out.data() + out.size())) state.SkipWithError("overflow");
        n = size_t(p - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    label(state, doc, json_name(int(state.range(0))));
    // Reported separately because the encoded size can differ from the source size, for example
    // when the configuration's indentation is not written again.
    state.counters["out_bytes"] = double(n);
}

void BM_JsonEncode_Rapidjson(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    rapidjson::Document d;
    d.Parse(doc.c_str());
    rapidjson::StringBuffer sb;
    for (auto _ : state) {
        // Empties the buffer but keeps its memory, so later rounds do not pay for growing it
        // again.
        sb.Clear();
        // A writer accepts one complete root value, so a new one is made for each round.
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        benchmark::DoNotOptimize(sb.GetString());
    }
    label(state, doc, json_name(int(state.range(0))));
    state.counters["out_bytes"] = double(sb.GetSize());
}

void BM_JsonEncode_Simdjson(benchmark::State& state) {
    const std::string& doc = json_doc(int(state.range(0)));
    const simdjson::padded_string padded(doc);
    simdjson::dom::parser parser;
    // Converting the result straight to an element throws if the parse failed. The element refers
    // to memory of the parser, which therefore has to stay alive and must not parse again during
    // the loop.
    simdjson::dom::element e = parser.parse(padded);
    size_t n = 0;
    for (auto _ : state) {
        // Returns a new string, so its allocation is part of the measured time, while the two
        // other encoders write into a buffer that is reused.
        std::string s = simdjson::minify(e);
        n = s.size();
        benchmark::DoNotOptimize(s.data());
    }
    label(state, doc, json_name(int(state.range(0))));
    state.counters["out_bytes"] = double(n);
}

// ---- building and encoding a typical message ----------------------------------------------------

void BM_JsonBuild_Ours(benchmark::State& state) {
    char out[1024];
    size_t n = 0;
    for (auto _ : state) {
        // Here the pointer given to the constructor is the output buffer, which encode fills
        // further down.
        json_io* j = new (json_storage) json_io(out);
        char scratch[64];
        // The three number calls of a round share this scratch space through tmp: 4711, 50000 and
        // 50002, 14 digits in all. It starts afresh each round and stays in scope until encode has
        // run.
        char* tmp = scratch;
        // The root has no parent and no name. The returned id is what later calls pass as the
        // parent, so a container must be added before its members.
        const uint16_t root = j->add_object(JSON_ID_NONE, nullptr);
        j->add_string(root, "mt", "CallInfo");
        j->add_string(root, "api", "RCC");
        j->add_string(root, "src", "phone-1");
        j->add_unsigned(root, "call", 4711, tmp);
        j->add_string(root, "state", "connected");
        const uint16_t peer = j->add_object(root, "peer");
        // The name is given as UTF-8 bytes, not as JSON escapes. Both hex escapes end where
        // intended because a space and an l are not hex digits.
        j->add_string(peer, "cn", "Jos\xC3\xA9 M\xC3\xBCller");
        j->add_string(peer, "e164", "+4989987654");
        j->add_string(peer, "sip", "jose.mueller@example.com");
        const uint16_t ch = j->add_array(root, "channels");
        for (int i = 0; i < 2; i++) {
            // Elements of an array carry no name, hence the null pointer.
            const uint16_t c = j->add_object(ch, nullptr);
            j->add_string(c, "codec", i ? "VP8" : "OPUS-WB");
            j->add_int(c, "port", 50000 + 2 * i, tmp);
            j->add_bool(c, "srtp", true);
        }
        j->add_string(root, "note", "line 1\nline 2\t\"quoted\"");
        n = j->encode(sizeof(out));
        benchmark::DoNotOptimize(out);
    }
    // There is no source text here, so throughput is based on the encoded length. The message is
    // the same in every round, which makes the length of the last one valid for all.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("CallInfo " + std::to_string(n) + " B");
}

// Writes the same members in the same order as BM_JsonBuild_Ours, but straight into the buffer
// without building a tree first. A change to one message has to be made in the other, or the two
// results stop being comparable.
void BM_JsonBuild_Rapidjson(benchmark::State& state) {
    rapidjson::StringBuffer sb;
    for (auto _ : state) {
        sb.Clear();
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        // Calls must follow the document order: inside an object a key comes before its value, and
        // each start needs its matching end.
        w.StartObject();
        w.Key("mt");
        w.String("CallInfo");
        w.Key("api");
        w.String("RCC");
        w.Key("src");
        w.String("phone-1");
        w.Key("call");
        w.Uint(4711);
        w.Key("state");
        w.String("connected");
        w.Key("peer");
        w.StartObject();
        w.Key("cn");
        w.String("Jos\xC3\xA9 M\xC3\xBCller");
        w.Key("e164");
        w.String("+4989987654");
        w.Key("sip");
        w.String("jose.mueller@example.com");
        w.EndObject();
        w.Key("channels");
        w.StartArray();
        for (int i = 0; i < 2; i++) {
            w.StartObject();
            w.Key("codec");
            w.String(i ? "VP8" : "OPUS-WB");
            w.Key("port");
            w.Int(50000 + 2 * i);
            w.Key("srtp");
            w.Bool(true);
            w.EndObject();
        }
        w.EndArray();
        w.Key("note");
        w.String("line 1\nline 2\t\"quoted\"");
        w.EndObject();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sb.GetSize()));
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("CallInfo " + std::to_string(sb.GetSize()) + " B");
}

// ---- XML ----------------------------------------------------------------------------------------

std::string vsf_message(const char* name, int parts) {
    static const char* const part_names[] = {"Command", "DeviceName", "CallId", "Number",     "Name",
                                             "Muted",   "Hold",       "Status", "ReturnCode", "Version"};
    std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    s += std::string("<") + name +
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
    for (int i = 0; i < parts; i++) {
        // The names repeat after ten parts, so part 10 would be Command again.
        const std::string p = part_names[i % 10];
        // Part 4 carries entities and the others plain text such as Value0. A message needs at
        // least five parts to exercise entity decoding, so the one with three parts does not.
        s += "<" + p + ">" + (i == 4 ? "Anna &amp; Bob &lt;Sales&gt;" : "Value" + std::to_string(i)) + "</" + p + ">";
    }
    s += std::string("</") + name + ">";
    return s;
}

const std::string& xml_doc(int which) {
    static const std::string docs[] = {vsf_message("HeadsetStatus", 3), vsf_message("CallStateRequest", 10), [] {
                                           std::string s = "<Softphones>";
                                           // An XML declaration may stand only at the start of a
                                           // document. The 38 characters cut from each inner
                                           // message are exactly the declaration that vsf_message
                                           // puts in front; if that text changes, the number must
                                           // change with it.
                                           for (int i = 0; i < 12; i++)
                                               s += "<Softphone id='" + std::to_string(i) + "' name='Phone " +
                                                    std::to_string(i) + "'>" + vsf_message("Entry", 6).substr(38) +
                                                    "</Softphone>";
                                           return s + "</Softphones>";
                                       }()};
    // The index is unchecked and must be 0 to 2, in the same order as the names in xml_name.
    return docs[which];
}

const char* xml_name(int which) {
    static const char* names[] = {"vsf_small", "vsf_full", "vsf_list"};
    return names[which];
}

void BM_XmlParse_Ours(benchmark::State& state) {
    const std::string& doc = xml_doc(int(state.range(0)));
    std::vector<char> buf(doc.size() + 1);
    for (auto _ : state) {
        std::memcpy(buf.data(), doc.c_str(), doc.size() + 1);
        xml_io* x = new (xml_storage) xml_io(buf.data());
        if (!x->read()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(x->item_count());
        // An object made by placement new is not destroyed automatically, so the destructor is
        // called by hand before the storage is used again.
        x->~xml_io();
    }
    label(state, doc, xml_name(int(state.range(0))));
}

void BM_XmlParse_PugixmlInsitu(benchmark::State& state) {
    const std::string& doc = xml_doc(int(state.range(0)));
    std::vector<char> buf(doc.size() + 1);
    // Loading discards the previous tree, so one document serves all rounds. Its nodes point into
    // buf, which is declared earlier and therefore outlives it.
    pugi::xml_document d;
    for (auto _ : state) {
        std::memcpy(buf.data(), doc.c_str(), doc.size() + 1);
        // The length excludes the terminating zero. The buffer is modified by the parse and
        // remains owned by this function.
        if (!d.load_buffer_inplace(buf.data(), doc.size())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(d.first_child());
    }
    label(state, doc, xml_name(int(state.range(0))));
}

void BM_XmlEncode_Ours(benchmark::State& state) {
    const std::string& doc = xml_doc(int(state.range(0)));
    std::vector<char> buf(doc.c_str(), doc.c_str() + doc.size() + 1);
    // Parsed once before the loop, so the rounds below time the encoding alone.
    auto x = std::make_unique<xml_io>(buf.data());
    if (!x->read()) state.SkipWithError("parse failed");
    std::vector<char> out(doc.size() * 2 + 16);
    size_t n = 0;
    for (auto _ : state) {
        char* p = out.data();
        if (!x->write(0, p, out.data() + out.size())) state.SkipWithError("overflow");
        n = size_t(p - out.data());
        benchmark::DoNotOptimize(out.data());
    }
    label(state, doc, xml_name(int(state.range(0))));
    state.counters["out_bytes"] = double(n);
}

// Collects what pugixml saves. One save may deliver its output in several pieces, so write
// appends, and the caller clears the string before the next save.
struct BufferWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void BM_XmlEncode_Pugixml(benchmark::State& state) {
    const std::string& doc = xml_doc(int(state.range(0)));
    pugi::xml_document d;
    d.load_string(doc.c_str());
    BufferWriter w;
    // Reserved ahead so that growing the string does not distort the timed rounds.
    w.out.reserve(doc.size() * 2);
    for (auto _ : state) {
        w.out.clear();
        // Raw format writes no indentation or line breaks. Without the second flag pugixml would
        // put a declaration in front, since the default load does not keep the one from the
        // source.
        d.save(w, "", pugi::format_raw | pugi::format_no_declaration);
        benchmark::DoNotOptimize(w.out.data());
    }
    label(state, doc, xml_name(int(state.range(0))));
    state.counters["out_bytes"] = double(w.out.size());
}

} // namespace

// The range arguments are the indexes of json_doc, both ends included. A further document needs an
// entry in docs and in names, and a higher end in these six lines.
BENCHMARK(BM_JsonParse_Ours)->DenseRange(0, 3);
BENCHMARK(BM_JsonParse_RapidjsonInsitu)->DenseRange(0, 3);
BENCHMARK(BM_JsonParse_Simdjson)->DenseRange(0, 3);
BENCHMARK(BM_JsonEncode_Ours)->DenseRange(0, 3);
BENCHMARK(BM_JsonEncode_Rapidjson)->DenseRange(0, 3);
BENCHMARK(BM_JsonEncode_Simdjson)->DenseRange(0, 3);
BENCHMARK(BM_JsonBuild_Ours);
BENCHMARK(BM_JsonBuild_Rapidjson);
// XML has three documents, so the range ends at 2.
BENCHMARK(BM_XmlParse_Ours)->DenseRange(0, 2);
BENCHMARK(BM_XmlParse_PugixmlInsitu)->DenseRange(0, 2);
BENCHMARK(BM_XmlEncode_Ours)->DenseRange(0, 2);
BENCHMARK(BM_XmlEncode_Pugixml)->DenseRange(0, 2);

BENCHMARK_MAIN();
