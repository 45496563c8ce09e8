// The codec from Python: encode and decode one word as bytes, or many as the
// rows of a uint8 array, with the verdict of decode_data, check_syndrome and
// correct_errors_erasures exactly as the codec gives it.
#include "binding.h"

#include "ecc.h"
#include "codes/parity_codec.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace rs18py {

namespace {

constexpr int kMinWord = 3;    // one message byte and the parity bytes
constexpr int kMaxWord = 255;  // the code's full length

using ByteArray = py::array_t<std::uint8_t, py::array::c_style | py::array::forcecast>;
using IntArray = py::array_t<int, py::array::c_style | py::array::forcecast>;

struct DecodeResult {
    bool accepted;
    bool detected;
    py::bytes word;
    // Two entries from the two-parity codec, P entries from the generic one.
    py::tuple syndromes;
};

struct DecodeManyResult {
    py::array words;
    py::array accepted;
    py::array detected;
    py::array syndromes;
};

// The bytes of a bytes-like object (bytes, bytearray, memoryview, a 1-D
// uint8 array), copied.
std::vector<unsigned char> bytes_arg(const py::handle& obj, const std::string& what)
{
    // Refuses str by name, and anything that does not offer the buffer protocol, such as a list of
    // ints.
    if (PyUnicode_Check(obj.ptr()) || !PyObject_CheckBuffer(obj.ptr())) {
        throw py::type_error(what + ": expected bytes, not " + type_name(obj));
    }
    Py_buffer view;
    // Asks for strides and the item format and accepts read-only memory, so a bytes object and a
    // sliced view both work. The buffer's own error is cleared in favour of a TypeError that names
    // the argument.
    if (PyObject_GetBuffer(obj.ptr(), &view, PyBUF_RECORDS_RO) != 0) {
        PyErr_Clear();
        throw py::type_error(what + ": expected bytes, not " + type_name(obj));
    }
    // A buffer without a format string holds unsigned bytes by the protocol's convention. The text
    // is copied because the message below needs it after the view is released.
    const std::string format = view.format != nullptr ? view.format : "B";
    // One-byte items are not enough: signed bytes (format b) and bools (format ?) are refused, as
    // is a view of two or more dimensions.
    const bool bytes = view.itemsize == 1 && view.ndim <= 1 && (format == "B" || format == "c");
    std::vector<unsigned char> out;
    if (bytes) {
        // A zero-dimensional buffer has no shape or strides to read and counts as one byte.
        const Py_ssize_t n = view.ndim == 0 ? 1 : view.shape[0];
        const Py_ssize_t stride = view.ndim == 0 ? 1 : view.strides[0];
        out.resize(static_cast<std::size_t>(n));
        const auto* base = static_cast<const unsigned char*>(view.buf);
        for (Py_ssize_t i = 0; i < n; i++) {
            // The stride may be larger than 1 or negative: memoryview(b"abcd")[::2] has stride 2
            // and yields bytes 0 and 2, and a reversed view walks backwards from its last byte.
            out[static_cast<std::size_t>(i)] = base[i * stride];
        }
    }
    // Released before the format error is thrown, so that both ways out give the buffer back;
    // until then the exporter may refuse to resize it.
    PyBuffer_Release(&view);
    if (!bytes) {
        throw py::type_error(what + ": expected bytes (a buffer of unsigned bytes), not " + type_name(obj) +
                             " with items of format '" + format + "'");
    }
    return out;
}

void check_word_length(std::size_t n, const std::string& what)
{
    if (n < kMinWord || n > kMaxWord) {
        throw py::value_error(what + ": " + std::to_string(n) + " bytes; a word has " + std::to_string(kMinWord) +
                              ".." + std::to_string(kMaxWord));
    }
}

// Byte indices of known-bad bytes of a word of n bytes: at most parity,
// distinct, each in 0..n-1.
void check_erasures(const std::vector<long long>& indices, int n, const std::string& what, int parity = NParity)
{
    // Checked first, so the quadratic search for duplicates below runs over at most parity
    // entries. An empty list passes.
    if (indices.size() > static_cast<std::size_t>(parity)) {
        throw py::value_error(what + ": " + std::to_string(indices.size()) + " given; the code has " +
                              std::to_string(parity) + " parity bytes, so at most " + std::to_string(parity));
    }
    for (std::size_t i = 0; i < indices.size(); i++) {
        // Still compared as long long, before any caller narrows the index to int, so a huge index
        // cannot wrap into the range.
        if (indices[i] < 0 || indices[i] >= n) {
            throw py::value_error(what + ": " + std::to_string(indices[i]) + " is outside 0.." +
                                  std::to_string(n - 1));
        }
        // Searches only the entries before i, so the second of two equal indices is the one
        // reported: with 4, 7, 4 the error comes at i = 2.
        if (std::find(indices.begin(), indices.begin() + static_cast<std::ptrdiff_t>(i), indices[i]) !=
            indices.begin() + static_cast<std::ptrdiff_t>(i)) {
            throw py::value_error(what + ": byte " + std::to_string(indices[i]) + " is given twice");
        }
    }
}

std::vector<long long> index_list(const py::handle& obj, const std::string& what)
{
    // These types are iterable and must be named: bytes would otherwise pass as a list of small
    // integers, b"\x01" as the index 1.
    if (PyUnicode_Check(obj.ptr()) || PyBytes_Check(obj.ptr()) || PyByteArray_Check(obj.ptr()) ||
        !py::isinstance<py::iterable>(obj)) {
        throw py::type_error(what + ": expected a sequence of byte indices, not " + type_name(obj));
    }
    std::vector<long long> out;
    for (const py::handle item : obj) {
        // An item that is not an integer raises a TypeError from int_arg, which names the whole
        // argument, not the item's position.
        out.push_back(int_arg(item, what));
    }
    return out;
}

// The one pass of the codec over a received word, in place: syndromes, the
// check, and the correction with the erased bytes (byte indices) when the
// syndromes are not all zero. Returns whether the word is accepted.
bool decode_word(unsigned char word[], int n, const int indices[], int count, bool& detected, int syndromes[])
{
    // Leaves the syndromes in the codec's global synBytes, which check_syndrome and the correction
    // work from. The caller must therefore hold the codec's lock from here to the return.
    decode_data(word, n);
    syndromes[0] = synBytes[0];
    syndromes[1] = synBytes[1];
    detected = check_syndrome() != 0;
    // With all syndromes zero the word is accepted as it stands, and any erasures given are not
    // used.
    if (!detected) {
        return true;
    }
    int locations[NParity];
    for (int e = 0; e < count; e++) {
        // The codec counts locations from the end of the word, as powers of x, while Python counts
        // bytes from the front. In a word of 18 bytes, byte 0 is location 17 and byte 17 is
        // location 0. The count must already be checked to fit locations.
        locations[e] = n - 1 - indices[e];
    }
    return correct_errors_erasures(word, n, count, locations) != 0;
}

// A 2-D array of byte values, one word (or message) a row, converted to C
// order and uint8; values outside 0..255 are refused, not wrapped.
ByteArray byte_rows(const py::handle& obj, const std::string& what)
{
    const py::module_ np = py::module_::import("numpy");
    py::array a;
    try {
        // Accepts nested lists as well as arrays. Whatever error NumPy raises for the object is
        // replaced by a TypeError naming the argument.
        a = np.attr("asarray")(obj);
    } catch (const py::error_already_set&) {
        throw py::type_error(what + ": expected a 2-D array of byte values, not " + type_name(obj));
    }
    const char kind = a.dtype().kind();
    if (a.ndim() != 2) {
        // The dtype decides which error a wrong shape gets. None or a str becomes a 0-D object or
        // string array, which is the wrong type; a flat list of ints is the right type in the
        // wrong shape and gets a ValueError.
        if (kind == 'O' || kind == 'U' || kind == 'S') {
            throw py::type_error(what + ": expected a 2-D array of byte values, not " + type_name(obj));
        }
        throw py::value_error(what + ": expected a 2-D array, one word a row, not " + std::to_string(a.ndim()) +
                              "-D");
    }
    // An array that is already uint8 cannot hold a bad value, so it skips the scans below.
    const bool exact_type = kind == 'u' && a.itemsize() == 1;
    if (!exact_type && kind != 'b' && kind != 'i' && kind != 'u' && kind != 'f') {
        throw py::type_error(what + ": expected an array of byte values 0..255, not of dtype " +
                             py::str(a.dtype()).cast<std::string>());
    }
    if (!exact_type && a.size() > 0) {
        bool ok = true;
        if (kind == 'f') {
            // Whole floats such as 7.0 are let through and 7.5 is not. NaN fails because it does
            // not equal itself; infinity passes this test and fails the upper bound.
            ok = np.attr("all")(np.attr("equal")(a, np.attr("floor")(a))).cast<bool>();
        }
        ok = ok && np.attr("all")(np.attr("greater_equal")(a, 0)).cast<bool>() &&
             np.attr("all")(np.attr("less_equal")(a, 255)).cast<bool>();
        if (!ok) {
            throw py::value_error(what + ": holds values that are not bytes 0..255");
        }
    }
    // The conversion casts without checking, so it must follow the range test: 256 would turn into
    // 0. An array that already is C-ordered uint8 comes back without a copy and may be the
    // caller's own.
    return ByteArray::ensure(a);
}

// Erasures for decode_many: none, one list for every row, or a 2-D array
// with a row of byte indices for each word.
IntArray erasure_rows(const py::handle& obj, py::ssize_t rows, int n, int parity = NParity)
{
    const std::string what = "erasures";
    if (obj.is_none()) {
        // A table with a row per word and no columns, so decode_rows needs no special case: its
        // count of erasures per word is 0.
        return IntArray(std::vector<py::ssize_t>{rows, 0});
    }
    const py::module_ np = py::module_::import("numpy");
    py::array a;
    try {
        a = np.attr("asarray")(obj);
    } catch (const py::error_already_set&) {
        throw py::type_error(what + ": expected byte indices, not " + type_name(obj));
    }
    const char kind = a.dtype().kind();
    // An empty list becomes a float64 array in NumPy, so the dtype is judged only when there are
    // items.
    if (a.size() > 0 && kind != 'i' && kind != 'u') {
        throw py::type_error(what + ": expected integer byte indices, not of dtype " +
                             py::str(a.dtype()).cast<std::string>());
    }
    if (a.ndim() == 1) {
        // A flat list applies to all words, whatever its length: with 3 words, [4, 7] becomes
        // three rows of 4, 7. It is never read as one index per word.
        a = np.attr("broadcast_to")(a, py::make_tuple(rows, a.shape(0)));
    } else if (a.ndim() != 2 || a.shape(0) != rows) {
        throw py::value_error(what + ": expected one list for all words or one row for each of the " +
                              std::to_string(rows) + " words");
    }
    // The range must be tested before the cast to int below, which does not check: on 64-bit
    // indices, 2**32 + 1 would otherwise arrive as 1.
    if (a.size() > 0 && !(np.attr("all")(np.attr("greater_equal")(a, 0)).cast<bool>() &&
                          np.attr("all")(np.attr("less")(a, n)).cast<bool>())) {
        throw py::value_error(what + ": holds indices outside 0.." + std::to_string(n - 1));
    }
    // Also makes the table contiguous in C order. A broadcast array repeats one row in memory,
    // while decode_rows steps through the indices by pointer, e per word.
    IntArray out = IntArray::ensure(a);
    const auto e = static_cast<std::size_t>(out.shape(1));
    const auto r = out.unchecked<2>();
    for (py::ssize_t i = 0; i < rows; i++) {
        std::vector<long long> row(e);
        for (std::size_t j = 0; j < e; j++) {
            row[j] = r(i, static_cast<py::ssize_t>(j));
        }
        // The range is already known to hold; what this adds per row is the limit on their number
        // and the test for duplicates.
        check_erasures(row, n, what, parity);
    }
    return out;
}

// parity= as the functions take it: P in 2..16.
int parity_arg(const py::object& parity)
{
    const long long p = int_arg(parity, "parity");
    // An int beyond 64 bits arrives clamped from int_arg and fails here too, so the narrowing
    // below cannot lose anything.
    if (p < engine::kMinParity || p > engine::kMaxParity) {
        throw py::value_error("parity: " + std::to_string(p) + " is outside " + std::to_string(engine::kMinParity) +
                              ".." + std::to_string(engine::kMaxParity));
    }
    return static_cast<int>(p);
}

// The generic codec's code for P parity bytes and n-byte words (n checked).
void init_code(engine::ParityCode& code, int parity, long long n, const std::string& what)
{
    // At least one message byte must remain beside the parity: parity 4 allows words of 5 to 255
    // bytes. n is still a long long here and is narrowed only after the test.
    if (n < parity + 1 || n > kMaxWord) {
        throw py::value_error(what + ": " + std::to_string(n) + " bytes; with parity " + std::to_string(parity) +
                              " a word has " + std::to_string(parity + 1) + ".." + std::to_string(kMaxWord));
    }
    engine::parity_code_init(code, parity, static_cast<int>(n));
}

// encode() beyond two parity bytes, on the generic codec.
py::bytes encode_parity(const std::vector<unsigned char>& msg, const py::object& length, int parity)
{
    // The message alone fixes the word's length; length= can only confirm it. A message of 10
    // bytes with parity 4 makes a word of 14, and length=16 is refused with the note that such a
    // word holds 12.
    const auto n = static_cast<long long>(msg.size()) + parity;
    if (!length.is_none()) {
        const long long want = int_arg(length, "length");
        if (want != n) {
            throw py::value_error("message: " + std::to_string(msg.size()) + " bytes, but a word of " +
                                  std::to_string(want) + " bytes holds " + std::to_string(want - parity) +
                                  " with parity " + std::to_string(parity));
        }
    }
    // Comes after the length test, so an empty or overlong message with a mismatched length is
    // reported as a mismatch. Passing it also ensures that the word fits the buffer below.
    if (msg.empty() || n > kMaxWord) {
        throw py::value_error("message: " + std::to_string(msg.size()) + " bytes; with parity " +
                              std::to_string(parity) + " a message has 1.." + std::to_string(kMaxWord - parity));
    }
    const auto code = std::make_unique<engine::ParityCode>();
    init_code(*code, parity, n, "word");
    unsigned char word[kMaxWord];
    engine::parity_encode(*code, msg.data(), word);
    return py::bytes(reinterpret_cast<const char*>(word), static_cast<std::size_t>(n));
}

py::bytes encode(const py::object& message, const py::object& length, const py::object& parity_obj)
{
    const int parity = parity_arg(parity_obj);
    // Two parity bytes always take the experiment's own codec here; the remaining values of parity
    // go to the generic one.
    if (parity != NParity) {
        return encode_parity(bytes_arg(message, "message"), length, parity);
    }
    const std::vector<unsigned char> msg = bytes_arg(message, "message");
    std::size_t n = msg.size() + NParity;
    if (!length.is_none()) {
        const long long want = int_arg(length, "length");
        // The range is tested before the comparison with n, so a negative length is reported as
        // such and never reaches the cast to size_t.
        if (want < kMinWord || want > kMaxWord) {
            throw py::value_error("length: " + std::to_string(want) + " is outside " + std::to_string(kMinWord) +
                                  ".." + std::to_string(kMaxWord));
        }
        if (static_cast<std::size_t>(want) != n) {
            throw py::value_error("message: " + std::to_string(msg.size()) + " bytes, but a word of " +
                                  std::to_string(want) + " bytes holds " + std::to_string(want - NParity));
        }
    }
    // Needed even without length: an empty message gives n = 2 and one of 254 bytes gives 256,
    // past the end of word.
    if (msg.empty() || n > kMaxWord) {
        throw py::value_error("message: " + std::to_string(msg.size()) + " bytes; a message has 1.." +
                              std::to_string(kMaxWord - NParity));
    }
    unsigned char word[kMaxWord];
    {
        // Held just for the codec call. The arguments were converted before it, and the result is
        // built from the local word after it.
        CodecLock lock;
        encode_data(msg.data(), static_cast<int>(msg.size()), word);
    }
    return py::bytes(reinterpret_cast<const char*>(word), n);
}

// The strict rule's radius: correct= if given (checked against P and E),
// else the most E erasures leave.
int radius_arg(const py::object& correct, int parity, int e)
{
    if (correct.is_none()) {
        // The default depends on the erasures given: parity 4 leaves a radius of 2 without
        // erasures and 1 with one or two.
        return engine::parity_default_radius(parity, e);
    }
    const long long t = int_arg(correct, "correct");
    // With parity 4 and one erasure, T = 1 needs 2 + 1 = 3 and passes, while T = 2 needs 5 and is
    // refused. T = 0 is valid and permits no change outside the erasures.
    if (t < 0 || 2 * t + e > parity) {
        throw py::value_error("correct: " + std::to_string(t) + " with " + std::to_string(e) +
                              (e == 1 ? " erasure" : " erasures") + " leaves 2T + E above parity " +
                              std::to_string(parity));
    }
    return static_cast<int>(t);
}

// One word on the generic codec: the sound acceptance test, at most radius
// bytes changed outside the e erasures (byte indices), 2T + E <= P (the
// strict rule). Corrects word in place when accepted; fills syndromes.
bool decode_strict(const engine::ParityCode& code, unsigned char word[], const int indices[], int e, int radius,
                   bool& detected, int syndromes[engine::kMaxParity])
{
    int locations[engine::kMaxParity];
    for (int i = 0; i < e; i++) {
        // The same turn from byte index to power of x as in decode_word, by the length the code
        // was initialised with; word must have that length.
        locations[i] = code.length - 1 - indices[i];
    }
    engine::parity_syndromes(code, word, syndromes);
    detected = !engine::parity_syndromes_zero(code, syndromes);
    // A word that is already a codeword is accepted unchanged, whatever the erasures and the
    // radius.
    if (!detected) {
        return true;
    }
    engine::ParityDecode d;
    engine::parity_decode(code, syndromes, e, locations, d);
    const bool accepted = engine::parity_rule_accepts(code, engine::ParityRule::strict, radius, syndromes, d);
    // A refused word must come back as received, so the correction is applied only after the rule
    // has accepted it.
    if (accepted) {
        engine::parity_apply(code, d, engine::Acceptance::sound, word);
    }
    return accepted;
}

// decode() on the generic codec.
DecodeResult decode_parity(std::vector<unsigned char> word, const std::vector<long long>& given, int parity,
                           const py::object& correct)
{
    const auto code = std::make_unique<engine::ParityCode>();
    // Must come first: it checks the word's length and sets code->length, which the erasure check
    // below uses.
    init_code(*code, parity, static_cast<long long>(word.size()), "word");
    check_erasures(given, code->length, "erasures", parity);
    const auto e = static_cast<int>(given.size());
    // Follows check_erasures, so e is known to be at most the parity when the radius is worked
    // out.
    const int radius = radius_arg(correct, parity, e);
    // Narrowing to int loses nothing, since the indices have just been checked against the word's
    // length.
    const std::vector<int> indices(given.begin(), given.end());
    int syndromes[engine::kMaxParity];
    bool detected = false;
    const bool accepted = decode_strict(*code, word.data(), indices.data(), e, radius, detected, syndromes);
    // Built from the syndromes of the word as received; decode_strict computes them before it
    // corrects anything.
    py::tuple syn(static_cast<std::size_t>(parity));
    for (int j = 0; j < parity; j++) {
        syn[static_cast<std::size_t>(j)] = syndromes[j];
    }
    return {accepted, detected, py::bytes(reinterpret_cast<const char*>(word.data()), word.size()), syn};
}

DecodeResult decode(const py::object& word_obj, const py::object& erasures, const py::object& parity_obj,
                    const py::object& correct)
{
    const int parity = parity_arg(parity_obj);
    // Giving correct selects the generic codec even with two parity bytes. So decode(word) and
    // decode(word, correct=1) run different decoders and may disagree on a word beyond the radius.
    if (parity != NParity || !correct.is_none()) {
        std::vector<unsigned char> word = bytes_arg(word_obj, "word");
        return decode_parity(std::move(word), index_list(erasures, "erasures"), parity, correct);
    }
    // Works on a copy, so the correction in place does not reach the caller's buffer.
    std::vector<unsigned char> word = bytes_arg(word_obj, "word");
    check_word_length(word.size(), "word");
    const int n = static_cast<int>(word.size());
    const std::vector<long long> given = index_list(erasures, "erasures");
    check_erasures(given, n, "erasures");
    const std::vector<int> indices(given.begin(), given.end());
    bool detected = false;
    int syndromes[NParity];
    bool accepted = false;
    {
        // Taken after all the arguments are converted. Iterating over erasures can run Python
        // code, and if that called the codec while this thread held the lock, it would wait for
        // itself.
        CodecLock lock;
        accepted = decode_word(word.data(), n, indices.data(), static_cast<int>(indices.size()), detected,
                               syndromes);
    }
    return {accepted, detected, py::bytes(reinterpret_cast<const char*>(word.data()), word.size()),
            py::make_tuple(syndromes[0], syndromes[1])};
}

// encode_many() beyond two parity bytes, on the generic codec.
py::array encode_many_parity(const ByteArray& in, int parity)
{
    const py::ssize_t rows = in.shape(0);
    const py::ssize_t k = in.shape(1);
    // Tested before the code is set up, since k + parity is the word length it is given: with
    // parity 4 a row may have 1 to 251 bytes.
    if (k < 1 || k > kMaxWord - parity) {
        throw py::value_error("messages: rows of " + std::to_string(k) + " bytes; with parity " +
                              std::to_string(parity) + " a message has 1.." + std::to_string(kMaxWord - parity));
    }
    const auto code = std::make_unique<engine::ParityCode>();
    init_code(*code, parity, k + parity, "words");
    ByteArray out(std::vector<py::ssize_t>{rows, k + parity});
    // Both arrays are in C order without gaps, so plain pointers reach each row. They are taken
    // while the GIL is held, and the loop then touches no Python object.
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.mutable_data();
    {
        // The generic codec keeps no global state: no codec lock.
        py::gil_scoped_release release;
        for (py::ssize_t i = 0; i < rows; i++) {
            // The input advances by k and the output by k + parity: with k = 10 and parity 4,
            // message 2 starts at byte 20 and its codeword at byte 28.
            engine::parity_encode(*code, src + i * k, dst + i * (k + parity));
        }
    }
    return std::move(out);
}

py::array encode_many(const py::object& messages, const py::object& parity_obj)
{
    const int parity = parity_arg(parity_obj);
    // Converted before the choice of codec, so both paths receive checked uint8 rows.
    const ByteArray in = byte_rows(messages, "messages");
    if (parity != NParity) {
        return encode_many_parity(in, parity);
    }
    const py::ssize_t rows = in.shape(0);
    const py::ssize_t k = in.shape(1);
    // The lower bound is 3 - 2 = 1, so rows of zero bytes are refused even when the array has no
    // rows.
    if (k < kMinWord - NParity || k > kMaxWord - NParity) {
        throw py::value_error("messages: rows of " + std::to_string(k) + " bytes; a message has 1.." +
                              std::to_string(kMaxWord - NParity));
    }
    ByteArray out(std::vector<py::ssize_t>{rows, k + NParity});
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.mutable_data();
    {
        py::gil_scoped_release release;
        // Locks the mutex directly because CodecLock expects the caller to hold the GIL. The order
        // matters: the GIL is released first, and on leaving the block the mutex is unlocked
        // before the GIL is taken back, so neither is awaited while the other is held.
        const std::lock_guard<std::mutex> lock(codec_mutex());
        for (py::ssize_t i = 0; i < rows; i++) {
            encode_data(src + i * k, static_cast<int>(k), dst + i * (k + NParity));
        }
    }
    return std::move(out);
}

// The rows of in, each decoded without the GIL by decode_one(word, its
// erasure indices, detected, syndromes) -> accepted, keeping nsyndromes
// syndromes per row; under the codec's lock where the codec is the
// experiment's (its state is global).
template <typename Decode>
DecodeManyResult decode_rows(const ByteArray& in, const IntArray& er, int nsyndromes, bool codec_lock,
                             Decode decode_one)
{
    const py::ssize_t rows = in.shape(0);
    const py::ssize_t n = in.shape(1);
    const auto e = er.shape(1);
    // The words are decoded in this copy: in may be the caller's own array, which must not change.
    ByteArray out(std::vector<py::ssize_t>{rows, n});
    py::array_t<bool> accepted(rows);
    py::array_t<bool> detected(rows);
    ByteArray syndromes(std::vector<py::ssize_t>{rows, nsyndromes});
    std::uint8_t* w = out.mutable_data();
    bool* acc = accepted.mutable_data();
    bool* det = detected.mutable_data();
    std::uint8_t* syn = syndromes.mutable_data();
    const int* idx = er.data();
    {
        py::gil_scoped_release release;
        if (rows > 0) {
            // Copies all rows in one go, which relies on both arrays being contiguous. Without
            // rows there is nothing to copy and the call is skipped.
            std::memcpy(w, in.data(), static_cast<std::size_t>(rows * n));
        }
        // Declared after the GIL is released so that it is destroyed first: the mutex is free
        // before this thread waits for the GIL again. Deferred, because the generic codec runs
        // without it.
        std::unique_lock<std::mutex> lock(codec_mutex(), std::defer_lock);
        if (codec_lock) {
            lock.lock();
        }
        for (py::ssize_t i = 0; i < rows; i++) {
            // Sized for the largest parity, so it serves both codecs; decode_one must fill the
            // first nsyndromes entries, which are the ones copied below.
            int s[engine::kMaxParity];
            // Row i starts at i * n in the words and at i * e in the indices: with two erasures
            // per word, word 2 reads its own from idx + 4. With e = 0 the pointer stays put and is
            // not read.
            acc[i] = decode_one(w + i * n, idx + i * e, det[i], s);
            for (int j = 0; j < nsyndromes; j++) {
                // A syndrome is an element of the field of 256 values, so it fits a byte.
                syn[i * nsyndromes + j] = static_cast<std::uint8_t>(s[j]);
            }
        }
    }
    return {std::move(out), std::move(accepted), std::move(detected), std::move(syndromes)};
}

DecodeManyResult decode_many(const py::object& words, const py::object& erasures, const py::object& parity_obj,
                             const py::object& correct)
{
    const int parity = parity_arg(parity_obj);
    const ByteArray in = byte_rows(words, "words");
    const py::ssize_t rows = in.shape(0);
    const py::ssize_t n = in.shape(1);
    // The same choice as in decode(), so a row gets the verdict that decode() gives the single
    // word with the same arguments.
    if (parity != NParity || !correct.is_none()) {
        // The generic codec, as decode() with parity or correct; it keeps no
        // global state.
        auto code = std::make_unique<engine::ParityCode>();
        // Checks n before it is narrowed to int for the erasures below.
        init_code(*code, parity, n, "words: rows of");
        const IntArray er = erasure_rows(erasures, rows, static_cast<int>(n), parity);
        const auto e = static_cast<int>(er.shape(1));
        // One radius serves all rows, because the erasure table is rectangular and each word has
        // the same number e.
        const int radius = radius_arg(correct, parity, e);
        const engine::ParityCode& c = *code;
        // Captures by reference are sound here because decode_rows uses the function only before
        // it returns. No lock is asked for, so several threads can decode on this path at once.
        return decode_rows(in, er, parity, false, [&](unsigned char* word, const int* idx, bool& det, int* s) {
            return decode_strict(c, word, idx, e, radius, det, s);
        });
    }
    // Also ensures that n fits an int before the casts below.
    check_word_length(static_cast<std::size_t>(n), "words: rows of");
    const IntArray er = erasure_rows(erasures, rows, static_cast<int>(n));
    const auto e = static_cast<int>(er.shape(1));
    // Asks for the lock, which is then held for the whole array and not per word: decode_word
    // leaves its syndromes in global state, and other codec calls wait until the last row is done.
    return decode_rows(in, er, NParity, true, [&](unsigned char* word, const int* idx, bool& det, int* s) {
        return decode_word(word, static_cast<int>(n), idx, e, det, s);
    });
}

std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        // char may be signed, so without the cast a byte such as 0xa7 would be negative and give a
        // wrong index. As unsigned it yields digits 10 and 7, that is a7.
        const auto b = static_cast<unsigned char>(c);
        out += digits[b >> 4U];
        out += digits[b & 15U];
    }
    return out;
}

}  // namespace

