// Target software's accesses to the mesh's configuration space, through a real bus master:
// the access rules with their events, against a built mesh.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "hln310/port_mask.h"
#include "hln310/register_handler.h"
#include "hln310/register_interface.h"
#include "ccix_peer.h"
#include "mesh_space.h"
#include "pv/bus_master.h"
#include "pv/transaction_generator.h"
#include "vp_testing/child_process.h"

using namespace HLN310Interconnect;

namespace {

// Builds a small mesh from a configuration file and drives its register space with bus
// transactions, checking returned data, access status, trace events and the calls that reach the
// system cache, the on-chip memory or a CCIX peer. Space joins the parts: a transaction generator
// issues an access, simple_register_interface answers it and fires trace sources, and listen
// copies each event into Events. HnfSpace adds recorders for the cache and the on-chip memory.
// State carries over between accesses on one mesh, above all the generator's non-secure setting,
// the recorded events and the HN-F's power policy, so tests clear or restore it between steps.
struct Events {
    std::vector<std::pair<std::string, uint32_t>> seen; // source name, OFFSET
    // Grows in step with seen: an event whose second field is not 8 bytes wide adds a 0, so the
    // same index fits both vectors.
    std::vector<uint64_t> values;                       // the second field when 8 bytes wide
};

// Subscribes one trace source to e. The callback gets a raw pointer to the context, so the
// returned shared_ptr must be held for as long as the source can fire; e and s must live as long
// too.
template <class Source>
std::shared_ptr<void> listen(Source& s, Events& e) {
    struct Ctx {
        Events* e;
        Source* s;
    };
    auto keep = std::make_shared<Ctx>(Ctx{&e, &s});
    Ctx* ctx = keep.get();
    // One bit for each field, so that events carry all of them and the byte positions below hold;
    // the shift needs fewer than 32 fields.
    const uint32_t all = (1u << s.getNumFields()) - 1;
    s.getEventClass(all)->RegisterCallback(
        [](void* u, const RZO::v1::EventClass*, const uint8_t* r) {
            auto* c = static_cast<Ctx*>(u);
            uint32_t offset = 0;
            // In the event record OFFSET starts at byte 2 and takes 4 bytes, so the next field
            // starts at byte 6. memcpy copes with that position, which need not be aligned for an
            // 8-byte value.
            std::memcpy(&offset, r + 2, 4);
            c->e->seen.emplace_back(c->s->getName(), offset);
            uint64_t v = 0;
            if (c->s->getNumFields() > 1 && c->s->getField(1)->getMaxSize() == 8)
                std::memcpy(&v, r + 6, 8);
            c->e->values.push_back(v);
        },
        ctx);
    return keep;
}

// Three crosspoints of a 2 by 2 mesh, two devices on each; (1,1) has none here. The tests count on
// this layout: the RN-F is on port 1 of crosspoint 0, HN-F 0 and HN-I 0 exist, and the discovery
// walk counts its nodes.
const char* const kSpaceNodes =
    "{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'SNF', id: 0 } ], p1: [ { name: 'RNF', id: 4 } ] } } },"
    "{ position: { x: 1, y: 0 }, port: { device: { p0: [ { name: 'HNF', id: 32 } ], p1: [ { name: 'HNI', id: 36 } ] } } },"
    "{ position: { x: 0, y: 1 }, port: { device: { p0: [ { name: 'RNI', id: 8 } ], p1: [ { name: 'HND', id: 12 } ] } } }";

// Construction follows the dependencies: the file is read before buildMesh, the interface needs
// the built handler and the size of its space, and the bus must be connected before the generator
// is used. Listeners come last, so building the mesh leaves no events. Members are destroyed in
// reverse order, which makes the order of keep and regs below matter.
struct Space {
    explicit Space(const std::string& nodes = kSpaceNodes) {
        dir.write("mesh.yml", "{ spec: { size: { x: 2, y: 2 } }, nodes: [ " + nodes + " ] }");
        std::ostringstream err;
        cfg.setRevision(1); // "r3p0"
        // A non-fatal check, since a fatal GoogleTest assertion returns from the function and
        // cannot stand in a constructor; after a failure the build goes on with what was read.
        EXPECT_TRUE(cfg.readMeshFile(dir.file("mesh.yml"), "", err)) << err.str();
        handler.buildMesh(cfg, err);
        regs = std::make_unique<simple_register_interface>("mesh.RegisterInterface", nullptr, handler, cfg.configSpaceSize());
        master.pvbus_m.connectTo(regs->busInput());
        gen = master.control.createTransactionGenerator();
        keep = {listen(regs->writeTrace, events),         listen(regs->readTrace, events),
                listen(regs->writeReadOnlyTrace, events), listen(regs->readWriteOnlyTrace, events),
                listen(regs->writeReservedTrace, events), listen(regs->readReservedTrace, events),
                listen(regs->nonSecureTrace, events)};
    }
    // Source names in order of arrival. Tests compare the whole list, so an event too many fails
    // as surely as a missing one.
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : events.seen)
            n.push_back(e.first);
        return n;
    }
    vp_testing::TempDir dir;
    hln310_configuration cfg;
    hln310_register_handler handler;
    std::vector<std::shared_ptr<void>> keep; // the listeners' contexts, outliving the sources
    std::unique_ptr<simple_register_interface> regs;
    pv::BusMaster master{"mesh_test.cpu", nullptr};
    pv::TransactionGenerator* gen = nullptr;
    Events events;
};

using Names = std::vector<std::string>;

} // namespace

