#include "client/shell/desktop/tone_lists.h"

#include <dirent.h>

const char* default_tunes_text = nullptr;
const char* default_tones_text = nullptr;

namespace tones {

std::string EntryTitle(const std::string& entry) {
    const size_t slash = entry.rfind('/');
    std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

bool is_mak(const std::string& entry) {
    const size_t slash = entry.rfind('/');
    const size_t dot = entry.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
           entry.compare(dot, 4, ".mak") == 0 && dot + 4 == entry.size();
}

void add(std::string& text, const std::string& kind, size_t tag, const std::string& entry) {
    text += "<" + kind + " tag='" + std::to_string(tag) + "' title='" + Escaped(EntryTitle(entry)) + "'/>";
}

} // namespace

std::string ListText(const std::string& kind, const Listing& user, const Listing& installed) {
    std::string text = "<" + kind + "s>";
    for (size_t i = 0; i < user.size(); i++) add(text, kind, i, user[i]);
    for (size_t i = 0; i < installed.size(); i++)
        if (!is_mak(installed[i])) add(text, kind, i, installed[i]);
    return text + "</" + kind + "s>";
}

Listing ReadListing(const std::string& folder) {
    Listing entries;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") entries.push_back(name);
        }
        closedir(dir);
    }
    return entries;
}

} // namespace tones
