// The table walker over tables in a RAM behind a real bus master: the tables and each probe's
// expected outcome come from a python3 builder that never walks them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "pv/bus_decoder.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "smmu/walker.h"
#include "vp_testing/child_process.h"

using namespace SMMU;

namespace {

// The RAM's size of 1 MiB, which is also the exact size image.bin must have. Tests that write
// their own tables put them between 0x40000 and 0xD3FFF, so a smaller value would make their
// writes fail. An address at or above it has no mapping on the bus, which the tests of table bases
// such as 1 << 36 rely on to get a failed read.
constexpr uint64_t kRam = 0x100000;

// Serves the walker's descriptor reads from a RAM behind a bus decoder and keeps the attribute
// word of each read. The tests write their tables through the same transaction generator the reads
// use, so a descriptor written with put() is what the next walk sees.
struct bus_memory_t : PageTableMemoryAccessor {
    std::unique_ptr<pv::BusMaster> master{new pv::BusMaster("top.smmu.tw", nullptr)};
    std::unique_ptr<pv::BusDecoder> decoder{new pv::BusDecoder("top.bus", nullptr)};
    std::unique_ptr<pv::BusSlave> ram{pv::BusSlave::create("top.ram", nullptr, kRam, 3)};
    pv::TransactionGenerator* gen = nullptr;
    // One word per call of read(), in call order, failed reads included. Walker::walk() clears it
    // before each walk, so that entry i pairs with log entry i. Tests that call a table_walk_t
    // method directly do not clear it, and there it grows from walk to walk.
    std::vector<uint32_t> attributes;
    bus_memory_t() {
        master->pvbus_m.connectTo(decoder->pvbus_s);
        // Maps the RAM one to one from address 0, so a table's address in a register or descriptor
        // is also its offset in the image. Nothing is mapped above kRam - 1, and a read there
        // comes back from read() as status 2.
        decoder->mapRange(0x0, kRam - 1, 0x0, kRam - 1)->connectTo(ram->pvbus_s);
        ram->setAccess(0, ~uint64_t(0), pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_MEMORY);
        gen = master->control.createTransactionGenerator();
    }
    // Copies the image into RAM as 64-bit words in host byte order. Zero words are skipped, which
    // saves most of up to 131072 bus writes but relies on untouched RAM reading as zero; tests use
    // such areas as tables full of invalid descriptors. A failed ASSERT returns from load() alone,
    // not from its caller.
    void load(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(bytes.size(), kRam);
        for (uint64_t a = 0; a < kRam; a += 8) {
            uint64_t v;
            std::memcpy(&v, &bytes[a], 8);
            if (v) {
                ASSERT_TRUE(gen->write64(a, v));
            }
        }
    }
    // A failed ASSERT in here marks the test as failed but returns from put() alone, so the
    // calling test runs on with the descriptor unwritten.
    void put(uint64_t a, uint64_t v) { ASSERT_TRUE(gen->write64(a, v)); }
    // Writes one 4-byte short descriptor by reading the 8 bytes around it and replacing one half,
    // so the neighbouring entry survives. For a = 0x88004 and v = 0x10100C02 the doubleword at
    // 0x88000 is read, shift is 32, the low half is kept and v lands in bits 63:32. The address
    // has to be a multiple of 4, since bits 1:0 are dropped.
    void put32(uint64_t a, uint32_t v) {
        uint64_t old = 0;
        ASSERT_TRUE(gen->read64(a & ~7ull, &old));
        const unsigned shift = (a & 4) ? 32 : 0;
        put(a & ~7ull, (old & ~(0xFFFFFFFFull << shift)) | (uint64_t(v) << shift));
    }
    // Returns the status the walker logs: 1 for a completed read, 2 for a failed one. The word is
    // stored before the transaction is made, so a read that fails still counts and the number of
    // words stays equal to the number of log entries. A size of 8 becomes width 3 and any other
    // size width 2, the base-2 logarithms of 8 and 4 bytes.
    int read(table_walk_t&, uint32_t word, int32_t (&)[2], uint8_t* value, uint32_t size, uint64_t pa) override {
        attributes.push_back(word);
        pv::TransactionAttributes a;
        a.attributeWord = word;
        gen->setTransactionAttributes(a);
        uint8_t status = 0;
        return gen->read(pa, size == 8 ? 3 : 2, value, false, &status) ? 1 : 2;
    }
};

// Keeps the name of each reported event in the order the walker raised it, and drops the
// arguments. Tests can then demand one report with one name. A report does not have to mean a
// failed walk: contiguous_hint_used lands in the same list although that walk succeeds.
struct recording_faults_t : FaultInfo {
    std::vector<std::string> reports;
// Defines one override that stores its own name through the # operator. The parameter types go
// through __VA_ARGS__ because they contain commas, and override makes the compiler refuse an entry
// whose signature does not match the interface.
#define REPORT(name, ...) \
    void name(__VA_ARGS__) override { reports.push_back(#name); }
    REPORT(walk_disabled, table_walk_t&, bool, uint64_t)
    REPORT(ipa_beyond_output_size, table_walk_t&, uint64_t, bool)
    REPORT(access_flag_fault, table_walk_t&)
    REPORT(contiguous_conflict, table_walk_t&, bool, bool, uint64_t)
    REPORT(stage2_device_table_fetch, table_walk_t&, table_walk_t&)
    REPORT(stage2_table_read_denied, table_walk_t&, table_walk_t&)
    REPORT(input_address_out_of_range, table_walk_t&, uint32_t, bool)
    REPORT(output_address_size_fault, table_walk_t&, uint64_t, uint32_t, uint32_t, const output_beyond_size_t&)
    REPORT(stage2_start_level_invalid, table_walk_t&, uint32_t, uint32_t)
    REPORT(table_base_beyond_output_size, table_walk_t&, uint32_t, uint32_t, uint32_t, uint32_t)
    REPORT(walk_external_abort, table_walk_t&, uint64_t, uint64_t, bool, int)
    REPORT(invalid_descriptor, table_walk_t&, uint64_t, uint64_t, bool, uint64_t)
    REPORT(level3_block_descriptor, table_walk_t&, uint64_t, uint64_t, bool, uint64_t)
    REPORT(table_address_size_fault, table_walk_t&, uint64_t, uint64_t, bool, uint64_t, uint32_t, uint32_t)
    REPORT(block_at_invalid_level, table_walk_t&, uint32_t)
    REPORT(input_size_invalid, table_walk_t&, bool)
    REPORT(contiguous_hint_used, table_walk_t&)
    REPORT(walk_log_full, table_walk_t&)
#undef REPORT
};

// Stage-1 registers as plain fields, read back at each call, so a test changes a register by
// assigning to the field between two walks. The fixed VMID of 3 shows up in the identifiers that
// Stage1ProbesAgainstTheBuilder expects. A zero sctlr means little-endian tables and a clear AFE.
struct stage1_view_t : WalkRegisterInterfaceStage1 {
    uint64_t tcr = 0, ttbr0 = 0, ttbr1 = 0, sctlr = 0;
    uint64_t TCR() override { return tcr; }
    uint64_t TTBR0() override { return ttbr0; }
    uint64_t TTBR1() override { return ttbr1; }
    uint64_t SCTLR() override { return sctlr; }
    uint32_t VMID() override { return 3; }
    bool ttb0_non_secure() override { return ttb0_ns; }
    // The range's own security answer. The tests that set it also set
    // features.per_range_walk_security, and put both back before they go on with ordinary walks.
    bool ttb0_ns = false;
};
// Stage-2 registers as plain fields. Bit 0 of control turns stage 2 on, so a stage-1 walk has its
// table addresses translated only with that bit and features.nesting both set. Bit 2 makes the
// walker refuse a stage-1 table that stage 2 maps as Device memory.
struct stage2_view_t : WalkRegisterInterfaceStage2 {
    uint64_t vtcr = 0, vttbr = 0;
    uint32_t control = 0;
    uint64_t VTCR() override { return vtcr; }
    uint64_t VTTBR() override { return vttbr; }
    uint32_t stage2_control() override { return control; }
};
// Gives constant answers for the choices left to the implementation, so that they cannot vary
// between two walks that a test compares. The set-up memo test derives from it to count how often
// the reserved-SH question is asked.
struct no_hooks_t : MemoryAttributeImpDefPageWalkAttributes {
    ACE::adomain_t shareability_for_reserved_sh() override { return ACE::NonShareable; }
    full_attr_t inner_type_for_cacheable_walk() override { return 0; }
    ACE::adomain_t shareability_for_shareable_walk() override { return ACE::NonShareable; }
};

// TCR_EL1 for a 4 KiB TTBR0 range: T0SZ, inner and outer write-back, inner shareable, IPS.
uint64_t tcr(uint32_t t0sz, uint32_t ips = 5) { return t0sz | (1u << 8) | (1u << 10) | (3u << 12) | (uint64_t(ips) << 32); }
// VTCR for 4 KiB stage 2: T0SZ, SL0, PS 48 bits.
uint64_t vtcr(uint32_t t0sz, uint32_t sl0) { return t0sz | (sl0 << 6) | (1u << 8) | (1u << 10) | (3u << 12) | (5u << 16); }

// Common set-up of the walk tests. GoogleTest builds a new fixture for each TEST_F, so RAM,
// registers and features start afresh there, but inside one test every change stays in force for
// the walks after it. That is why several tests put feature fields back half-way.
struct Walker : ::testing::Test {
    bus_memory_t memory;
    stage1_view_t s1;
    stage2_view_t s2;
    no_hooks_t hooks;
    // Owned here while features.impdef holds a raw pointer to it. Being declared before features,
    // it is destroyed after it.
    std::unique_ptr<MemoryAttributeImpDef> impdef = create_smmuv3_memory_attribute_impdef();
    WalkFeatures features;
    // Holds raw pointers to the register views and to the feature record. A test may point one at
    // a local object, but then has to point it elsewhere before any walk that outlives that
    // object.
    walk_interfaces_t itf;
    std::vector<std::string> probes;
    // Addresses of the builder's root tables: stage 1 alone, stage 2, and stage 1 with its tables
    // behind stage 2. They come from the roots line of probes.txt.
    uint64_t s1_root = 0, s2_root = 0, nested_root = 0;

    // Builds the tables for this one test: runs the python builder, loads its image into RAM and
    // reads its probe list. If a fatal assertion fails in here, also inside memory.load(),
    // GoogleTest does not run the test body.
    void SetUp() override {
        features.walk_attributes = &hooks;
        features.impdef = impdef.get();
        itf.features = &features;
        itf.stage1 = &s1;
        itf.stage2 = &s2;
        // The process id keeps test processes that run at the same time out of each other's files.
        // Tests of one process run one after another and can reuse the name, as each removes its
        // directory at the end of its set-up.
        const std::string dir = ::testing::TempDir() + "/smmu_walk_tables." + std::to_string(::getpid());
        const std::string cmd = "python3 " + vp_testing::sourceDir() + "/devices/smmu/walk/tests/make_walk_tables.py " + dir;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        memory.load(dir + "/image.bin");
        std::ifstream p(dir + "/probes.txt");
        // One line starts with roots and carries three hexadecimal addresses. The other lines are
        // kept whole and in file order, because what follows the outcome field depends on the kind
        // of probe and on that outcome.
        for (std::string line; std::getline(p, line);) {
            if (line.rfind("roots", 0) == 0)
                std::sscanf(line.c_str(), "roots %lx %lx %lx", &s1_root, &s2_root, &nested_root);
            else
                probes.push_back(line);
        }
        // Several tests loop over the probes and skip the lines that are not theirs. With an empty
        // list such a loop would check nothing and still pass.
        ASSERT_FALSE(probes.empty());
        // Both files have to go before the directory, since rmdir only removes an empty one. When
        // the builder fails or yields no probes, the assertions above return earlier and leave the
        // output on disk for inspection.
        std::remove((dir + "/image.bin").c_str());
        std::remove((dir + "/probes.txt").c_str());
        ::rmdir(dir.c_str());
    }
    // Runs one 64-bit-format walk through the bus memory and returns 1 for a translation, 0 for a
    // fault. Type 1 walks stage 1, type 2 stage 2 and type 3 the Secure IPA space of stage 2. The
    // table_walk_t is new each time, but what the features remember between walks is not reset.
    // The log belongs to the caller, who may hand in one that is already partly filled.
    int walk(int type, uint64_t input, walk_result_t& r, walk_log_t& log, recording_faults_t& f,
             uint32_t regime = table_walk_t::el1, bool ns = true) {
        // Without this the words of earlier walks would shift the pairing of words and log
        // entries.
        memory.attributes.clear();
        table_walk_t w;
        return w.walk_64bit_format_table(f, log, r, type, regime, ns, input, itf, memory);
    }
    // The input of the first probe of `kind` ("s1", "nested") whose walk succeeds.
    uint64_t first_good_probe(const std::string& kind) const {
        // A probe line starts with its kind, a hexadecimal input and its outcome. When none fits,
        // the failure is recorded with ADD_FAILURE and 0 is returned, because the fatal ASSERT
        // macros cannot be used in a function that returns a value.
        for (const std::string& line : probes) {
            std::istringstream in(line);
            std::string what, outcome;
            uint64_t input = 0;
            in >> what >> std::hex >> input >> outcome;
            if (what == kind && outcome == "ok")
                return input;
        }
        ADD_FAILURE() << "no good " << kind << " probe";
        return 0;
    }
    // Every read carried the bus word of the attributes its log entry holds: the walker keeps
    // the last attributes' word, and a change of them (stage, NSTable) must not reuse it.
    void expect_words_follow_the_log(const walk_log_t& log) {
        // Fatal on purpose, since the loop indexes both lists with the log's count. It holds for
        // walks started through walk(), which clears the words first. It is no check for walks
        // with the fetch-word hook, whose bus word differs from the logged attributes.
        ASSERT_EQ(memory.attributes.size(), log.count);
        for (uint32_t i = 0; i < log.count; ++i) {
            uint32_t word = 0;
            combine_memory_attribute_flags(log.entries[i].fetch_attributes, word, true);
            EXPECT_EQ(memory.attributes[i], word) << "read " << i;
        }
    }
};

TEST_F(Walker, Stage1ProbesAgainstTheBuilder) {
    s1.tcr = tcr(16, 2);  // 40-bit output size
    // The ASID 0x42 sits in TTBR bits 63:48. The expected identifier below nevertheless has 0 in
    // the ASID's place, because the leaves have nG clear and a global entry does not carry an
    // ASID.
    s1.ttbr0 = s1_root | (uint64_t(0x42) << 48);
    int checked = 0;
    for (const std::string& line : probes) {
        std::istringstream in(line);
        std::string what, outcome;
        uint64_t va = 0;
        in >> what >> std::hex >> va >> outcome;
        if (what != "s1")
            continue;
        SCOPED_TRACE(line);
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        const int ok = walk(1, va, r, log, f);
        if (outcome == "ok") {
            uint64_t pa = 0;
            unsigned level = 0, denied = 0;
            in >> std::hex >> pa >> level >> denied;
            ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
            EXPECT_TRUE(f.reports.empty());
            // output_lo is the output address that belongs to usable_lo, so adding the input's
            // distance from usable_lo gives its translation whatever the leaf's size. The same
            // formula therefore serves pages and blocks.
            EXPECT_EQ(r.output_lo + (va - r.usable_lo), pa);
            EXPECT_EQ(r.level, level);
            EXPECT_EQ(r.permissions.denied, denied);
            EXPECT_EQ(r.identifier, ptid::make(ptid::ns_global, 0, 3)) << "nG clear: global, with the VMID";
            // T0SZ 16 with 4 KiB pages starts at level 0, so the count is level + 1: a page at
            // level 3 takes 4 reads, a block at level 2 takes 3 and one at level 1 takes 2.
            EXPECT_EQ(log.count, 4 - (3 - level)) << "one read per level from the start";
            EXPECT_TRUE(log.entries[log.count - 1].leaf);
        } else {
            std::string name;
            in >> name;
            EXPECT_EQ(ok, 0);
            ASSERT_EQ(f.reports.size(), 1u) << "exactly one report";
            EXPECT_EQ(f.reports[0], name);
            // After a fault the result has to hold its defaults, with nothing left over from
            // descriptors the walk had already accepted.
            EXPECT_EQ(r.identifier, 0u);
            EXPECT_EQ(r.attributes.w0, 0xc400ffffu) << "the faulting default";
        }
        ++checked;
    }
    // Pins the number of stage-1 probes, so that a builder which drops or renames some cannot make
    // the test pass with less coverage. It has to be changed together with the builder's list.
    EXPECT_EQ(checked, 14);
}

// An accessor may hand back the bytes it read with a failed status (a poisoned line): the log
// keeps no value for that read, and the walk reports the abort.
TEST_F(Walker, AFailedReadLogsNoValueWhateverTheAccessorWrote) {
    // Wraps the bus memory to fail the read at one chosen level. The real read is made first, so
    // the descriptor's bytes are already in the value buffer when the status is turned into 2.
    // That is the case under test: a walker that logged the buffer without looking at the status
    // would show a value here.
    struct poisoning_t : PageTableMemoryAccessor {
        bus_memory_t& ram;
        uint32_t poisoned_level = 0;
        explicit poisoning_t(bus_memory_t& m) : ram(m) {}
        int read(table_walk_t& w, uint32_t word, int32_t (&detail)[2], uint8_t* value, uint32_t size,
                 uint64_t pa) override {
            const int status = ram.read(w, word, detail, value, size, pa);
            return w.level == poisoned_level ? 2 : status;
        }
    } poisoning(memory);
    s1.tcr = tcr(16);
    s1.ttbr0 = s1_root;
    const uint64_t va = first_good_probe("s1");
    // Level 0 fails the very first read. Level 2 fails after two good ones, so the log then has 3
    // entries: the failed one at index 2 and, before it, entries that must still hold their
    // values.
    for (uint32_t level : {0u, 2u}) {
        SCOPED_TRACE(level);
        poisoning.poisoned_level = level;
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        // Started by hand rather than through walk(), which would pass the plain bus memory as
        // accessor.
        table_walk_t w;
        EXPECT_EQ(w.walk_64bit_format_table(f, log, r, 1, table_walk_t::el1, true, va, itf, poisoning), 0);
        EXPECT_EQ(f.reports, std::vector<std::string>{"walk_external_abort"});
        ASSERT_EQ(log.count, level + 1);
        EXPECT_EQ(log.entries[level].status, 2);
        EXPECT_EQ(log.entries[level].value, 0u);
        if (level) {
            EXPECT_NE(log.entries[0].value, 0u) << "the reads before it keep theirs";
        }
    }
}

// The input size is 64 - T0SZ. Of it, 12 bits are the page offset and each level resolves up to 9
// more. T0SZ 16 leaves 36 bits, so four levels from level 0; T0SZ 25 leaves 27, three levels from
// 1; T0SZ 33 leaves 19, still three levels; T0SZ 34 leaves 18, two levels from 2; T0SZ 43 leaves
// 9, level 3 alone. Sizes below 25 bits need small_tables, hence the two outcomes for T0SZ 40 and
// 43.
TEST_F(Walker, StartLevelsFollowTheInputSize) {
    struct Row {
        uint32_t t0sz;
        bool small_tables;
        int start_level;  // -1: input_size_invalid
    } rows[] = {{16, false, 0}, {25, false, 1}, {33, false, 1}, {34, false, 2}, {40, false, -1}, {40, true, 2}, {43, false, -1},
                {43, true, 3}};
    for (const Row& row : rows) {
        features.small_tables = row.small_tables;
        s1.tcr = tcr(row.t0sz);
        s1.ttbr0 = 0x40000;  // zeroed RAM: the first read finds an invalid descriptor
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        EXPECT_EQ(walk(1, 0, r, log, f), 0);
        ASSERT_EQ(f.reports.size(), 1u);
        if (row.start_level < 0) {
            EXPECT_EQ(f.reports[0], "input_size_invalid") << row.t0sz;
        } else {
            EXPECT_EQ(f.reports[0], "invalid_descriptor") << row.t0sz;
            // The walk stops at its first descriptor, so the single log entry tells the start
            // level without any table having to be built.
            ASSERT_EQ(log.count, 1u);
            EXPECT_EQ(log.entries[0].level(), uint32_t(row.start_level)) << "T0SZ " << row.t0sz;
        }
    }
}

// Stage 2 may join up to 16 tables at its start level, which adds 4 index bits to the usual 9. SL0
// 0 starts at level 2, which resolves bits from 21 up, so it takes from 22 bits (one index bit) to
// 34 bits (thirteen). SL0 1 starts at level 1, from bit 30, and takes 31 to 43. The rows sit on
// both sides of each limit.
TEST_F(Walker, Stage2StartLevelWindows) {
    struct Row {
        uint32_t size, sl0;
        bool accepted;
    } rows[] = {{21, 0, false}, {22, 0, true}, {34, 0, true}, {35, 0, false}, {40, 0, false},
                {30, 1, false}, {31, 1, true},  {43, 1, true},  {44, 1, false}};
    features.capable_52bit = features.small_tables = true;  // input sizes below 25 are walkable
    for (const Row& row : rows) {
        s2.vtcr = vtcr(64 - row.size, row.sl0);
        s2.vttbr = 0x40000;
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        EXPECT_EQ(walk(2, 0, r, log, f), 0);
        ASSERT_EQ(f.reports.size(), 1u);
        // No row translates, so the report is what tells them apart. An accepted start level gets
        // as far as reading the zeroed table, while a refused one is reported before the walk
        // proper.
        EXPECT_EQ(f.reports[0], row.accepted ? "invalid_descriptor" : "stage2_start_level_invalid")
            << "size " << row.size << " SL0 " << row.sl0;
    }
}

// The upper range is chosen by input bit 55 when the top byte is ignored. The same tables serve as
// in the lower range, because bits 47:0 of the input, which give the indices, are unchanged.
TEST_F(Walker, TopByteIgnoreAndTheUpperRange) {
    s1.tcr = tcr(16) | (16ull << 16) | (2ull << 30) | (1ull << 38);  // T1SZ 16, TG1 4 KiB, TBI1
    s1.ttbr1 = s1_root;
    const uint64_t va = 0x0000123456700123ull | 0xFFFF000000000000ull;  // the same indices from the upper range
    walk_result_t r;
    walk_log_t log;
    recording_faults_t f;
    // The input becomes 0x12FF123456700123. Bits 55:48 are still all ones and only the top byte
    // carries the tag 0x12, so the address belongs to the upper range if and only if TBI1 lets
    // that byte be ignored.
    EXPECT_EQ(walk(1, (va & ~0xFF00000000000000ull) | 0x1200000000000000ull | (1ull << 55), r, log, f), 1)
        << (f.reports.empty() ? "" : f.reports[0]);
    EXPECT_EQ(r.tbi, 1);
    EXPECT_EQ(r.ttb1, 1);
    EXPECT_EQ(r.allowed_lo, 0xFFFF000000000000ull);
    recording_faults_t g;
    // Clears TBI1 and nothing else, so the refusal that follows can only be due to the tag.
    s1.tcr &= ~(1ull << 38);
    EXPECT_EQ(walk(1, (va & ~0xFF00000000000000ull) | 0x1200000000000000ull | (1ull << 55), r, log, g), 0);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_EQ(g.reports[0], "input_address_out_of_range") << "without TBI1 the top byte must be all ones";
    // The untagged address still walks with TBI1 clear, which shows that the range itself was not
    // lost with the bit. It gets an empty log, as the earlier one already holds entries.
    recording_faults_t h;
    walk_log_t log2;
    EXPECT_EQ(walk(1, va, r, log2, h), 1);
}

// VTCR with SL0 2 starts stage 2 at level 0, so each of the four stage-1 descriptors costs four
// stage-2 reads and then its own, 20 in all. In the log entries 5i to 5i + 3 are the stage-2 walk
// for stage-1 level i, and entry 5i + 4 is the stage-1 read.
TEST_F(Walker, NestedWalkTranslatesEveryTableAddress) {
    features.nesting = true;
    s1.tcr = tcr(16);
    s1.ttbr0 = nested_root;
    s2.vtcr = vtcr(16, 2);
    s2.vttbr = s2_root;
    s2.control = 1;
    for (const std::string& line : probes) {
        if (line.rfind("nested", 0) != 0)
            continue;
        std::istringstream in(line);
        std::string what, outcome;
        uint64_t va = 0, pa = 0;
        // The builder writes this count in decimal after hexadecimal addresses, so the stream has
        // to switch base before it; read as hexadecimal, 20 would become 32. The outcome is read
        // but not tested: every nested line is expected to translate.
        unsigned entries = 0;
        in >> what >> std::hex >> va >> outcome >> pa >> std::dec >> entries;
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        ASSERT_EQ(walk(1, va, r, log, f), 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(r.output_lo + (va - r.usable_lo), pa);
        EXPECT_EQ(log.count, entries) << "four stage-2 reads before each stage-1 read";
        for (uint32_t i = 0; i < log.count; ++i)
            EXPECT_EQ(log.entries[i].stage(), i % 5 == 4 ? 1u : 2u) << i;
        // Entry 0 belongs to the stage-2 walk for the level-0 descriptor and entry 15 to the one
        // for level 3, as 15 / 5 is 3. Entry 4 is a stage-1 read, which serves no other walk and
        // holds 255.
        EXPECT_EQ(log.entries[0].parent_level, 0) << "the nested walk names the stage-1 level it serves";
        EXPECT_EQ(log.entries[15].parent_level, 3);
        EXPECT_EQ(log.entries[4].parent_level, 255);
        // Positions 5i + 3, the last read of each stage-2 walk.
        for (uint32_t leaf : {3u, 8u, 13u, 18u}) {
            EXPECT_TRUE(log.entries[leaf].leaf);
            EXPECT_TRUE(log.entries[leaf].stage2_writable) << "S2AP read-write";
        }
        // The last stage-2 input is the IPA of the level-3 descriptor. It equals the address in
        // the log only because of the one-to-one map; with another map these two would differ by
        // design.
        EXPECT_EQ(log.last_nested_stage2_input, log.entries[19].address) << "stage 2 maps the tables one to one";
        expect_words_follow_the_log(log);
    }
}

// The EL2&0 host regime's table reads pass stage 2 as EL1&0's do; only the EL2 and EL3
// regimes read their tables untranslated.
TEST_F(Walker, TheEl20RegimeNestsItsTableReadsLikeEl10) {
    // Both regimes use the same registers and the same input, so the regime argument is the one
    // difference between the two walks.
    features.nesting = true;
    s1.tcr = tcr(16);
    s1.ttbr0 = nested_root;
    s2.vtcr = vtcr(16, 2);
    s2.vttbr = s2_root;
    s2.control = 1;
    const uint64_t va = first_good_probe("nested");
    walk_result_t el10, el20;
    walk_log_t el10_log, el20_log;
    recording_faults_t el10_faults, el20_faults;
    ASSERT_EQ(walk(1, va, el10, el10_log, el10_faults, table_walk_t::el1), 1);
    ASSERT_EQ(walk(1, va, el20, el20_log, el20_faults, table_walk_t::el20), 1)
        << (el20_faults.reports.empty() ? "" : el20_faults.reports[0]);
    EXPECT_EQ(el20_log.count, el10_log.count) << "four stage-2 reads before each stage-1 read";
    // Equal counts alone would not prove that the reads were nested in the same way, so stage and
    // address are compared read by read.
    for (uint32_t i = 0; i < el20_log.count; ++i) {
        EXPECT_EQ(el20_log.entries[i].stage(), el10_log.entries[i].stage()) << i;
        EXPECT_EQ(el20_log.entries[i].address, el10_log.entries[i].address) << i;
    }
    EXPECT_EQ(el20.output_lo, el10.output_lo);
}

// Shows two ways in which a nested walk ends before it has read a single stage-1 descriptor. The
// table at 0x50000 has index 0 at stage-2 levels 0 to 2, so one chain of four tables is enough to
// map it.
TEST_F(Walker, Stage2DeviceTablesAndTheLogLimit) {
    // Stage 2 maps the stage-1 table page with a Device MemAttr; S2PTW refuses it.
    const uint64_t s2l0 = 0x40000, s2l1 = 0x41000, s2l2 = 0x42000, s2l3 = 0x43000, s1t = 0x50000;
    memory.put(s2l0, s2l1 | 3);
    memory.put(s2l1, s2l2 | 3);
    memory.put(s2l2, s2l3 | 3);
    // The index is 0x50000 >> 12 = 0x50, so the entry lies at 0x43280. Bit 10 is the access flag
    // and bits 7:6 allow reads and writes, which leaves the memory type as the only ground for a
    // refusal.
    memory.put(s2l3 + 8 * (s1t >> 12 & 0x1FF), s1t | 3 | (1u << 10) | (3u << 6) | (1u << 2));  // MemAttr 1: Device
    features.nesting = true;
    s1.tcr = tcr(16);
    s1.ttbr0 = s1t;
    s2.vtcr = vtcr(16, 2);
    s2.vttbr = s2l0;
    s2.control = 1 | 4;
    walk_result_t r;
    walk_log_t log;
    recording_faults_t f;
    EXPECT_EQ(walk(1, 0x1000, r, log, f), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "stage2_device_table_fetch");
    // Without bit 2 the Device mapping is accepted, so the second walk is not stopped by it and
    // can run into the full log.
    s2.control = 1;
    recording_faults_t g;
    walk_log_t full;
    // Pretends that all but two entries are used. The stage-2 reads at levels 0 and 1 fill them,
    // and the read at level 2 finds no room. The count must then stand exactly at the capacity.
    full.count = walk_log_t::kCapacity - 2;
    EXPECT_EQ(walk(1, 0x1000, r, full, g), 0);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_EQ(g.reports[0], "walk_log_full") << "the 26th read fails the walk instead of overrunning the log";
    EXPECT_EQ(full.count, walk_log_t::kCapacity);
}

// Combines two features in one walk: descriptors stored with their bytes reversed, and a leaf
// whose access flag is clear. The walk only succeeds if the walker swaps what it reads and may
// treat the flag as updated by hardware.
TEST_F(Walker, AccessFlagHardwareUpdateAndBigEndianTables) {
    const uint64_t l0 = 0x60000, l1 = 0x61000, l2 = 0x62000, l3 = 0x63000;
    auto be = [](uint64_t v) { return __builtin_bswap64(v); };
    memory.put(l0, be(l1 | 3));
    memory.put(l1, be(l2 | 3));
    memory.put(l2, be(l3 | 3));
    // Entry 1 of the level-3 table, for input 0x1000. Before the swap the descriptor is
    // 0xD0000043, in which bit 10, the access flag, is 0.
    memory.put(l3 + 8, be(0xD0000000 | 3 | (1u << 6)));  // AF clear, AP RW both
    s1.tcr = tcr(16) | (1ull << 39);  // HA
    s1.ttbr0 = l0;
    s1.sctlr = 1u << 4;                // EE in the compact layout
    // Both are needed: HA set in TCR and an owner that supports the update. The second walk below
    // keeps HA set and clears only this field, and it faults.
    features.hw_access_flag = true;
    walk_result_t r;
    walk_log_t log;
    recording_faults_t f;
    ASSERT_EQ(walk(1, 0x1000, r, log, f), 1) << (f.reports.empty() ? "" : f.reports[0]);
    EXPECT_EQ(log.entries[3].value, 0xD0000000u | 3 | (1u << 6)) << "the log holds the swapped value";
    // The update is noted in the log entry and not made in memory. The second walk shows it: it
    // finds the flag still clear in the same descriptor.
    EXPECT_EQ(log.entries[3].af_update, discretionary_mandatory::discretionary);
    features.hw_access_flag = false;
    recording_faults_t g;
    walk_log_t log2;
    EXPECT_EQ(walk(1, 0x1000, r, log2, g), 0);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_EQ(g.reports[0], "access_flag_fault");
}

} // namespace

namespace {

// Two independent cases share this test: a contiguous page below an NSTable descriptor, then a
// level-1 block with 16 KiB pages.
TEST_F(Walker, ContiguousHintsNsTableAndBlockLevels) {
    const uint64_t l0 = 0x70000, l1 = 0x71000, l2 = 0x72000, l3 = 0x73000;
    memory.put(l0, l1 | 3 | (1ull << 63));  // NSTable
    memory.put(l1, l2 | 3);
    memory.put(l2, l3 | 3);
    // A contiguous page at input 0x1000 whose output bits 15:12 (0x5) differ from the input's (0x1).
    memory.put(l3 + 8, 0xE0005000 | 3 | (1u << 10) | (1ull << 52) | (1u << 6));
    s1.tcr = tcr(16);
    s1.ttbr0 = l0;
    walk_result_t r;
    walk_log_t log;
    recording_faults_t f;
    ASSERT_EQ(walk(1, 0x1000, r, log, f, table_walk_t::el1, false), 1);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "contiguous_hint_used");
    EXPECT_EQ(r.contiguous_size, 0) << "no policy: the entry stands for its page only";
    EXPECT_TRUE(r.unpredictable & walk_result_t::contig_as_inconsistent);
    // The leaf has nG clear, which for a walk that stayed Secure gives a global entry. Here only
    // the NSTable bit at level 0 turns that into an entry tagged with its ASID.
    EXPECT_EQ(ptid::kind_of(r.identifier), uint32_t(ptid::s_asid))
        << "a Secure stream's walk that NSTable made non-secure is never global";
    EXPECT_TRUE(r.attributes.non_secure());
    // The level-0 descriptor carries the NSTable bit and so had to be read before it could take
    // effect. The reads from level 1 on are the ones it changes.
    EXPECT_FALSE(log.entries[0].fetch_attributes.non_secure);
    EXPECT_TRUE(log.entries[1].fetch_attributes.non_secure) << "NSTable turns the later reads non-secure";
    expect_words_follow_the_log(log);

    // 16 KiB granule: a block at level 1 is refused.
    const uint64_t g0 = 0x74000, g1 = 0x78000;
    // Tables of 16 KiB have to be 0x4000-aligned, as 0x74000 and 0x78000 are. A 48-bit input
    // starts at level 0 with bit 47 as its whole index, so input 0 goes through entry 0 of both
    // tables and meets the block at level 1. With this page size blocks exist at level 2.
    memory.put(g0, g1 | 3);
    memory.put(g1, 0x40000000 | 1 | (1u << 10));
    s1.tcr = 16 | (2ull << 14) | (5ull << 32);  // T0SZ 16, TG0 16 KiB
    s1.ttbr0 = g0;
    recording_faults_t g;
    walk_log_t log2;
    EXPECT_EQ(walk(1, 0, r, log2, g), 0);
    ASSERT_EQ(g.reports.size(), 1u);
    EXPECT_EQ(g.reports[0], "block_at_invalid_level");
}

// The contiguous decision hears out-of-range twice for the 64-bit format and once for the 32-bit
// long-descriptor format, whose extra flag stays clear.
TEST_F(Walker, ContiguousDecisionExtraFlagIsTheSixtyFourBitFormats) {
    // A feature record of its own that notes each question about the contiguous bit and answers 0.
    // Since it stands in for the fixture's record, it needs the pointers that SetUp stored in that
    // one, and small_tables for the 24-bit range of the first walk.
    struct asking_t : WalkFeatures {
        std::vector<std::pair<bool, bool>> asked;  // out of range, extra
        int contiguous_hint(table_walk_t&, bool, bool out_of_range, uint64_t, uint64_t*, uint32_t, bool extra) override {
            asked.emplace_back(out_of_range, extra);
            return 0;
        }
    } asking;
    asking.walk_attributes = &hooks;
    asking.impdef = impdef.get();
    asking.small_tables = true;
    // Points at a local object, so it is set back to the fixture's record once both walks are
    // done.
    itf.features = &asking;
    const uint64_t t0 = 0x5C000, t1 = 0x5D000;
    const uint64_t block = 1 | (1u << 10) | (1ull << 52);
    // 64-bit: T0SZ 40 (24-bit input) starts at level 2, whose 2 MiB blocks need 25 bits for 16.
    memory.put(t0, 0x40000000 | block);
    // Sixteen 2 MiB blocks span 32 MiB, or 25 bits, and the input has 24, so the group reaches
    // beyond the range. In the second walk sixteen 1 GiB blocks span 16 GiB, or 34 bits, of a
    // 32-bit input.
    s1.tcr = tcr(40);
    s1.ttbr0 = t0;
    walk_result_t r;
    walk_log_t log;
    recording_faults_t f;
    ASSERT_EQ(walk(1, 0x123, r, log, f), 1) << (f.reports.empty() ? "" : f.reports[0]);
    // 32-bit long descriptor: T0SZ 0 (32-bit input) has 1 GiB blocks at level 1, 34 bits for 16.
    memory.put(t1, 0x40000000 | block);
    s1.tcr = (1u << 8) | (1u << 10) | (3u << 12);
    s1.ttbr0 = t1;
    walk_result_t r32;
    walk_log_t log32;
    recording_faults_t f32;
    table_walk_t w;
    ASSERT_EQ(w.walk_32bit_long_descriptor_table(f32, log32, r32, 1, table_walk_t::el1, true, 0x123, itf, memory), 1);
    itf.features = &features;
    // The pairs are in the order of the two walks. Both say that the group is out of range; the
    // second member is what tells the formats apart.
    const std::vector<std::pair<bool, bool>> expected{{true, true}, {true, false}};
    EXPECT_EQ(asking.asked, expected);
}

// A Secure stream whose walk starts non-secure (the range's own security answer) reads tables
// Non-secure software may own, as one that NSTable turned does: its leaves are never global.
TEST_F(Walker, SecureWalksThatStartNonSecureAreNeverGlobal) {
    // Lets each row choose with which security the TTBR0 range starts, independently of the
    // security of the stream.
    struct ranged_view_t : stage1_view_t {
        bool ns0 = false;
        bool ttb0_non_secure() override { return ns0; }
    } v;
    const uint64_t t0 = 0x7C000, t1 = 0x7D000, t2 = 0x7E000, t3 = 0x7F000;
    // Each row gives the stream's security, whether the owner has Secure EL2, and how the range
    // starts, with the kind of identifier expected. A Secure stream that starts Non-secure gets an
    // ASID-tagged kind, while a Secure start or a Non-secure stream stays global for EL1. In the
    // EL2&0 regime sel2 decides between the Secure and the ordinary hypervisor kinds.
    const struct {
        bool long32;
        uint32_t regime;
        bool secure, sel2, starts_ns;
        ptid::kind_t kind;
    } rows[] = {
        {false, table_walk_t::el1, true, false, true, ptid::s_asid},
        {false, table_walk_t::el1, true, false, false, ptid::s_global},
        {false, table_walk_t::el1, false, false, true, ptid::ns_global},
        {false, table_walk_t::el20, true, true, true, ptid::s_hyp_asid},
        {false, table_walk_t::el20, true, false, true, ptid::hyp_asid},
        {false, table_walk_t::el20, true, true, false, ptid::s_hyp},
        {true, table_walk_t::el1, true, false, true, ptid::s_asid},
        {true, table_walk_t::el1, true, false, false, ptid::s_global},
    };
    // With nG clear the leaf itself asks for a global entry, so an ASID-tagged result can only
    // come from the way the walk started.
    const uint64_t leaf = 3 | (1u << 10) | (1u << 6);  // nG clear
    // Without this the range's own security answer would not take part in the walk.
    features.per_range_walk_security = 1;
    itf.stage1 = &v;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << (r.long32 ? "long32" : "v8") << " regime " << r.regime << " secure "
                                          << r.secure << " sel2 " << r.sel2 << " starts ns " << r.starts_ns);
        features.sel2 = r.sel2;
        v.ns0 = r.starts_ns;
        v.ttbr0 = t0 | (0x5ull << 48);
        walk_result_t res;
        walk_log_t log;
        recording_faults_t f;
        table_walk_t w;
        int ok;
        if (r.long32) {
            // The tables are written anew for each row because the formats share the pages but not
            // the levels. A 32-bit input starts at level 1, which makes t2 the page table here,
            // whereas in the 64-bit format t2 is the level-2 table and t3 holds the page. Input
            // 0x1123 uses entry 1 of the last table in both.
            memory.put(t0, t1 | 3);
            memory.put(t1, t2 | 3);
            memory.put(t2 + 8, 0x70000000 | leaf);
            v.tcr = (1u << 8) | (1u << 10) | (3u << 12);
            ok = w.walk_32bit_long_descriptor_table(f, log, res, 1, r.regime, !r.secure, 0x1123, itf, memory);
        } else {
            memory.put(t0, t1 | 3);
            memory.put(t1, t2 | 3);
            memory.put(t2, t3 | 3);
            memory.put(t3 + 8, 0xD0000000 | leaf);
            // Bit 36 selects 16-bit ASIDs.
            v.tcr = tcr(16) | (1ull << 36);
            ok = w.walk_64bit_format_table(f, log, res, 1, r.regime, !r.secure, 0x1123, itf, memory);
        }
        ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(ptid::kind_of(res.identifier), uint32_t(r.kind));
    }
    // The view is a local object, so the fixture's own goes back in its place before the test
    // ends.
    itf.stage1 = &s1;
    features.per_range_walk_security = 0;
    features.sel2 = false;
}

// The owner hears what overflowed: the offending output bits, the walk's security and the block
// size, or for the table base the output sizes and the bits below the start level.
TEST_F(Walker, AddressSizeFaultsCarryTheirDetail) {
    // Calls the recording base first, so that the names are still collected, and then keeps the
    // arguments of the address-size reports. A fault of another kind would leave these fields at
    // zero.
    struct faults_t : recording_faults_t {
        uint64_t output = 0;
        uint32_t ps = 0, oas = 0, oas_again = 0, below = 0;
        output_beyond_size_t beyond;
        void output_address_size_fault(table_walk_t& w, uint64_t o, uint32_t p, uint32_t a,
                                       const output_beyond_size_t& b) override {
            recording_faults_t::output_address_size_fault(w, o, p, a, b);
            output = o, ps = p, oas = a, beyond = b;
        }
        void table_base_beyond_output_size(table_walk_t& w, uint32_t p, uint32_t a, uint32_t a2, uint32_t b) override {
            recording_faults_t::table_base_beyond_output_size(w, p, a, a2, b);
            ps = p, oas = a, oas_again = a2, below = b;
        }
        void table_address_size_fault(table_walk_t& w, uint64_t ad, uint64_t pa, bool ns, uint64_t d, uint32_t p,
                                      uint32_t a) override {
            recording_faults_t::table_address_size_fault(w, ad, pa, ns, d, p, a);
            ps = p, oas = a;
        }
    };
    const uint64_t l0 = 0xA0000, l1 = 0xA1000, l2 = 0xA2000, l3 = 0xA3000;
    memory.put(l0, l1 | 3);
    memory.put(l1, l2 | 3);
    memory.put(l2, l3 | 3);
    // Entry 1 of the level-2 table covers inputs 0x200000 to 0x3FFFFF. Input 0x200123 would become
    // 0x100200123, one bit more than a 32-bit output size allows.
    memory.put(l2 + 8, 0x100000000ull | 0x200000 | 1 | (1u << 10));  // level-2 block at 4 GiB + 2 MiB
    memory.put(l3, 0x100005000ull | 3 | (1u << 10));                  // page at 4 GiB + 0x5000
    // The reported output includes the offset inside the block, as the second row shows. The third
    // row repeats the first one for a Secure stream, which must change nothing but the secure
    // flag.
    const struct {
        uint64_t input;
        bool ns;
        uint64_t output, block;
    } rows[] = {
        {0x0, true, 0x100005000ull, 0x1000},
        {0x200123, true, 0x100200123ull, 0x200000},
        {0x0, false, 0x100005000ull, 0x1000},
    };
    s1.tcr = tcr(16, 0);  // 32-bit output size
    s1.ttbr0 = l0;
    for (const auto& row : rows) {
        walk_result_t r;
        walk_log_t log;
        faults_t f;
        EXPECT_EQ(walk(1, row.input, r, log, f, table_walk_t::el1, row.ns), 0);
        ASSERT_EQ(f.reports, std::vector<std::string>{"output_address_size_fault"});
        EXPECT_EQ(f.output, row.output);
        EXPECT_EQ(f.ps, 32u);
        EXPECT_EQ(f.oas, 48u);
        // Just the bits at or above the output size: of 0x100005000, bit 32 is beyond 32 bits and
        // 0x5000 is not.
        EXPECT_EQ(f.beyond.high_bits, 0x100000000ull) << std::hex << row.input;
        EXPECT_EQ(f.beyond.secure, !row.ns);
        EXPECT_EQ(f.beyond.block_size, row.block);
    }
    // A base at 1 TiB under a 40-bit output size; T0SZ 16 starts at level 0 (27 bits below it),
    // T0SZ 34 at level 2 (9 bits).
    for (const auto& [t0sz, below] : {std::pair<uint32_t, uint32_t>{16, 27}, {34, 9}}) {
        s1.tcr = tcr(t0sz, 2);
        // Bit 40 is the first one that a 40-bit output size does not cover, so the base is refused
        // before any table is read.
        s1.ttbr0 = 1ull << 40;
        walk_result_t r;
        walk_log_t log;
        faults_t f;
        EXPECT_EQ(walk(1, 0, r, log, f), 0);
        ASSERT_EQ(f.reports, std::vector<std::string>{"table_base_beyond_output_size"});
        EXPECT_EQ(f.ps, 40u);
        EXPECT_EQ(f.oas, 48u);
        EXPECT_EQ(f.oas_again, 48u);
        // Nine index bits for each level below the start: three levels below level 0 give 27 and
        // one below level 2 gives 9.
        EXPECT_EQ(f.below, below) << t0sz;
    }
    // The PS size is reported as decoded, also where a smaller OAS is what the walk checked.
    features.oas = 40;
    s1.tcr = tcr(16, 5);  // 48-bit output size
    for (const bool base_beyond : {true, false}) {
        SCOPED_TRACE(base_beyond ? "table base" : "table descriptor");
        s1.ttbr0 = base_beyond ? 1ull << 41 : l0;
        // For the second pass the bad address moves from the register into the level-0 descriptor,
        // while the register gets a valid base again. The same limit is then checked one step
        // later in the walk.
        memory.put(l0, base_beyond ? l1 | 3 : (1ull << 41) | 3);
        walk_result_t r;
        walk_log_t log;
        faults_t f;
        EXPECT_EQ(walk(1, 0, r, log, f), 0);
        ASSERT_EQ(f.reports, std::vector<std::string>{base_beyond ? "table_base_beyond_output_size"
                                                                  : "table_address_size_fault"});
        EXPECT_EQ(f.ps, 48u);
        EXPECT_EQ(f.oas, 40u);
    }
    memory.put(l0, l1 | 3);
    features.oas = 48;
}

} // namespace

