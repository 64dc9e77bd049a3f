// The four configuration caches: key rules, pool cap from the environment, entry-allocated
// events as a plugin sees them, the entries' printed forms and the CD extra's text.
#include <gtest/gtest.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "event_listener.h"
#include "smmuv3/config_caches.h"
#include "smmuv3/print_flags.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// Bit layout of a cache key: bit 63 set means Non-secure, the StreamID starts at bit 24, and the
// SubstreamID sits below bit 20. Bit 20 marks a key without a SubstreamID, so that SubstreamID 0
// stays distinct from none.
constexpr uint64_t kNs = 1ull << 63, kNoSsid = 1u << 20;
// A negative ssid selects the marker bit. For example tag(0x1234, 5) is 0x8000001234000005.
// Nothing is masked, so an ssid must stay below 1 << 20 or it runs into the marker.
uint64_t tag(uint32_t sid, int32_t ssid = -1, bool ns = true) {
    return (ns ? kNs : 0) | (uint64_t(sid) << 24) | (ssid < 0 ? kNoSsid : uint64_t(ssid));
}

// Takes an entry from the cache's pool, keys it and completes it as a finished fetch would. The
// descriptor stays as acquire() left it, so tests that need descriptor contents do these steps by
// hand.
template <class Cache>
typename Cache::entry_t* fill(Cache& c, uint64_t key, uint64_t trans_id = 4) {
    // An empty set says that no invalidation overlapped the walk, so the entry is not
    // pessimistically invalidated on being filled.
    static const hazard_set none;
    typename Cache::entry_t* e = c.acquire();
    // The key goes in before the fill, because the allocated event raised by the fill reports the
    // StreamID taken from it.
    e->set_key(key);
    SMMU::conditions_t conditions;
    // The first argument repeats the top bit of the transaction ID, which marks a debug access;
    // the default ID of 4 is an ordinary one.
    c.fill(trans_id >> 63, e, trans_id, conditions, none, 0);
    return e;
}

} // namespace

TEST(ConfigCaches, KeyRules) {
    details::l1ste_key_normaliser l1ste;
    // The empty mask removes the StreamID and the world bit as well, so every StreamID shares one
    // key until split is set.
    EXPECT_EQ(l1ste(tag(0x1234, 5)), kNoSsid) << "SPLIT unset: an empty mask";
    // The index runs opposite to the key's bit 63: Non-secure is element 0 here but a set bit
    // there.
    l1ste.split[0] = 8;   // Non-secure
    l1ste.split[1] = 10;  // Secure
    // A split of 8 clears the low 8 StreamID bits, 0x1234 to 0x1200, and the SubstreamID 5 gives
    // way to the no-SubstreamID marker.
    EXPECT_EQ(l1ste(tag(0x1234, 5)), tag(0x1200));
    EXPECT_EQ(l1ste(tag(0x12FF)), l1ste(tag(0x1234))) << "one level-2 range, one entry";
    // The Secure split of 10 applies once bit 63 is clear: 0x1734 loses its low 10 bits and
    // becomes 0x1400. The Non-secure split would have given 0x1700.
    EXPECT_EQ(l1ste(tag(0x1734, -1, false)), tag(0x1400, -1, false));
    // An STE belongs to one StreamID, so that is kept whole and just the SubstreamID is dropped.
    EXPECT_EQ(details::ste_key_normaliser()(tag(0x1234, 5)), tag(0x1234));
    const details::l1cd_key_normaliser l1cd;
    const uint64_t t = tag(7, 0x7FF);
    // One level-1 CD descriptor covers 64 SubstreamIDs with S1Fmt 1 and 1024 with S1Fmt 2, so
    // 0x7FF becomes 0x7C0 or 0x400. Formats 0 and 3 leave the key alone.
    const uint64_t expected[4] = {t, t & ~uint64_t(0x3F), t & ~uint64_t(0x3FF), t};
    for (uint32_t fmt = 0; fmt < 4; ++fmt)
        EXPECT_EQ(l1cd(t, fmt), expected[fmt]) << "S1Fmt " << fmt;
    EXPECT_EQ(details::cd_key_normaliser()(t), t);
}

