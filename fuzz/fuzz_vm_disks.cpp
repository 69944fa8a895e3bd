// The virtual machines' disk readers on arbitrary bytes: each ends without a crash, with a
// reason or with a disk whose reads, across its pieces and at offsets sampled over it, give at
// most what they were asked for and stop only where a table is broken.

#include "fuzz_check.hpp"
#include "media/block_images.hpp"
#include "media/image_view.hpp"
#include "media/qcow_image.hpp"
#include "media/vhdx_image.hpp"
#include "media/vmdk_image.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace {

constexpr int samples = 48;
// A read as large as a FAT reader's window, so reads cross clusters and blocks.
constexpr std::size_t read_bytes = 65536 + 1536;

// The first input byte says which reader takes the rest.
// A VMDK descriptor's text names its extents; each extent's file is the input itself.
enum Mode : std::uint8_t {
    qcow = 0,
    vdi = 1,
    qed = 2,
    parallels = 3,
    vhdx = 4,
    vmdk = 5,
    vmdk_descriptor = 6,
    modes = 7
};

morvile::Decoded<morvile::ImageView> decode(Mode mode, const morvile::ImageView& file) {
    switch (mode) {
    case qcow:
        return morvile::qcow_disk(file);
    case vdi:
        return morvile::vdi_disk(file);
    case qed:
        return morvile::qed_disk(file);
    case vhdx:
        return morvile::vhdx_disk(file);
    case vmdk:
        return morvile::vmdk_sparse_disk(file);
    case vmdk_descriptor: {
        morvile::ReadBuffer buffer;
        const auto bytes = file.read(0, static_cast<std::size_t>(file.size()), buffer);
        const auto extents = morvile::parse_vmdk_descriptor(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!extents)
            return morvile::Decoded<morvile::ImageView>::failure(extents.reason());
        const std::vector<morvile::ImageView> files(extents->size(), file);
        return morvile::vmdk_disk(*extents, files);
    }
    default:
        return morvile::parallels_disk(file);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto mode = static_cast<Mode>(data[0] % modes);
    const auto file = morvile::ImageView::of_borrowed(std::span(data + 1, size - 1));
    const auto disk = decode(mode, file);
    if (!disk) {
        FUZZ_CHECK(!disk.reason().empty(), "a failure without its reason");
        return 0;
    }
    morvile::ReadBuffer buffer;
    std::uint64_t at = 0;
    for (int i = 0; i < samples && at < disk->size(); ++i) {
        const auto bytes = disk->read(at, read_bytes, buffer);
        FUZZ_CHECK(bytes.size() <= read_bytes, "a read longer than asked for");
        if (bytes.empty())
            break;
        at += bytes.size();
    }
    for (int i = 1; i <= samples; ++i) {
        const std::uint64_t sample = disk->size() / (samples + 1) * static_cast<std::uint64_t>(i);
        const auto bytes = disk->read(sample, 4096, buffer);
        FUZZ_CHECK(bytes.size() <= 4096, "a read longer than asked for");
    }
    return 0;
}
