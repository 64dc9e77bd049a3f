// Generated port classes: behaviour order and kinds, identifiers, binding and calling through
// the connectors and through the protocol interface, default bodies, binding to the framework's
// own port classes, undefined calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "gen/protocols.h"
#include "mfw/control_protocol.h"
#include "mfw/node.h"
#include "pv/bus_decoder.h"
#include "pv/bus_mapper.h"
#include "pv/bus_master.h"
#include "pv/bus_ports.h"
#include "pv/bus_slave.h"

using namespace Quorvel_Top_NMS;
using ::testing::HasSubstr;

namespace {

// Default values for a behaviour's arguments, held so references can bind to them.
template <class T> struct Hold { using type = std::decay_t<T>; };
// A plain ostream cannot be default-constructed, so a string stream is held and binds to the
// reference parameter.
template <> struct Hold<std::ostream&> { using type = std::ostringstream; };
// Supplies the default constructor that the argument tuple needs; id and pointers are zero, so a
// handler bound in these tests must not follow them.
struct SampleRead : pv::ReadTransaction {
    SampleRead() : pv::ReadTransaction(0, nullptr, nullptr) {}
};
struct SampleWrite : pv::WriteTransaction {
    SampleWrite() : pv::WriteTransaction(0, nullptr, nullptr) {}
};
// Gives RemapRequest's virtual functions do-nothing bodies so that one can be created.
// getTransaction() answers null, so a handler given this request must not look into the
// transaction.
struct SampleRemapRequest : pv::RemapRequest {
    void setResult(pv::Tx_Result) override {}
    pv::TransactionBase* getTransaction() override { return nullptr; }
};
// A specialisation matches the parameter type exactly as the signature spells it. The transactions
// are matched as by-value parameters, and passing the sample copies its base part; RemapRequest is
// matched as a reference, so the sample object itself is handed on.
template <> struct Hold<pv::ReadTransaction> { using type = SampleRead; };
template <> struct Hold<pv::WriteTransaction> { using type = SampleWrite; };
template <> struct Hold<pv::RemapRequest&> { using type = SampleRemapRequest; };
// Left undefined, so a Signature that is not a function type fails to compile instead of giving an
// empty argument list.
template <class Sig> struct Arguments;
template <class R, class... A>
struct Arguments<R(A...)> {
    // The braces value-initialise every element: numbers become 0 and pointers null.
    std::tuple<typename Hold<A>::type...> values{};
};

// Unpacks the tuple and calls the connector. The elements are passed as lvalues, which suits
// parameters taken by value as well as by non-const reference.
template <class Connector, class... V>
auto callConnector(Connector& c, std::tuple<V...>& values) {
    return std::apply([&](auto&... v) { return c(v...); }, values);
}

// Same call through a member function of the protocol interface. Parameter types A and held types
// V are separate packs because they can differ, as with std::ostream& and std::ostringstream. The
// macro names Iface explicitly, so the member pointer is matched against the interface class.
template <class Iface, class R, class... A, class... V>
R callInterface(Iface& iface, R (Iface::*op)(A...), std::tuple<V...>& values) {
    return std::apply([&](auto&... v) { return (iface.*op)(v...); }, values);
}

// Makes a handler that fits any behaviour signature, counts its calls and returns a
// value-initialised result. The counter is captured by reference and has to be alive whenever the
// handler is called.
template <class Sig> struct Counter;
template <class R, class... A>
struct Counter<R(A...)> {
    static auto make(int& hits) {
        return [&hits](A...) -> R {
            ++hits;
            // A void behaviour has nothing to return, and R{} must not even be compiled as a
            // return value there.
            if constexpr (!std::is_void_v<R>) return R{};
        };
    }
};

// The behaviour order of every port class, written out as the port tables give it (not taken
// from the lists that build the classes, so that a slip in a list shows here).
const std::map<std::string, std::string>& expectedOrder() {
    // Keys are the port class names without the _93 suffix. Each value lists the behaviours in
    // registration order with single blanks between them, which is exactly the form namesOf()
    // produces, so a changed order or an extra blank fails the comparison.
    static const std::map<std::string, std::string> orders = {
        {"Builtin__ControlProtocol",
         "configure init interconnect reset loadApplicationFile serializeState interrupt disconnect terminate populateHUVEMap step getProperty bypass callSimEngine run stop idle quit setSimulationEngine message"},
        {"Builtin__AddressablePortProtocol",
         "mapRange mapDefault unmapRange"},
        {"PChannel", "prequest pactive"},
        {"AsyncSignalControl", "signal"},
        {"AsyncSignalCallback", "signal"},
        {"VisEventRecorderProtocol", "getEvent putEvent registerVisRegion processEvents"},
        {"GUIPollCallback", "gui_callback"},
        {"LCDLayoutInfo", "setLayoutInfo"},
        {"PVBus",
         "read write debugRead debugWrite busMapChanged discoverDownstreamChildDVMNodes discoverUpstreamParentDVMNodes aceSnoopRequest debugACESnoopRequest doReadAccess doWriteAccess"},
        {"PVDevice",
         "read write debugRead debugWrite"},
        {"PVBusSlaveControl",
         "setFillPattern setAccess getReadStorage getWriteStorage getRegionIterHandle getNextRegionInfo closeRegionIterHandle provideReadStorage provideReadStorageEx provideWriteStorage provideWriteStorageEx provideReadWriteStorage provideReadWriteStorageEx configure reset"},
        {"PVTransactionMaster",
         "createTransactionGenerator createStreamingTransactionGenerator createRandomContextTransactionGenerator reset"},
        {"PVBusMapperControl",
         "remap allBusMapChanging handleDownstreamDVMMessageFromUpstream handleUpstreamDVMMessageFromDownstream getDVMNodesCanSendTo getMyArcIdentifier printDVMNodes handleSnoopRequest injectSnoopRequest reset"},
        {"QFFilterControl",
         "checkPermission isEnabled isSecureSlave setConfig"},
        {"SMMUv3WRXIdentifyProtocol",
         "identify"},
        {"Signal",
         "setValue"},
        {"StateSignal",
         "setValue getValue"},
        {"Value",
         "setValue"},
        {"Value_64",
         "setValue"},
        {"ValueState",
         "setValue getValue"},
        {"ClockSignal",
         "setClock getClock rateInHz currentTicks"},
        {"ClockRateControl",
         "set set64"},
        {"InstructionCount",
         "getValue getRunState"},
        {"CounterInterface",
         "getCounterValue requestSignalUpdate signalUpdate setEnabled requestEventUpdate eventUpdate"},
        {"TimerControl",
         "cancel set isSet remaining"},
        {"TimerControl64",
         "cancel set isSet remaining"},
        {"TimerCallback",
         "signal"},
        {"TimerCallback64",
         "signal"},
        {"SchedulerThreadControl",
         "waitTicks setupThread threadProc"},
        {"SchedulerThreadEventControl",
         "wait notify"},
        {"SerialData",
         "dataTransmit dataReceive signalsSet signalsGet"},
        {"PS2Data",
         "setClockData getData putData"},
        {"KeyboardStatus",
         "keyDown keyUp"},
        {"MouseStatus",
         "mouseMove mouseButton"},
        {"LCD",
         "lock unlock update setPreferredLayout"},
        {"MMC_Protocol",
         "cmd Rx Rx_rdy Tx Tx_done cmd_name"},
        {"FlashLoaderPort",
         "loadFlashFile saveFlashFile"},
    };
    return orders;
}

// Joins the behaviour names with one blank between them and none at the front, to be compared as a
// whole with expectedOrder().
std::string namesOf(const mfw::Port& p) {
    std::string out;
    for (const auto& kv : p.behaviors()) out += (out.empty() ? "" : " ") + kv.first.str();
    return out;
}

// Says which end implements a behaviour. The connection is made from `from` to `to` each time; for
// Master the handler is bound on `from` and the call comes from `to`, while Slave and Peer both go
// the other way.
enum class Kind { Slave, Master, Peer };

// One entry per behaviour checked. CHECK_PROTOCOL uses the number of entries to see that the list
// covers the whole port.
struct Behaviour {
    std::string name;
    Kind kind;
};

// Every behaviour, bound on the implementing side, reached once through the calling side's
// connector and once through its protocol interface.
#define CHECK_BEHAVIOUR(P, K, R, name, params, args)                                                   \
    {                                                                                                 \
        P##_93 from, to;                                                                              \
        int hits = 0;                                                                                 \
        using Sig = typename decltype(from.name)::Signature;                                          \
        auto& impl = (Kind::K == Kind::Master) ? from : to;                                           \
        auto& caller = (Kind::K == Kind::Master) ? to : from;                                         \
        impl.name.bindFunction(Counter<Sig>::make(hits));                                             \
        ASSERT_TRUE(from.connectTo(to));                                                              \
        Arguments<Sig> arguments;                                                                     \
        auto& values = arguments.values;                                                              \
        callConnector(caller.name, values);                                                           \
        callInterface<::protocol_##P>(caller.protocol(), &::protocol_##P::name, values);              \
        EXPECT_GE(hits, 2) << #P "." #name;                                                           \
        seen.push_back({#name, Kind::K});                                                             \
    }

// Defines one test per port class. LIST applies CHECK_BEHAVIOUR to each behaviour with P as its
// first argument, so every one gets its own pair of ports and two calls, hence at least two hits.
// Afterwards a fresh port is compared with expectedOrder() in names and order, and with the list
// in length. An empty IDENT stands for a port without a protocol identifier, which prints as
// "UnknownProtocol".
#define CHECK_PROTOCOL(P, LIST, IDENT)                                                                 \
    TEST(GeneratedPorts, P##_BindsAndCalls) {                                                         \
        std::vector<Behaviour> seen;                                                                  \
        LIST(CHECK_BEHAVIOUR, P)                                                                      \
        P##_93 port;                                                                                  \
        ASSERT_EQ(expectedOrder().count(#P), 1u);                                                     \
        EXPECT_EQ(namesOf(port), expectedOrder().at(#P));                                             \
        EXPECT_EQ(seen.size(), port.behaviors().size());                                              \
        EXPECT_EQ(mfw::printableProtocolId(port.getProtocolId()),                                     \
                  std::string(IDENT).empty() ? "UnknownProtocol" : "Protocol[" IDENT "]");            \
    }

// P has to name a class P_93 as well as a global interface protocol_P, and it needs an entry in
// expectedOrder(); without that entry the test stops at its ASSERT before looking the order up.
// The list macro has to be the one that belongs to the class.
CHECK_PROTOCOL(Builtin__ControlProtocol, GEN_BUILTIN_CONTROL_PROTOCOL, "QEV::Builtin.ControlProtocol")
CHECK_PROTOCOL(Builtin__AddressablePortProtocol, GEN_BUILTIN_ADDRESSABLE_PORT_PROTOCOL,
               "QEV::Builtin.AddressablePortProtocol")
CHECK_PROTOCOL(PVBus, GEN_PVBUS_PROTOCOL, "QEV::pv.PVBus")
CHECK_PROTOCOL(PVDevice, GEN_PVDEVICE_PROTOCOL, "QEV::pv.PVDevice")
CHECK_PROTOCOL(PVBusSlaveControl, GEN_PVBUS_SLAVE_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(PVTransactionMaster, GEN_PVTRANSACTION_MASTER_PROTOCOL, "")
CHECK_PROTOCOL(PVBusMapperControl, GEN_PVBUS_MAPPER_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(QFFilterControl, GEN_QFFILTER_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(SMMUv3WRXIdentifyProtocol, GEN_SMMUV3_IDENTIFY_PROTOCOL, "")
CHECK_PROTOCOL(Signal, GEN_SIGNAL_PROTOCOL, "QEV::mfw.Signal")
CHECK_PROTOCOL(StateSignal, GEN_STATE_SIGNAL_PROTOCOL, "QEV::mfw.StateSignal")
CHECK_PROTOCOL(Value, GEN_VALUE_PROTOCOL, "")
CHECK_PROTOCOL(Value_64, GEN_VALUE_64_PROTOCOL, "")
CHECK_PROTOCOL(ValueState, GEN_VALUE_STATE_PROTOCOL, "")
CHECK_PROTOCOL(ClockSignal, GEN_CLOCK_SIGNAL_PROTOCOL, "")
CHECK_PROTOCOL(ClockRateControl, GEN_CLOCK_RATE_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(InstructionCount, GEN_INSTRUCTION_COUNT_PROTOCOL, "")
CHECK_PROTOCOL(CounterInterface, GEN_COUNTER_INTERFACE_PROTOCOL, "")
CHECK_PROTOCOL(TimerControl, GEN_TIMER_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(TimerControl64, GEN_TIMER_CONTROL_64_PROTOCOL, "")
CHECK_PROTOCOL(TimerCallback, GEN_TIMER_CALLBACK_PROTOCOL, "")
CHECK_PROTOCOL(TimerCallback64, GEN_TIMER_CALLBACK_64_PROTOCOL, "")
CHECK_PROTOCOL(SchedulerThreadControl, GEN_SCHEDULER_THREAD_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(SchedulerThreadEventControl, GEN_SCHEDULER_THREAD_EVENT_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(SerialData, GEN_SERIAL_DATA_PROTOCOL, "")
CHECK_PROTOCOL(PS2Data, GEN_PS2_DATA_PROTOCOL, "")
CHECK_PROTOCOL(KeyboardStatus, GEN_KEYBOARD_STATUS_PROTOCOL, "")
CHECK_PROTOCOL(MouseStatus, GEN_MOUSE_STATUS_PROTOCOL, "")
CHECK_PROTOCOL(LCD, GEN_LCD_PROTOCOL, "")
CHECK_PROTOCOL(MMC_Protocol, GEN_MMC_PROTOCOL, "")
CHECK_PROTOCOL(FlashLoaderPort, GEN_FLASH_LOADER_PORT_PROTOCOL, "")
CHECK_PROTOCOL(PChannel, GEN_PCHANNEL_PROTOCOL, "")
CHECK_PROTOCOL(AsyncSignalControl, GEN_ASYNC_SIGNAL_CONTROL_PROTOCOL, "")
CHECK_PROTOCOL(AsyncSignalCallback, GEN_ASYNC_SIGNAL_CALLBACK_PROTOCOL, "")
CHECK_PROTOCOL(VisEventRecorderProtocol, GEN_VIS_EVENT_RECORDER_PROTOCOL, "")
CHECK_PROTOCOL(GUIPollCallback, GEN_GUI_POLL_CALLBACK_PROTOCOL, "")
CHECK_PROTOCOL(LCDLayoutInfo, GEN_LCD_LAYOUT_INFO_PROTOCOL, "")

// Names paired when two ports are bound: the behaviours of `a` whose namesake in `b` is compatible.
std::vector<std::string> pairedNames(const mfw::Port& a, const mfw::Port& b) {
    std::vector<std::string> names;
    // Walks in a's order, so the result can be compared directly with a list of a's names. A name
    // that b lacks, or has with an incompatible signature, is skipped silently; callers notice it
    // from the shorter result.
    for (const auto& kv : a.behaviors())
        if (mfw::Connectable* other = b.findBehavior(kv.first))
            if (kv.second->isCompatibleWith(other)) names.push_back(kv.first);
    return names;
}

// The names in registration order as a list, the counterpart to pairedNames() when a full match is
// expected.
std::vector<std::string> behaviourNames(const mfw::Port& p) {
    std::vector<std::string> names;
    for (const auto& kv : p.behaviors()) names.push_back(kv.first);
    return names;
}

TEST(GeneratedPorts, ControlPortPairsWithTheFrameworkControlPortButSetParameterAttribute) {
    Builtin__ControlProtocol_93 generated;
    mfw::MFWControlProtocol framework;
    // The generated port comes first so that the result follows its order and can be set against
    // its own name list.
    std::vector<std::string> paired = pairedNames(generated, framework);
    EXPECT_EQ(paired.size(), 20u);
    // Every generated behaviour finds a partner, so the framework's setParameterAttribute is an
    // extra on one side. The successful connection below shows that such an extra does not prevent
    // binding.
    EXPECT_EQ(paired, behaviourNames(generated));
    EXPECT_EQ(behaviourNames(generated).front(), "configure");
    EXPECT_EQ(behaviourNames(generated).back(), "message");
    EXPECT_EQ(framework.findBehavior("setParameterAttribute") != nullptr, true);
    EXPECT_EQ(generated.findBehavior("setParameterAttribute"), nullptr);

    // A component's framework control port drives a generated one.
    int configured = 0;
    // Adds up map sizes instead of storing them: one delivery of the two-entry map gives 2,
    // whereas a second delivery would give 4.
    generated.configure.bindFunction([&](const mfw::Params& p) { configured += static_cast<int>(p.size()); });
    ASSERT_TRUE(framework.connectTo(generated));
    framework.configure(mfw::Params{{"a", "1"}, {"b", "2"}});
    EXPECT_EQ(configured, 2);
}

TEST(GeneratedPorts, BusPortsPairWithTheBusFrameworkPorts) {
    PVBus_93 bus;
    pv::Bus pvBus;
    // Compared with the framework port's names: each of those must pair, in the same relative
    // order, while a further behaviour on the generated port would not fail this check.
    EXPECT_EQ(pairedNames(bus, pvBus), behaviourNames(pvBus));

    PVDevice_93 device;
    pv::Device pvDevice;
    // Here the framework port has more, revokePrefetch among them, so the expected names are
    // written out instead of being taken from it.
    EXPECT_EQ(pairedNames(device, pvDevice),
              (std::vector<std::string>{"read", "write", "debugRead", "debugWrite"}));
    EXPECT_NE(pvDevice.findBehavior("revokePrefetch"), nullptr);

    PVBusSlaveControl_93 slaveControl;
    pv::BusSlaveControl pvSlaveControl;
    EXPECT_EQ(pairedNames(slaveControl, pvSlaveControl), behaviourNames(pvSlaveControl));

    PVTransactionMaster_93 master;
    pv::TransactionMasterControl pvMaster;
    EXPECT_EQ(pairedNames(master, pvMaster), behaviourNames(pvMaster));

    PVBusMapperControl_93 mapper;
    pv::PVBusMapperControl pvMapper;
    std::vector<std::string> paired = pairedNames(mapper, pvMapper);
    // All ten generated behaviours pair. The framework's sendDVMMessage has no counterpart in the
    // generated port and must therefore not show up among the pairs.
    EXPECT_EQ(paired.size(), 10u);
    EXPECT_EQ(paired, behaviourNames(mapper));
    EXPECT_THAT(behaviourNames(pvMapper), ::testing::Contains("sendDVMMessage"));
    EXPECT_THAT(paired, ::testing::Not(::testing::Contains("sendDVMMessage")));
    EXPECT_THAT(paired, ::testing::Not(::testing::Contains("injectSnoopRequestOnUpstreamPort")));

    Builtin__AddressablePortProtocol_93 addressable;
    pv::AddressMapControl pvAddressMap;
    // The generated port has just three behaviours, so a count of 3 already means that all of them
    // pair.
    EXPECT_EQ(pairedNames(addressable, pvAddressMap).size(), 3u);
}

// A caller of the address-map protocol as its signatures read: windows are plain ports.
struct PlainAddressMapCaller : mfw::Port {
    // Spelled with mfw::Port* and not a more specific port type. Compatibility is judged on
    // signatures, so these connectors pair only if both the generated and the framework port also
    // use the plain type.
    mfw::SlaveConnector<mfw::Port*(unsigned long, unsigned long, unsigned long, unsigned long)> mapRange;
    mfw::SlaveConnector<mfw::Port*()> mapDefault;
    mfw::SlaveConnector<void(mfw::Port*)> unmapRange;
    PlainAddressMapCaller() {
        // A connector can be found for pairing by its registered name, so each needs its
        // addBehavior call. The order here is the one the test's list of names expects.
        addBehavior("mapRange", mapRange);
        addBehavior("mapDefault", mapDefault);
        addBehavior("unmapRange", unmapRange);
    }
};

// First compares signatures on three kinds of port, then runs real accesses through a window that
// was created by way of the generated port.
TEST(GeneratedPorts, AddressMapWindowsArePlainPortsOfTheDecoder) {
    PlainAddressMapCaller plain;
    Builtin__AddressablePortProtocol_93 generated;
    pv::AddressMapControl framework;
    const std::vector<std::string> all{"mapRange", "mapDefault", "unmapRange"};
    EXPECT_EQ(pairedNames(plain, generated), all);
    EXPECT_EQ(pairedNames(plain, framework), all);

    // Through the generated port, a real decoder's window carries accesses to its slave.
    pv::BusDecoder decoder("top.bus", nullptr);
    pv::BusMaster master("top.cpu", nullptr);
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x1000, 3)};
    // Opens the slave's whole address range for reading and writing as memory before the first
    // access is made.
    ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
    master.pvbus_m.connectTo(decoder.pvbus_s);
    // The generated port takes the place of the component that lays out the address map; its calls
    // arrive at the decoder's range port.
    ASSERT_TRUE(generated.connectTo(decoder.pvbus_m_range));
    // Maps bus addresses 0x4000 to 0x4FFF onto 0 to 0xFFF behind the window. The window leads
    // nowhere until it is connected to the slave's port below.
    auto* window = generated.protocol().mapRange(0x4000, 0x4FFF, 0, 0xFFF);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->connectTo(ram->pvbus_s));
    pv::TransactionGenerator* gen = master.control.createTransactionGenerator();
    ASSERT_TRUE(gen->write32(0x4010, 0xC0FFEEu));
    // Bus address 0x4010 is 0x10 into the window, so the value must be at offset 0x10 of the
    // slave's own storage. Reading the storage directly shows that the write arrived there,
    // without relying on a read over the bus.
    EXPECT_EQ(*reinterpret_cast<const uint32_t*>(ram->getReadStorage(0x10, nullptr)), 0xC0FFEEu);
    // Once the window is unmapped the same address belongs to nobody, and the read has to report
    // failure although the slave still holds the value.
    generated.unmapRange(window);
    uint32_t v = 0;
    EXPECT_FALSE(gen->read32(0x4010, &v));
    // The generator was created for the caller, who has to delete it.
    delete gen;
}

TEST(GeneratedPorts, MapperControlDrivesTheFrameworkMapper) {
    // The deciding component implements "remap"; the mapper's port calls it.
    PVBusMapperControl_93 decider;
    pv::PVBusMapperControl mapper;
    unsigned routed = 0;
    // The first call returns 1 + 6 = 7. The value shows at once that the handler's own result came
    // back and that it ran a single time, since a second run would have returned 8.
    decider.remap.bindFunction([&](pv::RemapRequest&) -> unsigned { return ++routed + 6; });
    ASSERT_TRUE(mapper.connectTo(decider));
    SampleRemapRequest request;
    EXPECT_EQ(mapper.remap(request), 7u);
}

// Nobody implements the plain forms here, so their default bodies run and call the Ex forms of the
// same port, filling the additional double arguments with zero.
TEST(GeneratedPorts, SlaveControlDefaultsReachTheExFormsWithZero) {
    PVBusSlaveControl_93 port;
    std::vector<std::string> log;
    port.provideReadStorageEx.bindFunction([&](unsigned long b, unsigned long t, const unsigned char*, double v) {
        log.push_back("r " + std::to_string(b) + " " + std::to_string(t) + " " + std::to_string(v));
    });
    port.provideWriteStorageEx.bindFunction([&](unsigned long b, unsigned long, unsigned char*, double v) {
        log.push_back("w " + std::to_string(b) + " " + std::to_string(v));
    });
    port.provideReadWriteStorageEx.bindFunction(
        [&](unsigned long b, unsigned long, unsigned char*, double v1, double v2) {
            log.push_back("rw " + std::to_string(b) + " " + std::to_string(v1) + " " + std::to_string(v2));
        });
    unsigned char storage[16];
    // The calls alternate between connector and protocol interface, since both must end in the
    // default body. In the log 0x10 and 0x1f appear as 16 and 31, and std::to_string prints a
    // double with six decimals. The read-write form passes two zeros.
    port.provideReadStorage(0x10, 0x1f, storage);
    port.protocol().provideWriteStorage(0x20, 0x2f, storage);
    port.provideReadWriteStorage(0x30, 0x3f, storage);
    EXPECT_EQ(log, (std::vector<std::string>{"r 16 31 0.000000", "w 32 0.000000", "rw 48 0.000000 0.000000"}));
}

// A real bus slave implements both forms: the plain call provides the storage once, through
// the slave's own plain form, and the default bodies stay out of the way.
TEST(GeneratedPorts, SlaveControlPlainFormsReachARealSlaveOnce) {
    struct Case {
        const char* form;
        // A plain function pointer is enough because the lambdas in the table capture nothing. The
        // middle one goes through protocol(), the others through the connectors.
        void (*provide)(PVBusSlaveControl_93&, unsigned char*);
        // Which storage pointers should lead to the supplied buffer afterwards; a read form must
        // leave the write pointer alone and the reverse.
        bool readable, writable;
    };
    const Case cases[] = {
        {"read", [](PVBusSlaveControl_93& p, unsigned char* s) { p.provideReadStorage(0, 0xFFF, s); }, true, false},
        {"write", [](PVBusSlaveControl_93& p, unsigned char* s) { p.protocol().provideWriteStorage(0, 0xFFF, s); },
         false, true},
        {"readwrite", [](PVBusSlaveControl_93& p, unsigned char* s) { p.provideReadWriteStorage(0, 0xFFF, s); }, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, 0x1000, 3)};
        int exCalls = 0;
        // Counters on the slave's Ex forms: if a default body ran in addition to the slave's plain
        // form, it would end up in one of these.
        ram->control->provideReadStorageEx.bindFunction(
            [&](unsigned long, unsigned long, const unsigned char*, double) { ++exCalls; });
        ram->control->provideWriteStorageEx.bindFunction(
            [&](unsigned long, unsigned long, unsigned char*, double) { ++exCalls; });
        ram->control->provideReadWriteStorageEx.bindFunction(
            [&](unsigned long, unsigned long, unsigned char*, double, double) { ++exCalls; });
        PVBusSlaveControl_93 port;
        ASSERT_TRUE(port.connectTo(*ram->control));
        // 0x1000 bytes, to match the range 0 to 0xFFF that the cases provide.
        std::vector<unsigned char> storage(0x1000);
        c.provide(port, storage.data());
        EXPECT_EQ(exCalls, 0);
        // Offset 0x10 in the slave has to be byte 0x10 of this buffer if reading was provided, and
        // some other address if it was not. The comparison with the flag covers both outcomes in
        // one line, and the next line does the same for writing.
        EXPECT_EQ(ram->getReadStorage(0x10, nullptr) == storage.data() + 0x10, c.readable);
        EXPECT_EQ(ram->getWriteStorage(0x10, nullptr) == storage.data() + 0x10, c.writable);
    }
}

// The default body does exist, but the Ex form it forwards to is unbound, so the report comes from
// that second call.
TEST(GeneratedPorts, SlaveControlDefaultWithoutExImplementationIsUndefined) {
    PVBusSlaveControl_93 port;
    unsigned char storage[4];
    ::testing::internal::CaptureStderr();
    port.provideReadWriteStorage(0, 3, storage);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("*** Call to undefined behaviour:"));
}

// Six calls on ports with neither a handler nor a connection. Each must write one report and
// return the zero value of its type: an empty string, 0.0, null or false.
TEST(GeneratedPorts, UnboundCallsReportAndReturnZero) {
    Builtin__ControlProtocol_93 control;
    ClockSignal_93 clock;
    LCD_93 lcd;
    TimerControl_93 timer;
    ValueState_93 valueState;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(control.protocol().getProperty("x"), "");
    EXPECT_EQ(clock.rateInHz(), 0.0);
    EXPECT_EQ(clock.getClock(), nullptr);
    EXPECT_EQ(lcd.lock(), nullptr);
    EXPECT_FALSE(timer.isSet());
    // ValueState's setValue reports like the others; the quiet no-op tested further down belongs
    // to the Value and Value_64 lines.
    valueState.setValue(3);
    std::string err = ::testing::internal::GetCapturedStderr();
    std::size_t reports = 0;
    // Counts occurrences of the report text. Starting the next search one character past the last
    // hit keeps the loop from finding the same one again.
    for (std::size_t p = err.find("*** Call to undefined behaviour:"); p != std::string::npos;
         p = err.find("*** Call to undefined behaviour:", p + 1))
        ++reports;
    EXPECT_EQ(reports, 6u);
}

// An unconnected value line is a normal situation, so setting it must not produce an
// undefined-call report.
TEST(GeneratedPorts, ValueLinesSwallowValuesWhenUnconnectedAndDeliverWhenConnected) {
    Value_93 out, in;
    Value_64_93 out64;
    ::testing::internal::CaptureStderr();
    out.setValue(5);
    out64.protocol().setValue(1ul << 40);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

    std::vector<unsigned> got;
    in.setValue.bindFunction([&](unsigned v) { got.push_back(v); });
    ASSERT_TRUE(out.connectTo(in));
    out.setValue(9);
    // Only the 9 arrives: the 5 set before the connection was made is dropped, not kept for later
    // delivery.
    EXPECT_EQ(got, std::vector<unsigned>{9});
}

// The 32-bit line's no-op is one of its own implementations; the 64-bit line's is a default.
TEST(GeneratedPorts, ValueLineNoOpsAreBoundAsTheirLinesAsk) {
    // The two kinds of no-op behave alike on an unconnected line, so the test reads the
    // connectors' own binding counts from dump(), which prints to standard output.
    Value_93 v32;
    Value_64_93 v64;
    v32.setValue.setName("v32");
    v64.setValue.setName("v64");
    ::testing::internal::CaptureStdout();
    v32.setValue.dump();
    std::string dump32 = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    v64.setValue.dump();
    std::string dump64 = ::testing::internal::GetCapturedStdout();
    // The 32-bit line shows one normal and no default binding, the 64-bit line the reverse. The
    // counts are matched as whole lines with their leading blanks, so a change in the dump's
    // layout also fails here.
    EXPECT_THAT(dump32, HasSubstr("  1 normal local bindings\n"));
    EXPECT_THAT(dump32, HasSubstr("  0 default bindings\n"));
    EXPECT_THAT(dump64, HasSubstr("  0 normal local bindings\n"));
    EXPECT_THAT(dump64, HasSubstr("  1 default bindings\n"));

    // Connected to a receiver, the 64-bit value reaches it once and the line stays quiet.
    Value_64_93 in64;
    std::vector<unsigned long> got;
    in64.setValue.bindFunction([&](unsigned long v) { got.push_back(v); });
    ASSERT_TRUE(v64.connectTo(in64));
    ::testing::internal::CaptureStderr();
    // 1ul << 40 needs more than 32 bits, so the comparison below would also reveal a value cut
    // down to an unsigned int on its way.
    v64.setValue(1ul << 40);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(got, std::vector<unsigned long>{1ul << 40});
}

// Also shows that a port's own handler answers a call on the same port without any connection.
TEST(GeneratedPorts, PortsOfOneClassHaveIndependentConnectors) {
    Signal_93 a, b;
    int hits = 0;
    a.setValue.bindFunction([&](mfw::Signal::State) { ++hits; });
    a.setValue(mfw::Signal::Set);
    EXPECT_EQ(hits, 1);
    // Binding on a must leave b's connector empty, which would not hold if the connectors were
    // shared by the class.
    EXPECT_TRUE(b.setValue.isUnbound());
}

TEST(GeneratedPorts, SignalPairsWithTheFrameworkSignal) {
    Signal_93 generated;
    mfw::Signal framework;
    // Starts as Clear, so a Set afterwards can have come only through the connection.
    mfw::Signal::State last = mfw::Signal::Clear;
    framework.setValue.bindFunction([&](mfw::Signal::State s) { last = s; });
    ASSERT_TRUE(generated.connectTo(framework));
    generated.protocol().setValue(mfw::Signal::Set);
    EXPECT_EQ(last, mfw::Signal::Set);
}

// The generated P-Channel and the framework's bind to each other from either end.
TEST(GeneratedPorts, PChannelConnectsToTheFrameworkPChannel) {
    PChannel_93 device;
    mfw::PChannel unit;
    std::vector<unsigned> requested, active;
    // Answers 0 to state 8 and 1 to anything else, so the two requests below have different
    // results and a fixed return value would be noticed.
    device.prequest.bindFunction([&](unsigned pstate) -> mfw::PChannel::presp_t {
        requested.push_back(pstate);
        return pstate == 8 ? 0 : 1;
    });
    unit.pactive.bindFunction([&](unsigned a) { active.push_back(a); });
    EXPECT_EQ(pairedNames(device, unit), (std::vector<std::string>{"prequest", "pactive"}));
    // One connection carries both directions: prequest goes from unit to device, pactive from
    // device to unit.
    ASSERT_TRUE(unit.connectTo(device));
    EXPECT_EQ(unit.prequest(8), 0u);
    EXPECT_EQ(unit.prequest(5), 1u);
    // Once through the connector and once through the protocol interface; the two different values
    // show in the log that both arrived, and in which order.
    device.pactive(0x3);
    device.protocol().pactive(0x1);
    EXPECT_EQ(requested, (std::vector<unsigned>{8, 5}));
    EXPECT_EQ(active, (std::vector<unsigned>{0x3, 0x1}));

    // The other way round: the framework port is the device.
    PChannel_93 requester;
    mfw::PChannel target;
    // Adding 100 gives an answer, 102 for state 2, that differs from both the 0 of an unbound
    // generated port and the 1 of an unconnected framework port.
    target.prequest.bindFunction([](unsigned pstate) -> mfw::PChannel::presp_t { return pstate + 100; });
    ASSERT_TRUE(requester.connectTo(target));
    EXPECT_EQ(requester.protocol().prequest(2), 102u);
}

// The framework port brings its own behaviour for the unconnected state: a request is answered
// with 1 and pactive is ignored, both without a report. The generated port differs, as its unbound
// prequest reports and returns 0.
TEST(GeneratedPorts, AnUnconnectedFrameworkPChannelDeniesAndKeepsQuiet) {
    mfw::PChannel unit;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(unit.prequest(8), 1u);
    unit.pactive(1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mfw::printableProtocolId(unit.getProtocolId()), "UnknownProtocol");
}

TEST(GeneratedPorts, VisualisationPortsPassTheirArgumentsThrough) {
    // The visualisation types are used by address alone. The pointers aim at two distinct places
    // in a small aligned buffer and must not be dereferenced, as no such objects live there.
    alignas(8) unsigned char eventStorage[16] = {};
    auto* event = reinterpret_cast<VisEvent*>(eventStorage);
    auto* region = reinterpret_cast<VisRegion*>(eventStorage + 8);
    VisEventRecorderProtocol_93 window, recorder;
    std::vector<std::string> log;
    // Three behaviours are implemented on the recorder's side and processEvents on the window's,
    // so one connection is tested in both directions. The handlers compare addresses, and a
    // changed pointer would show up in the log as "put?" or "region? ".
    recorder.getEvent.bindFunction([&](VisEvent* e) { return e == event; });
    recorder.putEvent.bindFunction([&](const VisEvent* e) { log.push_back(e == event ? "put" : "put?"); });
    recorder.registerVisRegion.bindFunction([&](VisRegion* r, const char* name) {
        log.push_back(std::string(r == region ? "region " : "region? ") + name);
    });
    window.processEvents.bindFunction([&] { log.push_back("process"); });
    ASSERT_TRUE(window.connectTo(recorder));
    EXPECT_TRUE(window.protocol().getEvent(event));
    // The null pointer reaches the handler, which finds it unequal to event; the false is the
    // handler's answer and not that of an unbound call.
    EXPECT_FALSE(window.getEvent(nullptr));
    window.putEvent(event);
    window.protocol().registerVisRegion(region, "button \"reset\"");
    recorder.processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"put", "region button \"reset\"", "process"}));

    LCDLayoutInfo_93 lcd, owner;
    // long long holds the signed positions and the full unsigned sizes side by side: 0xFFFFFFFF
    // stays 4294967295 and cannot be confused with -1.
    std::vector<long long> layout;
    owner.setLayoutInfo.bindFunction([&](int x, int y, unsigned w, unsigned h) {
        layout = {x, y, static_cast<long long>(w), static_cast<long long>(h)};
    });
    ASSERT_TRUE(lcd.connectTo(owner));
    lcd.protocol().setLayoutInfo(-4, 7, 640, 0xFFFFFFFFu);
    EXPECT_EQ(layout, (std::vector<long long>{-4, 7, 640, 0xFFFFFFFFll}));
}

// Three unbound calls, each with one report. getEvent falls back to false, gui_callback has
// nothing to return, and prequest gives 0, the zero value of its result type.
TEST(GeneratedPorts, AnUnboundGetEventReportsAndReturnsFalse) {
    VisEventRecorderProtocol_93 window;
    GUIPollCallback_93 poll;
    PChannel_93 channel;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(window.protocol().getEvent(nullptr));
    poll.gui_callback();
    EXPECT_EQ(channel.prequest(8), 0u);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Checks that the heading stands on a line of its own; the count below then covers how often
    // it appears.
    EXPECT_THAT(err, HasSubstr("*** Call to undefined behaviour:\n"));
    std::size_t reports = 0;
    for (std::size_t p = err.find("*** Call to undefined behaviour:"); p != std::string::npos;
         p = err.find("*** Call to undefined behaviour:", p + 1))
        ++reports;
    EXPECT_EQ(reports, 3u);
}

} // namespace
