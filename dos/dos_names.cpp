// 8.3 names and aliases for names that are not 8.3: host names and CD-ROM names alike, in the
// disks' code page.
#include "dos/dos_names.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

namespace morvile {
namespace {

constexpr std::size_t max_base = 8;
constexpr std::size_t max_extension = 3;
constexpr std::size_t alias_base = 6;

constexpr std::string_view short_name_punctuation = "!#$%&'()-@^_`{}~";
// Every byte from here up is a letter or sign of the code page, and MS-DOS takes them all in
// names.
constexpr unsigned first_high = 0x80;
constexpr char lost = '_';

// Every byte of every host name is tested, so the test is one look-up.
constexpr std::array<bool, 256> short_name_chars = [] {
    std::array<bool, 256> table{};
    for (unsigned c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    for (unsigned c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (char c : short_name_punctuation)
        table[static_cast<unsigned char>(c)] = true;
    for (unsigned c = first_high; c < table.size(); ++c)
        table[c] = true;
    return table;
}();

bool is_short_name_char(unsigned char c) {
    return short_name_chars[c];
}

// Aliases are made for every long host name, so their pieces live in fixed arrays, not in
// strings of their own.
template <std::size_t Width> struct AliasPart {
    std::array<char, Width> bytes{};
    std::size_t length = 0;
    std::string_view view() const { return {bytes.data(), length}; }
};

// The part of an alias made from one part of the host name: upper case, blanks and dots
// dropped, every character that 8.3 names do not allow made "_".
template <std::size_t Width>
AliasPart<Width> alias_part(std::string_view part, const CodePage& code_page) {
    AliasPart<Width> out;
    for (char c : part) {
        if (out.length == Width)
            break;
        if (c == ' ' || c == '.')
            continue;
        const auto upper = code_page.upper(static_cast<std::uint8_t>(c));
        out.bytes[out.length++] = is_short_name_char(upper) ? static_cast<char>(upper) : lost;
    }
    return out;
}

struct AliasStem {
    AliasPart<alias_base> base;
    AliasPart<max_extension> extension;

    // The stem as one text, "BASE.EXT", to count its tails by.
    std::string key() const {
        std::string text(base.view());
        text.push_back('.');
        text.append(extension.view());
        return text;
    }
};

AliasStem alias_stem(std::string_view name, const CodePage& code_page) {
    // Leading dots mark hidden files on the host; they say nothing about an extension.
    const auto first = name.find_first_not_of('.');
    const std::string_view rest = first == std::string_view::npos ? "" : name.substr(first);
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos)
        return {alias_part<alias_base>(rest, code_page), {}};
    return {alias_part<alias_base>(rest.substr(0, dot), code_page),
            alias_part<max_extension>(rest.substr(dot + 1), code_page)};
}

constexpr std::size_t max_tail_digits = std::numeric_limits<unsigned>::digits10 + 1;

ShortName alias_with_tail(const AliasStem& stem, unsigned n) {
    std::array<char, 1 + max_tail_digits> tail{};
    std::size_t tail_length = 0;
    tail[tail_length++] = '~';
    std::array<char, max_tail_digits> digits{};
    std::size_t digit_count = 0;
    do {
        digits[digit_count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (digit_count > 0)
        tail[tail_length++] = digits[--digit_count];

    std::array<char, max_base + 1 + max_tail_digits + 1 + max_extension> name{};
    std::size_t length = 0;
    const std::size_t base_room = max_base - std::min(tail_length, max_base);
    for (char c : stem.base.view().substr(0, base_room))
        name[length++] = c;
    for (std::size_t i = 0; i < tail_length; ++i)
        name[length++] = tail[i];
    if (stem.extension.length != 0) {
        name[length++] = '.';
        for (char c : stem.extension.view())
            name[length++] = c;
    }
    return ShortName(std::string_view(name.data(), length));
}

// The DOS names taken so far in one directory, by name: an open-addressing table of indexes
// into the names themselves, so that a directory costs two allocations, not one per name.
class NameTable {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    static constexpr std::size_t smallest_table = 16;

    NameTable(const std::vector<ShortName>& names, std::size_t expected) : names_(names) {
        // At most half full, so a probe ends after a step or two.
        std::size_t size = smallest_table;
        while (size < expected * 2)
            size *= 2;
        slots_.assign(size, empty);
    }

    // The index of the entry that holds `name`, or none.
    std::size_t find(std::string_view name) const {
        for (std::size_t slot = first_slot(name);; slot = (slot + 1) & mask()) {
            if (slots_[slot] == empty)
                return none;
            if (names_[slots_[slot]].view() == name)
                return slots_[slot];
        }
    }

    // Takes the name now in names[index], which no entry holds yet.
    void insert(std::size_t index) {
        std::size_t slot = first_slot(names_[index].view());
        while (slots_[slot] != empty)
            slot = (slot + 1) & mask();
        slots_[slot] = index;
    }

    // Hands a name from one entry to another that has the same name.
    void replace(std::size_t holder, std::size_t index) {
        std::size_t slot = first_slot(names_[index].view());
        while (slots_[slot] != holder)
            slot = (slot + 1) & mask();
        slots_[slot] = index;
    }

private:
    static constexpr std::size_t empty = none;

    std::size_t mask() const { return slots_.size() - 1; }

    std::size_t first_slot(std::string_view name) const {
        // FNV-1a: names of one directory often differ in their last characters only.
        std::uint64_t hash = 14695981039346656037ull;
        for (char c : name) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<std::size_t>(hash ^ (hash >> 32)) & mask();
    }

    const std::vector<ShortName>& names_;
    std::vector<std::size_t> slots_;
};

// The length of the well-formed UTF-8 sequence at the start of `text` and its character, or
// a length of 0 where the first byte starts none: a stray continuation, a lead byte cut short
// or not followed by its continuations, an overlong form, a surrogate, or a value past U+10FFFF.
struct Decoded {
    std::size_t length = 0;
    char32_t character = 0;
};

Decoded decode_utf8(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The range of the second byte, which is where overlong forms, surrogates and values past
    // U+10FFFF are told apart; every later byte is a plain continuation.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {};
    }
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return {};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {length, value};
}

// Every host name is tested, so eight bytes at a time.
bool is_ascii(std::string_view text) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ull;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & high_bits) != 0)
            return false;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(text[at]) >= first_high)
            return false;
    }
    return true;
}

} // namespace

