/*
 * The compute subsystem as a composition: it derives its children's fixed values from its own
 * parameters, wires them, and adds the logic that sits between them. That logic merges inside and
 * outside interrupt lines, gates core resets by the configured cluster and core counts, answers
 * the filter and remap controls, and drives the broadcast signals on reset. Construction reads the
 * parameters first, creates the children, binds behaviours, publishes ports and then wires; the
 * wiring also records which interrupt lines have an inside source. Initialisation then puts the
 * cores in reset before it reaches the children.
 */
#include "k4tlm_quorvel_css.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "composition_steps.h"
#include "gen/component_factory.h"
#include "pv/remap.h"
#include "pv/transaction_attributes.h"

namespace Quorvel_Top_NMS {

namespace {

const char* const kType = "K4TLM_Quorvel_CSS";

std::string dec(uint64_t v) { return std::to_string(v); }
std::string flag(bool v) { return v ? "1" : "0"; }

// Own parameter ids as the factory declares them.
constexpr uint32_t kDiagnosticsId = 0x10000000;
constexpr uint32_t kNumClustersId = 0x10000001;
constexpr uint32_t kNumCoresId = 0x10000002;
constexpr uint32_t kPartNumId = 0x1000005d;

// The order matches broadcast_: ownPort returns the signal at the index where the name is found.
const char* const kBroadcastNames[4] = {"c0_broadcastouter", "c1_broadcastouter", "c0_broadcastcachemaint",
                                        "c1_broadcastcachemaint"};

// Master arrays go out through publishPortArrayElement, slave arrays through its second entry.
template <class PortT> void publishArray(ModelForgeComponent& c, const char* name, PortT* ports, unsigned count) {
    for (unsigned i = 0; i < count; ++i) c.publishPortArrayElement(name, &ports[i], i);
}
template <class PortT>
void publishSlaveArray(ModelForgeComponent& c, const char* name, PortT* ports, unsigned count) {
    for (unsigned i = 0; i < count; ++i) c.publishPortArrayElementB(name, &ports[i], i);
}

gen::ShellProperties cssProperties() {
    gen::ShellProperties p = compositions::systemProperties(kType, "K4TLM Compute Subsystem");
    p.emptyNameIsUnknown = true; // the empty name is no own parameter: 0, which no accessor takes
    return p;
}

} // namespace

// An index of 4 or more gives an empty string rather than reading past the table.
const char* Component__K4TLM_Quorvel_CSS::broadcastName(unsigned i) { return i < 4 ? kBroadcastNames[i] : ""; }

Component__K4TLM_Quorvel_CSS::Component__K4TLM_Quorvel_CSS(const char* name, mfw::SimulationContext* context,
                                                           const mfw::Params& params)
    : gen::ComponentShell(kType, name, context, params, cssProperties()) {
    markExtendedFeaturesPseudo();
    // Comes before the children are created, because fixedValuesFor uses the cached cluster and
    // core counts for the scp child.
    readOwnParameters();
    // The description's child rows are the creation order (cluster1 before cluster0).
    compositions::createChildren(*this, kType,
                                 [this](const std::string& instance) { return fixedValuesFor(instance); });
    finishControl();
    // Behaviours are bound and ports published before wiring. The wiring finds published ports
    // through ownPort, and a signal sent during connection already has its handler.
    bindOwnBehaviours();
    publishPorts();
    // A port a child lacks is reported by the child's own lookup; the run goes on without it.
    connections_ = compositions::wire(
        *this, kType, [this](const std::string& n) { return ownPort(n); }, tmp_addressmap_control,
        compositions::MissingPorts::ChildReports);
    bridgeMeshPlaceholder();
    reapplyParameters();
}

void Component__K4TLM_Quorvel_CSS::bridgeMeshPlaceholder() {
    // Until the mesh is modelled its placeholder has no ports, and the clusters' accesses
    // would end at it. Meanwhile each cluster reaches the road behind the mesh's second HN-I
    // (its exclusive monitor, the NIC's logger and the NIC, which leads on to the board);
    // with the real mesh in place this does nothing.
    mfw::ComponentBase* mesh = child("hln310");
    mfw::ComponentBase* road = child("exclusive_monitor_4");
    // A missing road ends the function and a missing cluster is skipped, so a reduced composition
    // still builds.
    if (!mesh || !gen::isPlaceholder(mesh) || !road) return;
    for (const char* cluster : {"cluster0", "cluster1"})
        if (mfw::ComponentBase* c = child(cluster)) c->findPort("pvbus_m0").connectTo(road->findPort("pvbus_s"));
}

// Resolves a port name for the wiring: published ports first, then the internal ones. An indexed
// name is split at the bracket, so "spis_in[12]" gives base "spis_in" and index 12. The interrupt
// arrays need a bracket and an index within range; anything else falls through to the plain names
// and at last to null.
mfw::Port* Component__K4TLM_Quorvel_CSS::ownPort(const std::string& name) {
    if (mfw::Port* p = lookupPort(name)) return p;
    const std::size_t open = name.find('[');
    const std::string base = name.substr(0, open);
    const unsigned long index = open == std::string::npos ? 0 : std::strtoul(name.c_str() + open + 1, nullptr, 10);
    if (base == "spis_in" && open != std::string::npos && index < kSharedInterrupts) {
        // The lookup has a lasting effect: it marks the line as having an inside source. From then
        // on, inside and outside levels on that line are merged instead of relayed as they come.
        // Looking up such a name for another purpose would also switch the line to merging.
        if (index < kExternalInterrupts) sharedWithInside_.set(index);
        return &spis_in[index];
    }
    if (base == "spis_ext" && open != std::string::npos && index < kExternalInterrupts) return &spis_ext[index];
    if (name == "scp_filter_control") return &scp_filter_control;
    if (name == "smmu_mapper_control") return &smmu_mapper_control;
    if (name == "dpu_smmu_mapper_control") return &dpu_smmu_mapper_control;
    for (unsigned i = 0; i < 4; ++i)
        if (name == kBroadcastNames[i]) return broadcast_[i];
    return nullptr;
}

Component__K4TLM_Quorvel_CSS::~Component__K4TLM_Quorvel_CSS() = default;

void Component__K4TLM_Quorvel_CSS::readOwnParameters() {
    // The behaviours compare the 32-bit signed fields: a debugger's 0xFFFFFFFF is -1 there
    // (no cluster, no diagnostics level above 0), though it reads back as 4294967295.
    auto field = [this](const char* name) {
        // The narrowing cast does the work: 4294967295 becomes -1, and widening it again keeps the
        // sign for the later signed comparisons.
        return static_cast<int64_t>(static_cast<int32_t>(intParameter(name)));
    };
    diagnostics_ = field("diagnostics");
    numClusters_ = field("num_clusters");
    numCores_ = field("num_cores");
    partNum_ = field("part_num");
}

void Component__K4TLM_Quorvel_CSS::parameterWritten(uint32_t id) {
    // Any of the four ids refreshes all four fields. Other writes leave the cache alone, as no
    // cached field depends on them.
    if (id == kDiagnosticsId || id == kNumClustersId || id == kNumCoresId || id == kPartNumId) readOwnParameters();
}

// The two results differ in the top digit only, which is 1 for the standard configuration and 0
// otherwise. Two clusters of two cores give 0x100417B3. One cluster of two cores gives 0x000417B3
// and a message if modify_scp_pik is on; if it is off, the standard value stays, in line with the
// counts of 2 that the scp child is then given.
uint32_t Component__K4TLM_Quorvel_CSS::computeCssVersion(int64_t numCores) {
    const int64_t clusters = intParameter("num_clusters");
    if ((numCores == 2 && clusters == 2) || !boolParameter("modify_scp_pik")) return 0x100417B3u;
    printMessage(1,
                 "Unrecognised system configuration (%lld clusters of %lld cores): SSC_VERSION.CONFIGURATION has "
                 "been set to 0x0\n",
                 static_cast<long long>(clusters), static_cast<long long>(numCores));
    return 0x000417B3u;
}

std::vector<std::pair<std::string, std::string>>
Component__K4TLM_Quorvel_CSS::fixedValuesFor(const std::string& instance) {
    // These values are worked out again for each child, before the instance name is looked at.
    const bool cacheState = boolParameter("cache_state_modelled");
    const bool monitorClocks = boolParameter("monitor_clocks");
    const bool modifyPik = boolParameter("modify_scp_pik");
    const int64_t trustedSRAMConfig = intParameter("trustedSRAM_config");
    // The configuration is a shift count that doubles the size per step: 0 gives 262144 bytes (256
    // KiB), 1 gives 524288 and 2 gives 1048576.
    const std::string l2 = dec(0x40000ull << intParameter("l2cachesize_config"));
    const std::string midr = dec(midrFor(intParameter("part_num")));

    // With modify_scp_pik off, the child is told 2 clusters of 2 cores whatever the parameters
    // say. The version is computed in this branch alone, so its message does not appear for the
    // other children.
    if (instance == "scp")
        return {{"monitor_clocks", flag(monitorClocks)},
                {"num_clusters", dec(modifyPik ? numClusters_ : 2)},
                {"num_cores", dec(modifyPik ? numCores_ : 2)},
                {"css_version", dec(computeCssVersion(numCores_))},
                {"core_coefficient", "70"},
                {"scp_rom_size", "512"},
                {"scp_itc_ram_size", "512"},
                {"scp_dtc_ram_size", "256"}};
    if (instance == "mcp")
        return {{"monitor_clocks", flag(monitorClocks)},
                {"mcp_rom_size", "512"},
                {"mcp_itc_ram_size", "512"},
                {"mcp_dtc_ram_size", "256"}};
    if (instance == "scratch_sram") return {{"size", "16384"}};
    // Both clusters get the same values apart from CLUSTER_ID. The L2 size goes to cpu0 and cpu1,
    // and the L3 size is fixed at 1048576 bytes (1 MiB).
    if (instance == "cluster1" || instance == "cluster0")
        return {{"CLUSTER_ID", instance == "cluster1" ? "1" : "0"},
                {"MIDR", midr},
                {"GICDISABLE", "0"},
                {"icache-state_modelled", flag(cacheState)},
                {"dcache-state_modelled", flag(cacheState)},
                {"cpu0.l2cache-size", l2},
                {"cpu1.l2cache-size", l2},
                {"l3cache-size", dec(0x100000)}};
    if (instance == "display_processor")
        return {{"lpu0_nprot_nsaid", "0"}, {"lpu1_nprot_nsaid", "0"}, {"adu_nprot_nsaid", "0"},
                {"lpu0_prot_nsaid", "1"},  {"lpu1_prot_nsaid", "1"},  {"adu_prot_nsaid", "1"}};
    if (instance == "dpu_smmu")
        return {{"number_of_ports", "3"},
                {"list_of_s_sid_high_at_bitpos0", "0,0,0"},
                {"list_of_ns_sid_high_at_bitpos0", "0,0,0"},
                {"howto_identify",
                 "SEC_SID=ExtendedID[63], SSV=ExtendedID[62], SubstreamID=ExtendedID[51:32], StreamID=ExtendedID[31:0]"},
                {"output_attribute_transform", "ExtendedID[31:0]=DeviceID, UserFlags=0, MasterID=0"},
                {"msi_attribute_transform", "ExtendedID[31:0]=smmu_msi_device_id, UserFlags=0, MasterID=0"},
                {"smmu_msi_device_id", "0"},
                {"translated_device_id_base", "2"}};
    // The display processor's rewriters and those of the smmu and pcie further down share an
    // offset but have different ITS0-base values, 0x30020000 here and 0x300A0000 there. Both lie
    // above the distributor's reg-base of 0x30000000.
    if (instance == "dp_msi_rewriter_smmu" || instance == "dp_msi_rewriter_pcie")
        return {{"GITS_TRANSLATE64R_OFFSET", dec(0x10040)}, {"ITS0-base", dec(0x30020000)}, {"label", "1"}};
    // The four affinities are fixed and do not follow num_clusters or num_cores.
    if (instance == "gic_distributor")
        return {{"CPU-affinities", "0.0.0.0,0.0.1.0,0.1.0.0,0.1.1.0"},
                {"ITS-count", "4"},
                {"reg-base", dec(0x30000000)},
                {"chip-id", "0"}};
    // The revision is the one value here that comes through from a string parameter;
    // cache_state_modelled follows the same switch as the clusters' caches.
    if (instance == "hln310")
        return {{"cache_state_modelled", flag(cacheState)},
                {"periphbase", dec(0x50000000)},
                {"force_rnsam_internal", "0"},
                {"default_hni_port", "1"},
                {"acchannelen_rnf", "3"},
                {"acchannelen_rni", "63"},
                {"rnf_sci_enable", "0x3"},
                {"rni_sci_enable", "0x3f"},
                {"revision", stringParameter("hln310_revision")}};
    if (instance == "smmu")
        return {{"number_of_ports", "3"},
                {"list_of_s_sid_high_at_bitpos0", "0,0,0"},
                {"list_of_ns_sid_high_at_bitpos0", "0,0,0"},
                {"list_of_pcie_mode", "0,1"},
                {"list_of_pcie_rc", "2"},
                {"enable_device_id_checks", "0"},
                {"smmu_msi_device_id", "0"}};
    if (instance == "msi_rewriter_smmu" || instance == "msi_rewriter_pcie")
        return {{"GITS_TRANSLATE64R_OFFSET", dec(0x10040)}, {"ITS0-base", dec(0x300A0000)}, {"label", "1"}};
    if (instance == "trustedBootROM" || instance == "nonTrustedROM" || instance == "nonTrustedSRAM")
        return {{"size", dec(0x80000)}};
    // The size doubles per step: configuration 0 gives 131072 bytes and 1 gives 262144. xbq250
    // below receives the same configuration number, so the two must keep using one source.
    if (instance == "trustedSRAM") return {{"size", dec(0x20000ull << trustedSRAMConfig)}};
    if (instance == "generic_watchdog") return {{"NONSECURE", "1"}};
    if (instance == "trusted_watchdog") return {{"NONSECURE", "0"}};
    if (instance == "ap_refclk") return {{"num_timers", "2"}, {"frame_security", "NS"}};
    if (instance == "xbq250") return {{"revision", "r1p0"}, {"trustedSRAM_config", dec(trustedSRAMConfig)}};
    if (instance == "mem") return {{"memory_controllers", "2"}};
    // Matches any instance that ends in "_clockWatcher", which is 13 characters long. The length
    // test comes first so that the subtraction cannot wrap, and it also demands at least one
    // character before the suffix.
    if (instance.size() > 13 && instance.compare(instance.size() - 13, 13, "_clockWatcher") == 0)
        return {{"diagnostics", monitorClocks ? "1" : "0"}};
    if (instance == "ku101_uart_ap" || instance == "ku101_uart1_ap" || instance == "ku101_sec_uart_ap")
        return {{"revision", "r1p5"}};
    if (instance == "clock24MHz") return {{"mul", dec(24000000)}};
    return {};
}

mfw::ComponentBase* Component__K4TLM_Quorvel_CSS::child(const std::string& instance) const {
    return compositions::childByInstance(childComponents(), kType, instance);
}

// ---- behaviours -----------------------------------------------------------------------------

void Component__K4TLM_Quorvel_CSS::bindOwnBehaviours() {
    // Each handler keeps its own line number by value. The inside and outside arrays have separate
    // handlers, so that a change can be credited to the right source before the two are merged.
    for (unsigned n = 0; n < kSharedInterrupts; ++n)
        spis_in[n].setValue.bindFunction([this, n](mfw::Signal::State s) { internalInterrupt(n, s); });
    for (unsigned n = 0; n < kExternalInterrupts; ++n)
        spis_ext[n].setValue.bindFunction([this, n](mfw::Signal::State s) { externalInterrupt(n, s); });
    scp_filter_control.isEnabled.bindFunction([]() { return true; });
    scp_filter_control.isSecureSlave.bindFunction([this]() {
        if (diagnostics_ > 2) message("CSS::scp_filter_control::isSecureSlave()", 1);
        return true;
    });
    // Both mappers use the same decision, which needs no state of this component.
    smmu_mapper_control.remap.bindFunction([](pv::RemapRequest& r) { return remapDecision(r); });
    dpu_smmu_mapper_control.remap.bindFunction([](pv::RemapRequest& r) { return remapDecision(r); });
    for (unsigned k = 0; k < kCoreResets; ++k)
        reset_in[k].setValue.bindFunction([this, k](mfw::Signal::State s) { gateCoreReset(k, s); });
    // The outputs this component drives take nothing while unwired (a bare unbound call would
    // report an undefined behaviour), without a bound test on every change.
    for (Signal_93& out : spis_out) out.setValue.bindDefaultImplementation(this, &Component__K4TLM_Quorvel_CSS::dropSignal);
    for (Signal_93& out : reset_out) out.setValue.bindDefaultImplementation(this, &Component__K4TLM_Quorvel_CSS::dropSignal);
    for (Signal_93* out : broadcast_) out->setValue.bindDefaultImplementation(this, &Component__K4TLM_Quorvel_CSS::dropSignal);
}

void Component__K4TLM_Quorvel_CSS::internalInterrupt(unsigned n, mfw::Signal::State state) {
    if (n < kExternalInterrupts && sharedWithInside_[n]) {
        internalSet_[n] = state == mfw::Signal::Set;
        state = internalSet_[n] || externalSet_[n] ? mfw::Signal::Set : mfw::Signal::Clear;
    }
    relaySharedInterrupt(n, state);
}

// The mirror of internalInterrupt. No range test is needed, since the handlers are bound for
// external line numbers only.
void Component__K4TLM_Quorvel_CSS::externalInterrupt(unsigned n, mfw::Signal::State state) {
    if (sharedWithInside_[n]) {
        externalSet_[n] = state == mfw::Signal::Set;
        state = internalSet_[n] || externalSet_[n] ? mfw::Signal::Set : mfw::Signal::Clear;
    }
    relaySharedInterrupt(n, state);
}

// The common way out for both sources. The diagnostics test is first and marked unlikely, so
// normal runs skip the lookup in the monitored set. The trace shows the merged level, not the
// level of the source that changed.
void Component__K4TLM_Quorvel_CSS::relaySharedInterrupt(unsigned n, mfw::Signal::State state) {
    if (__builtin_expect(diagnostics_ > 3, 0) && monitored_[n]) reportSharedInterrupt(n, state);
    spis_out[n].setValue.invokeA(state);
}

void Component__K4TLM_Quorvel_CSS::reportSharedInterrupt(unsigned n, mfw::Signal::State state) {
    printMessage(1, "CSS SPI[%u] = %s\n", n, state == mfw::Signal::Set ? "Set" : "Clear");
}

// Resets are numbered four to a cluster, so k = 5 is core 1 of cluster 1. With 2 clusters of 2
// cores that one follows its input, while k = 6 is core 2 and stays Set whatever arrives. The
// comparison is signed, so a count of -1 keeps every core in reset.
void Component__K4TLM_Quorvel_CSS::gateCoreReset(unsigned k, mfw::Signal::State state) {
    const bool exists = static_cast<int64_t>(k / 4) < numClusters_ && static_cast<int64_t>(k % 4) < numCores_;
    reset_out[k].setValue.invokeA(exists ? state : mfw::Signal::Set);
}

void Component__K4TLM_Quorvel_CSS::buildMonitoredSet(const std::string& text) {
    // Line 0 is always watched; "all" adds every line, "none" and "" nothing more; otherwise a
    // list of decimal numbers, each followed by one separator character, read until something
    // is not a number.
    monitored_.set(0);
    if (text == "all") {
        monitored_.set();
        return;
    }
    if (text == "none" || text.empty()) return;
    std::size_t p = 0;
    while (p < text.size()) {
        while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
        std::size_t start = p;
        while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p]))) ++p;
        // No digit here ends the reading; the numbers already taken stay in the set.
        if (p == start) return;
        // Leading zeros do not count ("007" is line 7); a number too big for 32 bits is
        // reported as written, never wrapped.
        std::size_t first = start;
        while (first + 1 < p && text[first] == '0') ++first;
        const std::string digits = text.substr(first, p - first);
        // Ten digits fit easily in 64 bits, so the conversion cannot overflow. Longer numbers
        // become the largest value and reach the last branch, which prints the text as written; so
        // does 4294967296, the first value past 32 bits.
        const unsigned long long value =
            digits.size() <= 10 ? std::strtoull(digits.c_str(), nullptr, 10) : ~0ull;
        if (value < kSharedInterrupts)
            monitored_.set(static_cast<std::size_t>(value));
        else if (value <= 0xFFFFFFFFull)
            printMessage(0, "Invalid interrupt number: %u \n", static_cast<unsigned>(value));
        else
            printMessage(0, "Invalid interrupt number: %s \n", text.substr(start, p - start).c_str());
        // This may step past the end after the last number, which the loop condition then catches.
        ++p; // the separator
    }
}

