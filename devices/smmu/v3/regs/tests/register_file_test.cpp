// The register file configured from a feature record: identification block reads, the reset's
// reproducible draws, zeros with the same generator advance, and the mended VATOS reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "pv/drand48.h"
#include "smmu_registers.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_file.h"

using namespace smmuv3;

namespace {

// Neither S1P nor S2P is set here, so the tests that build on this record do not assert what
// configure() answers. They rely on the register file itself, which works all the same. A test
// that needs a passing configuration starts from consistent() instead.
smmu_ids_t features() {
    smmu_ids_t f;
    f.SMMU_IDR0 = (1u << 20) | (1u << 15) | (1u << 13);  // VATOS, ATOS, MSI
    // The queue size fields are CMDQS = 8, EVENTQS = 7 and PRIQS = 6. The first two are the upper
    // limits that the reset test later puts on the size fields of SMMU_CMDQ_BASE and
    // SMMU_EVENTQ_BASE, so changing them here means changing those limits.
    f.SMMU_IDR1 = (8u << 21) | (7u << 16) | (6u << 11);
    f.SMMU_IDR5 = 5;  // 48 bits
    // Bit 31 is SECURE_IMPL. With it the Secure registers exist, which the Secure VATOS reset and
    // the Non-secure read of SMMU_S_CR2 both depend on.
    f.SMMU_S_IDR1 = 1u << 31;
    // The two nibbles are the major and minor revision, so 0x32 prints as ArchMajorRev:3
    // ArchMinorRev:2 in the identification test.
    f.SMMU_AIDR = 0x32;
    f.imp_def_PID0 = 0x1AB;  // only the low 8 bits count
    f.imp_def_PID4 = 0x4;
    return f;
}

// Sends one 4-byte access straight to the register bank and returns the buffer afterwards. A read
// returns what the model filled in. A write sends the buffer's initial 0xEEEEEEEE and returns the
// buffer, so callers of the write form look at `results` instead of the return value.
uint32_t read32(v3_register_file_t& rf, uint64_t addr, uint32_t* results = nullptr, bool write = false) {
    // The first four bytes start as 0xEE, so a read that left the buffer alone would return
    // 0xEEEEEEEE and could not pass for a register that reads as zero.
    uint8_t buf[8] = {0xEE, 0xEE, 0xEE, 0xEE};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    access_status_t st;
    uint32_t r = 0;
    if (write) {
        pv::WriteTransaction tx(addr, &rec, &at);
        rf.bank().write(0, tx, &st, &r);
    } else {
        pv::ReadTransaction tx(addr, &rec, &at);
        rf.bank().read(0, tx, &st, &r);
    }
    if (results)
        *results = r;
    uint32_t v;
    std::memcpy(&v, buf, 4);
    return v;
}

} // namespace

namespace {
// The read data as it stands when each refused read's line reaches a subscriber.
struct data_at_line_t {
    // Must point at eight readable bytes before the first line arrives, because on_event copies
    // from it without a check. The test aims it at the same buffer that its transaction record
    // uses.
    const uint8_t* data = nullptr;
    std::vector<uint64_t> seen;
    RZO::v1::EventClass* ec = nullptr;
    // Static, so that it can be registered as a plain callback with the object passed back through
    // `user`. It ignores the event's own payload and samples the read buffer at that moment, which
    // is how the test sees the data between the refusal and the final zeros.
    static void on_event(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        auto* self = static_cast<data_at_line_t*>(user);
        uint64_t v;
        std::memcpy(&v, self->data, 8);
        self->seen.push_back(v);
    }
    // The mask has one bit for each field of the source: a source with 3 fields gives (1 << 3) - 1
    // = 7, an event class that carries them all. The class is kept because unregistering needs the
    // same one.
    void listen(mfw::EventSourceBase& s) {
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&on_event, this);
    }
    // Takes the callback off again before the object goes, as the source would otherwise hold a
    // pointer to a dead listener. In the test `lines` is declared after the register file, so it
    // is destroyed first, while the tracer still exists.
    ~data_at_line_t() {
        if (ec) ec->UnregisterCallback(&on_event, this);
    }
};
} // namespace

// A refused read's data reads as all ones with read_as_one, else as zeros, when its line is traced;
// the bus still receives zeros.
TEST(SmmuRegisterFile, ARefusedReadReadsAsItsResultsSayWhenTraced) {
    v3_register_file_t rf(features());
    rf.configure();  // these features leave the model unusable, not its register file
    rf.reset();
    uint8_t buf[8];
    // The listener is attached after the reset, so that lines from configuring or resetting cannot
    // be counted among the refused reads.
    data_at_line_t lines;
    lines.data = buf;
    lines.listen(rf.tracer().register_disallowed_read_string);
    // The second row shows how a 4-byte read uses the 8-byte buffer. Its own four bytes become
    // zero and the upper four keep the 0xA5 fill, which reads as 0xA5A5A5A500000000 on a
    // little-endian host. The first row covers all eight bytes, so it goes from all ones at the
    // line to zero afterwards.
    const struct {
        const char* what;
        uint32_t addr, bytes;
        bool ns;
        uint32_t results;
        uint64_t at_line, after;  // the buffer's eight bytes: a 4-byte read fills its own four
    } cases[] = {
        {"SMMU_IDR2 read as 8 bytes", 0x8, 8, false, 0x44000022, ~uint64_t(0), 0},
        {"SMMU_S_CR2 read from Non-secure", 0x802C, 4, true, 0x60000000, 0xA5A5A5A500000000ull,
         0xA5A5A5A500000000ull},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row expects exactly one traced line, so what the previous row recorded has to go
        // first.
        lines.seen.clear();
        // A fill that is neither zeros nor ones keeps three outcomes apart: bytes set to one,
        // bytes cleared, and bytes that were not touched.
        std::memset(buf, 0xA5, sizeof buf);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, c.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        // The attribute is set from the row for both values, so a Secure access is asked for
        // explicitly and does not rest on the default of a new attribute object.
        at.setBit(pv::TransactionAttributes::NON_SECURE, c.ns);
        access_status_t st{};
        uint32_t r = 0;
        pv::ReadTransaction tx(c.addr, &rec, &at);
        rf.bank().read(0, tx, &st, &r);
        EXPECT_EQ(r, c.results);
        EXPECT_EQ(st, access_status_t::refused);
        // An assertion that ends the test, because the next check indexes the first recorded line.
        ASSERT_EQ(lines.seen.size(), 1u);
        EXPECT_EQ(lines.seen[0], c.at_line);
        uint64_t after;
        std::memcpy(&after, buf, 8);
        EXPECT_EQ(after, c.after) << "the bus receives zeros";
    }
}

TEST(SmmuRegisterFile, IdentificationBlock) {
    v3_register_file_t rf(features());
    rf.configure();
    // The words at 0xFD0 to 0xFFC in order. Index 0 is imp_def_PID4 = 0x4, and index 4, at 0xFD0 +
    // 16 = 0xFE0, is the low byte of imp_def_PID0, so 0x1AB gives 0xAB. The last four words, from
    // 0xFF0, do not come from anything features() sets.
    const uint32_t expected[12] = {0x4, 0, 0, 0, 0xAB, 0, 0, 0, 0x0D, 0xF0, 0x05, 0xB1};
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(read32(rf, 0xFD0 + 4 * i), expected[i]) << i;
        // The feature record answers the same word the port reads.
        uint32_t v = 0xFFFFFFFFu;
        EXPECT_TRUE(features().read_imp_def_id_register(0xFD0 + 4 * i, v)) << i;
        EXPECT_EQ(v, expected[i]) << i;
    }
    uint32_t word = 0;
    // 0xFCC is the word just before the block's first offset 0xFD0, so it pins the lower boundary
    // of the range the record answers for.
    EXPECT_FALSE(features().read_imp_def_id_register(0xFCC, word)) << "below the block";
    uint32_t results = 0;
    // 0xFF0 lies inside the block, so a write there is refused as a write to a read-only word. The
    // data sent does not matter; the results word is what is checked.
    read32(rf, 0xFF0, &results, true);
    EXPECT_EQ(results, 0x48000002u);  // read-only
    smmu_ids_t f = features();
    // Turning the block off changes more than the data. The same offset then reads zero with the
    // results word of a reserved location, and the feature record itself declines to answer for
    // it.
    f.imp_def_has_PID_CID = false;
    v3_register_file_t none(f);
    none.configure();
    EXPECT_EQ(read32(none, 0xFF0, &results), 0u);
    EXPECT_EQ(results, 0x40000011u);  // an ordinary reserved offset
    EXPECT_FALSE(f.read_imp_def_id_register(0xFF0, word)) << "none without imp_def_has_PID_CID";
    std::ostringstream aidr;
    print_register(aidr, v3::table().rows[v3::kSMMU_AIDR], rf.get(v3::kSMMU_AIDR));
    EXPECT_EQ(aidr.str(), "SMMU_AIDR:[ ArchMajorRev:3 ArchMinorRev:2 ]");
}

// Compares three register files: two with identical features, and one that resets unknown fields
// to zero. The zeroing file must still consume the same number of draws, otherwise switching the
// option would shift the random values of whatever is drawn later.
TEST(SmmuRegisterFile, ResetDrawsReproduciblyAndZerosAdvanceAlike) {
    smmu_ids_t zero_f = features();
    zero_f.imp_def_reset_unknown_fields_to_zero = true;
    v3_register_file_t a(features()), b(features()), z(zero_f);
    for (auto* rf : {&a, &b, &z})
        rf->configure();
    // The second round covers a reset of a file that has already been reset, where the generator
    // no longer stands at its initial seed. Agreement has to hold there too, not just from a new
    // object.
    for (int round = 0; round < 2; ++round) {
        a.reset();
        b.reset();
        z.reset();
        EXPECT_EQ(a.random_state(), b.random_state());
        EXPECT_EQ(a.random_state(), z.random_state()) << "zeros advance the generator alike";
        for (std::size_t row = 0; row < v3::kRows; ++row)
            EXPECT_EQ(a.get(row), b.get(row)) << v3::table().rows[row].name;
        // Bit 2 stays set even when unknown fields become zero, so the register reads 4 and not 0.
        // The check on the random file at the end of the test looks for the same bit.
        EXPECT_EQ(z.get(v3::kSMMU_CR2), 4u);
        EXPECT_EQ(z.get(v3::kSMMU_CR1), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_STRTAB_BASE), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_GATOS_PAR), 0u);
        EXPECT_EQ(z.get(v3::kSMMU_EVENTQ_IRQ_CFG1), 0u);
    }
    // The first draws of the first reset: two saved command errors, then SMMU_CR1's eight.
    v3_register_file_t c(features());
    c.configure();
    c.reset();
    // Replays the start of a reset by hand. Beginning at the seed, it discards two draws for the
    // saved command queue errors, then lets randomise_cr1_fields take its draws for SMMU_CR1. A
    // draw added, removed or moved before SMMU_CR1 in the reset would make the final comparison
    // fail.
    uint64_t s = v3_register_file_t::kRandomSeed;
    pv::drand48Draw(s);
    pv::drand48Draw(s);
    register_storage_t cr1(32);
    randomise_cr1_fields({&s, true}, cr1);
    EXPECT_EQ(c.get(v3::kSMMU_CR1), cr1.get());
    // Random fields stay inside their registers' bits and the output-address size.
    EXPECT_EQ(a.get(v3::kSMMU_STRTAB_BASE) & ~((uint64_t(1) << 62) | (((uint64_t(1) << 48) - 1) & ~0x3Full)), 0u);
    // The low five bits hold the queue's size exponent. It may not exceed the 8 that features()
    // gives as CMDQS, and the next check does the same with 7 for EVENTQS.
    EXPECT_LE(a.get(v3::kSMMU_CMDQ_BASE) & 0x1F, 8u);
    EXPECT_LE(a.get(v3::kSMMU_EVENTQ_BASE) & 0x1F, 7u);
    // Nothing above bit 2 may be set, so the random part of the register is confined to its three
    // low bits.
    EXPECT_EQ(a.get(v3::kSMMU_CR2) & ~0x7ull, 0u);
    EXPECT_EQ(a.get(v3::kSMMU_CR2) & 0x4, 0x4u);
}

// Both control registers get their low bit planted directly in storage, so no translation
// operation is really started through the port. The reset must bring the Secure VATOS control and
// the GATOS control back to zero alike.
TEST(SmmuRegisterFile, ResetStopsASecureVatosOperation) {
    v3_register_file_t rf(features());
    rf.configure();
    rf.bank().storage(v3::kSMMU_S_VATOS_CTRL).set_silently(1);  // RUN during an operation
    rf.bank().storage(v3::kSMMU_GATOS_CTRL).set_silently(1);
    rf.reset();
    EXPECT_EQ(rf.get(v3::kSMMU_S_VATOS_CTRL), 0u);
    EXPECT_EQ(rf.get(v3::kSMMU_GATOS_CTRL), 0u);
}

namespace {
// Claims a conflict for the range that begins at 0x20000 and for no other. That is where the VATOS
// page lies when BA_VATOS is 0: the base is 0x20000 + BA_VATOS * 0x10000. The range's second
// argument plays no part.
struct Overlapping : v3_register_file_t {
    using v3_register_file_t::v3_register_file_t;
    bool pmu_reserved_overlap(uint64_t first, uint64_t) const override { return first == 0x20000; }
};
} // namespace

TEST(SmmuRegisterFile, VatosPmuOverlapWarning) {
    Overlapping rf(features());
    rf.configure();
    std::ostringstream err;
    // The stream has to be set before the reset, since the reset is what writes the warning. The
    // whole text is compared, so one extra message from the reset would also fail here.
    rf.set_error_stream(&err);
    rf.reset();
    EXPECT_EQ(err.str(),
              "The VATOS region of the SMMUv3 is at register offset 0x0000000000020000\n"
              "However, this collides with a region that the implementation has reserved\nfor the PMU.\n\n");
}

