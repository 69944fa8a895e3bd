// Writing Alcohol and CloneCD images around ISO images, for the CD readers' tests.
#include "tests/support/cd_descriptors.hpp"

#include "tests/support/iso_layout.hpp"

namespace morvile::testing {
namespace {

constexpr std::size_t user_bytes = 2048;
constexpr std::size_t raw_bytes = 2352;
constexpr std::size_t audio_sectors = 150;

struct Out {
    std::string bytes;
    void le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(static_cast<char>(value >> (8 * i)));
    }
    void zeros(std::size_t count) { bytes.append(count, '\0'); }
    void put(std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    }
};

std::size_t sectors_of(const std::string& iso) {
    return (iso.size() + user_bytes - 1) / user_bytes;
}

} // namespace

std::string raw_track(const std::string& iso, int mode, std::size_t extra, std::size_t audio) {
    const std::string raw = raw_sectors(iso, mode);
    std::string out(audio * (raw_bytes + extra), '\0');
    for (std::size_t at = 0; at < raw.size(); at += raw_bytes) {
        out.append(raw, at, raw_bytes);
        out.append(extra, '\0');
    }
    return out;
}

std::string track_bytes(const std::string& iso, std::uint32_t sector_bytes, int mode,
                        std::size_t extra) {
    if (sector_bytes == raw_bytes)
        return raw_track(iso, mode, extra, 0);
    std::string out;
    for (std::size_t s = 0; s < sectors_of(iso); ++s) {
        std::string data = iso.substr(s * user_bytes, user_bytes);
        data.resize(user_bytes, '\0');
        if (sector_bytes == 2336) {
            out += std::string("\0\0\x08\0\0\0\x08\0", 8); // file, channel, submode, coding
            out += data;
            out.append(2336 - 8 - user_bytes, '\0');
        } else {
            out += data;
        }
        out.append(extra, '\0');
    }
    return out;
}

DescribedImage mds_image(const std::string& iso, const MdsLayout& layout) {
    const std::size_t sectors = sectors_of(iso);
    const std::size_t audio = layout.audio_first ? audio_sectors : 0;
    DescribedImage made;
    const std::size_t extra = layout.sector_bytes == 2448 ? 96 : 0;
    if (layout.sector_bytes == 2048) {
        made.image = iso;
        made.image.resize(sectors * user_bytes, '\0');
    } else {
        made.image = raw_track(iso, layout.mode, extra, audio);
    }

    const int tracks = layout.audio_first ? 2 : 1;
    const int blocks = 3 + tracks;
    constexpr std::size_t header = 88, session = 24, track = 80, extra_block = 8, file = 16;
    const std::size_t tracks_at = header + session;
    const std::size_t extras_at = tracks_at + static_cast<std::size_t>(blocks) * track;
    const std::size_t file_at = extras_at + static_cast<std::size_t>(tracks) * extra_block;
    const std::size_t name_at = file_at + file;
    Out out;
    out.bytes = "MEDIA DESCRIPTOR";
    out.bytes += '\x01';
    out.bytes += '\x05';
    out.le(0, 2); // CD-ROM
    out.le(1, 2); // one session
    out.le(2, 4);
    out.zeros(header - out.bytes.size() - 8);
    out.le(header, 4); // the session block
    out.le(0, 4);      // no read errors
    // The session: from the lead-in's -150 to the last sector, its blocks and tracks.
    out.le(static_cast<std::uint32_t>(-150), 4);
    out.le(audio + sectors, 4);
    out.le(1, 2);
    out.bytes += static_cast<char>(blocks);
    out.bytes += '\x03';
    out.le(1, 2);
    out.le(static_cast<std::uint64_t>(tracks), 2);
    out.le(0, 4);
    out.le(tracks_at, 4);
    // The lead-in blocks A0 (first track), A1 (last track), A2 (lead-out).
    for (int point = 0xA0; point <= 0xA2; ++point) {
        const std::size_t at = out.bytes.size();
        out.zeros(track);
        out.bytes[at + 2] = 0x14;
        out.bytes[at + 4] = static_cast<char>(point);
    }
    const std::uint8_t data_mode = layout.sector_bytes == 2048 || layout.mode == 1 ? 0xAA : 0xAC;
    for (int t = 0; t < tracks; ++t) {
        const bool is_audio = layout.audio_first && t == 0;
        const std::size_t at = out.bytes.size();
        out.zeros(track);
        out.bytes[at + 0] = static_cast<char>(is_audio ? 0xA9 : data_mode);
        out.bytes[at + 1] = static_cast<char>(extra != 0 ? 0x08 : 0x00);
        out.bytes[at + 2] = is_audio ? 0x10 : 0x14;
        out.bytes[at + 4] = static_cast<char>(t + 1);
        const std::size_t first = is_audio ? 0 : audio;
        out.bytes[at + 10] = 2; // 00:02:00, after the pregap
        out.put(at + 12, extras_at + static_cast<std::size_t>(t) * extra_block, 4);
        const std::size_t stride = is_audio ? raw_bytes + extra : layout.sector_bytes;
        out.put(at + 16, stride, 2);
        out.put(at + 36, first, 4);
        out.put(at + 40, first * stride, 8);
        out.put(at + 48, 1, 4);
        out.put(at + 52, file_at, 4);
    }
    out.le(150, 4);
    out.le(layout.audio_first ? audio : sectors, 4);
    if (layout.audio_first) {
        out.le(0, 4);
        out.le(sectors, 4);
    }
    out.le(name_at, 4);
    out.bytes += layout.wide_name ? '\x01' : '\x00';
    out.zeros(file - 5);
    for (const char c : layout.image_name) {
        out.bytes += c;
        if (layout.wide_name)
            out.bytes += '\0';
    }
    out.zeros(layout.wide_name ? 2 : 1);
    made.descriptor = out.bytes;
    return made;
}