CodePageName host_name_in_code_page(std::string_view utf8, const CodePage& code_page) {
    CodePageName out;
    out.bytes.reserve(utf8.size());
    while (!utf8.empty()) {
        const auto lead = static_cast<unsigned char>(utf8.front());
        if (lead < first_high) {
            out.bytes.push_back(utf8.front());
            utf8.remove_prefix(1);
            continue;
        }
        const Decoded decoded = decode_utf8(utf8);
        if (decoded.length == 0) {
            out.bytes.push_back(lost);
            out.lossy = true;
            utf8.remove_prefix(1);
            continue;
        }
        utf8.remove_prefix(decoded.length);
        if (const auto byte = code_page.byte_of(decoded.character)) {
            out.bytes.push_back(static_cast<char>(*byte));
            continue;
        }
        out.bytes.push_back(lost);
        out.lossy = true;
    }
    return out;
}

bool is_valid_short_name(std::string_view name) {
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
    if (base.empty() || base.size() > max_base)
        return false;
    if (dot != std::string_view::npos && (extension.empty() || extension.size() > max_extension))
        return false;
    const auto allowed = [](char c) { return is_short_name_char(static_cast<unsigned char>(c)); };
    return std::all_of(base.begin(), base.end(), allowed) &&
           std::all_of(extension.begin(), extension.end(), allowed);
}

