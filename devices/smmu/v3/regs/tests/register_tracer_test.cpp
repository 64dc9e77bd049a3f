// The register tracer's sources as a trace plugin sees them: names and fields in order, the raw
// port events with their "ok", the text lines, the shape refusal and the warning chunks.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "mfw/event_source.h"
#include "smmu_registers.h"
#include "smmuv3/register_tracer.h"
#include "vqm/environment.h"

using namespace smmuv3;

namespace {

// Drives register reads and writes through a v3_register_bank_t and checks what its
// v3_register_tracer_t delivers to subscribed listeners. An access goes from the bank to the
// tracer, whose event sources call Listener::on_event, which turns a record into strings that the
// tests compare. The fixture subscribes one Listener per source, in the order of tracer.sources(),
// while later tests subscribe by hand, inside another event or from a change thunk. Fields must be
// defined before anyone listens, and a subscribed Listener must stay at its address because the
// source keeps that pointer.
struct Listener {
    // Set by listen() and null until then; the destructor uses it to know whether there is a
    // callback to take off. Code that registers on_event directly leaves it null and must
    // unregister by itself.
    RZO::v1::EventClass* ec = nullptr;
    std::vector<std::vector<std::string>> events;
    static void on_event(void* user, const RZO::v1::EventClass* ec, const uint8_t* record) {
        std::vector<std::string> fields;
        for (uint32_t i = 0; i < ec->getNumFields(); ++i) {
            const RZO::v1::EventFieldType* f = ec->getField(i);
            // The record is untyped bytes, so each field is found by the offset its event class
            // reports and copied out with memcpy, which needs no alignment.
            const uint8_t* p = record + ec->getFieldOffset(i);
            if (f->getKind() == RZO::v1::FIELD_STRING) {
                uint16_t n;
                // A string field's 16-bit length sits in the two bytes just before its text, so
                // the text is cut by length and not by searching for a terminator.
                std::memcpy(&n, p - 2, 2);
                std::string s(reinterpret_cast<const char*>(p), n);
                // The recorded length may count the terminating NUL; dropping it lets the tests
                // compare against ordinary strings.
                if (!s.empty() && s.back() == '\0')
                    s.pop_back();
                fields.push_back(s);
            } else if (f->getSize() > 0 && f->getSize() <= 8) {
                // Starting from zero matters because a field narrower than 8 bytes fills only part
                // of v. On a little-endian host a 4-byte 7 becomes "7".
                uint64_t v = 0;
                std::memcpy(&v, p, f->getSize());
                fields.push_back(std::to_string(v));
            } else {
                fields.push_back("<bytes>");
            }
        }
        static_cast<Listener*>(user)->events.push_back(fields);
    }
    void listen(mfw::EventSourceBase& s) {
        // Builds a mask with one bit per field, so the event class carries them all: 6 fields give
        // (1 << 6) - 1 = 63.
        ec = s.getEventClass((1u << s.getNumFields()) - 1);
        ec->RegisterCallback(&on_event, this);
    }
    // Unsubscribing here means a listener must die before its source. The fixtures and tests get
    // this by declaring listeners after the tracer, since destruction runs in reverse order.
    ~Listener() {
        if (ec)
            ec->UnregisterCallback(&on_event, this);
    }
};

// Pairs a line kind with the source that delivers it. The pointer is borrowed from a tracer that
// must outlive the entry.
struct register_sink_kinds_t {
    register_trace_t kind;
    mfw::EventSourceBase* source;
};

struct Rig : ::testing::Test {
    v3_register_tracer_t tracer;
    v3_register_bank_t bank{v3::table()};
    // The 11 is a count, as no Listener can be made from an int, so this makes eleven listeners,
    // one per source. The vector must not grow after listen_all(), because moving an element would
    // leave its source with a stale pointer.
    std::vector<Listener> listeners{11};
    uint8_t buf[16] = {};
    void SetUp() override {
        // The variable is removed before the reset, so that a bypass setting in the caller's
        // environment cannot silence the sources under test.
        VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
        mfw::EventSourceBase::resetBypass();
        tracer.define_fields();
        bank.set_tracer(&tracer);
    }
    void listen_all() {
        auto s = tracer.sources();
        for (std::size_t i = 0; i < s.size(); ++i)
            listeners[i].listen(*s[i]);
    }
    // The index is the source's position in tracer.sources(): 0 to 3 are the raw events, 4 to 7
    // the read and write lines with their disallowed forms, 8 and 9 the reserved lines, 10 the
    // warning.
    Listener& on(std::size_t i) { return listeners[i]; }
    // Performs one transaction of the given shape. The port is expected to answer OK even for a
    // refused access, so tests learn of a refusal from the raw end event's ok field or from the
    // text lines.
    void access(bool read, uint64_t addr, uint64_t value, uint32_t bytes = 4, uint32_t beats = 1, uint64_t seq = 7) {
        // The buffer is loaded for reads too, so a read that delivers data has to replace what was
        // put here.
        std::memcpy(buf, &value, 8);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, bytes);
        rec.beatCount = beats;
        rec.data = buf;
        pv::TransactionAttributes at;
        if (read) {
            pv::ReadTransaction tx(addr, &rec, &at);
            EXPECT_EQ(bank.read(seq, tx), pv::Tx_Result::OK);
        } else {
            pv::WriteTransaction tx(addr, &rec, &at);
            EXPECT_EQ(bank.write(seq, tx), pv::Tx_Result::OK);
        }
    }
};

} // namespace