TEST(MeshRegisterInterface, AccessRulesWithTheirEvents) {
    Space s;
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0), gc = s.handler.nodeAddress(CFG_NODE, 0);
    uint64_t v = 0;
    uint32_t w = 0;
    // A plain read: the node info.
    ASSERT_TRUE(s.gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
    EXPECT_EQ(s.names(), Names{"MemoryMapped_Read"});
    EXPECT_EQ(s.events.seen.back().second, hnf);
    // Reserved words.
    s.events = Events();
    EXPECT_FALSE(s.gen->read32(hnf + 0x3ff0, &w));
    EXPECT_FALSE(s.gen->write64(hnf + 0x3ff0, 5));
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_ReadReserved", "ArchMsg.Warning.MemoryMapped_WriteReserved"}));
    EXPECT_EQ(s.events.values.back(), 5u);
    // Non-secure accesses to a secure-only register fail; to an open one they pass.
    s.events = Events();
    // The setting stays on the generator for later accesses, so it is put back before the next
    // step.
    s.gen->setNonSecure(true);
    EXPECT_FALSE(s.gen->read64(hnf + 0xa00, &v));
    EXPECT_TRUE(s.gen->read64(hnf + 0x2000, &v));
    s.gen->setNonSecure(false);
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_NonSecureAccess", "MemoryMapped_Read"}));
    // Accesses of other widths to a register abort without an event.
    s.events = Events();
    uint16_t h = 0;
    EXPECT_FALSE(s.gen->read16(hnf, &h));
    EXPECT_TRUE(s.names().empty());
    // The same width at a reserved word does raise an event: whether a register is there is
    // decided before the width is looked at.
    EXPECT_FALSE(s.gen->read16(hnf + 0x3ff0, &h));
    EXPECT_EQ(s.names(), Names{"ArchMsg.Warning.MemoryMapped_ReadReserved"});
    // A read-only write is ignored and traced, then reported with the unchanged value.
    s.events = Events();
    EXPECT_TRUE(s.gen->write64(hnf, 0x1234));
    EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg", "MemoryMapped_Write"}));
    ASSERT_TRUE(s.gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
    // A write-only read completes without writing the data: the requester's buffer keeps what it
    // held, in both widths, and the read event reports 0.
    for (int32_t width : {3, 2}) {
        s.events = Events();
        uint64_t buffer = 0xdeadbeefcafef00dull;
        // The width is the base-2 logarithm of the byte count: 3 is 8 bytes, 2 is 4 bytes. The
        // pattern in the buffer would change if the access stored even a zero.
        EXPECT_TRUE(s.gen->read(hnf + 0x3038, width, &buffer, false, nullptr)) << width;
        EXPECT_EQ(buffer, 0xdeadbeefcafef00dull) << width;
        EXPECT_EQ(s.names(), (Names{"ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg", "MemoryMapped_Read"}));
        EXPECT_EQ(s.events.values.back(), 0u);
    }
    // Write-clears: any value restores the reset value.
    ASSERT_TRUE(s.gen->write64(gc + 0x1008, 0xff));
    ASSERT_TRUE(s.gen->read64(gc + 0x1008, &v));
    EXPECT_EQ(v, 0u);
    // 32-bit halves: the upper word of a 64-bit register; a 32-bit register takes its whole slot, so
    // the one after it in the slot is not reached and a lone one answers at the slot's low word.
    ASSERT_TRUE(s.gen->write32(hnf + 0xd2c, 0xffffffff));
    ASSERT_TRUE(s.gen->read64(hnf + 0xd28, &v));
    // 0xd2c is the upper half of the register at 0xd28. All ones were written, and 0xc00707ff is
    // what the register took; the other bits stay 0.
    EXPECT_EQ(v >> 32, 0xc00707ffu);
    ASSERT_TRUE(s.gen->read32(hnf + 0x1fcc, &w));
    EXPECT_EQ(w, 0u) << "bits 63:32 of the identification register, not the one after it";
    ASSERT_TRUE(s.gen->read64(hnf + 0x1fb0, &v));
    EXPECT_EQ(v, 0x801a540u);
    s.events = Events();
    EXPECT_TRUE(s.gen->read32(hnf + 0x1010, &w));
    EXPECT_EQ(s.names(), (Names{"MemoryMapped_Read"}));
    // Bits 63..32 of the address do not select.
    ASSERT_TRUE(s.gen->read64((uint64_t(7) << 32) | hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
}

// A 16-byte access with beat statuses is two 8-byte register accesses, each with its own event:
// a read returns both registers, in the plain and the debug path, and a write reaches both.
TEST(MeshRegisterInterface, SixteenByteAccessesAreTwoRegisterAccesses) {
    Space s;
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0);
    for (bool debug : {false, true}) {
        uint64_t lo = 0, hi = 0, pair[2] = {0, 0};
        // Each register is read by itself first to give the expected halves; the events of these
        // two reads are dropped so that only the pair's remain.
        ASSERT_TRUE(s.gen->read64(hnf + 0xa00, &lo));
        ASSERT_TRUE(s.gen->read64(hnf + 0xa08, &hi));
        s.events = Events();
        uint8_t status = 0;
        EXPECT_TRUE(s.gen->read(hnf + 0xa00, 4, pair, debug, &status)) << debug;
        EXPECT_EQ(pair[0], lo) << debug;
        EXPECT_EQ(pair[1], hi) << debug;
        EXPECT_EQ(s.names(), (Names{"MemoryMapped_Read", "MemoryMapped_Read"})) << debug;
        ASSERT_EQ(s.events.seen.size(), 2u);
        EXPECT_EQ(s.events.seen[0].second, hnf + 0xa00) << debug;
        EXPECT_EQ(s.events.seen[1].second, hnf + 0xa08) << debug;
    }
    // The RN-I and RN-F region vectors take a write of both at once.
    const uint64_t both[2] = {0x11223344u, 0x55667788u};
    uint64_t rni = 0, rnf = 0;
    s.events = Events();
    uint8_t status = 0;
    // Size code 4 is 2^4 = 16 bytes. The two values differ, so swapped halves would show when each
    // register is read back alone.
    EXPECT_TRUE(s.gen->write(hnf + 0xc30, 4, both, false, &status));
    EXPECT_EQ(s.names(), (Names{"MemoryMapped_Write", "MemoryMapped_Write"}));
    ASSERT_TRUE(s.gen->read64(hnf + 0xc30, &rni));
    ASSERT_TRUE(s.gen->read64(hnf + 0xc38, &rnf));
    EXPECT_EQ(rni, both[0]);
    EXPECT_EQ(rnf, both[1]);
}

// A write that is not 8 bytes wide to a reserved word reports its low word, or its own bytes; one
// of 16 bytes is two 8-byte writes, each reported whole.
TEST(MeshRegisterInterface, ReservedWritesOfOtherWidthsReportTheirLowWord) {
    // Each 64-bit word has its own two digits, so the reported value tells which bytes were taken:
    // code 2 gives 0x22222222, code 1 0x2222 and code 0 0x22, while code 4 gives both words whole.
    const uint64_t data[2] = {0x1111111122222222ull, 0x3333333344444444ull};
    const struct {
        int32_t sizeCode;
        std::vector<uint64_t> values;
    } cases[] = {{4, {data[0], data[1]}}, {2, {0x22222222}}, {1, {0x2222}}, {0, {0x22}}};
    for (const auto& c : cases) {
        Space s;
        uint8_t status[2] = {};
        EXPECT_FALSE(s.gen->write(s.handler.nodeAddress(HNF_NODE, 0) + 0x3ff0, c.sizeCode, data, false, status));
        ASSERT_EQ(s.names(), Names(c.values.size(), "ArchMsg.Warning.MemoryMapped_WriteReserved")) << c.sizeCode;
        EXPECT_EQ(s.events.values, c.values) << c.sizeCode;
    }
}

// Walks the space as discovery software would, from the configuration master alone: the low 16
// bits at 0x80 count the children and the pointers start at 0x100, 8 bytes apart. Crosspoints use
// the same layout for their own children.
TEST(MeshRegisterInterface, DiscoveryWalkFromTheConfigurationMaster) {
    Space s;
    const uint32_t gc = s.handler.nodeAddress(CFG_NODE, 0);
    uint64_t info = 0;
    ASSERT_TRUE(s.gen->read64(gc + 0x80, &info));
    const uint32_t xps = uint32_t(info & 0xffff);
    ASSERT_EQ(xps, 4u);
    std::size_t children = 0;
    std::vector<uint64_t> rnsamIds; // the node ids the RNSAMs report: their requesters'
    for (uint32_t i = 0; i < xps; ++i) {
        uint64_t xp = 0, xpInfo = 0;
        ASSERT_TRUE(s.gen->read64(gc + 0x100 + 8 * i, &xp));
        ASSERT_TRUE(s.gen->read64(xp + 0x80, &xpInfo));
        for (uint32_t c = 0; c < (xpInfo & 0xffff); ++c) {
            uint64_t child = 0, nodeInfo = 0;
            ASSERT_TRUE(s.gen->read64(xp + 0x100 + 8 * c, &child));
            // Only bits 27..0 of a child pointer are used as the address; the crosspoint pointers
            // above are used whole.
            ASSERT_TRUE(s.gen->read64(child & 0x0fffffff, &nodeInfo)) << std::hex << child;
            EXPECT_NE(nodeInfo & 0xffff, 0u);
            // Node info holds the type in bits 15..0 and the node id in bits 31..16; type 0xF is
            // the RNSAM.
            if ((nodeInfo & 0xffff) == 0xF)
                rnsamIds.push_back(nodeInfo >> 16 & 0xffff);
            ++children;
        }
    }
    EXPECT_EQ(children, 8u) << "RNSAM of the RN-F; HN-F, HN-I; RN-I and its RNSAM; HN-D, DVM, DTC";
    EXPECT_EQ(rnsamIds, (std::vector<uint64_t>{0x4, 0x8})) << "the RN-F on (0,0) port 1, the RN-I on (0,1) port 0";
}

// The field order matters beyond this test: listen reads OFFSET as the first field and an 8-byte
// VALUE as the second, so a field moved or added in front would upset the recorded values.
TEST(MeshRegisterInterface, TraceSourcesWithTheirFieldsInOrder) {
    Space s;
    const struct {
        mfw::EventSourceBase* source;
        const char* name;
        std::vector<const char*> fields;
    } cases[] = {
        {&s.regs->writeTrace, "MemoryMapped_Write", {"OFFSET", "VALUE", "UPDATED_VALUE", "NS", "REG_NAME"}},
        {&s.regs->readTrace, "MemoryMapped_Read", {"OFFSET", "VALUE", "NS", "REG_NAME"}},
        {&s.regs->writeReadOnlyTrace, "ArchMsg.Warning.MemoryMapped_WriteReadOnlyReg", {"OFFSET", "VALUE", "REG_NAME"}},
        {&s.regs->readWriteOnlyTrace, "ArchMsg.Warning.MemoryMapped_ReadWriteOnlyReg", {"OFFSET", "REG_NAME"}},
        {&s.regs->writeReservedTrace, "ArchMsg.Warning.MemoryMapped_WriteReserved", {"OFFSET", "VALUE"}},
        {&s.regs->readReservedTrace, "ArchMsg.Warning.MemoryMapped_ReadReserved", {"OFFSET"}},
        {&s.regs->nonSecureTrace, "ArchMsg.Warning.MemoryMapped_NonSecureAccess", {"OFFSET"}},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.source->getName(), c.name);
        ASSERT_EQ(c.source->getNumFields(), c.fields.size()) << c.name;
        for (std::size_t i = 0; i < c.fields.size(); ++i)
            EXPECT_STREQ(c.source->getField(uint32_t(i))->getName(), c.fields[i]) << c.name;
    }
    // A reset restores values, not the secure-only flags.
    TableNode& hni = *s.handler.nodes().hniNodes[0];
    Register& control = s.handler.hniCfgCtl[0]; // the handler's, in the node's bank
    control.setNonSecureAccessible(true);
    // 0 differs from the reset value 1, so the last check can tell that resetBank restored it.
    control.set(0);
    simple_register_interface::resetBank(hni);
    EXPECT_FALSE(control.isSecureOnly());
    EXPECT_EQ(control.get(), 1u);
}

TEST(MeshRegisterInterface, OneDebuggerGroupPerNodeEachRegisterOnce) {
    Space s;
    qzs::HUVEInterface dbg("mesh", nullptr);
    s.handler.registerNodeDebugGroups(dbg);
    vrtapi::HUVERegGroup_t groups[64];
    uint32_t n = 0;
    ASSERT_EQ(dbg.HUVERegGetGroups(0, 64, &n, groups), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(n, s.handler.nodesByRegion().size());
    std::size_t hnfGroup = n;
    for (uint32_t g = 0; g < n; ++g)
        if (std::string(groups[g].name) == "HNF0")
            hnfGroup = g;
    ASSERT_LT(hnfGroup, n);
    // Every register but the two 32-bit ones that share a slot with the one before them.
    EXPECT_EQ(groups[hnfGroup].numRegsInGroup, 145u);
    // A debugger read reaches the register through the bank, by its key.
    std::vector<vrtapi::HUVERegInfo_t> info(200);
    uint32_t count = 0;
    ASSERT_EQ(dbg.HUVERegGetMap(groups[hnfGroup].groupID, 0, 200, &count, info.data()), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 145u);
    EXPECT_STREQ(info[0].name, "HNF0.POR_HNF_NODE_INFO");
    vrtapi::HUVEReg_t reg;
    reg.regNumber = info[0].regNumber;
    uint32_t read = 0;
    ASSERT_EQ(dbg.HUVERegRead(1, &reg, &read, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(reg.bytes[0], 0x5u);
}

// A handler that takes a register's reads and writes sees each bus access's record and
// answers its status: 0 aborts the access.
TEST(MeshRegisterInterface, HandlerCallbacksSeeTheAccessAndAnswerItsStatus) {
    // Logs every access it is called for and answers with a status the test chooses, so the record
    // seen by the callback and the result seen by the requester can be checked apart.
    struct Seen {
        std::vector<std::string> log;
        uint32_t status = 1;
        std::string of(const char* what, const RegisterAccess& a) {
            return std::string(what) + " ns=" + std::to_string(a.nonSecure) + " debug=" + std::to_string(a.debug) +
                   " read=" + std::to_string(a.isRead) + " w=" + (a.is64 ? "64" : a.is32 ? "32" : "?") + " @" +
                   std::to_string(a.offset);
        }
        // The halves of the answer differ, so a 32-bit read shows which one the bus returned:
        // 0x11223344 for the upper word, 0x55667788 for the lower.
        uint32_t read(uint32_t, const RegisterAccess& a, uint64_t* v) {
            log.push_back(of("read", a));
            *v = 0x1122334455667788u;
            return status;
        }
        uint32_t write(uint32_t, const RegisterAccess& a, uint64_t v) {
            log.push_back(of("write", a) + " " + std::to_string(v));
            return status;
        }
    } h;
    Space s;
    const uint32_t gc = s.handler.nodeAddress(CFG_NODE, 0), at = gc + 0x128; // POR_CFGM_CHILD_POINTER_5
    RegisterWithCallback<Seen> taken;
    taken.bind(&h, 5, &Seen::read, &Seen::write, nullptr);
    ASSERT_TRUE(s.handler.nodes().cfgmNode->replaceRegisterByName("GC.POR_CFGM_CHILD_POINTER_5", taken));
    const std::string o = std::to_string(at), o4 = std::to_string(at + 4);
    struct Case {
        bool nonSecure, debug, read, wide, upper;
        std::string seen;
        uint64_t value; // read back (the half for 32 bits)
    } cases[] = {
        {false, false, true, true, false, "read ns=0 debug=0 read=1 w=64 @" + o, 0x1122334455667788u},
        {true, false, true, false, true, "read ns=1 debug=0 read=1 w=32 @" + o4, 0x11223344u},
        {false, true, true, false, false, "read ns=0 debug=1 read=1 w=32 @" + o, 0x55667788u},
        {true, true, false, true, false, "write ns=1 debug=1 read=0 w=64 @" + o + " 7", 0},
        {false, false, false, false, true, "write ns=0 debug=0 read=0 w=32 @" + o4 + " 7", 0},
    };
    // Every case runs with status 1 and then 0. The callback is reached and logs the same line
    // both times; only the requester's result changes, and read data is compared only for a
    // completed access.
    for (uint32_t status : {1u, 0u})
        for (const Case& c : cases) {
            h.log.clear();
            h.status = status;
            s.gen->setNonSecure(c.nonSecure);
            const uint64_t a = c.upper ? at + 4 : at;
            uint64_t v = 0;
            uint8_t st = 0;
            const bool ok = c.read ? s.gen->read(a, c.wide ? 3 : 2, &v, c.debug, &st)
                                   : s.gen->write(a, c.wide ? 3 : 2, &(v = 7), c.debug, &st);
            EXPECT_EQ(ok, status != 0) << c.seen;
            EXPECT_EQ(h.log, std::vector<std::string>{c.seen}) << "status " << status;
            if (c.read && status) {
                EXPECT_EQ(v, c.value) << c.seen;
            }
        }
    s.gen->setNonSecure(false);
}

TEST(MeshRegisterInterface, ConfigurationMasterPeripheralIdWordsInBothRevisions) {
    // 32-bit reads of POR_CFGM_PERIPH_ID_0_PERIPH_ID_1, from either side, in both revisions.
    for (uint32_t selector : {0u, 1u})
        for (bool nonSecure : {false, true}) {
            MeshSpace s(kSpaceNodes, 2, 2, selector);
            const uint32_t gc = s.handler.nodeAddress(CFG_NODE, 0);
            s.gen->setNonSecure(nonSecure);
            uint32_t low = 0, high = 0;
            ASSERT_TRUE(s.gen->read32(gc + 0x8, &low)) << selector;
            ASSERT_TRUE(s.gen->read32(gc + 0xc, &high)) << selector;
            EXPECT_EQ(low, 0x34u) << "selector " << selector << " ns " << nonSecure;
            EXPECT_EQ(high, 0xb4u) << "selector " << selector << " ns " << nonSecure;
        }
}

TEST(MeshRegisterInterface, EveryTableRowReachesTheBusWithItsResetValue) {
    // Secure reads of every row of every node, at its own word, in both revisions: what the
    // tables give is what target software sees, except where the mesh build writes its own.
    const char* const programmed[] = {"NODE_INFO", "CHILD_INFO", "CHILD_POINTER", "UNIT_INFO", "RN_PHYS_ID",
                                      "PORT_CONNECT_INFO", "_P0_INFO", "_P1_INFO", "POR_INFO_GLOBAL", "SYSCOACK"};
    for (uint32_t selector : {0u, 1u}) {
        MeshSpace s(kSpaceNodes, 2, 2, selector);
        std::size_t rows = 0, names = 0;
        for (const auto& entry : s.handler.nodesByRegion()) {
            TableNode& node = *entry.second;
            // The map's key is the region number; shifted by regionShift it gives the node's base
            // address in the space.
            const uint32_t base = entry.first << s.handler.regionShift();
            const RegisterTable& t = node.table();
            for (uint32_t i = 0; i < t.count; ++i) {
                const RegisterRow& row = t.rows[i];
                const std::string name = row.name;
                // A row may not have made it into this mesh, and its offset may then be empty or
                // belong to a register of another name. Only a row whose own register answers
                // there is tested.
                if (node.registerAt(row.offset) == nullptr || node.registerAt(row.offset)->name() != node.name() + "." + name)
                    continue; // a CAL-only row without the flag
                ++names;
                // A write-only read leaves w untouched, so comparing it would say nothing about
                // the reset value.
                bool skip = row.access == kWriteOnly;
                for (const char* p : programmed)
                    skip = skip || name.find(p) != std::string::npos;
                if (skip)
                    continue;
                uint32_t w = 0;
                ASSERT_TRUE(s.gen->read32(base + row.offset, &w)) << node.name() << "." << name;
                // Reading in 32-bit halves covers both register widths: a 64-bit reset value is
                // checked as its low word here and as reset >> 32 at offset + 4.
                EXPECT_EQ(w, uint32_t(row.reset)) << node.name() << "." << name << " rev" << t.revision;
                if (row.width == 64) {
                    ASSERT_TRUE(s.gen->read32(base + row.offset + 4, &w)) << node.name() << "." << name;
                    EXPECT_EQ(w, uint32_t(row.reset >> 32)) << node.name() << "." << name << " rev" << t.revision;
                }
                ++rows;
            }
        }
        // Guards against a loop that passes because it skipped nearly everything; names counts the
        // skipped rows as well, so it has to exceed rows.
        EXPECT_GT(rows, 400u) << "selector " << selector;
        EXPECT_GT(names, rows);
    }
    // The configuration master's full names carry its node name.
    MeshSpace s(kSpaceNodes, 2, 2, 1);
    const uint32_t gc = s.at(CFG_NODE, 0);
    EXPECT_EQ(s.handler.nodes().cfgmNode->registerAt(0x980)->name(), "GC.POR_CFGM_SECURE_ACCESS");
    uint32_t w = 0;
    ASSERT_TRUE(s.gen->read32(gc + 0x3120, &w)); // POR_CFGM_ERRGSR4_NS, secure-only
    s.gen->setNonSecure(true);
    EXPECT_FALSE(s.gen->read32(gc + 0x3120, &w));
    EXPECT_TRUE(s.gen->read32(gc + 0x3118, &w));
    s.gen->setNonSecure(false);
}

TEST(MeshRegisterInterface, SecureOverridesAndTheConfigurationMastersAccessControl) {
    Space s;
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0), gc = s.handler.nodeAddress(CFG_NODE, 0);
    const uint32_t hni = s.handler.nodeAddress(HNI_NODE, 0), xp = s.handler.xpAddress(0);
    // Does one non-secure read and switches back, so that the writes between the probes stay
    // secure. Only the success counts; the data is dropped.
    auto nsRead = [&](uint32_t a) {
        uint64_t v = 0;
        s.gen->setNonSecure(true);
        const bool ok = s.gen->read64(a, &v);
        s.gen->setNonSecure(false);
        return ok;
    };
    // HN-F groups by override bit: bit 4 opens the address map, bit 1 the control. The registers
    // whose writes the handler acts on (the HN-F's and HN-I's CFG_CTL and SAM_CONTROL) keep the
    // flag they had when bound, whatever the override.
    const struct {
        uint32_t base, overrideOffset;
        uint64_t value;
        uint32_t probe;
        bool open;
    } cases[] = {
        {hnf, 0x980, 1u << 4, 0xd18, true},  {hnf, 0x980, 1u << 4, 0xd00, false}, {hnf, 0x980, 1u << 4, 0xa00, false},
        {hnf, 0x980, 0x3f, 0xa00, false},    {hnf, 0x980, 0x3f, 0x1100, true},    {hnf, 0x980, 0x3f, 0x1000, false},
        {hnf, 0x980, 1u << 0, 0xa80, true},  {hnf, 0x980, 0, 0xd18, false},       {hni, 0x980, 1, 0xc00, true},
        {hni, 0x980, 1, 0xa00, false},       {hni, 0x980, 0, 0xc00, false},       {xp, 0x980, 1, 0xa80, true},
        {xp, 0x980, 1, 0xa08, false},        {xp, 0x980, 0, 0xa80, false},
    };
    for (const auto& c : cases) {
        // Each write replaces the override as a whole, so groups opened by an earlier case close
        // again: 0xd18 is open with 0x10 and closed once 0 is written. With 0x10 the control at
        // 0xa00 stays closed, as it does even with 0x3f.
        ASSERT_TRUE(s.gen->write64(c.base + c.overrideOffset, c.value));
        EXPECT_EQ(nsRead(c.base + c.probe), c.open) << std::hex << c.base << " " << c.value << " " << c.probe;
    }
    // The configuration master: 1 opens all, 2 closes all, 3 keeps, 0 restores each as defined.
    EXPECT_FALSE(nsRead(gc + 0x3120)) << "ERRGSR4_NS is secure-only by definition";
    EXPECT_TRUE(nsRead(gc + 0x3118));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 1));
    EXPECT_TRUE(nsRead(gc + 0x3120));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 2));
    EXPECT_FALSE(nsRead(gc + 0x3118));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 3));
    EXPECT_FALSE(nsRead(gc + 0x3118));
    // Opens everything first so that 0 has something to undo: 0x3118 must stay open and 0x3120
    // must close, each back to its definition.
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 1));
    ASSERT_TRUE(s.gen->write64(gc + 0x980, 0));
    EXPECT_TRUE(nsRead(gc + 0x3118));
    EXPECT_FALSE(nsRead(gc + 0x3120));
    // A reset restores values; the groups an override opened stay open until the override is written.
    ASSERT_TRUE(s.gen->write64(hnf + 0x980, 0x3f));
    // Moves the auxiliary control away from its reset value, so that the check further down shows
    // the reset restored it while the opened groups stayed.
    ASSERT_TRUE(s.gen->write64(hnf + 0xa08, 0));
    EXPECT_TRUE(nsRead(hnf + 0xd18));
    s.handler.reapplyAfterReset();
    EXPECT_TRUE(nsRead(hnf + 0xd18));
    EXPECT_TRUE(nsRead(hnf + 0xa80));
    ASSERT_TRUE(s.gen->write64(hnf + 0x980, 0));
    EXPECT_FALSE(nsRead(hnf + 0xd18));
    uint64_t v = 0;
    ASSERT_TRUE(s.gen->read64(hnf + 0xa08, &v));
    EXPECT_EQ(v, 0x1c4c0000000002u);
    ASSERT_TRUE(s.gen->read64(s.handler.xpAddress(0) + 0x100, &v));
    EXPECT_EQ(v, 0x68000u) << "discovery words are reset values";
}

