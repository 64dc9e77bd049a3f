/*
 * Describes the page table walk trace events as constant tables and supplies the helpers that
 * classify a descriptor and extract its address. Value names feed value lists, lists and shared
 * column groups feed the field rows of an event, and a source row joins a name, a description and
 * one field array. The columns stand in the order of the fire() arguments, so a change to either
 * must be made to both. A walk_trace_t defines the fields of its sources before it hands them to a
 * trace.
 */
#include "smmuv3/walk_traces.h"

#include <initializer_list>

namespace smmuv3 {

using SMMU::field_kind;
using SMMU::trace_field_row_t;
using SMMU::value_list_t;
using SMMU::value_name_t;

namespace {
const value_name_t k_ssd_ns[] = {{0, "ssd_s"}, {1, "ssd_ns"}};
const value_name_t k_desckind[] = {{0, "el1_vexa32"}, {1, "el1_vexa64"},  {2, "el2_or_st2_vexa32"},
                                   {3, "el2_or_st2_vexa64"}, {4, "e2h_vexa64"}, {5, "el3_vexa64"}};
// The index is a four-bit cache type, so the sixteen entries cover every value, reserved encodings
// included.
const value_name_t k_cache[] = {{0, "so"},        {1, "dv"},        {2, "nc-nb"},  {3, "nc"},
                                {4, "res-0100"},  {5, "res-0101"},  {6, "raWT"},   {7, "raWB"},
                                {8, "res-1000"},  {9, "res-1001"},  {10, "waWT"},  {11, "waWB"},
                                {12, "res-1100"}, {13, "res-1101"}, {14, "rawaWT"}, {15, "rawaWB"}};
// Bit 2 tells instruction from data, bit 1 non-secure from secure and bit 0 privileged from user:
// 5 (0b101) is ISP.
const value_name_t k_aprot[] = {{0, "DSU"}, {1, "DSP"}, {2, "DNU"}, {3, "DNP"},
                                {4, "ISU"}, {5, "ISP"}, {6, "INU"}, {7, "INP"}};
const value_name_t k_adomain[] = {{0, "nsh"}, {1, "ish"}, {2, "osh"}, {3, "sys"}};
// fetch_descriptor picks these numbers, so the two must stay in step. A good read sends 0.
const value_name_t k_abort[] = {{0, "ok"}, {1, "exclusive-abort"}, {2, "abort"}, {3, "other-abort"}, {4, "poisoned"}};
const value_name_t k_aptable[] = {{0, "aptable_no_effect"}, {1, "aptable____nrnw"}, {2, "aptable_nw_nw"},
                                  {3, "aptable_nw_nrnw"}};
// Stage 2 has a two-bit field here, from descriptor bits 54:53, where stage 1 has separate XN and
// PXN booleans.
const value_name_t k_st2_xn[] = {{0, "N"}, {1, "st2__x"}, {2, "Y"}, {3, "st2_x_"}};
const value_name_t k_sh10[] = {{0, "sh10_nsh"}, {1, "sh10_unpred"}, {2, "sh10_osh"}, {3, "sh10_ish"}};
const value_name_t k_hap21[] = {{0, "hap21_no_access"}, {1, "hap21_read_only"}, {2, "hap21_write_only"},
                                {3, "hap21_read_write"}};
const value_name_t k_ap21[] = {{0, "ap21_rw___"}, {1, "ap21_rw_rw"}, {2, "ap21_r____"}, {3, "ap21_r__r_"}};
// Values 0 to 15 are the plain stage-2 MemAttr encodings; 128 to 143 are the same four bits plus
// 128, for walks with FWB on. The same bits can then mean another type: 6 is memattr_oNC_iWT,
// while 134 (128 + 6) is FWB-force-memattr_oWB_iWB. Bit 3 is reserved under FWB, so 136 to 143
// repeat the names of 128 to 135 with a prefix.
const value_name_t k_memattr[] = {
    {0, "memattr_so"},           {1, "memattr_dv"},
    {2, "memattr_v8_nGRE"},      {3, "memattr_v8_GRE"},
    {4, "memattr_reserved_4"},   {5, "memattr_oNC_iNC"},
    {6, "memattr_oNC_iWT"},      {7, "memattr_oNC_iWB"},
    {8, "memattr_reserved_8"},   {9, "memattr_oWT_iNC"},
    {10, "memattr_oWT_iWT"},     {11, "memattr_oWT_iWB"},
    {12, "memattr_reserved_12"}, {13, "memattr_oWB_iNC"},
    {14, "memattr_oWB_iWT"},     {15, "memattr_oWB_iWB"},
    {128, "FWB-memattr_so"},     {129, "FWB-memattr_dv"},
    {130, "FWB-memattr_v8_nGRE"}, {131, "FWB-memattr_v8_GRE"},
    {132, "FWB-reserved-memattr_oNC_iNC"}, {133, "FWB-memattr_oNC_iNC"},
    {134, "FWB-force-memattr_oWB_iWB"},    {135, "FWB-memattr_oWB_iWB"},
    {136, "reserved-FWB-memattr_so"},      {137, "reserved-FWB-memattr_dv"},
    {138, "reserved-FWB-memattr_v8_nGRE"}, {139, "reserved-FWB-memattr_v8_GRE"},
    {140, "reserved-FWB-reserved-memattr_oNC_iNC"}, {141, "reserved-FWB-memattr_oNC_iNC"},
    {142, "reserved-FWB-force-memattr_oWB_iWB"},    {143, "reserved-FWB-memattr_oWB_iWB"},
};
// Indexed by the regime of the walk, in which e2h comes after el3 and not next to el2.
const value_name_t k_el[] = {{0, "el1"}, {1, "el2"}, {2, "el3"}, {3, "e2h"}};
const value_name_t k_desc_kind[] = {{0, "v7s"}, {1, "Vexa32"}, {2, "Vexa64"}};

// Field rows refer to these lists by address, so the lists need static lifetime and must be
// declared ahead of the rows.
const value_list_t l_ssd_ns = list_of(k_ssd_ns), l_desckind = list_of(k_desckind), l_cache = list_of(k_cache),
                   l_aprot = list_of(k_aprot), l_adomain = list_of(k_adomain), l_abort = list_of(k_abort),
                   l_aptable = list_of(k_aptable), l_st2_xn = list_of(k_st2_xn), l_sh10 = list_of(k_sh10),
                   l_hap21 = list_of(k_hap21), l_ap21 = list_of(k_ap21), l_memattr = list_of(k_memattr),
                   l_el = list_of(k_el), l_desc_kind = list_of(k_desc_kind);

const char* const kActual = "The actual attributes of the access that was used, after IMP DEF mangling.";
const char* const kTable = "Page Table Walk (read). The descriptor that the PTW fetched is a Table, this decodes the fields.";
const char* const kInvalid = "Page Table Walk (read). The descriptor that the PTW fetched is invalid.";
const char* const kNT = "SMMUv3.2: If true then do not cache this entry in such a way that it can cause a\nTLB conflict "
                        "abort (F_TLB_CONFLICT).  The entry must produce a consistent\nresult.";

// These nine columns match the first nine arguments of eight fire() calls in fetch_descriptor, so
// adding one here means adding an argument to each of them. In the packed column, a 16 KiB stage-1
// read at level 2 has 0x010102 in its low 24 bits.
#define COMMON                                                                                                     \
    {"trans_id", field_kind::u64, "Transaction id"}, {"streamid", field_kind::u32, "The StreamID this is for."},   \
        {"substreamid", field_kind::u32, "The SubstreamID this is for."},                                          \
        {"ttb_grain_stage_and_level", field_kind::u32,                                                             \
         "Which TTB used in bits[31:24].\nWhich Grain size used in bit[23:16]:-\n   0 -- 4 KiB\n   1 -- 16 KiB\n"  \
         "   2 -- 64 KiB\n   3 -- 64 KiB QEVv8.2 where descriptor bits [15:12] for bits [51:48] of output "       \
         "address\nStage in bits[15:8].\nLevel in bits[7:0]."},                                                    \
        {"pa_address", field_kind::u64, "Physical address."},                                                      \
        {"input_address", field_kind::u64, "Input address this lookup is for (after TBI normalisation)."},         \
        {"ssd_ns", field_kind::boolean, "Security state of stream", &l_ssd_ns},                                    \
        {"ns", field_kind::boolean, "Non-Secure"},                                                                 \
        {"desckind", field_kind::enum8, "The kind of descriptor", &l_desckind}
#define ATTRIBUTES                                                                                                 \
    {"inner_cache", field_kind::enum8, kActual, &l_cache}, {"outer_cache", field_kind::enum8, kActual, &l_cache},   \
        {"aprot", field_kind::enum8, kActual, &l_aprot}, {"adomain", field_kind::enum8, kActual, &l_adomain}
// Filled from descriptor bits 62:61, 60 and 59 and then the next-level address. NSTable (bit 63)
// is left out because the stage-2 event does not have it.
#define TABLE_TAIL                                                                                                 \
    {"APTable", field_kind::enum8, "Remove permissions independently of subsequent descriptors.", &l_aptable},    \
        {"XNTable", field_kind::boolean, "Force XN independently of subsequent descriptors."},                    \
        {"PXNTable", field_kind::boolean, "Force PXN independently of subsequent descriptors."},                  \
        {"TableAddress", field_kind::u64, "Address of the next table."}
// contiguous_hint supplies these values. Stage and level share one byte, so stage 2 level 3 reads
// 0x23.
#define CONTIG_FIELDS                                                                                              \
    {"input_address", field_kind::u64, "Input address"}, {"output_address", field_kind::u64, "Output address"},   \
        {"stage_and_level", field_kind::u8, "The stage in bits [7:4] and the level in [3:0]."},                   \
        {"log2_contig_region_size", field_kind::u8, "Log2(contig region size in bytes)"},                         \
        {"el", field_kind::enum8, "Exception level", &l_el},                                                      \
        {"desc_kind", field_kind::enum8, "Descriptor kind", &l_desc_kind},                                        \
        {"vmid", field_kind::u32, "VMID if appropriate"}

const trace_field_row_t f_start[] = {
    COMMON, ATTRIBUTES,
    {"mpam_pmg_and_partid", field_kind::u32, "Bits[23:16] are the MPAM PMG. Bits[15:0] are the physical PARTID."}};
// The data column is shown after any big-endian swap. When abort is non-zero it holds the 0xfa
// filler and not memory contents.
const trace_field_row_t f_read[] = {COMMON, ATTRIBUTES,
                                    {"abort", field_kind::enum8, "Non-zero if the access aborted/failed.", &l_abort},
                                    {"data", field_kind::u64, "The data fetch if it didn't abort."}};
const trace_field_row_t f_st2_table[] = {COMMON, TABLE_TAIL};
const trace_field_row_t f_st1_table[] = {
    COMMON, {"NSTable", field_kind::boolean, "The next level table descriptor is forced to non-secure."}, TABLE_TAIL};
// Stage 2 has no nG, NS or attribute index column: its memory type is coded in the descriptor
// itself, and trace_memattr is also given the FWB state.
const trace_field_row_t f_st2_leaf[] = {
    COMMON,
    {"XN", field_kind::enum8, "eXecute Never.", &l_st2_xn},
    {"contiguous", field_kind::boolean, "Contiguous hint."},
    {"AF", field_kind::boolean, "Access Flag."},
    {"SH10", field_kind::enum8, "The shareability.", &l_sh10},
    {"DBM", field_kind::boolean, "Dirty Bit Modifier.  This only has meaning if running in Vexa64 mode."},
    {"HAP21", field_kind::enum8, "The access permissions.", &l_hap21},
    {"MemAttr3_0", field_kind::enum8, "The memory attributes.", &l_memattr},
    {"output_address", field_kind::u64, "Output address."},
    {"nT", field_kind::boolean, kNT},
    {"s2hwu_pbha", field_kind::u8,
     "Top four bits are STE.S2HWU*, bottom bits[62:59] of descriptor.\nPage Based Hardware Attributes: only valid on "
     "a bit-per-bit basis enabled by\nSTE.S2HWU*."},
};
// The columns come from bits 54, 53, 52, 11, 10, 9:8, 51, 7:6, 5 and 4:2, followed by the address,
// nT and PBHA. They follow the fire() arguments and not the bit order, which is why DBM (bit 51)
// sits after SH10.
const trace_field_row_t f_st1_leaf[] = {
    COMMON,
    {"XN", field_kind::boolean, "eXecute Never."},
    {"PXN", field_kind::boolean, "Privileged eXecute Never."},
    {"contiguous", field_kind::boolean, "Contiguous hint."},
    {"nG", field_kind::boolean, "not Global."},
    {"AF", field_kind::boolean, "Access Flag."},
    {"SH10", field_kind::enum8, "The shareability.", &l_sh10},
    {"DBM", field_kind::boolean, "Dirty Bit Modifier.  This only has meaning if running in Vexa64 mode."},
    {"AP21", field_kind::enum8, "The access permissions.", &l_ap21},
    {"NS", field_kind::boolean, "The encoding is for non-secure if this is a secure fetch."},
    {"AttrIndx210", field_kind::u8, "The attribute index into the MAIR0/1."},
    {"output_address", field_kind::u64, "Output address."},
    {"nT", field_kind::boolean, kNT},
    {"hwu_pbha", field_kind::u8,
     "Top four bits are appropriate CD.HWU*, bottom bits[62:59] of descriptor.\nPage Based Hardware Attributes: only "
     "valid on a bit-per-bit basis enabled by\nCD.HWU0*/CD.HWU1*."},
};
const trace_field_row_t f_invalid[] = {COMMON};
const trace_field_row_t f_contig_large[] = {CONTIG_FIELDS};
// The mask goes last because the inconsistent event passes it as one extra argument after those of
// the too-large event.
const trace_field_row_t f_contig_inconsistent[] = {CONTIG_FIELDS,
                                                   {"match_mask", field_kind::u64, "Bits that must match."}};
#undef COMMON
#undef ATTRIBUTES
#undef TABLE_TAIL
#undef CONTIG_FIELDS
} // namespace

namespace walk_sources {
using SMMU::make_row;
// Fired before the access goes out, so a read that fails still has a start event. ptw_read then
// reports the outcome under the same trans_id.
const SMMU::trace_source_row_t start_ptw_read = make_row(
    "start_ptw_read", "Page Table Walk (read). This is the start of the physical access that the SMMU is making.",
    f_start);
const SMMU::trace_source_row_t ptw_read = make_row(
    "ptw_read", "Page Table Walk (read). This is the result of the physical access that the SMMU is making.", f_read);
const SMMU::trace_source_row_t ptw_read_st2_table_descriptor = make_row("ptw_read_st2_table_descriptor", kTable, f_st2_table);
const SMMU::trace_source_row_t ptw_read_st1_table_long_descriptor =
    make_row("ptw_read_st1_table_long_descriptor", kTable, f_st1_table);
const SMMU::trace_source_row_t ptw_read_st2_leaf_descriptor = make_row(
    "ptw_read_st2_leaf_descriptor",
    "Page Table Walk (read). The descriptor that the PTW fetched is a block or page and this is the decode.", f_st2_leaf);
const SMMU::trace_source_row_t ptw_read_st1_leaf_long_descriptor = make_row(
    "ptw_read_st1_leaf_long_descriptor",
    "Page Table Walk (read).  The descriptor that the PTW fetched is a block or page and this is the decode.",
    f_st1_leaf);
const SMMU::trace_source_row_t ptw_read_st2_invalid_descriptor =
    make_row("ptw_read_st2_invalid_descriptor", kInvalid, f_invalid);
const SMMU::trace_source_row_t ptw_read_st1_invalid_long_descriptor =
    make_row("ptw_read_st1_invalid_long_descriptor", kInvalid, f_invalid);
// Both contiguous warnings can fire for one descriptor, since contiguous_hint tests the two
// conditions separately.
const SMMU::trace_source_row_t contig_too_large =
    make_row("ArchMsg.Warning.contig_bit_gives_too_large_region_for_TxSZ",
             "If the contig bit was used then the size of the contig region would be\nlarger than that indicated by "
             "TxSZ.\n",
             f_contig_large);
const SMMU::trace_source_row_t contig_inconsistent =
    make_row("ArchMsg.Warning.contig_bit_has_inconsistent_input_and_output_address",
             "If the contig bit was used then the some bits of the output address\nheld in the descriptor and the "
             "input address must match.\n",
             f_contig_inconsistent);
} // namespace walk_sources

// Runs whether or not a trace is attached. A new source has to be added both here and to the list
// in register_trace_sources, or it would lack its fields or not reach the trace.
void walk_trace_t::define_fields() {
    start_ptw_read.defineFields();
    ptw_read.defineFields();
    st2_table.defineFields();
    st1_table.defineFields();
    st2_leaf.defineFields();
    st1_leaf.defineFields();
    st2_invalid.defineFields();
    st1_invalid.defineFields();
    contig_too_large.defineFields();
    contig_inconsistent.defineFields();
}

// Fields are defined first, so the trace receives sources that already know their columns. It is
// handed the addresses of members, so this object must stay in place while the trace uses them.
void walk_trace_t::register_trace_sources(mfw::ComponentTrace& trace) {
    define_fields();
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{
             &start_ptw_read, &ptw_read, &st2_table, &st1_table, &st2_leaf, &st1_leaf, &st2_invalid, &st1_invalid,
             &contig_too_large, &contig_inconsistent})
        trace.addTraceSource(s);
}

// The low two bits change meaning with the level: 3 is a table at levels 0 to 2 but a page at
// level 3, and 1 is a block at levels 0 to 2 but invalid at level 3. With bit 0 clear the
// descriptor is invalid at every level.
descriptor_kind_t classify_descriptor(uint32_t level, uint64_t d) {
    const uint32_t low = d & 3;
    if (level >= 3)
        return low == 3 ? descriptor_kind_t::leaf : descriptor_kind_t::invalid;
    if (low == 3)
        return descriptor_kind_t::table;
    return low == 1 ? descriptor_kind_t::leaf : descriptor_kind_t::invalid;
}

// Granule 3 is 64 KiB with 52-bit output, where descriptor bits 15:12 hold address bits 51:48. For
// d = 0x000012345678A003 that gives 0x000A123456780000; the other granules give
// 0x000012345678A000.
uint64_t descriptor_address(uint64_t d, uint32_t granule) {
    if (granule == 3)
        return (d & 0x0000FFFFFFFF0000ull) | (((d >> 12) & 0xF) << 48);
    return d & 0x0000FFFFFFFFF000ull;
}

} // namespace smmuv3