TEST_F(Rig, SourcesInOrderWithTheirFields) {
    // The order is part of the contract, because listen_all() and on() address sources by
    // position.
    const char* names[] = {"raw_register_start_read", "raw_register_end_read", "raw_register_start_write",
                           "raw_register_end_write", "register_read_string", "register_disallowed_read_string",
                           "register_write_string", "register_disallowed_write_string", "register_read_reserved",
                           "register_write_reserved", "warning_reg_after_doesnt_match_written_value"};
    auto s = tracer.sources();
    ASSERT_EQ(s.size(), 11u);
    for (std::size_t i = 0; i < s.size(); ++i)
        EXPECT_STREQ(s[i]->getName(), names[i]);
    EXPECT_EQ(s[0]->getNumFields(), 5u);
    EXPECT_EQ(s[2]->getNumFields(), 6u);
    EXPECT_STREQ(tracer.register_read_reserved.getField(0)->getName(), "in");
}

TEST_F(Rig, RawEventsCarryTheDispatchOk) {
    listen_all();
    // Both the control and its acknowledge register are set, directly in storage and so without a
    // port access, to make the SMMU count as enabled for the guarded write below.
    bank.storage(v3::kSMMU_CR0).set_silently(1);
    bank.storage(v3::kSMMU_CR0ACK).set_silently(1);
    access(true, 0x0, 0);
    ASSERT_EQ(on(0).events.size(), 1u);
    // The fields are sequence 7, address 0, security 0, one beat and 4 bytes per beat, the last
    // two being the defaults of access().
    EXPECT_EQ(on(0).events[0], (std::vector<std::string>{"7", "0", "0", "1", "4"}));
    ASSERT_EQ(on(1).events.size(), 1u);
    EXPECT_EQ(on(1).events[0][1], "1");
    ASSERT_EQ(on(4).events.size(), 1u);
    EXPECT_NE(on(4).events[0][0].find("->SMMU_IDR0:[ "), std::string::npos) << on(4).events[0][0];
    EXPECT_NE(on(4).events[0][0].find("->results:[ ]"), std::string::npos);
    access(false, 0x2C, 4);  // guarded by SMMUEN: refused, unpredictable
    ASSERT_EQ(on(3).events.size(), 1u);
    EXPECT_EQ(on(3).events[0][1], "0");
    ASSERT_EQ(on(9).events.size(), 1u);
    const std::string& line = on(9).events[0][0];
    EXPECT_EQ(line.rfind("write: ", 0), 0u) << line;
    EXPECT_NE(line.find("unpredictable:1 ]\nUnpredictable as: Guarded by SMMU_CR0.SMMUEN"),  // no violation list for unpredictable alone
              std::string::npos) << line;
    ASSERT_EQ(on(7).events.size(), 1u);
    // A refused unpredictable write is delivered by two sources, the reserved one and the
    // disallowed one, and both must carry identical text.
    EXPECT_EQ(on(7).events[0][0], line);
    // The refused write of 4 must leave the register at its earlier value.
    EXPECT_EQ(bank.storage(v3::kSMMU_CR2).get(), 0u);
    access(true, 0xE00, 0);  // unclaimed: ok, reserved line
    EXPECT_EQ(on(1).events.back()[1], "1");
    ASSERT_EQ(on(8).events.size(), 1u);
    EXPECT_EQ(on(8).events[0][0].rfind("read: ", 0), 0u);
}

