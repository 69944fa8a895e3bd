// The report file on a host drive: where it lies, how it is opened, and its file operations.
#include "host/host_report_file.hpp"

#include "dos/failure.hpp"
#include "posix/dos_code.hpp"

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

// The kernel's own limit on the links of one path.
constexpr int most_link_hops = 40;
#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Keeps only what can be written at its end: a regular file, or for a create a device (a pipe
// or socket would take the lines of a run nobody reads), and makes it blocking again.
FileDescriptor writable_report(FileDescriptor fd, int flags, std::string_view place) {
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

bool is_link(int at, const std::string& name) {
    const int error = errno;
    struct stat st {};
    const bool link =
        ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    errno = error;
    return link;
}

// A link met in the report's place: who owns it and where it leads.
struct Link {
    uid_t owner;
    std::string target;
};

// Looks at the link `name` (below `at`) itself. Where it can, through a descriptor of the link,
// so the owner and the target read are those of one and the same link, however it is swapped.
Link read_link(int at, const std::string& name, std::string_view place) {
    struct stat st {};
#ifdef O_PATH
    const FileDescriptor link(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!link)
        fail_with(errno, place);
    const int from = link.get();
    const char* const self = "";
    if (::fstatat(from, self, &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
        fail_with(errno, place, Direction::reading);
#else
    const int from = at;
    const char* const self = name.c_str();
    if (::fstatat(from, self, &st, AT_SYMLINK_NOFOLLOW) != 0)
        fail_with(errno, place, Direction::reading);
#endif
    // The path loops in its folders, not at its end.
    if (!S_ISLNK(st.st_mode))
        fail(code::access_denied, place);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 64) + 1, '\0');
    while (true) {
        const ssize_t got = ::readlinkat(from, self, target.data(), target.size());
        if (got < 0)
            fail_with(errno, place, Direction::reading);
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            return {st.st_uid, target};
        }
        target.resize(target.size() * 2);
    }
}

// Opens the report not blocking, so that a pipe of that name with nobody reading it cannot
// hold the run. A symbolic link in its place is followed only when it belongs to the user
// running the program or to root: in a folder others may write, another user's link would
// send the report over any file the user may write. Each link is opened as itself and looked
// at before anything is opened through it, so no target is created or cut that was not
// meant.
FileDescriptor open_report(const std::string& path, int flags, std::string_view place) {
    flags |= O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;
    FileDescriptor folder; // where a relative `name` starts; the working folder while unset
    std::string name = path;
    for (int hop = 0; hop <= most_link_hops; ++hop) {
        const int at = folder ? folder.get() : AT_FDCWD;
        FileDescriptor fd(::openat(at, name.c_str(), flags, 0666));
        if (fd)
            return writable_report(std::move(fd), flags, place);
        if (errno == ENXIO)
            fail(code::access_denied, place); // a pipe of that name with no reader
        // A kernel that guards links in sticky folders refuses a create through one at once,
        // before its O_NOFOLLOW is looked at: the link is judged here all the same.
        if (errno != ELOOP && !(errno == EACCES && is_link(at, name)))
            fail_with(errno, place);
        const Link link = read_link(at, name, place);
        if (link.owner != ::geteuid() && link.owner != 0)
            fail(code::access_denied, place);
        if (link.target.empty())
            fail(code::file_not_found, place);
        if (link.target.front() != '/') {
            // A relative target starts in the folder that holds the link.
            const auto slash = name.rfind('/');
            const std::string parent = slash == std::string::npos ? "."
                                       : slash == 0               ? "/"
                                                                  : name.substr(0, slash);
            FileDescriptor next(::openat(at, parent.c_str(), folder_flags));
            if (!next)
                fail_with(errno, place);
            folder = std::move(next);
        } else {
            folder.reset();
        }
        name = link.target;
    }
    fail(code::access_denied, place);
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

Result<Appended> HostFileStorage::append(std::string_view bytes) {
    const Result<std::size_t> written = write_some(fd_.get(), bytes.data(), bytes.size());
    if (!written)
        return Result<Appended>::failed(written.error());
    // With O_APPEND the offset is left right after the bytes this write put at the end.
    const off_t end = ::lseek(fd_.get(), 0, SEEK_CUR);
    return Appended{written.value(), end};
}

Result<std::int64_t> HostFileStorage::size() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0)
        return Result<std::int64_t>::failed(errno);
    return std::int64_t{st.st_size};
}

Result<std::size_t> HostFileStorage::read_at(std::int64_t offset, std::span<char> into) {
    return morvile::read_at(fd_.get(), into.data(), into.size(),
                            static_cast<std::uint64_t>(offset));
}

Result<void> HostFileStorage::truncate(std::int64_t length) {
    return Result<void>::of_call(::ftruncate(fd_.get(), length));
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
    const std::string path = report_host_path(place_rule_, dos_path_, where);
    file_ = HostFileStorage(open_report(path, O_WRONLY | O_CREAT | O_TRUNC, where));
}

void HostReportFile::append() {
    constexpr std::string_view where = place::report_append;
    const std::string path = report_host_path(place_rule_, dos_path_, where);
    HostFileStorage file(open_report(path, O_RDWR, where));
    file_ = std::move(file);
    if (const std::optional<Failure> failure = writer_.cut_end_mark()) {
        file_ = HostFileStorage();
        throw *failure;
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
    if (const std::optional<Failure> failure = writer_.flush())
        throw *failure;
}

void HostReportFile::flush_quietly() noexcept {
    if (file_.is_open())
        (void)writer_.flush();
}

void HostReportFile::close() {
    flush();
    if (const Result<void> closed = file_.close(); !closed)
        fail_with(closed.error(), place::report_close);
}

} // namespace morvile
