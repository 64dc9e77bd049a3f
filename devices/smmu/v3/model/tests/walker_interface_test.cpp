// The SMMUv3 walk rig: STE and CD words, the feature record and the model's descriptor fetch
// over RAM behind a real bus master, with the tables from the python3 builder.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmuv3/legality.h"
#include "smmuv3/transaction.h"
#include "smmuv3/walker_interface.h"
#include "event_listener.h"
#include "vp_testing/child_process.h"

using namespace smmuv3;
namespace id = SMMU::ptid;

namespace {

// SetUp insists that the builder's image is exactly this long. The tables that tests write by hand
// (0x90000, 0xA0000 and 0xFF000 upwards) lie inside it, so a smaller value would leave them
// unmapped.
constexpr uint64_t kRam = 0x100000;

// Stands in for the model's descriptor fetch: it notes what each fetch was handed, then reads RAM
// through the decoder with the same attributes. Only addresses below kRam are mapped, so a
// descriptor at, say, 0x7FF000000 has no RAM behind it; that is how the external abort probe gets
// its fault.
struct ram_fetch_t : ttd_fetch_if {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    // Attribute words in fetch order. They pile up over all the walks of one test, so a test that
    // counts the fetches of a later walk has to clear them first.
    std::vector<uint32_t> words;
    // What each fetch was handed besides its attribute word.
    struct detail_t {
        uint32_t master, pbha, mpam;
    };
    std::vector<detail_t> details;
    // All ones matches no descriptor, since descriptors are eight bytes long and aligned;
    // poisoning is therefore off until a test sets an address.
    uint64_t poisoned_pa = ~uint64_t(0);  // a read of this address comes back poisoned
    ram_fetch_t() {
        // Master to decoder to RAM. SetUp already writes the image through gen, so the whole path
        // has to stand by the end of this constructor.
        master->pvbus_m.connectTo(decoder->pvbus_s);
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
        // The commentary test attaches listeners to fetch.traces, so the sources are registered
        // here, before any walk can run.
        register_trace_sources(nullptr);
    }
    // The fetch is recorded before the read, so one that aborts or comes back poisoned still
    // counts. Of the two words in d, the first is the PBHA and the second the MPAM word.
    pv::Tx_Result fetch_ttd(const structure_access_tag_t&, const pv::TransactionAttributes& a, uint64_t pa,
                            const uint32_t (&d)[2], uint8_t (&data)[8], read_annotations_t& poison) override {
        words.push_back(a.attributeWord);
        details.push_back({a.masterId, d[0], d[1]});
        // Poison travels beside the result: the read below still goes ahead and may return OK with
        // data, so the walker has to stop on this flag alone.
        if (pa == poisoned_pa)
            poison.poisoned = 1;
        gen->setTransactionAttributes(a);
        uint8_t status = 0;
        return gen->read(pa, 3, data, false, &status) ? pv::Tx_Result(pv::Tx_Result::OK)
                                                      : pv::Tx_Result(pv::Tx_Result::ABORT);
    }
};

// Keeps the names of two kinds of fault only. A walk that fails for another reason leaves reports
// empty, so messages that print reports[0] check for that first.
struct faults_t : SMMU::FaultInfo {
    std::vector<std::string> reports;
    void invalid_descriptor(SMMU::table_walk_t&, uint64_t, uint64_t, bool, uint64_t) override {
        reports.push_back("invalid_descriptor");
    }
    void access_flag_fault(SMMU::table_walk_t&) override { reports.push_back("access_flag_fault"); }
};

// Each test starts from the builder's tables and a working stage-1 stream, then alters ste, cd,
// features or streamtag before it calls request(). The request points into this fixture, but its
// expected identifier is worked out at the time of the call, so a later change to those words
// would leave the two out of step.
struct Rig : ::testing::Test {
    ram_fetch_t fetch;
    arch_walk_features_t features;
    uint64_t s1_root = 0, s2_root = 0, nested_root = 0;
    std::vector<std::string> probes;
    uint64_t ste[8] = {};
    uint64_t cd[8] = {};
    // Bit 63 set means a Non-secure stream: request() passes it on as the security state, and the
    // Secure tests clear it.
    uint64_t streamtag = (1ull << 63) | (9ull << 24) | (1u << 20);

