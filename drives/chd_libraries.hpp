// The libraries behind a CHD's codecs (zlib, liblzma, libFLAC), as this build has them.
#pragma once

#include "media/chd_image.hpp"

#include <memory>

namespace morvile {

// The decompressors of this build; without the libraries, one that says which it lacks.
std::shared_ptr<const ChdLibraries> chd_libraries();

} // namespace morvile