TEST(MeshRegisterInterface, CoherencyRequestsReachTheCacheAndAreAcknowledged) {
    // Writes each call as text, + for on and - for off, so that one comparison checks the calls,
    // their arguments and their order.
    struct FakeCache : control_if {
        std::vector<std::string> calls;
        void setSnoopRequester(uint32_t port, bool on) override { calls.push_back("snoop " + std::to_string(port) + (on ? "+" : "-")); }
        void setRequesterMask(uint32_t port, bool on) override { calls.push_back("mask " + std::to_string(port) + (on ? "+" : "-")); }
        void setHniCoherentRequestError(uint32_t hni, bool on) override { calls.push_back("hni " + std::to_string(hni) + (on ? "+" : "-")); }
    } cache;
    Space s;
    s.handler.setSystemCacheControl(&cache);
    const uint32_t xp0 = s.handler.xpAddress(0);
    // The RN-F sits on port 1 of crosspoint 0.
    ASSERT_TRUE(s.gen->write64(xp0 + 0x1008, 1)); // POR_MXP_P1_SYSCOREQ_CTL
    // The 0 is the number of the requester, RN-F 0, not that of the crosspoint port, which is 1.
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"snoop 0+", "mask 0+"}));
    uint64_t ack = 0;
    ASSERT_TRUE(s.gen->read64(xp0 + 0x1018, &ack)); // POR_MXP_P1_SYSCOACK_STATUS
    EXPECT_EQ(ack & 1, 1u);
    cache.calls.clear();
    ASSERT_TRUE(s.gen->write64(xp0 + 0x1000, 1)); // port 0 holds an SN-F: no coherency call
    EXPECT_TRUE(cache.calls.empty());
    ASSERT_TRUE(s.gen->write64(s.handler.nodeAddress(HNI_NODE, 0) + 0xa00, 0));
    EXPECT_EQ(cache.calls, std::vector<std::string>{"hni 0-"});
}