    void SetUp() override {
        // The process id keeps test processes that run side by side from overwriting each other's
        // tables.
        const std::string dir = ::testing::TempDir() + "/smmuv3_walk_rig." + std::to_string(::getpid());
        const std::string cmd = "python3 " + vp_testing::sourceDir() + "/devices/smmu/walk/tests/make_walk_tables.py " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        std::ifstream in(dir + "/image.bin", std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), kRam);
        // Copies the image a doubleword at a time, skipping zero words, through gen directly
        // rather than fetch_ttd, so words and details are still empty when the test body starts.
        for (uint64_t a = 0; a < kRam; a += 8) {
            uint64_t v;
            std::memcpy(&v, &bytes[a], 8);
            if (v) {
                ASSERT_TRUE(fetch.gen->write64(a, v));
            }
        }
        // One line starts with "roots" and gives the three table bases in hex. The others are
        // probes: the kind of walk, the input address, "ok" or "fault", then the output address or
        // the fault's name.
        std::ifstream p(dir + "/probes.txt");
        for (std::string line; std::getline(p, line);) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test.
            if (line.rfind("roots", 0) == 0)
                std::sscanf(line.c_str(), "roots %lx %lx %lx", &s1_root, &s2_root, &nested_root);
            else
                probes.push_back(line);
        }
        // By now the tables are in RAM and the probes in memory. The files must go before the
        // directory, as rmdir removes only an empty one.
        std::remove((dir + "/image.bin").c_str());
        std::remove((dir + "/probes.txt").c_str());
        ::rmdir(dir.c_str());
        // A stage-1 stream (Config 0b101), EL1; CD: T0SZ 16, 4 KiB, write-back inner shareable walks,
        // 64-bit format, ASID 0x42, TTB0, MAIR byte 1 = 0xff.
        ste[0] = (5u << 1) | 1;
        // T0SZ 16 leaves 64 - 16 = 48 input bits, which with 4 KiB tables means a walk of four
        // levels from level 0. Bit 41 selects the 64-bit format; tests that rebuild this word
        // without it get the 32-bit one.
        cd[0] = 16 | (1u << 8) | (1u << 10) | (3u << 12) | (1ull << 41) | (0x42ull << 48);
        cd[1] = s1_root;
        // Byte 1 is the one that counts, because the leaves use attribute index 1, as the (1u <<
        // 2) in the hand-written descriptors shows.
        cd[3] = 0xFF00;
    }
    // Builds a request for the current stream words. The caller may still adjust it, for example
    // its trans_id, MPAM words, commentary or expected identifier, before the walk.
    walk_request_t request(uint64_t va) {
        walk_request_t q;
        q.streamtag = &streamtag;
        q.trans_id = 5;
        q.fetch = &fetch;
        q.input = va;
        q.ste = ste;
        q.cd = cd;
        q.features = &features;
        q.ips_bits = 40;
        q.s2_output_bits = 48;
        bool strw = false;
        // The flags say: no Non-secure IPA, EL2 present, E2H clear, stage 2 present, no Secure
        // EL2. A test that needs E2H or Secure EL2 must compute expected again with its own flags.
        // The strw answer is dropped here; ExpectedIdentifier checks it. With the default words
        // the result is ns_asid with ASID 0x42 and VMID 0.
        q.expected = expected_page_table_identifier(streamtag >> 63, false, ste, cd[0], true, false, true, false, &strw);
        return q;
    }
};

TEST_F(Rig, StageOneStreamTranslatesTheBuildersProbes) {
    int ok = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome;
        uint64_t va = 0, pa = 0;
        in >> what >> std::hex >> va >> outcome;
        if (what != "s1" || outcome != "ok")
            continue;
        in >> std::hex >> pa;
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        faults_t f;
        ASSERT_EQ(run_table_walk(request(va), r, f, log), 1) << line;
        // output_lo is the output address of usable_lo, not of the input, so the offset into the
        // usable range is added. This holds for a page and a larger block alike.
        EXPECT_EQ(r.output_lo + (va - r.usable_lo), pa) << line;
        // The request expected an ASID-tagged identifier, but these leaves have nG clear, so the
        // entry becomes global and ASID 0x42 drops out.
        EXPECT_EQ(r.identifier, id::make(id::ns_global, 0, 0)) << "global: VMID 0 as the STE carries none";
        EXPECT_TRUE(r.attributes.baked());
        EXPECT_EQ(r.attributes.inner(), SMMU::memory_type::rawaWB) << "MAIR byte 1";
        EXPECT_EQ(r.hwu_enables, 0) << "HAD0 clear";
        EXPECT_EQ(r.upper_attributes, 0);
        ++ok;
    }
    // Without a fixed count the test would pass even if no probe line matched and the loop checked
    // nothing.
    EXPECT_EQ(ok, 7);
    for (uint32_t w : fetch.words) {
        EXPECT_TRUE(w & (1u << 10)) << "descriptor fetches are privileged data reads";
        // Bit 12 is the instruction mark, so it must be clear on a data read.
        EXPECT_FALSE(w & (1u << 12));
    }
}

