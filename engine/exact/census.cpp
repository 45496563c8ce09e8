/*
 * Sorts the syndromes of a parity code by how the decoder treats them and derives exact outcome
 * rates from the counts. cached_census finds a census in memory or on disk, or has take_census
 * make one, where PositionCensus groups syndromes into classes, counts the light error patterns
 * behind each and runs the decoder on representatives. Classes that behave alike share a
 * CensusKey, which keeps the result small enough for a text file. census_rates then decodes
 * nothing: it multiplies counts by numbers of patterns and divides at the end. Light patterns must
 * be counted before classes are added, and a caught stop signal must become an exception before a
 * partial census is used.
 */
#include "exact/census.h"

#include "exact/mds.h"
#include "run/pool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace engine {

namespace {

// Part of the cache file's name and of its first line, and parse_census refuses any other value.
// Raise it when the text format or the meaning of a key changes, or old files will still be read.
constexpr int kCensusVersion = 1;
constexpr int kMaxCensusLength = 48;  // weight-3 patterns to list grow as N^3 (E = 0, P = 4)

// A tuple of references into k, valid only as long as k is. Both comparisons use it, so a field
// left out here would make the census map merge classes that differ in it.
auto key_tuple(const CensusKey& k)
{
    return std::tie(k.zero, k.accepted, k.consistent, k.weight, k.marked_changed, k.low);
}

mpz_class choose(long n, long k)
{
    // Zero outside the triangle, so callers need no range checks of their own.
    if (k < 0 || n < 0 || k > n) {
        return 0;
    }
    mpz_class r;
    mpz_bin_uiui(r.get_mpz_t(), static_cast<unsigned long>(n), static_cast<unsigned long>(k));
    return r;
}

// Runs fn(i) for i = 0 .. count - 1 on up to threads threads, taking the
// indices in order from a shared counter; stops early once a stop signal has
// been caught (the caller then throws: never a thread).
template <typename Fn>
void parallel_for(std::uint64_t count, unsigned threads, Fn fn)
{
    std::atomic<std::uint64_t> next{0};
    std::atomic<bool> stopped{false};
    auto work = [&] {
        for (std::uint64_t i = next++; i < count && !stopped; i = next++) {
            if (stop_signal() != 0) {
                stopped = true;
                break;
            }
            fn(i);
        }
    };
    // The calling thread is one of the n, so only n - 1 are started. With a count of 0 none are,
    // and work() returns at once.
    const unsigned n = threads < 1 ? 1U : static_cast<unsigned>(std::min<std::uint64_t>(threads, count));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < n; t++) {
        pool.emplace_back(work);
    }
    work();
    // The threads use next, stopped and fn by reference, so they must all end before this function
    // returns.
    for (std::thread& t : pool) {
        t.join();
    }
}

// Call after parallel_for and before its results are used: a stopped loop returns normally with
// some indices never run.
void throw_if_stopped()
{
    if (stop_signal() != 0) {
        throw Interrupted(stop_signal());
    }
}

// Vectors of GF(q)^r up to a nonzero factor: each class by its member whose
// first nonzero coordinate is 1, numbered block by block of that coordinate.
struct Classes {
    const GaloisField* f;
    int r;
    std::uint64_t base[kCensusMaxParity + 1];  // base[i]: the first class led by coordinate i

    Classes(const GaloisField& field, int dims) : f(&field), r(dims), base{}
    {
        // Coordinate i leads q^(r - 1 - i) classes. For q = 256 and r = 3 base is 0, 65536, 65792,
        // 65793, and the last is also (q^3 - 1) / (q - 1), the number of all classes.
        const auto q = static_cast<std::uint64_t>(field.size);
        for (int i = 0; i < r; i++) {
            std::uint64_t block = 1;
            for (int j = i + 1; j < r; j++) {
                block *= q;
            }
            base[i + 1] = base[i] + block;
        }
    }
    std::uint64_t count() const { return base[r]; }

