/*
 * Builds a display processor with two pipelines and presents it as a simulated component with two
 * register windows, memory masters, interrupt lines and traces. A bus access enters through one
 * window's slave, is checked for width and alignment, finds its block by 512-byte page and then
 * its register in that block, and each lookup ends in exactly one trace. While the unit is held in
 * reset, reads give zero and writes are dropped. The block tree has to exist before the component
 * shell, which takes its register list from it. Masters and scheduler threads are set up later, in
 * initCode.
 */
#include "dpu/w39.h"

#include "dpu/adu.h"
#include "dpu/cu.h"
#include "dpu/lpu.h"

#include <cstdio>
#include <set>
#include <sstream>

#include "gen/component_factory.h"
#include "mfw/analytics.h"
#include "mfw/component_trace.h"
#include "mfw/parameters.h"
#include "mfw/scheduler_access.h"
#include "pv/bus_factories.h"
#include "pv/bus_slave.h"

namespace DPU_V1 {

namespace {

// A parameter as the framework reads a 32-bit word ("true" is 1, else a number with its C prefix);
// absent, the described default. The described range is the front end's check, not applied again.
uint32_t getUInt32ParameterByName(const mfw::Params& p, const char* name) {
    uint32_t v = uint32_t(gen::describedParameter("W39", mfw::Params{}, name));
    ParameterEntry(p, name).getUInt32(v);
    return v;
}

// The position of a name in its row is the index of its value in lpuParams_[n], which the pipeline
// receives as a bare array. Reordering a row therefore hands values to the wrong use without any
// error.
const char* const kLpuParamNames[2][9] = {
    {"lpu0_prot_nsaid", "lpu0_nprot_nsaid", "lpu0_l0_s1_sid", "lpu0_l1_s1_sid", "lpu0_l2_s1_sid", "lpu0_l3_s1_sid",
     "lpu0_wr_s1_sid", "lpu0_prot_s2_sid", "lpu0_nprot_s2_sid"},
    {"lpu1_prot_nsaid", "lpu1_nprot_nsaid", "lpu1_l0_s1_sid", "lpu1_l1_s1_sid", "lpu1_l2_s1_sid", "lpu1_l3_s1_sid",
     "lpu1_wr_s1_sid", "lpu1_prot_s2_sid", "lpu1_nprot_s2_sid"}};
// Positions matter here too: the ADU gets aduParams_ as a plain array in this order.
const char* const kAduParamNames[6] = {"adu_prot_nsaid", "adu_nprot_nsaid", "adu_rd_s1_sid",
                                       "adu_wr_s1_sid",  "adu_prot_s2_sid", "adu_nprot_s2_sid"};

// The numbers are the width in bytes and, for strings, the length, so REG_NAME with width 0 is a
// string of length 40. The fields must stay in the order of the arguments passed to fire().
const TraceField kReadFields[] = {{"OFFSET", "Register access offset", 8},
                                  {"VALUE", "Value returned.", 4},
                                  {"REG_NAME", "Name of the register being read.", 0, 40}};
const TraceField kReadInResetFields[] = {{"OFFSET", "Register access offset", 8}};
const TraceField kIgnoredReadFields[] = {{"OFFSET", "Access offset", 8}};
const TraceField kReadWOFields[] = {{"OFFSET", "Access offset", 8}, {"NAME", "Register name", 0, 40}};
const TraceField kWriteFields[] = {{"OFFSET", "Register access offset", 8},
                                   {"VALUE", "Value written.", 4},
                                   {"REG_NAME", "Name of the register being written.", 0, 40}};
const TraceField kWriteInResetFields[] = {{"OFFSET", "Register access offset", 8}, {"VALUE", "Value written.", 4}};
const TraceField kIgnoredWriteFields[] = {{"OFFSET", "Access offset", 8},
                                          {"DATA", "The data written to the address", 4}};
// NAME has length 32 here where the other name fields have 40, which is why this source is built
// on ShortNamedValueTrace.
const TraceField kWriteROFields[] = {{"OFFSET", "Access offset", 8},
                                     {"DATA", "The data written to the address", 4},
                                     {"NAME", "Register name", 0, 32}};

// With a null first member, describeTrace uses the second only when the source has no name yet.
// The closing number is the count of fields and must match the array, because describeTrace
// indexes by it.
const TraceRow kRegisterReadRow{nullptr, "ArchMsg.Info.RegisterRead",
                                "Register read.\nDISPLAY Register read of %{REG_NAME} at %{OFFSET}, returns %{VALUE}",
                                kReadFields, 3};
const TraceRow kReadInResetRow{nullptr, "ArchMsg.Error.ReadInReset",
                               "Register read during reset.\nDISPLAY Read at %{OFFSET} attempted during reset. Read as "
                               "zero",
                               kReadInResetFields, 1};
const TraceRow kIgnoredReadRow{nullptr, "ArchMsg.Error.IgnoredRead",
                               "Register read in reserved area.\nDISPLAY Read of %{OFFSET} attempted, ignored: reserved "
                               "area.",
                               kIgnoredReadFields, 1};
const TraceRow kReadWORow{nullptr, "ArchMsg.Error.ReadFromWriteOnlyRegister",
                          "Register read of write only register.\nDISPLAY Read of %{NAME} at %{OFFSET} attempted, "
                          "ignored: write-only register.",
                          kReadWOFields, 2};
const TraceRow kWriteRow{nullptr, "ArchMsg.Info.RegisterWrite",
                         "Register write.\nDISPLAY Write of %{REG_NAME} at %{OFFSET} to %{VALUE}", kWriteFields, 3};
const TraceRow kWriteInResetRow{nullptr, "ArchMsg.Error.WriteInReset",
                                "Register write during reset.\nDISPLAY Write of value %{VALUE} at %{OFFSET} attempted "
                                "during reset",
                                kWriteInResetFields, 2};
const TraceRow kIgnoredWriteRow{nullptr, "ArchMsg.Error.IgnoredWrite",
                                "Register write in reserved area.\nDISPLAY Write of value %{DATA} at %{OFFSET} "
                                "attempted, ignored: reserved area.",
                                kIgnoredWriteFields, 2};
const TraceRow kWriteRORow{nullptr, "ArchMsg.Error.WriteToReadOnlyRegister",
                           "Register write of read only register.\nDISPLAY Write of value %{DATA} to %{NAME} at "
                           "%{OFFSET} attempted, ignored: read-only register.",
                           kWriteROFields, 3};

} // namespace


// A new source has to be listed here to be published, and also needs its defineFields() call in
// registerAllTraces. The pointers are valid only as long as the Traces object lives.
std::vector<mfw::EventSourceBase*> W39Tree::Traces::all() {
    return {&registerRead, &readInReset, &ignoredRead, &readFromWriteOnly, &write, &writeInReset, &ignoredWrite,
            &writeToReadOnly};
}

W39Tree::W39Tree(const std::string& name, const mfw::Params& params)
    : shared_(name, 0x4000), pipelines_(2), traces_(std::make_unique<Traces>()) {
    // The parameter words are read before any block is built, because the ADU and the pipelines
    // take them in their constructors.
    numRichLayers_ = getUInt32ParameterByName(params, "num_rich_layers");
    displaySplit_ = getUInt32ParameterByName(params, "display_split_en");
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 9; ++i) lpuParams_[n][i] = getUInt32ParameterByName(params, kLpuParamNames[n][i]);
    for (int i = 0; i < 6; ++i) aduParams_[i] = getUInt32ParameterByName(params, kAduParamNames[i]);

