#include "huveserver/payloads.h"

#include <algorithm>
#include <cstring>

namespace vrtapi {

struct Payload::Slot {
    uint64_t num = 0;
    std::string text;
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> nums;
    std::any records;
    std::vector<Payload> groups;
};

namespace {

// ---- record lists held by type

struct RecordOps {
    size_t size;
    void (*make)(std::any&);
    size_t (*count)(const std::any&);
    void (*resize)(std::any&, size_t);
    void* (*at)(std::any&, size_t);
    const void* (*cat)(const std::any&, size_t);
};

template <class T> const RecordOps& opsFor() {
    static const RecordOps ops{
        sizeof(T),
        [](std::any& a) { a = std::vector<T>(); },
        [](const std::any& a) { return std::any_cast<const std::vector<T>&>(a).size(); },
        [](std::any& a, size_t n) { std::any_cast<std::vector<T>&>(a).resize(n); },
        [](std::any& a, size_t i) -> void* { return &std::any_cast<std::vector<T>&>(a)[i]; },
        [](const std::any& a, size_t i) -> const void* { return &std::any_cast<const std::vector<T>&>(a)[i]; },
    };
    return ops;
}

const RecordOps& opsOf(RecordKind k) {
    switch (k) {
    case RecordKind::Addr: return opsFor<HUVEAddr_t>();
    case RecordKind::OverlayAddr: return opsFor<HUVEOverlayAddr_t>();
    case RecordKind::TargetFeatures: return opsFor<HUVETargetFeatures_t>();
    case RecordKind::BptRequest: return opsFor<HUVEBptRequest_t>();
    case RecordKind::BptDescription: return opsFor<HUVEBptDescription_t>();
    case RecordKind::ExecMode: return opsFor<HUVEExecMode_t>();
    case RecordKind::ResetLevel: return opsFor<HUVEResetLevel_t>();
    case RecordKind::Exception: return opsFor<HUVEException_t>();
    case RecordKind::PipeStage: return opsFor<HUVEPipeStage_t>();
    case RecordKind::PipeStageField: return opsFor<HUVEPipeStageField_t>();
    case RecordKind::MemSpaceInfo: return opsFor<HUVEMemSpaceInfo_t>();
    case RecordKind::MemBlockInfo: return opsFor<HUVEMemBlockInfo_t>();
    case RecordKind::CacheInfo: return opsFor<HUVECacheInfo_t>();
    case RecordKind::RegGroup: return opsFor<HUVERegGroup_t>();
    case RecordKind::RegInfo: return opsFor<HUVERegInfo_t>();
    case RecordKind::RegDetails: return opsFor<HUVERegDetails_t>();
    case RecordKind::Reg: return opsFor<HUVEReg_t>();
    case RecordKind::ParameterInfo: return opsFor<HUVEParameterInfo_t>();
    case RecordKind::ParameterValue: return opsFor<HUVEParameterValue_t>();
    case RecordKind::FactoryError: return opsFor<HUVEFactoryErrorMessage_t>();
    case RecordKind::TargetInfo: return opsFor<HUVETargetInfo_t>();
    case RecordKind::ProfileSetup: return opsFor<HUVEProfileSetupEntry_t>();
    case RecordKind::TraceEntry: return opsFor<HUVETraceEntry_t>();
    case RecordKind::RegAccess: return opsFor<HUVERegAccessEntry_t>();
    case RecordKind::MemAccess: return opsFor<HUVEMemAccessEntry_t>();
    case RecordKind::InstructionEntry:
    case RecordKind::Count: break;
    }
    return opsFor<HUVEInstructionEntry_t>();
}

// ---- the tables

using I = PayloadItem;
I item(ItemKind k, const char* n, Gate g = Gate::Always) {
    I i{};
    i.kind = k;
    i.name = n;
    i.gate = g;
    return i;
}
I u8(const char* n) { return item(ItemKind::U8, n); }
I u16(const char* n) { return item(ItemKind::U16, n); }
I u32(const char* n, Gate g = Gate::Always) { return item(ItemKind::U32, n, g); }
I addr(const char* n) { return item(ItemKind::Addr, n); }
I status(Gate g = Gate::Always) { return item(ItemKind::U32, "status", g); }
I side(const char* n) { return item(ItemKind::SideFlag, n); }
I stdstr(const char* n) { return item(ItemKind::StdString, n); }
I whole(const char* n) { return item(ItemKind::WholeString, n); }
I bounded(const char* n, const char* limit) {
    I i = item(ItemKind::Bounded, n);
    i.count = limit;
    return i;
}
I bytes(const char* n, const char* count, const char* factor = nullptr) {
    I i = item(ItemKind::Bytes, n);
    i.count = count;
    i.factor = factor;
    return i;
}
I rec(const char* n, RecordKind k) {
    I i = item(ItemKind::Record, n);
    i.record = k;
    return i;
}
I recs(const char* n, RecordKind k, const char* count) {
    I i = item(ItemKind::Records, n);
    i.record = k;
    i.count = count;
    return i;
}
I list(ItemKind k, const char* n, const char* count, Gate g = Gate::Always) {
    I i = item(k, n, g);
    i.count = count;
    return i;
}
I group(const char* n, const char* count, PayloadLayout sub, Gate g = Gate::Always) {
    I i = item(ItemKind::Group, n, g);
    i.count = count;
    i.sub = std::move(sub);
    return i;
}

using RK = RecordKind;
using IK = ItemKind;

// A counted list of records: start index and wanted count in, count and records out.
CallLayout listCall(uint32_t no, const char* name, RK k, const char* start = "startIndex") {
    return {0, no, name, Gate::Always, {u32(start), u32("desiredCount")}, true,
            {u32("actualCount"), recs("records", k, "actualCount"), status()}};
}

std::vector<CallLayout> buildCalls() {
    const PayloadLayout statusOnly{status()};
    const PayloadLayout none{};
    auto call = [](uint32_t no, const char* name, PayloadLayout req, PayloadLayout rep) {
        return CallLayout{0, no, name, Gate::Always, std::move(req), true, std::move(rep)};
    };
    auto noReply = [](uint32_t no, const char* name, PayloadLayout req) {
        return CallLayout{0, no, name, Gate::Always, std::move(req), false, {}};
    };
    I flags = item(IK::Flags, "enable");
    I command = item(IK::BoundedNoSkip, "command");
    command.count = "commandLength";
    command.cap = 100000;
    I response = bytes("response", "maxResponseLength");
    response.unlessAnnounced = true;
    const PayloadLayout cacheLine{u8("tags"), u8("is_dirty"), u8("is_valid")};
    I values = item(IK::ValuesToTerminator, "values");
    values.record = RK::ParameterValue;

    std::vector<CallLayout> t = {
        call(0, "ZOBI_XFACE_ADDREF", none, {u16("value"), status()}),
        call(1, "ZOBI_XFACE_RELEASE", {u16("value")}, {u16("value"), status()}),
        call(2, "ZOBI_XFACE_GETFEATURES", none, {rec("features", RK::TargetFeatures), status()}),
        call(3, "ZOBI_XFACE_GETERROR", {u32("maxMessageLength")},
             {u32("actualMessageLength"), bounded("errorMessage", "actualMessageLength"), status()}),
        call(4, "ZOBI_XFACE_ADDCALLBACK", {flags}, statusOnly),
        call(5, "ZOBI_XFACE_REMOVECALLBACK", none, statusOnly),
        call(6, "ZOBI_XFACE_BYPASS", {u32("commandLength"), command, u32("maxResponseLength")}, {response, status()}),
        listCall(7, "ZOBI_BPT_GETLIST", RK::BptDescription),
        call(8, "ZOBI_BPT_SET", {rec("request", RK::BptRequest)}, {u32("breakpointNumber"), status()}),
        call(9, "ZOBI_BPT_CLEAR", {u32("breakpointId")}, statusOnly),
        call(10, "ZOBI_BPT_CONFIGURE", {u32("breakpointId"), u32("configuration")}, statusOnly),
        listCall(11, "ZOBI_EXEC_GETMODES", RK::ExecMode),
        listCall(12, "ZOBI_EXEC_GETRESETLEVELS", RK::ResetLevel),
        call(13, "ZOBI_EXEC_SETMODE", {u32("execMode")}, statusOnly),
        call(14, "ZOBI_EXEC_GETMODE", none, {u32("execMode"), status()}),
        call(15, "ZOBI_EXEC_SINGLESTEP", {u32("instructionCount"), u8("stepCycle"), u8("stepOver")}, statusOnly),
        call(16, "ZOBI_EXEC_RESET", {u32("resetLevel")}, statusOnly),
        call(17, "ZOBI_EXEC_CONTINUE", none, statusOnly),
        call(18, "ZOBI_EXEC_STOP", none, statusOnly),
        listCall(19, "ZOBI_EXEC_GETEXCEPTIONS", RK::Exception),
        call(20, "ZOBI_EXEC_ASSERTEXCEPTION", {u32("exception"), u32("action")}, statusOnly),
        listCall(21, "ZOBI_EXEC_GETPIPESTAGES", RK::PipeStage),
        listCall(22, "ZOBI_MEM_GETSPACES", RK::MemSpaceInfo),
        call(23, "ZOBI_MEM_GETBLOCKS", {u32("memorySpace"), u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), recs("records", RK::MemBlockInfo, "actualCount"), status()}),
        call(24, "ZOBI_MEM_WRITE",
             {rec("startAddress", RK::OverlayAddr), u32("unitsToWrite"), u32("unitSizeInBytes"),
              bytes("data", "unitsToWrite", "unitSizeInBytes"), side("doSideEffects")},
             {u32("actualNumOfUnitsWritten"), status()}),
        call(25, "ZOBI_MEM_READ",
             {rec("startAddress", RK::OverlayAddr), u32("unitsToRead"), u32("unitSizeInBytes"), side("doSideEffects")},
             {u32("actualNumOfUnitsRead"), bytes("data", "actualNumOfUnitsRead", "unitSizeInBytes"), status()}),
        call(26, "ZOBI_MEM_GETOVERLAYS", {u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), list(IK::U32s, "overlays", "actualCount"), status()}),
        call(27, "ZOBI_REG_GETGROUPS", {u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), status(), recs("records", RK::RegGroup, "actualCount")}),
        call(28, "ZOBI_REG_GETMAP", {u32("groupID"), u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), status(), recs("records", RK::RegInfo, "actualCount")}),
        call(29, "ZOBI_REG_GETCOMPOUND", {u32("reg"), u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), list(IK::U32s, "components", "actualCount"), status()}),
        call(30, "ZOBI_REG_WRITE", {u32("regCount"), recs("regs", RK::Reg, "regCount"), u32("doSideEffects")},
             {u32("numOfRegsWritten"), status()}),
        call(31, "ZOBI_REG_READ", {u32("regCount"), recs("regs", RK::Reg, "regCount"), u8("doSideEffects")},
             {u32("numRegsRead"), recs("regs", RK::Reg, "numRegsRead"), status()}),
        call(32, "ZOBI_PROFILE_SETUP", {u32("kind"), u32("count"), recs("entries", RK::ProfileSetup, "count")},
             statusOnly),
        call(33, "ZOBI_PROFILE_CONTROL", {u32("control")}, statusOnly),
        call(34, "ZOBI_PROFILE_TRACECONTROL", {u32("control"), u32("first"), u32("second")}, statusOnly),
        call(35, "ZOBI_PROFILE_GETEXECUTION", {u32("what"), u32("desiredCount")},
             {u32("what"), u32("actualCount"), list(IK::U64s, "values", "actualCount"), status()}),
        call(36, "ZOBI_PROFILE_GETMEMORY", {u32("what"), u32("desiredCount")},
             {u32("what"), u32("actualCount"), list(IK::U64s, "values", "actualCount"), status()}),
        call(37, "ZOBI_PROFILE_GETTRACE", {u32("what"), u32("desiredCount")},
             {u32("actualCount"), recs("entries", RK::TraceEntry, "actualCount"), status()}),
        call(98, "ZOBI_CACHE_GETINFO", {u32("memSpaceID")}, {rec("info", RK::CacheInfo), status()}),
        call(99, "ZOBI_CACHE_READ", {rec("start", RK::Addr), u32("linesToRead"), u32("flag")},
             {u32("numLinesRead"), bytes("data", "numLinesRead", "lineSize"), group("lines", "numLinesRead", cacheLine),
              status()}),
        call(100, "ZOBI_CACHE_WRITE",
             {rec("start", RK::Addr), u32("linesToWrite"), bytes("data", "linesToWrite", "lineSize"),
              group("lines", "linesToWrite", cacheLine), u32("flag")},
             {u32("numLinesWritten"), status()}),
        listCall(102, "ZOBI_GET_PARAMETERS", RK::ParameterInfo),
        call(103, "ZOBI_SET_PARAMETERS", {u32("parameterCount"), recs("values", RK::ParameterValue, "parameterCount")},
             {rec("error", RK::FactoryError), status()}),
        call(104, "ZOBI_SEMI_HOSTING_GET_INPUT_CHANNELS", {u32("first"), u32("second")}, {u32("count"), status()}),
        call(105, "ZOBI_SEMI_HOSTING_SEND_INPUT", {u32("channel"), u32("count"), list(IK::U32s, "values", "count")},
             statusOnly),
        call(106, "ZOBI_CONSOLE_GET_CHANNELS", {u32("first"), u32("second")}, {u32("count"), status()}),
        call(107, "ZOBI_CONSOLE_NOTIFY_INPUT", {u32("channel")}, statusOnly),
        call(108, "ZOBI_EXEC_TO", {addr("from"), addr("to")}, statusOnly),
        call(109, "ZOBI_EXEC_WHILE", {addr("from"), addr("to")}, statusOnly),
        listCall(110, "ZOBI_EXEC_GET_PIPE_STAGE_FIELDS", RK::PipeStageField),
        call(111, "ZOBI_EXEC_SET_APPLICATION", {u32("fileNameLength"), bounded("fileName", "fileNameLength")},
             statusOnly),
        call(112, "ZOBI_EXEC_SET_APPLICATION_PARAMETERS",
             {u32("parametersLength"), bounded("parameters", "parametersLength")}, statusOnly),
        call(113, "ZOBI_EXEC_GET_INSTRUCTION_COUNT", none, {addr("instructionCount"), status()}),
        call(114, "ZOBI_EXEC_GET_CYCLE_COUNT", {u8("systemCycles")}, {addr("cycleCount"), status()}),
        call(115, "ZOBI_GET_PC", none, {addr("pc")}),
        call(116, "ZOBI_GET_PC2", {}, {u8("flag"), addr("pc")}),
        call(117, "ZOBI_VIRTUAL_TO_PHYSICAL", {rec("vaddr", RK::OverlayAddr)}, {rec("paddr", RK::OverlayAddr)}),
        call(118, "ZOBI_PHYSICAL_TO_VIRTUAL", {rec("paddr", RK::OverlayAddr)}, {rec("vaddr", RK::OverlayAddr)}),
        call(119, "ZOBI_PROFILE_GET_REG_ACCESSES", {u32("what"), u32("count"), recs("entries", RK::RegAccess, "count")},
             {u32("actualCount"), recs("entries", RK::RegAccess, "actualCount"), status()}),
        call(120, "ZOBI_PROFILE_SET_REG_ACCESSES", {u32("what"), u32("count"), recs("entries", RK::RegAccess, "count")},
             {u32("result"), status()}),
        call(121, "ZOBI_PROFILE_GET_MEM_ACCESSES", {rec("address", RK::OverlayAddr), u32("desiredCount")},
             {u32("actualCount"), recs("entries", RK::MemAccess, "actualCount"), status()}),
        call(122, "ZOBI_PROFILE_SET_MEM_ACCESSES",
             {rec("address", RK::OverlayAddr), u32("count"), recs("entries", RK::MemAccess, "count")},
             {u32("result"), status()}),
        call(123, "ZOBI_PROFILE_GET_ADDR_EXECUTION_FREQUENCY", {addr("address"), u32("desiredCount")},
             {u32("actualCount"), list(IK::Addrs, "values", "actualCount"), status()}),
        call(124, "ZOBI_PROFILE_SET_ADDR_EXECUTION_FREQUENCY",
             {addr("address"), u32("count"), list(IK::Addrs, "values", "count")}, {u32("result"), status()}),
        call(125, "ZOBI_GET_NUMBER_OF_INSTRUCTIONS", none, {u32("number"), status(Gate::From70)}),
        call(126, "ZOBI_PROFILE_INIT_INSTRUCTION_RESULT_ARRAY", {u32("desiredCount")},
             {u32("actualCount"), recs("entries", RK::InstructionEntry, "actualCount"), status()}),
        call(127, "ZOBI_PROFILE_GET_INSTRUCTION_EXECUTION_FREQUENCY",
             {u32("count"), list(IK::U32s, "ids", "count", Gate::Above60)},
             {u32("actualCount"), list(IK::Addrs, "values", "actualCount"), status()}),
        call(128, "ZOBI_PROFILE_SET_INSTRUCTION_EXECUTION_FREQUENCY",
             {u32("count"), group("elements", "count", {u32("id", Gate::Above60), addr("value")})},
             {u32("result"), status()}),
        call(129, "ZOBI_GET_DISASSEMBLER", none, {u8("present"), status()}),
        call(138, "HUVE_BPT_READ", {u32("breakpointId")}, {rec("request", RK::BptRequest), status()}),
        call(139, "HUVE_EXEC_GET_LOADED_APPLICATIONS",
             {u32("startIndex"), u32("desiredCount"), u32("filenameLength"), u32("parametersLength")},
             {u32("count"), bytes("filenamesOut", "count", "filenameLength"),
              bytes("parametersOut", "count", "parametersLength"), status()}),
        call(140, "HUVE_EXEC_LOAD_APPLICATION", {stdstr("filename"), u8("loadData"), u8("verbose"), stdstr("parameters")},
             statusOnly),
        call(141, "HUVE_EXEC_UNLOAD_APPLICATION", {stdstr("filename")}, statusOnly),
        call(142, "HUVE_GET_COMMITED_PCS", {u32("startIndex"), u32("desiredCount")},
             {u32("actualCount"), list(IK::Addrs, "pcs", "actualCount"), status()}),
        call(143, "HUVE_GET_PARAMETER_INFO", {stdstr("parameterName")}, {rec("info", RK::ParameterInfo), status()}),
        call(144, "HUVE_GET_PARAMETER_VALUES",
             {u32("count"), group("parameters", "count", {u32("parameterID"), u32("dataType")}, Gate::Above71)},
             {u32("actualCount"), recs("values", RK::ParameterValue, "actualCount"), status()}),
        call(145, "HUVE_GET_TARGET_INFO", none, {rec("info", RK::TargetInfo), status()}),
        call(146, "HUVE_HUVERegisterProfileResourceAccess", {stdstr("resource"), u32("kind", Gate::From60)},
             statusOnly),
        call(147, "HUVEUnregisterProfileResourceAccess", {stdstr("resource")}, statusOnly),
        call(148, "HUVEProfileRegisterCallBack", none, statusOnly),
        call(149, "HUVEProfileUnregisterCallBack", none, statusOnly),
        call(152, "HUVEDISASM_GetType", none, {u32("type", Gate::From70)}),
        call(153, "HUVEDISASM_GetModeCount", none, {u32("count")}),
        call(154, "HUVEDISASM_GetModeNames", none, {u32("count"), group("modes", "count", {u32("mode"), stdstr("name")})}),
        call(155, "HUVEDISASM_GetCurrentMode", none, {u32("mode")}),
        call(156, "HUVEDISASM_GetSourceReferenceForAddress", {rec("address", RK::Addr)},
             {rec("address", RK::Addr), stdstr("sourceFile"), u32("line"), status(Gate::From70)}),
        call(157, "HUVEDISASM_GetAddressForSourceReference", {stdstr("sourceFile"), u32("line")},
             {rec("address", RK::Addr), status(Gate::From70)}),
        call(158, "HUVEDISASM_GetDisassembly", {rec("address", RK::Addr), u32("mode"), u32("desiredCount")},
             {u32("count"),
              group("lines", "count", {rec("address", RK::Addr), stdstr("opcodes"), stdstr("disassembly")}),
              rec("nextAddress", RK::Addr), status(Gate::From70)}),
        call(159, "HUVEDISASM_GetInstructionType", {rec("address", RK::Addr)},
             {u32("instructionType", Gate::From70), status(Gate::From70)}),
        noReply(161, "HUVE_SHUTDOWN", {u32("flag")}),
        call(163, "HUVEBroker_SelectSimulation",
             {u32("simulation"), addr("errorCallback"), addr("simulationCallback"), u8("flag0"), u8("flag1"),
              u8("flag2")},
             {addr("handle")}),
        call(164, "HUVESimulation_GetTargetInfos", {addr("handle"), u32("startIndex"), u32("desiredCount")},
             {status(), u32("actualCount"), recs("records", RK::TargetInfo, "actualCount")}),
        noReply(165, "HUVESimulation_Release", {addr("handle"), u8("flag")}),
        call(170, "HUVESimulationFactory_GetParameterInfos", {addr("handle"), u32("startIndex"), u32("desiredCount")},
             {status(), u32("actualCount"), recs("records", RK::ParameterInfo, "actualCount")}),
        call(171, "HUVESimulationFactory_Instantiate",
             {addr("handle"), values, addr("errorCallback"), addr("simulationCallback"), u8("flag0"), u8("flag1"),
              u8("flag2")},
             {addr("instance")}),
    };
    return t;
}

