// The ATS, PASID, PRI and ACS structures as target software reaches them through configuration
// requests: headers and chaining, what their control bits tell the cache and the ACS unit,
// and the page request engine's enable, reset, allocation and status bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "endpoint_rig.h"
#include "pv/ats_message.h"
#include "pv/master_adaptor.h"
#include "pv/pcie_service.h"
#include "rzo/trace_interface.h"
#include "vp_testing/control_listing.h"

using namespace rig;

namespace {

// Looks a source up by name through the endpoint's trace stub. A debug object of another type
// gives nullptr, and a failed lookup passes through the cast as nullptr, so callers have to check
// the result.
mfw::EventSourceBase* source(Function& f, const char* name) {
    auto* stub = dynamic_cast<qzs::HUVETraceStub*>(f.endpoint().debugObject());
    if (!stub) return nullptr;
    return static_cast<mfw::EventSourceBase*>(stub->componentTrace().getTraceSourceByName(name));
}

// Records the named sources into one ordered log of "name:field,field".
struct EventLog {
    std::vector<std::string> lines;
    // recorders, names and seen run in parallel: index i in each belongs to the same source.
    // Holding recorders by pointer keeps each one at a fixed address when the vector grows after
    // attach.
    std::vector<std::unique_ptr<TraceRecorder>> recorders;
    std::vector<std::string> names;
    // Number of records of each source that take() has already handed out.
    std::vector<std::size_t> seen;
    // A missing source fails the test and returns from watch() only; the names after it are not
    // attached and the calling test carries on. The order of the names given here is the order in
    // which take() lists the sources.
    void watch(Function& f, std::initializer_list<const char*> which) {
        for (const char* n : which) {
            mfw::EventSourceBase* s = source(f, n);
            ASSERT_NE(s, nullptr) << n;
            recorders.emplace_back(new TraceRecorder);
            recorders.back()->attach(*s);
            names.push_back(n);
            seen.push_back(0);
        }
    }
    // Records arrive per source; a single recorder per source keeps their order within it, and
    // the tests below look at one source at a time or at sources that fire once each.
    std::vector<std::string> take() {
        // Lines are grouped by source in watch order, not by the time the events fired. An
        // expectation with two sources therefore has to list them as they were passed to watch().
        std::vector<std::string> out;
        for (std::size_t i = 0; i < recorders.size(); ++i) {
            auto& r = recorders[i]->records;
            for (std::size_t k = seen[i]; k < r.size(); ++k) {
                std::string l = names[i] + ":";
                // Fields are joined with commas in decimal, so offset 0x104 appears as 260. A
                // source without fields gives just its name and the colon, as in
                // "pri_reset_via_register:".
                for (std::size_t j = 0; j < r[k].size(); ++j) l += (j ? "," : "") + std::to_string(r[k][j]);
                out.push_back(l);
            }
            // Moving the mark forward makes each call return only what arrived since the previous
            // one, which lets a test drain the log after every step.
            seen[i] = r.size();
        }
        return out;
    }
};

using Lines = std::vector<std::string>;

// The endpoint's trace sources as a trace plugin finds them.
RZO::v1::ComponentTraceInterface* traceView(Function& f, mfw::Component::HUVEMap& map) {
    // The map is keyed by component name, so the endpoint is found under its own name. If it is
    // not listed the result is nullptr, which the callers assert on.
    f.ep->control.populateHUVEMap(map, "");
    auto it = map.find(f.ep->component->getName());
    if (it == map.end()) return nullptr;
    return static_cast<RZO::v1::ComponentTraceInterface*>(
        it->second->ObtainInterface(RZO::v1::ComponentTraceInterface::IFNAME(), 2, nullptr));
}

} // namespace