// Each descriptor fetch of a debugger's walk is a privileged data read with the debug bit (18)
// and no master of its own; it carries stage 1's MPAM word and the PBHA of the CD's TTB0 nibble.
// A fetch that comes back poisoned ends the walk and is reported with those details.
TEST_F(Rig, DescriptorFetchesCarryTheWalksDetails) {
    uint64_t va = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome;
        in >> what >> std::hex >> va >> outcome;
        if (what == "s1" && outcome == "ok")
            break;
    }
    cd[5] = 0x5A;  // PBHA: TTB0 0xA, TTB1 0x5
    // cd[5] is set before this call, and the request takes the first good stage-1 probe's address.
    walk_request_t q = request(va);
    // The top bit of trans_id is what makes this a debugger's walk; request() leaves it clear.
    q.trans_id = (uint64_t(1) << 63) | 5;
    // The two stages get different values, so a fetch that carried the wrong stage's word would
    // show.
    q.mpam_stage1 = 0x230011;
    q.mpam_stage2 = 0x450033;
    SMMU::walk_result_t r;
    SMMU::walk_log_t log;
    faults_t f;
    ASSERT_EQ(run_table_walk(q, r, f, log), 1);
    // One fetch for each of levels 0 to 3. A different count here would also spoil the use of
    // entries[1] further down.
    ASSERT_EQ(fetch.words.size(), 4u);
    for (std::size_t i = 0; i < fetch.words.size(); ++i) {
        SCOPED_TRACE(i);
        // One masked comparison checks three bits: 18 and 10 must be set and 12 clear.
        EXPECT_EQ(fetch.words[i] & ((1u << 18) | (1u << 12) | (1u << 10)), (1u << 18) | (1u << 10));
        EXPECT_EQ(fetch.details[i].master, 0xFFFFFFFFu);
        EXPECT_EQ(fetch.details[i].pbha, 0xAu);
        EXPECT_EQ(fetch.details[i].mpam, 0x230011u);
    }
    // Turns each report into one line of hex text, so that a single vector comparison checks the
    // attributes, the detail word, the address and that there was exactly one report.
    struct annotated_t : SMMU::FaultInfo {
        std::vector<std::string> reports;
        void descriptor_read_annotated(SMMU::table_walk_t&, uint32_t attributes, int32_t detail, uint64_t pa,
                                       const void*) override {
            std::ostringstream os;
            os << std::hex << attributes << " " << detail << " " << pa;
            reports.push_back(os.str());
        }
    } poisoned;
    // Takes the address of the second descriptor from the log of the good walk. The same request
    // reads the same tables, so the repeat meets the poison on its second fetch.
    fetch.poisoned_pa = log.entries[1].address;
    // Drops the first walk's four words; otherwise the count below would be six, and words[1]
    // would belong to the wrong walk.
    fetch.words.clear();
    SMMU::walk_log_t again;
    EXPECT_EQ(run_table_walk(q, r, poisoned, again), 0);
    EXPECT_EQ(fetch.words.size(), 2u) << "nothing read after the poisoned level";
    std::ostringstream want;
    want << std::hex << fetch.words[1] << " 230011 " << fetch.poisoned_pa;
    EXPECT_EQ(poisoned.reports, std::vector<std::string>{want.str()});
}

// STRW EL2 walks the one EL2 range, so an upper address is out of range; with E2H the EL2&0
// regime has both ranges and an upper address walks TTB1, whose fetches carry its PBHA nibble.
TEST_F(Rig, El2AndEl20RegimesWalkTheirRanges) {
    uint64_t va = 0, pa = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome;
        in >> what >> std::hex >> va >> outcome >> pa;
        if (what == "s1" && outcome == "ok")
            break;
    }
    ste[1] = 2ull << 30;                         // STRW EL2
    // T1SZ sits in bits 21:16 and TG1 in bits 23:22. TG1 has its own encoding, in which 4 KiB is
    // 2, whereas TG0 uses 0 for the same size.
    cd[0] = (cd[0] & ~(3ull << 22)) | (16ull << 16) | (2ull << 22);  // T1SZ 16, TG1 4 KiB, EPD1 clear
    // TTB1 gets the same root as TTB0, so the lower and upper addresses reach the same leaf and
    // one expected pa serves both.
    cd[2] = s1_root;
    cd[5] = 0x5A;  // PBHA: TTB0 0xA, TTB1 0x5
    // Setting the top 16 bits selects the upper range when T1SZ is 16. The low 48 bits, and so the
    // table indices, stay as they were.
    const uint64_t upper = va | 0xFFFF000000000000ull;
    struct range_t : SMMU::FaultInfo {
        int out_of_range = 0;
        void input_address_out_of_range(SMMU::table_walk_t&, uint32_t, bool) override { ++out_of_range; }
    };
    const struct {
        const char* what;
        bool e2h;
        uint64_t input;
        int result;
        uint32_t kind, pbha;
    } rows[] = {
        {"EL2, lower address", false, va, 1, id::hyp, 0xA},
        {"EL2, upper address", false, upper, 0, 0, 0},
        {"EL2&0, lower address", true, va, 1, id::hyp, 0xA},
        {"EL2&0, upper address", true, upper, 1, id::hyp, 0x5},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        walk_request_t q = request(row.input);
        bool strw = false;
        // request() always works with E2H clear, so the identifier is computed again with the
        // row's own setting. The stream words are the same in all rows; only this value tells the
        // walker which EL2 regime it is in.
        q.expected = expected_page_table_identifier(true, false, ste, cd[0], true, row.e2h, true, false, &strw);
        // With E2H the expected kind carries an ASID, yet the rows want plain hyp back, because
        // the leaf is global and loses the tag.
        ASSERT_EQ(id::kind_of(q.expected), uint32_t(row.e2h ? id::hyp_asid : id::hyp));
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        range_t f;
        // Cleared for each row, so that details[0] is the first fetch of this walk and an empty
        // vector proves that none took place.
        fetch.details.clear();
        ASSERT_EQ(run_table_walk(q, r, f, log), row.result);
        if (!row.result) {
            // An address outside the range is refused before any descriptor is read.
            EXPECT_EQ(f.out_of_range, 1);
            EXPECT_TRUE(fetch.details.empty());
            continue;
        }
        EXPECT_EQ(r.output_lo + (row.input - r.usable_lo), pa);
        EXPECT_EQ(id::kind_of(r.identifier), row.kind) << "a global leaf";
        ASSERT_FALSE(fetch.details.empty());
        EXPECT_EQ(fetch.details[0].pbha, row.pbha);
    }
}

