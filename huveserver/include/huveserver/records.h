// Debug-interface records on the remote wire. Each record is one table of fields (wire form
// and version gate), read by one encoder and one decoder.
#pragma once

#include "huveserver/marshaller.h"
#include "vrtapi/huve_profiling.h"
#include "vrtapi/huve_types.h"

#include <memory>
#include <vector>

namespace vrtapi {

enum class RecordKind : uint8_t {
    Addr,
    OverlayAddr,
    TargetFeatures,
    BptRequest,
    BptDescription,
    ExecMode,
    ResetLevel,
    Exception,
    PipeStage,
    PipeStageField,
    MemSpaceInfo,
    MemBlockInfo,
    CacheInfo,
    RegGroup,
    RegInfo,
    RegDetails,
    Reg,
    ParameterInfo,
    ParameterValue,
    FactoryError,
    TargetInfo,
    ProfileSetup,
    TraceEntry,
    RegAccess,
    MemAccess,
    InstructionEntry,
    Count
};

template <class T> struct RecordKindOf;
#define VP_HUVE_RECORD(T, K)                                                                                 \
    template <> struct RecordKindOf<T> {                                                                     \
        static constexpr RecordKind value = RecordKind::K;                                                   \
    }
VP_HUVE_RECORD(HUVEAddr_t, Addr);
VP_HUVE_RECORD(HUVEOverlayAddr_t, OverlayAddr);
VP_HUVE_RECORD(HUVETargetFeatures_t, TargetFeatures);
VP_HUVE_RECORD(HUVEBptRequest_t, BptRequest);
VP_HUVE_RECORD(HUVEBptDescription_t, BptDescription);
VP_HUVE_RECORD(HUVEExecMode_t, ExecMode);
VP_HUVE_RECORD(HUVEResetLevel_t, ResetLevel);
VP_HUVE_RECORD(HUVEException_t, Exception);
VP_HUVE_RECORD(HUVEPipeStage_t, PipeStage);
VP_HUVE_RECORD(HUVEPipeStageField_t, PipeStageField);
VP_HUVE_RECORD(HUVEMemSpaceInfo_t, MemSpaceInfo);
VP_HUVE_RECORD(HUVEMemBlockInfo_t, MemBlockInfo);
VP_HUVE_RECORD(HUVECacheInfo_t, CacheInfo);
VP_HUVE_RECORD(HUVERegGroup_t, RegGroup);
VP_HUVE_RECORD(HUVERegInfo_t, RegInfo);
VP_HUVE_RECORD(HUVERegDetails_t, RegDetails);
VP_HUVE_RECORD(HUVEReg_t, Reg);
VP_HUVE_RECORD(HUVEParameterInfo_t, ParameterInfo);
VP_HUVE_RECORD(HUVEParameterValue_t, ParameterValue);
VP_HUVE_RECORD(HUVEFactoryErrorMessage_t, FactoryError);
VP_HUVE_RECORD(HUVETargetInfo_t, TargetInfo);
VP_HUVE_RECORD(HUVEProfileSetupEntry_t, ProfileSetup);
VP_HUVE_RECORD(HUVETraceEntry_t, TraceEntry);
VP_HUVE_RECORD(HUVERegAccessEntry_t, RegAccess);
VP_HUVE_RECORD(HUVEMemAccessEntry_t, MemAccess);
VP_HUVE_RECORD(HUVEInstructionEntry_t, InstructionEntry);
#undef VP_HUVE_RECORD

// Owns the register symbol texts that decoders hand out; they live as long as the arena.
class SymbolArena {
public:
    const char** array(size_t n);
    const char* copy(const std::string& s);
    void clear() {
        strings_.clear();
        arrays_.clear();
    }

private:
    std::vector<std::unique_ptr<char[]>> strings_;
    std::vector<std::unique_ptr<const char*[]>> arrays_;
};

const char* recordName(RecordKind k);
// Encoders never change the record. Decoders fill only the fields that travel at this version;
// register descriptions need an arena for their symbols.
void putRecord(const HUVEMarshaller& m, WireWriter& w, RecordKind k, const void* record);
bool getRecord(const HUVEMarshaller& m, WireReader& r, RecordKind k, void* record, SymbolArena* arena = nullptr);
// Fewest bytes a record can take at the marshaller's version (0 when none of it travels).
size_t minWireSize(const HUVEMarshaller& m, RecordKind k);

template <class T> void putRecord(const HUVEMarshaller& m, WireWriter& w, const T& rec) {
    putRecord(m, w, RecordKindOf<T>::value, &rec);
}
template <class T> bool getRecord(const HUVEMarshaller& m, WireReader& r, T& rec, SymbolArena* arena = nullptr) {
    return getRecord(m, r, RecordKindOf<T>::value, &rec, arena);
}


// The named encoder and decoder of each record. Both return the position after the record; a
// decoder that fails leaves the reader failed with its reason.
template <class T> size_t putRecordAt(const HUVEMarshaller& m, WireWriter& w, const T& rec) {
    putRecord(m, w, rec);
    return w.size();
}
template <class T> size_t getRecordAt(const HUVEMarshaller& m, WireReader& r, T& rec, SymbolArena* arena = nullptr) {
    getRecord(m, r, rec, arena);
    return r.position();
}
inline size_t putLocation(const HUVEMarshaller& m, WireWriter& w, const HUVEAddr_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getLocation(const HUVEMarshaller& m, WireReader& r, HUVEAddr_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putOverlayAddr(const HUVEMarshaller& m, WireWriter& w, const HUVEOverlayAddr_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getOverlayAddr(const HUVEMarshaller& m, WireReader& r, HUVEOverlayAddr_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putTargetFeatures(const HUVEMarshaller& m, WireWriter& w, const HUVETargetFeatures_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getTargetFeatures(const HUVEMarshaller& m, WireReader& r, HUVETargetFeatures_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putBptRequest(const HUVEMarshaller& m, WireWriter& w, const HUVEBptRequest_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getBptRequest(const HUVEMarshaller& m, WireReader& r, HUVEBptRequest_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putBptDescription(const HUVEMarshaller& m, WireWriter& w, const HUVEBptDescription_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getBptDescription(const HUVEMarshaller& m, WireReader& r, HUVEBptDescription_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putExecMode(const HUVEMarshaller& m, WireWriter& w, const HUVEExecMode_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getExecMode(const HUVEMarshaller& m, WireReader& r, HUVEExecMode_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putResetLevel(const HUVEMarshaller& m, WireWriter& w, const HUVEResetLevel_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getResetLevel(const HUVEMarshaller& m, WireReader& r, HUVEResetLevel_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putException(const HUVEMarshaller& m, WireWriter& w, const HUVEException_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getException(const HUVEMarshaller& m, WireReader& r, HUVEException_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putPipeStage(const HUVEMarshaller& m, WireWriter& w, const HUVEPipeStage_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getPipeStage(const HUVEMarshaller& m, WireReader& r, HUVEPipeStage_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putPipeStageField(const HUVEMarshaller& m, WireWriter& w, const HUVEPipeStageField_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getPipeStageField(const HUVEMarshaller& m, WireReader& r, HUVEPipeStageField_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putMemSpaceInfo(const HUVEMarshaller& m, WireWriter& w, const HUVEMemSpaceInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getMemSpaceInfo(const HUVEMarshaller& m, WireReader& r, HUVEMemSpaceInfo_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putMemBlockInfo(const HUVEMarshaller& m, WireWriter& w, const HUVEMemBlockInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getMemBlockInfo(const HUVEMarshaller& m, WireReader& r, HUVEMemBlockInfo_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putCacheInfo(const HUVEMarshaller& m, WireWriter& w, const HUVECacheInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getCacheInfo(const HUVEMarshaller& m, WireReader& r, HUVECacheInfo_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putRegGroup(const HUVEMarshaller& m, WireWriter& w, const HUVERegGroup_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getRegGroup(const HUVEMarshaller& m, WireReader& r, HUVERegGroup_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putRegInfo(const HUVEMarshaller& m, WireWriter& w, const HUVERegInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getRegInfo(const HUVEMarshaller& m, WireReader& r, HUVERegInfo_t& rec, SymbolArena* arena) {
    return getRecordAt(m, r, rec, arena);
}
inline size_t putRegDetails(const HUVEMarshaller& m, WireWriter& w, const HUVERegDetails_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getRegDetails(const HUVEMarshaller& m, WireReader& r, HUVERegDetails_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putReg(const HUVEMarshaller& m, WireWriter& w, const HUVEReg_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getReg(const HUVEMarshaller& m, WireReader& r, HUVEReg_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putParameterInfo(const HUVEMarshaller& m, WireWriter& w, const HUVEParameterInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getParameterInfo(const HUVEMarshaller& m, WireReader& r, HUVEParameterInfo_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putParameterValue(const HUVEMarshaller& m, WireWriter& w, const HUVEParameterValue_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getParameterValue(const HUVEMarshaller& m, WireReader& r, HUVEParameterValue_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putFactoryError(const HUVEMarshaller& m, WireWriter& w, const HUVEFactoryErrorMessage_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getFactoryError(const HUVEMarshaller& m, WireReader& r, HUVEFactoryErrorMessage_t& rec) { return getRecordAt(m, r, rec); }
inline size_t putTargetInfo(const HUVEMarshaller& m, WireWriter& w, const HUVETargetInfo_t& rec) { return putRecordAt(m, w, rec); }
inline size_t getTargetInfo(const HUVEMarshaller& m, WireReader& r, HUVETargetInfo_t& rec) { return getRecordAt(m, r, rec); }

} // namespace vrtapi