TEST(ConfigCaches, PoolCapFromTheEnvironment) {
    const char* name = "KELVANE_SMMUv3_CC_POOL_SIZE";
    VQMEnvironmentVariables::unset_env(name);
    EXPECT_EQ(cc_pool_size_from_environment(), 10u);
    // The prefix picks the base, so "010" is octal 8. A plain 0 is raised to 1 silently, whereas
    // text that is no number, a negative or a value beyond 32 bits gives 1 with a warning.
    const struct {
        const char* text;
        uint32_t cap;
        bool warned;
    } rows[] = {{"0", 1, false},     {"0x20", 32, false}, {"010", 8, false}, {"25", 25, false},
                {"many", 1, true},   {"", 1, true},       {"-3", 1, true},   {"0x1FFFFFFFF", 1, true}};
    for (const auto& r : rows) {
        ::setenv(name, r.text, 1);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(cc_pool_size_from_environment(), r.cap) << r.text;
        const std::string warning = ::testing::internal::GetCapturedStderr();
        // The warning has to begin with the variable's name; finding it further along the text
        // does not count.
        EXPECT_EQ(warning.find("KELVANE_SMMUv3_CC_POOL_SIZE: ") == 0, r.warned) << r.text << ": " << warning;
    }
    // The environment is shared by the whole process, so the variable is removed before other
    // tests run.
    VQMEnvironmentVariables::unset_env(name);
}