TEST(MeshRegisterInterface, CalAndSmpModes) {
    Space s;
    const uint32_t sam = s.handler.nodeAddress(RNSAM_NODE, 0);
    // One mode bit for each group, 16 bits apart: bits 16 and 48 are set, which are groups 1 and
    // 3.
    ASSERT_TRUE(s.gen->write64(sam + 0xf10, 0x0001000000010000u)); // SYS_CACHE_GRP_CAL_MODE_REG (revision 3)
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{false, true, false, true}));
    // Writing the second RNSAM replaces all four flags: groups 1 and 3 go off although the first
    // RNSAM was not written again.
    ASSERT_TRUE(s.gen->write64(s.handler.nodeAddress(RNSAM_NODE, 1) + 0xf10, 1));
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{true, false, false, false})) << "the last write decides";
    s.handler.reapplyAfterReset();
    EXPECT_EQ(s.handler.calGroups(), (std::array<bool, 4>{true, false, false, false})) << "a reset keeps them";
}

namespace {

// Records every call the register effects make on the system cache and the on-chip memory.
struct RecordingCache : control_if {
    std::vector<std::string> calls;
    // Distinct answers for data and tag, and RecordingOcm gives a third, 0x0C3, so the value that
    // ends up in an HN-F register tells where it came from.
    uint64_t data = 0xDA7A, tag = 0x7A6;
    void log(const std::string& s) { calls.push_back(s); }
    static std::string n(uint64_t v) { return std::to_string(v); }
    void setSnoopRequester(uint32_t p, bool on) override { log("snoop " + n(p) + (on ? "+" : "-")); }
    void setRequesterMask(uint32_t p, bool on) override { log("mask " + n(p) + (on ? "+" : "-")); }
    void setHniCoherentRequestError(uint32_t h, bool on) override { log("hni " + n(h) + (on ? "+" : "-")); }
    void applyAuxCtlBit4(uint32_t r, bool on) override { log("aux4 " + n(r) + (on ? "+" : "-")); }
    void applyAuxCtlBit2(uint32_t r, bool on) override { log("aux2 " + n(r) + (on ? "+" : "-")); }
    void applyAuxCtlBit5(uint32_t r, bool on) override { log("aux5 " + n(r) + (on ? "+" : "-")); }
    void setRegionCacheEnable(uint32_t r, bool on) override { log("enable " + n(r) + (on ? "+" : "-")); }
    void setRegionPowered(uint32_t r, bool on) override { log("power " + n(r) + (on ? "+" : "-")); }
    void setLockWays(uint32_t r, uint32_t w) override { log("ways " + n(r) + " " + n(w)); }
    void setLockBases(const uint64_t (&b)[4], uint32_t m, uint64_t bytes, uint32_t r) override {
        log("bases " + n(b[0]) + " " + n(b[3]) + " mask " + n(m) + " size " + n(bytes) + " region " + n(r));
    }
    uint64_t readCacheData(uint32_t r, uint32_t s, uint32_t w, uint32_t word) override {
        log("data " + n(r) + " " + n(s) + " " + n(w) + " " + n(word));
        return data;
    }
    uint64_t readCacheTag(uint32_t r, uint32_t s, uint32_t w) override {
        log("tag " + n(r) + " " + n(s) + " " + n(w));
        return tag;
    }
};

// Answers the on-chip memory questions from two fields the test sets, ocmRegion for a whole region
// and ways for a part of it. Only word reads are logged; the other calls do nothing.
struct RecordingOcm : OcmInterface {
    std::vector<std::string> calls;
    bool ocmRegion = false;
    uint32_t ways = 0;
    void clearRanges(uint32_t) override {}
    void resetAllRegions() override {}
    bool isOcmPage(uint64_t) override { return false; }
    void addRange(uint32_t, uint64_t, uint32_t) override {}
    void defineOcmRegion(uint32_t, uint64_t, uint64_t, uint32_t) override {}
    void markOcmRegion(uint32_t, bool) override {}
    uint64_t readOcmWord(uint32_t r, uint32_t offset) override {
        calls.push_back("word " + std::to_string(r) + " " + std::to_string(offset));
        return 0x0C3;
    }
    std::string describeRanges() override { return {}; }
    bool isOcmRegion(uint32_t) override { return ocmRegion; }
    uint32_t ocmWays(uint32_t) override { return ways; }
    void setOcmWays(uint32_t, uint32_t) override {}
};

// A Space whose handler reports to the two recorders, with helpers that address registers by their
// offset in HN-F 0 and fail the test if the bus access does.
struct HnfSpace : Space {
    HnfSpace() {
        handler.setSystemCacheControl(&cache);
        handler.setOcm(&ocm);
        hnf = handler.nodeAddress(HNF_NODE, 0);
    }
    uint64_t read(uint32_t offset) {
        uint64_t v = 0;
        EXPECT_TRUE(gen->read64(hnf + offset, &v)) << std::hex << offset;
        return v;
    }
    void write(uint32_t offset, uint64_t v) { EXPECT_TRUE(gen->write64(hnf + offset, v)) << std::hex << offset; }
    RecordingCache cache;
    RecordingOcm ocm;
    uint32_t hnf = 0;
};

// Offsets inside the HN-F. A write to kDbgrd is a request; its result is read from kTag or kData.
// A write to kPwpr shows its effect in kPwsr.
constexpr uint32_t kAuxCtl = 0xa08, kLockWays = 0xc00, kLockBase0 = 0xc08, kLockBase3 = 0xc20, kDbgrd = 0xb80,
                   kTag = 0xb88, kData = 0xb90, kPwpr = 0x1000, kPwsr = 0x1008;

} // namespace

