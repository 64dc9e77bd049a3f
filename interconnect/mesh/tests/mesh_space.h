// A built mesh and a real bus master on its configuration space, for tests that program it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "mfw/component_trace.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

// Turns a node list into a running configuration space: it writes a mesh file, reads it into the
// configuration, builds the handler's nodes and connects a bus master to the register interface.
// Tests then address registers by node kind, index and offset, and the access travels from the
// generator over the bus to the handler. Members are destroyed in reverse order, so the master
// goes before the interface and the interface before the handler.
struct MeshSpace {
    // nodes: the mesh file's node list; revision 1 is "r3p0".
    MeshSpace(const std::string& nodes, uint32_t columns, uint32_t rows, uint32_t revision = 1) {
        dir.write("mesh.yml", "{ spec: { size: { x: " + std::to_string(columns) + ", y: " + std::to_string(rows) +
                                  " } },\n nodes: [ " + nodes + " ] }");
        cfg.setRevision(revision);
        std::ostringstream err;
        // A failed read is recorded as a test failure, but construction carries on.
        EXPECT_TRUE(cfg.readMeshFile(dir.file("mesh.yml"), "", err)) << err.str();
        handler.buildMesh(cfg, err);
        handler.registerTraceSources(traces); // the sources take their fields
        regs = std::make_unique<HLN310Interconnect::simple_register_interface>("mesh.RegisterInterface", nullptr, handler,
                                                                               cfg.configSpaceSize());
        master.pvbus_m.connectTo(regs->busInput());
        gen = master.control.createTransactionGenerator();
    }
    // The key packs kind above index: kind 5, index 2 is 0x50002. An index must stay below 0x10000
    // or it runs into the kind.
    uint32_t at(uint32_t kind, uint32_t index) const { return handler.nodeAddresses().at(kind << 16 | index); }
    // Hands the bus result to the caller, unlike read(), which checks it itself.
    bool write(uint32_t kind, uint32_t index, uint32_t offset, uint64_t v) { return gen->write64(at(kind, index) + offset, v); }
    uint64_t read(uint32_t kind, uint32_t index, uint32_t offset) {
        uint64_t v = 0;
        EXPECT_TRUE(gen->read64(at(kind, index) + offset, &v)) << std::hex << offset;
        return v;
    }
    uint64_t id(uint32_t kind, uint32_t i) const { return cfg.nodeIdByIndex(kind, i); }

    vp_testing::TempDir dir;
    HLN310Interconnect::hln310_configuration cfg;
    HLN310Interconnect::hln310_register_handler handler;
    mfw::ComponentTrace traces{"mesh", nullptr};
    // Made late because its size comes from the configuration, which is known once the mesh file
    // is read.
    std::unique_ptr<HLN310Interconnect::simple_register_interface> regs;
    pv::BusMaster master{"mesh_test.cpu", nullptr};
    pv::TransactionGenerator* gen = nullptr;
};