// One feature record is changed step by step and each step builds a new register file, so every
// block inherits the fields set before it. The last three blocks, for instance, still have the
// 32-bit output size set just above them.
TEST(SmmuRegisterFile, ConfigurationReportAndDerivedLimits) {
    smmu_ids_t f = features();
    // Sets both bits of the TTF field at bit 2, for Vexa32 and Vexa64 tables together. The later
    // blocks clear this field and set 2 (Vexa64 alone), 1 (Vexa32 alone) or 0 (none).
    f.SMMU_IDR0 |= 3u << 2;  // Vexa32 and Vexa64 tables
    f.SMMU_IDR5 = 0;         // 32-bit output
    v3_register_file_t rf(f);
    std::ostringstream info;
    rf.configure(&info);
    std::ostringstream features_text;
    print_features(features_text, f);
    // The report is a heading, then exactly what print_features writes for the same record, then
    // one more newline. Building the expected text with the printer keeps this test independent of
    // the printout's own layout.
    EXPECT_EQ(info.str(), "SMMU Configured as (0.11.34):-\n" + features_text.str() + "\n");
    EXPECT_EQ(rf.oas_bits(), 32u);
    // With Vexa32 tables the input size has a floor of 40 bits: an output of 32 bits gives max(32,
    // 40) = 40, while the 52-bit output tested next gives max(52, 40) = 52.
    EXPECT_EQ(rf.ias_bits(), 40u);
    f.SMMU_IDR5 = 6;
    v3_register_file_t wide(f);
    wide.configure();
    EXPECT_EQ(wide.oas_bits(), 52u);
    EXPECT_EQ(wide.ias_bits(), 52u);
    // Vexa64 tables alone: the input size is the output size, however small.
    f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 2)) | (2u << 2);
    // Back to a 32-bit output, which is where the floor of 40 bits would show if it were applied
    // to Vexa64 tables alone. The expected input size is 32.
    f.SMMU_IDR5 = 0;
    v3_register_file_t vexa64(f);
    vexa64.configure();
    EXPECT_EQ(vexa64.ias_bits(), 32u);
    f.SMMU_IDR0 = (f.SMMU_IDR0 & ~(3u << 2)) | (1u << 2);
    v3_register_file_t vexa32(f);
    vexa32.configure();
    EXPECT_EQ(vexa32.ias_bits(), 40u);
    // With no table format at all there is no input size to derive, so the result is 0 and neither
    // the output size nor the 40-bit floor.
    f.SMMU_IDR0 &= ~(3u << 2);
    v3_register_file_t none(f);
    none.configure();
    EXPECT_EQ(none.ias_bits(), 0u);
}

namespace {
// A consistent SMMUv3.2-style set: both stages, 2-level stream tables for 16-bit StreamIDs, 4K
// granule, stall model "terminate only".
smmu_ids_t consistent() {
    smmu_ids_t f;
    // 0x3 is S1P and S2P, bit 24 puts 1 in the stall model field (terminate only), and bit 27 puts
    // 1 in ST_LEVEL (2-level tables). Since stalls are then unsupported, STALL_MAX has to stay 0
    // in SMMU_IDR5.
    f.SMMU_IDR0 = 0x3 | (1u << 24) | (1u << 27);
    // CMDQS = 8, EVENTQS = 8 and SIDSIZE = 16. The PRIQS and SSIDSIZE fields stay 0, because this
    // set has no PRI and no SubstreamIDs.
    f.SMMU_IDR1 = (8u << 21) | (8u << 16) | 16;
    // Bit 4 offers the 4K granule and the value 5 selects a 48-bit output address. One granule at
    // least is required for the check to pass.
    f.SMMU_IDR5 = (1u << 4) | 5;
    f.SMMU_AIDR = 0x2;
    f.SMMU_IDR0 |= 1u << 9;                                            // Hyp with both stages
    // HAD and XNX are required from revision 1 on when their stage is present. FWB, STT, RIL and a
    // BBML level are required at revision 2. BBML is a two-bit field at bit 11, so this sets level
    // 1. Dropping one of these makes the set fail its check, which many rows below do on purpose.
    f.SMMU_IDR3 = (1u << 2) | (1u << 4) | (1u << 8) | (1u << 9) | (1u << 10) | (1u << 11);  // HAD XNX FWB STT RIL BBML
    return f;
}
} // namespace

namespace {
// Identification fields by their architecture names.
constexpr uint32_t S2P = 1u << 0, S1P = 1u << 1, TTF_VEXA32 = 1u << 2, HYP = 1u << 9, ATS = 1u << 10,
                   NS1ATS = 1u << 11, ATOS = 1u << 15, PRI = 1u << 16, VMW = 1u << 17, VATOS = 1u << 20;
// These belong to SMMU_IDR3, the group above to SMMU_IDR0. The masks carry no register of their
// own, so a row must apply each one to the right register. BBML has no constant because it is
// wider than a bit; rows change it with set_field at bit 11.
constexpr uint32_t HAD = 1u << 2, PBHA = 1u << 3, XNX = 1u << 4, PPS = 1u << 5, MPAM = 1u << 7, FWB = 1u << 8,
                   STT = 1u << 9, RIL = 1u << 10;
// The two granule bits belong to SMMU_IDR5, while SEL2 and SECURE_IMPL belong to SMMU_S_IDR1.
constexpr uint32_t GRAN4K = 1u << 4, GRAN16K = 1u << 5, SEL2 = 1u << 29, SECURE_IMPL = 1u << 31;

// Replaces one field and leaves the other bits alone. For set_field(reg, 0, 6, 7) the mask is
// 0x3F, so a SIDSIZE of 16 becomes 7. A value too wide for the field is cut by the mask instead of
// spilling into its neighbours. The width must be below 32, as the shift that builds the mask is
// not defined for 32.
void set_field(uint32_t& reg, unsigned lsb, unsigned width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1) << lsb;
    reg = (reg & ~mask) | ((value << lsb) & mask);
}
// The field is bits 25:24. In the rows below 0 allows stalls, 1 is terminate only, and 3 is
// illegal. Changing it usually drags STALL_MAX along, since stalls need a non-zero STALL_MAX and
// their absence needs zero.
void stall_model(smmu_ids_t& f, uint32_t v) { set_field(f.SMMU_IDR0, 24, 2, v); }
// Adds SECURE_IMPL to whatever SMMU_S_IDR1 holds but replaces SMMU_S_IDR0 as a whole. A row that
// wants other bits in SMMU_S_IDR0 must therefore set them after this call. The two stall models
// have to be equal, or the check reports a mismatch.
void secure_side(smmu_ids_t& f) {
    f.SMMU_S_IDR1 |= SECURE_IMPL;
    f.SMMU_S_IDR0 = 1u << 24;  // the same stall model as the Non-secure side
}

// The consistent set of one revision: 2 is `consistent()`, 1 and 0 drop what they do not have.
smmu_ids_t at_revision(unsigned r) {
    // Starts from the full revision 2 set and takes away what an older revision may not claim.
    // Revision 1 keeps HAD and XNX; revision 0 keeps nothing in SMMU_IDR3. Stages, queues, Hyp and
    // the granule are the same for the three revisions.
    smmu_ids_t f = consistent();
    f.SMMU_AIDR = r;
    if (r == 1)
        f.SMMU_IDR3 = HAD | XNX;
    if (r == 0)
        f.SMMU_IDR3 = 0;
    return f;
}

// "{SMMU_X}" in an expected message stands for that register's printed form.
std::string with_descriptions(std::string text, v3_register_file_t& rf) {
    // Works from left to right and replaces each placeholder in turn. Every placeholder needs its
    // closing brace. The values come from `rf` as it stands at the call, so callers configure it
    // first.
    for (std::size_t at = 0; (at = text.find("{SMMU_", at)) != std::string::npos;) {
        const std::size_t end = text.find('}', at);
        // Takes the name without its braces. For "{SMMU_IDR0}" the closing brace is 10 characters
        // after the opening one, so the name is the 9 characters in between, while the replacement
        // below covers all 11.
        const std::string name = text.substr(at + 1, end - at - 1);
        // A negative row means the bank has no register of that name. The text then becomes "<no
        // NAME>", so a mistyped placeholder shows up in the failed comparison and is not used as
        // an index.
        const int row = rf.bank().find(name.c_str());
        std::ostringstream os;
        if (row >= 0)
            print_register(os, v3::table().rows[row], rf.get(std::size_t(row)));
        else
            os << "<no " << name << ">";
        text.replace(at, end - at + 1, os.str());
        // Continues behind the inserted text, so a register's printed form is not searched for
        // placeholders itself.
        at += os.str().size();
    }
    return text;
}
} // namespace