DescribedImage ccd_image(const std::string& iso, int mode, bool audio_first) {
    const std::size_t sectors = sectors_of(iso);
    const std::size_t audio = audio_first ? audio_sectors : 0;
    DescribedImage made;
    made.image = raw_track(iso, mode, 0, audio);
    made.subchannel.assign((audio + sectors) * 96, '\0');
    const int tracks = audio_first ? 2 : 1;
    const std::size_t end = audio + sectors;
    std::string t = "[CloneCD]\r\nVersion=3\r\n[Disc]\r\nTocEntries=" + std::to_string(3 + tracks) +
                    "\r\nSessions=1\r\nDataTracksScrambled=0\r\nCDTextLength=0\r\n"
                    "[Session 1]\r\nPreGapMode=" +
                    std::to_string(mode) + "\r\nPreGapSubC=0\r\n";
    const auto msf = [](std::size_t lba) {
        const std::size_t f = lba + 150;
        return "PMin=" + std::to_string(f / 75 / 60) + "\r\nPSec=" + std::to_string(f / 75 % 60) +
               "\r\nPFrame=" + std::to_string(f % 75) + "\r\nPLBA=" + std::to_string(lba) + "\r\n";
    };
    const auto entry = [&](int n, const std::string& point, int control, std::size_t lba,
                           std::size_t pmin) {
        std::string e = "[Entry " + std::to_string(n) + "]\r\nSession=1\r\nPoint=" + point +
                        "\r\nADR=0x01\r\nControl=0x0" + std::to_string(control) +
                        "\r\nTrackNo=0\r\nAMin=0\r\nASec=0\r\nAFrame=0\r\nALBA=-150\r\nZero=0\r\n";
        if (pmin != 0)
            e += "PMin=" + std::to_string(pmin) +
                 "\r\nPSec=0\r\nPFrame=0\r\nPLBA=" + std::to_string(pmin * 60 * 75 - 150) + "\r\n";
        else
            e += msf(lba);
        return e;
    };
    const int first_control = audio_first ? 0 : 4;
    t += entry(0, "0xa0", first_control, 0, 1);
    t += entry(1, "0xa1", 4, 0, static_cast<std::size_t>(tracks));
    t += entry(2, "0xa2", 4, end, 0);
    for (int n = 1; n <= tracks; ++n) {
        const bool is_audio = audio_first && n == 1;
        t += entry(2 + n, "0x0" + std::to_string(n), is_audio ? 0 : 4, is_audio ? 0 : audio, 0);
    }
    for (int n = 1; n <= tracks; ++n) {
        const bool is_audio = audio_first && n == 1;
        t += "[TRACK " + std::to_string(n) + "]\r\nMODE=" + std::to_string(is_audio ? 0 : mode) +
             "\r\nINDEX 1=" + std::to_string(is_audio ? 0 : audio) + "\r\n";
    }
    made.descriptor = t;
    return made;
}

} // namespace morvile::testing
