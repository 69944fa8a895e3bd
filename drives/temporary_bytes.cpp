// Unpacked bytes that do not stay in memory: a temporary file of no name, with holes for zeros.
#include "drives/temporary_bytes.hpp"

#include "drives/image_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace morvile {
namespace {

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

bool TemporaryBytes::append(const std::uint8_t* bytes, std::size_t length) {
    if (!file_)
        file_ = unnamed_temporary_file();
    if (!file_)
        return false;
    if (std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; })) {
        if (::lseek(file_.get(), static_cast<off_t>(size_ + length), SEEK_SET) < 0)
            return false;
        size_ += length;
        return true;
    }
    if (::lseek(file_.get(), static_cast<off_t>(size_), SEEK_SET) < 0)
        return false;
    for (std::size_t done = 0; done < length;) {
        const auto wrote = write_some(file_.get(), bytes + done, length - done);
        if (!wrote || wrote.value() == 0)
            return false;
        done += wrote.value();
    }
    size_ += length;
    return true;
}

bool TemporaryBytes::cut_to(std::uint64_t size) {
    if (size >= size_)
        return true;
    if (::ftruncate(file_.get(), static_cast<off_t>(size)) != 0)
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
