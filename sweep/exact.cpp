#include "exact.h"

#include "ecc.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace sweep {

namespace {

constexpr int kSpace = 65536;  // syndrome pairs, S0 in the high byte
constexpr int kPositions = kCodewordBytes;

int syndrome_pair(const unsigned char word[kCodewordBytes])
{
    decode_data(word, kCodewordBytes);
    return synBytes[0] << 8 | synBytes[1];
}

int parity16(unsigned v)
{
    v ^= v >> 8U;
    v ^= v >> 4U;
    v ^= v >> 2U;
    v ^= v >> 1U;
    return static_cast<int>(v & 1U);
}

// In-place Walsh-Hadamard transform over GF(2)^16: out[u] = sum_s (-1)^(u.s) in[s].
void walsh_hadamard(std::vector<std::int64_t>& a)
{
    for (std::size_t h = 1; h < a.size(); h *= 2) {
        for (std::size_t i = 0; i < a.size(); i += 2 * h) {
            for (std::size_t j = i; j < i + h; j++) {
                const std::int64_t x = a[j];
                const std::int64_t y = a[j + h];
                a[j] = x + y;
                a[j + h] = x - y;
            }
        }
    }
}

mpz_class binomial(int n, int k)
{
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return r;
}

// How many trials out of 18 * 255 with one error the corrector restores.
int restored_single_errors()
{
    int restored = 0;
    for (int index = 0; index < kPositions; index++) {
        for (int e = 1; e < 256; e++) {
            unsigned char word[kCodewordBytes] = {};
            word[index] = static_cast<unsigned char>(e);
            decode_data(word, kCodewordBytes);
            unsigned char zero[kCodewordBytes] = {};
            if (check_syndrome() != 0 && correct_errors_erasures(word, kCodewordBytes, 0, nullptr) == 1 &&
                std::memcmp(word, zero, kCodewordBytes) == 0) {
                restored++;
            }
        }
    }
    return restored;
}

ExactTable compute()
{
    const std::array<Verdict, kSpace> verdict = verdict_table();

    // The syndromes of one error at a position form an 8-dimensional subspace
    // V of GF(2)^16, spanned by the syndromes of the values 1, 2, 4, ... 128.
    // The uniform distribution on V minus zero has the transform 1 on the
    // annihilator of V and -1/255 elsewhere, so the transform of the syndrome
    // distribution of k errors at random distinct positions depends on u only
    // through m(u), the number of positions whose subspace u annihilates.
    int basis[kPositions][8];
    for (int index = 0; index < kPositions; index++) {
        for (int b = 0; b < 8; b++) {
            unsigned char word[kCodewordBytes] = {};  // the zero word is a codeword
            word[index] = static_cast<unsigned char>(1U << static_cast<unsigned>(b));
            basis[index][b] = syndrome_pair(word);
        }
    }
    std::vector<int> m(kSpace, 0);
    for (int u = 0; u < kSpace; u++) {
        for (const auto& span : basis) {
            bool annihilates = true;
            for (const int v : span) {
                annihilates = annihilates && parity16(static_cast<unsigned>(u & v)) == 0;
            }
            m[static_cast<std::size_t>(u)] += annihilates ? 1 : 0;
        }
    }

    // weight[c][j]: the transform of verdict class c summed over the u with m(u) = j.
    std::array<std::array<std::int64_t, kPositions + 1>, kVerdicts> weight{};
    for (int c = 0; c < kVerdicts; c++) {
        std::vector<std::int64_t> indicator(kSpace, 0);
        for (int s = 0; s < kSpace; s++) {
            indicator[static_cast<std::size_t>(s)] = verdict[static_cast<std::size_t>(s)] == static_cast<Verdict>(c) ? 1 : 0;
        }
        walsh_hadamard(indicator);
        for (int u = 0; u < kSpace; u++) {
            weight[static_cast<std::size_t>(c)][static_cast<std::size_t>(m[static_cast<std::size_t>(u)])] +=
                indicator[static_cast<std::size_t>(u)];
        }
    }

    const int restored = restored_single_errors();
    const mpq_class minus_one_in_255(-1, 255);

    ExactTable table;
    for (int k = kMinErrors; k <= kMaxErrors; k++) {
        // P(class c) = 1/65536 sum_j weight[c][j] e_k(j), where e_k(j) is the
        // elementary symmetric polynomial of degree k in j ones and 18 - j
        // values -1/255, over C(18, k).
        std::array<mpq_class, kVerdicts> p;
        for (int j = 0; j <= kPositions; j++) {
            mpq_class ek = 0;
            for (int ones = 0; ones <= k && ones <= j; ones++) {
                if (k - ones > kPositions - j) {
                    continue;
                }
                mpq_class term(binomial(j, ones) * binomial(kPositions - j, k - ones));
                for (int i = 0; i < k - ones; i++) {
                    term *= minus_one_in_255;
                }
                ek += term;
            }
            ek /= binomial(kPositions, k);
            for (int c = 0; c < kVerdicts; c++) {
                p[static_cast<std::size_t>(c)] += ek * mpz_class(static_cast<long>(weight[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)]));
            }
        }
        for (mpq_class& q : p) {
            q /= kSpace;
            q.canonicalize();
        }
        const mpq_class& gs = p[static_cast<std::size_t>(Verdict::undetected)];
        const mpq_class& refused = p[static_cast<std::size_t>(Verdict::refused)];
        const mpq_class& consistent = p[static_cast<std::size_t>(Verdict::consistent)];
        const mpq_class& inconsistent = p[static_cast<std::size_t>(Verdict::inconsistent)];

        // The corrector changes at most one byte (checked in verdict_table),
        // so it can restore the sent word only when there was one error.
        mpq_class dce = k == 1 ? mpq_class(restored, kPositions * 255) : mpq_class(0);
        dce.canonicalize();
        ExactRates& a = table[static_cast<std::size_t>(k)][as_built];
        a.gs = gs;
        a.due = refused;
        a.dce = dce;
        a.dme = consistent + inconsistent - dce;
        ExactRates& b = table[static_cast<std::size_t>(k)][bounded];
        b.gs = gs;
        b.due = refused + inconsistent;
        b.dce = dce;  // a restored word is a codeword
        b.dme = consistent - dce;
    }
    return table;
}

}  // namespace

std::array<Verdict, 65536> verdict_table()
{
    initialize_ecc();
    std::array<Verdict, kSpace> verdict{};
    verdict[0] = Verdict::undetected;
    for (int s = 1; s < kSpace; s++) {
        unsigned char word[kCodewordBytes] = {};
        synBytes[0] = s >> 8;
        synBytes[1] = s & 0xFF;
        if (correct_errors_erasures(word, kCodewordBytes, 0, nullptr) == 0) {
            verdict[static_cast<std::size_t>(s)] = Verdict::refused;
            continue;
        }
        int changed = 0;
        for (const unsigned char b : word) {
            changed += b != 0 ? 1 : 0;
        }
        if (changed > 1) {
            throw std::logic_error("the corrector changed more than one byte without erasures");
        }
        // The word now holds the correction alone: after it, the received
        // word's syndromes are s minus the correction's.
        verdict[static_cast<std::size_t>(s)] =
            syndrome_pair(word) == s ? Verdict::consistent : Verdict::inconsistent;
    }
    return verdict;
}

const ExactTable& exact_rates()
{
    static const ExactTable table = compute();
    return table;
}

}  // namespace sweep