namespace {

// Adds the reports that the 32-bit long-descriptor walk raises under its own names. A test that
// expects one of these needs this recorder, since the base type records a different set of names.
struct long32_faults_t : recording_faults_t {
    void no_ttbr_match(table_walk_t&, uint64_t, uint32_t) override { reports.push_back("no_ttbr_match"); }
    void long32_ipa_out_of_range(table_walk_t&) override { reports.push_back("long32_ipa_out_of_range"); }
    void long32_hyp_input_out_of_range(table_walk_t&, uint64_t, uint32_t) override {
        reports.push_back("long32_hyp_input_out_of_range");
    }
    void long32_invalid_descriptor(table_walk_t&, uint64_t, uint64_t, bool, const walk_log_entry_t*) override {
        reports.push_back("long32_invalid_descriptor");
    }
    void long32_level3_block(table_walk_t&, uint64_t, uint64_t, uint64_t) override {
        reports.push_back("long32_level3_block");
    }
    void long32_sl0_reserved(table_walk_t&) override { reports.push_back("long32_sl0_reserved"); }
    void long32_sl0_t0sz_incompatible(table_walk_t&) override { reports.push_back("long32_sl0_t0sz_incompatible"); }
    void long32_s_t0sz_disagree(table_walk_t&) override { reports.push_back("long32_s_t0sz_disagree"); }
    void long32_ttbr_beyond_40_bits(table_walk_t&, bool, uint64_t) override {
        reports.push_back("long32_ttbr_beyond_40_bits");
    }
    void long32_address_size_fault(table_walk_t&, uint64_t, uint64_t) override {
        reports.push_back("long32_address_size_fault");
    }
};

// EL2 registers as plain fields. The walks in the el2 regime take their table base and sizes from
// here and not from the stage-1 view.
struct hyp_view_t : WalkRegisterInterfaceHyp {
    uint64_t tcr = 0, ttbr = 0;
    uint64_t TCR_EL2() override { return tcr; }
    uint64_t TTBR0_EL2() override { return ttbr; }
};

// Walks the 32-bit long-descriptor format, where levels 1 to 3 resolve input bits 31:30, 29:21 and
// 20:12. Input 0x00202123 goes through entries 0, 1 and 2 and keeps offset 0x123, which gives
// 0x70000123.
TEST_F(Walker, LongDescriptorRangesAndFaults) {
    Stage2Unpredictable decisions;  // reserved and disagreeing encodings fault
    features.stage2_unpredictable = &decisions;
    // TTBR0: level 1 at 0x80000 -> level 2 0x81000 -> level 3 0x82000; TTBR1 with its own level 2.
    memory.put(0x80000 + 8 * 0, 0x81000 | 3);
    memory.put(0x81000 + 8 * 1, 0x82000 | 3);
    memory.put(0x82000 + 8 * 2, 0x70000000 | 3 | (1u << 10) | (1u << 6));
    memory.put(0x82000 + 8 * 3, 0x70001000 | 1 | (1u << 10));        // bits 01 at level 3
    memory.put(0x82000 + 8 * 4, (0x12ull << 40) | 3 | (1u << 10));    // output bits 47:40 set
    // Entry 2 of level 2 covers inputs from 0x00400000, so 0x00412345 keeps its low 21 bits,
    // 0x12345, and becomes 0x40412345.
    memory.put(0x81000 + 8 * 2, 0x40400000 | 1 | (1u << 10) | (3u << 6));  // a 2 MiB block
    // T1SZ 2 gives the upper range 30 bits, from 0xC0000000, and these start at level 2. Bits
    // 29:21 of 0xFFE00000 are 0x1FF, the last entry of the table. In the last row below, TTBR0
    // ends at 0x7FFFFFFF and TTBR1 starts at 0xC0000000, so 0x80000000 belongs to neither.
    memory.put(0x83000 + 8 * 0x1FF, 0x60000000 | 1 | (1u << 10));    // TTBR1 (T1SZ 2): level 2 block
    struct Row {
        const char* what;
        uint64_t ttbcr;
        uint64_t input;
        const char* fault;  // null: translated
        uint64_t pa;
        uint32_t level;
    } rows[] = {
        {"TTBR0 page", 0, 0x00202123, nullptr, 0x70000123, 3},
        {"TTBR0 block", 0, 0x00412345, nullptr, 0x40412345, 2},
        {"level-3 block", 0, 0x00203000, "long32_level3_block", 0, 0},
        {"output beyond 40 bits", 0, 0x00204000, "long32_address_size_fault", 0, 0},
        {"empty entry", 0, 0x00205000, "long32_invalid_descriptor", 0, 0},
        {"T0SZ 0, T1SZ 2, top bits ones: TTBR1", 2ull << 16, 0xFFE00000, nullptr, 0x60000000, 2},
        {"T0SZ 1, T1SZ 2, neither", 1 | (2ull << 16), 0x80000000, "no_ttbr_match", 0, 0},
    };
    for (const Row& r : rows) {
        s1.tcr = r.ttbcr | (1u << 8) | (1u << 10) | (3u << 12);
        s1.ttbr0 = 0x80000;
        s1.ttbr1 = 0x83000 - 0x1000 * 0 ;  // T1SZ 2: start at level 2
        walk_result_t res;
        walk_log_t log;
        long32_faults_t f;
        table_walk_t w;
        const int ok = w.walk_32bit_long_descriptor_table(f, log, res, 1, table_walk_t::el1, true, r.input, itf, memory);
        if (!r.fault) {
            ASSERT_EQ(ok, 1) << r.what << (f.reports.empty() ? "" : ": " + f.reports[0]);
            // For the TTBR0 page usable_lo is 0x00202000 and output_lo 0x70000000, so the offset
            // 0x123 yields 0x70000123.
            EXPECT_EQ(res.output_lo + (r.input - res.usable_lo), r.pa) << r.what;
            EXPECT_EQ(res.level, r.level) << r.what;
            // The granule is given as a number of address bits, 12 for 4 KiB. The short format has
            // no such choice and reports 255.
            EXPECT_EQ(res.granule, 12);
        } else {
            EXPECT_EQ(ok, 0) << r.what;
            ASSERT_EQ(f.reports.size(), 1u) << r.what;
            EXPECT_EQ(f.reports[0], r.fault) << r.what;
        }
    }
    // EL2: an input above the HTCR size.
    hyp_view_t hyp;
    // T0SZ 1 leaves a 31-bit input, whose last address is 0x7FFFFFFF. The input below is the first
    // one after it.
    hyp.tcr = 1;
    hyp.ttbr = 0x80000;
    itf.hyp = &hyp;
    walk_result_t res;
    walk_log_t log;
    long32_faults_t f;
    table_walk_t w;
    EXPECT_EQ(w.walk_32bit_long_descriptor_table(f, log, res, 1, table_walk_t::el2, true, 0x80000000, itf, memory), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "long32_hyp_input_out_of_range");
}

// An owner that lets a reserved SL0 (2 or 3) pass must replace it: kept, or put back by the
// start-level decision, it is the reserved-SL0 fault, never a walk from a level the format lacks.
TEST_F(Walker, ReservedStartLevelsTheOwnerLetsPass) {
    // An owner that answers false to both questions, which means that the walk is to go on instead
    // of faulting. It may also change the SL0 value it was asked about, and that is how the rows
    // bring in a good or a still reserved start level.
    struct owner_t : Stage2Unpredictable {
        int32_t sl0_instead = -1;          // the replacement, or -1 to keep the given value
        int32_t incompatible_sl0 = -1;     // what the start-level decision puts in, or -1
        bool decide_sl0_reserved(int32_t& sl0) override {
            if (sl0_instead >= 0) sl0 = sl0_instead;
            return false;
        }
        bool decide_sl0_t0sz_incompatible(int32_t& sl0, int32_t&) override {
            if (incompatible_sl0 >= 0) sl0 = incompatible_sl0;
            return false;
        }
    };
    // A stage-2 chain from level 1 that maps IPA page 0x5000 to itself, which the one row that
    // translates uses.
    memory.put(0x84000, 0x85000 | 3);
    memory.put(0x85000, 0x86000 | 3);
    memory.put(0x86000 + 8 * 5, 0x5000 | 3 | (1u << 10) | (1u << 6) | (0xF << 2));
    // SL0 has two places where an owner can change it. The last row starts with a valid SL0 of 1,
    // but T0SZ 2 leaves 30 bits and so no index for level 1, which makes the walker ask about the
    // start level. The owner answers with 3, and that value has to be checked again.
    const struct {
        const char* what;
        uint32_t sl0, t0sz;
        int32_t instead, incompatible;
        const char* fault;  // null: translated
    } rows[] = {
        {"SL0 3 kept", 3, 0, -1, -1, "long32_sl0_reserved"},
        {"SL0 2 kept", 2, 0, -1, -1, "long32_sl0_reserved"},
        {"SL0 3 replaced by 1", 3, 0, 1, -1, nullptr},
        {"SL0 3 replaced by 2", 3, 0, 2, -1, "long32_sl0_reserved"},
        {"SL0 1 with T0SZ 2 put back to 3", 1, 2, -1, 3, "long32_sl0_reserved"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        owner_t owner;
        owner.sl0_instead = r.instead;
        owner.incompatible_sl0 = r.incompatible;
        features.stage2_unpredictable = &owner;
        s2.vtcr = r.t0sz | (uint64_t(r.sl0) << 6) | (1u << 8) | (1u << 10) | (3u << 12);
        s2.vttbr = 0x84000;
        walk_result_t res;
        walk_log_t log;
        long32_faults_t f;
        table_walk_t w;
        const int ok = w.walk_32bit_long_descriptor_table(f, log, res, 2, table_walk_t::el1, true, 0x5123, itf, memory);
        if (!r.fault) {
            ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
            EXPECT_EQ(res.output_lo + 0x123, 0x5123u);
            // The flag stays set although the walk succeeds, so the caller can still see that the
            // register held a reserved encoding that the owner replaced.
            EXPECT_EQ(res.unpredictable & walk_result_t::vtcr_sl0_encoding, walk_result_t::vtcr_sl0_encoding);
        } else {
            EXPECT_EQ(ok, 0);
            ASSERT_EQ(f.reports.size(), 1u);
            EXPECT_EQ(f.reports[0], r.fault);
            // The start level is settled before any memory access, so a refused one must leave no
            // trace on the bus.
            EXPECT_EQ(log.count, 0u) << "nothing read";
        }
    }
}

// Checks the fields of VTCR that this format adds. T0SZ is a signed 4-bit number whose sign bit is
// repeated in S. The value 8 means -8 and gives 40 bits, too many for a start at level 2, and S
// set with T0SZ 0 contradicts the sign. In the last row 1 << 32 is the first IPA beyond a 32-bit
// range.
TEST_F(Walker, LongDescriptorStageTwoChecks) {
    Stage2Unpredictable decisions;
    features.stage2_unpredictable = &decisions;
    memory.put(0x84000, 0x85000 | 3);
    memory.put(0x85000, 0x86000 | 3);
    memory.put(0x86000 + 8 * 5, 0x5000 | 3 | (1u << 10) | (1u << 6) | (0xF << 2));  // S2AP read only
    struct Row {
        uint64_t vtcr;  // T0SZ 3:0, S 4, SL0 7:6
        uint64_t input;
        const char* fault;
        uint16_t flags;
    } rows[] = {
        {0 | (1u << 6), 0x5123, nullptr, 0},
        {0 | (2u << 6), 0x5123, "long32_sl0_reserved", walk_result_t::vtcr_sl0_encoding},
        {0x8 | (1u << 4) | (0u << 6), 0x5123, "long32_sl0_t0sz_incompatible", walk_result_t::vtcr_sl0_and_t0sz_incompatible},
        {0 | (1u << 4) | (1u << 6), 0x5123, "long32_s_t0sz_disagree", walk_result_t::v7_vtcr_s_and_t0sz_disagree},
        {0 | (1u << 6), 1ull << 32, "long32_ipa_out_of_range", 0},
    };
    for (const Row& r : rows) {
        s2.vtcr = r.vtcr | (1u << 8) | (1u << 10) | (3u << 12);
        s2.vttbr = 0x84000;
        walk_result_t res;
        walk_log_t log;
        long32_faults_t f;
        table_walk_t w;
        const int ok = w.walk_32bit_long_descriptor_table(f, log, res, 2, table_walk_t::el1, true, r.input, itf, memory);
        // Tested for faulting and translating rows alike: the reason for an odd encoding has to be
        // in the result even when the walk fails. A row with flags 0 makes no demand here.
        EXPECT_EQ(res.unpredictable & r.flags, r.flags);
        if (!r.fault) {
            ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
            EXPECT_EQ(res.output_lo + 0x123, 0x5123u);
            // Bits 1 and 5 deny writes for unprivileged and privileged accesses. Bits 2 and 6, the
            // execute bits, stay clear because the descriptor does not forbid execution.
            EXPECT_EQ(res.permissions.denied, 0x22 | 0x00) << "S2AP read-only keeps its execute bits";
            EXPECT_EQ(res.permissions.flags, access_permissions_t::kStage2);
            EXPECT_EQ(ptid::kind_of(res.identifier), uint32_t(ptid::stage2_only));
        } else {
            EXPECT_EQ(ok, 0);
            ASSERT_EQ(f.reports.size(), 1u);
            EXPECT_EQ(f.reports[0], r.fault);
        }
    }
}

} // namespace

namespace {

// Adds the reports of the short-descriptor walk, which names its faults by level and by kind of
// entry.
struct short_faults_t : recording_faults_t {
    void short_walk_disabled(table_walk_t&, bool) override { reports.push_back("short_walk_disabled"); }
    void short_level1_translation_fault(table_walk_t&, uint64_t) override { reports.push_back("short_level1_translation_fault"); }
    void short_level2_translation_fault(table_walk_t&, uint64_t) override { reports.push_back("short_level2_translation_fault"); }
    void short_level1_external_abort(table_walk_t&, uint64_t, uint64_t, int) override { reports.push_back("short_level1_external_abort"); }
    void short_page_access_flag_fault(table_walk_t&, uint32_t) override { reports.push_back("short_page_access_flag_fault"); }
    void short_section_access_flag_fault(table_walk_t&, uint32_t) override { reports.push_back("short_section_access_flag_fault"); }
};

// Level 1 is indexed by input bits 31:20 and level 2 by bits 19:12, with 4-byte entries. Input
// 0x00304123 takes entry 3 of level 1, then entry 4 of level 2, and becomes 0x30004123.
TEST_F(Walker, ShortDescriptorSectionsAndPages) {
    // TTBR0 level-1 table at 0x88000 (16 KiB), N = 0.
    auto put32 = [&](uint64_t a, uint32_t v) { memory.put32(a, v); };
    const uint64_t l1 = 0x88000, l2 = 0x8C000;
    put32(l1 + 4 * 0x001, 0x10100000 | 2 | (3u << 10));                            // section, AP 011 (full)
    // Bit 18 makes the section a 16 MiB supersection, and bits 23:20 then supply output bits
    // 35:32. Input 0x00234567 keeps its low 24 bits, 0x234567, and becomes 0x320234567. The walk
    // reads just the one slot its input selects, so the entry is not repeated in the neighbouring
    // slots.
    put32(l1 + 4 * 0x002, 0x20000000 | 2 | (1u << 18) | (3u << 10) | (0x3u << 20)); // supersection, PA bits 35:32 = 3
    put32(l1 + 4 * 0x003, uint32_t(l2) | 1 | (5u << 5));                           // page table, domain 5
    put32(l2 + 4 * 0x04, 0x30004000 | 2 | (3u << 4));                               // small page, AP 011
    // A 64 KiB page at entry 0x10, read for input 0x00310123. Bit 15 is this entry type's
    // execute-never bit and gives the denied value 0x44, execute for both privilege levels.
    put32(l2 + 4 * 0x10, 0x40000000 | 1 | (3u << 4) | (1u << 15));                   // large page, XN
    put32(l2 + 4 * 0x05, 0x30005000 | 2 | (1u << 4));                               // small page, AP 001, AF (AP[0]) set
    // Means different things depending on AFE. With it clear, AP 010 lets unprivileged code read
    // but not write, hence 0x02. With it set, AP[0] is the access flag and is clear here, which is
    // a fault. If AFFD suppresses that fault, the remaining AP bits allow reads and writes for
    // both, hence 0x00.
    put32(l2 + 4 * 0x06, 0x30006000 | 2 | (2u << 4));                               // AP[0] clear
    // AFE is SCTLR bit 2 in the compact layout and bit 29 in the architectural one, which has no AFFD.
    constexpr uint64_t afe_compact = 1u << 2, affd_compact = 1u << 3, afe_arch = 1u << 29;
    struct Row {
        uint64_t input;
        int layout;  // the feature record's SCTLR layout: 1 compact, 0 architectural
        uint64_t sctlr;
        const char* fault;
        uint64_t pa;
        uint32_t level;
        uint8_t denied;
    } rows[] = {
        {0x00123456, 1, 0, nullptr, 0x10123456, 1, 0x00},
        {0x00234567, 1, 0, nullptr, 0x320234567ull, 1, 0x00},
        {0x00304123, 1, 0, nullptr, 0x30004123, 2, 0x00},
        {0x00310123, 1, 0, nullptr, 0x40000123, 2, 0x44},
        {0x00305123, 1, 0, nullptr, 0x30005123, 2, 0x07},
        {0x00306123, 1, afe_compact, "short_page_access_flag_fault", 0, 0, 0},
        {0x00306123, 1, afe_compact | affd_compact, nullptr, 0x30006123, 2, 0x00},
        {0x00306123, 0, afe_arch, "short_page_access_flag_fault", 0, 0, 0},
        {0x00306123, 0, afe_arch | affd_compact, "short_page_access_flag_fault", 0, 0, 0},
        {0x00306123, 0, afe_compact, nullptr, 0x30006123, 2, 0x02},
        {0x00306123, 1, afe_arch, nullptr, 0x30006123, 2, 0x02},
        {0x00900000, 1, 0, "short_level1_translation_fault", 0, 0, 0},
        {0x00307000, 1, 0, "short_level2_translation_fault", 0, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << std::hex << r.input << " layout " << r.layout << " sctlr " << r.sctlr);
        features.sctlr_compact_layout = r.layout;
        s1.tcr = 0;
        s1.ttbr0 = l1;
        s1.sctlr = r.sctlr;
        walk_result_t res;
        walk_log_t log;
        short_faults_t f;
        table_walk_t w;
        const int ok = w.walk_32bit_short_descriptor_table(f, log, res, true, r.input, itf, memory);
        if (!r.fault) {
            ASSERT_EQ(ok, 1) << std::hex << r.input << (f.reports.empty() ? "" : ": " + f.reports[0]);
            EXPECT_EQ(res.output_lo + (r.input - res.usable_lo), r.pa) << std::hex << r.input;
            EXPECT_EQ(res.level, r.level);
            EXPECT_EQ(res.granule, 255);
            EXPECT_EQ(res.permissions.denied, r.denied) << std::hex << r.input;
            EXPECT_TRUE(log.entries[0].short_format);
        } else {
            EXPECT_EQ(ok, 0);
            ASSERT_EQ(f.reports.size(), 1u) << std::hex << r.input;
            EXPECT_EQ(f.reports[0], r.fault);
        }
    }
    features.sctlr_compact_layout = 1;
    s1.sctlr = 0;
    // A section with PXN: either of the two PXN switches makes it deny privileged execute.
    put32(l1 + 4 * 0x004, 0x50400000 | 2 | 1 | (3u << 10));
    // The section in slot 4 has bit 0 set, which is PXN where that is supported. With both
    // switches off the entry has to remain an ordinary section with no execute restriction, so the
    // bit must not change how it is recognised.
    const struct {
        bool pxn, extension;
        uint8_t denied;
    } pxn_rows[] = {{false, false, 0x00}, {true, false, 0x40}, {false, true, 0x40}, {true, true, 0x40}};
    for (const auto& p : pxn_rows) {
        features.pxn_short = p.pxn;
        features.pxn_short_extension = p.extension;
        s1.tcr = 0;
        walk_result_t res;
        walk_log_t log;
        short_faults_t f;
        table_walk_t w;
        ASSERT_EQ(w.walk_32bit_short_descriptor_table(f, log, res, true, 0x00412345, itf, memory), 1);
        EXPECT_EQ(res.permissions.denied, p.denied) << p.pxn << p.extension;
    }
    // PD0 forbids walks through TTBR0. The input is the one that translated in the first row
    // above, so the bit is the only reason for the failure.
    s1.tcr = 1u << 4;  // PD0
    walk_result_t res;
    walk_log_t log;
    short_faults_t f;
    table_walk_t w;
    EXPECT_EQ(w.walk_32bit_short_descriptor_table(f, log, res, true, 0x00123456, itf, memory), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "short_walk_disabled");
}

} // namespace

namespace {

// Big-endian tables come from the stage-1 SCTLR's EE, bit 4 in the compact layout and bit 25 in
// the architectural one, whichever of the three formats walks them.
TEST_F(Walker, TableEndiannessFollowsTheSctlrLayoutInEveryFormat) {
    enum format_t { v8, long32, short32 };
    // Both EE positions are tried under both layouts in each format. Where the bit belongs to the
    // other layout, the tables are written little-endian, so a walker that looked at the wrong
    // position would swap good descriptors and fail.
    const struct {
        format_t format;
        int layout;
        uint64_t sctlr;
        bool big_endian;
    } rows[] = {
        {v8, 1, 1u << 4, true},      {v8, 1, 1u << 25, false},      {v8, 0, 1u << 25, true},
        {v8, 0, 1u << 4, false},     {long32, 1, 1u << 4, true},    {long32, 1, 1u << 25, false},
        {long32, 0, 1u << 25, true}, {long32, 0, 1u << 4, false},   {short32, 1, 1u << 4, true},
        {short32, 1, 1u << 25, false}, {short32, 0, 1u << 25, true}, {short32, 0, 1u << 4, false},
    };
    const uint64_t t0 = 0x64000, t1 = 0x65000, t2 = 0x66000, t3 = 0x67000;  // t0 16 KiB aligned for the short format
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << r.format << " layout " << r.layout << " sctlr 0x" << std::hex
                                          << r.sctlr);
        // Entries are swapped at their own width, 8 bytes for the long formats and 4 for the short
        // one. Swapping a pair of short entries as one doubleword would also exchange their slots.
        auto put = [&](uint64_t a, uint64_t v) { memory.put(a, r.big_endian ? __builtin_bswap64(v) : v); };
        auto put32 = [&](uint64_t a, uint32_t v) { memory.put32(a, r.big_endian ? __builtin_bswap32(v) : v); };
        features.sctlr_compact_layout = r.layout;
        s1.sctlr = r.sctlr;
        s1.ttbr0 = t0;
        walk_result_t res;
        walk_log_t log;
        recording_faults_t f;
        table_walk_t w;
        int ok = 0;
        uint64_t pa = 0;
        // Input 0x1123 uses entry 0 in the upper tables and entry 1 in the last. Each format
        // writes its own entries over those of the row before, as t0 to t3 are shared by all rows.
        if (r.format == v8) {
            put(t0, t1 | 3);
            put(t1, t2 | 3);
            put(t2, t3 | 3);
            put(t3 + 8, 0xD0000000 | 3 | (1u << 10) | (1u << 6));
            s1.tcr = tcr(16);
            ok = w.walk_64bit_format_table(f, log, res, 1, table_walk_t::el1, true, 0x1123, itf, memory);
            pa = 0xD0000123;
        } else if (r.format == long32) {
            put(t0, t1 | 3);
            put(t1, t2 | 3);
            put(t2 + 8, 0x70000000 | 3 | (1u << 10) | (1u << 6));
            s1.tcr = (1u << 8) | (1u << 10) | (3u << 12);
            ok = w.walk_32bit_long_descriptor_table(f, log, res, 1, table_walk_t::el1, true, 0x1123, itf, memory);
            pa = 0x70000123;
        } else {
            put32(t0 + 4, 0x10100000 | 2 | (3u << 10));  // section for 0x00100000
            s1.tcr = 0;
            ok = w.walk_32bit_short_descriptor_table(f, log, res, true, 0x00100123, itf, memory);
            pa = 0x10100123;
        }
        ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(res.output_lo + (r.format == short32 ? 0x00100123 : 0x1123) - res.usable_lo, pa);
        EXPECT_EQ(w.walk_format, r.format == v8 ? 2 : r.format == long32 ? 1 : 0) << "the fault record's walk_format";
    }
}