    // v must not be zero, as the search for its first nonzero coordinate has no other end.
    // Dividing by that coordinate makes all multiples of v give the same number. The coordinates
    // after it are digits in base q, the nearest one lowest: with q = 256, (1, 2, 3) has offset 3
    // * 256 + 2 = 770.
    std::uint64_t index(const int v[]) const
    {
        int lead = 0;
        while (v[lead] == 0) {
            lead++;
        }
        const int inv = field_inv(*f, v[lead]);
        std::uint64_t offset = 0;
        for (int j = r - 1; j > lead; j--) {
            offset = offset * static_cast<std::uint64_t>(f->size) + static_cast<std::uint64_t>(field_mul(*f, v[j], inv));
        }
        return base[lead] + offset;
    }

    // The inverse of index(), for index below count(). With q = 256 and r = 3, 770 lies in block 0
    // and splits into 770 % 256 = 2 and then 3, which gives (1, 2, 3) back.
    void vector(std::uint64_t index, int v[]) const
    {
        int lead = 0;
        while (index >= base[lead + 1]) {
            lead++;
        }
        std::uint64_t offset = index - base[lead];
        for (int j = 0; j < r; j++) {
            if (j < lead) {
                v[j] = 0;
            } else if (j == lead) {
                v[j] = 1;
            } else {
                v[j] = static_cast<int>(offset % static_cast<std::uint64_t>(f->size));
                offset /= static_cast<std::uint64_t>(f->size);
            }
        }
    }
};

// Powers repeat with period f.order, so the exponent may be any nonnegative number.
int alpha_power(const GaloisField& f, long e)
{
    return f.exp[e % f.order];
}

// The census at one position of the marked byte (marked = -1: none). The
// classes live in the space of the syndromes (no marked byte) or of the
// syndromes with the marked byte's column divided out, T_j = S_(j+1) + X S_j
// with X its locator (the coefficients of the erasure locator times S).
struct PositionCensus {
    const ParityCode& code;
    int marked;
    int r;  // the classes' dimension: P - E
    // Must stay declared after r, which its initialiser reads.
    Classes classes;
    std::vector<int> free;  // the free bytes' locations
    std::vector<std::array<int, kCensusMaxParity>> column;  // per free byte
    // Filled by count_low_weights for weights below r, at most 3; the other vectors stay empty.
    // add_classes reads them by class number.
    std::vector<std::uint32_t> low[3];

    PositionCensus(const ParityCode& c, int marked_location)
        : code(c),
          marked(marked_location),
          r(c.parity - (marked_location >= 0 ? 1 : 0)),
          classes(c.field, r)
    {
        const GaloisField& f = code.field;
        for (int loc = 0; loc < code.length; loc++) {
            if (loc == marked) {
                continue;
            }
            free.push_back(loc);
            std::array<int, kCensusMaxParity> h{};
            for (int j = 0; j < r; j++) {
                // With a marked byte the entry equals alpha^((j + 1) loc) times (alpha^loc + X).
                // That factor is zero only at the marked location itself, so every free byte keeps
                // a nonzero column while the marked byte's column vanishes.
                h[static_cast<std::size_t>(j)] =
                    marked < 0 ? alpha_power(f, static_cast<long>(j + 1) * loc)
                               : alpha_power(f, static_cast<long>(j + 2) * loc) ^
                                     field_mul(f, alpha_power(f, marked), alpha_power(f, static_cast<long>(j + 1) * loc));
            }
            column.push_back(h);
        }
    }

    // The full syndromes of a class's representative v.
    void syndromes(const int v[], int s[kMaxParity]) const
    {
        for (int j = 0; j < kMaxParity; j++) {
            s[j] = 0;
        }
        if (marked < 0) {
            for (int j = 0; j < r; j++) {
                s[j] = v[j];
            }
            return;
        }
        // Solves T_j = S_(j+1) + X S_j upwards from S_0 = 0. The other syndromes with the same T
        // differ from this one by multiples of the marked byte's column, so one of them stands for
        // all. Addition is XOR here, so the same operation moves a term across.
        const int x = alpha_power(code.field, marked);
        for (int j = 0; j < r; j++) {
            s[j + 1] = v[j] ^ field_mul(code.field, x, s[j]);
        }
    }

