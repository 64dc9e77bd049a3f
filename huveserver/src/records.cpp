/*
 * Encodes and decodes protocol records from one table of field descriptions, so that writing,
 * reading and size estimates share the same field order and version rules. The table is built on
 * first use and then only read. putRecord walks a record's fields and hands each value to the
 * marshaller, getRecord walks the same list and fills the caller's struct, and minWireSize adds up
 * the smallest encoding. Nested records recurse through the same table. Decoded register symbols
 * live in a SymbolArena, which therefore has to outlive the records that point into it.
 */
#include "huveserver/records.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

namespace vrtapi {

namespace {

// Fixes the shape of a value on the wire only. The width of the struct member is kept apart in
// Field::size, so a four-byte Bool32 can fill a one-byte bool. A new form needs a case in put, get
// and minSize alike, or the three stop agreeing on the byte stream.
enum class Form : uint8_t {
    U8,        // one byte copied as is
    Bool8,     // one byte, 0 or 1; any non-zero byte reads as true
    U16,
    U32,
    Bool32,    // four bytes, 0 or 1
    U64,
    Addr,      // 4 bytes at exactly 2.0, else 8
    Name,      // bounded string, limit nameLength
    Bounded,   // bounded string, limit the field's size (texts 1024, messages 16384)
    WholeName, // whole string; the decoder keeps what a name holds
    WholeText, // whole string; the decoder keeps what a text field holds
    OpenName,  // at most nameLength characters, a NUL only when shorter
    Block,     // n bytes copied as they are
    TextBlock, // n bytes of a text field copied as they are; the field stays terminated
    Filler,    // n bytes of 0xFF, skipped when read
    U32Array,  // n 32-bit values
    Record,    // a record of its own
    Symbols,   // u32 count, then that many whole strings
};

// Marks a field without a condition. Zero could not serve, because offset 0 is a real member: the
// trace entry and the register details both test one near the start of the struct.
constexpr uint16_t kNoCond = 0xFFFF;

// Ties one wire value to one struct member. The order of Fields in a Layout is the order on the
// wire, whatever the order in the struct, and one member may appear in several Fields under
// different gates or conditions.
struct Field {
    // Passed to the reader with the fixed-width reads, as the label of the value being read.
    const char* name;
    Form form;
    Gate gate;
    uint16_t offset;
    // Drives load and store, and for text it is the capacity, so it must be the real size of the
    // member and not the wire width.
    uint16_t size; // of the member
    uint16_t n = 0; // bytes of a block or filler, entries of an array
    // Read only for Form::Record; Count stands for no nested record.
    RecordKind sub = RecordKind::Count;
    // get tests this member in the struct it is filling, so the field that decodes it has to come
    // earlier in the list.
    uint16_t condOffset = kNoCond; // a u32 member of the same record that must equal condValue
    uint32_t condValue = 0;
};

struct Layout {
    const char* name;
    Gate gate; // the record travels only when it holds
    std::vector<Field> fields;
    std::vector<Field> before60; // a different layout below 6.0, when not empty
};

// The member may be a nested path such as formalCondition.bitwidth, since both offsetof and sizeof
// receive it whole. declval is never evaluated, so no record is constructed. Offsets and sizes are
// constants inside braces, so one too large for uint16_t is a narrowing error at compile time.
#define VP_F(S, m, form, gate) Field{#m, Form::form, Gate::gate, offsetof(S, m), sizeof(std::declval<S&>().m)}
// Here cnt is bytes for a block but entries for a U32Array, and nothing compares it with the
// member's size. The member must hold at least cnt bytes, or 4 * cnt for an array.
#define VP_FN(S, m, form, gate, cnt)                                                                         \
    Field{#m, Form::form, Gate::gate, offsetof(S, m), sizeof(std::declval<S&>().m), cnt}
#define VP_FR(S, m, kind, gate)                                                                              \
    Field{#m, Form::Record, Gate::gate, offsetof(S, m), sizeof(std::declval<S&>().m), 0, RecordKind::kind}
// The condition compares four bytes at c with v, so c must be a 32-bit member of the same struct
// S.
#define VP_FC(S, m, form, gate, c, v)                                                                        \
    Field{#m, Form::form, Gate::gate, offsetof(S, m), sizeof(std::declval<S&>().m), 0, RecordKind::Count,    \
          offsetof(S, c), v}
// Offset and size are 0 because a filler belongs to no member; only its length matters.
#define VP_FILLER(gate, cnt) Field{"filler", Form::Filler, Gate::gate, 0, 0, cnt}

// Entries are placed by enumerator value, so their order here is free. A kind without an entry
// would keep a null name and an empty field list, so each new RecordKind needs one.
std::vector<Layout> buildLayouts() {
    std::vector<Layout> t(static_cast<size_t>(RecordKind::Count));
    auto at = [&t](RecordKind k) -> Layout& { return t[static_cast<size_t>(k)]; };

    at(RecordKind::Addr) = {"HUVEAddr_t", Gate::Always,
                            {VP_F(HUVEAddr_t, spaceId, U32, Always), VP_F(HUVEAddr_t, addr, Addr, Always)},
                            {}};
    at(RecordKind::OverlayAddr) = {"HUVEOverlayAddr_t", Gate::Always,
                                   {VP_F(HUVEOverlayAddr_t, overlay, U32, Always),
                                    VP_FR(HUVEOverlayAddr_t, location, Addr, Always)},
                                   {}};

    using TF = HUVETargetFeatures_t;
    // The older layout is a list of its own because it differs in more than gated fields: both
    // names change form, 32 filler bytes can follow fProfilingAvailable, and the list ends at
    // nPCRegNum. Members it omits are left untouched by a decode.
    at(RecordKind::TargetFeatures) = {
        "HUVETargetFeatures_t", Gate::Always,
        {VP_F(TF, targetName, Name, Always), VP_F(TF, targetVersion, Name, Always),
         VP_F(TF, nrBreakpointsAvailable, U32, Always), VP_F(TF, fOverlaySupportAvailable, Bool8, Always),
         VP_F(TF, fProfilingAvailable, Bool8, Always), VP_F(TF, nrResetLevels, U32, Always),
         VP_F(TF, nrExecModes, U32, Always), VP_F(TF, nrExceptions, U32, Always), VP_F(TF, nrMemSpaces, U32, Always),
         VP_F(TF, nrRegisterGroups, U32, Always), VP_F(TF, nrPipeStages, U32, Always),
         VP_F(TF, nPCRegNum, U32, Always), VP_F(TF, handledBreakpoints, U16, Always),
         VP_F(TF, nrOfHWThreads, U32, Always), VP_F(TF, nExtendedTargetFeaturesRegNumValid, Bool8, From70),
         VP_F(TF, nExtendedTargetFeaturesRegNum, U32, From70),
         VP_F(TF, canonicalRegisterDescription, Bounded, From70),
         VP_F(TF, canonicalMemoryDescription, Bounded, From70),
         VP_F(TF, canCompleteMultipleInstructionsPerCycle, Bool8, From70)},
        {VP_F(TF, targetName, WholeName, Always), VP_F(TF, targetVersion, WholeName, Always),
         VP_F(TF, nrBreakpointsAvailable, U32, Always), VP_F(TF, fOverlaySupportAvailable, Bool8, Always),
         VP_F(TF, fProfilingAvailable, Bool8, Always), VP_FILLER(Is20or30, 32), VP_F(TF, nrResetLevels, U32, Always),
         VP_F(TF, nrExecModes, U32, Always), VP_F(TF, nrExceptions, U32, Always), VP_F(TF, nrMemSpaces, U32, Always),
         VP_F(TF, nrRegisterGroups, U32, Always), VP_F(TF, nrPipeStages, U32, Always),
         VP_F(TF, nPCRegNum, U32, Always)}};

    using BR = HUVEBptRequest_t;
    // The older list has no address range and a 256-byte condition block in place of 1024. With
    // 4-byte addresses and After20 closed it takes 12 bytes of address, 4 of enabled and 256 of
    // conditions, 272 in all.
    at(RecordKind::BptRequest) = {
        "HUVEBptRequest_t", Gate::Always,
        {VP_FR(BR, address, OverlayAddr, Always), VP_F(BR, sizeOfAddressRange, Addr, Always),
         VP_F(BR, enabled, Bool32, Always), VP_FN(BR, conditions, TextBlock, Always, 1024),
         VP_F(BR, useFormalCondition, Bool8, Always), VP_F(BR, formalCondition.conditionOperator, U32, Always),
         VP_F(BR, formalCondition.comparisonValue, Addr, Always), VP_F(BR, formalCondition.threadID, U32, Always),
         VP_F(BR, formalCondition.ignoreCount, U32, Always), VP_F(BR, formalCondition.bitwidth, U32, From70),
         VP_F(BR, type, U32, Always), VP_F(BR, regNumber, U32, Always), VP_F(BR, temporary, Bool32, Always),
         VP_F(BR, triggerType, U8, Always), VP_F(BR, continueExecution, Bool32, Always)},
        {VP_FR(BR, address, OverlayAddr, Always), VP_F(BR, enabled, Bool32, Always),
         VP_FN(BR, conditions, TextBlock, Always, 256), VP_F(BR, type, U32, After20), VP_F(BR, regNumber, U32, After20),
         VP_F(BR, temporary, Bool32, After20)}};

    at(RecordKind::BptDescription) = {"HUVEBptDescription_t", Gate::Always,
                                      {VP_F(HUVEBptDescription_t, bptNumber, U32, Always),
                                       VP_FR(HUVEBptDescription_t, bptInfo, BptRequest, Always)},
                                      {}};
    at(RecordKind::ExecMode) = {"HUVEExecMode_t", Gate::Always,
                                {VP_F(HUVEExecMode_t, number, U32, Always), VP_F(HUVEExecMode_t, name, WholeName, Always)},
                                {}};
    at(RecordKind::ResetLevel) = {"HUVEResetLevel_t", Gate::Always,
                                  {VP_F(HUVEResetLevel_t, number, U32, Always), VP_F(HUVEResetLevel_t, name, Name, Always)},
                                  {}};
    at(RecordKind::Exception) = {"HUVEException_t", Gate::Always,
                                 {VP_F(HUVEException_t, number, U32, Always), VP_F(HUVEException_t, name, Name, Always),
                                  VP_FR(HUVEException_t, vector, Addr, Always)},
                                 {}};
    using PS = HUVEPipeStage_t;
    // The older form starts directly with the name and carries neither id nor
    // contentInfoRegisterId, so a decode leaves those two as the caller set them.
    at(RecordKind::PipeStage) = {"HUVEPipeStage_t", Gate::Always,
                                 {VP_F(PS, id, U32, Always), VP_F(PS, name, Name, Always), VP_F(PS, stageData, U32, Always),
                                  VP_F(PS, contentInfoRegisterId, U32, Always)},
                                 {VP_F(PS, name, WholeName, Always), VP_F(PS, stageData, U32, Always)}};
    at(RecordKind::PipeStageField) = {"HUVEPipeStageField_t", Gate::From60,
                                      {VP_F(HUVEPipeStageField_t, pipeStageId, U32, Always),
                                       VP_F(HUVEPipeStageField_t, registerId, U32, Always)},
                                      {}};

    using MS = HUVEMemSpaceInfo_t;
    // isCache is listed twice because its wire width changes between versions, one byte under one
    // gate and four under the other. Both entries fill the same member, and the two gates must not
    // be open together or the value would travel twice.
    at(RecordKind::MemSpaceInfo) = {
        "HUVEMemSpaceInfo_t", Gate::Always,
        {VP_F(MS, memSpaceName, WholeName, Always), VP_F(MS, description, WholeText, Always),
         VP_F(MS, memSpaceId, U32, Always), VP_F(MS, bitsPerMau, U32, Always), VP_F(MS, maxAddress, Addr, Always),
         VP_F(MS, nrMemBlocks, U32, Always), VP_F(MS, isProgramMemory, Bool32, Always),
         VP_F(MS, minAddress, U64, After20), VP_F(MS, isVirtualMemory, Bool32, After20),
         VP_F(MS, isCache, Bool8, After20UpTo30), VP_F(MS, isCache, Bool32, After30),
         VP_F(MS, endianness, U8, From60), VP_F(MS, invariance, U8, From60), VP_F(MS, dwarfMemSpaceId, U32, From70),
         VP_F(MS, canonicalMemoryNumber, U32, From70)},
        {}};
    using MB = HUVEMemBlockInfo_t;
    // The multiples array has a fixed length: 32 entries of 4 bytes add 128 bytes whenever its
    // gate is open, however many of them are in use.
    at(RecordKind::MemBlockInfo) = {
        "HUVEMemBlockInfo_t", Gate::Always,
        {VP_F(MB, name, Name, Always), VP_F(MB, description, Bounded, Always), VP_F(MB, id, U16, Always),
         VP_F(MB, parentID, U16, Always), VP_F(MB, startAddr, Addr, Always), VP_F(MB, endAddr, Addr, Always),
         VP_F(MB, cyclesToAccess, U32, Always), VP_F(MB, readWrite, U32, Always),
         VP_FN(MB, supportedMultiplesOfMAU, U32Array, From60, 32), VP_F(MB, endianness, U8, From60),
         VP_F(MB, invariance, U8, From60)},
        {}};
    using CI = HUVECacheInfo_t;
    // The gate is on the whole record: while it is closed, encoding writes no bytes, decoding
    // consumes none and leaves the struct alone, and the minimum size is 0.
    at(RecordKind::CacheInfo) = {"HUVECacheInfo_t", Gate::After20,
                                 {VP_F(CI, cacheLineSize, U16, Always), VP_F(CI, cacheTagBits, U16, Always),
                                  VP_F(CI, associativity, U16, Always), VP_F(CI, writeThrough, Bool8, Always)},
                                 {}};
    using RG = HUVERegGroup_t;
    at(RecordKind::RegGroup) = {"HUVERegGroup_t", Gate::Always,
                                {VP_F(RG, groupID, U32, Always), VP_F(RG, description, Bounded, Always),
                                 VP_F(RG, numRegsInGroup, U32, Always), VP_F(RG, name, OpenName, After20),
                                 VP_F(RG, isPseudo, Bool8, After20)},
                                {}};
    using RI = HUVERegInfo_t;
    // details.type must precede details.count, and display must precede symbols and fpFormat,
    // because the later ones depend on a value already decoded. A register whose display is
    // HUVE_REGTYPE_FLOAT carries fpFormat and no symbols; one with HUVE_REGTYPE_SYMBOL carries the
    // reverse.
    at(RecordKind::RegInfo) = {
        "HUVERegInfo_t", Gate::Always,
        {VP_F(RI, name, Name, Always), VP_F(RI, description, Bounded, Always), VP_F(RI, regNumber, U32, Always),
         VP_F(RI, bitsWide, U32, Always), VP_F(RI, hasSideEffects, Bool32, Always),
         VP_F(RI, details.type, U32, Always),
         VP_FC(RI, details.count, U32, Always, details.type, HUVE_REGTYPE_Compound),
         VP_F(RI, display, U32, After20), VP_FC(RI, symbols, Symbols, After20, display, HUVE_REGTYPE_SYMBOL),
         VP_FC(RI, fpFormat, WholeName, After20, display, HUVE_REGTYPE_FLOAT), VP_F(RI, lsbOffset, U32, From60),
         VP_F(RI, dwarfIndex, U32, From60), VP_F(RI, isProfiled, Bool8, From60),
         VP_F(RI, isPipeStageField, Bool8, From60), VP_F(RI, threadID, U32, From60),
         VP_F(RI, attribute, U32, From60), VP_F(RI, canonicalRegisterNumber, U32, From70)},
        {}};
    at(RecordKind::RegDetails) = {"HUVERegDetails_t", Gate::Always,
                                  {VP_F(HUVERegDetails_t, type, U32, Always),
                                   VP_FC(HUVERegDetails_t, count, U32, Always, type, HUVE_REGTYPE_Compound)},
                                  {}};
    using RV = HUVEReg_t;
    // All 16 value bytes travel for every register, whatever its width, so a register takes at
    // least 4 + 16 = 20 bytes.
    at(RecordKind::Reg) = {"HUVEReg_t", Gate::Always,
                           {VP_F(RV, regNumber, U32, Always), VP_FN(RV, bytes, Block, Always, 16),
                            VP_F(RV, offset128, U16, From60), VP_F(RV, isUndefined, Bool8, After20),
                            VP_F(RV, attribute, U32, From60)},
                           {}};
    using PI = HUVEParameterInfo_t;
    at(RecordKind::ParameterInfo) = {
        "HUVEParameterInfo_t", Gate::From60,
        {VP_F(PI, id, U32, Always), VP_F(PI, name, Name, Always), VP_F(PI, dataType, U32, Always),
         VP_F(PI, description, Bounded, Always), VP_F(PI, isRunTime, Bool32, Always), VP_F(PI, minValue, U64, Always),
         VP_F(PI, maxValue, U64, Always), VP_F(PI, defaultValue, U64, Always), VP_F(PI, defaultString, Bounded, Always)},
        {}};
    using PV = HUVEParameterValue_t;
    at(RecordKind::ParameterValue) = {"HUVEParameterValue_t", Gate::From60,
                                      {VP_F(PV, parameterID, U32, Always), VP_F(PV, dataType, U32, Always),
                                       VP_F(PV, intValue, U64, Always), VP_F(PV, stringValue, Bounded, Always)},
                                      {}};
    using FE = HUVEFactoryErrorMessage_t;
    at(RecordKind::FactoryError) = {"HUVEFactoryErrorMessage_t", Gate::From60,
                                    {VP_F(FE, errorCode, U32, Always), VP_F(FE, erroneousParameterId, U32, Always),
                                     VP_F(FE, message, Bounded, Always), VP_F(FE, severity, U32, Always)},
                                    {}};
    using TI = HUVETargetInfo_t;
    at(RecordKind::TargetInfo) = {
        "HUVETargetInfo_t", Gate::Always,
        {VP_F(TI, id, U32, Always), VP_F(TI, targetName, Name, Always), VP_F(TI, instanceName, Name, Always),
         VP_F(TI, version, Bounded, Always), VP_F(TI, description, Bounded, Always),
         VP_F(TI, componentType, Name, Always), VP_F(TI, numberOfParameters, U32, Always),
         VP_F(TI, executesSoftware, Bool8, Always), VP_F(TI, isHardwareModel, Bool32, Always),
         VP_F(TI, systemName, Name, Always), VP_F(TI, systemID, U32, Always),
         VP_F(TI, systemDescription, Bounded, Always), VP_F(TI, canRunInBackground, Bool8, From70)},
        {}};

    using PSE = HUVEProfileSetupEntry_t;
    at(RecordKind::ProfileSetup) = {"profile-setup entry", Gate::Always,
                                    {VP_F(PSE, kind, U32, Always), VP_F(PSE, id, U32, Always),
                                     VP_F(PSE, flags, U32, Always), VP_F(PSE, start, Addr, Always),
                                     VP_F(PSE, end, Addr, Always)},
                                    {}};
    using TE = HUVETraceEntry_t;
    // kind selects the rest of the entry. With 8-byte addresses, kind 0 sends kind, value and
    // address, 16 bytes; kind 1 sends kind and value, 8 bytes; any other kind sends just its own 4
    // bytes. value is listed twice since a Field can test for only one condition value.
    at(RecordKind::TraceEntry) = {"trace entry", Gate::Always,
                                  {VP_F(TE, kind, U32, Always), VP_FC(TE, value, U32, Always, kind, 0),
                                   VP_FC(TE, address, Addr, Always, kind, 0), VP_FC(TE, value, U32, Always, kind, 1)},
                                  {}};
    using RA = HUVERegAccessEntry_t;
    at(RecordKind::RegAccess) = {"register-access entry", Gate::From60,
                                 {VP_F(RA, regNumber, U32, Always), VP_F(RA, reads, Addr, Always),
                                  VP_F(RA, writes, Addr, Always)},
                                 {}};
    using MA = HUVEMemAccessEntry_t;
    // address is U64 and so is fixed at eight bytes, while the two counters use the Addr form and
    // follow the marshaller's address width.
    at(RecordKind::MemAccess) = {"memory-access entry", Gate::From60,
                                 {VP_F(MA, address, U64, Always), VP_F(MA, reads, Addr, Always),
                                  VP_F(MA, writes, Addr, Always)},
                                 {}};
    using IE = HUVEInstructionEntry_t;
    at(RecordKind::InstructionEntry) = {"instruction entry", Gate::From60,
                                        {VP_F(IE, id, U32, Always), VP_F(IE, name, Bounded, Always),
                                         VP_F(IE, description, Bounded, Always), VP_F(IE, count, Addr, Always)},
                                        {}};
    return t;
}

#undef VP_F
#undef VP_FN
#undef VP_FR
#undef VP_FC
#undef VP_FILLER

// A function-local static is initialised once, even when several threads make the first call. The
// vector is const afterwards, so references to its layouts and fields stay valid until the program
// ends.
const std::vector<Layout>& layouts() {
    static const std::vector<Layout> t = buildLayouts();
    return t;
}

// Does no range check, so k must be below RecordKind::Count. The public functions test this before
// they call in.
const Layout& layoutOf(RecordKind k) { return layouts()[static_cast<size_t>(k)]; }

// An empty before60 means that one list serves all versions and the gates of its fields make the
// difference. put, get and minSize must all choose their list here to stay in step.
const std::vector<Field>& fieldsAt(const HUVEMarshaller& m, const Layout& l) {
    return !l.before60.empty() && m.open(Gate::Before60) ? l.before60 : l.fields;
}

// Copies through memcpy because p is a plain byte pointer into a struct and a direct cast would
// break the aliasing rules. The value is in host byte order. A size other than 1, 2, 4 or 8 yields
// 0.
uint64_t load(const uint8_t* p, size_t size) {
    switch (size) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    case 8: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
    return 0;
}

// Keeps only the low bytes that fit the member: 0x1234 stored with size 1 becomes 0x34. Other
// sizes than the four listed write nothing.
void store(uint8_t* p, size_t size, uint64_t v) {
    switch (size) {
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: { uint16_t x = static_cast<uint16_t>(v); std::memcpy(p, &x, 2); break; }
    case 4: { uint32_t x = static_cast<uint32_t>(v); std::memcpy(p, &x, 4); break; }
    case 8: std::memcpy(p, &v, 8); break;
    }
}

// When decoding, rec is only partly filled, so the answer for a conditional field is right only
// after the member it tests has been read. The gate comes first, so a field closed for this
// version is skipped without looking at the record.
bool present(const HUVEMarshaller& m, const Field& f, const uint8_t* rec) {
    if (!m.open(f.gate)) return false;
    return f.condOffset == kNoCond || load(rec + f.condOffset, 4) == f.condValue;
}

// A text member may hold no NUL when a caller filled it by hand; never read past it.
const char* boundedText(const uint8_t* p, size_t size, std::string& tmp) {
    const void* z = std::memchr(p, 0, size);
    if (z) return reinterpret_cast<const char*>(p);
    // The copy gains the terminator that the member lacks. The pointer lasts only until tmp is
    // assigned again, so the caller must use it up before the next text field.
    tmp.assign(reinterpret_cast<const char*>(p), size);
    return tmp.c_str();
}

// Calls itself for nested records with a pointer to the inner struct, so offsets always count from
// the start of the record in hand. Each level applies its own gate, and a closed one adds nothing
// to the output.
void put(const HUVEMarshaller& m, WireWriter& w, RecordKind k, const uint8_t* rec) {
    const Layout& l = layoutOf(k);
    if (!m.open(l.gate)) return;
    std::string tmp;
    for (const Field& f : fieldsAt(m, l)) {
        if (!present(m, f, rec)) continue;
        const uint8_t* p = rec + f.offset;
        switch (f.form) {
        case Form::U8: m.putU8(w, static_cast<uint8_t>(load(p, f.size))); break;
        case Form::Bool8: m.putBool(w, load(p, f.size) != 0); break;
        case Form::U16: m.putU16(w, static_cast<uint16_t>(load(p, f.size))); break;
        case Form::U32: m.putU32(w, static_cast<uint32_t>(load(p, f.size))); break;
        // Any non-zero member goes out as exactly 1, so a flag holding 4 does not put a 4 on the
        // wire.
        case Form::Bool32: m.putU32(w, load(p, f.size) != 0 ? 1 : 0); break;
        case Form::U64: m.putU64(w, load(p, f.size)); break;
        case Form::Addr: m.putAddr(w, load(p, f.size)); break;
        case Form::Name: m.putName(w, boundedText(p, f.size, tmp)); break;
        // The limit is the member's own size, unlike Name, where the marshaller applies its name
        // length.
        case Form::Bounded: m.putString(w, boundedText(p, f.size, tmp), f.size); break;
        case Form::WholeName:
        case Form::WholeText: m.putWholeString(w, boundedText(p, f.size, tmp)); break;
        case Form::OpenName: m.putOpenName(w, boundedText(p, f.size, tmp)); break;
        case Form::Block:
        case Form::TextBlock: m.putBytes(w, p, f.n); break;
        case Form::Filler: w.fill(0xFF, f.n); break;
        case Form::U32Array:
            for (uint16_t i = 0; i < f.n; ++i) m.putU32(w, static_cast<uint32_t>(load(p + 4 * i, 4)));
            break;
        case Form::Record: put(m, w, f.sub, p); break;
        case Form::Symbols: {
            HUVERegSymbols_t s;
            // Copied out of the byte buffer so that the count and the table pointer are read
            // through a properly typed object.
            std::memcpy(&s, p, sizeof s);
            m.putU32(w, s.numSymbols);
            // The count has already been written, so one string must follow for each symbol. A
            // null table is never indexed; every slot then passes a null pointer instead.
            for (uint32_t i = 0; i < s.numSymbols; ++i) m.putWholeString(w, s.symbols ? s.symbols[i] : nullptr);
            break;
        }
        }
    }
}

// Members are filled as they arrive, so after a failure the earlier ones hold new values and the
// later ones what the caller had. The record is usable only when the result is true.
bool get(const HUVEMarshaller& m, WireReader& r, RecordKind k, uint8_t* rec, SymbolArena* arena) {
    const Layout& l = layoutOf(k);
    // Absence in this version is not an error: nothing is consumed and the reader's earlier state
    // is passed on.
    if (!m.open(l.gate)) return r.ok();
    for (const Field& f : fieldsAt(m, l)) {
        // Stops at the first failure, including one inside a nested record, before a condition is
        // tested against a member that was never read.
        if (!r.ok()) return false;
        if (!present(m, f, rec)) continue;
        uint8_t* p = rec + f.offset;
        uint64_t v = 0;
        switch (f.form) {
        case Form::U8:
            if (r.le(v, 1, f.name)) store(p, f.size, v);
            break;
        case Form::Bool8:
            if (r.le(v, 1, f.name)) store(p, f.size, v != 0);
            break;
        case Form::U16:
            if (r.le(v, 2, f.name)) store(p, f.size, v);
            break;
        case Form::U32:
            if (r.le(v, 4, f.name)) store(p, f.size, v);
            break;
        case Form::Bool32:
            // Reduced to 0 or 1 before the store, since the member may be narrower than the wire
            // value. A wire value of 0x100 cut to one byte would read as false; as v != 0 it
            // stores 1.
            if (r.le(v, 4, f.name)) store(p, f.size, v != 0);
            break;
        case Form::U64:
            if (r.le(v, 8, f.name)) store(p, f.size, v);
            break;
        case Form::Addr:
            if (r.le(v, m.addrWidth(), f.name)) store(p, f.size, v);
            break;
        // Two limits apply: the member's capacity and the name length of the protocol.
        case Form::Name: m.getString(r, reinterpret_cast<char*>(p), f.size, m.nameLength()); break;
        case Form::Bounded: m.getString(r, reinterpret_cast<char*>(p), f.size, f.size); break;
        case Form::WholeName: {
            // The smaller of member size and name length, but never below 1. With a 64-byte
            // member, a name length of 80 gives 64, one of 32 gives 32, and one of 0 gives 1.
            const size_t cap = std::min<size_t>(f.size, static_cast<size_t>(std::max(m.nameLength(), 1)));
            m.getWholeString(r, reinterpret_cast<char*>(p), cap);
            break;
        }
        case Form::WholeText: m.getWholeString(r, reinterpret_cast<char*>(p), f.size); break;
        case Form::OpenName: m.getOpenName(r, reinterpret_cast<char*>(p), f.size); break;
        case Form::Block: m.getBytes(r, p, f.n); break;
        case Form::TextBlock:
            // A block as large as the member can arrive without a NUL, so the last byte is given
            // up for one: of 1024 bytes in a 1024-byte member, byte 1023 is overwritten.
            if (m.getBytes(r, p, f.n) && f.n >= f.size) p[f.size - 1] = 0;
            break;
        // Only moves past the bytes; they are not compared with 0xFF.
        case Form::Filler: r.take(f.n, "filler"); break;
        case Form::U32Array:
            for (uint16_t i = 0; i < f.n && r.le(v, 4, f.name); ++i) store(p + 4 * i, 4, v);
            break;
        // The result can be ignored because a failure stays in the reader, where the next pass of
        // the loop or the final return finds it.
        case Form::Record: get(m, r, f.sub, p, arena); break;
        case Form::Symbols: {
            uint64_t n;
            if (!r.le(n, 4, "symbol count")) break;
            // Each string takes at least one byte, so a count above the bytes left cannot be met.
            // Checking before the allocation keeps a bad count from reserving a huge table: 1000
            // symbols with 12 bytes left fail here.
            if (n > r.remaining()) {
                r.fail("symbol count " + std::to_string(n) + " with " + std::to_string(r.remaining()) + " bytes left");
                break;
            }
            // The record holds pointers only, so the strings need an owner. An arena is required
            // even for a count of 0, but not for records whose symbols field is absent.
            if (!arena) {
                r.fail("register symbols given no storage");
                break;
            }
            const char** list = arena->array(n);
            std::string s;
            // Text length has no limit here because each string gets its own allocation. The loop
            // ends at the first string that cannot be read.
            for (uint64_t i = 0; i < n && m.getWholeString(r, s, SIZE_MAX); ++i) list[i] = arena->copy(s);
            if (!r.ok()) break;
            // Written to the record only after every string has been read, so the count and the
            // table always match. The arena keeps ownership of both the table and its strings.
            HUVERegSymbols_t got{static_cast<uint32_t>(n), list};
            std::memcpy(p, &got, sizeof got);
            break;
        }
        }
    }
    return r.ok();
}

// Gives a lower bound from the version alone, with no record at hand. Conditional fields count as
// nothing, since they may be absent: a trace entry counts only the 4 bytes of kind. An exec mode
// gives 4 for the number and 1 for the name, 5 in all.
size_t minSize(const HUVEMarshaller& m, RecordKind k) {
    const Layout& l = layoutOf(k);
    if (!m.open(l.gate)) return 0;
    size_t n = 0;
    for (const Field& f : fieldsAt(m, l)) {
        if (!m.open(f.gate) || f.condOffset != kNoCond) continue;
        switch (f.form) {
        case Form::U8:
        case Form::Bool8: n += 1; break;
        case Form::U16: n += 2; break;
        case Form::U32:
        case Form::Bool32: n += 4; break;
        case Form::U64: n += 8; break;
        case Form::Addr: n += m.addrWidth(); break;
        case Form::Name:
        case Form::Bounded:
        case Form::WholeName:
        case Form::WholeText: n += 1; break;
        // With a name length of 0 this form has no characters and no terminator, so it can take no
        // space at all; otherwise at least one byte is present.
        case Form::OpenName: n += m.nameLength() > 0 ? 1 : 0; break;
        case Form::Block:
        case Form::TextBlock:
        case Form::Filler: n += f.n; break;
        case Form::U32Array: n += 4u * f.n; break;
        case Form::Record: n += minSize(m, f.sub); break;
        case Form::Symbols: n += 4; break;
        }
    }
    return n;
}

} // namespace

// The trailing parentheses set every pointer to null, so slots not yet filled are never garbage. A
// count of 0 still allocates one slot. The block is separate from the arrays_ container, so adding
// more tables does not move it.
const char** SymbolArena::array(size_t n) {
    arrays_.emplace_back(new const char*[n ? n : 1]());
    return arrays_.back().get();
}

// The extra byte brings the terminator along, so an empty string still takes one byte. The result
// belongs to the arena and must not be freed by the caller.
const char* SymbolArena::copy(const std::string& s) {
    strings_.emplace_back(new char[s.size() + 1]);
    std::memcpy(strings_.back().get(), s.c_str(), s.size() + 1);
    return strings_.back().get();
}

// The range check comes before the table lookup, so this can be called with a kind that is out of
// range.
const char* recordName(RecordKind k) {
    return k < RecordKind::Count ? layoutOf(k).name : "unknown record";
}

// An unknown kind writes nothing and reports nothing, whereas getRecord marks the reader as
// failed. record must point to the struct type that belongs to k, because the fields are reached
// by byte offset alone.
void putRecord(const HUVEMarshaller& m, WireWriter& w, RecordKind k, const void* record) {
    if (k < RecordKind::Count) put(m, w, k, static_cast<const uint8_t*>(record));
}

// arena matters only to records that carry register symbols; for the others it is passed along
// unused.
bool getRecord(const HUVEMarshaller& m, WireReader& r, RecordKind k, void* record, SymbolArena* arena) {
    if (k >= RecordKind::Count) {
        r.fail("unknown record");
        return false;
    }
    return get(m, r, k, static_cast<uint8_t*>(record), arena);
}

// A result of 0 covers both an unknown kind and a record that does not travel in this version, so
// check for it before dividing by it.
size_t minWireSize(const HUVEMarshaller& m, RecordKind k) { return k < RecordKind::Count ? minSize(m, k) : 0; }

} // namespace vrtapi
