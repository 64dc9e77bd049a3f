/*
 * Holds the display's mode and carries configuration from registers into the pipelines. A CONTROL
 * write becomes a soft reset or a mode request; a request that must wait for a DOU to stop stays
 * in CONTROL and is tried again from outputInactive. A config valid write starts the DOUs it
 * covers, and consumeConfigValid later latches the blocks, clears the flag and raises an interrupt
 * bit. DisplayPipeline builds the LPU, CU and DOU of one output and passes frame events on to
 * them. Block interrupts meet in GLB_IRQ_STATUS, whose value drives the line.
 */
#include "dpu/gcu.h"

#include "dpu/cu.h"
#include "dpu/dou.h"
#include "dpu/lpu.h"
#include "mfw/component_trace.h"
#include "w39registers_registers.h"

namespace DPU_V1 {

namespace {

// Indexed by the value of GCU_mode_t, so the order has to follow the enum and a new mode needs its
// name at the same position.
const char* const kModeNames[] = {"INACTIVE", "TBU_CONNECT", "TBU_DISCONNECT", "DO0_ACTIVE", "DO1_ACTIVE",
                                  "DO01_ACTIVE"};
const TraceField kModeField[] = {{"MODE", "GCU mode when CVAL was received", 4, 0, kModeNames, GCU_mode_t_last}};
const TraceField kRequestFields[] = {{"CUR_MODE", "Current mode", 4, 0, kModeNames, GCU_mode_t_last},
                                     {"REQ_MODE", "Requested mode", 4, 0, kModeNames, GCU_mode_t_last}};
const TraceField kChangeFields[] = {{"OLD_MODE", "Old mode", 4, 0, kModeNames, GCU_mode_t_last},
                                    {"NEW_MODE", "New mode", 4, 0, kModeNames, GCU_mode_t_last}};
const TraceRow kWrongModeRow{"ArchMsg.Warning.GCU.ConfigValidInWrongMode", "ArchMsg.Warning.ConfigValidInWrongMode",
                             "GCU received CVAL while in wrong mode (No display active)\nDISPLAY GCU received CVAL "
                             "while in wrong mode %{MODE} (No display active)",
                             kModeField, 1};
const TraceRow kInvalidRow{"ArchMsg.Warning.GCU.InvalidModeChangeRequest", "ArchMsg.Warning.InvalidModeChangeRequest",
                           "GCU received invalid mode change request.\nDISPLAY GCU received invalid mode change "
                           "request (from %{CUR_MODE} to %{REQ_MODE})",
                           kRequestFields, 2};
const TraceRow kChangeRow{"ArchMsg.Info.GCU.ModeChange", "ArchMsg.Info.ModeChange",
                          "GCU mode changed.\nDISPLAY GCU mode changed from %{OLD_MODE} to %{NEW_MODE}", kChangeFields,
                          2};

} // namespace

GCU::traceConfigValidInWrongMode_t::traceConfigValidInWrongMode_t() : TableTrace(kWrongModeRow) {}
GCU::traceInvalidModeChangeRequest_t::traceInvalidModeChangeRequest_t() : TableTrace(kInvalidRow) {}
GCU::traceModeChange_t::traceModeChange_t() : TableTrace(kChangeRow) {}

void DisplayPipeline::create(GlobalSharedBlock& shared, GCU& gcu, uint32_t index, uint64_t base,
                             uint32_t numRichLayers, bool split, Quorvel_Top_NMS::LCD_93* display,
                             const std::array<uint32_t, 9>& params) {
    auto l = std::make_unique<LPU>(shared, index, base, numRichLayers, params);
    lpu = l.get();
    lpuBlocks = lpu->blocks();
    children_.push_back(std::move(l));
    // Only 2 gives the second scaler; the layers apply their own rule to the count.
    auto c = std::make_unique<CU>(shared, index, base + 0xC00, numRichLayers == 2 ? 2 : 1);
    cu = c.get();
    cuBlocks = cu->blocks();
    children_.push_back(std::move(c));
    auto d = std::make_unique<DOU>(shared, gcu, index, base + 0x1600, display, split);
    dou = d.get();
    children_.push_back(std::move(d));
}

// Hands ownership to the shared block. The objects themselves do not move, so the raw lpu, cu and
// dou pointers and the block lists stay usable after children_ is emptied.
void DisplayPipeline::addChildren(GlobalSharedBlock& owner) {
    for (auto& child : children_) owner.own(std::move(child));
    children_.clear();
}

void DisplayPipeline::registerTraces(mfw::ComponentTrace& trace) {
    if (lpu) lpu->registerTraces(trace);
    if (cu) cu->registerTraces(trace);
    if (dou) dou->registerTraces(trace);
}

void DisplayPipeline::latchConfig() {
    // The trusted block latches only through a layer linked to it, and the LPU links none.
    for (Header* b : lpuBlocks)
        if (b->type() != kLpuTrusted) b->latchConfig();
    // The CU latches its splitter, scalers and merger itself, then checks the split scenario.
    if (!cuBlocks.empty()) cuBlocks.front()->latchConfig();
    if (dou) dou->latchConfig();
}

void DisplayPipeline::writeBack() {
    if (lpu) lpu->writeBackFrame();
}

void DisplayPipeline::setProtectedMode(bool on) {
    protectedMode = on;
    if (lpu) lpu->setProtectedMode(on);
}

void DisplayPipeline::resetFetch() {
    // The producers found under the layers' and the CU's ids; the CU resets its own sources.
    auto reset = [](Header* b) {
        // An id that resolves to no block is skipped, so an unused input needs no special case
        // here.
        for (const IRegister& id : b->outputIds())
            if (Block_Intf* p = b->lookupId(id.value())) p->resetFetch();
    };
    for (Header* b : lpuBlocks)
        if (b->type() == kLayer) reset(b);
    if (!cuBlocks.empty()) reset(cuBlocks.front());
    if (dou) dou->newFrame();
}

GCU::GCU(GlobalSharedBlock& shared, std::vector<DisplayPipeline>& pipelines, mfw::Signal* irq)
    : BlockComponent("GCU", 0), pipelines_(pipelines), line_(irq), sharedBlock_(&shared) {
    sharedBlock_->registerBlock(this, 0, GlobalSharedBlock::kDpuWindow);
    addTableBank(regs_, 0, kFixed);
    using namespace std::placeholders;
    r(CLEAR).setHandler(std::bind(&GCU::irqClearWritten, this, _1, _2, _3));
    r(STATUS).setHandler(std::bind(&GCU::statusWritten, this, _1, _2, _3));
    r(CONTROL).setHandler(std::bind(&GCU::controlWritten, this, _1, _2, _3));
    // The pipeline list has its final length here; mapped registers never move.
    configValid.reserve(pipelines_.size());
    // addRegister is given the address of each vector element, so the reserve above has to cover
    // the final count: a reallocation during emplace_back would leave the register map pointing at
    // freed memory.
    for (uint32_t i = 0; i < pipelines_.size(); ++i) {
        auto& cval = configValid.emplace_back(0, kReadWrite, "GCU_CONFIG_VALID" + std::to_string(i), "");
        cval.setHandler([this, i](uint32_t v, const pv::TransactionAttributes&, IRegister* self) {
            // Bit 0 is stored before configValidWritten runs, because that method reads the
            // register again rather than taking the written value.
            self->setValue(v & 1);
            configValidWritten(i);
        });
        addRegister(&cval, 0x0D4 + 4 * i);
    }
}

void GCU::irqClearWritten(unsigned int v, const pv::TransactionAttributes&, IRegister*) {
    // Ones in the written value clear raw bits, and the mask keeps only the bits that exist. For
    // example, RAW 0x13 with 0x10 written becomes 0x03.
    r(RAW).setValue(r(RAW).value() & ~v & 0x813);
    irqUpdate();
}

void GCU::statusWritten(unsigned int v, const pv::TransactionAttributes&, IRegister* self) {
    // Software can change only bit 4, the flag configValidWritten raises. Bit 31, bits 9:8 and the
    // mode in bits 2:0 survive whatever is written.
    self->setValue((self->value() & 0x80000307) | (v & 0x10));
}

void GCU::controlWritten(unsigned int v, const pv::TransactionAttributes&, IRegister* self) {
    self->setValue(v & 0x10007);
    // With bit 16 set, the mode bits of the same write are not evaluated; startSoftReset clears
    // them.
    if (self->value() & 0x10000) startSoftReset();
    else evaluateModeRequest();
}

void GCU::registerTraces(mfw::ComponentTrace& trace) {
    traceConfigValidInWrongMode.defineFields();
    traceInvalidModeChangeRequest.defineFields();
    traceModeChange.defineFields();
    for (mfw::EventSourceBase* s : {static_cast<mfw::EventSourceBase*>(&traceConfigValidInWrongMode),
                                    static_cast<mfw::EventSourceBase*>(&traceInvalidModeChangeRequest),
                                    static_cast<mfw::EventSourceBase*>(&traceModeChange)})
        trace.addTraceSource(s);
}

void GCU::reset() {
    for (DisplayPipeline& p : pipelines_) p.resetFetch();
    line_.reset();
    softResetPending_ = false;
}

// Gives a block the function that sets or clears its own bit in GLB_IRQ_STATUS: LPU 1 gets bit 9,
// CU 0 bit 16, DOU 1 bit 25. An unknown type or index gets a function that does nothing, so the
// caller can call it without a test. The function captures this, so the GCU has to outlive its
// users.
std::function<void(bool)> GCU::getGLB_IRQUpdateFunction(uint32_t type, uint32_t index) {
    uint32_t bit = 0;
    if (index < 2 && type == kLpu) bit = 8 + index;
    else if (index < 2 && type == kCu) bit = 16 + index;
    else if (index < 2 && type == kDou) bit = 24 + index;
    else return [](bool) {};
    return [this, bit](bool on) {
        IRegister& g = r(GLB_IRQ_STATUS);
        g.setValue(on ? g.value() | (1u << bit) : g.value() & ~(1u << bit));
        lineStep();
    };
}

void GCU::irqUpdate() {
    const bool pending = updateMaskedStatus(r(RAW), r(MASK), r(IRQ_STATUS), 0x813);
    IRegister& g = r(GLB_IRQ_STATUS);
    // Bit 0 stands for the GCU's own interrupts; the other bits belong to the blocks and must not
    // be disturbed here.
    g.setValue((g.value() & ~1u) | (pending ? 1u : 0u));
    lineStep();
}

void GCU::lineStep() { line_.drive(r(GLB_IRQ_STATUS).value() != 0); }

void GCU::setMode(GCU_mode_t m) {
    // Fired before STATUS changes, so that mode() still gives the old mode. Bit 31 of STATUS is
    // then set for every mode but INACTIVE, and raw bit 4 reports the change.
    traceModeChange.fire(mode(), m);
    IRegister& s = r(STATUS);
    s.setValue((s.value() & 0x7FFFFFF8) | m | (m != INACTIVE ? 0x80000000u : 0u));
    r(RAW).setValue(r(RAW).value() | 0x10);
    irqUpdate();
}

bool GCU::douActive(std::size_t n) const {
    return n < pipelines_.size() && pipelines_[n].dou && pipelines_[n].dou->isActive();
}

// Runs after a CONTROL write and again when an output goes inactive. A branch that returns without
// setMode or a trace is waiting: CONTROL keeps the request, and the next call finds the DOU idle.
void GCU::evaluateModeRequest() {
    const GCU_mode_t cur = mode(), req = GCU_mode_t(r(CONTROL).value() & 7);
    if (cur == req || req >= GCU_mode_t_last) return;
    const bool tbu = cur == TBU_CONNECT || cur == TBU_DISCONNECT;
    auto invalid = [&] { traceInvalidModeChangeRequest.fire(cur, req); };
    switch (req) {
    case INACTIVE:
        if (tbu || (!douActive(0) && !douActive(1))) setMode(INACTIVE);
        return;
    case TBU_CONNECT:
    case TBU_DISCONNECT:
        if (cur != INACTIVE) return invalid();
        // Connecting and disconnecting are passing modes: the GCU enters the requested one,
        // updates bits 9:8 of STATUS and drops back to INACTIVE in the same call, so the mode
        // change is traced twice.
        setMode(req);
        r(STATUS).setValue(req == TBU_CONNECT ? r(STATUS).value() | 0x300 : r(STATUS).value() & ~0x300u);
        setMode(INACTIVE);
        return;
    case DO0_ACTIVE:
    case DO1_ACTIVE: {
        if (cur == INACTIVE) return setMode(req);
        if (cur != DO01_ACTIVE) return invalid();
        // Going from both outputs to one waits for the DOU that is being given up; the one that
        // stays may keep running.
        const std::size_t other = req == DO0_ACTIVE ? 1 : 0;
        if (!douActive(other)) setMode(req);
        return;
    }
    case DO01_ACTIVE:
        if (cur == INACTIVE) return setMode(req);
        if (cur == DO0_ACTIVE && !douActive(1)) return setMode(req);
        if (cur == DO1_ACTIVE && !douActive(0)) return setMode(req);
        if (tbu) invalid();
        return;
    case GCU_mode_t_last:
        return; // never requested: refused above
    }
}

void GCU::configValidWritten(uint32_t index) {
    if (!(configValid[index].value() & 1) || softResetPending_) return;
    const GCU_mode_t m = mode();
    if ((m == DO0_ACTIVE && index == 0) || (m == DO1_ACTIVE && index == 1)) {
        // With a single output active, one config valid covers both pipelines, so each DOU present
        // is started. With both active, a flag starts only its own pipeline.
        for (DisplayPipeline& p : pipelines_)
            if (p.dou) p.dou->start();
    } else if (m == DO01_ACTIVE) {
        if (index < pipelines_.size() && pipelines_[index].dou) pipelines_[index].dou->start();
    } else {
        traceConfigValidInWrongMode.fire(m);
        r(STATUS).setValue(r(STATUS).value() | 0x10);
    }
}

// Applies f to what a config valid index covers: only that pipeline in DO01_ACTIVE, otherwise each
// pipeline in the list. The latch, protected mode, writeback and fetch reset share this rule.
template <class F> void GCU::forSelected(uint32_t index, F f) {
    if (mode() == DO01_ACTIVE) {
        if (index < pipelines_.size()) f(pipelines_[index]);
    } else {
        for (DisplayPipeline& p : pipelines_) f(p);
    }
}

// Returns false and changes nothing if no new configuration is pending. Otherwise the blocks latch
// first, then the flag drops and raw bit 0 or 1 rises, so software that sees the interrupt may
// already write the next configuration.
bool GCU::consumeConfigValid(uint32_t index) {
    if (index >= configValid.size() || !(configValid[index].value() & 1)) return false;
    forSelected(index, [](DisplayPipeline& p) { p.latchConfig(); });
    configValid[index].setValue(0);
    r(RAW).setValue(r(RAW).value() | (1u << index));
    irqUpdate();
    return true;
}

void GCU::applyProtectedMode(uint32_t index, bool flag) {
    forSelected(index, [flag](DisplayPipeline& p) { p.setProtectedMode(flag); });
}

void GCU::flushWriteBack(uint32_t index) {
    forSelected(index, [](DisplayPipeline& p) { p.writeBack(); });
}

void GCU::clearMidFrameConfig(uint32_t index) {
    forSelected(index, [](DisplayPipeline& p) { p.resetFetch(); });
}

void GCU::startSoftReset() {
    // Set before the stop requests, so that from here on config valid writes start nothing and
    // outputInactive leads to softResetCheck instead of a mode change.
    softResetPending_ = true;
    for (DisplayPipeline& p : pipelines_)
        if (p.dou) p.dou->requestStop();
    for (auto& cval : configValid) cval.setValue(0);
    r(STATUS).setValue(r(STATUS).value() & ~7u);
    r(CONTROL).setValue(r(CONTROL).value() & ~7u);
    softResetCheck();
}

// Leaves bit 16 of CONTROL set while a DOU is still active, so software can poll it for the end of
// the reset. With no DOU active the reset ends within the CONTROL write itself.
void GCU::softResetCheck() {
    for (std::size_t n = 0; n < pipelines_.size(); ++n)
        if (douActive(n)) return;
    softResetPending_ = false;
    r(CONTROL).setValue(r(CONTROL).value() & ~0x10000u);
}

void GCU::outputInactive() {
    if (softResetPending_) softResetCheck();
    else evaluateModeRequest();
}

} // namespace DPU_V1
