// The plugin factory, the instance's parameters, trace files, component discovery and
// naming, flushing and teardown.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "mfw/component_interface.h"
#include "mfw/component_registry.h"
#include "mfw/scheduler_time_unit.h"
#include "mfw/v1_scheduler.h"
#include "rzo/system_trace_interface.h"
#include "stepscribe.h"
#include "vqm/environment.h"

namespace stepscribe {

namespace {

// The constructor does not use this name. RegisterSimulation publishes the instance under it in
// the simulation's component registry, and the destructor looks it up again, so both must keep
// using the same string.
constexpr const char* kToggleName = "ToggleRZOInterfaceStepscribe";

// The text goes through "%s", so a percent sign in a file name or path is printed as it is and not
// read as a format.
void error(const std::string& text) { std::fprintf(stderr, "Error: %s\n", text.c_str()); }
void warning(const std::string& text) { std::fprintf(stderr, "Warning: %s\n", text.c_str()); }

// A switch has the range 0 to 1, and value is its default. The constructor of the instance treats
// any nonzero value as on.
vrtapi::HUVEParameterInfo_t boolParameter(uint32_t id, const char* name, int64_t value, const char* text) {
    return vrtapi::HUVEParameterInfo_t(id, name, vrtapi::HUVE_PARAM_BOOL, text, 0, 0, 1, value, "");
}

} // namespace

// The table is built on the first call and lives until the process ends, so the returned reference
// stays valid. A new entry also needs handling in the Stepscribe constructor: an id above
// P_COUNT_AS_TIMESTAMP is skipped there, and an id without its own case lands in switches_.
const std::vector<vrtapi::HUVEParameterInfo_t>& baseParameterTable() {
    using vrtapi::HUVEParameterInfo_t;
    constexpr int64_t kMax63 = INT64_C(0x7fffffffffffffff);
    static const std::vector<HUVEParameterInfo_t> table = {
        HUVEParameterInfo_t(P_TRACE_FILE, "trace-file", vrtapi::HUVE_PARAM_STRING,
                            "Trace output file (stdout by default, stderr if \"STDERR\")", 0, 0, 1, 1, ""),
        boolParameter(P_FILE_PER_COMP, "trace-file-per-comp", 0, "Write trace to multiple files"),
        HUVEParameterInfo_t(P_INST_STEM, "trace-inst-stem", vrtapi::HUVE_PARAM_STRING,
                            "Base instance path to select group of instances to trace", 0, 0, 1, 0, ""),
        boolParameter(P_TRACE_INSTRUCTIONS, "trace_instructions", 1, "Trace instructions"),
        boolParameter(P_TRACE_CORE_REGISTERS, "trace_core_registers", 1,
                      "Trace core registers R0-R14, the CPSR and the SPSR registers."),
        boolParameter(P_TRACE_VFP, "trace_vfp", 1, "Trace the VFP and Lumox registers, including FPSCR and FPEXC."),
        boolParameter(P_TRACE_CP15, "trace_cp15", 1, "Trace writes to CP15 registers."),
        boolParameter(P_TRACE_LOADS_STORES, "trace_loads_stores", 1,
                      "Trace loads and stores triggered by instructions. These might go into the memory subsystem, "
                      "into a cache or into a TCM. This will considerably slow down the model."),
        boolParameter(P_TRACE_TAG_LOADS_STORES, "trace_tag_loads_stores", 1,
                      "Trace tag loads and stores triggered by MTE instructions. These might go into the memory "
                      "subsystem, into a cache or into a TCM. This will considerably slow down the model."),
        boolParameter(P_TRACE_CAP_TAG_LOADS_STORES, "trace_cap_tag_loads_stores", 1,
                      "Trace capability tag loads and stores triggered by STCT/LDCT instructions. These might go "
                      "into the memory subsystem, into a cache or into a TCM."),
        boolParameter(P_TRACE_BUS_ACCESSES, "trace_bus_accesses", 0,
                      "Trace bus accesses of the core. This includes accesses by the core's caches. This will "
                      "considerably slow down the model."),
        boolParameter(P_TRACE_EVENTS, "trace_events", 1, "Trace events like exceptions and mode changes."),
        boolParameter(P_TRACE_BRANCHES, "trace_branches", 0,
                      "Trace changes of the program flow like direct/indirect branches and exception returns."),
        boolParameter(P_TRACE_GENERIC_EVENTS, "trace_generic_events", 0, "Trace generic events."),
        HUVEParameterInfo_t(P_START_COUNT, "start-instruction-count", vrtapi::HUVE_PARAM_INT,
                            "The instruction count when the tracing should start. Default is to trace from the "
                            "beginning.",
                            0, 0, kMax63, 0, ""),
        HUVEParameterInfo_t(P_END_COUNT, "end-instruction-count", vrtapi::HUVE_PARAM_INT,
                            "The instruction count when the tracing should be stopped. Default is to never stop "
                            "tracing.",
                            0, 0, kMax63, 0, ""),
        HUVEParameterInfo_t(P_QUANTUM, "quantum-size", vrtapi::HUVE_PARAM_INT,
                            "Set the default quantum size used in computing when the tracing should start and be "
                            "stopped. This is overridden by the component's CORE_INFO.QUANTUM_SIZE trace source "
                            "field when present.",
                            0, 1, 0x7fffffff, 10000, ""),
        HUVEParameterInfo_t(P_LOADSTORE_WIDTH, "loadstore-display-width", vrtapi::HUVE_PARAM_INT,
                            "Memory transactions can involve up to 64 bytes. For easier readability these can be "
                            "broken up into multiple memory access records with a smaller size of bytes. 0 means to "
                            "not break up any transaction.",
                            0, 0, 64, 4, ""),
        boolParameter(P_UPDATED_REGISTERS, "updated-registers", 0,
                      "Trace updated value of registers rather than written value"),
        boolParameter(P_QUIET, "quiet", 0, "Limit output to trace information"),
        boolParameter(P_UNBUFFERED, "unbuffered", 0,
                      "Trace events as they arrive, and flush each fwrite. Prints 'IT' even when should be 'IS'."),
        boolParameter(P_VFP_FULL_WIDTH, "trace_vexa64_vfp_full_width", 0,
                      "Trace a write to a S or D register in Vexa64 as a write to the corresponding V register"),
        boolParameter(P_COUNT_PER_TARGET, "instruction-count-is-per-target", 1,
                      "If true (default) then the start-/end-instruction-count parameters apply to individual "
                      "targets separately. If false all components start and stop tracing at once when the first "
                      "component reaches the instruction count."),
        boolParameter(P_COUNT_AS_TIMESTAMP, "use_instr_cnt_as_timestamp", 0,
                      "Use instruction count as timestamp instead of simulation time"),
    };
    return table;
}

// ---- streams ------------------------------------------------------------------------------

Stream wrapStream(FILE* f) {
    // The deleter runs when the last copy of the stream goes away. The standard streams belong to
    // the whole process, so they are flushed but left open, while a file opened for tracing is
    // closed.
    return Stream(f, [](FILE* s) {
        if (!s)
            return;
        std::fflush(s);
        if (s != stdout && s != stderr)
            std::fclose(s);
    });
}

// An existing file is truncated, and the "e" flag keeps the descriptor from being inherited by
// programs started with exec. On failure the result is null and errno tells why, which the
// constructor uses for its warning.
FILE* openTraceFile(const std::string& name) { return std::fopen(name.c_str(), "we"); }

// ---- factory ------------------------------------------------------------------------------

StepscribePluginFactory::StepscribePluginFactory() {
    // The root name answers the factory; the registry name stays the table's own.
    registry_.registerInterface("vrtapi.CAInterface", 0, this);
    registry_.registerInterface("PluginFactory0", 1, this);
}

uint32_t StepscribePluginFactory::getNumberOfParameters() {
    return static_cast<uint32_t>(baseParameterTable().size());
}

// The caller must provide room for as many entries as getNumberOfParameters returns, because the
// whole table is copied without a length to check against.
vrtapi::HUVEReturn_t StepscribePluginFactory::getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) {
    if (!infos)
        return vrtapi::HUVE_STATUS_IllegalArgument;
    const auto& table = baseParameterTable();
    std::copy(table.begin(), table.end(), infos);
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::CAInterface* StepscribePluginFactory::instantiate(const char* name, uint32_t count,
                                                          const vrtapi::HUVEParameterValue_t* values) {
    // The cast selects the PluginInstance base, since the class also has the ToggleRZOInterface
    // base. No pointer is kept here, so the caller is the one holding the new instance. A null
    // name becomes an empty one.
    return static_cast<RZO::v0::PluginInstance*>(new Stepscribe(name ? name : "", count, values));
}


// ---- the instance -------------------------------------------------------------------------

Stepscribe::Stepscribe(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values) : name_(name) {
    // Values that are not supplied leave the members at their initial settings, and a null array
    // skips the loop whatever the count says.
    for (uint32_t i = 0; values && i < count; ++i) {
        const vrtapi::HUVEParameterValue_t& v = values[i];
        if (v.parameterID > P_COUNT_AS_TIMESTAMP)
            continue; // the variants' parameters
        const bool on = v.intValue != 0;
        switch (v.parameterID) {
        case P_TRACE_FILE: traceFile_ = vrtapi::getText(v.stringValue); break;
        case P_INST_STEM: stem_ = vrtapi::getText(v.stringValue); break;
        case P_FILE_PER_COMP: filePerComp_ = on; break;
        case P_START_COUNT:
            // Zero and negative counts are ignored, so start_ keeps its initial value and the cast
            // to unsigned never sees a negative number.
            if (v.intValue > 0)
                start_ = static_cast<uint64_t>(v.intValue);
            break;
        case P_END_COUNT:
            if (v.intValue > 0)
                end_ = static_cast<uint64_t>(v.intValue);
            break;
        case P_QUANTUM:
            // 10000 is the table's default and counts as not set, so quantum_ keeps its initial
            // value. A setting of 5000 is stored; an explicit 10000 cannot be told apart from the
            // default.
            if (v.intValue != 10000)
                quantum_ = static_cast<uint64_t>(v.intValue);
            break;
        case P_LOADSTORE_WIDTH: displayWidth_ = static_cast<uint32_t>(v.intValue); break;
        case P_UPDATED_REGISTERS: updatedRegisters_ = on; break;
        case P_QUIET: quiet_ = on; break;
        case P_UNBUFFERED: unbuffered_ = on; break;
        case P_VFP_FULL_WIDTH: vfpFullWidth_ = on; break;
        case P_COUNT_PER_TARGET: countPerTarget_ = on; break;
        case P_COUNT_AS_TIMESTAMP: countAsTimestamp_ = on; break;
        // The remaining ids are the trace switches, stored by their distance from
        // P_TRACE_INSTRUCTIONS. That id itself is slot 0, so the ids that reach this case must not
        // lie below it and must fit the array.
        default: switches_[v.parameterID - P_TRACE_INSTRUCTIONS] = on; break;
        }
    }
    // Where the trace goes. A file that cannot be opened is reported; the trace then goes
    // to standard output.
    FILE* f = stdout;
    std::string file;
    // With one file per component nothing is opened here, because the names depend on the cores
    // found later; the shared stream is then standard output. Otherwise trace-file decides, and
    // the environment variable is asked only when that parameter is empty.
    if (!filePerComp_) {
        if (traceFile_ == "STDERR")
            f = stderr;
        else if (!traceFile_.empty())
            file = traceFile_;
        else
            VQMEnvironmentVariables::get_env_optional("RZO_ASPHOR_LOG", file, true);
    }
    if (!file.empty()) {
        f = openTraceFile(file);
        if (!f) {
            warning("Could not open trace file '" + file + "': " + std::strerror(errno) +
                    "; writing the trace to standard output");
            f = stdout;
        }
    }
    shared_ = wrapStream(f);

    // Each cast picks the base subobject that belongs to the registered name. A client casts the
    // pointer it obtains back to that interface, so the wrong base would give it the wrong object
    // layout.
    registry_.registerInterface("PluginInstance0", 0, static_cast<RZO::v0::PluginInstance*>(this));
    registry_.registerInterface("ToggleRZOInterface", 0, static_cast<ToggleInterface::ToggleRZOInterface*>(this));
}

Stepscribe::~Stepscribe() {
    // The last flush runs under the next count. When timestamps come from the instruction count,
    // the remaining records therefore carry a number one higher than the count before teardown.
    ++globalCount;
    flushAll();
    // Nothing may call into the instance once it is gone: the module may be unloaded next.
    for (auto& b : bindings_)
        b->release();
    if (runControl_ && runControlTarget_)
        runControlTarget_->HUVEXfaceRemoveCallback(runControl_.get());
    // A later instance may have taken the name over. The entry is removed only if it still
    // resolves to this object, so that the other instance's registration survives.
    if (toggleRegistered_ && components_ &&
        components_->lookupComponent(kToggleName) == static_cast<ToggleInterface::ToggleRZOInterface*>(this))
        components_->unregisterComponent(kToggleName);
    // The bindings hold copies of the streams, so a per-component file can close here. The shared
    // stream is dropped last.
    bindings_.clear();
    runControl_.reset();
    shared_.reset();
}

vrtapi::CAInterface* Stepscribe::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    return registry_.ObtainInterface(name, minRev, revOut);
}

