// The one failure type, its exit codes and the places a run can stop at.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvile {

// The codes a run can end with. The file codes are those MS-DOS gives; the others are the
// run-time codes of the program itself.
namespace code {
inline constexpr std::uint8_t file_not_found = 2;
inline constexpr std::uint8_t path_not_found = 3;
inline constexpr std::uint8_t access_denied = 5;
inline constexpr std::uint8_t invalid_handle = 6;
inline constexpr std::uint8_t no_more_files = 18;
inline constexpr std::uint8_t disk_full = 101;
inline constexpr std::uint8_t file_not_open = 105;
inline constexpr std::uint8_t bad_number = 106;
inline constexpr std::uint8_t write_protected = 150;
inline constexpr std::uint8_t not_ready = 152;
inline constexpr std::uint8_t write_fault = 160;
inline constexpr std::uint8_t read_fault = 161;
inline constexpr std::uint8_t general_failure = 162;
inline constexpr std::uint8_t no_storage = 203;
inline constexpr std::uint8_t ctrl_break = 255;
} // namespace code

// The fixed names of the operations a failure can stop at, as "Runtime error NNN at PLACE."
// shows them.
namespace place {
inline constexpr std::string_view report_create = "report create";
inline constexpr std::string_view report_append = "report append";
inline constexpr std::string_view report_write = "report write";
inline constexpr std::string_view report_close = "report close";
inline constexpr std::string_view index_open = "index open";
inline constexpr std::string_view screen_write = "screen write";
inline constexpr std::string_view number_read = "number read";
inline constexpr std::string_view listing = "listing";
inline constexpr std::string_view storage = "storage";
inline constexpr std::string_view ctrl_break = "break";
// A fault of the program itself, or of the host's library under it.
inline constexpr std::string_view program = "program";
} // namespace place

// A failed input or output, or Ctrl-Break. It ends the run at once from wherever it is raised,
// so it travels as an exception to the one place that turns it into the failure text and the
// exit code.
struct Failure {
    std::uint8_t code;
    std::string_view place; // a fixed name of the operation, the same in every run
};

[[noreturn]] inline void fail(std::uint8_t failure_code, std::string_view place) {
    throw Failure{failure_code, place};
}

// "Runtime error NNN at PLACE." without its line end.
std::string failure_text(const Failure& failure);

} // namespace morvile
