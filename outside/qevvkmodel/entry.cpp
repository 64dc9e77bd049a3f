// Entry points of the stand-in core-model library and its factories: one per core type, each
// describing the type (and its per-core sub-records) and creating its components.
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The library answers the loader's interface, which the plugin manager defines.
#include "mfw/core_model_interface.h"
#include "mfw/factory.h"
#include "peripherals.h"
#include "test_core.h"
#include "vrtapi/huve_types.h"

#define QEV_EXPORT extern "C" __attribute__((visibility("default")))

namespace qev {

namespace {

using vrtapi::HUVE_PARAM_BOOL;
using vrtapi::HUVE_PARAM_INT;
using vrtapi::HUVE_PARAM_STRING;
using vrtapi::HUVEParameterInfo_t;
using vrtapi::HUVETargetInfo_t;

constexpr int64_t kAll = -1; // maximum of an unbounded 64-bit value
constexpr const char* kVersion = "0.11.34";

HUVEParameterInfo_t intParam(uint32_t id, const char* name, const char* text, int64_t min, int64_t max, int64_t def,
                             const char* defText, bool runtime = false) {
    return HUVEParameterInfo_t(id, name, HUVE_PARAM_INT, text, runtime ? 1 : 0, min, max, def, defText);
}
HUVEParameterInfo_t boolParam(uint32_t id, const char* name, const char* text, bool def, bool runtime = false) {
    return HUVEParameterInfo_t(id, name, HUVE_PARAM_BOOL, text, runtime ? 1 : 0, 0, 1, def ? 1 : 0,
                               def ? "true" : "false");
}
HUVEParameterInfo_t textParam(uint32_t id, const char* name, const char* text, const char* def) {
    return HUVEParameterInfo_t(id, name, HUVE_PARAM_STRING, text, 0, 0, 0, 0, def);
}

// One description record of a type: its target record and parameters, kept for the process.
struct Record {
    HUVETargetInfo_t target;
    std::vector<HUVEParameterInfo_t> params;
    mfw::SubcomponentInfo entry;
    void finish(const std::string& path) {
        vrtapi::setText(target.instanceName, path);
        target.numberOfParameters = static_cast<uint32_t>(params.size());
        entry.targetInfo = &target;
        entry.parameterCount = static_cast<uint32_t>(params.size());
        entry.parameterInfos = params.empty() ? nullptr : params.data();
        entry.instancePath = path;
    }
};

struct TypeDescription {
    std::string coreType;
    std::vector<Record*> records; // the type itself first
};

Record* makeRecord(const char* type, const char* description, const char* category, bool software,
                   std::vector<HUVEParameterInfo_t> params, const std::string& path) {
    auto* r = new Record{HUVETargetInfo_t(0, type, "", kVersion, description, category, 0, software, 1, "", 0, ""),
                         std::move(params), {}};
    r->finish(path);
    return r;
}

std::vector<HUVEParameterInfo_t> clusterCoreParams(uint32_t first, unsigned core) {
    const int64_t base = 0x80080000ll + 0x400000ll * core;
    char text[4][24];
    std::snprintf(text[0], sizeof text[0], "0x%llx", static_cast<unsigned long long>(base));
    std::snprintf(text[1], sizeof text[1], "0x%llx", static_cast<unsigned long long>(base + 0x100000));
    std::snprintf(text[2], sizeof text[2], "0x%llx", static_cast<unsigned long long>(base + 0x300000));
    std::snprintf(text[3], sizeof text[3], "0x%llx", static_cast<unsigned long long>(base + 0x200000));
    return {intParam(first, "l2cache-size", "L2 Cache size in bytes.", 0x40000, 0x100000, 0x80000, "0x80000"),
            intParam(first + 1, "semihosting-heap_base", "Virtual address of heap base.", 0, kAll, base, text[0]),
            intParam(first + 2, "semihosting-heap_limit", "Virtual address of top of heap.", 0, kAll, base + 0x100000,
                     text[1]),
            intParam(first + 3, "semihosting-stack_base", "Virtual address of base of descending stack.", 0, kAll,
                     base + 0x300000, text[2]),
            intParam(first + 4, "semihosting-stack_limit", "Virtual address of stack limit.", 0, kAll,
                     base + 0x200000, text[3])};
}

// Built once, on first use; never freed (the library is never unloaded).
const std::vector<TypeDescription>& descriptions() {
    static const std::vector<TypeDescription>* all = [] {
        auto* v = new std::vector<TypeDescription>();
        const uint32_t p = 0x10000000u;
        v->push_back({"QEV_Trevik-M7",
                      {makeRecord("QEVTrevikM7CT", "QEV Trevik-M7 stand-in core (test interpreter)", "Core", true,
                                  {intParam(p + 0, "DBGLVL", "0: 2 DWT, 4 FPB; 1: 4 DWT, 8 FPB comparators", 0, 1, 1, "1"),
                                   intParam(p + 1, "LVL_WIDTH", "Number of bits of interrupt priority", 3, 8, 3, "0x3"),
                                   intParam(p + 2, "NUM_IRQ", "Number of user interrupts", 1, 240, 32, "0x20"),
                                   intParam(p + 3, "NUM_MPU_REGION", "Number of MPU regions", 0, 16, 16, "16"),
                                   boolParam(p + 4, "WIC", "Include support for WIC-mode deep sleep", true),
                                   intParam(p + 5, "dcache-size", "L1 D-cache size in bytes", 0, 0x100000, 0x8000, "0x8000"),
                                   boolParam(p + 6, "dtcm_enable", "Enable DTCM at reset", false),
                                   intParam(p + 7, "dtcm_size", "DTCM size in KB", 0, 0x4000, 0x100, "0x100"),
                                   intParam(p + 8, "icache-size", "L1 I-cache size in bytes", 0, 0x100000, 0x8000, "0x8000"),
                                   boolParam(p + 9, "itcm_enable", "Enable ITCM at reset", false),
                                   intParam(p + 10, "itcm_size", "ITCM size in KB", 0, 0x4000, 0x100, "0x100"),
                                   intParam(p + 11, "master_id", "Master ID presented in bus transactions", 0, 0xFFFFFFFFll, 3, "3"),
                                   boolParam(p + 12, "vfp-present", "Set whether the model has VFP support", true)},
                                  "")}});
        v->push_back({"QEVTobrunx2CT",
                      {makeRecord("QEVTobrunx2CT", "Cluster of two stand-in cores (test interpreter)", "Core", true,
                                  {intParam(p + 0, "CLUSTER_ID", "Processor cluster ID value", 0, 65535, 0, "0x0"),
                                   boolParam(p + 1, "GICDISABLE",
                                             "Disable the new style GICv3 CPU interface in each core model.", true),
                                   intParam(p + 2, "MIDR", "Value of MIDR_EL1 register.", 0, 0xFFFFFFFFll, 0x3f0f4100,
                                            "0x3f0f4100"),
                                   intParam(p + 3, "l3cache-size", "L3 Cache size in bytes.", 0, 0x400000, 0x100000,
                                            "0x100000"),
                                   boolParam(p + 4, "dcache-state_modelled",
                                             "Set whether D-cache has stateful implementation", false, true),
                                   boolParam(p + 5, "icache-state_modelled",
                                             "Set whether I-cache has stateful implementation", false, true)},
                                  ""),
                       makeRecord("QEVTobrunx2CT_core", "Core of the stand-in cluster", "Core", true,
                                  clusterCoreParams(p + 6, 0), "cpu0"),
                       makeRecord("QEVTobrunx2CT_core", "Core of the stand-in cluster", "Core", true,
                                  clusterCoreParams(p + 11, 1), "cpu1")}});
        v->push_back({"IRX470",
                      {makeRecord("IRX470", "Stand-in distributor: register window and interrupt lines", "Peripheral",
                                  false,
                                  {textParam(p + 0, "CPU-affinities", "Affinities of the connected cores", "0.0.0.0"),
                                   textParam(p + 1, "affinity-width", "Affinity fields in use", "0.1.1.0"),
                                   intParam(p + 2, "ITS-count", "Number of interrupt translation services", 0, 4, 0, "0"),
                                   intParam(p + 3, "reg-base", "Base of the register window", 0, kAll, 0x2f000000,
                                            "0x2f000000"),
                                   intParam(p + 4, "chip-id", "Chip identifier", 0, 0x3FF, 0, "0")},
                                  "")}});
        v->push_back({"IRX_290",
                      {makeRecord("IRX_290", "Stand-in interrupt controller: register window and interrupt lines",
                                  "Peripheral", false,
                                  {intParam(p + 0, "NUM_CPUS", "Number of CPU interfaces", 1, 8, 1, "1"),
                                   intParam(p + 1, "NUM_SPIS", "Number of shared interrupts", 0, 988, 224, "224")},
                                  ""),
                       makeRecord("IRX_290_interface", "CPU interface of the stand-in controller", "Peripheral", false,
                                  {intParam(p + 2, "cluster_id", "Cluster of the core on this interface", 0, 255, 0, "0"),
                                   intParam(p + 3, "core_id", "Core on this interface", 0, 255, 0, "0"),
                                   intParam(p + 4, "inout_port_number_to_use", "Output used by this interface", 0, 7,
                                            0, "0")},
                                  "interface0")}});
        v->push_back({"v8ECT_Component",
                      {makeRecord("v8ECT_Component", "Stand-in cross-trigger component", "Peripheral", false, {}, "")}});
        return v;
    }();
    return *all;
}

const TypeDescription* findType(const std::string& coreType) {
    for (const auto& t : descriptions())
        if (t.coreType == coreType)
            return &t;
    return nullptr;
}

// Parameters of the type's own record and of every sub-record ("cpu0.l2cache-size").
struct ParamTable {
    std::vector<HUVEParameterInfo_t> all;
    explicit ParamTable(const TypeDescription& t) {
        for (const Record* r : t.records)
            for (HUVEParameterInfo_t info : r->params) {
                if (!r->entry.instancePath.empty())
                    vrtapi::setText(info.name, r->entry.instancePath + "." + vrtapi::getText(info.name));
                all.push_back(info);
            }
    }
    int64_t integer(const mfw::Params& params, const char* name) const {
        return paramInt(params, all.data(), static_cast<uint32_t>(all.size()), name);
    }
};

class StandinFactory final : public mfw::CoreModelFactory {
public:
    explicit StandinFactory(const TypeDescription& type) : type_(type) {}
    void reserved() override {}
    void release() override { delete this; }
    uint32_t getEntryCount() override { return static_cast<uint32_t>(type_.records.size()); }
    const mfw::SubcomponentInfo* getEntry(uint32_t index) override {
        return index < type_.records.size() ? &type_.records[index]->entry : nullptr;
    }
    uint32_t instantiate(mfw::ComponentBase** component, const std::string& name, mfw::SimulationContext* context,
                         const mfw::Params& params, std::string& error) override {
        if (!component) {
            error = "No place for the new component.\n";
            return 1;
        }
        *component = nullptr;
        try {
            *component = create(name, context, params);
        } catch (const std::exception& e) {
            error = std::string("Cannot create ") + type_.coreType + " '" + name + "': " + e.what() + "\n";
            return 1;
        }
        return 0;
    }

private:
    mfw::ComponentBase* create(const std::string& name, mfw::SimulationContext* context, const mfw::Params& params) {
        const ParamTable table(type_);
        if (type_.coreType == "QEV_Trevik-M7") {
            CoreSetup setup;
            setup.typeName = "QEVTrevikM7CT";
            setup.coreType = "QEV_Trevik-M7";
            setup.interruptInputs = 240;
            setup.masterId = static_cast<uint32_t>(table.integer(params, "master_id"));
            setup.secondMaster = true;
            setup.archProfile = 1;
            // Not a parameter of the type: only test compositions ask for it.
            auto view = params.find("register-view");
            setup.registers32 = view != params.end() && view->second == "32";
            return new TestCore(name, context, setup);
        }
        if (type_.coreType == "QEVTobrunx2CT")
            return new Cluster(name, context, params);
        if (type_.coreType == "IRX_290") {
            InterruptController::Setup s;
            s.windowBytes = 0x8000;
            s.inputs = 224;
            s.inputName = "irqs";
            s.firstId = 32;
            s.outputs = 8;
            s.outputName = "irqout";
            s.cpuInterfaces = 3;
            s.cpuInterfaceName = "irqcpu";
            return new InterruptController(name, context, s, params);
        }
        if (type_.coreType == "IRX470") {
            InterruptController::Setup s;
            s.windowBytes = 0x10000;
            s.inputs = 960;
            s.inputName = "spi_in";
            s.firstId = 32;
            s.outputs = 4;
            s.outputName = "wake_request";
            s.ppiGroups = 4;
            s.busMaster = true;
            return new InterruptController(name, context, s, params);
        }
        return new CrossTrigger(name, context);
    }

    const TypeDescription& type_;
};

} // namespace

} // namespace qev

QEV_EXPORT void getVKModelVersion(uint32_t* major, uint32_t* minor, uint32_t* patch) {
    if (major) *major = 0;
    if (minor) *minor = 11;
    if (patch) *patch = 34;
}

QEV_EXPORT uint32_t makeCpuFactory(const char* coreType, mfw::CoreModelFactory** factory, std::string& error) {
    if (!factory) {
        error = "No place for the factory.\n";
        return 1;
    }
    *factory = nullptr;
    const qev::TypeDescription* type = coreType ? qev::findType(coreType) : nullptr;
    if (!type) {
        error = std::string("Core type '") + (coreType ? coreType : "") + "' is not offered by this library.\n";
        return 1;
    }
    *factory = new qev::StandinFactory(*type);
    return 0;
}
