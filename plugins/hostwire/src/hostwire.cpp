// The hostwire instance, its factory, the core registration and the side-channel calls.
#include "hostwire.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "mfw/component_interface.h"
#include "mfw/component_registry.h"
#include "rzo/system_trace_interface.h"
#include "vqm/os.h"

namespace hostwire {

int32_t g_channelLevel = 0;
int32_t g_semihostLevel = 0;

namespace {

constexpr uint32_t kAllGroups = 0xFFFFFFFFu;
constexpr uint32_t kNoRegister = 0xFFFFFFFFu;
constexpr uint8_t kFill = 0xBB;

vrtapi::HUVEOverlayAddr_t at(uint32_t space, uint64_t address) {
    vrtapi::HUVEOverlayAddr_t a;
    a.location.spaceId = space;
    a.location.addr = address;
    return a;
}

// Bytes before the first aligned unit. Offsets from the start, not end addresses, so that a
// range ending at the top of the address space is split as any other.
uint64_t headBytes(uint64_t address, uint64_t mask) { return (address & mask) ? mask + 1 - (address & mask) : 0; }

} // namespace

// ---- names and parameters -----------------------------------------------------------------

const std::vector<std::string>& callNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (int i = 0; i < 258; ++i)
            n.push_back("X" + std::to_string(i));
        const std::pair<int, const char*> named[] = {
            {1, "open"},     {2, "close"},     {3, "writec"},  {4, "writeo"},    {5, "write"},
            {6, "read"},     {7, "readc"},     {8, "iserror"}, {9, "istty"},     {10, "seek"},
            {12, "flen"},    {13, "tmpnam"},   {14, "remove"}, {15, "rename"},   {16, "clock"},
            {17, "time"},    {18, "system"},   {19, "errno"},  {21, "get_cmdline"}, {22, "heapinfo"},
            {23, "entersvc"}, {24, "exception"}, {48, "elapsed"}, {49, "tickfreq"}, {256, "setheapinfo"},
            {257, "setstdindata"},
        };
        for (const auto& p : named)
            n[p.first] = p.second;
        return n;
    }();
    return names;
}

std::string callName(uint32_t number) {
    return number < callNames().size() ? callNames()[number] : "X" + std::to_string(number);
}

const std::vector<vrtapi::HUVEParameterInfo_t>& parameterTable() {
    using vrtapi::HUVEParameterInfo_t;
    static const std::vector<HUVEParameterInfo_t> table = {
        HUVEParameterInfo_t(0, "interceptor", vrtapi::HUVE_PARAM_STRING, "Interceptor .SO to load", 0, 0, 0, 0, ""),
        HUVEParameterInfo_t(1, "diagnostics", vrtapi::HUVE_PARAM_INT,
                            "Diagnostic level (0=none, 1=calls, 2=with data dump)", 0, 0, 3, 0, ""),
        HUVEParameterInfo_t(2, "sh-diagnostics", vrtapi::HUVE_PARAM_INT, "Diagnostic level for semihosting mechanism",
                            0, 0, 3, 0, ""),
    };
    return table;
}

Hostwire::ScChannelInterfaceManager& Hostwire::channelInterfaceManager() {
    static ScChannelInterfaceManager manager;
    return manager;
}

// ---- the factory --------------------------------------------------------------------------

vrtapi::CAInterface* HostwireFactory::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name)
        return nullptr;
    if (!std::strcmp(name, "PluginFactory0") && minRev <= 1) {
        if (revOut)
            *revOut = 1;
        return this;
    }
    if (!std::strcmp(name, "vrtapi.CAInterface") && minRev == 0) {
        if (revOut)
            *revOut = 0;
        return this;
    }
    return nullptr;
}

vrtapi::HUVEReturn_t HostwireFactory::getParameterInfos(vrtapi::HUVEParameterInfo_t* infos) {
    if (!infos)
        return static_cast<vrtapi::HUVEReturn_t>(3);
    for (std::size_t i = 0; i < parameterTable().size(); ++i)
        infos[i] = parameterTable()[i];
    return vrtapi::HUVE_STATUS_OK;
}

vrtapi::CAInterface* HostwireFactory::instantiate(const char* name, uint32_t count,
                                                  const vrtapi::HUVEParameterValue_t* values) {
    return static_cast<RZO::v0::PluginInstance*>(new Hostwire(name, count, values));
}

