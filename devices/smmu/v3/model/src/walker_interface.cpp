/*
 * Runs one translation table walk by presenting a stream table entry (STE) and a context
 * descriptor (CD) to a table walker as if they were CPU translation registers. The adapter object
 * supplies register images, feature flags, the contiguous-bit decision and the descriptor reads,
 * which go through fetch_descriptor. run_table_walk builds the adapter, chooses views and format,
 * runs the walk and lets finish complete a good result. The adapter keeps the last tag and the
 * last nested descriptor between reads, so it serves a single walk.
 */
#include "smmuv3/walker_interface.h"

#include <iomanip>
#include <type_traits>

#include "smmu/output_size.h"
#include "smmu/page_table_identifier.h"
#include "smmuv3/model_support.h"

namespace smmuv3 {

namespace {
constexpr uint64_t bit(unsigned n) { return uint64_t(1) << n; }
// The mask is shifted in two steps so that a full 64-bit field works: for hi 63 and lo 0, bit(63)
// << 1 is 0, and subtracting 1 gives all ones, where one shift by 64 would be undefined. hi must
// not be below lo.
constexpr uint64_t field(uint64_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((bit(hi - lo) << 1) - 1); }

uint32_t ste_config(const uint64_t* ste) { return uint32_t(field(ste[0], 3, 1)); }

void binary64(std::ostream& os, uint64_t v) {
    os << "0b";
    for (int b = 63; b >= 0; --b) {
        os << ((v >> b) & 1);
        if (b && b % 8 == 0)
            os << "_";
    }
}
// The stream belongs to the caller, so its base and fill are put back; the width resets by itself
// after one output.
void hex64(std::ostream& os, uint64_t v) {
    const std::ios_base::fmtflags f = os.flags();
    const char fill = os.fill();
    os << "0x" << std::hex << std::setfill('0') << std::setw(16) << v;
    os.flags(f);
    os.fill(fill);
}

using namespace SMMU;
} // namespace

namespace v3_translation_table_walker {
// The walker's rule set for memory attributes is the adapter's own base.
class WalkerInterface final : public WalkRegisterInterfaceStage1,
                              public WalkRegisterInterfaceStage2,
                              public WalkRegisterInterfaceSecureSecureStage2,
                              public WalkRegisterInterfaceHyp,
                              public WalkRegisterInterfaceEL3,
                              public Stage2Unpredictable,
                              public WalkFeatures,
                              public MemoryAttributeImpDefPageWalkAttributes,
                              public smmuv3_MemoryAttributeImpDef,
                              public PageTableMemoryAccessor {
public:
    // The entry words are copied, but the request and the fault sink are held by reference and
    // must outlive the adapter. impdef and walk_attributes are pointed at this same object, so a
    // copied adapter would still call back into the first one.
    WalkerInterface(const walk_request_t& q, FaultInfo& faults) : q_(q), faults_(faults) {
        for (int i = 0; i < 8; ++i) {
            ste_[i] = q.ste[i];
            // A null context descriptor reads as zeros, so the stage-1 views can still be called
            // in a stage-2 walk.
            cd_[i] = q.cd ? q.cd[i] : 0;
        }
        const arch_walk_features_t& a = *q.features;
        s2_enc_ = oas_bits_to_encoding(q.s2_output_bits);
        ips_enc_ = oas_bits_to_encoding(q.ips_bits);
        fwb_copy_ = a.fwb && ((ste_[1] >> 25) & 1);
        bbml_ = a.bbml;
        // The 52-bit base form needs the 64-bit format, a 52-bit output size and the 64 KiB
        // granule. That granule is coded 1 in the TG0 and stage-2 fields but 3 in TG1, hence the
        // different value for ttbr1_52_.
        if (a.table_base_52bit) {
            const bool s2di64 = (ste_[2] >> 51) & 1, di64 = (cd_[0] >> 41) & 1;
            vttbr52_ = s2di64 && q.s2_output_bits == 52 && field(ste_[2], 47, 46) == 1;
            vsttbr52_ = s2di64 && q.s2_output_bits == 52 && field(ste_[4], 47, 46) == 1;
            ttbr0_52_ = di64 && q.ips_bits == 52 && field(cd_[0], 7, 6) == 1;
            ttbr1_52_ = di64 && q.ips_bits == 52 && field(cd_[0], 23, 22) == 3;
        }
        // Goes with the bit positions used in SCTLR(), which are not those of the CPU register;
        // the flag and that method must change together.
        sctlr_compact_layout = 1;
        per_range_walk_security = 1;
        impdef = static_cast<SMMU::MemoryAttributeImpDef*>(this);
        SMMU::WalkFeatures::walk_attributes = this;
        no_52bit_with_64k = a.no_52bit_with_64k;
        oas = a.oas;
        nesting = true;
        honour_ng = true;
        address_size_faults = true;
        walk_disable_hook = false;
        vmid16 = a.vmid16;
        hpd = a.hpd;
        xnx = a.xnx;
        capable_52bit = true;
        large_va_64k = a.large_va;
        minimum_ipa_size = (a.table_formats & 1) ? 40 : 0;
        txsz_out_of_range_is_fault = true;
        hw_access_flag = a.hw_access_flag;
        hw_dirty_state = a.hw_dirty_state;
        fetch_attribute_hook = false;
        fwb = fwb_copy_;
        small_tables = a.small_tables;
        sel2 = a.sel2 != 0;
        stage2_unpredictable = this;  // the reserved and disagreeing encodings fault; VTTBR low bits are ignored
        hpd32 = a.hpd;
        asid16_long32 = true;
        pxn_short = true;
        pxn_short_extension = true;
    }

    // tag_ is the one stored by the latest read(), so the policy judges the descriptor just
    // fetched. Without a policy the answer is 0.
    int descriptor_range_check(table_walk_t&, const address_ranges_t&, const memory_attributes_t&, uint64_t,
                               uint64_t) override {
        return q_.policy ? q_.policy->descriptor_range_check(tag_) : 0;
    }

    bool fwb_copy() const { return fwb_copy_; }
    uint32_t bbml() const { return bbml_; }
    const uint64_t* cd() const { return cd_; }
    const uint64_t* ste() const { return ste_; }

    // ---- stage-1 view ----
    uint64_t TCR() override {
        // Builds a TCR_EL1 image from the context descriptor, except that EPD0 and EPD1 come from
        // the request. The granules move from bits 7:6 to 15:14 and from 23:22 to 31:30. The
        // access flag and dirty state enables stand in opposite orders in the two layouts (CD bit
        // 43 goes to 39, bit 42 to 40), so they can't be copied as one field.
        const uint64_t c = cd_[0];
        if ((c >> 41) & 1)
            return field(c, 5, 0) | (uint64_t(q_.epd0) << 7) | (field(c, 13, 8) << 8) | (field(c, 7, 6) << 14) |
                   (field(c, 21, 16) << 16) | (uint64_t(q_.epd1) << 23) | (field(c, 29, 24) << 24) |
                   (field(c, 23, 22) << 30) | (uint64_t(ips_enc_ & 7) << 32) | bit(36) | (field(c, 39, 38) << 37) |
                   (field(c, 43, 43) << 39) | (field(c, 42, 42) << 40) | (field(cd_[1], 1, 1) << 41) |
                   (field(cd_[2], 1, 1) << 42);
        // In the 32-bit form bit 31 selects long descriptors, and bit 6 brings TTBCR2 into effect,
        // which carries the hierarchical permission disables.
        return field(c, 2, 0) | bit(6) | (uint64_t(q_.epd0) << 7) | (field(c, 13, 8) << 8) | (field(c, 18, 16) << 16) |
               (uint64_t(q_.epd1) << 23) | (field(c, 29, 24) << 24) | bit(31);
    }
    // Bits 51:4 of a base word, with 51:48 repeated in bits 5:2 in the 52-bit form.
    uint64_t table_base(uint64_t word, bool form52) const {
        uint64_t b = word & 0x000FFFFFFFFFFFF0ull;
        if (form52)
            b |= field(word, 51, 48) << 2;
        return b;
    }
    // The views that carry a VMID or an ASID above the base keep only its bits 47:4 there.
    uint64_t table_base_below_id(uint64_t word, bool form52) const {
        // In the 52-bit form the mask drops address bits 51:48 from the top, but their copy in
        // bits 5:2 survives: 0x000A123456780000 becomes 0x0000123456780028, and bits 63:48 are
        // free for the identifier.
        return table_base(word, form52) & 0x0000FFFFFFFFFFFFull;
    }
    uint64_t TTBR0() override { return (field(cd_[0], 63, 48) << 48) | table_base_below_id(cd_[1], ttbr0_52_); }
    uint64_t TTBR1() override { return (field(cd_[0], 63, 48) << 48) | table_base_below_id(cd_[2], ttbr1_52_); }
    bool ttb0_non_secure() override { return cd_[1] & 1; }
    bool ttb1_non_secure() override { return cd_[2] & 1; }
    uint64_t TTBCR2() override { return (field(cd_[1], 1, 1) << 9) | (field(cd_[2], 1, 1) << 10); }
    // Taken from the expected identifier and not from the STE, in the same way as in VTTBR(), so
    // the two agree.
    uint32_t VMID() override { return uint32_t(field(q_.expected, 36, 21)); }
    // CD bit 15 (byte order) lands in bit 4, the bit that read() tests in the control word of the
    // walk. CD bits 36 and 37, the WXN and UWXN controls, land in bits 9 and 10.
    uint64_t SCTLR() override {
        return bit(2) | (field(cd_[0], 35, 35) << 3) | (field(cd_[0], 15, 15) << 4) | (field(cd_[0], 36, 36) << 9) |
               (field(cd_[0], 37, 37) << 10);
    }
    uint32_t short_ASID() override { return 0; }
    bool uses_64bit_format() override { return (cd_[0] >> 41) & 1; }

    // ---- stage-2 view ----
    uint64_t VTCR() override {
        const uint64_t w2 = ste_[2];
        uint64_t v;
        // STE bits 47:38 have the same order in VTCR and move as one block to 15:6. The hardware
        // update enables in bits 56 and 55 have to cross over to 21 and 22.
        if ((w2 >> 51) & 1) {
            v = field(w2, 37, 32) | (field(w2, 47, 38) << 6) | (uint64_t(s2_enc_ & 7) << 16) | (field(w2, 56, 56) << 21) |
                (field(w2, 55, 55) << 22) | bit(31);
            if (!non_secure() && sel2)
                v |= (field(ste_[3], 0, 0) << 29) | (field(ste_[3], 1, 1) << 30);
        } else {
            // The 32-bit form has a four-bit signed size whose sign is repeated in bit 4, so
            // 0b1000 becomes 0b11000.
            v = field(w2, 35, 32) | (field(w2, 35, 35) << 4) | (field(w2, 45, 38) << 6);
        }
        return v;
    }
    uint64_t VTTBR() override {
        return (field(q_.expected, 36, 21) << 48) | table_base_below_id(ste_[3], vttbr52_);
    }
    uint64_t SCTLR_EL2() override {
        // read() takes the byte order of EL2 walks and of all stage-2 walks from bit 25 of this
        // image. With stage 2 configured (6 or 7) that bit comes from the STE; otherwise the CD
        // supplies it, together with WXN in bit 19.
        const uint32_t c = ste_config(ste_);
        if (c == 6 || c == 7)
            return field(ste_[2], 52, 52) << 25;
        return (field(cd_[0], 15, 15) << 25) | (field(cd_[0], 36, 36) << 19);
    }
    bool access_flag_faults_disabled() override { return (ste_[2] >> 53) & 1; }
    uint32_t stage2_control() override {
        return uint32_t((ste_config(ste_) > 5 ? 1 : 0) | (((ste_[2] >> 54) & 1) << 2));
    }
    uint32_t secure_VMID() override {
        const uint32_t c = ste_config(ste_);
        return (sel2 && (c == 6 || c == 7)) ? uint32_t(ste_[2] & 0xFFFF) : 0;
    }
    bool nested_uses_64bit_format() override {
        const uint32_t c = ste_config(ste_);
        return (c == 6 || c == 7) ? ((ste_[2] >> 51) & 1) : ((cd_[0] >> 41) & 1);
    }

    // ---- secure stage-2 view ----
    uint64_t VSTCR() override {
        return field(ste_[4], 39, 32) | (field(ste_[4], 47, 46) << 14) | (field(ste_[6], 0, 0) << 29) |
               (field(ste_[6], 1, 1) << 30) | bit(31);
    }
    // No VMID shares this register, so address bits 51:48 can stay in place, unlike in VTTBR().
    uint64_t VSTTBR() override { return table_base(ste_[6], vsttbr52_); }

    // ---- EL2 and EL3 views ----
    uint64_t single_range_tcr() const {
        // EL2 and EL3 control registers in this form describe one address range. Compared with
        // TCR(), the output size moves to 18:16, the update enables to 21 and 22 and the
        // hierarchical permission disable to 24. Bits 23 and 31 are fixed ones.
        const uint64_t c = cd_[0];
        return field(c, 5, 0) | (field(c, 13, 8) << 8) | (field(c, 7, 6) << 14) | (uint64_t(ips_enc_ & 7) << 16) |
               (field(c, 38, 38) << 20) | (field(c, 43, 43) << 21) | (field(c, 42, 42) << 22) | bit(23) |
               (field(cd_[1], 1, 1) << 24) | bit(31);
    }
    uint64_t TCR_EL2() override {
        if ((cd_[0] >> 41) & 1)
            return single_range_tcr();
        return field(cd_[0], 2, 0) | (field(cd_[0], 13, 8) << 8) | (field(cd_[1], 1, 1) << 24);
    }
    uint64_t TTBR0_EL2() override {
        return ((cd_[0] >> 41) & 1) ? table_base(cd_[1], ttbr0_52_) : (cd_[1] & 0x0000FFFFFFFFFFF0ull);
    }
    // The CD bit counts only for a secure stream with secure EL2; otherwise the walk is
    // non-secure. el3_view reads the bit without that test.
    bool walk_non_secure() override { return (!non_secure() && sel2) ? (cd_[1] & 1) : true; }
    uint64_t TCR_EL3() override { return single_range_tcr(); }
    uint64_t TTBR0_EL3() override { return table_base(cd_[1], ttbr0_52_); }
    bool EE() override { return (cd_[0] >> 15) & 1; }
    // The two views' "walk_non_secure" differ; the EL3 walk asks through this one.
    struct el3_view_t : WalkRegisterInterfaceEL3 {
        // Has no initial value; run_table_walk sets it before the walk starts.
        WalkerInterface* w;
        uint64_t TCR_EL3() override { return w->TCR_EL3(); }
        uint64_t TTBR0_EL3() override { return w->TTBR0_EL3(); }
        bool walk_non_secure() override { return w->cd_[1] & 1; }
        bool EE() override { return w->EE(); }
    } el3_view;

    // ---- walk attributes: the reserved SH encoding is non-shareable ----
    ACE::adomain_t shareability_for_reserved_sh() override { return ACE::NonShareable; }
    full_attr_t inner_type_for_cacheable_walk() override { return 0; }
    ACE::adomain_t shareability_for_shareable_walk() override { return ACE::NonShareable; }

    // ---- contiguous decision ----
    int contiguous_hint(table_walk_t& w, bool inconsistent, bool out_of_range, uint64_t mask, uint64_t* output,
                        uint32_t log2_size, bool oor) override {
        // Returns the log2 size to use for a contiguous entry, or 0 to drop the hint. Messages and
        // traces come first and do not depend on the outcome. A policy, if present, then decides
        // in every case; without one, a size or consistency problem gives 0. For sixteen 4 KiB
        // pages log2_size is 16, and 16 is returned if the checks pass.
        const bool any = inconsistent || out_of_range || oor;
        if (any && q_.commentary) {
            std::ostream& os = *q_.commentary;
            os << "Error in the use of the 'Contiguous' bit in a translation table descriptor:-\n" << "    ";
            SMMU::print(os, w) << "\n" << "    log2(size in bytes of contiguous region) = " << log2_size << "\n";
            if (out_of_range || oor)
                os << "The contiguous region would be larger than the input address size, as\n"
                   << "indicated by T0SZ/T1SZ (as appropriate) field.\n";
            if (inconsistent) {
                os << "The output address in the descriptor is inconsistent with it being part of\n"
                   << "a set of descriptors describing a contiguous region.\n"
                   << "The bits of the output address in the descriptor have to match those of the\n"
                   << "input address:-\n";
                os << "    Output address : ";
                binary64(os, *output);
                os << " : ";
                hex64(os, *output);
                os << "\n    Input address  : ";
                binary64(os, w.input_address);
                os << " : ";
                hex64(os, w.input_address);
                os << "\n    Mask           : ";
                binary64(os, mask);
                os << "\n"
                   << "The mask shows which bits should match for the descriptor to be consistent.\n"
                   << "The reason they have to match is that if the block of descriptors pointer to\n"
                   << "the same output address region then if the implementation obeyed the contig\n"
                   << "bit then those bits in Mask would come from the input address when forming the\n"
                   << "output address.  If the implementation didn't obey the contig bit then the bits\n"
                   << "would come from the output address in the descriptor.  For the output to be\n"
                   << "consistent then both have to give identical results and so the bits must match.\n";
            }
            if (bbml_ == 1)
                os << "NOTE that the contig bit is required to be ignored by this implementation due\n"
                   << "to SMMU_IDR3.BBML == bbml_l1_use_nT and so these error messages are for\n"
                   << "informational purposes only.\n";
            os.flush();
        }
        walk_trace_t& t = *q_.fetch->traces;
        const uint8_t stage_level = uint8_t((w.stage << 4) | (w.level & 0xF));
        if ((out_of_range || oor) && trace_event_is_active(t.contig_too_large))
            t.contig_too_large.fire(w.input_address, *output, stage_level, uint8_t(log2_size), uint8_t(w.regime),
                                    uint8_t(w.walk_format), uint32_t(w.vmid));
        if (inconsistent && trace_event_is_active(t.contig_inconsistent))
            t.contig_inconsistent.fire(w.input_address, *output, stage_level, uint8_t(log2_size), uint8_t(w.regime),
                                       uint8_t(w.walk_format), uint32_t(w.vmid), mask);
        // At BBML level 1 the hint is dropped without asking the policy, though the warnings above
        // have already gone out.
        if (bbml_ == 1)
            return 0;
        if (q_.policy)
            return q_.policy->contiguous_hint(tag_, inconsistent, out_of_range, log2_size);
        return any ? 0 : int(log2_size);
    }

    // ---- descriptor read ----
    int read(table_walk_t& w, uint32_t word, int32_t (&detail)[2], uint8_t* value, uint32_t, uint64_t pa) override {
        pv::TransactionAttributes a;
        // Table reads go out as privileged data accesses: bit 10 set, bit 12 clear.
        a.attributeWord = (word | bit(10)) & ~uint32_t(bit(12));
        if (q_.trans_id >> 63)
            a.attributeWord |= uint32_t(bit(18));
        a.masterId = 0xFFFFFFFFu;
        // Stage 2 and EL2 share the SCTLR_EL2 image and EL3 has its own bit. The remaining
        // regimes, el20 among them, use the control word.
        bool big_endian;
        if (w.regime == table_walk_t::el2 || w.stage == 2)
            big_endian = (SCTLR_EL2() >> 25) & 1;
        else if (w.regime == table_walk_t::el3)
            big_endian = EE();
        else
            big_endian = (w.control >> 4) & 1;
        walk_tag_source_t src;
        src.regime = w.regime;
        src.stage = uint32_t(w.stage);
        src.format64 = w.walk_format == 2;
        src.level = w.level;
        src.vmid = uint32_t(w.vmid);
        src.ttb1 = w.ttb1;
        src.non_secure = w.non_secure;
        src.secure_ipa_space = w.secure_ipa_space;
        src.secure_el2_present = w.secure_el2;
        src.nested = w.nested;
        src.owner_word = uint32_t(w.owner_word);
        // Kept as a member because descriptor_range_check and contiguous_hint pass the tag of the
        // latest read to the policy.
        tag_ = make_walk_access_tag(q_.trans_id, *q_.streamtag, src, big_endian);
        const bool ttb1 = w.nested && w.parent ? w.parent->ttb1 : w.ttb1;
        uint32_t pbha, hwu;
        if (w.stage == 2) {
            detail[1] = int32_t(q_.mpam_stage2);
            pbha = uint32_t(field(ste_[1], 55, 52));
            hwu = uint32_t(field(ste_[1], 11, 8));
        } else {
            detail[1] = int32_t(q_.mpam_stage1);
            pbha = uint32_t(ttb1 ? field(cd_[5], 7, 4) : field(cd_[5], 3, 0));
            // In a nested walk the stage-2 descriptor read just before can supply some of the PBHA
            // bits, chosen bit by bit by the STE enables. With CD bits 0b1100, stage-2 bits 0b0101
            // and enables 0b0011, the result is 0b1101.
            if (w.configuration == 1 && last_nested_valid_) {
                const uint32_t en = uint32_t(field(ste_[1], 11, 8)), nested = uint32_t(field(last_nested_, 62, 59));
                pbha = (pbha & ~en) | (nested & en);
            }
            const uint64_t base = ttb1 ? cd_[2] : cd_[1];
            // The four enables count only if bit 1 of the same word turns hierarchical permissions
            // off; finish applies the same rule.
            hwu = (base & 2) ? uint32_t(field(base, 63, 60)) : 0;
        }
        detail[0] = int32_t(pbha);
        walk_read_t r;
        r.granule = uint32_t(w.granule_kind);
        r.ttb1 = w.ttb1;
        r.regime = int32_t(w.regime);
        r.vmid = w.vmid;
        r.asid = w.asid;
        r.fwb = w.fwb;
        r.input_address = w.input_address;
        r.nested = w.nested;
        r.stage1_input = w.parent ? w.parent->input_address : ~uint64_t(0);
        r.hwu = hwu;
        const uint32_t d[2] = {uint32_t(detail[0]), uint32_t(detail[1])};
        uint8_t data[8];
        read_annotations_t ann;
        const pv::Tx_Result res = fetch_descriptor(*q_.fetch, r, tag_, a, pa, d, data, ann);
        int result = res.isOK() ? 1 : int(res.value());
        // fetch_descriptor can return OK for poisoned data, so poison is checked separately,
        // replaces the result with 2 and is reported to the fault sink.
        if (ann.poisoned) {
            result = 2;
            faults_.descriptor_read_annotated(w, a.attributeWord, detail[1], pa, &ann);
        }
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | data[i];
        // Remembers a good nested descriptor for the read that follows. A failed read or one that
        // is not nested clears it, so its bits are not carried on to a later table.
        if (result == 1 && w.nested) {
            last_nested_ = big_endian ? __builtin_bswap64(v) : v;
            last_nested_valid_ = true;
        } else {
            last_nested_valid_ = false;
        }
        // The walker gets the bytes in memory order; only last_nested_ was swapped. After a failed
        // read they are the 0xfa filler.
        for (int i = 0; i < 8; ++i)
            value[i] = data[i];
        return result;
    }

private:
    bool non_secure() const { return *q_.streamtag >> 63; }

    const walk_request_t& q_;
    FaultInfo& faults_;
    uint64_t ste_[8];
    uint64_t cd_[8];
    uint32_t s2_enc_ = 7, ips_enc_ = 7;
    bool fwb_copy_ = false;
    uint32_t bbml_ = 0;
    bool vttbr52_ = false, vsttbr52_ = false, ttbr0_52_ = false, ttbr1_52_ = false;
    structure_access_tag_t tag_;
    bool last_nested_valid_ = false;
    uint64_t last_nested_ = 0;
};
static_assert(std::is_base_of<smmuv3_MemoryAttributeImpDef, WalkerInterface>::value, "the rule set is a base");
} // namespace v3_translation_table_walker

using v3_translation_table_walker::WalkerInterface;

uint64_t expected_page_table_identifier(bool ns, bool ns_ipa, const uint64_t (&ste)[8], uint64_t cd0, bool el2,
                                        bool e2h, bool s2p, bool sel2, bool* strw_consulted) {
    SMMU::page_table_context_t c;
    c.non_secure = ns;
    // The configuration is shifted back to its place in bits 3:1 of the STE word, so a value of 5
    // is passed as 10.
    c.ste_config = ste_config(ste) << 1;
    c.strw = uint32_t(field(ste[1], 31, 30));
    c.s2vmid = uint16_t(ste[2] & 0xFFFF);
    c.asid = uint16_t(field(cd0, 63, 48));
    c.idr0_hyp = el2;
    c.idr0_s2p = s2p;
    c.s_idr1_sel2 = sel2;
    c.e2h = e2h;
    c.secure_stage2_ns_ipa = ns_ipa;
    return SMMU::identify_page_table(c, strw_consulted);
}

namespace {
bool walk64(SMMU::table_walk_t& w, const walk_request_t& q, uint32_t k, bool stage2_only, bool ns,
            const SMMU::walk_interfaces_t& itf, WalkerInterface& a, SMMU::FaultInfo& faults, SMMU::walk_log_t& log,
            SMMU::walk_result_t& result);
uint8_t finish(const walk_request_t& q, uint32_t k, bool stage2_only, WalkerInterface& a, SMMU::walk_result_t& result);
} // namespace

// Returns 0 as soon as the walk fails, with finish not run on the result, and 1 once finish has
// completed it.
uint8_t run_table_walk(const walk_request_t& q, SMMU::walk_result_t& result, SMMU::FaultInfo& faults,
                       SMMU::walk_log_t& log) {
    namespace id = SMMU::ptid;
    WalkerInterface a(q, faults);
    a.el3_view.w = &a;
    const uint32_t k = id::kind_of(q.expected);
    const bool stage2_only = k == id::stage2_only || k == id::s_ns_stage2_only || k == id::s_s_stage2_only;
    const bool ns = *q.streamtag >> 63;
    // A stage-2-only walk has to ask the STE: its context descriptor may be null, and the zeros
    // read in its place would select the 32-bit format.
    const bool format64 = stage2_only ? ((q.ste[2] >> 51) & 1) : ((a.cd()[0] >> 41) & 1);
    SMMU::table_walk_t w;
    w.owner_word = q.owner_word;
    SMMU::walk_interfaces_t itf;
    itf.features = &a;
    const uint32_t config = ste_config(q.ste);
    if (stage2_only) {
        itf.stage2 = &a;
        itf.hyp = &a;
        itf.secure_stage2 = (!ns && a.sel2) ? &a : nullptr;
        w.configuration = 2;
        w.fwb = a.fwb_copy();
    } else {
        itf.stage1 = &a;
        itf.stage2 = &a;
        // With configuration 7 the stage-1 walk is nested in stage 2, so it needs the stage-2
        // views and the FWB setting. In the other branch stage 2 takes no part and fwb is 0.
        if (config == 7) {
            itf.hyp = &a;
            itf.secure_stage2 = (!ns && a.sel2) ? &a : nullptr;
            w.configuration = 1;
            w.fwb = a.fwb_copy();
        } else {
            itf.hyp = (k == id::hyp || k == id::s_hyp) ? &a : nullptr;
            itf.el3 = k == id::el3 ? &a.el3_view : nullptr;
            w.configuration = 0;
            w.fwb = 0;
        }
    }
    if (!format64) {
        const uint32_t r32 = (k == id::hyp || k == id::s_hyp) ? SMMU::table_walk_t::el2 : SMMU::table_walk_t::el1;
        if (!w.walk_32bit_long_descriptor_table(faults, log, result, stage2_only ? 2 : 1, r32, ns, q.input, itf, a))
            return 0;
    } else if (!walk64(w, q, k, stage2_only, ns, itf, a, faults, log, result)) {
        return 0;
    }
    return finish(q, k, stage2_only, a, result);
}

namespace {
bool walk64(SMMU::table_walk_t& w, const walk_request_t& q, uint32_t k, bool stage2_only, bool ns,
            const SMMU::walk_interfaces_t& itf, WalkerInterface& a, SMMU::FaultInfo& faults, SMMU::walk_log_t& log,
            SMMU::walk_result_t& result) {
    namespace id = SMMU::ptid;
    uint32_t regime = SMMU::table_walk_t::el1;
    if (k == id::hyp || k == id::s_hyp) regime = SMMU::table_walk_t::el2;
    else if (k == id::hyp_asid || k == id::s_hyp_asid) regime = SMMU::table_walk_t::el20;
    else if (k == id::el3) regime = SMMU::table_walk_t::el3;
    // Type 3 needs both a secure stream and the s_s_stage2_only kind; the s_ns_stage2_only kind
    // stays type 2.
    const int type = stage2_only ? ((!ns && k == id::s_s_stage2_only) ? 3 : 2) : 1;
    return w.walk_64bit_format_table(faults, log, result, type, regime, ns, q.input, itf, a) != 0;
}

uint8_t finish(const walk_request_t& q, uint32_t k, bool stage2_only, WalkerInterface& a, SMMU::walk_result_t& result) {
    namespace id = SMMU::ptid;
    if (!stage2_only) {
        // Bits 6:3 of upper_attributes are the ones the enables govern, hence the shift by 3:
        // enables of 0b0101 give the mask 0x28. With bit 1 of the base word clear, both fields
        // become 0. The stage-2 branch uses the STE enables without such a condition.
        const uint64_t base = result.ttb1 ? a.cd()[2] : a.cd()[1];
        if (base & 2) {
            result.hwu_enables = uint8_t(field(base, 63, 60));
            result.upper_attributes &= uint8_t(result.hwu_enables << 3);
        } else {
            result.hwu_enables = 0;
            result.upper_attributes = 0;
        }
        if ((a.cd()[0] >> 47) & 1) {
            // The kind is taken from the identifier in the result and not from k, because the walk
            // can end with a global identifier where k is not global. Adding 1 keeps such entries
            // apart from those made with CD bit 47 clear.
            const uint32_t rk = id::kind_of(result.identifier);
            if (rk == id::ns_global || rk == id::s_global)
                result.identifier += 1;
            else if ((k == id::hyp_asid || k == id::s_hyp_asid) && (rk == id::hyp || rk == id::s_hyp))
                result.identifier += 1;
        }
    } else {
        result.hwu_enables = uint8_t(field(q.ste[1], 11, 8));
        result.upper_attributes &= uint8_t(result.hwu_enables << 3);
    }
    // At BBML level 0 the nT bit is not supported, so whatever the descriptor held is dropped.
    if (a.bbml() == 0)
        result.nt = 0;
    // This is given k, the kind that was asked for, and not the kind of the identifier adjusted
    // above.
    finalise_walk_result(k, result, a.cd()[0], a.cd()[3], a.fwb_copy(), static_cast<SMMU::MemoryAttributeImpDef&>(a));
    return 1;
}
} // namespace

} // namespace smmuv3
