// The VHD, Nero, Alcohol, CloneCD, cdrdao toc, CHD and ECM readers on arbitrary bytes: they end
// without a crash, with a reason or with a disk whose every piece lies where a read can be clipped
// safely, and tracks inside the file; the tracks a descriptor names are then looked for a disc in
// the same bytes, as if they were its image.

#include "dos/code_page.hpp"
#include "drives/chd_libraries.hpp"
#include "fuzz_check.hpp"
#include "media/ccd_sheet.hpp"
#include "media/cd_image_track.hpp"
#include "media/chd_image.hpp"
#include "media/disk_probe.hpp"
#include "media/ecm_image.hpp"
#include "media/image_view.hpp"
#include "media/mds_image.hpp"
#include "media/nrg_image.hpp"
#include "media/toc_sheet.hpp"
#include "media/vhd_image.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace {

// The pieces walked from the start of a disk, and the offsets sampled across it.
constexpr int most_pieces = 4096;
constexpr int samples = 64;

// The first input byte says what the rest is: 0 a VHD file, 1 a Nero image, 2 an Alcohol
// descriptor, 3 a CloneCD control file, 4 a cdrdao toc file, 5 a CHD, 6 an ECM file.
enum Mode : std::uint8_t { vhd = 0, nrg = 1, mds = 2, ccd = 3, toc = 4, chd = 5, ecm = 6 };
constexpr std::uint8_t modes = 7;

void check_piece(const morvile::VhdDisk& disk, std::uint64_t offset) {
    if (offset >= disk.disk_bytes)
        return;
    const auto piece = disk.locate(offset);
    FUZZ_CHECK(piece.length > 0, "a piece of no bytes inside the disk");
    FUZZ_CHECK(piece.length <= disk.disk_bytes - offset, "a piece past the disk's end");
    if (piece.file_offset)
        FUZZ_CHECK(*piece.file_offset + piece.length >= *piece.file_offset,
                   "a piece whose end wraps around");
    if (disk.dynamic)
        FUZZ_CHECK(piece.length <= disk.block_bytes, "a piece longer than a block");
}

