// MAME's Compressed Hunks of Data (.chd), version 5: the header, the hunk map, the metadata
// that tells a CD's tracks, and the disk as a view whose hunks are decompressed as they are read.
#pragma once

#include "media/cd_image_track.hpp"
#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace morvile {

// The general-purpose decompressors a CHD's codecs build on, from libraries: raw deflate, raw
// LZMA (lc 3, lp 0, pb 2) and FLAC frames without their stream header. A build without them
// has only `missing`.
class ChdLibraries {
public:
    virtual ~ChdLibraries() = default;
    // What the build lacks ("liblzma, zlib and libFLAC"), or empty.
    virtual std::string missing() const = 0;
    // Each fills `out` whole, or says false.
    virtual bool inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const = 0;
    virtual bool unlzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                        std::uint32_t dictionary) const = 0;
    // 16-bit stereo samples into `out`, big-endian or little-endian; the bytes of `in` the
    // frames took, or 0 on failure.
    virtual std::size_t unflac(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                               bool big_endian) const = 0;
};

// True when the file begins with "MComprHD".
bool looks_like_chd(const ImageView& file);

// What a CHD holds: its logical bytes as a view (each hunk read, decompressed and checked
// against its CRC as a read reaches it; a hunk that cannot be is a read error there) and, for a
// CD, its tracks in that view (2448-byte frames: sector data, then subchannel).
struct ChdDisc {
    ImageView disk;
    bool cd = false;
    std::vector<ImageTrack> tracks;
};

// The CHD in `file`. A reason for a version other than 5, a parent CHD needed (a parent's
// SHA-1 in the header, or hunks taken from a parent), a codec not read (A/V Huffman, zstd, or
// one of those the build lacks, named), a damaged header, map (its CRC) or metadata.
Decoded<ChdDisc> decode_chd(const ImageView& file, std::shared_ptr<const ChdLibraries> libraries);

} // namespace morvile