TEST(MeshRegisterInterface, HnfPowerPolicyFollowsIntoTheStatus) {
    const struct {
        uint64_t pwpr;
        uint64_t info; // region info of HN-F 0
        std::vector<std::string> calls;
        uint64_t status;
    } cases[] = {
        {0x20, 0x10003, {"power 3+"}, 0x20},
        {0x10, 0x10003, {"power 3-"}, 0x10},
        {0x80, 0x10003, {}, 0},    // policy 8: neither the cache nor the status changes
        {0x30, 0, {}, 0x30},       // in no region: the status still follows
        {0x1ff, 0x10003, {}, 0},   // policy 15
    };
    for (const auto& c : cases) {
        HnfSpace s;
        // The region info has the region number in its low bits and the size of its group from bit
        // 16: 0x10003 is region 3 with one HN-F. 0 means that the HN-F is in no region.
        s.handler.setHnfRegionInfo(0, c.info);
        s.write(kPwpr, c.pwpr);
        EXPECT_EQ(s.cache.calls, c.calls) << std::hex << c.pwpr;
        EXPECT_EQ(s.read(kPwsr), c.status) << std::hex << c.pwpr;
        // The policy is the field in bits 7..4. From 2 up the HN-F counts as powered: 0x20 and
        // 0x30 do, 0x10 and an unchanged 0 do not.
        EXPECT_EQ(s.handler.hnfPowered(0), (c.status >> 4 & 0xf) >= 2) << std::hex << c.pwpr;
    }
}

