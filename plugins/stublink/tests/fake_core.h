// A core behind a debug interface, and the simulation a plugin instance is registered with:
// enough of both for the stub to classify, read, write, break and run it.
#pragma once

#include <cstring>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mfw/component_registry.h"
#include "mfw/shuve.h"
#include "vrtapi/huve_simulation.h"

namespace fake {

// Registers live in one group and are numbered by their place in regs_; memory is a flat block
// starting at address 0. The execution calls run no code: they count, move PC and tell the
// callback. Tests steer the core through refuseAbove and refuseRun and read what happened from the
// public counters and maps.
class Core : public HUVEAllUnsupported {
public:
    // Two 64-bit words make the 16 bytes that a register access copies, whatever bits says.
    struct Reg {
        std::string name;
        uint32_t bits;
        uint64_t value[2];
    };

    // The order of the add calls fixes the numbers: R0 to R15 are 0 to 15, PC is 16, X0 is 17 and
    // X30 is 47. Leaving out the wide set leaves out X0, by which the stub recognises a 64-bit
    // core in no list.
    explicit Core(const std::string& type, bool wide = true, int mvfr0 = -1) : type_(type) {
        // The stand-in's own registers, and its 64-bit view.
        for (int i = 0; i < 16; ++i)
            add("R" + std::to_string(i), 64);
        add("PC", 64);
        if (wide) {
            for (int i = 0; i <= 30; ++i)
                add("X" + std::to_string(i), 64);
            add("SP", 64);
            add("CPSR", 32);
        }
        if (mvfr0 >= 0) {
            add("MVFR0", 32);
            // Replaces the start value that add has just given; with mvfr0 at -1 the register does
            // not exist at all.
            regs_.back().value[0] = static_cast<uint64_t>(mvfr0);
        }
        // Addresses 0 to 0xffff, all zero to begin with.
        memory_.assign(0x10000, 0);
    }

    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        return !std::strcmp(n, "vrtapi.HUVE2") ? this : nullptr;
    }
    vrtapi::HUVEReturn_t HUVEXfaceGetFeatures(vrtapi::HUVETargetFeatures_t* f) override {
        *f = vrtapi::HUVETargetFeatures_t();
        vrtapi::setText(f->targetName, type_);
        f->nrRegisterGroups = 1;
        f->nrMemSpaces = 1;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVEXfaceAddCallback(vrtapi::HUVECallbackObj* c, const uint8_t*) override {
        callback = c;
        return 0;
    }
    // Forgets the callback only if it is the one registered, but counts the call either way.
    vrtapi::HUVEReturn_t HUVEXfaceRemoveCallback(vrtapi::HUVECallbackObj* c) override {
        if (callback == c)
            callback = nullptr;
        ++removed;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVERegGetGroups(uint32_t, uint32_t desired, uint32_t* actual,
                                          vrtapi::HUVERegGroup_t* g) override {
        *actual = desired ? 1 : 0;
        if (desired) {
            g[0].groupID = 0;
            g[0].numRegsInGroup = static_cast<uint32_t>(regs_.size());
        }
        return 0;
    }
    // Fills r from its start with the registers from start onward, giving each its number in the
    // whole list: start 16 and desired 2 put PC as 16 in r[0] and register 17 in r[1].
    vrtapi::HUVEReturn_t HUVERegGetMap(uint32_t, uint32_t start, uint32_t desired, uint32_t* actual,
                                       vrtapi::HUVERegInfo_t* r) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < regs_.size() && n < desired; ++i, ++n) {
            vrtapi::setText(r[n].name, regs_[i].name);
            r[n].regNumber = i;
            r[n].bitsWide = regs_[i].bits;
        }
        *actual = n;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVERegRead(uint32_t count, vrtapi::HUVEReg_t* reg, uint32_t* done, uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        *done = 0;
        // Takes one register per call. A number past the end is refused with a count of 0, which
        // is how a lookup of the extended feature text ends on this core.
        if (count != 1 || reg->regNumber >= regs_.size())
            return vrtapi::HUVE_STATUS_IllegalArgument;
        std::memcpy(reg->bytes, regs_[reg->regNumber].value, 16);
        *done = 1;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVERegWrite(uint32_t count, const vrtapi::HUVEReg_t* reg, uint32_t* done,
                                      uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        *done = 0;
        if (count != 1 || reg->regNumber >= regs_.size())
            return vrtapi::HUVE_STATUS_IllegalArgument;
        std::memcpy(regs_[reg->regNumber].value, reg->bytes, 16);
        *done = 1;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVEMemRead(vrtapi::HUVEOverlayAddr_t a, uint32_t units, uint32_t size, uint8_t* data,
                                     uint32_t* done, uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Noted before the size is judged, so a refused attempt shows up in accesses as well.
        accesses.push_back(size);
        if (size > refuseAbove)
            return vrtapi::HUVE_STATUS_ArgNotSupported;
        // Requests count units, not bytes: 2 units of 4 are 8 bytes, and done reports 2.
        const uint64_t n = uint64_t(units) * size;
        if (a.location.addr + n > memory_.size())
            return vrtapi::HUVE_STATUS_GeneralError;
        std::memcpy(data, memory_.data() + a.location.addr, n);
        *done = units;
        return 0;
    }
    // Unlike reads, writes are not held to refuseAbove.
    vrtapi::HUVEReturn_t HUVEMemWrite(vrtapi::HUVEOverlayAddr_t a, uint32_t units, uint32_t size, const uint8_t* data,
                                      uint32_t* done, uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        accesses.push_back(size);
        const uint64_t n = uint64_t(units) * size;
        if (a.location.addr + n > memory_.size())
            return vrtapi::HUVE_STATUS_GeneralError;
        std::memcpy(memory_.data() + a.location.addr, data, n);
        *done = units;
        return 0;
    }
    // Numbers start at 1 and are not given out again, so 0 never names a breakpoint. Clearing one
    // leaves its entry in breakpointTypes, where a test can still look it up.
    vrtapi::HUVEReturn_t HUVEBptSet(vrtapi::HUVEBptRequest_t* r, uint32_t* id) override {
        std::lock_guard<std::mutex> lock(mutex);
        *id = nextBreakpoint++;
        breakpoints[*id] = r->address.location.addr;
        breakpointTypes[*id] = r->type;
        return 0;
    }
    vrtapi::HUVEReturn_t HUVEBptClear(uint32_t id) override {
        std::lock_guard<std::mutex> lock(mutex);
        return breakpoints.erase(id) ? 0u : uint32_t(vrtapi::HUVE_STATUS_IllegalArgument);
    }
    // Runs until the test stops it (on its own thread, as the simulation would).
    vrtapi::HUVEReturn_t HUVEExecContinue() override {
        if (refuseRun)
            return refuseRun;
        // Counted after the refusal test, so a refused continue leaves the counter alone.
        ++continues;
        if (callback)
            callback->modeChange(vrtapi::HUVE_EXECMODE_Run, 0);
        return 0;
    }
    // Records the count but moves PC by 8 whatever it is, from 0x1010 to 0x1018 on a fresh core.
    // Run and Stop are both reported before the call returns, so a step needs no help from the
    // test.
    vrtapi::HUVEReturn_t HUVEExecSingleStep(uint32_t count, int8_t, int8_t) override {
        if (refuseRun)
            return refuseRun;
        lastStepCount = count;
        // pc and setPC each take the mutex for themselves. Holding it around this line would
        // deadlock, since std::mutex cannot be locked twice by one thread.
        setPC(pc() + 8);
        if (callback) {
            callback->modeChange(vrtapi::HUVE_EXECMODE_Run, 0);
            callback->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0);
        }
        return 0;
    }
    // Reports the stop on the thread that called, before returning.
    vrtapi::HUVEReturn_t HUVEExecStop() override {
        ++stops;
        if (callback)
            callback->modeChange(vrtapi::HUVE_EXECMODE_Stop, 0);
        return 0;
    }

    // Gives the low 64 bits, or 0 for a name the core does not have.
    uint64_t reg(const std::string& name) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Reg& r : regs_)
            if (r.name == name)
                return r.value[0];
        return 0;
    }
    uint64_t pc() { return reg("PC"); }
    void setPC(uint64_t v) {
        std::lock_guard<std::mutex> lock(mutex);
        for (Reg& r : regs_)
            if (r.name == "PC")
                r.value[0] = v;
    }
    uint8_t byteAt(uint64_t a) {
        std::lock_guard<std::mutex> lock(mutex);
        return memory_[a];
    }