TEST_F(Rig, AsetHwuAndFaults) {
    cd[0] |= 1ull << 47;  // ASET
    // The HWU bits are reported only when HAD0 is set; the builder's probes above, with HAD0
    // clear, give zero. Here bits 63:60 hold 1010, which comes back as 0xA.
    cd[1] |= (1ull << 1) | (0xAull << 60);  // HAD0 with HWU bits 1010
    SMMU::walk_result_t r;
    SMMU::walk_log_t log;
    faults_t f;
    ASSERT_EQ(run_table_walk(request(0x0000123456700123ull), r, f, log), 1);
    EXPECT_EQ(r.identifier, id::make(id::ns_global_aset1, 0, 0));
    EXPECT_EQ(r.hwu_enables, 0xA);
    SMMU::walk_log_t log2;
    // The same f served the successful walk above, so a single report also shows that the first
    // walk reported nothing.
    EXPECT_EQ(run_table_walk(request(0x0000123456705000ull), r, f, log2), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "invalid_descriptor");
    // DI64 clear: the 32-bit long-descriptor format, levels 1 to 3 from a 32-bit input.
    const uint64_t l1 = 0x90000, l2 = 0x91000, l3 = 0x92000;
    // Input 0x00202123 splits into level 1 index 0 (bits 31:30), level 2 index 1 (bits 29:21),
    // level 3 index 2 (bits 20:12) and offset 0x123. These three writes fill just those entries,
    // and the leaf gives 0x70000000 + 0x123.
    fetch.gen->write64(l1 + 8 * 0, l2 | 3);
    fetch.gen->write64(l2 + 8 * 1, l3 | 3);
    fetch.gen->write64(l3 + 8 * 2, 0x70000000 | 3 | (1u << 10) | (1u << 6) | (1u << 2));
    // The whole word is replaced, so ASET from the first part goes as well. T0SZ 0 means a full
    // 32-bit input, hence the start at level 1; assigning cd[1] likewise drops HAD0 and the HWU
    // bits.
    cd[0] = (1u << 8) | (1u << 10) | (3u << 12) | (0x42ull << 48);  // T0SZ 0, no DI64
    cd[1] = l1;
    faults_t g;
    SMMU::walk_log_t log3;
    ASSERT_EQ(run_table_walk(request(0x00202123), r, g, log3), 1);
    EXPECT_EQ(log3.count, 3u);
    EXPECT_EQ(log3.entries[0].level(), 1u);
    EXPECT_EQ(r.output_lo + 0x123, 0x70000123u);
    EXPECT_EQ(r.granule, 12);
    EXPECT_EQ(r.permissions.flags & SMMU::access_permissions_t::kStage1Format64, 0) << "32-bit flags";
}

TEST_F(Rig, El3StreamWalksTheFirstTableBase) {
    // Both this and the STRW change must come before request(), which derives the identifier from
    // them. STRW EL3 is valid only for a Secure stream: a Non-secure one gets identifier 0.
    streamtag &= ~(1ull << 63);  // Secure
    ste[1] = 1ull << 30;          // STRW EL3
    SMMU::walk_result_t r;
    SMMU::walk_log_t log;
    faults_t f;
    walk_request_t q = request(0x0000123456701123ull);
    ASSERT_EQ(id::kind_of(q.expected), uint32_t(id::el3));
    ASSERT_EQ(run_table_walk(q, r, f, log), 1) << (f.reports.empty() ? "" : f.reports[0]);
    // The EL3 kind has neither ASID nor VMID, so the CD's 0x42 does not appear.
    EXPECT_EQ(r.identifier, id::make(id::el3));
    EXPECT_EQ(r.output_lo + 0x123, 0x80003123u);
    EXPECT_TRUE(r.permissions.flags & SMMU::access_permissions_t::kSinglePrivilege);
}

// A Secure stream whose CD makes the TTB0 walk non-secure (NSCFG0) gets non-global entries
// from leaves with nG clear; with NSCFG0 clear they stay global.
TEST_F(Rig, SecureStreamWithNonSecureTablesIsNeverGlobal) {
    streamtag &= ~(1ull << 63);
    uint64_t va = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome;
        in >> what >> std::hex >> va >> outcome;
        if (what == "s1" && outcome == "ok")
            break;
    }
    for (const bool nscfg0 : {true, false}) {
        SCOPED_TRACE(nscfg0 ? "NSCFG0 set" : "NSCFG0 clear");
        // NSCFG0 is bit 0 of the word that holds the table base, so it can simply be ORed into the
        // aligned root.
        cd[1] = s1_root | (nscfg0 ? 1 : 0);
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        faults_t f;
        const walk_request_t q = request(va);
        // The expected kind is s_asid in both passes. Only the identifier that the walk returns
        // differs, so the change comes from the tables' security and not from the request.
        ASSERT_EQ(id::kind_of(q.expected), uint32_t(id::s_asid));
        ASSERT_EQ(run_table_walk(q, r, f, log), 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(id::kind_of(r.identifier), uint32_t(nscfg0 ? id::s_asid : id::s_global));
        EXPECT_EQ(bool(log.entries[0].fetch_attributes.non_secure), nscfg0);
    }
}

