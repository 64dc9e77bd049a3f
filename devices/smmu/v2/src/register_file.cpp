/*
 * Configures, resets and traces the global registers of a simulated SMMU, along with two kinds of
 * SSD word table. configure() runs once, before reset(), and turns the ID register values into the
 * masks, widths and held bits that the later methods read. An access goes through access() to a
 * dispatcher or to the register decoder, and is traced afterwards with its outcome. Changes to the
 * control and fault cells reach the interrupt outputs, stream mapping table, context banks and TLB
 * through watchers installed during configuration. Undefined reset bits come from seeded
 * generators, so the order of draws decides what a given seed produces.
 */
#include "smmuv2/register_file.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "smmu/printers.h"
#include "smmu/random.h"
#include "smmuv2/register_printers.h"
#include "smmuv2/support.h"
#include "vqm/environment.h"

namespace SMMU {

namespace {

// Shifting a 64-bit value by 64 is undefined, so widths of 64 and above take the all-ones branch.
// size_mask(12) is 0xFFF and size_mask(0) is 0.
uint64_t size_mask(unsigned bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// Gates the tracing in access(): while this is false no trace id is used up and no trace arguments
// are gathered.
template <class S>
bool heard(S& s) {
    return s.mayBeHeard() && (s.isActive() || s.isBypassActive());
}

// Writes bit 31 first with an underscore between bytes, so 0x80000001 becomes
// 10000000_00000000_00000000_00000001.
std::ostream& print_bits32(std::ostream& os, uint32_t v) {
    for (int b = 31; b >= 0; --b) {
        os << (((v >> b) & 1u) ? '1' : '0');
        // The test of b itself keeps an underscore from trailing after bit 0, where b % 8 is also
        // 0.
        if (b && b % 8 == 0)
            os << '_';
    }
    return os;
}

// The self-check of the cell kinds under SELF_TEST: scratch cells written through their whole
// range with a counting watcher. It leaves nothing behind and reports nothing.
void exercise_cells() {
    struct scratch_condition_t : condition_t {
        std::ostream& print(std::ostream& os) const override { return os << "scratch"; }
    };
    const uint32_t valid[] = {register_file_t::kCR0Valid, register_file_t::kSCR0Valid, register_file_t::kGFSRValid};
    for (uint32_t v : valid) {
        for (unsigned bit = 0; bit < 32; ++bit)
            for (uint32_t preserved_value = 0; preserved_value < 2; ++preserved_value) {
                // A fresh cell, condition and counter for each combination, 3 masks x 32 bits x 2
                // values = 192 rounds, so no round inherits state from another.
                smmuv3::register_storage_t cell(32);
                scratch_condition_t condition;
                register_change_counter_t changes;
                cell.set_valid(v);
                cell.set_condition(&condition, 0);
                cell.add_thunk({~uint64_t(0), false, &changes, &count_register_change});
                cell.configure(uint64_t(1) << bit, uint64_t(preserved_value) << bit);
                // Writing 0 and then the whole valid mask asks each valid bit to go low and then
                // high, while the one bit configured above is held at preserved_value.
                cell.write(0);
                cell.write(v);
            }
    }
}

}  // namespace

// Gives the position of the highest set bit plus one: 0 gives 0, 127 gives 7, 128 gives 8. Callers
// pass n to size a field that must hold n itself, and n - 1 to size one that indexes n items.
unsigned bit_width(uint64_t x) {
    unsigned n = 0;
    while (x) {
        ++n;
        x >>= 1;
    }
    return n;
}

// ---- SSD registers ----

std::ostream& v2_SMMU_SSDR_reg_t::ssdr_t::print(std::ostream& os) const {
    {
        const saved_stream_format_t keep(os);
        os << "SMMU_SSDR" << std::dec << index << "-";
    }
    return print_bits32(os, value);
}

// Sets the implementation, the generator and the word count before calling reset(), which reads
// all three. The same seed gives the same undefined bits.
void v2_SMMU_SSDR_reg_t::initialise(imp_def_if* implementation, uint32_t seed, unsigned index_width) {
    implementation_ = implementation;
    generator_ = rand48_seed_state(seed);
    index_count_ = 1u << index_width;
    // Rounds up to whole 32-bit words: a width of 3 gives 8 indices in 1 word, a width of 15 gives
    // 32768 indices in 1024 words. A width of 0 means no table, so the loops and writes below do
    // nothing.
    word_count_ = index_width ? (index_count_ + 31) >> 5 : 0;
    reset();
}

// Rebuilds each word in two layers. Bits that are fixed or have a reset value come from the
// implementation and the others from the draw; then fixed bits and the bits above the last index
// are laid over the result. With fixed = 0x1, reset_mask = 0x2 and value = 0x3, the low two bits
// are 11 and the rest start as random.
void v2_SMMU_SSDR_reg_t::reset() {
    for (unsigned i = 0; i < word_count_; ++i) {
        uint32_t value = 0, fixed = 0, reset_mask = 0;
        implementation_->ssdr_word(i, value, fixed, reset_mask);
        // One draw is taken per word even when the word is fully defined, so the sequence depends
        // on the word count and not on the masks.
        const uint32_t d = random32(generator_);
        ssdr_t& e = entries_[i];
        e.index = i;
        const uint32_t defined = fixed | reset_mask;
        const uint32_t drawn = (d & ~defined) | (value & defined);
        uint32_t u_value = 0, u_fixed = 0, u_reset = 0;
        implementation_->ssdr_word(i, u_value, u_fixed, u_reset);
        const uint32_t held = u_fixed | above_indices();
        e.value = (drawn & ~held) | (u_value & held);
        // Runs for each word, changed or not, whereas write_word() does so only on a change.
        e.process_pending_revoke();
    }
}

// Ignores a word index beyond the table. Held bits keep the implementation's value: with held =
// 0xFF and value = 0x0F, writing 0xFFFFFFFF stores 0xFFFFFF0F.
void v2_SMMU_SSDR_reg_t::write_word(unsigned i, uint32_t written) {
    if (i >= word_count_)
        return;
    const uint64_t fixed_bits = implementation_->ssd_fixed_bits(i);
    // The 64-bit result packs the fixed values in its low half and the mask of fixed bits in its
    // high half. Bits that stand for no index are held as well.
    const uint32_t value = uint32_t(fixed_bits), held = uint32_t(fixed_bits >> 32) | above_indices();
    ssdr_t& e = entries_[i];
    // The comparison uses the value after masking, so a write that touches only held bits changes
    // nothing and revokes nothing.
    const uint32_t now = (written & ~held) | (value & held);
    if (now == e.value)
        return;
    // The new value is stored before the revoke, so whatever the revoke calls back into reads the
    // new state.
    e.value = now;
    e.process_pending_revoke();
}

namespace {
// A word as the register text shows it: its bits, then what each bit is.
void ssdr_image(std::ostream& os, imp_def_if* implementation, uint32_t index_count, unsigned w, uint32_t v) {
    print_bits32(os, v) << "-";
    uint32_t value = 0, fixed = 0, reset_mask = 0;
    implementation->ssdr_word(w, value, fixed, reset_mask);
    for (int b = 31; b >= 0; --b) {
        const uint32_t bit = 1u << b;
        // Bit b of word w stands for index 32 * w + b. Positions past the last index print a
        // blank, which keeps the columns aligned. Capital letters show the current bit, small
        // letters show the reset value even if software has since changed it, and x marks a bit
        // with no defined reset value.
        if (32ull * w + unsigned(b) >= index_count)
            os << ' ';
        else if (fixed & bit)
            os << ((v & bit) ? 'N' : 'S');
        else if (reset_mask & bit)
            os << ((value & bit) ? 'n' : 's');
        else
            os << 'x';
    }
}

constexpr const char* kSsdrLegend =
    "('N'/'S' -- fixed as non-secure/secure, 'n'/'s' programmable, resets to non-secure/secure)\n";
}  // namespace

void v2_SMMU_SSDR_reg_t::image(std::ostream& os, unsigned w) const {
    ssdr_image(os, implementation_, index_count_, w, entries_[w].value);
}

// Prints two words to a line and folds a run of equal pairs into one "same as above" line. Six
// equal words print the line for 0..1 and then a single folded line for the other two pairs. The
// caller's stream flags and fill are put back at the end.
std::ostream& v2_SMMU_SSDR_reg_t::print(std::ostream& os) const {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << kSsdrLegend;
    bool printed_any = false, folding = false;
    uint32_t last[2] = {0, 0};
    for (unsigned i = 0; i < word_count_; i += 2) {
        const bool pair = i + 1 < word_count_;
        // The comparison is with the last pair printed, which any folded pairs also equal. A lone
        // final word has no partner, so it is printed and never folded.
        if (printed_any && i > 0 && pair && entries_[i].value == last[0] && entries_[i + 1].value == last[1]) {
            if (!folding)
                os << "                    : ... (same as above)\n";
            folding = true;
            continue;
        }
        folding = false;
        // Zero fill is for the index columns alone; the old fill returns before the bits are
        // written.
        const char old_fill = os.fill('0');
        os << "SMMU_SSDR" << std::dec << std::setw(4) << i << ".." << std::setw(4) << i + 1;
        os.fill(old_fill);
        os << " : ";
        image(os, i);
        if (pair) {
            os << " ";
            image(os, i + 1);
        }
        os << "\n";
        printed_any = true;
        last[0] = entries_[i].value;
        last[1] = pair ? entries_[i + 1].value : 0;
    }
    os.flags(flags);
    os.fill(fill);
    return os;
}

// Index 0xFFFF is the marker for "no valid index" and prints as a word instead of a number.
std::ostream& v1_SMMU_SSDR_reg_t::ssd_conditions_t::ssd_condition_t::print(std::ostream& os) const {
    os << "SMMU_SSDR-for-ssd_index:";
    if (ssd_index == 0xFFFF)
        return os << "invalid";
    return os << std::dec << ssd_index;
}

v1_SMMU_SSDR_reg_t::~v1_SMMU_SSDR_reg_t() {
    // Destroys each condition while the map is still whole, not in the middle of the map's own
    // teardown.
    for (auto& c : conditions_.map)
        c.second.reset();
}

void v1_SMMU_SSDR_reg_t::initialise(imp_def_if* implementation, uint32_t seed, unsigned index_width) {
    implementation_ = implementation;
    generator_ = rand48_seed_state(seed);
    index_count_ = 1u << index_width;
    // Same rounding as the v2 table: a width of 0 leaves no words, so reset() takes no draws and
    // print() shows just the legend.
    word_count_ = index_width ? (index_count_ + 31) >> 5 : 0;
    for (unsigned i = 0; i < word_count_; ++i) {
        uint32_t value = 0, fixed = 0, reset_mask = 0;
        implementation_->ssdr_word(i, value, fixed, reset_mask);
        words_[i] = value;
    }
    reset();
}

void v1_SMMU_SSDR_reg_t::reset() {
    for (unsigned i = 0; i < word_count_; ++i) {
        uint32_t value = 0, fixed = 0, reset_mask = 0;
        implementation_->ssdr_word(i, value, fixed, reset_mask);
        // Bits that are neither fixed nor given a reset value take the draw; the rest take the
        // implementation's value.
        const uint32_t d = random32(generator_), defined = fixed | reset_mask;
        words_[i] = (d & ~defined) | (value & defined);
    }
}

void v1_SMMU_SSDR_reg_t::write_word(unsigned i, uint32_t written) {
    if (i >= kWords)
        return;
    uint32_t value = 0, fixed = 0, reset_mask = 0;
    // Without an implementation, value and fixed stay 0 and the whole word is writable.
    if (implementation_)
        implementation_->ssdr_word(i, value, fixed, reset_mask);
    const uint32_t old = words_[i];
    words_[i] = (written & ~fixed) | (value & fixed);
    const uint32_t changed = written ^ old;
    for (unsigned b = 0; b < 32; ++b)
        if ((changed >> b) & 1u)
            revoke_index(uint16_t(32 * i + b));
}

// Looks the index up with find() so that no empty entry is created. An index that nobody asked a
// condition for has nothing to revoke.
void v1_SMMU_SSDR_reg_t::revoke_index(uint16_t index) {
    auto it = conditions_.map.find(index);
    if (it != conditions_.map.end())
        it->second->process_pending_revoke();
}

// Creates the condition on first use and returns the same object afterwards. It lives on the heap
// behind a unique_ptr, so the reference stays good when the map grows.
v1_SMMU_SSDR_reg_t::ssd_conditions_t::ssd_condition_t& v1_SMMU_SSDR_reg_t::condition_for_index(uint16_t index) {
    std::unique_ptr<ssd_conditions_t::ssd_condition_t>& c = conditions_.map[index];
    if (!c)
        c = std::make_unique<ssd_conditions_t::ssd_condition_t>(index);
    return *c;
}

// Prints each pair in full, without the folding of the v2 table.
std::ostream& v1_SMMU_SSDR_reg_t::print(std::ostream& os) const {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    os << kSsdrLegend;
    for (unsigned i = 0; i < word_count_; i += 2) {
        const bool pair = i + 1 < word_count_;
        const char old_fill = os.fill('0');
        os << "SMMU_SSDR" << std::dec << std::setw(4) << i << ".." << std::setw(4) << i + 1;
        os.fill(old_fill);
        os << " : ";
        ssdr_image(os, implementation_, index_count_, i, words_[i]);
        if (pair) {
            os << " ";
            ssdr_image(os, implementation_, index_count_, i + 1, words_[i + 1]);
        }
        os << "\n";
    }
    os.flags(flags);
    os.fill(fill);
    return os;
}

// ---- the register file ----

register_file_t::register_file_t()
    : SMMU_CR0(&print_SMMU_CR0, kCR0Valid, 0xFFFFFFFF),
      SMMU_sCR0(&print_SMMU_SCR0, kSCR0Valid, 0xFFFFFFFF),
      SMMU_sCR1(&print_SMMU_SCR1, kSCR1Valid, kSCR1ConditionMask) {
    SMMU_GFAR.set_valid(kGFARValid);
    SMMU_SGFAR.set_valid(kGFARValid);
    SMMU_GFSR.set_valid(kGFSRValid);
    SMMU_SGFSR.set_valid(kGFSRValid);
    SMMU_GFSYNR0.set_valid(kGFSYNR0Valid);
    SMMU_SGFSYNR0.set_valid(kSGFSYNR0Valid);
    SMMU_GFSYNR1.set_valid(kGFSYNR1Valid);
    SMMU_SGFSYNR1.set_valid(kGFSYNR1Valid);
    // The fault cells start with no fixed bits; configure() adds them once the ID registers are
    // known.
    for (smmuv3::register_storage_t* c : std::initializer_list<smmuv3::register_storage_t*>{
             &SMMU_GFAR, &SMMU_SGFAR, &SMMU_GFSR, &SMMU_SGFSR, &SMMU_GFSYNR0, &SMMU_SGFSYNR0, &SMMU_GFSYNR1,
             &SMMU_SGFSYNR1})
        c->set_fixed_bits(0, 0);
    quick_gr0_stop_.watch(accessor.register_read, 0);
    quick_gr0_stop_.watch(accessor.register_read_string, 1);
    // The stop also has a reason of its own, kNoQuickTable, raised here because no quick table is
    // bound until configure() calls bind_quick_gr0().
    quick_gr0_stop_.set_own(kNoQuickTable, true);
    bind_gr0_cells();
    if (VQMEnvironmentVariables::is_env_present("SELF_TEST"))
        exercise_cells();
}

register_file_t::~register_file_t() = default;

// Each call advances the shared generator, so adding, dropping or moving a draw changes the values
// of all later ones for the same seed.
uint32_t register_file_t::draw() { return random32(generator_); }

// ---- access ----

void register_file_t::dispatch(pv::Tx_Result& outcome, bool debug, pv::ReadTransaction& tx, uint16_t& bank) {
    // An installed dispatcher takes the read even before configuration. Otherwise the register
    // file decodes it itself, provided an implementation is set.
    if (dispatcher_)
        dispatcher_->read(outcome, *this, debug, tx, bank);
    else if (!implementation_) {
        // Nothing is decoded before configuration; the read still never hands back the buffer.
        smmuv3::fill_read_data(tx, 0);
        outcome = pv::Tx_Result::ABORT;
    } else {
        outcome = read_register(debug, tx, bank);
    }
}

void register_file_t::dispatch(pv::Tx_Result& outcome, bool debug, pv::WriteTransaction& tx, uint16_t& bank) {
    // The same order of choice as for reads; an abort here has no data buffer to fill.
    if (dispatcher_)
        dispatcher_->write(outcome, *this, debug, tx, bank);
    else if (!implementation_)
        outcome = pv::Tx_Result::ABORT;
    else
        outcome = write_register(debug, tx, bank);
}

// Performs the access first and traces it second, so the trace carries the final outcome, the bank
// that decoding found and, for a read, the returned data. The transaction must have a record,
// since it is dereferenced without a test.
template <class Tx>
void register_file_t::access(pv::Tx_Result& outcome, Tx& tx, bool debug) {
    constexpr bool is_read = std::is_same_v<Tx, pv::ReadTransaction>;
    uint16_t bank = kNoContextBank;
    dispatch(outcome, debug, tx, bank);
    pv::TransactionRecord& record = *tx.record();
    // The two trace sources may differ in type, so the choice is made at compile time and returned
    // by reference.
    auto& source = [this]() -> auto& {
        if constexpr (is_read)
            return accessor.register_read;
        else
            return accessor.register_write;
    }();
    if (heard(source)) {
        // Debug and bus accesses count separately. The id is taken before the silencer is asked,
        // so a silenced access leaves a gap in the numbering.
        const uint64_t id = debug ? accessor.debug_access_id++ : accessor.bus_access_id++;
        const uint32_t attributes = tx.getAttributes() ? tx.getAttributes()->attributeWord : 0;
        const uint64_t bytes = tx.data() ? smmuv3::remaining_data_bytes(tx) : 0;
        const uint8_t bank_field = bank == kNoContextBank ? 0xFF : uint8_t(bank);
        // sizeCode is the base-2 logarithm of the width: 2 means 4 bytes, 3 means 8. A negative
        // code has no width and is passed to the silencer as 0.
        const uint32_t width = record.sizeCode < 0 ? 0u : (1u << record.sizeCode);
        const bool silenced =
            accessor.silencer &&
            (is_read ? accessor.silencer->silence_read_trace(width, bank_field, tx.getAddress(), attributes)
                     : accessor.silencer->silence_write_trace(width, bank_field, tx.getAddress(), attributes));
        if (!silenced) {
            const bool ns = (attributes & pv::TransactionAttributes::NON_SECURE) != 0;
            // The payload given to listeners is capped at 4096 bytes, the bound of the trace
            // field. An access that reached no context bank reports bank 0xFF.
            source.fire(id, bank_field, tx.getAddress(), ns, uint8_t(record.sizeCode), uint8_t(outcome.value()),
                        mfw::size_and_pointer<4096>{uint32_t(bytes > 4096 ? 4096 : bytes), tx.data()});
        }
    }
    // An access of two 4-byte beats is answered as a whole: both beats count as completed and
    // share one status, on an abort too.
    if (record.sizeCode == 2 && record.beatCount == 2) {
        record.completedBeats = 2;
        if (record.beatStatus)
            record.beatStatus[0] = record.beatStatus[1] = uint8_t(outcome.value());
    }
}

// The template body lives in this source file, so these two instantiations are what callers
// elsewhere link against.
template void register_file_t::access(pv::Tx_Result&, pv::ReadTransaction&, bool);
template void register_file_t::access(pv::Tx_Result&, pv::WriteTransaction&, bool);

// ---- identifiers and geometry ----

namespace {
// A register id marks its space with one of the bits 30, 29 and 28, tested from the top; with none
// of them set it names a context bank register.
enum space_t { gr0, gr1, ssd, context_bank };
space_t space_of(uint32_t id) {
    if (id & (1u << 30))
        return gr0;
    if (id & (1u << 29))
        return gr1;
    if (id & (1u << 28))
        return ssd;
    return context_bank;
}
}  // namespace

// The low 12 bits are the offset within the page, and bits 16 to 23 select the bank. With 4 KiB
// pages and context banks at 0x10000, id 0x30058 is bank 3 offset 0x58, giving 0x10000 + 0x3000 +
// 0x58 = 0x13058.
uint64_t register_file_t::register_id_offset(uint32_t id, uint64_t page_size, uint64_t context_bank_space_offset) {
    const uint64_t offset = id & 0xFFF;
    switch (space_of(id)) {
    case gr0: return offset;
    case gr1: return offset + page_size;
    case ssd: return offset + 4 * page_size;
    default: return offset + context_bank_space_offset + ((id >> 16) & 0xFF) * page_size;
    }
}

// Context banks begin after num_pages_ pages of global space: 16 pages of 4 KiB put bank 0 at
// 0x10000 above the base.
uint64_t register_file_t::register_id_address(uint32_t id) const {
    return smmu_base_ + register_id_offset(id, page_size_, uint64_t(num_pages_) * page_size_);
}

// Version 7 gives 32 bits when stage 1 is the sole stage and 40 bits otherwise. Version 8 takes
// the input size, widened to the upstream bus when stage 1 exists: input 40 and upstream 49 give
// 49 bits. Other versions get 0.
uint64_t register_file_t::fault_address_mask() const {
    if (architecture_version_ == 7)
        return s1ts_ && !s2ts_ ? 0xFFFFFFFFull : 0xFFFFFFFFFFull;
    if (architecture_version_ == 8) {
        unsigned m = input_address_size_;
        if (s1ts_ && upstream_bus_size_ > m)
            m = upstream_bus_size_;
        return size_mask(m);
    }
    return 0;
}

// Drops the page offset from the input address mask, because the result describes a page. It is 0
// for version 7 or without stage 1.
uint64_t register_file_t::ipa_fault_address_mask() const {
    if (architecture_version_ == 7 || !s1ts_)
        return 0;
    if (((SMMU_IDR0 >> 24) & 3u) < 2)
        return input_mask_ & ~uint64_t(0xFFF);
    const uint32_t granules = PTFSv8_supported(SMMU_IDR2);  // bit 0 4 KiB, bit 1 16 KiB, bit 2 64 KiB
    // The smallest supported granule decides, as it leaves the most address bits. With granules =
    // 6 (16 KiB and 64 KiB) the low 14 bits are cleared.
    if (granules & 1u)
        return input_mask_ & ~uint64_t(0xFFF);
    if (granules & 2u)
        return input_mask_ & ~uint64_t(0x3FFF);
    if (granules & 4u)
        return input_mask_ & ~uint64_t(0xFFFF);
    return input_mask_;
}

// Keeps bit 31 of SMMU_IDR1 and page_size_ in step. configure() overwrites both from the
// implementation's values, so a call made before it has no lasting effect.
void register_file_t::set_page_size(bool large) {
    SMMU_IDR1 = (SMMU_IDR1 & 0x7FFFFFFFu) | (large ? 0x80000000u : 0);
    page_size_ = large ? 65536 : 4096;
    // The quick read finds a bank by the page size: bound again for the new layout.
    bind_quick_cb();
    // Fired last, so listeners see the new layout, and fired even when the size is unchanged.
    changed_PAGESIZE.fire(large);
}

// Changes bit 14 alone. configure() reloads SMMU_IDR0, so this must come after it to last.
void register_file_t::set_coherent_table_walk(bool coherent) {
    SMMU_IDR0 = (SMMU_IDR0 & ~(1u << 14)) | (coherent ? 1u << 14 : 0);
}

std::ostream& register_file_t::print_context_banks(std::ostream& os, uint32_t flags) {
    return context_banks_ ? context_banks_->print_banks(os, flags) : os;
}

std::ostream& register_file_t::print_context_bank(std::ostream& os, unsigned bank, uint32_t flags) {
    return context_banks_ ? context_banks_->print_bank(os, bank, flags) : os;
}

// ---- watchers ----

void register_file_t::ns_global_fault_irq_thunk(uint64_t) {
    // The argument is ignored and the level is worked out afresh from the enable in bit 2 and the
    // fault status. Bit 5 is masked out because configuration faults have their own line: SMMU_CR0
    // = 0x24 with SMMU_GFSR = 0x20 leaves this line low and raises the other.
    set_global_fault_interrupt(true, (SMMU_CR0.value() & 0x4) && (SMMU_GFSR.get() & 0xFFFFFFDFu));
}

void register_file_t::s_global_fault_irq_thunk(uint64_t) {
    set_global_fault_interrupt(false, (SMMU_sCR0.value() & 0x4) && (SMMU_SGFSR.get() & 0xFFFFFFDFu));
}

// Here bit 5 is both the enable in the control register and the fault in the status register.
void register_file_t::ns_global_cfg_fault_irq_thunk(uint64_t) {
    set_global_configuration_fault_interrupt(true, (SMMU_CR0.value() & 0x20) && (SMMU_GFSR.get() & 0x20));
}

void register_file_t::s_global_cfg_fault_irq_thunk(uint64_t) {
    set_global_configuration_fault_interrupt(false, (SMMU_sCR0.value() & 0x20) && (SMMU_SGFSR.get() & 0x20));
}

// Passes bit 3 of both control registers to the table whichever one changed; true stands for the
// non-secure world.
void register_file_t::tell_exidenable() {
    stream_mapping_table.set_exidenable(true, (SMMU_CR0.value() >> 3) & 1u);
    stream_mapping_table.set_exidenable(false, (SMMU_sCR0.value() >> 3) & 1u);
}

void register_file_t::exidenable_changed_thunk(uint64_t) { tell_exidenable(); }

// The argument packs the old field value in the low half and the new one in the high half. Banks
// below the count are non-secure, so exactly the banks between the two counts change world. Going
// from 8 to 5 with at least 8 banks fires for 5, 6 and 7, each from non-secure to secure.
void register_file_t::nsnumcbo_changed_thunk(uint64_t packed) {
    const unsigned o = non_secure_bank_count(packed & 0xFF), n = non_secure_bank_count(packed >> 32),
                   numcb = this->numcb();
    const unsigned lo = o < n ? o : n, hi = o < n ? n : o;
    // The field can name more banks than exist, so the walk stops at numcb.
    const unsigned end = hi < numcb ? hi : numcb;
    for (unsigned b = lo; b < end; ++b) {
        changing_security_state_of_context_bank.fire(uint8_t(b), b < o, b < n);
        if (context_banks_)
            context_banks_->world_changed(b);
    }
    if (tlb_)
        tlb_->set_context_bank_split(n, numcb);
}

void register_file_t::nsnumsmrgo_changed_thunk(uint64_t packed) {
    // Without the security extensions SMMU_sCR1 holds 0 and every group is the non-secure world's.
    const unsigned g = ses_ ? unsigned(packed >> 40) & 0xFF : numsmrg_;
    // A count above the implemented groups is reported and clamped, so the stream mapping table
    // never receives a split beyond its end.
    if (g > numsmrg_) {
        non_secure_groups_ = numsmrg_;
        get_streams().error_stream() << "SMMU_SCR1.NSNUMSMRGO changed to " << std::dec << g << " but we only have "
                                 << numsmrg_ << std::endl;
    } else {
        non_secure_groups_ = g;
    }
    stream_mapping_table.set_non_secure_groups(non_secure_groups_);
    // The table gets both enable bits again once the split between the worlds has moved.
    tell_exidenable();
}

// A plain function for the cell's callback interface, with the register file as its context. It
// converts both raw field values to bank counts and packs them, old low and new high, before
// passing them on.
void register_file_t::owner_count_changed(void* context, uint64_t old_value, uint64_t new_value) {
    register_file_t& f = *static_cast<register_file_t*>(context);
    f.non_secure_context_bank_count_changed(uint64_t(f.non_secure_bank_count(old_value)) |
                                            (uint64_t(f.non_secure_bank_count(new_value)) << 32));
}

// ---- configuration ----

void register_file_t::fix_count_field(smmuv3::register_storage_t& cell, unsigned lsb, unsigned count) {
    // The field must be able to hold count itself, so its width comes from count and not count -
    // 1. A count of 128 or more needs all 8 bits and fixes nothing.
    const unsigned w = bit_width(count);
    if (w >= 8)
        return;
    const uint64_t field = uint64_t(0xFF) << lsb;
    // With count = 16 and lsb = 8, w is 5: bits 0x1F00 stay writable and 0xE000 are fixed at what
    // the cell now holds.
    const uint64_t fixed = field & ~(((uint64_t(1) << w) - 1) << lsb);
    cell.fix_bits(fixed, cell.get());
}

// The numbered steps depend on one another: ID registers come before the widths derived from them,
// held bits before the watchers, and the watchers before the final bindings. The two draws, first
// for ssdr and then for the stream mapping table, must keep their order for a seed to repeat.
void register_file_t::configure(imp_def_if* implementation, uint32_t seed, launch_ats_if* ats_launcher) {
    if (!implementation)
        throw std::runtime_error("SMMU: configured without an implementation description\n");
    if (configure_started_)
        throw std::runtime_error("SMMU: the register file is already configured; a second configuration would "
                                 "install every watcher twice\n");
    // Set before the work begins, so a configuration that throws part way cannot be tried again on
    // the same object. A null implementation is refused earlier and does not use up the attempt.
    configure_started_ = true;
    // 1. Errata.
    std::vector<std::string> names;
    implementation->erratum_names(names);
    if (!names.empty())
        choose(names);
    // 2-3.
    implementation_ = implementation;
    generator_ = rand48_seed_state(seed);
    architecture_version_ = implementation->implementation_kind();
    transient_hints_ = implementation->supports_transient_hints();
    asid_private_namespace_ = implementation->supports_asid_private_namespace();
    // Stalling needs the implementation's support and also an object to wait on.
    stalling_ = implementation->supports_stalling() && get_wait_and_signal() != nullptr;
    // 4.
    id_window_offset = 0;
    if (!implementation->implementation_register_window(id_window_offset, id_window))
        id_window.clear();
    // The window is addressed by the low 12 bits: one across a 4 KiB boundary cannot be served.
    if (!id_window.empty() && (id_window_offset & 0xFFF) + 4 * uint64_t(id_window.size()) > 0x1000) {
        // The end is exclusive: at offset 0xFD0, 12 words finish at exactly 0x1000 and are kept,
        // while 13 words land here.
        std::ostream& os = get_streams().error_stream();
        os << "SMMU: the identification register window at offset 0x" << std::hex << id_window_offset << std::dec
           << " with " << id_window.size() << " words crosses a 4 KiB boundary; it is left out\n";
        os.flush();
        id_window.clear();
        id_window_offset = 0;
    }
    window_past_gr0_ = !id_window.empty() && id_window_offset >= 0x1000;
    // 5.
    uint32_t a = 0, b = 0, c = 0, d = 0;
    implementation->id_register_values(a, b, c, d);
    SMMU_IDR0 = a & 0xFFFF7FFF;
    // Version 8 replaces bits 16 to 23 with the value 1, whatever the implementation reported;
    // step 20 reads that field as numirpt.
    if (architecture_version_ == 8)
        SMMU_IDR0 = (a & 0xFF007FFF) | 0x10000;
    SMMU_IDR1 = b & 0xF0FF9FFF;
    SMMU_IDR2 = c & 0x7FFF;
    SMMU_IDR7 = d & 0xFF;
    // The model holds 128 banks and 128 stream-mapping groups.
    if (numcb() > kMaxContextBanks || (SMMU_IDR0 & 0xFF) > kMaxStreamMatchGroups) {
        std::ostringstream os;
        os << "SMMU: the implementation reports NUMCB = " << numcb() << ", NUMS2CB = " << nums2cb()
           << " and NUMSMRG = " << (SMMU_IDR0 & 0xFF) << "; at most " << kMaxContextBanks
           << " context banks and " << kMaxStreamMatchGroups << " stream-mapping register groups are modelled\n";
        throw std::runtime_error(os.str());
    }
    // 6.
    ses_ = (SMMU_IDR0 >> 31) & 1u;
    s1ts_ = (SMMU_IDR0 >> 30) & 1u;
    s2ts_ = (SMMU_IDR0 >> 29) & 1u;
    transaction_flag_a_ = implementation->intercepts_downstream();
    transaction_flag_b_ = implementation->redirects_unidentified_stream_faults();
    accessor.security_extensions = ses_;
    // 7.
    smmu_base_ = implementation->smmu_base_address();
    // The 3-bit field is the base-2 logarithm of the page count less one: 3 gives 16 pages, and
    // the range is 2 to 256.
    num_pages_ = 1u << (((SMMU_IDR1 >> 28) & 7u) + 1);
    page_size_ = (SMMU_IDR1 >> 31) & 1u ? 65536 : 4096;
    // 8.
    memory_attributes_ = create_memory_attribute_impdef(implementation->memory_attribute_model());
    // 9.
    const bool v8 = architecture_version_ == 8;
    const bool caf = implementation->reports_configuration_access_faults();
    uint32_t mask0 = 0, value0 = 0, mask1 = 0, value1 = 0;
    implementation->control_register_fixed_bits(mask0, value0, mask1, value1);
    // Without configuration access faults, version 8 holds bits 4 and 5 of both control registers
    // at 0. This overrides the implementation's own fixed values, so it has to precede
    // set_preserved().
    if (v8 && !caf) {
        mask0 |= 0x30;
        mask1 |= 0x30;
        value0 &= ~0x30u;
        value1 &= ~0x30u;
    }
    SMMU_CR0.set_preserved(mask0, value0);
    SMMU_sCR0.set_preserved(mask1, value1);
    // 10-12.
    if (!((SMMU_IDR0 >> 8) & 1u)) {
        SMMU_CR0.hold_bits(0x8, 0);
        SMMU_sCR0.hold_bits(0x8, 0);
    } else {
        // Watched only when the bit can change; the other branch holds it at 0.
        SMMU_CR0.add_thunk<&register_file_t::exidenable_changed_thunk>(this, 0x8);
        SMMU_sCR0.add_thunk<&register_file_t::exidenable_changed_thunk>(this, 0x8);
    }
    if (!transient_hints_) {
        SMMU_CR0.hold_bits(0xC0, 0);
        SMMU_sCR0.hold_bits(0xC0, 0);
    }
    if (v8 && !s1ts_)
        SMMU_sCR0.hold_bits(1u << 12, 0);
    // 13.
    numsmrg_ = SMMU_IDR0 & 0xFF;
    // With bit 12 clear there are no SSD index bits, which later gives ssdr an empty table.
    ssd_index_bits_ = (SMMU_IDR1 >> 12) & 1u ? (SMMU_IDR1 >> 8) & 0xF : 0;
    // A field of 10 gives the mask 0x3FF; the largest value, 15, gives 0x7FFF.
    stream_id_mask_ = uint16_t((1u << ((SMMU_IDR0 >> 9) & 0xF)) - 1);
    // Version 7 has no upstream field of its own here and uses the input size; other versions
    // decode bits 8 to 11.
    upstream_bus_size_ = architecture_version_ == 7 ? decode_idr2_address_size(SMMU_IDR2 & 0xF, false)
                                                    : decode_idr2_address_size((SMMU_IDR2 >> 8) & 0xF, true);
    input_address_size_ = decode_idr2_address_size(SMMU_IDR2 & 0xF, false);
    output_address_size_ = decode_idr2_address_size((SMMU_IDR2 >> 4) & 0xF, false);
    upstream_mask_ = size_mask(upstream_bus_size_);
    input_mask_ = size_mask(input_address_size_);
    output_mask_ = size_mask(output_address_size_);
    // 14.
    if (architecture_version_ == 7)
        fix_count_field(SMMU_sCR1.cell, 16, (SMMU_IDR0 >> 16) & 0xFF);
    else
        SMMU_sCR1.hold_bits(0xFF0000, 0);
    fix_count_field(SMMU_sCR1.cell, 8, numsmrg_);
    fix_count_field(SMMU_sCR1.cell, 0, numcb());
    // 15-16.
    uint32_t m = 0, v = 0;
    implementation->scr1_fixed_bits(m, v);
    SMMU_sCR1.hold_bits(m, v);
    if (architecture_version_ == 7 || !caf)
        SMMU_sCR1.hold_bits(1u << 28, 0);
    // 17.
    const bool sms = (SMMU_IDR0 >> 27) & 1u, exids = (SMMU_IDR0 >> 8) & 1u;
    // No stream matching means no writable match bits, and extended ids make all 32 writable.
    // Otherwise the implementation's mask is used with bit 31 added and bit 15 removed, or one is
    // built from the stream id width: sid = 0x3FF gives 0x83FF03FF.
    if (!sms) {
        smr_writable_ = 0;
    } else if (exids) {
        smr_writable_ = 0xFFFFFFFF;
    } else {
        const uint32_t k = implementation->smr_writable_mask();
        const uint32_t sid = stream_id_mask_;
        smr_writable_ = k ? (k & 0x7FFF7FFF) | 0x80000000 : sid | 0x80000000 | ((sid & 0x7FFF) << 16);
    }
    // 18.
    uint32_t w = implementation->s2cr_cbndx_width();
    // The index needs enough bits for the highest bank number: 8 banks give 3 bits, and one bank
    // gives none.
    if (!w)
        w = numcb() ? bit_width(numcb() - 1) : 0;
    const uint32_t cbndx = uint32_t(size_mask(w)) & 0xFF;
    // With 8 banks and transient hints this yields 0x3FFFFB07; without hints bits 28 and 29 drop
    // out, giving 0x0FFFFB07. Bit 10 comes back below for extended ids.
    s2cr_writable_ = (cbndx | (transient_hints_ ? 0xFFFFFF00u : 0xCFFFFF00u)) & ~0xC0000400u;
    if (exids)
        s2cr_writable_ |= 0x400;
    // 19.
    ssdr.initialise(implementation, draw(), ssd_index_bits_);
    // 20.
    const unsigned numirpt = (SMMU_IDR0 >> 16) & 0xFF;
    if (v8) {
        cbar_writable_ = 0x00FFFFFF;
    } else {
        // Sized by the highest interrupt index: numirpt = 4 needs 2 bits, so the mask is
        // 0x03FFFFFF.
        const unsigned iw = numirpt ? bit_width(numirpt - 1) : 0;
        cbar_writable_ = uint32_t((size_mask(iw) << 24) | 0x00FFFFFF);
    }
    // 21.
    {
        // Only the two context bank masks are kept at this point, ahead of
        // context_banks_->set_up(). The other three options are applied by
        // configure_fault_syndromes() in step 33.
        uint32_t g0 = 0, s = 0, g1 = 0;
        cb_mask_a_ = cb_mask_b_ = 0;
        implementation->fault_syndrome_options(g0, s, cb_mask_a_, g1, cb_mask_b_);
    }
    cb_flag_ = implementation->unconsulted_flag();
    // 22. The stream-mapping table takes its seed from this generator and resets.
    stream_mapping_table_t::configuration_t table;
    table.numsmrg = numsmrg_;
    table.nsnumsmrgo = non_secure_groups_;
    table.smr_implemented = smr_writable_;
    table.s2cr_implemented = s2cr_writable_;
    table.stream_matching = sms;
    stream_mapping_table.reset(table, draw());
    if (context_banks_)
        context_banks_->set_up(*this);
    ats.set_launch_ats_if(ats_launcher);
    // 23.
    if (num_pages_ < numcb()) {
        // Each context bank occupies one page of the bank space, so 16 pages cannot hold 20 banks.
        std::ostringstream os;
        os << "SMMU:  The ";
        print_SMMU_IDR1(os, SMMU_IDR1);
        os << " reports that there are " << std::dec << num_pages_ << " pages, but there are\n"
           << numcb() << " context banks, this cannot be true as each context bank\nrequires a page.\n";
        throw std::runtime_error(os.str());
    }
    // 24.
    if (!ses_) {
        // Without security extensions both scopes cover all banks. With them the implementation
        // chooses, except that version 8 forces the secure scope to all banks.
        stalld_all_banks_ns = stalld_all_banks_s = true;
    } else {
        implementation->stall_disable_scope(stalld_all_banks_ns, stalld_all_banks_s);
        if (v8)
            stalld_all_banks_s = true;
    }
    // 25.
    uint64_t fa = 0;
    if (architecture_version_ == 7)
        fa = s1ts_ && !s2ts_ ? 0xFFFFFFFFull : 0xFFFFFFFFFFull;
    else if (v8)
        fa = size_mask(upstream_bus_size_);
    // Address bits that the model cannot produce are held at 0: with fa = 0xFFFFFFFF, the valid
    // bits from 32 upwards are fixed.
    for (smmuv3::register_storage_t* far : {&SMMU_GFAR, &SMMU_SGFAR})
        far->configure(~fa & kGFARValid, 0);
    // 26.
    if (!((SMMU_IDR0 >> 28) & 1u))
        SMMU_GFSYNR0.fix_bits(0x1, 0);
    if (!(on(show_nsgfsynr0_security_bits) && !v8))
        SMMU_GFSYNR0.fix_bits(0x30, 0);
    // Bit 6 stays live only for version 8 with stage 1 and bit 26 of SMMU_IDR0 clear.
    if (!(v8 && s1ts_ && !((SMMU_IDR0 >> 26) & 1u))) {
        SMMU_GFSYNR0.fix_bits(0x40, 0);
        SMMU_SGFSYNR0.fix_bits(0x40, 0);
    }
    // 27.
    for (smmuv3::register_storage_t* syn : {&SMMU_GFSYNR1, &SMMU_SGFSYNR1}) {
        // Stream id bits beyond the implemented width are fixed: numsidb = 10 fixes 0xFC00.
        // Extended ids use the full 16 bits, so nothing is fixed then.
        if (!exids) {
            const unsigned numsidb = (SMMU_IDR0 >> 9) & 0xF;
            const uint32_t bits = 0xFFFFu & ~uint32_t(size_mask(numsidb));
            syn->fix_bits(bits, syn->get());
        }
        // The SSD index sits from bit 16 up: 4 index bits leave 0xF0000 live and fix 0x7FF00000.
        // At 15 bits there is nothing left to fix.
        if (ssd_index_bits_ != 15) {
            const uint32_t bits = 0x7FFF0000u & ~uint32_t(size_mask(16 + ssd_index_bits_));
            syn->fix_bits(bits, syn->get());
        }
    }
    // 28.
    if (!on(keep_nsgfsr_bit7))
        SMMU_GFSR.fix_bits(0x80, 0);
    const uint32_t unsupported = architecture_version_ == 7 ? 0x100 : 0x10;
    SMMU_GFSR.fix_bits(unsupported, 0);
    SMMU_SGFSR.fix_bits(unsupported, 0);
    if (!caf) {
        SMMU_GFSR.fix_bits(0x20, 0);
        SMMU_SGFSR.fix_bits(0x20, 0);
    }
    // 29.
    watch<&register_file_t::ns_global_fault_irq_thunk>(SMMU_GFSR, 0xFFFFFFDF);
    // Each interrupt level depends on a status register and an enable bit, so the same thunk
    // watches both. With one of them unwatched, the line would stay stale until the other changed.
    SMMU_CR0.add_thunk<&register_file_t::ns_global_fault_irq_thunk>(this, 0x4);
    watch<&register_file_t::s_global_fault_irq_thunk>(SMMU_SGFSR, 0xFFFFFFDF);
    SMMU_sCR0.add_thunk<&register_file_t::s_global_fault_irq_thunk>(this, 0x4);
    watch<&register_file_t::ns_global_cfg_fault_irq_thunk>(SMMU_GFSR, 0x20);
    SMMU_CR0.add_thunk<&register_file_t::ns_global_cfg_fault_irq_thunk>(this, 0x20);
    watch<&register_file_t::s_global_cfg_fault_irq_thunk>(SMMU_SGFSR, 0x20);
    SMMU_sCR0.add_thunk<&register_file_t::s_global_cfg_fault_irq_thunk>(this, 0x20);
    // 30.
    if (numcb() == nums2cb())
        SMMU_sCR1.hold_bits(0xFF, numcb());
    // 31.
    SMMU_sCR1.add_thunk<&register_file_t::nsnumcbo_changed_thunk>(this, 0xFF);
    // A second listener on the same field: the thunk above moves the banks between worlds, and
    // this one reports the old and new counts.
    SMMU_sCR1.cell.add_thunk({0xFF, false, this, &register_file_t::owner_count_changed});
    SMMU_sCR1.add_thunk<&register_file_t::nsnumsmrgo_changed_thunk>(this, 0xFF00);
    // 32.
    if (tlb_)
        tlb_->set_context_bank_split(non_secure_bank_count(), numcb());
    // SMMU_sCR1 never changes without the security extensions: its watcher gives the groups now.
    if (!ses_)
        nsnumsmrgo_changed_thunk(0);
    // 33.
    configure_fault_syndromes();
    // The quick reads are bound at the very end, after the last step that alters masks or fixed
    // bits.
    bind_quick_gr0();
    bind_quick_cb();
}

// Runs after step 27 because it frees bits in the two SMMU_GFSYNR1 cells that step 27 may have
// fixed.
void register_file_t::configure_fault_syndromes() {
    uint32_t g0 = 0, s = 0, ma = 0, g1 = 0, mb = 0;
    implementation_->fault_syndrome_options(g0, s, ma, g1, mb);
    cb_mask_a_ = ma;
    cb_mask_b_ = mb;
    // Bits 8 to 15 of SMMU_GFSYNR0 exist only where the implementation names them: g0 = 0x0300
    // fixes 0xFC00 at 0.
    const uint32_t x = ~g0 & 0xFF00;
    SMMU_GFSYNR0.fix_bits(x, 0);
    SMMU_SGFSYNR0.fix_bits(x, 0);
    SMMU_GFSYNR1.free_bits(g1);
    SMMU_SGFSYNR1.free_bits(g1);
    // The register file and the stream mapping table hold separate copies of this mask, so both
    // must be widened by the same bits.
    s2cr_writable_ |= s;
    // The table took its mask when it was set up: it gains the product's bits too.
    stream_mapping_table.widen_s2cr_implemented(s);
}

// ---- reset ----

void register_file_t::reset(dvm_waiter_if* dvm_waiter) {
    if (!implementation_)
        throw std::runtime_error("SMMU: the register file is reset before it is configured\n");
    // 1.
    if (context_banks_)
        context_banks_->reset_all();
    for (auto& operations : SMMU_CBn_ATS)
        for (uint64_t& address : operations)
            address = 0;
    // 2.
    if (!ses_) {
        // Preserving all 32 bits as 0 makes the secure control values written below have no
        // effect. Their draws are still taken, so the sequence stays the same with and without
        // security extensions.
        SMMU_sCR0.set_preserved(0xFFFFFFFF, 0);
        SMMU_sCR1.set_preserved(0xFFFFFFFF, 0);
    }
    // 3-4.
    uint32_t d = draw();
    // The masks leave bit 0 set, bits 1 to 7 clear and bits 10 to 19 and 21 random, before
    // preserved bits apply. Bit 8 is random only without security extensions.
    SMMU_CR0.set_value(((d & (ses_ ? 0x0FFFFC00u : 0x0FFFFD00u)) | 1u) & 0xF02FFDFFu);
    // No watcher installed by configure() covers bit 8, so the context banks are told of it
    // directly.
    if (context_banks_)
        context_banks_->set_stall_disable(true, (SMMU_CR0.value() >> 8) & 1u, stalld_all_banks_ns);
    // 5-6.
    d = draw();
    SMMU_sCR0.set_value(((d & (ses_ ? 0x3FFFF400u : 0x3FFFF500u)) | 1u) & 0xC02FFDFFu);
    if (context_banks_)
        context_banks_->set_stall_disable(false, (SMMU_sCR0.value() >> 8) & 1u, stalld_all_banks_s);
    // 7.
    d = draw();
    // Copies the implemented counts into their fields, so all groups and banks start out
    // non-secure: 0x20 groups and 8 banks give 0x2008 in the low half. Only bits 25 and 28 are
    // random.
    SMMU_sCR1.set_value((d & 0x12000000u) | (SMMU_IDR0 & 0x00FF0000u) | ((SMMU_IDR0 & 0xFFu) << 8) | (SMMU_IDR1 & 0xFFu));
    // 8.
    for (smmuv3::register_storage_t* far : {&SMMU_GFAR, &SMMU_SGFAR}) {
        const uint64_t v = draw();
        // Preserved bits keep their configured value and the rest take the draw, trimmed to the
        // valid address bits.
        far->set_silently(((v & ~far->preserved()) | far->preserved_value()) & kGFARValid);
    }
    // 9.
    SMMU_GFSR.store(draw());
    // The control registers were rewritten earlier with the enables in bits 2 and 5 clear, so
    // random fault status raises no interrupt unless an enable is preserved as 1.
    SMMU_SGFSR.store(draw());
    // 10.
    SMMU_GFSYNR2 = SMMU_SGFSYNR2 = 0;
    // 11.
    for (smmuv3::register_storage_t* syn : {&SMMU_GFSYNR0, &SMMU_SGFSYNR0, &SMMU_GFSYNR1, &SMMU_SGFSYNR1}) {
        const uint64_t v = draw();
        syn->set_silently((v & ~syn->preserved()) | syn->preserved_value());
    }
    // 12-13. Two draws go unused; the table goes on from its own generator, which configuration
    // seeded from this one.
    draw();
    draw();
    // The table keeps the configuration it was given, including any widened mask; only the count
    // of non-secure groups is refreshed.
    stream_mapping_table_t::configuration_t table = stream_mapping_table.configuration();
    table.nsnumsmrgo = non_secure_groups_;
    stream_mapping_table.reset(table);
    ats.reset();
    ssdr.reset();
    if (tlb_)
        tlb_->reset(dvm_waiter);
    // Comes last, so the implementation can adjust a register file that is otherwise fully reset.
    implementation_->reset_hook();
}

}  // namespace SMMU
