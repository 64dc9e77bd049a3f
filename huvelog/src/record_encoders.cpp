// The XML forms of the debug-interface records: one field table per record (child, form),
// read by one interpreter, so the order and names of the children live in data.
#include <cstddef>
#include <cstring>

#include "huvelog/xml_writer.h"

namespace HUVE2Logger {

namespace {

using namespace vrtapi;

enum class Form {
    Dec,          // unsigned, zero-extended
    DecSigned,    // signed, sign-extended to 64 bits
    Text,         // fixed text field of `size` bytes
    Bool,         // non-zero is true
    Hex64,        // "0x" and 16 digits
    ExecMode,
    ValueDataType,
    FactoryErrorCode,
    FactorySeverity,
    BptType,
    BptConditionOperator,
    BptTrigger,
    TargetFeatures,
    Endianness,
    RegType,
    RegDisplay,
    RegAccess,
    MemReadWrite,
    Record,       // nested record of `sub`
    Addr,         // HUVEAddr_t with the space's name
    OverlayAddr,
    Symbols,      // the register's symbol part, governed by its display at `aux`
    U32Array,     // `size` / 4 words, decimal
};

struct Field {
    const char* child;
    Form form;
    size_t offset;
    size_t size;
    const HUVELoggerXmlGenBase::RecordTable* sub = nullptr;
    size_t aux = 0;
};

} // namespace

struct HUVELoggerXmlGenBase::RecordTable {
    const Field* fields;
    size_t count;
    // Offset of the record's own 1024-byte name for records named after themselves.
    ptrdiff_t nameOffset = -1;
};

namespace {

#define FLD(T, child, member, form) {child, Form::form, offsetof(T, member), sizeof(T::member)}
#define SUB(T, child, member, form, table) {child, Form::form, offsetof(T, member), sizeof(T::member), &table}
template <size_t N>
constexpr size_t countOf(const Field (&)[N]) {
    return N;
}
#define TABLE(name, fields, ...) const HUVELoggerXmlGenBase::RecordTable name = {fields, countOf(fields), ##__VA_ARGS__}

const Field targetFeaturesFields[] = {
    FLD(HUVETargetFeatures_t, "targetName", targetName, Text),
    FLD(HUVETargetFeatures_t, "targetVersion", targetVersion, Text),
    FLD(HUVETargetFeatures_t, "nrBreakpointsAvailable", nrBreakpointsAvailable, Dec),
    FLD(HUVETargetFeatures_t, "fOverlaySupportAvailable", fOverlaySupportAvailable, Dec),
    FLD(HUVETargetFeatures_t, "fProfilingAvailable", fProfilingAvailable, Dec),
    FLD(HUVETargetFeatures_t, "nrResetLevels", nrResetLevels, Dec),
    FLD(HUVETargetFeatures_t, "nrExecModes", nrExecModes, Dec),
    FLD(HUVETargetFeatures_t, "nrExceptions", nrExceptions, Dec),
    FLD(HUVETargetFeatures_t, "nrMemSpaces", nrMemSpaces, Dec),
    FLD(HUVETargetFeatures_t, "nrRegisterGroups", nrRegisterGroups, Dec),
    FLD(HUVETargetFeatures_t, "nrPipeStages", nrPipeStages, Dec),
    FLD(HUVETargetFeatures_t, "nPCRegNum", nPCRegNum, Dec),
    FLD(HUVETargetFeatures_t, "handledBreakpoints", handledBreakpoints, TargetFeatures),
    FLD(HUVETargetFeatures_t, "nrOfHWThreads", nrOfHWThreads, Dec),
    FLD(HUVETargetFeatures_t, "nExtendedTargetFeaturesRegNumValid", nExtendedTargetFeaturesRegNumValid, Bool),
    FLD(HUVETargetFeatures_t, "nExtendedTargetFeaturesRegNum", nExtendedTargetFeaturesRegNum, Dec),
    FLD(HUVETargetFeatures_t, "canonicalRegisterDescription", canonicalRegisterDescription, Text),
    FLD(HUVETargetFeatures_t, "canonicalMemoryDescription", canonicalMemoryDescription, Text),
    FLD(HUVETargetFeatures_t, "canCompleteMultipleInstructionsPerCycle", canCompleteMultipleInstructionsPerCycle, Dec),
};
TABLE(targetFeaturesTable, targetFeaturesFields);

const Field targetInfoFields[] = {
    FLD(HUVETargetInfo_t, "id", id, Dec),
    FLD(HUVETargetInfo_t, "targetName", targetName, Text),
    FLD(HUVETargetInfo_t, "instanceName", instanceName, Text),
    FLD(HUVETargetInfo_t, "version", version, Text),
    FLD(HUVETargetInfo_t, "description", description, Text),
    FLD(HUVETargetInfo_t, "componentType", componentType, Text),
    FLD(HUVETargetInfo_t, "numberOfParameters", numberOfParameters, Dec),
    FLD(HUVETargetInfo_t, "executesSoftware", executesSoftware, Bool),
    FLD(HUVETargetInfo_t, "isHardwareModel", isHardwareModel, Dec),
    FLD(HUVETargetInfo_t, "systemName", systemName, Text),
    FLD(HUVETargetInfo_t, "systemID", systemID, Dec),
    FLD(HUVETargetInfo_t, "systemDescription", systemDescription, Text),
    FLD(HUVETargetInfo_t, "canRunInBackground", canRunInBackground, Bool),
};
TABLE(targetInfoTable, targetInfoFields);

const Field parameterInfoFields[] = {
    FLD(HUVEParameterInfo_t, "id", id, Dec),
    FLD(HUVEParameterInfo_t, "name", name, Text),
    FLD(HUVEParameterInfo_t, "dataType", dataType, ValueDataType),
    FLD(HUVEParameterInfo_t, "description", description, Text),
    FLD(HUVEParameterInfo_t, "isRunTime", isRunTime, Dec),
    FLD(HUVEParameterInfo_t, "minValue", minValue, DecSigned),
    FLD(HUVEParameterInfo_t, "maxValue", maxValue, DecSigned),
    FLD(HUVEParameterInfo_t, "defaultValue", defaultValue, DecSigned),
    FLD(HUVEParameterInfo_t, "defaultString", defaultString, Text),
};
TABLE(parameterInfoTable, parameterInfoFields, static_cast<ptrdiff_t>(offsetof(HUVEParameterInfo_t, name)));

const Field parameterValueFields[] = {
    FLD(HUVEParameterValue_t, "parameterID", parameterID, Dec),
    FLD(HUVEParameterValue_t, "dataType", dataType, ValueDataType),
    FLD(HUVEParameterValue_t, "intValue", intValue, DecSigned),
    FLD(HUVEParameterValue_t, "stringValue", stringValue, Text),
};
TABLE(parameterValueTable, parameterValueFields);

const Field factoryErrorFields[] = {
    FLD(HUVEFactoryErrorMessage_t, "errorCode", errorCode, FactoryErrorCode),
    FLD(HUVEFactoryErrorMessage_t, "erroneousParameterId", erroneousParameterId, Dec),
    FLD(HUVEFactoryErrorMessage_t, "message", message, Text),
    FLD(HUVEFactoryErrorMessage_t, "severity", severity, FactorySeverity),
};
TABLE(factoryErrorTable, factoryErrorFields);

const Field overlayAddrFields[] = {
    FLD(HUVEOverlayAddr_t, "overlay", overlay, Dec),
    FLD(HUVEOverlayAddr_t, "location", location, Addr),
};
TABLE(overlayAddrTable, overlayAddrFields);

const Field bptConditionFields[] = {
    FLD(HUVEBptCondition_t, "conditionOperator", conditionOperator, BptConditionOperator),
    FLD(HUVEBptCondition_t, "comparisonValue", comparisonValue, Dec),
    FLD(HUVEBptCondition_t, "threadID", threadID, Dec),
    FLD(HUVEBptCondition_t, "ignoreCount", ignoreCount, Dec),
    FLD(HUVEBptCondition_t, "bitwidth", bitwidth, Dec),
};
TABLE(bptConditionTable, bptConditionFields);

const Field bptRequestFields[] = {
    FLD(HUVEBptRequest_t, "address", address, OverlayAddr),
    FLD(HUVEBptRequest_t, "sizeOfAddressRange", sizeOfAddressRange, Dec),
    FLD(HUVEBptRequest_t, "enabled", enabled, Dec),
    FLD(HUVEBptRequest_t, "conditions", conditions, Text),
    FLD(HUVEBptRequest_t, "useFormalCondition", useFormalCondition, Bool),
    SUB(HUVEBptRequest_t, "formalCondition", formalCondition, Record, bptConditionTable),
    FLD(HUVEBptRequest_t, "type", type, BptType),
    FLD(HUVEBptRequest_t, "regNumber", regNumber, Dec),
    FLD(HUVEBptRequest_t, "temporary", temporary, Dec),
    FLD(HUVEBptRequest_t, "triggerType", triggerType, BptTrigger),
    FLD(HUVEBptRequest_t, "continueExecution", continueExecution, Bool),
};
TABLE(bptRequestTable, bptRequestFields);

const Field bptDescriptionFields[] = {
    FLD(HUVEBptDescription_t, "bptNumber", bptNumber, Dec),
    SUB(HUVEBptDescription_t, "bptInfo", bptInfo, Record, bptRequestTable),
};
TABLE(bptDescriptionTable, bptDescriptionFields);

const Field execModeFields[] = {
    FLD(HUVEExecMode_t, "number", number, ExecMode),
    FLD(HUVEExecMode_t, "name", name, Text),
};
TABLE(execModeTable, execModeFields);

const Field resetLevelFields[] = {
    FLD(HUVEResetLevel_t, "number", number, Dec),
    FLD(HUVEResetLevel_t, "name", name, Text),
};
TABLE(resetLevelTable, resetLevelFields);

const Field exceptionFields[] = {
    FLD(HUVEException_t, "number", number, Dec),
    FLD(HUVEException_t, "name", name, Text),
    FLD(HUVEException_t, "vector", vector, Addr),
};
TABLE(exceptionTable, exceptionFields);

const Field pipeStageFields[] = {
    FLD(HUVEPipeStage_t, "id", id, Dec),
    FLD(HUVEPipeStage_t, "name", name, Text),
    FLD(HUVEPipeStage_t, "contentInfoRegisterId", contentInfoRegisterId, Dec),
};
TABLE(pipeStageTable, pipeStageFields);

const Field pipeStageFieldFields[] = {
    FLD(HUVEPipeStageField_t, "pipeStageId", pipeStageId, Dec),
    FLD(HUVEPipeStageField_t, "registerId", registerId, Dec),
};
TABLE(pipeStageFieldTable, pipeStageFieldFields);

const Field regGroupFields[] = {
    FLD(HUVERegGroup_t, "groupID", groupID, Dec),
    FLD(HUVERegGroup_t, "description", description, Text),
    FLD(HUVERegGroup_t, "numRegsInGroup", numRegsInGroup, Dec),
};
TABLE(regGroupTable, regGroupFields);

const Field regDetailsFields[] = {
    FLD(HUVERegDetails_t, "type", type, RegType),
    FLD(HUVERegDetails_t, "count", count, Dec),
};
TABLE(regDetailsTable, regDetailsFields);

const Field regInfoFields[] = {
    FLD(HUVERegInfo_t, "description", description, Text),
    FLD(HUVERegInfo_t, "regNumber", regNumber, Dec),
    FLD(HUVERegInfo_t, "bitsWide", bitsWide, Dec),
    FLD(HUVERegInfo_t, "hasSideEffects", hasSideEffects, DecSigned),
    SUB(HUVERegInfo_t, "details", details, Record, regDetailsTable),
    FLD(HUVERegInfo_t, "display", display, RegDisplay),
    {"symbols", Form::Symbols, offsetof(HUVERegInfo_t, symbols), sizeof(HUVERegSymbols_t), nullptr,
     offsetof(HUVERegInfo_t, display)},
    FLD(HUVERegInfo_t, "fpFormat", fpFormat, Text),
    FLD(HUVERegInfo_t, "lsbOffset", lsbOffset, Dec),
    FLD(HUVERegInfo_t, "dwarfIndex", dwarfIndex, Dec),
    FLD(HUVERegInfo_t, "isProfiled", isProfiled, Bool),
    FLD(HUVERegInfo_t, "isPipeStageField", isPipeStageField, Bool),
    FLD(HUVERegInfo_t, "threadID", threadID, Dec),
    FLD(HUVERegInfo_t, "attribute", attribute, RegAccess),
    FLD(HUVERegInfo_t, "canonicalRegisterNumber", canonicalRegisterNumber, Dec),
};
TABLE(regInfoTable, regInfoFields);

const Field memSpaceFields[] = {
    FLD(HUVEMemSpaceInfo_t, "description", description, Text),
    FLD(HUVEMemSpaceInfo_t, "memSpaceId", memSpaceId, Dec),
    FLD(HUVEMemSpaceInfo_t, "bitsPerMau", bitsPerMau, Dec),
    FLD(HUVEMemSpaceInfo_t, "maxAddress", maxAddress, Hex64),
    FLD(HUVEMemSpaceInfo_t, "nrMemBlocks", nrMemBlocks, Dec),
    FLD(HUVEMemSpaceInfo_t, "isProgramMemory", isProgramMemory, Dec),
    FLD(HUVEMemSpaceInfo_t, "minAddress", minAddress, Dec),
    FLD(HUVEMemSpaceInfo_t, "isVirtualMemory", isVirtualMemory, Bool),
    FLD(HUVEMemSpaceInfo_t, "isCache", isCache, Bool),
    FLD(HUVEMemSpaceInfo_t, "endianness", endianness, Endianness),
    FLD(HUVEMemSpaceInfo_t, "invariance", invariance, Dec),
    FLD(HUVEMemSpaceInfo_t, "dwarfMemSpaceId", dwarfMemSpaceId, Dec),
    FLD(HUVEMemSpaceInfo_t, "canonicalMemoryNumber", canonicalMemoryNumber, Dec),
};
TABLE(memSpaceTable, memSpaceFields);

const Field memBlockFields[] = {
    FLD(HUVEMemBlockInfo_t, "description", description, Text),
    FLD(HUVEMemBlockInfo_t, "id", id, Dec),
    FLD(HUVEMemBlockInfo_t, "parentID", parentID, Dec),
    FLD(HUVEMemBlockInfo_t, "startAddr", startAddr, Hex64),
    FLD(HUVEMemBlockInfo_t, "endAddr", endAddr, Hex64),
    FLD(HUVEMemBlockInfo_t, "cyclesToAccess", cyclesToAccess, Dec),
    FLD(HUVEMemBlockInfo_t, "readWrite", readWrite, MemReadWrite),
    FLD(HUVEMemBlockInfo_t, "supportedMultiplesOfMAU", supportedMultiplesOfMAU, U32Array),
    FLD(HUVEMemBlockInfo_t, "endianness", endianness, Endianness),
    FLD(HUVEMemBlockInfo_t, "invariance", invariance, Dec),
};
TABLE(memBlockTable, memBlockFields);

const Field cacheInfoFields[] = {
    FLD(HUVECacheInfo_t, "cacheLineSize", cacheLineSize, Dec),
    FLD(HUVECacheInfo_t, "cacheTagBits", cacheTagBits, Dec),
    FLD(HUVECacheInfo_t, "associativity", associativity, Dec),
    FLD(HUVECacheInfo_t, "writeThrough", writeThrough, Bool),
};
TABLE(cacheInfoTable, cacheInfoFields);

// ---- enumerations

struct EnumTable {
    const char* const* names;
    uint32_t count;
    const char* fallback;
};

const char* const bptTypeNames[] = {"HUVE_BPT_PROGRAM", "HUVE_BPT_MEMORY", "HUVE_BPT_REGISTER",
                                    "HUVE_BPT_INST_STEP", "HUVE_BPT_PROGRAM_RANGE", "HUVE_BPT_EXCEPTION"};
const char* const condNames[] = {"HUVE_BPT_COND_UNCONDITIONAL",
                                 "HUVE_BPT_COND_EQUALS",
                                 "HUVE_BPT_COND_NOT_EQUALS",
                                 "HUVE_BPT_COND_GREATER_THAN_SIGNED",
                                 "HUVE_BPT_COND_GREATER_THAN_OR_EQUALS_SIGNED",
                                 "HUVE_BPT_COND_LESS_THAN_SIGNED",
                                 "HUVE_BPT_COND_LESS_THAN_OR_EQUALS_SIGNED",
                                 "HUVE_BPT_COND_GREATER_THAN_UNSIGNED",
                                 "HUVE_BPT_COND_GREATER_THAN_OR_EQUALS_UNSIGNED",
                                 "HUVE_BPT_COND_LESS_THAN_UNSIGNED",
                                 "HUVE_BPT_COND_LESS_THAN_OR_EQUALS_UNSIGNED"};
const char* const configureNames[] = {"HUVE_BPT_Disable", "HUVE_BPT_Enable"};
const char* const actionNames[] = {"HUVE_EXCEPTION_Raise", "HUVE_EXCEPTION_Lower", "HUVE_EXCEPTION_Pulse"};
const char* const severityNames[] = {"HUVEFACT_SEVERITY_OK", "HUVEFACT_SEVERITY_WARNING", "HUVEFACT_SEVERITY_ERROR"};
const char* const factoryErrorNames[] = {
    "HUVEFACT_ERROR_OK",
    "HUVEFACT_ERROR_UNKNOWN_FACTORY",
    "HUVEFACT_ERROR_INSTANTIATION_FAILED",
    "HUVEFACT_ERROR_NO_MEMORY",
    "HUVEFACT_ERROR_UNKNOWN_PARAMETER",
    "HUVEFACT_ERROR_PARAMETER_READ_ONLY",
    "HUVEFACT_ERROR_MISSING_PARAMETER",
    "HUVEFACT_ERROR_TYPE_MISMATCH",
    "HUVEFACT_ERROR_VALUE_OUT_OF_RANGE",
    "HUVEFACT_ERROR_INVALID_VALUE",
    "HUVEFACT_ERROR_INVALID_PARAMETER_ID",
    "HUVEFACT_ERROR_INVALID_ARGUMENT",
    "HUVEFACT_ERROR_GENERAL",
    "HUVEFACT_ERROR_NOT_SUPPORTED",
};
const char* const regDisplayNames[] = {"HUVE_REGTYPE_HEX",   "HUVE_REGTYPE_UINT",   "HUVE_REGTYPE_INT",
                                       "HUVE_REGTYPE_BOOL",  "HUVE_REGTYPE_FLOAT",  "HUVE_REGTYPE_SYMBOL",
                                       "HUVE_REGTYPE_STRING", "HUVE_REGTYPE_PC",    "HUVE_REGTYPE_BIN",
                                       "HUVE_REGTYPE_OCT"};
const char* const regTypeNames[] = {"HUVE_REGTYPE_Simple", "HUVE_REGTYPE_Compound"};
const char* const regAccessNames[] = {"HUVE_REG_READ_WRITE",           "HUVE_REG_READ_ONLY",
                                      "HUVE_REG_WRITE_ONLY",           "HUVE_REG_READ_WRITE_RESTRICTED",
                                      "HUVE_REG_READ_ONLY_RESTRICTED", "HUVE_REG_WRITE_ONLY_RESTRICTED"};
const char* const memRwNames[] = {"HUVE_MEM_ReadOnly", "HUVE_MEM_WriteOnly", "HUVE_MEM_ReadWrite"};

const EnumTable bptTypeEnum = {bptTypeNames, 6, "Invalid bpt type: 0x"};
const EnumTable condEnum = {condNames, 11, "Invalid breakpoint condition operator: 0x"};
const EnumTable configureEnum = {configureNames, 2, "Invalid HUVEBptConfigure value: 0x"};
const EnumTable actionEnum = {actionNames, 3, "Invalid exception action: 0x"};
const EnumTable severityEnum = {severityNames, 3, "Invalid factory severity code: 0x"};
const EnumTable factoryErrorEnum = {factoryErrorNames, 14, "Invalid factory error code: 0x"};
const EnumTable regDisplayEnum = {regDisplayNames, 10, "Invalid reg display: 0x"};
const EnumTable regTypeEnum = {regTypeNames, 2, "Invalid reg type: 0x"};
const EnumTable regAccessEnum = {regAccessNames, 6, "Invalid reg access attribute: 0x"};
const EnumTable memRwEnum = {memRwNames, 3, "Invalid mem read write: 0x"};

std::string enumText(const EnumTable& t, uint32_t v) {
    if (v < t.count) return t.names[v];
    if (&t == &bptTypeEnum && v == HUVE_BPT_USER_DEFINED) return "HUVE_BPT_USER_DEFINED";
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return std::string(t.fallback) + b;
}

uint64_t readUnsigned(const uint8_t* p, size_t size) {
    switch (size) {
    case 1: return *p;
    case 2: { uint16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { uint32_t v; std::memcpy(&v, p, 4); return v; }
    default: { uint64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

int64_t readSigned(const uint8_t* p, size_t size) {
    switch (size) {
    case 1: return static_cast<int8_t>(*p);
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: { int64_t v; std::memcpy(&v, p, 8); return v; }
    }
}

std::string fixedText(const uint8_t* p, size_t width) {
    const void* z = std::memchr(p, 0, width);
    return std::string(reinterpret_cast<const char*>(p), z ? static_cast<const uint8_t*>(z) - p : width);
}

} // namespace

void HUVELoggerXmlGenBase::writeRecord(const std::string& name, const void* record, const RecordTable& table) {
    const auto* base = static_cast<const uint8_t*>(record);
    openElement(name);
    for (size_t i = 0; i < table.count; ++i) {
        const Field& f = table.fields[i];
        const uint8_t* p = base + f.offset;
        const uint32_t u32 = static_cast<uint32_t>(readUnsigned(p, f.size));
        switch (f.form) {
        case Form::Dec: writeUnsigned(f.child, readUnsigned(p, f.size)); break;
        case Form::DecSigned: writeUnsigned(f.child, static_cast<uint64_t>(readSigned(p, f.size))); break;
        case Form::Text: writeText(f.child, fixedText(p, f.size)); break;
        case Form::Bool: writeBool(f.child, readUnsigned(p, f.size) != 0); break;
        case Form::Hex64: writeHex(f.child, readUnsigned(p, f.size), 16); break;
        case Form::ExecMode: writeExecModeName(f.child, u32); break;
        case Form::ValueDataType: writeValueDataType(f.child, u32); break;
        case Form::FactoryErrorCode: writeFactoryErrorCode(f.child, u32); break;
        case Form::FactorySeverity: writeFactorySeverity(f.child, u32); break;
        case Form::BptType: writeBptType(f.child, u32); break;
        case Form::BptConditionOperator: writeBptConditionOperator(f.child, u32); break;
        case Form::BptTrigger: writeBptTriggerType(f.child, u32); break;
        case Form::TargetFeatures: writeBptFeatures(f.child, u32); break;
        case Form::Endianness: writeEndianness(f.child, static_cast<uint8_t>(u32)); break;
        case Form::RegType: writeRegType(f.child, u32); break;
        case Form::RegDisplay: writeRegDisplay(f.child, u32); break;
        case Form::RegAccess: writeRegAccessAttribute(f.child, u32); break;
        case Form::MemReadWrite: writeMemReadWrite(f.child, u32); break;
        case Form::Record:
            if (f.sub == &regDetailsTable) {
                HUVERegDetails_t d;
                std::memcpy(&d, p, sizeof d);
                writeRegDetails(f.child, d);
            } else {
                writeRecord(f.child, p, *f.sub);
            }
            break;
        case Form::Addr: {
            HUVEAddr_t a;
            std::memcpy(&a, p, sizeof a);
            writeAddr(f.child, a);
            break;
        }
        case Form::OverlayAddr: {
            HUVEOverlayAddr_t a;
            std::memcpy(&a, p, sizeof a);
            writeOverlayAddr(f.child, a);
            break;
        }
        case Form::Symbols: {
            // the symbol texts are never followed: a stale list cannot fault the log
            const uint32_t display = static_cast<uint32_t>(readUnsigned(base + f.aux, 4));
            HUVERegSymbols_t s;
            std::memcpy(&s, p, sizeof s);
            if (display == HUVE_REGTYPE_SYMBOL) {
                writeRegSymbols(f.child, s.numSymbols, s.symbols);
            } else {
                writeText(f.child, "Register is not of type HUVE_REGTYPE_SYMBOL");
            }
            break;
        }
        case Form::U32Array: {
            uint32_t words[64];
            const size_t n = f.size / 4 < 64 ? f.size / 4 : 64;
            std::memcpy(words, p, n * 4);
            writeU32Array(f.child, words, n, false);
            break;
        }
        }
    }
    closeElement(name);
}

template <class T>
void HUVELoggerXmlGenBase::writeList(const std::string& name, const T* items, uint32_t n, const RecordTable& table,
                                     const char* itemName, const char* nullMarker) {
    openElement(name);
    if (!items) {
        writeNull(nullMarker);
    } else {
        for (uint32_t i = 0; i < n; ++i) {
            const auto* rec = reinterpret_cast<const uint8_t*>(&items[i]);
            const std::string item =
                table.nameOffset >= 0 ? fixedText(rec + table.nameOffset, HUVE_TEXT_SIZE) : std::string(itemName);
            writeRecord(item, rec, table);
        }
    }
    closeElement(name);
}

template <class T, class Item>
void HUVELoggerXmlGenBase::writeItems(const std::string& name, const T* items, uint32_t n, const char* nullMarker,
                                      Item item) {
    openElement(name);
    if (!items)
        writeNull(nullMarker);
    else
        for (uint32_t i = 0; i < n; ++i) item(items[i]);
    closeElement(name);
}

void HUVELoggerXmlGenBase::writeTargetFeatures(const std::string& name, const HUVETargetFeatures_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, targetFeaturesTable);
}
void HUVELoggerXmlGenBase::writeTargetInfo(const std::string& name, const HUVETargetInfo_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, targetInfoTable);
}
void HUVELoggerXmlGenBase::writeTargetInfo(const std::string& name, const HUVETargetInfo_t& v) {
    writeRecord(name, &v, targetInfoTable);
}
void HUVELoggerXmlGenBase::writeParameterInfo(const std::string& name, const HUVEParameterInfo_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, parameterInfoTable);
}
void HUVELoggerXmlGenBase::writeParameterInfo(const std::string& name, const HUVEParameterInfo_t& v) {
    writeRecord(name, &v, parameterInfoTable);
}
void HUVELoggerXmlGenBase::writeParameterInfoList(const std::string& name, const HUVEParameterInfo_t* v, uint32_t n) {
    writeList(name, v, n, parameterInfoTable, nullptr, "param");
}
void HUVELoggerXmlGenBase::writeParameterValue(const std::string& name, const HUVEParameterValue_t& v) {
    writeRecord(name, &v, parameterValueTable);
}
void HUVELoggerXmlGenBase::writeParameterValueList(const std::string& name, const HUVEParameterValue_t* v,
                                                   uint32_t n) {
    writeList(name, v, n, parameterValueTable, "parameterValue", "parameterValue");
}
void HUVELoggerXmlGenBase::writeFactoryErrorMessage(const std::string& name, const HUVEFactoryErrorMessage_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, factoryErrorTable);
}
void HUVELoggerXmlGenBase::writeFactoryErrorMessage(const std::string& name, const HUVEFactoryErrorMessage_t& v) {
    writeRecord(name, &v, factoryErrorTable);
}
const char* HUVELoggerXmlGenBase::factoryErrorName(uint32_t code) {
    static_assert(sizeof factoryErrorNames / sizeof factoryErrorNames[0] == kFactoryErrorNames, "one name per code");
    return code < kFactoryErrorNames ? factoryErrorNames[code] : "";
}

void HUVELoggerXmlGenBase::writeFactoryErrorCode(const std::string& name, uint32_t v) {
    writeText(name, v < kFactoryErrorNames ? factoryErrorNames_[v] : enumText(factoryErrorEnum, v));
}
void HUVELoggerXmlGenBase::writeFactorySeverity(const std::string& name, uint32_t v) {
    writeText(name, enumText(severityEnum, v));
}
void HUVELoggerXmlGenBase::writeBptType(const std::string& name, uint32_t v) { writeText(name, enumText(bptTypeEnum, v)); }
void HUVELoggerXmlGenBase::writeBptConditionOperator(const std::string& name, uint32_t v) {
    writeText(name, enumText(condEnum, v));
}
void HUVELoggerXmlGenBase::writeBptConfigure(const std::string& name, uint32_t v) {
    writeText(name, enumText(configureEnum, v));
}
void HUVELoggerXmlGenBase::writeExceptionAction(const std::string& name, uint32_t v) {
    writeText(name, enumText(actionEnum, v));
}
void HUVELoggerXmlGenBase::writeBptCondition(const std::string& name, const HUVEBptCondition_t& v) {
    writeRecord(name, &v, bptConditionTable);
}
void HUVELoggerXmlGenBase::writeBptRequest(const std::string& name, const HUVEBptRequest_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, bptRequestTable);
}
void HUVELoggerXmlGenBase::writeBptDescription(const std::string& name, const HUVEBptDescription_t& v) {
    writeRecord(name, &v, bptDescriptionTable);
}
void HUVELoggerXmlGenBase::writeBptDescriptionList(const std::string& name, const HUVEBptDescription_t* v,
                                                   uint32_t n) {
    writeList(name, v, n, bptDescriptionTable, "breakpoints", "breakpoints");
}
void HUVELoggerXmlGenBase::writeExecMode(const std::string& name, const HUVEExecMode_t& v) {
    writeRecord(name, &v, execModeTable);
}
void HUVELoggerXmlGenBase::writeExecModeList(const std::string& name, const HUVEExecMode_t* v, uint32_t n) {
    writeItems(name, v, n, "execMode", [this](const HUVEExecMode_t& x) { writeExecMode("execMode", x); });
}
void HUVELoggerXmlGenBase::writeResetLevel(const std::string& name, const HUVEResetLevel_t& v) {
    writeRecord(name, &v, resetLevelTable);
}
void HUVELoggerXmlGenBase::writeResetLevelList(const std::string& name, const HUVEResetLevel_t* v, uint32_t n) {
    writeItems(name, v, n, "resetLevel", [this](const HUVEResetLevel_t& x) { writeResetLevel("resetLevel", x); });
}
void HUVELoggerXmlGenBase::writeException(const std::string& name, const HUVEException_t& v) {
    writeRecord(name, &v, exceptionTable);
}
void HUVELoggerXmlGenBase::writeExceptionList(const std::string& name, const HUVEException_t* v, uint32_t n) {
    writeItems(name, v, n, "exception", [this](const HUVEException_t& x) { writeException("exception", x); });
}
void HUVELoggerXmlGenBase::writePipeStage(const std::string& name, const HUVEPipeStage_t& v) {
    writeRecord(name, &v, pipeStageTable);
}
void HUVELoggerXmlGenBase::writePipeStageList(const std::string& name, const HUVEPipeStage_t* v, uint32_t n) {
    writeItems(name, v, n, "pipeStages", [this](const HUVEPipeStage_t& x) { writePipeStage("pipeStage", x); });
}
void HUVELoggerXmlGenBase::writePipeStageField(const std::string& name, const HUVEPipeStageField_t& v) {
    writeRecord(name, &v, pipeStageFieldTable);
}
void HUVELoggerXmlGenBase::writePipeStageFieldList(const std::string& name, const HUVEPipeStageField_t* v,
                                                   uint32_t n) {
    writeItems(name, v, n, "pipeStageFields",
               [this](const HUVEPipeStageField_t& x) { writePipeStageField("pipeStageField", x); });
}
void HUVELoggerXmlGenBase::writeOverlayIdList(const std::string& name, const uint32_t* v, uint32_t n) {
    openElement(name);
    if (!v)
        writeNull("overlayId");
    else
        for (uint32_t i = 0; i < n; ++i) writeUnsigned("overlayId", v[i]);
    closeElement(name);
}
void HUVELoggerXmlGenBase::writeAddr(const std::string& name, const HUVEAddr_t& v) {
    openElement(name);
    writeUnsigned("spaceId", v.spaceId);
    const std::string space = memSpaceName(v.spaceId);
    writeText("spaceName", space.empty() ? "unknown memSpaceInfo" : space);
    writeHex("addr", v.addr, 16);
    closeElement(name);
}
void HUVELoggerXmlGenBase::writeOverlayAddr(const std::string& name, const HUVEOverlayAddr_t& v) {
    writeRecord(name, &v, overlayAddrTable);
}
void HUVELoggerXmlGenBase::writeRegGroup(const HUVERegGroup_t& v) {
    writeRecord(fixedText(reinterpret_cast<const uint8_t*>(v.name), sizeof v.name), &v, regGroupTable);
}
void HUVELoggerXmlGenBase::writeRegGroupList(const std::string& name, const HUVERegGroup_t* v, uint32_t n) {
    writeItems(name, v, n, "regGroup", [this](const HUVERegGroup_t& g) { writeRegGroup(g); });
}
void HUVELoggerXmlGenBase::writeRegInfo(const HUVERegInfo_t& v) {
    writeRecord(fixedText(reinterpret_cast<const uint8_t*>(v.name), sizeof v.name), &v, regInfoTable);
}
void HUVELoggerXmlGenBase::writeRegInfoList(const std::string& name, const HUVERegInfo_t* v, uint32_t n) {
    writeItems(name, v, n, "regInfo", [this](const HUVERegInfo_t& r) { writeRegInfo(r); });
}
void HUVELoggerXmlGenBase::writeRegDetails(const std::string& name, const HUVERegDetails_t& v) {
    writeRecord(name, &v, regDetailsTable);
}
void HUVELoggerXmlGenBase::writeRegSymbols(const std::string& name, uint32_t count, const char* const* symbols) {
    openElement(name);
    writeUnsigned("numSymbols", count);
    if (!symbols) writeNull("Symbols");
    closeElement(name);
}
void HUVELoggerXmlGenBase::writeRegValue(const std::string& name, const HUVEReg_t& v) {
    const std::string known = regName(v.regNumber);
    const std::string element = known.empty() ? name : known;
    openElement(element);
    writeUnsigned("regNumber", v.regNumber);
    writeWord128("bytes", v.bytes);
    writeUnsigned("offset128", v.offset128);
    writeBool("isUndefined", v.isUndefined != 0);
    writeRegAccessAttribute("attribute", v.attribute);
    closeElement(element);
}
void HUVELoggerXmlGenBase::writeRegValueList(const std::string& name, const HUVEReg_t* v, uint32_t n) {
    openElement(name);
    if (!v)
        writeNull("reg");
    else
        for (uint32_t i = 0; i < n; ++i) writeRegValue("reg", v[i]);
    closeElement(name);
}
void HUVELoggerXmlGenBase::writeMemSpaceInfo(const HUVEMemSpaceInfo_t& v) {
    writeRecord(fixedText(reinterpret_cast<const uint8_t*>(v.memSpaceName), sizeof v.memSpaceName), &v,
                memSpaceTable);
}
void HUVELoggerXmlGenBase::writeMemSpaceInfoList(const std::string& name, const HUVEMemSpaceInfo_t* v, uint32_t n) {
    writeItems(name, v, n, "memSpaceInfo", [this](const HUVEMemSpaceInfo_t& m) { writeMemSpaceInfo(m); });
}
void HUVELoggerXmlGenBase::writeMemBlockInfo(const HUVEMemBlockInfo_t& v) {
    writeRecord(fixedText(reinterpret_cast<const uint8_t*>(v.name), sizeof v.name), &v, memBlockTable);
}
void HUVELoggerXmlGenBase::writeMemBlockInfoList(const std::string& name, const HUVEMemBlockInfo_t* v, uint32_t n) {
    writeItems(name, v, n, "memBlockInfo", [this](const HUVEMemBlockInfo_t& b) { writeMemBlockInfo(b); });
}
void HUVELoggerXmlGenBase::writeCacheInfo(const std::string& name, const HUVECacheInfo_t* v) {
    if (!v) return writeNull(name);
    writeRecord(name, v, cacheInfoTable);
}
void HUVELoggerXmlGenBase::writeRegType(const std::string& name, uint32_t v) { writeText(name, enumText(regTypeEnum, v)); }
void HUVELoggerXmlGenBase::writeRegDisplay(const std::string& name, uint32_t v) {
    writeText(name, enumText(regDisplayEnum, v));
}
void HUVELoggerXmlGenBase::writeRegAccessAttribute(const std::string& name, uint32_t v) {
    writeText(name, enumText(regAccessEnum, v));
}
void HUVELoggerXmlGenBase::writeMemReadWrite(const std::string& name, uint32_t v) {
    writeText(name, enumText(memRwEnum, v));
}

} // namespace HUVE2Logger