TEST(ConfigCaches, EntryAllocatedEventsAndNames) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    // Declared before the caches, which are given its address, so that it is destroyed after them.
    hazard_container hazards;
    l1ste_cc_t l1ste;
    ste_cc_t ste;
    l1cd_cc_t l1cd;
    cd_cc_t cd;
    // These names build the trace source names checked below: "l1ste_cc" and "L1STE" give
    // "l1ste_cc.L1STE_commentary". The allocated events carry no cache prefix.
    configure_cache(l1ste, "L1STE", "l1ste_cc", 10, &hazards);
    configure_cache(ste, "STE", "ste_cc", 10, &hazards);
    configure_cache(l1cd, "L1CD", "l1cd_cc", 10, &hazards);
    configure_cache(cd, "CD", "cd_cc", 10, &hazards);
    mfw::ComponentTrace trace("SMMUv3", "");
    l1ste.register_trace_sources(trace);
    ste.register_trace_sources(trace);
    l1cd.register_trace_sources(trace);
    cd.register_trace_sources(trace);
    for (const char* n : {"l1ste_cc.L1STE_entry_invalidated", "l1ste_cc.L1STE_commentary", "l1ste_entry_allocated",
                          "ste_cc.STE_entry_invalidated", "ste_entry_allocated", "l1cd_entry_allocated",
                          "cd_cc.CD_commentary", "cd_entry_allocated"})
        EXPECT_NE(trace.getTraceSourceByName(n), nullptr) << n;
    EXPECT_STREQ(trace.getTraceSourceByName("cd_entry_allocated")->getDescription(), "An CD entry has been allocated.");
    EXPECT_STREQ(trace.getTraceSourceByName("ste_entry_allocated")->getFieldByName("ns")->getEnumName(1), "ns");

    Listener a, b, c, d;
    a.listen(l1ste.allocated_source());
    b.listen(ste.allocated_source());
    c.listen(l1cd.allocated_source());
    d.listen(cd.allocated_source());
    l1ste_cc_t::entry_t* e0 = fill(l1ste, tag(0x100));
    (void)e0;
    l1ste_cc_t::entry_t* e1 = l1ste.acquire();
    // The table is 4 * 64 = 256 bytes, so its base is aligned to 256: 0x12345FC3 loses its low 8
    // bits and is reported as 0x12345F00.
    e1->descriptor = 0x0000000012345FC3ull;  // Span 3: four entries of 64 bytes
    e1->set_key(tag(0x200));
    {
        static const hazard_set none;
        SMMU::conditions_t cs;
        l1ste.fill(false, e1, 4, cs, none, 0);
    }
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[0], (std::vector<std::string>{"0", "1", "256", "0", "0"})) << "Span 0 is still cached";
    EXPECT_EQ(a.events[1], (std::vector<std::string>{"1", "1", "512", std::to_string(0x12345F00ull), "4"}));

    ste_cc_t::entry_t* s = ste.acquire();
    // 0xB is binary 1011: bit 0 is V, and bits 3:1 hold Config 5, stage 1 translating with stage 2
    // bypassed.
    s->ste[0] = 0xB;
    s->set_key(tag(9));
    {
        static const hazard_set none;
        SMMU::conditions_t cs;
        ste.fill(true, s, (1ull << 63) | 2, cs, none, 0);
    }
    ASSERT_EQ(b.events.size(), 1u);
    // The field is the entry number, 0 here, with bit 63 added for debug; the 2 of the transaction
    // ID does not appear in it.
    EXPECT_EQ(b.events[0][0], std::to_string(1ull << 63)) << "a debug entry";
    EXPECT_EQ(b.events[0][2], "9");
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(b.events[0][3].rfind("STE:[ V:1 steconfig_st1trans_st2bypass s1fmt_linear ", 0), 0u) << b.events[0][3];

    l1cd_cc_t::entry_t* l = l1cd.acquire();
    // Bit 0 is the valid bit and is reported apart from the address, which comes out as
    // 0xABCDEF000.
    l->descriptor = 0x0000000ABCDEF001ull;
    l->set_key(tag(3, 0x40));
    {
        static const hazard_set none;
        SMMU::conditions_t cs;
        l1cd.fill(false, l, 5, cs, none, 0);
    }
    ASSERT_EQ(c.events.size(), 1u);
    EXPECT_EQ(c.events[0], (std::vector<std::string>{"0", "1", "1", "3", "64", std::to_string(0xABCDEF000ull)}));

    fill(cd, tag(3));
    ASSERT_EQ(d.events.size(), 1u);
    // The key's marker bit is not passed on as a number: listeners see all ones rather than 1 <<
    // 20.
    EXPECT_EQ(d.events[0][3], std::to_string(0xFFFFFFFFu)) << "no SubstreamID";
    // Filling still works after this call; just the event is withheld, so the count stays at 1.
    cd.clear_cache_alive();
    fill(cd, tag(4));
    EXPECT_EQ(d.events.size(), 1u) << "no events once the cache is being torn down";
}

