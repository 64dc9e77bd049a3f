// The XML call log writer: one document per logger, streamed to "<base>-<pid>.xml" in the
// working directory and closed again after every call. While a call waits in its target the
// file ends with that call's end tag; an overlapping call closes it with an "interrupted"
// comment and the call is reopened with a "Continuing call" comment when it returns.
// The writer takes no lock: its logger holds its own around every use.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "vrtapi/huve.h"

namespace HUVE2Logger {

class HUVELoggerXmlGenBase {
public:
    HUVELoggerXmlGenBase(std::string baseName, std::string version);
    virtual ~HUVELoggerXmlGenBase();
    HUVELoggerXmlGenBase(const HUVELoggerXmlGenBase&) = delete;
    HUVELoggerXmlGenBase& operator=(const HUVELoggerXmlGenBase&) = delete;

    virtual void setKeepWellFormed(bool on) { keepWellFormed_ = on; }
    virtual void openLog();
    virtual void closeLog();
    virtual void writeTail(bool closeRoot, const std::string& callName);
    virtual void enterCall(const std::string& callName);
    virtual std::string continueCall(uint32_t n, const std::string& callName);
    virtual void writeElapsedTime(const std::string& name, bool asElement);
    virtual void writeTag(const std::string& name, bool start, bool newline);
    virtual void writeCallStartTag(const std::string& callName);
    virtual void writeEndTag(const std::string& name);
    virtual void writeIndent(bool start);
    virtual void writeNull(const std::string& name);
    virtual void writePointer(const std::string& name, const void* p);
    virtual void nextCallNumber() { ++calls_; }
    virtual uint32_t currentCallNumber() const { return calls_; }

    // value elements
    void writeUnsigned(const std::string& name, uint64_t v);
    void writeText(const std::string& name, const std::string& text);
    void writeBool(const std::string& name, bool v);
    void writeHex(const std::string& name, uint64_t v, unsigned digits);
    void writeWord128(const std::string& name, const uint8_t* bytes);
    void writeCString(const std::string& name, const char* text);
    // At most `bound` characters, ending early at a NUL; null gives "NULL".
    void writeBoundedText(const std::string& name, const char* text, uint64_t bound);
    void writeOptionalUnsigned(const std::string& name, const uint32_t* v);
    void writeOptionalBool(const std::string& name, const bool* v);
    void writeExecModeName(const std::string& name, uint32_t mode);
    void writeOptionalExecModeName(const std::string& name, const uint32_t* mode);
    void writeValueDataType(const std::string& name, uint32_t type);
    void writeStatus(const std::string& name, uint32_t status);
    void writeBptTriggerType(const std::string& name, uint32_t flags);
    void writeBptFeatures(const std::string& name, uint32_t flags);
    void writeEndianness(const std::string& name, uint8_t e);
    void writeBoolArray(const std::string& name, const bool* flags, uint32_t count);
    void writeCharArray(const std::string& name, const char* chars, uint32_t count);
    void writeByteArray(const std::string& name, const uint8_t* bytes, uint64_t count, bool hex);
    void writeU32Array(const std::string& name, const uint32_t* words, uint64_t count, bool hex);
    void writeU64Array(const std::string& name, const uint64_t* words, uint64_t count, bool hex);

    void openElement(const std::string& name) { writeTag(name, true, true); }
    void closeElement(const std::string& name) { writeTag(name, false, true); }
    // A free comment at the tail; the document is closed again behind it.
    void writeComment(const std::string& text);

    static std::string escapeXml(const std::string& text);
    static std::string sanitiseName(const std::string& name);
    std::string rootEndTag() const;

