#pragma once

// Cuts the byte stream of one VSF connection into XML documents at each "<?xml" declaration. A
// document that TCP delivered over several reads is joined again: an unfinished last document is
// carried over to the next read up to a bound (kMaxCarried unless given), then dropped. One per connection, used by its
// receive thread only.

#include <cstddef>
#include <string>
#include <vector>

namespace kolt_sdk::vsfbridge::internal {

class VsfDocumentCutter {
public:
    static constexpr size_t kMaxCarried = 64 * 1024;

    explicit VsfDocumentCutter(size_t maxCarried = kMaxCarried) : m_maxCarried(maxCarried) {}

    struct Pieces {
        std::vector<std::string> documents; // complete documents, in the order they came
        bool declarationFound = false;      // the text (with what was carried) held a declaration
        size_t dropped = 0;                 // size of an unfinished document dropped for its size, or 0
    };

    // The documents that data completes, together with what earlier reads left unfinished. Text before
    // the first declaration goes with the first document when it is the only one, else it is dropped;
    // text without any declaration is dropped. A declaration that the read's end cut off waits for the
    // next read.
    Pieces Add(const std::string& data);
    // The unfinished document, or the start of a declaration, waiting for the next read.
    const std::string& Carried() const { return m_carry; }

private:
    const size_t m_maxCarried;
    std::string m_carry;
};

} // namespace kolt_sdk::vsfbridge::internal
