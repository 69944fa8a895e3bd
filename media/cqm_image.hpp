// CopyQM (.cqm) and Quick Release Sector Transfer (QRST) floppy images.
#pragma once

#include "media/decoded.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace morvile {

// True when `file` begins as a CopyQM image does ("CQ" and 0x14), or as a QRST image ("QRST").
bool looks_like_cqm(std::span<const std::uint8_t> file);
bool looks_like_qrst(std::span<const std::uint8_t> file);

// The raw image a CopyQM file stands for: after the 133-byte header (its bytes summing to zero)
// and the comment, the disk's sectors, track by track (cylinder, then head), packed in runs
// (a 16-bit count of bytes as they are, or of one byte repeated); the cylinders past those the
// header says were used read as zeros, and a file that ends before them is damaged. The sectors are laid out by `FloppyTracks`.
Decoded<std::vector<std::uint8_t>> decode_cqm(std::span<const std::uint8_t> file);

// The raw image a QRST file stands for: after the 796-byte header, whose disk type gives the
// geometry, each track as it is, blank (one filler byte) or packed (runs of bytes as they are
// alternating with runs of one byte repeated); the header's check sum over the disk is checked.
// Version 5 files, packed with another method as a whole, are refused with a reason.
Decoded<std::vector<std::uint8_t>> decode_qrst(std::span<const std::uint8_t> file);

} // namespace morvile
