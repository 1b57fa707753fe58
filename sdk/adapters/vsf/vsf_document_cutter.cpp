/*
 * Add puts the carried bytes in front of the new read, finds the declarations and cuts the text at
 * them; what is still unfinished goes back into m_carry. A document followed by another
 * declaration counts as ended there, so RootClosed judges the last one alone. The work is plain
 * text search, not XML parsing, and the last document is searched from its declaration again on
 * each call.
 */
#include "sdk/adapters/vsf/vsf_document_cutter.h"

#include <algorithm>
#include <utility>

namespace kolt_sdk::vsfbridge::internal {

namespace {

constexpr char kDelimiter[] = "<?xml";
// sizeof counts the closing NUL too: 6 - 1 = 5.
constexpr size_t kDelimiterSize = sizeof(kDelimiter) - 1;

bool IsXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Whether the root element of the document whose declaration starts at declaration has ended: its start
// tag closes itself or its end tag stands complete. Comments and processing instructions before the
// root are skipped.
bool RootClosed(const std::string& document, size_t declaration) {
    size_t at = document.find("?>", declaration);
    if (at == std::string::npos) return false;
    at += 2;
    for (;;) {
        at = document.find('<', at);
        if (at == std::string::npos || at + 1 >= document.size()) return false;
        if (document[at + 1] == '?') {
            at = document.find("?>", at);
            if (at == std::string::npos) return false;
            at += 2;
        } else if (document.compare(at, 4, "<!--") == 0) {
            at = document.find("-->", at);
            if (at == std::string::npos) return false;
            at += 3;
        } else if (document[at + 1] == '!') {
            at = document.find('>', at);
            if (at == std::string::npos) return false;
            ++at;
        } else {
            break;
        }
    }
    // The name runs up to a space, '/' or '>': "<a/>" gives "a". Text that stops inside the name
    // is unfinished, as more of the name may follow.
    size_t nameEnd = at + 1;
    while (nameEnd < document.size() && !IsXmlSpace(document[nameEnd]) && document[nameEnd] != '/' &&
           document[nameEnd] != '>')
        ++nameEnd;
    if (nameEnd >= document.size() || nameEnd == at + 1) return false;
    const std::string name = document.substr(at + 1, nameEnd - at - 1);
    size_t tagEnd = document.find('>', nameEnd);
    if (tagEnd == std::string::npos) return false;
    if (document[tagEnd - 1] == '/') return true;
    const std::string closing = "</" + name;
    // The closing text can also be the start of a longer name: for root "a", "</ab>" does not
    // count, because 'b' follows "</a", and the search goes on.
    for (size_t end = document.find(closing, tagEnd); end != std::string::npos; end = document.find(closing, end + 1)) {
        size_t after = end + closing.size();
        while (after < document.size() && IsXmlSpace(document[after])) ++after;
        if (after < document.size() && document[after] == '>') return true;
    }
    return false;
}

// How many of the last bytes of text begin a declaration that the read's end cut off.
size_t PartialDeclaration(const std::string& text) {
    // Longest first and at most 4 bytes: text ending in "<?x" gives 3, text ending in "</a>" gives
    // 0.
    for (size_t n = std::min(text.size(), kDelimiterSize - 1); n > 0; --n)
        if (text.compare(text.size() - n, n, kDelimiter, n) == 0) return n;
    return 0;
}

} // namespace

VsfDocumentCutter::Pieces VsfDocumentCutter::Add(const std::string& data) {
    Pieces pieces;
    // The exchange empties m_carry; each way out below fills it anew.
    const std::string text = std::exchange(m_carry, std::string()) + data;
    std::vector<size_t> positions;
    for (size_t at = text.find(kDelimiter); at != std::string::npos; at = text.find(kDelimiter, at + kDelimiterSize))
        positions.push_back(at);
    if (positions.empty()) {
        m_carry = text.substr(text.size() - PartialDeclaration(text));
        return pieces;
    }
    pieces.declarationFound = true;

    size_t lastDeclaration = 0; // within the last document
    // Only a single document can have text before its declaration, so only here can the offset
    // differ from 0.
    if (positions.size() == 1) {
        pieces.documents.push_back(text);
        lastDeclaration = positions[0];
    } else {
        for (size_t i = 0; i < positions.size(); ++i) {
            size_t end = i + 1 < positions.size() ? positions[i + 1] : text.size();
            pieces.documents.push_back(text.substr(positions[i], end - positions[i]));
        }
    }
    std::string& last = pieces.documents.back();
    if (!RootClosed(last, lastDeclaration)) {
        if (last.size() <= m_maxCarried) {
            m_carry = std::move(last);
        } else {
            // Under the default bound 65536 bytes are still carried and 65537 are dropped, except
            // for a cut declaration at their end.
            pieces.dropped = last.size();
            m_carry = last.substr(last.size() - PartialDeclaration(last));
        }
        pieces.documents.pop_back();
    } else {
        // The start of the next declaration, cut by the read's end, waits for its rest.
        m_carry = last.substr(last.size() - PartialDeclaration(last));
        last.resize(last.size() - m_carry.size());
    }
    return pieces;
}

} // namespace kolt_sdk::vsfbridge::internal
