#include "huveserver/server.h"

#include "dbgsrv/host_path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vrtapi {

struct HUVEServer::Call {
    HUVEMarshaller& m;
    IChannel& channel;
    Payload in;
    Payload out;
    bool announced = false; // a version announcement: its reply carries no response block
    uint32_t lineSize = 0;  // cache calls: the line size of the address's cache
    bool released = false;  // a release the wrapper hears of once it is answered
};

namespace {

// Handler results beside the target's own status codes.
constexpr uint32_t kRefused = 0xFFFFFFFEu; // sizes the server will not allocate: status 3 alone
constexpr uint32_t kUnanswered = 0xFFFFFFFDu; // no response: the client's call runs into its time-out

// The most data one reply carries: its frame counts the bytes in 32 bits, with room for the
// reply's own fields.
constexpr uint64_t kMaxFramedData = 0xFFFFFFFFull - 4096;

uint32_t u32(const Payload& p, const char* n) { return static_cast<uint32_t>(p.num(n)); }

// A data buffer that cannot be allocated, said as the C library's error printer says it; no
// response follows.
uint32_t unallocatedBuffer() {
    errno = ENOMEM;
    std::perror("HUVEServer::handleRequest: cannot allocate data buffer");
    return kUnanswered;
}

// Makes `v` `bytes` zeroed bytes; false when they cannot be allocated or framed in one reply.
bool zeroedBuffer(std::vector<uint8_t>& v, uint64_t bytes) {
    if (bytes > kMaxFramedData) return false;
    try {
        v.assign(size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(v);
        return false;
    }
    return true;
}

// Targets get a valid pointer even for nothing.
template <class T> T* nonNull(std::vector<T>& v) {
    if (v.capacity() == 0) v.reserve(1);
    return v.data();
}

// Desired counts are clamped so that the records fit the reply cap.
uint32_t clampCount(uint64_t desired, size_t recordSize) {
    return static_cast<uint32_t>(std::min<uint64_t>(desired, kMaxReplyData / recordSize));
}

template <class T, class F> uint32_t listCall(HUVEServer::Call& c, const char* start, F fetch) {
    const uint32_t desired = clampCount(c.in.num("desiredCount"), sizeof(T));
    std::vector<T> recs(desired);
    uint32_t actual = 0;
    const uint32_t st = fetch(u32(c.in, start), desired, &actual, nonNull(recs));
    recs.resize(std::min(actual, desired)); // a target never reports more than the array holds
    c.out.set("actualCount", recs.size());
    c.out.records<T>("records") = std::move(recs);
    return st;
}

// A counted list of plain numbers (overlays, components, pcs) into `name`.
template <class T, class F> uint32_t numberList(HUVEServer::Call& c, const char* name, F fetch) {
    const uint32_t desired = clampCount(c.in.num("desiredCount"), sizeof(T));
    std::vector<T> vals(desired);
    uint32_t actual = 0;
    const uint32_t st = fetch(u32(c.in, "startIndex"), desired, &actual, nonNull(vals));
    vals.resize(std::min(actual, desired));
    c.out.set("actualCount", vals.size());
    c.out.nums(name).assign(vals.begin(), vals.end());
    return st;
}

// Profiling: 35 and 36 give a word and a counted list of 64-bit values.
uint32_t profileValues(HUVEServer& s, HUVEServer::Call& c, bool memory) {
    c.out.set("what", 0);
    c.out.set("actualCount", 0);
    if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
    const uint32_t desired = clampCount(c.in.num("desiredCount"), sizeof(uint64_t));
    std::vector<uint64_t> values(desired);
    uint32_t what = 0, actual = 0;
    const uint32_t request = u32(c.in, "what");
    const uint32_t st = memory ? s.profiling()->profileGetMemory(&what, request, desired, &actual, nonNull(values))
                               : s.profiling()->profileGetExecution(&what, request, desired, &actual, nonNull(values));
    values.resize(std::min(actual, desired));
    c.out.set("what", what);
    c.out.set("actualCount", values.size());
    c.out.nums("values") = std::move(values);
    return st;
}

// Records the target fills: as many as the request asks ("desiredCount", or "count" with the
// records it carries), zero-filled, cut to what the array holds.
template <class T, class F> uint32_t profileRecords(HUVEServer& s, HUVEServer::Call& c, F fetch) {
    c.out.set("actualCount", 0);
    if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
    const bool given = c.in.has("count");
    const uint32_t n = clampCount(c.in.num(given ? "count" : "desiredCount"), sizeof(T));
    std::vector<T> recs(n);
    if (given) {
        const std::vector<T>& in = c.in.records<T>("entries");
        std::copy(in.begin(), in.begin() + std::ptrdiff_t(std::min<size_t>(in.size(), n)), recs.begin());
    }
    uint32_t actual = 0;
    const uint32_t st = fetch(n, &actual, nonNull(recs));
    recs.resize(std::min(actual, n));
    c.out.set("actualCount", recs.size());
    c.out.records<T>("entries") = std::move(recs);
    return st;
}

// Records handed to the target, which answers one word.
template <class T, class F> uint32_t profileSet(HUVEServer& s, HUVEServer::Call& c, F store) {
    c.out.set("result", 0);
    if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
    std::vector<T> recs = c.in.records<T>("entries");
    // Below 6.0 no record travels: the target gets that many empty ones.
    recs.resize(std::min<uint64_t>(c.in.num("count"), std::max<size_t>(recs.size(), kMaxReplyData / sizeof(T))));
    uint32_t out = 0;
    const uint32_t st = store(uint32_t(recs.size()), nonNull(recs), &out);
    c.out.set("result", out);
    return st;
}

// Gathers what a disassembler reports during one request, within the reply cap.
struct HUVEServerDisassemblerCB : HUVEDisassemblerCB {
    uint32_t m_count = 0; // callbacks of every kind
    std::vector<uint32_t> m_modes;
    std::vector<std::string> m_modeNames;
    HUVEAddr_t m_sourceAddress;
    std::string m_sourceFile;
    uint32_t m_sourceLine = 0;
    std::vector<HUVEAddr_t> m_addresses;
    std::vector<std::string> m_opcodes;
    std::vector<std::string> m_disassembly;
    uint64_t bytes = 0;
    bool cut = false; // an item did not fit: the answer is short and must not read as a success
    CAInterface* ObtainInterface(const char*, uint32_t, uint32_t*) override { return nullptr; }
    bool room(size_t n) {
        bytes += n + 32;
        if (bytes > kMaxReplyData) cut = true;
        return !cut;
    }
    uint32_t status(uint32_t st) const { return st == HUVE_STATUS_OK && cut ? uint32_t(HUVE_STATUS_BufferSize) : st; }
    void ReceiveModeName(uint32_t mode, const char* name) override {
        ++m_count;
        if (!name || !room(std::strlen(name))) return;
        m_modes.push_back(mode);
        m_modeNames.emplace_back(name);
    }
    void ReceiveSourceReference(const HUVEAddr_t* addr, const char* file, uint32_t line) override {
        ++m_count;
        if (addr) m_sourceAddress = *addr;
        const size_t n = file ? strnlen(file, kMaxReplyData + 1) : 0;
        m_sourceFile = n <= kMaxReplyData ? std::string(file ? file : "", n) : std::string();
        if (n > kMaxReplyData) cut = true;
        m_sourceLine = line;
    }
    void ReceiveDisassembly(const HUVEAddr_t* addr, const char* opcodes, const char* text) override {
        ++m_count;
        if (!addr) return;
        const char* o = opcodes ? opcodes : "";
        const char* t = text ? text : "";
        if (!room(std::strlen(o) + std::strlen(t))) return;
        m_addresses.push_back(*addr);
        m_opcodes.emplace_back(o);
        m_disassembly.emplace_back(t);
    }
};

#define TARGET (*s.target())
// A record list served by one debug-interface operation of the same form.
#define RECORD_LIST(no, T, op)                                                                               \
    {no, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {                                                \
         return listCall<T>(c, "startIndex", [&](uint32_t st, uint32_t n, uint32_t* a, T* r) {               \
             return TARGET.op(st, n, a, r);                                                                  \
         });                                                                                                 \
     }}

const std::vector<HUVEServer::Entry> kTable = {
    // The wrapper host counts no references: the count goes back as it came.
    {0, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         if (!s.wrapper()) {
             c.out.set("value", 0);
             return HUVE_STATUS_OK;
         }
         uint16_t value = 1;
         const uint32_t st = s.wrapper()->xfaceAddRef(&value);
         c.out.set("value", value);
         return st;
     }},
    {1, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         if (!s.wrapper()) {
             c.out.set("value", c.in.num("value"));
             return HUVE_STATUS_OK;
         }
         uint16_t value = uint16_t(c.in.num("value"));
         const uint32_t st = s.wrapper()->xfaceRelease(&value);
         c.out.set("value", value);
         c.released = true;
         return st;
     }},
    {2, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVETargetFeatures_t f;
         f.nPCRegNum = 0xFFFFFFFFu;
         f.nExtendedTargetFeaturesRegNum = 0xFFFFFFFFu;
         const uint32_t st = TARGET.HUVEXfaceGetFeatures(&f);
         c.out.record<HUVETargetFeatures_t>("features") = f;
         return st;
     }},
    {3, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t max = u32(c.in, "maxMessageLength");
         if (max > kMaxReplyData) return kRefused;
         std::vector<char> text(size_t(max) + 1, 0);
         uint32_t actual = 0;
         const uint32_t st = TARGET.HUVEXfaceGetError(max, &actual, text.data());
         const uint32_t n = st == HUVE_STATUS_OK ? std::min(actual, max) : 0;
         c.out.set("actualMessageLength", n);
         c.out.text("errorMessage") = std::string(text.data(), strnlen(text.data(), n));
         return st;
     }},
    {4, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t st = s.callbackRegistered() ? HUVE_STATUS_OK : HUVE_STATUS_CmdNotSupported;
         const std::shared_ptr<HUVEServerCallback> f = s.findOrCreateCallback(c.channel, c.in.bytes("enable").data());
         s.takePendingInput(c.channel, *f);
         return st;
     }},
    // Every forwarder of the channel goes, its simulation and error callbacks too.
    {5, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         s.removeChannel(&c.channel);
         return HUVE_STATUS_OK;
     }},
    {6, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const std::string& command = c.in.text("command");
         const uint32_t max = u32(c.in, "maxResponseLength");
         if (command.compare(0, 13, "ZOBI_VERSION ") == 0) {
             c.announced = true;
             uint32_t v = 0;
             parseVersionCommand(command, v);
             s.setVersion(v);
             if (s.wrapper()) s.wrapper()->setProtocolVersion(v);
             c.channel.setVersion(v);
             return HUVE_STATUS_OK;
         }
         if (max > kMaxReplyData) return kRefused;
         std::vector<uint8_t>& response = c.out.bytes("response");
         response.assign(max, 0);
         if (command.compare(0, 17, "AcceptsAppliInput") == 0) {
             const size_t colon = command.find(':');
             s.acceptInput(c.channel, colon == std::string::npos ? "Debugger" : command.substr(colon + 1));
             return HUVE_STATUS_OK;
         }
         if (!s.target()) return HUVE_STATUS_GeneralError;
         if (command.compare(0, 8, "LoadApp:") == 0 && s.refusesHostPath(command.substr(8)))
             return HUVE_STATUS_PermissionDenied;
         std::vector<char> buf(size_t(max) + 1, 0);
         const uint32_t len = static_cast<uint32_t>(
             std::min<uint64_t>(c.in.num("commandLength"), command.size() + 1));
         const uint32_t st = TARGET.HUVEXfaceBypass(len, command.c_str(), max, buf.data());
         if (max) std::memcpy(response.data(), buf.data(), max);
         return st;
     }},
    {8, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEBptRequest_t req = c.in.record<HUVEBptRequest_t>("request");
         // Before 6.0 the flag does not travel and keeps the server's starting state.
         if (!c.m.open(Gate::From60)) req.useFormalCondition = 1;
         uint32_t id = 0;
         const uint32_t st = TARGET.HUVEBptSet(&req, &id);
         c.out.set("breakpointNumber", id);
         return st;
     }},
    {9, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t { return TARGET.HUVEBptClear(u32(c.in, "breakpointId")); }},
    {10, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return TARGET.HUVEBptConfigure(u32(c.in, "breakpointId"), u32(c.in, "configuration"));
     }},
    {13, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t { return TARGET.HUVEExecSetMode(u32(c.in, "execMode")); }},
    {14, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         uint32_t mode = 0;
         const uint32_t st = TARGET.HUVEExecGetMode(&mode);
         c.out.set("execMode", mode);
         return st;
     }},
    {15, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         // The two flags go to the target as the signed bytes they are.
         return TARGET.HUVEExecSingleStep(u32(c.in, "instructionCount"), int8_t(uint8_t(c.in.num("stepCycle"))),
                                          int8_t(uint8_t(c.in.num("stepOver"))));
     }},
    {16, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t { return TARGET.HUVEExecReset(u32(c.in, "resetLevel")); }},
    {17, [](HUVEServer& s, HUVEServer::Call&) -> uint32_t { return TARGET.HUVEExecContinue(); }},
    {18, [](HUVEServer& s, HUVEServer::Call&) -> uint32_t { return TARGET.HUVEExecStop(); }},
    {24, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t units = u32(c.in, "unitsToWrite");
         uint32_t written = 0;
         const uint32_t st = TARGET.HUVEMemWrite(c.in.record<HUVEOverlayAddr_t>("startAddress"), units,
                                                 u32(c.in, "unitSizeInBytes"), nonNull(c.in.bytes("data")), &written,
                                                 uint8_t(c.in.num("doSideEffects")));
         c.out.set("actualNumOfUnitsWritten", written);
         return st;
     }},
    {25, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint64_t units = c.in.num("unitsToRead"), unit = c.in.num("unitSizeInBytes");
         std::vector<uint8_t>& data = c.out.bytes("data");
         // Both are u32: no overflow in 64 bits. Never a null buffer for the target, even for nothing.
         if (!zeroedBuffer(data, units * unit + 1)) return unallocatedBuffer();
         uint32_t actual = 0;
         const uint32_t st = TARGET.HUVEMemRead(c.in.record<HUVEOverlayAddr_t>("startAddress"), uint32_t(units),
                                                uint32_t(unit), data.data(), &actual,
                                                uint8_t(c.in.num("doSideEffects")));
         actual = std::min<uint32_t>(actual, uint32_t(units));
         data.resize(size_t(actual) * unit);
         c.out.set("actualNumOfUnitsRead", actual);
         return st;
     }},
    {27, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return listCall<HUVERegGroup_t>(c, "startIndex", [&](uint32_t st, uint32_t n, uint32_t* a, HUVERegGroup_t* r) {
             return TARGET.HUVERegGetGroups(st, n, a, r);
         });
     }},
    {28, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t group = u32(c.in, "groupID");
         return listCall<HUVERegInfo_t>(c, "startIndex", [&](uint32_t st, uint32_t n, uint32_t* a, HUVERegInfo_t* r) {
             return TARGET.HUVERegGetMap(group, st, n, a, r);
         });
     }},
    {30, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         std::vector<HUVEReg_t>& regs = c.in.records<HUVEReg_t>("regs");
         uint32_t written = 0;
         const uint32_t st = TARGET.HUVERegWrite(uint32_t(regs.size()), nonNull(regs), &written,
                                                 uint8_t(c.in.num("doSideEffects")));
         c.out.set("numOfRegsWritten", written);
         return st;
     }},
    {31, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         std::vector<HUVEReg_t> regs = c.in.records<HUVEReg_t>("regs");
         uint32_t read = 0;
         const uint32_t st =
             TARGET.HUVERegRead(uint32_t(regs.size()), nonNull(regs), &read, uint8_t(c.in.num("doSideEffects")));
         regs.resize(std::min<size_t>(read, regs.size()));
         c.out.set("numRegsRead", regs.size());
         c.out.records<HUVEReg_t>("regs") = std::move(regs);
         return st;
     }},
    RECORD_LIST(7, HUVEBptDescription_t, HUVEBptGetList),
    RECORD_LIST(11, HUVEExecMode_t, HUVEExecGetModes),
    RECORD_LIST(12, HUVEResetLevel_t, HUVEExecGetResetLevels),
    RECORD_LIST(19, HUVEException_t, HUVEExecGetExceptions),
    {20, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return TARGET.HUVEExecAssertException(u32(c.in, "exception"), u32(c.in, "action"));
     }},
    RECORD_LIST(21, HUVEPipeStage_t, HUVEExecGetPipeStages),
    RECORD_LIST(22, HUVEMemSpaceInfo_t, HUVEMemGetSpaces),
    {23, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t space = u32(c.in, "memorySpace");
         return listCall<HUVEMemBlockInfo_t>(c, "startIndex",
                                             [&](uint32_t st, uint32_t n, uint32_t* a, HUVEMemBlockInfo_t* r) {
                                                 return TARGET.HUVEMemGetBlocks(space, st, n, a, r);
                                             });
     }},
    {26, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return numberList<uint32_t>(c, "overlays", [&](uint32_t st, uint32_t n, uint32_t* a, uint32_t* v) {
             return TARGET.HUVEGetOverlays(st, n, a, v);
         });
     }},
    {29, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint32_t reg = u32(c.in, "reg");
         return numberList<uint32_t>(c, "components", [&](uint32_t st, uint32_t n, uint32_t* a, uint32_t* v) {
             return TARGET.HUVERegGetCompound(reg, st, n, a, v);
         });
     }},
    RECORD_LIST(102, HUVEParameterInfo_t, HUVEGetParameters),
    RECORD_LIST(110, HUVEPipeStageField_t, HUVEExecGetPipeStageFields),
    {114, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         uint64_t n = 0;
         const uint32_t st = TARGET.HUVEGetCycleCount(&n, c.in.num("systemCycles") != 0);
         c.out.set("cycleCount", n);
         return st;
     }},
    {116, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         bool isVirtual = false;
         c.out.set("pc", TARGET.HUVEGetPC(&isVirtual));
         c.out.set("flag", isVirtual ? 1 : 0);
         return HUVE_STATUS_OK;
     }},
    {117, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.record<HUVEOverlayAddr_t>("paddr") =
             TARGET.HUVEVirtualToPhysical(c.in.record<HUVEOverlayAddr_t>("vaddr"));
         return HUVE_STATUS_OK;
     }},
    {118, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.record<HUVEOverlayAddr_t>("vaddr") =
             TARGET.HUVEPhysicalToVirtual(c.in.record<HUVEOverlayAddr_t>("paddr"));
         return HUVE_STATUS_OK;
     }},
    // The server's disassembler calls are always there; without the core's they answer 3.
    {129, [](HUVEServer&, HUVEServer::Call& c) -> uint32_t {
         c.out.set("present", 1);
         return HUVE_STATUS_OK;
     }},
    {138, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEBptRequest_t req;
         req.useFormalCondition = 1; // the state a target that fills nothing answers
         const uint32_t st = TARGET.HUVEBptRead(u32(c.in, "breakpointId"), &req);
         c.out.record<HUVEBptRequest_t>("request") = req;
         return st;
     }},
    {142, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return numberList<uint64_t>(c, "pcs", [&](uint32_t st, uint32_t n, uint32_t* a, uint64_t* v) {
             return TARGET.HUVEGetCommitedPCs(st, n, a, v);
         });
     }},
    {143, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEParameterInfo_t info;
         const uint32_t st = TARGET.HUVEGetParameterInfo(c.in.text("parameterName").c_str(), &info);
         c.out.record<HUVEParameterInfo_t>("info") = info;
         return st;
     }},
    {103, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         // Below 6.0 no record travels: the decoder made that many records of parameter 0.
         std::vector<HUVEParameterValue_t> given = c.in.records<HUVEParameterValue_t>("values");
         HUVEFactoryErrorMessage_t error;
         error.erroneousParameterId = 0xFFFFFFFFu;
         const uint32_t st = TARGET.HUVESetParameters(uint32_t(given.size()), nonNull(given), &error);
         c.out.record<HUVEFactoryErrorMessage_t>("error") = error;
         return st;
     }},
    {111, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const std::string& name = c.in.text("fileName");
         if (s.refusesHostPath(name)) return HUVE_STATUS_PermissionDenied;
         return s.wrapper() ? s.wrapper()->setApplication(name.c_str()) : HUVE_STATUS_OK;
     }},
    {139, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint64_t desired = c.in.num("desiredCount"), fl = c.in.num("filenameLength"),
                        pl = c.in.num("parametersLength");
         if (desired * fl > kMaxReplyData || desired * pl > kMaxReplyData) return kRefused;
         std::vector<char> names(desired * fl + 1, 0), params(desired * pl + 1, 0);
         uint32_t actual = 0;
         const uint32_t st = TARGET.HUVEExecGetLoadedApplications(u32(c.in, "startIndex"), uint32_t(desired), &actual,
                                                                  names.data(), uint32_t(fl), params.data(),
                                                                  uint32_t(pl));
         const uint64_t n = std::min<uint64_t>(actual, desired);
         c.out.set("count", n);
         c.out.bytes("filenamesOut").assign(names.begin(), names.begin() + std::ptrdiff_t(n * fl));
         c.out.bytes("parametersOut").assign(params.begin(), params.begin() + std::ptrdiff_t(n * pl));
         return st;
     }},
    {140, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const std::string& file = c.in.text("filename");
         if (s.refusesHostPath(file)) return HUVE_STATUS_PermissionDenied;
         return TARGET.HUVEExecLoadApplication(file.c_str(), c.in.num("loadData") != 0, c.in.num("verbose") != 0,
                                               c.in.text("parameters").c_str());
     }},
    {141, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return TARGET.HUVEExecUnloadApplication(c.in.text("filename").c_str());
     }},
    {144, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         // Before 7.2 no identifiers travel: every record asks for parameter 0 of type 0.
         const std::vector<Payload>& ids = c.in.groups("parameters");
         std::vector<HUVEParameterValue_t> values(clampCount(c.in.num("count"), sizeof(HUVEParameterValue_t)));
         for (size_t i = 0; i < std::min(ids.size(), values.size()); ++i) {
             values[i].parameterID = u32(ids[i], "parameterID");
             values[i].dataType = u32(ids[i], "dataType");
         }
         uint32_t actual = 0;
         const uint32_t st = TARGET.HUVEGetParameterValues(uint32_t(values.size()), &actual, nonNull(values));
         values.resize(std::min<size_t>(actual, values.size()));
         c.out.set("actualCount", values.size());
         c.out.records<HUVEParameterValue_t>("values") = std::move(values);
         return st;
     }},
    {98, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVECacheInfo_t info;
         const uint32_t st = TARGET.HUVEGetCacheInfo(u32(c.in, "memSpaceID"), &info);
         c.out.record<HUVECacheInfo_t>("info") = info;
         return st;
     }},
    {99, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint64_t lines = c.in.num("linesToRead");
         // Any of the four that cannot be had releases the others as it goes.
         std::vector<uint8_t> data, tags, dirty, valid;
         if (lines * (c.lineSize + 3) > kMaxFramedData || !zeroedBuffer(data, lines * c.lineSize + 1) ||
             !zeroedBuffer(tags, lines + 1) || !zeroedBuffer(dirty, lines + 1) || !zeroedBuffer(valid, lines + 1))
             return unallocatedBuffer();
         uint32_t read = 0;
         const uint32_t st = TARGET.HUVECacheRead(c.in.record<HUVEAddr_t>("start"), uint32_t(lines), data.data(),
                                                  tags.data(), dirty.data(), valid.data(), &read,
                                                  c.in.num("flag") != 0);
         const uint64_t n = std::min<uint64_t>(read, lines);
         c.out.set("numLinesRead", n);
         c.out.bytes("data").assign(data.begin(), data.begin() + std::ptrdiff_t(n * c.lineSize));
         for (uint64_t i = 0; i < n; ++i)
             c.out.addGroup("lines").set("tags", tags[i]).set("is_dirty", dirty[i]).set("is_valid", valid[i]);
         return st;
     }},
    {100, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const std::vector<Payload>& lines = c.in.groups("lines");
         std::vector<uint8_t> tags, dirty, valid;
         for (const Payload& l : lines) {
             tags.push_back(uint8_t(l.num("tags")));
             dirty.push_back(l.num("is_dirty") ? 1 : 0);
             valid.push_back(l.num("is_valid") ? 1 : 0);
         }
         uint32_t written = 0;
         const uint32_t st = TARGET.HUVECacheWrite(c.in.record<HUVEAddr_t>("start"), uint32_t(lines.size()),
                                                   nonNull(c.in.bytes("data")), nonNull(tags), nonNull(dirty),
                                                   nonNull(valid), &written, c.in.num("flag") != 0);
         c.out.set("numLinesWritten", written);
         return st;
     }},
    {152, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEDisassembler* d = s.getTargetDisassembler();
         c.out.set("type", d ? d->GetType() : 0);
         return 0;
     }},
    {153, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEDisassembler* d = s.getTargetDisassembler();
         c.out.set("count", d ? d->GetModeCount() : 0xFFFFFFFFu);
         return 0;
     }},
    {154, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEServerDisassemblerCB k;
         if (HUVEDisassembler* d = s.getTargetDisassembler()) d->GetModeNames(&k);
         c.out.set("count", k.m_modes.size());
         for (size_t i = 0; i < k.m_modes.size(); ++i) {
             Payload& g = c.out.addGroup("modes");
             g.set("mode", k.m_modes[i]);
             g.text("name") = k.m_modeNames[i];
         }
         return 0;
     }},
    {155, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEDisassembler* d = s.getTargetDisassembler();
         c.out.set("mode", d ? d->GetCurrentMode() : 0xFFFFFFFFu);
         return 0;
     }},
    {156, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEServerDisassemblerCB k;
         HUVEDisassembler* d = s.getTargetDisassembler();
         const HUVEAddr_t at = c.in.record<HUVEAddr_t>("address");
         const uint32_t st = d ? d->GetSourceReferenceForAddress(&k, at) : HUVE_STATUS_IllegalArgument;
         c.out.record<HUVEAddr_t>("address") = k.m_sourceAddress;
         c.out.text("sourceFile") = k.m_sourceFile;
         c.out.set("line", k.m_sourceLine);
         return k.status(st);
     }},
    {157, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEDisassembler* d = s.getTargetDisassembler();
         HUVEAddr_t at;
         const uint32_t st = d ? d->GetAddressForSourceReference(c.in.text("sourceFile").c_str(), u32(c.in, "line"), at)
                               : HUVE_STATUS_IllegalArgument;
         c.out.record<HUVEAddr_t>("address") = at;
         return st;
     }},
    {158, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEServerDisassemblerCB k;
         HUVEDisassembler* d = s.getTargetDisassembler();
         HUVEAddr_t next;
         const uint32_t st = d ? d->GetDisassembly(&k, c.in.record<HUVEAddr_t>("address"), next, u32(c.in, "mode"),
                                                   u32(c.in, "desiredCount"))
                               : HUVE_STATUS_IllegalArgument;
         c.out.set("count", k.m_addresses.size());
         for (size_t i = 0; i < k.m_addresses.size(); ++i) {
             Payload& g = c.out.addGroup("lines");
             g.record<HUVEAddr_t>("address") = k.m_addresses[i];
             g.text("opcodes") = k.m_opcodes[i];
             g.text("disassembly") = k.m_disassembly[i];
         }
         c.out.record<HUVEAddr_t>("nextAddress") = next;
         return k.status(st);
     }},
    {159, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVEDisassembler* d = s.getTargetDisassembler();
         HUVEDisassemblerInstructionType_t type = 0;
         const uint32_t st =
             d ? d->GetInstructionType(c.in.record<HUVEAddr_t>("address"), type) : HUVE_STATUS_IllegalArgument;
         c.out.set("instructionType", d ? type : 0);
         return st;
     }},
    {161, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const bool flag = c.in.num("flag") != 0;
         s.shutdownSimulation(flag);
         if (s.host()) s.host()->simulationShutdown(flag);
         return HUVE_STATUS_OK;
     }},
    {163, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint8_t enable[3] = {uint8_t(c.in.num("flag0")), uint8_t(c.in.num("flag1")),
                                    uint8_t(c.in.num("flag2"))};
         const bool ok =
             s.selectSimulation(c.channel, c.in.num("errorCallback"), c.in.num("simulationCallback"), enable);
         if (ok && s.host()) s.host()->simulationSelected();
         c.out.set("handle", ok ? 1 : 0); // the one selection; handles that come back are not used
         return HUVE_STATUS_OK;
     }},
    {164, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVESimulation* sim = s.simulation();
         if (!sim) {
             c.out.set("actualCount", 0);
             return HUVE_STATUS_GeneralError;
         }
         return listCall<HUVETargetInfo_t>(c, "startIndex", [&](uint32_t st, uint32_t n, uint32_t* a, HUVETargetInfo_t* r) {
             return sim->GetTargetInfos(st, n, r, a);
         });
     }},
    {165, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         // Its shut-down flag is not used.
         s.removeErrorCallbacks(&c.channel);
         s.removeSimulationCallbacks(&c.channel);
         return HUVE_STATUS_OK;
     }},
    {170, [](HUVEServer&, HUVEServer::Call& c) -> uint32_t {
         HUVESimulationFactory* factory = factoryOfHandle(c.in.num("handle"));
         if (!factory) {
             c.out.set("actualCount", 0);
             return HUVE_STATUS_GeneralError;
         }
         return listCall<HUVEParameterInfo_t>(c, "startIndex", [&](uint32_t st, uint32_t n, uint32_t* a, HUVEParameterInfo_t* r) {
             return factory->GetParameterInfos(st, n, r, a);
         });
     }},
    {171, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const uint8_t enable[3] = {uint8_t(c.in.num("flag0")), uint8_t(c.in.num("flag1")),
                                    uint8_t(c.in.num("flag2"))};
         const bool ok = s.instantiateSimulation(c.channel, factoryOfHandle(c.in.num("handle")),
                                                 c.in.records<HUVEParameterValue_t>("values"),
                                                 c.in.num("errorCallback"), c.in.num("simulationCallback"), enable);
         c.out.set("instance", ok ? 1 : 0); // the server's one simulation
         return HUVE_STATUS_OK;
     }},
    // Accepted and not carried out.
    {108, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {104, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {105, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {106, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {107, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         if (u32(c.in, "channel") != 0xFFFFFFFFu) return HUVE_STATUS_CmdNotSupported;
         s.notifyInput();
         return HUVE_STATUS_OK;
     }},

    {109, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {112, [](HUVEServer&, HUVEServer::Call&) -> uint32_t { return HUVE_STATUS_CmdNotSupported; }},
    {113, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         uint64_t n = 0;
         const uint32_t st = TARGET.HUVEGetInstructionCount(&n);
         c.out.set("instructionCount", n);
         return st;
     }},
    {115, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("pc", TARGET.HUVEGetPC());
         return HUVE_STATUS_OK;
     }},
    // ---- profiling: a target without the interface answers 4 with empty out-values
    {32, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         std::vector<HUVEProfileSetupEntry_t>& e = c.in.records<HUVEProfileSetupEntry_t>("entries");
         return s.profiling()->profileSetup(u32(c.in, "kind"), uint32_t(e.size()), nonNull(e));
     }},
    {33, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return s.profiling() ? s.profiling()->profileControl(u32(c.in, "control")) : HUVE_STATUS_CmdNotSupported;
     }},
    {34, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return s.profiling() ? s.profiling()->profileTraceControl(u32(c.in, "control"), u32(c.in, "first"),
                                                                 u32(c.in, "second"))
                              : HUVE_STATUS_CmdNotSupported;
     }},
    {35, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t { return profileValues(s, c, false); }},
    {36, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t { return profileValues(s, c, true); }},
    {37, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return profileRecords<HUVETraceEntry_t>(s, c, [&](uint32_t n, uint32_t* a, HUVETraceEntry_t* r) {
             return s.profiling()->profileGetTrace(u32(c.in, "what"), n, a, r);
         });
     }},
    {119, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return profileRecords<HUVERegAccessEntry_t>(s, c, [&](uint32_t n, uint32_t* a, HUVERegAccessEntry_t* r) {
             return s.profiling()->profileGetRegAccesses(u32(c.in, "what"), n, r, a);
         });
     }},
    {120, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return profileSet<HUVERegAccessEntry_t>(s, c, [&](uint32_t n, const HUVERegAccessEntry_t* r, uint32_t* out) {
             return s.profiling()->profileSetRegAccesses(u32(c.in, "what"), n, r, out);
         });
     }},
    {121, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const HUVEOverlayAddr_t at = c.in.record<HUVEOverlayAddr_t>("address");
         return profileRecords<HUVEMemAccessEntry_t>(s, c, [&](uint32_t n, uint32_t* a, HUVEMemAccessEntry_t* r) {
             return s.profiling()->profileGetMemAccesses(n, r, a, at);
         });
     }},
    {122, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         const HUVEOverlayAddr_t at = c.in.record<HUVEOverlayAddr_t>("address");
         return profileSet<HUVEMemAccessEntry_t>(s, c, [&](uint32_t n, const HUVEMemAccessEntry_t* r, uint32_t* out) {
             return s.profiling()->profileSetMemAccesses(n, r, out, at);
         });
     }},
    {123, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("actualCount", 0);
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         const uint32_t desired = clampCount(c.in.num("desiredCount"), sizeof(uint64_t));
         std::vector<uint64_t> values(desired);
         uint32_t actual = 0;
         const uint32_t st =
             s.profiling()->profileGetAddrExecutionFrequency(c.in.num("address"), desired, nonNull(values), &actual);
         values.resize(std::min(actual, desired));
         c.out.set("actualCount", values.size());
         c.out.nums("values") = std::move(values);
         return st;
     }},
    {124, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("result", 0);
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         std::vector<uint64_t> values = c.in.nums("values");
         uint32_t out = 0;
         const uint32_t st = s.profiling()->profileSetAddrExecutionFrequency(c.in.num("address"),
                                                                            uint32_t(values.size()), nonNull(values), &out);
         c.out.set("result", out);
         return st;
     }},
    {125, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("number", 0);
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         uint32_t n = 0;
         const uint32_t st = s.profiling()->getNumberOfInstructions(&n);
         c.out.set("number", n);
         return st;
     }},
    {126, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return profileRecords<HUVEInstructionEntry_t>(s, c, [&](uint32_t n, uint32_t* a, HUVEInstructionEntry_t* r) {
             return s.profiling()->profileInitInstructionResultArray(n, r, a);
         });
     }},
    {127, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("actualCount", 0);
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         const uint32_t n = clampCount(c.in.num("count"), sizeof(HUVEInstructionEntry_t));
         const std::vector<uint64_t>& ids = c.in.nums("ids");
         std::vector<HUVEInstructionEntry_t> entries(n);
         for (size_t i = 0; i < n && i < ids.size(); ++i) entries[i].id = uint32_t(ids[i]);
         uint32_t actual = 0;
         const uint32_t st = s.profiling()->profileGetInstructionExecutionFrequency(n, nonNull(entries), &actual);
         std::vector<uint64_t>& values = c.out.nums("values");
         for (size_t i = 0; i < std::min(actual, n); ++i) values.push_back(entries[i].count);
         c.out.set("actualCount", values.size());
         return st;
     }},
    {128, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         c.out.set("result", 0);
         if (!s.profiling()) return HUVE_STATUS_CmdNotSupported;
         const std::vector<Payload>& elements = c.in.groups("elements");
         std::vector<HUVEInstructionEntry_t> entries(elements.size());
         for (size_t i = 0; i < elements.size(); ++i) {
             entries[i].id = u32(elements[i], "id");
             entries[i].count = elements[i].num("value");
         }
         uint32_t out = 0;
         const uint32_t st =
             s.profiling()->profileSetInstructionExecutionFrequency(uint32_t(entries.size()), nonNull(entries), &out);
         c.out.set("result", out);
         return st;
     }},
    {146, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return s.profiling() ? s.profiling()->registerProfileResourceAccess(c.in.text("resource").c_str(),
                                                                           u32(c.in, "kind"))
                              : HUVE_STATUS_CmdNotSupported;
     }},
    {147, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         return s.profiling() ? s.profiling()->unregisterProfileResourceAccess(c.in.text("resource").c_str())
                              : HUVE_STATUS_CmdNotSupported;
     }},
    {148, [](HUVEServer& s, HUVEServer::Call&) -> uint32_t { return s.registerProfilingCallbacks(true); }},
    {149, [](HUVEServer& s, HUVEServer::Call&) -> uint32_t { return s.registerProfilingCallbacks(false); }},
    {145, [](HUVEServer& s, HUVEServer::Call& c) -> uint32_t {
         HUVETargetInfo_t info;
         const uint32_t st = TARGET.HUVEGetTargetInfo(&info);
         c.out.record<HUVETargetInfo_t>("info") = info;
         return st;
     }},
};

