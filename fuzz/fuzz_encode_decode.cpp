// encode_data + decode_data on messages of 0..253 bytes. Every codeword keeps
// the message, has zero syndromes, and any one error in it is detected and
// corrected back to the codeword.
//
// Input: [length][error position][error value][message bytes...]
#include "ecc.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 3) {
        return 0;
    }
    const int nbytes = data[0] % 254;
    const int csize = nbytes + NParity;
    unsigned char msg[253] = {};
    // A short input leaves the rest of the message zero.
    std::memcpy(msg, data + 3, std::min(size - 3, static_cast<std::size_t>(nbytes)));

    unsigned char cw[255 + 1];
    cw[csize] = 0xA5;  // must stay as it is
    initialize_ecc();
    encode_data(msg, nbytes, cw);
    if (std::memcmp(cw, msg, static_cast<std::size_t>(nbytes)) != 0 || cw[csize] != 0xA5) {
        std::abort();
    }
    decode_data(cw, csize);
    if (check_syndrome() != 0) {
        std::abort();
    }

    unsigned char word[255];
    std::memcpy(word, cw, static_cast<std::size_t>(csize));
    const int pos = data[1] % csize;
    const int value = data[2] == 0 ? 1 : data[2];
    word[pos] = static_cast<unsigned char>(word[pos] ^ value);
    decode_data(word, csize);
    if (check_syndrome() != 1) {
        std::abort();
    }
    if (correct_errors_erasures(word, csize, 0, nullptr) != 1 ||
        std::memcmp(word, cw, static_cast<std::size_t>(csize)) != 0) {
        std::abort();
    }
    return 0;
}
