#include "host_names.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace morvile {
namespace {

constexpr std::size_t max_base = 8;
constexpr std::size_t max_extension = 3;
constexpr std::size_t alias_base = 6;

bool is_short_name_char(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return true;
    if (c >= '0' && c <= '9')
        return true;
    return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string ascii_upper(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

// The part of an alias made from one part of the host name: blanks and dots dropped, every
// character that 8.3 names do not allow made "_".
std::string alias_part(std::string_view part, std::size_t width) {
    std::string out;
    for (char c : part) {
        if (out.size() == width)
            break;
        if (c == ' ' || c == '.')
            continue;
        out += is_short_name_char(static_cast<unsigned char>(c)) ? c : '_';
    }
    return out;
}

struct AliasStem {
    std::string base; // at most six characters
    std::string extension;
};

AliasStem alias_stem(std::string_view upper) {
    // Leading dots mark hidden files on the host; they say nothing about an extension.
    const auto first = upper.find_first_not_of('.');
    const std::string_view rest = first == std::string_view::npos ? "" : upper.substr(first);
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos)
        return {alias_part(rest, alias_base), ""};
    return {alias_part(rest.substr(0, dot), alias_base),
            alias_part(rest.substr(dot + 1), max_extension)};
}

std::string alias_with_tail(const AliasStem& stem, unsigned n) {
    std::string tail(1, '~');
    tail.append(std::to_string(n));
    std::string name = stem.base.substr(0, max_base - std::min(tail.size(), max_base));
    name.append(tail);
    if (!stem.extension.empty()) {
        name.push_back('.');
        name.append(stem.extension);
    }
    return name;
}

} // namespace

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

std::vector<ShortName> assign_dos_names(std::span<const std::string> host_names) {
    std::vector<std::size_t> order(host_names.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return host_names[a] < host_names[b]; });

    std::vector<ShortName> names(host_names.size());
    std::vector<bool> named(host_names.size(), false);
    std::unordered_set<std::string> taken;
    taken.reserve(host_names.size() * 2);

    // Names that are already 8.3 keep their own spelling before any alias can take it.
    for (std::size_t index : order) {
        std::string upper = ascii_upper(host_names[index]);
        if (!is_valid_short_name(upper) || taken.contains(upper))
            continue;
        names[index] = ShortName(upper);
        named[index] = true;
        taken.insert(std::move(upper));
    }

    // Where a stem was last given a tail, so a thousand names of one stem cost no more than
    // a thousand lookups.
    std::unordered_map<std::string, unsigned> next_tail;
    for (std::size_t index : order) {
        if (named[index])
            continue;
        const AliasStem stem = alias_stem(ascii_upper(host_names[index]));
        const std::string key = stem.base + "." + stem.extension;
        unsigned n = next_tail.contains(key) ? next_tail[key] : 1;
        std::string alias = alias_with_tail(stem, n);
        while (taken.contains(alias))
            alias = alias_with_tail(stem, ++n);
        next_tail[key] = n + 1;
        names[index] = ShortName(alias);
        taken.insert(std::move(alias));
    }
    return names;
}

} // namespace morvile