#undef RECORD_LIST
#undef TARGET

const HUVEServer::Entry* findEntry(uint32_t type) {
    for (const HUVEServer::Entry& e : kTable)
        if (e.type == type) return &e;
    return nullptr;
}

uint32_t leWord(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// The broker's server has no target. Calls answered by the server itself (callback objects, the
// bypass, calls not carried out, the disassembler offer, the disassembler and profiling calls,
// which answer for a missing object, and the simulation calls) are served there as anywhere.
bool needsTarget(uint32_t type) {
    switch (type) {
    case 4: case 5: case 6: case 104: case 105: case 106: case 107: case 108: case 109: case 112: case 129:
        return false;
    default: break;
    }
    const bool profiling = (type >= 32 && type <= 37) || (type >= 119 && type <= 128) || (type >= 146 && type <= 149);
    return !profiling && (type < 152 || type > 159) && type < 161;
}

} // namespace

const std::vector<HUVEServer::Entry>& HUVEServer::dispatchTable() { return kTable; }

bool parseVersionCommand(const std::string& command, uint32_t& version) {
    if (command.compare(0, 13, "ZOBI_VERSION ") != 0) return false;
    std::string text = command.substr(13, 1023);
    long minor = 0;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        minor = std::strtol(text.c_str() + dot + 1, nullptr, 10);
        text.resize(dot);
    }
    const long major = std::strtol(text.c_str(), nullptr, 10);
    version = static_cast<uint32_t>(major) << 16 | static_cast<uint32_t>(minor);
    return true;
}