PerComponent* Stepscribe::createPerComponent(RZO::v1::ComponentTraceInterface* trace, const std::string& displayName,
                                             Stream stream) {
    // The caller owns the returned object; attachCores hands it to bindings_ straight away.
    return new PerComponent(*this, trace, displayName, std::move(stream));
}

// The component registry and the scheduler are required, and the call fails without them. The
// system trace interface is optional: without it no components are found, and registration still
// succeeds.
vrtapi::HUVEReturn_t Stepscribe::RegisterSimulation(vrtapi::CAInterface* simulation) {
    if (!simulation) {
        error("Trace plugin received CAInterface NULL pointer.");
        return vrtapi::HUVE_STATUS_IllegalArgument;
    }
    components_ = static_cast<mfw::ComponentRegistry*>(
        simulation->ObtainInterface(mfw::ComponentRegistry::IFNAME(), 0, nullptr));
    if (!components_) {
        error("Couldn't find component registry");
        return vrtapi::HUVE_STATUS_GeneralError;
    }
    scheduler_ = mfw::obtainComponentInterface<mfw::v1_scheduler::SchedulerInterfaceForComponents>(
        simulation, "scheduler", 1);
    if (!scheduler_) {
        error("Unable to get scheduler interface for getCurrentSimulationTime()");
        return vrtapi::HUVE_STATUS_GeneralError;
    }
    auto* system = static_cast<RZO::v1::SystemTraceInterface*>(
        simulation->ObtainInterface(RZO::v1::SystemTraceInterface::IFNAME(), 0, nullptr));
    // The latest instance takes the name over.
    components_->registerComponent(kToggleName, static_cast<ToggleInterface::ToggleRZOInterface*>(this));
    // The flag tells the destructor that there is a name to take back. It is set before the cores
    // are attached, so cleanup also works when attaching fails.
    toggleRegistered_ = true;
    if (system) {
        // The run control callback goes to the component with the shortest path among those
        // offering the HUVE interface. The comparison is strict, so the first of equal length
        // wins: of "top.cpu", "top" and "sys", "top" is chosen.
        size_t best = 1000000000;
        vrtapi::HUVE* chosen = nullptr;
        const uint32_t n = system->getComponentCount();
        for (uint32_t i = 0; i < n; ++i) {
            const char* path = system->getComponentPath(i);
            RZO::v1::ComponentTraceInterface* trace = system->getComponentTrace(i);
            if (!path || !trace || std::strlen(path) >= best)
                continue;
            if (auto* d = static_cast<vrtapi::HUVE*>(trace->ObtainInterface(vrtapi::HUVE::IFNAME(), 0, nullptr))) {
                chosen = d;
                best = std::strlen(path);
            }
        }
        if (chosen)
            attachRunControlCallback(chosen);
    }
    const bool ok = attachCores(system);
    // The unit is set even when attaching failed. currentTimestamp hands out a pointer into this
    // string, so such a pointer must not be kept across a change of unit_.
    unit_ = useSimulationTime ? mfw::schedulerTimeUnitName(scheduler_) : "clk";
    return ok ? vrtapi::HUVE_STATUS_OK : vrtapi::HUVE_STATUS_GeneralError;
}

