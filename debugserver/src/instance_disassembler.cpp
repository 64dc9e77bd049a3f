#include "dbgsrv/instance_disassembler.h"

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"

namespace oniv {
namespace r0master {

namespace {

constexpr U64JsonMemberKey kSpaceId = U64JsonMemberKey::make("spaceId");
constexpr U64JsonMemberKey kAddress = U64JsonMemberKey::make("address");
constexpr U64JsonMemberKey kMaxAddr = U64JsonMemberKey::make("maxAddr");
constexpr U64JsonMemberKey kAttrib = U64JsonMemberKey::make("attrib");
constexpr U64JsonMemberKey kCount = U64JsonMemberKey::make("count");
constexpr U64JsonMemberKey kMode = U64JsonMemberKey::make("mode");
constexpr U64JsonMemberKey kOpcode = U64JsonMemberKey::make("opcode");
constexpr U64JsonMemberKey kContext = U64JsonMemberKey::make("context");
constexpr U64JsonMemberKey kByteWidth = U64JsonMemberKey::make("byteWidth");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kError = U64JsonMemberKey::make("error");
constexpr U64JsonMemberKey kRequest = U64JsonMemberKey::make("request");

// An optional object argument as a map; a non-object is an argument type mismatch.
bool optionalMap(OnivReceivedRequest& request, const U64JsonMemberKey& key, OnivValueMap& out) {
    U64JsonReader params = request.params();
    if (!params.findMember(key)) return false;
    try {
        params.reader->readValueMap(out);
    } catch (OnivErrorTypeMismatch& e) {
        e.setErrorCode(E_argument_type_mismatch);
        e.setDataMemberNameFromKey(key);
        throw;
    }
    return true;
}

void writeLine(OnivU64Buffer& out, const DisassemblyLine& l) {
    U64ContainerBuilder o(out, true);
    OnivU64JsonWriter::putString(out, "addr");
    OnivU64JsonWriter::putU64(out, l.addr);
    o.count();
    OnivU64JsonWriter::putString(out, "opcode");
    OnivU64JsonWriter::putString(out, l.opcode);
    o.count();
    OnivU64JsonWriter::putString(out, "disass");
    OnivU64JsonWriter::putString(out, l.disass);
    o.count();
    o.close();
}

#define INST "\"instId\":{\"description\":\"Opaque number uniquely identifying the target instance.\",\"type\":\"NumberU64\"}"

const char kGetModesInfo[] =
    "{\"description\":\"Retrieves a list of supported disassembly modes. The mode name string is used to identify the "
    "disassembly mode.\",\"args\":{" INST "},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":"
    "\"List of supported disassembly modes. Empty if the target does not support disassembly. If the target supports "
    "disassembly, this must contain at least one element.\",\"type\":\"DisassemblyMode[]\"}}";
const char kGetCurrentModeInfo[] =
    "{\"description\":\"Gets a hint from the target about which disassembly mode is best suited to disassemble the "
    "memory around the current PC location of the target. It has similar semantics to resource_read(). Debuggers can "
    "use this function to implement an 'auto' mode which always displays disassembly in the current "
    "mode.\",\"args\":{" INST "},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Name of the "
    "current mode. This is the mode that is best suited to disassemble the current PC location. If the target does "
    "not support disassembly, this is an empty string.\",\"type\":\"String\"}}";
const char kGetDisassemblyInfo[] =
    "{\"description\":\"Disassembles a chunk of memory.\",\"args\":{" INST
    ",\"address\":{\"description\":\"Start disassembling at this address. Must be within minAddr and maxAddr in the "
    "memory space. If the set of implemented architectures has strong per-instruction alignment requirements which "
    "are not met by 'address', E_unaligned_access must be returned.\",\"type\":\"NumberU64\"},\"attrib\":{"
    "\"description\":\"Transaction attributes for the memory read access. The attributes are represented as "
    "key/value pairs as members in the object. See memory_read() for details.\",\"optional\":true,\"type\":"
    "\"Object\"},\"count\":{\"description\":\"Maximum number of lines to disassemble. Must be > 0.\",\"type\":"
    "\"NumberU64\"},\"maxAddr\":{\"description\":\"Stop disassembling at or shortly after maxAddr. One element is "
    "returned that is >= maxAddr. In any case, no more than 'count'+1 elements are returned.\",\"optional\":true,"
    "\"type\":\"NumberU64\"},\"mode\":{\"description\":\"Mode name to use for disassembling. This must either be one "
    "of the modes returned by disassembler_getModes() or the special mode 'Current' which selects the mode returned "
    "by disassembler_getCurrentMode().\",\"type\":\"String\"},\"spaceId\":{\"description\":\"Opaque number uniquely "
    "identifying the memory space.\",\"type\":\"NumberU64\"}},\"errors\":[\"E_unknown_instance_id\","
    "\"E_unknown_memory_space_id\",\"E_data_size_error\",\"E_unknown_disassembly_mode\",\"E_address_out_of_range\","
    "\"E_unaligned_access\",\"E_unsupported_attribute_name\",\"E_unsupported_attribute_value\","
    "\"E_unsupported_attribute_combination\"],\"retval\":{\"description\":\"List of DisassemblyLine Objects "
    "containing the disassembly. The length of this array is one element more than the number of returned "
    "disassembly lines ([0 to 'count'] + 1). A trailing DisassemblyLine element is appended which only has a valid "
    "address member containing the next address to start disassembling from. The 'opcode' and 'disass' members are "
    "invalid, and might be missing, for this last element.\",\"type\":\"DisassemblyLine[]\"}}";
const char kDisassembleOpcodeInfo[] =
    "{\"description\":\"Retrieves the disassembly for an individual opcode.\",\"args\":{\"address\":{\"description\":"
    "\"Context for the disassembly. Address of the opcode, for example for addresses of relative branches. If "
    "unknown, specify 0.\",\"type\":\"NumberU64\"},\"context\":{\"description\":\"More context information for the "
    "disassembly. The contents of this object depend on the instance and the selected mode. When this is missing, "
    "reasonable defaults should be used.\",\"optional\":true,\"type\":\"Object\"}," INST
    ",\"mode\":{\"description\":\"Mode name to use for disassembling. This must either be one of the modes returned "
    "by disassembler_getModes() or the special mode 'Current' which selects the mode currently returned by "
    "disassembler_getCurrentMode().\",\"type\":\"String\"},\"opcode\":{\"description\":\"Opcode to disassemble, in "
    "64-bit units in little-endian format.\",\"type\":\"NumberU64[]\"}},\"errors\":[\"E_unknown_instance_id\","
    "\"E_unknown_disassembly_mode\"],\"retval\":{\"description\":\"DisassemblyLine object containing the "
    "disassembly.\",\"type\":\"DisassemblyLine\"}}";

const char kSetRequestInfo[] =
    "{\"description\":\"Sets or clears the debuggable-state-request flag in a specific instance. This flag is changed "
    "only by this function, and does not change spontaneously.\",\"args\":{" INST
    ",\"request\":{\"defval\":true,\"description\":\"If missing or true, set the flag: request to go into a "
    "debuggable state. If present and false, clear it: resume normal execution. Default is true.\",\"optional\":true,"
    "\"type\":\"Boolean\"}},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Function has no "
    "return value.\",\"type\":\"Null\"}}";
const char kGetAcknowledgeInfo[] =
    "{\"description\":\"Queries the debuggable-state-acknowledge flag of an instance.\",\"args\":{" INST
    "},\"errors\":[\"E_unknown_instance_id\"],\"retval\":{\"description\":\"Returns true iff the instance is in a "
    "debuggable state, else false.\",\"type\":\"Boolean\"}}";

} // namespace

OnivInstanceDisassembler::OnivInstanceDisassembler(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceDisassembler::attachTo(OnivInstance* instance) {
    instance_ = instance;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* owner = "OnivInstanceDisassembler";
    d.registerFunction(this, "disassembler_getModes", &OnivInstanceDisassembler::impl_disassembler_getModes, kGetModesInfo, owner);
    d.registerFunction(this, "disassembler_getCurrentMode", &OnivInstanceDisassembler::impl_disassembler_getCurrentMode,
                       kGetCurrentModeInfo, owner);
    d.registerFunction(this, "disassembler_getDisassembly", &OnivInstanceDisassembler::impl_disassembler_getDisassembly,
                       kGetDisassemblyInfo, owner);
    d.registerFunction(this, "disassembler_disassembleOpcode", &OnivInstanceDisassembler::impl_disassembler_disassembleOpcode,
                       kDisassembleOpcodeInfo, owner);
}

void OnivInstanceDisassembler::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceDisassembler::validateMode(std::string& mode, bool& supported) {
    // "Current" is always taken: the model names the mode, listed or not.
    supported = mode == "Current";
    if (supported) {
        if (currentMode_) currentMode_(mode);
        return;
    }
    for (const DisassemblyMode& m : modes_)
        if (m.name == mode) supported = true;
}

void OnivInstanceDisassembler::impl_disassembler_getModes(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const DisassemblyMode& m : modes_) {
        U64ContainerBuilder o(out, true);
        OnivU64JsonWriter::putString(out, "name");
        OnivU64JsonWriter::putString(out, m.name);
        o.count();
        OnivU64JsonWriter::putString(out, "description");
        OnivU64JsonWriter::putString(out, m.description);
        o.count();
        o.close();
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceDisassembler::impl_disassembler_getCurrentMode(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    std::string mode;
    const int32_t rc = currentMode_ ? currentMode_(mode) : int32_t(E_not_implemented);
    if (rc != E_ok)
        return answer(request, request.setErrorResponse(rc, "Failed to get the current disassembly mode", ""));
    OnivU64JsonWriter::putString(request.beginResponseResult(), mode);
    answer(request, request.endResponse());
}

void OnivInstanceDisassembler::impl_disassembler_disassembleOpcode(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t address = 0;
    std::vector<uint64_t> opcode;
    OnivValueMap context;
    std::string mode;
    request.getMandatoryArgU64(kAddress, address);
    request.getMandatoryArgU64Array(kOpcode, opcode);
    optionalMap(request, kContext, context);
    request.getMandatoryArgString(kMode, mode);
    bool supported = false;
    validateMode(mode, supported);
    if (!supported)
        return answer(request, request.setErrorResponse(E_unknown_disassembly_mode, "mode is not supported", ""));
    DisassemblyLine line;
    const int32_t rc = opcode_ ? opcode_(opcode, address, mode, context, line) : int32_t(E_not_implemented);
    if (rc != E_ok)
        return answer(request, request.setErrorResponse(rc, "Failed to get the current opcode disassembly", ""));
    writeLine(request.beginResponseResult(), line);
    answer(request, request.endResponse());
}

void OnivInstanceDisassembler::impl_disassembler_getDisassembly(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    uint64_t spaceId = 0, address = 0, maxAddr = ~uint64_t(0), count = 0;
    OnivValueMap attrib;
    std::string mode;
    request.getMandatoryArgU64(kSpaceId, spaceId);
    request.getMandatoryArgU64(kAddress, address);
    request.getOptionalArgU64(kMaxAddr, maxAddr);
    const bool hasAttrib = optionalMap(request, kAttrib, attrib);
    request.getMandatoryArgU64(kCount, count);
    if (count == 0) return answer(request, request.setErrorResponse(E_data_size_error, "Count must be non-zero", ""));
    request.getMandatoryArgString(kMode, mode);
    bool supported = false;
    validateMode(mode, supported);
    if (!supported)
        return answer(request, request.setErrorResponse(E_unknown_disassembly_mode, "mode is not supported", ""));
    MemoryReadResult memory;
    OnivRequest read;
    read.beginWithMethodName("memory_read", instance_->getInstId());
    read.writer.addMemberU64(kSpaceId, spaceId);
    read.writer.addMemberU64(kAddress, address);
    read.writer.addMemberU64(kByteWidth, 1);
    read.writer.addMemberU64(kCount, count);
    if (hasAttrib) {
        OnivU64JsonWriter::putEncodedKey(*read.writer.params, kAttrib);
        OnivU64JsonWriter::putValueMap(*read.writer.params, attrib);
        ++(*read.writer.params)[read.writer.paramsHeaderIndex + 1];
    }
    OnivU64JsonReader result(nullptr, nullptr);
    if (instance_->callAdapter().call(read, result) == E_ok) {
        U64JsonReader o = result.openObject();
        CursorCloser<U64JsonReader> closer(o);
        if (!o.findMember(kData)) throw OnivErrorUnknownMember(kData);
        result.readU64Array(memory.data);
        if (o.findMember(kError)) result.readU64Array(memory.error);
    }
    std::vector<DisassemblyLine> lines;
    const int32_t rc =
        disassembly_ ? disassembly_(address, mode, memory, count, maxAddr, lines) : int32_t(E_not_implemented);
    if (rc != E_ok) return answer(request, request.setErrorResponse(rc, "Failed to get the disassembly", ""));
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const DisassemblyLine& l : lines) {
        writeLine(out, l);
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

OnivInstanceDebuggableState::OnivInstanceDebuggableState(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceDebuggableState::attachTo(OnivInstance* instance) {
    if (instance_) throw OnivInternalError("DebuggableState add-on already attached to an OnivInstance");
    instance_ = instance;
    const char* owner = "OnivInstanceDebuggableState";
    instance->decoder().registerFunction(this, "debuggableState_setRequest", &OnivInstanceDebuggableState::handleSetRequest,
                                         kSetRequestInfo, owner);
    instance->decoder().registerFunction(this, "debuggableState_getAcknowledge",
                                         &OnivInstanceDebuggableState::handleGetAcknowledge, kGetAcknowledgeInfo, owner);
}

void OnivInstanceDebuggableState::handleSetRequest(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    bool on = true;
    request.getOptionalArgBool(kRequest, on);
    const int32_t rc = setRequestDelegate ? setRequestDelegate(on) : int32_t(E_not_implemented);
    if (request.isNotification()) return;
    instance_->send(rc == E_ok ? request.setResponseVoid()
                               : request.setErrorResponse(rc, "Failed to set debuggable-state-request flag", ""));
}

void OnivInstanceDebuggableState::handleGetAcknowledge(OnivReceivedRequest& request) {
    OnivInstance::assertServiceThread();
    bool acknowledged = false;
    const int32_t rc = getAcknowledgeDelegate ? getAcknowledgeDelegate(acknowledged) : int32_t(E_not_implemented);
    if (request.isNotification()) return;
    if (rc != E_ok)
        return instance_->send(request.setErrorResponse(rc, "Failed to get debuggable-state-acknowledged flag", ""));
    OnivU64JsonWriter::putBool(request.beginResponseResult(), acknowledged);
    instance_->send(request.endResponse());
}

} // namespace r0master
} // namespace oniv