std::vector<uint8_t> HUVEServer::serve(const uint8_t* data, size_t size, IChannel& channel) {
    if (size < 8) return {}; // no call type to answer
    HUVEMarshaller m;
    m.setVersion(wireVersion(channel));
    const bool prefixed = channel.getVersion() > 0x70000 && leWord(data) == kSequencedMarker;
    if (prefixed && size < 16) return {};
    const uint32_t sequence = prefixed ? leWord(data + 4) : 0;
    const uint32_t type = leWord(data + (prefixed ? 12 : 4));
    const size_t body = prefixed ? 16 : 8;

    WireWriter w;
    auto header = [&] {
        w.clear();
        if (prefixed) {
            m.putU32(w, kSequencedMarker);
            m.putU32(w, sequence);
        }
        m.putU32(w, 0);
        m.putU32(w, type);
    };
    auto statusOnly = [&](uint32_t st) {
        header();
        m.putU32(w, st);
        return w.bytes();
    };

    const CallLayout* layout = type <= 171 ? findCall(type) : nullptr;
    if (!layout) return statusOnly(HUVE_STATUS_UnknownCommand);
    Call c{m, channel, Payload(layout->request), Payload(layout->reply)};
    PayloadContext in;
    if ((type == 99 || type == 100) && m_target) {
        // Cache lines are as long as the geometry of the address's space says.
        HUVECacheInfo_t info;
        if (size < body + 4) return statusOnly(HUVE_STATUS_IllegalArgument);
        if (m_target->HUVEGetCacheInfo(leWord(data + body), &info) != HUVE_STATUS_OK) {
            // Said as the C library's error printer says it; the client's call runs into its time-out.
            std::perror("HUVEServer::handleRequest: cannot get cache len size");
            return {};
        }
        c.lineSize = in.cacheLineSize = info.cacheLineSize;
    }
    WireReader r(data + body, size - body);
    if (!decodePayload(m, r, c.in, in)) return statusOnly(HUVE_STATUS_IllegalArgument);
    const Entry* e = findEntry(type);
    if (!layout->hasReply) {
        if (e) e->handler(*this, c);
        return {};
    }
    if (!e) return statusOnly(HUVE_STATUS_CmdNotSupported);
    if (!m_target && needsTarget(type)) return statusOnly(HUVE_STATUS_GeneralError);
    const uint32_t st = e->handler(*this, c);
    if (c.released && wireVersion(channel) <= 0x70000) releasePending_.store(true);
    if (st == kRefused) return statusOnly(HUVE_STATUS_IllegalArgument);
    if (st == kUnanswered) return {};
    if (c.out.has("status")) c.out.set("status", st);
    header();
    PayloadContext ctx;
    ctx.request = &c.in;
    ctx.cacheLineSize = c.lineSize;
    ctx.versionAnnounced = c.announced;
    if (!encodePayload(m, w, c.out, ctx)) return statusOnly(HUVE_STATUS_GeneralError);
    return w.bytes();
}

