// A disk that a file stores in pieces found through the format's tables (the clusters of
// qcow2 and QED, the blocks of VDI, VHDX and Parallels, the grains of VMDK), as a view.
#pragma once

#include "media/image_view.hpp"
#include "media/inflate.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace morvile {

// Where the disk's bytes from one offset on lie, as far as they lie in one place.
struct DiskPiece {
    enum class Kind : std::uint8_t {
        stored, // in the file from `at`
        zeros,  // nowhere: never written, or written as zeros
        packed, // in a packed cluster of `packed_bytes` at most from `at`, byte `within` of it
        broken, // a table that cannot be read or points nowhere: the read stops, as at an error
    };
    Kind kind = Kind::broken;
    std::uint64_t length = 0; // bytes of the disk, at least one unless broken
    std::uint64_t at = 0;
    std::uint64_t packed_bytes = 0;
    std::uint64_t cluster_bytes = 0; // what a packed cluster expands to
    std::uint64_t within = 0;
    Packing packing = Packing::deflate;

    static DiskPiece stored_at(std::uint64_t at, std::uint64_t length) {
        return {Kind::stored, length, at};
    }
    static DiskPiece zeros(std::uint64_t length) { return {Kind::zeros, length}; }
    static DiskPiece broken() { return {}; }
};

// A packed cluster expands to at most this many bytes (qcow2's largest cluster); a larger one
// is a damaged table.
constexpr std::uint64_t largest_packed_cluster = std::uint64_t{2} << 20;

// The tables of one disk: where each byte of it lies. A map may read the file for its tables
// as they are needed and keep some; a view's reads come from one thread at a time, as every
// image view's do.
class DiskMap {
public:
    virtual ~DiskMap() = default;
    virtual std::uint64_t size() const = 0;
    // The piece that holds disk byte `offset` (below size()), from it to the piece's end.
    virtual DiskPiece locate(std::uint64_t offset) const = 0;
};

// The tables of a map read as they are needed (qcow2's second level, VMDK's grain tables),
// each of `table_bytes`; at most `most_kept` are kept, so a disk whose tables run to gigabytes
// holds a bounded few.
class TableCache {
public:
    static constexpr std::size_t most_kept = 64;

    explicit TableCache(std::size_t table_bytes) : table_bytes_(table_bytes) {}

    // The table at `at` in `file`; nullptr where it does not lie whole inside the file.
    const std::vector<std::uint8_t>* table(const ImageView& file, std::uint64_t at) const;

private:
    std::size_t table_bytes_;
    mutable std::map<std::uint64_t, std::vector<std::uint8_t>> kept_;
};

// The disk as a view: each read cut where the pieces end, stored bytes read from `file`, packed
// clusters expanded (the last one kept), the rest zeros. A read stops early at a broken piece,
// a stored piece past the file's end or a packed cluster that does not expand.
ImageView mapped_disk_view(ImageView file, std::shared_ptr<const DiskMap> map);

} // namespace morvile