    // low[w - 1][class]: the patterns of weight w with a syndrome in the
    // class, listed with their first value 1 (one per class member).
    void count_low_weights(unsigned threads)
    {
        const GaloisField& f = code.field;
        // Only weights below r are listed. In census_rates patterns_with_syndrome takes these
        // counts and gives the number for weight k.
        for (int w = 1; w < r && w <= 3; w++) {
            low[w - 1].assign(classes.count(), 0);
        }
        const auto n = static_cast<int>(free.size());
        // Up to r columns of different free bytes are linearly independent, so a pattern listed
        // here never has a zero syndrome, which index() could not number. The increment is atomic
        // because threads working on different first bytes can meet in one class.
        auto add = [&](int w, const int v[]) {
            __atomic_fetch_add(&low[w - 1][classes.index(v)], 1U, __ATOMIC_RELAXED);
        };
        // Each thread takes one first position a, and b and c run only over later ones, so each
        // set of positions comes up once. Fixing the value at a to 1 leaves out the multiples,
        // which fall in the same class. At length 48 with r = 4 and a field of 256, weight 3 alone
        // is 17296 * 255^2, about 1.1 billion patterns.
        parallel_for(static_cast<std::uint64_t>(n), threads, [&](std::uint64_t first) {
            const auto a = static_cast<std::size_t>(first);
            int v[kCensusMaxParity];
            for (int j = 0; j < r; j++) {
                v[j] = column[a][static_cast<std::size_t>(j)];
            }
            if (r > 1) {
                add(1, v);
            }
            // The tests on r in the loop conditions match the vectors allocated above: weight 2
            // needs r > 2 and weight 3 needs r > 3.
            for (auto b = a + 1; r > 2 && b < static_cast<std::size_t>(n); b++) {
                for (int x = 1; x < f.size; x++) {
                    int vb[kCensusMaxParity];
                    for (int j = 0; j < r; j++) {
                        vb[j] = v[j] ^ field_mul(f, x, column[b][static_cast<std::size_t>(j)]);
                    }
                    add(2, vb);
                    for (auto c = b + 1; r > 3 && c < static_cast<std::size_t>(n); c++) {
                        for (int y = 1; y < f.size; y++) {
                            int vc[kCensusMaxParity];
                            for (int j = 0; j < r; j++) {
                                vc[j] = vb[j] ^ field_mul(f, y, column[c][static_cast<std::size_t>(j)]);
                            }
                            add(3, vc);
                        }
                    }
                }
            }
        });
    }

    CensusKey decide(const int s[kMaxParity], ParityDecode& d) const
    {
        // With no marked byte the count of erasures is 0 and the pointer to marked goes with an
        // empty list.
        parity_decode(code, s, marked < 0 ? 0 : 1, &marked, d);
        CensusKey key;
        key.accepted = d.as_built_ok;
        key.consistent = key.accepted && parity_residual_zero(code, s, d);
        // A weight is recorded only when the corrected word has no syndrome left. Other classes
        // keep the default, so they are not split by a weight that census_rates would not use.
        if (key.consistent) {
            key.weight = d.changed_outside;
        }
        return key;
    }

    // The decoder's locator is the same for every multiple of a syndrome
    // once Berlekamp-Massey has taken a step past its first length change,
    // which happens when the first nonzero syndrome (with a marked byte,
    // the first nonzero of T) has index m with 2m + 1 < r. The classes led
    // later are decided member by member (their locator carries a syndrome
    // itself: 1 + S2 x^3 + (S3/S2) x with S0 = S1 = 0 at P = 4).
    bool scale_free(int lead) const { return 2 * lead + 1 < r; }

