// 8.3 names and aliases for names that are not 8.3: host names and CD-ROM names alike, in the
// disks' code page.
#include "dos/dos_names.hpp"
#include "dos/utf8.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace morvile {
namespace {

constexpr std::size_t max_base = 8;
constexpr std::size_t max_extension = 3;
constexpr std::size_t alias_base = 6;
constexpr std::size_t none = static_cast<std::size_t>(-1);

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

// A DOS name being made: its bytes, zero after its length, so that it is hashed a word at a
// time.
struct NameBytes {
    std::array<char, ShortName::capacity> bytes{};
    std::size_t size = 0;

    std::string_view view() const { return {bytes.data(), size}; }

    // Into `name`, whole: the bytes after the length are zero already.
    void put_into(ShortName& name) const {
        name = ShortName();
        std::memcpy(name.bytes_to_fill(), bytes.data(), bytes.size());
        name.set_filled(size);
    }
};

// A name of at most 12 bytes upper-cased by the code page, and whether that is an 8.3 name,
// in one pass. `high` tells that some byte was from 80h up, which only bytes already in the
// code page may have.
struct UpperCased {
    NameBytes upper;
    bool valid = false;
    bool high = false;
};

UpperCased upper_cased(std::string_view bytes, const CodePage& code_page) {
    UpperCased out;
    out.upper.size = bytes.size();
    std::size_t dots = 0;
    std::size_t first_dot = bytes.size();
    bool refused = false;
    unsigned seen = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        seen |= byte;
        const std::uint8_t upper = code_page.upper(byte);
        out.upper.bytes[i] = static_cast<char>(upper);
        if (upper == '.') {
            first_dot = dots++ == 0 ? i : first_dot;
            continue;
        }
        refused |= !is_short_name_char(upper);
    }
    out.high = (seen & first_high) != 0;
    // One dot at most: a second one is a character that the extension may not hold.
    const std::size_t base = first_dot;
    const std::size_t extension = dots == 0 ? 0 : bytes.size() - first_dot - 1;
    out.valid = !refused && dots <= 1 && base != 0 && base <= max_base &&
                (dots == 0 || (extension != 0 && extension <= max_extension));
    return out;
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
    std::size_t length = 0;
    for (std::size_t i = 0; i < part.size() && length < Width; ++i) {
        const auto c = static_cast<unsigned char>(part[i]);
        if (c == ' ' || c == '.')
            continue;
        const auto upper = code_page.upper(c);
        out.bytes[length++] = is_short_name_char(upper) ? static_cast<char>(upper) : lost;
    }
    out.length = length;
    return out;
}

struct AliasStem {
    AliasPart<alias_base> base;
    AliasPart<max_extension> extension;
};

AliasStem alias_stem(std::string_view name, const CodePage& code_page) {
    // Leading dots mark hidden files on the host; they say nothing about an extension. The
    // scans are written out: the library's take a call per character.
    std::size_t first = 0;
    while (first < name.size() && name[first] == '.')
        ++first;
    std::size_t dot = name.size();
    while (dot > first && name[dot - 1] != '.')
        --dot;
    if (dot == first)
        return {alias_part<alias_base>(name.substr(first), code_page), {}};
    return {alias_part<alias_base>(name.substr(first, dot - 1 - first), code_page),
            alias_part<max_extension>(name.substr(dot), code_page)};
}

constexpr std::size_t max_tail_digits = std::numeric_limits<unsigned>::digits10 + 1;

std::size_t digit_count(unsigned n) {
    std::size_t count = 1;
    for (; n >= 10; n /= 10)
        ++count;
    return count;
}

// "BASE~N.EXT", the base cut to leave room for the tail. The stem's parts are zero after their
// lengths, so they are copied whole and what the tail does not cover stays zero.
NameBytes alias_with_tail(const AliasStem& stem, unsigned n) {
    const std::size_t digits = digit_count(n);
    const std::size_t tail_length = 1 + digits;
    // Room for the longest tail; what passes 12 bytes is cut, as a ShortName cuts it.
    std::array<char, max_base + 1 + max_tail_digits + 1 + max_extension> name{};
    std::copy_n(stem.base.bytes.begin(), alias_base, name.begin());
    std::size_t length = std::min(stem.base.length, max_base - std::min(tail_length, max_base));
    name[length] = '~';
    for (std::size_t i = digits; i > 0; --i, n /= 10)
        name[length + i] = static_cast<char>('0' + n % 10);
    length += tail_length;
    if (stem.extension.length != 0) {
        name[length] = '.';
        std::copy_n(stem.extension.bytes.begin(), max_extension, name.begin() + length + 1);
        length += 1 + stem.extension.length;
    }
    NameBytes out;
    std::copy_n(name.begin(), out.bytes.size(), out.bytes.begin());
    out.size = std::min(length, out.bytes.size());
    return out;
}