std::vector<CallLayout> buildCallbacks() {
    auto cb = [](uint32_t no, const char* name, Gate g, PayloadLayout msg) {
        return CallLayout{1, no, name, g, std::move(msg), false, {}};
    };
    auto cbr = [](uint32_t no, const char* name, Gate g, PayloadLayout msg, PayloadLayout rep) {
        return CallLayout{1, no, name, g, std::move(msg), true, std::move(rep)};
    };
    I input = bytes("characters", "actualCount");
    input.allOnesIsNone = true;
    I bypassResponse = item(IK::BoundedNoSkip, "response");
    bypassResponse.count = "maxResponseLength";
    I hazard = item(IK::Bytes, "hazard");
    hazard.fixed = 2064;
    const Gate A = Gate::Always;
    return {
        cbr(0, "HUVE_CB_AppliOpen", A, {stdstr("sFileName"), stdstr("mode")}, {u32("result")}),
        cbr(1, "HUVE_CB_AppliInput", A, {u32("streamId"), u32("count")}, {u32("actualCount"), input}),
        cbr(2, "HUVE_CB_AppliOutput", A, {u32("streamId"), u32("count"), bytes("characters", "count")},
            {u32("actualCount")}),
        cbr(3, "HUVE_CB_AppliClose", A, {u32("streamID")}, {u32("result")}),
        cb(4, "HUVE_CB_String", A, {whole("text")}),
        cb(5, "HUVE_CB_ModeChange", A, {u32("newMode"), u32("bptNumber")}),
        cb(6, "HUVE_CB_Reset", A, {u32("resetLevel")}),
        cb(7, "HUVE_CB_CycleTick", A, {}),
        cb(8, "HUVE_CB_KillInterface", A, {}),
        cbr(9, "HUVE_CB_Bypass", Gate::After20,
            {u32("commandLength"), bytes("command", "commandLength"), u32("maxResponseLength")}, {bypassResponse}),
        cbr(10, "HUVE_CB_LookupSymbol", Gate::After20,
            {u32("symbolLength"), bounded("symbol", "symbolLength"), u32("maxResponseLength")},
            {bounded("response", "maxResponseLength"), u32("result")}),
        cb(13, "HUVE_CB_Refresh", Gate::From70, {u32("refreshReason")}),
        cb(150, "HUVEPROFILINGCBS_profileResourceAccess", Gate::From70, {stdstr("resource"), u32("kind", Gate::From60)}),
        cb(151, "HUVEPROFILINGCBS_profileRegisterHazard", Gate::From70, {hazard}),
        cb(166, "HUVEErrorCallback_Error", A,
           {addr("handle"), u32("code", Gate::From60), u32("severity", Gate::From60), u32("value"), stdstr("message")}),
        cb(167, "HUVESimulationCallback_simMessage", A, {addr("handle"), stdstr("message")}),
        cb(168, "HUVESimulationCallback_simShutdown", A, {addr("handle")}),
        cb(169, "HUVESimulationCallback_simKilled", A, {addr("handle")}),
    };
}

