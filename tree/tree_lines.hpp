// The tree glyphs and the line builder.
#pragma once

#include "dos/report_layout.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morvile {

// The glyphs and columns are the report's layout, which the reader of reports shares.
using report_layout::size_field_width;

// One tree line, built in place: no line costs an allocation.
class LineBuilder {
public:
    static constexpr std::size_t capacity = 128;

    void clear() { length_ = 0; }
    void append(std::string_view text);
    // The name followed by width - length + 1 blanks, so the column after it starts at the
    // same place for every name of at most `width` characters.
    void pad_name(std::string_view name, std::uint16_t width);
    // A signed decimal number right-aligned in `width` columns; a longer one is written whole.
    void number(std::int64_t value, std::size_t width);

    std::string_view view() const { return {bytes_.data(), length_}; }

private:
    std::array<char, capacity> bytes_{};
    std::size_t length_ = 0;
};

} // namespace morvile
