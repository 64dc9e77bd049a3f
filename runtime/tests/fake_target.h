// One small debug target for the engine's target services: memory spaces
// backed by byte arrays, a register file with a PC and a compound register,
// breakpoints, parameters and an optional checkpoint. Every call is logged.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../../framework/debug/tests/fake_huve.h"

namespace fake {

using namespace vrtapi;

// One memory space with its contents. An addressable unit is 8 bits, so addresses and unit counts
// index bytes directly.
struct Space {
    HUVEMemSpaceInfo_t info;
    std::vector<uint8_t> bytes;
};

// The answers come from the public members below, which a test may change between calls to set up
// contents, failures or short reads.
class Target : public testing_huve::NullHUVE {
public:
    // Both spaces hold 65536 bytes, with 65535 as the last address. PAIR is made of registers 3
    // and 4, LO and HI. The group's count of 5 is written by hand and has to follow the number of
    // addRegister calls.
    Target() {
        std::strcpy(features.targetName, "FakeCore");
        features.handledBreakpoints = 1;
        features.nPCRegNum = 0;
        addSpace("data", 0, false, 0x10000);
        addSpace("program", 1, true, 0x10000);
        addRegister("PC", 0, 64, 3, false);
        addRegister("R0", 1, 32, 1, false);
        addRegister("LO", 3, 16, 0, false);
        addRegister("HI", 4, 16, 2, false);
        addRegister("PAIR", 2, 32, 0, true, {3, 4});
        groups.push_back(makeGroup(0, "Core", 5));
    }

    // The name and its description must fit the fixed character fields of the info structure, as
    // strcpy checks no length. Ids should differ, since space() returns the first match.
    void addSpace(const char* name, uint32_t id, bool program, size_t size) {
        Space s;
        std::strcpy(s.info.memSpaceName, name);
        std::strcpy(s.info.description, (std::string(name) + " memory").c_str());
        s.info.memSpaceId = id;
        s.info.bitsPerMau = 8;
        s.info.maxAddress = size - 1;
        s.info.isProgramMemory = program;
        s.info.dwarfMemSpaceId = 0xFFFFFFFFu;
        s.info.endianness = 1;
        s.bytes.assign(size, 0);
        spaces.push_back(s);
        // Kept in step here so that the features report the same number of spaces as
        // HUVEMemGetSpaces lists.
        features.nrMemSpaces = uint32_t(spaces.size());
    }
    void addRegister(const char* name, uint32_t id, uint32_t bits, uint32_t access, bool compound,
                     std::vector<uint32_t> members = {}) {
        HUVERegInfo_t r;
        std::strcpy(r.name, name);
        std::strcpy(r.description, (std::string("register ") + name).c_str());
        r.regNumber = id;
        r.bitsWide = bits;
        r.attribute = access;
        // Only a compound register gets details and an entry in compounds; the members are
        // register numbers, not positions in the list.
        if (compound) {
            r.details.type = 1;
            r.details.count = uint32_t(members.size());
            compounds[id] = members;
        }
        registers.push_back(r);
    }
    static HUVERegGroup_t makeGroup(uint32_t id, const char* name, uint32_t count) {
        HUVERegGroup_t g;
        g.groupID = id;
        std::strcpy(g.name, name);
        std::strcpy(g.description, "core registers");
        g.numRegsInGroup = count;
        return g;
    }

    // Gives null for an unknown id, which the memory calls turn into an illegal argument. The
    // pointer leads into the vector and is lost when addSpace makes it grow.
    Space* space(uint32_t id) {
        for (Space& s : spaces)
            if (s.info.memSpaceId == id)
                return &s;
        return nullptr;
    }

