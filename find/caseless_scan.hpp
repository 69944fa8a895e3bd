// Finding a case-folded byte string in a whole buffer, many places at a time.
#pragma once

#include "dos/code_page.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvile {

// A pattern's folded bytes looked for in a piece of a report before its lines are read, so the
// lines that cannot hold it need no name match. Two of its bytes, the first and the last that
// are folded to from themselves alone or from a capital letter and its small letter only (ASCII
// digits and marks, most letters: code page 437 folds ò, ó and ô to O as well), are compared
// sixteen or eight places at a time, and each place found is checked whole. `make` gives nullopt
// for a pattern without such a byte, and the reader then gives every line.
class CaselessScan {
public:
    static std::optional<CaselessScan> make(std::string_view folded, const CodePage& code_page);

    // The first place in [from, end) where the pattern starts, or `end`.
    const char* find(const char* from, const char* end) const;

    // For text written with the bytes from 80h up as escapes or in UTF-8 (the index's lines):
    // the pattern is printable ASCII without the escapes' backslash, so it stands there as
    // typed; and a byte from 80h up folds to one of its letters (à to A), so a place that holds
    // such a byte may match where the scan does not see it.
    bool plain_ascii() const { return plain_ascii_; }
    bool folded_from_beyond_ascii() const { return folded_from_beyond_ascii_; }

private:
    CaselessScan() = default;
    bool matches_at(const char* at) const;

    std::string folded_;
    std::array<std::uint8_t, 256> upper_{};
    bool plain_ascii_ = false;
    bool folded_from_beyond_ascii_ = false;
    // Where the two bytes compared a word at a time lie in the pattern, and per byte of them the
    // mask whose or, compared with the value, folds a small letter onto its capital's bits.
    std::size_t first_ = 0;
    std::size_t last_ = 0;
    std::uint64_t first_mask_ = 0;
    std::uint64_t first_value_ = 0;
    std::uint64_t last_mask_ = 0;
    std::uint64_t last_value_ = 0;
};

} // namespace morvile
