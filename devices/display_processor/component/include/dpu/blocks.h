// The display processor's blocks: each owns a 512-byte area of register space at its base and
// maps its registers by absolute offset. Header blocks start with the identification registers
// derived from their type, instance and inputs; the shared block keeps the registry every
// header uses (directories, instance counters, the id map, the valid-input table) and the
// coefficient tables with their lookup services.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dplib/pixel.h"
#include "dpu/register.h"
#include "dpu/trace_table.h"
#include "mfw/standard_ports.h"
#include "pv/transaction_attributes.h"

namespace mfw {
class ComponentTrace;
}

namespace DPU_V1 {

class GCU;
class GlobalSharedBlock;

// Block types as BLOCK_INFO carries them.
enum Block_types_t : uint32_t {
    kLpu = 1, kCu = 2, kDou = 3, kAdu = 4, kLayerTransformCoeffs = 5, kScalerCoeffs = 6, kPeripherals = 8,
    kLpuTrusted = 9, kAduTrusted = 10, kLayer = 16, kWriteBack = 17, kSplitter = 32, kScaler = 33, kMerger = 34,
    kIps = 48, kBackend = 49, kFtCoeffs = 50, kAduDs = 64, kAduAes = 65, kReserved = 255
};

class BlockComponent {
public:
    // `name` is relative to the display processor ("LPU_0:Layer_1").
    BlockComponent(std::string name, uint64_t base) : name_(std::move(name)), base_(base) {}
    virtual ~BlockComponent() = default;
    BlockComponent(const BlockComponent&) = delete;
    BlockComponent& operator=(const BlockComponent&) = delete;

    const std::string& name() const { return name_; }
    uint64_t base() const { return base_; }
    // Maps a register at an absolute offset; an offset already mapped keeps its first register.
    void addRegister(IRegister* r, uint64_t offset) { map_.emplace(offset, r); }
    IRegister* findRegister(uint64_t offset) const {
        auto it = map_.find(offset);
        return it == map_.end() ? nullptr : it->second;
    }
    const std::map<uint64_t, IRegister*>& registers() const { return map_; }
    void resetRegisters() {
        for (auto& e : map_) e.second->reset();
    }
    virtual void registerTraces(mfw::ComponentTrace& trace) { (void)trace; }
    virtual void latchConfig() {}

protected:
    // Registers of one bank of the generated table, at base + their offsets: the first `count`
    // of its rows, or all of them.
    void addTableBank(RegisterArray& store, uint32_t bank, std::size_t count = ~std::size_t(0));

private:
    std::string name_;
    uint64_t base_;
    std::map<uint64_t, IRegister*> map_;
};

// An image handed between blocks: a window into a shared pixel array.
struct ImageBuffer {
    std::shared_ptr<std::vector<dplib::pixel_t>> pixels;
    uint32_t offset = 0, width = 0, height = 0, stride = 0, allocWidth = 0, allocHeight = 0;
    // Set by a producer that knows every pixel of its window has alpha 0xFF00 or more.
    bool opaque = false;
    // Set by a producer that leaves an array a consumer still holds as it is and rebuilds its
    // image in another: such an array may stand for the consumer's own output.
    bool keptWhileHeld = false;
    // A zero-filled array of w x h pixels, window over all of it.
    void allocate(uint32_t w, uint32_t h);
    dplib::pixel_t& at(uint32_t x, uint32_t y) { return (*pixels)[offset + std::size_t(y) * stride + x]; }
};

// The pull interface of image producers. fetchLayer works once per frame: every later call
// until resetFetch answers OK, also after a first fetch that failed. A request the producer
// turns away (disabled, blocked) answers OK and leaves the frame unfetched, so a commit that
// enables the producer before the frame ends still gets its fetch.
class Block_Intf {
public:
    virtual ~Block_Intf() = default;
    pv::Tx_Result fetchLayer() {
        if (!onFetchRequest()) return pv::Tx_Result::OK;
        if (fetched_) return pv::Tx_Result::OK;
        fetched_ = true;
        return produce();
    }
    virtual ImageBuffer* getLayer() = 0;
    virtual void resetFetch() { fetched_ = false; }
    bool fetched() const { return fetched_; }
    // The output unit's names for the same pull: make the frame's output ready, give it, forget it.
    pv::Tx_Result process() { return fetchLayer(); }
    ImageBuffer* output() { return getLayer(); }
    void clearProcessed() { resetFetch(); }

protected:
    // Pulls the inputs and makes the output; called once per frame.
    virtual pv::Tx_Result produce() = 0;
    // Sees every fetch request, also the repeated ones of a frame; false turns it away.
    virtual bool onFetchRequest() { return true; }

private:
    bool fetched_ = false;
};

// The solid colours that stand in for a missing source.
constexpr dplib::pixel_t kGold{0xFFF0, 0xD7D0, 0x0000, 0xFF00};
constexpr dplib::pixel_t kRed{0xFFF0, 0x0000, 0x0000, 0xFF00};
constexpr dplib::pixel_t kGreen{0x0000, 0xFFF0, 0x0000, 0xFF00};
constexpr dplib::pixel_t kBlue{0x0000, 0x0000, 0xFFF0, 0xFF00};

class Header : public BlockComponent {
public:
    Header(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t inputs, uint32_t outputs);
    // The reserved block's header: BLOCK_INFO 0xFFF0, PIPELINE_INFO 0, no id registers.
    Header(GlobalSharedBlock& shared, std::string name, uint64_t base);