TEST_F(Rig, StageTwoOnlyStream) {
    // Config 0b110 is stage 2 only, so the CD that request() still passes has no say in the
    // identifier, which carries VMID 7 and ASID 0.
    ste[0] = (6u << 1) | 1;
    // S2VMID 7; VTCR fields: T0SZ 16, SL0 2 (level 0), write-back inner shareable, 4 KiB; S2DI64.
    ste[2] = 7 | (16ull << 32) | (2ull << 38) | (1ull << 40) | (1ull << 42) | (3ull << 44) | (1ull << 51);
    ste[3] = s2_root;
    SMMU::walk_result_t r;
    SMMU::walk_log_t log;
    faults_t f;
    walk_request_t q = request(0x12345);
    ASSERT_EQ(q.expected, id::make(id::stage2_only, 0, 7));
    ASSERT_EQ(run_table_walk(q, r, f, log), 1) << (f.reports.empty() ? "" : f.reports[0]);
    EXPECT_EQ(r.output_lo + 0x345, 0x12345u) << "the builder's stage 2 maps these pages one to one";
    EXPECT_EQ(r.identifier, id::make(id::stage2_only, 0, 7));
    EXPECT_EQ(r.attributes.inner(), SMMU::memory_type::naWB);
    EXPECT_EQ(log.count, 4u);
}

// What the walker reads of each table base. The EL2 (64-bit CD), EL3 and Secure stage-2 views
// keep the base's bits 51:4; the EL1&0 and stage-2 views keep bits 47:4. Each walk starts at an
// empty table, so the walker reports an invalid descriptor while its views are in place.
TEST_F(Rig, TableBaseViewsKeepTheirAddressBits) {
    // kEmpty is the last 4 KiB page of RAM. kHigh sets bits 49 and 51, which lie above bit 47 and
    // within bits 51:4, so a view shows by their presence which of the two masks it applies.
    constexpr uint64_t kEmpty = 0xFF000, kHigh = 0xAull << 48;
    ASSERT_TRUE(fetch.gen->write64(kEmpty, 0));
    // Reads the view inside the fault callback, the one moment when the walk and its interfaces
    // are at hand. Only the first call stores a value, but all are counted, so the test can insist
    // on exactly one.
    struct capture_t : SMMU::FaultInfo {
        std::function<uint64_t(SMMU::table_walk_t&)> view;
        uint64_t seen = 0;
        int calls = 0;
        void invalid_descriptor(SMMU::table_walk_t& w, uint64_t, uint64_t, bool, uint64_t) override {
            if (calls++ == 0) seen = view(w);
        }
    };
    using view_t = std::function<uint64_t(SMMU::table_walk_t&)>;
    // The TTBR0 and VTTBR rows mask off bits 63:48 before comparing, as those registers keep the
    // ASID or VMID there; for them only the low part of the base is checked.
    const struct {
        const char* what;
        bool secure;
        uint32_t config, strw;
        bool sel2;
        view_t view;
        uint64_t want;
    } rows[] = {
        {"TTBR0_EL2 of a 64-bit CD", false, 5, 2, false,
         [](SMMU::table_walk_t& w) { return w.interfaces.hyp->TTBR0_EL2(); }, kEmpty | kHigh},
        {"TTBR0_EL3", true, 5, 1, false,
         [](SMMU::table_walk_t& w) { return w.interfaces.el3->TTBR0_EL3(); }, kEmpty | kHigh},
        {"VSTTBR", true, 6, 0, true,
         [](SMMU::table_walk_t& w) { return w.interfaces.secure_stage2->VSTTBR(); }, kEmpty | kHigh},
        {"TTBR0", false, 5, 0, false,
         [](SMMU::table_walk_t& w) { return w.interfaces.stage1->TTBR0() & ~(0xFFFFull << 48); }, kEmpty},
        {"VTTBR", false, 6, 0, false,
         [](SMMU::table_walk_t& w) { return w.interfaces.stage2->VTTBR() & ~(0xFFFFull << 48); }, kEmpty},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // streamtag lives on from row to row, so the bit is set or cleared explicitly each time
        // instead of relying on its starting value.
        streamtag = row.secure ? streamtag & ~(1ull << 63) : streamtag | (1ull << 63);
        features.sel2 = row.sel2;
        ste[0] = (row.config << 1) | 1;
        ste[1] = uint64_t(row.strw) << 30;
        // Stage 2: S2VMID 7, T0SZ 16, SL0 level 0, 4 KiB, S2DI64; the bases in words 3 and 6.
        ste[2] = 7 | (16ull << 32) | (2ull << 38) | (1ull << 51);
        // All the bases are filled in for all rows, and the row's Config, STRW and security decide
        // which one is walked. Words 4 and 6 serve the Secure stage 2.
        ste[3] = kEmpty | kHigh;
        ste[4] = 16ull << 32 | (2ull << 38);
        ste[6] = kEmpty | kHigh;
        cd[1] = kEmpty | kHigh;
        walk_request_t q = request(0);
        bool strw = false;
        // Computed again because the VSTTBR row needs sel2 set: a Secure stage-2 stream without it
        // has no identifier, and the check for zero below would stop the test.
        q.expected = expected_page_table_identifier(!row.secure, false, ste, cd[0], true, false, true, row.sel2, &strw);
        ASSERT_NE(q.expected, 0u);
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        capture_t f;
        f.view = row.view;
        EXPECT_EQ(run_table_walk(q, r, f, log), 0);
        ASSERT_EQ(f.calls, 1) << "the walk reached the empty table";
        EXPECT_EQ(f.seen, row.want) << std::hex << f.seen;
    }
}