// Each row breaks one rule of a consistent set (and what that drags along) and expects exactly
// the messages that follow, in order; an empty message is a set that passes.
TEST(SmmuRegisterFile, OneRowPerIdRule) {
    using change_t = void (*)(smmu_ids_t&);
    // Rows work on the set at_revision() gives, and the whole message text must match, so a change
    // also has to remove what depends on the thing it breaks. Taking away stage 1, for example,
    // means dropping Hyp and HAD too, unless the row is about one of those; otherwise their
    // messages would join the expected one.
    struct Case {
        const char* what;
        // The minor revision handed to at_revision(). It selects which rules apply: a feature too
        // new for the set is reported at 0, and one that has become mandatory is reported when it
        // is taken away at 1 or 2.
        unsigned revision;
        // A plain function pointer, which the lambdas convert to because they capture nothing. It
        // runs before the register file is built, so the file is constructed with the changed
        // record.
        change_t change;
        // The text after the report's heading, without the one newline that ends the report. The
        // VATOS rows show a boundary: BA_VATOS = 1 puts the 64 KiB page at 0x30000 to 0x3FFFF. A
        // window of 0x20000 rejects it, a window of 0x40000 ends exactly with it and passes, and a
        // window of 0 turns the comparison off.
        const char* message;
    } cases[] = {
        {"7-bit StreamIDs with linear tables", 2,
         [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 27, 2, 0); set_field(f.SMMU_IDR1, 0, 6, 7); },
         "SMMU_IDR1.SIDSIZE is 7 but SMMU_IDR0.ST_LEVEL indicates only linear Stream Tables\n"
         "are supported.  A StreamID wider than 6 bits requires 2-level Stream Tables.\n\n"},
        {"6-bit StreamIDs fit a linear table", 2,
         [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 27, 2, 0); set_field(f.SMMU_IDR1, 0, 6, 6); }, ""},
        {"SubstreamIDs without stage 1", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~(S1P | HYP); f.SMMU_IDR3 &= ~HAD; set_field(f.SMMU_IDR1, 6, 5, 5); },
         "Stage 1 is not present, so therefore there is no meaning to SubstreamIDs.\n"
         "However, the SubstreamID width, SMMU_IDR1.SSIDSIZE, is 5.\n"
         "SMMU_IDR1.SSIDSIZE is non-zero (5) but SMMU_IDR0.S1P == 0 which\n"
         "indicates no stage 1 support is present.  SubStreamIDs are only used for stage 1.\n\n"},
        {"no stage", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~(S1P | S2P | HYP); f.SMMU_IDR3 &= ~(HAD | XNX); },
         "SMMU_IDR0.S1P and S2P indicate neither stage 1 nor stage 2 translations are\nsupported.\n\n"},
        {"Hyp without stage 2", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~S2P; f.SMMU_IDR3 &= ~XNX; },
         "SMMU_IDR0.S2P and Hyp indicates stage 2 translations are not supported, but\n"
         "Hypervisor translations are supported.\n\n"},
        {"VATOS without ATOS", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 |= VATOS; },
         "SMMU_IDR0.VATOS/ATOS indicates VATOS support when ATOS is not supported.\n\n"},
        {"VATOS with one stage", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 = (f.SMMU_IDR0 | VATOS | ATOS) & ~(S2P | HYP); f.SMMU_IDR3 &= ~XNX; },
         "SMMU_IDR0.VATOS indicates VATOS support for which both stages of translation\n"
         "need to be supported, but SMMU_IDR0.S1P/S2P does not indicate two stages of\n"
         "translation are supported.\n\n"},
        {"the VATOS page beyond the window", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 |= VATOS | ATOS; f.SMMU_IDR2 = 1; f.size_of_register_file = 0x20000; },
         "SMMU_IDR0.VATOS indicates VATOS support but SMMU_IDR2.BA_VATOS indicates the VATOS\n"
         "frame is outside the size of the register file:-\n    {SMMU_IDR0}\n    {SMMU_IDR2}\n"
         "    size_of_register_file = 0x0000000000020000\n    base address of VATOS frame = 0x0000000000030000\n"},
        {"a VATOS page ending at the window's end", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 |= VATOS | ATOS; f.SMMU_IDR2 = 1; f.size_of_register_file = 0x40000; },
         ""},
        {"a window of size 0", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 |= VATOS | ATOS; f.SMMU_IDR2 = 1; f.size_of_register_file = 0; }, ""},
        {"BA_VATOS without VATOS", 2, [](smmu_ids_t& f) { f.SMMU_IDR2 = 1; },
         "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS is non-zero.\n"
         "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS != 0\n\n"},
        {"Hyp without stage 1", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~S1P; f.SMMU_IDR3 &= ~HAD; },
         "SMMU_IDR0.Hyp indicates hypervisor support, but SMMU_IDR0.S1P == 0 and indicates\nno stage 1 support.\n\n"},
        {"a window that is no power of two", 2, [](smmu_ids_t& f) { f.size_of_register_file = 0x30000; },
         "The size_of_register_file given to the SMMU model is:-\n    0x0000000000030000\n"
         "is not a power of two or zero.\nThe transactions given to the SMMU's register port are either:-\n"
         "    * zero-based -- and size_of_register_file == 0\n"
         "    * are non-zero based and the offset into the register file is\n"
         "      obtained by (addr & (size_of_register_file - 1))\n\n"},
        {"PRI without ATS", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 |= PRI; },
         "SMMU_IDR0.PRI indicates that the Page Request Interface is supported but ATS is not.\n"
         "PRI cannot exist without ATS.\n\n"},
        {"NS1ATS without ATS", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 |= NS1ATS; },
         "SMMU_IDR0.NS1ATS indicates no support for stage 1 only ATS, but ATS isn't supported\n"},
        {"NS1ATS without stage 1", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 = (f.SMMU_IDR0 | NS1ATS | ATS) & ~(S1P | HYP); f.SMMU_IDR3 &= ~HAD; },
         "SMMU_IDR0.NS1ATS indicates no support for stage 1 only ATS, but stage 1 isn't supported\n"},
        {"OAS 7", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR5, 0, 3, 7); },
         "SMMU_IDR5.OAS has an illegal value 7\n\n"},
        {"ST_LEVEL 2", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 27, 2, 2); },
         "SMMU_IDR0.ST_LEVEL has an illegal value 2\n\n"},
        {"ST_LEVEL 3", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 27, 2, 3); },
         "SMMU_IDR0.ST_LEVEL has an illegal value 3\n\n"},
        {"stall model 3", 2, [](smmu_ids_t& f) { stall_model(f, 3); set_field(f.SMMU_IDR5, 16, 16, 1); },
         "SMMU_IDR0.STALL_MODE: has an illegal value 3\n\n"},
        {"the two stall models differ", 2,
         [](smmu_ids_t& f) { secure_side(f); f.SMMU_S_IDR0 = 0; set_field(f.SMMU_IDR5, 16, 16, 1); },
         "SMMU_IDR0.STALL_MODEL is stallmodel_terminate_only and SMMU_S_IDR0.STALL_MODEL is "
         "stallmodel_stall_and_terminate\n"
         "The two must be identical as the interpretation is that SMMU_S_IDR0.STALL_MODEL is\n"
         "what the hardware is capable of and the SMMU_IDR0.STALL_MODEL is what model the\n"
         "secure world is allowing the non-secure world to use after being modified by\n"
         "SMMU_S_CR0.NSSTALLD.\n\n"},
        {"STALL_MAX without stalls", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR5, 16, 16, 1); },
         "Stalls are not supported but SMMU_IDR5.STALL_MAX is non-zero\n"
         "If the stall model is not supported then the SMMU should report\n"
         "that zero stalled transactions can be supported.\n\n"},
        {"stalls without STALL_MAX", 2, [](smmu_ids_t& f) { stall_model(f, 0); },
         "Stalls are supported but SMMU_IDR5.STALL_MAX is 0\n"
         "If the stall model is supported then at least one stalled transaction\n"
         "should be supported.\n\n"},
        {"TTENDIAN 1", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 21, 2, 1); },
         "SMMU_IDR0.TTENDIAN has an illegal value 1\n\n"},
        {"HTTU 3", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR0, 6, 2, 3); },
         "SMMU_IDR0.HTTU has an illegal value 3\n\n"},
        {"REL without presets", 2, [](smmu_ids_t& f) { f.SMMU_IDR1 |= 1u << 28; },
         "SMMU_IDR1.REL is 1 but neither the TABLES_PRESET or QUEUES_PRESET is true.\n\n"},
        {"CMDQS 20", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR1, 21, 5, 20); },
         "SMMU_IDR1.CMDQS = 20 is greater than the maximum of 19.\n\n"},
        {"EVENTQS 20", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR1, 16, 5, 20); },
         "SMMU_IDR1.EVENTQS = 20 is greater than the maximum of 19.\n\n"},
        {"PRIQS 20", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 |= PRI | ATS; set_field(f.SMMU_IDR1, 11, 5, 20); },
         "SMMU_IDR1.PRIQS = 20 is greater than the maximum of 19.\n\n"},
        {"PRIQS does not count without PRI", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR1, 11, 5, 20); }, ""},
        {"PPS without PRI", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 |= PPS; set_field(f.SMMU_IDR1, 6, 5, 5); },
         "SMMU_IDR3.PPS is one, but SMMU_IDR0.PRI == 0 which indicates no PRI capability\nof the SMMU.\n\n"},
        {"PPS without SubstreamIDs", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 |= PPS; f.SMMU_IDR0 |= PRI | ATS; },
         "SMMU_IDR3.PPS is one, but SMMU_IDR1.SSIDSIZE == 0 which indicates no SubstreamID/PASID\n"
         "supported and so it can't generate a PASID prefix for an auto-response of a PRI Request.\n\n"},
        {"SSIDSIZE 21", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR1, 6, 5, 21); },
         "SMMU_IDR1.SSIDSIZE = 21 is greater than the maximum of 20.\n\n"},
        {"SIDSIZE 33", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR1, 0, 6, 33); },
         "SMMU_IDR1.SIDSIZE = 33 which is greater than the allowed maximum of 32.\n\n"},
        {"a Secure side without stage 1", 2,
         [](smmu_ids_t& f) { secure_side(f); f.SMMU_IDR0 &= ~(S1P | HYP); f.SMMU_IDR3 &= ~HAD; },
         "SMMU_S_IDR1.SECURE_IMPL indicates a secure side is implemented.  Thus stage 1 must be\n"
         "implemented.  However, SMMU_IDR0.S1P indicates that it is not.\n\n"},
        {"Secure ID registers without a Secure side", 2, [](smmu_ids_t& f) { f.SMMU_S_IDR0 = 0x5; },
         "SMMU_S_IDR1.SECURE_IMPL indicates that no secure side is implemented. Thus all secure ID registers\n"
         "should read as zero.  However, one or more do not:-\n"
         "    {SMMU_S_IDR0}\n    {SMMU_S_IDR1}\n    {SMMU_S_IDR2}\n    {SMMU_S_IDR3}\n\n"},
        {"no granule", 2, [](smmu_ids_t& f) { f.SMMU_IDR5 &= ~GRAN4K; },
         "SMMU_IDR5.GRAN{4,16,64}K indicate no granules sizes are supported, at least one has to be.\n\n"},
        {"Vexa32 tables without 4 KiB granules", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 |= TTF_VEXA32; f.SMMU_IDR5 = (f.SMMU_IDR5 & ~GRAN4K) | GRAN16K; },
         "SMMU_IDR5.GRAN4K is 0 but SMMU_IDR0.TTF[0] is 1 and so indicates that Vexa32 translactions\n"
         "are available.  All Vexa32 translations are based around 4 KiB granules.\n\n"},
        {"VMW without stage 2", 2,
         [](smmu_ids_t& f) { f.SMMU_IDR0 = (f.SMMU_IDR0 | VMW) & ~(S2P | HYP); f.SMMU_IDR3 &= ~XNX; },
         "SMMU_IDR0.VMW has to be zero if SMMU_IDR0.S2P == 0 as if S2P == 0 then no stage 2 is present\n"
         "and so there can be no VMIDs.\n\n"},
        {"HAD without stage 1", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~(S1P | HYP); },
         "SMMU_IDR3.HAD is set, but Stage 1 is not supported by SMMU_IDR0.S1P.  Only\nStage1 has HAD.\n\n"
         "SMMU_IDR3.HAD must be false if an implementation does not support stage 1\n\n"},
        {"another major revision skips the revision rules", 2,
         [](smmu_ids_t& f) { f.SMMU_AIDR = 0x12; f.SMMU_IDR3 &= ~FWB; },
         "SMMU_AIDR specifies an unsupported architecture version:-\n    {SMMU_AIDR}\n\n"},
        {"a minor revision above 2 runs them", 2, [](smmu_ids_t& f) { f.SMMU_AIDR = 0x3; },
         "SMMU_AIDR specifies an unsupported architecture version:-\n    {SMMU_AIDR}\n\n"},
        {"a minor revision above 2 still needs FWB", 2,
         [](smmu_ids_t& f) { f.SMMU_AIDR = 0x3; f.SMMU_IDR3 &= ~FWB; },
         "SMMU_AIDR specifies an unsupported architecture version:-\n    {SMMU_AIDR}\n\n"
         "SMMU_IDR3.FWB must be true for an SMMUv3.2 implementation.\n\n"},
        {"PBHA on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= PBHA; },
         "SMMU_IDR3.PBHA is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"XNX on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= XNX; },
         "SMMU_IDR3.XNX is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"VAX on 3.0", 0, [](smmu_ids_t& f) { set_field(f.SMMU_IDR5, 10, 2, 1); },
         "SMMU_IDR5.VAX is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"a 52-bit output on 3.0", 0, [](smmu_ids_t& f) { set_field(f.SMMU_IDR5, 0, 3, 6); },
         "SMMU_IDR5.OAS indicate an output address size of 52 bits, but that is illegal in SMMUv3.0.\n\n"},
        {"no HAD with stage 1", 1, [](smmu_ids_t& f) { f.SMMU_IDR3 &= ~HAD; },
         "SMMU_IDR3.HAD must be true for an SMMUv3.1 and higher implementation supporting stage 1\n\n"},
        {"no XNX with stage 2", 1, [](smmu_ids_t& f) { f.SMMU_IDR3 &= ~XNX; },
         "SMMU_IDR3.XNX must be true for an SMMUv3.1 and higher implementation supporting stage 2\n\n"},
        {"XNX without stage 2", 1, [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~(S2P | HYP); },
         "SMMU_IDR3.XNX must be false if an implementation does not support stage 2\n\n"},
        {"S1ContextPtr choice 3", 1, [](smmu_ids_t& f) { f.imp_def_S1ContextPtr_out_of_range = 3; },
         "imp_def_S1ContextPtr_out_of_range control the behaviour when STE.S1ContextPtr\n"
         "is out of range of IAS/OAS.  SMMUv3.0 had more freedom as to what are acceptable\n"
         "behaviours.  In SMMUv3.1 then only options 0 and 5 are valid.\n\n"},
        {"S1ContextPtr choice 5", 1, [](smmu_ids_t& f) { f.imp_def_S1ContextPtr_out_of_range = 5; }, ""},
        {"any S1ContextPtr choice on 3.0", 0, [](smmu_ids_t& f) { f.imp_def_S1ContextPtr_out_of_range = 3; },
         ""},
        {"FWB on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= FWB; },
         "SMMU_IDR3.FWB is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"STT on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= STT; },
         "SMMU_IDR3.STT is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"MPAM on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= MPAM; },
         "SMMU_IDR3.MPAM is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"SMMU_MPAMIDR on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_MPAMIDR = 1; },
         "SMMU_MPAMIDR is non-zero but this is only supported in SMMUv3.1 and higher\n\n"},
        {"SMMU_S_MPAMIDR on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_S_MPAMIDR = 1; },
         "SMMU_S_MPAMIDR is non-zero but this is only supported in SMMUv3.1 and higher\n\n"},
        {"RIL on 3.0", 0, [](smmu_ids_t& f) { f.SMMU_IDR3 |= RIL; },
         "SMMU_IDR3.RIL is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"BBML 1 on 3.0", 0, [](smmu_ids_t& f) { set_field(f.SMMU_IDR3, 11, 2, 1); },
         "SMMU_IDR3.BBML is bbml_l1_use_nT, but this is only supported inSMMUv3.1 and higher\n\n"},
        {"BBML 3 on 3.0", 0, [](smmu_ids_t& f) { set_field(f.SMMU_IDR3, 11, 2, 3); },
         "SMMU_IDR3.BBML is bbml_l3_reserved, but this is only supported inSMMUv3.1 and higher\n\n"
         "SMMU_IDR3.BBML is set to a reserved encoding (3)\n\n"},
        {"SEL2 on 3.0", 0, [](smmu_ids_t& f) { secure_side(f); f.SMMU_S_IDR1 |= SEL2; },
         "SMMU_S_IDR1.SEL2 is set, but this is only supported in SMMUv3.1 and higher\n\n"},
        {"SEL2 without small tables", 1, [](smmu_ids_t& f) { secure_side(f); f.SMMU_S_IDR1 |= SEL2; },
         "SMMU_IDR3.STT is clear, indicating no support for small page tables.\n"
         "However, support is mandatory if Secure EL2 or Secure Stage 2\n"
         "is supported as indicated by SMMU_S_IDR1.SEL2:-\n    {SMMU_S_IDR1}\n\n"},
        {"SEL2 without stage 1", 1,
         [](smmu_ids_t& f) {
             // The revision 1 set lacks STT, which SEL2 requires, so it is added here to keep that
             // message out. HAD and Hyp go together with stage 1. Two messages remain: a Secure
             // side needs stage 1, and SEL2 needs stage 1.
             secure_side(f);
             f.SMMU_S_IDR1 |= SEL2;
             f.SMMU_IDR3 = (f.SMMU_IDR3 | STT) & ~HAD;
             f.SMMU_IDR0 &= ~(S1P | HYP);
         },
         "SMMU_S_IDR1.SECURE_IMPL indicates a secure side is implemented.  Thus stage 1 must be\n"
         "implemented.  However, SMMU_IDR0.S1P indicates that it is not.\n\n"
         "SMMU_S_IDR1.SEL2 indicates support for Secure EL2 and Secure stage 2 support.\n"
         "However, Stage 1 is not supported as indicated by SMMU_IDR0.S1P:-\n    {SMMU_IDR0}\n    {SMMU_S_IDR1}\n\n"},
        {"SEL2 without stage 2", 1,
         [](smmu_ids_t& f) {
             // The same preparation for the other stage: STT is added, and XNX and Hyp leave with
             // stage 2. A Secure side alone does not demand stage 2, so a single message from the
             // SEL2 rule is expected.
             secure_side(f);
             f.SMMU_S_IDR1 |= SEL2;
             f.SMMU_IDR3 = (f.SMMU_IDR3 | STT) & ~XNX;
             f.SMMU_IDR0 &= ~(S2P | HYP);
         },
         "SMMU_S_IDR1.SEL2 indicates support for Secure EL2 and Secure stage 2 support.\n"
         "However, Stage 2 is not supported as indicated by SMMU_IDR0.S2P:-\n    {SMMU_IDR0}\n    {SMMU_S_IDR1}\n\n"},
        {"SMMU_MPAMIDR without MPAM", 2, [](smmu_ids_t& f) { f.SMMU_MPAMIDR = 1; },
         "SMMU_MPAMIDR is non-zero but SMMU_IDR3.MPAM indicates no MPAM support.\n\n"},
        {"SMMU_S_MPAMIDR without MPAM", 1, [](smmu_ids_t& f) { f.SMMU_S_MPAMIDR = 1; },
         "SMMU_S_MPAMIDR is non-zero but SMMU_IDR3.MPAM indicates no MPAM support.\n\n"},
        {"MPAM without partitions", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 |= MPAM; },
         "SMMU_MPAMIDR and SMMU_S_MPAMIDR are both 0 but SMMU_IDR3.MPAM\n"
         "indicates support for MPAM.   This is unlikely to be a useful\nconfiguration.\n\n"},
        {"MPAM with partitions", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 |= MPAM; f.SMMU_MPAMIDR = 1; }, ""},
        {"no FWB on 3.2", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 &= ~FWB; },
         "SMMU_IDR3.FWB must be true for an SMMUv3.2 implementation.\n\n"},
        {"both stages without Hyp on 3.2", 2, [](smmu_ids_t& f) { f.SMMU_IDR0 &= ~HYP; },
         "From SMMUv3.2, then if stage 1 and stage 2 are implemented then Hypervisor\n"
         "translations must be supported as well, as indicated by SMMU_IDR0.Hyp.\n    {SMMU_IDR0}\n\n"},
        {"no BBML on 3.2", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR3, 11, 2, 0); },
         "SMMU_IDR3.BBML indicates no support for Break Before Make.\nHowever, for an SMMUv3.2 implementation then it "
         "must be supported as\nLevel 1 or Level 2.\n\n"},
        {"BBML 3 on 3.2", 2, [](smmu_ids_t& f) { set_field(f.SMMU_IDR3, 11, 2, 3); },
         "SMMU_IDR3.BBML is set to a reserved encoding (3)\n\n"},
        {"no RIL on 3.2", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 &= ~RIL; },
         "SMMU_IDR3.RIL is false indicating no support for range-based TLB invalidation\n"
         "and level hints.  However, this feature must be supported for SMMUv3.2.\n\n"},
        {"no STT on 3.2", 2, [](smmu_ids_t& f) { f.SMMU_IDR3 &= ~STT; },
         "SMMU_IDR3.STT is false indicating no support for small page tables.  However,\n"
         "this feature must be supported for SMMUv3.2.\n\n"},
    };
    // The three starting sets must pass without a word first. Otherwise a row's message could come
    // from the set it starts from and not from the change it makes.
    for (unsigned r = 0; r <= 2; ++r) {
        v3_register_file_t ok(at_revision(r));
        std::ostringstream err;
        EXPECT_TRUE(ok.configure(nullptr, &err)) << r;
        EXPECT_EQ(err.str(), "") << r;
    }
    // Everything up to and including this heading, which is the list of registers and the window,
    // is left to the report test. The rows compare what follows it.
    const char* const heading = "Detected errors are:-\n";
    for (const Case& c : cases) {
        smmu_ids_t f = at_revision(c.revision);
        c.change(f);
        v3_register_file_t rf(f);
        std::ostringstream err;
        const bool passed = rf.configure(nullptr, &err);
        const std::string text = err.str();
        // An empty message marks a row that must pass. No heading is written in that case, so the
        // search below is skipped.
        if (!*c.message) {
            EXPECT_TRUE(passed) << c.what << "\n" << text;
            continue;
        }
        EXPECT_FALSE(passed) << c.what;
        const std::size_t at = text.find(heading);
        // Ends the test when the heading is absent, because the offset computed next would be
        // meaningless.
        ASSERT_NE(at, std::string::npos) << c.what << "\n" << text;
        // An exact comparison up to the end of the text, so an unexpected second message or a
        // different order fails as well. The placeholders are filled from the register file just
        // configured, which holds the changed values.
        EXPECT_EQ(text.substr(at + std::strlen(heading)), with_descriptions(c.message, rf) + "\n") << c.what;
    }
}

