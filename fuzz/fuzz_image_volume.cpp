// The production entry of every disk file's bytes, `volume_of_image`, on arbitrary bytes: the
// image formats asked by their signatures, then the kinds of plain disk bytes. Opening ends with
// a volume or a reason; the volume's searches down four levels and its figures end without a
// crash, in bounded work, and give what a search may give.

#include "dos/dos_disks.hpp"
#include "fuzz_check.hpp"
#include "fuzz_walk.hpp"
#include "media/disk_probe.hpp"
#include "media/image_view.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// What every kind of disk promises of an entry beyond the walk's own checks. (A damaged FAT
// name keeps its bytes, "\" among them, as MS-DOS shows it: the walk does not enter it.)
void check_entry(const morvile::DirEntry& entry, int, std::size_t) {
    FUZZ_CHECK((entry.attribute & morvile::attribute::volume_label) == 0,
               "a volume label or long-name entry delivered");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto image = morvile::ImageView::of_borrowed({data, size});
    bool opened = false;
    morvile::DosDisks disks([&](char letter) -> std::unique_ptr<morvile::Volume> {
        if (letter != 'A')
            return nullptr;
        auto volume = morvile::volume_of_image(image);
        if (!volume) {
            FUZZ_CHECK(!volume.reason().empty(), "a disk refused without its reason");
            return nullptr;
        }
        FUZZ_CHECK(*volume != nullptr, "a volume that is none");
        opened = true;
        return std::move(*volume);
    });
    fuzz::Walk walk{disks, check_entry};
    walk.directory("A:\\", 0);
    const std::int64_t disk_size = disks.disk_size(1);
    const std::int64_t disk_free = disks.disk_free(1);
    if (!opened) {
        FUZZ_CHECK(disk_size == -1 && disk_free == -1, "figures of a disk that is not ready");
        return 0;
    }
    FUZZ_CHECK((disk_size == -1) == (disk_free == -1), "one figure known and the other not");
    if (disk_size != -1)
        FUZZ_CHECK(disk_free >= 0 && disk_free <= disk_size, "more bytes free than the disk holds");
    return 0;
}
