// The component's own debug-server instance through an in-process debugger: the register list,
// debugger accesses with their bus effects, the register events and the register breakpoints
// that bus accesses hit.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "dbgsrv/event_stream.h"
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "virtio_rig.h"

namespace {

using namespace oniv;
using namespace oniv::r0master;

struct DebugServerContext : vp_testing::ModelContext {
    DebugServerContext() : vp_testing::ModelContext(nullptr), published(&server) {
        components.registerComponent("huveSimulation", &published);
    }
    OnivGlobalInstance server;
    CAOnivInterface published;
};

struct Event {
    uint64_t esId;
    OnivValueMap fields;
};

struct Debugger {
    explicit Debugger(OnivConnectionInterface* c) : client(c, "client.dbg", OnivInstance::THROW_ON_ERROR), calls(&client) {
        client.registerEventCallback("ec_S", "Test events.",
                                     [this](uint64_t esId, const OnivValueMap& f, uint64_t, uint64_t, bool, std::string&) {
                                         events.push_back(Event{esId, f});
                                         if (onEvent) onEvent();
                                         return int32_t(E_ok);
                                     });
    }
    std::string ok(const std::string& method, const std::string& params) {
        std::string out;
        const int32_t rc = calls.call(method, params, out);
        EXPECT_EQ(rc, E_ok) << method << " " << params << ": " << out;
        return out;
    }
    std::string id() const { return std::to_string(client.getInstId()); }
    OnivInstance client;
    dbgsrv::InstanceCallRequests calls;
    std::vector<Event> events;
    // Runs as each event arrives (what the simulation shows at that moment).
    std::function<void()> onEvent;
};

// A block component whose own debug-server instance a debugger reaches.
struct Shell {
    DebugServerContext context;
    Debugger d{&context.server};
    rig::Rig r{"VirtioBlockDevice", {}, &context};
    OnivInstance* i = r.virtio->debugShell()->instance();
    std::string inst = i ? "{instId:" + std::to_string(i->getInstId()) : "";
};

} // namespace

// The legacy components' list and the modern transport's list with its fields.
TEST(DebugShell, TheRegisterListIsTheGeneratedTable) {
    for (const auto& pair : {std::make_pair(VP_VIRTIO_LISTING, VP_VIRTIO_GOLDEN),
                             std::make_pair(VP_VIRTIO_MMIO_LISTING, VP_VIRTIO_MMIO_GOLDEN)}) {
        std::ifstream listing(pair.first), golden(pair.second);
        const std::string made((std::istreambuf_iterator<char>(listing)), std::istreambuf_iterator<char>());
        const std::string want((std::istreambuf_iterator<char>(golden)), std::istreambuf_iterator<char>());
        EXPECT_FALSE(made.empty()) << pair.first;
        EXPECT_EQ(want, made) << pair.second;
    }
}