    // The GCU comes first since shared_ and both pipelines are given it. shared_ takes over each
    // block, so gcu_ and adu_ are plain pointers that must not be deleted here.
    gcu_ = shared_.own(std::make_unique<GCU>(shared_, pipelines_, &irq0_));
    shared_.setGcu(gcu_);
    adu_ = shared_.own(std::make_unique<ADU>(shared_, aduParams_, &irq1_));
    shared_.own(std::make_unique<ReservedBlock>(shared_, 0x2000));
    shared_.own(std::make_unique<Peripherals>(shared_, 0xFE00));
    // Filled before the pipelines are built, so the whole table is available while their blocks
    // are being constructed.
    fillValidInputs();
    buildPipeline(0, 0x200);
    buildPipeline(1, 0x2200);
}

W39Tree::~W39Tree() = default;

// Reports the words exactly as read at construction, even where a block uses them in reduced form:
// 2 general ones, 2 x 9 for the LPUs and 6 for the ADU make 26 entries. The W39 constructor feeds
// them back to the shell.
std::vector<std::pair<const char*, uint32_t>> W39Tree::builtParameters() const {
    std::vector<std::pair<const char*, uint32_t>> out{{"num_rich_layers", numRichLayers_},
                                                      {"display_split_en", displaySplit_}};
    for (int n = 0; n < 2; ++n)
        for (int i = 0; i < 9; ++i) out.emplace_back(kLpuParamNames[n][i], lpuParams_[n][i]);
    for (int i = 0; i < 6; ++i) out.emplace_back(kAduParamNames[i], aduParams_[i]);
    return out;
}