// A want of 0 means that the combination has no identifier, as for bypass, a Secure stage 2
// without SEL2, or STRW 3. The last column says whether STRW had to be looked at, which happens
// only for a stage-1 stream with EL2 present.
TEST(ExpectedIdentifier, StreamTableRows) {
    struct Row {
        const char* what;
        bool ns;
        uint32_t config, strw;
        bool el2, e2h, s2p, sel2, ns_ipa;
        uint64_t want;
        bool consulted;
    } rows[] = {
        {"bypass", true, 4, 0, true, false, true, false, false, 0, false},
        {"nested ns", true, 7, 0, true, false, true, false, false, id::make(id::ns_asid, 0x42, 7), false},
        {"nested s without SEL2", false, 7, 0, true, false, true, false, false, 0, false},
        {"nested s", false, 7, 0, true, false, true, true, false, id::make(id::s_asid, 0x42, 7), false},
        {"stage 2 ns", true, 6, 0, true, false, true, false, false, id::make(id::stage2_only, 0, 7), false},
        {"stage 2 s, s IPA", false, 6, 0, true, false, true, true, false, id::make(id::s_s_stage2_only, 0, 7), false},
        {"stage 2 s, ns IPA", false, 6, 0, true, false, true, true, true, id::make(id::s_ns_stage2_only, 0, 7), false},
        {"stage 2 s without SEL2", false, 6, 0, true, false, true, false, false, 0, false},
        {"stage 1 ns, no EL2", true, 5, 2, false, false, true, false, false, id::make(id::ns_asid, 0x42, 7), false},
        {"stage 1 ns, no S2P", true, 5, 0, true, false, false, false, false, id::make(id::ns_asid, 0x42, 0), true},
        {"stage 1 s EL1", false, 5, 0, true, false, true, false, false, id::make(id::s_asid, 0x42, 0), true},
        {"stage 1 s EL3", false, 5, 1, true, false, true, false, false, id::make(id::el3), true},
        {"stage 1 ns EL3", true, 5, 1, true, false, true, false, false, 0, true},
        {"stage 1 ns EL2", true, 5, 2, true, false, true, false, false, id::make(id::hyp), true},
        {"stage 1 ns EL2 E2H", true, 5, 2, true, true, true, false, false, id::make(id::hyp_asid, 0x42), true},
        {"stage 1 s EL2 without SEL2", false, 5, 2, true, true, true, false, false, 0, true},
        {"stage 1 s EL2", false, 5, 2, true, false, true, true, false, id::make(id::s_hyp), true},
        {"stage 1 s EL2 E2H", false, 5, 2, true, true, true, true, false, id::make(id::s_hyp_asid, 0x42), true},
        {"stage 1 STRW 3", true, 5, 3, true, false, true, false, false, 0, true},
    };
    for (const Row& r : rows) {
        uint64_t ste[8] = {};
        ste[0] = (r.config << 1) | 1;
        ste[1] = uint64_t(r.strw) << 30;
        // The VMID is 7 in all rows, so a 0 in the want column shows that it was left out, as for
        // a Non-secure stage-1 stream when stage 2 is not implemented.
        ste[2] = 7;
        // Starts as the opposite of the wanted answer, so the check below passes only if the
        // function really writes it.
        bool consulted = !r.consulted;
        EXPECT_EQ(expected_page_table_identifier(r.ns, r.ns_ipa, ste, 0x42ull << 48, r.el2, r.e2h, r.s2p, r.sel2,
                                                 &consulted),
                  r.want)
            << r.what;
        EXPECT_EQ(consulted, r.consulted) << r.what;
        // The CD check's question of the same regime: ASID-tagged, and chosen by the StreamWorld.
        if (r.ns == r.ns_ipa) {
            const uint32_t code = uint32_t(r.want & 0x1F);
            // Packs two answers into one word: above bit 7, whether the regime is ASID-tagged; in
            // the low byte, whether STRW was consulted. The four codes compared below are the
            // ASID-tagged kinds.
            const uint32_t tagging = pti_is_asid_tagged(r.ns, ste, 0x42ull << 48, r.el2, r.e2h, r.s2p, r.sel2);
            EXPECT_EQ((tagging >> 8) != 0, code == 3 || code == 8 || code == 12 || code == 18) << r.what;
            EXPECT_EQ(tagging & 0xFF, r.consulted ? 1u : 0u) << r.what;
        }
    }
}

} // namespace