TEST(DebugShell, EighteenRegistersAndTheirFields) {
    DebugServerContext context;
    rig::Rig r("VirtioBlockDevice", {}, &context);
    OnivInstance* i = r.virtio->debugShell()->instance();
    ASSERT_NE(nullptr, i);
    EXPECT_EQ("component.top.virtio", i->getInstName());
    std::vector<std::string> registers, fields;
    for (const ResourceEntry& d : i->getServices().resources()) {
        if (d.parentRscId != ~uint64_t(0)) fields.push_back(d.name);
        else registers.push_back(d.name + (d.rwMode == "r" ? ":r" : ""));
    }
    EXPECT_EQ((std::vector<std::string>{"MagicValue:r", "Version:r", "DeviceID:r", "VendorID:r", "HostFeatures:r",
                                        "HostFeaturesSel", "GuestFeatures", "GuestFeaturesSel", "GuestPageSize",
                                        "QueueSel", "QueueNumMax:r", "QueueNum", "QueueAlign", "QueuePFN",
                                        "QueueNotify", "InterruptStatus:r", "InterruptACK", "Status"}),
              registers);
    EXPECT_EQ((std::vector<std::string>{"Used Ring Update", "Configuration Change", "Acknowledge", "Driver",
                                        "Driver OK", "Failed"}),
              fields);
    // Each register resource carries its MMIO offset as its address offset, as a debugger lists it.
    Debugger d(&context.server);
    const std::string list = d.ok("resource_getList", "{instId:" + std::to_string(i->getInstId()) + "}");
    for (const char* expect : {"\"name\":\"QueueNotify\",\"cname\":\"QueueNotify\",\"description\":\"Notify queue N of work "
                               "to process\",\"bitWidth\":32,\"registerInfo\":{\"addressOffset\":80}",
                               "\"name\":\"Status\",\"cname\":\"Status\",\"description\":\"Device status\",\"bitWidth\":32,"
                               "\"registerInfo\":{\"addressOffset\":112}"})
        EXPECT_NE(std::string::npos, list.find(expect)) << expect << " in " << list;
    std::vector<uint64_t> offsets;
    for (const ResourceEntry& res : i->getServices().resources())
        if (res.parentRscId == ~uint64_t(0) && res.registerInfo.hasAddressOffset) offsets.push_back(res.registerInfo.addressOffset);
    EXPECT_EQ((std::vector<uint64_t>{0x00, 0x04, 0x08, 0x0C, 0x10, 0x14, 0x20, 0x24, 0x28, 0x30, 0x34, 0x38, 0x3C, 0x40,
                                     0x50, 0x60, 0x64, 0x70}),
              offsets);
    // A second component of the name runs without an instance of its own, and says so.
    rig::Rig twin("VirtioBlockDevice", {}, &context);
    EXPECT_EQ(nullptr, twin.virtio->debugShell()->instance());
    EXPECT_NE(std::string::npos, twin.allMessages().find("no debug-server instance component.top.virtio"));
    // Without a debug server there is no instance.
    rig::Rig alone("VirtioBlockDevice");
    EXPECT_EQ(nullptr, alone.virtio->debugShell()->instance());
}

// The HUVE shell of each legacy type: its type's target name and version "0.11.34", the register
// table the debuggers list (18 registers, the fields of InterruptStatus and Status), and the
// checkpoint in its own interface map.
TEST(DebugShell, TheHuveShellNamesItsTypeAndCarriesTheCheckpoint) {
    for (const char* type : {"VirtioBlockDevice", "VirtioPCIBlockDevice", "VirtioP9Device"}) {
        SCOPED_TRACE(type);
        rig::Rig r(type);
        auto* shell = dynamic_cast<mfw_virtio::DeviceComponentHUVE*>(r.virtio->debugObject());
        ASSERT_NE(nullptr, shell);
        vrtapi::HUVETargetFeatures_t f;
        ASSERT_EQ(vrtapi::HUVE_STATUS_OK, shell->HUVEXfaceGetFeatures(&f));
        EXPECT_STREQ(type, f.targetName);
        EXPECT_STREQ("0.11.34", f.targetVersion);
        const std::vector<gen::ShellRegister>& described = shell->registerTable();
        const std::vector<gen::ShellRegister>& listed = r.virtio->debugRegisters();
        ASSERT_EQ(18u, described.size());
        ASSERT_EQ(listed.size(), described.size());
        for (size_t k = 0; k < described.size(); ++k) {
            EXPECT_STREQ(listed[k].name, described[k].name);
            EXPECT_EQ(listed[k].offset, described[k].offset);
            EXPECT_EQ(listed[k].access, described[k].access) << described[k].name;
            EXPECT_EQ(listed[k].fields.size(), described[k].fields.size()) << described[k].name;
        }
        EXPECT_EQ(2u, described[15].fields.size());
        EXPECT_EQ(4u, described[17].fields.size());
        EXPECT_EQ(static_cast<vrtapi::CAInterface*>(&shell->checkpoint()),
                  shell->interfaceRegistry().ObtainInterface("CheckpointInterface0", 0, nullptr));
    }
}

