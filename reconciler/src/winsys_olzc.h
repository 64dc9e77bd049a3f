// Window-system buffers in the Olzc compressed layout. The codec's own buffer description shares
// its name with the reconciler's, so only winsys_olzc.cpp sees it; here descriptions travel as
// their 64 bytes.
#pragma once

#include <cstdint>
#include <vector>

struct olzc_sink;

namespace recon {

// Where the reconciler's Olzc encoders and decoders report: the codec's own messages (damage,
// inconsistencies) on standard output as they are, without prefix or log level; its
// "ERROR [RECONCILER]" lines (buffer descriptions, modifiers) at the ERROR level.
const olzc_sink* olzcMessages();

constexpr uint64_t kOlzcLayoutBits = 0xD00000000ull;

struct WinsysOlzcLayout {
    int format = 0; // 0: no Olzc pixel format for the bits per pixel
    uint32_t split = 0, tiled = 0, wide = 0, sparse = 0, yuv = 0;
};

// The description's size in bytes: the largest encoded frame for the Olzc layout, else stride x height.
uint64_t winsysBufferSize(const uint8_t description[64]);
WinsysOlzcLayout winsysOlzcLayout(const uint8_t description[64]);
// Expands `size` encoded bytes into width x height linear pixels; false when no decoder can be
// built for the description. A damaged frame still gives its whole picture (unreadable blocks
// are zero): its messages are printed, and `damaged` (when given) is set.
bool winsysOlzcDecode(const uint8_t description[64], const uint8_t* encoded, uint64_t size,
                      std::vector<uint8_t>* pixels, bool* damaged = nullptr);

} // namespace recon