const CallLayout* findIn(const std::vector<CallLayout>& t, uint32_t number) {
    auto it = std::lower_bound(t.begin(), t.end(), number,
                               [](const CallLayout& c, uint32_t n) { return c.number < n; });
    return it != t.end() && it->number == number ? &*it : nullptr;
}

// ---- the interpreter

struct Scope {
    const Payload* payload;
    const Scope* parent;
};

bool lookup(const Scope* s, const PayloadContext& ctx, const char* name, uint64_t& v) {
    for (; s; s = s->parent) {
        const int i = s->payload->index(name);
        if (i >= 0) {
            v = s->payload->slot(i).num;
            return true;
        }
    }
    if (ctx.request) {
        const int i = ctx.request->index(name);
        if (i >= 0) {
            v = ctx.request->slot(i).num;
            return true;
        }
    }
    if (std::strcmp(name, "lineSize") == 0) {
        v = ctx.cacheLineSize;
        return true;
    }
    return false;
}

bool present(const HUVEMarshaller& m, const PayloadItem& it, const PayloadContext& ctx) {
    return m.open(it.gate) && !(it.unlessAnnounced && ctx.versionAnnounced);
}

size_t minItems(const HUVEMarshaller& m, const PayloadLayout& l);

size_t minItem(const HUVEMarshaller& m, const PayloadItem& it) {
    if (!m.open(it.gate)) return 0;
    switch (it.kind) {
    case IK::U8: return 1;
    case IK::U16: return 2;
    case IK::U32: return 4;
    case IK::U64: return 8;
    case IK::Addr: return m.addrWidth();
    case IK::SideFlag: return m.open(Gate::From60) ? 1 : 4;
    case IK::Flags: return m.open(Gate::Exactly20) ? 14 : 16;
    case IK::StdString: return 4;
    case IK::WholeString:
    case IK::Bounded: return 1;
    case IK::BoundedNoSkip: return 0;
    case IK::Bytes: return it.fixed;
    case IK::Record: return minWireSize(m, it.record);
    default: return 0; // lists may be empty
    }
}

