// Bytes kept in a temporary file that has no name.
#pragma once

#include "media/image_view.hpp"
#include "posix/file_descriptor.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace morvile {

// Bytes appended to a temporary file in TMPDIR (else /tmp) that has no name (O_TMPFILE, or a
// name removed at once), so nothing is left behind and the bytes cost disk space only while
// they are held; runs of zeros are not written but left as holes.
class TemporaryBytes {
public:
    // False when no temporary file can be made, or one piece cannot be written.
    bool append(const std::uint8_t* bytes, std::size_t length);
    // Every byte appended so far, holes included.
    std::uint64_t size() const { return size_; }
    // Drops the bytes appended from `size` on, so the file holds the first `size` again.
    bool cut_to(std::uint64_t size);
    // The view of every byte appended, which holds the file from then on; nullopt when nothing
    // was appended or the file cannot be read back.
    std::optional<ImageView> finish();

private:
    FileDescriptor file_;
    std::uint64_t size_ = 0;
};

} // namespace morvile