    // Guards registers, memory, accesses and the breakpoint maps, which the server's threads and
    // the test both touch. It is not held while the callback runs, so the callback may use the
    // core.
    std::mutex mutex;
    vrtapi::HUVECallbackObj* callback = nullptr;
    int removed = 0;
    // Atomic because a test polls these without the mutex while another thread changes them.
    std::atomic<int> stops{0};
    std::atomic<int> continues{0};
    std::atomic<uint32_t> lastStepCount{0};
    uint32_t refuseAbove = 8;
    vrtapi::HUVEReturn_t refuseRun = 0; // the status of every continue and step when not 0
    std::vector<uint32_t> accesses;
    std::map<uint32_t, uint64_t> breakpoints;
    std::map<uint32_t, uint32_t> breakpointTypes; // the kind each breakpoint number was set with
    uint32_t nextBreakpoint = 1;

private:
    // The start value is 0x1000 plus the register's number, so a reply shows which register was
    // read: PC holds 0x1010 and X0 0x1011.
    void add(const std::string& name, uint32_t bits) {
        regs_.push_back({name, bits, {0x1000 + regs_.size(), 0}});
    }
    std::string type_;
    std::vector<Reg> regs_;
    std::vector<uint8_t> memory_;
};

// The engine's broker as the plugin sees it, over a list of targets.
class Simulation : public vrtapi::HUVESimulation, public vrtapi::HUVEBroker {
public:
    struct Target {
        vrtapi::HUVE* huve;
        bool executes;
    };
    std::vector<Target> targets;
    // The size of each answered enumeration request, in order.
    std::vector<uint32_t> batches;