void HUVEServer::handleRequest(const RequestPacket& packet) {
    m_requestContext.packet = packet;
    if (!packet.channel) return;
    std::vector<uint8_t> reply = serve(packet.data, packet.size, *packet.channel);
    if (!reply.empty()) {
        if (m_requestContext.receiver)
            m_requestContext.receiver->sendResponse({uint32_t(reply.size()), reply.data(), packet.channel});
        else
            packet.channel->sendResponse(reply);
    }
    if (releasePending_.exchange(false) && m_wrapperHost) m_wrapperHost->releaseFinished();
}

bool HUVEServer::refusesHostPath(const std::string& path) const {
    return remoteClients_ && !oniv::refuseClientHostPath(path, true).empty();
}

// ---- forwarders

HUVEServer::~HUVEServer() {
    detach();
    // The simulation must not call forwarders that go with the server.
    if (m_simulation)
        for (const auto& f : m_simulationCallbacks) m_simulation->RemoveCallbackObject(f.get());
    if (instantiated_) m_simulation->RemoveCallbackObject(this);
}

void HUVEServer::attach(HUVE* target, HUVEWrapperHostInterface* wrapperHost) {
    m_target = target;
    uint8_t all[HUVE_CB_Count];
    std::memset(all, 1, sizeof all);
    m_callbackRegistered = target && target->HUVEXfaceAddCallback(this, all) == HUVE_STATUS_OK;
    m_profiling = target ? static_cast<HUVEProfiling*>(target->ObtainInterface(HUVEProfiling::IFNAME(), 0, nullptr))
                         : nullptr;
    m_wrapperHost = wrapperHost;
}

