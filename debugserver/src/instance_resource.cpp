#include "dbgsrv/instance_resource.h"

#include "dbgsrv/oniv_error.h"

#include <cctype>

namespace oniv {

std::string makeCName(const std::string& name) {
    std::string out;
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) out = "_";
    for (char c : name) out += std::isalnum(static_cast<unsigned char>(c)) || c == '_' ? c : '_';
    return out;
}

namespace r0master {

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

ResourceDescription& OnivInstanceResource::addResource(const std::string& type, const std::string& name,
                                                       const std::string& description) {
    ResourceDescription r;
    r.rscId = resources_.size();
    r.type = type;
    r.name = name;
    r.cname = makeCName(name);
    r.description = description;
    r.subRscId = nextSubRscId_;
    if (nextSubRscId_ != ~uint64_t(0)) ++nextSubRscId_;
    resources_.push_back(std::move(r));
    if (current_ == ~size_t(0))
        throw OnivInternalError("Please call OnivInstanceResource::beginResourceGroup() before calling addResource(). "
                                "All resources must be in (at least one) resource group.");
    groups_[current_].resources.push_back(resources_.back().rscId);
    return resources_.back();
}

void OnivInstanceResource::setTag(uint64_t rscId, const std::string& tag) {
    if (ResourceDescription* r = getResourceInfo(rscId)) r->tags[tag] = OnivValue::b(true);
}

const ResourceDescription* OnivInstanceResource::findResource(const std::string& group, const std::string& name) const {
    auto it = groupIndex_.find(group);
    if (it == groupIndex_.end()) return nullptr;
    for (uint64_t id : groups_[it->second].resources)
        if (resources_[id].name == name) return &resources_[id];
    return nullptr;
}

int32_t OnivInstanceResource::read(uint64_t rscId, ResourceReadResult& out) const {
    if (rscId >= resources_.size()) return E_internal_error;
    const ResourceDescription& r = resources_[rscId];
    return r.read ? r.read(r, out) : int32_t(E_not_implemented);
}

int32_t OnivInstanceResource::write(uint64_t rscId, const ResourceWriteValue& value) const {
    if (rscId >= resources_.size()) return E_internal_error;
    const ResourceDescription& r = resources_[rscId];
    return r.write ? r.write(r, value) : int32_t(E_not_implemented);
}

void OnivInstanceResource::refuseAll() {
    for (ResourceDescription& r : resources_) {
        r.read = [](const ResourceDescription&, ResourceReadResult&) { return int32_t(E_error_reading_resource); };
        r.write = [](const ResourceDescription&, const ResourceWriteValue&) {
            return int32_t(E_error_writing_resource);
        };
    }
}

} // namespace r0master
} // namespace oniv