// A VATOS selection shows its VMID field, bits 15:0, in the access lines.
TEST_F(Rig, VatosSelectionLinesShowTheVmid) {
    listen_all();
    bank.storage(v3::kSMMU_IDR0).set_silently(1u << 20);  // VATOS
    // Only the low 16 bits show: 0x12345 & 0xFFFF = 0x2345, which is 9029 in decimal.
    access(false, 0x180, 0x12345);
    ASSERT_EQ(on(6).events.size(), 1u);
    EXPECT_NE(on(6).events[0][0].find("SMMU_VATOS_SEL:[ VMID:9029 ]"), std::string::npos) << on(6).events[0][0];
    access(true, 0x180, 0);
    ASSERT_EQ(on(4).events.size(), 1u);
    EXPECT_NE(on(4).events[0][0].find("->SMMU_VATOS_SEL:[ VMID:9029 ]"), std::string::npos) << on(4).events[0][0];
}

TEST_F(Rig, ShapeRefusalText) {
    listen_all();
    // One beat of 2 bytes is neither a 32-bit nor a 64-bit access, so the shape alone gets it
    // refused, whatever the register at 0x20 holds.
    access(true, 0x20, 0, 2, 1);
    ASSERT_EQ(on(5).events.size(), 1u);
    EXPECT_EQ(on(5).events[0][0],
              "Register access disallowed because it is not a one or two-beat 32-bit access,\n"
              "or a single 64 bit access:-\n    number of beats = 1\n    beat width      = 2 bytes\n");
    EXPECT_EQ(on(1).events[0][1], "0");
    EXPECT_EQ(buf[0], 0);
}

TEST_F(Rig, WarningsArriveInChunksOfAtMost119) {
    listen_all();
    // Bit 2 is set in the control register without touching its acknowledge register, so the
    // change counts as un-ACKed. The port write of 0 that follows must then be ignored and the
    // register stays 4.
    bank.storage(v3::kSMMU_IRQ_CTRL).set_silently(4);
    access(false, 0x50, 0);
    const auto& ev = on(10).events;
    ASSERT_FALSE(ev.empty());
    std::string all;
    for (const auto& e : ev) {
        EXPECT_LE(e[0].size(), 119u);
        // The bar marks where one event ends, so the expectations below also check where the text
        // is split.
        all += e[0] + "|";
    }
    EXPECT_EQ(all.rfind("Some bits of the value written are ignored:-|    write value : ", 0), 0u) << all;
    EXPECT_NE(all.find("because:-|    Preserved due to un-ACKed changes|"), std::string::npos) << all;
    EXPECT_EQ(bank.storage(v3::kSMMU_IRQ_CTRL).get(), 4u);
}

TEST_F(Rig, NothingIsBuiltWithoutSubscribers) {
    // Nobody has called listen_all() here, so both refused accesses run with no subscriber;
    // access() still checks that the port answers OK.
    access(false, 0x2C, 4);
    access(true, 0x20, 0, 2, 1);
    for (auto& l : listeners)
        EXPECT_TRUE(l.events.empty());
}

namespace {
// Starts or stops listeners of the read line from inside another source's delivery.
struct Switcher {
    mfw::EventSourceBase* line;
    Listener* lines;
    bool start = true;
    // Remembers whether the line listener is registered. The event arrives once per read, and
    // without this flag the second read would register the same callback again.
    bool on = false;
    static void on_event(void* user, const RZO::v1::EventClass*, const uint8_t*) {
        auto* s = static_cast<Switcher*>(user);
        RZO::v1::EventClass* ec = s->line->getEventClass(1);
        if (s->start && !s->on)
            ec->RegisterCallback(&Listener::on_event, s->lines);
        else if (!s->start && s->on)
            ec->UnregisterCallback(&Listener::on_event, s->lines);
        s->on = s->start;
    }
};
} // namespace

