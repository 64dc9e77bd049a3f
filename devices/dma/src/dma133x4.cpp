#include "dma/dma133x4.h"

#include <algorithm>

#include "connection_runner.h"
#include "gen/component_factory.h"
#include "mfw/component_trace.h"
#include "mfw/huve_base.h"
#include "pv/remap.h"
#include "vqm/list_parsers.h"

namespace dma {

uint64_t extendedId(uint64_t streamId, bool hasSubstream, uint64_t substreamId, bool secure) {
    uint64_t v = streamId & 0xFFFFFFFFull;
    if (hasSubstream) v |= (substreamId & 0xFFFFFull) << 32 | uint64_t(1) << 62;
    if (secure) v |= uint64_t(1) << 63;
    return v;
}

bool parseStreamList(const std::string& text, std::vector<StreamItem>& items, std::size_t& fault) {
    std::vector<RangeListEntry> entries;
    std::size_t stop = ParseNumberPairList(text, ':', entries);
    // A comma followed only by blanks ends the stream list normally.
    if (stop != std::string::npos && stop > 0 && text[stop - 1] == ',' &&
        text.find_first_not_of(" \t\n", stop) == std::string::npos)
        stop = std::string::npos;
    items.clear();
    if (stop != std::string::npos) {
        fault = stop;
        return false;
    }
    for (const RangeListEntry& e : entries) items.push_back({e.low, e.hasHigh, e.high});
    return true;
}

} // namespace dma

