// ECM files for tests, written from raw CD images by the Error Code Modeler format's
// description: no Debian package has an ECM encoder.
#pragma once

#include <string>

namespace morvile::testing {

// The ECM file of `image`: "ECM" and a zero byte, then records. Each 2352-byte sector whose
// sync, EDC and parity are what they would be rebuilt as becomes a mode 1 record (address and
// data) or, for mode 2, 16 literal bytes (sync and header) and a form 1 or form 2 record
// (subheader and data); every other byte is literal. Runs of one kind share a record; the end
// marker and the EDC of the whole image close the file.
std::string ecm_file(const std::string& image);

// Raw sectors of mode 2 form 1 (`form2` false) or form 2 holding the ISO's sectors (form 2:
// 2048 bytes of them, then zeros to 2324), complete with EDC and, for form 1, parity.
std::string mode2_sectors(const std::string& iso, bool form2);

// Raw mode 1 sectors of the ISO, complete with EDC and parity.
std::string mode1_sectors(const std::string& iso);

} // namespace morvile::testing