// Stage-2 tables take their endianness from the EL2 view's SCTLR_EL2.EE, whatever the
// stage-2 view's own copy says; an owner without an EL2 view keeps that copy.
TEST_F(Walker, Stage2TableEndiannessComesFromTheEl2View) {
    // Adds a separate SCTLR_EL2 to the stage-2 view, so the test can make it contradict the one in
    // the EL2 view.
    struct ee_stage2_view_t : stage2_view_t {
        uint64_t sctlr = 0;
        uint64_t SCTLR_EL2() override { return sctlr; }
    } s2e;
    struct ee_hyp_view_t : hyp_view_t {
        uint64_t sctlr = 0;
        uint64_t SCTLR_EL2() override { return sctlr; }
    } hyp;
    Stage2Unpredictable decisions;
    features.stage2_unpredictable = &decisions;
    // Bit 25 for SCTLR_EL2, with the feature record's SCTLR layout left at its default, under
    // which other tests set EE for stage 1 at bit 4. The compact layout thus concerns the stage-1
    // register and not this one.
    const uint64_t ee = 1u << 25;
    // One of the two copies has EE set in each row, and the tables are written to suit the copy
    // that should count. Reading the other copy would misread the first descriptor and fail the
    // walk. The last two rows take the EL2 view away.
    const struct {
        bool long32;
        bool with_el2_view;
        uint64_t el2_sctlr, stage2_sctlr;
        bool big_endian;
    } rows[] = {
        {false, true, ee, 0, true}, {false, true, 0, ee, false}, {true, true, ee, 0, true},
        {true, true, 0, ee, false}, {false, false, 0, ee, true}, {true, false, 0, ee, true},
    };
    const uint64_t t0 = 0x68000, t1 = 0x69000, t2 = 0x6A000;
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << (r.long32 ? "long32" : "v8") << " el2 view " << r.with_el2_view
                                          << " el2 0x" << std::hex << r.el2_sctlr << " stage2 0x" << r.stage2_sctlr);
        auto put = [&](uint64_t a, uint64_t v) { memory.put(a, r.big_endian ? __builtin_bswap64(v) : v); };
        const uint64_t leaf = 3 | (1u << 10) | (3u << 6);
        if (r.long32) {
            put(t0, t1 | 3);
            put(t1, t2 | 3);
            put(t2 + 8, 0x70000000 | leaf);
            s2e.vtcr = (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12);  // T0SZ 0, SL0 1: level 1
        } else {
            // A 32-bit IPA with SL0 0 starts at level 2, so two tables are enough in the 64-bit
            // format: entry 0 of t0 leads to t1, and entry 1 there maps page 0x1000.
            put(t0, t1 | 3);
            put(t1 + 8, 0xD0000000 | leaf);
            s2e.vtcr = vtcr(32, 0);  // level 2
        }
        s2e.vttbr = t0;
        s2e.sctlr = r.stage2_sctlr;
        hyp.sctlr = r.el2_sctlr;
        itf.stage2 = &s2e;
        itf.hyp = r.with_el2_view ? &hyp : nullptr;
        walk_result_t res;
        walk_log_t log;
        recording_faults_t f;
        table_walk_t w;
        const int ok = r.long32 ? w.walk_32bit_long_descriptor_table(f, log, res, 2, table_walk_t::el1, true, 0x1123,
                                                                     itf, memory)
                                : w.walk_64bit_format_table(f, log, res, 2, table_walk_t::el1, true, 0x1123, itf, memory);
        ASSERT_EQ(ok, 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(res.output_lo + 0x1123 - res.usable_lo, r.long32 ? 0x70000123u : 0xD0000123u);
    }
    // Both views are locals of this test, so the pointers are reset before they go out of scope.
    itf.stage2 = &s2;
    itf.hyp = nullptr;
}