// The device reports an access under the resource id its view gives the offset; an offset with
// no described register has none, and a device without a view reports nothing.
TEST(DebugShell, EachDescribedOffsetMapsToItsResource) {
    Shell shell;
    ASSERT_NE(nullptr, shell.i);
    mfw_virtio::DeviceComponentOniv& view = *shell.r.virtio->debugShell();
    size_t registers = 0;
    for (const ResourceEntry& d : shell.i->getServices().resources()) {
        if (d.parentRscId != ~uint64_t(0)) continue;
        ++registers;
        EXPECT_EQ(d.rscId, view.resourceIdOf(uint32_t(d.registerInfo.addressOffset))) << d.name;
    }
    EXPECT_EQ(18u, registers);
    for (uint32_t none : {0x18u, 0x44u, 0x100u})
        EXPECT_EQ(mfw_virtio::DeviceComponentOniv::kNoResource, view.resourceIdOf(none)) << std::hex << none;

    Debugger& d = shell.d;
    const EventSourceInfo* writes = shell.i->getServices().event().findEventSource("Virtio_REG_WRITE");
    ASSERT_NE(nullptr, writes);
    d.ok("eventStream_create", shell.inst + ",evSrcId:" + std::to_string(writes->evSrcId) + ",ecInstId:" + d.id() +
                                   ",ecFunc:'ec_S'}");
    shell.r.wr(0x70, 1);
    EXPECT_EQ(1u, d.events.size()) << "with its view the device reports the write";
    shell.r.device().setRegisterView(nullptr);
    shell.r.wr(0x70, 3);
    EXPECT_EQ(1u, d.events.size()) << "without one it reports nothing";
    shell.r.device().setRegisterView(&view);
    shell.r.wr(0x70, 7);
    EXPECT_EQ(2u, d.events.size());
}

TEST(DebugShell, DebuggerAccessesEventsAndBreakpoints) {
    Shell shell;
    Debugger& d = shell.d;
    rig::Rig& r = shell.r;
    OnivInstance* i = shell.i;
    ASSERT_NE(nullptr, i);
    const std::string& inst = shell.inst;
    std::map<std::string, uint64_t> ids;
    for (const ResourceEntry& res : i->getServices().resources()) ids[res.name] = res.rscId;
    auto id = [&](const char* n) { return std::to_string(ids.at(n)); };
    EXPECT_NE(std::string::npos, d.ok("resource_read", inst + ",rscIds:[" + id("MagicValue") + "]}").find("1953655158"));
    // A debugger's writes are the driver's: the queue is set up and notified.
    r.setUpQueue(0x10000, 8);
    d.ok("resource_write", inst + ",rscIds:[" + id("QueueNotify") + "],data:[3]}");
    EXPECT_EQ(3u, r.virtio->registerRead(0x50));
    EXPECT_EQ(1u, r.rd(0x60)) << "the notify was served and interrupted";

    const EventSourceInfo* writes = i->getServices().event().findEventSource("Virtio_REG_WRITE");
    const EventSourceInfo* reads = i->getServices().event().findEventSource("Virtio_REG_READ");
    const EventSourceInfo* hit = i->getServices().event().findEventSource("ONIV_BREAKPOINT_HIT");
    ASSERT_TRUE(writes && reads && hit);
    const std::string ws = d.ok("eventStream_create", inst + ",evSrcId:" + std::to_string(writes->evSrcId) +
                                                          ",ecInstId:" + d.id() + ",ecFunc:'ec_S'}");
    struct Case {
        bool bus;
        uint32_t offset, value;
        const char* reg;
        uint64_t oldValue, newValue;
    } cases[] = {{true, 0x38, 16, "QueueNum", 8, 16}, {false, 0x30, 2, "QueueSel", 0, 2},
                 {true, 0x64, 5, "InterruptACK", 0, 1}};
    for (const Case& c : cases) {
        d.events.clear();
        if (c.bus) r.wr(c.offset, c.value);
        else d.ok("resource_write", inst + ",rscIds:[" + id(c.reg) + "],data:[" + std::to_string(c.value) + "]}");
        ASSERT_EQ(1u, d.events.size()) << c.reg;
        const OnivValueMap& f = d.events[0].fields;
        EXPECT_EQ(OnivValue::u(ids.at(c.reg)), f.at("REGISTER")) << c.reg;
        EXPECT_EQ(OnivValue::b(!c.bus), f.at("DEBUG")) << c.reg;
        EXPECT_EQ(OnivValue::u(c.oldValue), f.at("OLD_VALUE")) << c.reg;
        EXPECT_EQ(OnivValue::u(c.newValue), f.at("NEW_VALUE")) << c.reg;
    }
    d.events.clear();
    r.wr(0x000, 1);
    EXPECT_TRUE(d.events.empty()) << "a refused write sends no event";
    d.ok("eventStream_destroy", inst + ",esId:" + ws + "}");

    // Breakpoints: a bus write of QueueNotify hits "w", a bus read of Status hits "r"; debugger
    // accesses hit none.
    d.ok("eventStream_create", inst + ",evSrcId:" + std::to_string(hit->evSrcId) + ",ecInstId:" + d.id() +
                                   ",ecFunc:'ec_S'}");
    const std::string bw = d.ok("breakpoint_set", inst + ",type:'register',rscId:" + id("QueueNotify") +
                                                      ",rwMode:'w',dontStop:true}");
    const std::string br = d.ok("breakpoint_set", inst + ",type:'register',rscId:" + id("Status") +
                                                      ",rwMode:'r',dontStop:true}");
    d.events.clear();
    d.ok("resource_write", inst + ",rscIds:[" + id("QueueNotify") + "],data:[0]}");
    r.virtio->registerRead(0x70);
    EXPECT_TRUE(d.events.empty());
    r.wr(0x50, 6);
    ASSERT_EQ(1u, d.events.size());
    EXPECT_EQ(OnivValue::u(std::stoull(bw)), d.events[0].fields.at("BPT_ID"));
    EXPECT_EQ(OnivValue::str("w"), d.events[0].fields.at("ACCESS_RW"));
    r.rd(0x70);
    ASSERT_EQ(2u, d.events.size());
    EXPECT_EQ(OnivValue::u(std::stoull(br)), d.events[1].fields.at("BPT_ID"));
    EXPECT_EQ(OnivValue::str("r"), d.events[1].fields.at("ACCESS_RW"));
    r.wr(0x70, 7);
    EXPECT_EQ(2u, d.events.size()) << "a write of Status hits no read breakpoint";
}

