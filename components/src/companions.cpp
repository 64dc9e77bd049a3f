#include "gen/companions.h"

void emmc_writemultipleblocks_callback::run() {
    if (!extCsd_) return;
    for (std::size_t i = 0; i < 4; ++i)
        extCsd_[kSectorCountOffset + i] = static_cast<uint8_t>(blockCount_ >> (8 * i));
}
