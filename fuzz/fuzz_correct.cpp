// correct_errors_erasures after decode_data, on words of 3..255 bytes with
// 0..2 distinct erasure locations inside the word.
//
// Input: [mode][length][nerasures][loc1][loc2][error position][error value][bytes...]
//  - mode even: the bytes are taken as an arbitrary word. The corrector may
//    accept or refuse; the word may change only when it accepts, and then in
//    at most NParity bytes.
//  - mode odd: the bytes are a message, encoded to a codeword of the given
//    length and damaged within capacity: the erased bytes get arbitrary values,
//    or, without erasures, one byte gets a nonzero error. The corrector must
//    accept and restore the codeword exactly.
#include "ecc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

int changed_bytes(const unsigned char* a, const unsigned char* b, int n)
{
    int count = 0;
    for (int i = 0; i < n; i++) {
        count += a[i] != b[i] ? 1 : 0;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kHeader = 7;
    if (size < kHeader) {
        return 0;
    }
    const bool within_capacity = (data[0] & 1U) != 0;
    const int csize = 3 + data[1] % 253;
    const int nerasures = data[2] % 3;
    int erasures[2];
    erasures[0] = data[3] % csize;
    // A second location distinct from the first.
    erasures[1] = (erasures[0] + 1 + data[4] % (csize - 1)) % csize;

    // A short input leaves the rest of the word (or message) zero.
    const std::uint8_t* const bytes = data + kHeader;
    const std::size_t avail = size - kHeader;
    unsigned char word[255] = {};
    unsigned char original[255];
    initialize_ecc();
    if (!within_capacity) {
        std::memcpy(word, bytes, std::min(avail, static_cast<std::size_t>(csize)));
    } else {
        unsigned char msg[253] = {};
        const int nmsg = csize - NParity;
        std::memcpy(msg, bytes, std::min(avail, static_cast<std::size_t>(nmsg)));
        encode_data(msg, nmsg, original);
        std::memcpy(word, original, static_cast<std::size_t>(csize));
        if (nerasures == 0) {
            const int pos = data[5] % csize;
            word[pos] = static_cast<unsigned char>(word[pos] ^ (data[6] == 0 ? 1 : data[6]));
        } else {
            for (int e = 0; e < nerasures; e++) {
                word[csize - 1 - erasures[e]] = data[5 + e];
            }
        }
    }

    unsigned char before[255];
    std::memcpy(before, word, static_cast<std::size_t>(csize));
    decode_data(word, csize);
    const int result = correct_errors_erasures(word, csize, nerasures, erasures);
    const int changed = changed_bytes(before, word, csize);

    if (result != 0 && result != 1) {
        std::abort();
    }
    if (result == 0 && changed != 0) {
        std::abort();  // a refused word must be untouched
    }
    if (changed > NParity) {
        std::abort();
    }
    if (within_capacity) {
        const bool damaged = std::memcmp(before, original, static_cast<std::size_t>(csize)) != 0;
        // An undamaged word (erased bytes that kept their value) may be refused
        // or accepted unchanged; a damaged one must come back exactly.
        const bool restored = std::memcmp(word, original, static_cast<std::size_t>(csize)) == 0;
        if ((damaged && result != 1) || (result == 1 && !restored)) {
            std::abort();
        }
    }
    return 0;
}