size_t minItems(const HUVEMarshaller& m, const PayloadLayout& l) {
    size_t n = 0;
    for (const PayloadItem& it : l) n += minItem(m, it);
    return n;
}

// A count of entries of at least `each` bytes must fit the rest of the message. Entries that take
// no bytes are bounded by the memory their records fill, checked where they are made.
bool countFits(WireReader& r, uint64_t count, size_t each, const char* what) {
    if (each == 0 || count <= r.remaining() / each) return true;
    r.fail(std::string("count ") + std::to_string(count) + " of " + what + " cannot be held by the " +
           std::to_string(r.remaining()) + " bytes left");
    return false;
}

bool byteCount(uint64_t a, uint64_t b, uint64_t& n) {
    return !__builtin_mul_overflow(a, b, &n);
}

struct Encoder {
    const HUVEMarshaller& m;
    WireWriter& w;
    const PayloadContext& ctx;
    std::string error;

    bool fail(const std::string& why) {
        if (error.empty()) error = why;
        return false;
    }

    bool count(const Scope* s, const PayloadItem& it, const char* ref, uint64_t& n) {
        if (!ref) {
            n = 1;
            return true;
        }
        if (lookup(s, ctx, ref, n)) return true;
        return fail(std::string(it.name) + ": no value for " + ref);
    }