std::vector<ShortName> assign_dos_names(std::span<const std::string> host_names,
                                        const CodePage& code_page) {
    return assign_dos_names(host_names, host_names, code_page);
}

std::vector<ShortName> assign_dos_names(std::span<const std::string> host_names,
                                        std::span<const std::string> order_keys,
                                        const CodePage& code_page) {
    // Equal keys go by their place in the directory, so no order is left to the sort.
    const auto before = [&](std::size_t a, std::size_t b) {
        const int order = order_keys[a].compare(order_keys[b]);
        return order != 0 ? order < 0 : a < b;
    };
    std::vector<ShortName> names(host_names.size());
    NameTable taken(names, host_names.size());

    // Most host names are ASCII, which is the same bytes in every code page: only the others
    // are written out in the code page, each once, and a directory of ASCII names costs no
    // allocation for it.
    std::vector<CodePageName> converted;
    std::vector<std::size_t> converted_at; // empty while every name is ASCII
    for (std::size_t index = 0; index < host_names.size(); ++index) {
        if (is_ascii(host_names[index]))
            continue;
        if (converted_at.empty())
            converted_at.assign(host_names.size(), NameTable::none);
        converted_at[index] = converted.size();
        converted.push_back(host_name_in_code_page(host_names[index], code_page));
    }
    const auto converted_index = [&](std::size_t index) {
        return converted_at.empty() ? NameTable::none : converted_at[index];
    };
    const auto bytes_of = [&](std::size_t index) -> std::string_view {
        const std::size_t at = converted_index(index);
        return at == NameTable::none ? std::string_view(host_names[index]) : converted[at].bytes;
    };

    // Names that are already 8.3 keep their own spelling before any alias can take it; of
    // two that upper-case alike, the first in byte order keeps it. Most names of most
    // directories end here, with no sort and no allocation. A name that lost a character to
    // the code page always gets an alias, as VFAT gives it one: its own spelling is not the
    // host's.
    std::vector<std::size_t> need_alias;
    for (std::size_t index = 0; index < host_names.size(); ++index) {
        const std::string_view bytes = bytes_of(index);
        const std::size_t at = converted_index(index);
        if (!ShortName::fits(bytes) || (at != NameTable::none && converted[at].lossy)) {
            need_alias.push_back(index);
            continue;
        }
        // At most 12 bytes, upper-cased in place.
        std::array<char, ShortName::capacity> upper_bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            upper_bytes[i] =
                static_cast<char>(code_page.upper(static_cast<std::uint8_t>(bytes[i])));
        const ShortName upper(std::string_view(upper_bytes.data(), bytes.size()));
        if (!is_valid_short_name(upper.view())) {
            need_alias.push_back(index);
            continue;
        }
        names[index] = upper;
        const std::size_t holder = taken.find(upper.view());
        if (holder == NameTable::none) {
            taken.insert(index);
        } else if (before(index, holder)) {
            taken.replace(holder, index);
            need_alias.push_back(holder);
        } else {
            need_alias.push_back(index);
        }
    }
    if (need_alias.empty())
        return names;

    std::sort(need_alias.begin(), need_alias.end(), before);
    // Where a stem was last given a tail, so a thousand names of one stem cost no more than
    // a thousand lookups.
    std::unordered_map<std::string, unsigned> next_tail;
    next_tail.reserve(need_alias.size());
    for (std::size_t index : need_alias) {
        const AliasStem stem = alias_stem(bytes_of(index), code_page);
        unsigned& tail = next_tail.try_emplace(stem.key(), 1u).first->second;
        unsigned n = tail;
        ShortName alias = alias_with_tail(stem, n);
        while (taken.find(alias.view()) != NameTable::none)
            alias = alias_with_tail(stem, ++n);
        tail = n + 1;
        names[index] = alias;
        taken.insert(index);
    }
    return names;
}

} // namespace morvile