HostwireFactory& pluginFactory() {
    static HostwireFactory factory;
    return factory;
}

// ---- the core operations ------------------------------------------------------------------

bool SemihostCore::readRegister(uint32_t id, uint64_t* value) {
    vrtapi::HUVEReg_t r;
    r.regNumber = id;
    uint32_t n = 0;
    const vrtapi::HUVEReturn_t s = debug->HUVERegRead(1, &r, &n, 0);
    *value = 0;
    if (s != vrtapi::HUVE_STATUS_OK) {
        std::printf("Read from register %u failed with code %u\n", id, static_cast<unsigned>(s));
        return false;
    }
    std::memcpy(value, r.bytes, sizeof *value);
    return true;
}

uint64_t SemihostCore::readRegister(uint32_t id) {
    uint64_t v = 0;
    readRegister(id, &v);
    return v;
}

void SemihostCore::writeRegister(uint32_t id, uint64_t value) {
    vrtapi::HUVEReg_t r;
    r.regNumber = id;
    std::memcpy(r.bytes, &value, sizeof value);
    uint32_t n = 0;
    const vrtapi::HUVEReturn_t s = debug->HUVERegWrite(1, &r, &n, 0);
    if (s != vrtapi::HUVE_STATUS_OK)
        std::printf("Write of %" PRIx64 " to register %u failed with code %u\n", value, id, static_cast<unsigned>(s));
}

void SemihostCore::setReturnValue(uint64_t value) {
    if (g_semihostLevel >= 1)
        std::printf(" Writing %" PRIu64 " (0x%" PRIx64 ") to semihost return register\n", value, value);
    writeRegister(returnReg, value);
}

bool SemihostCore::alreadyIntercepted() {
    const uint64_t v = readRegister(actionReg);
    if (g_semihostLevel >= 1)
        std::printf("  The already-intercepted register has value %" PRIu64 "\n", v);
    return v != 1;
}

void SemihostCore::markIntercepted() {
    if (g_semihostLevel >= 1)
        std::printf("Setting already-intercepted register\n");
    writeRegister(actionReg, 2);
}

uint64_t SemihostCore::readParameter(uint32_t space, uint64_t block, uint32_t index, uint32_t width) {
    // Cores report 4 or 8; anything wider is read as its first eight bytes.
    const uint32_t w = width > 8 ? 8 : width;
    uint8_t buf[8] = {};
    std::memset(buf, kFill, w);
    const uint64_t address = block + static_cast<uint64_t>(index) * width;
    uint32_t n = 0;
    const vrtapi::HUVEReturn_t s = debug->HUVEMemRead(at(space, address), w, 1, buf, &n, 0);
    if (s != vrtapi::HUVE_STATUS_OK)
        std::printf("HUVE read of %u bytes from 0x%" PRIx64 " returned %u\n", w, address, static_cast<unsigned>(s));
    if (width == 8) {
        uint64_t v;
        std::memcpy(&v, buf, 8);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, buf, 4);
    return v;
}

std::string SemihostCore::readString(uint32_t space, uint64_t address, uint64_t maxCount) {
    std::string s;
    for (uint64_t i = 0;; ++i) {
        uint8_t c = kFill;
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t st = debug->HUVEMemRead(at(space, address + i), 1, 1, &c, &n, 0);
        if (st != vrtapi::HUVE_STATUS_OK) {
            std::printf("HUVE read of 1 bytes from 0x%" PRIx64 " returned %u\n", address + i,
                        static_cast<unsigned>(st));
            c = kFill;
        }
        if (c == 0)
            break;
        s.push_back(static_cast<char>(c));
        if (i + 1 >= maxCount)
            break;
    }
    return s;
}

bool SemihostCore::findRegister(const std::string& wanted, uint32_t& id) {
    vrtapi::HUVERegInfo_t infos[16];
    for (uint32_t start = 0;; start += 16) {
        uint32_t n = 0;
        if (debug->HUVERegGetMap(kAllGroups, start, 16, &n, infos) != vrtapi::HUVE_STATUS_OK || n == 0)
            break;
        for (uint32_t i = 0; i < n && i < 16; ++i)
            if (wanted == infos[i].name) {
                id = infos[i].regNumber;
                return true;
            }
        if (n < 16)
            break;
    }
    if (g_semihostLevel >= 1)
        std::printf("A component whose name I don't know has no %s register and told me to fail for that reason",
                    wanted.c_str());
    return false;
}

