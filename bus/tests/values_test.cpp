// Values, printers and far atomics of the bus framework.
#include "pv/far_atomic.h"
#include "pv/transaction.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace pv;

namespace {
// Checks the bus value types mostly through tables of inputs and exact expected results: merged
// status codes, adjusted coherency operations, printed text, beat stepping and atomic memory
// updates. The text helper streams a value through its own operator, so the printer tests pin
// every character, dashes and padding included. Requests and records are built on the stack and
// point at local buffers, which therefore have to outlive the calls that use them.
template <class T>
std::string text(const T& v) {
    std::ostringstream os;
    os << v;
    return os.str();
}
} // namespace

// OK gives way to whatever follows. EXCLUSIVEABORT survives a later OK but yields to DECODEABORT,
// while DECODEABORT is not replaced by a later EXCLUSIVEABORT. WAIT also stays when ABORT follows,
// so swapping the arguments can change the outcome.
TEST(TxResult, MergeKeepsTheFirstHardError) {
    struct Case {
        Tx_Result::Code acc, next, want;
    } cases[] = {
        {Tx_Result::OK, Tx_Result::ABORT, Tx_Result::ABORT},
        {Tx_Result::ABORT, Tx_Result::OK, Tx_Result::ABORT},
        {Tx_Result::EXCLUSIVEABORT, Tx_Result::OK, Tx_Result::EXCLUSIVEABORT},
        {Tx_Result::EXCLUSIVEABORT, Tx_Result::DECODEABORT, Tx_Result::DECODEABORT},
        {Tx_Result::DECODEABORT, Tx_Result::EXCLUSIVEABORT, Tx_Result::DECODEABORT},
        {Tx_Result::Undefined, Tx_Result::Undefined, Tx_Result::Undefined},
        {Tx_Result::WAIT, Tx_Result::ABORT, Tx_Result::WAIT},
    };
    for (const Case& c : cases) EXPECT_EQ(combineTxResults(c.acc, c.next), Tx_Result(c.want)) << c.acc << " " << c.next;
    // Code 4 has no name and must still print something readable.
    EXPECT_EQ(text(Tx_Result(4u)), "Unknown");
    EXPECT_EQ(text(Tx_Result(Tx_Result::RESET_OCCURRED)), "RESET_OCCURRED");
}

TEST(Ace, ShareabilityAdjustment) {
    TransactionAttributes nsh, osh, sys;
    // The domain sits in bits 8 and 9 of the attribute word: 2 gives 0x200 and 3 gives 0x300. nsh
    // keeps the default word.
    osh.attributeWord = 2u << 8;
    sys.attributeWord = 3u << 8;
    EXPECT_EQ(ACE::adjustOperationForDomain(ACE::WriteBack, nsh), ACE::WriteNoSnoop);
    EXPECT_EQ(ACE::adjustOperationForDomain(ACE::Evict, sys), ACE::NoOperation);
    EXPECT_EQ(ACE::adjustOperationForDomain(ACE::ReadNoSnoop, osh), ACE::ReadOnce);
    EXPECT_EQ(ACE::adjustOperationForDomain(ACE::WriteNoSnoop, osh), ACE::PseudoWriteOnce);
    // These operations must come back unchanged in all three domains, unlike the reads and writes
    // above.
    for (auto op : {ACE::Default, ACE::MemoryBarrier, ACE::SynchronisationBarrier, ACE::DebugRead})
        for (const auto* a : {&nsh, &osh, &sys}) EXPECT_EQ(ACE::adjustOperationForDomain(op, *a), op);
}

