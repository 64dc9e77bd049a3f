#include "dbgsrv/instance_memory.h"

#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/scratch.h"
#include "dbgsrv/u64_json_writer.h"

namespace oniv {

using r0master::OnivErrorExceptionCString;

namespace {

constexpr U64JsonMemberKey kSpaceId = U64JsonMemberKey::make("spaceId");
constexpr U64JsonMemberKey kOutSpaceId = U64JsonMemberKey::make("outSpaceId");
constexpr U64JsonMemberKey kAddress = U64JsonMemberKey::make("address");
constexpr U64JsonMemberKey kByteWidth = U64JsonMemberKey::make("byteWidth");
constexpr U64JsonMemberKey kCount = U64JsonMemberKey::make("count");
constexpr U64JsonMemberKey kAttrib = U64JsonMemberKey::make("attrib");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kRequest = U64JsonMemberKey::make("request");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
#define SPACE_ARG R"("spaceId":{"description":"Memory space, as memory_getMemorySpaces lists it.","type":"NumberU64"})"
#define ACCESS_ARGS SPACE_ARG R"(,"address":{"description":"Address of the first element, naturally aligned to byteWidth.","type":"NumberU64"},"byteWidth":{"description":"Size of one element in bytes: a power of 2.","type":"NumberU64"},"count":{"description":"Number of elements, not 0.","type":"NumberU64"},"attrib":{"description":"Transaction attributes overriding the space's defaults member by member; empty or absent: the defaults.","optional":true,"type":"Map[String]Value"})"
#define ACCESS_ERRORS R"(["E_unknown_instance_id","E_unknown_memory_space_id","E_data_size_error","E_address_out_of_range","E_unaligned_access","E_unsupported_attribute_name","E_unsupported_attribute_value","E_unsupported_attribute_combination"])"

const char kGetSpacesInfo[] = R"({"description":"Returns the memory spaces of the instance in spaceId order.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"The memory spaces; empty when the instance has none.","type":"MemorySpaceInfo[]"}})";
const char kReadInfo[] = R"({"description":"Reads memory of one space with peek semantics: the target's view of its memory, not bus reads.","args":{)" INST_ARG "," ACCESS_ARGS R"(},"errors":)" ACCESS_ERRORS R"(,"retval":{"description":"The elements read, packed lowest address in the lowest bits, and the elements that could not be read.","type":"MemoryReadResult"}})";
const char kWriteInfo[] = R"({"description":"Writes memory of one space with poke semantics: the target's view of its memory, not bus writes.","args":{)" INST_ARG "," ACCESS_ARGS R"(,"data":{"description":"The elements, packed lowest address in the lowest bits: floor((byteWidth * count + 7) / 8) words.","type":"NumberU64[]"}},"errors":)" ACCESS_ERRORS R"(,"retval":{"description":"The elements that could not be written.","type":"MemoryWriteResult"}})";
const char kTranslateInfo[] = R"({"description":"Converts an address between two memory spaces of different translation regimes, for example virtual to physical.","args":{)" INST_ARG "," SPACE_ARG R"(,"address":{"description":"Address in the input space.","type":"NumberU64"},"outSpaceId":{"description":"The output memory space.","type":"NumberU64"}},"errors":["E_unknown_instance_id","E_unknown_memory_space_id","E_address_out_of_range","E_unsupported_translation"],"retval":{"description":"The addresses in the output space.","type":"MemoryAddressTranslationResult"}})";
const char kUsefulInfo[] = R"({"description":"Returns the translations memory_translateAddress accepts.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"The translations in creation order.","type":"MemorySupportedAddressTranslationResult[]"}})";
const char kSidebandInfo[] = R"({"description":"Returns sideband information about an address.","args":{)" INST_ARG "," SPACE_ARG R"(,"address":{"description":"The address.","type":"NumberU64"},"attrib":{"description":"Transaction attributes overriding the space's defaults.","optional":true,"type":"Map[String]Value"},"request":{"description":"Names of the sideband fields wanted; the instance may fill more and ignores unknown names. Absent: all supported fields.","optional":true,"type":"String[]"}},"errors":["E_unknown_instance_id","E_unknown_memory_space_id","E_address_out_of_range","E_unaligned_access","E_unsupported_attribute_name","E_unsupported_attribute_value","E_unsupported_attribute_combination"],"retval":{"description":"The sideband fields.","type":"Map[String]Value"}})";

