// The code pages: looking up bytes, characters and upper case in the generated tables.
#include "dos/code_page.hpp"

#include "dos/code_page_tables.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace morvile {
namespace {

using code_page_data::table_count;
using code_page_data::tables;

constexpr std::uint8_t first_high = 0x80;
constexpr std::size_t high_count = 128;

constexpr std::array<unsigned, table_count> numbers = [] {
    std::array<unsigned, table_count> out{};
    for (std::size_t i = 0; i < table_count; ++i)
        out[i] = tables[i].number;
    return out;
}();
static_assert(std::is_sorted(numbers.begin(), numbers.end()), "tables by number");

constexpr std::size_t default_table = [] {
    for (std::size_t i = 0; i < table_count; ++i) {
        if (tables[i].number == CodePage::default_number)
            return i;
    }
    return table_count;
}();
static_assert(default_table < table_count, "code page 437 is among the tables");

// A character of the high half and its byte.
struct HighByte {
    char16_t character = 0;
    std::uint8_t byte = 0;
};

// Per code page, its high half in order of the characters, so that every character of every
// host name that is not ASCII costs a binary search, not a walk of the table.
using ByCharacter = std::array<HighByte, high_count>;
constexpr std::array<ByCharacter, table_count> by_character = [] {
    std::array<ByCharacter, table_count> out{};
    for (std::size_t t = 0; t < table_count; ++t) {
        for (std::size_t i = 0; i < high_count; ++i)
            out[t][i] = {tables[t].high[i], static_cast<std::uint8_t>(first_high + i)};
        std::sort(out[t].begin(), out[t].end(),
                  [](const HighByte& a, const HighByte& b) { return a.character < b.character; });
    }
    return out;
}();

} // namespace

CodePage::CodePage() : CodePage(default_table) {}

CodePage::CodePage(std::size_t table) : table_(table), upper_(tables[table].upper.data()) {}

std::optional<CodePage> CodePage::numbered(unsigned number) {
    const auto hit = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (hit == numbers.end() || *hit != number)
        return std::nullopt;
    return CodePage(static_cast<std::size_t>(hit - numbers.begin()));
}

std::optional<CodePage> CodePage::named(std::string_view setting) {
    if (setting.empty() ||
        !std::all_of(setting.begin(), setting.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned number = 0;
    const auto [end, error] =
        std::from_chars(setting.data(), setting.data() + setting.size(), number);
    if (error != std::errc{} || end != setting.data() + setting.size())
        return std::nullopt;
    return numbered(number);
}

std::optional<CodePage> CodePage::of_setting(const char* setting) {
    if (setting == nullptr || *setting == '\0')
        return CodePage();
    return named(setting);
}

std::span<const unsigned> CodePage::supported() {
    return numbers;
}

unsigned CodePage::number() const {
    return tables[table_].number;
}

std::optional<char32_t> CodePage::character(std::uint8_t byte) const {
    if (byte < first_high)
        return byte;
    const char16_t c = tables[table_].high[byte - first_high];
    if (c == 0)
        return std::nullopt;
    return c;
}

std::optional<std::uint8_t> CodePage::byte_of(char32_t character) const {
    if (character < first_high)
        return static_cast<std::uint8_t>(character);
    const ByCharacter& order = by_character[table_];
    const auto hit = std::lower_bound(
        order.begin(), order.end(), character,
        [](const HighByte& entry, char32_t wanted) { return entry.character < wanted; });
    if (hit == order.end() || hit->character != character)
        return std::nullopt;
    return hit->byte;
}

std::string unsupported_code_page_text(std::string_view setting) {
    std::string text = "MORVILE_CODEPAGE=";
    text.append(setting);
    text += ": not a supported code page; supported:";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        text += i == 0 ? " " : ", ";
        text += std::to_string(numbers[i]);
    }
    return text;
}

} // namespace morvile
