#include "sdk/orchestrator/xml_file.h"

#include "sdk/base/atomic_file.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kolt_sdk::orchestrator {

using common_utils::WriteFileAtomically;

bool LoadXmlDocument(TiXmlDocument& document, const std::string& path) {
    // TinyXML sizes its buffer by the end offset of what it opens, which for a folder can be the
    // largest offset there is (and a FIFO blocks the open).
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && document.LoadFile(path);
}

std::string PrintXmlDocument(const TiXmlDocument& document) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&buffer, &size);
    if (!stream) return {};
    bool printed = document.SaveFile(stream);
    bool closed = std::fclose(stream) == 0;
    std::unique_ptr<char, decltype(&std::free)> owner(buffer, &std::free);
    if (!printed || !closed || !buffer) return {};
    return std::string(buffer, size);
}

bool SaveXmlDocument(const TiXmlDocument& document, const std::string& path) {
    std::string text = PrintXmlDocument(document);
    return !text.empty() && WriteFileAtomically(path, text);
}

TiXmlNode* AddTextElement(TiXmlNode& parent, const std::string& name, const std::string& text) {
    TiXmlElement element(name);
    element.InsertEndChild(TiXmlText(text));
    return parent.InsertEndChild(element);
}

} // namespace kolt_sdk::orchestrator