namespace {
struct WithCounterGroupChecks : v3_register_file_t {
    using v3_register_file_t::v3_register_file_t;
    // Adds its line whatever the registers hold, so even a consistent set fails its check in this
    // class. It is the means to see where the counter groups' messages are placed.
    void append_pmu_configuration_errors(std::ostream& os) const override { os << "counter group 0 is odd\n"; }
};
} // namespace

// The report: the fifteen identification registers, the window, then the messages; the counter
// groups' messages come last; without an error stream nothing is written and the answer stays.
TEST(SmmuRegisterFile, IdRuleReport) {
    smmu_ids_t f = consistent();
    // BA_VATOS is set while VATOS is not, which gives the two related messages expected below.
    // They must appear ahead of the counter group's line.
    f.SMMU_IDR2 = 1;
    WithCounterGroupChecks rf(f);
    std::ostringstream err;
    EXPECT_FALSE(rf.configure(nullptr, &err));
    std::string expected = "Illegal configuration give to the model:-\n";
    // The order of the names is part of the expected report. Each one becomes a placeholder that
    // with_descriptions replaces by the register's printed form, preceded by three spaces.
    for (const char* name : {"SMMU_IDR0", "SMMU_IDR1", "SMMU_IDR2", "SMMU_IDR3", "SMMU_IDR4", "SMMU_IDR5", "SMMU_IIDR",
                             "SMMU_AIDR", "SMMU_MPAMIDR", "SMMU_S_IDR0", "SMMU_S_IDR1", "SMMU_S_IDR2", "SMMU_S_IDR3",
                             "SMMU_S_IDR4", "SMMU_S_MPAMIDR"})
        expected += with_descriptions(std::string("   {") + name + "}\n", rf);
    // This test does not set the window, so 0x100000 is the value a default feature record has.
    // Changing that default changes this expected text.
    expected += "   size_of_register_file : 0x0000000000100000\nDetected errors are:-\n"
                "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS is non-zero.\n"
                "SMMU_IDR0.VATOS indicates no VATOS support but SMMU_IDR2.BA_VATOS != 0\n\n"
                "counter group 0 is odd\n\n";
    EXPECT_EQ(err.str(), expected);
    // The registers are consistent here, so the counter group's line alone must turn the answer to
    // false. It is asked directly through check_id_registers, with no stream and without
    // configure().
    WithCounterGroupChecks only_pmu(consistent());
    EXPECT_FALSE(only_pmu.check_id_registers(nullptr));
    v3_register_file_t quiet(f);
    EXPECT_FALSE(quiet.configure());
    // A refused configuration must not install reactions, and SMMU_CR0, which would carry five of
    // them, shows that none were added.
    EXPECT_EQ(quiet.bank().storage(v3::kSMMU_CR0).thunk_count(), 0u);
}

// Checks how the features restrict which bits of a register can be written. Each row plants a
// starting value, configures, writes all ones to the storage and compares what stays. The write
// goes to the storage directly, so the port's own refusals do not interfere.
TEST(SmmuRegisterFile, RestrictionsByFeature) {
    struct Case {
        const char* what;
        void (*change)(smmu_ids_t&);
        v3::row r;
        // Two rows traced: without PRI, SMMU_CR0 keeps 0xFFFFFE2D, where bit 1, PRIQEN, is among
        // the bits held at zero. With SMMU_MPAMIDR = 5 the low part of SMMU_GMPAM accepts 0x7,
        // since the limit 5 is widened to the next value whose bits are all ones.
        uint64_t before, after;  // the storage after writing all ones over `before`
    } cases[] = {
        {"no Secure side", [](smmu_ids_t&) {}, v3::kSMMU_S_CR0, 0, 0},
        {"Secure side without SEL2: E2H and PTM fixed",
         [](smmu_ids_t& f) { f.SMMU_S_IDR1 = 1u << 31; f.SMMU_S_IDR0 = 1u << 24; }, v3::kSMMU_S_CR2, 0,
         0xFFFFFFFAu},
        {"no PRI: PRIQEN", [](smmu_ids_t&) {}, v3::kSMMU_CR0, 0, 0xFFFFFE2Du},
        {"no PRI: queue", [](smmu_ids_t&) {}, v3::kSMMU_PRIQ_BASE, 0, 0},
        {"PRI without MSI", [](smmu_ids_t& f) { f.SMMU_IDR0 |= (1u << 16) | (1u << 10); f.SMMU_IDR1 |= 5u << 11; },
         v3::kSMMU_PRIQ_IRQ_CFG2, 0, 0x80000000u},
        {"no ATOS", [](smmu_ids_t&) {}, v3::kSMMU_GATOS_CTRL, 0, 0},
        {"ATOS", [](smmu_ids_t& f) { f.SMMU_IDR0 |= 1u << 15; }, v3::kSMMU_GATOS_CTRL, 0, 0xFFFFFFFFu},
        {"no VATOS", [](smmu_ids_t&) {}, v3::kSMMU_VATOS_SEL, 0, 0},
        {"MPAM limits",
         [](smmu_ids_t& f) { f.SMMU_IDR3 |= 1u << 7; f.SMMU_MPAMIDR = 5; },
         v3::kSMMU_GMPAM, 0, 0xFF000007u},
        {"AGBPA of 16 bits", [](smmu_ids_t& f) { f.width_of_agbpa_impdef = 16; }, v3::kSMMU_AGBPA, 0xFFFF0000u,
         0xFFFFu},
        {"no attribute overrides", [](smmu_ids_t&) {}, v3::kSMMU_GBPA, 0, 0xFFF0C0E0u},
    };
    for (const Case& c : cases) {
        smmu_ids_t f = consistent();
        f.SMMU_IDR0 |= 1u << 9;  // keeps the check content with the changes above
        c.change(f);
        v3_register_file_t rf(f);
        // Planted before configure(), so configuration has to cope with a value already present.
        // In the 16-bit SMMU_AGBPA row the upper half starts as 0xFFFF and ends as zero, so bits
        // outside the implemented width are cleared and not just kept from changing.
        rf.bank().storage(c.r).set_silently(c.before);
        std::ostringstream err;
        // Stops the test when the changed set is not consistent, as the restrictions under test
        // come from a configuration that passes.
        ASSERT_TRUE(rf.configure(nullptr, &err)) << c.what << "\n" << err.str();
        rf.bank().storage(c.r).write(~uint64_t(0));
        EXPECT_EQ(rf.get(c.r), c.after) << c.what << std::hex << " got 0x" << rf.get(c.r);
    }
    smmu_ids_t f = consistent();
    // Bit 30 is TABLES_PRESET and bit 28 is REL. REL is legal because a preset goes with it; the
    // rule table has a row that sets it alone and is reported.
    f.SMMU_IDR1 |= (1u << 30) | (1u << 28);  // tables preset, relative
    f.TABLES_PRESET_smmu_strtab_base = 0x40000;
    f.PRESET_REL_base_address = 0x1000000;
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    // The register shows the preset value by itself, 0x40000. The base for relative presets is not
    // added here; it is available separately as strtab_preset_offset().
    EXPECT_EQ(rf.get(v3::kSMMU_STRTAB_BASE), 0x40000u);
    // A preset register is read-only in storage, so writing zero leaves 0x40000 in place.
    rf.bank().storage(v3::kSMMU_STRTAB_BASE).write(0);
    EXPECT_EQ(rf.get(v3::kSMMU_STRTAB_BASE), 0x40000u);
    EXPECT_EQ(rf.strtab_preset_offset(), 0x1000000u);
}

// Follows SMMU_S_INIT through four writes: accepted, refused because the Non-secure side is not
// idle, refused because the access is Non-secure, and let through by the parameter. The counter
// shows that a refused write did not reach the register's reactions.
TEST(SmmuRegisterFile, SInitEdgeCases) {
    smmu_ids_t f = consistent();
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    // The invalidate-all double: the model completes INV_ALL within the write.
    int invalidations = 0;
    // The thunk's lambda captures nothing, so what it needs travels through this context by
    // pointer. The context must live as long as writes to the register can happen.
    struct Ctx {
        v3_register_file_t* rf;
        int* n;
    } ctx{&rf, &invalidations};
    rf.bank().storage(v3::kSMMU_S_INIT).add_thunk({1, false, &ctx, [](void* c, uint64_t, uint64_t now) {
        auto* x = static_cast<Ctx*>(c);
        // The write of 0 below goes to the same register this thunk watches. Bit 0 is clear in
        // that nested change, so should the thunk run again it does nothing, and one request
        // counts as one invalidation.
        if (now & 1) {
            ++*x->n;
            x->rf->bank().storage(v3::kSMMU_S_INIT).write(0);
        }
    }});
    uint32_t results = 0;
    // Writes to 0x803C, which is SMMU_S_INIT, and leaves the outcome in the `results` captured by
    // reference. No status is asked for, which is why a null pointer is passed for it.
    auto write = [&](uint32_t v, bool ns) {
        uint8_t buf[4];
        std::memcpy(buf, &v, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, ns);
        pv::WriteTransaction tx(0x803C, &rec, &at);
        rf.bank().write(0, tx, nullptr, &results);
    };
    write(1, false);
    EXPECT_EQ(results, 0u);
    EXPECT_EQ(invalidations, 1);
    EXPECT_EQ(rf.get(v3::kSMMU_S_INIT), 0u);  // accepted and cleared within the write
    // SMMU_CR0ACK alone is set while SMMU_CR0 stays untouched. The acknowledge register by itself
    // is enough for the write to be refused, even with the enable bit clear in the control
    // register.
    rf.bank().storage(v3::kSMMU_CR0ACK).set_silently(1);
    write(1, false);
    EXPECT_EQ(results, 0x4000000Au);  // enabled or unacknowledged in the Non-secure world
    EXPECT_EQ(invalidations, 1);
    // Cleared again so that the next refusal has a single cause, the Non-secure attribute.
    rf.bank().storage(v3::kSMMU_CR0ACK).set_silently(0);
    write(1, true);
    EXPECT_EQ(results, 0x48000002u);  // Non-secure without the parameter
    EXPECT_EQ(invalidations, 1);
    // With the parameter the feature record allows it, and configuration lets it through.
    f.allow_non_secure_access_to_SMMU_S_INIT = true;
    EXPECT_TRUE(f.allows_non_secure_access_to_SMMU_S_INIT());
    // A second register file is needed because the first was built before the parameter was set in
    // the record.
    v3_register_file_t allowed(f);
    ASSERT_TRUE(allowed.configure());
    // The data is zero, so no invalidation is requested. This part checks that the access is let
    // through, not what it triggers.
    uint8_t buf[4] = {};
    pv::TransactionRecord rec;
    pv::setTransactionAccessSize(rec, 4);
    rec.data = buf;
    pv::TransactionAttributes at;
    at.setBit(pv::TransactionAttributes::NON_SECURE, true);
    pv::WriteTransaction tx(0x803C, &rec, &at);
    // The refused write above left a non-zero results word here. It is cleared so the final check
    // does not start from that.
    results = 0;
    allowed.bank().write(0, tx, nullptr, &results);
    EXPECT_EQ(results, 0u) << "a Non-secure write of SMMU_S_INIT is let through";
}