// The header belongs to shared_; the caller gets a pointer for use, not for deletion.
Header* W39Tree::addHeader(const std::string& name, uint64_t base, uint32_t type, uint32_t in, uint32_t out) {
    return shared_.own(std::make_unique<Header>(shared_, name, base, type, in, out));
}

void W39Tree::fillValidInputs() {
    struct Row {
        int32_t type;
        uint32_t instance;
        std::vector<int32_t> ids;
    };
    // The first two numbers form the key and the list holds the ids accepted there: type 17,
    // instance 0 accepts 0x200, 0x2100, 0x2110 and 0x2200. Type 33 has four instances, the others
    // two.
    const Row rows[] = {
        {2, 0, {0x1000, 0x1010, 0x1020, 0x1030, 0x210, 0x2100, 0x2110, 0x2200}},
        {2, 1, {0x1040, 0x1050, 0x1060, 0x1070, 0x200, 0x2120, 0x2130, 0x2210}},
        {17, 0, {0x200, 0x2100, 0x2110, 0x2200}},
        {17, 1, {0x210, 0x2120, 0x2130, 0x2210}},
        {32, 0, {0x200}},
        {32, 1, {0x210}},
        {33, 0, {0x1000, 0x1010, 0x200, 0x2000}},
        {33, 1, {0x1020, 0x1030, 0x200, 0x2001}},
        {33, 2, {0x1040, 0x1050, 0x210, 0x2010}},
        {33, 3, {0x1060, 0x1070, 0x210, 0x2011}},
        {34, 0, {0x2100, 0x2110}},
        {34, 1, {0x2120, 0x2130}},
        {48, 0, {0x200, 0x2100, 0x2110, 0x2200, 0x3010}},
        {48, 1, {0x210, 0x2120, 0x2130, 0x2210, 0x3000}},
    };
    for (const Row& r : rows) shared_.validInputTable().emplace(std::make_pair(r.type, r.instance), r.ids);
}

void W39Tree::buildPipeline(uint32_t n, uint64_t base) {
    DisplayPipeline& p = pipelines_[n];
    // A nonzero split word becomes true, so 2 builds the same pipeline as 1 while builtParameters
    // still reports 2. The pipeline is given the address of display_[n], so that port must stay
    // where it is.
    p.create(shared_, *gcu_, n, base, numRichLayers_, displaySplit_ != 0, &display_[n], lpuParams_[n]);
    p.addChildren(shared_);
}

// The order of the checks decides which trace fires: reset first, then an offset with no register,
// then a write-only register. Each refusal returns 0 without calling the register's read().
uint32_t W39Tree::readRegister(uint64_t offset, Window w) {
    if (inReset_) {
        traces_->readInReset.fire(offset);
        return 0;
    }
    // The window selects the directory, so which offsets resolve depends on the slave the access
    // came through.
    const BlockDirectory& dir = *shared_.blockDirectory(w);
    // Blocks are keyed by their 512-byte base, but findRegister takes the full offset: 0x82D4 is
    // looked up under 0x8200 and then searched for as 0x82D4.
    const auto it = dir.find(offset & ~uint64_t(0x1FF));
    IRegister* r = it == dir.end() ? nullptr : it->second->findRegister(offset);
    if (!r) {
        traces_->ignoredRead.fire(offset);
        return 0;
    }
    if (!r->isReadable()) {
        traces_->readFromWriteOnly.fire(offset, r->nameText().c_str());
        return 0;
    }
    // Read once, with the same value going to the trace and the caller, so a register that acts on
    // being read does so only once per access.
    const uint32_t v = r->read();
    traces_->registerRead.fire(offset, v, r->nameText().c_str());
    return v;
}

