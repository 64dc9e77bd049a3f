#include "dbgsrv/instance_resource.h"

#include "dbgsrv/oniv_error.h"
#include "dbgsrv/oniv_instance.h"
#include "dbgsrv/oniv_received_request.h"
#include "dbgsrv/u64_json_writer.h"

#include <cctype>
#include <cstddef>
#include <functional>
#include <map>

namespace oniv {

std::string makeCName(const std::string& name) {
    std::string out;
    if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0]))) out = "_";
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out;
}


bool matchesHierarchicalPrefix(const std::string& name, const std::string& prefix) {
    if (prefix.empty()) return true;
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    return name.size() == prefix.size() || name[prefix.size()] == '.';
}

namespace {

constexpr U64JsonMemberKey kRscId = U64JsonMemberKey::make("rscId");
constexpr U64JsonMemberKey kRscIds = U64JsonMemberKey::make("rscIds");
constexpr U64JsonMemberKey kGroup = U64JsonMemberKey::make("group");
constexpr U64JsonMemberKey kData = U64JsonMemberKey::make("data");
constexpr U64JsonMemberKey kStrings = U64JsonMemberKey::make("strings");

#define INST_ARG R"("instId":{"description":"Opaque number uniquely identifying the target instance.","type":"NumberU64"})"
const char kGetListInfo[] = R"({"description":"Retrieves the static aspects of a resource. Debuggers usually call this function only once, after connecting to the target. If neither 'group' nor 'rscId' arguments are specified, all resources are returned.","args":{)" INST_ARG R"(,"rscId":{"description":"Only the resource with this id.","optional":true,"type":"NumberU64"},"group":{"description":"Only the resources of this group, in the group's order.","optional":true,"type":"String"}},"errors":["E_unknown_instance_id","E_unknown_resource_id","E_unknown_resource_group"],"retval":{"description":"Zero or more ResourceInfo Objects.","type":"ResourceInfo[]"}})";
const char kGetGroupsInfo[] = R"({"description":"Gets the meta information of all resource groups. Each resource group has a name, a description, and a list of ids of the resources in the group.","args":{)" INST_ARG R"(},"errors":["E_unknown_instance_id"],"retval":{"description":"Zero or more ResourceGroupInfo Objects.","type":"ResourceGroupInfo[]"}})";
const char kReadInfo[] = R"({"description":"Reads the values of a set of resources. The semantics are 'peek' rather than architectural read.","args":{)" INST_ARG R"(,"rscIds":{"description":"The resources to read, in order. May be empty; an id may repeat, and the resource is then read again.","type":"NumberU64[]"}},"errors":["E_unknown_instance_id","E_unknown_resource_id"],"retval":{"description":"Resource data, undefined bits, and errors.","type":"ResourceReadResult"}})";
const char kWriteInfo[] = R"({"description":"Writes values to a set of resources. The semantics are 'poke' rather than architectural write.","args":{)" INST_ARG R"(,"rscIds":{"description":"The resources to write, in order. May be empty; an id may repeat, and the resource is then written again.","type":"NumberU64[]"},"data":{"description":"The values of the non-string resources, encoded as ResourceReadResult.data.","type":"NumberU64[]"},"strings":{"description":"The values of the string resources, encoded as ResourceReadResult.strings. Missing when no string resource is written.","optional":true,"type":"String[]"}},"errors":["E_unknown_instance_id","E_unknown_resource_id","E_data_size_error"],"retval":{"description":"Write errors.","type":"ResourceWriteResult"}})";
#undef INST_ARG

void key(OnivU64Buffer& out, const char* name) { OnivU64JsonWriter::putString(out, name); }
void u64(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, uint64_t v) {
    key(out, name);
    OnivU64JsonWriter::putU64(out, v);
    o.count();
}
void text(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::string& v, bool always = false) {
    if (v.empty() && !always) return;
    key(out, name);
    OnivU64JsonWriter::putString(out, v);
    o.count();
}
void list(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const std::vector<uint64_t>& v,
          bool always = false) {
    if (v.empty() && !always) return;
    key(out, name);
    OnivU64JsonWriter::putU64List(out, v);
    o.count();
}
void flag(OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, bool v) {
    if (!v) return;
    key(out, name);
    OnivU64JsonWriter::putBool(out, true);
    o.count();
}

uint64_t slotWords(uint64_t bitWidth) { return bitWidth / 64 + (bitWidth % 64 != 0); }
// Numeric resources, the common case, have an empty type: no text comparison for them.
bool isStringType(const std::string& type) { return !type.empty() && type == "string"; }
bool isNoValueType(const std::string& type) { return !type.empty() && type == "noValue"; }

} // namespace