// ---- block transfers ----------------------------------------------------------------------

bool blockRead(SemihostCore& core, uint32_t space, uint64_t address, uint64_t length, uint8_t* buffer,
               std::vector<Segment>* done) {
    if (length) // the buffer of an empty transfer may be null
        std::memset(buffer, kFill, length);
    bool ok = true;
    auto read = [&](uint64_t offset, uint64_t units, uint32_t unitSize, const char* what) {
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = core.debug->HUVEMemRead(at(space, address + offset),
                                                              static_cast<uint32_t>(units), unitSize,
                                                              buffer + offset, &n, 0);
        if (s != vrtapi::HUVE_STATUS_OK) {
            ok = false;
            if (unitSize == 1)
                std::printf("HUVE read of %s%" PRIu64 " bytes from 0x%" PRIx64 " returned %u\n", what, units,
                            address + offset, static_cast<unsigned>(s));
            else
                std::printf("HUVE read of %" PRIu64 " %u-byte blocks from 0x%" PRIx64 " returned %u, numUnitsRead %u\n",
                            units, unitSize, address + offset, static_cast<unsigned>(s), n);
        } else if (done) {
            done->push_back({offset, units * unitSize});
        }
    };
    if (length < 16) {
        read(0, length, 1, "");
        return ok;
    }
    const uint64_t unit = core.unitSize;
    const uint64_t head = headBytes(address, core.alignMask), tail = (address + length) & core.alignMask;
    if (head)
        read(0, head, 1, "first ");
    if (tail)
        read(length - tail, tail, 1, "last ");
    if (length - head - tail >= unit)
        read(head, (length - head - tail) / unit, static_cast<uint32_t>(unit), "");
    return ok;
}

uint64_t blockWrite(SemihostCore& core, uint32_t space, uint64_t address, uint64_t length, const uint8_t* data) {
    uint64_t written = 0;
    auto write = [&](uint64_t offset, uint64_t units, uint32_t unitSize, const char* what) {
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = core.debug->HUVEMemWrite(at(space, address + offset),
                                                               static_cast<uint32_t>(units), unitSize,
                                                               data + offset, &n, 0);
        written += static_cast<uint64_t>(n) * unitSize;
        if (s == vrtapi::HUVE_STATUS_OK)
            return true;
        if (unitSize == 1) {
            std::printf("HUVE write of %s%" PRIu64 " bytes from 0x%" PRIx64 " returned %u\n", what, units,
                        address + offset, static_cast<unsigned>(s));
        } else {
            std::printf("HUVE write of %" PRIu64 " %u-byte blocks from 0x%" PRIx64 " returned %u\n", units, unitSize,
                        address + offset, static_cast<unsigned>(s));
            char text[201] = {};
            uint32_t len = 0;
            if (core.debug->HUVEXfaceGetError(200, &len, text) == vrtapi::HUVE_STATUS_OK) {
                text[len < 200 ? len : 200] = 0;
                std::printf("%s", text);
            }
        }
        return false;
    };
    if (length < 16) {
        write(0, length, 1, "");
        return written;
    }
    const uint64_t unit = core.unitSize;
    const uint64_t head = headBytes(address, core.alignMask), tail = (address + length) & core.alignMask;
    if (head && !write(0, head, 1, "first ")) {
        std::printf("less units of data written than requested in front\n");
        return written;
    }
    if (length - head - tail >= unit &&
        !write(head, (length - head - tail) / unit, static_cast<uint32_t>(unit), "")) {
        std::printf("less units of data written than requested, leave early\n");
        return written;
    }
    if (tail && !write(length - tail, tail, 1, "last "))
        std::printf("less units of data written than requested in back\n");
    return written;
}

void dump(const uint8_t* data, uint64_t length, uint64_t base) {
    for (uint64_t i = 0; i < length; ++i) {
        if (i % 16 == 0)
            std::printf("%016" PRIx64 ": ", base + i);
        std::printf("%02x ", data[i]);
        if (i % 16 == 15 || i + 1 == length)
            std::printf("\n");
    }
}

// ---- the model interface ------------------------------------------------------------------