// A listener is heard from the first read after it starts, also when it starts inside a read,
// and reads go unheard again once the last one stops; quick or not, the values are the same.
TEST_F(Rig, ReadsAreHeardFromTheMomentSomebodyListens) {
    const int strtab = bank.find("SMMU_STRTAB_BASE");
    ASSERT_GE(strtab, 0);
    const uint32_t strtab_key = bank.table().rows[strtab].key;
    bank.storage(v3::kSMMU_IDR0).set_silently(0x0A0B0C0D);
    bank.storage(std::size_t(strtab)).set_silently(0x1122334455667788ull);
    // Its ec stays null, so its destructor unregisters nothing; the steps below must end with the
    // callback removed.
    Listener lines;  // register_read_string, taken on and off by hand
    Switcher switcher{&tracer.register_read_string, &lines};
    RZO::v1::EventClass* line = tracer.register_read_string.getEventClass(1);
    RZO::v1::EventClass* start = tracer.raw_register_start_read.getEventClass(1);
    struct Step {
        const char* what;
        std::function<void()> act;
        // The value expected from tracer.reads_unheard() after a read. It covers raw listeners as
        // well as line listeners, so it is false while just the switcher is subscribed.
        bool unheard;
        std::size_t new_lines;  // per read
    };
    // The steps build on each other and must keep this order. When the listener starts inside the
    // start event, the same read must already produce its line; when it stops there, that read
    // must produce none.
    const Step steps[] = {
        {"nobody listens", [] {}, true, 0},
        {"a line listener", [&] { line->RegisterCallback(&Listener::on_event, &lines); }, false, 1},
        {"it stops", [&] { line->UnregisterCallback(&Listener::on_event, &lines); }, true, 0},
        {"it starts inside the read's first event",
         [&] {
             switcher.start = true;
             start->RegisterCallback(&Switcher::on_event, &switcher);
         },
         false, 1},
        {"it stops inside the read's first event", [&] { switcher.start = false; }, false, 0},
        {"the switcher stops too", [&] { start->UnregisterCallback(&Switcher::on_event, &switcher); }, true, 0},
    };
    // The 64-bit register is read in two halves: the low word 0x55667788 at its key and the high
    // word 0x11223344 four bytes further on.
    const std::pair<uint64_t, uint32_t> reads[] = {
        {0x0, 0x0A0B0C0D}, {strtab_key, 0x55667788}, {strtab_key + 4, 0x11223344}};
    for (const Step& s : steps) {
        s.act();
        for (const auto& [address, value] : reads) {
            const std::size_t before = lines.events.size();
            access(true, address, 0);
            uint32_t got;
            std::memcpy(&got, buf, 4);
            EXPECT_EQ(value, got) << s.what << " at " << address;
            EXPECT_EQ(s.new_lines, lines.events.size() - before) << s.what << " at " << address;
            EXPECT_EQ(s.unheard, tracer.reads_unheard()) << s.what;
        }
    }
}

// A bank given its tracer before the tracer's fields are defined hears what the tracer hears.
TEST(RegisterTracer, ABankGivenTheTracerEarlyHearsItsListeners) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    v3_register_tracer_t tracer;
    v3_register_bank_t bank{v3::table()};
    bank.set_tracer(&tracer);
    EXPECT_FALSE(tracer.reads_unheard()) << "nothing is known to be unheard before the fields";
    tracer.define_fields();
    EXPECT_TRUE(tracer.reads_unheard());
    bank.storage(v3::kSMMU_IDR0).set_silently(0x0A0B0C0D);
    Listener lines;
    uint8_t buf[8] = {};
    auto read_idr0 = [&] {
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        pv::ReadTransaction tx(0x0, &rec, &at);
        EXPECT_EQ(bank.read(1, tx), pv::Tx_Result::OK);
        uint32_t v;
        std::memcpy(&v, buf, 4);
        EXPECT_EQ(0x0A0B0C0Du, v);
    };
    read_idr0();
    lines.listen(tracer.register_read_string);
    read_idr0();
    // One line and not two: the read made before listen() is not delivered afterwards.
    EXPECT_EQ(1u, lines.events.size());
    // The listener is still registered with the source, so the unchanged count after the next read
    // shows that it is the bank that stopped reporting.
    bank.set_tracer(nullptr);  // the bank lets the tracer go: no sink, nothing heard
    read_idr0();
    EXPECT_EQ(1u, lines.events.size());
}

