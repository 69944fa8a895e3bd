// Unpacking with libarchive, restricted to the formats of shared disk images and bounded.
#include "drives/archive.hpp"

#include "drives/image_file.hpp"
#include "drives/temporary_bytes.hpp"
#include "posix/file_descriptor.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace morvile {
namespace {

// Pieces of the packed file handed to libarchive at a time.
constexpr std::size_t read_piece = 64 * 1024;
constexpr std::size_t unpack_piece = 256 * 1024;

// The packed file as libarchive reads it: pieces from the view, and seeks within it (zip's
// central directory and 7z's header lie at the end).
struct Feed {
    explicit Feed(const ImageView& packed) : file(packed) {}
    const ImageView& file;
    std::uint64_t at = 0;
    ReadBuffer buffer;
};

la_ssize_t feed_read(struct archive*, void* data, const void** bytes) {
    auto& feed = *static_cast<Feed*>(data);
    if (feed.at >= feed.file.size())
        return 0;
    const auto piece = feed.file.read(feed.at, read_piece, feed.buffer);
    *bytes = piece.data();
    feed.at += piece.size();
    return static_cast<la_ssize_t>(piece.size());
}

la_int64_t feed_seek(struct archive*, void* data, la_int64_t offset, int whence) {
    auto& feed = *static_cast<Feed*>(data);
    const auto size = static_cast<la_int64_t>(feed.file.size());
    la_int64_t to = offset;
    if (whence == SEEK_CUR)
        to = static_cast<la_int64_t>(feed.at) + offset;
    else if (whence == SEEK_END)
        to = size + offset;
    if (to < 0 || to > size)
        return ARCHIVE_FATAL;
    feed.at = static_cast<std::uint64_t>(to);
    return to;
}

la_int64_t feed_skip(struct archive*, void* data, la_int64_t request) {
    auto& feed = *static_cast<Feed*>(data);
    const auto left =
        static_cast<la_int64_t>(feed.file.size() - std::min(feed.at, feed.file.size()));
    const la_int64_t skipped = request < left ? request : left;
    feed.at += static_cast<std::uint64_t>(skipped);
    return skipped;
}

using Reader = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// A reader of only the formats of shared disk images: a stream in gzip, xz, bzip2 or zstd, and
// archives in zip, 7z or tar (plain or compressed).
Reader open_reader(Feed& feed, bool only_compressed) {
    Reader reader(archive_read_new(), archive_read_free);
    if (!reader)
        return reader;
    struct archive* a = reader.get();
    archive_read_support_filter_gzip(a);
    archive_read_support_filter_xz(a);
    archive_read_support_filter_bzip2(a);
    archive_read_support_filter_zstd(a);
    if (!only_compressed) {
        // The central directory, found by seeking, lists a zip without inflating its files; a
        // zip cut before it is still read from its local headers, to say where it is damaged.
        archive_read_support_format_zip_seekable(a);
        archive_read_support_format_zip_streamable(a);
        archive_read_support_format_7zip(a);
        archive_read_support_format_tar(a);
    }
    archive_read_support_format_raw(a);
    archive_read_set_callback_data(a, &feed);
    archive_read_set_read_callback(a, feed_read);
    archive_read_set_seek_callback(a, feed_seek);
    archive_read_set_skip_callback(a, feed_skip);
    if (archive_read_open1(a) != ARCHIVE_OK)
        return Reader(nullptr, archive_read_free);
    return reader;
}

// A compressed stream whose bytes begin with zeros (an ISO image's system area) reads as a tar
// archive at its end block, holding nothing: such a stream is the one file it holds.
bool is_empty_tar_in_a_stream(struct archive* a) {
    return archive_format(a) != ARCHIVE_FORMAT_RAW &&
           (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR &&
           archive_filter_count(a) > 1;
}

std::string error_of(struct archive* a, const char* otherwise) {
    const char* text = a != nullptr ? archive_error_string(a) : nullptr;
    return text != nullptr ? text : otherwise;
}

// The raw format takes any bytes; a file it reads without a compression filter is no
// compressed stream but bytes of no known kind.
bool is_plain_bytes(struct archive* a) {
    return archive_format(a) == ARCHIVE_FORMAT_RAW && archive_filter_count(a) <= 1;
}

// Where the unpacked bytes go: memory up to the limit it is given, then a temporary file
// (`TemporaryBytes`), so a large member costs disk space only while it is read.
class Unpacked {
public:
    // Room for what the archive says the file holds, when that fits in memory, so the bytes
    // are not moved as they grow; a file said to be larger goes to the temporary file at once.
    Unpacked(std::optional<std::uint64_t> stated, std::uint64_t memory) : memory_limit_(memory) {
        if (!stated)
            return;
        if (*stated <= memory_limit_)
            memory_.reserve(static_cast<std::size_t>(*stated));
        else
            spilled_ = true;
    }

    bool append(const std::uint8_t* bytes, std::size_t length) {
        const std::size_t size = memory_.size() + length;
        if (!spilled_ && size <= memory_limit_) {
            // Of no stated size, the bytes grow by doubling, but never past the bound.
            if (size > memory_.capacity())
                memory_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                    memory_limit_, std::max(size, 2 * memory_.capacity()))));
            memory_.insert(memory_.end(), bytes, bytes + length);
            return true;
        }
        if (!spilled_) {
            spilled_ = true;
            const std::vector<std::uint8_t> held = std::move(memory_);
            memory_.clear();
            if (!held.empty() && !file_.append(held.data(), held.size()))
                return false;
        }
        return file_.append(bytes, length);
    }

    std::optional<ImageView> finish() {
        if (!spilled_)
            return ImageView::of_memory(std::move(memory_));
        return file_.finish();
    }