int SemihostingScModelInterface::readVAddr(uint64_t address, uint8_t* buffer, uint32_t length) {
    if (g_channelLevel >= 1)
        std::printf("readVAddr: %u bytes from model address 0x%" PRIx64 ", space: %u\n", length, address, space_);
    const bool ok = blockRead(*core_, space_, address, length, buffer);
    if (g_channelLevel > 1)
        dump(buffer, length, address);
    // A failed transfer must not pass for target data.
    return ok ? 0 : -1;
}

int SemihostingScModelInterface::writeVAddr(uint64_t address, const uint8_t* buffer, uint32_t length) {
    if (g_channelLevel >= 1)
        std::printf("writeVAddr: %u bytes to model address 0x%" PRIx64 ", space: %u\n", length, address, space_);
    if (g_channelLevel > 1)
        dump(buffer, length, address);
    return static_cast<int>(blockWrite(*core_, space_, address, length, buffer));
}

uint32_t SemihostingScModelInterface::findRegister(const char* name) {
    if (!name)
        return 0xFFFFFFFFu;
    auto it = cache_.find(name);
    if (it != cache_.end())
        return it->second;
    uint32_t id = 0;
    if (!core_->findRegister(name, id))
        return 0xFFFFFFFFu;
    cache_[name] = id;
    return id;
}

uint64_t SemihostingScModelInterface::readRegister(uint32_t id) { return core_->readRegister(id); }

// ---- the interceptor manager --------------------------------------------------------------

vrtapi::CAInterface* InterceptorManager::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0)
        return nullptr;
    if (std::strcmp(name, IFNAME()) && std::strcmp(name, "vrtapi.CAInterface"))
        return nullptr;
    if (revOut)
        *revOut = 0;
    return this;
}

bool InterceptorManager::findInterceptorFunction(const char* const* nameVariable, void** out) {
    const char* name = nameVariable ? *nameVariable : nullptr;
    if (handle_ && out && name) {
        if (void* f = findSharedLibrarySymbol(handle_, name)) {
            *out = f;
            return true;
        }
    }
    if (g_channelLevel >= 1)
        std::printf("Failed to find symbol %s\n", name ? name : "(null)");
    return false;
}

// ---- the instance -------------------------------------------------------------------------

SemihostPlugin::~SemihostPlugin() {
    // A core firing after release must not reach a freed instance.
    for (SemihostCore* c : cores_) {
        if (c->eventClass)
            c->eventClass->UnregisterCallback(&SemihostPlugin::onPreCall, c);
        delete c;
    }
    // Nor may a lookup in the registry, which outlives the instance.
    auto withdraw = [this](const char* name, vrtapi::CAInterface* component) {
        if (component && components_->lookupComponent(name) == component) components_->unregisterComponent(name);
    };
    if (components_) {
        withdraw("SemihostPlugin", static_cast<RZO::v0::PluginInstance*>(this));
        withdraw("wirexferInterceptor", interceptorComponent_);
    }
}

vrtapi::CAInterface* SemihostPlugin::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || minRev != 0)
        return nullptr;
    if (std::strcmp(name, "PluginInstance0") && std::strcmp(name, "vrtapi.CAInterface"))
        return nullptr;
    if (revOut)
        *revOut = 0;
    return static_cast<RZO::v0::PluginInstance*>(this);
}

vrtapi::HUVEReturn_t SemihostPlugin::RegisterSimulation(vrtapi::CAInterface* simulation) {
    if (!simulation) {
        std::fprintf(stderr, "Received CAInterface NULL pointer.\n");
        return static_cast<vrtapi::HUVEReturn_t>(3);
    }
    auto* components =
        static_cast<mfw::ComponentRegistry*>(simulation->ObtainInterface("mfw.ComponentRegistry", 0, nullptr));
    if (!components) {
        std::printf("ComponentRegistry interface not found\n");
        return static_cast<vrtapi::HUVEReturn_t>(1);
    }
    if (g_semihostLevel >= 1)
        std::printf("Got component registry pointer %p", static_cast<void*>(components));
    components->registerComponent("SemihostPlugin", static_cast<RZO::v0::PluginInstance*>(this));
    components_ = components;
    if (const uint32_t s = initialise())
        return static_cast<vrtapi::HUVEReturn_t>(s);
    wirexfer::InterceptorInterface* interceptor = getInterceptor();
    if (!interceptor) {
        std::fprintf(stderr, "Cannot find valid interceptor registered!\n");
        return static_cast<vrtapi::HUVEReturn_t>(1);
    }
    components->registerComponent("wirexferInterceptor", interceptor);
    interceptorComponent_ = interceptor;
    return static_cast<vrtapi::HUVEReturn_t>(registerCores(simulation));
}

