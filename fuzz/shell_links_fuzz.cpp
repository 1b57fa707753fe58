// Links of other programs and tune titles: an accepted link carries no control character to a dial
// or chat command, a refused one reaches nobody, a dialled number holds only dialable characters, and
// decoded titles are never longer than their text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client/shell/bridge/ios_xml_io.h"
#include "client/shell/desktop/links.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string delivered;
    bool unhidden = false;
    desktop::LinkHandler::Parts parts;
    parts.configHost = "config.example";
    parts.permalink = [&](const std::string& link) { delivered = link; };
    parts.unhide = [&] { unhidden = true; };
    desktop::LinkHandler links(std::move(parts));
    if (!links.Open(text) && (unhidden || !delivered.empty())) __builtin_trap();
    if (const auto link = desktop::split_link(text))
        if ((link->scheme == "sip" || link->scheme == "tel") && links.ShouldOpen(text)) {
            const std::optional<std::string> target = desktop::link_unescape(link->specifier);
            if (!target) __builtin_trap();
            for (char c : *target)
                if ((unsigned char)c < 0x20) __builtin_trap();
        }
    // the number a dial of the text calls: dialable characters only, never longer than the text
    const std::string dialled = desktop::DialledNumber(text);
    if (dialled.size() > text.size() || dialled.find_first_not_of("0123456789#*+,") != std::string::npos)
        __builtin_trap();
    std::string buffer(size + 1, 'x');
    if (IOSXmlIo::XmlToStr(buffer.data(), text.data(), size) > size) __builtin_trap();
    return 0;
}
