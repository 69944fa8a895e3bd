// Unpacked bytes in memory without their zeros, or in a temporary file of no name with holes.
#include "drives/temporary_bytes.hpp"

#include "drives/image_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace morvile {
namespace {

// Every unpacked byte is asked twice; the C library's comparison of the bytes with themselves a
// byte further on asks them many at a time (and a sanitizer build's hooks once a block, not
// once a byte).
bool all_zero(const std::uint8_t* bytes, std::size_t length) {
    return length == 0 || (bytes[0] == 0 && std::memcmp(bytes, bytes + 1, length - 1) == 0);
}

// Calls `run(offset, length)` for each run of [0, length) whose blocks (counted from `at`)
// hold data, in order; false as soon as one call is false.
template <typename Run>
bool each_data_run_of(const std::uint8_t* bytes, std::size_t length, std::uint64_t at, Run&& run) {
    std::size_t done = 0;
    std::size_t start = 0;
    bool in_run = false;
    while (done < length) {
        const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(
            hole_block_bytes - (at + done) % hole_block_bytes, length - done));
        const bool data = !all_zero(bytes + done, piece);
        if (data && !in_run) {
            start = done;
            in_run = true;
        } else if (!data && in_run) {
            if (!run(start, done - start))
                return false;
            in_run = false;
        }
        done += piece;
    }
    return !in_run || run(start, done - start);
}

FileDescriptor unnamed_temporary_file() {
    const char* dir = std::getenv("TMPDIR");
    const std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
    FileDescriptor file;
#if defined(O_TMPFILE)
    file = FileDescriptor(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
    if (!file) {
        std::string name = folder + "/morvile-unpack.XXXXXX";
        file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
        if (file)
            ::unlink(name.c_str());
    }
    return file;
}

} // namespace

// The bytes of a `SparseMemory`, read as a disk: a block of zeros reads as zeros.
class SparseSource final : public ByteSource {
public:
    explicit SparseSource(SparseMemory bytes) : bytes_(std::move(bytes)) {}

    std::uint64_t size() const override { return bytes_.size_; }

    std::span<const std::uint8_t> read(std::uint64_t offset, std::size_t length,
                                       ReadBuffer& buffer) const override {
        const std::uint64_t first = offset / hole_block_bytes;
        const std::size_t within = static_cast<std::size_t>(offset % hole_block_bytes);
        if (within + length <= hole_block_bytes) {
            if (const std::uint8_t* block = block_bytes(first))
                return {block + within, length};
        }
        std::uint8_t* out = buffer.room(length);
        for (std::size_t done = 0; done < length;) {
            const std::uint64_t at = offset + done;
            const std::size_t in_block = static_cast<std::size_t>(at % hole_block_bytes);
            const std::size_t piece = std::min(hole_block_bytes - in_block, length - done);
            if (const std::uint8_t* block = block_bytes(at / hole_block_bytes))
                std::memcpy(out + done, block + in_block, piece);
            else
                std::memset(out + done, 0, piece);
            done += piece;
        }
        return {out, length};
    }

private:
    const std::uint8_t* block_bytes(std::uint64_t block) const {
        if (block >= bytes_.place_of_block_.size())
            return nullptr;
        const std::uint32_t place = bytes_.place_of_block_[static_cast<std::size_t>(block)];
        if (place == SparseMemory::no_block)
            return nullptr;
        const std::uint32_t index = place - 1;
        return bytes_.chunks_[index / SparseMemory::blocks_a_chunk].get() +
               (index % SparseMemory::blocks_a_chunk) * hole_block_bytes;
    }

    SparseMemory bytes_;
};

std::uint64_t data_block_bytes(const std::uint8_t* bytes, std::size_t length, std::uint64_t at) {
    std::uint64_t data = 0;
    each_data_run_of(bytes, length, at, [&](std::size_t, std::size_t run) {
        data += run;
        return true;
    });
    return data;
}

