// The resource add-on of an instance: its registers and parameters in groups, each resource
// with the delegates that read and write it, and the resource_ functions that serve them to
// clients (exact ceil(bitWidth / 64)-word slots, undefined bits beside the data).
#pragma once

#include "dbgsrv/oniv_log.h"
#include "dbgsrv/scratch.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace oniv {

class OnivReceivedRequest;
class OnivU64Buffer;
struct ResourceEntry;
struct ResourceWriteValue {
    std::vector<uint64_t> data;
    std::string text;
};
using ResourceReadDelegate = std::function<int32_t(const ResourceEntry&, ResourceReadResult&)>;
using ResourceWriteDelegate = std::function<int32_t(const ResourceEntry&, const ResourceWriteValue&)>;

// A resource as clients see it, and the delegates behind it (empty: E_not_implemented).
struct ResourceEntry : ResourceInfo {
    ResourceReadDelegate read;
    ResourceWriteDelegate write;
};

struct ResourceGroup {
    std::string name;
    std::string cname;
    std::string description;
    std::vector<uint64_t> resources;
};

// The description as resource_getList sends it (members present by the rules of each field).
void writeResourceInfo(OnivU64Buffer& out, const ResourceInfo& info);
// Every entry whose parentRscId names another entry of the list gets "parent.name" and
// "parent_cname"; parents are completed first.
void computeHierarchicalNames(std::vector<ResourceInfo>& list);

// A C identifier for a name: other characters become '_', a leading digit gets one before
// it ("3D-Mode" gives "_3D_Mode").
std::string makeCName(const std::string& name);
// True for an empty prefix, the prefix itself, or a name going on from it with ".".
bool matchesHierarchicalPrefix(const std::string& name, const std::string& prefix);

namespace r0master {

class OnivInstance;

// The registry of an instance's resources and the four resource_ functions clients use.
class OnivInstanceResource {
public:
    // With an instance: attached at once.
    explicit OnivInstanceResource(OnivInstance* instance = nullptr);
    OnivInstance* instance() const { return instance_; }
    const OnivLogger& logger() const { return logger_; }
    // Registers resource_getList, resource_getListOfResourceGroups, resource_read, resource_write.
    void attachTo(OnivInstance* instance);

    // Opens a group, or makes the existing one of that name current again (its description
    // and cname stay); the subRscId counter starts at `startSubRscId` (all ones: none).
    void beginResourceGroup(const std::string& name, const std::string& description,
                            uint64_t startSubRscId = ~uint64_t(0), const std::string& cname = std::string());
    // The new entry, valid until the next is added. No group: OnivInternalError, the entry
    // listed all the same, in no group.
    ResourceEntry& addResource(const std::string& type, const std::string& name, const std::string& description);
    ResourceEntry* getResourceEntry(uint64_t rscId) {
        return rscId < resources_.size() ? &resources_[rscId] : nullptr;
    }
    ResourceEntry* getResourceInfo(uint64_t rscId) { return getResourceEntry(rscId); }
    void setTag(uint64_t rscId, const std::string& tag);

    const std::vector<ResourceGroup>& groups() const { return groups_; }
    const std::vector<ResourceEntry>& resources() const { return resources_; }
    const ResourceEntry* findResource(const std::string& group, const std::string& name) const;
    // One resource through its delegates: E_internal_error for an unknown id.
    int32_t read(uint64_t rscId, ResourceReadResult& out) const;
    int32_t write(uint64_t rscId, const ResourceWriteValue& value) const;
    // Every delegate refuses from now on: the code behind them is going away.
    void refuseAll();

private:
    void handleGetList(OnivReceivedRequest& request);
    void handleGetGroups(OnivReceivedRequest& request);
    void handleRead(OnivReceivedRequest& request);
    // Reads every id in turn into `result` and writes the answer, without sending it.
    void readInto(OnivReceivedRequest& request, const std::vector<uint64_t>& ids, ResourceReadResult& result);
    void handleWrite(OnivReceivedRequest& request);
    void answer(OnivReceivedRequest& request, const uint64_t* response);

    struct ReadLists {
        std::vector<uint64_t> ids;
        ResourceReadResult result;
    };
    Scratch<ReadLists> scratch_;
    OnivInstance* instance_ = nullptr;
    OnivLogger logger_{"unattached OnivInstanceResource"};
    std::vector<ResourceGroup> groups_;
    std::map<std::string, size_t> groupIndex_;
    size_t current_ = ~size_t(0);
    uint64_t nextSubRscId_ = ~uint64_t(0);
    std::vector<ResourceEntry> resources_;
};

} // namespace r0master
} // namespace oniv