// Makes the same checks in the same order as readRegister, and a refused write leaves the register
// untouched.
void W39Tree::writeRegister(uint64_t offset, uint32_t value, const pv::TransactionAttributes& a, Window w) {
    if (inReset_) {
        traces_->writeInReset.fire(offset, value);
        return;
    }
    const BlockDirectory& dir = *shared_.blockDirectory(w);
    const auto it = dir.find(offset & ~uint64_t(0x1FF));
    IRegister* r = it == dir.end() ? nullptr : it->second->findRegister(offset);
    if (!r) {
        traces_->ignoredWrite.fire(offset, value);
        return;
    }
    if (!r->isWritable()) {
        traces_->writeToReadOnly.fire(offset, value, r->nameText().c_str());
        return;
    }
    // The handler runs before the trace, so whatever the write sets off in the same call, even a
    // whole ADU frame when no thread is attached, comes first. The trace shows the value sent, not
    // the value kept: 0x12000 written to an idle ADU's control register is traced as such but
    // reads back as 0x2000.
    r->write(value, a);
    traces_->write.fire(offset, value, r->nameText().c_str());
}

void W39Tree::resetBlocks() {
    // Registers go back to their reset values first, and only then do the ADU and GCU reset their
    // own state. An interrupt line found set is forgotten, not driven low, so listeners see no
    // Clear.
    for (auto& e : *shared_.blockDirectory(kCombinedWindow)) e.second->resetRegisters();
    adu_->reset();
    gcu_->reset();
}

// Blocks are reset when the signal becomes Set; Clear only opens the registers again. Repeated
// levels are dropped, so Set, Set, Clear resets the blocks once.
void W39Tree::resetSignalChanged(mfw::Signal::State state) {
    if (state == lastResetLevel_) return;
    lastResetLevel_ = state;
    if (state != mfw::Signal::Set) {
        inReset_ = false;
        return;
    }
    // Whoever set inReset_ has also called resetBlocks, or is doing so now, so a second pass is
    // not needed.
    if (inReset_) return;
    inReset_ = true;
    resetBlocks();
}

// Acts as a pulse: it leaves the unit out of reset even if the signal is still Set.
// lastResetLevel_ is not touched, so in that case the signal has to go through Clear before
// another Set counts.
void W39Tree::resetBehaviour() {
    if (!inReset_) {
        // Set before the blocks are reset, so register accesses arriving in the middle are
        // refused.
        inReset_ = true;
        resetBlocks();
    }
    inReset_ = false;
}

// Runs in the W39 constructor's initialiser list to supply the shell's registers, so it may use
// nothing but W39Tree's own state.
std::vector<gen::ShellRegister> W39Tree::debugView() const {
    std::vector<gen::ShellRegister> out;
    // The cast is needed because blockDirectory() cannot be called on a const object; the loop
    // itself changes nothing.
    for (const auto& e : *const_cast<GlobalSharedBlock&>(shared_).blockDirectory(kCombinedWindow)) {
        for (const auto& reg : e.second->registers()) {
            const IRegister& r = *reg.second;
            // The debug view's codes: 0 read-write, 1 read-only, 2 write-only.
            const uint32_t access = r.isReadable() && r.isWritable() ? 0 : r.isReadable() ? 1 : 2;
            // The block's name serves as the register group. createDebugObject counts distinct
            // groups, so two blocks with the same name would count as one.
            out.push_back({r.nameText().c_str(), uint32_t(reg.first), 32, r.descriptionText().c_str(), access,
                           e.second->name().c_str()});
        }
    }
    return out;
}