    // Works on classes first up to but not including end, and writes only to into, so threads can
    // run it side by side on maps of their own once low is complete.
    void add_classes(std::uint64_t first, std::uint64_t end, std::map<CensusKey, std::uint64_t>& into) const
    {
        const GaloisField& f = code.field;
        ParityDecode d;
        for (std::uint64_t i = first; i < end; i++) {
            int v[kCensusMaxParity];
            classes.vector(i, v);
            int lead = 0;
            while (v[lead] == 0) {
                lead++;
            }
            // At r = 4 the classes led by coordinate 0 or 1 are decided once. With q = 256 that
            // leaves 257 classes led by 2 or 3, decided for each of 255 factors: 65535 runs of the
            // decoder.
            const bool whole = scale_free(lead);
            for (int factor = 1; factor < (whole ? 2 : f.size); factor++) {
                int scaled[kCensusMaxParity];
                for (int j = 0; j < r; j++) {
                    scaled[j] = field_mul(f, factor, v[j]);
                }
                int s[kMaxParity];
                syndromes(scaled, s);
                CensusKey key = decide(s, d);
                for (int w = 1; w < r && w <= 3; w++) {
                    // The same for each factor: multiplying a pattern by it moves the pattern to
                    // the multiplied syndrome and keeps its weight, so all members of a class have
                    // equally many.
                    key.low[static_cast<std::size_t>(w - 1)] = low[w - 1][i];
                }
                // Either way a class adds f.order in total, one for each of its members, which is
                // the sum classes_expected counts on.
                into[key] += whole ? static_cast<std::uint64_t>(f.order) : 1U;
            }
        }
    }

    // The syndromes of the marked byte's own column: nothing is left of them
    // once it is divided out.
    CensusKey zero_class() const
    {
        // Needs a marked byte. The syndromes are those of the value 1 in that byte alone; the
        // result is used for all its nonzero values, and census_rates counts those.
        int s[kMaxParity] = {};
        for (int j = 0; j < code.parity; j++) {
            s[j] = alpha_power(code.field, static_cast<long>(j + 1) * marked);
        }
        ParityDecode d;
        CensusKey key = decide(s, d);
        key.zero = true;
        if (key.consistent) {
            for (int i = 0; i < d.nroots; i++) {
                // Tells whether the decoder really gave the marked byte a new value, and did not
                // merely name its location with a value of 0.
                key.marked_changed = key.marked_changed || (d.roots[i] == marked && d.values[i] != 0);
            }
        }
        return key;
    }
};

// Only adds, so the order in which threads bring their parts does not change the census.
void merge_into(std::map<CensusKey, std::uint64_t>& into, const std::map<CensusKey, std::uint64_t>& from)
{
    for (const auto& [key, count] : from) {
        into[key] += count;
    }
}

std::string cache_path(int length, int parity, int erasures)
{
    std::string dir;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    // A variable that is unset or not an absolute path is passed over. When neither will do, the
    // empty result tells cached_census to leave the disk alone.
    if (xdg != nullptr && xdg[0] == '/') {
        dir = xdg;
    } else if (home != nullptr && home[0] == '/') {
        dir = std::string(home) + "/.cache";
    } else {
        return "";
    }
    return dir + "/rs18/census-" + std::to_string(kCensusVersion) + "-" + std::to_string(length) + "-" +
           std::to_string(parity) + "-" + std::to_string(erasures) + ".txt";
}

// Appends to text, which may hold a part of the file when the result is false.
bool read_text(const std::string& path, std::string* text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) {
        text->append(buf, n);
    }
    // Asked before fclose, after which the stream can no longer be queried.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Written whole to a file of its own, then renamed into place, so that a
// reader never sees half a census; any failure leaves no file behind.
void write_text(const std::string& path, const std::string& text)
{
    const std::size_t slash = path.rfind('/');
    const std::string dir = path.substr(0, slash);
    const std::string parent = dir.substr(0, dir.rfind('/'));
    // Creates at most the last two directories of the path. The results are ignored because the
    // directories usually exist; if one is really missing, mkstemp fails and nothing is cached.
    mkdir(parent.c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    // In the target's own directory, so that rename stays within one file system, where it
    // replaces the file in one step. mkstemp writes the final name into tmp.
    std::string tmp = dir + "/.census-XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) {
        return;
    }
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // fsync comes before the rename, so that the final name does not come to stand for contents
    // that never reached the disk.
    const bool ok = done == text.size() && fsync(fd) == 0;
    // close is tested first so that it runs even when the writing failed.
    if (close(fd) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
    }
}

