// Compressed images and archives of images, unpacked with libarchive where the build has it.
#pragma once

#include "media/decoded.hpp"
#include "media/image_view.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvile {

// The bounds of unpacking: no member yields more than 4 GiB, nor more than the size its
// archive states for it, nor, once past 64 MiB, more than 100 times the packed bytes read for
// it (gzip's fastest setting packs zeros about 230 to 1; an image that large with real data
// packs a few times, and only a disk that is nearly all empty packs more); an archive is
// listed to at most 1024 files. Up to 64 MiB a member is held in memory, beyond that in a
// temporary file that has no name, so nothing is left behind; runs of zeros are not written to
// it but left as holes.
inline constexpr std::uint64_t max_unpacked_bytes = std::uint64_t{4} << 30;
inline constexpr std::uint64_t ratio_checked_from = std::uint64_t{64} << 20;
inline constexpr std::uint64_t max_unpack_ratio = 100;
inline constexpr std::size_t max_archive_files = 1024;
inline constexpr std::uint64_t max_unpacked_in_memory = std::uint64_t{64} << 20;

// What a file is to the unpacker, by its first bytes: a compressed stream (gzip, xz, bzip2,
// zstd), an archive of files (zip, 7z, tar), or neither.
enum class Container { none, compressed, archive };
Container container_of(const ImageView& file);
// The bytes `container_of` reads at most (tar's signature lies at 257).
inline constexpr std::size_t container_signature_bytes = 512;

// False where the program was built without libarchive: a compressed file or an archive is
// then a drive that is not ready, and the reason says so.
bool can_unpack();
extern const char* const cannot_unpack_reason;

// The names of an archive's regular files, in archive order (a compressed stream is one file
// of no name); a reason when it cannot be read or holds more than max_archive_files.
Decoded<std::vector<std::string>> list_files(const ImageView& file);

// The bytes of the archive's file number `index` among its regular files (0 for a compressed
// stream), within the bounds above; `only_compressed` refuses an archive of files, for a file
// that itself came out of an archive. `memory`, when lower, is the most held in memory before
// the temporary file takes the bytes.
Decoded<ImageView> unpack_file(const ImageView& file, std::size_t index, bool only_compressed,
                               std::uint64_t memory = max_unpacked_in_memory);

// What `unpack_each` hands over: a file's number among the archive's regular files, and its
// bytes or the reason they cannot be had. False stops the pass.
using TakeUnpacked = std::function<bool(std::size_t index, Decoded<ImageView> bytes)>;
// Every regular file of an archive of files, unpacked in one pass in archive order as
// `unpack_file` unpacks it (so a solid 7z archive is unpacked once, not once up to every file
// of it), each held in memory up to what `memory` gives at its start. The pass ends at the first
// file that cannot be read, after handing it over: a file past it may still be reached by
// `unpack_file`, which skips the damaged one. Gives the number of files handed over.
std::size_t unpack_each(const ImageView& file, const std::function<std::uint64_t()>& memory,
                        const TakeUnpacked& take);

} // namespace morvile
