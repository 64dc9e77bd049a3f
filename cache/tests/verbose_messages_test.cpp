// The notes the system cache writes at verbosity 2 about what reaches it around its resets, each
// naming it by its instance name (the level is read once, so this program sets it before anything
// runs).
#include "system_cache_rig.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "mfw/standard_ports.h"

namespace {

using namespace cache_rig;

// Before the libraries' own initialisation: the level is taken at program start.
bool kVerbose = false;
__attribute__((constructor(101))) void verboseFromStart() { kVerbose = setenv("KELVANE_PVCACHE_VERBOSE", "2", 1) == 0; }

// The level is the one the environment held at program start: a change made before the first
// cache is built is not seen, and the note still comes.
TEST(VerboseMessages, TheLevelIsReadAtProgramStart) {
    ASSERT_TRUE(kVerbose);
    ASSERT_EQ(setenv("KELVANE_PVCACHE_VERBOSE", "0", 1), 0);
    Rig rig;
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    uint8_t d[8] = {};
    testing::internal::CaptureStderr();
    EXPECT_NE(rig.access(true, ReadNoSnoop, 0xFF | (1u << 8), 0x5010, d, 8), pv::Tx_Result::OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("hln310_cache: received transactions from upstream whilst in reset.\n"), std::string::npos)
        << err;
    ASSERT_EQ(setenv("KELVANE_PVCACHE_VERBOSE", "2", 1), 0);
}

// The note names the cache by its instance name, then the request's attributes and its page; a
// debug access is not refused.
TEST(VerboseMessages, ARequestInResetIsRefusedWithTheInstancesName) {
    ASSERT_TRUE(kVerbose);
    Rig rig;
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    pv::TransactionAttributes a;
    a.attributeWord = 0xFF | (1u << 8);
    std::ostringstream attributes;
    attributes << a;
    uint8_t d[8] = {};
    testing::internal::CaptureStderr();
    EXPECT_NE(rig.access(true, ReadNoSnoop, a.attributeWord, 0x5010, d, 8), pv::Tx_Result::OK);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "hln310_cache: received transactions from upstream whilst in reset.\n"
                   "    The transaction have attributes " + attributes.str() +
                       " and were for the page  s-0000000000005000\n"
                       "This is almost certainly an error in the way that resets are being used.\n");
    bool empty = false;
    a.attributeWord |= 1u << 18; // a debug access
    testing::internal::CaptureStderr();
    EXPECT_NE(rig.cache->remapUpstreamRequest(0, 0x5010, a, true, empty), 0xFFFFFFFFu);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A snoop from below while the cache is held in reset is left unanswered, with a note.
TEST(VerboseMessages, ASnoopInResetIsNoted) {
    Rig rig({{"cache_size_in_bytes", "65536"}, {"num_cache_ways", "4"}});
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    pin.setValue(mfw::Signal::Set);
    uint8_t line[64] = {};
    ACE::SnoopRequest q;
    q.operation = ACE::CleanShared;
    q.first = 0x5000;
    q.last = 0x503F;
    q.data = line;
    testing::internal::CaptureStderr();
    rig.memoryPort.aceSnoopRequest(&q);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "\n\n*** ERROR: Cache hln310_cache received a snoop request whilst it was in reset!\n\n");
    EXPECT_EQ(q.response, 0u);
}

// A reset pin first driven after the cache saw transactions is noted, once.
TEST(VerboseMessages, AResetPinFirstDrivenAfterTransactionsIsNoted) {
    Rig rig;
    uint8_t d[8] = {};
    ASSERT_EQ(rig.access(true, ReadNoSnoop, 0xFF | (1u << 8), 0x4000, d, 8), pv::Tx_Result::OK);
    mfw::Signal pin;
    pin.connectTo(rig.component->findPort("reset_in"));
    testing::internal::CaptureStderr();
    pin.setValue(mfw::Signal::Set);
    pin.setValue(mfw::Signal::Clear);
    pin.setValue(mfw::Signal::Set);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "hln310_cache: We didn't receive a value for the reset pin before seeing some transactions and then "
              "we saw a reset!\n"
              "    The component driving the reset should have driven a value during its simulation reset\n"
              "    so that it and us agree on what value that reset should be.\n\n");
}

} // namespace

extern "C" __attribute__((visibility("default"))) int sc_main(int, char**) { return 0; }