TEST(MeshRegisterInterface, HnfAuxiliaryControlReachesTheRegionWhenPowered) {
    HnfSpace s;
    s.handler.setHnfRegionInfo(0, 0x10002);
    s.write(kAuxCtl, 0x35);
    EXPECT_TRUE(s.cache.calls.empty()) << "an HN-F that is off changes nothing in the cache";
    // Policy 2 turns the HN-F on, which makes a power call of its own; that one is dropped so only
    // the calls of the next write are compared.
    s.write(kPwpr, 0x20);
    s.cache.calls.clear();
    s.write(kAuxCtl, 0x35); // bits 0, 2, 4, 5
    // Bit 0 works the other way round: set, it turns the region's cache off, so 0x35 gives enable
    // 2- and 0 gives enable 2+.
    EXPECT_EQ(s.cache.calls, (std::vector<std::string>{"aux4 2+", "aux2 2+", "aux5 2+", "enable 2-"}));
    s.cache.calls.clear();
    s.write(kAuxCtl, 0);
    EXPECT_EQ(s.cache.calls, (std::vector<std::string>{"aux4 2-", "aux2 2-", "aux5 2-", "enable 2+"}));
    s.cache.calls.clear();
    s.handler.setHnfRegionInfo(0, 0);
    s.write(kAuxCtl, 0x35);
    EXPECT_TRUE(s.cache.calls.empty()) << "in no region";
}

TEST(MeshRegisterInterface, HnfLockWaysAndBases) {
    // 256 KiB, 16 ways: 16 KiB a way; a group of two locks 32 KiB a way.
    const struct {
        uint64_t ways;
        // An unsupported count such as 3 clears the low four bits and leaves the rest: 0x1f03
        // reads back as 0x1f00. Nothing is passed to the cache then.
        uint64_t readBack;
        bool applied;
    } cases[] = {
        {0, 0, true}, {1, 1, true}, {2, 2, true}, {4, 4, true}, {8, 8, true}, {12, 12, true},
        {3, 0, false}, {0x1f03, 0x1f00, false}, {5, 0, false}, {15, 0, false},
    };
    for (const auto& c : cases) {
        HnfSpace s;
        s.handler.setHnfRegionInfo(0, 0x20001);
        s.write(kLockWays, c.ways);
        EXPECT_EQ(s.read(kLockWays), c.readBack) << c.ways;
        if (c.applied)
            EXPECT_EQ(s.cache.calls, (std::vector<std::string>{"ways 1 " + std::to_string(c.ways & 0xf),
                                                                "bases 0 0 mask 0 size 32768 region 1"}))
                << c.ways;
        else
            EXPECT_TRUE(s.cache.calls.empty()) << c.ways;
    }
    HnfSpace s;
    s.handler.setHnfRegionInfo(0, 0x20001);
    s.write(kLockWays, 4);
    s.cache.calls.clear();
    // Bit 63 marks the base as valid and is not part of the address: 0x123456789ABC is
    // 20015998343868, and mask 8 is bit 3 for base 3. Base 0 is written without bit 63, so its
    // address is passed on while the mask stays 8.
    s.write(kLockBase3, 0x8000123456789ABCull);
    s.write(kLockBase0, 0x0000000000001000ull);
    EXPECT_EQ(s.cache.calls, (std::vector<std::string>{"ways 1 4", "bases 0 20015998343868 mask 8 size 32768 region 1",
                                                        "ways 1 4", "bases 4096 20015998343868 mask 8 size 32768 region 1"}));
    s.cache.calls.clear();
    s.handler.setHnfRegionInfo(0, 0);
    s.write(kLockBase0, 1);
    s.write(kLockWays, 8);
    EXPECT_TRUE(s.cache.calls.empty()) << "in no region nothing is locked";
    EXPECT_EQ(s.read(kLockWays), 8u);
}

TEST(MeshRegisterInterface, HnfCacheDebugReadFromTheCacheOrTheOnChipMemory) {
    HnfSpace s;
    // Region 5, a group of two with this HN-F second: its sets follow the first HN-F's 256.
    s.handler.setHnfRegionInfo(0, 1ull << 32 | 0x20005);
    // A request has the kind from bit 24 (1 data, 2 tag), the word from bit 20, the way from bit
    // 16 and the set in the low bits; set 7 here is 256 + 7 = 263 in the region.
    s.write(kDbgrd, 1u << 24 | 3u << 16 | 7);
    EXPECT_TRUE(s.cache.calls.empty()) << "an HN-F that is off reads nothing";
    s.write(kPwpr, 0x20);
    const struct {
        bool ocmRegion;
        uint32_t ocmWays;
        uint64_t request;
        std::vector<std::string> cache, ocm;
        uint64_t data, tag;
    } cases[] = {
        {false, 0, 1u << 24 | 2u << 20 | 3u << 16 | 7, {"data 5 263 3 2"}, {}, 0xDA7A, 0},
        {false, 0, 2u << 24 | 3u << 16 | 7, {"tag 5 263 3"}, {}, 0, 0x7A6},
        {false, 0, 3u << 24 | 7, {}, {}, 0, 0},
        // In the on-chip memory: set 263 * 64 + way 3 * group 2 * 16 KiB + word 2 * 8.
        {false, 4, 1u << 24 | 2u << 20 | 3u << 16 | 7, {}, {"word 5 115152"}, 0x0C3, 0},
        {true, 0, 1u << 24 | 3u << 16 | 7, {}, {"word 5 115136"}, 0x0C3, 0},
        {false, 4, 2u << 24 | 3u << 16 | 7, {}, {}, 0, 0},  // a tag of an OCM way: nothing new
        {false, 4, 1u << 24 | 4u << 16 | 7, {"data 5 263 4 0"}, {}, 0xDA7A, 0},
    };
    for (const auto& c : cases) {
        // With ocmWays 4 the ways 0 to 3 are on-chip memory and way 4 is still cache; ocmRegion
        // sends way 3 there even with no OCM ways. Way 3 lies at 263 * 64 + 3 * 2 * 16384 =
        // 115136, and word 2 adds 16 to give 115152.
        s.ocm.ocmRegion = c.ocmRegion;
        s.ocm.ways = c.ocmWays;
        s.cache.calls.clear();
        s.ocm.calls.clear();
        s.write(kDbgrd, c.request);
        EXPECT_EQ(s.cache.calls, c.cache) << std::hex << c.request;
        EXPECT_EQ(s.ocm.calls, c.ocm) << std::hex << c.request;
        EXPECT_EQ(s.read(kData), c.data) << std::hex << c.request;
        EXPECT_EQ(s.read(kTag), c.tag) << std::hex << c.request;
        // Brings data and tag back to 0, so a value found in the next case is no leftover. The
        // power policy is then written again, since an HN-F that is off would read nothing.
        s.handler.reapplyAfterReset();
        s.write(kPwpr, 0x20);
    }
}

