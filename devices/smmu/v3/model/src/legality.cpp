/*
 * Judges stream table entries (STEs), context descriptors (CDs) and the stream table base
 * registers against what the ID registers say is implemented. The STE and CD checks read the raw
 * words of a cached entry, collect findings in a judge_t and store a verdict of 2 for illegal or 1
 * for legal, together with derived values such as the output size in bits. Once the valid bit is
 * seen set, a failed test does not end the check, so one pass can report several problems. The CD
 * check also reads the words of the STE that leads to it, so that entry has to be filled in first.
 * The stream table base check gives no verdict: it writes remarks to a stream and returns whether
 * it wrote any.
 */
#include "smmuv3/legality.h"

#include <iomanip>
#include <ostream>

#include "smmu/output_size.h"
#include "smmu/printers.h"
#include "smmu_registers.h"
#include "smmuv3/arch_model.h"
#include "smmuv3/model_support.h"
#include "smmuv3/print_flags.h"
#include "smmuv3/register_access.h"
#include "smmuv3/walker_interface.h"
#include "vqm/printers.h"

namespace smmuv3 {

using namespace v3;

namespace {

// Extracts the inclusive field hi:lo, so bits(0b1110, 3, 1) gives 7. A full 64-bit field takes the
// separate path because shifting a 64-bit value by 64 is undefined in C++.
uint64_t bits(uint64_t v, unsigned hi, unsigned lo) {
    const unsigned n = hi - lo + 1;
    return n >= 64 ? v >> lo : (v >> lo) & ((uint64_t(1) << n) - 1);
}
bool bit(uint64_t v, unsigned b) { return (v >> b) & 1; }

// Returns the stream so that callers can chain more text after the number. The leading :: picks
// the global helpers rather than anything in smmuv3.
std::ostream& hex64(std::ostream& os, uint64_t v) {
    return ::print_hex64(os, ::Hex64{v});
}

// Indexed by the TG0 and S2TG encoding. TG1 numbers its granules differently and has to be
// converted before it is used here.
const char* const kGranuleName[4] = {"tg_4KiB", "tg_64KiB", "tg_16KiB", "tg_reserved"};
const char* const kTtendianName[4] = {"ttendian_mixed", "ttendian_reserved", "ttendian_le", "ttendian_be"};
// Indexed by the three-bit OAS, IPS or PS encoding. The eighth entry keeps the reserved code 7
// inside the array.
const char* const kOasName[8] = {"oas_32bits", "oas_36bits", "oas_40bits", "oas_42bits",
                                 "oas_44bits", "oas_48bits", "oas_52bits", "<unknown>"};

// Collects the findings of one check: the mark never depends on the commentary.
struct judge_t {
    // A null os means that commentary is off. Code that writes through os directly has to test it
    // first, while say() and fail_with() do so themselves.
    explicit judge_t(smmuv3_arch_model_t& m) : os(m.commentary_wanted() ? &m.commentary() : nullptr) {}
    std::ostream* os;
    // Starts false and is only ever raised, so a later test that passes cannot undo an earlier
    // failure.
    bool illegal = false;
    void fail(const char* line) {
        illegal = true;
        say(line);
    }
    // Prints without touching the mark. It serves both for warnings and for the continuation lines
    // that follow a fail().
    void say(const char* line) {
        if (os)
            *os << line << std::endl;
    }
    // Takes a callable instead of a string so that costly text, such as a decoded register, is
    // built only when commentary is on. Nothing the verdict depends on may happen inside the
    // callable, since it may not run. The closing newline is added here.
    template <class F>
    void fail_with(F&& text) {
        illegal = true;
        if (os) {
            text(*os);
            *os << std::endl;
        }
    }
};

// Expects the TG0 encoding. The support bits in SMMU_IDR5 are ordered 4, 16, 64 KiB while the
// encoding runs 4, 64, 16 KiB, so codes 1 and 2 cross over to bits 6 and 5. The reserved code 3
// counts as unsupported.
bool granule_supported(uint64_t idr5, uint32_t tg) {
    switch (tg) {
    case 0: return bit(idr5, 4);
    case 1: return bit(idr5, 6);
    case 2: return bit(idr5, 5);
    default: return false;
    }
}

// Indexed by STE.STRW. Note the order: 1 is EL3 and 2 is EL2.
const char* const kStrwName[4] = {"strw_el1", "strw_el3", "strw_el2", "strw_reserved"};

// SMMU_IDR5 as the register printer shows it.
std::ostream& idr5_text(std::ostream& os, uint64_t idr5) {
    return print_register(os, v3::table().rows[kSMMU_IDR5], idr5, current_print_flags());
}

// A stage-2 granule and starting level, for the Non-secure (S2*) or Secure (S_S2*) fields.
void check_stage2_granule(judge_t& j, const char* name, const char* reserved, const char* prefix, uint64_t idr0,
                          uint64_t idr3, uint64_t idr5, uint32_t minor, uint32_t oas, uint32_t tg, uint32_t sl0,
                          uint32_t t0sz) {
    // A reserved or unsupported granule ends the check here, because the starting level can only
    // be judged against a known granule.
    if (tg == 3) {
        j.fail(reserved);
        return;
    }
    if (!granule_supported(idr5, tg)) {
        j.fail_with([&](std::ostream& os) {
            os << "Illegal STE: Vexa64: Use of unsupported granule size:-\n                  " << name << " = "
               << kGranuleName[tg] << "\n                  ";
            idr5_text(os, idr5);
        });
        return;
    }
    const uint32_t small_tables = bit(idr3, 9) ? 0x100u : 0u;
    // The callee gets the stream pointer, null when commentary is off, along with the prefix for
    // its messages. Only the mark is left to set here.
    if (!check_stage2_start_level(tg, sl0, oas, t0sz, bit(idr0, 2), minor != 0, small_tables, prefix, j.os))
        j.illegal = true;
}

// Any address bit at or above the table-base width set.
bool beyond_width(uint64_t address, uint32_t width) { return width < 64 && (address >> width) != 0; }

// Checks a stage 2 table base against the effective output size in bits. The granule matters only
// at 52 bits, so callers with 32-bit tables, whose size is 40, may pass whatever the field holds.
void check_s2ttb_range(judge_t& j, uint32_t effective, uint64_t address, uint32_t granule, const char* name) {
    // 52 bits are usable only with the 64 KiB granule (code 1); other granules stop at 48. Smaller
    // sizes apply as they are: with 44, a base that has bit 44 set is refused.
    const uint32_t width = effective == 52 ? (granule == 1 ? 52 : 48) : effective < 48 ? effective : 48;
    if (!beyond_width(address, width) && !(effective == 0 && address != 0))
        return;
    j.fail_with([&](std::ostream& os) {
        os << "Illegal STE: " << name << " is outside of the allowed range.\n"
           << "             The effective Physical Address Size is " << effective << "\n"
           << "             The max width of S2TTB is " << width;
    });
}

} // namespace

// Judges one STE and fills in legality, s1cdmax, s2_output_bits and vms_needed. ns is the security
// state of the stream and selects which ID registers and which rules apply. The entry is not
// purely an input: an out-of-range S1ContextPtr may be truncated in place.
void check_ste_legality(smmuv3_arch_model_t& m, bool ns, uint64_t streamtag, ste_cc_t::entry_t& e) {
    // Points into the entry itself, not at a copy, so a write through w changes what later readers
    // of e.ste see.
    uint64_t* w = e.ste;
    v3_register_file_t& r = m.registers();
    const uint64_t idr0 = r.get(kSMMU_IDR0), idr1 = r.get(kSMMU_IDR1), idr3 = r.get(kSMMU_IDR3),
                   idr5 = r.get(kSMMU_IDR5), s_idr0 = r.get(kSMMU_S_IDR0), s_idr1 = r.get(kSMMU_S_IDR1);
    // The minor architecture revision, where 0 stands for SMMUv3.0. Several rules and messages
    // below depend on it.
    const uint32_t minor = uint32_t(r.get(kSMMU_AIDR) & 0xF);
    const uint32_t oas = SMMU::oas_encoding_to_bits(uint32_t(idr5 & 7));
    const uint64_t oas_mask = m.fetch_address_mask(), ias_mask = m.ipa_address_mask();
    const bool sel2 = bit(s_idr1, 29);
    judge_t j(m);
    const uint32_t ssidsize = uint32_t(bits(idr1, 10, 6));
    const uint32_t s1cdmax = uint32_t(bits(w[0], 63, 59));
    // With SSIDSIZE 0 there are no substreams, so the stored value is forced to 0 whatever the STE
    // says. The tests below use the raw field and check ssidsize themselves.
    e.s1cdmax = ssidsize ? s1cdmax : 0;
    // These defaults are set before the first test so that an entry that is invalid or does not
    // use stage 2 still leaves with defined values.
    e.s2_output_bits = oas;
    e.vms_needed = false;
    // Selects how much is checked. 0 runs no field checks, and 1 to 3 are only remarked on, so all
    // four come out legal. 4 is bypass, 5 is stage 1 only, 6 is stage 2 only and 7 is both; these
    // go through the field checks.
    const uint32_t config = uint32_t(bits(w[0], 3, 1));
    // With V clear the other fields mean nothing, so no further field is judged.
    if (!bit(w[0], 0)) {
        j.say("Illegal STE:  STE.V == 0");
        j.illegal = true;
    } else if (config == 0) {
    } else if (config < 4) {
        if (j.os)
            *j.os << "Reserved encoding in STE: Config = " << config << std::endl;
    } else {
        bool s1 = config & 1, s2 = config & 2;
        if (config == 4) {
            s1 = s2 = false;
        } else {
            if (s1 && !bit(idr0, 1))
                j.fail("Illegal STE: SMMU_IDR0.S1P == 0 && ste.Config[0] == 1 (no stage 1 present)");
            if (s2 && !bit(idr0, 0))
                j.fail("Illegal STE: SMMU_IDR0.S2P == 0 && ste.Config[1] == 1 (no stage 2 present)");
            // A Secure stream may use stage 2 only when SMMU_S_IDR1.SEL2 is set. The revision
            // changes just the wording, as both branches fail the entry.
            if (bit(idr0, 0) && !ns && s2 && !sel2) {
                if (minor < 2)
                    j.fail("Illegal STE: SMMU_IDR0.S2P == 1 && ssd-s && Config[1] == 1 (no stage 2 on secure-side)");
                else {
                    j.fail("Illegal STE: SMMU_IDR0.S2P == 1 && ssd-s && Config[1] == 1 and Secure Virtualisation");
                    j.say("not supported (SMMU_S_IDR1.SEL2 == 0)");
                }
            }
        }
        // Formats 1 and 2 are the two-level CD tables, which need SMMU_IDR0.CD2L. Format 0 is
        // linear and passes. The test also needs a non-zero S1CDMax, since a single CD involves no
        // table layout.
        const uint32_t s1fmt = uint32_t(bits(w[0], 5, 4));
        if (ssidsize && s1cdmax && s1 && !bit(idr0, 19) && (s1fmt == 1 || s1fmt == 2))
            j.fail("Illegal STE: SMMU_IDR0.SSIDSIZE != 0 && Config[0] == 1 && SMMU_IDR0.CD2L == 0 && CDMax != 0 && "
                   "S1Fmt != 0 (SubStreams supported, Stage 1 translating, but CD two-level tables not supported "
                   "but requested.)");
        // EATS is looked at only for a Non-secure stream with at least one translating stage, on
        // an implementation that supports ATS. In other cases its value has no effect on the
        // verdict.
        const uint32_t eats = uint32_t(bits(w[1], 29, 28));
        const bool s2s = bit(w[2], 57);
        if (bit(idr0, 10) && ns && (config & 3)) {
            if (eats == 2) {
                // Stage 1 only ATS hands out addresses that still need stage 2, so both stages
                // have to be configured.
                if (config != 7) {
                    j.fail("Illegal STE: Attempt to use stage 1 only ATS when the STE is not configured");
                    j.say("for two stages of translation.");
                }
                if (s2s)
                    j.fail("Illegal STE: Attempt to use stage 1 only ATS where the stage 2 is configured to stall");
                // This ID bit has a negative sense: when set, stage 1 only ATS is not available.
                if (bit(idr0, 11)) {
                    j.fail("Illegal STE: Attempt to use stage 1 only ATS but the implementation does not support");
                    j.say("stage 1 only ATS as indicated by SMMU_IDR0.NS1ATS");
                }
                // A warning only. The entry stays legal because the control bit lies in a register
                // and not in the STE.
                if (!bit(r.get(kSMMU_CR0), 4)) {
                    j.say("Warning STE:  Attempt to use stage 1 only ATS but SMMU_CR0.ATSCHK == 0");
                    j.say("The effective value of EATS is 00.");
                }
            } else if (eats == 3) {
                j.say("Reserved encoding used in EATS field, behaves as 'deny ATS' (encoding 0)");
            } else if (eats == 1) {
                if (s2 && s2s)
                    j.fail("Illegal STE: Attempt to use ATS where the stage 2 is configured to stall");
                else if (!s2 && s2s && minor == 0 && m.take_s2s_warning()) {
                    // This text goes to the warning stream and not to the commentary, so it does
                    // not depend on commentary being wanted, and it leaves the mark alone.
                    // take_s2s_warning() stands last in the condition, so it is asked only once
                    // all the other circumstances apply.
                    SMMU::streams_if* st = m.streams();
                    if (st && st->warning_stream_active()) {
                        std::ostream& os = st->warning_stream();
                        os << "The STE may be illegal on some SMMUv3.0 implementations as:-\n"
                           << "   * ATS is supported,\n   * the stream is non-secure\n"
                           << "   * we are translating stage 1 only (STE.Config = 0b" << bit(config, 2)
                           << bit(config, 1) << bit(config, 0) << ")\n"
                           << "   * STE.EATS == 0b01 (all stages)\n   * STE.S2S == 1\n"
                           << "It is CONSTRAINED UNPREDICTABLE if STE.S2S == 1 makes the STE ILLEGAL even\n"
                           << "though stage 2 is not used.\n"
                           << "The model will ignore S2S but some implementations may not so you are\n"
                           << "recommended to set S2S to 0.\nThe model will only show this warning once.\n    ";
                        SMMU::print_streamtag(streamtag, os) << "\n    ";
                        e.print(os) << "\n" << std::endl;
                    }
                }
            }
        }
        // STRW is judged only for stage 1 only configurations. A Non-secure stream also needs
        // SMMU_IDR0.Hyp, as without it there is no other world to choose.
        const uint32_t strw = uint32_t(bits(w[1], 31, 30));
        bool world_not_el1 = false;
        if (bit(idr0, 1) && (!ns || bit(idr0, 9)) && !s2 && s1) {
            // Non-secure streams may not name EL3 (1) or the reserved code (3). For Secure streams
            // the limit depends on SEL2: with it only 3 is refused, without it 2 is refused as
            // well.
            if (ns && (strw == 1 || strw == 3)) {
                j.fail("Illegal STE: STRW illegal as:-");
                j.say("         ssd-ns and (STE.STRW == EL3 || STE.STRW == RESERVED) && SMMU_IDR0.Hyp == 1");
            } else if (!ns && (sel2 ? strw == 3 : strw >= 2)) {
                j.fail("Illegal STE: STRW illegal as:-");
                j.say("         ssd-s and (STE.STRW >= 2)");
            }
            // Kept for the VMID test further down, which skips Non-secure streams outside the EL1
            // world. It stays false whenever STRW was not examined.
            world_not_el1 = ns && strw != 0;
        }
        const bool s1stalld = bit(w[1], 27);
        if (s1 && s1stalld) {
            const uint64_t flags = current_print_flags();
            // Starts a new line, indents it and decodes one register. The registers are read when
            // the text is built, so this costs nothing with commentary off.
            auto decoded = [&](std::ostream& os, std::size_t row, int indent) {
                print_register(os << "\n" << std::string(std::size_t(indent), ' '), v3::table().rows[row],
                               r.get(row), flags);
            };
            // S1STALLD is acceptable only where STALL_MODEL is 0, meaning both models exist and
            // there is something to configure. Each security state is judged by its own ID
            // register.
            if (ns && bits(idr0, 25, 24) != 0)
                j.fail_with([&](std::ostream& os) {
                    os << "Illegal STE: SMMU_IDR0.STALL_MODEL != 0 && S1STALLD == 1 && Config[0] == 1 (stall mode "
                          "is not configurable)";
                    // A Secure side that could stall: SMMU_S_CR0.NSSTALLD is what takes it away.
                    const bool nsstalld = bit(r.get(kSMMU_S_CR0), 9) || bit(r.get(kSMMU_S_CR0ACK), 9);
                    if (bit(s_idr1, 31) && bits(s_idr0, 25, 24) == 0 && nsstalld) {
                        static const char* const kModel[4] = {"stallmodel_stall_and_terminate",
                                                              "stallmodel_terminate_only", "stallmodel_stall_only",
                                                              "stallmodel_reserved"};
                        os << "\n             The Secure SMMU_S_IDR0.STALL_MODEL is 0 (stall and terminate supported."
                           << "\n             However, SMMU_S_CR0.NSSTALLD is true making the non-secure"
                           << "\n                    SMMU_IDR0.STALL_MODEL = " << kModel[bits(idr0, 25, 24)];
                        for (std::size_t row : {kSMMU_IDR0, kSMMU_S_IDR0, kSMMU_S_CR0, kSMMU_S_CR0ACK})
                            decoded(os, row, 20);
                    }
                });
            else if (!ns && bits(s_idr0, 25, 24) != 0)
                j.fail_with([&](std::ostream& os) {
                    os << "Illegal STE: SMMU_S_IDR0.STALL_MODEL != 0 && S1STALLD == 1 && Config[0] == 1 (stall mode "
                          "is not configurable)";
                    decoded(os, kSMMU_S_IDR0, 13);
                });
        }
        if (s1) {
            // The STE may not ask for more substream bits than exist: with SSIDSIZE 5, an S1CDMax
            // of 6 is refused.
            if (ssidsize && s1cdmax > ssidsize)
                j.fail("Illegal STE: SMMU_IDR1.SSIDSIZE != 0 && STE.S1CDMax > SMMU_IDR1.SSIDSIZE");
            const uint64_t ptr = w[0] & 0x000FFFFFFFFFFFC0ull;
            // With stage 2 enabled the context pointer is an intermediate address and is bounded
            // by the input size of stage 2. Otherwise it is a physical address bounded by the
            // output size.
            const uint64_t limit = s2 ? ias_mask : oas_mask;
            if (ptr > limit) {
                // The architecture leaves the outcome for an oversized pointer to the
                // implementation, so a model feature selects it. In the two tables below, i makes
                // the STE illegal, t truncates the pointer and u leaves it unremarked.
                const uint32_t choice = r.features().imp_def_S1ContextPtr_out_of_range;
                static const char kWith[6] = {'i', 't', 'i', 't', 'u', 'u'};   // with stage 2
                static const char kWithout[6] = {'i', 'i', 't', 't', 't', 'i'};  // without
                // Choice 1, for example, truncates when stage 2 is on and makes the STE illegal
                // when it is off. A choice above 5 is handled as u, which also keeps the index
                // inside the tables.
                const char what = choice > 5 ? 'u' : (s2 ? kWith[choice] : kWithout[choice]);
                const char* name = s2 ? "IAS" : "OAS";
                if (what != 'u') {
                    // The mark or the truncation is applied before the test for commentary, so
                    // behaviour is the same with and without it. Truncating rewrites the pointer
                    // bits of word 0 and keeps its other fields.
                    if (what == 'i')
                        j.illegal = true;
                    else
                        w[0] = (w[0] & ~0x000FFFFFFFFFFFC0ull) | (ptr & limit);
                    if (j.os) {
                        *j.os << (what == 'i' ? "Illegal STE: IMP DEF checking of S1ContextPtr > "
                                              : "Warning STE: IMP DEF checking of S1ContextPtr > ")
                              << name << (what == 'i' ? " means C_BAD_STE" : " means S1ContextPtr is truncated")
                              << "\n             S1ContextPtr = ";
                        hex64(*j.os, ptr) << "\n             " << name << "          = ";
                        hex64(*j.os, limit) << std::endl;
                    }
                }
            }
        }
        if (s2) {
            // Model 1 can only terminate and model 2 can only stall, so S2S has to agree with
            // them. Model 0 offers both and accepts either value.
            const uint32_t model = uint32_t(bits(ns ? idr0 : s_idr0, 25, 24));
            if (model == 1 && s2s) {
                j.fail("Illegal STE: SMMU_s_IDR0.STALL_MODEL indicates only the terminate model is supported");
                j.say("             but S2S asks for the stall model to be used.");
            } else if (model == 2 && !s2s) {
                j.fail("Illegal STE: SMMU_s_IDR0.STALL_MODEL indicates only the stall model is supported");
                j.say("             but S2S asks for the terminate model to be used.");
            }
            const bool di64 = bit(w[2], 51);
            const uint32_t tg = uint32_t(bits(w[2], 47, 46));
            if (di64) {
                if (!bit(idr0, 3))
                    j.fail("Illegal STE: TTF[1] reports that Vexa64 is not supported, but STE.S2DI64 is 1");
                else {
                    // The ordinary stage 2 fields are checked for Secure streams too. The Secure
                    // set in word 4 is an additional check and does not replace this one.
                    check_stage2_granule(j, "S2TG", "Illegal STE: Vexa64: Use of reserved encoding for S2TG",
                                         "Illegal STE:", idr0, idr3, idr5, minor, oas, tg, uint32_t(bits(w[2], 39, 38)),
                                         uint32_t(bits(w[2], 37, 32)));
                    // A Secure stream with Secure stage 2 walks with its own granule and size.
                    if (!ns && sel2)
                        check_stage2_granule(j, "S_S2TG", "Illegal STE: Vexa64: Use of reserved encoding for S_S2TG",
                                             "Illegal STE (Secure-Secure Stage 2):", idr0, idr3, idr5, minor, oas,
                                             uint32_t(bits(w[4], 47, 46)), uint32_t(bits(w[4], 39, 38)),
                                             uint32_t(bits(w[4], 37, 32)));
                }
            } else {
                const uint32_t sl0 = uint32_t(bits(w[2], 39, 38));
                // Sign-extends a four-bit field: flipping bit 3 and subtracting 8 maps 0b1110 to 6
                // - 8 = -2 and 0b0011 to 11 - 8 = 3.
                const int32_t t0sz = int32_t(bits(w[2], 35, 32) ^ 8) - 8;
                // The starting level limits the input size. S2SL0 of 0 accepts S2T0SZ from -2 to
                // 7, S2SL0 of 1 accepts -8 to 1, and higher levels do not exist for the 32-bit
                // format.
                if (sl0 >= 2)
                    j.fail("Illegal STE: S2SL0 > 1 is illegal for Vexa32");
                else if ((sl0 == 0 && t0sz < -2) || (sl0 == 1 && t0sz > 1))
                    j.fail_with([&](std::ostream& os) {
                        os << "Illegal STE: Vexa32: S2SL0 (" << sl0 << ") and S2T0SZ (" << t0sz
                           << ") inconsistent with the legal expression:-\n"
                           << "                 ! (S2SL0 == 0 && S2T0SZ < -2\n"
                           << "                    || S2SL0 == 1 && S2T0SZ > 1)";
                    });
                if (!ns && sel2)
                    j.fail("Illegal STE: No support for secure stage2 in Vexa32");
                if (!bit(idr0, 2)) {
                    j.fail("Illegal STE: Vexa32 asked for but not supported by implementation:-");
                    j.say("             S2DI64 == 0 && SMMU_IDR0.TTF[0] == 0");
                }
                if (bit(w[2], 55) || bit(w[2], 56))
                    j.fail("Illegal STE: Vexa32 trying to use S2HA or S2HD");
            }
            const bool s2hd = bit(w[2], 55), s2ha = bit(w[2], 56);
            const uint32_t httu = uint32_t(bits(idr0, 7, 6));
            if (s2ha && httu == 0)
                j.fail("Illegal STE: Trying to enable S2HA when the implementation does not support it.");
            if (s2hd && httu != 2)
                j.fail("Illegal STE: Trying to enable S2HD when the implementation does not support it.");
            // Only remarked on: dirty state without the access flag is a reserved combination, but
            // it does not make the entry illegal by itself.
            if (s2hd && !s2ha)
                j.say("Reserved encoding in STE: S2HD == 1 && S2HA == 0");
            // The fixed output size of the 32-bit table format. S2PS is read only for 64-bit
            // tables.
            uint32_t effective = 40;
            if (di64) {
                const uint32_t ps = uint32_t(bits(w[2], 50, 48));
                const uint32_t size = SMMU::oas_encoding_to_bits(ps);
                // Takes the smaller of S2PS and the OAS, and the OAS when S2PS is reserved and
                // decodes to 0. An S2PS of 48 bits on a 44-bit implementation gives 44. Neither
                // case is illegal; the commentary just reports the substitution.
                effective = size && size < oas ? size : oas;
                if ((!size || size > oas) && j.os) {
                    if (!size)
                        *j.os << "Reserved value in STE: S2PS (" << ps;
                    else
                        *j.os << "Too high value in STE: S2PS (" << kOasName[ps];
                    *j.os << ") > SMMU_IDR5.OAS (" << kOasName[idr5 & 7] << ")\n"
                          << "                       The effective value used is OAS." << std::endl;
                }
            }
            // Replaces the default of the full OAS set at the start. The base checks that follow
            // use the same value.
            e.s2_output_bits = effective;
            check_s2ttb_range(j, effective, w[3] & 0x000FFFFFFFFFFFF0ull, tg, "S2TTB");
            // The Secure table base in word 6 is judged with its own granule from word 4, but it
            // shares the effective size derived from S2PS.
            if (!ns && sel2)
                check_s2ttb_range(j, effective, w[6] & 0x000FFFFFFFFFFFF0ull, uint32_t(bits(w[4], 47, 46)), "S_S2TTB");
            const uint32_t ttendian = uint32_t(bits(idr0, 22, 21));
            const bool s2endi = bit(w[2], 52);
            // TTENDIAN 0 accepts both byte orders, 2 only little-endian and 3 only big-endian. The
            // reserved value 1 matches neither exception and therefore fails with either setting.
            if (ttendian != 0 && !(ttendian == 2 && !s2endi) && !(ttendian == 3 && s2endi))
                j.fail_with([&](std::ostream& os) {
                    os << "Illegal STE: SMMU_IDR0.TTENDIAN = " << kTtendianName[ttendian] << " but "
                       << " STE.S2ENDI = " << (s2endi ? "endi_be" : "endi_le");
                });
            // The S2FWB bit counts only where SMMU_IDR3 reports the feature; without it the bit is
            // ignored and not refused.
            if (!di64 && bit(idr3, 8) && bit(w[1], 25)) {
                j.fail("Illegal STE: Vexa32 used for stage 2 but with S2FWB that is only");
                j.say("             supported on Vexa64.");
            }
        }
        const uint64_t s2vmid = bits(w[2], 15, 0);
        // Without 16-bit VMID support the tag has to fit in 8 bits, so 255 passes and 256 fails,
        // but only if the stream uses the tag. For Non-secure streams that excludes bypass and the
        // worlds outside EL1. For Secure streams it requires an enabled stage 2 and SEL2.
        if (bit(idr0, 0) && !bit(idr0, 18) && s2vmid > 255 &&
            ((ns && config != 4 && !world_not_el1) || (!ns && (config == 6 || config == 7) && sel2)))
            j.fail_with([&](std::ostream& os) {
                os << "Illegal STE:  Only 8 bit VMIDs are supported according to\n"
                   << "              SMMU_IDR0, but STE.S2VMID is vmid:" << s2vmid;
                if (!ns)
                    os << "\n              for a Secure stage 1 + stage 2 translation or\n"
                       << "              stage 2 only translation.";
            });
        // Everything about the VMS depends on MPAM support. Without it vms_needed keeps the false
        // it was given at the start.
        if (bit(idr3, 7)) {
            const uint64_t partid_max = r.get(ns ? kSMMU_MPAMIDR : kSMMU_S_MPAMIDR) & 0xFFFF;
            const bool s1mpam = bit(w[1], 26);
            // The VMS is needed only when stage 1 controls MPAM under an active stage 2 and there
            // is more than one PARTID for the security state of the stream.
            e.vms_needed = s1mpam && s1 && s2 && partid_max != 0;
            if (j.os) {
                // When no VMS is needed, the chain names the first reason that applies, stage 2
                // before stage 1 before PARTID_MAX. Reaching the last text therefore means that
                // S1MPAM is clear.
                if (e.vms_needed)
                    j.say("VMS is needed as S1MPAM is set and stage 1 and stage 2 are set to translate.");
                else
                    *j.os << "VMS is not needed as "
                          << (!s2 ? "stage 2 is not set to translate."
                              : !s1 ? "stage 1 is not set to translate."
                              : partid_max == 0 ? (ns ? "SMMU_MPAMIDR.PARTID_MAX == 0" : "SMMU_S_MPAMIDR.PARTID_MAX == 0")
                                                : "S1MPAM prevents stage 1 controlling MPAM.")
                          << std::endl;
            }
            const uint64_t vmsptr = w[5] & 0x000FFFFFFFFFF000ull;
            // A stray VMSPtr does no harm while the VMS is unused, so its range is judged only
            // when it will be needed.
            if (e.vms_needed && vmsptr > oas_mask)
                j.fail_with([&](std::ostream& os) {
                    os << "Illegal STE:  VMSPtr is > OAS\n              VMSPtr = ";
                    idr5_text(hex64(os, vmsptr) << "\n              ", idr5);
                });
        }
    }
    // Set on every path, including an invalid entry, so a judged entry holds either 1 or 2
    // afterwards.
    e.legality = j.illegal ? 2 : 1;
    if (j.os)
        SMMU::print_entry_id(e.id(), *j.os) << (j.illegal ? " STE is ILLEGAL" : " STE is legal") << std::endl;
}

// Packs two answers into one number: bit 8 says that the translations are tagged with an ASID, bit
// 0 that the StreamWorld selected the regime. A result of 0x101 means both. Callers have to
// separate the parts before testing either.
uint32_t pti_is_asid_tagged(bool non_secure, const uint64_t (&ste)[8], uint64_t cd0, bool el2, bool e2h, bool s2p,
                            bool sel2) {
    bool by_world = false;
    const uint64_t id = expected_page_table_identifier(non_secure, non_secure, ste, cd0, el2, e2h, s2p, sel2, &by_world);
    const uint32_t code = uint32_t(id & 0x1F);
    const bool tagged = code == 3 || code == 8 || code == 12 || code == 18;
    return (tagged ? 0x100u : 0u) | (by_world ? 1u : 0u);
}

// Judges one CD in the light of its STE, which is only read. Besides legality it stores the regime
// (strw, e2h), which tables are unused (epd0, epd1) and the effective output size. For a CD with V
// clear, only ips_bits and legality are written.
void check_cd_legality(smmuv3_arch_model_t& m, bool ns, const ste_cc_t::entry_t& ste, cd_cc_t::entry_t& e) {
    const uint64_t* c = e.cd;
    const uint64_t* s = ste.ste;
    v3_register_file_t& r = m.registers();
    const uint64_t idr0 = r.get(kSMMU_IDR0), idr5 = r.get(kSMMU_IDR5), s_idr0 = r.get(kSMMU_S_IDR0);
    const uint32_t oas = SMMU::oas_encoding_to_bits(uint32_t(idr5 & 7));
    const uint32_t minor = uint32_t(r.get(kSMMU_AIDR) & 0xF);
    const bool sel2 = bit(r.get(kSMMU_S_IDR1), 29);
    judge_t j(m);
    // The default for a CD that is invalid or has both table walks disabled.
    e.ips_bits = oas;
    if (!bit(c[0], 31)) {
        j.fail("Illegal CD: CD.V == 0");
    } else {
        const bool cd_s = bit(c[0], 44), cd_a = bit(c[0], 46);
        // The STE has the last word on stalling: S1STALLD set there forbids CD.S here.
        if (bit(s[1], 27) && cd_s)
            j.fail("Illegal CD: Tried to select Stall model when the STE.STALLD forbade it.");
        if (bit(idr0, 26) && !cd_a) {
            j.fail("Illegal CD: Tried to configure not aborting faulting transactions (CD.A == 0) but");
            j.say("            SMMU_IDR0.TERM_MODEL says that all transactions return an abort");
            j.say("            upstream.");
        }
        // Model 1 requires CD.S to be 0 and model 2 requires it to be 1. The reserved model 3
        // appears in both tests below, so it fails with either setting.
        const uint32_t model = uint32_t(bits(ns ? idr0 : s_idr0, 25, 24));
        if ((model == 1 || model == 3) && cd_s) {
            j.fail("Illegal CD: Tried to configure stalling faulting transactions (CD.S == 1) but");
            j.say("            only the terminate model is supported by SMMU_s_IDR0.STALL_MODEL");
        }
        if ((model == 2 || model == 3) && !cd_s) {
            j.fail("Illegal CD: Tried to configure terminating faulting transactions (CD.S == 0) but");
            j.say("            only the stall model is supported by SMMU_s_IDR0.STALL_MODEL");
        }
        // The regime: does the StreamWorld select it, and does it tag with an ASID?
        uint64_t ste_copy[8];
        // pti_is_asid_tagged() takes a reference to an array of exactly eight words, which the
        // pointer s cannot bind to, hence the copy.
        for (int i = 0; i < 8; ++i)
            ste_copy[i] = s[i];
        const bool e2h = bit(r.get(ns ? kSMMU_CR2 : kSMMU_S_CR2), 0);
        const uint32_t tagging = pti_is_asid_tagged(ns, ste_copy, c[0], bit(idr0, 9), e2h, bit(idr0, 0), sel2);
        // Undoes the packing: the low byte says whether the StreamWorld chose the regime, bit 8
        // whether an ASID tags it.
        const bool by_world = (tagging & 0xFF) != 0;
        const bool asid_tagged = (tagging >> 8) & 1;
        const uint32_t strw = uint32_t(bits(s[1], 31, 30));
        bool ttb0_unused, ttb1_unused;
        if (by_world) {
            e.strw = strw;
            e.e2h = e2h;
            // EL3 and EL2 without E2H have one table; otherwise EPD0/EPD1 still say which
            // table is walked.
            const bool single = strw == 1 || (strw == 2 && !e2h);
            // In a single-table regime TTB1 is unused whatever EPD1 says, and TTB0 is used even if
            // EPD0 is set. STRW of 2 without E2H thus gives an unused TTB1 and a used TTB0.
            ttb1_unused = single || bit(c[0], 30);
            ttb0_unused = !single && bit(c[0], 14);
        } else {
            // The reserved STRW code, stored to show that the StreamWorld does not select the
            // regime. Both EPD bits then apply as written.
            e.strw = 3;
            e.e2h = 0;
            ttb0_unused = bit(c[0], 14);
            ttb1_unused = bit(c[0], 30);
        }
        e.epd0 = ttb0_unused;
        e.epd1 = ttb1_unused;
        const bool di64 = bit(c[0], 41);
        // With both walks disabled no descriptor is fetched, so neither IPS nor the byte order is
        // judged and ips_bits stays at the OAS.
        if (!(ttb0_unused && ttb1_unused)) {
            if (!di64) {
                e.ips_bits = 40;
            } else {
                const uint32_t ips = uint32_t(bits(c[0], 34, 32));
                const uint32_t size = SMMU::oas_encoding_to_bits(ips);
                // The same clamping as for S2PS: a request for 52 bits on a 48-bit implementation
                // becomes 48, and a reserved encoding becomes the OAS. This must be settled before
                // the table bases are checked, because their width is derived from it.
                e.ips_bits = size && size < oas ? size : oas;
                if (!size)
                    j.say("Reserved value in CD.IPS");
                if (size != oas && (!size || size > oas) && j.os)
                    *j.os << "Reserved value in CD: IPS (" << ips << ") > SMMU_IDR5.OAS (" << kOasName[idr5 & 7]
                          << ")\n                      The effective value used is OAS." << std::endl;
            }
            const uint32_t ttendian = uint32_t(bits(idr0, 22, 21));
            const bool endi = bit(c[0], 15);
            if (ttendian != 0 && !(ttendian == 2 && !endi) && !(ttendian == 3 && endi))
                j.fail_with([&](std::ostream& os) {
                    os << "Illegal CD: SMMU_IDR0.TTENDIAN = " << kTtendianName[ttendian] << " but "
                       << " CD.ENDI = " << (endi ? "endi_be" : "endi_le");
                });
        }
        if (di64) {
            if (!bit(idr0, 3))
                j.fail("Illegal CD: Tried to select Vexa64 but Vexa64 is not supported.");
            // Config 7 is stage 1 plus stage 2. A 64-bit stage 1 cannot be nested on a 32-bit
            // stage 2.
            if (bits(s[0], 3, 1) == 7 && !bit(s[2], 51))
                j.fail("Illegal CD: Vexa64 page tables selected but stage 2 is Vexa32");
        } else if (!bit(idr0, 2)) {
            j.fail("Illegal CD: Tried to select Vexa32 but Vexa32 is not supported.");
        } else if (by_world && (ns ? strw == 2 && e2h : strw == 1 || (strw == 2 && sel2))) {
            // EL3, Secure EL2 and EL2 with E2H translate with the 64-bit tables only.
            j.fail_with([&](std::ostream& os) {
                os << "Illegal CD: Tried to select Vexa32 for an incompatible stream world:-\n"
                   << "            STE.STRW       = " << kStrwName[strw] << "\n";
                if (!ns)
                    os << (strw == 1 ? "                EL3 must be Vexa64" : "                Secure EL2 must be Vexa64");
                else
                    os << "            SMMU_CR2.E2H   = " << (e2h ? 1 : 0);
            });
        }
        if (di64) {
            const bool ha = bit(c[0], 43), hd = bit(c[0], 42);
            const uint32_t httu = uint32_t(bits(idr0, 7, 6));
            if (ha && httu == 0)
                j.fail("Illegal CD: Tried to select HA when not supported.");
            if (hd && !(httu & 2))
                j.fail("Illegal CD: Tried to select HD when not supported.");
            // Remarked on without failing the CD, like the matching combination in the STE.
            if (hd && !ha) {
                j.say("Reserved combination of HA/HD used in CD:-");
                j.say("        HA = 0");
                j.say("        HD = 1");
            }
        }
        // The texts of one table: its granule, its input size and its base.
        struct table_texts_t {
            // Filled in by position below, so the order of these members must match the
            // initialisers of tt0 and tt1.
            const char *n, *tg_name, *sz_name, *unsupported, *input_size, *outside;
        };
        const table_texts_t tt0 = {"TTB0", "TG0", "T0SZ", "Illegal CD: Vexa64: Unsupported TG0 asked for:-",
                                   "Illegal CD: Vexa64: T0SZ is incompatible with the configuration:-",
                                   "Illegal CD: TTB0 outside of effective IPS"};
        const table_texts_t tt1 = {"TTB1", "TG1", "T1SZ", "Illegal CD: Vexa64: Unsupported TG1 asked for:-",
                                   "Illegal CD: Vexa64: T1SZ is incompatible with the configuration:-",
                                   "Illegal CD: TTB1 outside of effective IPS"};
        // Runs the same tests for TTB0 and TTB1; a table that is not walked is skipped entirely.
        // tg has to be in TG0 encoding and big means the 64 KiB granule. The input size is 64 -
        // txsz, so a T0SZ of 16 asks for 48 bits. Granule and input size are judged only for
        // 64-bit tables, the base for both formats.
        auto table = [&](bool unused, uint32_t tg, bool big, uint32_t sh, uint64_t ttb, uint32_t txsz,
                         const table_texts_t& t) {
            if (unused)
                return;
            const char* n = t.n;
            if (di64 && !granule_supported(idr5, tg)) {
                j.fail_with([&](std::ostream& os) {
                    os << t.unsupported << "\n            " << t.tg_name << " = " << kGranuleName[tg]
                       << "\n            ";
                    idr5_text(os, idr5);
                });
            }
            // The input size is judged whatever the granule's verdict.
            if (di64 && !check_stage1_input_size(64 - txsz, big, bits(idr5, 11, 10) != 0 && minor != 0,
                                                  bit(r.get(kSMMU_IDR3), 9))) {
                j.fail_with([&](std::ostream& os) {
                    os << t.input_size << "\n                     " << t.sz_name << "      = " << txsz
                       << "\n                     " << t.tg_name << "       = " << kGranuleName[tg]
                       << "\n                     ";
                    print_register(os, v3::table().rows[kSMMU_AIDR], r.get(kSMMU_AIDR), current_print_flags());
                    if (minor == 1)
                        idr5_text(os << "\n                     ", idr5);
                });
            }
            // The fourth letter of the name, the 0 or 1 of TTB0 and TTB1, picks the message. A
            // reserved shareability is not illegal here.
            if (sh == 1)
                j.say(n[3] == '0' ? "Reserved value in CD.SH0 used" : "Reserved value in CD.SH1 used");
            const uint32_t ips = e.ips_bits;
            // Follows the stage 2 rule: 52 bits need the 64 KiB granule and other cases stop at
            // 48. An effective size of 40 refuses a base with bit 40 set.
            const uint32_t width = ips == 52 ? (big ? 52 : 48) : ips >= 48 ? 48 : ips;
            if (beyond_width(ttb, width))
                j.fail_with([&](std::ostream& os) {
                    os << t.outside << "\n            " << n
                       << "                  = ";
                    hex64(os, ttb) << "\n            max width in bits     = " << width;
                });
        };
        const uint32_t tg0 = uint32_t(bits(c[0], 7, 6));
        table(ttb0_unused, tg0, tg0 == 1, uint32_t(bits(c[0], 13, 12)), c[1] & 0x000FFFFFFFFFFFF0ull,
              uint32_t(bits(c[0], 5, 0)), tt0);
        // TG1 encodes 1 16 KiB, 2 4 KiB, 3 64 KiB; as TG0 codes: 2, 0, 1, never.
        static const uint32_t kTg1AsTg0[4] = {3, 2, 0, 1};
        // A TG1 of 0 is reserved and becomes code 3, which granule_supported() refuses. A TG1 of 3
        // becomes 1, the 64 KiB code, which is why big is tested as tg1 == 3 here but as tg0 == 1
        // above.
        const uint32_t tg1 = uint32_t(bits(c[0], 23, 22));
        table(ttb1_unused, kTg1AsTg0[tg1], tg1 == 3, uint32_t(bits(c[0], 29, 28)), c[2] & 0x000FFFFFFFFFFFF0ull,
              uint32_t(bits(c[0], 21, 16)), tt1);
        const uint64_t asid = bits(c[0], 63, 48);
        // The width of the ASID matters only if the regime uses it as a tag. Without 16-bit ASID
        // support 255 is the largest accepted value; a regime that is not tagged may hold anything
        // in the field.
        if (asid_tagged && !bit(idr0, 12) && asid > 255)
            j.fail_with([&](std::ostream& os) {
                os << "Illegal CD: Tried to use an ASID tag asid:" << asid << " that is no representable\n"
                   << "            in 8 bits, but the SMMU only supports 8 bit ASIDs as indicated by:-\n"
                   << "                ";
                print_register(os, v3::table().rows[kSMMU_IDR0], idr0, current_print_flags());
            });
    }
    // As for the STE, every path ends here with 1 or 2, whether or not commentary is on.
    e.legality = j.illegal ? 2 : 1;
    if (j.os)
        SMMU::print_entry_id(e.id(), *j.os) << (j.illegal ? " CD is ILLEGAL" : " CD is legal") << std::endl;
}

namespace {
// Prints the fields of a register in the order of its table row, each with its extracted value and
// lowest bit. Which fields appear is decided by the table and not by this code.
std::ostream& describe_row_fields(const field_print_context& c, std::size_t row, uint64_t value) {
    const register_row_t& r = v3::table().rows[row];
    for (uint16_t i = 0; i < r.field_count; ++i)
        describe_field(c, r.fields[i], r.fields[i].of(value), r.fields[i].lsb);
    return *c.os;
}
} // namespace

// Only selects the Non-secure or Secure row. Both describe functions return the stream so that the
// caller can close the bracket.
std::ostream& describe_STRTAB_BASE_CFG(const field_print_context& c, uint64_t value, bool non_secure) {
    return describe_row_fields(c, non_secure ? kSMMU_STRTAB_BASE_CFG : kSMMU_S_STRTAB_BASE_CFG, value);
}

std::ostream& describe_STRTAB_BASE(const field_print_context& c, uint64_t value, bool non_secure) {
    return describe_row_fields(c, non_secure ? kSMMU_STRTAB_BASE : kSMMU_S_STRTAB_BASE, value);
}

// Comments on a stream table configuration that is odd but tolerated, and returns true if it wrote
// anything. It has no illegal outcome and changes no register value. ns selects the register names
// to print and the rows to decode with; the values themselves come from the caller.
bool check_stream_table_base(std::ostream& os, bool ns, uint64_t idr1, uint64_t, uint64_t strtab_base, uint64_t cfg,
                             uint64_t oas_mask, uint64_t width_mask, uint64_t base_offset) {
    const register_row_t& base_row = v3::table().rows[ns ? kSMMU_STRTAB_BASE : kSMMU_S_STRTAB_BASE];
    const register_row_t& cfg_row = v3::table().rows[ns ? kSMMU_STRTAB_BASE_CFG : kSMMU_S_STRTAB_BASE_CFG];
    // Each register line: the name, then its fields at verbosity 0 under the print flags in force.
    field_print_context line;
    // Has to be set before base_line or cfg_line runs, since both print their fields through this
    // context.
    line.os = &os;
    auto base_line = [&]() -> std::ostream& {
        os << base_row.name << ":[ ";
        return describe_STRTAB_BASE(line, strtab_base, ns) << "]";
    };
    auto cfg_line = [&]() -> std::ostream& {
        os << cfg_row.name << ":[ ";
        return describe_STRTAB_BASE_CFG(line, cfg, ns) << "]";
    };
    bool printed = false;
    // Keeps address bits 51:6 of the register, adds the offset and wraps the sum to width_mask.
    // The later tests work on this sum and not on the raw register.
    const uint64_t base = ((strtab_base & 0x000FFFFFFFFFFFC0ull) + base_offset) & width_mask;
    if (base & ~oas_mask) {
        printed = true;
        os << base_row.name << ".ADDR is configured to be larger than the OAS size:-\n     ";
        base_line();
        hex64(os << "\n     max output address = ", oas_mask)
            << "\nAddress bits above the OAS are RES0 and the model will be ignore them\n"
            << "and truncate the address to OAS.\n";
    }
    const uint32_t fmt = uint32_t(bits(cfg, 17, 16));
    const uint32_t log2size = uint32_t(bits(cfg, 5, 0));
    uint32_t split = uint32_t(bits(cfg, 10, 6));
    // Only 6, 8 and 10 are defined split points; other values are handled as 6, so the size
    // computed below is defined for every encoding.
    if (split != 6 && split != 8 && split != 10)
        split = 6;
    // Formats 2 and 3 are reserved. Format 0, the linear table, gets none of the size and
    // alignment remarks that follow.
    if (fmt >= 2) {
        os << cfg_row.name << ".FMT uses reserved value\n";
        printed = true;
    } else if (fmt == 1) {
        // The first level is indexed by the stream ID bits above SPLIT. If LOG2SIZE is below SPLIT
        // there are none, which leaves a single element.
        if (log2size < split) {
            printed = true;
            os << "The stream table is configured as:-\n    ";
            cfg_line() << "\nWhich as LOG2SIZE < SPLIT then this configures an L1ST with a single element\n"
                       << "this is unusual.\n";
        }
        // Stream IDs have only SIDSIZE bits. With LOG2SIZE 20 and SIDSIZE 16, the elements for
        // larger IDs can never be selected.
        if (log2size > bits(idr1, 5, 0)) {
            printed = true;
            os << "The stream table is configured as:-\n    ";
            // The text users know, for either set.
            cfg_line() << "\nWhich as LOG2SIZE > SMMU_IDR2.SIDSIZE configures a table where some of the\n"
                       << "elements cannot be reached.  This is unusual.\n";
        }
        // First-level descriptors are 8 bytes each, so LOG2SIZE 16 with SPLIT 8 gives 8 << 8 =
        // 2048 bytes. A LOG2SIZE below SPLIT would make the shift count wrap around, so that case
        // is fixed at one descriptor.
        const uint64_t size = log2size < split ? 8 : uint64_t(8) << (log2size - split);
        // The size is a power of two, so masking with size - 1 rounds the base down. With 2048
        // bytes, 0x1400 becomes 0x1000, which is reported because the two differ.
        const uint64_t aligned = size >= (uint64_t(1) << 63) ? 0 : base & ~(size - 1);
        if (aligned != base) {
            printed = true;
            os << "The stream table is configured as:-\n    ";
            base_line() << "\n    ";
            cfg_line() << "\nHowever, the base address of the stream table is not aligned to its size.\n";
            hex64(os << "The size of the first level table is: ", size) << "\n";
            hex64(os << "The base address encoded is         : ", base) << "\n";
            hex64(os << "The aligned base address is         : ", aligned)
                << "\nThe architecture specifies that we ignore these bits.\n";
        }
    }
    // Flushes only if a remark was written, so a configuration without remarks leaves the stream
    // untouched.
    if (printed)
        os.flush();
    return printed;
}

} // namespace smmuv3