TEST(Printers, GoldenTexts) {
    TransactionAttributes a;
    // The low byte 0xFF supplies two nibbles of 15, each printed as rawaC, and the 1 in bits 8 and
    // 9 prints as ish.
    a.attributeWord = 0xFF | TransactionAttributes::PRIVILEGED | TransactionAttributes::NON_SECURE | (1u << 8);
    a.masterId = 3;
    std::ostringstream m;
    a.printMemoryAttributes(m);
    EXPECT_EQ(m.str(), "PND-u0x0-m0x3-ish-rawaC-rawaC");

    // The old domain has to be cleared first: OR-ing 2 onto the existing 1 would give 3. Domain 2
    // prints both ish and osh, and the exclusive flag adds the final -ex.
    a.attributeWord = (a.attributeWord & ~0x300u) | (2u << 8) | TransactionAttributes::EXCLUSIVE;
    EXPECT_EQ(text(a), "PND-u0x0-m0x3-ish-osh-rawaC-rawaC-ex");

    // Kinds 4 to 15 have no name: the dash stays, nothing follows it.
    struct Kind {
        uint32_t kind;
        const char* tail;
    } kinds[] = {{1, "-PCIe"}, {2, "-FarAtomic"}, {3, "-ServiceKind3"}, {4, "-"}, {15, "-"}};
    for (const Kind& k : kinds) {
        // Starts from a fresh copy so that no kind leaks into the next row. For kind 4 the bare
        // dash is followed by the dash of the next field, giving "rawaC--non-address-routed-ex".
        TransactionAttributes b = a;
        b.setServiceKind(k.kind);
        b.setBit(TransactionAttributes::NON_ADDRESS_ROUTED, true);
        EXPECT_EQ(text(b), std::string("PND-u0x0-m0x3-ish-osh-rawaC-rawaC") + k.tail + "-non-address-routed-ex") << k.kind;
    }

    TransactionAttributes s;
    s.attributeWord = 0xFF | TransactionAttributes::PRIVILEGED | TransactionAttributes::NON_SECURE;
    s.masterId = 2;
    TransactionRecord tx;
    // Size codes are powers of two: 2 means 1 << 2 = 4 bytes, printed as 4B, and x1 is the default
    // beat count.
    tx.sizeCode = 2;
    std::ostringstream os;
    printTransactionSummary(os, 0x1000, tx, s);
    EXPECT_EQ(os.str(), "id:2-ns-0000000000001000-4Bx1-iNP-ic1111-oc1111");
    // Takes a byte count, not a size code. Three bytes is no power of two, so the code becomes -1
    // and the summary shows 0B.
    setTransactionAccessSize(tx, 3);
    s.userFlags = 0xab;
    s.attributeWord |= TransactionAttributes::MMU_FLOW_HI;
    std::ostringstream os2;
    printTransactionSummary(os2, 0x10, tx, s);
    EXPECT_EQ(os2.str(), "id:2-ns-0000000000000010-0Bx1-iNP-ic1111-oc1111-uab-NonStallable");
    EXPECT_EQ(tx.sizeCode, -1);

    // Nibble 1 depends on the last two flags: both set give GRE, only the last gives nGRE, neither
    // gives DV, and the first without the last is reported as an error. Nibble 4 has no valid
    // reading and prints an error text too.
    struct Nib {
        uint32_t n;
        bool tr, g, r;
        const char* want;
    } nibs[] = {{15, false, false, false, "rawaC"}, {14, false, false, false, "WTrawaC"}, {7, true, false, false, "trraC"},
                {4, false, false, false, "[ERROR:bcRw]"}, {2, false, false, false, "NC-NB"}, {3, false, false, false, "NC"},
                {0, false, false, false, "SO"}, {1, false, true, true, "GRE"}, {1, false, false, true, "nGRE"},
                {1, false, false, false, "DV"}, {1, false, true, false, "[ERROR:GnRE not supported]"}};
    for (const Nib& n : nibs) {
        std::ostringstream o;
        printMemoryType(o, n.n, n.tr, n.g, n.r);
        EXPECT_EQ(o.str(), n.want) << n.n;
    }

    ACE::SnoopRequest snoop;
    snoop.operation = ACE::ReadShared;
    // Bit 63 marks the address as non-secure. The printer turns it into the ns prefix and leaves
    // it out of the digits, so 0x2000 remains.
    snoop.first = (uint64_t(1) << 63) | 0x2000;
    snoop.last = (uint64_t(1) << 63) | 0x203F;
    snoop.response = ACE::RespIsShared | ACE::RespDataTransfer;
    EXPECT_EQ(text(snoop), "[ ns-0000000000002000, ns-000000000000203f]-ReadShared-PassClean-Shared-DataTransfer");
    // A range whose first address lies above its last is printed as 1 to 0, whatever the stored
    // values, here 0x10 and 0x8.
    snoop.first = 0x10;
    snoop.last = 0x8;
    snoop.response = 0;
    EXPECT_EQ(text(snoop), "[  s-0000000000000001,  s-0000000000000000]-ReadShared-PassClean-Unique");
    // With no operation the printer drops the range and response, although both are still set.
    snoop.operation = ACE::NoOperation;
    EXPECT_EQ(text(snoop), "<NoOperation>");
}

