// The DOS names of one host directory, for any set of host names: unique, each a valid 8.3 name
// of at most 12 characters, the same whatever order the directory gives its entries in, and a
// name that is already 8.3 shown as itself.

#include "fuzz_check.hpp"
#include "host/host_names.hpp"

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
    const std::vector<std::string> names =
        host_names_of(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::vector<morvile::ShortName> dos = morvile::assign_dos_names(names);
    FUZZ_CHECK(dos.size() == names.size(), "not one DOS name per host name");

    std::map<std::string, std::size_t> spellings; // upper-cased host name -> how many
    for (const auto& name : names)
        ++spellings[morvile::to_ascii_upper(name)];

    std::set<std::string_view> taken;
    std::map<std::string, std::string> alias_of;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view alias = dos[i].view();
        FUZZ_CHECK(alias.size() <= 12, "a DOS name longer than 12 characters");
        FUZZ_CHECK(morvile::is_valid_short_name(alias), "a DOS name that is not 8.3");
        FUZZ_CHECK(reference_valid(alias), "a DOS name that the reference rule rejects");
        FUZZ_CHECK(taken.insert(alias).second, "two entries share a DOS name");
        const std::string upper = morvile::to_ascii_upper(names[i]);
        FUZZ_CHECK(morvile::is_valid_short_name(upper) == reference_valid(upper),
                   "8.3 validity differs from the reference rule");
        if (reference_valid(upper) && spellings[upper] == 1)
            FUZZ_CHECK(alias == upper, "an 8.3 host name not shown as itself");
        if (alias != upper)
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
    const std::vector<morvile::ShortName> again = morvile::assign_dos_names(shuffled);
    FUZZ_CHECK(again.size() == shuffled.size(), "not one DOS name per host name (reordered)");
    for (std::size_t i = 0; i < shuffled.size(); ++i)
        FUZZ_CHECK(again[i].view() == alias_of[shuffled[i]], "the names depend on directory order");
    return 0;
}
