/*
 * Each trial turns random draws into an error per chip, lets the on-die decoder work on it when
 * that layer is present, gathers what is left into the line's errors and tallies the verdicts. The
 * chip errors come from draw_line or, for a --ber point with a sampled remainder, from
 * draw_remainder_line, and the steps after that are shared. One generator, seeded per chunk, feeds
 * every draw in sequence, so adding or reordering a draw changes the results after it.
 */
#include "model/line_trial.h"

#include "model/line_strata.h"

namespace engine {

namespace {

using ddr5::ChipError;
using ddr5::Fault;
using ddr5::kChips;

std::uint32_t draw(pcg32_rng* rng, int bound)
{
    return pcg32_boundedrand_r(rng, static_cast<std::uint32_t>(bound));
}

std::uint64_t draw64(pcg32_rng* rng)
{
    // The high word gets its own statement: two calls within one expression could run in either
    // order and swap the halves.
    const std::uint64_t hi = pcg32_random_r(rng);
    return (hi << 32U) | pcg32_random_r(rng);
}

void count(Tally& t, ddr5::Line l)
{
    switch (l) {
    case ddr5::Line::clean: t.clean++; break;
    case ddr5::Line::dce: t.dce++; break;
    case ddr5::Line::due: t.due++; break;
    default: t.dme++; break;
    }
}

}  // namespace

int draw_line(pcg32_rng* rng, const Scenario& s, unsigned char order[kChips], ChipError chips[kChips])
{
    const int half = static_cast<int>(pcg32_random_r(rng) & 1U);
    const int nbits = ddr5::chip_bits(s.on_die);
    for (int c = 0; c < kChips; c++) {
        chips[c] = ChipError{};
    }
    if (s.model == Model::ber) {
        std::uint16_t flips[kChips * ddr5::kWordBits];
        const int n = draw_flips(rng, s.p, kChips * nbits, flips);
        for (int i = 0; i < n; i++) {
            // Positions run through the chips in turn: with 136 bits to a chip, position 300 is
            // bit 28 of chip 2.
            ddr5::flip(chips[flips[i] / nbits], flips[i] % nbits);
        }
        return half;
    }
    for (std::size_t i = 0; i < s.chip_faults.size(); i++) {
        // A step of a partial Fisher-Yates shuffle: distinct uniform chips.
        const auto j = static_cast<int>(i + draw(rng, kChips - static_cast<int>(i)));
        // The swap keeps order a permutation, so the next line can start from it without a reset.
        const unsigned char chip = order[j];
        order[j] = order[i];
        order[i] = chip;
        ChipError& e = chips[chip];
        switch (s.chip_faults[i]) {
        case Fault::SE: ddr5::flip(e, static_cast<int>(draw(rng, nbits))); break;
        case Fault::DE: {
            const auto a = static_cast<int>(draw(rng, nbits));
            auto b = static_cast<int>(draw(rng, nbits - 1));
            // Stepping over a keeps the two bits distinct and uniform: with a = 5, a draw of 4
            // stays 4 and a draw of 5 becomes 6.
            b += b >= a ? 1 : 0;
            ddr5::flip(e, a);
            ddr5::flip(e, b);
            break;
        }
        default:
            e.data[0] = draw64(rng);
            e.data[1] = draw64(rng);
            e.check = s.on_die.present ? static_cast<std::uint8_t>(pcg32_random_r(rng) & 0xFFU) : 0;
            break;
        }
    }
    return half;
}

PointCounts run_line_chunk(std::uint64_t seed, const Scenario& s, std::uint64_t chunk, std::uint64_t trials)
{
    pcg32_rng rng;
    seed_chunk(&rng, seed, s, chunk);
    const ddr5::Decoder decoder(s.on_die.columns);
    unsigned char order[kChips];
    for (int c = 0; c < kChips; c++) {
        order[c] = static_cast<unsigned char>(c);
    }
    PointCounts pc;
    pc.trials = trials;
    ChipError chips[kChips];
    std::uint8_t errors[ddr5::kLineBytes][kChips];
    // A --ber point the sum does not give exactly: its lines are the
    // remainder's, drawn by strata.
    const bool stratified = s.model == Model::ber && s.draw_rest;
    const Strata strata = stratified ? line_strata(s) : Strata{};
    StrataDraws draws;
    for (std::uint64_t t = 0; t < trials; t++) {
        const int half = stratified ? draw_remainder_line(&rng, strata, draws, chips) : draw_line(&rng, s, order, chips);
        if (s.on_die.present) {
            for (ChipError& e : chips) {
                if (e.data[0] != 0 || e.data[1] != 0 || e.check != 0) {
                    decoder.decode(e);
                }
            }
        }
        ddr5::line_errors(chips, half, errors);
        const ddr5::LineVerdicts v = ddr5::decide_line(errors);
        for (int r = 0; r < kRules; r++) {
            // Both line rules score the same drawn line, so their counts can be compared trial by
            // trial.
            count(pc.rule[r], v[ddr5::free_rule][static_cast<std::size_t>(r)]);
            count(pc.one_chip[r], v[ddr5::one_chip][static_cast<std::size_t>(r)]);
        }
    }
    return pc;
}

}  // namespace engine
