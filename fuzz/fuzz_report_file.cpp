// The report writer over a file in memory with old content, random lines, and writes that
// take fewer bytes than given or fail: the file must end as its old content (cut at a Ctrl-Z
// in its last 128 bytes) followed by whole CR LF lines, every line of a flush that went well
// among them, in the order written.

#include "fuzz_check.hpp"
#include "host/report_writer.hpp"
#include "tests/support/memory_report_storage.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

using morvile::ReportWriter;
using morvile::testing::MemoryReportStorage;

constexpr std::size_t end_mark_window = 128;
constexpr std::size_t longest_old = 4096;
// Enough to take the buffer past its flush either way, a long line or many lines.
constexpr std::size_t longest_piece = 64;
constexpr std::size_t most_repeats = 1024;
constexpr std::array write_errors = {ENOSPC, EFBIG, EIO, EDQUOT, EPERM};

// Takes the input a piece at a time; past its end everything reads as zero.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ == size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::size_t number16() { return static_cast<std::size_t>(byte()) << 8 | byte(); }
    std::string bytes(std::size_t count) {
        count = std::min(count, size_ - at_);
        std::string out(reinterpret_cast<const char*>(data_ + at_), count);
        at_ += count;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The old content as the Ctrl-Z rule leaves it, worked out on its own.
std::string cut_at_mark(const std::string& old) {
    const std::size_t from = old.size() > end_mark_window ? old.size() - end_mark_window : 0;
    const auto mark = old.find('\x1A', from);
    return mark == std::string::npos ? old : old.substr(0, mark);
}

// A line holds no line end of its own.
std::string as_line(std::string text) {
    std::replace(text.begin(), text.end(), '\r', '_');
    std::replace(text.begin(), text.end(), '\n', '_');
    return text;
}

struct Run {
    MemoryReportStorage file;
    std::string written;                   // every line added, with its CR LF
    std::vector<std::size_t> line_ends{0}; // offsets in `written` where a line ends
    std::size_t safe = 0;                  // `written` up to here went out in good flushes
    bool failed = false;

    void flush(ReportWriter& writer) {
        if (writer.flush())
            failed = true;
        else
            safe = written.size();
    }
    void add(ReportWriter& writer, const std::string& line) {
        written += line;
        written += "\r\n";
        line_ends.push_back(written.size());
        if (writer.add_line(line))
            flush(writer);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input input(data, size);
    Run run;
    const std::uint8_t mode = input.byte();
    const bool creating = (mode & 1) != 0;
    run.file.lock_free = (mode & 2) == 0 || (mode & 4) == 0; // mostly free
    const std::string old = creating ? std::string() : input.bytes(input.number16() % longest_old);
    run.file.content = old;
    ReportWriter writer(run.file);

    std::string base = old;
    if (!creating) {
        // Now and then the look at the end, or the cut, fails: the run then ends untouched.
        const std::uint8_t trouble = input.byte();
        if (trouble == 1)
            run.file.size_error = EIO;
        else if (trouble == 2)
            run.file.read_error = EIO;
        else if (trouble == 3)
            run.file.truncate_error = EIO;
        const bool failed = static_cast<bool>(writer.cut_end_mark());
        FUZZ_CHECK(failed ==
                       (trouble >= 1 && trouble <= 3 && (trouble != 3 || cut_at_mark(old) != old)),
                   "the cut fails exactly where a file operation it needed failed");
        if (failed) {
            FUZZ_CHECK(run.file.content == old, "a failed cut leaves the file as it was");
            return 0;
        }
        base = cut_at_mark(old);
        FUZZ_CHECK(run.file.content == base, "the old content is cut at the first Ctrl-Z in its "
                                             "last 128 bytes, with all behind it");
        run.file.size_error = run.file.read_error = run.file.truncate_error = 0;
    }

    while (!input.empty() && !run.failed) {
        switch (input.byte() % 6) {
        case 0:
        case 1:
            run.add(writer, as_line(input.bytes(input.byte())));
            break;
        case 2: { // a long line, or many short ones, to fill the buffer past a flush
            const std::string piece = as_line(input.bytes(1 + input.byte() % longest_piece));
            const std::size_t times = input.number16() % most_repeats;
            if (input.byte() % 2 == 0) {
                std::string line;
                line.reserve(piece.size() * times);
                while (line.size() < piece.size() * times)
                    line += line.empty() ? piece : line;
                line.resize(piece.size() * times);
                run.add(writer, line);
            } else {
                for (std::size_t i = 0; i < times && !run.failed; ++i)
                    run.add(writer, piece);
            }
            break;
        }
        case 3: // the keyboard is read: what is buffered goes out
            run.flush(writer);
            break;
        case 4: { // the file takes fewer bytes at its next write
            MemoryReportStorage::Write step;
            step.most = input.number16();
            run.file.script.push_back(step);
            break;
        }
        case 5: { // the next write fails
            MemoryReportStorage::Write step;
            step.error = write_errors[input.byte() % write_errors.size()];
            run.file.script.push_back(step);
            break;
        }
        }
    }
    // The normal end closes the report; after a failure the way out writes what is left.
    if (!run.failed)
        run.flush(writer);
    const std::string after_run = run.file.content;
    (void)writer.flush();
    FUZZ_CHECK(run.file.content == after_run, "nothing is written after the buffer was dropped");

    const std::string& content = run.file.content;
    FUZZ_CHECK(content.size() >= base.size() && content.compare(0, base.size(), base) == 0,
               "the old content stays as it was");
    const std::string_view added = std::string_view(content).substr(base.size());
    FUZZ_CHECK(added.size() <= run.written.size() &&
                   run.written.compare(0, added.size(), added) == 0,
               "what was added is the lines as written, in order");
    FUZZ_CHECK(added.size() >= run.safe, "a line of a flush that went well is lost");
    if (run.file.lock_free) {
        FUZZ_CHECK(std::binary_search(run.line_ends.begin(), run.line_ends.end(), added.size()),
                   "the report ends on a whole line");
        FUZZ_CHECK(run.file.changes_without_lock == 0, "the file was changed without the lock");
    }
    if (!run.failed)
        FUZZ_CHECK(added.size() == run.written.size(), "a run that ends well has every line");
    return 0;
}
