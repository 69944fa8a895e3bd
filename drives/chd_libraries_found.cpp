// CHD codecs over zlib (raw deflate), liblzma (raw LZMA1) and libFLAC (frames without their
// stream header, given one made here).
#include "drives/chd_libraries.hpp"

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace morvile {
namespace {

// "fLaC" and a last STREAMINFO block of 34 bytes: blocks of 16 to 65535 samples, 44,100 Hz,
// two channels of 16 bits, length and MD5 unknown. CHD keeps only the frames, each of which
// says its own block size.
constexpr std::array<std::uint8_t, 42> flac_stream_header{
    'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22, 0x00, 0x10, 0xFF, 0xFF, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

struct FlacRun {
    std::span<const std::uint8_t> in;
    std::span<std::uint8_t> out;
    bool big_endian = false;
    std::size_t read = 0; // of the header and `in` together
    std::size_t written = 0;
    bool failed = false;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                        size_t* bytes, void* data) {
    auto& run = *static_cast<FlacRun*>(data);
    const std::size_t total = flac_stream_header.size() + run.in.size();
    std::size_t n = 0;
    while (n < *bytes && run.read < total) {
        buffer[n++] = run.read < flac_stream_header.size()
                          ? flac_stream_header[run.read]
                          : run.in[run.read - flac_stream_header.size()];
        ++run.read;
    }
    *bytes = n;
    return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                  : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                        void* data) {
    *offset = static_cast<const FlacRun*>(data)->read;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                          const FLAC__int32* const channels[], void* data) {
    auto& run = *static_cast<FlacRun*>(data);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16 ||
        run.written + std::size_t{frame->header.blocksize} * 4 > run.out.size()) {
        run.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (unsigned i = 0; i < frame->header.blocksize; ++i) {
        for (int c = 0; c < 2; ++c) {
            const auto sample = static_cast<std::uint16_t>(channels[c][i]);
            const auto high = static_cast<std::uint8_t>(sample >> 8);
            const auto low = static_cast<std::uint8_t>(sample);
            run.out[run.written++] = run.big_endian ? high : low;
            run.out[run.written++] = run.big_endian ? low : high;
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data) {
    static_cast<FlacRun*>(data)->failed = true;
}

class FoundLibraries final : public ChdLibraries {
public:
    std::string missing() const override { return {}; }

    bool inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) const override {
        if (in.size() > std::numeric_limits<uInt>::max() ||
            out.size() > std::numeric_limits<uInt>::max())
            return false;
        z_stream z{};
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            return false;
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        const int status = ::inflate(&z, Z_FINISH);
        const bool whole =
            z.avail_out == 0 && (status == Z_STREAM_END || status == Z_OK || status == Z_BUF_ERROR);
        inflateEnd(&z);
        return whole;
    }

    bool unlzma(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                std::uint32_t dictionary) const override {
        lzma_options_lzma options{};
        if (lzma_lzma_preset(&options, 0))
            return false;
        options.dict_size = std::max<std::uint32_t>(dictionary, LZMA_DICT_SIZE_MIN);
        options.lc = 3;
        options.lp = 0;
        options.pb = 2;
        const std::array<lzma_filter, 2> filters{
            {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}}};
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_raw_decoder(&stream, filters.data()) != LZMA_OK)
            return false;
        stream.next_in = in.data();
        stream.avail_in = in.size();
        stream.next_out = out.data();
        stream.avail_out = out.size();
        lzma_ret status = LZMA_OK;
        while (status == LZMA_OK && stream.avail_out != 0 && stream.avail_in != 0)
            status = lzma_code(&stream, LZMA_RUN);
        if (status == LZMA_OK && stream.avail_out != 0)
            status = lzma_code(&stream, LZMA_FINISH);
        const bool whole = stream.avail_out == 0;
        lzma_end(&stream);
        return whole;
    }

    std::size_t unflac(std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       bool big_endian) const override {
        FlacRun run{in, out, big_endian};
        FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
        if (decoder == nullptr)
            return 0;
        std::size_t used = 0;
        if (FLAC__stream_decoder_init_stream(decoder, flac_read, nullptr, flac_tell, nullptr,
                                             nullptr, flac_write, nullptr, flac_error,
                                             &run) == FLAC__STREAM_DECODER_INIT_STATUS_OK) {
            bool going = FLAC__stream_decoder_process_until_end_of_metadata(decoder);
            while (going && !run.failed && run.written < out.size()) {
                going =
                    FLAC__stream_decoder_process_single(decoder) &&
                    FLAC__stream_decoder_get_state(decoder) != FLAC__STREAM_DECODER_END_OF_STREAM;
            }
            FLAC__uint64 position = 0;
            if (!run.failed && run.written == out.size() &&
                FLAC__stream_decoder_get_decode_position(decoder, &position) &&
                position > flac_stream_header.size())
                used = static_cast<std::size_t>(position - flac_stream_header.size());
        }
        FLAC__stream_decoder_delete(decoder);
        return used;
    }
};

} // namespace

std::shared_ptr<const ChdLibraries> chd_libraries() {
    return std::make_shared<const FoundLibraries>();
}

} // namespace morvile
