// Masks any bytes as a trace or settings text: the length stays, bytes change only into '*', and
// the text cut in two pieces (at a place the input chooses) is masked exactly as in one piece. The
// same for the masking of socket dumps, whose cut is masked alike while the stream's first piece
// fits into what the masking keeps of it (1024 bytes).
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

    std::vector<uint8_t> dumped(data, data + size);
    DumpSecretRedactor dumpOne;
    dumpOne.Apply(dumped.data(), dumped.size());
    for (size_t i = 0; i < size; i++)
        if (dumped[i] != data[i] && dumped[i] != '*') std::abort();
    if (cut <= 1024) {
        std::vector<uint8_t> dumpPieces(data, data + size);
        DumpSecretRedactor dumpTwo;
        dumpTwo.Apply(dumpPieces.data(), cut);
        dumpTwo.Apply(dumpPieces.data() + cut, size - cut);
        if (dumpPieces != dumped) std::abort();
    }
    return 0;
}
