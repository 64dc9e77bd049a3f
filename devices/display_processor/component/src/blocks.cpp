/*
 * Gives display blocks their registers and their identity, and keeps the directories they are
 * entered in. Constructing a Header enters the block in the shared directories, draws an instance
 * number for its type and derives the id registers from it; TableBlock then adds the registers of
 * one table bank, which RegisterArray builds in place. GlobalSharedBlock holds the instance
 * counters and the coefficient tables, so the order in which blocks are constructed decides their
 * numbers. Image allocation and an interrupt line that reports only changes of level are here too.
 */
#include "dpu/blocks.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "mfw/component_trace.h"
#include "w39registers_registers.h"

namespace DPU_V1 {

// Row i supplies the resets of the i-th LT_COEFF block, one entry per register in register order.
// The values climb to 4096, which is 0x1000 and needs 13 bits, hence the 0x1FFF mask in lut().
const uint16_t kLayerTransformResets[3][65] = {
    {0,    5,    10,   15,   21,   28,   37,   47,   59,   72,   86,   102,  120,  140,  161,  184,  208,
     235,  263,  294,  326,  360,  397,  435,  475,  518,  562,  609,  658,  710,  763,  819,  877,  937,
     1000, 1065, 1133, 1203, 1275, 1350, 1428, 1508, 1591, 1676, 1763, 1854, 1947, 2043, 2141, 2242, 2346,
     2452, 2562, 2674, 2789, 2907, 3027, 3151, 3277, 3406, 3539, 3674, 3812, 3953, 4096},
    {0,    0,    1,    3,    5,    9,    14,   22,   32,   44,   60,   80,   105,  135,  172,  213,  256,
     301,  349,  400,  453,  510,  569,  632,  698,  767,  841,  919,  1001, 1087, 1178, 1275, 1376, 1484,
     1597, 1717, 1843, 1977, 2118, 2268, 2425, 2592, 2769, 2956, 3154, 3363, 3585, 3820, 4069, 4096, 4096,
     4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096, 4096},
    {0,    52,   103,  155,  203,  245,  282,  316,  347,  403,  452,  497,  539,  613,  679,  739,  794,
     894,  982,  1062, 1136, 1268, 1386, 1493, 1591, 1638, 1683, 1726, 1768, 1809, 1849, 1888, 1926, 1963,
     1999, 2034, 2068, 2102, 2135, 2168, 2200, 2322, 2436, 2544, 2646, 2743, 2836, 2926, 3012, 3094, 3174,
     3252, 3327, 3400, 3471, 3540, 3607, 3673, 3737, 3800, 3862, 3922, 3981, 4039, 4096},
};

namespace {
// The table's access text as the register's code: 0 read-only, 1 write-only, 2 read-write.
uint8_t accessCode(const char* a) {
    // The second letter is read only after the first has matched, so an empty text is not read
    // past its end. A null pointer or any other text falls through to read-write.
    if (a && a[0] == 'R' && a[1] == 'O') return 0;
    if (a && a[0] == 'W' && a[1] == 'O') return 1;
    return 2;
}
} // namespace

// Counts the bank's rows first, caps that at `count`, and then builds exactly so many registers,
// each at its row's offset from the block's base. A bank without rows adds nothing.
void BlockComponent::addTableBank(RegisterArray& store, uint32_t bank, std::size_t count) {
    std::size_t n = 0;
    for (const regs::Row& r : regs::kRows) n += r.bank == bank;
    n = std::min(n, count);
    // The store must still be empty here: reserve() ignores the call once a register exists, and
    // emplace() then throws when the old capacity is used up.
    store.reserve(n); // mapped registers never move
    // The index handed to emplace() is the row's position in the whole table, not within the bank,
    // because kMakers picks the register class by that position.
    for (std::size_t i = 0; i < regs::kRowCount && store.size() < n; ++i) {
        const regs::Row& r = regs::kRows[i];
        if (r.bank != bank) continue;
        addRegister(&store.emplace(i, r.reset, accessCode(r.access), r.name, r.text), base_ + r.offset);
    }
}

void InterruptLine::drive(bool level) {
    if (level == level_) return;
    // The level is recorded before the port is looked at, so a change made while nothing is bound
    // is remembered but not sent later. Driving the same level again sends nothing.
    level_ = level;
    if (!port_ || port_->setValue.isUnbound()) return;
    port_->setValue(level ? mfw::Signal::Set : mfw::Signal::Clear);
}

void InterruptLine::reset() {
    // Only the level is forgotten: whoever takes the line is reset with the board.
    level_ = false;
}

// Each call makes a new array, so whoever still shares the former one keeps its pixels. The array
// is assigned first: if the allocation throws, the geometry fields still describe the old image.
void ImageBuffer::allocate(uint32_t w, uint32_t h) {
    // Zero-filled, so no host bytes ever reach target memory or the window.
    pixels = std::make_shared<std::vector<dplib::pixel_t>>(std::size_t(w) * h, dplib::pixel_t{0, 0, 0, 0});
    offset = 0;
    opaque = false;
    width = allocWidth = stride = w;
    height = allocHeight = h;
}

namespace {

uint32_t lowNibble(uint32_t type) {
    switch (type) {
    case kLpu: return 5;
    case kCu: return 4;
    case kDou: return 3;
    case kAdu: return 2;
    default: return 0;
    }
}

// The ADU window takes every block whose full name holds "ADU", the owner's part included.
int selectorOf(const GlobalSharedBlock& shared, const std::string& name) {
    return (shared.ownerName() + ":" + name).find("ADU") != std::string::npos ? GlobalSharedBlock::kAduWindow
                                                                              : GlobalSharedBlock::kDpuWindow;
}

} // namespace

Header::Header(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t inputs, uint32_t outputs)
    : BlockComponent(std::move(name), base), shared_(shared), type_(type) {
    // Registered before the instance number is drawn; the selector needs the full name, which the
    // base class already holds at this point.
    shared.registerBlock(this, base, selectorOf(shared, this->name()));
    const uint32_t n = shared.nextInstance(type);
    // The type goes in bits 8 to 15, the instance in bits 4 to 7 and the type's code in the low
    // nibble. Type value 0x10, instance 2 and code 0 would give 0x1020. Instance bits above the
    // fourth are dropped.
    const uint32_t info = ((type << 8) & 0xFFFF) | ((n << 4) & 0xFF) | lowNibble(type);
    blockInfo_ = BLOCK_INFO_Register(info, kReadOnly, "BLOCK_INFO", "");
    addRegister(&blockInfo_, base);
    // Inputs sit in bits 8 to 11 and outputs in bits 0 to 3: a block with 8 inputs and 1 output
    // reads 0x801.
    pipelineInfo_ = PIPELINE_INFO_Register(((inputs << 8) & 0xF00) | (outputs & 0xF), kReadOnly, "PIPELINE_INFO", "");
    addRegister(&pipelineInfo_, base + 4);
    // Both vectors get their full size up front because addRegister() is handed the address of
    // each element; growth during the loops would move registers already added.
    validInputs_.reserve(inputs);
    outputs_.reserve(outputs);
    if (inputs > 0) {
        const auto it = shared.validInputTable().find({int32_t(type), n});
        for (uint32_t i = 0; i < inputs; ++i) {
            // A block missing from the table, or one whose list is shorter than its input count,
            // still gets all its registers; the ones without an entry read 0.
            const uint32_t id = it != shared.validInputTable().end() && i < it->second.size() ? uint32_t(it->second[i]) : 0;
            validInputs_.emplace_back(id, kReadOnly, "VALID_INPUT_ID" + std::to_string(i), "");
            addRegister(&validInputs_.back(), base + 0x20 + 4 * i);
        }
    }
    for (uint32_t i = 0; i < outputs; ++i) {
        // The output's index replaces the low nibble of the block info, so info 0x1020 gives
        // 0x1020 for output 0 and 0x1021 for output 1.
        outputs_.emplace_back((info & ~0xF000Fu) | (i & 0xF), kReadOnly, "OUTPUT_ID" + std::to_string(i), "");
        addRegister(&outputs_.back(), base + 0x60 + 4 * i);
    }
}

// Builds a reserved block, with neither inputs nor outputs. nextInstance() answers 15 for this
// type, so the block info is 0xFF00 | 0xF0 = 0xFFF0.
Header::Header(GlobalSharedBlock& shared, std::string name, uint64_t base)
    : BlockComponent(std::move(name), base), shared_(shared), type_(kReserved) {
    shared.registerBlock(this, base, selectorOf(shared, this->name()));
    const uint32_t n = shared.nextInstance(kReserved);
    blockInfo_ = BLOCK_INFO_Register(0xFF00 | ((n << 4) & 0xFF), kReadOnly, "BLOCK_INFO", "");
    addRegister(&blockInfo_, base);
    pipelineInfo_ = PIPELINE_INFO_Register(0, kReadOnly, "PIPELINE_INFO", "");
    addRegister(&pipelineInfo_, base + 4);
}

// Answers null for an id nobody has mapped; the latchConfig() methods take that as a missing
// source.
Block_Intf* Header::lookupId(uint32_t id) const {
    auto it = shared_.idMap().find(id);
    return it == shared_.idMap().end() ? nullptr : it->second;
}

void Header::mapId(uint32_t id, Block_Intf* intf) { shared_.idMap().emplace(id, intf); }

GCU* Header::gcu() const { return shared_.gcu(); }

TableBlock::TableBlock(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t bank,
                       const uint16_t* resets)
    : Header(shared, std::move(name), base, type, 0, 0) {
    addTableBank(regs_, bank);
    // Replaces the reset value from the register table while passing name, text and access back
    // unchanged. `resets` must hold at least as many entries as the bank has registers.
    if (resets)
        for (std::size_t i = 0; i < regs_.size(); ++i)
            regs_[i].configure(regs_[i].name(), regs_[i].description(), regs_[i].access(), resets[i], false);
}

TableBlock::TableBlock(GlobalSharedBlock& shared, std::string name, uint64_t base, uint32_t type, uint32_t bank,
                       uint32_t inputs, uint32_t outputs)
    : Header(shared, std::move(name), base, type, inputs, outputs) {
    addTableBank(regs_, bank);
}

namespace {

const TraceField kItselField[] = {{"ITSEL", "LUT Type configured in ITSEL field.", 4}};
const TraceField kFtselField[] = {{"FTSEL", "LUT Type configured in FTSEL field.", 4}};
const TraceRow kInvLutRow{"ArchMsg.Info.SharedBlock.InvalidInvGammaLUTType", "ArchMsg.Info.InvalidInvGammaLUTType",
                          "Invalid Inverse Gamma LUT type (ITSEL) received\nDISPLAY Request for Inverse Gamma LUT with "
                          "invalid type (ITSEL) %{ITSEL} received. An LUT with all zeroes will be returned",
                          kItselField, 1};
const TraceRow kFwdLutRow{"ArchMsg.Info.SharedBlock.traceFwdLUTTypeInvalid", "ArchMsg.Info.InvalidGammaLUTType",
                          "Invalid Gamma LUT type (FTSEL) received\nDISPLAY Request for Gamma LUT with invalid type "
                          "(FTSEL) %{FTSEL} received. An LUT with all zeroes will be returned",
                          kFtselField, 1};

// Block types that count their instances; every other type is instance 0 (the reserved block 15).
const uint32_t kCountedTypes[] = {1, 2, 3, 4, 5, 6, 9, 16, 17, 32, 33, 34, 48, 49, 50};

} // namespace

GlobalSharedBlock::traceInvLUTTypeInvalid_t::traceInvLUTTypeInvalid_t() : TableTrace(kInvLutRow) {}
GlobalSharedBlock::traceFwdLUTTypeInvalid_t::traceFwdLUTTypeInvalid_t() : TableTrace(kFwdLutRow) {}

GlobalSharedBlock::GlobalSharedBlock(const std::string& name, uint64_t coeffBase)
    : BlockComponent("GlobalSharedBlock", ~uint64_t(0)), owner_(name) {
    // The counters must exist before the tables below are built, since each Header constructor
    // calls nextInstance() and an unlisted type would get 0 every time.
    for (uint32_t t : kCountedTypes) counters_[t] = 0;
    for (int i = 0; i < 3; ++i)
        lt_[i] = own(std::make_unique<DPU_LayerTransformCoeffs>(*this, "LT_COEFF_" + std::to_string(i),
                                                                coeffBase + 0x200 * i, kLayerTransformResets[i]));
    // Each pass builds one SH and one SV table, stored two places apart: sc_[0] and sc_[1] are SH
    // at 0x600 and 0x800, sc_[2] and sc_[3] are SV at 0xA00 and 0xC00.
    for (int o = 0; o < 2; ++o) {
        sc_[o] = own(std::make_unique<DPU_ScalerCoeffs>(*this, "SH_COEFF_" + std::to_string(o),
                                                        coeffBase + 0x600 + 0x200 * o));
        sc_[2 + o] = own(std::make_unique<DPU_ScalerCoeffs>(*this, "SV_COEFF_" + std::to_string(o),
                                                            coeffBase + 0xA00 + 0x200 * o));
    }
}

GlobalSharedBlock::~GlobalSharedBlock() = default;

// Enters the block twice, in the directory of its own window and in the combined one. Any selector
// other than kAduWindow counts as the DPU window.
void GlobalSharedBlock::registerBlock(BlockComponent* b, uint64_t base, int selector) {
    dirs_[selector == kAduWindow ? kAduWindow : kDpuWindow].emplace(base, b);
    dirs_[kCombined].emplace(base, b);
}

uint32_t GlobalSharedBlock::nextInstance(uint32_t type) {
    if (type == kReserved) return 15;
    auto it = counters_.find(type);
    return it == counters_.end() ? 0 : it->second++;
}

// Copies the table into the caller's `snap` and returns a pointer into it, so the result lives as
// long as `snap` and later register writes do not change it. Selector 0x51 reads lt_[1]; one
// outside 0x50 to 0x52 fires the trace and gives 65 zeroes.
const uint16_t* GlobalSharedBlock::lut(uint32_t sel, std::array<uint16_t, 65>& snap, LutTrace& trace) {
    if (sel >= 0x50 && sel <= 0x52) {
        TableBlock& b = *lt_[sel - 0x50];
        for (std::size_t n = 0; n < 65; ++n) snap[n] = uint16_t(b.reg(n).value() & 0x1FFF);
    } else {
        trace.fire(sel);
        snap.fill(0);
    }
    return snap.data();
}

void GlobalSharedBlock::registerTraces(mfw::ComponentTrace& trace) {
    invTrace_.defineFields();
    fwdTrace_.defineFields();
    trace.addTraceSource(&invTrace_);
    trace.addTraceSource(&fwdTrace_);
}

} // namespace DPU_V1