// The classes a complete census holds, for a check of a cached one.
std::uint64_t classes_expected(const ParityCode& code, int erasures)
{
    // Every nonzero syndrome counts once: for q = 256 and P = 3 without erasures, 65793 * 255 =
    // 16777215 = q^3 - 1. With one erasure each marked location has q^(P - 1) - 1 of them and its
    // zero class, so 65536 per location at P = 3.
    const Classes classes(code.field, code.parity - erasures);
    const std::uint64_t syndromes = classes.count() * static_cast<std::uint64_t>(code.field.order);
    return erasures == 0 ? syndromes : static_cast<std::uint64_t>(code.length) * (syndromes + 1);
}

}  // namespace

bool CensusKey::operator<(const CensusKey& o) const
{
    return key_tuple(*this) < key_tuple(o);
}

bool CensusKey::operator==(const CensusKey& o) const
{
    return key_tuple(*this) == key_tuple(o);
}

bool census_covers(int length, int parity, int erasures)
{
    if (parity < 3 || parity > kCensusMaxParity || erasures < 0 || erasures > 1) {
        return false;
    }
    // Weight-3 patterns are listed only when P - E is at least 4, so the length is limited only
    // then.
    return parity - erasures < 4 || length <= kMaxCensusLength;
}

// Without erasures there is one PositionCensus and the threads share its patterns and classes.
// With one erasure each thread takes whole marked locations. The erasures must be 0 or 1, as
// census_covers requires.
Census take_census(const ParityCode& code, int erasures, unsigned threads)
{
    Census census;
    census.length = code.length;
    census.parity = code.parity;
    census.erasures = erasures;
    census.field_bits = code.field.bits;
    if (erasures == 0) {
        PositionCensus pc(code, -1);
        pc.count_low_weights(threads);
        constexpr std::uint64_t kBlock = 1 << 14;
        // Rounded up: 65793 classes make five blocks of 16384 or fewer, and the min below ends the
        // last one at the count.
        const std::uint64_t blocks = (pc.classes.count() + kBlock - 1) / kBlock;
        std::mutex lock;
        parallel_for(blocks, threads, [&](std::uint64_t b) {
            // Each block fills a map of its own, so the lock is held only for the short merge and
            // not while decoding.
            std::map<CensusKey, std::uint64_t> part;
            pc.add_classes(b * kBlock, std::min(pc.classes.count(), (b + 1) * kBlock), part);
            const std::lock_guard<std::mutex> hold(lock);
            merge_into(census.classes, part);
        });
        // A stop in either pass leaves counts missing, so nothing is returned then.
        throw_if_stopped();
        return census;
    }
    std::mutex lock;
    parallel_for(static_cast<std::uint64_t>(code.length), threads, [&](std::uint64_t loc) {
        PositionCensus pc(code, static_cast<int>(loc));
        // One thread, because the loop around it already uses all of them.
        pc.count_low_weights(1);
        std::map<CensusKey, std::uint64_t> part;
        pc.add_classes(0, pc.classes.count(), part);
        // The zero class is not among the numbered ones, so it is added by hand, once for each
        // location.
        part[pc.zero_class()]++;
        const std::lock_guard<std::mutex> hold(lock);
        merge_into(census.classes, part);
    });
    throw_if_stopped();
    return census;
}

std::string census_text(const Census& c)
{
    std::ostringstream out;
    out << "rs18 census " << kCensusVersion << "\n"
        << "length " << c.length << " parity " << c.parity << " erasures " << c.erasures << " field "
        << c.field_bits << "\n";
    // The columns must keep the order in which parse_census reads them. The flags print as 0 or 1.
    for (const auto& [k, count] : c.classes) {
        out << k.low[0] << " " << k.low[1] << " " << k.low[2] << " " << k.accepted << " " << k.consistent << " "
            << k.weight << " " << k.zero << " " << k.marked_changed << " " << count << "\n";
    }
    // The closing word lets parse_census tell a complete text from one that was cut short.
    out << "end\n";
    return out.str();
}