std::string W39Tree::headerListing() const {
    std::ostringstream s;
    // The longest piece formatted here, BLOCK_INFO with PIPELINE_INFO, takes at most 47 characters
    // with two full 32-bit values. Names have no such bound and go straight to the stream.
    char buf[64];
    for (const auto& e : *const_cast<GlobalSharedBlock&>(shared_).blockDirectory(kCombinedWindow)) {
        // Blocks of other kinds share the directory and are left out of the listing.
        const Header* h = dynamic_cast<const Header*>(e.second);
        if (!h) continue;
        std::snprintf(buf, sizeof buf, "0x%05llx ", static_cast<unsigned long long>(e.first));
        s << buf << h->name();
        std::snprintf(buf, sizeof buf, " BLOCK_INFO=0x%05x PIPELINE_INFO=0x%03x", h->blockInfo().value(),
                      h->pipelineInfo().value());
        s << buf;
        for (std::size_t i = 0; i < h->validInputs().size(); ++i) {
            std::snprintf(buf, sizeof buf, " VALID_INPUT_ID%zu=0x%04x", i, h->validInputs()[i].value());
            s << buf;
        }
        for (std::size_t i = 0; i < h->outputIds().size(); ++i) {
            std::snprintf(buf, sizeof buf, " OUTPUT_ID%zu=0x%04x", i, h->outputIds()[i].value());
            s << buf;
        }
        s << "\n";
    }
    return s.str();
}

void W39Tree::registerAllTraces(mfw::ComponentTrace& trace) {
    traces_->registerRead.defineFields();
    traces_->readInReset.defineFields();
    traces_->ignoredRead.defineFields();
    traces_->readFromWriteOnly.defineFields();
    traces_->write.defineFields();
    traces_->writeInReset.defineFields();
    traces_->ignoredWrite.defineFields();
    traces_->writeToReadOnly.defineFields();
    // Sources are added only after their fields are defined, so the component trace never receives
    // one that is still incomplete.
    for (mfw::EventSourceBase* s : traces_->all()) trace.addTraceSource(s);
    for (DisplayPipeline& p : pipelines_) p.registerTraces(trace);
    shared_.registerTraces(trace);
    gcu_->registerTraces(trace);
    adu_->registerTraces(trace);
}

namespace {

// A window slave with the bus framework's defaults: it covers the whole address range, so an
// offset past the blocks reaches no register instead of wrapping onto one.
pv::BusSlave* makeWindowSlave(const std::string& name, mfw::SimulationContext* context) {
    mfw::QZSComponentFactory* factory = pv::makeBusSlaveFactory();
    mfw::ComponentBase* slave = factory->instantiate(name, context, mfw::Params{});
    // The factory is needed for this one slave only. The slave outlives it and passes to the
    // caller, which hands it to adoptChild.
    factory->release();
    return static_cast<pv::BusSlave*>(slave);
}

gen::ShellProperties w39Properties() {
    gen::ShellProperties p;
    p.componentName = "W39";
    return p;
}

} // namespace

// The usage record goes to the engine, which publishes "$analytics"; the component has none.
W39UsageRecord::W39UsageRecord(mfw::SimulationContext* context) {
    mfw::sendAnalyticsRecord(context ? context->getSimulationEngine() : nullptr, "QevIP", "W39");
}

} // namespace DPU_V1

