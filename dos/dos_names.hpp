// DOS names for names that are not 8.3 names (host names, ISO 9660 names), in a code page.
#pragma once

#include "dos/code_page.hpp"
#include "dos/short_name.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// True for a name that MS-DOS could hold as it is: 1 to 8 characters, optionally a dot and 1 to
// 3 more, all of them from the 8.3 character set (upper-case ASCII letters, digits, the signs
// that MS-DOS allows, and every byte from 80h up; no blanks).
bool is_valid_short_name(std::string_view name);

// A host name (UTF-8) in a code page's bytes.
struct CodePageName {
    std::string bytes;
    // Some character became "_": one that the code page lacks, or a byte that is not UTF-8.
    bool lossy = false;
};

// Each character of `utf8` that the code page holds becomes its byte; each other character, and
// each byte that is not part of well-formed UTF-8, becomes one "_".
CodePageName host_name_in_code_page(std::string_view utf8, const CodePage& code_page);

// The DOS names of the entries of one host directory, in the order given. A host name that is,
// in the code page, a valid 8.3 name once upper-cased by MS-DOS's rule for that code page is
// shown as that; every other name, every name that lost a character to the code page, and every
// name that would clash with one already taken, gets an alias with a numeric tail ("MYTOOL~1").
// Names are taken in byte order, so the same directory always gives the same names.
std::vector<ShortName> assign_dos_names(std::span<const std::string> host_names,
                                        const CodePage& code_page = CodePage());

// The same, with names taken in byte order of `order_keys` (one for each name, as long as
// `names`) instead of the names themselves: the names a CD-ROM shows are its recorded names
// without their versions, and "A;1" to "A;60" must number alike on every search.
std::vector<ShortName> assign_dos_names(std::span<const std::string> names,
                                        std::span<const std::string> order_keys,
                                        const CodePage& code_page = CodePage());

} // namespace morvile
