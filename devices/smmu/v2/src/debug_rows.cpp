// What a debugger sees of the SMMUv2 registers: every register of global register space 0 (both
// views) and of a context bank with its global register space 1 entries, in walk order, with its
// texts, fields, layouts and value names. Texts are shown exactly, line breaks and double blanks
// included.
#include "smmuv2/debug_description.h"

namespace SMMU {
namespace v2_debug {
namespace {

// The count comes from sizeof, so the argument must be a real array; a pointer would compile and
// give a wrong count. The cast keeps 8 bits, so 255 entries is the limit and 256 would turn into
// 0. The longest list counted this way, kMemattr, has 18 entries.
#define COUNT(a) uint8_t(sizeof(a) / sizeof((a)[0]))
// Builds a field without value names: the null list and the length 0 belong together. msb comes
// before lsb and both ends are inclusive, so 13, 13 is one bit and 23, 16 is msb - lsb + 1 = 8
// bits.
#define F(name, msb, lsb, text) {name, msb, lsb, text, nullptr, 0}
// Builds a field whose values have names. List pointer and length both come from the one argument,
// so they cannot disagree, but the argument has to be an array whose definition stands above the
// field.
#define FV(name, msb, lsb, text, list) {name, msb, lsb, text, list, COUNT(list)}
// Pairs an array with its length, this time in 16 bits. The array is referred to by address, so it
// must outlive every row that uses it; the lists here are namespace-scope constants and last for
// the whole run.
#define LIST(a) fields_t{a, uint16_t(sizeof(a) / sizeof((a)[0]))}
// An empty field list. It fills the slot of a view that lacks the register, such as the non-secure
// slot of SMMU_SCR0, and also stands for a register whose fields are not described, such as
// SMMU_IDR3.
#define NONE fields_t{nullptr, 0}
// Expands to two separate initialisers, pointer and length, which fill the last two slots of a
// register_row_t. Rows that use it pass NONE for both field lists, so a register is described
// either by plain fields or by alternative layouts.
#define LAYOUTS(a) a, COUNT(a)
// Has to expand to the same two slots as LAYOUTS, because rows are initialised by position and
// nothing else marks where the layouts go.
#define NO_LAYOUTS nullptr, 0

// ---- value names (a value named twice keeps its first name) ----
const value_t kWaracfg[] = {{0, "waracfg_use_trans"}, {1, "waracfg_reserved"}, {2, "waracfg_allocate"},
                            {3, "waracfg_no_allocate"}};
// The code order differs between the shareability lists: here 1 is outer and 2 is inner, in kBsu 1
// is inner and 2 is outer, and in kSh10 2 is outer and 3 is inner. The lists cannot stand in for
// one another.
const value_t kShcfg[] = {{0, "shcfg_use_trans"}, {1, "shcfg_osh"}, {2, "shcfg_ish"}, {3, "shcfg_nsh"}};
// Shared by the NSCFG fields of SMMU_SCR0, the stream-to-context register and SCTLR, so a changed
// name shows up in all three.
const value_t kNscfg[] = {{0, "nscfg_use_trans"}, {1, "nscfg_reserved"}, {2, "nscfg_secure"},
                          {3, "nscfg_non_secure"}};
const value_t kTransientcfg[] = {{0, "transientcfg_use_trans"}, {1, "transientcfg_reserved"},
                                 {2, "transientcfg_non_transient"}, {3, "transientcfg_transient"}};
// Used for every BSU field, whichever register it sits in. Inner comes before outer here, the
// reverse of kShcfg.
const value_t kBsu[] = {{0, "bsu_no_effect"}, {1, "bsu_ish"}, {2, "bsu_osh"}, {3, "bsu_sys"}};
// Names stop at 6. A three-bit field such as PASize can still read 7, and the four-bit UBS can
// read 7 to 15; those values have no entry, so a reader of the list must cope with a lookup that
// finds nothing.
const value_t kAddrsize[] = {{0, "addrsize_32_bits"}, {1, "addrsize_36_bits"}, {2, "addrsize_40_bits"},
                             {3, "addrsize_42_bits"}, {4, "addrsize_44_bits"}, {5, "addrsize_48_bits"},
                             {6, "addrsize_52_bits"}};
// Eighteen entries cover the sixteen values of a four-bit field, because 2 and 3 are listed twice.
// The order therefore matters: 2 resolves to memattr_v8_nGRE, and moving memattr_reserved_2 above
// it would change what is shown.
const value_t kMemattr[] = {{0, "memattr_so"},          {1, "memattr_dv"},          {2, "memattr_v8_nGRE"},
                            {2, "memattr_reserved_2"},  {3, "memattr_v8_GRE"},      {3, "memattr_reserved_3"},
                            {4, "memattr_reserved_4"},  {5, "memattr_oNC_iNC"},     {6, "memattr_oNC_iWT"},
                            {7, "memattr_oNC_iWB"},     {8, "memattr_reserved_8"},  {9, "memattr_oWT_iNC"},
                            {10, "memattr_oWT_iWT"},    {11, "memattr_oWT_iWB"},    {12, "memattr_reserved_12"},
                            {13, "memattr_oWB_iNC"},    {14, "memattr_oWB_iWT"},    {15, "memattr_oWB_iWB"}};
const value_t kInstcfg[] = {{0, "instcfg_use_trans"}, {1, "instcfg_reserved"}, {2, "instcfg_data"},
                            {3, "instcfg_instruction"}};
const value_t kPrivcfg[] = {{0, "privcfg_use_trans"}, {1, "privcfg_reserved"}, {2, "privcfg_user"},
                            {3, "privcfg_privileged"}};
// The values 0, 1 and 2 are also the positions of the matching entries in kS2CR_layouts. The value
// 3 has a name but no layout, so it must not be used as an index there.
const value_t kS2crtype[] = {{0, "s2crtype_translate"}, {1, "s2crtype_bypass"}, {2, "s2crtype_fault"},
                             {3, "s2crtype_reserved"}};
// The values follow the order of kCBAR_layouts, and the layout names repeat these names without
// the prefix. Keep both in step when either one changes.
const value_t kCbartype[] = {{0, "cbartype_st2"}, {1, "cbartype_st1_st2bypass"}, {2, "cbartype_st1_st2fault"},
                             {3, "cbartype_st1_st2nested"}};
// Matches kShcfg for 1 to 3, but 0 is reserved here instead of meaning that the attributes of the
// transaction are used. That difference is why BPSHCFG has a list of its own.
const value_t kBpshcfg[] = {{0, "bpshcfg_reserved"}, {1, "bpshcfg_osh"}, {2, "bpshcfg_ish"}, {3, "bpshcfg_nsh"}};
// Used for the SH0 and SH1 fields of the translation control layouts. Value 1 lies between
// non-shareable and outer shareable and is named as unpredictable.
const value_t kSh10[] = {{0, "sh10_nsh"}, {1, "sh10_unpred"}, {2, "sh10_osh"}, {3, "sh10_ish"}};
// Serves both the inner (IRGN) and the outer (ORGN) fields of the translation control layouts. The
// RGN and IRGN bits of the v7s table base layout carry no value names.
const value_t kRgn[] = {{0, "i_o_rgn_nc"}, {1, "i_o_rgn_rawaWB"}, {2, "i_o_rgn_raWT"}, {3, "i_o_rgn_raWB"}};
// Each name gives two pairs of granule and level, because the start level also depends on the
// granule chosen by TG0. Value 1, for example, stands for l1 with one granule and for l2 with the
// other.
const value_t kSl0[] = {{0, "sl0_tg_l2_TG_l3"}, {1, "sl0_tg_l1_TG_l2"}, {2, "sl0_tg_l0_TG_l1"},
                        {3, "sl0_tg_res_TG_l0"}};
// All eight values of the three-bit field are named. Values 0 to 5 give the top bit of the address
// sizes in kAddrsize: value 2 is bit 39, the highest bit of a 40 bit address.
const value_t kSep[] = {{0, "sep_bit31"}, {1, "sep_bit35"}, {2, "sep_bit39"}, {3, "sep_bit41"},
                        {4, "sep_bit43"}, {5, "sep_bit47"}, {6, "sep_reserved"}, {7, "sep_explicit_sign"}};
// Values 2 and 3 both mean that the v7 formats are absent. They have distinct names, so the raw
// value can still be told from the name.
const value_t kPtfs[] = {{0, "ptfs_v7_short_and_long"}, {1, "ptfs_v7_long"}, {2, "ptfs_no_v7"},
                         {3, "ptfs_no_v7_also"}};

// ---- global control and fault registers ----
const field_t kCR0_NSCFG = FV("NSCFG", 29, 28,
    "Non-Secure Configuration\n0xb00 -- Use APROTNS as presented with transaction\n0xb01 -- RESERVED\n0xb10 -- Secure\n0xb11 -- Non-Secure",
    kNscfg);
// This field and RACFG share kWaracfg, since both use the same four codes; only the position and
// the word Write or Read differ.
const field_t kCR0_WACFG = FV("WACFG", 27, 26,
    "Write Allocate Configuration\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
const field_t kCR0_RACFG = FV("RACFG", 25, 24,
    "Read Allocate Configuration\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
const field_t kCR0_SHCFG = FV("SHCFG", 23, 22,
    "Shared Configuration\n0b00 -- use attributes in transaction\n0b01 -- outer shareable\n0b10 -- inner shareable\n0b11 -- non-shareable",
    kShcfg);
// Bit 21 decides whether a stream match conflict raises a fault. The matching status bit is SMCF
// in the global fault status register.
const field_t kCR0_SMCFCFG =
    F("SMCFCFG", 21, 21, "Stream Match Conflict Fault Configuration, raise Stream Match Conflict Fault");
const field_t kCR0_MTCFG =
    F("MTCFG", 20, 20, "Memory Type Configuration, use MemAttr field instead of those with transaction.");
const field_t kCR0_MemAttr = FV("MemAttr", 19, 16, "Memory Attributes (used if MTCFG == 1)", kMemattr);
const field_t kCR0_BSU = FV("BSU", 15, 14, "Barrier Shareability Upgrade", kBsu);
const field_t kCR0_FB = F("FB", 13, 13, "Force Broadcast");
const field_t kCR0_PTM = F("PTM", 12, 12, "Private TLB Maintenance");
// Listed for SMMU_CR0 and for its alias SMMU_NSCR0, but not for SMMU_SCR0, so bit 11 has no field
// in the secure configuration register.
const field_t kCR0_VMIDPNE = F("VMIDPNE", 11, 11, "VMID Private Namespace Enable");
const field_t kCR0_USFCFG =
    F("USFCFG", 10, 10, "Unidentified Stream Fault Configuration, raise fault on non-matching transactions");
// Two descriptions of bit 8 exist because their texts differ by the final full stop. Merging them
// would change the text shown in one of the views.
const field_t kCR0_STALLD_ns =
    F("STALLD", 8, 8, "Stall Disable, disable per-context stalling on context faults.");
const field_t kCR0_STALLD_s = F("STALLD", 8, 8, "Stall Disable, disable per-context stalling on context faults");
const field_t kCR0_TRANSIENTCFG = FV("TRANSIENTCFG", 7, 6,
    "Transient allocation hint Configuration.\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Non-transient\n0b11 -- Transient",
    kTransientcfg);
const field_t kCR0_GCFGFIE =
    F("GCFGFIE", 5, 5, "Global Configuration Fault Interrupt Enable, raise interrupt on GCF");
const field_t kCR0_GCFGFRE = F("GCFGFRE", 4, 4,
    "Global Configuration Fault Report Enable.  Fault the configuration access that produce the error.");
// Works together with EXIDVALID in the stream-to-context register: with extended IDs on, the
// validity of a stream match entry is controlled from there.
const field_t kCR0_EXIDENABLE = F("EXIDENABLE", 3, 3,
    "(SMMUv2) Extended ID Enable.\nWhen true then SMMU_S2CRn/SMMU_SMRn for this security world hold extended (16 bit) IDs");
const field_t kCR0_GFIE = F("GFIE", 2, 2, "Global Fault Interrupt Enable");
const field_t kCR0_GFRE =
    F("GFRE", 1, 1, "Global Fault Report Enable.  Fault the client access that produced an error.");
const field_t kCR0_CLIENTPD = F("CLIENTPD", 0, 0, "Client Port Disable");

// Highest bit first, as in the other field lists. NSCFG is left out, so bits 29..28 are
// undescribed in the non-secure register. The secure view uses this list too, for SMMU_NSCR0 at
// 0x400, so a change here alters both views.
const field_t* const kCR0_fields[] = {&kCR0_WACFG, &kCR0_RACFG, &kCR0_SHCFG, &kCR0_SMCFCFG, &kCR0_MTCFG,
                                      &kCR0_MemAttr, &kCR0_BSU, &kCR0_FB, &kCR0_PTM, &kCR0_VMIDPNE,
                                      &kCR0_USFCFG, &kCR0_STALLD_ns, &kCR0_TRANSIENTCFG, &kCR0_GCFGFIE,
                                      &kCR0_GCFGFRE, &kCR0_EXIDENABLE, &kCR0_GFIE, &kCR0_GFRE, &kCR0_CLIENTPD};
// Differs from kCR0_fields in three places: NSCFG is added in front, VMIDPNE is dropped and STALLD
// takes its secure text. Both lists end up with 19 entries, so equal length does not mean equal
// content.
const field_t* const kSCR0_fields[] = {&kCR0_NSCFG, &kCR0_WACFG, &kCR0_RACFG, &kCR0_SHCFG, &kCR0_SMCFCFG,
                                       &kCR0_MTCFG, &kCR0_MemAttr, &kCR0_BSU, &kCR0_FB, &kCR0_PTM,
                                       &kCR0_USFCFG, &kCR0_STALLD_s, &kCR0_TRANSIENTCFG, &kCR0_GCFGFIE,
                                       &kCR0_GCFGFRE, &kCR0_EXIDENABLE, &kCR0_GFIE, &kCR0_GFRE, &kCR0_CLIENTPD};

// The fields of SMMU_SCR1 appear in the secure view only, as its row has no non-secure name.
const field_t kSCR1_NSCAFRO =
    F("NSCAFRO", 28, 28, "(SMMUv2) Non-secure configuration access fault report override");
const field_t kSCR1_SPMEN = F("SPMEN", 27, 27, "Secure Performance Monitor Enable");
const field_t kSCR1_SIF = F("SIF", 26, 26,
    "Secure Instruction Fetch\n0 -- behavior not enabled\n1 -- raise a permission fault for a secure instruction fetch that accesses a non-secure memory location.");
// The text of NSSTATE in the secure fault syndrome refers to this bit: a transaction marked
// non-secure can show up there only while GEFRO is set.
const field_t kSCR1_GEFRO = F("GEFRO", 25, 25, "Global External Fault Report Override");
const field_t kSCR1_GASRAE = F("GASRAE", 24, 24, "Global Address Space Restricted Access Enable");
// The three override counts are a byte each, side by side. A register value of 0x00402010 reads as
// NSNUMIRPTO = 0x40, NSNUMSMRGO = 0x20 and NSNUMCBO = 0x10.
const field_t kSCR1_NSNUMIRPTO = F("NSNUMIRPTO", 23, 16, "Non-secure Number of Interrupt Override");
const field_t kSCR1_NSNUMSMRGO =
    F("NSNUMSMRGO", 15, 8, "Non-secure Number of Stream Mapping Register Groups Override");
const field_t kSCR1_NSNUMCBO = F("NSNUMCBO", 7, 0, "Non-secure Number of Context Banks Override");
// Bits 31..29 have no entry; from bit 28 down to bit 0 the eight fields leave no gap.
const field_t* const kSCR1_fields[] = {&kSCR1_NSCAFRO, &kSCR1_SPMEN, &kSCR1_SIF, &kSCR1_GEFRO,
                                       &kSCR1_GASRAE, &kSCR1_NSNUMIRPTO, &kSCR1_NSNUMSMRGO, &kSCR1_NSNUMCBO};

const field_t kCR2_BPVMID = F("BPVMID", 7, 0,
    "Bypass VMID.  Implementation Defined use of applying VMIDs to transactions bypassing the SMMU.");
// Both SMMU_CR2 and SMMU_SCR2 point to this list, so the two views show the same field and text.
const field_t* const kCR2_fields[] = {&kCR2_BPVMID};

// ---- identification registers ----
const field_t kIDR0_SES = F("SES", 31, 31, "Security Extensions Supported");
// S1TS, S2TS and NTS report the capabilities that features_t holds as stage1, stage2 and nested,
// and on which many rows and layouts depend.
const field_t kIDR0_S1TS = F("S1TS", 30, 30, "Stage 1 Translation Supported");
const field_t kIDR0_S2TS = F("S2TS", 29, 29, "Stage 2 Translation Supported");
const field_t kIDR0_NTS = F("NTS", 28, 28, "Nested Translation Supported");
const field_t kIDR0_SMS = F("SMS", 27, 27, "Stream Match Supported");
// The sense is inverted compared with its neighbours: 1 means that the address translation
// operations are absent.
const field_t kIDR0_ATOSNS = F("ATOSNS", 26, 26, "(SMMUv2) Address Translation Operations Not Supported");
// The text ends with a line break, which is part of what is displayed. Trimming it would alter the
// output.
const field_t kIDR0_PTFS = FV("PTFS", 25, 24,
    "Page Table Format Support\n0 -- VMSA v7 and LPAE formats\n1 -- LPAE format supported\n2 -- Vexa64 only\n3 -- Vexa64 only\n",
    kPtfs);
const field_t kIDR0_NUMIRPT = F("NUMIRPT", 23, 16, "Number of implemented context interrupts");
const field_t kIDR0_CTTW = F("CTTW", 14, 14, "Coherent Translation Table Walk supported");
const field_t kIDR0_BTM = F("BTM", 13, 13, "Broadcast TLB Maintenance supported");
// Four bits can count up to 15 stream ID bits at most, so 16 bit IDs cannot be expressed here and
// are reported through EXIDS instead.
const field_t kIDR0_NUMSIDB = F("NUMSIDB", 12, 9, "Number of Stream ID bits");
const field_t kIDR0_EXIDS =
    F("EXIDS", 8, 8, "(SMMUv2) Extended ID Supported.  True if 16 bit Stream IDs are supported.");
const field_t kIDR0_NUMSMRG = F("NUMSMRG", 7, 0, "Number of Stream Mapping Register Groups");
// One list for both views, because SMMU_IDR0 has the same name and meaning in each. Bit 15 is the
// one position without a field.
const field_t* const kIDR0_fields[] = {&kIDR0_SES,  &kIDR0_S1TS,    &kIDR0_S2TS, &kIDR0_NTS,
                                       &kIDR0_SMS,  &kIDR0_ATOSNS,  &kIDR0_PTFS, &kIDR0_NUMIRPT,
                                       &kIDR0_CTTW, &kIDR0_BTM,     &kIDR0_NUMSIDB, &kIDR0_EXIDS,
                                       &kIDR0_NUMSMRG};

const field_t kIDR1_PAGESIZE =
    F("PAGESIZE", 31, 31, "System MMU Page Size\n0 -- PAGESIZE = 4 KiB\n1 -- PAGESIZE = 64 KiB\n");
// The field holds an exponent, not a page count. A value of 3 gives 2**(3 + 1) = 16 pages, which
// with 4 KiB pages is 64 KiB; a value of 0 still means 2 pages.
const field_t kIDR1_NUMPAGENDXB = F("NUMPAGENDXB", 30, 28,
    "System MMU Number of Page Index Bits, i.e. NUMPAGE = 2**(NUMPAGENDXB + 1).");
const field_t kIDR1_NUMS2CB = F("NUMS2CB", 23, 16, "Number of Stage 2 Context Banks");
// With 0 here, a clear SMCF bit in the global fault status does not prove that no stream match
// conflict took place.
const field_t kIDR1_SMCD = F("SMCD", 15, 15,
    "Stream Match Conflict Detection.\n0 -- implementation may not detect all occurrences of a Stream Match Conflict.\n1 -- implementation will detect all occurrences of a Stream Match Conflict.");
const field_t kIDR1_SSDTP = F("SSDTP", 12, 12, "Secure Status Determination Table Present");
// Gives a number of index bits, not a number of entries: a value of 7 allows 2**7 = 128 distinct
// indexes.
const field_t kIDR1_NUMSSDNDXB = F("NUMSSDNDXB", 11, 8, "Number of SSD_Index bits");
const field_t kIDR1_NUMCB = F("NUMCB", 7, 0, "Number of Context Banks");
// Bits 27..24 and 14..13 have no entry, so a debugger that walks this list shows nothing for them.
const field_t* const kIDR1_fields[] = {&kIDR1_PAGESIZE, &kIDR1_NUMPAGENDXB, &kIDR1_NUMS2CB, &kIDR1_SMCD,
                                       &kIDR1_SSDTP,    &kIDR1_NUMSSDNDXB,  &kIDR1_NUMCB};

// The three granule flags are independent bits, not one encoded size, so several of them can be
// set at the same time.
const field_t kIDR2_PTFSv8_64kB =
    F("PTFSv8_64kB", 14, 14, "(SMMUv2) QEVv8 page tables using 64 KiB granules supported");
const field_t kIDR2_PTFSv8_16kB =
    F("PTFSv8_16kB", 13, 13, "(SMMUv2) QEVv8 page tables using 16 KiB granules supported");
const field_t kIDR2_PTFSv8_4kB =
    F("PTFSv8_4kB", 12, 12, "(SMMUv2) QEVv8 page tables using 4 KiB granules supported");
// The value names come from kAddrsize and the text has its own table, so the two have to be kept
// in agreement by hand. The names say nothing of the extra sign bit that the text mentions for
// value 5.
const field_t kIDR2_UBS = FV("UBS", 11, 8,
    "(SMMUv2)Upstream Bus Size\n 0 -- 32 bit\n 1 -- 36 bit\n 2 -- 40 bit\n 3 -- 42 bit\n 4 -- 44 bit\n 5 -- 48 bit + 1 bit sign\n 6,7 -- Reserved",
    kAddrsize);
// Unlike UBS, this field and IAS have no value list. Their codes are explained by the text alone,
// which covers the values 0 to 2.
const field_t kIDR2_OAS =
    F("OAS", 7, 4, "Output Address Size\n0b0000 -- 32 bit\n0b0001 -- 36 bit\n0b0010 -- 40 bit\n");
const field_t kIDR2_IAS =
    F("IAS", 3, 0, "Input Address Size\n0b0000 -- 32 bit\n0b0001 -- 36 bit\n0b0010 -- 40 bit\n");
// The fields run without a gap from bit 14 down to bit 0; the upper half of the register has no
// described bits.
const field_t* const kIDR2_fields[] = {&kIDR2_PTFSv8_64kB, &kIDR2_PTFSv8_16kB, &kIDR2_PTFSv8_4kB,
                                       &kIDR2_UBS,         &kIDR2_OAS,         &kIDR2_IAS};

// ---- global faults ----
const field_t kGFAR_FADDR = F("FADDR", 48, 0, "Fault address");
// The field is 49 bits wide, so the rows that use this list are 8 bytes in size. The list serves
// SMMU_GFAR, SMMU_SGFAR and the alias SMMU_NSGFAR.
const field_t* const kGFAR_fields[] = {&kGFAR_FADDR};

const field_t kGFSR_MULTI = F("MULTI", 31, 31, "Multiple Error Condition");
// Shared by the global fault status lists and by kFSR_fields of the context bank, since the bit is
// number 8 in both registers. Moving it for one would move it for the other.
const field_t kUUT = F("UUT", 8, 8, "(SMMUv2) Unsupported Upstream Transaction");
// Appears in the secure list only, as it reports a fault of the secure instruction fetch check
// that SMMU_SCR1.SIF enables.
const field_t kGFSR_PF = F("PF", 7, 7, "Permission Fault (SIF fault occurred).");
const field_t kGFSR_EF = F("EF", 6, 6, "External Fault");
const field_t kGFSR_CAF = F("CAF", 5, 5, "Configuration Access Fault");
const field_t kGFSR_UCIF = F("UCIF", 4, 4, "Unimplemented Context Interrupt Fault");
const field_t kGFSR_UCBF = F("UCBF", 3, 3, "Unimplemented Context Bank Fault");
const field_t kGFSR_SMCF = F("SMCF", 2, 2, "Stream Match Conflict Fault");
const field_t kGFSR_USF = F("USF", 1, 1, "Unidentified Stream Fault");
const field_t kGFSR_ICF = F("ICF", 0, 0, "Invalid Context Fault (transaction mapped to a Fault context)");
// Used for SMMU_GFSR and for its alias SMMU_NSGFSR. It has no PF, so bit 7 stays without a
// description in those registers.
const field_t* const kGFSR_fields[] = {&kGFSR_MULTI, &kUUT, &kGFSR_EF, &kGFSR_CAF, &kGFSR_UCIF,
                                       &kGFSR_UCBF, &kGFSR_SMCF, &kGFSR_USF, &kGFSR_ICF};
// The non-secure list with PF added between UUT and EF, which keeps the order from high to low
// bits.
const field_t* const kSGFSR_fields[] = {&kGFSR_MULTI, &kUUT, &kGFSR_PF, &kGFSR_EF, &kGFSR_CAF, &kGFSR_UCIF,
                                        &kGFSR_UCBF, &kGFSR_SMCF, &kGFSR_USF, &kGFSR_ICF};

const field_t kGFSYNR0_ATS = F("ATS", 6, 6, "(SMMUv2) Address Translation Operation Fault");
// The text is shown as it stands. Bits 5 and 4 keep an entry in the non-secure list, while
// kSGFSYNR0_NSATTR and kSGFSYNR0_NSSTATE give the same bits a real meaning in the secure one.
const field_t kGFSYNR0_NSATTR = F("NSATTR", 5, 5, "[Field should not exist]");
const field_t kGFSYNR0_NSSTATE = F("NSSTATE", 4, 4, "[Field should not exist]");
const field_t kGFSYNR0_IND = F("IND", 3, 3, "The input transaction was marked as Instruction (Not Data)");
const field_t kGFSYNR0_PNU = F("PNU", 2, 2, "The input transaction was marked as Privileged (Not User)");
const field_t kGFSYNR0_WNR = F("WNR", 1, 1, "The input transaction was a Write (Not Read)");
// Bit 0 is described for the non-secure register only; the secure list ends with WNR at bit 1.
const field_t kGFSYNR0_NESTED = F("NESTED", 0, 0, "Fault occurred in the nested context.");
const field_t* const kGFSYNR0_fields[] = {&kGFSYNR0_ATS, &kGFSYNR0_NSATTR, &kGFSYNR0_NSSTATE, &kGFSYNR0_IND,
                                          &kGFSYNR0_PNU, &kGFSYNR0_WNR, &kGFSYNR0_NESTED};
const field_t kSGFSYNR0_NSATTR = F("NSATTR", 5, 5, "The faulting transaction had the NS attribute");
const field_t kSGFSYNR0_NSSTATE = F("NSSTATE", 4, 4,
    "The faulting transaction was marked as SSD non-secure.\nThis can only occur if SMMU_SCR1.GEFRO is true.");
// Shares ATS, IND, PNU and WNR with the non-secure list, so edits to those four texts reach both
// views. NSATTR and NSSTATE are separate objects.
const field_t* const kSGFSYNR0_fields[] = {&kGFSYNR0_ATS, &kSGFSYNR0_NSATTR, &kSGFSYNR0_NSSTATE,
                                           &kGFSYNR0_IND, &kGFSYNR0_PNU, &kGFSYNR0_WNR};

const field_t kSSD_Index = F("SSD_Index", 30, 16, "SSD_Index of transaction causing fault");
// Same bits as kSSD_Index, with a text that adds what a non-secure access reads. A separate object
// keeps that note out of the secure view.
const field_t kSSD_Index_ns = F("SSD_Index", 30, 16,
    "SSD_Index of transaction causing fault (still recorded but RAZ for non-secure accesses.)");
// Shared by both views of the syndrome register 1 and by the context bank's SMMU_CBFRSYNRA. The
// width stays at 16 bits whatever the version, which is why the text has to explain bit 15.
const field_t kStreamID =
    F("StreamID", 15, 0, "Stream ID of transaction causing fault.  In SMMUv1, bit 15 is RESERVED.");
// The two lists differ in the text of SSD_Index alone. The non-secure one is also used for
// SMMU_NSGFSYNR1, the alias inside the secure view.
const field_t* const kGFSYNR1_ns_fields[] = {&kSSD_Index_ns, &kStreamID};
const field_t* const kGFSYNR1_s_fields[] = {&kSSD_Index, &kStreamID};

// Global register space 0 in walk order; the non-secure view ends where its registers end.
const register_row_t kGlobalSpace0[] = {
    {"SMMU_CR0", nullptr, "Configuration Register 0", nullptr, 0x000, 4, 1, always, false, false,
     LIST(kCR0_fields), NONE, NO_LAYOUTS},
    {nullptr, "SMMU_SCR0", nullptr, "Secure Configuration Register 0", 0x000, 4, 1, always, false, false, NONE,
     LIST(kSCR0_fields), NO_LAYOUTS},
    {nullptr, "SMMU_SCR1", nullptr, "Secure Configuration Register 1", 0x004, 4, 1, always, false, false, NONE,
     LIST(kSCR1_fields), NO_LAYOUTS},
    {"SMMU_CR2", "SMMU_SCR2", "Configuration Register 2", "Secure Configuration Register 2", 0x008, 4, 1, always,
     false, false, LIST(kCR2_fields), LIST(kCR2_fields), NO_LAYOUTS},
    {"SMMU_ACR", "SMMU_SACR", "Auxiliary Control Register", "Secure Auxiliary Control Register", 0x010, 4, 1,
     always, false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_IDR0", "SMMU_IDR0", "ID Register 0", "ID Register 0", 0x020, 4, 0, always, true, false,
     LIST(kIDR0_fields), LIST(kIDR0_fields), NO_LAYOUTS},
    {"SMMU_IDR1", "SMMU_IDR1", "ID Register 1", "ID Register 1", 0x024, 4, 0, always, false, false,
     LIST(kIDR1_fields), LIST(kIDR1_fields), NO_LAYOUTS},
    {"SMMU_IDR2", "SMMU_IDR2", "ID Register 2", "ID Register 2", 0x028, 4, 0, always, false, false,
     LIST(kIDR2_fields), LIST(kIDR2_fields), NO_LAYOUTS},
    {"SMMU_IDR3", "SMMU_IDR3", "ID Register 3", "ID Register 3", 0x02c, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_IDR4", "SMMU_IDR4", "ID register 4", "ID register 4", 0x030, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_IDR5", "SMMU_IDR5", "ID register 5", "ID register 5", 0x034, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_IDR6", "SMMU_IDR6", "ID register 6", "ID register 6", 0x038, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_IDR7", "SMMU_IDR7", "ID register 7", "ID register 7", 0x03c, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_GFAR", "SMMU_SGFAR", "Non-Secure Global Fault Address Register", "Secure Global Fault Address Register",
     0x040, 8, 1, always, false, false, LIST(kGFAR_fields), LIST(kGFAR_fields), NO_LAYOUTS},
    {"SMMU_GFSR", "SMMU_SGFSR", "Non-Secure Global Fault Status Register", "Secure Global Fault Status Register",
     0x048, 4, 1, always, false, false, LIST(kGFSR_fields), LIST(kSGFSR_fields), NO_LAYOUTS},
    {"SMMU_GFSRRESTORE", "SMMU_SGFSRRESTORE", "Non-Secure Global Fault Status Register",
     "Secure Global Fault Status Register", 0x04c, 4, 2, always, false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_GFSYNR0", "SMMU_SGFSYNR0", "Non-Secure Global Fault Syndrome Register 0",
     "Secure Global Fault Syndrome Register 0", 0x050, 4, 1, always, false, false, LIST(kGFSYNR0_fields),
     LIST(kSGFSYNR0_fields), NO_LAYOUTS},
    {"SMMU_GFSYNR1", "SMMU_SGFSYNR1", "Non-Secure Global Fault Syndrome Register 1",
     "Secure Global Fault Syndrome Register 1", 0x054, 4, 1, always, false, false, LIST(kGFSYNR1_ns_fields),
     LIST(kGFSYNR1_s_fields), NO_LAYOUTS},
    {"SMMU_GFSYNR2", "SMMU_SGFSYNR2", "Non-Secure Global Fault Syndrome Register 2",
     "Secure Global Fault Syndrome Register 2", 0x058, 4, 1, always, false, false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_STLBIALL", nullptr, "TLB Invalidate All Secure entries", 0x060, 4, 2, always, false, false,
     NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIVMID", "SMMU_TLBIVMID", "TLB Invalidate All Entries tagged with VMID",
     "TLB Invalidate All Entries tagged with VMID", 0x064, 4, 2, always, true, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIALLNSNH", "SMMU_TLBIALLNSNH", "Invalidate TLB All Non-Secure Non-Hyp Entries",
     "Invalidate TLB All Non-Secure Non-Hyp Entries", 0x068, 4, 2, s1, true, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIALLH", "SMMU_TLBIALLH", "Invalidate TLB All Hyp Entries", "Invalidate TLB All Hyp Entries", 0x06c,
     4, 2, s1, true, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBGSYNC", "SMMU_STLBGSYNC", "Synchronize TLB Invalidate", "Synchronize TLB Invalidate", 0x070, 4, 2,
     always, false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBGSTATUS", "SMMU_STLBGSTATUS", "Global TLB Status", "Secure Global TLB Status", 0x074, 4, 0, always,
     false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIVALH64", "SMMU_TLBIVALH64",
     "(SMMUv2) TLB Invalidate Hyp entries by VA, Last Level (64 bit write, V8L format)",
     "(SMMUv2) TLB Invalidate Hyp entries by VA, Last Level (64 bit write, V8L format)", 0x0b0, 8, 2, v2_and_s1,
     true, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIVAH64", "SMMU_TLBIVAH64", "(SMMUv2) TLB Invalidate Hyp entries by VA (64 bit write, V8L format)",
     "(SMMUv2) TLB Invalidate Hyp entries by VA (64 bit write, V8L format)", 0x0c0, 8, 2, v2_and_s1, true, false,
     NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIVAH", "SMMU_TLBIVAH", "TLB Invalidate Hyp entries by VA (32 bit write)",
     "TLB Invalidate Hyp entries by VA (32 bit write)", 0x078, 4, 2, v2_and_s1, true, false, NONE, NONE,
     NO_LAYOUTS},
    {nullptr, "SMMU_STLBIVALM", nullptr, "(SMMUv2) TLB Invalidate Mon entries by VA, Last Level (64 bit write)",
     0x0a0, 8, 2, v2_and_s1, false, false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_STLBIVAM", nullptr, "(SMMUv2) TLB Invalidate Mon entries by VA (64 bit write)", 0x0a8, 8, 2,
     v2_and_s1, false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_TLBIVMIDS1", "SMMU_TLBIVMIDS1", "(SMMUv2) TLB Invalidate All Entries tagged with VMID, Stage 1 only",
     "(SMMUv2) TLB Invalidate All Entries tagged with VMID, Stage 1 only", 0x0b8, 4, 2, v2_and_s1, true, false,
     NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_STLBIALLM", nullptr, "(SMMUv2) Invalidate TLB All Mon Entries", 0x0bc, 4, 2, v2_and_s1, false,
     false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSCR0", nullptr, "Configuration Register 0", 0x400, 4, 1, always, false, false, NONE,
     LIST(kCR0_fields), NO_LAYOUTS},
    {nullptr, "SMMU_NSCR2", nullptr, "Alias of SMMU_CR2 in the secure register space", 0x408, 4, 1, always, false,
     false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSACR", nullptr, "Alias of SMMU_ACR in the secure register space", 0x410, 4, 1, always, false,
     false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSGFAR", nullptr, "Non-Secure Global Fault Address Register", 0x440, 8, 1, always, false,
     false, NONE, LIST(kGFAR_fields), NO_LAYOUTS},
    {nullptr, "SMMU_NSGFSR", nullptr, "Non-Secure Global Fault Status Register", 0x448, 4, 1, always, false,
     false, NONE, LIST(kGFSR_fields), NO_LAYOUTS},
    {nullptr, "SMMU_NSGFSRRESTORE", nullptr, "Non-Secure Global Fault Status Register", 0x44c, 4, 2, always,
     false, false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSGFSYNR0", nullptr, "Non-Secure Global Fault Syndrome Register 0", 0x450, 4, 1, always,
     false, false, NONE, LIST(kGFSYNR0_fields), NO_LAYOUTS},
    {nullptr, "SMMU_NSGFSYNR1", nullptr, "Non-Secure Global Fault Syndrome Register 1", 0x454, 4, 1, always,
     false, false, NONE, LIST(kGFSYNR1_ns_fields), NO_LAYOUTS},
    {nullptr, "SMMU_NSGFSYNR2", nullptr, "Alias of SMMU_GFSYNR2 in the secure register space", 0x458, 4, 1,
     always, false, false, NONE, NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSTLBGSYNC", nullptr, "Synchronize TLB Invalidate", 0x470, 4, 2, always, false, false, NONE,
     NONE, NO_LAYOUTS},
    {nullptr, "SMMU_NSTLBGSTATUS", nullptr, "Global TLB Status", 0x474, 4, 0, always, false, false, NONE, NONE,
     NO_LAYOUTS},
};

// ---- stream-matching groups and SSD registers ----
const field_t kS2CR_TRANSIENTCFG_t = FV("TRANSIENTCFG", 29, 28, "Transient allocation hint", kTransientcfg);
// INSTCFG and PRIVCFG exist in the translation layout only. The bypass layout gives bit 26 to FB
// and bits 25..24 to BSU, so these bits cannot be read before TYPE is known.
const field_t kS2CR_INSTCFG = FV("INSTCFG", 27, 26, "Instruction Fetch Attribute Configuration", kInstcfg);
const field_t kS2CR_PRIVCFG = FV("PRIVCFG", 25, 24, "Privileged Attribute Configuration", kPrivcfg);
const field_t kS2CR_WACFG = FV("WACFG", 23, 22, "Write Allocate Configuration", kWaracfg);
const field_t kS2CR_RACFG = FV("RACFG", 21, 20, "Read Allocate Configuration", kWaracfg);
const field_t kS2CR_NSCFG = FV("NSCFG", 19, 18, "Non-secure Configuration", kNscfg);
// TYPE sits at bits 17..16 in all three layouts. That lets a reader fetch it first and then choose
// the layout: 0 translation, 1 bypass, 2 fault.
const field_t kS2CR_TYPE =
    FV("TYPE", 17, 16, "The type of translation this register describes (affects format)", kS2crtype);
const field_t kS2CR_MemAttr = FV("MemAttr", 15, 12, "Memory Attributes", kMemattr);
const field_t kS2CR_MTCFG = F("MTCFG", 11, 11, "Memory Type Configuration, use the MemAttr field");
// Part of every layout, fault included, because the validity of a stream match entry does not
// depend on the kind of translation.
const field_t kS2CR_EXIDVALID = F("EXIDVALID", 10, 10,
    "(SMMUv2) If SMMU_sCR0.EXIDENABLE == 1 then the SMMU_SMRn uses extended (16 bit)\nStreamID support and EXIDVALID controls if the SMMU_SMRn is valid or not.");
const field_t kS2CR_SHCFG = FV("SHCFG", 9, 8, "Shared Configuration", kShcfg);
// Bits 7..0 change meaning with TYPE. For a register ending in 0x05, the translation layout shows
// context bank 5, while the bypass layout shows a VMID field of 5.
const field_t kS2CR_CBNDX = F("CBNDX", 7, 0, "Context Bank Index");
// Same bits and value names as kS2CR_TRANSIENTCFG_t. It is a second object because the bypass
// layout shows a different text.
const field_t kS2CR_TRANSIENTCFG_b = FV("TRANSIENTCFG", 29, 28, "Transient Allocation Configuration", kTransientcfg);
const field_t kS2CR_FB = F("FB", 26, 26, "Force Broadcast of DVM messages");
const field_t kS2CR_BSU = FV("BSU", 25, 24, "Barrier Shareability Upgrade", kBsu);
const field_t kS2CR_VMID = F("VMID", 7, 0, "Reserved for IMP DEF use of a VMID field");
// Lists the fields from bit 29 down to bit 0 without a gap. The fields from WACFG to SHCFG are the
// same objects as in the bypass layout, so a change to one of them shows in both.
const field_t* const kS2CR_translation[] = {&kS2CR_TRANSIENTCFG_t, &kS2CR_INSTCFG, &kS2CR_PRIVCFG, &kS2CR_WACFG,
                                            &kS2CR_RACFG, &kS2CR_NSCFG, &kS2CR_TYPE, &kS2CR_MemAttr,
                                            &kS2CR_MTCFG, &kS2CR_EXIDVALID, &kS2CR_SHCFG, &kS2CR_CBNDX};
// Replaces INSTCFG and PRIVCFG by FB and BSU, and CBNDX by VMID. Bit 27 has no field in this
// layout.
const field_t* const kS2CR_bypass[] = {&kS2CR_TRANSIENTCFG_b, &kS2CR_FB, &kS2CR_BSU, &kS2CR_WACFG,
                                       &kS2CR_RACFG, &kS2CR_NSCFG, &kS2CR_TYPE, &kS2CR_MemAttr,
                                       &kS2CR_MTCFG, &kS2CR_EXIDVALID, &kS2CR_SHCFG, &kS2CR_VMID};
// A faulting entry translates nothing, so apart from the type and the valid bit there is nothing
// to describe.
const field_t* const kS2CR_fault[] = {&kS2CR_TYPE, &kS2CR_EXIDVALID};
// The order is that of the TYPE values 0 to 2, and all three apply whatever the features are. The
// table is handed out by stream_to_context_layouts together with a separate count.
const layout_t kS2CR_layouts[] = {{"translation", always, LIST(kS2CR_translation)},
                                  {"bypass", always, LIST(kS2CR_bypass)},
                                  {"fault", always, LIST(kS2CR_fault)}};

const field_t kSSDR_All = F("All", 31, 0, "Bitfield of SSD indexes of Stream IDs");
// The register is shown as one 32 bit field, because each bit belongs to an index and has no name
// of its own.
const field_t* const kSSDR_fields[] = {&kSSDR_All};

// ---- global register space 1 ----
const field_t kCBAR_IRPTNDX =
    F("IRPTNDX", 31, 24, "Interrupt Index, the context interrupt number to raise for faults");
// The same bits in all four layouts, like IRPTNDX, so the format can be read from the register
// itself. The value picks the layout in the order of kCBAR_layouts.
const field_t kCBAR_TYPE = FV("TYPE", 17, 16, "The type field of the register -- determines format", kCbartype);
// The VMID is at bits 7..0 in every CBAR layout but has four texts, one for each layout. Sharing
// one object would lose those differences.
const field_t kCBAR_VMID_fault = F("VMID", 7, 0, "The VMID to be associated with the context bank.");
const field_t kCBAR_VMID_st2 =
    F("VMID", 7, 0, "The VMID to identify with this context, only used if the translation is a stage2 only");
const field_t kCBAR_WACFG = FV("WACFG", 23, 22,
    "Write Allocate Configuration to be combined with Stage 1 attributes\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
const field_t kCBAR_RACFG = FV("RACFG", 21, 20,
    "Read Allocate Configuration to be combined with Stage 1 attributes\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
// The value names are those of the other BSU fields, but the position is not: bits 19..18 here,
// 25..24 in the stream-to-context register.
const field_t kCBAR_BSU =
    FV("BSU", 19, 18, "Barrier Shareability Upgrade to be combined with Stage 1 attributes", kBsu);
const field_t kCBAR_MemAttr =
    FV("MemAttr", 15, 12, "Memory Attributes to be combined with Stage 1 attributes", kMemattr);
const field_t kCBAR_FB = F("FB", 11, 11, "Force Broadcast");
const field_t kCBAR_HYPC = F("HYPC", 10, 10, "Hypervisor Context, do not use {VMID,ASID} for TLB tagging");
// Bits 9..8 are the low end of CBNDX in the nested layout. With 0x300 in the register, the bypass
// layout shows bpshcfg_nsh (3), whereas the nested layout shows context bank 3 for stage 2.
const field_t kCBAR_BPSHCFG = FV("BPSHCFG", 9, 8,
    "Bypass Shared Configuration to be combined with Stage 1 attributes\n0b00 -- RESERVED\n0b01 -- outer-shared\n0b10 -- inner-shared\n0b11 -- non-shared\n",
    kBpshcfg);
const field_t kCBAR_VMID_bypass =
    F("VMID", 7, 0, "The VMID to be associated with the context bank and tagged into the TLBs");
// Takes bits 15..8, which the bypass layout splits into MemAttr, FB, HYPC and BPSHCFG. It names a
// second bank, the one that does the stage 2 half of a nested translation.
const field_t kCBAR_CBNDX = F("CBNDX", 15, 8, "Context Bank Index to use for Stage 2 translation context");
const field_t kCBAR_VMID_nested = F("VMID", 7, 0, "VMID to be associated with the translation context bank.");
// Used twice: as the first layout of kCBAR_layouts, and directly as the field list of the
// SMMU_CBAR row for an SMMU with stage 2 alone.
const field_t* const kCBAR_st2[] = {&kCBAR_IRPTNDX, &kCBAR_TYPE, &kCBAR_VMID_st2};
// The one CBAR layout whose fields cover all 32 bits, from IRPTNDX at the top to VMID at the
// bottom.
const field_t* const kCBAR_bypass[] = {&kCBAR_IRPTNDX, &kCBAR_WACFG, &kCBAR_RACFG, &kCBAR_BSU, &kCBAR_TYPE,
                                       &kCBAR_MemAttr, &kCBAR_FB, &kCBAR_HYPC, &kCBAR_BPSHCFG,
                                       &kCBAR_VMID_bypass};
const field_t* const kCBAR_fault[] = {&kCBAR_IRPTNDX, &kCBAR_TYPE, &kCBAR_VMID_fault};
const field_t* const kCBAR_nested[] = {&kCBAR_IRPTNDX, &kCBAR_TYPE, &kCBAR_CBNDX, &kCBAR_VMID_nested};
// The conditions remove layouts that the hardware cannot use. With stage 1 alone, the bypass and
// fault layouts remain; with both stages but no nesting, all except st1_st2nested. Since some
// entries can drop out, the position in a filtered list is no longer the TYPE value.
const layout_t kCBAR_layouts[] = {{"st2", s2, LIST(kCBAR_st2)},
                                  {"st1_st2bypass", s1, LIST(kCBAR_bypass)},
                                  {"st1_st2fault", always, LIST(kCBAR_fault)},
                                  {"st1_st2nested", s1_s2_nts, LIST(kCBAR_nested)}};

const field_t kCBA2R_MONC = F("MONC", 1, 1, "Monitor Context Bank");
// Bit 0 selects the register width of the bank. Version 1 has no SMMU_CBA2R row, so neither this
// field nor MONC is shown there.
const field_t kCBA2R_RW64 = F("RW64", 0, 0, "Register Widths Supported.  (0 == 32 bit, 1 == 64 bit)");
const field_t* const kCBA2R_fields[] = {&kCBA2R_MONC, &kCBA2R_RW64};
// Uses the SSD_Index text without the remark on non-secure accesses, the same object as the secure
// SMMU_SGFSYNR1.
const field_t* const kCBFRSYNRA_fields[] = {&kSSD_Index, &kStreamID};

// ---- context bank: system control ----
const field_t kSCTLR_WACFG = FV("WACFG", 27, 26,
    "Write Allocate Configuration when SCTLR.M == 0 only\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
// Like WACFG, SHCFG, NSCFG, MTCFG and MemAttr of this register, it has an effect only while M is
// 0, as then no page table supplies the attributes.
const field_t kSCTLR_RACFG = FV("RACFG", 25, 24,
    "Read Allocate Configuration when SCTLR.M == 0 only\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Allocate\n0b11 -- No-allocate",
    kWaracfg);
const field_t kSCTLR_SHCFG = FV("SHCFG", 23, 22,
    "Shared Configuration when SCTLR.M == 0 only\n0b00 -- use attributes in transaction\n0b01 -- outer shareable\n0b10 -- inner shareable\n0b11 -- non-shareable",
    kShcfg);
const field_t kSCTLR_HUPCF = F("HUPCF", 8, 8, "Hit Under Previous Context Fault enable");
// Stalling is only of use where a stalled transaction can be resumed; the SMMU_CBn_RESUME row is
// shown under the condition stall. The STALLD bit in the global configuration register can switch
// stalling off for all banks.
const field_t kSCTLR_CFCFG = F("CFCFG", 7, 7, "Context Fault Configuration. (0 Terminate, 1 Stall)");
const field_t kSCTLR_CFIE = F("CFIE", 6, 6, "Context Fault Interrupt Enable");
const field_t kSCTLR_CFRE = F("CFRE", 5, 5, "Context Fault Report Enable");
const field_t kSCTLR_E = F("E", 4, 4, "Endianness of page table descriptors. (0 Little, 1 Big)");
const field_t kSCTLR_AFFD = F("AFFD", 3, 3, "Access Flag Fault Disable");
// Many other fields in this register depend on this bit: the attribute overrides apply while it is
// 0, UWXN and WXN while it is 1.
const field_t kSCTLR_M = F("M", 0, 0, "MMU Enable");
const field_t kSCTLR_UCI =
    F("UCI", 30, 30, "Allow User Level Clean and Clean-and-Invalid cache maintenance operations");
const field_t kSCTLR_NSCFG = FV("NSCFG", 29, 28,
    "Non-Secure Configuration when SCTLR.M == 0 only\n0xb00 -- Use APROTNS as presented with transaction\n0xb01 -- RESERVED\n0xb10 -- Secure\n0xb11 -- Non-Secure",
    kNscfg);
// Bit 20 exists for stage 1 only. The stage 2 layout has no such switch and leaves the bit
// undescribed.
const field_t kSCTLR_MTCFG = F("MTCFG", 20, 20,
    "Memory Type Configuration, when SCTLR.M == 0 only use MemAttr field instead of those with transaction.");
const field_t kSCTLR_MemAttr_st1 =
    FV("MemAttr", 19, 16, "Memory Attributes (used if MTCFG == 1) when SCTLR.M == 0 only", kMemattr);
// Occupies bits 15..14, which the stage 2 layout uses for BSU. With both bits set, one layout
// shows transientcfg_transient and the other bsu_sys.
const field_t kSCTLR_TRANSIENTCFG = FV("TRANSIENTCFG", 15, 14,
    "Transient allocation hint Configuration when SCTLR.M == 0 only.\n0b00 -- use attributes in transaction\n0b01 -- RESERVED\n0b10 -- Non-transient\n0b11 -- Transient",
    kTransientcfg);
const field_t kSCTLR_ASIDPNE = F("ASIDPNE", 12, 12, "ASID Private Namespace Enable.");
const field_t kSCTLR_UWXN = F("UWXN", 10, 10, "User Write Execute Never (only when SCTLR.M == 1)");
const field_t kSCTLR_WXN = F("WXN", 9, 9, "Write Execute Never (only when SCTLR.M == 1)");
const field_t kSCTLR_AFE = F("AFE", 2, 2, "Access Flag Enable");
const field_t kSCTLR_TRE = F("TRE", 1, 1, "TEX Remap Enable");
const field_t kSCTLR_FB = F("FB", 21, 21, "Force Broadcast of TLB maintenance, BPIALL and ICIALLU");
// Same bits as the stage 1 MemAttr, but the text does not mention MTCFG, because the stage 2
// layout has no such field.
const field_t kSCTLR_MemAttr_st2 = FV("MemAttr", 19, 16, "Memory Attributes when SCTLR.M == 0 only", kMemattr);
const field_t kSCTLR_BSU = FV("BSU", 15, 14,
    "Barrier Shareability Upgrade.\n0b00 -- no effect\n0b01 -- inner shared\n0b10 -- outer shared\n0b11 -- full system",
    kBsu);
const field_t kSCTLR_PTW = F("PTW", 13, 13, "Protected Translation Walk.");
// Also used directly as the field list when stage 1 is the only stage, so an edit reaches both
// SMMU_CBn_SCTLR rows that show the stage 1 format.
const field_t* const kSCTLR_st1[] = {&kSCTLR_UCI,  &kSCTLR_NSCFG,  &kSCTLR_WACFG, &kSCTLR_RACFG,
                                     &kSCTLR_SHCFG, &kSCTLR_MTCFG, &kSCTLR_MemAttr_st1, &kSCTLR_TRANSIENTCFG,
                                     &kSCTLR_ASIDPNE, &kSCTLR_UWXN, &kSCTLR_WXN,   &kSCTLR_HUPCF,
                                     &kSCTLR_CFCFG, &kSCTLR_CFIE,  &kSCTLR_CFRE,  &kSCTLR_E,
                                     &kSCTLR_AFFD,  &kSCTLR_AFE,   &kSCTLR_TRE,   &kSCTLR_M};
// Leaves out the execute-never, access flag enable and TEX remap controls and the ASID namespace
// bit, and adds FB, BSU and PTW.
const field_t* const kSCTLR_st2[] = {&kSCTLR_WACFG, &kSCTLR_RACFG, &kSCTLR_SHCFG, &kSCTLR_FB,
                                     &kSCTLR_MemAttr_st2, &kSCTLR_BSU, &kSCTLR_PTW, &kSCTLR_HUPCF,
                                     &kSCTLR_CFCFG, &kSCTLR_CFIE,  &kSCTLR_CFRE,  &kSCTLR_E,
                                     &kSCTLR_AFFD,  &kSCTLR_M};
// Both layouts can be marked always, because the row that uses them already asks for both stages.
// Where one stage exists, another row shows its fields directly and no choice of layout is needed.
const layout_t kSCTLR_layouts[] = {{"st1", always, LIST(kSCTLR_st1)}, {"st2", always, LIST(kSCTLR_st2)}};

// ---- context bank: translation table base and control ----
const field_t kTCR_NSCFG1 = F("NSCFG1", 30, 30, "Execute Non-Secure page walk for TTBR1");
// NSCFG0 and NSCFG1 serve TTBCR2 as well as the v7 layouts of TCR. In the v8l stage 1 layout of
// TCR, bits 14 and 30 belong to TG0 and TG1, so for that format the two flags are found in TTBCR2
// only.
const field_t kTCR_NSCFG0 = F("NSCFG0", 14, 14, "Execute Non-Secure page walk for TTBR0");
// Tells which address bit is extended upwards. A value of 5 selects bit 47, the top bit of a 48
// bit address; 7 stands for an explicit sign.
const field_t kTCR2_SEP = FV("SEP", 17, 15, "Sign Extension Position", kSep);
const field_t kTCR2_TBI1 = F("TBI1", 6, 6, "Top Byte Ignore for matching TTBR1 region");
const field_t kTCR2_TBI0 = F("TBI0", 5, 5, "Top Byte Ignore for matching TTBR0 region");
// Decides how much of ASID16 in the v8l table base registers counts: 8 bits when 0, all 16 when 1.
const field_t kTCR2_AS = F("AS", 4, 4, "ASID Size. (0 is 8 bits, 1 is 16 bits).");
const field_t kTCR2_PASize = FV("PASize", 2, 0,
    "Physical address size\n  0 -- 32 bits\n  1 -- 36 bits\n  2 -- 40 bits\n  3 -- 42 bits (note)\n  4 -- 44 bits\n  5 -- 48 bits\n",
    kAddrsize);
// Takes its first and third entries from the TCR fields, so their position cannot be changed for
// one register alone.
const field_t* const kTCR2_fields[] = {&kTCR_NSCFG1, &kTCR2_SEP, &kTCR_NSCFG0, &kTCR2_TBI1,
                                       &kTCR2_TBI0,  &kTCR2_AS,  &kTCR2_PASize};

const field_t kTTBR_BaseAddress32 = F("BaseAddress32", 31, 14, "Base address [31:14]");
// The two bits of the inner attribute lie apart: bit 6 is its low bit and bit 0 its high bit. With
// 0x40 in the low byte, IRGN1 = 0 and IRGN0 = 1, so the attribute is 0b01, not 0b10.
const field_t kTTBR_IRGN0 =
    F("IRGN0", 6, 6, "Bit 0 of the Inner cacheability attributes for page table walk, used with IRGN1");
const field_t kTTBR_NOS = F("NOS", 5, 5, "Not Outer Shared attributess for page table walk");
const field_t kTTBR_RGN = F("RGN", 4, 3, "Outer cacheability attributes for page table walk");
const field_t kTTBR_IMP = F("IMP", 2, 2, "Implementation defined");
const field_t kTTBR_SH = F("SH", 1, 1, "Shareability, used with the field NOS");
const field_t kTTBR_IRGN1 =
    F("IRGN1", 0, 0, "Bit 1 of the Inner cacheability attributes for page table walk, used with IRGN0");
const field_t kTTBR_ASID8 =
    F("ASID8", 55, 48, "v7 LPAE format stores the ASID in TTBR rather than CONTEXTIDR and is 8 bits.");
// Starts at bit 0, so the value shown includes the low bits that alignment leaves unused. The v7s
// field, by contrast, starts at bit 14.
const field_t kTTBR_BaseAddress40 = F("BaseAddress40", 39, 0, "Base address");
const field_t kTTBR_ASID16 = F("ASID16", 63, 48, "ASID if v8 in which it is 16 bits if TTBCR2.AS is true");
const field_t kTTBR_BaseAddress48 = F("BaseAddress48", 47, 0, "Base address in v8 which is 48 bits");
// The short format describes the low 32 bits alone, although the rows for both table base
// registers are 8 bytes wide.
const field_t* const kTTBR_v7s[] = {&kTTBR_BaseAddress32, &kTTBR_IRGN0, &kTTBR_NOS, &kTTBR_RGN,
                                    &kTTBR_IMP,           &kTTBR_SH,    &kTTBR_IRGN1};
const field_t* const kTTBR_v7l[] = {&kTTBR_ASID8, &kTTBR_BaseAddress40};
// The long v7 format without ASID8. Stage 2 translations are tagged by VMID, which is kept in
// SMMU_CBAR, so there is no ASID to show.
const field_t* const kTTBR_v7l_st2[] = {&kTTBR_BaseAddress40};
const field_t* const kTTBR_v8l[] = {&kTTBR_ASID16, &kTTBR_BaseAddress48};
// Two entries are called v7l, but their conditions exclude each other, so at most one of them
// applies. With stage 1 present the result is v7s, v7l with ASID and v8l; with stage 2 alone it is
// v7l without ASID and v8l.
const layout_t kTTBR0_layouts[] = {{"v7s", s1, LIST(kTTBR_v7s)},
                                   {"v7l", s1, LIST(kTTBR_v7l)},
                                   {"v7l", s2_not_s1, LIST(kTTBR_v7l_st2)},
                                   {"v8l", always, LIST(kTTBR_v8l)}};
// No conditions are needed here, because the SMMU_CBn_TTBR1 row itself depends on stage 1. The v7l
// entry is therefore the one with an ASID.
const layout_t kTTBR1_layouts[] = {{"v7s", always, LIST(kTTBR_v7s)},
                                   {"v7l", always, LIST(kTTBR_v7l)},
                                   {"v8l", always, LIST(kTTBR_v8l)}};

// Bit 31 has three descriptions, each naming the value expected for its format. The v8l stage 1
// layout has none, as the bit is the upper half of TG1 there.
const field_t kTCR_EAE_short = F("EAE", 31, 31, "Extended Attribute Enable (should be zero for v7 short descriptor)");
const field_t kTCR_EAE_long = F("EAE", 31, 31, "Extended Attribute Enable (should be one for v7 long descriptor)");
const field_t kTCR_PD1 = F("PD1", 5, 5, "Page walk Disable for TTBR1");
const field_t kTCR_PD0 = F("PD0", 4, 4, "Page walk Disable for TTBR0");
const field_t kTCR_SH1 = FV("SH1", 29, 28, "Shareability for TTBR1 walks", kSh10);
const field_t kTCR_ORGN1 = FV("ORGN1", 27, 26, "Outer region walk attributes for TTBR1", kRgn);
const field_t kTCR_IRGN1 = FV("IRGN1", 25, 24, "Inner region walk attributes for TTBR1", kRgn);
const field_t kTCR_EPD1 = F("EPD1", 23, 23, "Extended Page walk Disable for TTBR1");
// Tells which of the two table base registers supplies the ASID; the ASID field of the other one
// is then not the one in use.
const field_t kTCR_A1 = F("A1", 22, 22, "ASID is in TTBR1 (otherwise TTBR0)");
// Bit 7 is a disable flag in the stage 1 layouts only. In the stage 2 layouts it is the upper bit
// of SL0, so a start level of 2 would look like a disabled walk if read with the wrong layout.
const field_t kTCR_EPD0 = F("EPD0", 7, 7, "Extended Page walk Disable for TTBR0");
const field_t kTCR_SH0 = FV("SH0", 13, 12, "Shareability for TTBR0 walks", kSh10);
const field_t kTCR_ORGN0 = FV("ORGN0", 11, 10, "Outer region walk attributes for TTBR0", kRgn);
const field_t kTCR_IRGN0 = FV("IRGN0", 9, 8, "Inner region walk attributes for TTBR0", kRgn);
// Three bits wide in the long v7 format, six bits (21..16) in v8l. Read with the v7l layout, a v8l
// size of 25 (0b011001) would appear as 1.
const field_t kTCR_T1SZ_v7l = F("T1SZ", 18, 16, "Encoded size of the TTBR1 region");
const field_t kTCR_T0SZ_v7l = F("T0SZ", 2, 0, "Encoded size of the TTBR0 region");
// The codes differ from those of TG0: 4 KiB is 2 here and 0 there, 64 KiB is 3 here and 1 there.
// One list of names could not serve both.
const field_t kTCR_TG1 = F("TG1", 31, 30,
    "Translation Granule size for TTBR1.\n  0b00 -- Reserved\n  0b01 -- 16 KiB\n  0b10 --  4 KiB\n  0b11 -- 64 KiB");
const field_t kTCR_T1SZ_v8l = F("T1SZ", 21, 16, "Encoded size of the TTBR1 region");
const field_t kTCR_TG0_st1 = F("TG0", 15, 14, "Translation Granule size for TTBR0. (0 is 4 KiB, 1 is 64 KiB)");
const field_t kTCR_T0SZ_v8l = F("T0SZ", 5, 0, "Encoded size of the TTBR0 region");
const field_t kTCR_SL0_v7l = FV("SL0", 7, 6, "Encoded start level,", kSl0);
// One bit wider than the stage 1 field of the v7l format and two bits narrower than that of v8l,
// hence a separate object.
const field_t kTCR_T0SZ_v7l_st2 = F("T0SZ", 3, 0, "Encoded size of the TTBR0 region");
const field_t kTCR_EAE_v8 = F("EAE", 31, 31, "Extended Attribute Enable (should be one for v8)");
// Uses bits 18..16, where the v7l stage 1 layout has T1SZ. Stage 2 has no second table base
// register, which leaves these bits free.
const field_t kTCR_PASize = FV("PASize", 18, 16, "Encoded Physical Address Size (output address)", kAddrsize);
const field_t kTCR_TG0_st2 = F("TG0", 14, 14, "Translation Granule size for TTBR0. (0 is 4 KiB, 1 is 64 KiB)");
const field_t kTCR_SL0_v8l =
    FV("SL0", 7, 6, "Encoded starting level of page walk (also dependent on TG0).", kSl0);
// A larger value means a smaller region. T0SZ = 25 gives 2**(64 - 25) = 2**39 bytes, which is 512
// GiB; T0SZ = 16 gives 2**48.
const field_t kTCR_T0SZ_v8l_st2 =
    F("T0SZ", 5, 0, "Encoded size of the TTBR0 region.  Region size is 2**(64 - T0SZ).");
// The short format has no region sizes or walk attributes here. The walk attributes are in the v7s
// layout of the table base registers instead.
const field_t* const kTCR_v7s[] = {&kTCR_EAE_short, &kTCR_NSCFG1, &kTCR_NSCFG0, &kTCR_PD1, &kTCR_PD0};
const field_t* const kTCR_v7l_st1[] = {&kTCR_EAE_long, &kTCR_NSCFG1,  &kTCR_SH1,   &kTCR_ORGN1,
                                       &kTCR_IRGN1,    &kTCR_EPD1,    &kTCR_A1,    &kTCR_T1SZ_v7l,
                                       &kTCR_NSCFG0,   &kTCR_SH0,     &kTCR_ORGN0, &kTCR_IRGN0,
                                       &kTCR_EPD0,     &kTCR_T0SZ_v7l};
// Contains neither EAE nor the NSCFG flags, since the granule fields take their bits.
const field_t* const kTCR_v8l_st1[] = {&kTCR_TG1,   &kTCR_SH1,   &kTCR_ORGN1, &kTCR_IRGN1,
                                       &kTCR_EPD1,  &kTCR_A1,    &kTCR_T1SZ_v8l, &kTCR_TG0_st1,
                                       &kTCR_SH0,   &kTCR_ORGN0, &kTCR_IRGN0, &kTCR_EPD0, &kTCR_T0SZ_v8l};
const field_t* const kTCR_v7l_st2[] = {&kTCR_EAE_long, &kTCR_SH0, &kTCR_ORGN0, &kTCR_IRGN0, &kTCR_SL0_v7l,
                                       &kTCR_T0SZ_v7l_st2};
const field_t* const kTCR_v8l_st2[] = {&kTCR_EAE_v8, &kTCR_PASize, &kTCR_TG0_st2, &kTCR_SH0,
                                       &kTCR_ORGN0,  &kTCR_IRGN0,  &kTCR_SL0_v8l, &kTCR_T0SZ_v8l_st2};
// Shared by the SMMU_CBn_TCR and SMMU_CBn_TTBCR rows, which describe the same offset 0x030 and
// differ in name by version. Stage 1 alone leaves the first three layouts, stage 2 alone the last
// two, and both stages leave all five.
const layout_t kTCR_layouts[] = {{"v7s", s1, LIST(kTCR_v7s)},
                                 {"v7l_st1", s1, LIST(kTCR_v7l_st1)},
                                 {"v8l_st1", s1, LIST(kTCR_v8l_st1)},
                                 {"v7l_st2", s2, LIST(kTCR_v7l_st2)},
                                 {"v8l_st2", s2, LIST(kTCR_v8l_st2)}};

// ---- context bank: identity, faults ----
const field_t kCONTEXTIDR_PROCID = F("PROCID", 31, 8,
    "PROCID has no HW use, it may extend down to bit 0 if this is long descriptor, or is v8");
// Holds an ASID for the short descriptor format only. In the long formats the ASID comes from a
// table base register, and these bits just extend PROCID.
const field_t kCONTEXTIDR_ASID = F("ASID", 7, 0,
    "ASID field if using v7 short descriptor format, otherwise is an extension field of the PROCID");
const field_t* const kCONTEXTIDR_fields[] = {&kCONTEXTIDR_PROCID, &kCONTEXTIDR_ASID};
const field_t kMAIR_All = F("All", 31, 0, "Format dependent on TTBCR.EAE/TCR.EAE.");
// Used for both remap registers. They are left as one field each because the bits inside mean
// different things depending on the format.
const field_t* const kMAIR_fields[] = {&kMAIR_All};

const field_t kFSR_MULTI = F("MULTI", 31, 31, "Multiple Faults");
const field_t kFSR_SS = F("SS", 30, 30, "Stalled Status");
// Says which format the faulting walk used, and so which layouts of the table base and control
// registers fit when a fault is examined.
const field_t kFSR_Format = F("Format", 10, 9,
    "(SMMUv2) Translation format for which the fault occurred:-\n   0 -- V7S (not for stage 2)\n   1 -- V7L\n   2 -- V8L\n   3 -- reserved (treated as V8L)");
const field_t kFSR_ASF = F("ASF", 7, 7, "(SMMUv2) Address Size Fault");
const field_t kFSR_TLBLKF = F("TLBLKF", 6, 6, "TLB Lock Fault");
const field_t kFSR_TLBMCF = F("TLBMCF", 5, 5, "TLB Match Conflict Fault");
// The bit numbers do not match the global fault status: EF is bit 4 here and bit 6 there, PF is
// bit 3 here and bit 7 there. Apart from MULTI and UUT, a status value cannot be read with the
// other list.
const field_t kFSR_EF = F("EF", 4, 4, "External Fault");
const field_t kFSR_PF = F("PF", 3, 3, "Permission Fault");
const field_t kFSR_AFF = F("AFF", 2, 2, "Access Flag Fault");
const field_t kFSR_TF = F("TF", 1, 1, "Translation Fault");
// Includes the shared kUUT between Format and ASF, where bit 8 falls in the descending order.
const field_t* const kFSR_fields[] = {&kFSR_MULTI, &kFSR_SS,     &kFSR_Format, &kUUT,     &kFSR_ASF, &kFSR_TLBLKF,
                                      &kFSR_TLBMCF, &kFSR_EF,    &kFSR_PF,     &kFSR_AFF, &kFSR_TF};

// Covers the full 8 bytes of the register, whereas the global fault address is described with 49
// bits only.
const field_t kFAR_FADDR = F("FADDR", 63, 0, "Fault Address.  Input address of translation that faulted.");
const field_t* const kFAR_fields[] = {&kFAR_FADDR};
// Links a stage 2 fault back to the stage 1 bank whose translation was nested in it. It has no
// meaning for a fault in a bank that is not nested.
const field_t kFSYNR0_S1CBNDX = F("S1CBNDX", 23, 16, "Stage 1 Context Bank Index, if this is Stage 2 nested");
const field_t kFSYNR0_AFR = F("AFR", 11, 11, "Asynchronous Fault Recorded");
const field_t kFSYNR0_PTWF = F("PTWF", 10, 10, "Page Table Walk Fault");
const field_t kFSYNR0_ATOF = F("ATOF", 9, 9, "Address Translation Operation Fault (stage2 only)");
const field_t kFSYNR0_NSATTR = F("NSATTR", 8, 8, "Non-secure Attribute (Reserved for non-secure banks)");
const field_t kFSYNR0_IND = F("IND", 6, 6, "Instruction Not Data");
const field_t kFSYNR0_PNU = F("PNU", 5, 5, "Privileged Not User");
const field_t kFSYNR0_WNR = F("WNR", 4, 4, "Write Not Read");
const field_t kFSYNR0_S1PTWF = F("S1PTWF", 3, 3, "Stage 1 Page Table Walk Fault during Stage 2 translation");
const field_t kFSYNR0_NESTED = F("NESTED", 2, 2, "(SMMUv2) Fault is related to a nested translation");
const field_t kFSYNR0_PLVL = F("PLVL", 1, 0, "Page Level the fault is associated with.");
// Same name as in the global syndrome register 0, but other positions: WNR is bit 4 here and bit 1
// there, so the field objects cannot be shared.
const field_t* const kFSYNR0_fields[] = {&kFSYNR0_S1CBNDX, &kFSYNR0_AFR,    &kFSYNR0_PTWF, &kFSYNR0_ATOF,
                                         &kFSYNR0_NSATTR,  &kFSYNR0_IND,    &kFSYNR0_PNU,  &kFSYNR0_WNR,
                                         &kFSYNR0_S1PTWF,  &kFSYNR0_NESTED, &kFSYNR0_PLVL};
// Bits 47..12 hold the page part of the intermediate physical address. With 0x80001 here and 0x234
// in the low 12 bits, the whole address is 0x80001234.
const field_t kIPAFAR_FADDR = F("FADDR", 47, 12, "Fault Intermediate Physical Address.");
const field_t kIPAFAR_Shared = F("SharedWithFAR", 11, 0, "Bits that are shared with the FAR.");
// The two fields together cover bits 47..0 of the 8 byte register. The low one repeats the page
// offset of the FAR, as translation leaves the offset unchanged.
const field_t* const kIPAFAR_fields[] = {&kIPAFAR_FADDR, &kIPAFAR_Shared};

// Set in the offset of rows that belong to global register space 1, to tell them from offsets
// inside the bank. It lies above all offset bits in use, so it can be ORed in and masked out
// again. For bank 5, SMMU_CBFRSYNRA becomes kGR1 | (0x400 + 4 * 5) = 0x20000414.
constexpr uint32_t kGR1 = 0x20000000;

// A context bank with its global register space 1 entries in walk order; `numbered` rows take
// the bank number after their name and four times it on their offset.
const register_row_t kContextBank[] = {
    {"SMMU_CBAR", nullptr, "Context Bank Attribute Register (Stage 2 format)", nullptr, kGR1 | 0x000, 4, 1,
     s2_not_s1, false, true, LIST(kCBAR_st2), NONE, NO_LAYOUTS},
    {"SMMU_CBAR", nullptr, "Context Bank Attribute Register", nullptr, kGR1 | 0x000, 4, 1, not_s2_only, false,
     true, NONE, NONE, LAYOUTS(kCBAR_layouts)},
    {"SMMU_CBA2R", nullptr, "(SMMUv2) Context Bank Attribute 2 Register", nullptr, kGR1 | 0x800, 4, 1, v2, false,
     true, LIST(kCBA2R_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBFRSYNRA", nullptr, "Context Bank Fault Restricted Syndrome Register A", nullptr, kGR1 | 0x400, 4, 1,
     always, false, true, LIST(kCBFRSYNRA_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_SCTLR", nullptr, "System Control Register", nullptr, 0x000, 4, 1, s1_and_s2, false, false, NONE,
     NONE, LAYOUTS(kSCTLR_layouts)},
    {"SMMU_CBn_SCTLR", nullptr, "System Control Register", nullptr, 0x000, 4, 1, s1_not_s2, false, false,
     LIST(kSCTLR_st1), NONE, NO_LAYOUTS},
    {"SMMU_CBn_SCTLR", nullptr, "System Control Register", nullptr, 0x000, 4, 1, s2_not_s1, false, false,
     LIST(kSCTLR_st2), NONE, NO_LAYOUTS},
    {"SMMU_CBn_RESUME", nullptr, "Resume a stalled transaction", nullptr, 0x008, 4, 2, stall, false, false, NONE,
     NONE, NO_LAYOUTS},
    {"SMMU_CBn_ACTLR", nullptr, "Implementation defined Auxiliary Control Register", nullptr, 0x004, 4, 1, always,
     false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TTBCR2", nullptr, "(SMMUv2) Translation Table Control Register 2", nullptr, 0x010, 4, 1, v2_and_s1,
     false, false, LIST(kTCR2_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_TTBR0", nullptr, "Translation Table Base Register 0", nullptr, 0x020, 8, 1, always, false, false,
     NONE, NONE, LAYOUTS(kTTBR0_layouts)},
    {"SMMU_CBn_TTBR1", nullptr, "Translation Table Base Register 1", nullptr, 0x028, 8, 1, s1, false, false, NONE,
     NONE, LAYOUTS(kTTBR1_layouts)},
    {"SMMU_CBn_TCR", nullptr, "Translation Control Register", nullptr, 0x030, 4, 1, v2, false, false, NONE, NONE,
     LAYOUTS(kTCR_layouts)},
    {"SMMU_CBn_TTBCR", nullptr, "Translation Control Register", nullptr, 0x030, 4, 1, not_v2, false, false, NONE,
     NONE, LAYOUTS(kTCR_layouts)},
    {"SMMU_CBn_CONTEXTIDR", nullptr, "Context ID Register", nullptr, 0x034, 4, 1, s1, false, false,
     LIST(kCONTEXTIDR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_PRRR_MAIR0", nullptr, "Primary Region Remap Register or Memory Attribute Indirection Register 0",
     nullptr, 0x038, 4, 1, s1, false, false, LIST(kMAIR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_NMRR_MAIR1", nullptr, "Normal Memory Region Remap Register or Memory Attribute Indirection Register 1",
     nullptr, 0x03c, 4, 1, s1, false, false, LIST(kMAIR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_FSR", nullptr, "Fault Status Register", nullptr, 0x058, 4, 1, always, false, false,
     LIST(kFSR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_FSRRESTORE", nullptr, "Restore the FSR register", nullptr, 0x05c, 4, 2, always, false, false, NONE,
     NONE, NO_LAYOUTS},
    {"SMMU_CBn_FAR", nullptr, "Fault Address Register", nullptr, 0x060, 8, 1, always, false, false,
     LIST(kFAR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_FSYNR0", nullptr, "Fault Syndrome Register 0", nullptr, 0x068, 4, 1, always, false, false,
     LIST(kFSYNR0_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_FSYNR1", nullptr, "Fault Syndrome Register 1", nullptr, 0x06c, 4, 1, always, false, false, NONE,
     NONE, NO_LAYOUTS},
    {"SMMU_CBn_IPAFAR", nullptr, "(SMMUv2) Intermediate Physical Address Fault Address Register", nullptr, 0x070,
     8, 1, v2_and_s2, false, false, LIST(kIPAFAR_fields), NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBIVA", nullptr, "Invalidate TLB by VA (for context bank)", nullptr, 0x600, 8, 2, s1, false, false,
     NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBIVAA", nullptr, "TLB Invalidate by VA All ASID (and global)", nullptr, 0x608, 8, 2, s1, false,
     false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBIASID", nullptr, "Invalidate TLB by ASID", nullptr, 0x610, 4, 2, s1, false, false, NONE, NONE,
     NO_LAYOUTS},
    {"SMMU_CBn_TLBIALL", nullptr, "Invalidate TLB All (for context bank)", nullptr, 0x618, 4, 2, s1_or_v2, false,
     false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBIVAL", nullptr, "Invalidate TLB by VA (for context bank)", nullptr, 0x620, 8, 2, s1, false,
     false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBIVAAL", nullptr, "TLB Invalidate by VA All ASID (and global) Leaf node", nullptr, 0x628, 8, 2,
     s1, false, false, NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBSYNC", nullptr, "Synchronize TLB Invalidate", nullptr, 0x7f0, 4, 2, s1_or_v2, false, false,
     NONE, NONE, NO_LAYOUTS},
    {"SMMU_CBn_TLBSTATUS", nullptr, "TLB Status", nullptr, 0x7f4, 4, 0, s1_or_v2, false, false, NONE, NONE,
     NO_LAYOUTS},
};

} // namespace

// Returns a view of the constant table, so the caller frees nothing. One table serves both views;
// a null name means that the view lacks the register. Keep the row order, which is not offset
// order: SMMU_TLBIVALH64 at 0x0b0 comes before SMMU_TLBIVAH at 0x078. Rows named SMMU_NS... sit at
// 0x400 plus the non-secure offset, so 0x048 becomes 0x448.
rows_t global_space_0() { return {kGlobalSpace0, uint16_t(sizeof(kGlobalSpace0) / sizeof(kGlobalSpace0[0]))}; }
// The rows have to be filtered with features_t::holds before use, because some registers appear
// more than once. Exactly one of the two SMMU_CBAR rows applies, at most one of the three
// SMMU_CBn_SCTLR rows, and either SMMU_CBn_TCR or SMMU_CBn_TTBCR. The secure slots are null in
// every row.
rows_t context_bank() { return {kContextBank, uint16_t(sizeof(kContextBank) / sizeof(kContextBank[0]))}; }
// Hands out the bare pointer to the first layout. The length has to be taken from
// stream_to_context_layout_count, as nothing marks the end of the table.
const layout_t* stream_to_context_layouts() { return kS2CR_layouts; }
// Has to be computed where the array itself is visible, since sizeof on the returned pointer would
// not give the length. The result is 3.
unsigned stream_to_context_layout_count() { return COUNT(kS2CR_layouts); }
// Gives the SSD registers their single 32 bit field. They have no row in either table, so the
// caller supplies name and offset.
fields_t ssd_fields() { return LIST(kSSDR_fields); }

// Decides whether a row or layout applies to an SMMU with these features. It reads the flags and
// changes nothing, so the same table can be filtered for different devices. A new condition needs
// a case here, or everything that uses it disappears.
bool features_t::holds(when_t w) const {
    switch (w) {
    case always: return true;
    case s1: return stage1;
    case s2: return stage2;
    case v2: return version2;
    case not_v2: return !version2;
    case stall: return stalls;
    case sms: return stream_match;
    // The next three conditions exclude one another and are the basis of the SMMU_CBn_SCTLR rows.
    // With neither stage present all three are false, and no such row is shown.
    case s1_and_s2: return stage1 && stage2;
    case s1_not_s2: return stage1 && !stage2;
    case s2_not_s1: return stage2 && !stage1;
    // The exact opposite of s2_not_s1, which is what makes the two SMMU_CBAR rows complement each
    // other. It also holds when neither stage is present; the fault layout is then the only one
    // left in kCBAR_layouts.
    case not_s2_only: return !(stage2 && !stage1);
    case v2_and_s1: return version2 && stage1;
    case v2_and_s2: return version2 && stage2;
    // Used for the bank's TLBIALL, TLBSYNC and TLBSTATUS. A bank with stage 2 alone has them from
    // version 2 on, while the other bank invalidates need stage 1.
    case s1_or_v2: return stage1 || version2;
    // Asks for all three flags, so a nested flag that is set without both stages does not bring up
    // the nested CBAR layout.
    case s1_s2_nts: return stage1 && stage2 && nested;
    }
    // Reached for a value that has no case above. The answer false hides the row rather than
    // showing a register that may not exist. As the switch has no default, a compiler can warn
    // about a condition that was added without a case.
    return false;
}

} // namespace v2_debug
} // namespace SMMU