namespace W39 {

using namespace DPU_V1;

// The base class fixes the arguments of fire(), so it must agree with the row: OffsetTrace for one
// field, ValueTrace for offset and value, NamedTrace for offset and name, the NamedValue forms for
// all three.
W39::traceRegisterRead_t::traceRegisterRead_t() : NamedValueTrace(kRegisterReadRow) {}
W39::traceReadInReset_t::traceReadInReset_t() : OffsetTrace(kReadInResetRow) {}
W39::traceIgnoredRead_t::traceIgnoredRead_t() : OffsetTrace(kIgnoredReadRow) {}
W39::traceReadFromWriteOnlyRegister_t::traceReadFromWriteOnlyRegister_t() : NamedTrace(kReadWORow) {}
W39::traceWrite_t::traceWrite_t() : NamedValueTrace(kWriteRow) {}
W39::traceWriteInReset_t::traceWriteInReset_t() : ValueTrace(kWriteInResetRow) {}
W39::traceIgnoredWrite_t::traceIgnoredWrite_t() : ValueTrace(kIgnoredWriteRow) {}
W39::traceWriteToReadOnlyRegister_t::traceWriteToReadOnlyRegister_t() : ShortNamedValueTrace(kWriteRORow) {}

// W39Tree has to be constructed before ComponentShell, because debugView() walks the finished
// blocks to produce the shell's register list.
W39::W39(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : W39UsageRecord(context), W39Tree(name, params),
      gen::ComponentShell("W39", name, context, params, w39Properties(), debugView()) {
    // The debug view shows the blocks' registers only.
    omitExtendedFeaturesRegister();
    // The blocks refuse a read of a write-only register and a write of a read-only one with their
    // traces, for the debugger as for the bus.
    debugAnswersAccessKinds();
    aduSlave_ = static_cast<pv::BusSlave*>(
        adoptChild("apb_slave_adu", makeWindowSlave(makeScopedName("apb_slave_adu"), context)));
    dpuSlave_ = static_cast<pv::BusSlave*>(
        adoptChild("apb_slave_dpu", makeWindowSlave(makeScopedName("apb_slave_dpu"), context)));
    finishControl();
    // Debug accesses share the handlers of normal ones, so through these ports a debug read also
    // fires traces, is refused in reset and has the register's side effects.
    aduDevice_.read.bindFunction([this](pv::ReadTransaction tx) { return aduRead(tx); });
    aduDevice_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return aduRead(tx); });
    aduDevice_.write.bindFunction([this](pv::WriteTransaction tx) { return aduWrite(tx); });
    aduDevice_.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return aduWrite(tx); });
    dpuDevice_.read.bindFunction([this](pv::ReadTransaction tx) { return dpuRead(tx); });
    dpuDevice_.debugRead.bindFunction([this](pv::ReadTransaction tx) { return dpuRead(tx); });
    dpuDevice_.write.bindFunction([this](pv::WriteTransaction tx) { return dpuWrite(tx); });
    dpuDevice_.debugWrite.bindFunction([this](pv::WriteTransaction tx) { return dpuWrite(tx); });
    reset_.setValue.bindFunction([this](mfw::Signal::State s) { resetSignalChanged(s); });

    publishPort("apb_pvbus_s_adu", &aduBus_);
    publishPort("apb_pvbus_s_dpu", &dpuBus_);
    publishPort("axi_pvbus_adu_m", &aduMaster_);
    publishPort("axi_pvbus_lpu_m[0]", &lpuMaster_[0]);
    publishPort("axi_pvbus_lpu_m[1]", &lpuMaster_[1]);
    publishPort("pvbus_tbu_s[0]", &tbuSlave_[0]);
    publishPort("pvbus_tbu_s[1]", &tbuSlave_[1]);
    publishPort("pvbus_tbu_m[0]", &tbuMaster_[0]);
    publishPort("pvbus_tbu_m[1]", &tbuMaster_[1]);
    publishPort("display[0]", &display_[0]);
    publishPort("display[1]", &display_[1]);
    publishPort("reset_signal", &reset_);
    publishPort("pixelclock_in[0]", &pixelClock_[0]);
    publishPort("pixelclock_in[1]", &pixelClock_[1]);
    // The interrupt and display ports belong to the tree, whose blocks were given their addresses
    // at construction; publishing only makes them reachable by name.
    publishPort("irq0_gcu_out", &irq0_);
    publishPort("irq1_adu_out", &irq1_);

    // An access runs from the published port through the slave to the device, whose handlers were
    // bound above.
    aduBus_.connectTo(aduSlave_->pvbus_s);
    aduSlave_->device.connectTo(aduDevice_);
    dpuBus_.connectTo(dpuSlave_->pvbus_s);
    dpuSlave_->device.connectTo(dpuDevice_);
    // Translated traffic coming back from the translation unit leaves through LPU n's memory master.
    for (uint32_t n = 0; n < 2; ++n) tbuSlave_[n].connectTo(lpuMaster_[n]);
    // The LPUs and the ADU learn their masters here, but those are initialised only in initCode,
    // so frames have to wait until then.
    for (uint32_t n = 0; n < 2; ++n) pipelines()[n].lpu->setPorts(&lpuMaster_[n], &tbuMaster_[n]);
    adu().setPort(&aduMaster_);
    reapplyParameters();
    // A debugger reads back the words the blocks were built from, also those outside the
    // described ranges that the shell's own reading would have clamped.
    for (const auto& [name, value] : builtParameters()) {
        // Comes after reapplyParameters so that these words are the ones that remain: 300 for
        // adu_rd_s1_sid reads back as 300. Widening from an unsigned word keeps 0xFFFFFFFF at
        // 4294967295 instead of turning it into -1.
        const int64_t v = value;
        parameter_write_func(parameter_name_to_id(name), &v);
    }
    // The debug view and the trace sources exist from construction on.
    createDebugObjectNow();
    // Without a debug object there is no component trace to attach to, so the sources stay
    // undefined and unpublished.
    if (mfw::HUVEBase* huve = debugObject()) registerAllTraces(huve->componentTrace());
}