    // The object is two interfaces at once, and each name must yield the pointer to its own base;
    // handing out the other one would call through the wrong table.
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        if (!std::strcmp(n, "vrtapi.HUVESimulation2"))
            return static_cast<vrtapi::HUVESimulation*>(this);
        if (!std::strcmp(n, "vrtapi.HUVEBroker2"))
            return static_cast<vrtapi::HUVEBroker*>(this);
        return nullptr;
    }
    // Does nothing, as the test owns the object.
    void Release(bool) override {}
    void AddCallbackObject(vrtapi::HUVESimulationCallback*) override {}
    void RemoveCallbackObject(vrtapi::HUVESimulationCallback*) override {}
    // Answers at most desired targets from start on, with the place in the list as id. GetTarget
    // takes the same id.
    vrtapi::HUVEReturn_t GetTargetInfos(uint32_t start, uint32_t desired, vrtapi::HUVETargetInfo_t* infos,
                                        uint32_t* actual) override {
        if (!infos || !actual)
            return vrtapi::HUVE_STATUS_IllegalArgument;
        uint32_t n = 0;
        for (uint32_t i = start; i < targets.size() && n < desired; ++i, ++n) {
            infos[n] = vrtapi::HUVETargetInfo_t();
            infos[n].id = i;
            infos[n].executesSoftware = targets[i].executes;
        }
        *actual = n;
        batches.push_back(n);
        return 0;
    }
    vrtapi::HUVE* GetTarget(uint32_t id) override { return id < targets.size() ? targets[id].huve : nullptr; }
    void Release() override {}
    vrtapi::HUVEReturn_t GetSimulationFactories(uint32_t, uint32_t, vrtapi::HUVESimulationFactory**,
                                                uint32_t*) override {
        // The status that printHuveStatus names HUVE_STATUS_CmdNotSupported.
        return 4;
    }
    vrtapi::HUVEReturn_t GetSimulationInfos(uint32_t, uint32_t, vrtapi::HUVESimulationInfo_t*, uint32_t*) override {
        return 4;
    }
    vrtapi::HUVESimulation* SelectSimulation(uint32_t, vrtapi::HUVEErrorCallback*,
                                             vrtapi::HUVESimulationCallback*) override {
        return this;
    }
};

// The registry handed to RegisterSimulation: a component registry holding "huveSimulation".
class Registry : public mfw::ComponentRegistry {
public:
    explicit Registry(vrtapi::CAInterface* simulation) : simulation_(simulation) {}
    // Picks the HUVESimulation side of the object, the one the plugin expects to find under
    // "huveSimulation".
    explicit Registry(Simulation* simulation) : simulation_(static_cast<vrtapi::HUVESimulation*>(simulation)) {}
    vrtapi::CAInterface* ObtainInterface(const char* n, uint32_t, uint32_t*) override {
        return !std::strcmp(n, IFNAME()) ? this : nullptr;
    }
    // Any other name, or none, finds nothing. Built on a null pointer, the registry finds nothing
    // for the right name either.
    vrtapi::CAInterface* lookupComponent(const char* name) override {
        return name && !std::strcmp(name, "huveSimulation") ? simulation_ : nullptr;
    }
    void registerComponent(const char*, vrtapi::CAInterface*) override {}
    void unregisterComponent(const char*) override {}
    void forEachComponent(mfw::ComponentRegistryVisitor*) override {}
    void disableComponent(const char*) override {}
    int32_t addComponentReference(const char*, int32_t) override { return 0; }

private:
    vrtapi::CAInterface* simulation_;
};

} // namespace fake