// Presets load only after a passing first check, so the check that follows sees them.
TEST(SmmuRegisterFile, PresetAddressesBeyondTheOutputSize) {
    struct Case {
        const char* what;
        // `idr1_set` holds the bits to add to SMMU_IDR1: 30 for table presets, 29 for queue
        // presets, 28 for relative addresses. `idr5_oas` is the output size code, where 0 stands
        // for 32 bits, 1 for 36 and 5 for 48.
        uint32_t idr1_set, idr5_oas;
        // The values sit at the limits. 0x100000000 is 2^32, the first address past a 32-bit
        // output, and 0x1000000000 is 2^36, the first past 36 bits. In the relative row neither
        // number is too large alone, but 0xFFFFF000 + 0x1000 reaches 2^32.
        uint64_t strtab, cmdq, rel;
        // With this set, address bits 51:48 do not count. The address 0xF000000000000 has nothing
        // but those bits, so it passes under the limit and is reported without it, both times with
        // a 48-bit output.
        bool limit48;
        const char* message;  // empty: no preset message
    } cases[] = {
        {"table within 48 bits", 1u << 30, 5, 0xFFFFFFFFFFC0, 0, 0, false, ""},
        {"table beyond 32 bits", 1u << 30, 0, 0x100000000, 0, 0, false,
         "SMMU_IDR1.TABLES_PRESET and the parameters have forced SMMU_STRTAB_BASE\nto be read-only as:-\n"
         "    SMMU_STRTAB_BASE:[ "},
        {"relative table pushed beyond 32 bits", (1u << 30) | (1u << 28), 0, 0xFFFFF000, 0, 0x1000, false,
         "The address is relative to the base of the SMMU which has been\nconfigured as:-\n    4096\n"
         "But the output address is out of range of the OAS as given by:-\n    SMMU_IDR5:[ "},
        {"bits 51:48 ignored under the 48-bit limit", 1u << 30, 5, 0xF000000000000, 0, 0, true, ""},
        {"bits 51:48 beyond a 48-bit output", 1u << 30, 5, 0xF000000000000, 0, 0, false,
         "have forced SMMU_STRTAB_BASE\n"},
        {"command queue beyond 36 bits", 1u << 29, 1, 0, 0x1000000000, 0, false,
         "SMMU_IDR1.QUEUES_PRESET and the parameters have forced SMMU_CMDQ_BASE\nto be read-only as:-\n"},
    };
    for (const Case& c : cases) {
        smmu_ids_t f = consistent();
        f.SMMU_IDR1 |= c.idr1_set;
        // Replaces the output size and keeps the granule bits, without which the first check would
        // fail for another reason.
        f.SMMU_IDR5 = (f.SMMU_IDR5 & ~7u) | c.idr5_oas;
        f.TABLES_PRESET_smmu_strtab_base = c.strtab;
        f.QUEUES_PRESET_smmu_cmdq_base = c.cmdq;
        f.PRESET_REL_base_address = c.rel;
        f.limit_preset_addresses_to_48_bits = c.limit48;
        v3_register_file_t rf(f);
        std::ostringstream first;
        ASSERT_TRUE(rf.configure(nullptr, &first)) << c.what << "\n" << first.str();
        std::ostringstream err;
        // The second check is the one under test. The configuration above has by now loaded the
        // presets into the registers, so the same rules judge the preset addresses.
        const bool ok = rf.check_id_registers(&err);
        if (!*c.message) {
            EXPECT_TRUE(ok) << c.what << "\n" << err.str();
            continue;
        }
        EXPECT_FALSE(ok) << c.what;
        const std::string text = err.str();
        const std::size_t at = text.find("Detected errors are:-\n");
        ASSERT_NE(at, std::string::npos) << c.what;
        // Searches for a part of the message behind the heading and not for an exact text, so
        // these rows do not depend on how the registers are printed in between.
        EXPECT_NE(text.find(c.message, at), std::string::npos) << c.what << "\n" << text;
        EXPECT_NE(text.find("But the output address is out of range of the OAS as given by:-\n    SMMU_IDR5:[ ", at),
                  std::string::npos) << c.what;
    }
}

namespace {
// Notes which reaction ran and for which register, in order of arrival. The old and new values are
// dropped here; StepReactions and ValueReactions keep them.
struct RecordingReactions : register_file_reactions_if {
    std::vector<std::pair<reaction_t, std::size_t>> calls;
    void react(reaction_t what, std::size_t row, uint64_t, uint64_t) override { calls.emplace_back(what, row); }
};
} // namespace

// The reactions are installed once, at the first consistent configuration, and per register run
// in installation order: the enable update, the attribute check, the stream-table check, the
// queue re-check, the handshake.
TEST(SmmuRegisterFile, ReactionThunksInstalledOnceInOrder) {
    using R = register_file_reactions_if;
    smmu_ids_t f = consistent();
    // A Secure side with a stall model equal to the Non-secure one, so that the Secure registers
    // in the table can be written and have their own reactions.
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    v3_register_file_t rf(f);
    RecordingReactions rec;
    rf.set_reactions(&rec);
    std::ostringstream err;
    ASSERT_TRUE(rf.configure(nullptr, &err)) << err.str();
    EXPECT_TRUE(rec.calls.empty());  // the restrictions run before the thunks exist
    // The rows share one register file and build on each other. SMMU_CR0 is still 1 from the first
    // row when the later row writes 1 again, and that is what makes it a write without a change.
    // Moving the rows changes what they expect.
    struct Case {
        v3::row r;
        uint64_t value;
        std::vector<R::reaction_t> expected;
    } cases[] = {
        {v3::kSMMU_CR0, 0x1,
         {R::enable_update_ns, R::cr1_check_ns, R::strtab_check_ns, R::queue_recheck_ns, R::handshake_ns}},
        {v3::kSMMU_S_CR0, 0x1, {R::enable_update_s, R::cr1_check_s, R::strtab_check_s, R::queue_recheck_s, R::handshake_s}},
        {v3::kSMMU_CR2, 0x2, {R::enable_update_ns}},
        {v3::kSMMU_CR1, 0x5, {R::cr1_check_ns}},
        {v3::kSMMU_S_CR1, 0x5, {R::cr1_check_s}},
        {v3::kSMMU_STRTAB_BASE, 0x40000, {R::strtab_check_ns}},
        {v3::kSMMU_S_STRTAB_BASE, 0x40000, {R::strtab_check_s}},
        {v3::kSMMU_STRTAB_BASE_CFG, 0x10, {R::strtab_check_ns}},
        {v3::kSMMU_S_STRTAB_BASE_CFG, 0x10, {R::strtab_check_s}},
        {v3::kSMMU_CR0, 0x1, {}},  // no change, no reaction
        {v3::kSMMU_GBPA, 0x100, {}},
    };
    for (const Case& c : cases) {
        rec.calls.clear();
        // Writes to the storage directly, past the port's access checks, so the row shows the
        // thunks alone.
        rf.bank().storage(c.r).write(c.value);
        std::vector<R::reaction_t> got;
        for (const auto& call : rec.calls) {
            got.push_back(call.first);
            EXPECT_EQ(call.second, std::size_t(c.r));
        }
        EXPECT_EQ(got, c.expected) << v3::table().rows[c.r].name;
    }
    // One thunk per reaction: SMMU_CR0 carries its five.
    const std::size_t cr0_thunks = rf.bank().storage(v3::kSMMU_CR0).thunk_count();
    EXPECT_EQ(cr0_thunks, 5u);
    rf.configure();
    rf.reset();
    EXPECT_EQ(rf.bank().storage(v3::kSMMU_CR0).thunk_count(), cr0_thunks);

    // An inconsistent configuration installs nothing.
    smmu_ids_t bad = consistent();
    // Clears S1P and S2P, which leaves no translation stage and makes the set fail its check.
    bad.SMMU_IDR0 &= ~0x3u;
    v3_register_file_t none(bad);
    EXPECT_FALSE(none.configure());
    EXPECT_EQ(none.bank().storage(v3::kSMMU_CR0).thunk_count(), 0u);
}

// Each reaction has its routine on the register file, which hands it to the owner with the row
// and values it is given; without an owner it does nothing.
TEST(SmmuRegisterFile, EachReactionHasItsRoutine) {
    using R = register_file_reactions_if;
    using routine_t = void (v3_register_file_t::*)(std::size_t, uint64_t, uint64_t);
    // Calls each routine through a member pointer, so the mapping from routine to reaction is
    // tested without a register write. Two routines share cr1_check_ns and two share cr1_check_s,
    // so those reactions are expected twice in the sequence.
    const struct {
        routine_t routine;
        R::reaction_t what;
    } cases[] = {
        {&v3_register_file_t::apply_non_secure_control_to_queues, R::enable_update_ns},
        {&v3_register_file_t::apply_secure_control_to_queues, R::enable_update_s},
        {&v3_register_file_t::check_cr1_attributes_ns, R::cr1_check_ns},
        {&v3_register_file_t::check_cr1_attributes_s, R::cr1_check_s},
        {&v3_register_file_t::check_SMMU_CR0_CR1_settings, R::cr1_check_ns},
        {&v3_register_file_t::check_SMMU_S_CR0_S_CR1_settings, R::cr1_check_s},
        {&v3_register_file_t::check_stream_table_configuration_ns, R::strtab_check_ns},
        {&v3_register_file_t::check_stream_table_configuration_s, R::strtab_check_s},
        {&v3_register_file_t::recheck_queue_pointers_ns, R::queue_recheck_ns},
        {&v3_register_file_t::recheck_queue_pointers_s, R::queue_recheck_s},
    };
    // Not configured on purpose: the routines just forward to the owner and need neither thunks
    // nor a passing check.
    v3_register_file_t rf(consistent());
    for (const auto& c : cases)
        (rf.*c.routine)(v3::kSMMU_CR0, 1, 2);  // no owner yet
    RecordingReactions rec;
    rf.set_reactions(&rec);
    std::vector<R::reaction_t> expected;
    for (const auto& c : cases) {
        (rf.*c.routine)(v3::kSMMU_CR2, 1, 2);
        expected.push_back(c.what);
    }
    // The handshake routine takes a leading flag and so does not fit the table's pointer type.
    // True reports the Non-secure reaction and false the Secure one.
    rf.smmuen_handshake_update(true, v3::kSMMU_CR0, 0, 1);
    rf.smmuen_handshake_update(false, v3::kSMMU_S_CR0, 0, 1);
    expected.push_back(R::handshake_ns);
    expected.push_back(R::handshake_s);
    std::vector<R::reaction_t> got;
    for (const auto& call : rec.calls)
        got.push_back(call.first);
    EXPECT_EQ(got, expected);
    // Ends the test on a wrong count, so that front() and back() below are not used on an empty
    // list.
    ASSERT_EQ(rec.calls.size(), expected.size());
    EXPECT_EQ(rec.calls.front().second, std::size_t(v3::kSMMU_CR2));
    EXPECT_EQ(rec.calls.back().second, std::size_t(v3::kSMMU_S_CR0));
}

// The register file connects the Secure command queue first, then the Non-secure one, each with
// the same system; with no queues to connect it does nothing.
TEST(SmmuRegisterFile, ConnectsTheCommandQueuesSecureFirst) {
    // Records each call's security flag and system pointer, so both the order and the passing on
    // of the same pointer can be compared at once.
    struct connections_t : command_queue_connections_if {
        std::vector<std::pair<bool, cmdq_to_system_if*>> calls;
        void connect_command_queue(bool non_secure, cmdq_to_system_if* system) override {
            calls.emplace_back(non_secure, system);
        }
    } queues;
    v3_register_file_t rf(consistent());
    auto* system = reinterpret_cast<cmdq_to_system_if*>(&rf);  // only passed on, never used
    // No connections have been set yet, so this call has to do nothing. The comparison at the end
    // confirms it with exactly two recorded calls, both from the second attempt.
    rf.connect_command_queues(system);
    rf.set_command_queue_connections(&queues);
    EXPECT_EQ(rf.command_queue_connections(), &queues);
    rf.connect_command_queues(system);
    // False means the Secure queue, so the Secure one comes first.
    EXPECT_EQ(queues.calls, (std::vector<std::pair<bool, cmdq_to_system_if*>>{{false, system}, {true, system}}));
}

namespace {
struct StepReactions : register_file_reactions_if {
    struct call_t {
        reaction_t what;
        std::size_t row;
        uint64_t old_value, new_value;
        // Compares all four values, so that whole call lists can be compared at once. Equal lists
        // therefore mean the same reactions, on the same rows, in the same order, with the same
        // old and new values.
        bool operator==(const call_t& o) const {
            return what == o.what && row == o.row && old_value == o.old_value && new_value == o.new_value;
        }
    };
    std::vector<call_t> calls;
    void react(reaction_t what, std::size_t row, uint64_t old_value, uint64_t new_value) override {
        calls.push_back({what, row, old_value, new_value});
    }
};
// Keeps the register's name and its value and drops the first argument. 32-bit values are widened,
// so both kinds of register end up in one list in the order they were heard. Connecting it is also
// what switches the storages to step-by-step writes in the test below.
struct CountingMonitor : register_changed_monitor_if {
    std::vector<std::pair<std::string, uint64_t>> heard;
    void register_changed_u32(uint32_t, uint32_t value, const char* name) override { heard.emplace_back(name, value); }
    void register_changed_u64(uint32_t, uint64_t value, const char* name) override { heard.emplace_back(name, value); }
};
} // namespace