namespace {

struct FieldWanted {
    const char* name;
    int32_t* index;
};

bool subscribe(RZO::v1::ComponentTraceInterface* trace, const char* sourceName, const FieldWanted* fields,
               std::size_t count, SemihostCore* core, std::string& error) {
    RZO::v1::TraceSource* source = trace->getTraceSourceByName(sourceName);
    if (!source) {
        error = std::string("Could not find ") + sourceName + " source";
        return false;
    }
    uint32_t mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const RZO::v1::EventFieldType* f = source->getFieldByName(fields[i].name);
        if (!f) {
            error = std::string("No field ") + fields[i].name + " found in " + sourceName + " trace source";
            return false;
        }
        mask |= 1u << (f->getIndex() % 32);
    }
    RZO::v1::EventClass* k = source->getEventClass(mask);
    if (!k) {
        error = std::string("Unable to register event class for ") + sourceName + " trace source.";
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        *fields[i].index = k->GetValueIndex(fields[i].name);
        if (*fields[i].index == -1) {
            error = std::string("Unable to GetValueIndex for ") + sourceName + "." + fields[i].name + ".";
            return false;
        }
    }
    if (k->RegisterCallback(&SemihostPlugin::onPreCall, core) != 0) {
        error = std::string("RegisterCallback failed for ") + sourceName;
        return false;
    }
    core->eventClass = k;
    return true;
}

} // namespace