// A debugger hears of a QueueNotify write, by its event and by its breakpoint, once the write is
// done: the request has been served and the queue interrupt raised by then.
TEST(DebugShell, ANotifyIsReportedAfterTheQueueWasServed) {
    Shell s;
    ASSERT_NE(nullptr, s.i);
    uint64_t notify = 0;
    for (const ResourceEntry& res : s.i->getServices().resources())
        if (res.name == "QueueNotify") notify = res.rscId;
    const EventSourceInfo* writes = s.i->getServices().event().findEventSource("Virtio_REG_WRITE");
    const EventSourceInfo* hit = s.i->getServices().event().findEventSource("ONIV_BREAKPOINT_HIT");
    ASSERT_TRUE(writes && hit);
    for (const EventSourceInfo* source : {writes, hit})
        s.d.ok("eventStream_create",
               s.inst + ",evSrcId:" + std::to_string(source->evSrcId) + ",ecInstId:" + s.d.id() + ",ecFunc:'ec_S'}");
    s.d.ok("breakpoint_set", s.inst + ",type:'register',rscId:" + std::to_string(notify) + ",rwMode:'w',dontStop:true}");
    rig::RingWriter ring{s.r.ram, 0x10000, 8, 4096};
    s.r.setUpQueue(0x10000, 8);
    s.r.ram.put32(0x100000, 4); // a flush
    ring.chain(0, {{0x100000, 16, false}, {0x300000, 1, true}});
    ring.offer(0);
    std::vector<std::pair<uint16_t, size_t>> seen; // used index and interrupt edges as each event arrives
    s.d.events.clear();
    s.r.levels.clear();
    s.d.onEvent = [&] { seen.emplace_back(ring.usedIdx(), s.r.levels.size()); };
    s.r.wr(0x50, 0);
    ASSERT_EQ(2u, s.d.events.size());
    for (const auto& at : seen) {
        EXPECT_EQ(1u, at.first) << "the used element is published before the debugger hears of the notify";
        EXPECT_EQ(1u, at.second) << "and the queue interrupt raised";
    }
}

