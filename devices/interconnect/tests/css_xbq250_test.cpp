/*
 * Builds the K4TLM_Quorvel_CSS_XBQ250 interconnect and checks where bus accesses land, what its
 * registers hold and what it reports. A Nic puts a recording slave behind each port in
 * kMasterPorts, so a routed address shows up as a growing access count on one slave, while
 * register accesses go through the same generator at 0x2A100000. Reports arrive by two paths, the
 * harness's control port and the process output, so output capture has to begin before the action
 * that prints. The generator keeps the last transaction attributes it was given, so a direct
 * access after route() or gpvRead() runs with the security state of that call.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gen/component_shell.h"
#include "interconnect/css_xbq250.h"
#include "interconnect_test_util.h"
#include "pv/bus_decoder.h"
#include "vp_testing/window_requests.h"

using ictest::Harness;
using ictest::RecordingSlave;
using pv::TransactionAttributes;

namespace {
// Attribute word of a non-secure access; the helpers below use a word of 0 for a secure one.
constexpr uint32_t kNS = TransactionAttributes::NON_SECURE;

// Each name is looked up on the component and is also the key of its slave in Nic::slaves. route()
// can name only the ports listed here, so an access leaving by a port that is not in the list
// would not be attributed to it.
const char* const kMasterPorts[] = {
    "eaxim_pvbus_m0", "eaxim_pvbus_m1", "eaxim_pvbus_m2", "eaxim_pvbus_m3", "gic_pvbus_m",
    "periph_debug_scp_pvbus_m", "periph_element_pvbus_m", "sram_pvbus_m", "secure_sram_pvbus_m",
    "secure_rom_pvbus_m", "rom_pvbus_m", "shared_scp_pvbus_m", "shared_mcp_pvbus_m", "gt_stm_pvbus_m",
    "gtimer_pvbus_m", "secure_gtimer_pvbus_m", "generic_watchdog_ctl_pvbus_m", "generic_watchdog_ref_pvbus_m",
    "secure_watchdog_ctl_pvbus_m", "secure_watchdog_ref_pvbus_m", "uart_pvbus_m", "secure_tmk_apb_pvbus_m[0]",
    "secure_tmk_apb_pvbus_m[1]", "secure_tmk_apb_pvbus_m[2]", "secure_tmk_apb_pvbus_m[3]", "scratch_sram_pvbus_m",
    "debug_regions_pvbus_m", "tmk_mgr_pvbus_m[0]", "tmk_mgr_pvbus_m[1]", "tmk_mgr_pvbus_m[2]", "tmk_mgr_pvbus_m[3]",
    "tmk_sensor_pvbus_m[0]", "tmk_sensor_pvbus_m[1]", "tmk_sensor_pvbus_m[2]", "tmk_sensor_pvbus_m[3]",
    "tmk_prof_pvbus_m[0]", "tmk_prof_pvbus_m[1]", "tmk_prof_pvbus_m[2]", "tmk_prof_pvbus_m[3]", "ap_uart_pvbus_m",
    "ap_uart1_pvbus_m", "ap_sec_uart_pvbus_m", "ap_refclk_cntctl_pvbus_m", "ap_refclk_cntbase0_pvbus_m",
    "ap_refclk_cntbase1_pvbus_m", "smmu_pvbus_m", "dpu_smmu_pvbus_m", "graphics_pvbus_m", "dpu_pvbus_m"};

// The interconnect with a recording slave on every master port and a master on xkp_pvbus_s.
struct Nic {
    // With started = false the component is instantiated and wired but not configured, so a test
    // can store parameters between the control steps. The caller then has to run configure, init
    // and reset itself before routing.
    explicit Nic(const mfw::Params& params = {}, const std::string& name = "xbq250", bool started = true)
        : h("K4TLM_Quorvel_CSS_XBQ250", params, name) {
        // The harness holds only a ComponentBase; port(), parameterProxy() and debugObject() are
        // reached through the concrete type.
        nic = dynamic_cast<Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS_XBQ250*>(h.component.get());
        for (const char* p : kMasterPorts) {
            slaves[p].reset(new RecordingSlave(std::string("css.") + p));
            nic->port(p).connectTo(slaves[p]->slave->pvbus_s);
        }
        // The empty output name keeps bus() from connecting the harness's own sink, since the loop
        // above has already given the outputs their slaves. The call also creates the generator
        // that route() and gpvRead() depend on.
        h.bus("xkp_pvbus_s", "");
        if (started) h.start();
    }
    // Where one 32-bit read went: the port and the address it saw, or "abort".
    std::pair<std::string, uint64_t> route(uint64_t address, bool nonSecure, bool write = false) {
        TransactionAttributes a;
        a.attributeWord = nonSecure ? kNS : 0;
        h.generator->setTransactionAttributes(a);
        // Access counts are compared instead of cleared, so the slaves keep their history and a
        // test can still ask at the end whether a port was ever reached.
        std::map<std::string, std::size_t> before;
        for (auto& s : slaves) before[s.first] = s.second->accesses.size();
        uint32_t v = 0;
        const bool ok = write ? h.generator->write32(address, 0x5A) : h.generator->read32(address, &v);
        // An access that succeeds without reaching a slave, such as one answered by the
        // interconnect's own registers, leaves the name empty.
        std::pair<std::string, uint64_t> where{"", 0};
        for (auto& s : slaves)
            if (s.second->accesses.size() != before[s.first]) where = {s.first, s.second->last().address};
        // A plain "abort" means that no slave recorded the access. If a slave saw it and the
        // access still failed, the result is the port name with "+abort", which matches neither
        // expectation in the tables below.
        if (!ok) where.first = where.first.empty() ? "abort" : where.first + "+abort";
        return where;
    }
    // Reads one register at an offset from 0x2A100000. The read itself must succeed, and 0xDEAD
    // remains as the result if nothing is delivered, so a failed read cannot pass for a register
    // holding 0.
    uint32_t gpvRead(uint32_t offset, bool nonSecure = false) {
        TransactionAttributes a;
        a.attributeWord = nonSecure ? kNS : 0;
        h.generator->setTransactionAttributes(a);
        uint32_t v = 0xDEAD;
        EXPECT_TRUE(h.generator->read32(0x2A100000 + offset, &v));
        return v;
    }
    Harness h;
    // Borrowed from h.component, which owns the object.
    Quorvel_Top_NMS::Component__K4TLM_Quorvel_CSS_XBQ250* nic = nullptr;
    std::map<std::string, std::unique_ptr<RecordingSlave>> slaves;
};
} // namespace

TEST(CssXbq250, AddressMapsRouteAndRebase) {
    Nic n;
    // `port` names the expected slave and `seen` the address it must record. A rebased window
    // delivers an offset, so 0x4E130004 arrives as 0x4, while 0x22100010 arrives unchanged. In
    // rows expecting an abort, `seen` is a filler and is not compared.
    struct Case {
        uint64_t address;
        bool nonSecure;
        const char* port;
        uint64_t seen;
    } cases[] = {
        {0x05000010, true, "rom_pvbus_m", 0x10},
        {0x06000100, true, "sram_pvbus_m", 0x100},
        {0x2A400018, true, "ap_uart_pvbus_m", 0x18},
        {0x4E130004, true, "tmk_prof_pvbus_m[1]", 0x4},
        {0x4E210000, false, "tmk_mgr_pvbus_m[2]", 0x0},
        {0x4E320008, false, "tmk_sensor_pvbus_m[3]", 0x8},
        {0x4E00000C, false, "secure_tmk_apb_pvbus_m[0]", 0xC},
        {0x4E210000, true, "abort", 0},
        {0x21000000, true, "eaxim_pvbus_m1", 0x21000000},
        {0x22100010, true, "eaxim_pvbus_m1", 0x22100010},
        {0x08000000, true, "eaxim_pvbus_m0", 0x08000000},
        {0x60000004, true, "eaxim_pvbus_m2", 0x60000004},
        {0x600000000, true, "eaxim_pvbus_m3", 0x600000000},
        {0x30000010, true, "gic_pvbus_m", 0x30000010},
        {0x2A4B0000, false, "ap_sec_uart_pvbus_m", 0x0},
        {0x2A4B0000, true, "abort", 0},
        {0x0401FFFC, false, "secure_sram_pvbus_m", 0x0401FFFC},
        {0x0407FFFC, false, "secure_sram_pvbus_m", 0x0407FFFC},
        {0x00000100, false, "secure_rom_pvbus_m", 0x100},
        {0x00000100, true, "abort", 0},
        {0x2A420000, false, "shared_scp_pvbus_m", 0x2A420000},
        {0x2A420000, true, "abort", 0},
        {0x2A800004, true, "shared_scp_pvbus_m", 0x2A800004},
        {0x44100000, true, "shared_scp_pvbus_m", 0x44100000},
        {0x4C400000, true, "shared_mcp_pvbus_m", 0x4C400000},
        {0x2A830000, true, "ap_refclk_cntbase0_pvbus_m", 0x0},
        {0x2A820000, true, "ap_refclk_cntbase1_pvbus_m", 0x0},
        {0x2CE00040, true, "dpu_smmu_pvbus_m", 0x40},
        {0x2E003FFC, true, "scratch_sram_pvbus_m", 0x3FFC},
        {0x4F400010, true, "smmu_pvbus_m", 0x10},
        {0x4D000010, true, "debug_regions_pvbus_m", 0x4D000010},
        {0x28000000, false, "debug_regions_pvbus_m", 0x28000000},
        {0x24000000, false, "abort", 0}, // inside the trace window, outside its open parts
        {0x4900000000, true, "abort", 0},
        {0x8000000000, true, "abort", 0}, // beyond both catch-alls
    };
    for (const Case& c : cases) {
        auto where = n.route(c.address, c.nonSecure);
        EXPECT_EQ(where.first, c.port) << std::hex << c.address << " ns=" << c.nonSecure;
        // The address is compared only once the port is right; a misrouted access would otherwise
        // fail twice for one cause.
        if (where.first == c.port && std::string(c.port) != "abort") {
            EXPECT_EQ(where.second, c.seen) << std::hex << c.address;
        }
    }
    // Ports no window leads to.
    for (const char* p : {"gtimer_pvbus_m", "secure_gtimer_pvbus_m", "uart_pvbus_m", "gt_stm_pvbus_m",
                          "periph_debug_scp_pvbus_m", "periph_element_pvbus_m"})
        EXPECT_TRUE(n.slaves[p]->accesses.empty()) << p;
}

// The decoders are asked for each window through the interconnect's own addressable port, one
// request per window; none of them is given a default.
TEST(CssXbq250, DecodersAreAskedForEveryWindowThroughTheHeldAddressablePort) {
    interconnect_models::linkAll();
    Quorvel_Top_NMS::registerPlatformFactories();
    // Recording has to be on before the Nic is built, because the requests to be counted are made
    // while it is constructed and started.
    vp_testing::recordWindowRequests();
    Nic n;
    std::map<std::string, std::size_t> asked;
    // Each request must come from this interconnect and through the same port. The tally is kept
    // by the decoder's full path, which is what getHierarchicalName() supplies for the comparison
    // below.
    for (const vp_testing::WindowRequest& r : vp_testing::windowRequests().requests) {
        EXPECT_EQ("tmp_addressmap_control", r.port) << r.decoder;
        EXPECT_EQ("K4TLM_Quorvel_CSS_XBQ250", r.ownerType) << r.decoder;
        EXPECT_EQ(n.nic->getHierarchicalName(), r.ownerPath) << r.decoder;
        EXPECT_TRUE(r.held) << r.decoder;
        ++asked[r.decoder];
    }
    // The expected number of requests is windows plus defaults, so masterdecoder must be asked 9 +
    // 0 = 9 times; a default on any decoder would show as one request too many.
    struct Case {
        const char* decoder;
        std::size_t windows;
        std::size_t defaults;
    } cases[] = {{"masterdecoder", 9, 0}, {"securedecoder", 16, 0}, {"periphdecoder", 47, 0}};
    for (const Case& c : cases) {
        // Stays null if no child has the name or if the child is not a BusDecoder; the assertion
        // then ends the test before the pointer is used.
        pv::BusDecoder* d = nullptr;
        for (mfw::ComponentBase* child : n.nic->childComponents())
            if (child->getName() == c.decoder) d = dynamic_cast<pv::BusDecoder*>(child);
        ASSERT_NE(nullptr, d) << c.decoder;
        EXPECT_EQ(c.windows, d->rangeCount()) << c.decoder;
        EXPECT_EQ(c.windows + c.defaults, asked[d->getHierarchicalName()]) << c.decoder;
    }
    // The loop looks only at the three expected decoders, so this catches requests made for a
    // fourth.
    EXPECT_EQ(3u, asked.size());
    // The routes are those the windows give (a catch-all, a rebased window, the default).
    EXPECT_EQ("eaxim_pvbus_m0", n.route(0x08000000, true).first);
    EXPECT_EQ("rom_pvbus_m", n.route(0x05000010, true).first);
    EXPECT_EQ("abort", n.route(0x8000000000, true).first);
}

// Below the top of the catch-alls an unclaimed address reaches the reserved memory, which warns
// and aborts; above it the master decoder aborts by itself, without a word.
TEST(CssXbq250, BeyondTheCatchAllsTheDecoderAbortsSilently) {
    Nic n;
    // The middle rows straddle the boundary: 0x7FFFFFFFF0 lies 16 bytes below 0x8000000000. The
    // outer rows show that the behaviour holds further away on both sides.
    struct Case {
        uint64_t address;
        bool warned;
    } cases[] = {{0x7000000000ull, true}, {0x7FFFFFFFF0ull, true}, {0x8000000000ull, false},
                 {0xFFFFFFFFFFF0ull, false}};
    for (const Case& c : cases) {
        for (bool write : {false, true}) {
            // Messages from the previous access would otherwise still contain the warning and make
            // a silent abort look like a reported one.
            n.h.messages.clear();
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            EXPECT_EQ("abort", n.route(c.address, false, write).first) << std::hex << c.address;
            // The warning is searched for in both output streams and in messages of three
            // severities. Silence is thereby claimed for all of these channels, and the test does
            // not depend on which one carries the warning.
            const std::string said = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr() +
                                     n.h.allText(0) + n.h.allText(1) + n.h.allText(-1);
            EXPECT_EQ(c.warned, said.find("Access to AP's reserved memory region") != std::string::npos)
                << std::hex << c.address << " write=" << write << ": " << said;
        }
    }
}

TEST(CssXbq250, TrustedSramFollowsItsConfiguredSize) {
    Nic n(mfw::Params{{"trustedSRAM_config", "0"}});
    // 0x0401FFFC is the last word below 0x04020000, so with size code 0 these two addresses pin
    // the upper limit exactly. The address past the limit is tried with a write too.
    EXPECT_EQ(n.route(0x0401FFFC, false).first, "secure_sram_pvbus_m");
    EXPECT_EQ(n.route(0x04020000, false).first, "abort");
    EXPECT_EQ(n.route(0x04020000, false, true).first, "abort");

    // A size code a debugger stores before init is taken as written, not cut to its low bits.
    struct Case {
        // Code 4 cut to its low two bits would be 0, and 0x0407FFFC would then lie above the
        // 0x04020000 limit shown above; the row expects it to be reached. A code of -1 gives the
        // same limit as 0, so 0x0401FFFC passes and 0x04020000 aborts.
        int64_t config;
        uint64_t address;
        const char* port;
    } cases[] = {{4, 0x0407FFFC, "secure_sram_pvbus_m"}, {5, 0x04020000, "secure_sram_pvbus_m"},
                 {3, 0x0407FFFC, "secure_sram_pvbus_m"}, {-1, 0x04020000, "abort"},
                 {-1, 0x0401FFFC, "secure_sram_pvbus_m"}, {1, 0x04040000, "abort"}};
    for (const Case& c : cases) {
        // A fresh, unstarted Nic for each row, so no route decided under an earlier size code can
        // influence the result.
        Nic late(mfw::Params{}, "xbq250", false);
        // The order matters: the code is written after configure and before init, so it is already
        // in place when init runs.
        late.h.control.configure({});
        auto* shell = dynamic_cast<gen::ComponentShell*>(late.h.component.get());
        ASSERT_EQ(shell->parameter_write_func(0x1000005b, &c.config), 0u);
        int64_t back = 0;
        ASSERT_EQ(shell->parameter_read_func(0x1000005b, &back), 0u);
        // The value must read back unchanged, negative codes included, whatever limit the routing
        // derives from it.
        EXPECT_EQ(back, c.config); // a signed 32-bit member
        late.h.control.init();
        late.h.control.reset(0);
        EXPECT_EQ(late.route(c.address, false).first, c.port) << c.config << " " << std::hex << c.address;
    }
}

TEST(CssXbq250, GpvRegistersAndIdentification) {
    Nic n(mfw::Params{{"revision", "r0p2"}});
    // The upper digit follows the revision: r0p2 gives 0x2B here, while the r0p0 fallback in the
    // next test gives 0x0B.
    EXPECT_EQ(n.gpvRead(0x1FE8), 0x2Bu);
    EXPECT_EQ(n.gpvRead(0x1FE4), 0xB4u);
    EXPECT_EQ(n.gpvRead(0x1FFC), 0xB1u);
    EXPECT_EQ(n.gpvRead(0x1FD0), 0x04u);
    // Starts at 0xFF so that the expected 0 must really have been delivered by the read.
    uint8_t b = 0xFF;
    // Byte reads pick their byte out of the 32-bit register: 0x1FE8 holds 0x0000002B, so the byte
    // at 0x1FE9 is 0, while the byte at 0x1FE4 is the low one, 0xB4.
    ASSERT_TRUE(n.h.generator->read8(0x2A101FE9, &b));
    EXPECT_EQ(b, 0u);
    ASSERT_TRUE(n.h.generator->read8(0x2A101FE4, &b));
    EXPECT_EQ(b, 0xB4u);
    uint64_t d = 0;
    // The generator still has the secure attributes set by gpvRead(), under which byte and word
    // reads succeed. What is refused here is the shape of the access: eight bytes, a halfword at
    // an odd address, and a halfword write.
    EXPECT_FALSE(n.h.generator->read64(0x2A101FE0, &d));
    uint16_t s = 0;
    EXPECT_FALSE(n.h.generator->read16(0x2A101FE1, &s));
    EXPECT_FALSE(n.h.generator->write16(0x2A100028, 1));
    // One write at 0x01C must be visible both there and at 0x028, the offset of security8.
    ASSERT_TRUE(n.h.generator->write32(0x2A10001C, 0xFFFFFFFF));
    EXPECT_EQ(n.gpvRead(0x028), 0xFFFFFFFFu);
    EXPECT_EQ(n.gpvRead(0x01C), 0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    // The bus answers this write with success even though the register does not take it. The error
    // goes to stdout, and the read that follows returns 0, not the 7 that was written.
    ASSERT_TRUE(n.h.generator->write32(0x2A101FE0, 7));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "xbq250: Write access error: Invalid address 0x1fe0\n");
    EXPECT_EQ(n.gpvRead(0x1FE0), 0u);
    n.h.messages.clear();
    EXPECT_EQ(n.gpvRead(0x030), 0u);
    // Unlike the write error, a read of an invalid address is reported as a message of severity 0
    // through the control port, and the read still succeeds with 0.
    EXPECT_EQ(n.h.allText(0), "xbq250: Access(read) Error: Invalid address 0x00000030\n");
    // Reset clears security8.
    n.h.control.reset(0);
    EXPECT_EQ(n.gpvRead(0x028), 0u);
}

TEST(CssXbq250, UnknownRevisionIsReportedAndReadsAsR0p0) {
    Nic n(mfw::Params{{"revision", "r9p9"}});
    // allText() joins all messages of the severity, so the equality also shows that nothing else
    // was reported at -1.
    EXPECT_EQ(n.h.allText(-1), "xbq250: revision r9p9 not recognised, using r0p0\n");
    EXPECT_EQ(n.gpvRead(0x1FE8), 0x0Bu);
}

TEST(CssXbq250, Security8OpensTheTraceWindowsAtOnce) {
    Nic n;
    // The window is refused twice before security8 changes, so the later pass must win over a
    // refusal that has already been given.
    EXPECT_EQ(n.route(0x23000000, true).first, "abort");
    EXPECT_EQ(n.route(0x23000000, true).first, "abort");
    // The attributes are still those of the last route() call, which was non-secure.
    EXPECT_FALSE(n.h.generator->write32(0x2A100028, 1)); // non-secure: refused by secure_filter
    EXPECT_EQ(n.gpvRead(0x028), 0u);
    TransactionAttributes secure;
    n.h.generator->setTransactionAttributes(secure);
    ASSERT_TRUE(n.h.generator->write32(0x2A100028, 1));
    // No reset or reconnection lies between the register write and this access; the new value has
    // to count for the very next transaction.
    EXPECT_EQ(n.route(0x23000000, true).first, "debug_regions_pvbus_m");
    EXPECT_EQ(n.route(0x2334F000, true).first, "debug_regions_pvbus_m");
    // After reset security8 is 0 again and the cached pass is gone.
    n.h.control.reset(0);
    EXPECT_EQ(n.route(0x23000000, true).first, "abort");
}

TEST(CssXbq250, DisabledSecurityOpensSecureWindowsButNotReservedTrace) {
    // The warning is printed while the Nic is being built, so capture has to start before its
    // declaration.
    testing::internal::CaptureStdout();
    Nic n(mfw::Params{{"disable_security", "true"}});
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: CSS XBQ-250 security DISABLED\n"),
              std::string::npos);
    EXPECT_EQ(n.route(0x2A4B0000, true).first, "ap_sec_uart_pvbus_m");
    // A secure access to a reserved trace address aborts even here: the setting lifts the security
    // check, not the reservation. The next line reaches an open part non-securely without
    // security8 having been set.
    EXPECT_EQ(n.route(0x24000000, false).first, "abort");
    EXPECT_EQ(n.route(0x2334F000, true).first, "debug_regions_pvbus_m");
    testing::internal::CaptureStderr();
    // With security enabled a secure read of this register gives 0xB4.
    EXPECT_EQ(n.gpvRead(0x1FE4, true), 0u); // reaches the GPV device, which warns and reads 0
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Warning: Non-Secure read transaction has reached CSS XBQ-250 Control. This indicates a connection "
                  "problem in the model, as well as a problem in the target software.\n"),
              std::string::npos);
}

// After init a debugger's write of either security setting is stored as written and answered
// with success; routes decided from then on follow the new value.
TEST(CssXbq250, SecuritySettingsWrittenAfterInitAreStored) {
    testing::internal::CaptureStdout();
    Nic n(mfw::Params{{"disable_security", "true"}, {"trustedSRAM_config", "0"}});
    // Ends the first capture and drops the start-up warning, so that the later captures can demand
    // empty output.
    testing::internal::GetCapturedStdout();
    // This page is decided while security is disabled. The later checks use pages 0x2A4B2000 and
    // 0x2A4B3000, so a decision already made for this one cannot answer for them.
    EXPECT_EQ(n.route(0x2A4B0000, true).first, "ap_sec_uart_pvbus_m");
    int64_t off = 0, v = -1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(n.nic->parameter_write_func(0x10000006, &off), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(n.nic->parameter_read_func(0x10000006, &v), 0u);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(n.route(0x2A4B2000, true).first, "abort") << "a page first decided after the write";
    // The rows run in order and the last value for each id stays in force: security is disabled
    // again and the size code ends at 7, which the two routes after the loop rely on.
    const struct {
        uint32_t id;
        uint32_t type;
        int64_t value;
    } written[] = {{0x10000006, vrtapi::HUVE_PARAM_BOOL, 1}, {0x1000005b, vrtapi::HUVE_PARAM_INT, 2},
                   {0x1000005b, vrtapi::HUVE_PARAM_INT, 7}};
    for (const auto& w : written) {
        const vrtapi::HUVEParameterValue_t value(w.id, w.type, w.value, "");
        vrtapi::HUVEFactoryErrorMessage_t error;
        testing::internal::CaptureStdout();
        EXPECT_EQ(n.nic->debugObject()->HUVESetParameters(1, &value, &error), vrtapi::HUVE_STATUS_OK)
            << std::hex << w.id;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << std::hex << w.id;
        // Starts at -1, a value that no row writes, so a read that leaves it untouched fails the
        // comparison.
        vrtapi::HUVEParameterValue_t back(w.id, w.type, -1, "");
        uint32_t read = 0;
        ASSERT_EQ(n.nic->debugObject()->HUVEGetParameterValues(1, &read, &back), vrtapi::HUVE_STATUS_OK);
        EXPECT_EQ(back.intValue, w.value) << std::hex << w.id;
    }
    EXPECT_EQ(n.route(0x2A4B3000, true).first, "ap_sec_uart_pvbus_m");
    // The whole trusted SRAM window for a size code of 2 and above, on pages not decided before.
    EXPECT_EQ(n.route(0x04060000, false).first, "secure_sram_pvbus_m");
}

// On the board the interconnect's reports begin with its path below the top component, except
// the write error and the reset trace, which begin with its own name.
TEST(CssXbq250, ReportsNameItsPathOrItsOwnName) {
    testing::internal::CaptureStdout();
    // The name yields both forms: dropping the top component from "Quorvel_Top.css:xbq250" gives
    // the path css.xbq250, and the part after the colon is the own name xbq250.
    Nic n(mfw::Params{{"diagnostics", "1"}, {"revision", "r9"}}, "Quorvel_Top.css:xbq250");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "xbq250::reset()\n");
    EXPECT_EQ(n.h.allText(-1), "css.xbq250: revision r9 not recognised, using r0p0\n");
    n.h.messages.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(n.h.generator->write32(0x2A101FE0, 7));
    EXPECT_EQ(n.gpvRead(0x030), 0u);
    n.h.control.reset(0);
    out = testing::internal::GetCapturedStdout();
    // The whole output is compared, so the order counts and extra lines fail. The read of 0x30
    // leaves only its trace here, because its error goes to the control port and is checked below.
    EXPECT_EQ(out,
              "CSS_NIC::registerWrite(addr=0x1fe0, data=0x7)\n"
              "xbq250: Write access error: Invalid address 0x1fe0\n"
              "CSS_NIC::registerRead(addr=0x30)\n"
              "xbq250::reset()\n");
    EXPECT_EQ(n.h.allText(0), "css.xbq250: Access(read) Error: Invalid address 0x00000030\n");
}

TEST(CssXbq250, DiagnosticsTraceChecksByThreshold) {
    // A refusal must be traced at both levels, a permitted access only at 3. The non-secure route
    // produces the refusal and the secure one the pass.
    for (int level : {2, 3}) {
        Nic n(mfw::Params{{"diagnostics", std::to_string(level)}});
        testing::internal::CaptureStdout();
        n.route(0x2A4B0000, true);
        n.route(0x2A4B0000, false);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("CSS_NIC::secure_filter_control::checkPermission(page_base:0x2a4b0000, read) -> false\n"),
                  std::string::npos);
        // Compares two booleans, so the line has to be present at level 3 and absent at level 2.
        EXPECT_EQ(out.find("CSS_NIC::secure_filter_control::checkPermission(page_base:0x2a4b0000, read) -> true\n") !=
                      std::string::npos,
                  level == 3);
    }
}

TEST(CssXbq250, DebugAndTraceChecksTraceByThreshold) {
    // `line` is the complete expected trace of this filter, and an empty string demands silence.
    // Refusals already appear at level 1; a pass appears at 3 but not at 2, as the last row shows.
    struct Case {
        const char* diagnostics;
        const char* disableSecurity;
        uint64_t address;
        bool nonSecure, write;
        const char* line;
    } cases[] = {
        {"1", "false", 0x23000000, true, false,
         "CSS_NIC::glimtrace_filter_control::checkPermission(page_base:0x23000000, read) -> false\n"},
        {"3", "false", 0x2334F000, false, true,
         "CSS_NIC::glimtrace_filter_control::checkPermission(page_base:0x2334f000, write) -> true\n"},
        {"1", "false", 0x29000000, true, false,
         "CSS_NIC::glimtrace_filter_control::checkPermission(page_base:0x29000000, read) -> false (address is "
         "Reserved)\n"},
        {"3", "true", 0x28000000, true, false,
         "CSS_NIC::glimtrace_filter_control::checkPermission(page_base:0x28000000, read) -> true (security "
         "disabled)\n"},
        {"2", "false", 0x23000000, false, false, ""},
    };
    for (const Case& c : cases) {
        Nic n(mfw::Params{{"diagnostics", c.diagnostics}, {"disable_security", c.disableSecurity}});
        testing::internal::CaptureStdout();
        n.route(c.address, c.nonSecure, c.write);
        // Other parts of the interconnect may trace to the same output, so only this filter's
        // lines are kept. Since they are joined before the comparison, a check traced twice fails
        // as well.
        std::istringstream out(testing::internal::GetCapturedStdout());
        std::string checks;
        for (std::string line; std::getline(out, line);)
            if (line.find("glimtrace_filter_control") != std::string::npos) checks += line + "\n";
        EXPECT_EQ(checks, c.line) << std::hex << c.address;
    }
}

TEST(CssXbq250, ChildrenBuiltInCodeJoinTheDebugMapAndFilteredOnesGetAParameterProxy) {
    Nic n;
    mfw::MFWControlProtocol::HUVEMap map;
    // The prefix is put in front of each key, so the component named xbq250 appears as css.xbq250
    // with its children below it.
    n.h.control.populateHUVEMap(map, "css.");
    for (const char* key : {"css.xbq250", "css.xbq250.reserved_Mem", "css.xbq250.secure_filter",
                            "css.xbq250.secure_scp_filter", "css.xbq250.glimtrace_filter"})
        EXPECT_EQ(map.count(key), 1u) << key;
    // A filtered child with a debug interface is seen through its filter.
    HUVEParameterProxy* reserved = n.nic->parameterProxy("reserved_Mem");
    ASSERT_NE(reserved, nullptr);
    // The register slave is filtered too: its debug view is reached through the filter.
    HUVEParameterProxy* slave = n.nic->parameterProxy("interconnect_nic_gpvSlave");
    ASSERT_NE(slave, nullptr);
    EXPECT_EQ(slave->getTarget(), gen::findChildHUVE("css.xbq250.interconnect_nic_gpvSlave", map));
    // Needed beside the comparison above, which would also hold if the proxy had no target and the
    // lookup found nothing.
    EXPECT_NE(slave->getTarget(), nullptr);
    // The filter is itself in the map, but it has no proxy of its own.
    EXPECT_EQ(n.nic->parameterProxy("secure_filter"), nullptr);
    EXPECT_EQ(reserved->getTarget(), gen::findChildHUVE("css.xbq250.reserved_Mem", map));
    vrtapi::HUVEParameterInfo_t infos[16];
    uint32_t count = 0;
    ASSERT_EQ(reserved->HUVEGetParameters(0, 16, &count, infos), vrtapi::HUVE_STATUS_OK);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) names.push_back(infos[i].name);
    EXPECT_EQ(names, (std::vector<std::string>{"warn_on_reads", "warn_on_writes", "read_data"}));
    // A second fill asks nobody again and makes no second proxy.
    mfw::MFWControlProtocol::HUVEMap again;
    // The second map uses another prefix, so its keys differ and only the sizes are compared. The
    // proxy must be the same object as before.
    n.h.control.populateHUVEMap(again, "");
    EXPECT_EQ(n.nic->parameterProxy("reserved_Mem"), reserved);
    EXPECT_EQ(again.size(), map.size());
    n.h.control.terminate();
    // Terminating drops the proxies; the pointers fetched earlier are not used past this point.
    EXPECT_EQ(n.nic->parameterProxy("reserved_Mem"), nullptr);
}

TEST(CssXbq250, IdentityPropertiesComeFromTheDescription) {
    Nic n;
    EXPECT_EQ(n.h.control.getProperty("version"), "unreleased");
    EXPECT_EQ(n.h.control.getProperty("component_type"), "System");
    EXPECT_EQ(n.h.control.getProperty("description"), "K4TLM Quorvel CSS XBQ-250 component");
    for (const char* type : {"Vanda2_PowerStateGate", "Vanda2_AddrTran", "QFFilterUnit", "TMK_Ruva"}) {
        // Only instantiated, never started: the properties have to be available before configure
        // and init.
        Harness h(type, {});
        EXPECT_EQ(h.control.getProperty("version"), "unreleased") << type;
    }
}

TEST(CssXbq250, ParameterMembersKeepTheirWidth) {
    Nic n;
    // This is 2^32 + 2. The write succeeds, but the member keeps only the low 32 bits, so 2 is
    // read back.
    int64_t wide = int64_t(0x100000002);
    EXPECT_EQ(n.nic->parameter_write_func(0x1000005b, &wide), 0u);
    int64_t back = -1;
    EXPECT_EQ(n.nic->parameter_read_func(0x1000005b, &back), 0u);
    EXPECT_EQ(back, 2);
    // An unsigned member would read back as 4294967295; -1 shows that the sign is extended to 64
    // bits.
    int64_t minusOne = -1;
    EXPECT_EQ(n.nic->parameter_write_func(0x10000000, &minusOne), 0u);
    EXPECT_EQ(n.nic->parameter_read_func(0x10000000, &back), 0u);
    EXPECT_EQ(back, -1); // a signed 32-bit member
}

TEST(CssXbq250, TheDebugTargetAdvertisesTheNumberEtfrIsReadUnder) {
    Nic n;
    vrtapi::HUVE* huve = n.nic->debugObject();
    vrtapi::HUVETargetFeatures_t features;
    ASSERT_EQ(huve->HUVEXfaceGetFeatures(&features), vrtapi::HUVE_STATUS_OK);
    vrtapi::HUVERegGroup_t groups[8];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVERegGetGroups(0, 8, &count, groups), vrtapi::HUVE_STATUS_OK);
    // The count doubles as the "not found" value: ids are expected to lie below it, so the
    // assertion after the loop fails if no group has the name.
    uint32_t etfrGroup = count;
    for (uint32_t i = 0; i < count; ++i)
        if (std::string(groups[i].name) == "ExtendedTargetFeatureRegisterGroup") etfrGroup = groups[i].groupID;
    ASSERT_LT(etfrGroup, count);
    vrtapi::HUVERegInfo_t etfr[1];
    // From here on `count` holds the number of registers returned, no longer the number of groups.
    ASSERT_EQ(huve->HUVERegGetMap(etfrGroup, 0, 1, &count, etfr), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(etfr[0].name, "ETFR");
    EXPECT_EQ(features.nExtendedTargetFeaturesRegNum, etfr[0].regNumber);
    EXPECT_EQ(n.nic->extendedFeaturesRegisterId(), int32_t(etfr[0].regNumber));
}

// A debugger finds the security register and the identification registers in their own groups.
TEST(CssXbq250, DebugViewGroupsTheRegisters) {
    Nic n;
    vrtapi::HUVE* huve = n.nic->debugObject();
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVERegGroup_t groups[8];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVERegGetGroups(0, 8, &count, groups), vrtapi::HUVE_STATUS_OK);
    // Indexing this map adds missing names, so presence is asserted with count() before an entry
    // is used.
    std::map<std::string, std::pair<uint32_t, uint32_t>> byName; // name -> (id, registers)
    for (uint32_t i = 0; i < count; ++i) byName[groups[i].name] = {groups[i].groupID, groups[i].numRegsInGroup};
    ASSERT_EQ(byName.count("NIC security"), 1u);
    ASSERT_EQ(byName.count("ID"), 1u);
    EXPECT_EQ(byName["NIC security"].second, 1u);
    EXPECT_EQ(byName["ID"].second, 12u);
    EXPECT_EQ(byName["ExtendedTargetFeatureRegisterGroup"].second, 1u);
    EXPECT_EQ(byName.count("Default"), 0u);
    vrtapi::HUVERegInfo_t regs[12];
    ASSERT_EQ(huve->HUVERegGetMap(byName["NIC security"].first, 0, 1, &count, regs), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(regs[0].name, "security8");
    ASSERT_EQ(huve->HUVERegGetMap(byName["ID"].first, 0, 12, &count, regs), vrtapi::HUVE_STATUS_OK);
    ASSERT_EQ(count, 12u);
    // Checking the first and last of the twelve names fixes both ends of the order in which the
    // group lists its registers.
    EXPECT_STREQ(regs[0].name, "PID4");
    EXPECT_STREQ(regs[11].name, "ID3");
}

// A debugger write prints as the one register write, with no read before it.
TEST(CssXbq250, DebuggerWriteIsTheRegisterWriteAlone) {
    Nic n(mfw::Params{{"diagnostics", "1"}});
    vrtapi::HUVE* huve = n.nic->debugObject();
    ASSERT_NE(huve, nullptr);
    vrtapi::HUVERegInfo_t regs[64];
    uint32_t count = 0;
    ASSERT_EQ(huve->HUVERegGetMap(vrtapi::HUVE_REG_ALLGROUPS, 0, 64, &count, regs), vrtapi::HUVE_STATUS_OK);
    // Zeroed so that setting byte 0 alone makes the whole value 0x5, the data shown in the trace
    // line.
    vrtapi::HUVEReg_t reg{};
    bool found = false;
    for (uint32_t i = 0; i < count; ++i)
        if (std::string(regs[i].name) == "security8") reg.regNumber = regs[i].regNumber, found = true;
    ASSERT_TRUE(found);
    reg.bytes[0] = 0x5;
    uint32_t written = 0;
    // Capture surrounds just the write. At diagnostics level 1 a register read prints a line of
    // its own, so a read made before the write would break the exact comparison.
    testing::internal::CaptureStdout();
    ASSERT_EQ(huve->HUVERegWrite(1, &reg, &written, 1), vrtapi::HUVE_STATUS_OK);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "CSS_NIC::registerWrite(addr=0x28, data=0x5) --> revoking all associated groups\n");
    EXPECT_EQ(written, 1u);
}

TEST(CssXbq250, ConfigureReachesTheChildren) {
    Nic n;
    gen::ComponentShell* reserved = nullptr;
    // Looks the child up by type name, not instance name; children that are not a ComponentShell
    // are skipped by the cast.
    for (mfw::ComponentBase* c : n.nic->getChildren())
        if (auto* s = dynamic_cast<gen::ComponentShell*>(c))
            if (s->typeName() == "WarningMemory") reserved = s;
    ASSERT_NE(reserved, nullptr);
    EXPECT_NE(reserved->debugObject(), nullptr);
    EXPECT_NE(n.nic->debugObject(), nullptr);
}
