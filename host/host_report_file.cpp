// The report file on a host drive: where it lies, how it is opened, and its file operations.
#include "host/host_report_file.hpp"

#include "dos/failure.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace morvile {
namespace {

// Another run holds the report's lock only for one write; a holder that keeps it longer is
// not waited for past this, and the lines then go out without it.
constexpr auto lock_wait = std::chrono::seconds(2);
constexpr auto lock_poll = std::chrono::milliseconds(1);

[[noreturn]] void fail_with(int error, std::string_view place,
                            Direction direction = Direction::writing) {
    fail(dos_code_of_errno(error, direction), place);
}

// Opens the report not blocking, so that a pipe of that name with nobody reading it cannot
// hold the run, and keeps only what can be written at its end: a regular file, or for a
// create a device (a pipe or socket would take the lines of a run nobody reads).
FileDescriptor open_report(const std::string& path, int flags, std::string_view place) {
    FileDescriptor fd(::open(path.c_str(), flags | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd && errno == ENXIO)
        fail(code::access_denied, place); // a pipe of that name with no reader
    if (!fd)
        fail_with(errno, place);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        fail_with(errno, place, Direction::reading);
    const bool regular = S_ISREG(st.st_mode);
    const bool device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode);
    const bool creating = (flags & O_CREAT) != 0;
    if (!regular && !(creating && device))
        fail(code::access_denied, place);
    if (::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) != 0)
        fail_with(errno, place);
    return fd;
}

struct flock whole_file_lock(short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

} // namespace

Appended HostFileStorage::append(std::string_view bytes) {
    const IoResult written = write_some(fd_.get(), bytes.data(), bytes.size());
    if (written.error != 0)
        return {0, -1, written.error};
    // With O_APPEND the offset is left right after the bytes this write put at the end.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    return {written.bytes, end, 0};
}

StorageResult HostFileStorage::size() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return {0, errno};
    return {st.st_size, 0};
}

StorageResult HostFileStorage::read_at(std::int64_t offset, std::span<char> into) {
    const IoResult got =
        morvile::read_at(fd_.get(), into.data(), into.size(), static_cast<std::uint64_t>(offset));
    return {static_cast<std::int64_t>(got.bytes), got.error};
}

int HostFileStorage::truncate(std::int64_t length) {
    return ::ftruncate(fd_.get(), length) == 0 ? 0 : errno;
}

bool HostFileStorage::lock() {
    struct flock lock = whole_file_lock(F_WRLCK);
    const auto deadline = std::chrono::steady_clock::now() + lock_wait;
    while (::fcntl(fd_.get(), F_SETLK, &lock) != 0) {
        // Anything but a lock held by another (a device, a file system without locks) means
        // there is no lock to be had at all.
        if ((errno != EACCES && errno != EAGAIN && errno != EINTR) ||
            std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(lock_poll);
    }
    return true;
}

void HostFileStorage::unlock() {
    struct flock lock = whole_file_lock(F_UNLCK);
    ::fcntl(fd_.get(), F_SETLK, &lock);
}

void HostReportFile::bind(std::string dos_path) {
    dos_path_ = std::move(dos_path);
}

void HostReportFile::create() {
    constexpr std::string_view where = place::report_create;
    const std::string path = drives_.report_host_path(dos_path_, where);
    file_ = HostFileStorage(open_report(path, O_WRONLY | O_CREAT | O_TRUNC, where));
}

void HostReportFile::append() {
    constexpr std::string_view where = place::report_append;
    const std::string path = drives_.report_host_path(dos_path_, where);
    HostFileStorage file(open_report(path, O_RDWR, where));
    file_ = std::move(file);
    if (const StorageError error = writer_.cut_end_mark()) {
        file_ = HostFileStorage();
        fail_with(error.error, where, error.direction);
    }
}

void HostReportFile::write_line(std::string_view cp437) {
    if (!file_.is_open())
        fail(code::file_not_open, place::report_write);
    if (writer_.add_line(cp437))
        flush();
}

void HostReportFile::flush() {
    if (!file_.is_open())
        return;
    if (const StorageError error = writer_.flush())
        fail_with(error.error, place::report_write, error.direction);
}

void HostReportFile::flush_quietly() noexcept {
    if (file_.is_open())
        (void)writer_.flush();
}

void HostReportFile::close() {
    flush();
    if (const int error = file_.close())
        fail_with(error, place::report_close);
}

} // namespace morvile