// Works in two passes. The first sorts the components into cores, related components and
// unattached ones; the second creates and binds the objects. The names need the full list of
// cores, which is why nothing is bound in the first pass. Returning false leaves the bindings made
// so far in bindings_ for the destructor.
bool Stepscribe::attachCores(RZO::v1::SystemTraceInterface* system) {
    struct Core {
        std::string path;
        std::vector<std::string> related;
    };
    std::vector<Core> cores;
    std::vector<std::string> unattached, atomics;
    std::map<std::string, RZO::v1::ComponentTraceInterface*> traces;
    const uint32_t n = system ? system->getComponentCount() : 0;
    for (uint32_t i = 0; i < n; ++i) {
        RZO::v1::ComponentTraceInterface* t = system->getComponentTrace(i);
        // Revision 2 of the interface is requested explicitly, and a component that does not
        // provide it is left out.
        auto* trace = t ? static_cast<RZO::v1::ComponentTraceInterface*>(
                              t->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr))
                        : nullptr;
        const char* p = system->getComponentPath(i);
        if (!trace || !p)
            continue;
        const std::string path = p;
        // The stem may occur anywhere in the path, not just at its start: "cpu1" selects
        // "top.cpu1" and "top.cpu1.l1". An empty stem selects everything.
        if (!stem_.empty() && path.find(stem_) == std::string::npos)
            continue;
        traces[path] = trace;
        // Having an INST trace source is what makes a component a core.
        if (trace->findTraceSource("INST")) {
            if (!quiet_)
                std::printf("Attaching the Asphor trace to component %s.\n", path.c_str());
            std::fflush(stdout);
            cores.push_back({path, {}});
            continue;
        }
        // Related components belong to the first core whose path begins theirs.
        bool attached = false;
        for (Core& c : cores)
            if (path.compare(0, c.path.size(), c.path) == 0) {
                c.related.push_back(path);
                attached = true;
                break;
            }
        if (!attached) {
            unattached.push_back(path);
            // A component in atomics is also in unattached. The first core gets it with the other
            // unattached ones, and the later cores get it through the separate atomics list.
            if (trace->findTraceSource("ATOMIC_SLAVE_ACCESS"))
                atomics.push_back(path);
        }
    }
    // Finding no core is reported but does not count as a failure, so the simulation goes on
    // without a trace. Components collected in unattached are dropped in that case.
    if (cores.empty()) {
        std::fprintf(stderr, "No components found below '%s'.\n", stem_.c_str());
        return true;
    }
    std::vector<std::string> corePaths;
    for (const Core& c : cores)
        corePaths.push_back(c.path);
    // Zero means a single core, which needs no display name. A positive depth gives the shortest
    // telling suffix: "sys.cpu0" and "sys.cpu1" are shown as "cpu0" and "cpu1". With -1, for
    // duplicate paths, the full path is shown.
    const int depth = cores.size() == 1 ? 0 : uniqueSuffixDepth(corePaths);
    for (const std::string& u : unattached)
        cores.front().related.push_back(u);

    auto typeOf = [](RZO::v1::ComponentTraceInterface* t) {
        const vrtapi::HUVETargetFeatures_t* f = t->getComponentFeatures();
        return f ? vrtapi::getText(f->targetName) : std::string();
    };
    for (std::size_t ci = 0; ci < cores.size(); ++ci) {
        const Core& core = cores[ci];
        const std::string display = depth > 0 ? pathSuffix(core.path, depth) : depth == -1 ? core.path : "";
        Stream stream;
        if (filePerComp_) {
            // For two cores and "out/run.log" the files are "out/run_cpu0.log" and
            // "out/run_cpu1.log"; a single core writes to "out/run.log" itself. An empty parameter
            // starts from "asphor.log".
            const auto parts = splitFileName(traceFile_, "asphor.log");
            const std::string file =
                cores.size() == 1 ? parts.first + parts.second : parts.first + "_" + display + parts.second;
            FILE* f = openTraceFile(file);
            // Unlike the shared file in the constructor, a per-component file that cannot be
            // opened ends the attaching; there is no fallback to standard output.
            if (!f)
                return false;
            stream = wrapStream(f);
            std::printf("Writing to file '%s'.\n", file.c_str());
            std::fflush(stdout);
        } else {
            stream = shared_;
        }
        if (!stream)
            return false;
        PerComponent* binding = createPerComponent(traces[core.path], display, stream);
        // Ownership passes to bindings_ before binding is tried, so a failed bind leaves no stray
        // object.
        bindings_.emplace_back(binding);
        if (!bindComponent(binding))
            return false;
        // A start count within the first quantum enables the core at once. With a quantum of
        // 10000, a start of 5000 is enabled here, while a start of 50000 is not.
        if (start_ <= binding->quantum())
            binding->enable();

        // Related components with the core's stream; further cores also get every atomic
        // filter, on the shared one.
        auto attach = [&](const std::vector<std::string>& paths, bool forAtomics) {
            // The depth is computed over this list alone, so sub-component names are told apart
            // from each other and not from the cores. A single path "sys.cpu0.l1" has depth 1 and
            // is named "l1".
            const int d = uniqueSuffixDepth(paths);
            for (const std::string& p : paths) {
                const std::string name = d >= 1 ? pathSuffix(p, d) : depth == -1 ? p : "";
                PerComponent* sub =
                    createSubComponent(traces[p], display, name, forAtomics ? shared_ : stream, typeOf(traces[p]));
                // A null result means that this component is not traced, and the others go on. A
                // failed bind, in contrast, ends the attaching.
                if (!sub)
                    continue;
                bindings_.emplace_back(sub);
                if (!bindSubComponent(sub, typeOf(traces[p]), forAtomics))
                    return false;
                // The core's binding learns of the sub-component only after it was bound;
                // bindings_ remains the owner.
                binding->addSubComponent(sub);
            }
            return true;
        };
        if (!attach(core.related, false) || (ci > 0 && !attach(atomics, true)))
            return false;
    }
    return true;
}

