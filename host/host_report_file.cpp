// The report file on a host drive: whole lines, buffered.
#include "host/host_report_file.hpp"

#include "dos/dos_disks.hpp"
#include "dos/failure.hpp"
#include "host/host_volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace morvile {
namespace {

// As for the screen: taken whole at the start, so the memory of a run does not grow with it.
constexpr std::size_t flush_threshold = 32 * 1024;
constexpr std::int64_t end_mark_window = 128;
constexpr char end_of_file_mark = 0x1A;
constexpr std::string_view line_end = "\r\n";

void fail_with_errno(std::string_view place, Direction direction = Direction::writing) {
    fail(dos_code_of_errno(errno, direction), place);
}

// Cuts the file back at the first end-of-file mark in its last 128 bytes; the new end.
std::int64_t cut_end_mark(int fd, std::string_view place) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        fail_with_errno(place, Direction::reading);
    const std::int64_t size = st.st_size;
    const std::int64_t window = std::min(size, end_mark_window);
    char tail[end_mark_window];
    const ssize_t got = ::pread(fd, tail, static_cast<std::size_t>(window), size - window);
    if (got < 0)
        fail_with_errno(place, Direction::reading);
    const char* mark = std::find(tail, tail + got, end_of_file_mark);
    if (mark == tail + got)
        return size;
    const std::int64_t cut = size - window + (mark - tail);
    if (::ftruncate(fd, cut) != 0)
        fail_with_errno(place);
    return cut;
}

} // namespace

HostReportFile::HostReportFile(const DriveTable& drives) : drives_(drives) {
    buffer_.reserve(flush_threshold * 2);
}

HostReportFile::~HostReportFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void HostReportFile::bind(std::string dos_path) {
    dos_path_ = std::move(dos_path);
}

std::string HostReportFile::host_path(std::string_view place) const {
    const bool has_drive = dos_path_.size() >= 2 && dos_path_[1] == ':';
    if (!has_drive)
        return dos_path_;
    const auto root = drives_.host_path(dos_path_[0]);
    if (!root)
        fail(code::not_ready, place);
    struct stat st {};
    if (::stat(root->c_str(), &st) != 0)
        fail(code::not_ready, place);
    // The program never writes a FAT disk.
    if (!S_ISDIR(st.st_mode))
        fail(code::write_protected, place);

    const auto parsed = parse_dos_path(dos_path_);
    if (!parsed)
        fail(code::path_not_found, place);
    std::vector<std::string_view> components = parsed->directories;
    if (!parsed->name.empty())
        components.push_back(parsed->name);
    const auto path = host_path_for(*root, drives_.pinned(dos_path_[0]), components);
    if (!path)
        fail(code::path_not_found, place);
    return *path;
}

void HostReportFile::create() {
    constexpr std::string_view where = place::report_create;
    const std::string path = host_path(where);
    // Not blocking, so that a pipe of that name with nobody reading it cannot hold the run:
    // a report is written at offsets, which a pipe or socket cannot take.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0 && errno == ENXIO)
        fail(code::access_denied, where); // a pipe of that name with no reader
    if (fd < 0)
        fail_with_errno(where);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        fail(code::access_denied, where);
    }
    fd_ = fd;
    whole_lines_end_ = 0;
}

void HostReportFile::append() {
    constexpr std::string_view where = place::report_append;
    const std::string path = host_path(where);
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        fail_with_errno(where);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        fail(code::access_denied, where);
    }
    fd_ = fd;
    whole_lines_end_ = cut_end_mark(fd, where);
}

void HostReportFile::write_line(std::string_view cp437) {
    if (fd_ < 0)
        fail(code::file_not_open, place::report_write);
    buffer_.append(cp437);
    buffer_.append(line_end);
    if (buffer_.size() >= flush_threshold)
        flush();
}

bool HostReportFile::write_out() noexcept {
    std::size_t done = 0;
    while (done < buffer_.size()) {
        const ssize_t n = ::pwrite(fd_, buffer_.data() + done, buffer_.size() - done,
                                   whole_lines_end_ + static_cast<std::int64_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error_ = n < 0 ? errno : ENOSPC;
            // Keep the file ending on a whole line: a line cut by a full disk is taken back.
            const std::string_view written(buffer_.data(), done);
            const auto last_end = written.rfind('\n');
            const std::size_t whole = last_end == std::string_view::npos ? 0 : last_end + 1;
            whole_lines_end_ += static_cast<std::int64_t>(whole);
            if (whole != done && ::ftruncate(fd_, whole_lines_end_) != 0) {
                // Nothing more can be done for the file; the failure is reported all the same.
            }
            buffer_.clear();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    whole_lines_end_ += static_cast<std::int64_t>(done);
    buffer_.clear();
    return true;
}

void HostReportFile::flush() {
    if (fd_ < 0 || buffer_.empty())
        return;
    if (!write_out())
        fail(dos_code_of_errno(error_, Direction::writing), place::report_write);
}

void HostReportFile::flush_quietly() noexcept {
    if (fd_ >= 0 && !buffer_.empty())
        write_out();
}

void HostReportFile::close() {
    flush();
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0)
        fail_with_errno(place::report_close);
}

} // namespace morvile
