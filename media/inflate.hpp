// Expanding deflate streams, the compression of qcow2 clusters and stream-optimized VMDK
// grains, through zlib where the build has it.
#pragma once

#include <cstdint>
#include <span>

namespace morvile {

// How a cluster's bytes are packed: a bare deflate stream, or one in zlib's wrapper.
enum class Packing : std::uint8_t { deflate, zlib };

// False in a build without zlib: packed clusters are then a reason, not a read error.
bool can_inflate();

// Fills `out` with what `packed` expands to. A stream that ends before `out` is full leaves the
// rest zeros (a last cluster packed short); false for damaged bytes, for a stream that would
// give more than `out` holds, and in a build without zlib.
bool inflate_into(std::span<const std::uint8_t> packed, std::span<std::uint8_t> out,
                  Packing packing);

} // namespace morvile
