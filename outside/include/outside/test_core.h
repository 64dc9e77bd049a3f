// Test compositions with the stand-in core library: a SystemC simulation to build components
// in, a stand-in core made through the core factory table, the test assembler, and access to
// the core's registers and memory through its debug interface.
//
// Link `vp_outside_testing`. Typical use:
//     vp_outside::TestSimulation sim;
//     auto* core = vp_outside::createTestCore("top.cpu", sim.context());
//     ... connect core->findPort("pvbus_m") to a decoder or a memory's "pvbus_s" ...
//     vp_outside::loadProgram(core, vp_outside::assembleToElf(source, dir + "/prog.elf"));
//     sim.run(0.001);
//     vp_outside::readRegister(core, "R1");
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mfw/parameters.h"

namespace mfw {
class ComponentBase;
class SimulationContext;
} // namespace mfw
namespace vrtapi { class HUVE; }

namespace vp_outside {

// Directory of `platform` and the stand-in libraries.
std::string standinDirectory();
// Opens the stand-ins from that directory so that the loader's bare-name attempt finds them
// (test executables do not live beside the libraries). True when both opened.
bool preloadStandins();

// Runs outside/tools/qasm.py on the source text; writes an ELF64 image to `elfPath` and
// returns the path. `base` is the load and entry address. Throws std::runtime_error with the
// assembler's message on failure.
std::string assembleToElf(const std::string& source, const std::string& elfPath, uint64_t base = 0);
// The raw instruction bytes of the source (no image header).
std::vector<uint8_t> assemble(const std::string& source, uint64_t base = 0);

// SystemC kernel, scheduler mapping and a global registry with the component registry and
// "scheduler": what components need to start threads. One per test process.
class TestSimulation {
public:
    TestSimulation();
    ~TestSimulation();
    TestSimulation(const TestSimulation&) = delete;
    TestSimulation& operator=(const TestSimulation&) = delete;

    mfw::SimulationContext* context();
    // Runs the kernel for that much simulated time (seconds).
    void run(double seconds);
    // Runs until `done` answers true, checking after each slice; false when `limit` passed first.
    bool runUntil(bool (*done)(void*), void* user, double slice, double limit);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A stand-in "QEV_Trevik-M7" core (type QEVTrevikM7CT) made through the core factory table;
// the caller owns it. Throws std::runtime_error with the loader's or the library's text.
mfw::ComponentBase* createTestCore(const std::string& name, mfw::SimulationContext* context,
                                   const mfw::Params& params = {});
// Any stand-in type through its core-type name ("IRX_290", "QEVTobrunx2CT", ...).
mfw::ComponentBase* createStandin(const std::string& coreType, const std::string& name,
                                  mfw::SimulationContext* context, const mfw::Params& params = {});

// The component's "vrtapi.HUVE2" (the first one its debug map holds), or null.
vrtapi::HUVE* debugInterfaceOf(mfw::ComponentBase* component);
// Loads an ELF64 image through the debug interface (sets the PC to its entry). Throws on failure.
void loadProgram(mfw::ComponentBase* core, const std::string& elfPath);
// Register by name ("R0".."R15", "PC", "FLAGS", "HALTED"); throws for an unknown name.
uint64_t readRegister(mfw::ComponentBase* core, const std::string& name);
void writeRegister(mfw::ComponentBase* core, const std::string& name, uint64_t value);
// Memory through the core's bus (debug accesses); throws on a bus error.
std::vector<uint8_t> readMemory(mfw::ComponentBase* core, uint64_t address, uint32_t bytes);
void writeMemory(mfw::ComponentBase* core, uint64_t address, const std::vector<uint8_t>& bytes);
// Instructions the core has executed (its "ticks" count).
uint64_t instructionCount(mfw::ComponentBase* core);

} // namespace vp_outside