W39::~W39() = default;

// May be called more than once: each flag lets its part run a single time, while forwardInit() is
// repeated on every call.
void W39::initCode() {
    forwardInit();
    if (!mastersReady_) {
        mastersReady_ = true;
        aduMaster_.initialiseWithoutLogger(0, "axi_pvbus_adu_m", nullptr, &noSnoops_);
        for (uint32_t n = 0; n < 2; ++n) {
            lpuMaster_[n].initialiseWithoutLogger(n, "axi_pvbus_lpu_m", nullptr, &noSnoops_);
            tbuMaster_[n].initialiseWithoutLogger(n, "pvbus_tbu_m", nullptr, &noSnoops_);
        }
    }
    // Without a context or global interface the flag stays clear, so a later call can still start
    // the threads.
    if (!threadsStarted_ && context() && context()->getGlobalInterface()) {
        // Set before the lookups, so a scheduler that is not found now is not looked for again.
        threadsStarted_ = true;
        // Each thread looks the scheduler up for itself, so a failure names the thread and its unit.
        const std::string owner = getHierarchicalName();
        for (uint32_t n = 0; n < 2; ++n) {
            DOU& dou = *pipelines()[n].dou;
            const std::string label = SimpleThread::lookupLabel(dou.threadUnit(), DOU::kThreadName);
            // With no scheduler the DOU is simply left unattached. The label carries the unit's
            // name, which tells the two pipelines' threads apart in a failure.
            if (auto* scheduler = mfw::obtainSchedulerInterface(context(), DOU::kThreadName, label.c_str()))
                dou.attachScheduler(scheduler, owner, context(), &pixelClock_[n]);
        }
        const std::string label = SimpleThread::lookupLabel(adu().threadUnit(), ADU::kThreadName);
        // An ADU left without a scheduler still works: the configuration-valid write then runs the
        // frame before it returns. With a thread, two such writes before it wakes give one frame,
        // using the second configuration.
        if (auto* scheduler = mfw::obtainSchedulerInterface(context(), ADU::kThreadName, label.c_str()))
            adu().attachScheduler(scheduler);
    }
}

namespace {
const gen::HUVETraits& w39Traits() {
    // The function returns a reference, so the fallback must be static. It is used only when
    // findHUVETraits knows no entry for the name.
    static const gen::HUVETraits traits{"W39", "0.11.34", 0, 0xFFFFFFFFu};
    const gen::HUVETraits* listed = gen::findHUVETraits("W39");
    return listed ? *listed : traits;
}
} // namespace

W39_HUVE::W39_HUVE(W39& owner, mfw::SimulationContext* context)
    : gen::GeneratedHUVE(w39Traits(), &owner, context), dpu_(owner) {}

// Reports success whatever happens to the access, so a debugger sees a refused read as a value and
// not as an error.
int W39_HUVE::readRegisterHook(uint32_t offset, uint32_t& value) {
    value = dpu_.debugRead(offset);
    return 0;
}

int W39_HUVE::writeRegisterHook(uint32_t offset, uint32_t value) {
    dpu_.debugWrite(offset, value);
    return 0;
}