TEST(Beats, AdvanceRecordsStatusesAndRewindsData) {
    uint8_t data[32] = {}, status[4] = {};
    TransactionRecord r;
    r.data = data;
    // Size code 3 is 8 bytes a beat, so four beats cover the 32-byte buffer exactly.
    r.sizeCode = 3;
    r.beatCount = 4;
    r.beatStatus = status;
    EXPECT_TRUE(advanceTransactionBeat(r, Tx_Result::OK));
    EXPECT_EQ(r.data, data + 8);
    // An aborted beat does not end the burst; the call still reports that more beats follow.
    EXPECT_TRUE(advanceTransactionBeat(r, Tx_Result::ABORT));
    EXPECT_TRUE(advanceTransactionBeat(r, Tx_Result::OK));
    // The fourth beat is the last: the call returns false and moves data from offset 24 back to
    // the start.
    EXPECT_FALSE(advanceTransactionBeat(r, Tx_Result::OK));
    EXPECT_EQ(r.data, data);
    // One status byte per beat, in order: OK is stored as 1 and ABORT as 2.
    EXPECT_EQ(std::vector<uint8_t>(status, status + 4), (std::vector<uint8_t>{1, 2, 1, 1}));
    EXPECT_FALSE(advanceTransactionBeat(r, Tx_Result::OK));
    TransactionRecord none;
    // With no beats at all the pointer must not move.
    none.beatCount = 0;
    none.data = data;
    EXPECT_FALSE(advanceTransactionBeat(none, Tx_Result::OK));
    EXPECT_EQ(none.data, data);
}

// The 0x7F and 0x80 rows separate signed from unsigned comparison: 127 against -128, or 127
// against 128. The add rows show byte order: big-endian 0x00FF + 0x0001 stores 01 00, while the
// same style of bytes read little-endian is 0xFF00 + 0x0100, which wraps to 0. Rows that expect
// ABORT also expect memory to stay as it was.
TEST(FarAtomic, OperationsSizesAndByteOrder) {
    using namespace far_atomic;
    struct Case {
        far_atomic_op_t op;
        bool be;
        // All three are in memory order, lowest address first, whatever the endianness of the row.
        std::vector<uint8_t> mem, operand, want;
        Tx_Result::Code result;
    } cases[] = {
        {atomic_signed_max, false, {0x7F}, {0x80}, {0x7F}, Tx_Result::OK},
        {atomic_signed_min, false, {0x7F}, {0x80}, {0x80}, Tx_Result::OK},
        {atomic_unsigned_max, false, {0x7F}, {0x80}, {0x80}, Tx_Result::OK},
        {atomic_unsigned_min, false, {0x7F}, {0x80}, {0x7F}, Tx_Result::OK},
        {atomic_add, false, {0xFF}, {0x01}, {0x00}, Tx_Result::OK},
        {atomic_add, true, {0x00, 0xFF}, {0x00, 0x01}, {0x01, 0x00}, Tx_Result::OK},
        {atomic_add, false, {0x00, 0xFF}, {0x00, 0x01}, {0x00, 0x00}, Tx_Result::OK},
        {atomic_bit_clear, false, {0xFF, 0xFF, 0xFF, 0xFF}, {0x0F, 0, 0, 0xF0}, {0xF0, 0xFF, 0xFF, 0x0F}, Tx_Result::OK},
        {atomic_exclusive_or, false, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 0, 0, 0, 0, 0}, Tx_Result::OK},
        {atomic_signed_max, true, {0xFF, 0xFF, 0xFF, 0xFE}, {0x00, 0x00, 0x00, 0x01}, {0, 0, 0, 1}, Tx_Result::OK},
        {atomic_metadata_op, false, {0x55}, {0x00}, {0x55}, Tx_Result::OK},
        {atomic_metadata_op, false, {1, 2}, {0, 0}, {1, 2}, Tx_Result::OK},
        {atomic_metadata_op, false, {1, 2, 3, 4, 5, 6, 7, 8}, std::vector<uint8_t>(8, 0), {1, 2, 3, 4, 5, 6, 7, 8}, Tx_Result::OK},
        // Well formed, but no executor takes the metadata operation at these sizes.
        {atomic_metadata_op, false, {1, 2, 3}, {0, 0, 0}, {1, 2, 3}, Tx_Result::ABORT},
        {atomic_metadata_op, false, std::vector<uint8_t>(16, 7), std::vector<uint8_t>(16, 0), std::vector<uint8_t>(16, 7), Tx_Result::ABORT},
        {atomic_metadata_op, false, {}, {}, {}, Tx_Result::ABORT},
        {atomic_add, false, std::vector<uint8_t>(16, 1), std::vector<uint8_t>(16, 1), std::vector<uint8_t>(16, 1), Tx_Result::ABORT},
        {atomic_swap, false, std::vector<uint8_t>(16, 1), std::vector<uint8_t>(16, 9), std::vector<uint8_t>(16, 9), Tx_Result::OK},
        {atomic_bit_set, false, {1, 2, 3}, {4, 4, 4}, {1, 2, 3}, Tx_Result::ABORT},
    };
    for (const Case& c : cases) {
        // apply updates memory in place, so each row works on a copy of its constant table entry.
        std::vector<uint8_t> mem(c.mem);
        mem.push_back(0xEE); // guard byte after the target
        FarAtomicRequest req(c.op, c.be, false, c.operand.data(), uint8_t(c.operand.size()));
        EXPECT_EQ(req.apply(mem.data()), Tx_Result(c.result)) << unsigned(c.op) << " size " << c.operand.size();
        mem.pop_back();
        EXPECT_EQ(mem, c.want) << unsigned(c.op) << " size " << c.operand.size();
    }
}

