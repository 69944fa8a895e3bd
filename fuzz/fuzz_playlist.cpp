// The playlist reader on arbitrary bytes: its entries are those of a line split of the
// fuzzer's own, each a non-empty piece of the input that is no comment, and written back as a
// playlist they read the same again.

#include "drives/playlist.hpp"
#include "fuzz_check.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

// The lines as a playlist holds them, found from the back, on purpose apart from the
// program's own reading: split at LF, each line's one CR before its LF (or before the end)
// dropped, blank and "#" lines left out, a mark at the very start skipped.
std::vector<std::string> lines_of(std::string_view text) {
    if (text.substr(0, byte_order_mark.size()) == byte_order_mark)
        text = text.substr(byte_order_mark.size());
    std::vector<std::string> lines;
    std::size_t end = text.size();
    for (;;) {
        const std::size_t newline = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
        std::string line(text.substr(start, end - start));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line.front() != '#')
            lines.insert(lines.begin(), line);
        if (newline == std::string_view::npos)
            break;
        end = newline;
    }
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = morvile::playlist_entries(text);

    const auto expected = lines_of(text);
    FUZZ_CHECK(entries.size() == expected.size(), "another number of entries than of lines");
    const char* const begin = text.data();
    const char* last_end = begin;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string_view entry = entries[i];
        FUZZ_CHECK(entry == expected[i], "an entry that is not its line");
        FUZZ_CHECK(!entry.empty(), "an empty entry");
        FUZZ_CHECK(entry.front() != '#', "a comment taken for an entry");
        FUZZ_CHECK(entry.find('\n') == std::string_view::npos, "an entry across a line end");
        FUZZ_CHECK(entry.data() >= last_end && entry.data() + entry.size() <= begin + size,
                   "an entry outside the text or out of order");
        last_end = entry.data() + entry.size();
    }

    // Written back as a playlist of CR LF lines behind a mark, the entries read the same.
    std::string written(byte_order_mark);
    for (const std::string_view entry : entries) {
        written += entry;
        written += "\r\n";
    }
    const auto again = morvile::playlist_entries(written);
    FUZZ_CHECK(again.size() == entries.size(), "entries written back read as another number");
    for (std::size_t i = 0; i < again.size(); ++i)
        FUZZ_CHECK(again[i] == entries[i], "an entry written back reads otherwise");
    return 0;
}