    bool sameCount(const PayloadItem& it, size_t have, uint64_t want) {
        if (have == want) return true;
        return fail(std::string(it.name) + " holds " + std::to_string(have) + " entries where " +
                    std::to_string(want) + " travel");
    }

    bool run(const Payload& p, const Scope* parent) {
        const Scope s{&p, parent};
        const PayloadLayout& l = p.layout();
        for (size_t i = 0; i < l.size(); ++i) {
            const PayloadItem& it = l[i];
            if (!present(m, it, ctx)) continue;
            const Payload::Slot& v = p.slot(static_cast<int>(i));
            uint64_t n = 0, f = 1, total = 0;
            switch (it.kind) {
            case IK::U8: m.putU8(w, static_cast<uint8_t>(v.num)); break;
            case IK::U16: m.putU16(w, static_cast<uint16_t>(v.num)); break;
            case IK::U32: m.putU32(w, static_cast<uint32_t>(v.num)); break;
            case IK::U64: m.putU64(w, v.num); break;
            case IK::Addr: m.putAddr(w, v.num); break;
            case IK::SideFlag:
                if (m.open(Gate::From60)) m.putU8(w, static_cast<uint8_t>(v.num));
                else m.putU32(w, static_cast<uint32_t>(v.num));
                break;
            case IK::Flags: {
                const size_t k = m.open(Gate::Exactly20) ? 14 : 16;
                for (size_t j = 0; j < k; ++j) m.putU8(w, j < v.bytes.size() ? v.bytes[j] : 0);
                break;
            }
            case IK::StdString: m.putStdString(w, v.text); break;
            case IK::WholeString: m.putWholeString(w, v.text.c_str()); break;
            case IK::Bounded:
                if (!count(&s, it, it.count, n)) return false;
                m.putString(w, v.text.c_str(), static_cast<int64_t>(static_cast<uint32_t>(n)));
                break;
            case IK::BoundedNoSkip: {
                // The mirror of a read that takes no terminator beyond the limit: at most n
                // characters, a NUL only when shorter.
                if (!count(&s, it, it.count, n)) return false;
                const size_t k = strnlen(v.text.c_str(), static_cast<size_t>(std::min<uint64_t>(n, v.text.size())));
                w.raw(v.text.data(), k);
                if (k < n) w.byte(0);
                break;
            }
            case IK::Bytes:
                if (it.fixed) {
                    total = it.fixed;
                } else {
                    if (!count(&s, it, it.count, n) || !count(&s, it, it.factor, f)) return false;
                    if (n == 0xFFFFFFFFu && it.allOnesIsNone) n = 0;
                    if (!byteCount(n, f, total)) return fail(std::string(it.name) + ": byte count overflows");
                }
                if (!sameCount(it, v.bytes.size(), total)) return false;
                m.putBytes(w, v.bytes.data(), static_cast<int64_t>(total));
                break;
            case IK::Record:
            case IK::Records:
            case IK::ValuesToTerminator: {
                const RecordOps& ops = opsOf(it.record);
                const size_t have = v.records.has_value() ? ops.count(v.records) : 0;
                if (it.kind == IK::Record) {
                    n = 1;
                } else if (it.kind == IK::Records) {
                    if (!count(&s, it, it.count, n)) return false;
                } else {
                    if (!m.open(Gate::From60)) break; // parameter values take no bytes
                    n = have;
                    const HUVEParameterValue_t* last =
                        have ? static_cast<const HUVEParameterValue_t*>(ops.cat(v.records, have - 1)) : nullptr;
                    if (!last || last->parameterID != 0xFFFFFFFFu)
                        return fail(std::string(it.name) + " lacks its terminating entry");
                }
                if (it.kind == IK::Record && have == 0) {
                    std::any blank;
                    ops.make(blank);
                    ops.resize(blank, 1);
                    putRecord(m, w, it.record, ops.cat(blank, 0));
                    break;
                }
                if (!sameCount(it, have, n)) return false;
                for (size_t j = 0; j < have; ++j) putRecord(m, w, it.record, ops.cat(v.records, j));
                break;
            }
            case IK::U32s:
            case IK::U64s:
            case IK::Addrs:
                if (!count(&s, it, it.count, n) || !sameCount(it, v.nums.size(), n)) return false;
                for (uint64_t x : v.nums) {
                    if (it.kind == IK::U32s) m.putU32(w, static_cast<uint32_t>(x));
                    else if (it.kind == IK::U64s) m.putU64(w, x);
                    else m.putAddr(w, x);
                }
                break;
            case IK::Group:
                if (!count(&s, it, it.count, n) || !sameCount(it, v.groups.size(), n)) return false;
                for (const Payload& g : v.groups)
                    if (!run(g, &s)) return false;
                break;
            }
        }
        return true;
    }
};