// The controls return to their reset value without a bus write, so the handler has to tell the
// cache itself. The HN-D is counted after the HN-I and appears as number 1.
TEST(MeshRegisterInterface, ResetTellsTheCacheTheHniControls) {
    HnfSpace s;
    ASSERT_TRUE(s.gen->write64(s.handler.nodeAddress(HNI_NODE, 0) + 0xa00, 0));
    EXPECT_EQ(s.cache.calls, std::vector<std::string>{"hni 0-"});
    s.cache.calls.clear();
    s.handler.reapplyAfterReset(); // reset value 1, for the HN-I and the HN-D
    EXPECT_EQ(s.cache.calls, (std::vector<std::string>{"hni 0+", "hni 1+"}));
}

namespace {

struct ForwardingCache : RecordingCache {
    void setCcixForwarding(bool on) override { log(std::string("forward") + (on ? "+" : "-")); }
};

// Puts a CXRH and a second RN-F on the free crosspoint (1,1); the link tests need the gateway, and
// the report test needs two RN-F.
const std::string kGatewayNodes = std::string(kSpaceNodes) +
    ", { position: { x: 1, y: 1 }, port: { device: { p0: [ { name: 'CXRH', id: 16 } ], p1: [ { name: 'RNF', id: 20 } ] } } }";

} // namespace

TEST(MeshRegisterInterface, CcixLinksAcknowledgeAndSendTheConfigurationToThePeer) {
    Space s(kGatewayNodes);
    ASSERT_EQ(s.cfg.cxrhCount(), 1u);
    ForwardingCache cache;
    CcixPeer peer;
    s.handler.setSystemCacheControl(&cache);
    // The handler sends its configuration messages through a bus master of its own, so the peer is
    // connected to that one and not to the one that makes the register accesses.
    s.handler.busMaster().pvbus_m.connectTo(peer.slave->pvbus_s);
    std::ostringstream report;
    s.handler.setReportStream(&report);
    // The address map is keyed by node type in the upper half and index in the lower. One CXRH
    // takes two indexes: 0 has the POR_CXG_RA registers and 1 the POR_CXG_HA ones.
    const uint32_t ra = s.handler.nodeAddresses().at(CXRH_NODE << 16 | 0);
    const uint32_t ha = s.handler.nodeAddresses().at(CXRH_NODE << 16 | 1);
    ASSERT_TRUE(s.gen->write64(ha + 0x008, 0x2a)); // POR_CXG_HA_ID
    ASSERT_TRUE(s.gen->write64(ha + 0xd08, 0x5)); // RAID_TO_LDID_VAL
    auto read = [&](uint32_t a) {
        uint64_t v = 0;
        EXPECT_TRUE(s.gen->read64(a, &v));
        return v;
    };
    // Per link l: control at 0x1000 + 16 l, status 8 above; status resets to 2.
    const struct {
        // How control becomes status, starting from 2: control bit 1 sets status bit 0 and clears
        // bit 1, control bit 3 sets status bit 2. So 0x2 gives 1, 0x8 gives 6 and 0xa gives 5.
        // Control bit 0 leaves the status alone and sends the configuration.
        uint32_t base, link;
        uint64_t control, status;
        bool sends;
    } cases[] = {
        {ra, 0, 0x2, 0x1, false}, {ra, 1, 0x8, 0x6, false}, {ra, 2, 0xa, 0x5, false},
        {ha, 0, 0x2, 0x1, false}, {ha, 2, 0x8, 0x6, false}, {ra, 0, 0x1, 0x2, true}, {ha, 1, 0x1, 0x2, true},
    };
    for (const auto& c : cases) {
        // Status bits last from case to case, so each starts from a reset. That also takes back
        // the two gateway values, which are written again because the messages carry them; the
        // recorders are cleared after that.
        s.handler.reapplyAfterReset();
        ASSERT_TRUE(s.gen->write64(ha + 0x008, 0x2a));
        ASSERT_TRUE(s.gen->write64(ha + 0xd08, 0x5));
        peer.messages.clear();
        peer.kinds.clear();
        cache.calls.clear();
        ASSERT_TRUE(s.gen->write64(c.base + 0x1000 + 16 * c.link, c.control));
        EXPECT_EQ(read(c.base + 0x1000 + 16 * c.link), c.control);
        // The gateway's own link register, which the event propagation reads, takes the value too.
        const std::string own = std::string(c.base == ra ? "POR_CXG_RA_CXPRTCL_LINK" : "POR_CXG_HA_CXPRTCL_LINK") +
                                std::to_string(c.link) + "_CTL";
        ASSERT_NE(s.handler.nodeAtOffset(c.base)->record(own), nullptr) << own;
        EXPECT_EQ(s.handler.nodeAtOffset(c.base)->record(own)->get(), c.control) << own;
        EXPECT_EQ(read(c.base + 0x1008 + 16 * c.link), c.status) << std::hex << c.base << " " << c.link;
        ASSERT_EQ(peer.messages.size(), c.sends ? 2u : 0u) << std::hex << c.base << " " << c.link;
        EXPECT_EQ(cache.calls, c.sends ? std::vector<std::string>{"forward+"} : std::vector<std::string>{});
        if (!c.sends)
            continue;
        EXPECT_EQ(peer.kinds, (std::vector<uint32_t>{pv::ServiceCcixConfig, pv::ServiceCcixConfig}));
        EXPECT_EQ(peer.messages[0], (std::vector<uint64_t>{0, 0, 0, 0, 0, 0x2a})) << "ranges first, the home agent's id last";
        const std::vector<uint64_t>& m = peer.messages[1];
        ASSERT_EQ(m.size(), 64u + 10u) << "revision 3: 64 RN physical-id words";
        // The first word carries the number 64 of the physical-id words that follow and, from bit
        // 50, the length of the whole message, 64 + 10 = 74 words. The last word, m[73], is the
        // value written to RAID_TO_LDID_VAL.
        EXPECT_EQ(m[0], uint64_t(64) | 1u << 13 | uint64_t(74) << 50 | uint64_t(1) << 60);
        EXPECT_EQ(m[1], s.handler.nodes().hnfNodes[0]->rnPhysIdRegister(0)->get());
        EXPECT_EQ(m[73], 0x5u);
    }
    EXPECT_TRUE(report.str().empty()) << "without print_hln_ccix_config nothing is reported";
}