TEST(ConfigCaches, PrintedFormsAndTheCdText) {
    hazard_container hazards;
    ste_cc_t ste;
    configure_cache(ste, "STE", "ste_cc", 10, &hazards);
    ste_cc_t::entry_t* e = fill(ste, tag(5), 9);
    std::ostringstream os;
    {
        print_flags_scope_t v3_0(1);  // the SMMUv3.0 forms
        e->print(os);
    }
    EXPECT_EQ(os.str(),
              "STE_entry_id:0-ns-sid:5-trans_id:9-STE:[ V:0 steconfig_silent_abort s1fmt_linear "
              "S1ContextPtr_47_6<<6:0x000000000000 stes1dss_abort S1CIR:attr2_nc S1COR:attr2_nc S1CSH:v3sh_nsh "
              "S1CDMax:0 CONT:0 PPAR:0 MEV:0 ReservedSW:0 S1STALLD:0 eats_no_ats strw_el1 memattr_so MTCFG:0 "
              "ALLOCCFG:0 SHCFG:v3shcfg_nsh nscfg_use_trans privcfg_use_trans instcfg_use_trans IMPDEF1:0 "
              "S2VMID:vmid:0 IMPDEF2:0 S2T0SZ_vexa64:0 S2T0SZ_vexa32:0 S2SL0:0 S2IR0:i_o_rgn_nc S2OR0:i_o_rgn_nc "
              "S2SH0:sh10_nsh S2TG:tg_4KiB S2PS:oas_32bits S2DI64:0 S2ENDI:endi_le S2AFFD:0 S2PTW:0 S2HD:0 S2HA:0 "
              "S2S:0 S2R:0 S2TTB_47_4:0x00000000000[0] ]");
    struct sync_t : thing_being_inv_hazarded_if {
        std::ostream& print(std::ostream& o) const override { return o; }
        void on_hazards_dropped(bool) override {}
    } sync;
    SMMU::conditions_t holder;
    // The reference is taken before the invalidation, so the entry stays readable through e as a
    // zombie instead of going back to the pool.
    holder.add(*e);
    std::ostringstream verbose;
    ste.set_verbose_commentary([&verbose]() -> std::ostream* { return &verbose; });
    invalidate_cache_range(ste, &sync, tag(5), tag(5));
    EXPECT_EQ(verbose.str(), "Invalidating entries in ste_cc in the range:-\n    [ns-sid:5, ns-sid:5]\n");
    std::ostringstream z;
    e->print(z);
    EXPECT_EQ(z.str().substr(0, 19), "zombie-STE_entry_id");
    EXPECT_NE(z.str().find("]-is_hazarding_something"), std::string::npos);
    // Dropping the last reference frees the zombie and with it the hazard on sync. The test does
    // not use e after this.
    holder.clear();
    EXPECT_FALSE(sync.is_hazarded());

    cd_extra_t x;
    std::ostringstream a;
    x.print(a);
    EXPECT_EQ(a.str().rfind("CD:[ ", 0), 0u) << "unchecked: the CD alone";
    x.legality = 2;
    std::ostringstream b;
    x.print(b);
    EXPECT_EQ(b.str().rfind("ILLEGAL CD:[ ", 0), 0u);
    // Legality 0 means unchecked, 2 illegal and 1 legal; the legal form adds the effective values
    // after the CD.
    x.legality = 1;
    x.ips_bits = 48;
    x.epd1 = 1;
    std::ostringstream c;
    x.print(c);
    EXPECT_NE(c.str().find("] effective_EPD0:0 effective_EPD1:1 effective_IPS_as_bits:48 fetched by an STE where STRW "
                           "has no effect"),
              std::string::npos);
    // Until here strw held its initial 3, which prints as having no effect. With 2 the E2H setting
    // matters and is printed too.
    x.strw = 2;
    x.e2h = 1;
    std::ostringstream d;
    x.print(d);
    EXPECT_NE(d.str().find(" fetched by an STE with strw_el2 and SMMU_CR2.E2H=1"), std::string::npos);
    x.reset_extra();
    EXPECT_EQ(x.strw, 3u);

    ste_extra_t v;
    uint8_t fetched[64];
    std::memset(fetched, 0xAB, sizeof fetched);
    v.store_vms(fetched);
    EXPECT_EQ(v.vms[0], 0) << "not needed: stays zero";
    // The flag gates the copy. After the first copy a later call changes nothing, even when its
    // source bytes differ.
    v.vms_needed = true;
    v.store_vms(fetched);
    EXPECT_EQ(v.vms[63], 0xAB);
    fetched[0] = 1;
    v.store_vms(fetched);
    EXPECT_EQ(v.vms[0], 0xAB) << "copied once";
}