#undef INST_ARG
#undef SPACE_ARG
#undef ACCESS_ARGS
#undef ACCESS_ERRORS

void putU64Member(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, uint64_t v) {
    OnivU64JsonWriter::putString(out, name);
    OnivU64JsonWriter::putU64(out, v);
    o.count();
}
void putStringMember(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::string& v) {
    OnivU64JsonWriter::putString(out, name);
    OnivU64JsonWriter::putString(out, v);
    o.count();
}
void putListMember(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::vector<uint64_t>& v) {
    OnivU64JsonWriter::putString(out, name);
    OnivU64JsonWriter::putU64List(out, v);
    o.count();
}

// The texts of memory_read and of the functions that say "should".
struct Texts {
    const char* range;
    const char* width;
    const char* count;
    const char* name;
    const char* value;
};
const Texts kReadTexts{"address must be within [minAddr...maxAddr]", "byteWidth must be power of 2",
                       "Count must be non-zero", "Unsupported attribute name.", "Unsupported attribute value."};
const Texts kWriteTexts{"address should be within [minAddr...maxAddr]", "byteWidth should be power of 2",
                        "Count should be non-zero", "Unsupported attribute name.", "Unsupported attribute value."};

int32_t fail(const char** message, int32_t code, const char* text) {
    if (message) *message = text;
    return code;
}

int32_t checkAttributes(const MemorySpaceInfo& space, const OnivValueMap& attrib, const char* nameText,
                        const char* valueText, const char** message) {
    for (const auto& m : attrib) {
        auto it = space.attrib.find(m.first);
        if (it == space.attrib.end()) return fail(message, E_unsupported_attribute_name, nameText);
        if (!valueHasTypeName(it->second.type, m.second))
            return fail(message, E_unsupported_attribute_value, valueText);
    }
    return E_ok;
}

// byteWidth * count fits in 64 bits, so the words a delegate sizes its answer by are right.
bool transferFits(uint64_t byteWidth, uint64_t count) { return count <= ~uint64_t(0) / byteWidth; }

const char kNoRoom[] = "The data read does not fit in memory.";

// The write delegate reads the words the elements take: `words` must hold them all.
bool dataCovers(uint64_t byteWidth, uint64_t count, size_t words) {
    return count <= ~uint64_t(0) / byteWidth && words >= memoryTransferWords(byteWidth, count);
}

} // namespace

void writeMemorySpaceInfo(OnivU64Buffer& out, const MemorySpaceInfo& s) {
    U64ContainerBuilder o(out, true);
    putU64Member(out, o, "spaceId", s.spaceId);
    putStringMember(out, o, "name", s.name);
    if (!s.description.empty()) putStringMember(out, o, "description", s.description);
    if (s.minAddr != 0) putU64Member(out, o, "minAddr", s.minAddr);
    if (s.maxAddr != ~uint64_t(0)) putU64Member(out, o, "maxAddr", s.maxAddr);
    if (s.canonicalMsn != ~uint64_t(0)) putU64Member(out, o, "canonicalMsn", s.canonicalMsn);
    if (!s.endianness.empty()) putStringMember(out, o, "endianness", s.endianness);
    if (!s.attrib.empty()) {
        OnivU64JsonWriter::putString(out, "attrib");
        U64ContainerBuilder a(out, true);
        for (const auto& m : s.attrib) {
            OnivU64JsonWriter::putString(out, m.first);
            writeSettingInfo(out, m.second);
            a.count();
        }
        a.close();
        o.count();
    }
    if (!s.attribDefaults.empty()) {
        OnivU64JsonWriter::putString(out, "attribDefaults");
        OnivU64JsonWriter::putValueMap(out, s.attribDefaults);
        o.count();
    }
    o.close();
}

