// correct_errors_erasures after decode_data, on words of 3..255 bytes with
// distinct erasure locations inside the word.
//
// Input: [mode][length][nerasures][loc1..loc4][error position][error value][bytes...]
//  - mode even: the bytes are taken as an arbitrary word, with 0..4 erasures
//    (more than NParity is within the contract, though not meaningful). The
//    corrector may accept or refuse; the word may change only when it
//    accepts, and then in at most NParity bytes.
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
    constexpr std::size_t kHeader = 9;
    constexpr int kMaxErasures = 4;
    if (size < kHeader) {
        return 0;
    }
    const bool within_capacity = (data[0] & 1U) != 0;
    const int csize = 3 + data[1] % 253;
    const int nerasures =
        std::min(csize, within_capacity ? data[2] % (NParity + 1) : data[2] % (kMaxErasures + 1));
    // Distinct locations: each one the next free location from its byte on.
    int erasures[kMaxErasures];
    for (int e = 0; e < nerasures; e++) {
        int loc = data[3 + e] % csize;
        for (bool taken = true; taken;) {
            taken = false;
            for (int f = 0; f < e; f++) {
                taken = taken || erasures[f] == loc;
            }
            if (taken) {
                loc = (loc + 1) % csize;
            }
        }
        erasures[e] = loc;
    }
    const std::uint8_t error_position = data[7];
    const std::uint8_t error_value = data[8];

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
            const int pos = error_position % csize;
            word[pos] = static_cast<unsigned char>(word[pos] ^ (error_value == 0 ? 1 : error_value));
        } else {
            for (int e = 0; e < nerasures; e++) {
                word[csize - 1 - erasures[e]] = data[3 + kMaxErasures + e];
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