TEST(FarAtomic, CompareAndSwapAndPrinting) {
    using namespace far_atomic;
    // Compare value first, replacement second. The size passed below is that of one half, 4, not
    // the 8 bytes of the array.
    uint8_t operands[8] = {1, 2, 3, 4, 9, 9, 9, 9};
    uint8_t mem[4] = {1, 2, 3, 5};
    FarAtomicRequest miss(atomic_compare_and_swap, false, false, operands, 4);
    // The constructor was given false for this, but a compare-and-swap turns it on regardless.
    EXPECT_TRUE(miss.returnsPriorValue);
    // A failed comparison is still a successful transaction; only compareSucceeded tells the two
    // apart.
    EXPECT_EQ(miss.apply(mem), Tx_Result(Tx_Result::OK));
    // Not a boolean: 2 means the comparison failed and 1 that it matched, so testing for nonzero
    // would accept both.
    EXPECT_EQ(miss.compareSucceeded(), 2);
    EXPECT_EQ(mem[3], 5);
    mem[3] = 4;
    FarAtomicRequest hit(atomic_compare_and_swap, false, false, operands, 4);
    hit.apply(mem);
    EXPECT_EQ(hit.compareSucceeded(), 1);
    EXPECT_EQ(mem[0], 9);
    // Set by hand because apply was called directly. The printer reports a request without this
    // flag as service-not-found, as the last request below shows.
    hit.serviceFound = true;
    std::ostringstream os;
    hit.print(os);
    EXPECT_EQ(os.str(), "atomic_compare_and_swap-[cmp: 01 02 03 04 repl: 09 09 09 09]- 01 02 03 04-OK");

    uint8_t one = 1, three[3] = {1, 0, 0};
    // Three bytes is not a valid operand size, so printing stops after the size and shows no
    // operand.
    FarAtomicRequest bad(atomic_add, true, true, three, 3);
    EXPECT_FALSE(bad.isWellFormed());
    std::ostringstream b;
    bad.print(b);
    EXPECT_EQ(b.str(), "atomic_add-be-NOT-WELL-FORMED-byte_size:3");
    FarAtomicRequest lost(atomic_add, false, true, &one, 1);
    std::ostringstream l;
    lost.print(l);
    EXPECT_EQ(l.str(), "atomic_add-le- 01-returns-prior-value-service-not-found");
    // This request was never applied and no service was found for it, which counts as an abort.
    EXPECT_EQ(getTransactionResult(lost), Tx_Result(Tx_Result::ABORT));
    EXPECT_EQ(text(far_atomic_op_t(12)), "<unknown>");
}

// The 8-byte compare-and-swap a translation agent builds for a descriptor update: compare, then
// swap, little-endian, answering the prior value.
TEST(FarAtomic, TheDescriptorUpdateRequest) {
    using namespace far_atomic;
    // The compare value is laid out lowest byte first, giving 01 to 08 in memory, which matches
    // mem below. The replacement has equal bytes, so only the compare value tests the byte order.
    FarAtomicRequest r = initFarAtomicRequest(atomic_compare_and_swap, 0x0807060504030201ull, 0x1111111111111111ull, 8);
    EXPECT_TRUE(r.isWellFormed());
    EXPECT_TRUE(r.returnsPriorValue);
    EXPECT_FALSE(r.bigEndian);
    uint8_t mem[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(r.apply(mem), Tx_Result(Tx_Result::OK));
    EXPECT_EQ(r.compareSucceeded(), 1);
    for (uint8_t b : mem) EXPECT_EQ(b, 0x11);
    // Checking both ends shows that the old bytes were saved before the swap and kept in memory
    // order.
    EXPECT_EQ(r.priorValue[0], 1);
    EXPECT_EQ(r.priorValue[7], 8);
}