    // --- HUVE
    CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override {
        // The checkpoint interface is offered only when a test has set one; other names, and a
        // null name, go to the base class.
        if (name && checkpoint && !std::strcmp(name, "CheckpointInterface0"))
            return checkpoint;
        return NullHUVE::ObtainInterface(name, minRev, revOut);
    }
    HUVEReturn_t HUVEXfaceGetFeatures(HUVETargetFeatures_t* f) override {
        // Counted anew on each call, because tests can change groups directly. On failure the
        // caller's structure stays untouched.
        features.nrRegisterGroups = uint32_t(groups.size());
        if (failFeatures)
            return HUVE_STATUS_GeneralError;
        *f = features;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceGetError(uint32_t max, uint32_t* length, char* text) override {
        // An empty text means there is no error to report, and the outputs are left as they were.
        if (errorText.empty())
            return HUVE_STATUS_GeneralError;
        // The reported length includes the terminating zero: "bad image" has 9 characters and
        // gives 10.
        std::strncpy(text, errorText.c_str(), max);
        *length = uint32_t(errorText.size() + 1);
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEXfaceBypass(uint32_t, const char* command, uint32_t, char*) override {
        // The command is logged before the status is returned, so a load that is made to fail
        // shows up in the log too.
        log.push_back(std::string("bypass:") + command);
        return bypassStatus;
    }
    HUVEReturn_t HUVEExecLoadApplication(const char* file, bool, bool, const char*) override {
        log.push_back(std::string("load:") + file);
        return loadStatus;
    }
    HUVEReturn_t HUVERegGetGroups(uint32_t start, uint32_t desired, uint32_t* actual, HUVERegGroup_t* out) override {
        uint32_t n = 0;
        // The listing calls share this paging: entries from start on, at most desired of them,
        // with the number delivered in actual. With five entries, start 4 and desired 3 give one;
        // a start past the end gives none and is still a success.
        for (uint32_t i = start; i < groups.size() && n < desired; ++i)
            out[n++] = groups[i];
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegGetMap(uint32_t group, uint32_t start, uint32_t desired, uint32_t* actual,
                               HUVERegInfo_t* out) override {
        uint32_t n = 0;
        // The group is ignored, so every group lists the whole register file.
        for (uint32_t i = start; i < registers.size() && n < desired; ++i)
            out[n++] = registers[i];
        (void)group;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegGetCompound(uint32_t reg, uint32_t start, uint32_t desired, uint32_t* actual,
                                    uint32_t* out) override {
        // Indexing the map adds an empty list for a register that is not compound, which then
        // reports no members.
        const std::vector<uint32_t>& m = compounds[reg];
        uint32_t n = 0;
        for (uint32_t i = start; i < m.size() && n < desired; ++i)
            out[n++] = m[i];
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegWrite(uint32_t count, const HUVEReg_t* reg, uint32_t* written, uint8_t) override {
        // A forced failure stores nothing and logs nothing.
        if (regWriteStatus != HUVE_STATUS_OK) {
            *written = 0;
            return regWriteStatus;
        }
        for (uint32_t i = 0; i < count; ++i) {
            uint64_t v = 0;
            // All eight bytes are taken whatever the register's width, so the caller's buffer must
            // be filled up to 64 bits. The log shows the value in decimal.
            std::memcpy(&v, reg[i].bytes, 8);
            regValues[reg[i].regNumber] = v;
            log.push_back("regwrite:" + std::to_string(reg[i].regNumber) + "=" + std::to_string(v));
        }
        *written = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVERegRead(uint32_t count, HUVEReg_t* reg, uint32_t* read, uint8_t) override {
        for (uint32_t i = 0; i < count; ++i) {
            // A register that was never written reads as 0, because the map creates it with that
            // value.
            const uint64_t v = regValues[reg[i].regNumber];
            std::memcpy(reg[i].bytes, &v, 8);
        }
        *read = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemGetSpaces(uint32_t start, uint32_t desired, uint32_t* actual,
                                  HUVEMemSpaceInfo_t* out) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < spaces.size() && n < desired; ++i)
            out[n++] = spaces[i].info;
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemWrite(HUVEOverlayAddr_t at, uint32_t units, uint32_t, const uint8_t* data, uint32_t* written,
                              uint8_t) override {
        Space* s = space(at.location.spaceId);
        // Logged before the range check, so a refused write is recorded as well. The form is
        // space@address+units, in decimal: 16 bytes at 0x10 in space 0 give "memwrite:0@16+16".
        log.push_back("memwrite:" + std::to_string(at.location.spaceId) + "@" + std::to_string(at.location.addr) +
                      "+" + std::to_string(units));
        // A write is done whole or not at all: two units at 65535 would end at 65537, past the
        // 65536 bytes, and are refused.
        if (!s || at.location.addr + units > s->bytes.size())
            return HUVE_STATUS_IllegalArgument;
        std::memcpy(&s->bytes[at.location.addr], data, units);
        *written = units;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEMemRead(HUVEOverlayAddr_t at, uint32_t units, uint32_t, uint8_t* data, uint32_t* read,
                             uint8_t) override {
        Space* s = space(at.location.spaceId);
        // Records the units asked for, not those delivered, so a test can see how a reader splits
        // its requests.
        reads.push_back(units);
        // A success that delivers no units, for callers that loop until everything has been read.
        if (readNothing) {
            *read = 0;
            return HUVE_STATUS_OK;
        }
        if (!s || at.location.addr >= s->bytes.size())
            return HUVE_STATUS_IllegalArgument;
        // Unlike a write, a read that runs over the end is shortened: 8 units at 65534 deliver 2.
        // The check above keeps the subtraction from going below zero.
        uint32_t n = uint32_t(std::min<uint64_t>(units, s->bytes.size() - at.location.addr));
        if (readLimit)
            n = std::min(n, readLimit);
        std::memcpy(data, &s->bytes[at.location.addr], n);
        *read = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEBptSet(HUVEBptRequest_t* request, uint32_t* id) override {
        // The request is kept and an id given even when bptStatus is a failure. Ids are positions
        // in the list counted from 1.
        breakpoints.push_back(*request);
        *id = uint32_t(breakpoints.size());
        return bptStatus;
    }
    HUVEReturn_t HUVEGetTargetInfo(HUVETargetInfo_t* out) override {
        if (failTargetInfo)
            return HUVE_STATUS_GeneralError;
        setText(out->instanceName, instanceName);
        out->numberOfParameters = uint32_t(parameters.size());
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetParameters(uint32_t start, uint32_t desired, uint32_t* actual,
                                   HUVEParameterInfo_t* out) override {
        uint32_t n = 0;
        for (uint32_t i = start; i < parameters.size() && n < desired; ++i)
            out[n++] = parameters[i];
        *actual = n;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVEGetParameterInfo(const char* name, HUVEParameterInfo_t* out) override {
        for (const auto& p : parameters)
            if (!std::strcmp(p.name, name)) {
                *out = p;
                return HUVE_STATUS_OK;
            }
        return HUVE_STATUS_IllegalArgument;
    }
    HUVEReturn_t HUVEGetParameterValues(uint32_t count, uint32_t* read, HUVEParameterValue_t* values) override {
        // The caller puts the wanted parameterID into each entry, and the stored value then
        // replaces the whole entry.
        for (uint32_t i = 0; i < count; ++i)
            values[i] = parameterValues[values[i].parameterID];
        *read = count;
        return HUVE_STATUS_OK;
    }
    HUVEReturn_t HUVESetParameters(uint32_t count, const HUVEParameterValue_t* values,
                                   HUVEFactoryErrorMessage_t*) override {
        // Values are stored by id with no look at parameters, so an id that is not listed there is
        // accepted too.
        for (uint32_t i = 0; i < count; ++i)
            parameterValues[values[i].parameterID] = values[i];
        return HUVE_STATUS_OK;
    }

    // The counts of groups and spaces in here are derived from the vectors; the other fields are
    // returned as a test leaves them.
    HUVETargetFeatures_t features;
    std::vector<Space> spaces;
    std::vector<HUVERegInfo_t> registers;
    std::vector<HUVERegGroup_t> groups;
    std::map<uint32_t, std::vector<uint32_t>> compounds;
    // Keyed by register number, with 0 for the PC. Tests set entries directly, which leaves no
    // trace in the log.
    std::map<uint32_t, uint64_t> regValues;
    std::vector<HUVEBptRequest_t> breakpoints;
    std::vector<HUVEParameterInfo_t> parameters;
    std::map<uint32_t, HUVEParameterValue_t> parameterValues;
    std::vector<std::string> log;
    std::vector<uint32_t> reads;
    std::string errorText;
    std::string instanceName;   // what the target calls itself
    bool failTargetInfo = false;
    uint32_t readLimit = 0;   // 0: no limit; else the most units one read returns
    bool failFeatures = false;
    bool readNothing = false;
    // These statuses are returned by the calls they are named after; only the register write also
    // skips its work when its status is a failure.
    HUVEReturn_t regWriteStatus = HUVE_STATUS_OK;
    HUVEReturn_t bptStatus = HUVE_STATUS_OK;
    HUVEReturn_t bypassStatus = HUVE_STATUS_OK;
    HUVEReturn_t loadStatus = HUVE_STATUS_OK;
    // Not owned: the target hands the pointer out and does not delete it.
    CAInterface* checkpoint = nullptr;
};

} // namespace fake