namespace Quorvel_Top_NMS {

namespace {

using qzs_kd133::TraceFieldRow;
using qzs_kd133::TraceSourceRow;

const TraceFieldRow kDmaNumber = {"dma_number", "Which DMA controller is trying to send the interrupt", 0, 4, nullptr};
const TraceFieldRow kValue = {"value", "The value of the interrupt line.", 2, 1, nullptr};
const TraceFieldRow kId = {"interrupt_id", "The actual interrupt id.", 0, 4, nullptr};

const TraceSourceRow kInterrupt = {
    "interrupt", "A DMA engine is trying to send an interrupt.",
    {kDmaNumber,
     {"interrupt_id_base",
      "The base interrupt number that interrupts from this DMA controller is configured\nfor by the parameter "
      "dmac<N>_intack_id_base.",
      0, 4, nullptr},
     kId, kValue}};
const TraceSourceRow kInterruptLost = {
    "interrupt_lost",
    "A DMA engine is trying to send an interrupt, but the interrupt was lost as the\nparameter dmac<N>_intack_id_base "
    "was set to 0.",
    {kDmaNumber, {"interrupt_index", "Which interrupt from the DMA controller.", 0, 4, nullptr}, kValue}};
const TraceSourceRow kInterruptMaster = {
    "interrupt_master",
    "A DMA engine is trying to send a master interrupt (usually in response to an\nundefined instruction or error).",
    {kDmaNumber,
     {"interrupt_id_base",
      "The base interrupt number of the masters interrupts are configured\nfor by the parameter "
      "master_dmac_intack_id_base.",
      0, 4, nullptr},
     kId, kValue}};
const TraceSourceRow kInterruptMasterLost = {
    "interrupt_master_lost",
    "A DMA engine is trying to send a master interrupt (usually in response to an\nundefined instruction or error), "
    "but the interrupt has been lost as parameter\nmaster_dmac_intack_id_base has not been set.",
    {kDmaNumber, kValue}};

const char* const kBases[5] = {"dmac0_intack_id_base", "dmac1_intack_id_base", "dmac2_intack_id_base",
                               "dmac3_intack_id_base", "master_dmac_intack_id_base"};

gen::ShellProperties compositionProperties() {
    gen::ShellProperties p;
    p.componentName = "DMA133x4";
    return p;
}

// "name[index]" with index below `count`; -1 otherwise.
int indexOf(const std::string& name, const std::string& base, unsigned count) {
    if (name.size() < base.size() + 3 || name.compare(0, base.size(), base) != 0 || name[base.size()] != '[' ||
        name.back() != ']')
        return -1;
    const std::string digits = name.substr(base.size() + 1, name.size() - base.size() - 2);
    if (digits.empty() || digits.size() > 3 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    const unsigned v = unsigned(std::stoul(digits));
    return v < count ? int(v) : -1;
}

} // namespace

Component__DMA133x4::Component__DMA133x4(const char* name, mfw::SimulationContext* context,
                                         const mfw::Params& params)
    : gen::ComponentShell("DMA133x4", name, context, params, compositionProperties()),
      interrupt_(kInterrupt), interrupt_lost_(kInterruptLost), interrupt_master_(kInterruptMaster),
      interrupt_master_lost_(kInterruptMasterLost) {
    for (unsigned n = 0; n < kControllers; ++n) {
        createChild("dmac" + std::to_string(n));
        createChild("label" + std::to_string(n));
    }
    createChild("decoder");
    for (unsigned k = 0; k < child_control.size(); ++k) {
        const std::string child = k + 1 == child_control.size() ? std::string("decoder")
                                  : (k % 2 ? "label" : "dmac") + std::to_string(k / 2);
        useChildControlPort(child, child_control[k]);
    }
    finishControl();
    handDebugTablesBy(gen::ComponentShell::DebugTablesHandOver::defineDebugInterface);
    for (unsigned k = 0; k < kControllers; ++k) {
        label_control[k].remap.bindFunction([this, k](pv::RemapRequest& r) { return labelTransaction(k, r); });
        for (unsigned j = 0; j < kLines; ++j)
            dmac_irq_in[k][j].setValue.bindFunction(
                [this, k, j](mfw::Signal::State s) { routeInterrupt(k, j, s); });
        dmac_abort_irq_in[k].setValue.bindFunction([this, k](mfw::Signal::State s) { routeMasterInterrupt(k, s); });
    }
    decoder_control.remap.bindFunction([this](pv::RemapRequest& r) { return decodeRegisterAccess(r); });
    publishPort("pvbus_register_s", &pvbus_register_s);
    publishPort("reset_in", &reset_in);
    publishPort("clk_in", &clk_in);
    publishPort("pvbus_m", &pvbus_m);
    for (unsigned k = 0; k < kIrqs; ++k) publishPortArrayElement("irqs", &irqs[k], k);
    // The wiring step's own port: this type holds none.
    Builtin__AddressablePortProtocol_93 windows;
    windows.setName("tmp_addressmap_control");
    windows.setParent(this);
    compositions::runConnections(
        *this, "DMA133x4", [this](const std::string& n) { return ownPort(n); }, windows,
        [this](const std::string& line) { message(line, 1); }, compositions::MissingPorts::ChildReports);
    reapplyParameters();
}

Component__DMA133x4::~Component__DMA133x4() = default;

mfw::Port* Component__DMA133x4::ownPort(const std::string& name) {
    int k = indexOf(name, "label_control", kControllers);
    if (k >= 0) return &label_control[k];
    k = indexOf(name, "dmac_abort_irq_in", kControllers);
    if (k >= 0) return &dmac_abort_irq_in[k];
    for (unsigned n = 0; n < kControllers; ++n) {
        k = indexOf(name, "dmac" + std::to_string(n) + "_irq_in", kLines);
        if (k >= 0) return &dmac_irq_in[n][k];
    }
    if (name == "decoder_control") return &decoder_control;
    return lookupPort(name);
}

void Component__DMA133x4::parseDataStreams(unsigned n, bool write, uint64_t* row, const std::string& text) {
    const std::string name = "dmac" + std::to_string(n) + (write ? "_write_data_streams" : "_read_data_streams");
    std::vector<dma::StreamItem> items;
    std::size_t fault = 0;
    if (!dma::parseStreamList(text, items, fault)) {
        stream_error_text += name + (write ? "" : " ") + ": Had trouble parsing the string '" + text + "'\n" +
                         std::string(58 + fault, ' ') + "^-- HERE\n";
        return;
    }
    if (items.size() != 8) {
        stream_error_text += name + ": Doesn't have eight pairs describing each of the channels.\n";
        return;
    }
    for (unsigned i = 0; i < 8; ++i) {
        const dma::StreamItem& it = items[i];
        const std::string where = "dmac" + std::to_string(n) + ": channel " + std::to_string(i) + " ";
        if (it.stream > 0xFFFFFFFFull)
            stream_error_text += where + "has a streamid of " + std::to_string(it.stream) + " which is > 32 bits.\n";
        if (it.hasSubstream && it.substream >= 0x100000)
            stream_error_text += where + "has a substreamid of " + std::to_string(it.substream) + " which is > 20 bits.\n";
        row[i] = dma::extendedId(it.stream, it.hasSubstream, it.substream, !ssd_flags[n]);
    }
}

void Component__DMA133x4::parseInstructionStreams(const std::string& text) {
    const std::string name = "dmac_instruction_read_streams";
    std::vector<dma::StreamItem> items;
    std::size_t fault = 0;
    if (!dma::parseStreamList(text, items, fault)) {
        stream_error_text += name + ": Had trouble parsing the string '" + text + "'\n" + std::string(63 + fault, ' ') +
                         "^-- HERE\n";
        return;
    }
    if (items.size() != kControllers) {
        stream_error_text += name + ": Should have four stream specifications.\n";
        return;
    }
    for (unsigned n = 0; n < kControllers; ++n) {
        const dma::StreamItem& it = items[n];
        const std::string where = name + ": dmac " + std::to_string(n) + " ";
        if (it.stream > 0xFFFFFFFFull)
            stream_error_text += where + "has a streamid of " + std::to_string(it.stream) + " which is > 32 bits.\n";
        if (it.hasSubstream && it.substream >= 0x100000)
            stream_error_text += where + "has a substreamid of " + std::to_string(it.substream) + " which is > 20 bits.\n";
        stream_table.instruction[n] = dma::extendedId(it.stream, it.hasSubstream, it.substream, !ssd_flags[n]);
    }
}

void Component__DMA133x4::initCode() {
    std::string report;
    for (const char* base : kBases) {
        const int64_t v = intParameter(base);
        if (v >= 1 && v <= 31)
            report += std::string(" ") + base +
                      " specified a private peripheral or SGI interrupt number -- should be 0 to ignore interrupts, "
                      "or > 31\n";
    }
    for (unsigned n = 0; n < kControllers; ++n) ssd_flags[n] = boolParameter(("dmac" + std::to_string(n) + "_ssd").c_str());
    stream_error_text.clear();
    for (unsigned n = 0; n < kControllers; ++n) {
        const std::string prefix = "dmac" + std::to_string(n);
        parseDataStreams(n, false, stream_table.read[n], stringParameter((prefix + "_read_data_streams").c_str()));
        parseDataStreams(n, true, stream_table.write[n], stringParameter((prefix + "_write_data_streams").c_str()));
    }
    parseInstructionStreams(stringParameter("dmac_instruction_read_streams"));
    report += stream_error_text;
    if (!report.empty()) message(getHierarchicalName() + ":-\n" + report, -2);
    forwardInit();
    if (mfw::HUVEBase* huve = debugObject()) {
        mfw::ComponentTrace& trace = huve->componentTrace();
        interrupt_.defineFields();
        trace.addTraceSource(&interrupt_);
        interrupt_lost_.defineFields();
        trace.addTraceSource(&interrupt_lost_);
        interrupt_master_.defineFields();
        trace.addTraceSource(&interrupt_master_);
        interrupt_master_lost_.defineFields();
        trace.addTraceSource(&interrupt_master_lost_);
    }
}

unsigned Component__DMA133x4::labelTransaction(unsigned k, pv::RemapRequest& request) {
    pv::TransactionAttributes& a = request.attributes ? *request.attributes : request.incoming;
    const uint32_t m = a.masterId;
    if (m == 0xFFFF && request.isRead) a.extraWord = stream_table.instruction[k % kControllers];
    else if (request.isRead) a.extraWord = stream_table.read[k % kControllers][m & 7];
    else a.extraWord = stream_table.write[k % kControllers][m & 7];
    return 0;
}

unsigned Component__DMA133x4::decodeRegisterAccess(pv::RemapRequest& request) {
    const uint64_t a = request.address;
    const uint64_t w = a & 0xFF000;
    if (w > 0x3FFFF) return 0xFFFFFFFFu;
    request.outgoingPage = a & 0xF000;
    const pv::TransactionAttributes& t = request.attributes ? *request.attributes : request.incoming;
    return unsigned(2 * (w >> 16) + (t.isNonSecure() ? 1 : 0));
}

void Component__DMA133x4::routeInterrupt(unsigned n, unsigned j, mfw::Signal::State s) {
    const bool value = s == mfw::Signal::Set;
    const int64_t b = intParameter(kBases[n % kControllers]);
    const int64_t element = b + int64_t(j) - 32;
    // An id without an element of `irqs` is lost, like an unset base.
    if (b != 0 && element >= 0 && element < int64_t(kIrqs)) {
        interrupt_.fire(n, uint32_t(b), uint32_t(b + j), value);
        if (!irqs[size_t(element)].setValue.isUnbound()) irqs[size_t(element)].setValue(s);
        return;
    }
    interrupt_lost_.fire(n, j, value);
}

void Component__DMA133x4::routeMasterInterrupt(unsigned n, mfw::Signal::State s) {
    const bool value = s == mfw::Signal::Set;
    const int64_t b = intParameter(kBases[4]);
    const int64_t element = b + int64_t(n) - 32;
    if (b != 0 && element >= 0 && element < int64_t(kIrqs)) {
        interrupt_master_.fire(n, uint32_t(b), uint32_t(b + n), value);
        if (!irqs[size_t(element)].setValue.isUnbound()) irqs[size_t(element)].setValue(s);
        return;
    }
    interrupt_master_lost_.fire(n, value);
}

} // namespace Quorvel_Top_NMS

GEN_COMPONENT_FACTORY(DMA133x4, Quorvel_Top_NMS::Component__DMA133x4);
