// The composition unit of one pipeline: blends up to five pulled inputs over a background
// colour into its output image, and owns the pipeline's line splitter, scalers and merger
// (register blocks here; their inputs name them by id).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dpu/blocks.h"

namespace DPU_V1 {

// A nearest-neighbour scaler: fixed-point phase accumulators step through the input; edge trims
// hide a column of the output for the split scenarios.
class CU_Scaler : public TableBlock, public Block_Intf {
public:
    CU_Scaler(GlobalSharedBlock& shared, const std::string& name, uint64_t base, bool first);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;
    ImageBuffer* getLayer() override { return blocked_ ? nullptr : &image_; }
    void setBlocked(bool b) { blocked_ = b; }
    bool layerSplit() const { return layerSplit_; }
    bool enabled() const { return enabled_; }
    bool edgeTrim() const { return edgeTrim_; }
    uint32_t cropLeft() const { return cropLeft_; }
    uint32_t cropRight() const { return cropRight_; }
    bool first() const { return first_; }
    void setPostTrims(uint32_t left, uint32_t right) { trimLeft_ = left, trimRight_ = right; }
    // The split group's columns not written at the left and right of each row.
    void setSplit(bool active, uint32_t left, uint32_t right) {
        splitActive_ = active, splitLeft_ = left, splitRight_ = right;
    }

    // The trace sources' classes.
    class traceDisabledScalerFetchRequest_t : public TableTrace<void()> {
    public:
        traceDisabledScalerFetchRequest_t();
    };
    class traceInvalidInputBlockToScaler_t : public TableTrace<void(uint32_t)> {
    public:
        traceInvalidInputBlockToScaler_t();
    };
    class traceWrongBufferSizeToScaler_t : public TableTrace<void(uint32_t, uint32_t, uint32_t, uint32_t)> {
    public:
        traceWrongBufferSizeToScaler_t();
    };
    using NoFieldTrace = TableTrace<void()>;
    using IdTrace = TableTrace<void(uint32_t)>;
    using SizeTrace = TableTrace<void(uint32_t, uint32_t, uint32_t, uint32_t)>;

protected:
    pv::Tx_Result produce() override;
    bool onFetchRequest() override;

private:
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }
    void scale();
    void narrow(uint32_t left, uint32_t right);

    bool first_;
    bool enabled_ = false, layerSplit_ = false, alphaCopy_ = false, edgeTrim_ = false, blocked_ = false;
    bool splitActive_ = false;
    uint32_t inW_ = 0, inH_ = 0, outW_ = 0, outH_ = 0, cropLeft_ = 0, cropRight_ = 0;
    uint32_t hInit_ = 0, hDelta_ = 0, vInit_ = 0, vDelta_ = 0, inputId_ = 0;
    uint32_t trimLeft_ = 0, trimRight_ = 0, splitLeft_ = 0, splitRight_ = 0;
    Block_Intf* source_ = nullptr;
    ImageBuffer image_;
    traceDisabledScalerFetchRequest_t disabled_;
    traceInvalidInputBlockToScaler_t invalidInput_;
    traceWrongBufferSizeToScaler_t wrongSize_;
};

class CU_LineSplitter;

// One part of the splitter's output: fetching either part splits once per frame.
class CU_LineSplitterOutIntf : public Block_Intf {
public:
    CU_LineSplitterOutIntf(CU_LineSplitter& splitter, uint32_t index) : splitter_(splitter), index_(index) {}
    ImageBuffer* getLayer() override;

protected:
    pv::Tx_Result produce() override;

private:
    CU_LineSplitter& splitter_;
    uint32_t index_;
};