// Returns the last k dot-separated parts, or the whole path if it has no more than k. For "a.b.c"
// and k = 2 the search finds the dots at 3 and then 1, and returns "b.c".
std::string Stepscribe::pathSuffix(const std::string& path, int k) {
    if (k <= 0)
        return path;
    std::size_t pos = path.size();
    for (int i = 0; i < k; ++i) {
        // An empty path ends here, before pos - 1 could wrap around. Searching from pos - 1 also
        // keeps the same dot from being found twice.
        if (pos == 0)
            return path;
        pos = path.rfind('.', pos - 1);
        if (pos == std::string::npos || pos == 0)
            return path;
    }
    return path.substr(pos + 1);
}

// Duplicate paths give -1, since no suffix can separate them, and fewer than two paths give 1.
// Otherwise k grows from 1: "x.cpu0.l1" and "x.cpu1.l1" both end in "l1" at k = 1 and differ at k
// = 2, so the result is 2.
int Stepscribe::uniqueSuffixDepth(const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i)
        for (std::size_t j = i + 1; j < paths.size(); ++j)
            if (paths[i] == paths[j]) {
                std::fprintf(stderr, "Error: Need unique instance paths.\n");
                return -1;
            }
    if (paths.size() < 2)
        return 1;
    for (int k = 1;; ++k) {
        bool unique = true;
        bool whole = true; // every suffix is already the whole path
        for (std::size_t i = 0; i < paths.size() && unique; ++i) {
            const std::string a = pathSuffix(paths[i], k);
            whole = whole && a == paths[i];
            for (std::size_t j = i + 1; j < paths.size() && unique; ++j)
                unique = a != pathSuffix(paths[j], k);
        }
        if (unique || whole)
            return k;
    }
}