// One hash for the names of both tables below, from whole words.
std::uint64_t mix(std::uint64_t low, std::uint64_t high) {
    std::uint64_t hash = low * 0x9E3779B97F4A7C15ull ^ (high + 1) * 0xC2B2AE3D27D4EB4Full;
    hash ^= hash >> 29;
    return hash * 0xBF58476D1CE4E5B9ull;
}

std::uint64_t hash_of(const NameBytes& name) {
    std::uint64_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, name.bytes.data(), sizeof low);
    std::memcpy(&high, name.bytes.data() + sizeof low, sizeof high);
    return mix(low, high);
}

// The smallest table of a power of two slots that is at most half full with `count` entries,
// so that a probe ends after a step or two.
std::size_t table_size_for(std::size_t count) {
    constexpr std::size_t smallest_table = 16;
    std::size_t size = smallest_table;
    while (size < count * 2)
        size *= 2;
    return size;
}

// The DOS names taken so far in one directory, by name: an open-addressing table of indexes
// into the names themselves, so that a directory costs two allocations, not one per name. The
// indexes are 32 bits wide, which halves the table of a large directory: no directory holds
// 4 billion names (their strings alone would take 128 GiB).
class NameTable {
public:
    NameTable(const std::vector<ShortName>& names, std::size_t expected)
        : names_(names), slots_(table_size_for(expected), free_slot),
          shift_(std::countl_zero(slots_.size()) + 1) {}

    // Where a look-up for a name ended: at the entry that holds it, or at the free slot where
    // it goes, which stays free until the next `take`.
    struct Probe {
        std::size_t holder = none;
        std::size_t slot = 0;
    };

    Probe probe(const NameBytes& name) const {
        for (std::size_t slot = static_cast<std::size_t>(hash_of(name) >> shift_);;
             slot = (slot + 1) & (slots_.size() - 1)) {
            const std::uint32_t held = slots_[slot];
            if (held == free_slot)
                return {none, slot};
            if (same(names_[held].view(), name.view()))
                return {held, slot};
        }
    }

    // The name of the probe is now names[index]: that entry holds it.
    void take(const Probe& probe, std::size_t index) {
        slots_[probe.slot] = static_cast<std::uint32_t>(index);
    }

private:
    // At most 12 bytes: compared here, not by a call.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }

    static constexpr std::uint32_t free_slot = std::numeric_limits<std::uint32_t>::max();

    const std::vector<ShortName>& names_;
    std::vector<std::uint32_t> slots_;
    int shift_;
};

// Where each alias stem was last given a tail, so that a thousand names of one stem cost no
// more than a thousand look-ups. Stems hold no zero byte, so a stem packed into two words,
// zero after its bytes, is the stem. Most directories have few stems: the table starts small
// and grows.
class TailTable {
public:
    // The next tail to try for `stem`; 1 for a stem not met yet.
    unsigned& next_tail(const AliasStem& stem) {
        Slot key;
        std::memcpy(&key.base, stem.base.bytes.data(), alias_base);
        std::memcpy(&key.extension, stem.extension.bytes.data(), max_extension);
        if (slots_.size() < table_size_for(used_ + 1))
            grow();
        Slot& at = slots_[place(key)];
        if (at.tail == 0) {
            key.tail = 1;
            at = key;
            ++used_;
        }
        return at.tail;
    }

private:
    struct Slot {
        std::uint64_t base = 0;
        std::uint32_t extension = 0;
        unsigned tail = 0; // 0 while the slot is free
    };

    // The slot that holds `key`, or the free one where it goes.
    std::size_t place(const Slot& key) const {
        const std::size_t mask = slots_.size() - 1;
        std::size_t slot = static_cast<std::size_t>(mix(key.base, key.extension)) & mask;
        while (slots_[slot].tail != 0 &&
               (slots_[slot].base != key.base || slots_[slot].extension != key.extension))
            slot = (slot + 1) & mask;
        return slot;
    }

