// The CopyQM and QRST readers on arbitrary bytes: they end without a crash, in bounded memory,
// with an image no larger than a floppy's bound or a reason.

#include "fuzz_check.hpp"
#include "media/cqm_image.hpp"
#include "media/floppy_tracks.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace {

// The first input byte says which reader takes the rest: 0 CopyQM, 1 QRST.
enum Mode : std::uint8_t { cqm = 0, qrst = 1, modes = 2 };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const auto result =
        data[0] % modes == cqm ? morvile::decode_cqm(file) : morvile::decode_qrst(file);
    if (!result) {
        FUZZ_CHECK(!result.reason().empty(), "a failure without its reason");
        return 0;
    }
    FUZZ_CHECK(!result->empty(), "an image of no bytes");
    FUZZ_CHECK(result->size() <= morvile::max_floppy_image_bytes, "an image past the bound");
    return 0;
}