void check_vhd(std::span<const std::uint8_t> file) {
    const auto disk = morvile::decode_vhd(morvile::ImageView::of_borrowed(file));
    if (!disk) {
        FUZZ_CHECK(!disk.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(morvile::looks_like_vhd(morvile::ImageView::of_borrowed(file)),
               "a disk read from a file that does not look like one");
    if (!disk->dynamic)
        FUZZ_CHECK(disk->disk_bytes + 511 <= file.size(), "a fixed disk larger than its file");
    std::uint64_t at = 0;
    for (int i = 0; i < most_pieces && at < disk->disk_bytes; ++i) {
        check_piece(*disk, at);
        at += disk->locate(at).length;
    }
    for (int i = 1; i <= samples; ++i)
        check_piece(*disk, disk->disk_bytes / (samples + 1) * static_cast<std::uint64_t>(i));
    FUZZ_CHECK(disk->locate(disk->disk_bytes).length == 0, "a piece past the disk's end");
    // Reads through the disk's view, across block ends, give what they were asked for or
    // stop early only at a read error, which memory never has.
    const auto view = morvile::vhd_disk_view(morvile::ImageView::of_borrowed(file), *disk);
    FUZZ_CHECK(view.size() == disk->disk_bytes, "a view of another size than its disk");
    morvile::ReadBuffer buffer;
    for (int i = 0; i < samples; ++i) {
        const std::uint64_t sample = view.size() / samples * static_cast<std::uint64_t>(i);
        const std::size_t wanted = 4096 + static_cast<std::size_t>(i) * 1000;
        const auto bytes = view.read(sample, wanted, buffer);
        if (sample < view.size())
            FUZZ_CHECK(bytes.size() == std::min<std::uint64_t>(wanted, view.size() - sample),
                       "a read of a disk in memory that came back short");
    }
}

void check_nrg(std::span<const std::uint8_t> file) {
    const auto tracks = morvile::decode_nrg(morvile::ImageView::of_borrowed(file));
    if (!tracks) {
        FUZZ_CHECK(!tracks.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(!tracks->empty(), "an image of no tracks");
    for (const auto& t : *tracks) {
        FUZZ_CHECK(t.start <= t.end && t.end <= file.size(), "a track outside the file");
        FUZZ_CHECK(t.sector_bytes >= 2048 && t.sector_bytes <= 2448, "a sector size no CD has");
    }
}

void check_tracks(std::span<const std::uint8_t> file,
                  const std::vector<morvile::ImageTrack>& tracks) {
    FUZZ_CHECK(!tracks.empty(), "a descriptor of no data track");
    for (const auto& t : tracks)
        FUZZ_CHECK(t.start <= t.end, "a track that ends before it starts");
    // Every read of a track's user data is clipped to the bytes there are.
    const auto view = morvile::ImageView::of_borrowed(file);
    const auto volume = morvile::open_first_iso_track(view, tracks, morvile::CodePage());
    (void)volume;
}

void check_mds(std::span<const std::uint8_t> file) {
    const auto disc = morvile::decode_mds(file);
    if (!disc) {
        FUZZ_CHECK(!disc.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(morvile::looks_like_mds(file), "a disc read from a file that is no descriptor");
    FUZZ_CHECK(!disc->image_file.empty(), "a descriptor naming no image");
    check_tracks(file, disc->tracks);
}

void check_ccd(std::span<const std::uint8_t> file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto tracks = morvile::parse_ccd_sheet(text);
    if (!tracks) {
        FUZZ_CHECK(!tracks.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(morvile::looks_like_ccd(text), "tracks read from a text that is no control file");
    check_tracks(file, *tracks);
}

void check_toc(std::span<const std::uint8_t> file) {
    const std::string_view text(reinterpret_cast<const char*>(file.data()), file.size());
    const auto tracks = morvile::parse_toc_sheet(text);
    if (!tracks) {
        FUZZ_CHECK(!tracks.reason().empty(), "a failure without its reason");
        return;
    }
    std::vector<morvile::ImageTrack> in_file;
    for (const auto& t : *tracks) {
        FUZZ_CHECK(t.file.find('\0') == std::string::npos, "a file name holding a NUL");
        FUZZ_CHECK(t.file.size() <= file.size(), "a file name longer than the text");
        const auto size = t.track.sector_bytes;
        FUZZ_CHECK(size == 2048 || size == 2336 || size == 2352 || size == 2144 || size == 2432 ||
                       size == 2448,
                   "a track of a sector size no toc mode has");
        in_file.push_back(t.track);
    }
    check_tracks(file, in_file);
}

void check_chd(std::span<const std::uint8_t> file) {
    const auto view = morvile::ImageView::of_borrowed(file);
    const auto disc = morvile::decode_chd(view, morvile::chd_libraries());
    if (!disc) {
        FUZZ_CHECK(!disc.reason().empty(), "a failure without its reason");
        return;
    }
    FUZZ_CHECK(morvile::looks_like_chd(view), "a CHD read from a file that is no CHD");
    // Reads across the disk give the bytes asked for or stop early at a hunk that cannot be
    // read; never more, and never from outside the disk.
    morvile::ReadBuffer buffer;
    const std::uint64_t size = disc->disk.size();
    for (int i = 0; i < samples; ++i) {
        const std::uint64_t at = size / samples * static_cast<std::uint64_t>(i);
        const std::size_t wanted = 3000 + static_cast<std::size_t>(i) * 977;
        const auto bytes = disc->disk.read(at, wanted, buffer);
        FUZZ_CHECK(bytes.size() <= wanted, "a read longer than asked for");
    }
    FUZZ_CHECK(disc->disk.read(size, 16, buffer).empty(), "bytes past the disk's end");
    for (const auto& t : disc->tracks)
        FUZZ_CHECK(t.start <= t.end, "a track that ends before it starts");
    if (disc->cd)
        (void)morvile::open_first_iso_track(disc->disk, disc->tracks, morvile::CodePage());
    else
        (void)morvile::volume_of_plain_disk(disc->disk, morvile::CodePage());
}

void check_ecm(std::span<const std::uint8_t> file) {
    const auto image = morvile::decode_ecm(morvile::ImageView::of_borrowed(file));
    if (!image) {
        FUZZ_CHECK(!image.reason().empty(), "a failure without its reason");
        return;
    }
    // Every byte of the image can be read (its records lie inside the file), in pieces that
    // fall across records and sectors as they may.
    morvile::ReadBuffer buffer;
    const std::uint64_t size = image->size();
    for (int i = 0; i < samples; ++i) {
        const std::uint64_t at = size / samples * static_cast<std::uint64_t>(i);
        const std::size_t wanted = 1 + static_cast<std::size_t>(i) * 1373;
        const auto bytes = image->read(at, wanted, buffer);
        if (at < size)
            FUZZ_CHECK(bytes.size() == std::min<std::uint64_t>(wanted, size - at),
                       "a read of an ECM image in memory that came back short");
    }
    (void)morvile::volume_of_plain_disk(*image, morvile::CodePage());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    switch (data[0] % modes) {
    case vhd:
        check_vhd(rest);
        break;
    case nrg:
        check_nrg(rest);
        break;
    case mds:
        check_mds(rest);
        break;
    case ccd:
        check_ccd(rest);
        break;
    case chd:
        check_chd(rest);
        break;
    case ecm:
        check_ecm(rest);
        break;
    default:
        check_toc(rest);
        break;
    }
    return 0;
}