// A size field of 0 or 1 starts at level 1 and a larger one at level 2. With T0SZ 2 and T1SZ 2 the
// ranges end at 0x3FFFFFFF and begin at 0xC0000000, which leaves 0x40000000 between them. With
// T1SZ 0 and T0SZ not 0, TTBR1 takes everything above TTBR0's range. With both 0, TTBR0 takes the
// whole input space.
TEST_F(Walker, LongDescriptorRangeSelection) {
    Stage2Unpredictable decisions;
    features.stage2_unpredictable = &decisions;
    struct Row {
        uint32_t t0sz, t1sz;
        uint64_t input;
        int ttb;  // -1: no_ttbr_match
        uint32_t level;
    } rows[] = {{1, 1, 0x7fffffff, 0, 1}, {1, 1, 0x80000000, 1, 1}, {2, 2, 0x40000000, -1, 0},
                {2, 0, 0xc0000000, 1, 1}, {0, 0, 0xc0000000, 0, 1}, {3, 0, 0x10000000, 0, 2}};
    for (const Row& r : rows) {
        s1.tcr = r.t0sz | (uint64_t(r.t1sz) << 16);
        s1.ttbr0 = 0xA0000;  // zeroed tables: the first read finds an invalid descriptor
        s1.ttbr1 = 0xA8000;
        walk_result_t res;
        walk_log_t log;
        long32_faults_t f;
        table_walk_t w;
        EXPECT_EQ(w.walk_32bit_long_descriptor_table(f, log, res, 1, table_walk_t::el1, true, r.input, itf, memory), 0);
        ASSERT_EQ(f.reports.size(), 1u);
        if (r.ttb < 0) {
            EXPECT_EQ(f.reports[0], "no_ttbr_match") << std::hex << r.input;
            continue;
        }
        EXPECT_EQ(f.reports[0], "long32_invalid_descriptor");
        // The bases are 32 KiB apart, so clearing the low 15 bits removes the entry's offset and
        // shows which register the walk started from.
        EXPECT_EQ(log.entries[0].address & ~0x7FFFull, r.ttb ? 0xA8000u : 0xA0000u) << std::hex << r.input;
        EXPECT_EQ(log.entries[0].level(), r.level) << std::hex << r.input;
    }
    // Stage 2 with T0SZ -8 and SL0 1: 40-bit IPAs from level 1 with a 1024-entry first table.
    s2.vtcr = 0x8 | (1u << 4) | (1u << 6);
    s2.vttbr = 0xA0000;
    walk_result_t res;
    walk_log_t log;
    long32_faults_t f;
    table_walk_t w;
    EXPECT_EQ(w.walk_32bit_long_descriptor_table(f, log, res, 2, table_walk_t::el1, true, 0xFF00000000ull, itf, memory), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    EXPECT_EQ(f.reports[0], "long32_invalid_descriptor");
    EXPECT_EQ(log.entries[0].level(), 1u);
    // 0xFF00000000 >> 30 is 0x3FC, an index that only fits because two 512-entry tables are
    // joined. Cut to 9 bits it would be 0x1FC and read from the first of them.
    EXPECT_EQ(log.entries[0].address, 0xA0000u + 8 * 0x3FC) << "index from IPA bits 39:30";
    EXPECT_EQ(res.allowed_hi, (1ull << 40) - 1);
}

} // namespace

