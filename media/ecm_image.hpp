// ECM-packed CD images (.bin.ecm, .img.ecm): raw sectors whose sync, header, EDC and parity
// were left out where they can be computed again, as the Error Code Modeler format describes.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

namespace morvile {

// True when the file begins with "ECM" and a zero byte.
bool looks_like_ecm(const ImageView& file);

// The image the ECM file packs, as a view whose sectors are rebuilt as they are read: literal
// bytes as they are; mode 1 sectors from their address and data (sync, mode, EDC, zeros,
// parity); mode 2 form 1 and form 2 sectors, without their sync and header as the format keeps
// them, from their subheader and data (EDC, and for form 1 parity). The records are walked once
// to the end marker; the check sum after it, of the whole image, is not read, since that would
// take reading all of it. A reason for a damaged record list.
Decoded<ImageView> decode_ecm(const ImageView& file);

} // namespace morvile