struct Decoder {
    const HUVEMarshaller& m;
    WireReader& r;
    const PayloadContext& ctx;

    bool count(const Scope* s, const PayloadItem& it, const char* ref, uint64_t& n) {
        if (!ref) {
            n = 1;
            return true;
        }
        if (lookup(s, ctx, ref, n)) return true;
        r.fail(std::string(it.name) + ": no value for " + ref);
        return false;
    }

    bool run(Payload& p, const Scope* parent) {
        const Scope s{&p, parent};
        const PayloadLayout& l = p.layout();
        for (size_t i = 0; i < l.size() && r.ok(); ++i) {
            const PayloadItem& it = l[i];
            if (!present(m, it, ctx)) continue;
            Payload::Slot& v = p.slot(static_cast<int>(i));
            uint64_t n = 0, f = 1, total = 0;
            switch (it.kind) {
            case IK::U8: r.le(v.num, 1, it.name); break;
            case IK::U16: r.le(v.num, 2, it.name); break;
            case IK::U32: r.le(v.num, 4, it.name); break;
            case IK::U64: r.le(v.num, 8, it.name); break;
            case IK::Addr: r.le(v.num, m.addrWidth(), it.name); break;
            case IK::SideFlag: r.le(v.num, m.open(Gate::From60) ? 1 : 4, it.name); break;
            case IK::Flags: {
                const size_t k = m.open(Gate::Exactly20) ? 14 : 16;
                if (const uint8_t* b = r.take(k, it.name)) {
                    v.bytes.assign(16, 0);
                    std::memcpy(v.bytes.data(), b, k);
                }
                break;
            }
            case IK::StdString: m.getStdString(r, v.text); break;
            case IK::WholeString: m.getWholeString(r, v.text); break;
            case IK::Bounded:
            case IK::BoundedNoSkip:
                if (!count(&s, it, it.count, n)) return false;
                if (it.cap && n > it.cap) {
                    r.fail(std::string(it.name) + " of " + std::to_string(n) + " bytes exceeds its " +
                           std::to_string(it.cap) + "-byte buffer");
                    return false;
                }
                m.getString(r, v.text, static_cast<int64_t>(static_cast<uint32_t>(n)), it.kind == IK::Bounded);
                break;
            case IK::Bytes:
                if (it.fixed) {
                    total = it.fixed;
                } else {
                    if (!count(&s, it, it.count, n) || !count(&s, it, it.factor, f)) return false;
                    if (n == 0xFFFFFFFFu && it.allOnesIsNone) n = 0;
                    if (!byteCount(n, f, total) || total > r.remaining()) {
                        r.fail(std::string(it.name) + " of " + std::to_string(n) + " x " + std::to_string(f) +
                               " bytes with " + std::to_string(r.remaining()) + " bytes left");
                        return false;
                    }
                }
                if (const uint8_t* b = r.take(static_cast<size_t>(total), it.name)) v.bytes.assign(b, b + total);
                break;
            case IK::Record:
            case IK::Records: {
                const RecordOps& ops = opsOf(it.record);
                if (!count(&s, it, it.count, n)) return false;
                if (it.kind == IK::Records && !countFits(r, n, minWireSize(m, it.record), it.name)) return false;
                if (n > kMaxDecodedBytes / ops.size) {
                    r.fail(std::string(it.name) + ": " + std::to_string(n) + " records are more than a message may ask for");
                    return false;
                }
                ops.make(v.records);
                ops.resize(v.records, static_cast<size_t>(n));
                for (size_t j = 0; j < n && r.ok(); ++j)
                    getRecord(m, r, it.record, ops.at(v.records, j), &p.arena());
                break;
            }
            case IK::ValuesToTerminator: {
                const RecordOps& ops = opsOf(it.record);
                ops.make(v.records);
                if (!m.open(Gate::From60)) break;
                auto& list = std::any_cast<std::vector<HUVEParameterValue_t>&>(v.records);
                while (r.ok()) {
                    list.emplace_back();
                    if (!getRecord(m, r, list.back())) break;
                    if (list.back().parameterID == 0xFFFFFFFFu) break;
                }
                break;
            }
            case IK::U32s:
            case IK::U64s:
            case IK::Addrs: {
                const size_t each = it.kind == IK::U32s ? 4 : it.kind == IK::U64s ? 8 : m.addrWidth();
                if (!count(&s, it, it.count, n) || !countFits(r, n, each, it.name)) return false;
                v.nums.assign(static_cast<size_t>(n), 0);
                for (uint64_t& x : v.nums) r.le(x, static_cast<unsigned>(each), it.name);
                break;
            }
            case IK::Group: {
                if (!count(&s, it, it.count, n) || !countFits(r, n, minItems(m, it.sub), it.name)) return false;
                const size_t each = sizeof(Payload) + it.sub.size() * sizeof(Payload::Slot) + 64;
                if (n > kMaxDecodedBytes / each) {
                    r.fail(std::string(it.name) + ": " + std::to_string(n) + " entries are more than a message may ask for");
                    return false;
                }
                v.groups.assign(static_cast<size_t>(n), Payload(it.sub));
                for (Payload& g : v.groups)
                    if (!run(g, &s)) return false;
                break;
            }
            }
        }
        return r.ok();
    }
};

} // namespace