namespace DPU_V1 {

namespace {
using Maker = IRegister* (*)(void* place, uint32_t reset, uint32_t access, const char* name, const char* text);

// Constructs a register of class R in storage the caller supplies. The assertion lets one slot
// size and alignment serve every class, so any row can go into any slot.
template <class R>
IRegister* make(void* place, uint32_t reset, uint32_t access, const char* name, const char* text) {
    static_assert(sizeof(R) == sizeof(BLOCK_ID_Register) && alignof(R) == alignof(BLOCK_ID_Register),
                  "every register class has the one layout");
    return new (place) R(reset, access, name, text);
}

// The maker of each table row's class, by the row's position.
#define DPU_V1_MAKER(CONST, ROW, STEM, PLAIN) &make<Register<DPU_V1_LAYOUT_TYPE(STEM, PLAIN)>>,
constexpr Maker kMakers[] = {W39REGISTERS_REGISTER_ROW_CLASSES(DPU_V1_MAKER)};
#undef DPU_V1_MAKER
static_assert(sizeof(kMakers) / sizeof(kMakers[0]) == DPU_V1::regs::kRowCount, "one maker per row");
} // namespace

// The registers were made by placement new, so their destructors have to be called by hand, last
// built first, before the slots are released with the members.
RegisterArray::~RegisterArray() {
    for (auto it = regs_.rbegin(); it != regs_.rend(); ++it) (*it)->~IRegister();
}

// Sizes the store once. After the first emplace() the call does nothing, because larger storage
// would mean moving registers whose addresses are already in use.
void RegisterArray::reserve(std::size_t n) {
    if (!regs_.empty() || n <= capacity_) return;
    slots_.reset(new Slot[n]);
    capacity_ = n;
    regs_.reserve(n);
}

IRegister& RegisterArray::emplace(std::size_t row, uint32_t reset, uint32_t access, const char* name,
                                  const char* text) {
    // Throws instead of growing, which keeps the addresses handed out earlier valid. `row` must be
    // below kRowCount; it indexes kMakers unchecked.
    if (regs_.size() == capacity_) throw std::length_error("register array is full");
    regs_.push_back(kMakers[row](&slots_[regs_.size()], reset, access, name, text));
    return *regs_.back();
}

} // namespace DPU_V1