uint32_t SemihostPlugin::registerCores(vrtapi::CAInterface* registry) {
    const char* error = "no error";
    auto* system = static_cast<RZO::v1::SystemTraceInterface*>(
        mfw::obtainComponentInterface(registry, "rzoRegistry", "SystemTraceInterface1", 0, nullptr, &error));
    if (!system) {
        std::printf("ERROR:RZO interface not found! (%s)\n", error);
        return 1;
    }
    if (g_semihostLevel >= 1) {
        std::printf("Global interface pointer %p\n", static_cast<void*>(registry));
        std::printf("RZO interface %p\n", static_cast<void*>(system));
    }
    const uint32_t count = system->getComponentCount();
    for (uint32_t i = 0; i < count; ++i) {
        const char* p = system->getComponentPath(i);
        const std::string name = p ? p : "";
        vrtapi::CAInterface* component = system->getComponentTrace(i);
        auto* trace = component ? static_cast<RZO::v1::ComponentTraceInterface*>(
                                      component->ObtainInterface("ComponentTraceInterface1", 2, nullptr))
                                : nullptr;
        if (!trace) {
            std::printf(" unable to ObtainPointer a ComponentTraceInterface for %s\n", name.c_str());
            continue;
        }
        if (!trace->getTraceSourceByName("PERIODIC"))
            continue;
        auto* debug = static_cast<vrtapi::HUVE*>(component->ObtainInterface("vrtapi.SHUVE2", 0, nullptr));
        if (g_semihostLevel >= 1) {
            if (debug)
                std::printf("SHUVE interface for %s at %p\n", name.c_str(), static_cast<void*>(debug));
            else
                std::printf("SHUVE interface for %s absent\n", name.c_str());
        }
        if (!debug)
            continue;
        SemihostCore probe;
        probe.debug = debug;
        uint32_t id = 0;
        uint32_t kind = 0;
        if (probe.findRegister("X1", id))
            kind = 2;
        else if (probe.findRegister("SPSR", id))
            kind = 1;
        if (!kind) {
            if (g_semihostLevel >= 1)
                std::printf("%s has neither an X1 nor an SPSR register; might be an M-class.  Skipping it\n",
                            name.c_str());
            continue;
        }
        SemihostCore* core = new SemihostCore;
        cores_.push_back(core);
        core->plugin = this;
        core->debug = debug;
        core->kind = kind;
        core->name = name;

        std::vector<vrtapi::HUVEMemSpaceInfo_t> spaces(64);
        uint32_t n = 0;
        const vrtapi::HUVEReturn_t s = debug->HUVEMemGetSpaces(0, 64, &n, spaces.data());
        if (n > 64)
            n = 64;
        if (s != vrtapi::HUVE_STATUS_OK)
            n = 0;
        if (g_semihostLevel >= 1)
            std::printf("HUVEMemGetSpaces() returned: %u, %u memory space names found\n", static_cast<unsigned>(s), n);
        auto findSpace = [&](const char* wanted, uint32_t& out) {
            for (uint32_t j = 0; j < n; ++j)
                if (!std::strcmp(spaces[j].memSpaceName, wanted)) {
                    out = j;
                    return true;
                }
            std::printf("Failed to find memory space '%s'\n", wanted);
            return false;
        };
        if (g_semihostLevel >= 1)
            for (uint32_t j = 0; j < n; ++j) {
                std::printf("  [%u] %s: %u bits/MAU, %u memory blocks\n", j, spaces[j].memSpaceName,
                            spaces[j].bitsPerMau, spaces[j].nrMemBlocks);
                for (const char* known : {"Guest", "Secure", "Normal", "NS Hyp"})
                    if (!std::strcmp(spaces[j].memSpaceName, known))
                        std::printf("Recognised: [%u]\n", j);
            }
        const char* returnName = kind == 2 ? "X0" : "R0";
        const char* paramName = kind == 2 ? "X1" : "R1";
        if (kind == 2) {
            if (!findSpace("Guest", core->guestSpace) || !findSpace("NS Hyp", core->hypSpace))
                return 1;
        } else if (!findSpace("Secure", core->secureSpace) || !findSpace("Normal", core->normalSpace)) {
            return 1;
        }
        // Without them the core keeps its calls: a call whose number cannot be read is its own.
        if (!core->findRegister(returnName, core->returnReg))
            core->returnReg = kNoRegister;
        if (!core->findRegister(paramName, core->paramReg))
            core->paramReg = kNoRegister;
        core->alignMask = 3;
        core->unitSize = 4;
        if (!core->findRegister("semihostAction", core->actionReg)) {
            std::printf("Can't find semihostAction register\n");
            return 1;
        }
        const FieldWanted fields[] = {
            {"REG_WIDTH", &core->widthField}, {"NS", &core->nsField}, {"EL2", &core->el2Field}};
        std::string failure;
        if (!subscribe(trace, "SEMIHOSTING_PRECALL", fields, 3, core, failure)) {
            std::fprintf(stderr, "%s\n", failure.c_str());
            std::fprintf(stderr, "Failed to register SEMIHOSTING_PRECALL trace source\n");
            return 1;
        }
        if (g_semihostLevel > 1)
            std::printf("Successfully registered for SEMIHOST_PRECALL on %s\n", name.c_str());
    }
    return 0;
}

void SemihostPlugin::onPreCall(void* user, const RZO::v1::EventClass* k, const uint8_t* record) {
    SemihostCore* core = static_cast<SemihostCore*>(user);
    if (g_semihostLevel >= 1)
        std::printf("%s has issued a semihost call\n", core->name.c_str());
    if (core->alreadyIntercepted())
        return;
    uint64_t number = 0;
    if (!core->readRegister(core->returnReg, &number)) {
        // Without its number the call is the core's own.
        if (g_semihostLevel >= 1)
            std::printf("Failed to get the semihost call number\n");
        return;
    }
    if (g_semihostLevel >= 1)
        std::printf("semihost call was %" PRIu64 "(%s)\n", number, callName(static_cast<uint32_t>(number)).c_str());
    const uint64_t block = core->readRegister(core->paramReg);
    auto byteOf = [&](int32_t index) { return record[k->getFieldOffset(static_cast<uint32_t>(index))]; };
    const bool ns = byteOf(core->nsField) != 0, el2 = byteOf(core->el2Field) != 0;
    if (g_semihostLevel >= 1) {
        std::printf("NS: %s\n", ns ? "true" : "false");
        std::printf("EL2: %s\n", el2 ? "true" : "false");
    }
    uint32_t space = 0;
    const char* label = "";
    if (core->kind == 2) {
        space = el2 ? core->hypSpace : core->guestSpace;
        label = el2 ? "N:" : "G:";
    } else if (core->kind == 1) {
        space = ns ? core->normalSpace : core->secureSpace;
        label = ns ? "N:" : "S:";
    }
    if (g_semihostLevel > 1) {
        std::printf("parameter block at %s0x%" PRIx64 "\n", label, block);
        uint8_t bytes[64];
        blockRead(*core, space, block, sizeof bytes, bytes);
        for (int i = 0; i < 64; ++i)
            std::printf("%02x %s", bytes[i], i % 16 == 15 ? "\n" : "");
    }
    const uint32_t width = byteOf(core->widthField);
    if (g_semihostLevel >= 1)
        std::printf("Register width: %u bytes\n", width);
    const bool taken = core->plugin->handleSVC(core, static_cast<uint32_t>(number), space, block, width);
    if (g_semihostLevel >= 1)
        std::printf("semihost has %sbeen intercepted\n", taken ? "" : "not ");
    if (taken)
        core->markIntercepted();
    if (g_semihostLevel >= 1)
        std::printf("--------\n");
}