// ---- tables

const std::vector<CallLayout>& callLayouts() {
    static const std::vector<CallLayout> t = buildCalls();
    return t;
}

const std::vector<CallLayout>& callbackLayouts() {
    static const std::vector<CallLayout> t = buildCallbacks();
    return t;
}

const CallLayout* findCall(uint32_t number) { return findIn(callLayouts(), number); }
const CallLayout* findCallback(uint32_t number) { return findIn(callbackLayouts(), number); }

const CallLayout& unknownCall() {
    static const CallLayout c{0, 0xFFFFFFFFu, "unknown", Gate::Always, {}, true, {status()}};
    return c;
}

// ---- payload

namespace {
const PayloadLayout& emptyLayout() {
    static const PayloadLayout l;
    return l;
}
} // namespace

Payload::Payload() : Payload(emptyLayout()) {}
Payload::Payload(const PayloadLayout& layout)
    : layout_(&layout), slots_(layout.size()), arena_(std::make_shared<SymbolArena>()) {}
Payload::Payload(const Payload&) = default;
Payload::Payload(Payload&&) noexcept = default;
Payload& Payload::operator=(const Payload&) = default;
Payload& Payload::operator=(Payload&&) noexcept = default;
Payload::~Payload() = default;

int Payload::index(const char* name) const {
    for (size_t i = 0; i < layout_->size(); ++i)
        if (std::strcmp((*layout_)[i].name, name) == 0) return static_cast<int>(i);
    return -1;
}