// An entry prints its numbers in decimal whatever base the caller's stream is in, and hands
// the stream back in that base with its fill.
TEST(ConfigCaches, PrintedFormsKeepTheCallersStreamFormat) {
    hazard_container hazards;
    struct_cc_entry_t<l1ste_extra_t> l1ste(&hazards);
    l1ste.descriptor = 0x1F;
    struct_cc_entry_t<cd_extra_t> cd(&hazards);
    // T0SZ is 16 in the low bits and ASID is 0x42 in bits 63:48. In the caller's hex they would
    // read 10 and 42, not 16 and 66.
    cd.cd[0] = 16 | (uint64_t(0x42) << 48);
    const struct {
        const char* what;
        const cc_entry_t& entry;
        const char* part;
    } rows[] = {
        {"L1STE", l1ste, "L1STE:[ Span:31 "},
        {"CD", cd, "CD:[ T0SZ_vexa64:16 "},
        {"CD ASID", cd, " ASID:asid:66 "},
    };
    print_flags_scope_t v3_1(2);
    for (const auto& r : rows) {
        std::ostringstream os;
        os << std::hex << std::setfill('*');
        r.entry.print(os);
        // Shows that base and fill survived: 255 in width 4 gives "**ff" straight after the
        // entry's closing bracket. The width is set here because it lasts for one output only.
        os << std::setw(4) << 255;
        const std::string t = os.str();
        EXPECT_NE(t.find(r.part), std::string::npos) << r.what << ": " << t;
        EXPECT_EQ(t.substr(t.size() - 5), "]**ff") << r.what;
    }
}

// The per-cache hooks: making, resetting and freeing entries, and the alive flag.
TEST(ConfigCaches, EntryHooks) {
    hazard_container hazards;
    ste_cc_t ste;
    cd_cc_t cd;
    configure_cache(ste, "STE", "ste_cc", 10, &hazards);
    configure_cache(cd, "CD", "cd_cc", 10, &hazards);
    cd_cc_t::entry_t* c = cd.acquire();
    EXPECT_EQ(c->legality, 0u);
    EXPECT_EQ(c->ips_bits, 0u);
    EXPECT_EQ(c->strw, 3u);
    ste_cc_t::entry_t* s = ste.acquire();
    EXPECT_EQ(s->s1cdmax, 0xFFFFFFFFu);
    EXPECT_EQ(s->vms[10], 0);
    // Dirties the entry without filling it, so that the checks after the release can tell the
    // fields that are reset from those that are kept.
    s->vms[10] = 7;
    s->legality = 1;
    s->s1cdmax = 3;
    s->vms_needed = true;
    ste.release_entry(s);  // a failed fetch: reset for reuse
    ste_cc_t::entry_t* again = ste.acquire();
    // Fatal on failure, since the checks below mean something only for the very entry that was
    // dirtied.
    ASSERT_EQ(again, s) << "the pool gives it back";
    EXPECT_EQ(again->legality, 0u);
    EXPECT_EQ(again->s1cdmax, 0xFFFFFFFFu);
    EXPECT_FALSE(again->vms_needed);
    EXPECT_EQ(again->vms[10], 7) << "the VMS block is zeroed only when the entry is made";
    ste.delete_entry(nullptr);
    cd.delete_entry(nullptr);
    ste.release_entry(again);
    cd.release_entry(c);
    // The alive query and the alive flag answer alike, true until the teardown begins.
    for (const bool torn_down : {false, true}) {
        // The live pass comes first because clearing the flag is not undone within the test.
        if (torn_down)
            ste.clear_cache_alive();  // the model's teardown
        EXPECT_EQ(ste.cache_alive(), !torn_down);
        EXPECT_EQ(ste.cache_alive_flag(), !torn_down);
        EXPECT_EQ(ste.is_tracing(), !torn_down);
        EXPECT_EQ(cd.cache_alive(), true) << "each cache has its own flag";
    }
}

