// The tree glyphs and the line builder.
#pragma once

#include "dos/report_layout.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace morvile {

// The glyphs and columns are the report's layout, which the reader of reports shares.
using report_layout::size_field_width;

// One tree line, built in place: no line costs an allocation. What does not fit the capacity
// is dropped. Every line of a report is built here, and its pieces are short (a glyph, a
// prefix, an 8.3 name, a size), so they are copied as a few whole words into room past the
// line's end, and only what fits is counted.
class LineBuilder {
public:
    static constexpr std::size_t capacity = 128;

    void clear() { length_ = 0; }
    void append(std::string_view text) {
        if (text.size() > short_piece) {
            append_long(text);
            return;
        }
        copy_short(bytes_.data() + length_, text.data(), text.size());
        count(text.size());
    }
    // The name followed by width - length + 1 blanks, so the column after it starts at the
    // same place for every name of at most `width` characters.
    void pad_name(std::string_view name, std::uint16_t width) {
        append(name);
        // Names from a search have at most 12 characters and no width is below 12. The count
        // of blanks would wrap for a name longer than width + 1; such a name gets one blank,
        // so it never runs into the next column.
        const std::size_t blanks =
            name.size() <= std::size_t{width} + 1 ? width + 1 - name.size() : 1;
        blank(blanks);
    }
    // A signed decimal number right-aligned in `width` columns; a longer one is written whole.
    void number(std::int64_t value, std::size_t width) {
        if (value < 0 || value >= short_number_limit || width > short_number_digits) {
            number_long(value, width);
            return;
        }
        // The field's last eight bytes made in a word, the units digit in its last byte: digits
        // stored one by one and then copied as a word would wait on one another.
        std::uint64_t field = 0;
        std::size_t digits = 0;
        auto rest = static_cast<std::uint32_t>(value);
        do {
            const auto digit = static_cast<std::uint8_t>('0' + rest % 10);
            field |= std::uint64_t{digit} << (8 * (short_number_digits - 1 - digits));
            rest /= 10;
            ++digits;
        } while (rest != 0);
        const std::size_t shown = digits > width ? digits : width;
        constexpr std::uint64_t blanks = 0x2020202020202020;
        if (digits < short_number_digits)
            field |= blanks >> (8 * digits);
        store_word(bytes_.data() + length_, field >> (8 * (short_number_digits - shown)));
        count(shown);
    }

    std::string_view view() const { return {bytes_.data(), length_}; }

private:
    // Pieces up to this long are copied as words, and blanks up to this many stored at once.
    static constexpr std::size_t short_piece = 16;
    static constexpr std::size_t short_blanks = 24;
    // Numbers below 10^8 in fields of at most eight columns are made in place.
    static constexpr std::size_t short_number_digits = 8;
    static constexpr std::int64_t short_number_limit = 100'000'000;

    // At most 16 bytes, as two words (or halves, quarters) that overlap where they must: no
    // byte is read outside the piece.
    static void copy_short(char* to, const char* from, std::size_t n) {
        if (n >= 8) {
            copy_word<8>(to, from);
            copy_word<8>(to + n - 8, from + n - 8);
        } else if (n >= 4) {
            copy_word<4>(to, from);
            copy_word<4>(to + n - 4, from + n - 4);
        } else if (n >= 2) {
            copy_word<2>(to, from);
            copy_word<2>(to + n - 2, from + n - 2);
        } else if (n == 1) {
            *to = *from;
        }
    }
    // A word's bytes in memory from its low byte up, whatever the machine's order.
    static void store_word(char* to, std::uint64_t word) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(to, &word, sizeof word);
        } else {
            for (std::size_t i = 0; i < sizeof word; ++i)
                to[i] = static_cast<char>(word >> (8 * i));
        }
    }
    template <std::size_t bytes> static void copy_word(char* to, const char* from) {
        std::array<char, bytes> word;
        std::memcpy(word.data(), from, bytes);
        std::memcpy(to, word.data(), bytes);
    }

    void blank(std::size_t blanks) {
        if (blanks > short_blanks) {
            blank_long(blanks);
            return;
        }
        std::memset(bytes_.data() + length_, ' ', short_blanks);
        count(blanks);
    }
    // `n` bytes were written at the end: as many as fit are kept.
    void count(std::size_t n) { length_ += n < capacity - length_ ? n : capacity - length_; }

    void append_long(std::string_view text);
    void blank_long(std::size_t blanks);
    void number_long(std::int64_t value, std::size_t width);

    // Room past the capacity for the whole words stored there.
    std::array<char, capacity + short_blanks> bytes_{};
    std::size_t length_ = 0;
};

} // namespace morvile