Hostwire::Hostwire(const char* name, uint32_t count, const vrtapi::HUVEParameterValue_t* values)
    : SemihostPlugin(name) {
    callNames();
    for (uint32_t i = 0; values && i < count; ++i) {
        switch (values[i].parameterID) {
        case 0: path_ = vrtapi::getText(values[i].stringValue); break;
        case 1: g_channelLevel = static_cast<int32_t>(values[i].intValue); break;
        case 2: g_semihostLevel = static_cast<int32_t>(values[i].intValue); break;
        default: break;
        }
    }
}

uint32_t Hostwire::initialise() {
    if (path_.empty()) {
        std::printf("Serious use problem: hostwire plug-in instantiated without naming the interceptor "
                    "(DEBUG.Hostwire.interceptor=filename.so)\n");
        return 1;
    }
    if (!loadLibrary())
        return 1;
    interceptor_.setInterceptorHandle(library_);
    return 0;
}

bool Hostwire::loadLibrary() {
    const long pid = static_cast<long>(getpid());
    void* handle = openSharedLibraryLocked(path_);
    if (!handle) {
        std::printf("Failure to open loadable library %s\n%s\n", path_.c_str(), getDlErrorText().c_str());
        return false;
    }
    if (library_ && library_ != handle)
        std::printf("Reconciler plug-in '%s' reloaded [pid:%ld, old:%p, new:%p]\n", path_.c_str(), pid, library_,
                    handle);
    library_ = handle;
    entry_ = reinterpret_cast<scPluginEntryPointFn>(findSharedLibrarySymbol(handle, "scPluginEntryPoint"));
    if (!entry_) {
        std::printf("Library %s does not export an scPluginEntryPoint() function\n", path_.c_str());
        return false;
    }
    plugin_ = entry_();
    if (!plugin_) {
        std::printf("scPluginEntryPoint() function in library %s did not return a usable scPluginInterface\n",
                    path_.c_str());
        return false;
    }
    std::printf("Reconciler plug-in '%s' loaded and initialised [pid:%ld, hnd:%p]\n", path_.c_str(), pid, handle);
    std::fflush(stdout);
    return true;
}

bool Hostwire::handleSVC(SemihostCore* core, uint32_t number, uint32_t space, uint64_t block, uint32_t width) {
    if (g_semihostLevel > 1)
        std::printf("Hostwire::handleSVC(callno: %u, param_base: 0x%" PRIx64 ", reg_width: %u bytes)\n", number, block,
                    width);
    current_ = core;
    currentSpace_ = space;
    switch (number) {
    case 0x01: {
        const uint64_t name = core->readParameter(space, block, 0, width);
        const uint64_t mode = core->readParameter(space, block, 1, width);
        const uint64_t length = core->readParameter(space, block, 2, width);
        if (g_semihostLevel > 1)
            std::printf("Handling SEMI_OPEN(namep:%" PRIx64 ", mode: %" PRIx64 ", length: %" PRIx64 ")\n", name, mode,
                        length);
        return handleOpen(core->readString(space, name, length < kMaxNameLength ? length : kMaxNameLength));
    }
    case 0x02: {
        const uint64_t handle = core->readParameter(space, block, 0, width);
        if (g_semihostLevel > 1)
            std::printf("Handling SEMI_CLOSE(handle:%" PRIx64 ")\n", handle);
        ScChannelInterfaceManager& t = channelInterfaceManager();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.channels.find(handle);
        if (it == t.channels.end())
            return false;
        if (g_channelLevel >= 1)
            std::printf(" Request to close hostwire.\n");
        it->second->close();
        t.channels.erase(it);
        // The descriptor was the handle's only holder.
        ::close(static_cast<int>(handle));
        return true;
    }
    case 0x05:
    case 0x06: {
        const uint64_t handle = core->readParameter(space, block, 0, width);
        const uint64_t address = core->readParameter(space, block, 1, width);
        const uint64_t length = core->readParameter(space, block, 2, width);
        if (g_semihostLevel > 1)
            std::printf("Handling %s(handle:%" PRIx64 ", address: %" PRIx64 ", length: %" PRIx64 ")\n",
                        number == 0x05 ? "SEMI_WRITE" : "SEMI_READ", handle, address, length);
        return handleTransfer(number == 0x05, handle, space, address, length);
    }
    case 0x0C: {
        const uint64_t handle = core->readParameter(space, block, 0, width);
        if (g_semihostLevel > 1)
            std::printf("Handling SEMI_FLEN(handle:%" PRIx64 ")\n", handle);
        return false;
    }
    default:
        if (g_semihostLevel > 1)
            std::printf("Hostwire::handleSVC: Unsupported call number 0x%x ignored\n", number);
        return false;
    }
}