// Cuts every line of its input into a left and a right part, each with the overlap on its
// inner side.
class CU_LineSplitter : public TableBlock {
public:
    CU_LineSplitter(GlobalSharedBlock& shared, const std::string& name, uint64_t base);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;
    bool enabled() const { return enabled_; }
    void setBlocked(bool b) { blocked_ = b; }
    void resetFetch();
    CU_LineSplitterOutIntf& output(uint32_t k) { return *outputs_[k]; }
    // The trace sources' classes.
    class traceInvalidInputBlockToSplitter_t : public TableTrace<void(uint32_t)> {
    public:
        traceInvalidInputBlockToSplitter_t();
    };
    using IdTrace = TableTrace<void(uint32_t)>;

private:
    friend class CU_LineSplitterOutIntf;
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }
    pv::Tx_Result fetchOnce();
    void split();

    bool enabled_ = false, blocked_ = false, fetched_ = false;
    uint32_t width_ = 0, height_ = 0, overlap_ = 0, leftW_ = 0, rightW_ = 0, inputId_ = 0;
    Block_Intf* source_ = nullptr;
    std::array<ImageBuffer, 2> parts_;
    std::array<std::unique_ptr<CU_LineSplitterOutIntf>, 2> outputs_;
    traceInvalidInputBlockToSplitter_t invalidInput_;
};

// Puts two images side by side into one of programmable size.
class CU_LineMerger : public TableBlock, public Block_Intf {
public:
    CU_LineMerger(GlobalSharedBlock& shared, const std::string& name, uint64_t base);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;
    ImageBuffer* getLayer() override { return blocked_ || !enabled_ ? nullptr : &image_; }
    bool enabled() const { return enabled_; }
    void setBlocked(bool b) { blocked_ = b; }
    // The trace sources' classes.
    class traceInvalidInputBlockToMerger_t : public TableTrace<void(uint32_t, uint32_t)> {
    public:
        traceInvalidInputBlockToMerger_t();
    };
    using IndexTrace = TableTrace<void(uint32_t, uint32_t)>;

protected:
    pv::Tx_Result produce() override;
    bool onFetchRequest() override { return !blocked_; }

private:
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }

    bool enabled_ = false, blocked_ = false;
    uint32_t width_ = 0, height_ = 0, leftW_ = 0, rightW_ = 0;
    std::array<Block_Intf*, 2> sources_{};
    ImageBuffer image_;
    traceInvalidInputBlockToMerger_t invalidInput_;
};

class CU : public TableBlock, public Block_Intf {
public:
    CU(GlobalSharedBlock& shared, uint32_t index, uint64_t base, uint32_t scalers);
    void latchConfig() override;
    ImageBuffer* getLayer() override { return &image_; }
    void resetFetch() override;
    void registerTraces(mfw::ComponentTrace& trace) override;
    CU_Scaler& scaler(uint32_t i) { return *scalers_.at(i); }
    uint32_t splitMode() const { return splitMode_; }
    // The trace sources' classes.
    class traceInvalidSplitScenario_t : public TableTrace<void(bool, bool, bool, bool)> {
    public:
        traceInvalidSplitScenario_t();
    };
    using ScenarioTrace = TableTrace<void(bool, bool, bool, bool)>;
    // The CU and its sub-blocks, in offset order.
    std::vector<Header*> blocks();

protected:
    pv::Tx_Result produce() override;

private:
    struct Slot {
        bool enabled = false, ignoreAlpha = false, premultiplied = false;
        uint8_t alpha = 0xFF;
        uint32_t width = 0, height = 0, x = 0, y = 0;
        Block_Intf* source = nullptr;
    };
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }

    dplib::pixel_t background_{0, 0, 0, 0};
    uint32_t width_ = 0, height_ = 0;
    std::array<Slot, 5> slots_;
    ImageBuffer image_;
    // The CU's own pixels; image_ holds its single input's for a frame that is that input.
    std::shared_ptr<std::vector<dplib::pixel_t>> own_;
    void latchSplitGroup();

    CU_LineSplitter* splitter_ = nullptr;
    std::vector<CU_Scaler*> scalers_;
    CU_LineMerger* merger_ = nullptr;
    uint32_t splitMode_ = 0;
    traceInvalidSplitScenario_t invalidScenario_;
};

} // namespace DPU_V1