void bind_codec(py::module_& m)
{
    {
        // The tables and the generator polynomial, once: every later codec
        // call (and the engine, which initialises again) leaves them as they are.
        CodecLock lock;
        initialize_ecc();
    }

    // The fields are read-only from Python.
    py::class_<DecodeResult>(m, "DecodeResult",
                             "What the codec made of one received word.\n\n"
                             "accepted: the word is delivered as good: its syndromes were all zero,\n"
                             "    or correct_errors_erasures accepted and corrected it.\n"
                             "detected: check_syndrome found a nonzero syndrome.\n"
                             "word: the word after decoding (corrected when accepted; a refused\n"
                             "    word is returned untouched).\n"
                             "syndromes: (S0, S1) of the received word, S_j = r(alpha^(j+1));\n"
                             "    with parity P, the P syndromes S0 .. S(P-1).")
        .def_readonly("accepted", &DecodeResult::accepted)
        .def_readonly("detected", &DecodeResult::detected)
        .def_readonly("word", &DecodeResult::word)
        .def_readonly("syndromes", &DecodeResult::syndromes)
        .def("__repr__", [](const DecodeResult& r) {
            // Writes the word as hex inside bytes.fromhex, so that it can be pasted back into
            // Python whatever bytes it holds.
            return "DecodeResult(accepted=" + std::string(r.accepted ? "True" : "False") +
                   ", detected=" + (r.detected ? "True" : "False") + ", word=bytes.fromhex('" +
                   hex(r.word.cast<std::string>()) + "'), syndromes=" + py::repr(r.syndromes).cast<std::string>() +
                   ")";
        });

    // Holds whole arrays with one entry or row per word; row i of each belongs to input row i.
    py::class_<DecodeManyResult>(m, "DecodeManyResult",
                                 "What the codec made of each row of an array of received words.\n\n"
                                 "words: uint8 array (rows, N), the words after decoding.\n"
                                 "accepted, detected: bool arrays (rows,), as in DecodeResult.\n"
                                 "syndromes: uint8 array (rows, 2), (S0, S1) of each received word.")
        .def_readonly("words", &DecodeManyResult::words)
        .def_readonly("accepted", &DecodeManyResult::accepted)
        .def_readonly("detected", &DecodeManyResult::detected)
        .def_readonly("syndromes", &DecodeManyResult::syndromes)
        .def("__repr__", [](const DecodeManyResult& r) {
            // Gives the shape alone, so printing a large result stays short.
            return "DecodeManyResult(" + std::to_string(r.words.shape(0)) + " words of " +
                   std::to_string(r.words.shape(1)) + " bytes)";
        });

    // What follows kw_only must be passed by name, so a second positional argument is always
    // length and never parity.
    m.def("encode", &encode, py::arg("message"), py::arg("length") = py::none(), py::kw_only(),
          py::arg("parity") = NParity,
          "encode(message, length=None, *, parity=2) -> bytes\n\n"
          "The systematic codeword of a message of N-2 bytes (1..253): the message,\n"
          "then the two parity bytes. length, if given, is N and must match.\n"
          "parity P, 2..16: the code RS(N,N-P), generator (x + a)(x + a^2)...(x + a^P);\n"
          "beyond 2 on the generic codec, with a message of N-P bytes.");
    // The default for erasures is an empty tuple, not None: index_list wants an iterable and
    // refuses None with a TypeError.
    m.def("decode", &decode, py::arg("word"), py::arg("erasures") = py::tuple(), py::kw_only(),
          py::arg("parity") = NParity, py::arg("correct") = py::none(),
          "decode(word, erasures=(), *, parity=2, correct=None) -> DecodeResult\n\n"
          "Runs decode_data and check_syndrome on a received word of 3..255 bytes\n"
          "and, when a syndrome is nonzero, correct_errors_erasures with the given\n"
          "erasures: byte indices (0 is the first byte) of at most 2 known-bad bytes.\n"
          "With parity P > 2, or with correct, the generic codec decodes a word of\n"
          "P+1..255 bytes with at most P erasures as a bounded-distance decoder: it\n"
          "accepts only a sound locator (its distinct roots inside the word, as many as\n"
          "its degree and Berlekamp-Massey's length) that changes at most T bytes\n"
          "outside the erasures, T = correct (default (P-E)/2), 2T + E <= P.");
    m.def("encode_many", &encode_many, py::arg("messages"), py::kw_only(), py::arg("parity") = NParity,
          "encode_many(messages, *, parity=2) -> numpy.ndarray\n\n"
          "encode() of every row of a 2-D array of byte values (rows, N-P); returns\n"
          "the codewords as a uint8 array (rows, N). Runs without the GIL.");
    // Here None is the default and means no erasures, which erasure_rows turns into a table
    // without columns.
    m.def("decode_many", &decode_many, py::arg("words"), py::arg("erasures") = py::none(), py::kw_only(),
          py::arg("parity") = NParity, py::arg("correct") = py::none(),
          "decode_many(words, erasures=None, *, parity=2, correct=None) -> DecodeManyResult\n\n"
          "decode() of every row of a 2-D array of byte values (rows, N). erasures:\n"
          "None, one sequence of byte indices for every word, or a 2-D integer array\n"
          "with a row of indices for each word. parity and correct as for decode();\n"
          "syndromes then has P columns. Runs without the GIL; other Python threads go\n"
          "on meanwhile (codec calls from them wait for this one).");
}

}  // namespace rs18py