std::pair<std::string, std::string> Stepscribe::splitFileName(const std::string& name, const std::string& fallback) {
    if (name.empty())
        return fallback.empty() ? std::make_pair(std::string(), std::string()) : splitFileName(fallback, "");
    // Looking for dots and separators together makes sure that only a dot in the last path part
    // starts an extension: "dir.d/trace" stays whole, while "out/run.log" splits into "out/run"
    // and ".log".
    const std::size_t at = name.find_last_of("./\\");
    if (at == std::string::npos)
        return {name, ""};
    if (name[at] == '.')
        return {name.substr(0, at), name.substr(at)};
    // The name is a directory, so the file name comes from the fallback without its own directory:
    // "logs/" with "asphor.log" gives "logs/asphor" and ".log".
    if (at + 1 == name.size()) {
        const std::size_t s = fallback.find_last_of("/\\");
        const std::string base = s == std::string::npos ? fallback : fallback.substr(s + 1);
        return splitFileName(name + base, "");
    }
    return {name, ""};
}

// ---- timestamps and flushing --------------------------------------------------------------

std::pair<uint64_t, const char*> Stepscribe::currentTimestamp() {
    if (!useSimulationTime)
        return {globalCount, unit_.c_str()};
    // The scheduler is asked only after a refresh was requested, and later calls reuse the stored
    // time. localTime counts from that point and restarts at zero: a synced time of 5000 with a
    // localTime of 30 gives 5030.
    if (timeRefreshNeeded) {
        timeAtSync = scheduler_ ? scheduler_->getCurrentSimulatedTime() : 0;
        localTime = 0;
        timeRefreshNeeded = false;
    }
    return {timeAtSync + localTime, unit_.c_str()};
}

