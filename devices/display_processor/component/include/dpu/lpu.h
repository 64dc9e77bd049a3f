// The layer processing unit of one pipeline: its four layers (memory fetch, unpacking, the YUV
// matrix, the look-up tables, flips and rotation), the writeback that packs a pulled image back
// into memory, and the trusted block that holds the NSAIDs. Misprogramming is never refused: a
// layer shows GOLD, the writeback writes grey, and each case fires its trace.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dpu/blocks.h"
#include "dpu/transfer.h"
#include "olzc/olzc_core.h"

namespace DPU_V1 {

class LPU;


// The bus context of a block's memory transactions.
struct BusContext {
    DisplayBusMaster_t* axi = nullptr;
    DisplayBusMaster_t* tbu = nullptr;
    bool useTbu = false;
    uint32_t attributeWord = 0x800; // non-secure
    uint32_t nsaid = 0xFFFF;
    uint32_t s1Stream = 0, s2Stream = 0;
    // Memory type m of a control register into the inner and outer type, shareability by m.
    void latchMemoryType(uint32_t control);
    DisplayBusMaster_t* port() const { return useTbu ? tbu : axi; }
    pv::Tx_Result transfer(uint32_t direction, uint64_t address, uint8_t* buffer, uint64_t length) const;
};

class LPU_Layer : public TableBlock, public Block_Intf {
public:
    LPU_Layer(GlobalSharedBlock& shared, LPU& lpu, uint32_t index, uint64_t base, bool rich, uint32_t s1Stream);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;
    ImageBuffer* getLayer() override;
    bool rich() const { return rich_; }
    BusContext& bus() { return bus_; }

    // The trace sources' classes.
    class traceSimpleLayerYUVConfig_t : public TableTrace<void()> {
    public:
        traceSimpleLayerYUVConfig_t();
    };
    class traceDisabledLayerFetchRequest_t : public TableTrace<void()> {
    public:
        traceDisabledLayerFetchRequest_t();
    };
    class traceTBUEnabledButDisonnected_t : public TableTrace<void()> {
    public:
        traceTBUEnabledButDisonnected_t();
    };
    class traceUnsupportedInputFormat_t : public TableTrace<void(dplib::pixfmt_t)> {
    public:
        traceUnsupportedInputFormat_t();
    };
    using NoFieldTrace = TableTrace<void()>;
    using FormatTrace = TableTrace<void(uint32_t)>;

protected:
    pv::Tx_Result produce() override;
    bool onFetchRequest() override;

private:
    struct Plane {
        uint64_t address = 0;
        uint32_t stride = 0, lineBytes = 0, lines = 0;
        std::vector<uint8_t> bytes;
    };
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }
    void fillGold();
    // False when nothing was unpacked.
    bool unpackPlanes();
    // One plane unpacked a line at a time into its place, with no stage after the unpack.
    bool unpacksEachLineRead() const;
    pv::Tx_Result readAndUnpackLines();
    // Before the image is rebuilt: an array a consumer still holds is left to it.
    void ownImage();
    void yuvToRgb();
    void postStages();
    void setGeometry(uint32_t rot);
    pv::Tx_Result fetchCompressed();
    bool decodeCompressed();

    LPU& lpu_;
    uint32_t index_;
    bool rich_;
    bool enabled_ = false, invGamma_ = false, matrix_ = false, gamma_ = false, hflip_ = false, vflip_ = false;
    bool compressed_ = false, empty_ = false;
    // The image holds the unpack of the lines last read, each unpacked as it came.
    bool unpackedWhileRead_ = false;
    uint32_t rotation_ = 0, format_ = 0, width_ = 0, height_ = 0, itsel_ = 0, ftsel_ = 0, richControl_ = 0;
    std::array<int32_t, 12> yuvCoeff_{}, rgbCoeff_{};
    std::array<Plane, 3> planes_;
    uint32_t planeCount_ = 0;
    std::vector<dplib::pixel_t> line_;
    // One line as read, and the plane the lines read in a frame go to.
    std::vector<uint8_t> readLine_, nextPlane_;
    int64_t start_ = 0, lineStep_ = 0, pixelStep_ = 0;
    uint32_t outW_ = 0, outH_ = 0, cropL_ = 0, cropR_ = 0, cropT_ = 0, cropB_ = 0;
    std::array<uint8_t, 4> palpha_{};
    olzc_frame_info frame_{};
    bool frameValid_ = false;
    ImageBuffer image_;
    // The array the last image left, taken again once no consumer holds it.
    std::shared_ptr<std::vector<dplib::pixel_t>> spare_;
    BusContext bus_;
    traceSimpleLayerYUVConfig_t simpleYuv_;
    traceDisabledLayerFetchRequest_t disabledFetch_;
    traceTBUEnabledButDisonnected_t tbuDisconnected_;
    traceUnsupportedInputFormat_t unsupported_;
};

