// The pattern's first and last bytes compared a word at a time, each place found checked whole.
#include "find/caseless_scan.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace morvile {
namespace {

constexpr std::uint64_t ones = 0x0101010101010101ULL;
constexpr std::uint64_t highs = 0x8080808080808080ULL;
constexpr std::uint8_t case_bit = 0x20;

struct ByteTest {
    std::uint8_t mask = 0;
    std::uint8_t value = 0;
};

// The mask and value that tell the bytes folding to `folded`, where an or and a compare can.
std::optional<ByteTest> byte_test(std::uint8_t folded, const std::array<std::uint8_t, 256>& upper) {
    std::uint8_t count = 0;
    bool only_letter_pair = true;
    for (unsigned byte = 0; byte < upper.size(); ++byte) {
        if (upper[byte] != folded)
            continue;
        ++count;
        if (byte != folded && byte != (folded | case_bit))
            only_letter_pair = false;
    }
    if (count == 1 && upper[folded] == folded)
        return ByteTest{0, folded};
    const bool capital = folded >= 'A' && folded <= 'Z';
    if (count == 2 && only_letter_pair && capital && upper[folded] == folded)
        return ByteTest{case_bit, static_cast<std::uint8_t>(folded | case_bit)};
    return std::nullopt;
}

std::uint64_t load(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

} // namespace

std::optional<CaselessScan> CaselessScan::make(std::string_view folded, const CodePage& code_page) {
    if (folded.empty())
        return std::nullopt;
    CaselessScan scan;
    scan.folded_.assign(folded);
    for (unsigned byte = 0; byte < scan.upper_.size(); ++byte)
        scan.upper_[byte] = code_page.upper(static_cast<std::uint8_t>(byte));
    scan.plain_ascii_ = std::all_of(folded.begin(), folded.end(), [](char c) {
        const auto b = static_cast<std::uint8_t>(c);
        return b >= 0x20 && b < 0x7F && b != '\\';
    });
    scan.folded_from_beyond_ascii_ =
        std::any_of(scan.upper_.begin() + 0x80, scan.upper_.end(), [&](std::uint8_t upper) {
            return folded.find(static_cast<char>(upper)) != std::string_view::npos;
        });
    std::optional<ByteTest> first;
    std::optional<ByteTest> last;
    for (std::size_t i = 0; i < folded.size(); ++i) {
        const auto test = byte_test(static_cast<std::uint8_t>(folded[i]), scan.upper_);
        if (!test)
            continue;
        if (!first) {
            first = test;
            scan.first_ = i;
        }
        last = test;
        scan.last_ = i;
    }
    if (!first)
        return std::nullopt;
    scan.first_mask_ = first->mask * ones;
    scan.first_value_ = first->value * ones;
    scan.last_mask_ = last->mask * ones;
    scan.last_value_ = last->value * ones;
    return scan;
}

bool CaselessScan::matches_at(const char* at) const {
    for (std::size_t i = 0; i < folded_.size(); ++i) {
        if (upper_[static_cast<unsigned char>(at[i])] != static_cast<unsigned char>(folded_[i]))
            return false;
    }
    return true;
}

const char* CaselessScan::find(const char* from, const char* end) const {
    const std::size_t length = folded_.size();
    if (static_cast<std::size_t>(end - from) < length)
        return end;
    const char* const last_start = end - length; // the last place the pattern fits
    const char* at = from;
#if defined(__SSE2__)
    // Sixteen places at a time where the processor has it: a byte of the mask is set where both
    // bytes fit.
    const __m128i first_mask = _mm_set1_epi8(static_cast<char>(first_mask_));
    const __m128i first_value = _mm_set1_epi8(static_cast<char>(first_value_));
    const __m128i last_mask = _mm_set1_epi8(static_cast<char>(last_mask_));
    const __m128i last_value = _mm_set1_epi8(static_cast<char>(last_value_));
    constexpr std::ptrdiff_t block = sizeof(__m128i);
    while (last_start - at >= block) {
        const auto first_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + first_));
        const auto last_bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + last_));
        const __m128i both =
            _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(first_bytes, first_mask), first_value),
                          _mm_cmpeq_epi8(_mm_or_si128(last_bytes, last_mask), last_value));
        auto places = static_cast<unsigned>(_mm_movemask_epi8(both));
        while (places != 0) {
            const char* const place = at + std::countr_zero(places);
            if (matches_at(place))
                return place;
            places &= places - 1;
        }
        at += block;
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // A byte of `differs` is zero where both bytes fit; the zero-byte test can also flag a
        // byte above a real zero, never miss one, and every flag is checked whole.
        while (last_start - at >= static_cast<std::ptrdiff_t>(sizeof(std::uint64_t))) {
            const std::uint64_t differs = ((load(at + first_) | first_mask_) ^ first_value_) |
                                          ((load(at + last_) | last_mask_) ^ last_value_);
            std::uint64_t flags = (differs - ones) & ~differs & highs;
            while (flags != 0) {
                const char* const place = at + std::countr_zero(flags) / 8;
                if (matches_at(place))
                    return place;
                flags &= flags - 1;
            }
            at += sizeof(std::uint64_t);
        }
    }
    for (; at <= last_start; ++at) {
        if (matches_at(at))
            return at;
    }
    return end;
}

} // namespace morvile