void Stepscribe::flushAll() {
    const uint64_t c = globalCount;
    // An end that is not above the start means no end. Start 100 and end 200 write at counts 100
    // to 200 inclusive; start 100 and end 0 write from 100 on. Outside the window the function
    // returns early and leaves pending records and flushedOnce_ as they are.
    if (start_ < end_ ? (c < start_ || c > end_) : c < start_)
        return;
    flushedOnce_ = false;
    for (auto& b : bindings_) {
        const auto ts = currentTimestamp();
        LineBuffer& buf = b->buffer();
        buf.clear();
        b->writePendingRecords(buf, ts.first, ts.second);
        if (buf.length() && b->stream())
            std::fwrite(buf.data(), 1, buf.length(), b->stream().get());
        // Pending records are cleared even if they produced no text or there is no stream;
        // otherwise the next flush would handle them again.
        b->clearPendingRecords();
    }
}

void Stepscribe::flushOnce() {
    if (flushedOnce_)
        return;
    flushAll();
    // Must come after flushAll, which resets the flag. Further calls then do nothing until another
    // flushAll within the window clears it.
    flushedOnce_ = true;
}

void Stepscribe::flushAndAdvance() {
    // The flag is up only while the records are written, so code called from the flush can tell
    // this path from the others.
    inFlushAndAdvance_ = true;
    flushAll();
    inFlushAndAdvance_ = false;
    // The count moves after the flush, so with count timestamps the pending records carry the old
    // number: they are written as 41, and then the count becomes 42.
    ++globalCount;
}

// Writes one binding's records without the window check and the shared buffer step of flushAll.
void Stepscribe::emitImmediately(PerComponent* binding) {
    FILE* f = binding->stream() ? binding->stream().get() : nullptr;
    // Both standard streams may lead to the same terminal, so text already buffered in either is
    // pushed out first to keep the output in order.
    if (f == stdout || f == stderr) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    const auto ts = currentTimestamp();
    binding->writePendingNow(ts.first, ts.second);
    binding->clearPendingRecords();
    if (f)
        std::fflush(f);
}

void Stepscribe::enableTracing() {
    for (auto& b : bindings_) {
        // The wish is recorded before enable is called, so enable already sees the new setting.
        // bindings_ holds cores and sub-components alike, so both are switched.
        b->setWanted(true);
        b->enable();
    }
}

void Stepscribe::disableTracing() {
    for (auto& b : bindings_) {
        b->setWanted(false);
        b->disable();
    }
}

} // namespace stepscribe