// A reset draws SMMU_(S_)CR1, SMMU_(S_)STRTAB_BASE and SMMU_(S_)STRTAB_BASE_CFG field by field.
// Where only the checks watch them, the run is written once: the values are those of the
// step-by-step writes, each check runs once with the run's first and last values, and the
// reactions keep their order. A monitor, which hears every step, keeps the step-by-step writes.
TEST(SmmuRegisterFile, ResetRunsEndAsTheirStepsDoAndRunTheChecksOnce) {
    const v3::row runs[] = {v3::kSMMU_CR1,           v3::kSMMU_S_CR1,         v3::kSMMU_STRTAB_BASE,
                            v3::kSMMU_S_STRTAB_BASE, v3::kSMMU_STRTAB_BASE_CFG, v3::kSMMU_S_STRTAB_BASE_CFG};
    // Tells the six registers that are drawn field by field from the rest. The others must produce
    // identical calls in both files, with nothing merged.
    auto is_run = [&](std::size_t r) {
        for (v3::row x : runs)
            if (std::size_t(x) == r)
                return true;
        return false;
    };
    struct Case {
        const char* what;
        bool zeros;
        bool secure;
    } cases[] = {{"random values", false, true}, {"random values, no Secure side", false, false}, {"zeros", true, true}};
    for (const Case& c : cases) {
        smmu_ids_t f = consistent();
        if (c.secure)
            secure_side(f);
        f.imp_def_reset_unknown_fields_to_zero = c.zeros;
        // Two files with the same features. The monitor, connected to `steps` below, is the one
        // difference between them, so a difference in behaviour comes from how the run is written.
        v3_register_file_t whole(f), steps(f);
        StepReactions whole_calls, step_calls;
        CountingMonitor monitor;
        whole.set_reactions(&whole_calls);
        steps.set_reactions(&step_calls);
        ASSERT_TRUE(whole.configure());
        ASSERT_TRUE(steps.configure());
        // Connected after the configuration, so it does not take part in that. From here on
        // takes_runs_whole() is false for the run registers of this file.
        steps.connect_register_changed_monitor(&monitor);
        for (v3::row r : runs) {
            EXPECT_TRUE(whole.bank().storage(r).takes_runs_whole()) << c.what << " " << v3::table().rows[r].name;
            EXPECT_FALSE(steps.bank().storage(r).takes_runs_whole()) << c.what << " " << v3::table().rows[r].name;
        }
        // The values before the coming reset. They give each run its expected old value, and they
        // are refreshed at the end of every round.
        std::vector<uint64_t> before(v3::kRows);
        for (std::size_t row = 0; row < v3::kRows; ++row)
            before[row] = whole.get(row);
        std::size_t run_steps_heard = 0, runs_changed = 0;
        // Several resets, so that a run also starts from the random values of the previous one and
        // not just from the state after configuration.
        for (int round = 0; round < 4; ++round) {
            whole_calls.calls.clear();
            step_calls.calls.clear();
            monitor.heard.clear();
            whole.reset();
            steps.reset();
            // If the generators differ, every later value differs too, so the test stops here
            // before it reports a long list of consequences.
            ASSERT_EQ(whole.random_state(), steps.random_state()) << c.what;
            for (std::size_t row = 0; row < v3::kRows; ++row)
                ASSERT_EQ(whole.get(row), steps.get(row)) << c.what << " round " << round << " "
                                                          << v3::table().rows[row].name;
            // The expected calls: the steps' calls, each run's steps as one call from its first
            // old value to its last new value, none where the run ended where it began.
            std::vector<StepReactions::call_t> expected;
            // Folds the step-by-step calls into what the other file should report. Steps of 0 to
            // 1, 1 to 5 and 5 to 0x25 on SMMU_CR1 become one call from 0 to 0x25, placed where the
            // first step stood. Register and reaction must both match, as one register may have
            // more than one reaction.
            for (const StepReactions::call_t& k : step_calls.calls) {
                if (is_run(k.row)) {
                    ++run_steps_heard;
                    bool merged = false;
                    for (StepReactions::call_t& e : expected)
                        if (e.row == k.row && e.what == k.what) {
                            e.new_value = k.new_value;
                            merged = true;
                        }
                    if (merged)
                        continue;
                }
                expected.push_back(k);
            }
            // Goes from the back so that erasing does not shift entries still to be visited. It
            // has to wait until the folding is done, because a run may change a register and then
            // return to where it began, which counts as no change.
            for (std::size_t i = expected.size(); i-- > 0;)
                if (is_run(expected[i].row) && expected[i].old_value == expected[i].new_value)
                    expected.erase(expected.begin() + std::ptrdiff_t(i));
            for (const StepReactions::call_t& e : expected)
                if (is_run(e.row)) {
                    ++runs_changed;
                    // The folded call must span the whole run: from the value before the reset to
                    // the value after it. This ties the expected list to the registers and not
                    // just to the other file's calls.
                    EXPECT_EQ(e.old_value, before[e.row]) << c.what << " " << v3::table().rows[e.row].name;
                    EXPECT_EQ(e.new_value, whole.get(e.row)) << c.what << " " << v3::table().rows[e.row].name;
                }
            EXPECT_EQ(whole_calls.calls, expected) << c.what << " round " << round;
            // The monitor heard the steps, ending on each run register's value.
            for (v3::row r : runs) {
                const char* name = v3::table().rows[r].name;
                // Starts from the value before the reset, so a register whose run changed nothing,
                // and so was not heard, still passes.
                uint64_t last = before[r];
                for (const auto& h : monitor.heard)
                    if (h.first == name)
                        last = h.second;
                EXPECT_EQ(last, steps.get(r)) << c.what << " " << name;
            }
            // The values after this reset are the starting values of the next round.
            for (std::size_t row = 0; row < v3::kRows; ++row)
                before[row] = whole.get(row);
        }
        // With zeros the run registers start at zero and stay there, so no run may count as a
        // change. The random cases must show changes, and more single steps than changed runs, or
        // the merging would not have been exercised.
        if (c.zeros) {
            EXPECT_EQ(runs_changed, 0u) << c.what;
        } else {
            // The random runs change their registers, and step by step more often than once.
            EXPECT_GT(runs_changed, 0u) << c.what;
            EXPECT_GT(run_steps_heard, runs_changed) << c.what;
        }
    }
}

namespace {
// An owner that hears each reaction with the change's values.
struct ValueReactions : register_file_reactions_if {
    // The test compares these fields one at a time, to name the one that differs, so no equality
    // operator is needed here.
    struct call_t {
        reaction_t what;
        std::size_t row;
        uint64_t old_value, new_value;
    };
    std::vector<call_t> calls;
    void react(reaction_t what, std::size_t row, uint64_t old_value, uint64_t new_value) override {
        calls.push_back({what, row, old_value, new_value});
    }
};
} // namespace

// Every reaction is a thunk of its own on its register, called apart with the change's old and
// new values, a register's in installation order.
TEST(SmmuRegisterFile, EachReactionIsItsOwnThunkWithTheChangesValues) {
    using R = register_file_reactions_if;
    smmu_ids_t f = consistent();
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    const std::vector<R::reaction_t> cr0_ns = {R::enable_update_ns, R::cr1_check_ns, R::strtab_check_ns,
                                               R::queue_recheck_ns, R::handshake_ns};
    const std::vector<R::reaction_t> cr0_s = {R::enable_update_s, R::cr1_check_s, R::strtab_check_s,
                                              R::queue_recheck_s, R::handshake_s};
    // The order matters again. SMMU_CR0 goes to 1, then to 0, and both directions must call the
    // full set of reactions. The last row writes 0 to a register already at 0 and so expects no
    // call.
    struct Case {
        v3::row r;
        uint64_t value;
        std::vector<R::reaction_t> expected;  // empty: no change
    } cases[] = {
        {v3::kSMMU_CR0, 0x1, cr0_ns},
        {v3::kSMMU_CR0, 0x0, cr0_ns},
        {v3::kSMMU_S_CR0, 0x1, cr0_s},
        {v3::kSMMU_CR2, 0x2, {R::enable_update_ns}},
        {v3::kSMMU_CR1, 0x5, {R::cr1_check_ns}},
        {v3::kSMMU_STRTAB_BASE, 0x40000, {R::strtab_check_ns}},
        {v3::kSMMU_CR0, 0x0, {}},  // no change
    };
    v3_register_file_t rf(f);
    ValueReactions heard;
    rf.set_reactions(&heard);
    ASSERT_TRUE(rf.configure());
    EXPECT_EQ(rf.bank().storage(v3::kSMMU_S_CR0).thunk_count(), 5u);
    for (const Case& c : cases) {
        const char* name = v3::table().rows[c.r].name;
        heard.calls.clear();
        // Read before the write, since each reaction must receive the value the register held
        // until then.
        const uint64_t old_value = rf.get(c.r);
        rf.bank().storage(c.r).write(c.value);
        // Ends the test on a different count, because the loop below indexes the recorded calls by
        // the expected ones.
        ASSERT_EQ(heard.calls.size(), c.expected.size()) << name;
        for (std::size_t k = 0; k < c.expected.size(); ++k) {
            EXPECT_EQ(heard.calls[k].what, c.expected[k]) << name << " " << k;
            EXPECT_EQ(heard.calls[k].row, std::size_t(c.r)) << name;
            EXPECT_EQ(heard.calls[k].old_value, old_value) << name;
            // Compared with what the register holds afterwards and not with the row's value, so a
            // bit that the storage does not accept would not be mistaken for a wrong argument.
            EXPECT_EQ(heard.calls[k].new_value, rf.get(c.r)) << name;
        }
    }
}

// The feature printout: names in a 40-character column, small numbers in decimal, others as
// fixed-width hexadecimal, texts quoted, revision-dependent lines, then the decoded ID registers.
TEST(SmmuRegisterFile, PrintFeatures) {
    smmu_ids_t f = features();
    // 9 and 10 straddle the change of form: 9 prints in decimal and 10 as 0x0000000a. The window
    // size below is a 64-bit number and prints with 16 digits.
    f.seed = 9;
    f.number_of_ports = 10;
    f.size_of_register_file = 0x100000;
    f.separate_tw_msi_qs_port = true;
    // Contains a quote and a newline, to check that the quoted text escapes both and stays on one
    // line.
    f.output_attribute_transform = "a\"b\n";
    f.rscb_base_addr = 0x1000;
    // Prints into a stream whose flags and fill character would spoil the layout if the printer
    // relied on them, then checks that both are as they were.
    auto text_of = [](const smmu_ids_t& x) {
        std::ostringstream os;
        // The printout does not depend on the stream's state and restores it.
        os << std::hex << std::showbase << std::uppercase << std::left << std::setfill('*');
        const std::ios::fmtflags before = os.flags();
        print_features(os, x);
        EXPECT_EQ(os.flags(), before);
        EXPECT_EQ(os.fill(), '*');
        return os.str();
    };
    // Builds one expected line: four spaces of indent and the name padded to 40 columns, 44
    // characters in total. The leading newline ties the match to the start of a line, so a name
    // cannot be found inside a longer one.
    auto line = [](const std::string& name, const std::string& value) {
        std::string l = "    " + name;
        l.resize(44, ' ');
        return "\n" + l + ": " + value + "\n";
    };
    struct Case {
        uint32_t revision;
        std::string expected;
        // False turns the row round: the text must not occur. This is how the lines that exist
        // from a later feature revision are shown to be absent at revision 0.
        bool present;
    } cases[] = {
        {0, line("seed", "9"), true},
        {0, line("number_of_ports", "0x0000000a"), true},
        {0, line("size_of_register_file", "0x0000000000100000"), true},
        {0, line("separate_tw_msi_qs_port", "1"), true},
        {0, line("output_attribute_transform", "\"a\\\"b\\n\""), true},
        {0, line("SMMU_AIDR", "0x00000032"), true},
        {0, line("enable_device_id_checks", "0") + "    howto_identify", true},
        {0, "rscb_base_addr", false},
        {2, line("enable_device_id_checks", "0") + "    has_rme", true},
        {2, line("reset_value_of_SMMU_S_GBPA", "0") + "    rscb_base_addr                          : 0x0000000000001000\n",
         true},
        {0, "\n  ID codes give:-\n    SMMU_IDR0:[ stlevel_linear ", true},
        {0, "\n    SMMU_IDR2:[ BA_VATOS:0 ]\n", true},
        {0, "\n    SMMU_S_IDR1:[ ", true},
        {0, "\n    SMMU_MPAMIDR:[", false},
        {2, "\n    SMMU_MPAMIDR:[ PMG_MAX:0x00 PARTID_MAX:0x0000 ]\n    SMMU_S_MPAMIDR:[ ", true},
    };
    for (const Case& c : cases) {
        smmu_ids_t x = f;
        x.feature_revision = c.revision;
        const std::string text = text_of(x);
        EXPECT_EQ(text.find(c.expected) != std::string::npos, c.present) << c.expected << "\n" << text;
    }
    const std::string text = text_of(f);
    // With a start position of 0, rfind finds the text at the very beginning or not at all. The
    // first line needs this form because line() expects a newline in front.
    EXPECT_EQ(text.rfind("    PRESET_REL_base_address                 : 0\n    QUEUES_PRESET_smmu_cmdq_base", 0), 0u);
    std::size_t lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    // 103 lines in total. A parameter added to the printout changes the 92 here, together with the
    // expected text of its neighbours.
    EXPECT_EQ(lines, 92u + 1u + 10u);  // parameters, the heading, the ID registers
}

namespace {
// A stream's buffer that notes the thread's print flags whenever text reaches it.
struct flags_seen_buf_t : std::stringbuf {
    std::vector<uint64_t> seen;
    // Notes the flags before passing the text on. Text can reach a buffer as a block or as a
    // single character, so overflow() below does the same for the characters that come that way.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        seen.push_back(current_print_flags());
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        seen.push_back(current_print_flags());
        return std::stringbuf::overflow(c);
    }
};
} // namespace

// While the features print, the thread's print-flags word is the print format's (2 for 1, 4
// for 2, else 1), and the caller's comes back after.
TEST(SmmuRegisterFile, PrintFeaturesSetsTheThreadsPrintFlags) {
    const struct {
        uint32_t format;
        uint64_t flags;
    } rows[] = {{0, 1}, {1, 2}, {2, 4}, {3, 1}};
    // The word belongs to the thread and outlives this test, so the caller's value is saved here
    // and put back at the end for the tests that follow.
    const uint64_t callers = current_print_flags();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        smmu_ids_t f = features();
        f.print_format = row.format;
        flags_seen_buf_t buf;
        std::ostream os(&buf);
        // 9 differs from the flags in every row (1, 2 and 4), so finding it again afterwards shows
        // a true restore and not a value the printer happened to leave.
        current_print_flags() = 9;
        print_features(os, f);
        EXPECT_EQ(current_print_flags(), 9u);
        // Without this check the loop below would pass on an empty list and prove nothing.
        ASSERT_FALSE(buf.seen.empty());
        for (uint64_t seen : buf.seen)
            ASSERT_EQ(seen, row.flags);
        EXPECT_NE(buf.str().find("  ID codes give:-\n"), std::string::npos);
    }
    current_print_flags() = callers;
}