// Reads tokens separated by any white space and sets *c only on success, so a refused text leaves
// the caller's census as it was.
bool parse_census(const std::string& text, Census* c)
{
    std::istringstream in(text);
    std::string word1;
    std::string word2;
    int version = 0;
    if (!(in >> word1 >> word2 >> version) || word1 != "rs18" || word2 != "census" || version != kCensusVersion) {
        return false;
    }
    Census r;
    std::string l;
    std::string p;
    std::string e;
    std::string f;
    if (!(in >> l >> r.length >> p >> r.parity >> e >> r.erasures >> f >> r.field_bits) || l != "length" ||
        p != "parity" || e != "erasures" || f != "field") {
        return false;
    }
    for (;;) {
        // Read as a word because it may be "end" instead of the first number of a row.
        std::string first;
        if (!(in >> first)) {
            return false;
        }
        if (first == "end") {
            break;
        }
        CensusKey k;
        std::uint64_t count = 0;
        int flags[4] = {};
        try {
            k.low[0] = static_cast<std::uint32_t>(std::stoul(first));
        } catch (const std::exception&) {
            return false;
        }
        if (!(in >> k.low[1] >> k.low[2] >> flags[0] >> flags[1] >> k.weight >> flags[2] >> flags[3] >> count)) {
            return false;
        }
        for (int flag : flags) {
            if (flag != 0 && flag != 1) {
                return false;
            }
        }
        k.accepted = flags[0] == 1;
        k.consistent = flags[1] == 1;
        k.zero = flags[2] == 1;
        k.marked_changed = flags[3] == 1;
        // Rows with the same key add up; whether the total is right is for cached_census to check.
        r.classes[k] += count;
    }
    *c = r;
    return true;
}

// References stay valid for the life of the program, because map nodes do not move and none are
// erased. The number of threads is not part of the id, since it changes only the time taken. The
// map has no lock, so calls must not overlap.
const Census& cached_census(int length, int parity, int erasures, unsigned threads)
{
    static std::map<std::tuple<int, int, int>, Census> taken;
    const auto id = std::make_tuple(length, parity, erasures);
    const auto found = taken.find(id);
    if (found != taken.end()) {
        return found->second;
    }
    ParityCode code;
    parity_code_init(code, parity, length);
    const std::string path = cache_path(length, parity, erasures);
    Census census;
    std::string text;
    bool have = false;
    if (!path.empty() && read_text(path, &text) && parse_census(text, &census)) {
        std::uint64_t total = 0;
        for (const auto& entry : census.classes) {
            total += entry.second;
        }
        // The header must name the census asked for, and the counts must add up to the full number
        // of syndromes, which shows up a file with rows missing. Otherwise the census is taken
        // anew and the file replaced.
        have = census.length == length && census.parity == parity && census.erasures == erasures &&
               census.field_bits == kByteFieldBits && total == classes_expected(code, erasures);
    }
    if (!have) {
        census = take_census(code, erasures, threads);
        // Reached only with a complete census, since take_census throws when stopped. A failed
        // write is not reported: the result is still returned, and the next process takes the
        // census again.
        if (!path.empty()) {
            write_text(path, census_text(census));
        }
    }
    return taken.emplace(id, std::move(census)).first->second;
}