uint32_t W39::registerRead(uint32_t address) {
    uint32_t v = 0;
    // Both branches end in debugRead(). The direct one serves when there is no debug object yet or
    // it is of another type.
    if (auto* huve = dynamic_cast<W39_HUVE*>(debugObject())) huve->readRegisterHook(address, v);
    else v = debugRead(address);
    return v;
}

void W39::registerWrite(uint32_t address, uint32_t value) {
    if (auto* huve = dynamic_cast<W39_HUVE*>(debugObject())) huve->writeRegisterHook(address, value);
    else debugWrite(address, value);
}

std::unique_ptr<mfw::HUVEBase> W39::createDebugObject() {
    std::unique_ptr<mfw::HUVEBase> huve = std::make_unique<W39_HUVE>(*this, context());
    std::set<std::string> groups;
    // The set removes repeats, since every register carries the name of its block: ten registers
    // in one block add one group.
    for (const gen::ShellRegister& r : debugRegisters()) groups.insert(r.group);
    const uint32_t count = uint32_t(groups.size());
    // The count is captured by value because the callback stays bound after this function's locals
    // are gone.
    huve->userImplementationPort().HUVEModifyTargetFeatures.bindFunction([count](vrtapi::HUVETargetFeatures_t* f) {
        f->nrRegisterGroups = count;
        // No extended-target-features register.
        f->nExtendedTargetFeaturesRegNumValid = false;
        f->nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
        return vrtapi::HUVE_STATUS_OK;
    });
    return huve;
}

// The processor's own blocks are reset before the reset is passed on, and in the same way for
// every level.
void W39::resetCode(int level) {
    resetBehaviour();
    forwardReset(level);
}

// These four differ only in the window they pass on, which is how the shared code knows which
// slave was used.
pv::Tx_Result W39::aduRead(pv::ReadTransaction tx) { return windowRead(tx, kAduWindow); }
pv::Tx_Result W39::dpuRead(pv::ReadTransaction tx) { return windowRead(tx, kDpuWindow); }
pv::Tx_Result W39::aduWrite(pv::WriteTransaction tx) { return windowWrite(tx, kAduWindow); }
pv::Tx_Result W39::dpuWrite(pv::WriteTransaction tx) { return windowWrite(tx, kDpuWindow); }

pv::Tx_Result W39::windowRead(pv::ReadTransaction tx, Window w) {
    // Only aligned 4-byte beats are accepted. An 8-byte beat, or address 0x82D6, aborts before the
    // lookup, so no trace fires and no register is touched.
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3) != 0) return pv::Tx_Result::ABORT;
    const uint32_t v = readRegister(tx.getAddress(), w);
    tx.setData(&v, 4);
    // The result is OK even when readRegister refused the access: a master reading a reserved
    // offset gets 0 and no bus error, and only the trace tells the difference.
    return pv::Tx_Result::OK;
}

pv::Tx_Result W39::windowWrite(pv::WriteTransaction tx, Window w) {
    if (tx.getBeatBytes() != 4 || (tx.getAddress() & 3) != 0) return pv::Tx_Result::ABORT;
    uint32_t v = 0;
    tx.getData(&v, 4);
    // The attributes travel with the value because register handlers take them. A write dropped
    // for reset, a reserved offset or a read-only register still completes with OK.
    writeRegister(tx.getAddress(), v, *tx.getAttributes(), w);
    return pv::Tx_Result::OK;
}

} // namespace W39

namespace {

// The display processor's factory; a debugger names it so.
class W39ComponentFactory : public gen::ComponentFactoryClass<::W39::W39> {
public:
    W39ComponentFactory() : gen::ComponentFactoryClass<::W39::W39>("W39") {}
};

} // namespace

// Each call makes a new factory and leaves its release to the caller.
mfw::ComponentFactory* makeW39ComponentFactory() { return new W39ComponentFactory(); }

// Constructing this object during static initialisation is what registers the factory, so the
// component can be found by name without other code referring to this object.
static gen::ComponentFactoryRegistration gen_factory_registration_W39("W39", &makeW39ComponentFactory);