    void grow() {
        std::vector<Slot> old = std::move(slots_);
        slots_.assign(table_size_for(used_ + 1), Slot{});
        for (const Slot& slot : old) {
            if (slot.tail != 0)
                slots_[place(slot)] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// The names that need an alias, in byte order of their keys, found eight bytes at a time: the
// names of one directory often share long beginnings ("very long file name 1", ".hidden10").
// The keys are sorted by the big-endian word of their bytes from some place on, then by how
// many of them there are (a key that ends in the word comes before one that goes on), then by
// their place in the directory. Keys that tie on all of that and go on are sorted again, by
// their words from where they first differ.
constexpr std::size_t word_bytes = sizeof(std::uint64_t);
constexpr unsigned goes_on = word_bytes + 1;
constexpr unsigned index_bits = 56; // a directory holds fewer than 2^56 names
constexpr std::uint64_t index_mask = (std::uint64_t{1} << index_bits) - 1;

struct OrderKey {
    std::uint64_t word = 0;
    std::uint64_t rest = 0; // what of the key is left, then the index

    std::size_t index() const { return static_cast<std::size_t>(rest & index_mask); }
    unsigned left() const { return static_cast<unsigned>(rest >> index_bits); }
    friend bool operator<(const OrderKey& a, const OrderKey& b) {
        return a.word != b.word ? a.word < b.word : a.rest < b.rest;
    }
};

OrderKey order_key(std::string_view key, std::size_t from, std::size_t index) {
    const std::size_t left = key.size() - from;
    OrderKey out;
    if (left >= word_bytes) {
        std::memcpy(&out.word, key.data() + from, word_bytes);
        if constexpr (std::endian::native == std::endian::little)
            out.word = __builtin_bswap64(out.word);
    } else {
        for (std::size_t i = 0; i < left; ++i)
            out.word |= std::uint64_t{static_cast<unsigned char>(key[from + i])}
                        << (8 * (word_bytes - 1 - i));
    }
    const std::uint64_t code = left > word_bytes ? goes_on : left;
    out.rest = code << index_bits | index;
    return out;
}

// Keys sorted again this many times are told apart by comparing them whole, so that the sort
// goes no deeper.
constexpr std::size_t deepest_level = 32;

// Sorts keys that share their first `from` bytes.
void sort_in_key_order(std::span<OrderKey> keys, std::span<const std::string> order_keys,
                       std::size_t from = 0, std::size_t level = 0) {
    if (level == deepest_level) {
        std::sort(keys.begin(), keys.end(), [&](const OrderKey& a, const OrderKey& b) {
            const int order = order_keys[a.index()].compare(order_keys[b.index()]);
            return order != 0 ? order < 0 : a.index() < b.index();
        });
        return;
    }
    std::sort(keys.begin(), keys.end());
    const std::size_t next = from + word_bytes;
    for (std::size_t i = 0; i < keys.size();) {
        std::size_t j = i + 1;
        while (j < keys.size() && keys[j].word == keys[i].word && keys[j].left() == keys[i].left())
            ++j;
        if (j - i > 1 && keys[i].left() == goes_on) {
            // What else they share is skipped in one go.
            const std::string_view first = order_keys[keys[i].index()];
            std::size_t shared = first.size() - next;
            for (std::size_t k = i + 1; k < j && shared != 0; ++k) {
                const std::string_view other = order_keys[keys[k].index()];
                const std::size_t most = std::min(shared, other.size() - next);
                shared = static_cast<std::size_t>(
                    std::mismatch(first.begin() + static_cast<std::ptrdiff_t>(next),
                                  first.begin() + static_cast<std::ptrdiff_t>(next + most),
                                  other.begin() + static_cast<std::ptrdiff_t>(next))
                        .first -
                    (first.begin() + static_cast<std::ptrdiff_t>(next)));
            }
            for (std::size_t k = i; k < j; ++k)
                keys[k] = order_key(order_keys[keys[k].index()], next + shared, keys[k].index());
            sort_in_key_order(keys.subspan(i, j - i), order_keys, next + shared, level + 1);
        }
        i = j;
    }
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

// `utf8` in the code page, added to `out`; true when some character became "_".
bool append_in_code_page(std::string& out, std::string_view utf8, const CodePage& code_page) {
    bool lossy = false;
    while (!utf8.empty()) {
        const auto lead = static_cast<unsigned char>(utf8.front());
        if (lead < first_high) {
            out.push_back(utf8.front());
            utf8.remove_prefix(1);
            continue;
        }
        const Utf8Char decoded = decode_utf8(utf8);
        if (decoded.length == 0) {
            out.push_back(lost);
            lossy = true;
            utf8.remove_prefix(1);
            continue;
        }
        utf8.remove_prefix(decoded.length);
        if (const auto byte = code_page.byte_of(decoded.character)) {
            out.push_back(static_cast<char>(*byte));
            continue;
        }
        out.push_back(lost);
        lossy = true;
    }
    return lossy;
}

// The names of a directory that are not ASCII, written out in the code page, all in one
// text: most directories have none, and cost nothing here.
class ConvertedNames {
public:
    // The bytes of names[index] in the code page, written out now; true when it lost a
    // character. The view holds until the next name is added.
    std::pair<std::string_view, bool> add(std::size_t index, std::string_view utf8,
                                          std::size_t count, const CodePage& code_page) {
        if (places_.empty())
            places_.assign(count, {none, 0});
        const std::size_t at = text_.size();
        const bool lossy = append_in_code_page(text_, utf8, code_page);
        places_[index] = {at, text_.size() - at};
        return {std::string_view(text_).substr(at), lossy};
    }

    // The bytes of `name`, the name of that index, in the code page.
    std::string_view bytes_of(std::size_t index, std::string_view name) const {
        if (places_.empty() || places_[index].first == none)
            return name;
        return std::string_view(text_).substr(places_[index].first, places_[index].second);
    }

private:
    std::string text_;
    std::vector<std::pair<std::size_t, std::size_t>> places_; // empty while every name is ASCII
};

} // namespace

CodePageName host_name_in_code_page(std::string_view utf8, const CodePage& code_page) {
    CodePageName out;
    out.bytes.reserve(utf8.size());
    out.lossy = append_in_code_page(out.bytes, utf8, code_page);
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
    const std::size_t count = host_names.size();
    std::vector<ShortName> names(count);
    NameTable taken(names, count);
    // Most host names are ASCII, which is the same bytes in every code page: only the others
    // are written out in the code page, each once.
    ConvertedNames converted;
    std::vector<OrderKey> need_alias;
    const auto alias_later = [&](std::size_t index) {
        if (need_alias.empty())
            need_alias.reserve(count);
        need_alias.push_back(order_key(order_keys[index], 0, index));
    };

    // Names that are already 8.3 keep their own spelling before any alias can take it; of
    // two that upper-case alike, the first in byte order keeps it. Most names of most
    // directories end here, with no sort and no allocation. A name that lost a character to
    // the code page always gets an alias, as VFAT gives it one: its own spelling is not the
    // host's.
    for (std::size_t index = 0; index < count; ++index) {
        std::string_view bytes = host_names[index];
        const bool fits = ShortName::fits(bytes);
        UpperCased upper;
        if (fits)
            upper = upper_cased(bytes, code_page);
        if (fits ? upper.high : !is_ascii(bytes)) {
            const auto [in_code_page, lossy] = converted.add(index, bytes, count, code_page);
            if (lossy || !ShortName::fits(in_code_page)) {
                alias_later(index);
                continue;
            }
            upper = upper_cased(in_code_page, code_page);
        } else if (!fits) {
            alias_later(index);
            continue;
        }
        if (!upper.valid) {
            alias_later(index);
            continue;
        }
        upper.upper.put_into(names[index]);
        const NameTable::Probe probe = taken.probe(upper.upper);
        if (probe.holder == none) {
            taken.take(probe, index);
            continue;
        }
        // Equal keys go by their place in the directory, so no order is left to chance.
        const std::size_t holder = probe.holder;
        const int order = order_keys[index].compare(order_keys[holder]);
        if (order < 0 || (order == 0 && index < holder)) {
            taken.take(probe, index);
            alias_later(holder);
        } else {
            alias_later(index);
        }
    }
    if (need_alias.empty())
        return names;

    sort_in_key_order(need_alias, order_keys);
    TailTable tails;
    for (const OrderKey& key : need_alias) {
        const std::size_t index = key.index();
        const AliasStem stem = alias_stem(converted.bytes_of(index, host_names[index]), code_page);
        unsigned& tail = tails.next_tail(stem);
        unsigned n = tail;
        NameBytes alias = alias_with_tail(stem, n);
        NameTable::Probe probe = taken.probe(alias);
        while (probe.holder != none) {
            alias = alias_with_tail(stem, ++n);
            probe = taken.probe(alias);
        }
        tail = n + 1;
        alias.put_into(names[index]);
        taken.take(probe, index);
    }
    return names;
}

} // namespace morvile