namespace {
// The least that a transaction needs from its model: each yes-or-no question is answered no, and
// the IPA mask keeps every bit.
struct model_stub_t : transaction_to_model_if {
    uint64_t ipa_address_mask() override { return ~uint64_t(0); }
    uint64_t fetch_address_mask() override { return (uint64_t(1) << 48) - 1; }
    bool atos_httu_inhibited(uint32_t) override { return false; }
    bool attribute_overrides_implemented() override { return false; }
    bool secure_instruction_fetch_enabled(SMMU::conditions_t&) override { return false; }
    bool impdef_choice_a() override { return false; }
    bool impdef_choice_b() override { return false; }
};
} // namespace

// The transaction is the walker's reporter: each fault the builder predicts becomes one state
// and one event record, copied into the caller's record when the transaction ends.
TEST_F(Rig, TransactionRecordsEachWalkFault) {
    struct outcome_t {
        const char* name;
        transaction_state_v3_t state;
        uint8_t type;
        fault_class_t cls;
    };
    // Four of the faults share F_TRANSLATION, so only the state tells them apart. The external
    // abort alone has class_TT, because it concerns a table read and not the input address.
    const outcome_t outcomes[] = {
        {"invalid_descriptor", 181, event::F_TRANSLATION, class_IN},
        {"level3_block_descriptor", 182, event::F_TRANSLATION, class_IN},
        {"block_at_invalid_level", 183, event::F_TRANSLATION, class_IN},
        {"walk_external_abort", 197, event::F_WALK_EABT, class_TT},
        {"access_flag_fault", 185, event::F_ACCESS, class_IN},
        {"output_address_size_fault", 186, event::F_ADDR_SIZE, class_IN},
        {"input_address_out_of_range", 180, event::F_TRANSLATION, class_IN},
    };
    model_stub_t model;
    int seen = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome, name;
        uint64_t va = 0;
        in >> what >> std::hex >> va >> outcome >> name;
        if (what != "s1" || outcome != "fault")
            continue;
        const outcome_t* o = nullptr;
        for (const outcome_t& c : outcomes)
            if (name == c.name)
                o = &c;
        // A fault name from the builder that is missing in the table above stops the test instead
        // of being skipped unnoticed.
        ASSERT_NE(o, nullptr) << line;
        // Declared outside the inner block on purpose: tx fills it when it is destroyed at the
        // closing brace, so the checks on rec must come after that.
        v3_result_record_t rec;
        {
            v3_transaction_t tx(&model, 7, access_kind::read, 0, 1u << 10, {0, ~uint64_t(0), va}, streamtag, &rec, 0,
                                0);
            SMMU::walk_result_t r;
            // tx plays two parts here, taking the fault reports and supplying the log that the
            // walk writes.
            EXPECT_EQ(run_table_walk(request(va), r, tx, tx.walk_log()), 0) << line;
            EXPECT_EQ(tx.completion_code(), 0);
            EXPECT_EQ(tx.output().addr, va) << "a fault's output is its input";
        }
        EXPECT_EQ(rec.state, o->state) << line;
        EXPECT_EQ(rec.event[0], event_word0(streamtag, o->type)) << line;
        // Bit 33 (PnU) follows from the privileged attribute bit 10 and bit 35 (RnW) from the
        // read, both given to the transaction above; CLASS starts at bit 40.
        EXPECT_EQ(rec.event[1], (1ull << 33) | (1ull << 35) | (uint64_t(o->cls) << 40)) << line << ": PnU, RnW, CLASS";
        // Word 2 is the input address. Word 3 is filled only for an external abort: the table at
        // 0x7FF000000 plus eight times VA bits 20:12, so index 5 would give 0x7FF000028.
        EXPECT_EQ(rec.event[2], va) << line;
        if (o->type == event::F_WALK_EABT)
            EXPECT_EQ(rec.event[3], 0x7FF000000ull + 8 * ((va >> 12) & 0x1FF)) << "the unreadable descriptor's address";
        else
            EXPECT_EQ(rec.event[3], 0u) << line;
        ++seen;
    }
    EXPECT_EQ(seen, 7);
}

// With SMMU_IDR3.BBML 1 the Contiguous bit is ignored: sixteen consistent contiguous pages give
// a 4 KiB translation instead of a 64 KiB one.
TEST_F(Rig, BreakBeforeMakeLevelOneIgnoresTheContiguousBit) {
    const uint64_t l0 = 0xA0000, l1 = 0xA1000, l2 = 0xA2000, l3 = 0xA3000;
    fetch.gen->write64(l0, l1 | 3);
    fetch.gen->write64(l1, l2 | 3);
    // VA bits 29:21 are 1 for 0x200000, hence the second entry; the two levels above use entry 0.
    fetch.gen->write64(l2 + 8, l3 | 3);  // VA 0x200000
    // Entry i maps to 0x80000000 + i * 0x1000, so output bits 15:12 equal the input's in all
    // sixteen. That agreement is what allows the entries to be joined into one 64 KiB range.
    for (uint64_t i = 0; i < 16; ++i)
        fetch.gen->write64(l3 + 8 * i, (0x80000000ull + i * 0x1000) | 3 | (1u << 10) | (3u << 8) | (1u << 2) |
                                           (1ull << 52));
    cd[1] = l0;
    for (uint32_t bbml : {0u, 1u}) {
        features.bbml = bbml;
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        faults_t f;
        ASSERT_EQ(run_table_walk(request(0x205123), r, f, log), 1);
        EXPECT_EQ(r.usable_hi - r.usable_lo + 1, bbml ? 0x1000u : 0x10000u) << "bbml " << bbml;
        // Both passes reach the same address by different sums: 0x80000000 + 0x5123 when the range
        // starts at 0x200000, and 0x80005000 + 0x123 when it starts at 0x205000.
        EXPECT_EQ(r.output_lo + (0x205123 - r.usable_lo), 0x80005123u);
    }
}