void HUVEServer::detach() {
    // The target must not call a server that is going.
    if (m_profiling && profilingRegistered_) m_profiling->profileUnregisterCallBack(this);
    profilingRegistered_ = false;
    m_profiling = nullptr;
    if (m_target && m_callbackRegistered) m_target->HUVEXfaceRemoveCallback(this);
    m_callbackRegistered = false;
    m_target = nullptr;
}

uint32_t HUVEServer::registerProfilingCallbacks(bool on) {
    if (!m_profiling) return HUVE_STATUS_CmdNotSupported;
    HUVEProfilingCallbacks* self = this;
    const uint32_t st = on ? m_profiling->profileRegisterCallBack(self) : m_profiling->profileUnregisterCallBack(self);
    if (st == HUVE_STATUS_OK) profilingRegistered_ = on;
    return st;
}

HUVEServer::HUVEServer(IResponseReceiver* responses, HUVECallSender* sender)
    : m_marshaller(std::make_unique<HUVEMarshaller>()), m_sender(sender) {
    m_requestContext.receiver = responses;
    m_interfaces.registerInterface(HUVECallbackObj::IFNAME(), 0, static_cast<HUVECallbackObj*>(this));
    m_interfaces.registerInterface(HUVEProfilingCallbacks::IFNAME(), 0, static_cast<HUVEProfilingCallbacks*>(this));
    m_interfaces.registerInterface("vrtapi.HUVEErrorCallback2", 0, static_cast<HUVEErrorCallback*>(this));
    m_interfaces.registerInterface("vrtapi.HUVESimulationCallback2", 0, static_cast<HUVESimulationCallback*>(this));
}