    uint32_t type() const { return type_; }
    uint16_t blockId() const { return outputId(0); }
    uint16_t outputId(uint32_t n) const { return n < outputs_.size() ? uint16_t(outputs_[n].value()) : 0; }
    uint32_t blockInstance() const { return (blockInfo_.value() >> 4) & 0xF; }
    const BLOCK_INFO_Register& blockInfo() const { return blockInfo_; }
    const PIPELINE_INFO_Register& pipelineInfo() const { return pipelineInfo_; }
    const std::vector<BLOCK_ID_Register>& validInputs() const { return validInputs_; }
    const std::vector<BLOCK_ID_Register>& outputIds() const { return outputs_; }
    Block_Intf* lookupId(uint32_t id) const;
    void mapId(uint32_t id, Block_Intf* intf);
    // The shared block given at construction.
    GlobalSharedBlock* sharedBlock() const { return &shared_; }
    GCU* gcu() const;

private:
    GlobalSharedBlock& shared_;
    uint32_t type_;
    BLOCK_INFO_Register blockInfo_;
    PIPELINE_INFO_Register pipelineInfo_;
    std::vector<BLOCK_ID_Register> validInputs_, outputs_;
};

// A header block whose further registers come from one bank of the generated table.
class TableBlock : public Header {
public:
    TableBlock(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t bank,
               const uint16_t* resets = nullptr);
    // With the header's valid-input and output id registers.
    TableBlock(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t bank, uint32_t inputs,
               uint32_t outputs);
    IRegister& reg(std::size_t i) { return regs_.at(i); }
    std::size_t count() const { return regs_.size(); }

private:
    RegisterArray regs_;
};

// The blocks that are their table bank and nothing more. The identification block holds, in
// this order, PERIPHERAL_ID_4, CONFIGURATION_ID, PERIPHERAL_ID_0 to _3 and COMPONENT_ID_0 to _3.
class Peripherals : public TableBlock {
public:
    Peripherals(GlobalSharedBlock& shared, uint64_t base) : TableBlock(shared, "PERIPHERAL", base, kPeripherals, 1) {}
};
class DPU_LayerTransformCoeffs : public TableBlock {
public:
    DPU_LayerTransformCoeffs(GlobalSharedBlock& shared, std::string name, uint64_t base, const uint16_t* resets)
        : TableBlock(shared, std::move(name), base, kLayerTransformCoeffs, 2, resets) {}
};
class DPU_ScalerCoeffs : public TableBlock {
public:
    DPU_ScalerCoeffs(GlobalSharedBlock& shared, std::string name, uint64_t base)
        : TableBlock(shared, std::move(name), base, kScalerCoeffs, 3) {}
};
// The reserved block: a header of its own (BLOCK_INFO 0xFFF0) and no registers besides.
class ReservedBlock : public Header {
public:
    ReservedBlock(GlobalSharedBlock& shared, uint64_t base) : Header(shared, "RESERVED", base) {}
};

// The raw, mask and status registers of a unit's interrupt block: status = raw & mask within the
// defined bits; answers whether anything is pending.
inline bool updateMaskedStatus(const IRegister& raw, const IRegister& mask, IRegister& status, uint32_t bits) {
    const uint32_t s = raw.value() & mask.value() & bits;
    status.setValue(s);
    return s != 0;
}

// An interrupt output driven only when its level changes. A reset that finds it asserted
// clears it, so the receiver's input is never left set while every status reads 0.
class InterruptLine {
public:
    explicit InterruptLine(mfw::Signal* port) : port_(port) {}
    void drive(bool level);
    void reset();
    bool level() const { return level_; }

private:
    mfw::Signal* port_;
    bool level_ = false;
};

using BlockDirectory = std::map<uint64_t, BlockComponent*>;
using ValidInputTable = std::map<std::pair<int32_t, uint32_t>, std::vector<int32_t>>;
using IdMap = std::map<uint32_t, Block_Intf*>;

class GlobalSharedBlock : public BlockComponent {
public:
    enum { kAduWindow = 0, kDpuWindow = 1, kCombined = 2 };
    // `name` is the display processor's; the coefficient blocks go at coeffBase.
    GlobalSharedBlock(const std::string& name, uint64_t coeffBase);
    ~GlobalSharedBlock() override;

