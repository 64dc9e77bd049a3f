/*
 * Declares the cache's trace sources with their fields and message texts, and keeps for each page
 * a line count and one reduced attribute word, so that an access whose attributes disagree with
 * the cached lines can be found. Each pageRecordFor call counts one line into its page and
 * releasePageLine takes one out again. checkPageAttributes compares an access with the page's
 * record, and reportMixedAttributesPage fires the events for a mismatch. The records live in
 * pages_; recent_ is a shortcut to them, and last_ holds answers already found to agree.
 * withLines_ counts records with lines and kept_ those without, and the two must move together
 * whenever a record gains its first line or loses its last.
 */
#include "cache/statistics.h"

#include <algorithm>
#include <iterator>

#include "mfw/component_trace.h"
#include "pv/single_value_slave.h"

namespace cache {

namespace {
// Records without lines kept at least, whatever the number of pages with lines.
constexpr std::size_t kKeptPages = 64;
constexpr uint32_t U = RZO::v1::FIELD_UNSIGNED, B = RZO::v1::FIELD_BOOL, E = RZO::v1::FIELD_ENUM;

const char* const kNsAddr = "The security world and address of the first byte of the line, the MSB encodes the NS bit.";
const char* const kPageAddr =
    "The security world and address of the first byte of the page, the MSB encodes the NS bit.";
const char* const kAttributes =
    "The memory attributes used for the allocation.  bits[3:0] are the inner ACACHE, bits[7:4] are the outer "
    "ACACHE, bits[9:8] are ADOMAIN, bits[12:10] are APROT, the rest are undocumented.";

// Values are numbered from 0 in list order, so a name's position is its meaning: in the
// ACCESS_RESULT list SUCCESS is 0, READ_FAIL is 1 and WRITE_FAIL is 2. A name put in the middle
// renumbers the ones after it.
TraceEnumDescription named(const char* text, std::initializer_list<const char*> names) {
    TraceEnumDescription d(text);
    uint32_t v = 0;
    for (const char* n : names) d.addValue(v++, n);
    return d;
}
// Value 0 reads s and 1 reads ns, the same sense in which the message texts below decode bit 63 of
// an address or tag.
TraceEnumDescription security(const char* text) { return named(text, {"s", "ns"}); }
// The codes come with their names from the pv helper instead of being counted here, so this list
// follows the operation codes themselves.
TraceEnumDescription aceOperation(const char* text) {
    TraceEnumDescription d(text);
    pv::addAceOperationEnumNames([&](uint32_t c, const char* n) { d.addValue(c, n); });
    return d;
}
TraceEnumDescription atomicOperation(const char* text) {
    return named(text, {"add", "bit_clear", "exclusive_or", "bit_set", "signed_max", "signed_min", "unsigned_max",
                        "unsigned_min", "swap", "compare_and_swap"});
}

// The attribute text of one side of the mismatch message (LINEATTR or TXATTR).
std::string attributeLine(const char* f) {
    // The field name is spliced into each format item, so one pattern serves both LINEATTR and
    // TXATTR. The type list has sixteen names, one for each value of a four-bit type. The order
    // list has eight, enough for types 0 and 1 combined with bits 14:13, and then an empty one for
    // types that have no device ordering.
    const std::string n(f);
    const char* types = "(device-|device-|noncacheable-non-bufferable|noncacheable|wRmb|wRmB|WT-cacheable|WB-cacheable|"
                        "Rwmb|RwmB|WT-cacheable|WB-cacheable|RWmb|RWmB|WT-cacheable|WB-cacheable)";
    const char* order = "(nGnRnE|nGRnE?|GnRnE?|GRnE?|nGnRE|nGRE|GnRE?|GRE|)";
    return "        inner-%{" + n + "[3:0]:" + types + "}%{" + n + "[3:0.14:13]:" + order + "}%{" + n +
           "[15]:(|-transient)} outer-%{" + n + "[7:4]:" + types + "}%{" + n + "[7:4.14:13]:" + order + "}%{" + n +
           "[16]:(|-transient)} shareability: %{" + n + "[9:8]:(nsh|ish|osh|sys)}%{" + n +
           "[21.24]:(|TranslatedAccess|NonStallable|TransFaultFlow)}%{" + n + "[22]:(|NonAddressBasedRouted)}%{" + n +
           "[25]:(|HasMetaData)}";
}
// This text is put together at run time, unlike the literals around it, and the constructor hands
// it on through c_str(). A checker may therefore be constructed only after this file's static
// initialisation has run.
const std::string kMismatchText = "Attributes differ between page and line in cache from same page.\n"
                                  "DISPLAY Mismatch in attributes for page including address "
                                  "%{NS_ADDR[63]:( s|ns)}-%{NS_ADDR[62:0]:x}\n"
                                  "    %{LINES:d} cache lines are allocated with attributes:\n" +
                                  attributeLine("LINEATTR") + "\n    but transaction attributes are:\n" +
                                  attributeLine("TXATTR") + "\n\nPRIMARY KEY NS_ADDR";
// The bit numbers follow the layout of the stored tag and have to change with it. A tag with bits
// 1, 2, 56 and 63 set and 2 in bits 59:58 reads UD-ns, then the address, then osh-iHittable.
const char* const kLineInfoText =
    "Information about allocated lines in page.\n"
    "DISPLAY %{TAG[1]:(u|U)}%{TAG[2]:(d|D)}-%{TAG[63]:( s|ns)}-%{PADDR}-%{TAG[59:58]:(nsh|ish|osh|sys)}"
    "%{TAG[56]:(|-iHittable)}%{TAG[57]:(|-oHittable)}";
// The same tag decoding as in the line info text, done once for each of the two lines. Both share
// PADDR, because the lines differ in security world and not in physical address.
const char* const kNsSDirtyText =
    "Cache hit at S and NS versions of the same physical address\n"
    "DISPLAY At PAddr %{PADDR}\n"
    "Line index %{INDEX0} is for %{TAG0[1]:(u|U)}%{TAG0[2]:(d|D)}-%{TAG0[63]:( s|ns)}-%{PADDR}-"
    "%{TAG0[59:58]:(nsh|ish|osh|sys)}%{TAG0[56]:(|-iHittable)}%{TAG0[57]:(|-oHittable)}\n"
    "Line index %{INDEX1} is for %{TAG1[1]:(u|U)}%{TAG1[2]:(d|D)}-%{TAG1[63]:( s|ns)}-%{PADDR}-"
    "%{TAG1[59:58]:(nsh|ish|osh|sys)}%{TAG1[56]:(|-iHittable)}%{TAG1[57]:(|-oHittable)}\n"
    "    i.e. same address but different security regimes and one or more are dirty\n"
    "    This is not an error if different memory is backing the lines,\n"
    "    but otherwise can cause unpredictable cache incoherency.\n"
    "\n"
    "PRIMARY KEY PADDR\n";

// Hit and miss sources for reads and writes share these four fields in this order; only the
// latency text differs, so it is the one thing passed in.
template <class T>
void accessFields(T& t, const char* latency) {
    t.field("IS_SHARED", named("Is the access shared", {"NON_SHARED", "SHARED"}), E, 1);
    t.field("IS_PRELOAD", named("Is the access a preload", {"NOT_PRELOAD", "PRELOAD"}), E, 1);
    t.field("MASTER_ID", "Indicates the master associated with this monitor", U, 4);
    t.field("LATENCY", latency, U, 8);
}
// A named function rather than a lambda, so that the read and the write source can both take its
// address. Its parameter type has to match the type of those sources exactly.
void missFields(CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t>& t) { accessFields(t, "Cache miss latency in ticks per access"); }
void hitFields(CacheTrace<uint8_t, uint8_t, uint32_t, uint64_t>& t) { accessFields(t, "Cache latency in ticks per access"); }
} // namespace

} // namespace cache