// Rates for errors in exactly k free bytes, together with a nonzero error in the marked byte if
// there is one, with all such patterns equally likely. k must lie in 0 .. n, or the number of
// patterns, the divisor of every rate, is 0.
ExactPair census_rates(const Census& c, int k)
{
    const long q = 1L << c.field_bits;
    const int n = c.length - c.erasures;  // free bytes
    const int r = c.parity - c.erasures;
    const mpz_class per_pattern = c.erasures == 0 ? mpz_class(1) : mpz_class(q - 1);  // the marked value
    mpz_class patterns = choose(n, k) * per_pattern;
    for (int i = 0; i < k; i++) {
        patterns *= q - 1;
    }
    const mpz_class positions = c.erasures == 0 ? 1 : c.length;

    // Codewords among the errors: of the free weight-k words whose syndrome
    // is the marked column's (weight-k words of the punctured code), those
    // that are codewords by themselves can never be completed by a nonzero
    // marked value, every other exactly by one.
    const mpz_class full = mds_weight_count(q, c.length, c.parity + 1, k + c.erasures);
    mpz_class gs = 0;
    mpz_class punctured_words = 0;
    mpz_class alone = 0;
    if (c.erasures == 0) {
        gs = full;
    } else {
        punctured_words = mds_weight_count(q, n, r + 1, k);
        // Every set of k positions carries equally many codewords of an MDS code, so the count for
        // the whole length, divided by its position sets and multiplied by those that avoid the
        // marked byte, is exact.
        alone = mds_weight_count(q, c.length, c.parity + 1, k) / choose(c.length, k) * choose(n, k);
        gs = positions * (punctured_words - alone);
    }

    std::map<std::array<std::uint32_t, 3>, mpz_class> per_class;  // patterns of weight k in one class member
    mpz_class accepted[kRules] = {0, 0};
    mpz_class restored[kRules] = {0, 0};
    for (const auto& [key, count] : c.classes) {
        if (!key.accepted) {
            continue;
        }
        mpz_class mass;
        mpz_class dce = 0;
        if (key.zero) {
            // For q = 256, a free part that is a codeword by itself is paired with 255 marked
            // values, none of which completes a codeword. Any other has one value that does,
            // already counted in gs, and 254 that do not.
            mass = alone * (q - 1) + (punctured_words - alone) * (q - 2);
            if (key.consistent && key.weight == k && key.marked_changed) {
                // For each of the q - 1 nonzero marked values one pattern is restored: the one the
                // decoder takes out.
                dce = q - 1;
            }
        } else {
            // The number of patterns depends on the class only through low, so classes with the
            // same counts share one calculation.
            auto it = per_class.find(key.low);
            if (it == per_class.end()) {
                // Indexed by weight. Entry 0 stays 0 because the zero pattern cannot have a
                // nonzero syndrome.
                std::vector<long> low(static_cast<std::size_t>(r), 0);
                for (int w = 1; w < r && w <= 3; w++) {
                    low[static_cast<std::size_t>(w)] = key.low[static_cast<std::size_t>(w - 1)];
                }
                it = per_class.emplace(key.low, patterns_with_syndrome(q, n, r, k, low)).first;
            }
            mass = it->second * per_pattern;
            // Of all patterns with this syndrome the decoder removes just one, of weight
            // key.weight. It is the true one only if k is that weight, and then once for each
            // marked value.
            if (key.consistent && key.weight == k) {
                dce = per_pattern;
            }
        }
        for (int rule = 0; rule < kRules; rule++) {
            // The bounded rule refuses a correction that leaves a syndrome; the as-built rule
            // accepts it, and its mass goes to dme, as dce is 0 there.
            if (rule == bounded && !key.consistent) {
                continue;
            }
            accepted[rule] += mpz_class(static_cast<unsigned long>(count)) * mass;
            restored[rule] += mpz_class(static_cast<unsigned long>(count)) * dce;
        }
    }
    ExactPair rates;
    const mpz_class all = positions * patterns;
    for (int rule = 0; rule < kRules; rule++) {
        ExactRates& e = rates[static_cast<std::size_t>(rule)];
        e.gs = mpq_class(gs, all);
        e.dce = mpq_class(restored[rule], all);
        e.dme = mpq_class(accepted[rule] - restored[rule], all);
        // GMP does not reduce a fraction built from two integers but expects reduced operands, so
        // this must come before the subtraction below.
        for (mpq_class* v : {&e.gs, &e.dce, &e.dme}) {
            v->canonicalize();
        }
        // What is left over is refused. The arithmetic is exact, so the rates add up to 1 without
        // rounding.
        e.due = 1 - e.gs - e.dce - e.dme;
        e.clean = 0;
    }
    return rates;
}

}  // namespace engine