void HUVEServer::setVersion(uint32_t version) {
    m_version = version;
    m_marshaller->setVersion(version);
}

CAInterface* HUVEServer::ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) {
    if (!name || !*name) return nullptr;
    return m_interfaces.ObtainInterface(name, minRev, revOut);
}

void HUVEServer::Error(uint32_t first, uint32_t second, uint32_t third, const char* message) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& f : m_errorCallbacks) f->Error(first, second, third, message);
}

void HUVEServer::simMessage(const char* message) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& f : m_simulationCallbacks) f->simMessage(message);
}

void HUVEServer::simShutdown() { notifySimulationShutdown(); }

void HUVEServer::simKilled() {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& f : m_simulationCallbacks) f->simKilled();
}

std::shared_ptr<HUVEServerCallback> HUVEServer::findOrCreateCallback(IChannel& channel, const uint8_t* enable) {
    std::lock_guard<std::mutex> g(m_mutex);
    // A channel that takes no more callbacks keeps the forwarder it has.
    for (const auto& c : m_callbacks)
        if (c->m_link.channel == &channel) {
            if (!channel.isOpen()) return c;
            break;
        }
    // Every add makes a forwarder of its own: a client that adds twice is called back twice.
    auto f = std::make_shared<HUVEServerCallback>();
    f->m_link.channel = &channel;
    f->m_link.keep = channel.share();
    f->m_link.sender = m_sender;
    f->m_marshaller = m_marshaller.get();
    f->m_peerVersion = wireVersion(channel);
    std::copy(enable, enable + HUVE_CB_Count, f->m_enable.begin());
    // Console input up to 7.0 only after the client announced it.
    if (f->m_peerVersion <= 0x70000) f->m_enable[HUVE_CB_AppliInput] = 0;
    m_callbacks.push_back(f);
    return f;
}

void HUVEServer::takePendingInput(IChannel& channel, HUVEServerCallback& forwarder) {
    std::lock_guard<std::mutex> g(m_mutex);
    auto p = m_pendingInputChannels.find(&channel);
    if (p == m_pendingInputChannels.end()) return;
    forwarder.m_enable[HUVE_CB_AppliInput] = 1;
    m_pendingInputChannels.erase(p);
}

void HUVEServer::removeChannel(IChannel* channel) {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                         [&](const auto& c) { return c->m_link.channel == channel; }),
                          m_callbacks.end());
    }
    removeErrorCallbacks(channel);
    removeSimulationCallbacks(channel);
    // A console-input callback waiting for this channel notices that it is gone.
    m_inputCondition.notify_all();
}

void HUVEServer::connectionClosed(IChannel* channel) {
    removeChannel(channel);
    // A later channel at the same place must not inherit the announcement.
    std::lock_guard<std::mutex> g(m_mutex);
    m_pendingInputChannels.erase(channel);
}

void HUVEServer::acceptInput(IChannel& channel, const std::string& clientName) {
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& c : m_callbacks)
        if (c->m_link.channel == &channel) {
            c->m_enable[HUVE_CB_AppliInput] = 1;
            return;
        }
    m_pendingInputChannels[&channel] = clientName;
}

void HUVEServer::notifyInput() {
    {
        std::lock_guard<std::mutex> g(m_mutex);
        m_inputReady = true;
    }
    m_inputCondition.notify_all();
}

size_t HUVEServer::forwarderCount() const {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_callbacks.size();
}

namespace {

// Room for the largest fixed part and what the callback carries, so that neither the sequence
// prefix nor a text makes the message move while it is built and sent.
constexpr size_t kCallbackRoom = 131080;

// The server's marshaller at the channel's own version: a callback is written in the layouts of
// the client it goes to.
HUVEMarshaller atChannelVersion(const HUVEMarshaller* server, const IChannel& channel) {
    HUVEMarshaller m = server ? *server : HUVEMarshaller();
    m.setVersion(wireVersion(channel));
    return m;
}

std::vector<uint8_t> callbackMessage(const HUVEMarshaller& m, uint32_t type, const std::vector<uint8_t>& body) {
    WireWriter w;
    w.bytes().reserve(kCallbackRoom + body.size());
    m.putU32(w, 1);
    m.putU32(w, type);
    w.raw(body.data(), body.size());
    return std::move(w.bytes());
}

} // namespace

std::vector<uint8_t> HUVEServerCallback::ask(uint32_t type, const std::vector<uint8_t>& body) {
    if (!m_link.sender) return {};
    const HUVEMarshaller m = atChannelVersion(m_marshaller, *m_link.channel);
    std::vector<uint8_t> a = m_link.sender->call(callbackMessage(m, type, body), *m_link.channel);
    size_t at = a.size() >= 4 && leWord(a.data()) == kSequencedMarker ? 8 : 0;
    at += 8; // kind and type
    if (a.size() < at) return {};
    return std::vector<uint8_t>(a.begin() + static_cast<std::ptrdiff_t>(at), a.end());
}

void HUVEServerCallback::post(uint32_t type, const std::vector<uint8_t>& body) {
    if (!m_link.sender) return;
    const HUVEMarshaller m = atChannelVersion(m_marshaller, *m_link.channel);
    m_link.sender->post(callbackMessage(m, type, body), *m_link.channel);
}

namespace {

// A body written at the forwarder's channel version.
struct Body {
    HUVEMarshaller m;
    WireWriter w;
    explicit Body(const IChannel& c) { m.setVersion(wireVersion(c)); }
    Body& u32(uint32_t v) {
        m.putU32(w, v);
        return *this;
    }
    Body& std(const char* s) {
        m.putStdString(w, s ? s : "");
        return *this;
    }
    Body& whole(const char* s) {
        m.putWholeString(w, s);
        return *this;
    }
    Body& raw(const void* p, size_t n) {
        w.raw(p, n);
        return *this;
    }
    const std::vector<uint8_t>& bytes() const { return w.bytes(); }
};

bool answerU32(const std::vector<uint8_t>& a, size_t at, uint32_t& v) {
    if (a.size() < at + 4) return false;
    v = leWord(a.data() + at);
    return true;
}

// A text answer into a response buffer of `limit` bytes, always terminated inside it.
size_t copyText(const std::vector<uint8_t>& a, char* response, uint32_t limit) {
    if (!response || limit == 0) return a.size();
    size_t n = 0;
    while (n < a.size() && n + 1 < limit && a[n]) {
        response[n] = static_cast<char>(a[n]);
        ++n;
    }
    response[n] = 0;
    const void* z = a.empty() ? nullptr : std::memchr(a.data(), 0, a.size());
    return z ? static_cast<const uint8_t*>(z) - a.data() + 1 : a.size();
}

} // namespace