// Each line kind's hearing word agrees with active: clear while its source has no listener,
// set from the moment one listens, clear again once it stops, and untouched by the other kinds'
// listeners. Before the fields it is set for every kind.
TEST(RegisterTracer, EachLineKindsHearingWordFollowsItsSource) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    v3_register_tracer_t tracer;
    const register_sink_kinds_t kinds[] = {
        {register_trace_t::read_string, &tracer.register_read_string},
        {register_trace_t::disallowed_read_string, &tracer.register_disallowed_read_string},
        {register_trace_t::write_string, &tracer.register_write_string},
        {register_trace_t::disallowed_write_string, &tracer.register_disallowed_write_string},
        {register_trace_t::read_reserved, &tracer.register_read_reserved},
        {register_trace_t::write_reserved, &tracer.register_write_reserved},
    };
    const register_trace_sink_if& sink = tracer;
    auto heard = [&](register_trace_t t) {
        // An output of hearing_word(): the kind's bit within the returned word. The kind is heard
        // when that bit is set.
        uint32_t mask = 0;
        const uint32_t* word = sink.hearing_word(t, mask);
        EXPECT_NE(word, nullptr);
        EXPECT_NE(mask, 0u);
        return word && (*word & mask) != 0;
    };
    for (const auto& k : kinds)
        EXPECT_TRUE(heard(k.kind)) << register_trace_name(k.kind) << " before the fields";
    tracer.define_fields();
    // Starts at 1 so the check below can tell that the call itself cleared it.
    uint32_t mask = 1;
    EXPECT_EQ(sink.hearing_word(register_trace_t::warning, mask), nullptr) << "the warning's capture has no bit";
    EXPECT_EQ(mask, 0u);
    for (const auto& listened : kinds) {
        SCOPED_TRACE(register_trace_name(listened.kind));
        for (const auto& k : kinds) {
            // Runs before each round's listener is made, so a bit left set by the previous round
            // would show here.
            EXPECT_FALSE(heard(k.kind)) << register_trace_name(k.kind);
            EXPECT_FALSE(sink.active(k.kind));
        }
        {
            // Lives only in this block; its destructor unsubscribes, and the check after the block
            // relies on that.
            Listener l;
            l.listen(*listened.source);
            for (const auto& k : kinds) {
                EXPECT_EQ(heard(k.kind), k.kind == listened.kind) << register_trace_name(k.kind);
                EXPECT_EQ(sink.active(k.kind), k.kind == listened.kind) << register_trace_name(k.kind);
            }
        }
        EXPECT_FALSE(heard(listened.kind)) << "after the listener stopped";
    }
}

namespace {
// A bank with its own tracer, listened to on the write line either from the start or from the
// moment a written register changes (a change thunk starts the listener inside the write).
struct WriteLineRig {
    v3_register_tracer_t tracer;
    v3_register_bank_t bank{v3::table()};
    Listener lines;
    uint8_t buf[8] = {};
    // A negative row subscribes at once. Otherwise the subscription waits for a change of that
    // row, made by the thunk during the write. The thunk keeps this pointer, so the rig must not
    // be moved or copied.
    explicit WriteLineRig(int started_by_row) {
        tracer.define_fields();
        bank.set_tracer(&tracer);
        if (started_by_row < 0) {
            lines.listen(tracer.register_write_string);
            return;
        }
        bank.storage(std::size_t(started_by_row))
            .add_thunk({0, true,
                        this,
                        [](void* c, uint64_t, uint64_t) {
                            auto* r = static_cast<WriteLineRig*>(c);
                            // A later change finds ec already set, so the listener is registered
                            // once and a line is not recorded twice.
                            if (!r->lines.ec)
                                r->lines.listen(r->tracer.register_write_string);
                        }});
    }
    void write(uint64_t address, uint32_t value, uint64_t sequence) {
        std::memcpy(buf, &value, 4);
        pv::TransactionRecord rec;
        pv::setTransactionAccessSize(rec, 4);
        rec.data = buf;
        pv::TransactionAttributes at;
        at.setBit(pv::TransactionAttributes::NON_SECURE, true);
        pv::WriteTransaction tx(address, &rec, &at);
        EXPECT_EQ(bank.write(sequence, tx), pv::Tx_Result::OK);
    }
};
} // namespace

