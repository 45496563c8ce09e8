// What the DDR5 lifetime tests share: a chip's cell read back, and a line
// assembled from the chips' words bit by bit as the rank code sees it.
#ifndef RS_TESTS_DDR5_LINES_H
#define RS_TESTS_DDR5_LINES_H

#include "ddr5/stack.h"

#include <cstdint>

namespace lifetime {
namespace testing_ddr5 {

namespace d5 = engine::ddr5;

// Cell j of a chip's word: data cells 0..127, check cells from 128.
inline bool bit(const d5::ChipError& e, int j)
{
    return j < d5::kDataBits ? ((e.data[j / 64] >> (j % 64)) & 1U) != 0 : ((e.check >> (j - d5::kDataBits)) & 1U) != 0;
}

// The line of half h as the rank code sees it, assembled bit by bit: byte k
// of chip c is bits 64h + 8k .. 64h + 8k + 7, the first the most significant.
inline void assemble(const d5::ChipError chips[d5::kChips], int h, std::uint8_t errors[d5::kLineBytes][d5::kChips])
{
    for (int c = 0; c < d5::kChips; c++) {
        for (int k = 0; k < d5::kLineBytes; k++) {
            errors[k][c] = 0;
        }
        for (int j = 0; j < 64; j++) {
            if (bit(chips[c], 64 * h + j)) {
                errors[j / 8][c] = static_cast<std::uint8_t>(errors[j / 8][c] | (0x80U >> (j % 8)));
            }
        }
    }
}

}  // namespace testing_ddr5
}  // namespace lifetime

#endif