private:
    std::uint64_t memory_limit_;
    std::vector<std::uint8_t> memory_;
    bool spilled_ = false;
    TemporaryBytes file_;
};

// The bounds of unpacking, checked as the data of the file whose header `entry` is comes in.
class DataBounds {
public:
    DataBounds(struct archive* a, struct archive_entry* entry)
        : archive_(a), packed_at_start_(archive_filter_bytes(a, -1)) {
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) >= 0)
            stated_ = static_cast<std::uint64_t>(archive_entry_size(entry));
        bound_ = std::min(max_unpacked_bytes, stated_.value_or(max_unpacked_bytes));
    }

    const std::optional<std::uint64_t>& stated() const { return stated_; }

    // Why `total` bytes of the file are more than it may give; empty while they are not.
    std::string passed(std::uint64_t total) const {
        if (total > bound_)
            return bound_ == max_unpacked_bytes ? "unpacks to more than 4 GiB"
                                                : "unpacks to more than its stated size";
        const auto packed = static_cast<std::uint64_t>(
            std::max<la_int64_t>(archive_filter_bytes(archive_, -1) - packed_at_start_, 1));
        if (total > ratio_checked_from && total > packed * max_unpack_ratio)
            return "unpacks to more than " + std::to_string(max_unpack_ratio) +
                   " times its packed size";
        return "";
    }

private:
    struct archive* archive_;
    la_int64_t packed_at_start_;
    std::optional<std::uint64_t> stated_;
    std::uint64_t bound_ = max_unpacked_bytes;
};

// The data of the file whose header `entry` is, within the bounds; `unreadable`, when given,
// tells whether libarchive failed to give it (rather than a bound refusing it).
Decoded<ImageView> read_data(struct archive* a, struct archive_entry* entry, std::uint64_t memory,
                             bool* unreadable = nullptr) {
    using Result = Decoded<ImageView>;
    const DataBounds bounds(a, entry);
    Unpacked out(bounds.stated(), std::min(memory, max_unpacked_in_memory));
    std::vector<std::uint8_t> piece(unpack_piece);
    std::uint64_t total = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(a, piece.data(), piece.size());
        if (got == 0)
            break;
        if (got < 0) {
            if (unreadable != nullptr)
                *unreadable = true;
            return Result::failure("damaged archive: " + error_of(a, "unreadable"));
        }
        total += static_cast<std::uint64_t>(got);
        if (auto reason = bounds.passed(total); !reason.empty())
            return Result::failure(std::move(reason));
        if (!out.append(piece.data(), static_cast<std::size_t>(got)))
            return Result::failure(std::string("no room to unpack: ") + std::strerror(errno));
    }
    if (total == 0)
        return Result::failure("the unpacked file is empty");
    auto view = out.finish();
    if (!view)
        return Result::failure("the unpacked file cannot be read back");
    return *view;
}

// Reads the data of the file whose header `entry` is and keeps none of it, within the bounds;
// false when it cannot be read to its end.
bool read_past(struct archive* a, struct archive_entry* entry, std::vector<std::uint8_t>& piece) {
    const DataBounds bounds(a, entry);
    std::uint64_t total = 0;
    for (;;) {
        const la_ssize_t got = archive_read_data(a, piece.data(), piece.size());
        if (got == 0)
            return true;
        if (got < 0)
            return false;
        total += static_cast<std::uint64_t>(got);
        if (!bounds.passed(total).empty())
            return false;
    }
}

