// DOS names for names that are not 8.3 names (host names, ISO 9660 names).
#pragma once

#include "dos/short_name.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morvile {

// True for a name that MS-DOS could hold as it is: 1 to 8 characters, optionally a dot and 1 to
// 3 more, all of them from the 8.3 character set (upper case, no blanks, ASCII only).
bool is_valid_short_name(std::string_view name);

// The DOS names of the entries of one host directory, in the order given. A host name that is a
// valid 8.3 name once upper-cased is shown as that; every other name, and every name that
// would clash with one already taken, gets an alias with a numeric tail ("MYTOOL~1"). Names are
// taken in byte order, so the same directory always gives the same names.
std::vector<ShortName> assign_dos_names(std::span<const std::string> host_names);

// The same, with names taken in byte order of `order_keys` (one for each name, as long as
// `names`) instead of the names themselves: the names a CD-ROM shows are its recorded names
// without their versions, and "A;1" to "A;60" must number alike on every search.
std::vector<ShortName> assign_dos_names(std::span<const std::string> names,
                                        std::span<const std::string> order_keys);

} // namespace morvile
