// The access record's own helpers and the named value printers: the ignored and unpredictable
// conditions with their message, the data of an access at each beat size, the enumerated names,
// and the interrupt enables that guard the MSI configuration, told through the register port.
#include <gtest/gtest.h>

#include "bank_access.h"

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "smmu_registers.h"
#include "smmuv3/register_access.h"
#include "smmuv3/register_file.h"

using namespace smmuv3;

namespace {

TEST(RecordHelpers, IgnoredAndUnpredictableConditionsAddTheirWordAndMessage) {
    v3_register_access_t a;
    EXPECT_EQ(a.notes.stream, nullptr) << "a record without notes has no stream";
    ignored_as(a, "RES0 if MSIs not supported");
    ASSERT_NE(a.notes.stream, nullptr) << "the first note makes the stream";
    // The slot's stream is made once and handed out again.
    std::ostringstream* first = a.notes.stream.get();
    EXPECT_EQ(&get_or_create_ostringstream(a.notes.stream), first);
    std::unique_ptr<std::ostringstream> slot;
    get_or_create_ostringstream(slot) << "x";
    EXPECT_EQ(slot->str(), "x");
    EXPECT_EQ(a.results, 0x48000002u);
    unpredictable_as(a, "Guarded by SMMU_IRQ_CTRL.EVENTQ_IRQEN");
    EXPECT_EQ(a.results, 0x48000002u | 0x4000000Au);
    EXPECT_EQ(a.notes, "\nIgnored as: RES0 if MSIs not supported\n\nUnpredictable as: Guarded by SMMU_IRQ_CTRL.EVENTQ_IRQEN\n");
    // The write decoder's names for the two marks make the same record.
    v3_register_access_t b;
    mark_write_ignored(b, "RES0 if MSIs not supported");
    EXPECT_EQ(b.results, 0x48000002u);
    mark_write_unpredictable(b, "Guarded by SMMU_IRQ_CTRL.EVENTQ_IRQEN");
    EXPECT_EQ(b.results, a.results);
    EXPECT_EQ(b.notes, a.notes.stream->str());
}

// One field under each of its names: what is set under one name reads back under the others, and
// the defaults are the same whichever name is read.
TEST(RecordHelpers, EachFieldAnswersToAllItsNames) {
    v3_register_access_t a;
    EXPECT_TRUE(a.two_beats_are_64 && a.wide_pair && a.two_beat_is_64bit);
    EXPECT_FALSE(a.debug || a.debug_access || a.no_warnings);
    EXPECT_EQ(a.preserved_mask | a.override_mask | a.preserved_value | a.override_value | a.ignore_mask | a.write_mask,
              0u);
    EXPECT_EQ(a.because, nullptr);
    a.wide_pair = false;
    a.debug = true;
    a.override_mask = 0xF0;
    a.preserved_value = 0x30;
    a.ignore_mask = 0x100;
    a.because = "Preserved because of un-ACKed changes";
    a.no_warnings = true;
    a.write_mask = 0xFF;
    EXPECT_FALSE(a.two_beat_is_64bit || a.two_beats_are_64);
    EXPECT_TRUE(a.debug_origin && a.debug_access);
    EXPECT_EQ(a.ignored_mask, 0xF0u);
    EXPECT_EQ(a.preserved_mask, 0xF0u);
    EXPECT_EQ(a.ignored_value, 0x30u);
    EXPECT_EQ(a.override_value, 0x30u);
    EXPECT_EQ(a.silent_mask, 0x100u);
    EXPECT_STREQ(a.ignored_reason, "Preserved because of un-ACKed changes");
    EXPECT_STREQ(a.preserved_reason, a.because);
    EXPECT_TRUE(a.skip_write_checks);
    EXPECT_EQ(a.writable_mask, 0xFFu);
    EXPECT_TRUE(a.paired_beats == a.two_beats_are_64);
    EXPECT_EQ(a.callback, nullptr);
    a.on_access = [](const uint64_t (&)[3], uint64_t& value) { value = 7; };
    uint64_t v = 0;
    a.callback(a.callback_args, v);
    EXPECT_EQ(v, 7u);
}

TEST(RecordHelpers, DataOfAnAccessAtEachBeatSize) {
    const struct {
        unsigned bytes, beats;
        bool two_beats_64;
        uint64_t loaded;  // of the data 0x8877665544332211
        uint64_t stored;  // the 8 bytes after storing 0x0102030405060708 over 0xAA bytes
    } rows[] = {
        {1, 1, true, 0x11, 0xAAAAAAAAAAAAAA08ull},
        {2, 1, true, 0x2211, 0xAAAAAAAAAAAA0708ull},
        {4, 1, true, 0x44332211, 0xAAAAAAAA05060708ull},
        {4, 2, true, 0x8877665544332211ull, 0x0102030405060708ull},
        {4, 2, false, 0x44332211, 0xAAAAAAAA05060708ull},
        {8, 1, false, 0x8877665544332211ull, 0x0102030405060708ull},
    };
    for (const auto& w : rows) {
        SCOPED_TRACE(std::to_string(w.bytes) + "x" + std::to_string(w.beats) + (w.two_beats_64 ? " as 64" : ""));
        uint8_t buf[8];
        const uint64_t data = 0x8877665544332211ull;
        std::memcpy(buf, &data, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, w.bytes);
        rec.beatCount = w.beats;
        rec.data = buf;
        pv::ReadTransaction tx(0x1000, &rec, nullptr);
        v3_register_access_t a;
        a.transaction = &tx;
        a.wide_pair = w.two_beats_64;  // the pair-of-beats flag under its other names
        EXPECT_EQ(a.two_beat_is_64bit, w.two_beats_64);
        EXPECT_EQ(a.two_beats_are_64, w.two_beats_64);
        EXPECT_EQ(access_lane_mask(a, false), w.bytes == 8 || (w.beats == 2 && w.two_beats_64)
                                                  ? ~uint64_t(0)
                                                  : (uint64_t(1) << (8 * w.bytes)) - 1);
        EXPECT_EQ(event_field_load_value(a), w.loaded);
        std::memset(buf, 0xAA, 8);
        event_field_store_value(a, 0x0102030405060708ull);
        uint64_t got = 0;
        std::memcpy(&got, buf, 8);
        EXPECT_EQ(got, w.stored);
        event_field_set_all_ones(a);
        EXPECT_EQ(buf[0], 0xFF);
        event_field_set_all_zeros(a);
        EXPECT_EQ(buf[0], 0x00);
        // The fills cover beat count times beat size bytes and nothing after them.
        uint8_t wide[16];
        std::memset(wide, 0x5C, sizeof wide);
        rec.data = wide;
        access_data_set_all_ones(a);
        const std::size_t n = std::size_t(w.bytes) * w.beats;
        for (std::size_t i = 0; i < sizeof wide; ++i)
            EXPECT_EQ(wide[i], i < n ? 0xFF : 0x5C) << w.bytes << "x" << w.beats << " byte " << i;
        access_data_set_all_zeros(a);
        for (std::size_t i = 0; i < sizeof wide; ++i)
            EXPECT_EQ(wide[i], i < n ? 0x00 : 0x5C) << w.bytes << "x" << w.beats << " byte " << i;
        rec.data = buf;
    }
}

TEST(RecordHelpers, EnumeratedFieldsPrintTheirNames) {
    auto text = [](std::ostream& (*print)(std::ostream&, uint64_t), uint64_t v) {
        std::ostringstream os;
        print(os, v);
        return os.str();
    };
    EXPECT_STREQ(memattr_name(2), "memattr_v8_nGRE");
    EXPECT_STREQ(memattr_name(SMMU::memattr_reserved_2), "memattr_v8_nGRE") << "a reserved alias prints its code's name";
    EXPECT_STREQ(memattr_name(SMMU::memattr_reserved_3), "memattr_v8_GRE");
    EXPECT_STREQ(memattr_name(SMMU::memattr_oNC_iWB), "memattr_oNC_iWB");
    EXPECT_STREQ(memattr_name(15), "memattr_oWB_iWB");
    EXPECT_EQ(text(print_shareability, 3), "v3sh_ish");
    EXPECT_EQ(text(print_tablequeue_name, 1), "tablequeue_wb");
    EXPECT_EQ(text(print_atostype_name, 0), "atostype_reserved");
    const struct {
        std::ostream& (*print)(std::ostream&, uint64_t);
        uint64_t code;
        const char* name;
    } printers[] = {
        {print_tablequeue_name, 3, "tablequeue_reserved_3"}, {print_cacheability, 2, "tablequeue_wt"}, {print_stallmodel_name, 0, "stallmodel_stall_and_terminate"},
        {print_stallmodel_name, 3, "stallmodel_reserved"},   {print_strtabfmt_name, 1, "strtabfmt_two_level"},
        {print_strtabfmt_name, 2, "strtabfmt_reserved_2"},   {print_cerror_name, 4, "baaBBccDD"},
        {print_cerror_name, 5, "<unknown>"},
    };
    for (const auto& p : printers)
        EXPECT_EQ(text(p.print, p.code), p.name) << p.code;
    EXPECT_STREQ(atosfault_name(0x25), "atosfault_F_VMS_FETCH");
    EXPECT_STREQ(atosfault_name(0xFD), "atosfault_INTERNAL_ERR");
    EXPECT_STREQ(atosfault_name(5), "<unknown>");
    EXPECT_STREQ(memattr_name(16), "<unknown>");
    // The raw formatters leave the stream as they found it.
    std::ostringstream os;
    os << std::uppercase;
    print_raw_u32(os, 0x1F) << " ";
    print_raw_u64(os, 0xABCDEF) << " " << 26;
    EXPECT_EQ(os.str(), "0x0000001F 0x0000000000ABCDEF 26");
    std::ostringstream lower;
    print_raw_u32(lower, 0x1f) << " " << 31;
    EXPECT_EQ(lower.str(), "0x0000001f 31");
}

// SMMU_IRQ_CTRL's enables, and SMMU_IRQ_CTRLACK's while a change is not acknowledged, guard the
// MSI configuration: a write of SMMU_EVENTQ_IRQ_CFG1 while EVENTQ_IRQEN is enabled is
// unpredictable, and its line says why.
TEST(RecordHelpers, InterruptEnablesGuardTheMsiConfiguration) {
    const smmu_ids_t f = smmuv3::v3::port_rig::everyOptionalRegister();
    v3_register_file_t rf(f);
    ASSERT_TRUE(rf.configure());
    rf.reset();
    v3_register_bank_t& bank = rf.bank();
    EXPECT_FALSE(bank.eventq_irq_enabled());
    EXPECT_FALSE(bank.gerror_irq_enabled());
    EXPECT_FALSE(bank.priq_irq_enabled());
    auto write32 = [&](uint64_t offset, uint32_t v) {
        uint8_t buf[4];
        std::memcpy(buf, &v, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        pv::WriteTransaction tx(offset, &rec, &at);
        uint32_t results = 0;
        bank.write(0, tx, nullptr, &results);
        return results;
    };
    EXPECT_EQ(write32(0xB8, 1) & 0x4000000Au, 0u) << "not guarded while the enable is clear";
    write32(0x50, 0x7);  // SMMU_IRQ_CTRL: every enable, not acknowledged yet
    EXPECT_TRUE(bank.gerror_irq_enabled());
    EXPECT_TRUE(bank.eventq_irq_enabled());
    EXPECT_TRUE(bank.priq_irq_enabled());
    EXPECT_FALSE(bank.s_eventq_irq_enabled());
    EXPECT_EQ(write32(0xB8, 2) & 0x4000000Au, 0x4000000Au) << "guarded by the unacknowledged enable";
    // The condition table's names answer as the tests above, in both states.
    for (uint32_t ctrl : {0x7u, 0x0u}) {
        write32(0x50, ctrl);
        EXPECT_EQ(bank.gerror_irqen_effective(), bank.gerror_irq_enabled()) << ctrl;
        EXPECT_EQ(bank.s_gerror_irqen_effective(), bank.s_gerror_irq_enabled()) << ctrl;
        EXPECT_EQ(bank.eventq_irqen_effective(), bank.eventq_irq_enabled()) << ctrl;
        EXPECT_EQ(bank.s_eventq_irqen_effective(), bank.s_eventq_irq_enabled()) << ctrl;
        EXPECT_EQ(bank.priq_irqen_effective(), bank.priq_irq_enabled()) << ctrl;
    }
}

}  // namespace

// A RAS register's value printers read the register as a debugger does, in its width, and hand
// the value to the register's own printer.
TEST(RecordHelpers, RasRegisterValuePrintersReadThenPrint) {
    struct record_register_t final : window_register_if {
        unsigned width = 4;
        uint64_t value = 0x1122334455667788ull;
        std::vector<bool> reads;
        unsigned bytes() const override { return width; }
        uint64_t read(bool debug) override {
            reads.push_back(debug);
            return width == 4 ? uint32_t(value) : value;
        }
        void write(unsigned, unsigned, uint64_t, bool) override {}
        std::ostream& print(std::ostream& os, uint64_t v) const override {
            return print_hex_with_width(os << "ERR0MISC0:[", v, int(width * 2)) << "]";
        }
    } r;
    std::ostringstream narrow, wide;
    print_ras_register_value_u32(r, narrow);
    r.width = 8;
    print_ras_register_value_u64(r, wide);
    EXPECT_EQ(narrow.str(), "ERR0MISC0:[0x55667788]");
    EXPECT_EQ(wide.str(), "ERR0MISC0:[0x1122334455667788]");
    EXPECT_EQ(r.reads, (std::vector<bool>{true, true}));
}