namespace r0master {

OnivInstanceMemory::OnivInstanceMemory(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceMemory::attachTo(OnivInstance* instance) {
    if (instance_) throw OnivInternalError("Memory add-on already attached to an Oniv instance");
    instance_ = instance;
    if (!instance) return;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* const c = "OnivInstanceMemory";
    d.registerFunction(this, "memory_getMemorySpaces", &OnivInstanceMemory::handleGetMemorySpaces, kGetSpacesInfo, c);
    d.registerFunction(this, "memory_read", &OnivInstanceMemory::handleRead, kReadInfo, c);
    d.registerFunction(this, "memory_write", &OnivInstanceMemory::handleWrite, kWriteInfo, c);
    d.registerFunction(this, "memory_translateAddress", &OnivInstanceMemory::handleTranslateAddress, kTranslateInfo, c);
    d.registerFunction(this, "memory_getUsefulAddressTranslations",
                       &OnivInstanceMemory::handleGetUsefulAddressTranslations, kUsefulInfo, c);
    d.registerFunction(this, "memory_getSidebandInfo", &OnivInstanceMemory::handleGetSidebandInfo, kSidebandInfo, c);
}

MemorySpaceInfo& OnivInstanceMemory::createMemorySpace(const std::string& name) {
    Space s;
    s.info.spaceId = spaces_.size();
    s.info.name = name;
    s.read = defaultRead_;
    s.write = defaultWrite_;
    s.sideband = defaultSideband_;
    spaces_.push_back(std::move(s));
    return spaces_.back().info;
}

MemoryAddressTranslationInfo& OnivInstanceMemory::createAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                                           const std::string& description) {
    translations_.push_back(MemoryAddressTranslationInfo{inSpaceId, outSpaceId, description, defaultTranslate_});
    return translations_.back();
}

void OnivInstanceMemory::refuseAll() {
    for (Space& s : spaces_) {
        s.read = nullptr;
        s.write = nullptr;
        s.sideband = nullptr;
    }
    for (MemoryAddressTranslationInfo& t : translations_) t.translate = nullptr;
    defaultRead_ = nullptr;
    defaultWrite_ = nullptr;
    defaultSideband_ = nullptr;
    defaultTranslate_ = nullptr;
}

int32_t OnivInstanceMemory::check(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count,
                                  const OnivValueMap& attrib, bool write, const char** message) const {
    const Texts& t = write ? kWriteTexts : kReadTexts;
    if (spaceId >= spaces_.size()) return fail(message, E_unknown_memory_space_id, "Unknown memory space id.");
    const MemorySpaceInfo& s = spaces_[size_t(spaceId)].info;
    if (address < s.minAddr || address > s.maxAddr) return fail(message, E_address_out_of_range, t.range);
    if (byteWidth == 0 || (byteWidth & (byteWidth - 1)) != 0) return fail(message, E_data_size_error, t.width);
    if (address % byteWidth != 0) return fail(message, E_unaligned_access, "address must be naturally aligned");
    if (count == 0) return fail(message, E_data_size_error, t.count);
    // A read's answer is built by its delegate; a write's data is already in the request.
    if (!write && !transferFits(byteWidth, count))
        return fail(message, E_data_size_error, "byteWidth * count does not fit in 64 bits");
    return checkAttributes(s, attrib, t.name, t.value, message);
}

int32_t OnivInstanceMemory::read(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count,
                                 const OnivValueMap& attrib, MemoryReadResult& out, const char** message) {
    if (const int32_t rc = check(spaceId, address, byteWidth, count, attrib, false, message)) return rc;
    const Space& s = spaces_[size_t(spaceId)];
    int32_t rc;
    try {
        rc = s.read ? s.read(s.info, address, byteWidth, count, attrib, out) : int32_t(E_not_implemented);
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        out = MemoryReadResult();
        return fail(message, E_data_size_error, kNoRoom);
    }
    return rc ? fail(message, rc, "Failed to read memory") : int32_t(E_ok);
}

int32_t OnivInstanceMemory::write(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count,
                                  const OnivValueMap& attrib, const std::vector<uint64_t>& data,
                                  MemoryWriteResult& out, const char** message) {
    int32_t rc = check(spaceId, address, byteWidth, count, attrib, true, message);
    if (!rc && !dataCovers(byteWidth, count, data.size()))
        rc = fail(message, E_data_size_error, "data must hold floor((byteWidth * count + 7) / 8) words");
    if (!rc) {
        const Space& s = spaces_[size_t(spaceId)];
        rc = s.write ? s.write(s.info, address, byteWidth, count, attrib, data, out) : int32_t(E_not_implemented);
        if (rc) fail(message, rc, "Failed to write memory");
    }
    if (instance_) instance_->notifyStateChanged();
    return rc;
}

void OnivInstanceMemory::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceMemory::handleGetMemorySpaces(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const Space& s : spaces_) {
        writeMemorySpaceInfo(out, s.info);
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

// memory_read and memory_write read their arguments and check each as they go: an error
// names the first argument that is wrong, whatever follows it. False: refused and answered.
bool OnivInstanceMemory::readAccess(OnivReceivedRequest& request, bool write, Access& a) {
    request.getMandatoryArgU64(kSpaceId, a.spaceId);
    if (a.spaceId >= spaces_.size())
        throw OnivErrorExceptionCString(E_unknown_memory_space_id, "Unknown memory space id.");
    int32_t rc = E_ok;
    request.getMandatoryArgU64(kAddress, a.address);
    if (!(rc = check(a.spaceId, a.address, 1, 1, a.attrib, write, &a.message))) {
        request.getMandatoryArgU64(kByteWidth, a.byteWidth);
        if (!(rc = check(a.spaceId, a.address, a.byteWidth, 1, a.attrib, write, &a.message))) {
            request.getMandatoryArgU64(kCount, a.count);
            // A count of 0 is refused before attrib is read.
            if (!(rc = check(a.spaceId, a.address, a.byteWidth, a.count, a.attrib, write, &a.message))) {
                request.getOptionalArgValueMap(kAttrib, a.attrib);
                rc = check(a.spaceId, a.address, a.byteWidth, a.count, a.attrib, write, &a.message);
            }
        }
    }
    if (rc) answer(request, request.setErrorResponse(rc, a.message, std::string()));
    return rc == E_ok;
}

void OnivInstanceMemory::handleRead(OnivReceivedRequest& request) {
    Access a;
    if (!readAccess(request, false, a)) return;
    // Debuggers poll memory: the result lists of the last read are reused.
    Scratch<MemoryReadResult>::Use use(scratch_);
    MemoryReadResult& result = *use;
    result.data.clear();
    result.error.clear();
    if (const int32_t rc = read(a.spaceId, a.address, a.byteWidth, a.count, a.attrib, result, &a.message))
        return answer(request, request.setErrorResponse(rc, a.message, std::string()));
    try {
        request.responseBuffer().reserveMore(result.data.size() + result.error.size() + 16);
        OnivU64Buffer& out = request.beginResponseResult();
        U64ContainerBuilder o(out, true);
        putListMember(out, o, "data", result.data);
        if (!result.error.empty()) putListMember(out, o, "error", result.error);
        o.close();
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        result = MemoryReadResult();
        return answer(request, request.setErrorResponse(E_data_size_error, kNoRoom, std::string()));
    }
    answer(request, request.endResponse());
}

void OnivInstanceMemory::handleWrite(OnivReceivedRequest& request) {
    Access a;
    if (!readAccess(request, true, a)) return;
    std::vector<uint64_t> data;
    request.getMandatoryArgU64Array(kData, data);
    MemoryWriteResult result;
    if (const int32_t rc = write(a.spaceId, a.address, a.byteWidth, a.count, a.attrib, data, result, &a.message))
        return answer(request, request.setErrorResponse(rc, a.message, std::string()));
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    if (!result.error.empty()) putListMember(out, o, "error", result.error);
    o.close();
    answer(request, request.endResponse());
}

void OnivInstanceMemory::handleTranslateAddress(OnivReceivedRequest& request) {
    uint64_t spaceId = 0, outSpaceId = 0, address = 0;
    request.getMandatoryArgU64(kSpaceId, spaceId);
    request.getMandatoryArgU64(kOutSpaceId, outSpaceId);
    if (spaceId >= spaces_.size() || outSpaceId >= spaces_.size())
        throw OnivErrorExceptionCString(E_unknown_memory_space_id, "Unknown memory space id.");
    request.getMandatoryArgU64(kAddress, address);
    const MemorySpaceInfo& s = spaces_[size_t(spaceId)].info;
    if (address < s.minAddr || address > s.maxAddr)
        throw OnivErrorExceptionCString(E_address_out_of_range, kWriteTexts.range);
    for (const MemoryAddressTranslationInfo& t : translations_) {
        if (t.inSpaceId != spaceId || t.outSpaceId != outSpaceId) continue;
        std::vector<uint64_t> addresses;
        const int32_t rc = t.translate ? t.translate(spaceId, address, outSpaceId, addresses) : int32_t(E_not_implemented);
        if (rc) return answer(request, request.setErrorResponse(rc, "Failed to translate address", std::string()));
        OnivU64Buffer& out = request.beginResponseResult();
        U64ContainerBuilder o(out, true);
        putListMember(out, o, "address", addresses);
        o.close();
        return answer(request, request.endResponse());
    }
    throw OnivErrorExceptionCString(E_unsupported_translation, "Unsupported translation.");
}

void OnivInstanceMemory::handleGetUsefulAddressTranslations(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const MemoryAddressTranslationInfo& t : translations_) {
        U64ContainerBuilder o(out, true);
        putU64Member(out, o, "inSpaceId", t.inSpaceId);
        putU64Member(out, o, "outSpaceId", t.outSpaceId);
        putStringMember(out, o, "description", t.description);
        o.close();
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceMemory::handleGetSidebandInfo(OnivReceivedRequest& request) {
    uint64_t spaceId = 0, address = 0;
    OnivValueMap attrib;
    std::vector<std::string> fields;
    request.getMandatoryArgU64(kSpaceId, spaceId);
    request.getMandatoryArgU64(kAddress, address);
    request.getOptionalArgValueMap(kAttrib, attrib);
    request.getOptionalArgStringArray(kRequest, fields);
    if (spaceId >= spaces_.size())
        throw OnivErrorExceptionCString(E_unknown_memory_space_id, "Unknown memory space id.");
    const Space& s = spaces_[size_t(spaceId)];
    if (address < s.info.minAddr || address > s.info.maxAddr)
        throw OnivErrorExceptionCString(E_address_out_of_range, "The address is out of range");
    const char* message = nullptr;
    if (const int32_t rc = checkAttributes(s.info, attrib, "Invalid attribute.", "Invalid attribute.", &message))
        throw OnivErrorExceptionCString(rc, message);
    OnivValueMap result;
    // No delegate of the space's own: nothing to tell, which is no failure.
    const int32_t rc = s.sideband ? s.sideband(s.info, address, attrib, fields, result) : int32_t(E_ok);
    if (rc) return answer(request, request.setErrorResponse(rc, "Failed to get sideband info.", std::string()));
    OnivU64JsonWriter::putValueMap(request.beginResponseResult(), result);
    answer(request, request.endResponse());
}

} // namespace r0master
} // namespace oniv