// A header dword holds the ID in bits 15:0, the version in bits 19:16 and the next offset in bits
// 31:20. 0x1081000F is thus ID 0x000F, version 1, next structure at 0x108. A next offset of 0 ends
// the chain.
TEST(CapabilityStructures, HeadersChainFromTheExtendedSpace) {
    struct Case {
        const char* what;
        mfw::Params params;
        // Pairs of configuration offset and expected dword. ATS and PASID take 8 bytes each and
        // PRI 16, so with ATS and PRI the space after them starts at 0x118, and with PASID in
        // between at 0x120.
        std::vector<std::pair<uint32_t, uint32_t>> words;
    } cases[] = {
        {"ATS and PRI by default", {}, {{0x100, 0x1081000F}, {0x108, 0x00010013}, {0x118, 0}}},
        {"with PASID between them",
         {{"pasid_supported", "1"}},
         {{0x100, 0x1081000F}, {0x108, 0x1101001B}, {0x110, 0x00010013}, {0x120, 0}}},
        {"ATS and PASID only", {{"pasid_supported", "1"}, {"pri_supported", "0"}}, {{0x100, 0x1081000F}, {0x108, 0x0001001B}}},
        {"ATS alone is last", {{"pri_supported", "0"}}, {{0x100, 0x0001000F}, {0x108, 0}}},
        {"PRI needs ATS", {{"ats_supported", "0"}}, {{0x100, 0}, {0x108, 0}}},
    };
    for (const Case& c : cases) {
        // Parameters are given at construction, so each case builds its own rig.
        Function f(c.params);
        f.start();
        for (const auto& w : c.words) EXPECT_EQ(f.fabric.r32(Function::cfg(w.first)), w.second) << c.what << std::hex << " at " << w.first;
    }
    // The bridge with access control shows its structure, the one without shows none.
    Fabric withAcs(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    withAcs.start();
    EXPECT_EQ(withAcs.r32(ecam(0, 0, 0, 0x100)), 0x0001000Du);
    // 0x5F sets bits 0 to 4 and bit 6; bit 5, egress control, is clear, which agrees with the zero
    // vector size in bits 15:8.
    EXPECT_EQ(withAcs.r32(ecam(0, 0, 0, 0x104)), 0x0000005Fu) << "the unit's supported bits, egress vector 0";
    Fabric without;
    without.start();
    // A zero dword at 0x100 is how an empty extended space reads.
    EXPECT_EQ(without.r32(ecam(0, 0, 0, 0x100)), 0u);
}

// The listing names each structure's fields in the order of its layout, the header's from bit 0 up.
TEST(CapabilityStructures, ListingsNameTheHeaderFieldsFromTheLowBitsUp) {
    // Without PRI, PASID at 0x108 is the last structure, which is why its listing is expected to
    // show NextCapability 0x000.
    Function f(mfw::Params{{"pasid_supported", "1"}, {"pri_supported", "0"}});
    f.start();
    f.fabric.r32(Function::cfg(0x10C));
    std::ostringstream ep;
    f.endpoint().capabilities().print(ep, 0);
    Fabric withAcs(mfw::Params{{"id", "0"}}, {{"acs_supported", "1"}});
    withAcs.start();
    withAcs.r32(ecam(0, 0, 0, 0x104));
    std::ostringstream port;
    withAcs.bridge(*withAcs.rp).capabilities().print(port, 0);
    // The listings are held by reference because a string stream cannot be copied; ep and port
    // have to outlive the table.
    const struct {
        const std::ostringstream& listing;
        const char* line;
    } cases[] = {
        {ep, "ATS Extended Capability Structure:[ ATSExtendedCapabilityID:0x000f CapabilityVersion:0x1 "
             "NextCapability:0x108 InvalidateQueueDepth:0 "},
        {ep, "PASID Extended Capability Structure:[ PASIDExtendedCapabilityID:0x001b CapabilityVersion:0x1 "
             "NextCapability:0x000 ExecutePermissionSupported:"},
        {port, "ACS Extended Capability Structure:[ ACSExtendedCapabilityID:0x000d CapabilityVersion:0x1 "
               "NextCapability:0x000 SourceValidationSupported:1 "},
    };
    // Each expected text is a fragment that stops after the first fields, so values further along
    // the line are not pinned here.
    for (const auto& c : cases) EXPECT_NE(c.listing.str().find(c.line), std::string::npos) << c.listing.str();
}

TEST(CapabilityStructures, AtsAndPasidControlsReachTheCacheInOrder) {
    Function f(mfw::Params{{"pasid_supported", "1"}, {"pasid_max_width", "14"}});
    f.start();
    EventLog log;
    log.watch(f, {"control_write"});
    // Both dwords hold read-only capability bits in the low half and controls in the high half. In
    // the ATS dword STU is bits 20:16 and Enable is bit 31.
    const uint64_t ats = Function::cfg(0x104), pasid = Function::cfg(0x10C);
    // Fixed low half: page aligned and global invalidate (PASID is supported).
    EXPECT_EQ(f.fabric.r32(ats), 0x00000060u);
    // 0xE06 is bits 1 and 2 plus 14 (0xE) in the width field at bits 12:8, taken from
    // pasid_max_width.
    EXPECT_EQ(f.fabric.r32(pasid), 0x00000E06u) << "execute, privileged, width 14";
    // The steps run on one endpoint and build on each other, so reordering them changes both the
    // values read and the events. Reserved bits in the high half are stored as written, which is
    // why 0xFFFF0060 reads back while STU is reported as 31.
    struct Step {
        const char* what;
        uint64_t address;
        uint32_t bytes, value;
        uint64_t reads; // the dword afterwards
        Lines told;     // control_write: which, written, after, comment
    } steps[] = {
        {"PASID controls while ATS is off", pasid, 4, 0xFFFFFFFF, 0xFFFF0E06,
         {"control_write:2,1,1,0", "control_write:3,1,1,0", "control_write:4,1,1,0"}},
        {"everything writable in ATS: Enable before STU", ats, 4, 0xFFFFFFFF, 0xFFFF0060,
         {"control_write:0,1,1,0", "control_write:1,31,31,0"}},
        {"the same value again tells nobody", ats, 4, 0xFFFFFFFF, 0xFFFF0060, {}},
        {"one byte reaches STU and reserved bits only", ats + 2, 1, 0x05, 0xFF050060, {"control_write:1,5,5,0"}},
        {"clearing Enable", ats, 4, 0x00050000, 0x00050060, {"control_write:0,0,0,0"}},
    };
    for (const Step& s : steps) {
        uint8_t b[4];
        // On a little-endian host b[0] is the lowest byte, so the one-byte step writes 0x05 to
        // bits 23:16. The top byte keeps 0xFF from the step before, giving 0xFF050060, and Enable
        // in bit 31 is untouched and not reported.
        std::memcpy(b, &s.value, 4);
        if (s.bytes == 4)
            f.fabric.w32(s.address, s.value);
        else
            ASSERT_TRUE(f.fabric.gen->write8(s.address, b[0])) << s.what;
        // The mask takes the byte address 0x106 back to its dword at 0x104.
        EXPECT_EQ(f.fabric.r32(s.address & ~uint64_t(3)), s.reads) << s.what;
        EXPECT_EQ(log.take(), s.told) << s.what;
    }
    // Reset clears Enable and STU through the cache, keeping the reserved storage bits.
    f.fabric.w32(ats, 0x80030000);
    // Drops the events of the write above, so the comparison below sees the reset alone.
    log.take();
    // The PASID controls have been set since the first step, so the reset has all five controls to
    // return to 0.
    f.ep->control.reset(0);
    EXPECT_EQ(f.fabric.r32(ats), 0x00000060u) << "ATS enable and STU cleared";
    EXPECT_EQ(log.take(), (Lines{"control_write:0,0,0,0", "control_write:1,0,0,0", "control_write:2,0,0,0",
                                 "control_write:3,0,0,0", "control_write:4,0,0,0"}));
}

TEST(CapabilityStructures, GlobalInvalidateNeedsPasid) {
    Function f(mfw::Params{{"pasid_supported", "0"}, {"pasid_global_invalidate_supported", "1"}});
    f.start();
    // 0x40 is the global invalidate bit, which read as 1 in the PASID rig above. The parameter
    // asking for it has no effect while PASID is off.
    EXPECT_EQ(f.fabric.r32(Function::cfg(0x104)) & 0x40, 0u);
}

// A structure whose bytes would run past the end of the offsets is not placed; its header still
// points past its interval {1, 0}, at offset 1, and no access reaches it.
TEST(CapabilityStructures, AStructurePastTheLastOffsetIsNotPlaced) {
    Function f(mfw::Params{{"pasid_supported", "1"}});
    f.start();
    pcie::pcie_capability_manager_t m;
    // Only seven bytes remain from this base to the last 64-bit offset, one short of the eight ATS
    // needs. Base plus 8 wraps round to 1, the offset the header then gives as next.
    m.set_base_offset(0xFFFFFFFFFFFFFFF9ull);
    // This manager is separate from the endpoint's own and borrows its cache, so f has to outlive
    // m.
    m.add_translation_capabilities(f.endpoint().atc(), true, true, false);
    m.reset();
    // A start above its end marks the empty interval, which the listing prints as 0 bytes.
    EXPECT_EQ(m.entryRange(0), (std::pair<uint64_t, uint64_t>{1, 0}));
    std::ostringstream os;
    m.print(os, 0);
    EXPECT_NE(os.str().find("ATS Extended Capability Structure: at 0x0000000000000001 for 0 bytes\n"
                            "ATS Extended Capability Structure:[ ATSExtendedCapabilityID:0x000f "
                            "CapabilityVersion:0x1 NextCapability:0x001 "),
              std::string::npos)
        << os.str();
}

TEST(CapabilityStructures, PageRequestControlsAndStatus) {
    Function f(mfw::Params{{"pri_capacity", "32"}});
    pv::pvbusmaster_t messages;
    messages.initialiseWithoutLogger(0, "messages", nullptr, nullptr);
    // The message master joins the host's ID-routed port before start(), so the link is in place
    // when the rig comes up.
    messages.connectTo(f.fabric.host->port("pvbus_id_routed_s"));
    f.start();
    EventLog log;
    log.watch(f, {"ArchMsg.Warning.pri_undefined_behaviour", "ArchMsg.Warning.pri_reset_when_enabled", "pri_enable",
                  "pri_reset_via_register", "pri_allocation", "pri_response_failure", "pri_uprgi"});
    // In the control dword Enable is bit 0 and Reset bit 1; the status half has RF at bit 16,
    // UPRGI at bit 17, Stopped at bit 24 and PASID required at bit 31.
    const uint64_t control = Function::cfg(0x10C), capacity = Function::cfg(0x110), allocation = Function::cfg(0x114);
    // A PRG response through the fabric's ID-routed path to device 1.
    auto respond = [&](uint32_t index, pv::PRIResponseCode code) {
        pv::PRIResponse r(0xFFFFFFFFu, index, code);
        // The message refers to r by pointer, so r has to stay alive until the send below returns.
        pv::ats_message m(pv::ats_message::prg_response, &r);
        pv::TransactionAttributes a;
        a.setServiceKind(pv::ServicePCIe);
        // The mask keeps the low 28 bits, the span of 256 buses of configuration space, so what
        // remains is the routing ID of bus 0, device 1, function 0 without the window's base.
        messages.generator()->sendServiceRequest(sizeof m, &m, &a, ecam(0, 1, 0, 0) & 0x0FFFFFFF, nullptr);
    };
    EXPECT_EQ(f.fabric.r32(capacity), 32u);
    EXPECT_EQ(f.fabric.r32(control), 0x81000000u) << "PASID required, Stopped";
    pcie::pcie_atc_if& atc = f.endpoint().atc();
    // State carries from one step to the next: the allocation of 16 from the first step survives
    // every refused write, and the UPRGI set by the unknown group is still there when the failure
    // adds RF, giving 0x81030000.
    struct Step {
        const char* what;
        uint64_t address;
        uint32_t value;     // written; ~0u: a Response Failure arrives instead, ~1u: an unknown index
        uint32_t control;   // dword 1 afterwards
        uint32_t allocated; // dword 3 afterwards
        Lines events;
    } steps[] = {
        {"allocation within capacity", allocation, 16, 0x81000000, 16, {"pri_allocation:16"}},
        {"allocation above capacity", allocation, 40, 0x81000000, 16, {"ArchMsg.Warning.pri_undefined_behaviour:1"}},
        {"capacity is read-only", capacity, 7, 0x81000000, 16, {}},
        {"enable while stopped", control, 0x1, 0x81000001, 16, {"pri_enable:1"}},
        {"allocation while enabled", allocation, 20, 0x81000001, 16,
         {"ArchMsg.Warning.pri_undefined_behaviour:2"}},
        {"the same allocation fires nothing", allocation, 16, 0x81000001, 16, {}},
        {"above capacity while enabled", allocation, 40, 0x81000001, 16,
         {"ArchMsg.Warning.pri_undefined_behaviour:1", "ArchMsg.Warning.pri_undefined_behaviour:2"}},
        {"reset while enabled is ignored", control, 0x3, 0x81000001, 16, {"ArchMsg.Warning.pri_reset_when_enabled:"}},
        {"a response for an unknown group", control, ~1u, 0x81020001, 16, {"pri_uprgi:1"}},
        {"a response failure disables and sets RF", control, ~0u, 0x81030000, 16,
         {"pri_enable:0", "pri_response_failure:1"}},
        {"writing 0 to RF changes nothing", control, 0x00000000, 0x81030000, 16, {}},
        {"writing 1 to RF and UPRGI clears them", control, 0x00030000, 0x81000000, 16,
         {"pri_response_failure:0", "pri_uprgi:0"}},
        {"reset while disabled", control, 0x2, 0x81000000, 16, {"pri_reset_via_register:"}},
        {"Stopped and PASID required ignore writes", control, 0x00000000, 0x81000000, 16, {}},
    };
    for (const Step& s : steps) {
        // The two markers are tested before the write, so no step can write 0xFFFFFFFF or
        // 0xFFFFFFFE itself. Index 600 does not fit the 9-bit group index of PCIe, so it cannot
        // match a group.
        if (s.value == ~0u)
            respond(3, pv::response_failure);
        else if (s.value == ~1u)
            respond(600, pv::success);
        else
            f.fabric.w32(s.address, s.value);
        EXPECT_EQ(f.fabric.r32(control), s.control) << s.what;
        EXPECT_EQ(f.fabric.r32(allocation), s.allocated) << s.what;
        // Draining here ties events to the step that caused them; an empty list asserts that the
        // step was silent.
        EXPECT_EQ(log.take(), s.events) << s.what;
    }
    // The cache's own figure has to agree with the register, after the refused writes of 20 and 40
    // as well.
    EXPECT_EQ(atc.get_pri_allocation(), 16u);
    // Enabling again clears a Response Failure first, then the cache hears the enable.
    respond(3, pv::response_failure);
    log.take();
    // Enable is written as 0 and RF as 0, so neither changes; RF goes only by writing 1 to it or
    // by enabling.
    f.fabric.w32(control, 0x80000000);
    EXPECT_EQ(f.fabric.r32(control), 0x81010000u) << "RF stays set while disabled";
    f.fabric.w32(control, 0x1);
    // pri_enable comes first because it was watched first; this comparison says nothing about
    // which of the two fired earlier.
    EXPECT_EQ(log.take(), (Lines{"pri_enable:1", "pri_response_failure:0"}));
    EXPECT_EQ(f.fabric.r32(control), 0x81000001u) << "nothing outstanding: stopped while enabled";
    // Reset returns the structure to disabled, stopped and no allocation.
    f.ep->control.reset(0);
    EXPECT_EQ(f.fabric.r32(control), 0x81000000u);
    EXPECT_EQ(f.fabric.r32(allocation), 0u);
    EXPECT_EQ(atc.get_pri_allocation(), 0u);
}

TEST(CapabilityStructures, AccessesOutsideTheStructuresAndTheirTraces) {
    Function f;
    f.start();
    EventLog log;
    log.watch(f, {"ats_start_read", "ats_write", "pri_read"});
    // An 8-byte read across ATS and PRI is answered by both, each reporting its own part.
    uint64_t v = 0;
    // Without PASID, ATS ends at 0x107 and PRI starts at 0x108, so the low four bytes come from
    // the ATS control dword and the high four from the PRI header.
    ASSERT_TRUE(f.fabric.gen->read64(Function::cfg(0x104), &v));
    EXPECT_EQ(v >> 32, 0x00010013u);
    f.fabric.w32(Function::cfg(0x104), 0x00020000);
    const Lines got = log.take();
    ASSERT_EQ(got.size(), 3u);
    // The fields are the address of the whole access (260 is 0x104), the offset inside the
    // structure and the bytes it serves. PRI therefore reports 260 too, but with offset 0.
    EXPECT_EQ(got[0], "ats_start_read:260,4,4");
    // rfind from position 0 is a prefix test, which leaves the remaining fields open.
    EXPECT_EQ(got[1].rfind("ats_write:260,4,4,", 0), 0u) << got[1];
    EXPECT_EQ(got[2].rfind("pri_read:260,0,4,", 0), 0u) << got[2];
    // The listing names every field.
    std::ostringstream os;
    f.endpoint().capabilities().print(os, 0);
    EXPECT_NE(os.str().find("ATS Extended Capability Structure: at 0x0000000000000100 for 8 bytes\n"), std::string::npos)
        << os.str();
    // STU:2 comes from the 0x00020000 written above, and GlobalInvalidateSupported is 0 because
    // this rig has no PASID.
    EXPECT_NE(os.str().find("ATS Extended Capability Structure:[ ATSExtendedCapabilityID:0x000f CapabilityVersion:0x1 "
                            "NextCapability:0x108 InvalidateQueueDepth:0 PageAlignedRequest:1 "
                            "GlobalInvalidateSupported:0 STU:2 E:0 ]\n"),
              std::string::npos)
        << os.str();
    EXPECT_NE(os.str().find("Allocation:0 ]"), std::string::npos) << os.str();
    std::ostringstream dump;
    f.endpoint().capabilities().print(dump, 2);
    // Dword 1 of ATS is 0x00020020: STU 2 in the high half and the page-aligned bit 5. The
    // preserved mask covers the low half, the capability bits that writes leave alone.
    EXPECT_NE(dump.str().find("  1 : data:00000000_00000010_00000000_00100000 preserved:00000000_00000000_11111111_11111111\n"),
              std::string::npos)
        << dump.str();
    // Dword 1 of PRI: the first column marks bits 16 and 17, RF and UPRGI, which clear on writing
    // 1; the last marks bits 31 and 24, the two that read as 1 in 0x81000000.
    EXPECT_NE(dump.str().find("  1 : 0b00000000_00000011_00000000_00000000 | --------_--------_--------_-------- | "
                              "1------1_--------_--------_--------\n"),
              std::string::npos)
        << dump.str();
}

TEST(CapabilityStructures, WarningSourcesAreWhatTracePluginsFind) {
    Function f;
    f.start();
    mfw::Component::HUVEMap map;
    RZO::v1::ComponentTraceInterface* view = traceView(f, map);
    ASSERT_NE(view, nullptr);
    RZO::v1::TraceSource* undefined = view->getTraceSourceByName("ArchMsg.Warning.pri_undefined_behaviour");
    ASSERT_NE(undefined, nullptr);
    ASSERT_EQ(undefined->getNumFields(), 1u);
    const RZO::v1::EventFieldType* why = undefined->getField(0);
    EXPECT_STREQ(why->getName(), "why");
    struct Case {
        uint32_t value;
        // These are the numbers the event carries, so "pri_undefined_behaviour:1" in the step
        // table above means the allocation exceeded the capacity and 2 that it was written while
        // enabled.
        const char* name;
    } names[] = {{0, "enabled-when-not-stopped"}, {1, "allocation-greater-than-capacity"},
                 {2, "allocation-written-when-enabled"}};
    for (const Case& c : names) EXPECT_STREQ(why->getEnumName(c.value), c.name);
    EXPECT_STREQ(undefined->getDescription(),
                 "The PRI has been programmed in a way that is UNDEFINED by the PCIe specification.\nThe model chooses "
                 "to:\n   * enabled-when-not-stopped -- does not enable the PRI or clear RF/UPRGI.\n   * "
                 "allocation-greater-than-capacity -- ignores the written value.\n   * allocation-written-when-enabled "
                 "-- ignores the written value.\n");
    RZO::v1::TraceSource* reset = view->getTraceSourceByName("ArchMsg.Warning.pri_reset_when_enabled");
    ASSERT_NE(reset, nullptr);
    // With no fields, the event's line in EventLog ends at the colon.
    EXPECT_EQ(reset->getNumFields(), 0u);
    EXPECT_STREQ(reset->getDescription(),
                 "The PRI Reset was written whilst Enabled.  This is required to be ignored by PCIe.");
    // The manager's three per structure and the PRI structure's seven, after the endpoint's own.
    for (const char* n : {"ats_start_read", "ats_read", "ats_write", "pri_start_read", "pri_read", "pri_write",
                          "pri_enable", "pri_reset_via_register", "pri_allocation", "pri_response_failure", "pri_uprgi"})
        EXPECT_NE(view->getTraceSourceByName(n), nullptr) << n;
}

// With PASID too, each structure's three sources carry its name.
TEST(CapabilityStructures, EachStructuresSourcesCarryItsName) {
    Function f(mfw::Params{{"pasid_supported", "1"}});
    f.start();
    mfw::Component::HUVEMap map;
    RZO::v1::ComponentTraceInterface* view = traceView(f, map);
    ASSERT_NE(view, nullptr);
    std::vector<std::string> names;
    // Walking by index rather than looking up by name means a source registered twice would be
    // collected twice and break the comparison below.
    for (uint32_t i = 0; i < view->getNumOfTraceSources(); ++i) {
        const std::string n = view->getTraceSource(i)->getName();
        for (const char* s : {"ats_", "pasid_", "pri_"})
            for (const char* e : {"start_read", "read", "write"})
                if (n == std::string(s) + e) names.push_back(n);
    }
    // Sorting leaves the registration order out of the comparison, which checks the exact set of
    // nine names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ats_read", "ats_start_read", "ats_write", "pasid_read",
                                               "pasid_start_read", "pasid_write", "pri_read", "pri_start_read",
                                               "pri_write"}));
}

// A trace plugin that looks through the control port before configure and init finds the
// endpoint's own sources and those of its capability structures; the run keeps them.
TEST(CapabilityStructures, APluginListsTheEndpointsSourcesBeforeTheRun) {
    Function f;
    // Each call goes through the control port again, so the two lists are separate snapshots.
    auto names = [&] { return vp_testing::traceSourceNames(f.ep->control, f.ep->component->getName()); };
    // This has to stay ahead of start(), since the point is what can be found before the endpoint
    // is configured.
    const std::vector<std::string> before = names();
    for (const char* n : {"config_read", "config_write", "msi_write_begin", "pri_read", "pri_write"})
        EXPECT_NE(std::find(before.begin(), before.end(), n), before.end()) << n;
    f.start();
    // Whole lists are compared, so a source added, dropped or moved by configure or init fails
    // here, not just one of the five names above.
    EXPECT_EQ(before, names());
}