namespace {

// A stage-2 view whose owner marks the words of untranslated stage-1 descriptor reads.
struct marking_stage2_view_t : stage2_view_t {
    void adjust_fetch_attributes(uint32_t& word) override { word |= pv::TransactionAttributes::PRIVILEGED; }
};

// The table limits (APTable, UXNTable, PXNTable) gather over the levels above the leaf, unless
// HPD drops them; the single-privilege regime reads them its own way.
TEST_F(Walker, TableLimitsGatherOverTheLevels) {
    // All four tables are walked with entry 0 except the last, where input 0x1000 takes entry 1.
    // Each row puts its limits into the descriptors of levels 0 to 2.
    const uint64_t l0 = 0xB0000, l1 = 0xB1000, l2 = 0xB2000, l3 = 0xB3000, va = 0x1000;
    const uint64_t ap_no_write = 1ull << 62, ap_no_unpriv = 1ull << 61, uxn = 1ull << 60, pxn = 1ull << 59;
    struct row_t {
        const char* what;
        uint64_t at_l0, at_l1, at_l2;
        bool hpd, el2;
        // Low three bits for unprivileged accesses, bits 4 to 6 for privileged ones: read 1, write
        // 2, execute 4. Each limit adds its own bits: read-only gives 0x22, no unprivileged access
        // 0x03, UXN 0x04 and PXN 0x40.
        unsigned denied;
    };
    // For the row with every limit, 0x22, 0x03, 0x04 and 0x40 add up to 0x67. In the row before it
    // privileged execution is allowed again, because a page that EL0 cannot write does not fall
    // under the rule of the first row. At EL2 there is one privilege level, so a limit sets both
    // halves: 0x22 and 0x44 give 0x66.
    const row_t rows[] = {
        {"no limits: writable at EL0, so never privileged-executable", 0, 0, 0, false, false, 0x40},
        {"APTable[1] at level 0: read-only for both", ap_no_write, 0, 0, false, false, 0x22},
        {"APTable[0] at level 1: no EL0 access", 0, ap_no_unpriv, 0, false, false, 0x03},
        {"UXNTable at level 2", 0, 0, uxn, false, false, 0x44},
        {"PXNTable at level 0", pxn, 0, 0, false, false, 0x40},
        {"read-only from level 0 and UXN from level 2", ap_no_write, 0, uxn, false, false, 0x26},
        {"every limit, each at its own level", ap_no_write | pxn, ap_no_unpriv, uxn, false, false, 0x67},
        {"HPD drops the limits", ap_no_write | pxn, ap_no_unpriv, uxn, true, false, 0x40},
        {"EL2: no limits", 0, 0, 0, false, true, 0x00},
        {"EL2: APTable[1] and UXNTable", ap_no_write, 0, uxn, false, true, 0x66},
        {"EL2: HPD drops the limits", ap_no_write, 0, uxn, true, true, 0x00},
    };
    // The leaf grants everything, so whatever the result denies comes from the tables above it or
    // from the rule about pages writable at EL0.
    memory.put(l3 + 8, 0xD0000000 | 3 | (1u << 10) | (1u << 6));  // AP read-write at both
    hyp_view_t hyp;
    hyp.ttbr = l0;
    itf.hyp = &hyp;
    s1.ttbr0 = l0;
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        // Rewritten in full for each row, which also clears the limits of the row before.
        memory.put(l0, l1 | 3 | row.at_l0);
        memory.put(l1, l2 | 3 | row.at_l1);
        memory.put(l2, l3 | 3 | row.at_l2);
        // HPD sits at bit 41 in the EL1 register and at bit 24 in the EL2 one. Both registers are
        // set for each row, and the regime of the walk decides which of them counts.
        s1.tcr = tcr(16) | (row.hpd ? 1ull << 41 : 0);
        hyp.tcr = 16 | (1u << 8) | (1u << 10) | (3u << 12) | (5u << 16) | (row.hpd ? 1u << 24 : 0);
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        ASSERT_EQ(walk(1, va, r, log, f, row.el2 ? table_walk_t::el2 : table_walk_t::el1), 1)
            << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(r.output_lo + (va - r.usable_lo), 0xD0000000u);
        EXPECT_EQ(unsigned(r.permissions.denied), row.denied);
        EXPECT_EQ(log.count, 4u);
    }
}