// Every lane of every register the unheard way may write: when the write's own change starts a
// listener, it hears the same line the write gives a listener that was there all along, and the
// register ends with the same value.
TEST(RegisterTracer, AWriteThatStartsTheWriteLineIsHeardAsItWouldBeAllAlong) {
    VQMEnvironmentVariables::unset_env("VQM_TRACE_BYPASS");
    mfw::EventSourceBase::resetBypass();
    const register_table_t& t = v3::table();
    const uint32_t values[] = {0xFFFFFFFFu, 0x5A5A5A5Au, 0x00000001u};
    // The second sequence has bit 63 set, so an id that lost its top bits on one of the two paths
    // would make the lines differ.
    const uint64_t sequences[] = {7, (uint64_t(1) << 63) | 9};
    int started = 0;
    for (std::size_t row = 0; row < t.count; ++row) {
        const register_row_t& r = t.rows[row];
        // Keeps plain, non-secure, writable registers with keys below 0x20000; the rig's writes
        // are marked non-secure.
        if (r.kind != access_kind_t::plain || r.secure || r.read_only || r.key >= 0x20000)
            continue;
        // A 64-bit register has two 32-bit lanes, at key and key + 4; a 32-bit one has a single
        // lane.
        for (uint32_t lane = 0; lane < r.width / 32u; ++lane)
            for (uint32_t value : values)
                for (uint64_t sequence : sequences) {
                    SCOPED_TRACE(std::string(r.name) + " lane " + std::to_string(lane) + " value " +
                                 std::to_string(value) + " sequence " + std::to_string(sequence));
                    // A fresh pair for every combination, so both banks start from the same
                    // register values and earlier writes cannot affect the comparison.
                    WriteLineRig along{-1}, late{int(row)};
                    along.write(r.key + 4 * lane, value, sequence);
                    late.write(r.key + 4 * lane, value, sequence);
                    EXPECT_EQ(along.bank.storage(row).get(), late.bank.storage(row).get());
                    if (!late.lines.ec)
                        continue;  // the write changed nothing, so nobody started listening
                    ++started;
                    EXPECT_EQ(along.lines.events, late.lines.events);
                    // Equal lists could both be empty, so the count is checked as well.
                    EXPECT_EQ(late.lines.events.size(), 1u);
                }
    }
    // Enough of these writes change their register (60 when this was written).
    EXPECT_GE(started, 40);
}

// The raw sources carry the fire signatures of their kinds: the transaction's id, address,
// security, beats and beat size at the start, the outcome (and a read's data) at the end.
static_assert(std::is_same<decltype(v3_register_tracer_t::raw_register_start_read),
                           v3_register_tracer_t::raw_register_start_read_trace_t>::value,
              "raw_register_start_read");
// decltype reads the member's declared type without creating a tracer, and is_same needs an exact
// match, so a member given another type stops the build and the message names it.
static_assert(std::is_same<decltype(v3_register_tracer_t::raw_register_end_read),
                           v3_register_tracer_t::raw_register_end_read_trace_t>::value,
              "raw_register_end_read");
static_assert(std::is_same<decltype(v3_register_tracer_t::raw_register_start_write),
                           v3_register_tracer_t::raw_register_start_write_trace_t>::value,
              "raw_register_start_write");
static_assert(std::is_same<decltype(v3_register_tracer_t::raw_register_end_write),
                           v3_register_tracer_t::raw_register_end_write_trace_t>::value,
              "raw_register_end_write");