bool UnpackMemory::take(std::uint64_t bytes, bool loan) {
    const std::uint64_t most = loan ? 2 * bound_ : bound_;
    std::uint64_t used = used_.load();
    do {
        if (used + bytes > most)
            return false;
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

SparseMemory::SparseMemory(std::shared_ptr<UnpackMemory> memory) : memory_(std::move(memory)) {}

SparseMemory::~SparseMemory() {
    if (memory_)
        memory_->give_back(charged_);
}

bool SparseMemory::add_block(bool loan) {
    if (data_blocks_ % blocks_a_chunk == 0) {
        constexpr std::uint64_t chunk_bytes = blocks_a_chunk * hole_block_bytes;
        if (!memory_->take(chunk_bytes, loan))
            return false;
        charged_ += chunk_bytes;
        chunks_.push_back(std::make_unique<std::uint8_t[]>(chunk_bytes));
    }
    ++data_blocks_;
    return true;
}

bool SparseMemory::append(const std::uint8_t* bytes, std::size_t length, bool loan) {
    // The map of blocks is charged as it grows: 4 bytes for every block, data or not.
    const std::uint64_t blocks = (size_ + length + hole_block_bytes - 1) / hole_block_bytes;
    if (blocks > place_of_block_.capacity()) {
        const std::uint64_t room = std::max<std::uint64_t>(blocks, 2 * place_of_block_.capacity());
        const std::uint64_t more = (room - place_of_block_.capacity()) * sizeof(std::uint32_t);
        if (!memory_->take(more, loan))
            return false;
        charged_ += more;
        place_of_block_.reserve(static_cast<std::size_t>(room));
    }
    std::size_t done = 0;
    while (done < length) {
        const std::uint64_t at = size_ + done;
        const auto block = static_cast<std::size_t>(at / hole_block_bytes);
        const auto within = static_cast<std::size_t>(at % hole_block_bytes);
        const std::size_t piece = std::min(hole_block_bytes - within, length - done);
        if (block == place_of_block_.size())
            place_of_block_.push_back(no_block);
        if (place_of_block_[block] == no_block && !all_zero(bytes + done, piece)) {
            if (!add_block(loan)) {
                place_of_block_.resize((size_ + hole_block_bytes - 1) / hole_block_bytes);
                return false;
            }
            place_of_block_[block] = data_blocks_;
        }
        if (const std::uint32_t place = place_of_block_[block]; place != no_block) {
            const std::uint32_t index = place - 1;
            std::memcpy(chunks_[index / blocks_a_chunk].get() +
                            (index % blocks_a_chunk) * hole_block_bytes + within,
                        bytes + done, piece);
        }
        done += piece;
    }
    size_ += length;
    return true;
}

void SparseMemory::release() {
    if (memory_)
        memory_->give_back(charged_);
    charged_ = 0;
    size_ = 0;
    data_blocks_ = 0;
    std::vector<std::uint32_t>().swap(place_of_block_);
    chunks_.clear();
    chunks_.shrink_to_fit();
}

ImageView SparseMemory::finish() && {
    return ImageView(std::make_shared<SparseSource>(std::move(*this)));
}

bool TemporaryBytes::write_at(std::uint64_t at, const std::uint8_t* bytes, std::size_t length) {
    for (std::size_t done = 0; done < length;) {
        const ssize_t wrote =
            ::pwrite(file_.get(), bytes + done, length - done, static_cast<off_t>(at + done));
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += static_cast<std::size_t>(wrote);
    }
    return true;
}

bool TemporaryBytes::append(const std::uint8_t* bytes, std::size_t length) {
    if (!file_)
        file_ = unnamed_temporary_file();
    if (!file_)
        return false;
    const bool written =
        each_data_run_of(bytes, length, size_, [&](std::size_t at, std::size_t run) {
            return write_at(size_ + at, bytes + at, run);
        });
    if (!written)
        return false;
    size_ += length;
    return true;
}

bool TemporaryBytes::append_hole(std::uint64_t length) {
    if (!file_)
        file_ = unnamed_temporary_file();
    if (!file_)
        return false;
    size_ += length;
    return true;
}

bool TemporaryBytes::cut_to(std::uint64_t size) {
    if (size >= size_)
        return true;
    if (!file_ || ::ftruncate(file_.get(), static_cast<off_t>(size)) != 0)
        return false;
    size_ = size;
    return true;
}

std::optional<ImageView> TemporaryBytes::finish() {
    if (!file_)
        return std::nullopt;
    // Zeros at the end were skipped, not written: the file is made as long as the bytes.
    if (::ftruncate(file_.get(), static_cast<off_t>(size_)) != 0)
        return std::nullopt;
    size_ = 0;
    return view_of_file(std::move(file_));
}

} // namespace morvile