// ---- one client's forwarder: each callback as a message on its channel

uint32_t HUVEServerCallback::appliOpen(const char* file, const char* mode) {
    if (!m_enable[HUVE_CB_AppliOpen]) return 0;
    uint32_t v = 0;
    return answerU32(ask(HUVE_CB_AppliOpen, Body(*m_link.channel).std(file).std(mode).bytes()), 0, v) ? v : 0;
}

void HUVEServerCallback::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) {
    if (!m_enable[HUVE_CB_AppliInput]) return;
    const std::vector<uint8_t> a = ask(HUVE_CB_AppliInput, Body(*m_link.channel).u32(stream).u32(count).bytes());
    uint32_t n = 0;
    if (!answerU32(a, 0, n)) return;
    if (actual) *actual = n;
    if (n == 0 || n == 0xFFFFFFFFu || !buffer) return;
    // Never more than the target's buffer holds, nor than the answer carries.
    const size_t take = std::min<size_t>({n, count, a.size() - 4});
    std::memcpy(buffer, a.data() + 4, take);
}

void HUVEServerCallback::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* data) {
    if (!m_enable[HUVE_CB_AppliOutput]) return;
    uint32_t v = 0;
    const std::vector<uint8_t> a =
        ask(HUVE_CB_AppliOutput, Body(*m_link.channel).u32(stream).u32(count).raw(data, data ? count : 0).bytes());
    if (actual) *actual = answerU32(a, 0, v) ? v : 0;
}

uint32_t HUVEServerCallback::appliClose(uint32_t stream) {
    if (!m_enable[HUVE_CB_AppliClose]) return 0;
    uint32_t v = 0;
    return answerU32(ask(HUVE_CB_AppliClose, Body(*m_link.channel).u32(stream).bytes()), 0, v) ? v : 0;
}

void HUVEServerCallback::doString(const char* text) {
    if (m_enable[HUVE_CB_String]) post(HUVE_CB_String, Body(*m_link.channel).whole(text).bytes());
}

void HUVEServerCallback::modeChange(uint32_t mode, uint32_t bpt) {
    if (m_enable[HUVE_CB_ModeChange]) post(HUVE_CB_ModeChange, Body(*m_link.channel).u32(mode).u32(bpt).bytes());
}

void HUVEServerCallback::reset(uint32_t level) {
    if (m_enable[HUVE_CB_Reset]) post(HUVE_CB_Reset, Body(*m_link.channel).u32(level).bytes());
}

void HUVEServerCallback::cycleTick() {
    if (m_enable[HUVE_CB_CycleTick]) post(HUVE_CB_CycleTick, {});
}

void HUVEServerCallback::killInterface() {
    post(HUVE_CB_KillInterface, {});
    m_link.channel->disconnect();
}

uint32_t HUVEServerCallback::bypass(uint32_t length, const char* command, uint32_t limit, char* response) {
    if (m_peerVersion <= 0x20000 || !m_enable[HUVE_CB_Bypass]) return 0;
    const uint32_t n = command ? length : 0;
    copyText(ask(HUVE_CB_Bypass, Body(*m_link.channel).u32(n).raw(command, n).u32(limit).bytes()), response, limit);
    return 0;
}

uint32_t HUVEServerCallback::lookupSymbol(uint32_t length, const char* symbol, uint32_t limit, char* response) {
    if (m_peerVersion <= 0x20000 || !m_enable[HUVE_CB_LookupSymbol]) return 0;
    Body b(*m_link.channel);
    b.u32(length);
    b.m.putString(b.w, symbol ? symbol : "", length);
    b.u32(limit);
    const std::vector<uint8_t> a = ask(HUVE_CB_LookupSymbol, b.bytes());
    const size_t used = copyText(a, response, limit);
    uint32_t v = 0;
    return answerU32(a, used, v) ? v : 0;
}

void HUVEServerCallback::refresh(uint32_t reason) {
    if (m_peerVersion >= 0x70000) {
        if (m_enable[HUVE_CB_Refresh]) post(HUVE_CB_Refresh, Body(*m_link.channel).u32(reason).bytes());
        return;
    }
    // Older peers learn of a refresh as a stop.
    modeChange(0, 0);
}

void HUVEServerCallback::profileResourceAccess(const char* resource, uint32_t value) {
    if (m_peerVersion < 0x70000) return;
    Body b(*m_link.channel);
    b.std(resource);
    b.u32(value);
    post(150, b.bytes());
}

void HUVEServerCallback::profileRegisterHazard(const HUVERegisterHazard_t* hazard) {
    if (hazard && m_peerVersion >= 0x70000) post(151, Body(*m_link.channel).raw(hazard->data, sizeof hazard->data).bytes());
}

// ---- the server's callbacks: each forwarder of the list in turn, under the lock

uint32_t HUVEServer::appliOpen(const char* file, const char* mode) {
    uint32_t result = 0xFFFFFFFFu;
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) result = f->appliOpen(file, mode);
    return result;
}

uint32_t HUVEServer::appliClose(uint32_t stream) {
    uint32_t result = 0xFFFFFFFFu;
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) result = f->appliClose(stream);
    return result;
}

void HUVEServer::appliInput(uint32_t stream, uint32_t count, uint32_t* actual, char* buffer) {
    std::unique_lock<std::mutex> g(m_mutex);
    if (stream != 0) {
        for (const auto& f : m_callbacks) f->appliInput(stream, count, actual, buffer);
        return;
    }
    std::shared_ptr<HUVEServerCallback> chosen;
    for (const auto& f : m_callbacks)
        if (f->m_enable[HUVE_CB_AppliInput]) {
            chosen = f;
            break;
        }
    // Read here without the lock: it may wait for the user for as long as it takes.
    auto local = [&] {
        g.unlock();
        if (localInput_) {
            localInput_(count, actual, buffer);
            return;
        }
        if (m_wrapperHost) {
            m_wrapperHost->readInput(0, count, actual, buffer);
            return;
        }
        // One line of the simulator's standard input, as the wrapper host reads it.
        if (actual) *actual = 0;
        if (!buffer || count == 0 || !std::fgets(buffer, int(std::min<uint32_t>(count, 1u << 30)), stdin)) return;
        if (actual) *actual = uint32_t(std::strlen(buffer));
    };
    if (!chosen) return local();
    m_inputReady = false;
    chosen->appliInput(stream, count, actual, buffer);
    auto present = [&] {
        for (const auto& c : m_callbacks)
            if (c->m_link.channel == chosen->m_link.channel) return true;
        return false;
    };
    m_inputCondition.wait(g, [&] { return m_inputReady || !present(); });
    if (!m_inputReady || !present()) return local();
    chosen->appliInput(stream, count, actual, buffer);
}

void HUVEServer::appliOutput(uint32_t stream, uint32_t count, uint32_t* actual, const char* data) {
    std::lock_guard<std::mutex> g(m_mutex);
    const Forwarders& list = m_callbacks;
    bool sent = false;
    for (const auto& f : list) {
        if (!f->m_enable[HUVE_CB_AppliOutput]) continue;
        sent = true;
        f->appliOutput(stream, count, actual, data);
    }
    if (sent) return;
    const std::string text(data ? data : "", data ? count : 0);
    for (const auto& f : list) {
        if (!f->m_enable[HUVE_CB_String]) continue;
        sent = true;
        f->doString(text.c_str());
        if (actual) *actual = count;
    }
    if (!sent) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

void HUVEServer::doString(const char* text) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->doString(text);
}

void HUVEServer::profileResourceAccess(const char* resource, uint32_t value) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->profileResourceAccess(resource, value);
}

void HUVEServer::profileRegisterHazard(const HUVERegisterHazard_t* hazard) {
    if (!hazard) return;
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->profileRegisterHazard(hazard);
}

void HUVEServer::modeChange(uint32_t mode, uint32_t bpt) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->modeChange(mode, bpt);
}

void HUVEServer::reset(uint32_t level) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->reset(level);
}

void HUVEServer::cycleTick() {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->cycleTick();
}

void HUVEServer::refresh(uint32_t reason) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->refresh(reason);
}

// The target's own kill: it has let go of the server.
void HUVEServer::killInterface() {
    m_callbackRegistered = false;
    killClients();
}

