// The generated types' descriptions as their factories list them: own records, and what each
// parent's filters leave of its children's parameters.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "gen/component_factory.h"
#include "gen/factory_registry.h"
#include "mfw/factory.h"
#include "quorvel_top_factory.h"
#include "vrtapi/huve_types.h"

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }

namespace {

const int64_t kMin = INT64_MIN, kMax = INT64_MAX;

struct Described {
    explicit Described(const char* type) {
        Quorvel_Top_NMS::registerPlatformFactories();
        f = gen::newComponentFactory(type);
        if (!f) throw std::runtime_error(std::string("no factory for ") + type);
    }
    ~Described() { f->release(); }
    Described(const Described&) = delete;
    Described& operator=(const Described&) = delete;
    const mfw::SubcomponentInfo& at(const std::string& path) const {
        const mfw::SubcomponentInfo* s = f->findSubcomponent(path);
        if (!s) throw std::runtime_error("no entry " + path);
        return *s;
    }
    mfw::ComponentFactory* f;
};

const vrtapi::HUVEParameterInfo_t* find(const mfw::SubcomponentInfo& s, const std::string& name) {
    for (uint32_t i = 0; i < s.parameterCount; ++i)
        if (name == s.parameterInfos[i].name) return &s.parameterInfos[i];
    return nullptr;
}

std::set<std::string> names(const mfw::SubcomponentInfo& s) {
    std::set<std::string> out;
    for (uint32_t i = 0; i < s.parameterCount; ++i) out.insert(s.parameterInfos[i].name);
    return out;
}

TEST(GeneratedGlue, ComponentInformation) {
    struct Row {
        const char* type;
        const char* version;
        const char* description;
        const char* category;
        uint32_t parameters;
    };
    const Row rows[] = {
        {"WYQ_204_MCP", "1.0", "", "", 5},
        {"K4TLM_Quorvel_SCP", "1.0", "", "", 9},
        {"Vanda3_PIK_Cluster", "unreleased", "Vanda3 SCP Cluster Power Integration Kit for v8.2 cores", "Peripheral", 10},
        {"Vanda3_PIK_Debug", "0.10.0", "Vanda3 Debug Power Integration Kit", "Peripheral", 6},
        {"PowerPolicyUnit", "unreleased", "Power Policy Unit (PPU) architectural model", "Peripheral", 15},
        {"Vanda2_PowerStateGate", "unreleased", " Power State Gate to filter the access to SYSTOP domain.", "Peripheral", 2},
        {"Roamer4_PIK_Display", "unreleased", "Roamer4 Display Power Integration Kit", "Peripheral", 2},
        {"Roamer4_PIK_GPU", "unreleased", "Roamer4 GPU Power Integration Kit", "Peripheral", 4},
        {"PIK_System_WYQ_204", "unreleased", "WYQ-204 System Power Control", "Peripheral", 2},
        {"MSIRewriter", "0.11.34", nullptr, "Bus", 5},
        {"Doru_SCP_MHU", "unreleased", "Doru Message Handling Unit", "Peripheral", 0},
        {"PVBusExclusiveSquasher", "0.11.34", "Squashes the exclusive attribute on bus transactions", "Bus", 0},
        {"Vanda2_AddrTran", "unreleased", "Address Translator for Fenmoor Subsystem", "Component", 2},
        {"OrGate", "0.11.34", "Or Gate", "Signals", 0},
        {"WideOrGate_12x4", "unreleased", "Or Gate with up to 48 inputs and support to num_cores", "Other", 3},
        {"BasePlatformPCISBSA", "unreleased", "PCI addon for the Base Platform", "System", 10},
        {"SMMUv3_FOR_PCIE", "0.11.34", "System MMUv3 configured for PCI-E Sub-system", "Peripheral", 3},
        {"DMA133x4", "1.0", "", "", 18},
        {"KD133_DMAC", "0.11.34", "QEV Quintor DMA Controller(KD133)", "SystemIP", 53},
        {"K4TLM_Quorvel_SoC", "unreleased", "Quorvel SoC model", "System", 10},
        {"K4TLM_Quorvel_SoC_SCC", "unreleased", "Quorvel SoC System Configuration Controller", "Peripheral", 14},
        {"Vanda4_SecurityControlUnit", "unreleased", "Security Control Unit in Vanda4(Bruneth)", "Peripheral", 5},
        {"Visualisation_sdl2", "unreleased", "Display window for Okrin using sdl2 Visualisation library.", "Peripheral", 30},
        {"VisEventRecorder", "0.11.34", nullptr, "Peripheral", 5},
        {"SwitchedClockControl", "unreleased", "Clock control allows input selection, rate control and gating", "", 0},
        {"Basal1_PLLControl", "unreleased", "Simulate PLL clock frequency control logic", "Component", 0},
        {"WYQ_204_MemoryElement", "unreleased", "Memory Element with Config of TMK # Check", "System", 2},
        {"Basal_MemoryElement_TMK_Ruva", "unreleased", "Memory Element with TMK-Ruva", "System", 1},
    };
    for (const Row& r : rows) {
        Described d(r.type);
        const mfw::SubcomponentInfo& self = d.at("");
        ASSERT_NE(self.targetInfo, nullptr) << r.type;
        EXPECT_STREQ(self.targetInfo->targetName, r.type);
        EXPECT_STREQ(self.targetInfo->version, r.version) << r.type;
        if (r.description) { EXPECT_STREQ(self.targetInfo->description, r.description) << r.type; }
        EXPECT_STREQ(self.targetInfo->componentType, r.category) << r.type;
        EXPECT_EQ(self.parameterCount, r.parameters) << r.type;
        EXPECT_EQ(self.targetInfo->numberOfParameters, r.parameters) << r.type;
        // The terminator record follows the counted ones.
        EXPECT_EQ(self.parameterInfos[r.parameters].id, 0u) << r.type;
        EXPECT_EQ(self.parameterInfos[r.parameters].isRunTime, 1u) << r.type;
    }
}

TEST(GeneratedGlue, ParameterRecords) {
    struct Row {
        const char* type;
        const char* name;
        uint32_t id;
        uint32_t kind;
        int64_t defaultValue;
        const char* defaultText;
        int64_t min, max;
        uint32_t runTime;
    };
    const uint32_t I = vrtapi::HUVE_PARAM_INT, B = vrtapi::HUVE_PARAM_BOOL, S = vrtapi::HUVE_PARAM_STRING;
    const Row rows[] = {
        {"WYQ_204_MCP", "monitor_clocks", 0x1000005a, B, 0, "false", kMin, kMax, 0},
        {"WYQ_204_MCP", "mcp_dtc_ram_size", 0x10000063, I, 256, "256", 64, 16384, 0},
        {"K4TLM_Quorvel_SCP", "css_version", 0x1000005f, I, 195948557, "0x0BADf00d", kMin, kMax, 0},
        {"K4TLM_Quorvel_SCP", "num_cores", 0x10000002, I, 4, "4", 1, 4, 0},
        {"Vanda3_PIK_Cluster", "clkdiv", 0x100000cf, I, 31, "0x1f", 0, 31, 0},
        {"Vanda3_PIK_Cluster", "cap_clussync", 0x100000c1, B, 1, "true", kMin, kMax, 0},
        {"Vanda3_PIK_Debug", "instanceid", 0x100000bd, I, 0, "0x0", kMin, kMax, 0},
        {"PowerPolicyUnit", "is_core_ppu", 0x100000dc, B, 1, "true", kMin, kMax, 0},
        {"PowerPolicyUnit", "timer_polling_interval", 0x100000de, I, 10, "10", 1, 100, 0},
        {"Roamer4_PIK_GPU", "GPUCLK_Gating", 0x100000e0, B, 1, "true", kMin, kMax, 0},
        {"Roamer4_PIK_Display", "ppu_revision", 0x100000be, S, 0, "r0p0", kMin, kMax, 0},
        {"PIK_System_WYQ_204", "ppu_revision", 0x100000be, S, 0, "r1p1", kMin, kMax, 0},
        {"MSIRewriter", "label", 0x10000084, I, 4294967295, "0xFFFFffff", 0, 4294967295, 0},
        {"MSIRewriter", "ITS0-base", 0x10000014, I, 0, "0", 0, -1, 0},
        {"PLOVK_Watchdog", "simhalt", 0x10000056, B, 0, "false", kMin, kMax, 1},
        {"Vanda2_Timer", "timer_interval", 0x100000b6, I, 0, "0", 0, -1, 0},
        {"PVBusSecureSquasher", "enable", 0x100000b7, B, 1, "true", kMin, kMax, 0},
        {"Temperature", "num_cores", 0x10000002, I, 4, "4", 1, 8, 0},
        {"BasePlatformPCISBSA", "cfg_start", 0x10000016, I, 0x40000000, "0x0040000000", 0, -1, 0},
        {"BasePlatformPCISBSA", "ur_rao_wi", 0x100000e3, B, 0, "false", kMin, kMax, 0},
        {"SMMUv3_FOR_PCIE", "mmu.SMMU_IDR1", 0x10000131, I, 0xe739d20, "0xe739d20", 0, 4294967295, 0},
        {"DMA133x4", "dmac0_intack_id_base", 0x100000ea, I, 0, "0", 0, 255, 0},
        {"DMA133x4", "dmac3_ssd", 0x100000fb, B, 1, "true", kMin, kMax, 0},
        {"KD133_DMAC", "p_controller_boots", 0x100000fc, B, 1, "true", kMin, kMax, 1},
        {"KD133_DMAC", "p_irq_nsecure", 0x1000010d, I, 0, "0x00000000", kMin, kMax, 1},
        {"KD133_DMAC", "p_reset_pc", 0x1000010f, I, 0x60000000, "0x60000000", kMin, kMax, 1},
        {"KD133_DMAC", "p_perip_request_acceptance_31", 0x10000130, I, 2, "2", kMin, kMax, 0},
        {"K4TLM_Quorvel_SoC", "test_pass", 0x10000150, I, 0x9d, "0x9D", kMin, kMax, 0},
        {"K4TLM_Quorvel_SoC", "trlcd_freq", 0x1000014e, I, 7000000, "7000000", kMin, kMax, 0},
        {"K4TLM_Quorvel_SoC_SCC", "boot_gpr_7", 0x10000160, I, 0, "0", 0, 4294967295, 0},
        {"Visualisation_sdl2", "num_cps", 0x10000010, I, 1, "0x1", kMin, kMax, 0},
        {"Visualisation_sdl2", "cluster1_name", 0x1000000d, S, 0, "", kMin, kMax, 0},
        {"Visualisation_sdl2", "cluster2_name", 0x10000164, S, 0, "", kMin, kMax, 0},
        {"VisEventRecorder", "checkInstructionCount", 0x10000178, B, 1, "true", kMin, kMax, 1},
        {"WYQ_204_MemoryElement", "memory_controllers", 0x10000099, I, 2, "2", 0, 4, 0},
    };
    for (const Row& r : rows) {
        Described d(r.type);
        const vrtapi::HUVEParameterInfo_t* p = find(d.at(""), r.name);
        ASSERT_NE(p, nullptr) << r.type << "." << r.name;
        EXPECT_EQ(p->id, r.id) << r.name;
        EXPECT_EQ(p->dataType, r.kind) << r.name;
        EXPECT_EQ(p->defaultValue, r.defaultValue) << r.name;
        EXPECT_STREQ(p->defaultString, r.defaultText) << r.name;
        EXPECT_EQ(p->minValue, r.min) << r.name;
        EXPECT_EQ(p->maxValue, r.max) << r.name;
        EXPECT_EQ(p->isRunTime, r.runTime) << r.name;
    }
    Described dma("DMA133x4");
    const std::string s1 = find(dma.at(""), "dmac3_read_data_streams")->description;
    const std::string s2 = find(dma.at(""), "dmac3_write_data_streams")->description;
    EXPECT_NE(s1.find("If fewer than 8 pairs"), std::string::npos);
    EXPECT_NE(s2.find("If fewer or more than 8 pairs"), std::string::npos);
}

// What a parent's filter leaves listed on a child's entry.
TEST(GeneratedGlue, FiltersHideAndRedescribeChildParameters) {
    struct Row {
        const char* type;
        const char* path;
        std::vector<std::string> listed;
        std::vector<std::string> hidden;
    };
    const std::vector<std::string> ppuHidden = {"default_power_state_on", "device_channels", "dynamic_off", "dynamic_on",
                                                "dynamic_warm_reset", "full_ret", "func_ret", "is_core_ppu",
                                                "logic_ret", "mem_off", "mem_ret", "revision", "use_active_signal"};
    const Row rows[] = {
        {"WYQ_204_MCP", "qevtrevikm7ct", {"master_id"}, {"DBGLVL", "NUM_IRQ", "WIC", "itcm_size", "vfp-present"}},
        {"WYQ_204_MCP", "ITCRAM", {"fill1", "fill2"}, {"size"}},
        {"WYQ_204_MCP", "ROM", {"diagnostics"}, {"size", "trapwrite"}},
        {"WYQ_204_MCP", "ku101_uart1_mcp", {"baud_rate"}, {"revision"}},
        {"WYQ_204_MCP", "clock24MHz", {"div"}, {"mul"}},
        {"WYQ_204_MCP", "reserved_Mem", {"read_data"}, {"abort_on_reads", "warn_on_writes", "warning"}},
        {"K4TLM_Quorvel_SCP", "c0_pik", {"dynamic_off", "clkdiv"}, {"cap_clussync", "core_func_ret", "num_cores"}},
        {"K4TLM_Quorvel_SCP", "c0_pik.ppu_core3", {"num_opmode_cfg"}, ppuHidden},
        {"K4TLM_Quorvel_SCP", "c1_pik.ppu_cluster", {"is_core_ppu"}, {"num_opmode_cfg", "revision", "func_ret"}},
        {"K4TLM_Quorvel_SCP", "refcounter", {"non_arch_fixed_frequency", "use_real_time"},
         {"base_frequency", "cntcidr0123_C", "cntpidr4567_R", "readonly_is_WI"}},
        {"K4TLM_Quorvel_SCP", "CS_Counter", {"base_frequency"}, {"cntcidr0123_C", "non_arch_start_at_default"}},
        {"K4TLM_Quorvel_SCP", "GenericTimerRef", {"frame_security", "num_timers"}, {}},
        {"K4TLM_Quorvel_SCP", "proc_n_generic_timer_ref0", {}, {"frame_security", "num_timers"}},
        {"K4TLM_Quorvel_SCP", "securitycontrolunit", {"multi_chip_mode", "chip_id"}, {"css_version", "has_icc", "has_swdhod"}},
        {"K4TLM_Quorvel_SCP", "debug_pik", {"css_version", "diagnostics"},
         {"instanceid", "ppu_revision", "targetidapp", "targetidscp"}},
        {"K4TLM_Quorvel_SCP", "c1_tem", {"diagnostics"}, {"core_coefficient", "num_cores"}},
        {"K4TLM_Quorvel_SCP", "cpu_ppu_OrGate", {"max_cores_per_cluster"}, {"num_cores"}},
        {"K4TLM_Quorvel_SCP", "gen_timer_OrGate0", {"diagnostics"}, {}},
        {"Roamer4_PIK_Display", "ppu_dpu_top", {"is_core_ppu"}, {"default_power_state_on", "revision", "num_opmode_cfg"}},
        {"PIK_System_WYQ_204", "ppu_sys_sram", {"is_core_ppu", "default_power_state_on"}, {"revision", "num_opmode_cfg"}},
        {"BasePlatformPCISBSA", "pcie_rc", {},
         {"cfg_start", "cfg_end_incl", "mem32_start", "mem32_end_incl", "mem64_start", "mem64_end_incl", "ur_rao_wi"}},
        {"BasePlatformPCISBSA", "pci_smmuv3_msirewriter", {"log", "enable_rewriting"},
         {"ITS0-base", "GITS_TRANSLATE64R_OFFSET", "label"}},
        {"BasePlatformPCISBSA", "pci_smmuv3", {"mmu.SMMU_IDR1", "mmu.smmu_msi_device_id"}, {"enable_device_id_checks"}},
        {"BasePlatformPCISBSA", "pci_smmuv3.mmu", {"SMMU_IDR0", "SMMU_S_IDR1", "number_of_ports"},
         {"SMMU_IDR1", "enable_device_id_checks", "smmu_msi_device_id"}},
        {"K4TLM_Quorvel_SoC", "scp_i2c_1", {"fill1", "fill2"}, {"size"}},
        {"K4TLM_Quorvel_SoC", "scp_qspi", {"diagnostics", "trapwrite", "model_blocklock", "unphysical_writes"}, {"size"}},
        {"K4TLM_Quorvel_SoC", "pcie_macro", {"fail", "failmsg", "periphid_generic", "ram_generic", "warn_once"},
         {"periph_framesize", "periphid_24"}},
        {"K4TLM_Quorvel_SoC", "SYSAPBCLKClk", {"div"}, {"mul"}},
        {"Visualisation_sdl2", "idler", {"delay_ms", "has_gui"}, {}},
        {"Visualisation_sdl2", "recorder.playbackDivider", {"div"}, {"mul"}},
        {"Visualisation_sdl2", "recorder.recordingDivider", {"div"}, {"mul"}},
        {"WYQ_204_MemoryElement", "tmk2.tmk", {}, {"passthrough_debug_access"}},
        {"WYQ_204_MemoryElement", "tmk2.tmkMgr", {"fail", "ram_generic"}, {"periph_framesize", "periphid_24"}},
        {"WYQ_204_MemoryElement", "tmk2.tmkProf", {"periphid_24"}, {"periph_framesize"}},
    };
    for (const Row& r : rows) {
        Described d(r.type);
        const std::set<std::string> listed = names(d.at(r.path));
        for (const std::string& n : r.listed) EXPECT_EQ(listed.count(n), 1u) << r.type << " " << r.path << " " << n;
        for (const std::string& n : r.hidden) EXPECT_EQ(listed.count(n), 0u) << r.type << " " << r.path << " " << n;
    }
    // Entries that list nothing at all once filtered.
    const std::pair<const char*, const char*> empty[] = {{"WYQ_204_MCP", "clockWatcher"},
                                                         {"WYQ_204_MemoryElement", "tmk2"},
                                                         {"ClusterClockControl", "refClkDiv"},
                                                         {"SwitchedClockControl", "clkDiv2"}};
    for (const auto& e : empty) {
        Described d(e.first);
        EXPECT_EQ(d.at(e.second).parameterCount, 0u) << e.first << " " << e.second;
        EXPECT_EQ(d.at(e.second).targetInfo->numberOfParameters, 0u) << e.second;
    }
    Described soc("K4TLM_Quorvel_SoC");
    EXPECT_EQ(names(soc.at("mscp_soc_reserved")), (std::set<std::string>{"read_data"}));
    Described debug("Vanda3_PIK_Debug");
    EXPECT_EQ(names(debug.at("ppu_debug_top")),
              (std::set<std::string>{"is_core_ppu", "timer_polling_interval", "default_power_state_on", "diagnostics"}));
}

// A redescribed entry keeps the child's id and name and lists the parent's record.
// (Bus slaves, masters, decoders and mappers list no records, so their filters show nothing.)
TEST(GeneratedGlue, RedescribedEntriesListTheParentsRecord) {
    struct Row {
        const char* type;
        const char* path;
        const char* name;
        uint32_t id;
        int64_t defaultValue;
        const char* defaultText;
        int64_t min, max;
        uint32_t runTime;
    };
    const Row rows[] = {
        {"WYQ_204_MCP", "qevtrevikm7ct", "master_id", 0x100000b4, 3, "3", 0, 4294967295, 0},
        {"K4TLM_Quorvel_SCP", "c0_pik", "dynamic_off", 0x100000c3, 1, "1", kMin, kMax, 0},
        {"K4TLM_Quorvel_SCP", "refcounter", "non_arch_fixed_frequency", 0, 100000000, "100000000", kMin, kMax, 0},
        {"DMA133x4", "dmac2", "p_controller_boots", 0x100000fc, 0, "0", kMin, kMax, 1},
        {"DMA133x4", "dmac2", "p_controller_nsecure", 0x100000fd, 1, "true", kMin, kMax, 1},
        {"KD133_DMAC", "", "p_controller_nsecure", 0x100000fd, 0, "false", kMin, kMax, 1},
        {"SMMUv3_FOR_PCIE", "mmu", "SMMU_IDR0", 0x10000134, 0x80fe6bf, "0x80fe6bf", 0, 4294967295, 0},
        {"SMMUv3_FOR_PCIE", "mmu", "SMMU_S_IDR1", 0x1000013c, 0, "uint32_t()", 0, 4294967295, 0},
        {"SMMUv3_FOR_PCIE", "mmu", "reset_value_of_SMMU_GBPA", 0x10000142, 0, "uint32_t()", 0, 4294967295, 0},
        {"SMMUv3_FOR_PCIE", "mmu", "reset_value_of_SMMU_S_GBPA", 0x10000143, 0, "uint32_t()", 0, 4294967295, 0},
        {"SMMUv3_FOR_PCIE", "mmu", "seed", 0x10000144, 0x12345678, "0x12345678", 0, 4294967295, 0},
        {"SMMUv3_FOR_PCIE", "mmu", "number_of_ports", 0x10000080, 1, "1", 1, 64, 0},
        {"Visualisation_sdl2", "idler", "delay_ms", 0, 50, "50", kMin, kMax, 0},
    };
    for (const Row& r : rows) {
        Described d(r.type);
        const vrtapi::HUVEParameterInfo_t* p = find(d.at(r.path), r.name);
        ASSERT_NE(p, nullptr) << r.path << "." << r.name;
        if (r.id) { EXPECT_EQ(p->id, r.id) << r.name; } // the child's own id (models outside the numbering have theirs)
        EXPECT_EQ(p->defaultValue, r.defaultValue) << r.name;
        EXPECT_STREQ(p->defaultString, r.defaultText) << r.name;
        EXPECT_EQ(p->minValue, r.min) << r.name;
        EXPECT_EQ(p->maxValue, r.max) << r.name;
        EXPECT_EQ(p->isRunTime, r.runTime) << r.name;
    }
}

// The bus framework's slaves, masters, decoders, mappers and modifiers and the framework's clock
// timers list no records, so only the other children show among the entries.
TEST(GeneratedGlue, ChildrenInRegistrationOrder) {
    struct Row {
        const char* type;
        std::vector<std::string> paths; // entries in list order, own entry first
    };
    const Row rows[] = {
        {"Basal1_PLLControl", {"", "clkdiv"}},
        {"OrGate", {""}},
        {"PowerPolicyUnit", {""}},
        {"KD133_DMAC", {"", "timer", "timer.timer", "timer.timer.thread", "timer.timer.thread_event"}},
    };
    for (const Row& r : rows) {
        Described d(r.type);
        std::vector<std::string> paths;
        for (uint32_t i = 0; i < d.f->getSubcomponentCount(); ++i) paths.push_back(d.f->getSubcomponent(i)->instancePath);
        EXPECT_EQ(paths, r.paths) << r.type;
    }
    struct Count {
        const char* type;
        std::vector<std::string> firstLevel; // the children, in order, among the entries
        std::size_t children;
    };
    const Count counts[] = {
        {"WYQ_204_MCP", {"mcpClkCtrl", "GenericTimerRef", "plovk_watchdog", "mcp_pik", "mcp_addr_tran", "ROM", "ROMloader", "ITCRAM"}, 26},
        {"K4TLM_Quorvel_SCP", {"scpClkCtrl", "CS_Counter", "GenericTimerRef", "proc_n_generic_timer_ref0"}, 49},
        {"K4TLM_Quorvel_SoC", {"buslogger", "sys_nic", "soc_gpio", "scc", "sensors", "scp_i2c_0"}, 34},
        {"WYQ_204_MemoryElement", {"tmk0", "tmk1", "tmk2", "tmk3", "interruptOrGate0"}, 28},
        {"Vanda3_PIK_Cluster", {"ppu_core_wake_stall", "ppu_cluster", "ppu_core0", "ppu_core1"}, 10},
        {"DMA133x4", {"dmac0", "dmac1", "dmac2", "dmac3"}, 4},
        {"Visualisation_sdl2", {"idler", "recorder"}, 2},
        {"Basal_MemoryElement_TMK_Ruva", {"tmk", "tmkMgr", "tmkProf", "tmkSensor"}, 4},
    };
    for (const Count& c : counts) {
        Described d(c.type);
        std::vector<std::string> first;
        for (uint32_t i = 1; i < d.f->getSubcomponentCount(); ++i) {
            const std::string& p = d.f->getSubcomponent(i)->instancePath;
            if (p.find('.') == std::string::npos) first.push_back(p);
        }
        EXPECT_EQ(first.size(), c.children) << c.type;
        first.resize(c.firstLevel.size());
        EXPECT_EQ(first, c.firstLevel) << c.type;
    }
    Described soc("K4TLM_Quorvel_SoC");
    std::vector<std::string> plls;
    for (uint32_t i = 0; i < soc.f->getSubcomponentCount(); ++i) {
        const std::string& p = soc.f->getSubcomponent(i)->instancePath;
        if (p.size() > 3 && p.compare(p.size() - 3, 3, "PLL") == 0) plls.push_back(p);
    }
    EXPECT_EQ(plls, (std::vector<std::string>{"CPU0PLL", "CPU1PLL", "CLUSPLL", "TMKPLL", "INTPLL", "SYSPLL", "GPUPLL",
                                              "DPUPLL", "PXLPLL"}));
    Described vis("Visualisation_sdl2");
    EXPECT_EQ(vis.f->getSubcomponent(vis.f->getSubcomponentCount() - 1)->instancePath, "recorder.recordingDivider");
}

TEST(GeneratedGlue, AFactoryDescribesOnceAndAnswersNoneOutsideItsList) {
    for (const char* type : {"WYQ_204_MCP", "K4TLM_Quorvel_SCP", "BasePlatformPCISBSA", "Basal1_PLLControl"}) {
        Described d(type);
        const uint32_t n = d.f->getSubcomponentCount();
        EXPECT_EQ(d.f->getSubcomponentCount(), n) << type;
        EXPECT_EQ(d.f->getSubcomponent(n), nullptr) << type;
        EXPECT_EQ(d.f->findSubcomponent("no_such_child"), nullptr) << type;
        EXPECT_EQ(d.f->getSubcomponentCount(), n) << type;
    }
}

TEST(GeneratedGlue, ACoreThatFailsToLoadOnceLeavesTheControlProcessorListWhole) {
    static int calls = 0;
    ASSERT_TRUE(gen::registerComponentFactory(
        "QEVTrevikM7CT",
        []() -> mfw::ComponentFactory* {
            if (++calls == 1) throw std::runtime_error("Failed to load VKModel core DLL.\n");
            return gen::newPlaceholderFactory("QEVTrevikM7CT");
        },
        gen::kModelRank + 1));
    Described mcp("WYQ_204_MCP");
    EXPECT_THROW(mcp.f->getSubcomponentCount(), std::runtime_error);
    const uint32_t n = mcp.f->getSubcomponentCount();
    Described fresh("WYQ_204_MCP");
    EXPECT_EQ(fresh.f->getSubcomponentCount(), n);
    std::set<std::string> paths;
    for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(paths.insert(mcp.f->getSubcomponent(i)->instancePath).second);
    EXPECT_NE(mcp.f->findSubcomponent("qevtrevikm7ct"), nullptr);
}

} // namespace