// libarchive 3.6 loses its place in a 7z stream when it skips the files before the one wanted
// and their data ends on a boundary of the pieces it unpacks them in ("Truncated 7-Zip file
// body"). Skipping is tried first, as it seeks past the files of a 7z that is not solid and of
// zip and tar instead of unpacking them; where the wanted file then cannot be read, the files
// before it in a 7z are read through, which keeps libarchive's place.
enum class Passing { skip, read_through };

Decoded<ImageView> unpack_file_passing(const ImageView& file, std::size_t index,
                                       bool only_compressed, std::uint64_t memory,
                                       Passing passing) {
    using Result = Decoded<ImageView>;
    Feed feed(file);
    const auto reader = open_reader(feed, only_compressed);
    if (!reader)
        return Result::failure("damaged archive");
    struct archive* a = reader.get();
    struct archive_entry* entry = nullptr;
    bool passed_seven_zip = false;
    std::vector<std::uint8_t> piece;
    for (std::size_t seen = 0;;) {
        const int status = archive_read_next_header(a, &entry);
        if (status == ARCHIVE_EOF && seen == 0 && !only_compressed && is_empty_tar_in_a_stream(a))
            return unpack_file(file, index, true, memory);
        if (status == ARCHIVE_EOF)
            return Result::failure("the archive has no file number " + std::to_string(index + 1));
        if (status < ARCHIVE_WARN)
            return Result::failure("damaged archive: " + error_of(a, "unreadable"));
        if (is_plain_bytes(a))
            return Result::failure("not a compressed file or archive the program reads");
        if (only_compressed && archive_format(a) != ARCHIVE_FORMAT_RAW)
            return Result::failure("an archive inside an archive is not read");
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        if (seen++ == index)
            break;
        if ((archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) != ARCHIVE_FORMAT_7ZIP)
            continue;
        passed_seven_zip = true;
        if (passing != Passing::read_through)
            continue;
        piece.resize(unpack_piece);
        if (!read_past(a, entry, piece))
            return Result::failure("damaged archive: " + error_of(a, "unreadable"));
    }
    bool unreadable = false;
    auto data = read_data(a, entry, memory, &unreadable);
    if (data || !unreadable || !passed_seven_zip || passing != Passing::skip)
        return data;
    // Where reading through fails as well, the archive is damaged, and the first reason is given.
    auto read_through =
        unpack_file_passing(file, index, only_compressed, memory, Passing::read_through);
    return read_through ? read_through : data;
}

} // namespace

const char* const cannot_unpack_reason = "";

bool can_unpack() {
    return true;
}

Decoded<std::vector<std::string>> list_files(const ImageView& file) {
    using Result = Decoded<std::vector<std::string>>;
    Feed feed(file);
    const auto reader = open_reader(feed, false);
    if (!reader)
        return Result::failure("damaged archive");
    std::vector<std::string> names;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF && names.empty() && is_empty_tar_in_a_stream(reader.get()))
            return std::vector<std::string>{""};
        if (status == ARCHIVE_EOF)
            break;
        if (status < ARCHIVE_WARN)
            return Result::failure("damaged archive: " + error_of(reader.get(), "unreadable"));
        if (is_plain_bytes(reader.get()))
            return Result::failure("not a compressed file or archive the program reads");
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        if (names.size() == max_archive_files)
            return Result::failure("archive of more than " + std::to_string(max_archive_files) +
                                   " files");
        const char* name = archive_entry_pathname(entry);
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

Decoded<ImageView> unpack_file(const ImageView& file, std::size_t index, bool only_compressed,
                               std::uint64_t memory) {
    return unpack_file_passing(file, index, only_compressed, memory, Passing::skip);
}

std::size_t unpack_each(const ImageView& file, const std::function<std::uint64_t()>& memory,
                        const TakeUnpacked& take) {
    Feed feed(file);
    const auto reader = open_reader(feed, false);
    if (!reader)
        return 0;
    struct archive* a = reader.get();
    std::size_t handed = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(a, &entry);
        // A header that cannot be read is for `unpack_file` to find, and to say why.
        if (status == ARCHIVE_EOF || status < ARCHIVE_WARN || is_plain_bytes(a))
            return handed;
        if (archive_entry_filetype(entry) != AE_IFREG)
            continue;
        auto bytes = read_data(a, entry, memory());
        const bool read = static_cast<bool>(bytes);
        ++handed;
        if (!take(handed - 1, std::move(bytes)) || !read)
            return handed;
    }
}

} // namespace morvile