void writeResourceInfo(OnivU64Buffer& out, const ResourceInfo& r) {
    const uint64_t none = ~uint64_t(0);
    U64ContainerBuilder o(out, true);
    if (!(r.hasParameterInfo && r.rscId == none)) u64(out, o, "rscId", r.rscId);
    text(out, o, "name", r.name, true);
    text(out, o, "cname", r.cname, true);
    text(out, o, "description", r.description);
    text(out, o, "format", r.format);
    u64(out, o, "bitWidth", r.bitWidth);
    text(out, o, "type", r.type);
    if (!r.enums.empty()) {
        key(out, "enums");
        U64ContainerBuilder a(out, false);
        for (const ResourceEnumEntry& e : r.enums) {
            U64ContainerBuilder eo(out, true);
            key(out, "value");
            OnivU64JsonWriter::putValue(out, e.value);
            eo.count();
            text(out, eo, "symbol", e.symbol);
            text(out, eo, "description", e.description);
            eo.close();
            a.count();
        }
        a.close();
        o.count();
    }
    text(out, o, "rwMode", r.rwMode);
    if (r.subRscId != none) u64(out, o, "subRscId", r.subRscId);
    if (!r.tags.empty()) {
        key(out, "tags");
        OnivU64JsonWriter::putValueMap(out, r.tags);
        o.count();
    }
    if (r.parentRscId != none) u64(out, o, "parentRscId", r.parentRscId);
    if (r.hasParameterInfo) {
        const ResourceParameterInfo& p = r.parameterInfo;
        key(out, "parameterInfo");
        U64ContainerBuilder po(out, true);
        list(out, po, "defaultData", p.defaultData);
        text(out, po, "defaultString", p.defaultString);
        list(out, po, "min", p.min);
        list(out, po, "max", p.max);
        flag(out, po, "initOnly", p.initOnly);
        flag(out, po, "topology", p.topology);
        po.close();
        o.count();
    }
    if (r.hasRegisterInfo) {
        const ResourceRegisterInfo& g = r.registerInfo;
        key(out, "registerInfo");
        U64ContainerBuilder ro(out, true);
        if (g.hasCanonicalRn) u64(out, ro, "canonicalRn", g.canonicalRn);
        if (g.lsbOffset != none) u64(out, ro, "lsbOffset", g.lsbOffset);
        list(out, ro, "writeMask", g.writeMask);
        list(out, ro, "resetData", g.resetData);
        text(out, ro, "resetString", g.resetString);
        if (g.hasAddressOffset) u64(out, ro, "addressOffset", g.addressOffset);
        ro.close();
        o.count();
    }
    o.close();
}

void computeHierarchicalNames(std::vector<ResourceInfo>& resources) {
    std::map<uint64_t, size_t> byId;
    for (size_t i = 0; i < resources.size(); ++i)
        if (resources[i].rscId != ~uint64_t(0)) byId[resources[i].rscId] = i;
    std::vector<char> state(resources.size(), 0); // 0 open, 1 in progress, 2 done
    std::function<void(size_t)> complete = [&](size_t i) {
        if (state[i]) return; // done, or a cycle: left as it stands
        state[i] = 1;
        auto parent = byId.find(resources[i].parentRscId);
        if (resources[i].parentRscId != ~uint64_t(0) && parent != byId.end() && parent->second != i) {
            complete(parent->second);
            const ResourceInfo& p = resources[parent->second];
            resources[i].name = p.name + "." + resources[i].name;
            resources[i].cname = p.cname + "_" + resources[i].cname;
        }
        state[i] = 2;
    };
    for (size_t i = 0; i < resources.size(); ++i) complete(i);
}