void Component__K4TLM_Quorvel_CSS::initCode() {
    // The list is parsed only at the diagnostics level that uses it, so its messages about bad
    // numbers do not appear at lower levels.
    if (diagnostics_ > 3) buildMonitoredSet(stringParameter("monitor_interrupts"));
    // The core resets are Set before forwardInit, so the cores are already held when the children
    // initialise. They then follow reset_in through gateCoreReset.
    for (Signal_93& out : reset_out) out.setValue.invokeA(mfw::Signal::Set);
    if (diagnostics_ != 0) message(shortName + ".init() start\n", 1);
    // An unusual cluster or core count is reported but does not stop the run.
    if (numClusters_ != 2)
        printMessage(0, "%lld clusters is not a standard configuration\n", static_cast<long long>(numClusters_));
    if (numCores_ != 2)
        printMessage(0, "%lld core per cluster is not a standard configuration\n", static_cast<long long>(numCores_));
    forwardInit();
    if (diagnostics_ != 0) {
        std::string text = shortName + ".init() done\n";
        if (diagnostics_ > 3) {
            char midr[16];
            // Two characters of prefix, eight digits and the terminator take 11 of the 16 bytes.
            std::snprintf(midr, sizeof midr, "0x%08x", midrFor(partNum_));
            text += shortName + ".MIDR = " + midr + "\n";
        }
        message(text, 1);
    }
}

