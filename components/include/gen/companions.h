// The card's write-completion action.
#pragma once

#include <cstddef>
#include <cstdint>

// An action the card runs once when a transfer ends or is reset.
class emmc_callback {
public:
    virtual void run() = 0;
    virtual ~emmc_callback() = default;
};

// Stores the block count of a multiple-block write into EXT_CSD bytes 242..245 (the number of
// correctly programmed sectors), least significant byte first.
class emmc_writemultipleblocks_callback : public emmc_callback {
public:
    static constexpr std::size_t kSectorCountOffset = 242;
    static constexpr std::size_t kExtCsdSize = 512;

    // extCsd: the card's 512-byte EXT_CSD register (owned by the card); null: run does nothing.
    emmc_writemultipleblocks_callback(uint32_t blockCount, uint8_t* extCsd)
        : blockCount_(blockCount), extCsd_(extCsd) {}
    void run() override;

private:
    uint32_t blockCount_;
    uint8_t* extCsd_;
};