class LPU_WriteBack : public TableBlock {
public:
    LPU_WriteBack(GlobalSharedBlock& shared, LPU& lpu, uint64_t base, uint32_t s1Stream);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void latchConfig() override;
    // The end-of-frame write-out.
    void writeBackFrame();
    BusContext& bus() { return bus_; }

    // The trace sources' classes.
    class traceNullBufferInWriteback_t : public TableTrace<void(uint32_t)> {
    public:
        traceNullBufferInWriteback_t();
    };
    class traceInvalidInputBlockToWriteback_t : public TableTrace<void(uint32_t)> {
    public:
        traceInvalidInputBlockToWriteback_t();
    };
    class traceUnsupportedWritebackFormat_t : public TableTrace<void(dplib::pixfmt_t)> {
    public:
        traceUnsupportedWritebackFormat_t();
    };
    class traceTBUEnabledButDisonnected_t : public TableTrace<void()> {
    public:
        traceTBUEnabledButDisonnected_t();
    };
    using IdTrace = TableTrace<void(uint32_t)>;
    using NoFieldTrace = TableTrace<void()>;

private:
    struct Plane {
        uint64_t address = 0;
        uint32_t stride = 0, lineBytes = 0, lines = 0;
        std::vector<uint8_t> bytes;
    };
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }
    void pack(const ImageBuffer& img);
    // Line y of `cols` input pixels into its bytes: at `out`, or into both planes for 46.
    void packLine(const dplib::pixel_t* src, uint32_t y, uint32_t cols, uint8_t* out);
    void fillPlanes(uint8_t v);

    LPU& lpu_;
    bool enabled_ = false, truncate_ = false, oneShot_ = false, armed_ = false;
    uint32_t format_ = 0, width_ = 0, height_ = 0, inputId_ = 0, planeCount_ = 0, alpha_ = 0xFF;
    std::array<int32_t, 12> coeff_{};
    std::array<Plane, 2> planes_;
    std::vector<uint8_t> line_;
    Block_Intf* input_ = nullptr;
    BusContext bus_;
    traceNullBufferInWriteback_t nullBuffer_;
    traceInvalidInputBlockToWriteback_t invalidInput_;
    traceUnsupportedWritebackFormat_t unsupported_;
    traceTBUEnabledButDisonnected_t tbuDisconnected_;
};

class LPU_Trusted : public TableBlock {
public:
    LPU_Trusted(GlobalSharedBlock& shared, const std::string& lpuName, uint32_t index, uint32_t nsaidReset);
    uint32_t nsaidControl() { return findRegister(base() + 0xC0)->value(); }
    // Secure; it receives the NSAID of each protected-mode switch with the layers.
    BusContext& bus() { return bus_; }
    // Trusted enable and memory type only; run by a layer linked to the block, never by the
    // LPU's own latch.
    void latchConfig() override;
    bool trustedEnabled() const { return enabled_; }

private:
    BusContext bus_;
    bool enabled_ = false;
};

class LPU : public TableBlock {
public:
    LPU(GlobalSharedBlock& shared, uint32_t index, uint64_t base, uint32_t numRichLayers,
        const std::array<uint32_t, 9>& params);
    void setPorts(DisplayBusMaster_t* axi, DisplayBusMaster_t* tbu);
    void registerTraces(mfw::ComponentTrace& trace) override;
    void resetFetch();
    void setProtectedMode(bool on);
    void writeBackFrame() { writeBack_->writeBackFrame(); }
    void writeBackDone();
    void reportDecodeError(uint32_t layer);
    // The LPU and its sub-blocks: the layers, the writeback, then the trusted block.
    std::vector<Header*> blocks();
    LPU_Layer& layer(uint32_t i) { return *layers_[i]; }
    LPU_WriteBack& writeBack() { return *writeBack_; }
    LPU_Trusted& trusted() { return *trusted_; }
    bool irqLevel() const { return irqLevel_; }
    // The write handler of LPU_IRQ_CLEAR.
    void writeIrqClear(unsigned int v, const pv::TransactionAttributes& a, IRegister* self);

private:
    IRegister& r(uint32_t offset) { return *findRegister(base() + offset); }
    void updateInterrupt();

    std::array<uint32_t, 9> params_;
    std::array<LPU_Layer*, 4> layers_{};
    LPU_WriteBack* writeBack_ = nullptr;
    LPU_Trusted* trusted_ = nullptr;
    std::function<void(bool)> irq_;
    bool irqLevel_ = false;
};

} // namespace DPU_V1
