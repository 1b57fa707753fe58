// Reads any bytes as the service reads its settings files and UI messages, as XML and as JSON. The
// nesting checks run before the recursive readers; whatever they let through must come out no deeper
// than they allow, so a miscount aborts here rather than overflowing a stack in the field.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "sdk/orchestrator/bl_config_defs.h"
#include "sdk/orchestrator/xml_file.h"

namespace {

// Element levels of the document, counted without recursion.
size_t ElementDepth(const TiXmlDocument& document) {
    size_t deepest = 0;
    std::vector<std::pair<const TiXmlNode*, size_t>> pending = {{&document, 0}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (depth > deepest) deepest = depth;
        for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling())
            if (child->ToElement()) pending.emplace_back(child, depth + 1);
    }
    return deepest;
}

// Object and array levels of the tree (the root object is the first), counted without recursion.
size_t TreeDepth(const boost::property_tree::ptree& tree) {
    size_t deepest = 0;
    std::vector<std::pair<const boost::property_tree::ptree*, size_t>> pending = {{&tree, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (node->empty()) continue; // a value, or an empty object or array
        if (depth > deepest) deepest = depth;
        for (const auto& child : *node) pending.emplace_back(&child.second, depth + 1);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kolt_sdk::orchestrator;
    const std::string text(reinterpret_cast<const char*>(data), size);

    TiXmlDocument document;
    if (ParseXmlDocument(document, text).read() && ElementDepth(document) > MAX_XML_NESTING) std::abort();

    boost::property_tree::ptree tree;
    if (GetConfigJsonPtree(tree, text)) {
        if (TreeDepth(tree) > MAX_JSON_NESTING) std::abort();
        (void)GetJsonString(tree);
    }
    return 0;
}