// The owner's word adjustment applies to the stage-1 reads that no stage 2 translated (no
// nesting, or stage 2 off), and to no other read; each read logs the attributes it was made with.
TEST_F(Walker, FetchWordHookOnlyOnUntranslatedStage1Reads) {
    // Differs from the fixture's stage-2 view in one thing: it sets the PRIVILEGED bit in each
    // word the walker hands it. The hook also needs features.fetch_attribute_hook, set below.
    marking_stage2_view_t marking;
    marking.vtcr = vtcr(16, 2);
    marking.vttbr = s2_root;
    itf.stage2 = &marking;
    features.fetch_attribute_hook = true;
    s1.tcr = tcr(16);
    const uint32_t mark = pv::TransactionAttributes::PRIVILEGED;
    struct row_t {
        const char* what;
        bool nesting;
        uint32_t control;
        int type;
    };
    const row_t rows[] = {
        {"stage 1 alone", false, 0, 1},
        {"stage 1 with stage 2 off for its tables", true, 0, 1},
        {"stage 1 nested in stage 2", true, 1, 1},
        {"stage 2 alone", false, 1, 2},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        features.nesting = row.nesting;
        marking.control = row.control;
        // With nesting on but stage 2 off, the walk starts from the nested tables and reads them
        // directly. That works because stage 2 maps those pages one to one, so their IPAs are also
        // their addresses.
        s1.ttbr0 = row.nesting ? nested_root : s1_root;
        // The stage-2 row has a fixed input and leaves the probe loop at once. For the other rows
        // 0 stands for nothing found yet, which the assertion after the loop turns into a failure.
        uint64_t input = row.type == 2 ? 0x10010 : 0;  // stage 2 maps the table pages one to one
        for (const std::string& line : probes) {
            if (input)
                break;
            std::istringstream in(line);
            std::string what, outcome;
            uint64_t a = 0;
            in >> what >> std::hex >> a >> outcome;
            if (outcome == "ok" && what == (row.nesting ? "nested" : "s1"))
                input = a;
        }
        ASSERT_NE(input, 0u);
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        ASSERT_EQ(walk(row.type, input, r, log, f), 1) << (f.reports.empty() ? "" : f.reports[0]);
        ASSERT_EQ(memory.attributes.size(), log.count);
        ASSERT_GE(log.count, 1u);
        for (uint32_t i = 0; i < log.count; ++i) {
            const walk_log_entry_t& e = log.entries[i];
            const bool marked = e.stage() == 1 && (!row.nesting || !row.control);  // stage 2 off: untranslated
            uint32_t word = 0;
            combine_memory_attribute_flags(e.fetch_attributes, word, true);
            // The mark has to appear in the word on the bus but not in the word rebuilt from the
            // log, since the entry holds the attributes as they were before the owner's change.
            EXPECT_EQ(memory.attributes[i], marked ? (word | mark) : word) << "read " << i;
            EXPECT_EQ(e.stage(), row.type == 2 ? 2u : (row.nesting && row.control && i % 5 != 4) ? 2u : 1u) << i;
        }
    }
}

