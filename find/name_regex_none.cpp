// A build without RE2: -r is refused with the reason, and nothing is matched.
#include "find/name_regex.hpp"

namespace morvile {

struct NameRegex::Compiled {};

std::variant<NameRegex, std::string> NameRegex::compile(std::string_view) {
    return std::string("regular expressions (-r) are left out: morvile-find was built without "
                       "RE2 (libre2-dev)");
}

bool NameRegex::built_in() {
    return false;
}

bool NameRegex::found_in(std::string_view) const {
    return false;
}

} // namespace morvile
