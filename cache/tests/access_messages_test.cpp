// The texts the system cache writes at verbosity 1 about preloads, far atomics and maintenance it
// refuses while held in reset (the level is read once, so this program sets it before anything runs).
#include "access_rig.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace access_rig;

// Before the libraries' own initialisation: the level is taken at program start.
bool kVerbose = false;
__attribute__((constructor(101))) void verboseFromStart() { kVerbose = setenv("KELVANE_PVCACHE_VERBOSE", "1", 1) == 0; }

// The hazard checker speaks as the cache: its control port hangs from the cache's "$control",
// and its held configuration error goes out once, at the first "init".
TEST(AccessMessages, TheHazardCheckerSendsThroughItsControlPortAsTheCache) {
    Quorvel_Top_NMS::registerPlatformFactories();
    NoEngine context;
    mfw::ComponentFactory* f = gen::newComponentFactory("HLN310Cache");
    std::unique_ptr<mfw::ComponentBase> component(f->instantiate(
        "top:mesh:hln310_cache", &context,
        {{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}, {"reentrancy_support", "sometimes"}}));
    f->release();
    auto* cache = dynamic_cast<HLN310Interconnect::Cache*>(component.get());
    ASSERT_NE(cache, nullptr);
    cache::simple_hazard_checker& checker = cache->engine().hazards();
    EXPECT_EQ(checker.owner(), cache);
    mfw::MFWControlProtocol control;
    std::vector<std::pair<std::string, int>> heard;
    control.message.bindFunction([&](const std::string& text, int severity) { heard.emplace_back(text, severity); });
    control.connectTo(component->findPort("$control"));
    control.configure({});
    control.init();
    control.init();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].second, -2);
    EXPECT_EQ(heard[0].first.rfind("top:mesh.hln310_cache: unknown value 'sometimes' for reentrancy_support parameter",
                                   0),
              0u)
        << heard[0].first;
    checker.controlPort().message("said by the checker", 1);
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1], std::make_pair(std::string("said by the checker"), 1));
}

TEST(AccessMessages, RefusedInReset) {
    ASSERT_TRUE(kVerbose);
    Rig rig;
    // A far atomic before the reset: the page's route is made and kept.
    pv::FarAtomicRequest before(far_atomic::atomic_add, false, false, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4);
    rig.atomic(before, kWbNsh, 0xB000);
    ASSERT_EQ(pv::getTransactionResult(before), pv::Tx_Result(pv::Tx_Result::OK));
    pv::PVCacheMaintenance maintenance;
    maintenance.connectTo(rig.component->findPort("maintenance"));
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    struct Case {
        bool unique;
        const char* tail;
    } cases[] = {{false, " to 0x000000000000a010 whilst it was in reset!\n\n"},
                 {true, " to 0x000000000000a010 (and make it unique) whilst it was in reset!\n\n"}};
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(preload(maintenance, 0xA010, kWbNsh, c.unique), pv::Tx_Result::ABORT);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("\n\n*** ERROR: Cache top:mesh.hln310_cache received a preload request for "), 0u) << err;
        EXPECT_NE(err.find(c.tail), std::string::npos) << err;
    }
    testing::internal::CaptureStderr();
    pv::FarAtomicRequest fa(far_atomic::atomic_add, false, false, reinterpret_cast<const uint8_t*>("\1\0\0\0"), 4);
    // The route is refused in reset before the cache sees the atomic, so it comes the way the
    // upstream port hands it on to the cache when a route was kept.
    pv::TransactionAttributes a;
    a.attributeWord = kWbNsh;
    a.setServiceKind(pv::ServiceFarAtomic);
    pv::UserPayloadBase payload(sizeof fa, &fa, 2);
    pv::TransactionRecord rec;
    rec.extension = &payload;
    rec.beatCount = 0;
    EXPECT_EQ(rig.cache->read(0, pv::ReadTransaction(0xB000, &rec, &a)), pv::Tx_Result::ABORT);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(pv::getTransactionResult(fa), pv::Tx_Result(pv::Tx_Result::ABORT));
    EXPECT_EQ(err.rfind("Cache contents: Received a downstream request whilst cache is held in reset.\n"
                        "This implies that the upstream system is not in reset but we are.\n"
                        "The request from upstream was:-\n    ",
                        0),
              0u)
        << err;
    EXPECT_NE(err.find("-0x000000000000b000\n"), std::string::npos) << err;
}

// An access split at a line boundary is refused line by line in reset: each message names the
// part of the request that line was asked for.
TEST(AccessMessages, ASplitAccessRefusedInResetNamesEachLinesPart) {
    ASSERT_TRUE(kVerbose);
    for (bool isRead : {true, false}) {
        Rig rig;
        mfw::Signal pin;
        pin.connectTo(rig.component->findPort("reset_in"));
        pin.setValue(mfw::Signal::Set);
        uint64_t data[2] = {0x1111, 0x2222};
        uint8_t status[2] = {};
        pv::TransactionAttributes a;
        a.attributeWord = kWbNsh;
        pv::TransactionRecord rec;
        rec.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
        rec.data = reinterpret_cast<uint8_t*>(data);
        rec.sizeCode = 3;
        rec.beatCount = 2;
        rec.beatStatus = status;
        // The router refuses new routes in reset: this comes as the upstream port hands on an
        // access whose route was kept.
        testing::internal::CaptureStderr();
        const pv::Tx_Result r = isRead ? rig.cache->read(0, pv::ReadTransaction(0x5038, &rec, &a))
                                       : rig.cache->write(0, pv::WriteTransaction(0x5038, &rec, &a));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rec.beatCount, 2u);
        EXPECT_EQ(r, pv::Tx_Result(pv::Tx_Result::ABORT)) << isRead;
        const std::string head = "Cache contents: Received a downstream request whilst cache is held in reset.\n"
                                 "This implies that the upstream system is not in reset but we are.\n"
                                 "The request from upstream was:-\n    ";
        const size_t first = err.find(head), second = err.find(head, first + 1);
        ASSERT_NE(first, std::string::npos) << err;
        ASSERT_NE(second, std::string::npos) << err;
        const std::string parts[2] = {"id:4294967295-s-0000000000005038-8Bx1-", "id:4294967295-s-0000000000005040-8Bx1-"};
        EXPECT_EQ(err.substr(first + head.size(), parts[0].size()), parts[0]) << err;
        EXPECT_EQ(err.substr(second + head.size(), parts[1].size()), parts[1]) << err;
        EXPECT_EQ(err.find(head, second + 1), std::string::npos) << err;
        EXPECT_TRUE(rig.memory.log.empty()) << joined(rig.memory.log);
    }
}

