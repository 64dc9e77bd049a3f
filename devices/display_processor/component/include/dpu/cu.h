// The composition unit of one pipeline: blends up to five pulled inputs over a background
// colour into its output image, and owns the pipeline's line splitter, scalers and merger
// (register blocks here; their inputs name them by id).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dpu/blocks.h"

namespace dpu {

class Cu : public TableBlock, public BlockIntf {
public:
    Cu(SharedBlock& shared, uint32_t index, uint64_t base, uint32_t scalers);
    void latchConfig() override;
    ImageBuffer* getLayer() override { return &image_; }
    void resetFetch() override;
    // The CU and its sub-blocks, in offset order.
    std::vector<Header*> blocks();

protected:
    pv::Tx_Result produce() override;

private:
    struct Slot {
        bool enabled = false, ignoreAlpha = false, premultiplied = false;
        uint8_t alpha = 0xFF;
        uint32_t width = 0, height = 0, x = 0, y = 0;
        BlockIntf* source = nullptr;
    };
    Register& r(uint32_t offset) { return *findRegister(base() + offset); }

    dplib::pixel_t background_{0, 0, 0, 0};
    uint32_t width_ = 0, height_ = 0;
    std::array<Slot, 5> slots_;
    ImageBuffer image_;
    TableBlock* splitter_ = nullptr;
    std::vector<TableBlock*> scalers_;
    TableBlock* merger_ = nullptr;
};

} // namespace dpu
