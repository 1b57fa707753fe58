// Masks any bytes as a trace or settings text: the length stays, bytes change only into '*', and
// the text cut in two pieces (at a place the input chooses) is masked exactly as in one piece.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "client/core/redact.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> whole(data, data + size);
    SecretRedactor one;
    one.Apply(whole.data(), whole.size());
    for (size_t i = 0; i < size; i++)
        if (whole[i] != data[i] && whole[i] != '*') std::abort();

    std::vector<uint8_t> pieces(data, data + size);
    size_t cut = size ? data[0] % (size + 1) : 0;
    SecretRedactor two;
    two.Apply(pieces.data(), cut);
    two.Apply(pieces.data() + cut, size - cut);
    if (pieces != whole) std::abort();
    return 0;
}
