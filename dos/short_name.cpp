// Comparing DOS names.
#include "dos/short_name.hpp"

namespace morvile {

bool same_dos_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_upper(a[i]) != ascii_upper(b[i]))
            return false;
    }
    return true;
}

} // namespace morvile