namespace {
// Every feature the reset and the printers have a form for: both security states, ATS and PRI,
// ATOS and VATOS, MSIs, broadcast TLB maintenance, attribute overrides, MPAM, the error reasons.
smmu_ids_t everything() {
    // Built on consistent(), since the golden tests assert that it configures. Features are added
    // together with what they depend on: VATOS with ATOS, PRI with ATS, and MPAM with non-zero
    // partition limits.
    smmu_ids_t f = consistent();
    secure_side(f);
    f.SMMU_IDR0 |= PRI | ATS | ATOS | VATOS | (1u << 13) | (1u << 5);  // MSI, BTM
    f.SMMU_IDR1 |= 3u << 26;                                             // attribute overrides
    // PRIQS = 6, and SSIDSIZE = 8 on the next line. consistent() leaves both at zero because it
    // has neither PRI nor SubstreamIDs.
    set_field(f.SMMU_IDR1, 11, 5, 6);
    set_field(f.SMMU_IDR1, 6, 5, 8);
    f.SMMU_IDR3 |= MPAM | (1u << 13);
    // The partition limit is in the low 16 bits and the group limit above it, so this is 7
    // partitions and group 3 as maximum values. The Secure side below gets 3 and 1.
    f.SMMU_MPAMIDR = 0x30007;
    f.SMMU_S_MPAMIDR = 0x10003;
    f.reset_value_of_SMMU_GBPA = 0x80001000u;
    f.reset_value_of_SMMU_S_GBPA = 0x1000;
    return f;
}

// A golden file beside the tests; VP_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& text, const char* name) {
    // The directory comes from a macro given by the build, so the test does not depend on where it
    // is started.
    const std::string path = std::string(VP_SMMU_REGISTER_FILE_GOLDEN) + "/" + name;
    // Setting the variable is enough, whatever its value; even 0 rewrites the file.
    if (std::getenv("VP_UPDATE_GOLDEN")) {
        std::ofstream(path) << text;
        // The skip returns from this function and marks the test as skipped, but the calling test
        // goes on with the statements after its call.
        GTEST_SKIP() << "rewrote " << path;
    }
    std::stringstream expected;
    // The temporary file stream lives until the end of this statement, long enough for the copy. A
    // file that cannot be opened leaves `expected` empty, which the next check reports with its
    // path, before a confusing comparison.
    expected << std::ifstream(path).rdbuf();
    ASSERT_FALSE(expected.str().empty()) << path;
    EXPECT_EQ(text, expected.str()) << "(after a reviewed change: VP_UPDATE_GOLDEN=1 rewrites " << path << ")";
}
} // namespace

// The values every register holds after the first and the second reset: the draws follow one
// fixed order from one seed, so a changed order or a changed field shows here.
TEST(SmmuRegisterFile, GoldenValuesOfTheFirstTwoResets) {
    v3_register_file_t rf(everything());
    std::ostringstream err;
    ASSERT_TRUE(rf.configure(nullptr, &err)) << err.str();
    std::ostringstream os;
    os << std::hex;
    // The second reset goes on from the generator state the first one left, so its values differ
    // from the first and also depend on the total number of draws the first one made.
    for (int n = 1; n <= 2; ++n) {
        rf.reset();
        // The generator state comes first in each block, so a golden difference tells at once
        // whether the number of draws changed or merely how a value was used. True selects the
        // Non-secure queue's error.
        os << "reset " << n << ": generator 0x" << rf.random_state() << ", CMDQ_CONS.ERR " << rf.unknown_cmdq_error(true)
           << " (Secure " << rf.unknown_cmdq_error(false) << ")\n";
        for (std::size_t row = 0; row < v3::kRows; ++row)
            os << "  " << v3::table().rows[row].name << " 0x" << rf.get(row) << "\n";
    }
    expect_golden(os.str(), "reset_values.txt");
}

// Every register described, tab-indented, one a line, in the interface's order, after a reset
// with random fields.
TEST(SmmuRegisterFile, PrintRegistersGolden) {
    v3_register_file_t rf(everything());
    ASSERT_TRUE(rf.configure());
    rf.reset();
    std::ostringstream os;
    rf.print_registers(os);
    const std::string text = os.str();
    EXPECT_EQ(text.rfind("\tSMMU_IDR0:[ ", 0), 0u) << text;
    // Joins the end of one register to the start of the next, which checks the order, the tab and
    // the single newline between them. The revision printed is that of consistent(), 0x2.
    EXPECT_NE(text.find("\n\tSMMU_AIDR:[ ArchMajorRev:0 ArchMinorRev:2 ]\n\tSMMU_S_IDR0:[ "), std::string::npos);
    // print_registers ends without a newline; one is added so that the golden file ends with a
    // complete line.
    expect_golden(text + "\n", "print_registers.txt");
    // The queue pointers are what the queues hold now, not what an access last stored.
    rf.queues().cmdq_write_cons(true, 5);
    // Bit 31 is the overflow flag and the low bits are the write pointer, so 0x80000007 must print
    // as OVFLG:1 and 7.
    rf.queues().eventq_write_prod(true, 0x80000007u);
    std::ostringstream now;
    rf.print_registers(now);
    EXPECT_NE(now.str().find("\n\tSMMU_CMDQ_CONS:[ ERR:"), std::string::npos) << now.str();
    // The start of the next register is part of the searched text. This makes sure that the
    // pointer 5 is found in the Non-secure SMMU_CMDQ_CONS line and not somewhere else.
    EXPECT_NE(now.str().find(" RD_and_RD_wrap:5 ]\n\tSMMU_S_CMDQ_CONS:[ "), std::string::npos) << now.str();
    EXPECT_NE(now.str().find("\n\tSMMU_EVENTQ_PROD:[ OVFLG:1 WR_and_WR_wrap:7 ]"), std::string::npos) << now.str();
}

namespace {
// An outer hook that logs each turn it is asked in; `serves` answers the product turn and
// `quick` is its answer to an unheard word read (0x7777 when served), logged when `log_quick`.
struct TurnLog : register_hooks_if {
    std::string name;
    // A mask of the turns the hook takes part in, handed out unchanged by unclaimed_turns(). The
    // register file is expected to ask the hook in those turns and in no other, and the log makes
    // each asking visible.
    unsigned turns;
    // One log shared by several hooks, which is what shows their order relative to each other. The
    // test owns it, and it must outlive the hooks' use.
    std::vector<std::string>* log;
    bool serves = false;
    quick_read_t quick = quick_read_t::left;
    bool log_quick = false;
    TurnLog(const char* n, unsigned t, std::vector<std::string>* l) : name(n), turns(t), log(l) {}
    unsigned unclaimed_turns() const override { return turns; }
    // Writes the value just when it serves. The other answers leave the caller's word alone, so
    // 0x7777 in a result means that a quick answer produced it.
    quick_read_t quick_unclaimed_read(uint32_t, pv::ReadTransaction&, uint32_t& value) override {
        if (log_quick) log->push_back(name + ":quick");
        if (quick == quick_read_t::served) value = 0x7777;
        return quick;
    }
    bool pmu_access(uint32_t, v3_register_access_t&) override { return note("pmu"); }
    bool ras_window_access(uint32_t, v3_register_access_t&) override { return note("ras"); }
    // Logs first, so the log shows the turn whether or not it is served. The cast assumes a read,
    // so a hook with `serves` set may be used for reads and not for writes. 0x5A5A differs from
    // the quick value and tells the two paths apart.
    bool product_access(const char*, uint32_t, v3_register_access_t& a) override {
        note("product");
        if (serves)
            static_cast<pv::ReadTransaction&>(*a.transaction).setData32(0x5A5A);
        return serves;
    }
    // Returns false so that pmu_access and ras_window_access can log and decline in one statement,
    // which sends the access on to the next hook.
    bool note(const char* turn) {
        log->push_back(name + ":" + turn);
        return false;
    }
};
} // namespace

// An unclaimed offset is offered turn by turn (counter groups, error records, product) to the
// outer hooks in the order they were added, each only in the turns it takes part in.
TEST(SmmuRegisterFile, UnclaimedOffsetsAskEachOuterHookInItsTurns) {
    v3_register_file_t rf(features());
    rf.reset();
    std::vector<std::string> log;
    TurnLog every("every", register_hooks_if::kEveryTurn, &log), ras("ras", register_hooks_if::kRasTurn, &log),
        product("product", register_hooks_if::kProductTurn, &log);
    product.serves = true;
    rf.add_outer_hooks(&every);
    rf.add_outer_hooks(&product);
    // Added last although its turn precedes the product turn. The expected log has ras:ras before
    // product:product, so the turn decides first and the order of adding decides within a turn.
    rf.add_outer_hooks(&ras);
    // Starts at a non-zero value, so the zero checked after the read must have been written by the
    // access.
    uint32_t results = 1;
    EXPECT_EQ(read32(rf, 0x8E08, &results), 0x5A5Au);
    EXPECT_EQ(results, 0u);
    EXPECT_EQ(log, (std::vector<std::string>{"every:pmu", "every:ras", "ras:ras", "every:product", "product:product"}));
    log.clear();
    rf.remove_outer_hooks(&every);
    product.serves = false;
    EXPECT_EQ(read32(rf, 0x8E08, &results), 0u);
    // The name before the double colon is looked up among namespaces and types, so the local
    // variable `results` does not hide the constant's scope.
    EXPECT_NE(results & results::kReservedRead, 0u) << "no hook served it";
    // The removed hook appears in none of the turns. The product hook is asked and declines, after
    // which the offset is answered as reserved.
    EXPECT_EQ(log, (std::vector<std::string>{"ras:ras", "product:product"}));
}

namespace {
// A product hook that takes its turn as a request: it records what the request held and serves
// the access when told to.
struct RequestHook : register_hooks_if {
    unsigned turns() const { return kProductTurn; }
    unsigned unclaimed_turns() const override { return turns(); }
    bool serves = false;
    std::vector<std::string> seen;
    // Writes down the state of the request on arrival, before anything in it is changed: the
    // hook's name, the offset, whether it is already handled, and which of the record and
    // transaction pointers are set.
    void impdef_access(const char* hook, uint32_t key, impdef_access_request& request) override {
        std::ostringstream os;
        os << hook << " 0x" << std::hex << key << (request.handled ? " handled" : " open")
           << (request.read_access ? " read" : "") << (request.read_transaction ? "+tx" : "")
           << (request.write_access ? " write" : "") << (request.write_transaction ? "+tx" : "");
        seen.push_back(os.str());
        // A write request carries no read transaction, so the pointer is tested before data is
        // set. The assignment below sets `handled` in both directions and thereby decides between
        // served and reserved.
        if (serves && request.read_transaction)
            request.read_transaction->setData32(0x6B6B);
        request.handled = serves;
    }
};
} // namespace

// The product hook gets an unclaimed access as a request holding the read's or the write's record
// and transaction, not handled yet; what it handles is served, what it leaves is reserved.
TEST(SmmuRegisterFile, ProductHookTakesAnImpdefAccessRequest) {
    v3_register_file_t rf(features());
    rf.reset();
    RequestHook hook;
    rf.add_outer_hooks(&hook);
    // The name is asked from the same function the register file's hooks are keyed by and not
    // spelled out, so the expected text follows whatever name this offset has.
    const char* name = location_hook_name(0x8E08);
    uint32_t results = 1;
    EXPECT_EQ(read32(rf, 0x8E08, &results), 0u);
    EXPECT_EQ(results, results::kReservedRead);
    hook.serves = true;
    EXPECT_EQ(read32(rf, 0x8E08, &results), 0x6B6Bu);
    EXPECT_EQ(results, 0u);
    read32(rf, 0x8E08, &results, true);
    EXPECT_EQ(results, 0u);
    hook.serves = false;
    read32(rf, 0x8E08, &results, true);
    EXPECT_EQ(results, results::kReservedWrite);
    const std::string read = std::string(name) + " 0x8e08 open read+tx";
    const std::string write = std::string(name) + " 0x8e08 open write+tx";
    // Served and unserved accesses look the same on arrival: each request comes in open. The two
    // reads therefore give one text twice, and so do the two writes.
    EXPECT_EQ(hook.seen, (std::vector<std::string>{read, read, write, write}));
}

// An unheard word read asks the outer hooks' quick answers by their first turn (counter groups,
// error records, product); one may serve only once each asked before it passed, and any other
// answer, or the identification block ahead of the product hooks, takes the turns with the record.
TEST(SmmuRegisterFile, QuickAnswersFollowTheTurnsOrder) {
    using q = register_hooks_if::quick_read_t;
    v3_register_file_t rf(features());
    rf.configure();
    rf.reset();
    rf.tracer().define_fields();  // nothing subscribed: reads are unheard
    std::vector<std::string> log;
    TurnLog every("every", register_hooks_if::kEveryTurn, &log), ras("ras", register_hooks_if::kRasTurn, &log),
        product("product", register_hooks_if::kProductTurn, &log);
    for (TurnLog* h : {&every, &ras, &product}) h->log_quick = true;
    // Added against the turns' order: the quick answers go by first turn, the turns by addition.
    rf.add_outer_hooks(&product);
    rf.add_outer_hooks(&ras);
    rf.add_outer_hooks(&every);
    // In the third row the first hook passes and the second answers `left`, so the product hook is
    // not asked for a quick answer although it would serve. The access takes the turns instead and
    // yields 0x5A5A. In the second row the first hook serves at once, and neither another hook nor
    // a turn appears in the log.
    const struct {
        q every, ras, product;
        uint32_t offset, value;
        std::vector<std::string> log;
    } cases[] = {
        {q::passed, q::passed, q::served, 0x8E08, 0x7777, {"every:quick", "ras:quick", "product:quick"}},
        {q::served, q::left, q::left, 0x8E08, 0x7777, {"every:quick"}},
        {q::passed, q::left, q::served, 0x8E08, 0x5A5A,
         {"every:quick", "ras:quick", "every:pmu", "ras:ras", "every:ras", "product:product"}},
        {q::left, q::passed, q::served, 0x8E08, 0x5A5A,
         {"every:quick", "every:pmu", "ras:ras", "every:ras", "product:product"}},
        // Every hook passed: the reserved answer is the record's.
        {q::passed, q::passed, q::passed, 0x8E08, 0,
         {"every:quick", "ras:quick", "product:quick", "every:pmu", "ras:ras", "every:ras", "product:product",
          "every:product"}},
        // The identification words come before any product hook.
        {q::passed, q::passed, q::served, 0xFE0, 0xAB, {"every:quick", "ras:quick", "every:pmu", "ras:ras", "every:ras"}},
    };
    for (const auto& c : cases) {
        every.quick = c.every;
        ras.quick = c.ras;
        product.quick = c.product;
        // Makes the product hook decline in the reserved row, the one with value 0. In the row for
        // offset 0xFE0 it would serve, but the identification block answers 0xAB first and its
        // turn does not come.
        product.serves = c.value != 0;
        log.clear();
        uint32_t results = 1;
        EXPECT_EQ(read32(rf, c.offset, &results), c.value) << log.size();
        // A served read clears the results word. The row in which nobody serves must give the same
        // word as an ordinary reserved read.
        EXPECT_EQ(results, c.value ? 0u : 0x40000011u);
        EXPECT_EQ(log, c.log);
    }
}

