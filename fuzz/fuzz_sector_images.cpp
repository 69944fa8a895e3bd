// The CopyQM, QRST and HFE readers on arbitrary bytes: they end without a crash, in bounded memory,
// with an image no larger than a floppy's bound or a reason.

#include "fuzz_check.hpp"
#include "media/cqm_image.hpp"
#include "media/floppy_tracks.hpp"
#include "media/hfe_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

// The first input byte says which reader takes the rest: 0 CopyQM, 1 QRST, 2 HFE.
enum Mode : std::uint8_t { cqm = 0, qrst = 1, hfe = 2, modes = 3 };

morvile::Decoded<std::vector<std::uint8_t>> decode(Mode mode, std::span<const std::uint8_t> file) {
    switch (mode) {
    case cqm:
        return morvile::decode_cqm(file);
    case qrst:
        return morvile::decode_qrst(file);
    default:
        return morvile::decode_hfe(file);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> file(data + 1, size - 1);
    const auto result = decode(static_cast<Mode>(data[0] % modes), file);
    if (!result) {
        FUZZ_CHECK(!result.reason().empty(), "a failure without its reason");
        return 0;
    }
    FUZZ_CHECK(!result->empty(), "an image of no bytes");
    FUZZ_CHECK(result->size() <= morvile::max_floppy_image_bytes, "an image past the bound");
    return 0;
}
