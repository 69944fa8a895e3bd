// The report's whole lines, written through the few file operations they need.
#pragma once

#include "dos/failure.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace morvile {

// What one call on the report's file did: a count (bytes, or the file's size) or the errno
// of its failure (`error` is 0 on success).
struct StorageResult {
    std::int64_t count = 0;
    int error = 0;
};

// One write at the end of the file: the bytes it took, and the file offset right after them
// (-1 where the file cannot tell, as for a device).
struct Appended {
    std::size_t bytes = 0;
    std::int64_t end = -1;
    int error = 0;
};

// The file operations of the report. `append` adds at the end of the file as it is at that
// moment, wherever another writer has taken it since, and may take fewer bytes than given.
class ReportStorage {
public:
    virtual ~ReportStorage() = default;
    virtual Appended append(std::string_view bytes) = 0;
    virtual StorageResult size() = 0;
    virtual StorageResult read_at(std::int64_t offset, std::span<char> into) = 0;
    virtual int truncate(std::int64_t length) = 0;
    // Keeps the other runs that take it from adding to the file until `unlock`; false when it
    // cannot be had, and then nothing is cut that another writer may have followed.
    virtual bool lock() = 0;
    virtual void unlock() = 0;
};

// A failed file operation: its errno and whether it was reading or writing.
struct StorageError {
    int error = 0;
    Direction direction = Direction::writing;
    explicit operator bool() const { return error != 0; }
};

// Whole CR LF lines, kept in a buffer and added to the file one write per flush, so the lines
// of a flush stay together when another run adds to the same report. A write that fails part
// way takes its cut line back, so the file always ends on a whole line: but only while this
// run's piece is still the last thing in the file, so no other writer's text is ever cut.
class ReportWriter final {
public:
    explicit ReportWriter(ReportStorage& storage);

    // Cuts the file back at the first Ctrl-Z in its last 128 bytes, with all behind it, so
    // that new text is not hidden behind the mark.
    StorageError cut_end_mark();
    // Adds a line (it holds no CR or LF) and its line end; true when the buffer is full enough
    // to be written.
    bool add_line(std::string_view cp437);
    // Writes the buffered lines. After a failure the buffer is dropped: the run ends.
    StorageError flush() noexcept;

private:
    void take_back_cut_line(std::size_t written, std::int64_t start, std::int64_t end) noexcept;

    ReportStorage& storage_;
    std::string buffer_;
};

} // namespace morvile