int Payload::at(const char* name) const {
    const int i = index(name);
    if (i < 0) throw std::out_of_range(std::string("payload has no item ") + name);
    return i;
}

Payload::Slot& Payload::slot(int i) { return slots_[static_cast<size_t>(i)]; }
const Payload::Slot& Payload::slot(int i) const { return slots_[static_cast<size_t>(i)]; }

uint64_t Payload::num(const char* name) const { return slots_[at(name)].num; }
Payload& Payload::set(const char* name, uint64_t v) {
    slots_[at(name)].num = v;
    return *this;
}
std::string& Payload::text(const char* name) { return slots_[at(name)].text; }
const std::string& Payload::text(const char* name) const { return slots_[at(name)].text; }
std::vector<uint8_t>& Payload::bytes(const char* name) { return slots_[at(name)].bytes; }
const std::vector<uint8_t>& Payload::bytes(const char* name) const { return slots_[at(name)].bytes; }
std::vector<uint64_t>& Payload::nums(const char* name) { return slots_[at(name)].nums; }
const std::vector<uint64_t>& Payload::nums(const char* name) const { return slots_[at(name)].nums; }
std::vector<Payload>& Payload::groups(const char* name) { return slots_[at(name)].groups; }
const std::vector<Payload>& Payload::groups(const char* name) const { return slots_[at(name)].groups; }

Payload& Payload::addGroup(const char* name) {
    const int i = at(name);
    Slot& s = slots_[i];
    s.groups.emplace_back((*layout_)[i].sub);
    return s.groups.back();
}

std::any& Payload::recordSlot(const char* name, RecordKind k) {
    const int i = at(name);
    if ((*layout_)[i].record != k) throw std::out_of_range(std::string("item ") + name + " holds other records");
    Slot& s = slots_[i];
    if (!s.records.has_value()) opsOf(k).make(s.records);
    return s.records;
}

bool encodePayload(const HUVEMarshaller& m, WireWriter& w, const Payload& p, const PayloadContext& ctx,
                   std::string* error) {
    const size_t start = w.size();
    Encoder e{m, w, ctx, {}};
    if (e.run(p, nullptr)) return true;
    w.bytes().resize(start);
    if (error) *error = e.error;
    return false;
}

bool decodePayload(const HUVEMarshaller& m, WireReader& r, Payload& out, const PayloadContext& ctx) {
    Decoder d{m, r, ctx};
    return d.run(out, nullptr);
}

} // namespace vrtapi