// The component's debug interface: a write the device refuses fails for the debugger, one it
// takes succeeds and has the bus write's effect; registers only debuggers may read are shown.
TEST(DebugShell, TheDebugInterfaceAnswersWhatTheDeviceDid) {
    rig::Rig r("VirtioBlockDevice");
    rig::DebugView view(*r.virtio->debugObject());
    struct Case {
        const char* reg;
        uint64_t value;
        bool taken;
        uint64_t readBack;
    } cases[] = {
        {"GuestPageSize", 0x3000, false, 1},  // no power of two: refused, page size unchanged
        {"GuestPageSize", 4096, true, 4096},
        {"QueueAlign", 3, false, 0},
        {"QueueAlign", 4096, true, 4096},
        {"QueueNum", 16, true, 16},
        {"HostFeaturesSel", 2, true, 0},      // reported and ignored, but taken
    };
    for (const Case& c : cases) {
        const int reg = view.find(c.reg);
        ASSERT_GE(reg, 0) << c.reg;
        EXPECT_EQ(c.taken, view.write(reg, c.value) == 0) << c.reg << " " << c.value;
        EXPECT_EQ(c.readBack, view.read(reg)) << c.reg;
    }
    // A write of a read-only register is the device's unrecognised write: refused by it, with
    // the status of any write it does not take, and the value stays.
    const int magic = view.find("MagicValue");
    ASSERT_GE(magic, 0);
    EXPECT_EQ(vrtapi::HUVE_STATUS_GeneralError, view.write(magic, 1));
    EXPECT_EQ(0x74726976u, view.read(magic));
}

// What the device describes is all either view holds: one register group "Default" with the
// eighteen registers and their six fields, every field writable (the device answers a write the
// register does not take), and a debug-server instance without properties of its own.
TEST(DebugShell, TheViewsHoldTheDevicesRegistersAndNothingElse) {
    Shell shell;
    rig::Rig& r = shell.r;
    vrtapi::HUVE& huve = *r.virtio->debugObject();
    vrtapi::HUVETargetFeatures_t features;
    huve.HUVEXfaceGetFeatures(&features);
    EXPECT_EQ(1u, features.nrRegisterGroups);
    vrtapi::HUVERegGroup_t groups[4];
    uint32_t got = 0;
    ASSERT_EQ(0u, uint32_t(huve.HUVERegGetGroups(0, 4, &got, groups)));
    EXPECT_EQ(1u, got);
    EXPECT_EQ("Default", std::string(groups[0].name));
    EXPECT_EQ(24u, groups[0].numRegsInGroup);
    rig::DebugView view(huve);
    EXPECT_EQ(24u, view.regs.size());
    EXPECT_EQ(-1, view.find("ETFR"));
    for (const auto& f : {std::make_pair("InterruptStatus", "Used Ring Update"), std::make_pair("Status", "Driver OK")}) {
        const int field = view.find(f.first, f.second);
        ASSERT_GE(field, 0) << f.second;
        EXPECT_EQ(uint32_t(vrtapi::HUVE_REG_READ_WRITE), view.info(uint32_t(field)).attribute) << f.second;
    }
    // A field write reaches the device: Status takes it, InterruptStatus refuses it with its text.
    EXPECT_EQ(0u, view.write(view.find("Status", "Driver OK"), 1));
    EXPECT_EQ(4u, r.rd(0x70));
    view.write(view.find("InterruptStatus", "Used Ring Update"), 1);
    EXPECT_NE(std::string::npos,
              r.allMessages().find("top.virtio: Unrecognised write to virtio device at offset : 0x00000060"))
        << r.allMessages();
    EXPECT_EQ(0u, r.rd(0x60));
    ASSERT_NE(nullptr, shell.i);
    const std::string props = shell.d.ok("instance_getProperties", shell.inst + "}");
    EXPECT_EQ(std::string::npos, props.find("componentName")) << props;
    EXPECT_NE(std::string::npos, props.find("\"instName\":\"component.top.virtio\"")) << props;
}
