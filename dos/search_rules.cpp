// The search-attribute rule and 8.3 pattern matching.
#include "dos/search_rules.hpp"

#include "dos/short_name.hpp"

namespace morvile {
namespace {

constexpr std::size_t base_width = 8;
constexpr std::size_t extension_width = 3;

constexpr FcbPattern every_name = [] {
    FcbPattern all{};
    for (char& c : all)
        c = '?';
    return all;
}();

// Fills one field of the 11-byte form: a '*' makes the rest of the field '?'.
void fill_field(std::string_view part, char* field, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i)
        field[i] = ' ';
    for (std::size_t i = 0; i < width && i < part.size(); ++i) {
        if (part[i] == '*') {
            for (std::size_t j = i; j < width; ++j)
                field[j] = '?';
            return;
        }
        field[i] = ascii_upper(part[i]);
    }
}

FcbPattern fcb_form(std::string_view name) {
    FcbPattern form{};
    const auto dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot != 0;
    fill_field(has_extension ? name.substr(0, dot) : name, form.data(), base_width);
    fill_field(has_extension ? name.substr(dot + 1) : std::string_view{}, form.data() + base_width,
               extension_width);
    return form;
}

} // namespace

FcbPattern make_fcb_pattern(std::string_view name_pattern) {
    return fcb_form(name_pattern);
}

bool takes_every_name(const FcbPattern& pattern) {
    return pattern == every_name;
}

bool fcb_matches(const FcbPattern& pattern, std::string_view name) {
    // All '?' ("*.*", the pattern of every tree search) takes every name, "." and ".." too, with
    // no need to split it. "." and ".." have no base and extension to split, so no other
    // pattern takes them.
    if (pattern == every_name)
        return true;
    if (name == "." || name == "..")
        return false;
    const FcbPattern form = fcb_form(name);
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (pattern[i] != '?' && pattern[i] != form[i])
            return false;
    }
    return true;
}

} // namespace morvile