namespace {

// A Contiguous page whose output bits 15:12 disagree with its input: the commentary explains it
// (with the NOTE under BBML 1), the inconsistent-address warning fires, and the page stays 4 KiB.
TEST_F(Rig, AMisprogrammedContiguousBitIsExplained) {
    const uint64_t l0 = 0xA0000, l1 = 0xA1000, l2 = 0xA2000, l3 = 0xA3000;
    fetch.gen->write64(l0, l1 | 3);
    fetch.gen->write64(l1, l2 | 3);
    fetch.gen->write64(l2 + 8, l3 | 3);  // VA 0x200000
    // Input 0x205123 uses entry 5, but the output page ends in 0x3000, so bits 15:12 are 3 where
    // the input has 5. No other level 3 entry is needed, as the walk reads just this one.
    fetch.gen->write64(l3 + 8 * 5, 0x80003000ull | 3 | (1u << 10) | (3u << 8) | (1u << 2) | (1ull << 52));
    cd[1] = l0;
    // Compared character for character, so any change to the walker's wording, spacing or digit
    // grouping has to be made here too. Both addresses include the page offset 0x123.
    const std::string explained =
        "Error in the use of the 'Contiguous' bit in a translation table descriptor:-\n"
        "    level:3-stage:1-which_ttb:0-ssd-ns-input_address:0000000000205123-v8l-st1_st2bypass-el1\n"
        "    log2(size in bytes of contiguous region) = 16\n"
        "The output address in the descriptor is inconsistent with it being part of\n"
        "a set of descriptors describing a contiguous region.\n"
        "The bits of the output address in the descriptor have to match those of the\n"
        "input address:-\n"
        "    Output address : 0b00000000_00000000_00000000_00000000_10000000_00000000_00110001_00100011 : "
        "0x0000000080003123\n"
        "    Input address  : 0b00000000_00000000_00000000_00000000_00000000_00100000_01010001_00100011 : "
        "0x0000000000205123\n"
        "    Mask           : 0b00000000_00000000_00000000_00000000_00000000_00000000_11110000_00000000\n"
        "The mask shows which bits should match for the descriptor to be consistent.\n"
        "The reason they have to match is that if the block of descriptors pointer to\n"
        "the same output address region then if the implementation obeyed the contig\n"
        "bit then those bits in Mask would come from the input address when forming the\n"
        "output address.  If the implementation didn't obey the contig bit then the bits\n"
        "would come from the output address in the descriptor.  For the output to be\n"
        "consistent then both have to give identical results and so the bits must match.\n";
    const std::string note = "NOTE that the contig bit is required to be ignored by this implementation due\n"
                             "to SMMU_IDR3.BBML == bbml_l1_use_nT and so these error messages are for\n"
                             "informational purposes only.\n";
    for (uint32_t bbml : {0u, 1u}) {
        SCOPED_TRACE(bbml);
        features.bbml = bbml;
        // New listeners and a new stream in each pass, so the event counts and the text belong to
        // a single walk.
        Listener inconsistent, too_large;
        inconsistent.listen(fetch.traces->contig_inconsistent);
        too_large.listen(fetch.traces->contig_too_large);
        std::ostringstream commentary;
        walk_request_t q = request(0x205123);
        q.commentary = &commentary;
        SMMU::walk_result_t r;
        SMMU::walk_log_t log;
        faults_t f;
        ASSERT_EQ(run_table_walk(q, r, f, log), 1);
        EXPECT_EQ(commentary.str(), explained + (bbml ? note : ""));
        // Even with BBML 0, where a consistent set would widen to 64 KiB, the mismatch keeps the
        // range at one page, and the translation follows the descriptor's own address.
        EXPECT_EQ(r.usable_hi - r.usable_lo + 1, 0x1000u) << "not widened";
        EXPECT_EQ(r.output_lo + (0x205123 - r.usable_lo), 0x80003123u);
        EXPECT_EQ(too_large.events.size(), 0u);
        ASSERT_EQ(inconsistent.events.size(), 1u);
        // The fields include the input and output addresses with their page offset, 16 as the log2
        // of the 64 KiB region, and last the mask 0xF000 of the bits that had to match.
        EXPECT_EQ(inconsistent.events[0],
                  (std::vector<std::string>{std::to_string(0x205123), std::to_string(0x80003123u), "19", "16", "0",
                                            "2", "0", std::to_string(0xF000)}));
    }
}

} // namespace