bool Hostwire::handleOpen(const std::string& name) {
    if (g_channelLevel >= 1)
        std::printf("Semihost requested to open %s\n", name.c_str());
    if (name.compare(0, 8, ":plugin:") != 0) {
        if (name == "::speedcheck::") {
            speedCheck(0x4000000); // the check's own space, whatever the call's
            return true;
        }
        return false;
    }
    if (g_channelLevel >= 1)
        std::printf(" Request to open hostwire \n");
    const uint64_t refused = ~uint64_t(0);
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("Hostwire: cannot open /dev/null for a side-channel handle; open refused\n");
        current_->setReturnValue(refused);
        return true;
    }
    scChannelInterface* channel = plugin_ ? plugin_->open() : nullptr;
    if (!channel) {
        // Never a handle to an unusable channel.
        std::printf("Hostwire: the interceptor gave no channel; open refused\n");
        ::close(fd);
        current_->setReturnValue(refused);
        return true;
    }
    const uint64_t handle = static_cast<uint64_t>(static_cast<int64_t>(fd));
    {
        ScChannelInterfaceManager& t = channelInterfaceManager();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.channels.count(handle) && g_channelLevel >= 1)
            std::printf(" Overwrite sc channels entry 0x%" PRIx64 "\n", handle);
        t.channels[handle] = channel;
    }
    current_->setReturnValue(handle);
    return true;
}

bool Hostwire::handleTransfer(bool write, uint64_t handle, uint32_t space, uint64_t address, uint64_t length) {
    scChannelInterface* channel = nullptr;
    {
        ScChannelInterfaceManager& t = channelInterfaceManager();
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.channels.find(handle);
        if (it == t.channels.end())
            return false;
        channel = it->second;
    }
    if (g_channelLevel >= 1) {
        std::printf(write ? " Hostwire write call detected\n" : " Hostwire read call detected\n");
        std::printf("  Start address: 0x%" PRIx64 ", space: %u, length: %" PRIu64 "\n", address, space, length);
    }
    SemihostingScModelInterface model(current_, space);
    const uint32_t n = static_cast<uint32_t>(length);
    const int r = write ? channel->write(address, n, &model) : channel->read(address, n, &model);
    current_->setReturnValue(static_cast<uint64_t>(static_cast<int64_t>(r)));
    return true;
}

void Hostwire::speedCheck(uint32_t space) {
    constexpr uint64_t kSize = 0xA00000;
    std::printf("TIME IS %ld\n", static_cast<long>(std::clock()));
    std::vector<uint8_t> buffer(kSize);
    std::vector<Segment> read;
    blockRead(*current_, space, 0, kSize, buffer.data(), &read);
    std::printf("TIME IS NOW %ld\n", static_cast<long>(std::clock()));
    // Only bytes that were read go back: the rest would overwrite memory with fill bytes.
    for (const Segment& s : read)
        blockWrite(*current_, space, s.offset, s.length, buffer.data() + s.offset);
    std::printf("TIME IS NOW %ld\n", static_cast<long>(std::clock()));
}

} // namespace hostwire