void HUVEServer::killClients() {
    std::vector<HUVEServerSimulationCallback*> withdrawn;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        const Forwarders list = m_callbacks;
        for (const auto& f : list) {
            if (std::find(m_callbacks.begin(), m_callbacks.end(), f) == m_callbacks.end()) continue;
            f->killInterface(); // sent, then the channel is disconnected
            IChannel* channel = f->m_link.channel;
            m_callbacks.erase(std::remove_if(m_callbacks.begin(), m_callbacks.end(),
                                            [&](const auto& c) { return c->m_link.channel == channel; }),
                             m_callbacks.end());
            retire(m_errorCallbacks, retiredErrorCallbacks_, channel);
            for (HUVEServerSimulationCallback* w : retire(m_simulationCallbacks, retiredSimulationCallbacks_, channel))
                withdrawn.push_back(w);
            m_pendingInputChannels.erase(channel);
            m_inputCondition.notify_all();
        }
    }
    // The simulation is told outside the lock: it may call the server back.
    if (m_simulation)
        for (HUVEServerSimulationCallback* f : withdrawn) m_simulation->RemoveCallbackObject(f);
}

uint32_t HUVEServer::bypass(uint32_t length, const char* command, uint32_t limit, char* response) {
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) f->bypass(length, command, limit, response);
    return 0;
}

uint32_t HUVEServer::lookupSymbol(uint32_t length, const char* symbol, uint32_t limit, char* response) {
    // The last forwarder's value, 0 from one that does not send, as for open and close.
    uint32_t result = 0;
    std::lock_guard<std::mutex> g(m_mutex); // held to the end of the forwarding
    for (const auto& f : m_callbacks) result = f->lookupSymbol(length, symbol, limit, response);
    return result;
}

// ---- the broker channel

namespace {
std::mutex& factoryLock() {
    static std::mutex m;
    return m;
}
std::map<uint64_t, HUVESimulationFactory*>& factoryHandles() {
    static std::map<uint64_t, HUVESimulationFactory*> handles;
    return handles;
}
} // namespace

void rememberFactoryHandle(uint64_t handle, HUVESimulationFactory* factory) {
    std::lock_guard<std::mutex> g(factoryLock());
    factoryHandles()[handle] = factory;
}

HUVESimulationFactory* factoryOfHandle(uint64_t handle) {
    std::lock_guard<std::mutex> g(factoryLock());
    const auto it = factoryHandles().find(handle);
    return it == factoryHandles().end() ? nullptr : it->second;
}

HUVEServerErrorCallback* HUVEServer::addErrorCallback(IChannel& channel, uint64_t remoteHandle) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_errorCallbacks.push_back(
        std::make_unique<HUVEServerErrorCallback>(m_marshaller.get(), m_sender, channel, remoteHandle));
    return m_errorCallbacks.back().get();
}

HUVEServerSimulationCallback* HUVEServer::addSimulationCallback(IChannel& channel, uint64_t remoteHandle,
                                                                const uint8_t enable[3]) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_simulationCallbacks.push_back(
        std::make_unique<HUVEServerSimulationCallback>(m_marshaller.get(), m_sender, channel, remoteHandle, enable));
    return m_simulationCallbacks.back().get();
}

bool HUVEServer::selectSimulation(IChannel& channel, uint64_t errorHandle, uint64_t simulationHandle,
                                  const uint8_t enable[3]) {
    HUVEServerErrorCallback* error = addErrorCallback(channel, errorHandle);
    HUVEServerSimulationCallback* simulation = addSimulationCallback(channel, simulationHandle, enable);
    if (!m_broker) return false;
    HUVESimulationInfo_t info;
    uint32_t actual = 0;
    m_broker->GetSimulationInfos(0, 1, &info, &actual);
    HUVESimulation* sim = m_broker->SelectSimulation(info.id, error, simulation);
    if (!sim) return false;
    m_simulation = sim;
    return true;
}

bool HUVEServer::instantiateSimulation(IChannel& channel, HUVESimulationFactory* factory,
                                       std::vector<HUVEParameterValue_t> values, uint64_t errorHandle,
                                       uint64_t simulationHandle, const uint8_t enable[3]) {
    addErrorCallback(channel, errorHandle);
    addSimulationCallback(channel, simulationHandle, enable);
    if (!m_simulation && factory) {
        // The factory reads up to the terminator, which an older client does not send.
        if (values.empty() || values.back().parameterID != 0xFFFFFFFFu) {
            HUVEParameterValue_t end{};
            end.parameterID = 0xFFFFFFFFu;
            values.push_back(end);
        }
        // The server hears the simulation's notices and passes them to its clients' forwarders.
        const uint8_t all[3] = {1, 1, 1};
        m_simulation = factory->Instantiate(values.data(), this, this, all);
        instantiated_ = m_simulation != nullptr;
    }
    return m_simulation != nullptr;
}

void HUVEServer::shutdownSimulation(bool shutdown) {
    if (m_simulation) m_simulation->Release(shutdown);
}

template <class List>
std::vector<typename List::value_type::pointer> HUVEServer::retire(List& list, List& retired, IChannel* channel) {
    std::vector<typename List::value_type::pointer> withdrawn;
    for (auto it = list.begin(); it != list.end();) {
        if ((*it)->channel() != channel) {
            ++it;
            continue;
        }
        (*it)->retire();
        withdrawn.push_back(it->get());
        retired.push_back(std::move(*it));
        it = list.erase(it);
    }
    return withdrawn;
}

void HUVEServer::removeErrorCallbacks(IChannel* channel) {
    std::lock_guard<std::mutex> g(m_mutex);
    retire(m_errorCallbacks, retiredErrorCallbacks_, channel);
}

void HUVEServer::removeSimulationCallbacks(IChannel* channel) {
    std::vector<HUVEServerSimulationCallback*> withdrawn;
    {
        std::lock_guard<std::mutex> g(m_mutex);
        withdrawn = retire(m_simulationCallbacks, retiredSimulationCallbacks_, channel);
    }
    // The simulation is told outside the lock: it may call the server back.
    if (m_simulation)
        for (HUVEServerSimulationCallback* f : withdrawn) m_simulation->RemoveCallbackObject(f);
}

void HUVEServer::notifySimulationShutdown() {
    // Only the callback registration goes: the target stays, and later calls still reach it.
    if (m_target && m_callbackRegistered) m_target->HUVEXfaceRemoveCallback(this);
    m_callbackRegistered = false;
    std::lock_guard<std::mutex> g(m_mutex);
    for (const auto& f : m_simulationCallbacks) f->simShutdown();
}

namespace {

// One notice of the simulation side to the client that asked for it.
void postNotice(const HUVEMarshaller* marshaller, const HUVEServerLink& link, uint32_t type, uint64_t handle,
                const char* text, bool withText, const uint32_t* values = nullptr) {
    if (!link.sender) return;
    const HUVEMarshaller m = atChannelVersion(marshaller, *link.channel);
    WireWriter w;
    m.putU32(w, 1);
    m.putU32(w, type);
    m.putAddr(w, handle);
    if (values) {
        m.putU32Since(w, values[0]);
        m.putU32Since(w, values[1]);
        m.putU32(w, values[2]);
    }
    if (withText) m.putStdString(w, text ? text : "");
    link.sender->post(w.bytes(), *link.channel);
}

} // namespace

HUVEServerErrorCallback::HUVEServerErrorCallback(const HUVEMarshaller* marshaller, HUVECallSender* sender,
                                                 IChannel& channel, uint64_t remoteHandle)
    : m_marshaller(marshaller), m_channel(&channel), m_link{&channel, channel.share(), sender},
      m_remoteHandle(remoteHandle) {}

void HUVEServerErrorCallback::Error(uint32_t first, uint32_t second, uint32_t third, const char* message) {
    const uint32_t values[3] = {first, second, third};
    if (m_active.load()) postNotice(m_marshaller, m_link, 166, m_remoteHandle, message, true, values);
}

HUVEServerSimulationCallback::HUVEServerSimulationCallback(const HUVEMarshaller* marshaller, HUVECallSender* sender,
                                                           IChannel& channel, uint64_t remoteHandle,
                                                           const uint8_t enable[3])
    : m_marshaller(marshaller), m_channel(&channel), m_link{&channel, channel.share(), sender},
      m_remoteHandle(remoteHandle) {
    std::copy(enable, enable + 3, m_enable);
}

void HUVEServerSimulationCallback::simMessage(const char* message) {
    if (m_enable[0] && m_active.load()) postNotice(m_marshaller, m_link, 167, m_remoteHandle, message, true);
}
void HUVEServerSimulationCallback::simShutdown() {
    if (m_enable[1] && m_active.load()) postNotice(m_marshaller, m_link, 168, m_remoteHandle, nullptr, false);
}
void HUVEServerSimulationCallback::simKilled() {
    if (m_enable[2] && m_active.load()) postNotice(m_marshaller, m_link, 169, m_remoteHandle, nullptr, false);
}

} // namespace vrtapi