    // Record encodings (field tables in the encoders' source).
    void writeTargetFeatures(const std::string& name, const vrtapi::HUVETargetFeatures_t* v);
    void writeTargetInfo(const std::string& name, const vrtapi::HUVETargetInfo_t* v);
    void writeTargetInfo(const std::string& name, const vrtapi::HUVETargetInfo_t& v);
    void writeParameterInfo(const std::string& name, const vrtapi::HUVEParameterInfo_t* v);
    void writeParameterInfo(const std::string& name, const vrtapi::HUVEParameterInfo_t& v);
    void writeParameterInfoList(const std::string& name, const vrtapi::HUVEParameterInfo_t* v, uint32_t n);
    void writeParameterValue(const std::string& name, const vrtapi::HUVEParameterValue_t& v);
    void writeParameterValueList(const std::string& name, const vrtapi::HUVEParameterValue_t* v, uint32_t n);
    void writeFactoryErrorMessage(const std::string& name, const vrtapi::HUVEFactoryErrorMessage_t* v);
    void writeFactoryErrorMessage(const std::string& name, const vrtapi::HUVEFactoryErrorMessage_t& v);
    void writeFactoryErrorCode(const std::string& name, uint32_t v);
    void writeFactorySeverity(const std::string& name, uint32_t v);
    void writeBptType(const std::string& name, uint32_t v);
    void writeBptConditionOperator(const std::string& name, uint32_t v);
    void writeBptConfigure(const std::string& name, uint32_t v);
    void writeExceptionAction(const std::string& name, uint32_t v);
    void writeBptCondition(const std::string& name, const vrtapi::HUVEBptCondition_t& v);
    void writeBptRequest(const std::string& name, const vrtapi::HUVEBptRequest_t* v);
    void writeBptDescription(const std::string& name, const vrtapi::HUVEBptDescription_t& v);
    void writeBptDescriptionList(const std::string& name, const vrtapi::HUVEBptDescription_t* v, uint32_t n);
    void writeExecMode(const std::string& name, const vrtapi::HUVEExecMode_t& v);
    void writeResetLevel(const std::string& name, const vrtapi::HUVEResetLevel_t& v);
    void writeException(const std::string& name, const vrtapi::HUVEException_t& v);
    void writePipeStage(const std::string& name, const vrtapi::HUVEPipeStage_t& v);
    void writePipeStageField(const std::string& name, const vrtapi::HUVEPipeStageField_t& v);
    void writeExecModeList(const std::string& name, const vrtapi::HUVEExecMode_t* v, uint32_t n);
    void writeResetLevelList(const std::string& name, const vrtapi::HUVEResetLevel_t* v, uint32_t n);
    void writeExceptionList(const std::string& name, const vrtapi::HUVEException_t* v, uint32_t n);
    void writePipeStageList(const std::string& name, const vrtapi::HUVEPipeStage_t* v, uint32_t n);
    void writePipeStageFieldList(const std::string& name, const vrtapi::HUVEPipeStageField_t* v, uint32_t n);
    void writeOverlayIdList(const std::string& name, const uint32_t* v, uint32_t n);
    void writeAddr(const std::string& name, const vrtapi::HUVEAddr_t& v);
    void writeOverlayAddr(const std::string& name, const vrtapi::HUVEOverlayAddr_t& v);
    // A group, register, memory space or block is an element named after its own name.
    void writeRegGroup(const vrtapi::HUVERegGroup_t& v);
    void writeRegGroupList(const std::string& name, const vrtapi::HUVERegGroup_t* v, uint32_t n);
    void writeRegInfo(const vrtapi::HUVERegInfo_t& v);
    void writeRegInfoList(const std::string& name, const vrtapi::HUVERegInfo_t* v, uint32_t n);
    void writeRegDetails(const std::string& name, const vrtapi::HUVERegDetails_t& v);
    // The count, and a null marker for a null list; the list itself is never read.
    void writeRegSymbols(const std::string& name, uint32_t count, const char* const* symbols);
    void writeRegValue(const std::string& name, const vrtapi::HUVEReg_t& v);
    void writeRegValueList(const std::string& name, const vrtapi::HUVEReg_t* v, uint32_t n);
    void writeMemSpaceInfo(const vrtapi::HUVEMemSpaceInfo_t& v);
    void writeMemSpaceInfoList(const std::string& name, const vrtapi::HUVEMemSpaceInfo_t* v, uint32_t n);
    void writeMemBlockInfo(const vrtapi::HUVEMemBlockInfo_t& v);
    void writeMemBlockInfoList(const std::string& name, const vrtapi::HUVEMemBlockInfo_t* v, uint32_t n);
    void writeCacheInfo(const std::string& name, const vrtapi::HUVECacheInfo_t* v);
    void writeRegType(const std::string& name, uint32_t v);
    void writeRegDisplay(const std::string& name, uint32_t v);
    void writeRegAccessAttribute(const std::string& name, uint32_t v);
    void writeMemReadWrite(const std::string& name, uint32_t v);

