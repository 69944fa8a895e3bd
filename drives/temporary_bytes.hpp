// Where unpacked bytes wait: in memory without their blocks of zeros, within a bound the run
// shares, or in a temporary file that has no name, with holes for zeros.
#pragma once

#include "media/image_view.hpp"
#include "posix/file_descriptor.hpp"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace morvile {

// Unpacked bytes are held a block at a time; a block of zeros is a hole, in memory as in a
// temporary file, and costs nothing.
inline constexpr std::size_t hole_block_bytes = 4096;

// The bytes of the blocks of [bytes, bytes + length) that hold data (a byte other than zero),
// the blocks counted from `at`, the place of `bytes` in the whole: what holding them costs.
std::uint64_t data_block_bytes(const std::uint8_t* bytes, std::size_t length, std::uint64_t at);

// The memory that unpacked bytes may hold at once. The images a run holds for later scans all
// take theirs from one, so a run's memory is bounded however many archives it unpacks; bytes
// are given back when the view holding them goes. Past the bound, a loan of as much again is
// given to bytes that have nowhere else to go (no temporary file can be made), for as long as
// they are looked at: such bytes are not held for later.
class UnpackMemory {
public:
    explicit UnpackMemory(std::uint64_t bound) : bound_(bound) {}

    std::uint64_t left() const {
        const auto used = used_.load();
        return used < bound_ ? bound_ - used : 0;
    }
    // Whether bytes on loan are held now.
    bool on_loan() const { return used_.load() > bound_; }
    // Takes `bytes` within the bound, or within the loan past it; false when they do not fit.
    bool take(std::uint64_t bytes, bool loan);
    void give_back(std::uint64_t bytes) { used_ -= bytes; }
    // How many files' bytes went on to a temporary file of their own, as none of the memory
    // was left for them.
    std::uint64_t spills() const { return spills_.load(); }
    void count_spill() { ++spills_; }

private:
    std::uint64_t bound_;
    std::atomic<std::uint64_t> used_ = 0;
    std::atomic<std::uint64_t> spills_ = 0;
};

// Bytes appended in memory, their blocks of zeros left out, each block of data taken from an
// `UnpackMemory` (with a few bytes for the map of blocks).
class SparseMemory {
public:
    explicit SparseMemory(std::shared_ptr<UnpackMemory> memory);
    SparseMemory(SparseMemory&&) = default;
    SparseMemory& operator=(SparseMemory&&) = delete;
    ~SparseMemory();

    // False when the memory cannot take the bytes; the bytes appended before stay.
    bool append(const std::uint8_t* bytes, std::size_t length, bool loan);
    std::uint64_t size() const { return size_; }
    // Drops every byte, and gives their memory back.
    void release();
    // Calls `data(at, bytes, length)` for every run of blocks that hold data, in order.
    template <typename Data> bool each_data_run(Data&& data) const;
    // The view of the bytes, which holds them (and their memory) from then on.
    ImageView finish() &&;

private:
    friend class SparseSource;
    static constexpr std::size_t blocks_a_chunk = 16;
    static constexpr std::uint32_t no_block = 0;

    bool add_block(bool loan);

    std::shared_ptr<UnpackMemory> memory_;
    std::uint64_t charged_ = 0;
    std::uint64_t size_ = 0;
    // For every block of the bytes, its place among the blocks of data plus one; 0: zeros.
    std::vector<std::uint32_t> place_of_block_;
    std::vector<std::unique_ptr<std::uint8_t[]>> chunks_;
    std::uint32_t data_blocks_ = 0;
};

template <typename Data> bool SparseMemory::each_data_run(Data&& data) const {
    for (std::size_t block = 0; block < place_of_block_.size(); ++block) {
        const std::uint32_t place = place_of_block_[block];
        if (place == no_block)
            continue;
        const std::uint32_t index = place - 1;
        const std::uint64_t at = std::uint64_t{block} * hole_block_bytes;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(hole_block_bytes, size_ - at));
        const std::uint8_t* bytes =
            chunks_[index / blocks_a_chunk].get() + (index % blocks_a_chunk) * hole_block_bytes;
        if (!data(at, bytes, length))
            return false;
    }
    return true;
}

// Bytes appended to a temporary file in TMPDIR (else /tmp) that has no name (O_TMPFILE, or a
// name removed at once), so nothing is left behind and the bytes cost disk space only while
// they are held; blocks of zeros are not written but left as holes.
class TemporaryBytes {
public:
    // False when no temporary file can be made, or one piece cannot be written.
    bool append(const std::uint8_t* bytes, std::size_t length);
    // Appends `length` zeros as a hole.
    bool append_hole(std::uint64_t length);
    // Every byte appended so far, holes included.
    std::uint64_t size() const { return size_; }
    // Drops the bytes appended from `size` on, so the file holds the first `size` again.
    bool cut_to(std::uint64_t size);
    // The view of every byte appended, which holds the file from then on; nullopt when nothing
    // was appended or the file cannot be read back.
    std::optional<ImageView> finish();

private:
    bool write_at(std::uint64_t at, const std::uint8_t* bytes, std::size_t length);

    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

} // namespace morvile
