// A build without zlib, liblzma and libFLAC: CHDs whose codecs need them are not read.
#include "drives/chd_libraries.hpp"

namespace morvile {
namespace {

class NoLibraries final : public ChdLibraries {
public:
    std::string missing() const override { return "liblzma, zlib and libFLAC"; }
    bool inflate(std::span<const std::uint8_t>, std::span<std::uint8_t>) const override {
        return false;
    }
    bool unlzma(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                std::uint32_t) const override {
        return false;
    }
    std::size_t unflac(std::span<const std::uint8_t>, std::span<std::uint8_t>,
                       bool) const override {
        return 0;
    }
};

} // namespace

std::shared_ptr<const ChdLibraries> chd_libraries() {
    return std::make_shared<const NoLibraries>();
}

} // namespace morvile