    // The record interpreter and the name lookups it needs; public for the encoders' tables.
    struct RecordTable;
    void writeRecord(const std::string& name, const void* record, const RecordTable& table);
    template <class T>
    void writeList(const std::string& name, const T* items, uint32_t n, const RecordTable& table,
                   const char* itemName, const char* nullMarker);
    template <class T, class Item>
    void writeItems(const std::string& name, const T* items, uint32_t n, const char* nullMarker, Item item);
    // The run writer's names for memory spaces and registers; empty where none is known.
    std::string memSpaceName(uint32_t id) const;
    std::string regName(uint32_t number) const;
    // The names of the factory error codes 0 to 13.
    static constexpr uint32_t kFactoryErrorNames = 14;
    static const char* factoryErrorName(uint32_t code);

    const std::string& fileName() const { return fileName_; }
    bool isOpen() const { return file_ != nullptr; }
    uint32_t depth() const { return depth_; }

protected:
    void put(const std::string& s);
    void seekTail();
    void writeCommentHere(const std::string& text);
    void reopenCall(uint32_t n, const std::string& callName);
    std::string elapsed() const;
    void valueElement(const std::string& name, const std::string& text);
    std::string indent(uint32_t k) const { return std::string(4u * k, ' '); }

    std::string baseName_;
    std::string version_;
    std::string tail_;
    std::FILE* file_ = nullptr;
    bool keepWellFormed_ = true;
    long long tailPos_ = 0;
    uint32_t calls_ = 0;
    uint32_t depth_ = 0;
    std::string openCallName_;
    bool waiting_ = false;
    struct timeval start_ = {};
    std::string factoryErrorNames_[kFactoryErrorNames];
    std::string fileName_;
    std::string rootName_;
};

class HUVELoggerXmlGenRunBase : public HUVELoggerXmlGenBase {
public:
    using HUVELoggerXmlGenBase::HUVELoggerXmlGenBase;

    void setTables(const std::map<uint32_t, std::string>* memSpaceNames,
                   const std::map<uint32_t, std::string>* regNames) {
        memSpaceNames_ = memSpaceNames;
        regNames_ = regNames;
    }
    void writeCallStartTag(const std::string& callName) override { writeRunCallStartTag(callName, 0); }
    virtual void writeRunCallStartTag(const std::string& callName, uint64_t disassemblerAddress);
    virtual uint32_t startCall(const std::string& callName);

    std::string memSpaceNameOf(uint32_t id) const;
    std::string regNameOf(uint32_t number) const;

private:
    const std::map<uint32_t, std::string>* memSpaceNames_ = nullptr;
    const std::map<uint32_t, std::string>* regNames_ = nullptr;
};

class HUVE2LoggerXmlGenRun : public HUVELoggerXmlGenRunBase {
public:
    explicit HUVE2LoggerXmlGenRun(std::string baseName)
        : HUVELoggerXmlGenRunBase(std::move(baseName), "HUVE 2.0") {}
};

} // namespace HUVE2Logger