TEST(MeshRegisterInterface, CcixReportListsRemoteChipsAndWarnsInUnsignedHexadecimal) {
    const struct {
        // Each register holds two 32-bit entries. The ids listed come from the upper ones, 0x44
        // and 0x50, when bit 31 or 30 is set there; 0x00010044 has neither, so the list is empty.
        // The count in the warning is printed unsigned, which turns -1 into sixteen f digits.
        uint64_t reg1, reg2; // entries 2..5 of HN-F 0 with two RN-F
        std::string chips, warning;
    } cases[] = {
        {0x8001004480010040ull, 0, "Number of Remote chips configured : 1\t CCIX Node IDs : [0x44 , ]", ""},
        {0x8001004480010040ull, 0x4001005080010048ull, "Number of Remote chips configured : 2\t CCIX Node IDs : [0x44 ,0x50 , ]",
         "Warning : Number of remote chips not configured : ffffffffffffffff. Still QXL forwards the snoop request to "
         "this remote chips providing chip is connected and active\n"},
        {0x0001004480010040ull, 0, "Number of Remote chips configured : 0\t CCIX Node IDs : [ ]",
         "Warning : Number of remote chips not configured : 1. Still QXL forwards the snoop request to this remote "
         "chips providing chip is connected and active\n"},
    };
    for (const auto& c : cases) {
        Space s(kGatewayNodes);
        ASSERT_EQ(s.cfg.rnfCount(), 2u);
        s.cfg.setPrintHlnCcixConfig(true);
        s.cfg.setInstanceName("board.mesh");
        std::ostringstream report;
        s.handler.setReportStream(&report);
        HNFComponentBase& h = *s.handler.nodes().hnfNodes[0];
        h.rnPhysIdRegister(1)->set(c.reg1);
        h.rnPhysIdRegister(2)->set(c.reg2);
        // Capture has to begin before the write that enables the link, since the report is printed
        // during that write.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(s.gen->write64(s.handler.nodeAddresses().at(CXRH_NODE << 16 | 0) + 0x1000, 1));
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_EQ(report.str().find("CCIX"), std::string::npos) << "the report goes to standard output";
        // (No peer is bound: the link's messages to it report an undefined behaviour first.)
        EXPECT_NE(text.find(std::string(68, '-') + "\nSW CCIX configuration from HNF_RN_PHYS_ID register for : board.mesh\n" +
                            std::string(68, '-') + "\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("HNF[0]\t" + c.chips + "\n"), std::string::npos) << text;
        if (c.warning.empty())
            EXPECT_EQ(text.find("Warning"), std::string::npos) << text;
        else
            EXPECT_NE(text.find(c.warning), std::string::npos) << text;
    }
}

TEST(MeshRegisterInterface, CcixLinkEnableWithoutAPeerStillAcknowledges) {
    Space s(kGatewayNodes);
    const uint32_t ra = s.handler.nodeAddresses().at(CXRH_NODE << 16 | 0);
    // 0x3 asks for the messages with bit 0 and for the acknowledge with bit 1. The messages have
    // nowhere to go, yet the status must move from 2 to 1.
    ASSERT_TRUE(s.gen->write64(ra + 0x1000, 0x3));
    uint64_t v = 0;
    ASSERT_TRUE(s.gen->read64(ra + 0x1008, &v));
    EXPECT_EQ(v, 0x1u);
}

TEST(MeshRegisterInterface, DvmDomainsFromTheVmfGroups) {
    struct DomainCache : RecordingCache {
        void addDvmDomain(uint32_t vmid, uint32_t mask, const std::string& set) override {
            log("domain " + n(vmid) + " " + n(mask) + " " + set);
        }
        void clearDvmDomains() override { log("clear"); }
    } cache;
    // Two RN-F and one RN-D.
    Space s("{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'SNF', id: 0 } ], p1: [ { name: 'RNF', id: 4 } ] } } },"
            "{ position: { x: 1, y: 0 }, port: { device: { p0: [ { name: 'HNF', id: 32 } ], p1: [ { name: 'HNI', id: 36 } ] } } },"
            "{ position: { x: 0, y: 1 }, port: { device: { p0: [ { name: 'RND', id: 8 } ], p1: [ { name: 'RNF', id: 12 } ] } } },"
            "{ position: { x: 1, y: 1 }, port: { device: { p0: [ { name: 'HND', id: 16 } ] } } }");
    ASSERT_EQ(s.cfg.rnfCount(), 2u);
    ASSERT_EQ(s.cfg.rndCount(), 1u);
    s.handler.setSystemCacheControl(&cache);
    // p is the first port of the RN-D. It covers three ports in a domain's mask, p to p + 2, while
    // an RN-F covers one.
    const uint32_t dn = s.handler.nodeAddress(DVM_NODE, 0), p = s.cfg.portIndexOf(RND_NODE, 0);
    // Builds the expected port set as the text a PortMask256 prints, which is the form the domain
    // call passes.
    auto mask = [](std::initializer_list<uint32_t> bits) {
        PortMask256 m;
        for (uint32_t b : bits)
            m.set(b);
        std::ostringstream o;
        m.print(o);
        return o.str();
    };
    ASSERT_TRUE(s.gen->write64(dn + 0xc08, 0xff)); // VMF0 RN-F: only the two RN-F count
    ASSERT_TRUE(s.gen->write64(dn + 0xc10, 0x3));  // VMF0 RN-D: only RN-D 0 exists
    EXPECT_TRUE(cache.calls.empty()) << "the member registers have no effect of their own";
    // Bit 0 of the control enables the group, the VMID starts at bit 1 and the mask is the upper
    // word: 0x15 is 1 + (0xa << 1). Member bits of requesters that do not exist are dropped, so
    // 0xff gives RN-F 0 and 1.
    ASSERT_TRUE(s.gen->write64(dn + 0xc00, 0x000000ff00000015ull)); // enabled, VMID 0xa, mask 0xff
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"clear", "domain 10 255 " + mask({0, 1, p, p + 1, p + 2})}));
    cache.calls.clear();
    ASSERT_TRUE(s.gen->write64(dn + 0xc28, 0x2));                   // VMF1 RN-F 1
    // This control write clears the domains and sends every enabled group again, so group 0's
    // domain comes back before the new one.
    ASSERT_TRUE(s.gen->write64(dn + 0xc20, 0x0000000f00000003ull)); // enabled, VMID 1, mask 0xf
    EXPECT_EQ(cache.calls, (std::vector<std::string>{"clear", "domain 10 255 " + mask({0, 1, p, p + 1, p + 2}),
                                                     "domain 1 15 " + mask({1})}));
    cache.calls.clear();
    // Both groups are still enabled, but with this bit set the rebuild ends after the clear.
    ASSERT_TRUE(s.gen->write64(dn + 0xa00, 1)); // POR_DN_AUX_CTL bit 0: no domains
    EXPECT_EQ(cache.calls, std::vector<std::string>{"clear"});
}

// Software polls the acknowledge after a coherency request, on an RN-D as on a crosspoint port.
TEST(MeshRegisterInterface, AnRnDsCoherencyRequestIsAcknowledged) {
    RecordingCache cache;
    Space s("{ position: { x: 0, y: 0 }, port: { device: { p0: [ { name: 'SNF', id: 0 } ], p1: [ { name: 'RNF', id: 4 } ] } } },"
            "{ position: { x: 1, y: 0 }, port: { device: { p0: [ { name: 'HNF', id: 32 } ], p1: [ { name: 'HNI', id: 36 } ] } } },"
            "{ position: { x: 0, y: 1 }, port: { device: { p0: [ { name: 'RND', id: 8 } ] } } },"
            "{ position: { x: 1, y: 1 }, port: { device: { p0: [ { name: 'HND', id: 16 } ] } } }");
    s.handler.setSystemCacheControl(&cache);
    const uint32_t rnd = s.handler.nodeAddress(RND_NODE, 0);
    for (uint64_t request : {2u, 7u, 0u}) {
        ASSERT_TRUE(s.gen->write64(rnd + 0x1000, request)); // POR_RND_SYSCOREQ_CTL
        // Starts as all ones, so that an acknowledge of 0 for the withdrawn request must have come
        // from the register.
        uint64_t ack = ~uint64_t(0);
        ASSERT_TRUE(s.gen->read64(rnd + 0x1008, &ack)); // POR_RND_SYSCOACK_STATUS
        EXPECT_EQ(ack, request);
    }
}

// The bus side is made once, by attachBusSlave: its slave serves the whole space from then on.
TEST(MeshRegisterInterface, BusSlaveAttachedOnce) {
    Space s;
    // A second interface on the same handler, made without a size; it gets its bus slave from
    // attachBusSlave.
    simple_register_interface regs("mesh.Late", nullptr, s.handler);
    regs.attachBusSlave(nullptr, s.cfg.configSpaceSize());
    regs.attachBusSlave(nullptr, 0x1000); // a second call changes nothing
    pv::BusMaster master{"mesh_test.late", nullptr};
    master.pvbus_m.connectTo(regs.busInput());
    pv::TransactionGenerator* gen = master.control.createTransactionGenerator();
    const uint32_t hnf = s.handler.nodeAddress(HNF_NODE, 0);
    // The HN-F lies beyond 0x1000, so the read below would fail had the second call shrunk the
    // space.
    ASSERT_GT(hnf, 0x1000u);
    uint64_t v = 0;
    ASSERT_TRUE(gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
    regs.ignoreRegisterWrite(3); // nothing to observe: the register keeps what was written
    ASSERT_TRUE(gen->read64(hnf, &v));
    EXPECT_EQ(v & 0xffff, 0x5u);
}
