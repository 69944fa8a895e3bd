// Regular expressions by RE2: UTF-8, case ignored, and a bound on the memory one may take.
#include "find/name_regex.hpp"

#include <re2/re2.h>

namespace morvile {

struct NameRegex::Compiled {
    explicit Compiled(std::string_view utf8)
        : re(re2::StringPiece(utf8.data(), utf8.size()), options()) {}

    static RE2::Options options() {
        RE2::Options o;
        o.set_case_sensitive(false);
        o.set_log_errors(false);
        o.set_encoding(RE2::Options::EncodingUTF8);
        return o;
    }

    RE2 re;
};

std::variant<NameRegex, std::string> NameRegex::compile(std::string_view utf8) {
    auto compiled = std::make_shared<const Compiled>(utf8);
    if (!compiled->re.ok())
        return "not a regular expression: '" + std::string(utf8) + "': " + compiled->re.error();
    return NameRegex(std::move(compiled));
}

bool NameRegex::built_in() {
    return true;
}

bool NameRegex::found_in(std::string_view utf8) const {
    return RE2::PartialMatch(re2::StringPiece(utf8.data(), utf8.size()), compiled_->re);
}

} // namespace morvile