// The children are reset first and the broadcast signals are driven Set afterwards, so the
// clusters receive that level after their own reset.
void Component__K4TLM_Quorvel_CSS::resetCode(int level) {
    forwardReset(level);
    for (Signal_93* b : broadcast_) b->setValue.invokeA(mfw::Signal::Set);
}

// ---- ports ----------------------------------------------------------------------------------

void Component__K4TLM_Quorvel_CSS::publishPorts() {
    // spis_in, spis_ext, the filter and mapper controls and the broadcast signals are not
    // published here; ownPort hands them to the wiring by name. Published names are what
    // connections refer to, so changing one breaks its wiring.
    publishArray(*this, "spis_out", spis_out, kSharedInterrupts);
    const std::pair<const char*, mfw::Port*> clocks[] = {
        {"master_clock_in", &master_clock_in}, {"S32KCLK", &S32KCLK},
        {"REFCLK", &REFCLK},                   {"CPU0PLLCLK_IN", &CPU0PLLCLK_IN},
        {"CPU1PLLCLK_IN", &CPU1PLLCLK_IN},     {"CLUSPLLCLK_IN", &CLUSPLLCLK_IN},
        {"SYSPLLCLK_IN", &SYSPLLCLK_IN},       {"TMKPLLCLK_IN", &TMKPLLCLK_IN},
        {"INTPLLCLK_IN", &INTPLLCLK_IN},       {"GPUPLLCLK_IN", &GPUPLLCLK_IN},
        {"DPUPLLCLK_IN", &DPUPLLCLK_IN},       {"PXLPLLCLK_IN", &PXLPLLCLK_IN},
        {"TCUINCLK", &TCUINCLK},               {"TCUCLKSEL", &TCUCLKSEL},
        {"TCUCLKEN", &TCUCLKEN},
    };
    for (const auto& c : clocks) publishPort(c.first, c.second);
    // The slave arrays use the other publishing entry, and a port published through the wrong one
    // would be offered in the wrong role.
    publishSlaveArray(*this, "irqs", irqs, kExternalInterrupts);
    publishArray(*this, "cluster0_ticks", cluster0_ticks, 4);
    publishArray(*this, "cluster1_ticks", cluster1_ticks, 4);
    publishPort("scp_ticks", &scp_ticks);
    publishPort("mcp_ticks", &mcp_ticks);
    publishArray(*this, "c0_core_freq", c0_core_freq, 4);
    publishArray(*this, "c1_core_freq", c1_core_freq, 4);
    publishPort("customer_coherent_ext_pvbus_s", &customer_coherent_ext_pvbus_s);
    publishPort("customer_ext_pvbus_m0", &customer_ext_pvbus_m0);
    publishPort("customer_ext_pvbus_m1", &customer_ext_pvbus_m1);
    publishPort("customer_ext_pvbus_m2", &customer_ext_pvbus_m2);
    publishPort("customer_ext_pvbus_m3", &customer_ext_pvbus_m3);
    publishArray(*this, "customer_ext_dfi_pvbus_m", customer_ext_dfi_pvbus_m, 4);
    publishPort("scp_customer_ext_pvbus_m", &scp_customer_ext_pvbus_m);
    publishPort("mcp_customer_ext_pvbus_m", &mcp_customer_ext_pvbus_m);
    publishPort("leds", &leds);
    publishPort("user_switches", &user_switches);
    publishArray(*this, "dp_display", dp_display, 2);
    publishPort("systop_reset_out", &systop_reset_out);
    publishPort("poreset", &poreset);
    publishPort("scp_ss_reset_out", &scp_ss_reset_out);
    publishPort("mcp_ss_reset_out", &mcp_ss_reset_out);
    publishSlaveArray(*this, "pll_lock_irq", pll_lock_irq, 8);
    publishSlaveArray(*this, "pll_unlock_irq", pll_unlock_irq, 8);
    const std::pair<const char*, mfw::Port*> plls[] = {
        {"sys_pll_lock_irq", &sys_pll_lock_irq}, {"sys_pll_unlock_irq", &sys_pll_unlock_irq},
        {"tmk_pll_lock_irq", &tmk_pll_lock_irq}, {"tmk_pll_unlock_irq", &tmk_pll_unlock_irq},
        {"int_pll_lock_irq", &int_pll_lock_irq}, {"int_pll_unlock_irq", &int_pll_unlock_irq},
        {"gpu_pll_lock_irq", &gpu_pll_lock_irq}, {"gpu_pll_unlock_irq", &gpu_pll_unlock_irq},
        {"dpu_pll_lock_irq", &dpu_pll_lock_irq}, {"dpu_pll_unlock_irq", &dpu_pll_unlock_irq},
        {"pxl_pll_lock_irq", &pxl_pll_lock_irq}, {"pxl_pll_unlock_irq", &pxl_pll_unlock_irq},
    };
    for (const auto& p : plls) publishPort(p.first, p.second);
    // The literal counts here must not exceed the lengths of the arrays, since the helpers take
    // the address of each element up to the count.
    publishSlaveArray(*this, "pll_lock", pll_lock, 17);
    publishArray(*this, "cluster_freq", cluster_freq, 2);
    publishPort("scp_freq", &scp_freq);
    publishPort("mcp_freq", &mcp_freq);
    publishArray(*this, "cluster_temperature", cluster_temperature, 12);
    publishPort("smmu_tbs_pvbus_s", &smmu_tbs_pvbus_s);
    publishPort("smmu_id_routed_m", &smmu_id_routed_m);
    publishPort("dpu_smmu_tbs_pvbus_s", &dpu_smmu_tbs_pvbus_s);
    publishPort("dpu_smmu_id_routed_m", &dpu_smmu_id_routed_m);
    publishPort("identify", &identify);
    publishArray(*this, "reset_out", reset_out, kCoreResets);
    publishSlaveArray(*this, "reset_in", reset_in, kCoreResets);
}

} // namespace Quorvel_Top_NMS

GEN_NAMED_FACTORY_CLASS(K4TLM_Quorvel_CSS, Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS);

// Registered by the platform's factory table at model rank (it replaces the placeholder).

mfw::ComponentFactory* new_K4TLM_Quorvel_CSS_ComponentFactoryClass() {
    // Makes a new factory on each call, from the class that the macro above defines.
    return new K4TLM_Quorvel_CSS_ComponentFactoryClass();
}