namespace r0master {

OnivInstanceResource::OnivInstanceResource(OnivInstance* instance) {
    if (instance) attachTo(instance);
}

void OnivInstanceResource::attachTo(OnivInstance* instance) {
    instance_ = instance;
    if (!instance) return;
    logger_.name = instance->logger().name;
    OnivFunctionDecoder& d = instance->decoder();
    const char* const c = "OnivInstanceResource";
    d.registerFunction(this, "resource_getList", &OnivInstanceResource::handleGetList, kGetListInfo, c);
    d.registerFunction(this, "resource_getListOfResourceGroups", &OnivInstanceResource::handleGetGroups,
                       kGetGroupsInfo, c);
    d.registerFunction(this, "resource_read", &OnivInstanceResource::handleRead, kReadInfo, c);
    d.registerFunction(this, "resource_write", &OnivInstanceResource::handleWrite, kWriteInfo, c);
}

void OnivInstanceResource::answer(OnivReceivedRequest& request, const uint64_t* response) {
    if (!request.isNotification() && instance_) instance_->send(response);
}

void OnivInstanceResource::handleGetList(OnivReceivedRequest& request) {
    uint64_t rscId = 0;
    std::string group;
    const bool byId = request.getOptionalArgU64(kRscId, rscId);
    const bool byGroup = request.getOptionalArgString(kGroup, group);
    if (byId && rscId >= resources_.size())
        throw OnivErrorExceptionCString(E_unknown_resource_id, "Unknown resource id.");
    auto g = groupIndex_.find(group);
    if (byGroup && g == groupIndex_.end())
        throw OnivErrorExceptionCString(E_unknown_resource_group, "Unknown resource group.");
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    auto put = [&](uint64_t id) {
        if (byId && id != rscId) return;
        writeResourceInfo(out, resources_[size_t(id)]);
        a.count();
    };
    if (byGroup) {
        for (uint64_t id : groups_[g->second].resources) put(id);
    } else if (byId) {
        put(rscId);
    } else {
        for (const ResourceEntry& r : resources_) put(r.rscId);
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceResource::handleGetGroups(OnivReceivedRequest& request) {
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder a(out, false);
    for (const ResourceGroup& g : groups_) {
        U64ContainerBuilder o(out, true);
        text(out, o, "name", g.name, true);
        text(out, o, "cname", g.cname, true);
        text(out, o, "description", g.description);
        list(out, o, "resourceList", g.resources, true);
        o.close();
        a.count();
    }
    a.close();
    answer(request, request.endResponse());
}

void OnivInstanceResource::handleRead(OnivReceivedRequest& request) {
    // Debuggers poll registers: the lists of the last read are reused.
    Scratch<ReadLists>::Use use(scratch_);
    ReadLists& scratch = *use;
    std::vector<uint64_t>& ids = scratch.ids;
    request.getMandatoryArgU64Array(kRscIds, ids);
    ResourceReadResult& result = scratch.result;
    try {
        readInto(request, ids, result);
    } catch (const std::exception& e) {
        if (!isOutOfMemory(e)) throw;
        result = ResourceReadResult();
        throw OnivErrorExceptionCString(E_data_size_error, "The resources read do not fit in memory.");
    }
    answer(request, request.endResponse());
}

void OnivInstanceResource::readInto(OnivReceivedRequest& request, const std::vector<uint64_t>& ids,
                                    ResourceReadResult& result) {
    result.data.clear();
    result.strings.clear();
    result.undefinedBits.clear();
    result.error.clear();
    // The slots are known before any delegate runs: the data grows once.
    size_t words = 0;
    for (uint64_t id : ids) {
        if (id >= resources_.size()) break;
        words += size_t(slotWords(resources_[size_t(id)].bitWidth));
    }
    result.data.reserve(words);
    for (uint64_t id : ids) {
        // The resources before an unknown id are read, as a client naming them in turn sees.
        if (id >= resources_.size()) throw OnivErrorExceptionCString(E_unknown_resource_id, "Unknown resource id.");
        const ResourceEntry& r = resources_[size_t(id)];
        const size_t d = result.data.size(), s = result.strings.size(), u = result.undefinedBits.size();
        const int32_t rc = r.read ? r.read(r, result) : int32_t(E_not_implemented);
        const bool isString = isStringType(r.type);
        if (rc) {
            result.error.push_back(id);
            result.error.push_back(uint64_t(int64_t(rc)));
            if (isString) result.strings.resize(s);
            else result.data.resize(d);
            result.undefinedBits.resize(u);
        }
        if (isString) {
            result.strings.resize(s + 1);
            continue;
        }
        // The slot is exactly ceil(bitWidth / 64) words; undefined bits run beside the data.
        const size_t end = d + size_t(slotWords(r.bitWidth));
        result.data.resize(end, 0);
        if (!result.undefinedBits.empty() && result.undefinedBits.size() != end) {
            if (u == 0) result.undefinedBits.insert(result.undefinedBits.begin(), d, 0);
            result.undefinedBits.resize(end, 0);
        }
    }
    // One buffer for the whole answer.
    request.responseBuffer().reserveMore(result.data.size() + result.undefinedBits.size() + result.error.size() +
                                         4 * result.strings.size() + 32);
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    list(out, o, "data", result.data, true);
    if (!result.strings.empty()) {
        key(out, "strings");
        U64ContainerBuilder a(out, false);
        for (const std::string& t : result.strings) {
            OnivU64JsonWriter::putString(out, t);
            a.count();
        }
        a.close();
        o.count();
    }
    list(out, o, "undefinedBits", result.undefinedBits);
    list(out, o, "error", result.error);
    o.close();
}

void OnivInstanceResource::handleWrite(OnivReceivedRequest& request) {
    std::vector<uint64_t> ids, data;
    std::vector<std::string> strings;
    request.getMandatoryArgU64Array(kRscIds, ids);
    request.getMandatoryArgU64Array(kData, data);
    request.getOptionalArgStringArray(kStrings, strings);
    std::vector<uint64_t> errors;
    size_t p = 0, i = 0;
    for (uint64_t id : ids) {
        if (id >= resources_.size()) throw OnivErrorExceptionCString(E_unknown_resource_id, "Unknown resource id.");
        const ResourceEntry& r = resources_[size_t(id)];
        ResourceWriteValue value;
        const uint64_t n = slotWords(r.bitWidth);
        const bool isString = isStringType(r.type), noValue = isNoValueType(r.type);
        if (isString) {
            if (i >= strings.size())
                throw OnivErrorExceptionCString(E_data_size_error, "Not enough strings for specified resources.");
            value.text = strings[i];
        } else if (!noValue) {
            if (n > data.size() - p)
                throw OnivErrorExceptionCString(E_data_size_error, "Not enough data for specified resources.");
            value.data.assign(data.begin() + std::ptrdiff_t(p), data.begin() + std::ptrdiff_t(p + n));
        }
        const int32_t rc = r.write ? r.write(r, value) : int32_t(E_not_implemented);
        if (instance_) instance_->notifyStateChanged();
        if (rc) {
            errors.push_back(id);
            errors.push_back(uint64_t(int64_t(rc)));
        }
        if (isString) ++i;
        else if (!noValue) p += size_t(n);
    }
    OnivU64Buffer& out = request.beginResponseResult();
    U64ContainerBuilder o(out, true);
    list(out, o, "error", errors);
    o.close();
    answer(request, request.endResponse());
}

void OnivInstanceResource::beginResourceGroup(const std::string& name, const std::string& description,
                                              uint64_t startSubRscId, const std::string& cname) {
    nextSubRscId_ = startSubRscId;
    auto it = groupIndex_.find(name);
    if (it != groupIndex_.end()) {
        current_ = it->second;
        return;
    }
    groups_.push_back(ResourceGroup{name, cname.empty() ? makeCName(name) : cname, description, {}});
    current_ = groups_.size() - 1;
    groupIndex_[name] = current_;
}

ResourceEntry& OnivInstanceResource::addResource(const std::string& type, const std::string& name,
                                                       const std::string& description) {
    ResourceEntry r;
    r.rscId = resources_.size();
    r.type = type;
    r.name = name;
    r.cname = makeCName(name);
    r.description = description;
    r.subRscId = nextSubRscId_;
    if (nextSubRscId_ != ~uint64_t(0)) ++nextSubRscId_;
    resources_.push_back(std::move(r));
    // Without a group the entry stays listed, in none, and the declaring model hears of it.
    if (current_ == ~size_t(0))
        throw OnivInternalError("Please call OnivInstanceResource::beginResourceGroup() before calling addResource(). "
                                "All resources must be in (at least one) resource group.");
    groups_[current_].resources.push_back(resources_.back().rscId);
    return resources_.back();
}

void OnivInstanceResource::setTag(uint64_t rscId, const std::string& tag) {
    ResourceEntry* r = getResourceEntry(rscId);
    if (!r) throw OnivInternalError("Unknown resource id.");
    r->tags[tag] = OnivValue::b(true);
}

const ResourceEntry* OnivInstanceResource::findResource(const std::string& group, const std::string& name) const {
    auto it = groupIndex_.find(group);
    if (it == groupIndex_.end()) return nullptr;
    for (uint64_t id : groups_[it->second].resources)
        if (resources_[id].name == name) return &resources_[id];
    return nullptr;
}

int32_t OnivInstanceResource::read(uint64_t rscId, ResourceReadResult& out) const {
    if (rscId >= resources_.size()) return E_internal_error;
    const ResourceEntry& r = resources_[rscId];
    return r.read ? r.read(r, out) : int32_t(E_not_implemented);
}

int32_t OnivInstanceResource::write(uint64_t rscId, const ResourceWriteValue& value) const {
    if (rscId >= resources_.size()) return E_internal_error;
    const ResourceEntry& r = resources_[rscId];
    return r.write ? r.write(r, value) : int32_t(E_not_implemented);
}

void OnivInstanceResource::refuseAll() {
    for (ResourceEntry& r : resources_) {
        r.read = [](const ResourceEntry&, ResourceReadResult&) { return int32_t(E_error_reading_resource); };
        r.write = [](const ResourceEntry&, const ResourceWriteValue&) {
            return int32_t(E_error_writing_resource);
        };
    }
}

} // namespace r0master
} // namespace oniv