// With stage 2 off a table address of the 32-bit long-descriptor format passes through below
// 2^40, whatever the output size: the read is made there, not refused as beyond the output.
// Without nesting the address is masked to the output size, as in the 64-bit format.
TEST_F(Walker, LongDescriptorTableAddressesAndTheOutputSize) {
    // Nesting with control 0 means that an owner capable of stage 2 has it switched off for this
    // walk. The 36-bit size makes 1 << 36 the first address beyond the output range, though still
    // below 2^40.
    features.nesting = true;
    features.oas = 36;
    s2.control = 0;
    const uint64_t high = 1ull << 36;
    struct faults_t : long32_faults_t {
        void long32_walk_external_abort(table_walk_t&, uint64_t, uint64_t, bool, int) override {
            reports.push_back("long32_walk_external_abort");
        }
    } f;
    walk_result_t r;
    walk_log_t log;
    table_walk_t w;
    s1.ttbr0 = high;
    s1.tcr = (1u << 8) | (1u << 10) | (3u << 12);
    EXPECT_EQ(w.walk_32bit_long_descriptor_table(f, log, r, 1, table_walk_t::el1, true, 0x1000, itf, memory), 0);
    ASSERT_EQ(f.reports.size(), 1u);
    // A failed bus read is the proof that the walk went to the high address: a refused base would
    // give another report, and a truncated one would have read RAM at 0.
    EXPECT_EQ(f.reports[0], "long32_walk_external_abort") << "no RAM there";
    ASSERT_EQ(log.count, 1u);
    EXPECT_EQ(log.entries[0].address, high) << "neither refused nor truncated to the output size";

    // A walk that does not nest reads at its table address masked to the output size.
    memory.put(0x84000, 0x85000 | 3);
    memory.put(0x85000, 0x86000 | 3);
    memory.put(0x86000 + 8 * 5, 0x5000 | 3 | (1u << 10) | (3u << 6) | (0xF << 2));
    s2.vtcr = (1u << 6) | (1u << 8) | (1u << 10) | (3u << 12);
    // Bit 36 is set on top of a real table base. A type-2 walk does not nest even though
    // features.nesting is still on, so the base is cut to 36 bits and the table at 0x84000 is
    // used.
    s2.vttbr = high | 0x84000;
    walk_result_t r2;
    walk_log_t log2;
    long32_faults_t f2;
    table_walk_t w2;
    ASSERT_EQ(w2.walk_32bit_long_descriptor_table(f2, log2, r2, 2, table_walk_t::el1, true, 0x5123, itf, memory), 1)
        << (f2.reports.empty() ? "" : f2.reports[0]);
    EXPECT_EQ(r2.output_lo + 0x123, 0x5123u);
    ASSERT_EQ(log2.count, 3u);
    EXPECT_EQ(log2.entries[0].address, 0x84000u);
}

// Stage 2 maps the stage-1 table pages with differing memory types: every stage-1 read is made
// with the combination its own stage-2 translation gives, as a walk of that IPA alone finds it.
TEST_F(Walker, NestedReadsCombineTheirOwnStage2Attributes) {
    // The stage-1 tables and, beside them, the stage-2 tables that map them. The loop links three
    // levels of each; the level-3 entries differ, one page for stage 1 and one entry per stage-1
    // table for stage 2.
    const uint64_t t[4] = {0xC0000, 0xC1000, 0xC2000, 0xC3000};
    const uint64_t s2t[4] = {0xD0000, 0xD1000, 0xD2000, 0xD3000};
    for (int i = 0; i < 3; ++i) {
        memory.put(t[i], t[i + 1] | 3);
        memory.put(s2t[i], s2t[i + 1] | 3);
    }
    memory.put(t[3] + 8, 0x80001000 | 3 | (1u << 10) | (1u << 6));
    s1.tcr = tcr(16);
    s1.ttbr0 = t[0];
    s2.vtcr = vtcr(16, 2);
    s2.vttbr = s2t[0];
    s2.control = 1;
    struct row_t {
        const char* what;
        uint32_t memattr[4];  // of the stage-2 pages holding the four stage-1 tables
    };
    const row_t rows[] = {
        {"all write-back", {0xF, 0xF, 0xF, 0xF}},
        {"non-cacheable in the middle", {0xF, 0x5, 0x5, 0xF}},
        {"alternating", {0x5, 0xF, 0x5, 0xF}},
        {"Device then Normal", {0x1, 0xF, 0xF, 0x5}},
    };
    for (const row_t& row : rows) {
        SCOPED_TRACE(row.what);
        // The four pages have stage-2 indices 0xC0 to 0xC3, all in one level-3 table, so the shift
        // needs no mask. Bits 5:2 carry the memory type, the only thing that changes from row to
        // row.
        for (int i = 0; i < 4; ++i)
            memory.put(s2t[3] + 8 * (t[i] >> 12), t[i] | 3 | (1u << 10) | (3u << 6) | (row.memattr[i] << 2));
        // The stage-1 walk's own attributes, from a walk that does not nest.
        features.nesting = false;
        walk_result_t plain;
        walk_log_t plain_log;
        recording_faults_t pf;
        ASSERT_EQ(walk(1, 0x1000, plain, plain_log, pf), 1);
        // One entry is enough, since in a walk that does not nest all the table reads have the
        // attributes that TCR gives.
        const memory_attributes_t own = plain_log.entries[0].fetch_attributes;
        // Each table page's stage-2 attributes, from a stage-2 walk of its IPA.
        memory_attributes_t expected[4];
        for (int i = 0; i < 4; ++i) {
            walk_result_t r2;
            walk_log_t l2;
            recording_faults_t f2;
            ASSERT_EQ(walk(2, t[i], r2, l2, f2), 1);
            // Has to come before attribute_view(), because it rewrites r2.attributes in place and
            // the combination needs the baked form.
            bake_memory_attributes(r2.attributes, *impdef, features.fwb);
            expected[i] = combine_stage_memory_attributes(own, r2.attribute_view());
        }
        features.nesting = true;
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        ASSERT_EQ(walk(1, 0x1000, r, log, f), 1) << (f.reports.empty() ? "" : f.reports[0]);
        EXPECT_EQ(r.output_lo + (0x1000 - r.usable_lo), 0x80001000u);
        ASSERT_EQ(log.count, 20u);
        for (int i = 0; i < 4; ++i) {
            // Entry 5i + 4 is the stage-1 read at level i, after the four stage-2 reads for it. At
            // level 3 the input 0x1000 selects entry 1, hence the 8 bytes added to that table's
            // address.
            const walk_log_entry_t& e = log.entries[5 * i + 4];
            EXPECT_EQ(e.stage(), 1u);
            EXPECT_EQ(e.address, t[i] + (i == 3 ? 8 : 0));
            EXPECT_TRUE(e.fetch_attributes == expected[i]) << "stage-1 read " << i << ": " << e.fetch_attributes
                                                            << " against " << expected[i];
        }
        expect_words_follow_the_log(log);
    }
}

