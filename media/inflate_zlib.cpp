// Packed clusters expanded by zlib.
#include "media/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace morvile {

bool can_inflate() {
    return true;
}

bool inflate_into(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out,
                  Packing packing) {
    constexpr auto most = std::numeric_limits<uInt>::max();
    if (packed.size() > most || out.size() > most)
        return false;
    z_stream stream{};
    // A negative window size is a bare deflate stream; 15 bits with zlib's wrapper.
    if (inflateInit2(&stream, packing == Packing::deflate ? -15 : 15) != Z_OK)
        return false;
    stream.next_in = const_cast<Bytef*>(packed.data());
    stream.avail_in = static_cast<uInt>(packed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    const std::size_t filled = out.size() - stream.avail_out;
    inflateEnd(&stream);
    // A full cluster may end without the stream's end mark where its packed bytes were cut at
    // a sector, as qcow2 stores them: what matters is that every byte of it came out.
    if (result == Z_STREAM_END || (filled == out.size() && result == Z_BUF_ERROR) ||
        (filled == out.size() && result == Z_OK)) {
        std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled), out.end(), std::uint8_t{0});
        return true;
    }
    return false;
}

} // namespace morvile
