// A regular expression over names and paths, in UTF-8, with case ignored: morvile-find -r.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace morvile {

// Matched with RE2, which runs in time linear in the text whatever the pattern, so no typed
// pattern can hang a search. A build without RE2 has none, and refuses every pattern.
class NameRegex {
public:
    // The compiled pattern, or the reason it is not one (a build without RE2 gives one too).
    static std::variant<NameRegex, std::string> compile(std::string_view utf8);
    static bool built_in();

    // Found anywhere in `utf8`, unless the pattern anchors itself.
    bool found_in(std::string_view utf8) const;

private:
    struct Compiled;
    explicit NameRegex(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
    std::shared_ptr<const Compiled> compiled_;
};

} // namespace morvile
