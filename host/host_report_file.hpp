// The report file on a host drive.
#pragma once

#include "dos/report_file.hpp"
#include "host/drive_table.hpp"

#include <cstdint>
#include <string>

namespace morvile {

// The report on a host drive. Lines are kept in a buffer of whole lines and written in large
// pieces; `flush` runs before every keyboard read and on every way out, so no line that was
// written is lost and none reaches the file cut in half.
class HostReportFile final : public ReportFile {
public:
    explicit HostReportFile(const DriveTable& drives);
    ~HostReportFile() override;

    void bind(std::string dos_path) override;
    void create() override;
    void append() override;
    void write_line(std::string_view cp437) override;
    void close() override;

    void flush();
    // For the ways out after a failure: writes what it can and raises nothing.
    void flush_quietly() noexcept;

private:
    std::string host_path(std::string_view place) const;
    bool write_out() noexcept;

    const DriveTable& drives_;
    std::string dos_path_;
    int fd_ = -1;
    std::int64_t whole_lines_end_ = 0; // file offset after the last line known to be whole
    int error_ = 0;
    std::string buffer_;
};

} // namespace morvile