// The features keep the last decoding of each stage's registers for the next walk with the same
// inputs. Each step changes one input between walks; a walk with that memo (once after the
// change, once again) must match a walk from an empty one in its result, log, bus words and
// reports, and a reserved SH asks the owner's hook on every walk.
TEST_F(Walker, KeptSetUpMatchesAFreshDecodingAfterEachRegisterChange) {
    // Counts the questions about a reserved SH, which a memo would swallow if it kept the answer.
    // The answer differs from that of the base type.
    struct counting_hooks_t : no_hooks_t {
        int reserved = 0;
        ACE::adomain_t shareability_for_reserved_sh() override {
            ++reserved;
            return ACE::InnerShareable;
        }
    } counting;
    struct secure_view_t : WalkRegisterInterfaceSecureSecureStage2 {
        uint64_t VSTTBR() override { return vsttbr; }
        uint64_t VSTCR() override { return vstcr; }
        uint64_t vsttbr = 0, vstcr = 0;
    } secure;
    // Everything observable about one walk, with result and log written out as text, so that two
    // walks can be compared field by field with a readable difference.
    struct outcome_t {
        int ok = 0;
        std::string result, log;
        std::vector<uint32_t> words;
        std::vector<std::string> reports;
    };
    auto run = [&](int type, uint64_t input, bool ns, uint32_t regime) {
        outcome_t o;
        walk_result_t r;
        walk_log_t log;
        recording_faults_t f;
        o.ok = walk(type, input, r, log, f, regime, ns);
        std::ostringstream rs, ls;
        rs << r << " allowed " << std::hex << r.allowed_lo << "-" << r.allowed_hi << " id " << r.identifier << " wu "
           << int(r.walk_unpredictable) << " u " << int(r.unpredictable) << " ttb1 " << int(r.ttb1);
        for (uint32_t i = 0; i < log.count; ++i) {
            const walk_log_entry_t& e = log.entries[i];
            ls << std::hex << e.address << " " << e.value << " " << e.fetch_attributes << " " << int(e.stage_and_level)
               << " " << e.status << " " << int(e.leaf) << " " << int(e.parent_level) << " "
               << int(e.secure_stage2_of_ns_ipa) << "\n";
        }
        o.result = rs.str();
        o.log = ls.str();
        // Copied here, because the next walk clears the fixture's list.
        o.words = memory.attributes;
        o.reports = f.reports;
        return o;
    };
    auto check = [&](const char* what, int type, uint64_t input, bool ns = true,
                     uint32_t regime = table_walk_t::el1) {
        SCOPED_TRACE(what);
        // Takes the memo as the previous step left it, made from the old register values, and runs
        // a reference walk from an empty one. The kept memo is put back before the passes;
        // otherwise the first of them would start from what the reference walk had just stored and
        // could not show a stale entry. Pass 0 tests that the change is noticed, pass 1 that the
        // refreshed memo can be used.
        const walk_setup_memo_t kept = features.setup_memo;
        features.setup_memo = walk_setup_memo_t{};
        const outcome_t fresh = run(type, input, ns, regime);
        features.setup_memo = kept;
        for (int pass = 0; pass < 2; ++pass) {
            const outcome_t o = run(type, input, ns, regime);
            EXPECT_EQ(o.ok, fresh.ok) << "pass " << pass;
            EXPECT_EQ(o.result, fresh.result) << "pass " << pass;
            EXPECT_EQ(o.log, fresh.log) << "pass " << pass;
            EXPECT_EQ(o.words, fresh.words) << "pass " << pass;
            EXPECT_EQ(o.reports, fresh.reports) << "pass " << pass;
        }
        return fresh;
    };
    // Whether two outcomes differ: a key field's case is only a test of the key where they do.
    auto differ = [](const outcome_t& a, const outcome_t& b) {
        // Compares the same five parts as check() does. Where it is expected to be true, the step
        // has a visible effect, so a memo that ignored the changed field could not pass unnoticed.
        return a.ok != b.ok || a.result != b.result || a.log != b.log || a.words != b.words || a.reports != b.reports;
    };
    const uint64_t va = first_good_probe("s1");
    itf.secure_stage2 = &secure;
    s1.tcr = tcr(16);
    s1.ttbr0 = s1_root;
    const outcome_t plain = check("stage 1", 1, va);
    EXPECT_EQ(plain.ok, 1);
    s1.ttbr0 = 0x40000;  // zeroed RAM
    // The register set is the same but for the base, so a memo keyed by TCR alone would go on
    // walking the old tables and succeed.
    EXPECT_EQ(check("another table base", 1, va).reports, std::vector<std::string>{"invalid_descriptor"});
    s1.ttbr0 = s1_root;
    s1.tcr = tcr(16) & ~(3ull << 12);
    check("non-shareable walks", 1, va);
    s1.tcr = (tcr(16) & ~(3ull << 8)) | (2ull << 8);
    check("inner write-through walks", 1, va);
    s1.tcr = tcr(16, 2);
    check("a 40-bit output size", 1, va);
    s1.tcr = tcr(16);
    features.oas = 40;
    check("a 40-bit system", 1, va);
    features.oas = 48;
    // T0SZ 25 leaves 39 bits, so the input is cut to that size to stay inside the range and start
    // at level 1.
    s1.tcr = tcr(25);
    check("a smaller input range", 1, va & ((1ull << 39) - 1));
    // Each feature field the kept decoding and start read, changed where it changes the walk.
    s1.tcr = tcr(16);
    s1.ttbr0 = s1_root | (1ull << 40);
    const outcome_t high_base = check("a table base at 1 TiB", 1, va);
    features.oas = 40;
    EXPECT_EQ(check("the same base on a 40-bit system", 1, va).reports,
              std::vector<std::string>{"table_base_beyond_output_size"});
    EXPECT_NE(high_base.reports, std::vector<std::string>{"table_base_beyond_output_size"});
    features.oas = 48;
    s1.ttbr0 = s1_root;
    check("little-endian tables", 1, va);
    s1.sctlr = features.sctlr_compact_layout ? 1u << 4 : 1ull << 25;
    EXPECT_TRUE(differ(check("big-endian tables", 1, va), plain));
    s1.sctlr = 0;
    const uint64_t l0 = s1_root + 8 * ((va >> 39) & 511);
    uint64_t l0_table = 0;
    ASSERT_TRUE(memory.gen->read64(l0, &l0_table));
    // The level-0 descriptor this input uses gets limits for the length of two steps. Its old
    // value was read first and is put back, because the later steps walk through the same table.
    memory.put(l0, l0_table | (1ull << 62) | (1ull << 60));  // APTable no writes, UXNTable
    s1.tcr = tcr(16) | (1ull << 41);
    const outcome_t hpd = check("HPD0 over limiting tables", 1, va);
    features.hpd = false;
    EXPECT_TRUE(differ(check("the limits on an owner without HPD", 1, va), hpd));
    features.hpd = true;
    memory.put(l0, l0_table);
    // A T0SZ of 8 asks for 56 bits, more than any range has. With the fault switched off it is
    // taken as the largest size, which is 48 bits at first and another one once the owner is
    // capable of 52, and then the same tables no longer translate the input.
    s1.tcr = tcr(8);
    features.txsz_out_of_range_is_fault = false;
    EXPECT_EQ(check("T0SZ 8 taken as 48 bits", 1, va).ok, 1);
    features.capable_52bit = true;
    EXPECT_EQ(check("T0SZ 8 on a 52-bit owner", 1, va).ok, 0);
    features.capable_52bit = false;
    features.txsz_out_of_range_is_fault = true;
    s1.tcr = tcr(12) | (1ull << 14);  // 52 bits of 64 KiB pages
    features.large_va_64k = true;
    const outcome_t large = check("a 52-bit range of 64 KiB pages", 1, va);
    features.large_va_64k = false;
    EXPECT_TRUE(differ(check("the same on an owner without 52-bit ranges", 1, va), large));
    s1.tcr = tcr(40);  // 24 bits
    features.small_tables = true;
    const outcome_t small = check("a 24-bit range", 1, va & 0xFFFFFF);
    features.small_tables = false;
    EXPECT_TRUE(differ(check("the same on an owner without small tables", 1, va & 0xFFFFFF), small));
    // A 64 KiB table whose bits 15:12 give output bits 51:48 where 64 KiB tables take 52 bits.
    s1.tcr = tcr(16) | (1ull << 14);
    s1.ttbr0 = 0x40000;
    // With 64 KiB pages a 48-bit input starts at level 1, which is indexed by bits 47:42, so 6
    // bits.
    const uint64_t slot = 0x40000 + 8 * ((va >> 42) & 63);
    // Bit 12 of the descriptor stands for output bit 48 when 64 KiB tables hold 52-bit addresses,
    // which is beyond a 48-bit system. Where they stay at 48 bits, the same bit does not count as
    // part of the address and the walk gets past this check.
    memory.put(slot, 0x41000 | 3);
    features.capable_52bit = true;
    EXPECT_EQ(check("a 52-bit 64 KiB table", 1, va).reports, std::vector<std::string>{"table_address_size_fault"});
    features.no_52bit_with_64k = true;
    EXPECT_NE(check("the same where 64 KiB tables stay 48-bit", 1, va).reports,
              std::vector<std::string>{"table_address_size_fault"});
    features.no_52bit_with_64k = false;
    features.capable_52bit = false;
    // The area at 0x40000 has to be zero again, since a later step uses it as an empty stage-2
    // table.
    memory.put(slot, 0);
    s1.ttbr0 = s1_root;
    // The same TCR decoded under other feature fields, other address tags and another range.
    s1.tcr = tcr(8);
    features.txsz_out_of_range_is_fault = false;
    EXPECT_EQ(check("T0SZ 8 taken as the largest size", 1, va).ok, 1);
    features.txsz_out_of_range_is_fault = true;
    EXPECT_EQ(check("T0SZ 8 refused", 1, va).ok, 0);
    s1.tcr = tcr(16) | (1ull << 41);
    check("HPD0", 1, va);
    features.hpd = false;
    check("HPD0 on an owner without it", 1, va);
    features.hpd = true;
    // TCR stays the same through the next steps and just the address changes. The memo therefore
    // may not keep anything that was derived from the tag of an earlier input.
    s1.tcr = tcr(16) | (1ull << 37);
    EXPECT_EQ(check("TBI0, a tagged address", 1, va | (0x5Aull << 56)).ok, 1);
    EXPECT_EQ(check("TBI0, the address untagged", 1, va).ok, 1);
    check("TBI0, an address of the upper range", 1, va | (0xFFull << 56));
    s1.tcr = tcr(16);
    EXPECT_EQ(check("no TBI, a tagged address", 1, va | (0x5Aull << 56)).reports,
              std::vector<std::string>{"input_address_out_of_range"});
    const std::string secure_result = check("a Secure stream", 1, va, false).result;
    // The same decoding, started with another walk security and in another regime.
    features.per_range_walk_security = 1;
    // The range's security answer comes from a call and not from a register value, so it has to be
    // asked again even when the decoded TCR is reused.
    s1.ttb0_ns = true;
    EXPECT_NE(check("a Secure stream's Non-secure range", 1, va, false).result, secure_result);
    s1.ttb0_ns = false;
    features.per_range_walk_security = 0;
    const std::string el1 = check("stage 1 again", 1, va).result;
    EXPECT_NE(check("the EL2&0 regime", 1, va, true, table_walk_t::el20).result, el1);
    features.nesting = true;
    check("an owner with nesting, stage 2 off", 1, va);
    features.nesting = false;
    features.walk_attributes = &counting;
    check("the owner's hooks", 1, va);
    s1.tcr = (tcr(16) & ~(3ull << 12)) | (1ull << 12);
    counting.reserved = 0;
    EXPECT_NE(check("a reserved SH", 1, va).result.find("wu 1"), std::string::npos);
    // One reference walk and two passes make three. The counter was set to 0 after the steps
    // before, so only this step's walks are in it.
    EXPECT_EQ(counting.reserved, 3) << "every walk asks the hook";
    // The hooks may be absent: the walk then has to do without them, and the memo must notice the
    // pointer's change in both directions.
    features.walk_attributes = nullptr;
    check("no hooks", 1, va);
    s1.tcr = tcr(16);
    features.walk_attributes = &hooks;
    const outcome_t hooked = check("the owner's hooks, a plain TCR", 1, va);
    features.walk_attributes = nullptr;
    EXPECT_TRUE(differ(check("no hooks, a plain TCR", 1, va), hooked));
    features.walk_attributes = &hooks;
    // Stage 2 alone, then under a nested stage-1 walk.
    s2.vtcr = vtcr(16, 2);
    s2.vttbr = s2_root;
    s2.control = 1;
    EXPECT_EQ(check("stage 2", 2, s1_root).ok, 1);
    s2.vttbr = 0x40000 | (5ull << 48);
    check("another VTTBR", 2, s1_root);
    s2.vttbr = s2_root;
    // SL0 1 takes at most 43 bits and T0SZ 16 asks for 48, so the start level no longer suits the
    // size, though only one field of VTCR has changed.
    s2.vtcr = vtcr(16, 1);
    EXPECT_EQ(check("SL0 1", 2, s1_root).reports, std::vector<std::string>{"stage2_start_level_invalid"});
    s2.vtcr = vtcr(24, 1);
    check("a 40-bit IPA range", 2, s1_root);
    // An IPA range of 40 bits on a 36-bit system is valid as long as minimum_ipa_size allows it,
    // and no longer once that field is 0. VTCR is the same in both steps, so the memo has to take
    // the field into account.
    features.oas = 36;
    features.minimum_ipa_size = 40;
    EXPECT_NE(check("a 40-bit IPA range of a 36-bit system", 2, s1_root).reports,
              std::vector<std::string>{"input_size_invalid"});
    features.minimum_ipa_size = 0;
    EXPECT_EQ(check("the same with IPAs no larger than PAs", 2, s1_root).reports,
              std::vector<std::string>{"input_size_invalid"});
    features.oas = 48;
    EXPECT_EQ(check("an IPA beyond it", 2, 1ull << 41).reports, std::vector<std::string>{"input_address_out_of_range"});
    s2.vtcr = vtcr(16, 2) & ~(3ull << 10);
    check("non-cacheable outer", 2, s1_root);
    s2.vtcr = vtcr(16, 2);
    // Without a stage-1 view the VMID is taken from VTTBR bits 63:48. With 8-bit VMIDs 0x1234 is
    // cut to 0x34, so the identifier in the result changes. The view is put back afterwards for
    // the stage-1 steps.
    itf.stage1 = nullptr;  // the VMID from VTTBR
    s2.vttbr = s2_root | (0x1234ull << 48);
    const outcome_t vmid16 = check("a 16-bit VMID", 2, s1_root);
    features.vmid16 = false;
    EXPECT_NE(check("8-bit VMIDs", 2, s1_root).result, vmid16.result);
    features.vmid16 = true;
    itf.stage1 = &s1;
    s2.vttbr = s2_root;
    // Type 3 reads VSTCR and VSTTBR, type 2 VTCR and VTTBR. Both hold the same values here, so the
    // two IPA spaces differ in nothing but the way they are walked.
    secure.vstcr = vtcr(16, 2);
    secure.vsttbr = s2_root;
    check("the Secure IPA space", 3, s1_root, false);
    check("a Secure stream's Non-secure IPA space", 2, s1_root, false);
    secure.vstcr = vtcr(16, 2) | (1u << 29);
    check("VSTCR.SW", 3, s1_root, false);
    // From here each stage-1 walk also uses the stage-2 decoding, so the steps change VTCR and
    // VTTBR and leave stage 1 alone. A memo that watched the stage-1 registers only would miss
    // these changes.
    features.nesting = true;
    s1.ttbr0 = nested_root;
    const uint64_t nva = first_good_probe("nested");
    EXPECT_EQ(check("nested", 1, nva).ok, 1);
    s2.vtcr = vtcr(16, 2) & ~(3ull << 12);
    check("nested, non-shareable stage-2 walks", 1, nva);
    s2.vttbr = s2_root | (7ull << 48);
    check("nested, another VMID", 1, nva);
    s2.vtcr = vtcr(16, 1);
    EXPECT_EQ(check("nested, SL0 1", 1, nva).reports, std::vector<std::string>{"stage2_start_level_invalid"});
    // The secure view is a local object, so the pointer is cleared before it goes out of scope.
    itf.secure_stage2 = nullptr;
}

} // namespace

// The start table's base: TTBR bits 47:x, and for a 52-bit 64KB walk bits 51:48 from TTBR 5:2
// with x at least 6.
TEST(TableBaseAddress, AlignmentAndTheWideForm) {
    // In the first pair x 12 keeps bits 47:12, and the wide form adds bits 5:2, 0xF, as bits
    // 51:48. In the second pair x 4 keeps 0x3F0, but the wide form raises x to 6, which leaves
    // 0x3C0, since bits 5:2 are then address bits of the other kind. With x 16 nothing of 0x3FC is
    // left.
    const struct {
        uint64_t ttbr;
        uint32_t x;
        bool wide;
        uint64_t base;
    } rows[] = {
        {0xFFFF800012345FFFull, 12, false, 0x800012345000ull},
        {0xFFFF800012345FFFull, 12, true, 0xF800012345000ull},
        {0x3FC, 4, false, 0x3F0},
        {0x3FC, 4, true, 0xF0000000003C0ull},
        {0x3FC, 16, false, 0},
    };
    for (const auto& r : rows)
        EXPECT_EQ(SMMU::table_base_address(r.ttbr, r.x, r.wide), r.base) << std::hex << r.ttbr << " x" << r.x;
}