// The described STE and CD are cut to what their trace fields hold (699 and 599 characters).
TEST(ConfigCaches, LongDescriptionsAreCutToTheirFields) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    hazard_container hazards;
    ste_cc_t ste;
    cd_cc_t cd;
    configure_cache(ste, "STE", "ste_cc", 10, &hazards);
    configure_cache(cd, "CD", "cd_cc", 10, &hazards);
    mfw::ComponentTrace trace("SMMUv3", "");
    ste.register_trace_sources(trace);
    cd.register_trace_sources(trace);
    Listener a, b;
    a.listen(ste.allocated_source());
    b.listen(cd.allocated_source());
    // Stays in force to the end of the test, so the reference texts and the events are printed in
    // the same form.
    print_flags_scope_t both(0);  // every versioned field: the longest form
    ste_cc_t::entry_t* s = ste.acquire();
    std::memset(s->ste, 0xFF, sizeof s->ste);
    s->set_key(tag(9));
    cd_cc_t::entry_t* c = cd.acquire();
    std::memset(c->cd, 0xFF, sizeof c->cd);
    c->set_key(tag(9, 3));
    std::ostringstream full_ste, full_cd;
    s->describe(full_ste);
    c->describe(full_cd);
    // Without text longer than the field, substr would return it whole and the comparison below
    // would pass with no cut made.
    ASSERT_GT(full_ste.str().size(), 699u);
    ASSERT_GT(full_cd.str().size(), 599u);
    {
        static const hazard_set none;
        SMMU::conditions_t cs;
        ste.fill(false, s, 1, cs, none, 0);
        cd.fill(false, c, 1, cs, none, 0);
    }
    ASSERT_EQ(a.events.size(), 1u);
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(a.events[0][3], full_ste.str().substr(0, 699));
    // The CD's text is field 4, one later than the STE's, because the SubstreamID takes field 3.
    EXPECT_EQ(b.events[0][4], full_cd.str().substr(0, 599));
}

namespace {

// The least a waiting command needs to be hazarded: a printed name, and a drop notice that it
// ignores.
struct held_t : thing_being_inv_hazarded_if {
    std::ostream& print(std::ostream& os) const override { return os << "cmd_sync"; }
    void on_hazards_dropped(bool) override {}
};

} // namespace

// A plugin on a configuration cache's commentary hears one event per line of a message: the
// pessimistic invalidation of an entry walked during an invalidation is four lines, four events.
TEST(ConfigCaches, CommentaryIsOneEventPerLine) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    hazard_container hazards;
    ste_cc_t ste;
    configure_cache(ste, "STE", "ste_cc", 10, &hazards);
    mfw::ComponentTrace trace("SMMUv3", "");
    ste.register_trace_sources(trace);
    // Looking the source up by name must yield the cache's own object, not a second one that would
    // never fire.
    ASSERT_EQ(trace.getTraceSourceByName("ste_cc.STE_commentary"), &ste.commentary());
    Listener commentary;
    commentary.listen(ste.commentary());
    held_t held;
    hazard_set seen;
    hazard_set_attach(seen, hazards, true);
    // A set that is not empty tells the fill below that an invalidation was under way during the
    // walk, which makes it drop the new entry at once.
    hazard_set_add(seen, &held);
    ste_cc_t::entry_t* e = ste.acquire();
    e->set_key(tag(9));
    SMMU::conditions_t cs;
    ste.fill(false, e, 2, cs, seen, 0);
    std::vector<std::string> lines;
    for (const auto& ev : commentary.events)
        lines.push_back(ev.at(0));
    // Fatal on failure, because taking end() - 4 below needs at least four lines.
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines[0], "STE entry allocated:-");
    for (const std::string& l : lines)
        EXPECT_NE(l, "") << "no line of these messages is blank";
    const std::vector<std::string> pessimistic(lines.end() - 4, lines.end());
    EXPECT_EQ(pessimistic, (std::vector<std::string>{
                               "STE entry 0 was pessimistically invalidated as soon as it was put in the",
                               "STE as it was formed by a table walk that was",
                               "walking whilst an invalidate occurred.  Rather than track if the",
                               "walk would have been affected, then we pessimistically assume it was."}));
    // Lets go of the hazards on held while it, the set and the container all still exist.
    hazard_set_release_all(seen);
}