namespace pv {

using namespace cache;

// Each source gets its name, its description and a function that lists its fields; the body then
// has every source define them. A new source needs three places: an initialiser, a defineFields
// call in the body, and an entry in sources(), without which registerSources does not pass it on.
template <class Base>
statistics_with_mismatched_attribute_checker_t<Base>::statistics_with_mismatched_attribute_checker_t()
    : allocLinefill("ALLOC_LINEFILL",
                    "The system allocated a complete line fill into the RAMs. This happens when the cache has to "
                    "read the data for a line fill from potentially upstream or downstream.",
                    [](auto& t) {
                        t.field("NS_ADDR", kNsAddr, U, 8);
                        t.field("ENTRY_INDEX", "The entry index the line has been loaded into.", U, 4);
                        t.field("MEMORY_ATTRIBUTES", kAttributes, U, 4);
                        t.field("MASTER_ID", "The master ID for the associated transaction.", U, 4);
                    }),
      allocWrite("ALLOC_WRITE",
                 "The system allocated a complete line write into the RAMs. This happens when the cache receives a "
                 "complete cache line write. It need not read from anywhere.",
                 [](auto& t) {
                     t.field("NS_ADDR", kNsAddr, U, 8);
                     t.field("ENTRY_INDEX", "The entry index the line has been written into.", U, 4);
                     t.field("MEMORY_ATTRIBUTES", kAttributes, U, 4);
                 }),
      entryInvalid("ENTRY_BECOMES_INVALID", "An entry is now invalid. The cause could be any reason.",
                   [](auto& t) { t.field("ENTRY_INDEX", "The entry index that has become invalid.", U, 4); }),
      entryDirty("ENTRY_SET_DIRTY", "Entry change, clean/dirty.",
                 [](auto& t) {
                     t.field("ENTRY_INDEX", "The entry index that has become clean or dirty.", U, 4);
                     t.field("STATUS", "True if the line was made dirty", U, 1);
                 }),
      mixedLine("ERROR_MIXED_ATTRIBUTES_LINE", "Mismatched line and transaction attributes.",
                [](auto& t) {
                    t.field("ENTRY_INDEX", "The entry index that has collided.", U, 4);
                    t.field("NS_ADDR", kNsAddr, U, 8);
                }),
      mixedPage("ERROR_MIXED_ATTRIBUTES_PAGE", "Attributes differ between page and lines in cache from the same page.",
                [](auto& t) { t.field("NS_ADDR", kPageAddr, U, 8); }),
      attributesMismatch("ArchMsg.Error.cached_attributes_mismatch", kMismatchText.c_str(),
                         [](auto& t) {
                             // The field order is the argument order of fire:
                             // reportMixedAttributesPage passes the page key, the transaction's
                             // word, the page's word and the line count, matching NS_ADDR, TXATTR,
                             // LINEATTR and LINES. Swapping two fields here would mislabel values
                             // without a compile error.
                             t.field("NS_ADDR", kPageAddr, U, 8);
                             t.field("TXATTR", "Attributes of the transaction", U, 4);
                             t.field("LINEATTR", "Attributes of the cache allocated lines", U, 4);
                             t.field("LINES", "Number of cache lines already allocated", U, 4);
                         }),
      attributesLineInfo("ArchMsg.Error.cached_attributes_mismatch#lineinfo", kLineInfoText,
                         [](auto& t) {
                             t.field("PADDR", "address of this cache line", U, 8);
                             t.field("TAG", "tag data of this cache line", U, 8);
                         }),
      readMiss("CACHE_READ_MISS", "Read access cache miss and cache miss latency.", &missFields),
      writeMiss("CACHE_WRITE_MISS", "Write access cache miss and cache miss latency.", &missFields),
      readHit("CACHE_READ_HIT",
              "Read access cache hit. Note that this trace source causes a large slowdown in the simulation.",
              &hitFields),
      writeHit("CACHE_WRITE_HIT",
               "Write access cache hit. Note that this trace source causes a large slowdown in the simulation.",
               &hitFields),
      nsSDirtyHit("ArchMsg.Warning.ns_s_dirty_hit", kNsSDirtyText,
                  [](auto& t) {
                      t.field("PADDR", "The address of the affected cache line", U, 8);
                      t.field("INDEX0", "The cache line index of the affected cache line", U, 4);
                      t.field("TAG0", "The tag data of the affected cache line", U, 8);
                      t.field("INDEX1", "The cache line index of the other regime cache line", U, 4);
                      t.field("TAG1", "The tag data of the other regime cache line", U, 8);
                  }),
      entryAfterRead("entry_after_read", "A cache line has been read.",
                     [](auto& t) {
                         t.field("entry_index", "The entry index in the cache.", U, 4);
                         t.field("entry_begin_address", "The start address of the entry.", U, 8);
                         t.field("ns", security("The security state of the line"), B, 1);
                         t.field("snoop", "This transaction is a snoop transaction", B, 1);
                         t.field("ace_operation", aceOperation("The ACE operation that operated on this line."), E, 4);
                         t.field("unique", "Is the line ACE-unique.", B, 1);
                         t.field("dirty", "Is the line ACE-dirty.", B, 1);
                         t.field("trans_begin_address", "The start address of the transaction.", U, 8);
                         t.field("data", "The data in the cache line.", U, 0, 2048);
                     }),
      entryAfterWrite("entry_after_write", "A cache line has been written.",
                      [](auto& t) {
                          t.field("entry_index", "The entry index in the cache.", U, 4);
                          t.field("entry_begin_address", "The start address of the entry.", U, 8);
                          t.field("ns", security("The security state of the line"), B, 1);
                          t.field("ace_operation", aceOperation("The ACE operation that operated on this line."), E, 4);
                          t.field("trans_begin_address", "The start address of the transaction.", U, 8);
                          t.field("data", "The data in the cache line.", U, 0, 2048);
                      }),
      entryAfterFarAtomic(
          "entry_after_far_atomic", "A cache line has had a far atomic applied to it.",
          [](auto& t) {
              t.field("master_id", "The master ID for the associated transaction", U, 4);
              t.field("entry_index", "The entry index in the cache.", U, 4);
              t.field("entry_begin_address", "The start address of the entry.", U, 8);
              t.field("ns", security("The security state of the line"), B, 1);
              t.field("trans_begin_address", "The start address of the transaction.", U, 8);
              t.field("atomic_operation", atomicOperation("The operation that operated on this line."), E, 4);
              t.field("be", "The far atomic's big-endian flag.", B, 1);
              // The last argument is twice that of prior_data, because a compare-and-swap brings
              // two values, the one to compare followed by the replacement.
              t.field("incoming_data",
                      "The incoming data from the far atomic.  For CAS operations then this\n"
                      "is compare-value and then the replacement-value",
                      U, 0, 32);
              t.field("prior_data", "The data that will be returned as the 'prior' data of the far atomic.", U, 0, 16);
              t.field("data", "The data in the cache line.", U, 0, 2048);
          }),
      atomicSlave("ATOMIC_SLAVE_ACCESS", "Information on the atomic operation at slave side.",
                  [](auto& t) {
                      t.field("MASTER", "ID of master which initiated the transaction", U, 4);
                      t.field("PADDR", "Physical address", U, 8);
                      t.field("NS", "Transaction is Non-Secure", B, 1);
                      t.field("OPERATION", atomicOperation("Type of atomic operation"), E, 4);
                      t.field("ACCESS_RESULT", named("Result of atomic access", {"SUCCESS", "READ_FAIL", "WRITE_FAIL"}),
                              E, 4);
                      t.field("OPERAND_VALUE", "Incoming operand value provided by core", U, 0, 16);
                      t.field("COMPARE_VALUE", "Value to be compared with memory by CAS", U, 0, 16);
                      t.field("LOAD_VALUE", "Value to be loaded from memory as a result of atomic operation", U, 0,
                              16);
                      t.field("STORE_VALUE", "Value to be stored to memory as a result of atomic operation", U, 0, 16);
                  }) {
    allocLinefill.defineFields();
    allocWrite.defineFields();
    entryInvalid.defineFields();
    entryDirty.defineFields();
    mixedLine.defineFields();
    mixedPage.defineFields();
    attributesMismatch.defineFields();
    attributesLineInfo.defineFields();
    readMiss.defineFields();
    writeMiss.defineFields();
    readHit.defineFields();
    writeHit.defineFields();
    nsSDirtyHit.defineFields();
    entryAfterRead.defineFields();
    entryAfterWrite.defineFields();
    entryAfterFarAtomic.defineFields();
    atomicSlave.defineFields();
}

template <class Base>
std::array<mfw::EventSourceBase*, 5> statistics_with_mismatched_attribute_checker_t<Base>::prefetchPreventing() {
    // These are the sources that report hits or the contents of a line after an access. The count
    // is part of the return type, so adding one changes the declaration too.
    return {&readHit, &writeHit, &entryAfterRead, &entryAfterWrite, &entryAfterFarAtomic};
}

template <class Base>
statistics_with_mismatched_attribute_checker_t<Base>::~statistics_with_mismatched_attribute_checker_t() = default;

// The pointers lead to members of this object, so they hold only while it lives and stays at its
// address. The same goes for what registerSources hands to the trace.
template <class Base>
std::vector<mfw::EventSourceBase*> statistics_with_mismatched_attribute_checker_t<Base>::sources() {
    return {&allocLinefill, &allocWrite,    &entryInvalid,   &entryDirty,     &mixedLine,      &mixedPage,
            &attributesMismatch, &attributesLineInfo, &readMiss, &writeMiss,  &readHit,        &writeHit,
            &nsSDirtyHit,   &entryAfterRead, &entryAfterWrite, &entryAfterFarAtomic, &atomicSlave};
}

template <class Base>
void statistics_with_mismatched_attribute_checker_t<Base>::registerSources(mfw::ComponentTrace& trace) {
    for (mfw::EventSourceBase* s : sources()) trace.addTraceSource(s);
}

// Reduces an attribute word to the part that page comparison looks at; applying it again changes
// nothing. In each four-bit type, either of the two upper bits counts as both, so words that
// differ only in which of them is set agree. For example 0x76 becomes 0xFE: inner type 6 turns
// into E and outer type 7 into F.
template <class Base>
uint32_t statistics_with_mismatched_attribute_checker_t<Base>::canonicalAttributes(uint32_t a) {
    a = (a & 0x0C) ? (a | 0x0C) : (a & ~0x0Cu);
    a = (a & 0xC0) ? (a | 0xC0) : (a & ~0xC0u);
    // Bits 14:13 refine only inner types 0 and 1, the ones the mismatch text names as device. For
    // other types they are cleared, so that a difference there does not count.
    if ((a & 0xF) >= 2) a &= ~0x6000u;
    // The mask keeps bits 0 to 9, 11, 13 and 14. Two words that differ only in bit 10, 12, 15 or
    // anything higher therefore compare equal.
    return a & 0x6BFFu;
}

// Finds or creates the record of the line's page and counts one more line into it, so each call
// needs one matching releasePageLine with the returned pointer. That pointer and the ones in
// recent_ rely on pages_ leaving its elements in place while others are inserted.
template <class Base>
[[gnu::hot]] PageRecord* statistics_with_mismatched_attribute_checker_t<Base>::pageRecordFor(uint64_t taggedLine, uint32_t attributeWord) {
    uint64_t key = pageKey(taggedLine);
    PageRecord*& slot = recent_.of(key);
    bool created = false;
    // A slot of recent_ can be empty or hold the record of another page, so the key is compared
    // before the record is used. After a map lookup the slot is pointed at the record found, and
    // the next line of the same page skips the map.
    if (!slot || slot->key != key) {
        auto placed = pages_.try_emplace(key);
        created = placed.second;
        slot = &placed.first->second;
        slot->key = key;
    }
    PageRecord& p = *slot;
    // The first line decides the page's attributes, replacing what an earlier stay left in the
    // record; later lines only raise the count. A record found here without lines was counted in
    // kept_ and has to leave it, whereas one just created was never counted there.
    if (p.lines++ == 0) {
        if (!created) --kept_;
        ++withLines_;
        p.attr = canonicalAttributes(attributeWord);
        // Only a new record changes an answer; the last ones stand unless the record is of their
        // page and disagrees with their attributes.
        for (Answer& a : last_)
            if (key == a.key && canonicalAttributes(a.word) != p.attr) a.key = ~uint64_t(0);
    }
    return &p;
}

// Takes one line out of the page. Null is accepted and does nothing. At the last line the record
// stays in pages_ with a count of zero, so a page whose lines come and go finds it again without a
// new insertion.
template <class Base>
[[gnu::hot]] void statistics_with_mismatched_attribute_checker_t<Base>::releasePageLine(PageRecord* record) {
    if (!record) return;
    if (record->lines > 1) {
        --record->lines;
        return;
    }
    // A page without lines agrees with every access: the last answer stands.
    record->lines = 0;
    --withLines_;
    // The limit is the larger of 64 and the pages that still have lines, after the decrement
    // above. With 10 such pages the sweep starts at the 65th record without lines, with 200 at the
    // 201st, so its cost is spread over many releases.
    if (++kept_ <= std::max<std::size_t>(kKeptPages, withLines_)) return;
    // No entry points at a record without lines.
    for (auto it = pages_.begin(); it != pages_.end();)
        it = it->second.lines ? std::next(it) : pages_.erase(it);
    // Slots of recent_ may point at records just erased, and pageRecordFor reads the key through
    // them, so they must be dropped before its next call. What is left in the map has lines, hence
    // kept_ starts again from zero.
    recent_.forget();
    kept_ = 0;
}

// Returns true when the access agrees or is not subject to the check, trying the cheap tests
// before the map lookup. A mismatch is not remembered, so each repeat of it is looked up and found
// again.
template <class Base>
[[gnu::hot]] bool statistics_with_mismatched_attribute_checker_t<Base>::checkPageAttributes(uint64_t key, uint32_t attributeWord) const {
    if (withLines_ == 0) return true;
    key = pageKey(key);
    if (answered(key, attributeWord)) return true;
    // Either bit exempts the access. AceTransfer::make sets bit 19 for CleanShared, CleanInvalid
    // and MakeInvalid, which therefore pass whatever attributes they carry. This result is not
    // remembered either.
    if (attributeWord & ((1u << 18) | (1u << 19))) return true;
    const PageRecord* page = findPage(key);
    if (!page || page->lines == 0) {
        // Kept too: the page's first line is most often this access's own.
        remember(key, attributeWord);
        return true;
    }
    // The record's word is already reduced, so only the access's word needs it here. An agreeing
    // answer can be kept while more lines arrive, because only a page's first line sets attr, and
    // pageRecordFor drops the answers that a new attr contradicts.
    if (canonicalAttributes(attributeWord) != page->attr) return false;
    remember(key, attributeWord);
    return true;
}

// Fires the short event and then the full message for one mismatch, and counts it once. The caller
// decides that there is a mismatch; nothing is compared again here.
template <class Base>
void statistics_with_mismatched_attribute_checker_t<Base>::reportMixedAttributesPage(uint64_t key, uint32_t attributeWord) {
    key = pageKey(key);
    mixedPage.fire(key);
    const PageRecord* page = findPage(key);
    const bool held = page && page->lines;
    // A page without lines is reported with 0 for both the attributes and the count. The
    // transaction's word goes out as it came, but the page's word is the reduced one, so the two
    // texts can also differ in bits that played no part in the mismatch: a raw 0x76 agrees with a
    // page word of 0xFE.
    attributesMismatch.fire(key, attributeWord, held ? page->attr : 0, held ? page->lines : 0);
    ++counts.pageMismatches;
}

// Both caches' engines count in plain counters.
template class statistics_with_mismatched_attribute_checker_t<cache::stats_t>;

} // namespace pv
