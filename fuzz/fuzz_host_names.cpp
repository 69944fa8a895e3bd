// The DOS names of one host directory, for any set of host names in any supported code page:
// unique, each a valid 8.3 name of at most 12 characters, the same whatever order the directory
// gives its entries in, a name that is 8.3 in the code page shown as itself, and every name that
// lost a character to the code page given an alias. The first byte of the input picks the code
// page; the conversion is checked against a reference decoder of UTF-8 of its own.

#include "dos/dos_names.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

// A directory of the fuzzer's making stays small enough to run thousands of times a second.
constexpr std::size_t max_names = 4096;

bool allowed_in_8_3(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    if (static_cast<unsigned char>(c) >= 0x80)
        return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

// 1 to 8 allowed characters, then optionally a dot and 1 to 3 more.
bool reference_valid(std::string_view name) {
    const auto dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view extension = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8)
        return false;
    if (dot != std::string_view::npos && (extension.empty() || extension.size() > 3))
        return false;
    return std::all_of(base.begin(), base.end(), allowed_in_8_3) &&
           std::all_of(extension.begin(), extension.end(), allowed_in_8_3);
}

struct Reference {
    std::string bytes;
    bool lossy = false;
};

// UTF-8 by the book: the length from the lead byte, then the value, then whether that value
// may be written so (not overlong, no surrogate, at most U+10FFFF). A byte that starts no
// well-formed sequence is one "_"; so is a character the code page lacks, found by walking
// its table, not by its index.
Reference reference_encoding(std::string_view name, const morvile::CodePage& code_page) {
    Reference out;
    std::size_t at = 0;
    while (at < name.size()) {
        const auto lead = static_cast<unsigned char>(name[at]);
        if (lead < 0x80) {
            out.bytes.push_back(name[at++]);
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            length = 2, value = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, value = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, value = lead & 0x07, least = 0x10000;
        }
        bool good = length != 0 && at + length <= name.size();
        for (std::size_t i = 1; good && i < length; ++i) {
            const auto next = static_cast<unsigned char>(name[at + i]);
            good = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        good = good && value >= least && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!good) {
            out.bytes.push_back('_');
            out.lossy = true;
            ++at;
            continue;
        }
        at += length;
        bool held = false;
        for (unsigned byte = 0x80; byte < 0x100 && !held; ++byte) {
            if (code_page.character(static_cast<std::uint8_t>(byte)) == value) {
                out.bytes.push_back(static_cast<char>(byte));
                held = true;
            }
        }
        if (!held) {
            out.bytes.push_back('_');
            out.lossy = true;
        }
    }
    return out;
}

std::string upper_in(std::string_view bytes, const morvile::CodePage& code_page) {
    std::string upper(bytes);
    for (char& c : upper)
        c = static_cast<char>(code_page.upper(static_cast<std::uint8_t>(c)));
    return upper;
}

// Host names are the NUL- or '/'-separated pieces of the input; no host directory can hold
// "", ".", ".." or the same name twice.
std::vector<std::string> host_names_of(std::string_view text) {
    std::vector<std::string> names;
    std::set<std::string> seen;
    std::string current;
    const auto take = [&] {
        if (!current.empty() && current != "." && current != ".." && seen.insert(current).second)
            names.push_back(current);
        current.clear();
    };
    for (const char c : text) {
        if (names.size() == max_names)
            break;
        if (c == '\0' || c == '/')
            take();
        else
            current += c;
    }
    if (names.size() < max_names)
        take();
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const auto pages = morvile::CodePage::supported();
    const auto code_page = morvile::CodePage::numbered(pages[data[0] % pages.size()]);
    FUZZ_CHECK(code_page.has_value(), "a supported code page that cannot be had");
    const std::vector<std::string> names =
        host_names_of(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
    const std::vector<morvile::ShortName> dos = morvile::assign_dos_names(names, *code_page);
    FUZZ_CHECK(dos.size() == names.size(), "not one DOS name per host name");

    // Each name in the code page, and how many names upper-case to the same bytes.
    std::vector<Reference> encoded;
    std::map<std::string, std::size_t> spellings;
    for (const auto& name : names) {
        encoded.push_back(reference_encoding(name, *code_page));
        const morvile::CodePageName converted = morvile::host_name_in_code_page(name, *code_page);
        FUZZ_CHECK(converted.bytes == encoded.back().bytes,
                   "the code page's bytes differ from the reference decoder's");
        FUZZ_CHECK(converted.lossy == encoded.back().lossy, "a loss told differently");
        ++spellings[upper_in(encoded.back().bytes, *code_page)];
    }

    std::set<std::string_view> taken;
    std::map<std::string, std::string> alias_of;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view alias = dos[i].view();
        FUZZ_CHECK(alias.size() <= 12, "a DOS name longer than 12 characters");
        FUZZ_CHECK(morvile::is_valid_short_name(alias), "a DOS name that is not 8.3");
        FUZZ_CHECK(reference_valid(alias), "a DOS name that the reference rule rejects");
        FUZZ_CHECK(taken.insert(alias).second, "two entries share a DOS name");
        const std::string upper = upper_in(encoded[i].bytes, *code_page);
        FUZZ_CHECK(morvile::is_valid_short_name(upper) == reference_valid(upper),
                   "8.3 validity differs from the reference rule");
        if (reference_valid(upper) && spellings[upper] == 1 && !encoded[i].lossy)
            FUZZ_CHECK(alias == upper, "an 8.3 host name not shown as itself");
        // A name that lost a character always gets an alias, which may spell as the name
        // itself ("___M_L~1"), but has its tail.
        if (alias != upper || encoded[i].lossy)
            FUZZ_CHECK(alias.substr(0, alias.find('.')).find('~') != std::string_view::npos,
                       "an alias without a numeric tail");
        alias_of[names[i]] = std::string(alias);
    }

    // The same directory read in another order gives every entry the same name.
    std::vector<std::string> shuffled(names.rbegin(), names.rend());
    if (shuffled.size() > 2)
        std::rotate(shuffled.begin(),
                    shuffled.begin() + static_cast<std::ptrdiff_t>(size % shuffled.size()),
                    shuffled.end());
    const std::vector<morvile::ShortName> again = morvile::assign_dos_names(shuffled, *code_page);
    FUZZ_CHECK(again.size() == shuffled.size(), "not one DOS name per host name (reordered)");
    for (std::size_t i = 0; i < shuffled.size(); ++i)
        FUZZ_CHECK(again[i].view() == alias_of[shuffled[i]], "the names depend on directory order");
    return 0;
}