    void registerBlock(BlockComponent* b, uint64_t base, int selector);
    uint32_t nextInstance(uint32_t type);
    BlockDirectory* blockDirectory(int i) { return i >= 0 && i < 3 ? &dirs_[i] : nullptr; }
    ValidInputTable& validInputTable() { return validInputs_; }
    IdMap& idMap() { return idMap_; }
    void setGcu(GCU* g) { gcu_ = g; }
    // The display processor's own name, which every block name starts with.
    const std::string& ownerName() const { return owner_; }
    GCU* gcu() const { return gcu_; }
    // Takes ownership of a block built for the display processor (kept in creation order).
    template <class B> B* own(std::unique_ptr<B> b) {
        B* raw = b.get();
        owned_.push_back(std::move(b));
        return raw;
    }

    // 65-entry tables of the layer-transform blocks by selector 0x50..0x52; any other selector
    // fires its trace and answers zeros. Each service keeps its own snapshot.
    const uint16_t* getInvLUT(uint32_t itsel) { return lut(itsel, invSnapshot_, invTrace_); }
    const uint16_t* getFwdLUT(uint32_t ftsel) { return lut(ftsel, fwdSnapshot_, fwdTrace_); }
    void registerTraces(mfw::ComponentTrace& trace) override;

    DPU_LayerTransformCoeffs* layerTransform(int i) const { return lt_[i]; }
    DPU_ScalerCoeffs* scalerCoeffs(int i) const { return sc_[i]; }
    // The trace sources' classes.
    class traceInvLUTTypeInvalid_t : public TableTrace<void(uint32_t)> {
    public:
        traceInvLUTTypeInvalid_t();
    };
    class traceFwdLUTTypeInvalid_t : public TableTrace<void(uint32_t)> {
    public:
        traceFwdLUTTypeInvalid_t();
    };
    using LutTrace = TableTrace<void(uint32_t)>;
    LutTrace& invTrace() { return invTrace_; }
    LutTrace& fwdTrace() { return fwdTrace_; }

private:
    const uint16_t* lut(uint32_t sel, std::array<uint16_t, 65>& snap, LutTrace& trace);

    std::string owner_;
    std::array<BlockDirectory, 3> dirs_;
    ValidInputTable validInputs_;
    IdMap idMap_;
    GCU* gcu_ = nullptr;
    std::map<uint32_t, uint32_t> counters_;
    std::vector<std::unique_ptr<BlockComponent>> owned_;
    std::array<DPU_LayerTransformCoeffs*, 3> lt_{};
    std::array<DPU_ScalerCoeffs*, 4> sc_{}; // SH_COEFF_0, SH_COEFF_1, SV_COEFF_0, SV_COEFF_1
    std::array<uint16_t, 65> invSnapshot_{}, fwdSnapshot_{};
    traceInvLUTTypeInvalid_t invTrace_;
    traceFwdLUTTypeInvalid_t fwdTrace_;
};

// The reset tables of the three layer-transform blocks.
extern const uint16_t kLayerTransformResets[3][65];

} // namespace DPU_V1
