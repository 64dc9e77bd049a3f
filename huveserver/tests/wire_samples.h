// Sample values of the wire tests: the values behind the golden cases, filled records of
// every kind, and the golden file's reader.
#pragma once

#include "huveserver/payloads.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace wiretest {

using namespace vrtapi;

struct GoldenCase {
    std::string name;
    uint32_t version;
    std::vector<uint8_t> bytes;
};

inline std::vector<GoldenCase> readGolden(const std::string& path) {
    std::vector<GoldenCase> out;
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        GoldenCase c;
        std::string v, tok;
        in >> c.name >> v;
        c.version = static_cast<uint32_t>(std::stoul(v, nullptr, 16));
        while (in >> tok) {
            const size_t star = tok.find('*');
            if (star != std::string::npos) {
                c.bytes.insert(c.bytes.end(), std::stoul(tok.substr(star + 1)),
                               static_cast<uint8_t>(std::stoul(tok.substr(0, star), nullptr, 16)));
            } else {
                for (size_t i = 0; i + 1 < tok.size(); i += 2)
                    c.bytes.push_back(static_cast<uint8_t>(std::stoul(tok.substr(i, 2), nullptr, 16)));
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

inline HUVEBptRequest_t sampleBpt() {
    HUVEBptRequest_t b;
    b.address.overlay = 1;
    b.address.location = {2, 0x100001000ull};
    b.sizeOfAddressRange = 4;
    b.enabled = 1;
    setText(b.conditions, "x>1");
    b.useFormalCondition = 1;
    b.formalCondition = {1, 0x55, 3, 2, 32};
    b.type = 2;
    b.regNumber = 7;
    b.temporary = 1;
    b.triggerType = 6;
    b.continueExecution = 1;
    return b;
}

inline HUVEReg_t sampleReg() {
    HUVEReg_t r;
    r.regNumber = 7;
    for (int i = 0; i < 16; ++i) r.bytes[i] = static_cast<uint8_t>(i + 1);
    r.offset128 = 5;
    r.isUndefined = 1;
    r.attribute = 2;
    return r;
}

inline HUVETargetFeatures_t sampleFeatures() {
    return HUVETargetFeatures_t("T", "1", 8, true, false, 1, 2, 3, 4, 5, 6, 15, 3, 1, 9, "R", "M", true);
}

inline HUVEMemSpaceInfo_t sampleMemSpace() {
    HUVEMemSpaceInfo_t s;
    setText(s.memSpaceName, "Memory");
    setText(s.description, "Main");
    s.memSpaceId = 1;
    s.bitsPerMau = 8;
    s.maxAddress = 0xFFFF;
    s.nrMemBlocks = 2;
    s.isProgramMemory = 1;
    s.minAddress = 0x10;
    s.isVirtualMemory = 0;
    s.isCache = 1;
    s.endianness = 1;
    s.invariance = 0;
    s.dwarfMemSpaceId = 3;
    s.canonicalMemoryNumber = 4;
    return s;
}

// The bytes the C++ side writes for a golden case.
inline std::vector<uint8_t> encodeGolden(const std::string& name, uint32_t version) {
    HUVEMarshaller m;
    m.setVersion(version);
    WireWriter w;
    if (name == "addr") {
        m.putAddr(w, 0x100000005ull);
    } else if (name == "name70") {
        m.putName(w, std::string(70, 'A').c_str());
    } else if (name == "empty_strings") {
        m.putName(w, "");
        m.putStdString(w, "");
    } else if (name == "tiny_strings") {
        m.putWholeString(w, nullptr);
        m.putString(w, "abc", 1);
        m.putString(w, "abc", 0);
    } else if (name == "group_exact_name") {
        HUVERegGroup_t g;
        g.groupID = 1;
        setText(g.description, "d");
        g.numRegsInGroup = 2;
        setText(g.name, std::string(64, 'B'));
        g.isPseudo = 1;
        putRecord(m, w, g);
    } else if (name == "bpt") {
        putRecord(m, w, sampleBpt());
    } else if (name == "reg") {
        putRecord(m, w, sampleReg());
    } else if (name == "addcallback_flags") {
        Payload p(findCall(4)->request);
        p.bytes("enable").assign(16, 1);
        encodePayload(m, w, p);
    } else if (name == "features") {
        putRecord(m, w, sampleFeatures());
    } else if (name == "memspace") {
        putRecord(m, w, sampleMemSpace());
    } else if (name == "reginfo_no_symbols") {
        HUVERegInfo_t r;
        setText(r.name, "S");
        r.regNumber = 1;
        r.bitsWide = 8;
        r.display = HUVE_REGTYPE_SYMBOL;
        putRecord(m, w, r);
    } else if (name == "mem_write") {
        Payload p(findCall(24)->request);
        p.record<HUVEOverlayAddr_t>("startAddress") = {0, {1, 0x100}};
        p.set("unitsToWrite", 2).set("unitSizeInBytes", 1).set("doSideEffects", 1);
        p.bytes("data") = {0xab, 0xcd};
        encodePayload(m, w, p);
    }
    return w.bytes();
}

inline std::string hex(const std::vector<uint8_t>& b) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}

// A record of the kind with every field set to a value that tells fields apart.
inline void fillRecord(RecordKind k, void* rec, int seed, SymbolArena& arena) {
    auto text = [seed](char* f, size_t n, const char* what) {
        const std::string s = std::string(what) + std::to_string(seed);
        std::memset(f, 0, n);
        std::memcpy(f, s.data(), std::min(s.size(), n - 1));
    };
    switch (k) {
    case RecordKind::Addr: *static_cast<HUVEAddr_t*>(rec) = {uint32_t(seed), 0x1000u + seed}; break;
    case RecordKind::OverlayAddr:
        *static_cast<HUVEOverlayAddr_t*>(rec) = {uint32_t(seed + 1), {uint32_t(seed), 0x2000u + seed}};
        break;
    case RecordKind::TargetFeatures: *static_cast<HUVETargetFeatures_t*>(rec) = sampleFeatures(); break;
    case RecordKind::BptRequest: *static_cast<HUVEBptRequest_t*>(rec) = sampleBpt(); break;
    case RecordKind::BptDescription: {
        auto* d = static_cast<HUVEBptDescription_t*>(rec);
        d->bptNumber = seed;
        d->bptInfo = sampleBpt();
        break;
    }
    case RecordKind::ExecMode: {
        auto* e = static_cast<HUVEExecMode_t*>(rec);
        e->number = seed;
        text(e->name, sizeof e->name, "mode");
        break;
    }
    case RecordKind::ResetLevel: {
        auto* e = static_cast<HUVEResetLevel_t*>(rec);
        e->number = seed;
        text(e->name, sizeof e->name, "level");
        break;
    }
    case RecordKind::Exception: {
        auto* e = static_cast<HUVEException_t*>(rec);
        e->number = seed;
        text(e->name, sizeof e->name, "irq");
        e->vector = {1, 0x18u + seed};
        break;
    }
    case RecordKind::PipeStage: {
        auto* e = static_cast<HUVEPipeStage_t*>(rec);
        e->id = seed;
        text(e->name, sizeof e->name, "ex");
        e->stageData = 0x77;
        e->contentInfoRegisterId = 9;
        break;
    }
    case RecordKind::PipeStageField: *static_cast<HUVEPipeStageField_t*>(rec) = {uint32_t(seed), 4}; break;
    case RecordKind::MemSpaceInfo: *static_cast<HUVEMemSpaceInfo_t*>(rec) = sampleMemSpace(); break;
    case RecordKind::MemBlockInfo: {
        auto* b = static_cast<HUVEMemBlockInfo_t*>(rec);
        text(b->name, sizeof b->name, "blk");
        text(b->description, sizeof b->description, "block");
        b->id = 3;
        b->parentID = 1;
        b->startAddr = 0x100;
        b->endAddr = 0x1FF;
        b->cyclesToAccess = 2;
        b->readWrite = HUVE_MEM_ReadOnly;
        for (int i = 0; i < 32; ++i) b->supportedMultiplesOfMAU[i] = i < 4 ? 1u << i : 0;
        b->endianness = 1;
        b->invariance = 2;
        break;
    }
    case RecordKind::CacheInfo: *static_cast<HUVECacheInfo_t*>(rec) = {64, 20, 4, 1}; break;
    case RecordKind::RegGroup: {
        auto* g = static_cast<HUVERegGroup_t*>(rec);
        g->groupID = seed;
        text(g->description, sizeof g->description, "core registers");
        g->numRegsInGroup = 17;
        text(g->name, sizeof g->name, "Core");
        g->isPseudo = 1;
        break;
    }
    case RecordKind::RegInfo: {
        auto* r = static_cast<HUVERegInfo_t*>(rec);
        text(r->name, sizeof r->name, "R");
        text(r->description, sizeof r->description, "general");
        r->regNumber = seed;
        r->bitsWide = 64;
        r->hasSideEffects = 1;
        r->details = {HUVE_REGTYPE_Compound, 2};
        r->display = seed % 2 ? HUVE_REGTYPE_SYMBOL : HUVE_REGTYPE_FLOAT;
        const char** list = arena.array(2);
        list[0] = arena.copy("OFF");
        list[1] = arena.copy("ON");
        r->symbols = {2, list};
        text(r->fpFormat, sizeof r->fpFormat, "ieee");
        r->lsbOffset = 1;
        r->dwarfIndex = 5;
        r->isProfiled = 1;
        r->isPipeStageField = 0;
        r->threadID = 2;
        r->attribute = HUVE_REG_READ_ONLY;
        r->canonicalRegisterNumber = 0x100 + seed;
        break;
    }
    case RecordKind::RegDetails: *static_cast<HUVERegDetails_t*>(rec) = {HUVE_REGTYPE_Compound, 3}; break;
    case RecordKind::Reg: *static_cast<HUVEReg_t*>(rec) = sampleReg(); break;
    case RecordKind::ParameterInfo:
        *static_cast<HUVEParameterInfo_t*>(rec) =
            HUVEParameterInfo_t(seed, "p", HUVE_PARAM_INT, "a parameter", 1, -5, 5, 2, "two");
        break;
    case RecordKind::ParameterValue:
        *static_cast<HUVEParameterValue_t*>(rec) = HUVEParameterValue_t(seed, HUVE_PARAM_STRING, -3, "text");
        break;
    case RecordKind::FactoryError:
        *static_cast<HUVEFactoryErrorMessage_t*>(rec) = HUVEFactoryErrorMessage_t(9, 4, "bad value", 2);
        break;
    case RecordKind::TargetInfo:
        *static_cast<HUVETargetInfo_t*>(rec) =
            HUVETargetInfo_t(seed, "Core", "top.cpu0", "1.0", "a core", "Core", 3, true, 0, "board", 1, "the board", true);
        break;
    case RecordKind::ProfileSetup: *static_cast<HUVEProfileSetupEntry_t*>(rec) = {1, 2, 3, 0x10, 0x20}; break;
    case RecordKind::TraceEntry: *static_cast<HUVETraceEntry_t*>(rec) = {uint32_t(seed % 3), 7, 0x40}; break;
    case RecordKind::RegAccess: *static_cast<HUVERegAccessEntry_t*>(rec) = {uint32_t(seed), 10, 20}; break;
    case RecordKind::MemAccess: *static_cast<HUVEMemAccessEntry_t*>(rec) = {0x80, 1, 2}; break;
    case RecordKind::InstructionEntry: {
        auto* e = static_cast<HUVEInstructionEntry_t*>(rec);
        e->id = seed;
        text(e->name, sizeof e->name, "add");
        text(e->description, sizeof e->description, "adds");
        e->count = 99;
        break;
    }
    case RecordKind::Count: break;
    }
}

// Calls f with a fresh record of the kind (on the heap: some are 16 KiB).
template <class F> void withRecord(RecordKind k, F&& f) {
    switch (k) {
    case RecordKind::Addr: { auto r = std::make_unique<HUVEAddr_t>(); f(*r); break; }
    case RecordKind::OverlayAddr: { auto r = std::make_unique<HUVEOverlayAddr_t>(); f(*r); break; }
    case RecordKind::TargetFeatures: { auto r = std::make_unique<HUVETargetFeatures_t>(); f(*r); break; }
    case RecordKind::BptRequest: { auto r = std::make_unique<HUVEBptRequest_t>(); f(*r); break; }
    case RecordKind::BptDescription: { auto r = std::make_unique<HUVEBptDescription_t>(); f(*r); break; }
    case RecordKind::ExecMode: { auto r = std::make_unique<HUVEExecMode_t>(); f(*r); break; }
    case RecordKind::ResetLevel: { auto r = std::make_unique<HUVEResetLevel_t>(); f(*r); break; }
    case RecordKind::Exception: { auto r = std::make_unique<HUVEException_t>(); f(*r); break; }
    case RecordKind::PipeStage: { auto r = std::make_unique<HUVEPipeStage_t>(); f(*r); break; }
    case RecordKind::PipeStageField: { auto r = std::make_unique<HUVEPipeStageField_t>(); f(*r); break; }
    case RecordKind::MemSpaceInfo: { auto r = std::make_unique<HUVEMemSpaceInfo_t>(); f(*r); break; }
    case RecordKind::MemBlockInfo: { auto r = std::make_unique<HUVEMemBlockInfo_t>(); f(*r); break; }
    case RecordKind::CacheInfo: { auto r = std::make_unique<HUVECacheInfo_t>(); f(*r); break; }
    case RecordKind::RegGroup: { auto r = std::make_unique<HUVERegGroup_t>(); f(*r); break; }
    case RecordKind::RegInfo: { auto r = std::make_unique<HUVERegInfo_t>(); f(*r); break; }
    case RecordKind::RegDetails: { auto r = std::make_unique<HUVERegDetails_t>(); f(*r); break; }
    case RecordKind::Reg: { auto r = std::make_unique<HUVEReg_t>(); f(*r); break; }
    case RecordKind::ParameterInfo: { auto r = std::make_unique<HUVEParameterInfo_t>(); f(*r); break; }
    case RecordKind::ParameterValue: { auto r = std::make_unique<HUVEParameterValue_t>(); f(*r); break; }
    case RecordKind::FactoryError: { auto r = std::make_unique<HUVEFactoryErrorMessage_t>(); f(*r); break; }
    case RecordKind::TargetInfo: { auto r = std::make_unique<HUVETargetInfo_t>(); f(*r); break; }
    case RecordKind::ProfileSetup: { auto r = std::make_unique<HUVEProfileSetupEntry_t>(); f(*r); break; }
    case RecordKind::TraceEntry: { auto r = std::make_unique<HUVETraceEntry_t>(); f(*r); break; }
    case RecordKind::RegAccess: { auto r = std::make_unique<HUVERegAccessEntry_t>(); f(*r); break; }
    case RecordKind::MemAccess: { auto r = std::make_unique<HUVEMemAccessEntry_t>(); f(*r); break; }
    case RecordKind::InstructionEntry: { auto r = std::make_unique<HUVEInstructionEntry_t>(); f(*r); break; }
    case RecordKind::Count: break;
    }
}

} // namespace wiretest