// Each maintenance behaviour names itself, its address or set and way, and how it ends; the cache
// is left as it was.
// Addresses have 56 bits: a beat at or past the top is refused with a note, never served as the
// bytes at 0.
TEST(AccessMessages, BeatsPastTheTopOfTheAddressSpaceAreRefused) {
    for (bool isRead : {true, false}) {
        Rig rig;
        uint64_t data = 0x5A5A5A5A5A5A5A5Aull;
        testing::internal::CaptureStderr();
        const pv::Tx_Result r =
            rig.access(isRead, isRead ? ReadNoSnoop : WriteNoSnoop, kWbNsh, 0x0100000000000000ull, &data, 8);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r, pv::Tx_Result(pv::Tx_Result::ABORT)) << isRead;
        EXPECT_EQ(err.rfind("top:mesh.hln310_cache: an access runs past the top of the address space; it is refused:\n    ", 0), 0u)
            << err;
        EXPECT_TRUE(rig.memory.log.empty()) << joined(rig.memory.log);
    }
}

// A beat that itself crosses a line boundary cannot be cut there: the whole access is refused
// on every beat, with a line naming the beat size, the boundary and the transaction.
TEST(AccessMessages, ABeatThatStraddlesTwoLinesIsRefused) {
    for (bool isRead : {false, true}) {
        Rig rig;
        uint8_t data[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, status[2] = {9, 9};
        pv::TransactionAttributes a;
        a.attributeWord = kWbNsh;
        pv::TransactionRecord r;
        r.aceOperation = isRead ? ReadNoSnoop : WriteNoSnoop;
        r.data = data;
        r.sizeCode = 3;
        r.beatCount = 2;
        r.beatStatus = status;
        testing::internal::CaptureStderr();
        const pv::Tx_Result res = isRead ? rig.cpuPort.generator()->readRecord(&a, 0x203C, r)
                                         : rig.cpuPort.generator()->writeRecord(&a, 0x203C, r);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(res, pv::Tx_Result(pv::Tx_Result::ABORT)) << isRead;
        EXPECT_EQ(status[0], uint8_t(pv::Tx_Result::ABORT)) << isRead;
        EXPECT_EQ(status[1], uint8_t(pv::Tx_Result::ABORT)) << isRead;
        EXPECT_TRUE(rig.memory.log.empty()) << joined(rig.memory.log);
        EXPECT_EQ(err.rfind("top:mesh.hln310_cache: a beat of 8 bytes crosses the line at  s-0000000000002040; "
                            "the access is refused:\n    ",
                            0),
                  0u)
            << err;
    }
}

TEST(AccessMessages, MaintenanceRefusedInReset) {
    ASSERT_TRUE(kVerbose);
    Rig rig;
    pv::PVCacheMaintenance m;
    m.connectTo(rig.component->findPort("maintenance"));
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    const std::string head = "\n\n*** ERROR: Cache top:mesh.hln310_cache received ";
    const std::string note =
        " whilst it was in reset!\n           (NOTE that this might be part of a clean-and-invalidate but the cache "
        "can't tell.)\n\n";
    struct Case {
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {[&] { m.clean_and_invalidate_by_addr(0xA010, true); },
         "an 'clean-and-invalidate-by-address' ns-000000000000a010 whilst it was in reset!\n\n"},
        {[&] { m.clean_by_addr(0xA010, false); }, "a 'clean all by addr'  s-000000000000a010" + note},
        {[&] { m.invalidate_by_addr_if_clean(0xA010, true); },
         "an 'invalidate-by-address-if-clean' ns-000000000000a010" + note},
        {[&] { m.invalidate_by_addr(0xA010, false); }, "an 'invalidate-by-address'  s-000000000000a010" + note},
        {[&] { m.clean_all(); }, "a 'clean all request' whilst it was in reset!\n\n"},
        {[&] { m.clean_and_invalidate_all(); },
         "an 'clean-and-invalidate-all' whilst it was in reset! This implies that the core is not\nin reset whilst the "
         "cache is?\n"},
        {[&] { m.clean_by_set_way(3, 1, false); }, "a 'clean all by set-way' set = 3, way = 1" + note},
        {[&] { m.clean_and_invalidate_by_set_way(3, 1, false); },
         "an 'clean-and-invalidate-by-set-way' set = 3, way = 1" + note},
        {[&] { m.invalidate_by_set_way(3, 1, true); }, "an 'invalidate-by-set-way' set = 3, way = 1" + note},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        c.call();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), head + c.text);
    }
}

} // namespace