// The identification and VATOS/INIT printers: every field in decimal, the bits outside the
// fields never shown; the register forms read the register's current value.
TEST(RegisterPrinters, IdentificationAndVatosInitRegisters) {
    // The free functions take a bare value. 0xFFFFFC05 has every bit above the ten of BA_VATOS
    // set, and the expected 5 shows that they are left out. The all-ones row shows each field's
    // width: 31 for five bits, 63 for six.
    struct value_case_t {
        std::ostream& (*print)(uint32_t, std::ostream&, uint64_t);
        uint32_t value;
        const char* text;
    } values[] = {
        {smmuv3::print_SMMU_IDR1, 0,
         "SMMU_IDR1:[ TABLES_PRESET:0 QUEUES_PRESET:0 REL:0 ATTR_TYPES_OVR:0 ATTR_PERMS_OVR:0 CMDQS:0 EVENTQS:0 "
         "PRIQS:0 SSIDSIZE:0 SIDSIZE:0 ]"},
        {smmuv3::print_SMMU_IDR1, 0xFFFFFFFFu,
         "SMMU_IDR1:[ TABLES_PRESET:1 QUEUES_PRESET:1 REL:1 ATTR_TYPES_OVR:1 ATTR_PERMS_OVR:1 CMDQS:31 EVENTQS:31 "
         "PRIQS:31 SSIDSIZE:31 SIDSIZE:63 ]"},
        {smmuv3::print_SMMU_IDR2, 0xFFFFFC05u, "SMMU_IDR2:[ BA_VATOS:5 ]"},
        {smmuv3::print_SMMU_IDR4, 0xFFFFFFFFu, "SMMU_IDR4:[ ImpDef:4294967295 ]"},
    };
    for (const value_case_t& c : values) {
        std::ostringstream os;
        c.print(c.value, os, 0);
        EXPECT_EQ(os.str(), c.text);
    }
    // These printers take a register and read its value. 0x12345 keeps its low 16 bits, 0x2345 =
    // 9029, and 0xFFFF0101 gives 0x0101 = 257. For SMMU_S_INIT bit 0 alone counts, so 3 prints as
    // 1 and 2 prints as 0.
    struct register_case_t {
        std::ostream& (*print)(const smmuv3::register_storage_t&, std::ostream&, uint64_t);
        uint32_t value;
        const char* text;
    } registers[] = {
        {smmuv3::print_SMMU_VATOS_SEL, 0x12345, "SMMU_VATOS_SEL:[ VMID:9029 ]"},
        {smmuv3::print_SMMU_S_VATOS_SEL, 0xFFFF0101u, "SMMU_S_VATOS_SEL:[ VMID:257 ]"},
        {smmuv3::print_SMMU_S_INIT, 3, "SMMU_S_INIT:[ INV_ALL:1 ]"},
        {smmuv3::print_SMMU_S_INIT, 2, "SMMU_S_INIT:[ INV_ALL:0 ]"},
    };
    for (const register_case_t& c : registers) {
        smmuv3::register_storage_t reg{32};
        reg.set_silently(c.value);
        std::ostringstream os;
        c.print(reg, os, 0);
        EXPECT_EQ(os.str(), c.text);
    }
}

// The identification registers' one field at each verbosity, under the printer's indent.
TEST(RegisterPrinters, PidCidFieldsByVerbosity) {
    // One character per bit in groups of eight, with dashes outside the field. The text appears
    // twice in the layout line, once for the bits at their place in the register and once for the
    // field moved to bit 0, which is the same here because the field starts at bit 0.
    const std::string pattern = "--------_--------_--------_11111111";
    const std::string layout = "  ID: ID:13\n  " "    ID field.\n  " "    (8-bits , [7:0], @lsb:" + pattern + " @0:" +
                               pattern + ")\n";
    // Each verbosity adds to the one before: 0 gives the bare field with a trailing space and no
    // indent, 1 an indented line, 2 the description and layout, 3 the properties heading.
    const struct {
        uint32_t verbosity;
        std::string text;
    } cases[] = {
        {0, "ID:13 "},
        {1, "  ID: ID:13\n"},
        {2, layout},
        {3, layout + "      Properties:\n\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream os;
        smmuv3::field_print_context ctx;
        ctx.os = &os;
        ctx.verbosity = c.verbosity;
        ctx.prefix = "  ";
        // Bit 8 of 0x10D lies outside the 8-bit field, so the printed value is 0x0D = 13.
        smmuv3::print_pid_cid_fields(ctx, 0x10D);
        EXPECT_EQ(os.str(), c.text) << c.verbosity;
    }
    EXPECT_STREQ(smmuv3::PID_CID[0].name, "ID");
}

// The values the first consistent configuration derives from the identification registers.
TEST(SmmuRegisterFile, ConfigurationDerivesGranuleRevisionMpamAndVatosPages) {
    struct Case {
        const char* what;
        // The BA_VATOS values in `idr2` and `s_idr2` give the page bases as 0x20000 + n * 0x10000:
        // 1 gives 0x30000, 3 gives 0x50000 and 0 gives 0x20000.
        uint32_t aidr, idr5_grans, idr3_extra, mpamidr, s_mpamidr, idr2, s_idr2;
        bool secure;
        // The mask covers 52 address bits for minor revisions 1 and 2 and 48 bits for revision 0.
        // The granule is the size in bytes of the one granule bit the row sets.
        uint64_t granule, address_mask;
        // The limits are the identification values with the partition part filled up to all ones:
        // 5 becomes 7 and 0x80 becomes 0xFF, while 1 stays 1. The id fields keep the register
        // values as they are.
        uint32_t ns_limits, ns_id, s_limits, s_id;
        uint64_t vatos, s_vatos;
    } cases[] = {
        {"4K, revision 2", 2, GRAN4K, 0, 0, 0, 0, 0, false, 4096, 0xFFFFFFFFFFFFF, 0, 0, 0, 0, 0x20000, 0x20000},
        {"16K, revision 1", 1, GRAN16K, 0, 0, 0, 0, 0, false, 16384, 0xFFFFFFFFFFFFF, 0, 0, 0, 0, 0x20000, 0x20000},
        {"64K, revision 0", 0, 1u << 6, 0, 0, 0, 0, 0, false, 65536, 0xFFFFFFFFFFFF, 0, 0, 0, 0, 0x20000, 0x20000},
        {"MPAM both sides", 2, GRAN4K, MPAM, (3u << 16) | 5, (255u << 16) | 1, 1, 3, true, 4096, 0xFFFFFFFFFFFFF,
         (3u << 16) | 7, (3u << 16) | 5, (255u << 16) | 1, (255u << 16) | 1, 0x30000, 0x50000},
        {"MPAM without a Secure side", 2, GRAN4K, MPAM, 0x80, 0, 0, 0, false, 4096, 0xFFFFFFFFFFFFF, 0xFF, 0x80, 0,
         0, 0x20000, 0x20000},
    };
    for (const Case& c : cases) {
        smmu_ids_t f = c.aidr == 2 ? consistent() : at_revision(c.aidr);
        // Clears the three granule bits, 4 to 6, before setting the row's own, so the smallest
        // granule cannot come from the 4K bit of the base set.
        f.SMMU_IDR5 = (f.SMMU_IDR5 & ~0x70u) | c.idr5_grans;
        if (c.aidr == 0)
            f.SMMU_IDR0 &= ~HYP;
        f.SMMU_IDR3 |= c.idr3_extra;
        f.SMMU_MPAMIDR = c.mpamidr;
        f.SMMU_S_MPAMIDR = c.s_mpamidr;
        // A non-zero BA_VATOS is rejected without VATOS, and VATOS is rejected without ATOS, so
        // both bits go in together.
        if (c.idr2)
            f.SMMU_IDR0 |= VATOS | ATOS;
        f.SMMU_IDR2 = c.idr2;
        f.SMMU_S_IDR2 = c.s_idr2;
        // The comma operators keep all three assignments under this condition. SEL2 is set after
        // secure_side(), which leaves it in place as it only adds to SMMU_S_IDR1.
        if (c.secure)
            secure_side(f), f.SMMU_S_IDR1 |= SEL2, f.SMMU_IDR0 |= VATOS | ATOS;
        v3_register_file_t rf(f);
        std::ostringstream err;
        ASSERT_TRUE(rf.configure(nullptr, &err)) << c.what << "\n" << err.str();
        EXPECT_EQ(rf.smallest_granule, c.granule) << c.what;
        EXPECT_EQ(rf.arch_minor_revision, c.aidr) << c.what;
        EXPECT_EQ(rf.arch_address_mask, c.address_mask) << c.what;
        EXPECT_EQ(rf.ns_mpam_limits, c.ns_limits) << c.what;
        EXPECT_EQ(rf.ns_mpam_id, c.ns_id) << c.what;
        EXPECT_EQ(rf.s_mpam_limits, c.s_limits) << c.what;
        EXPECT_EQ(rf.s_mpam_id, c.s_id) << c.what;
        EXPECT_EQ(rf.vatos_page_base, c.vatos) << c.what;
        EXPECT_EQ(rf.s_vatos_page_base, c.s_vatos) << c.what;
        EXPECT_TRUE(rf.callbacks_registered) << c.what;
    }
}

// The reset draws the command queues' saved errors Secure first, then Non-secure, and arms the
// first-write reports of the four pointer registers; a failed configuration stays failed.
TEST(SmmuRegisterFile, ResetSavedErrorsPointerReportsAndFailedMark) {
    v3_register_file_t rf(consistent());
    ASSERT_TRUE(rf.configure());
    CountingMonitor monitor;
    rf.connect_register_changed_monitor(&monitor);
    // A copy of the generator state before the reset. Drawing from the copy foretells the reset's
    // first draws without disturbing the register file.
    uint64_t state = rf.random_state();
    rf.reset();
    // The two initialisers run from left to right, so the Secure error takes the first draw, as
    // the reset does. The remainder keeps each error between 0 and 4. Index 0 of the saved errors
    // is Secure and index 1 is Non-secure.
    const uint32_t s_err = pv::drand48Draw(state) % 5, ns_err = pv::drand48Draw(state) % 5;
    EXPECT_EQ(rf.saved_cmdq_err[0], s_err);
    EXPECT_EQ(rf.saved_cmdq_err[1], ns_err);
    EXPECT_EQ(rf.unknown_cmdq_error(false), s_err);
    EXPECT_EQ(rf.unknown_cmdq_error(true), ns_err);
    for (bool armed : rf.report_next_pointer_write)
        EXPECT_TRUE(armed);
    // One write through the port disarms the report of the register written, at index 1, and must
    // leave the other three armed.
    read32(rf, 0x98, nullptr, true);  // SMMU_CMDQ_PROD
    const bool after_cmdq_prod[4] = {true, false, true, true};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rf.report_next_pointer_write[i], after_cmdq_prod[i]) << i;
    // The identification registers are still consistent, so the false answer that follows comes
    // from the mark alone.
    rf.configuration_failed();
    EXPECT_FALSE(rf.configure());
}

// The decoders answer each access of an accepted shape by the register its offset finds: OK for
// an accepted one and for an unallocated location nobody claims, ABORT with zero data for a
// refused one; the results word is the port's.
TEST(SmmuRegisterFile, DecodersAbortRefusedAccessesOnly) {
    smmu_ids_t f = consistent();
    f.SMMU_S_IDR1 = 1u << 31;
    f.SMMU_S_IDR0 = 1u << 24;
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    rf.reset();
    // Each row holds both answers to the same access. A reserved location shows why: its outcome
    // is OK although its results word is non-zero, so the word alone does not tell whether the
    // decoder aborts.
    struct case_t {
        const char* what;
        uint64_t address;
        uint32_t bytes;
        bool non_secure, write;
        pv::Tx_Result outcome;
        uint32_t results;
    };
    using R = pv::Tx_Result;
    const case_t cases[] = {
        {"SMMU_IDR0 read", 0x0, 4, true, false, R::OK, 0},
        {"SMMU_IDR0 read of 8 bytes", 0x0, 8, true, false, R::ABORT, 0x44000022},
        {"SMMU_IDR0 write", 0x0, 4, true, true, R::ABORT, 0x48000002},
        {"SMMU_S_IDR0 read, Secure", 0x8000, 4, false, false, R::OK, 0},
        {"SMMU_S_IDR0 read, Non-secure", 0x8000, 4, true, false, R::ABORT, 0x60000000},
        {"SMMU_GERROR_REASON write", 0x78, 4, true, true, R::ABORT, 0x48000002},
        {"SMMU_CR2 write", 0x2C, 4, true, true, R::OK, 0},
        {"unallocated read", 0xE00, 4, true, false, R::OK, 0x40000011},
        {"unallocated write", 0xE00, 4, true, true, R::OK, 0x40000012},
    };
    for (const case_t& c : cases) {
        uint8_t buf[8];
        // Non-zero filling, so the zero bytes expected from an aborted read must have been written
        // by the decoder.
        std::memset(buf, 0xEE, sizeof buf);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, c.bytes);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, c.non_secure);
        // The decoder returns the outcome but not the results word, so the access is made twice:
        // here through the decoder and then through the bank. The rows have to be repeatable for
        // this; writing SMMU_CR2 twice with the same data is accepted both times.
        pv::Tx_Result outcome;
        if (c.write) {
            pv::WriteTransaction tx(c.address, &rec, &at);
            outcome = rf.decode_register_write(0, tx);
        } else {
            pv::ReadTransaction tx(c.address, &rec, &at);
            outcome = rf.decode_register_read(0, tx);
            if (outcome == R::ABORT) {
                // Checks as many bytes as the access has, so the refused 8-byte read of a 4-byte
                // register must clear all eight.
                for (uint32_t i = 0; i < c.bytes; ++i)
                    EXPECT_EQ(buf[i], 0) << c.what << " byte " << i;
            }
        }
        EXPECT_EQ(outcome, c.outcome) << c.what;
        // The port's answer of the same access, for its results word.
        uint32_t results = 0;
        // Filled again because the first access may have changed the buffer, and both accesses
        // should start from the same data.
        std::memset(buf, 0xEE, sizeof buf);
        if (c.write) {
            pv::WriteTransaction tx(c.address, &rec, &at);
            rf.bank().write(0, tx, nullptr, &results);
        } else {
            pv::ReadTransaction tx(c.address, &rec, &at);
            rf.bank().read(0, tx, nullptr, &results);
        }
        EXPECT_EQ(results, c.results) << c.what;
    }
}
