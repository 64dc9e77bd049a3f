// The resource add-on's client functions: the listing and its selection by group and id,
// exact read slots (padding, cutting, undefined bits beside the data, failures in the result),
// the write positions and their data-size refusals, hierarchical names, and the checkpoint
// add-on's two functions with their codes and host-path rule.
#include "dbgsrv/instance_checkpoint.h"
#include "dbgsrv/instance_resource.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

#include <new>

#include <cstdlib>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

namespace {

// Group "Core": W64 (64 bits, writes a word short), W65 (65 bits), Z (0 bits), S (string),
// U (64 bits with undefined bits), F (fails), N (no value); group "Other": P, a parameter.
struct Registers {
    // Ids follow the order of declaration, and the cases below use them as numbers: W64 0, W65 1,
    // Z 2, S 3, U 4, F 5, N 6, 3D-Mode 7, Late 8. A new resource must go at the end, or those
    // numbers shift. The delegates hold this, so the object must not be copied or moved.
    explicit Registers(OnivConnectionInterface* c) : target(c) {
        OnivInstanceServices& s = target.services();
        // The last argument is the first subRscId of the group; it counts up by resource, so S,
        // the fourth one, is listed with 13.
        s.beginResourceGroup("Core", "The core's registers", 10);
        auto reg = [&](const char* name, uint64_t bits, ResourceReadDelegate read, const char* type = "") {
            ResourceEntry& r = s.resource().addResource(type, name, "");
            r.bitWidth = bits;
            r.read = std::move(read);
            // Logs each write in the order it arrives, words first and then text: W65 given 4 and
            // 5 logs "W65=4,5,", S given 's' logs "S=s". The entry is made before the code is
            // returned, so F's failing write is logged as well.
            r.write = [this](const ResourceEntry& d, const ResourceWriteValue& v) {
                std::string text = d.name + "=";
                for (uint64_t w : v.data) text += std::to_string(w) + ",";
                writes.push_back(text + v.text);
                return d.name == "F" ? int32_t(E_error_writing_resource) : int32_t(E_ok);
            };
            return r.rscId;
        };
        // The slot of a 64-bit resource is one word, so of 1, 2, 3 only the 1 reaches the client.
        // The counter lets tests see how far a read call got.
        reg("W64", 64, [this](const ResourceEntry&, ResourceReadResult& o) {
            ++w64Reads;
            o.data.insert(o.data.end(), {1, 2, 3}); // one word too many: cut
            return int32_t(E_ok);
        });
        // 65 bits need two words, so the single 7 is answered as 7, 0.
        reg("W65", 65, [](const ResourceEntry&, ResourceReadResult& o) {
            o.data.push_back(7); // one word too few: padded
            return int32_t(E_ok);
        });
        // A width of 0 takes no words: a read of Z succeeds and adds nothing to the data.
        reg("Z", 0, [](const ResourceEntry&, ResourceReadResult&) { return int32_t(E_ok); });
        // String resources answer through the separate strings list and take no room in the data.
        reg("S", 0, [](const ResourceEntry&, ResourceReadResult& o) {
            o.strings.push_back("text");
            return int32_t(E_ok);
        }, "string");
        // 0xF0 marks bits 4 to 7 as undefined; clients see it as 240 in a list parallel to the
        // data.
        reg("U", 64, [](const ResourceEntry&, ResourceReadResult& o) {
            o.data.push_back(5);
            o.undefinedBits.push_back(0xF0);
            return int32_t(E_ok);
        });
        // Leaves a value and undefined bits behind and then fails. Neither may reach the client:
        // the slot is answered as 0, and no undefinedBits list appears.
        reg("F", 64, [](const ResourceEntry&, ResourceReadResult& o) {
            o.data.push_back(9);
            o.undefinedBits.push_back(1);
            return int32_t(E_error_reading_resource);
        });
        // N gets no read delegate, so a read of it gives an error pair and no data word, while a
        // write still reaches its delegate with zero words and logs "N0".
        ResourceEntry& n = s.resource().addResource("noValue", "N", "");
        n.write = [this](const ResourceEntry&, const ResourceWriteValue& v) {
            writes.push_back("N" + std::to_string(v.data.size()));
            return int32_t(E_ok);
        };
        // All ones as the first subRscId means that the group has none: the parameter below is
        // listed without that member.
        s.beginResourceGroup("Other", "", ~uint64_t(0), "other_c");
        ResourceEntry& p = s.addParameter("3D-Mode", 1, "A parameter");
        p.parameterInfo.defaultData = {1};
        p.parameterInfo.initOnly = true;
        // Naming an existing group opens it again and keeps its description. The new start number
        // does count, so Late gets subRscId 20 and joins Core's list behind 6, although its own id
        // is 8.
        s.beginResourceGroup("Core", "ignored", 20);
        s.resource().addResource("", "Late", "").bitWidth = 8;
    }
    Target target;
    std::vector<std::string> writes;
    int w64Reads = 0;
};

} // namespace

TEST(OnivInstanceResource, ListingSelectsByGroupAndId) {
    OnivGlobalInstance gi;
    Registers r(&gi);
    Client d(&gi, r.target);
    const std::string param = "{\"rscId\":7,\"name\":\"3D-Mode\",\"cname\":\"_3D_Mode\",\"description\":\"A parameter\","
                              "\"bitWidth\":1,\"parameterInfo\":{\"defaultData\":[1],\"initOnly\":true}}";
    // Group and id must both match: id 7 exists and so does Core, but 7 lies in Other, so the list
    // is empty and no error. An unknown id is reported before an unknown group, as the case with 9
    // and 'None' shows.
    runCases(d, {
        {"resource_getListOfResourceGroups", "{instId:T}", E_ok,
         "[{\"name\":\"Core\",\"cname\":\"Core\",\"description\":\"The core's registers\",\"resourceList\":[0,1,2,3,4,5,6,8]},"
         "{\"name\":\"Other\",\"cname\":\"other_c\",\"resourceList\":[7]}]"},
        {"resource_getList", "{instId:T,group:'Other'}", E_ok, "[" + param + "]"},
        {"resource_getList", "{instId:T,rscId:8}", E_ok,
         "[{\"rscId\":8,\"name\":\"Late\",\"cname\":\"Late\",\"bitWidth\":8,\"subRscId\":20}]"},
        {"resource_getList", "{instId:T,rscId:3,group:'Core'}", E_ok,
         "[{\"rscId\":3,\"name\":\"S\",\"cname\":\"S\",\"bitWidth\":0,\"type\":\"string\",\"subRscId\":13}]"},
        {"resource_getList", "{instId:T,rscId:7,group:'Core'}", E_ok, "[]"},
        {"resource_getList", "{instId:T,rscId:9,group:'Core'}", E_unknown_resource_id, "Unknown resource id."},
        {"resource_getList", "{instId:T,rscId:9,group:'None'}", E_unknown_resource_id, "Unknown resource id."},
        {"resource_getList", "{instId:T,group:'None'}", E_unknown_resource_group, "Unknown resource group."},
        {"resource_getList", "{instId:T,group:1}", E_argument_type_mismatch, "Value is not a string., data={name:\"group\"}"},
    });
    // Without a selection the parameter's entry reads exactly as it does when its group is chosen.
    EXPECT_NE(d.call("resource_getList", "{instId:T}").find(param), std::string::npos);
    for (const char* f : {"resource_getList", "resource_getListOfResourceGroups", "resource_read", "resource_write"})
        expectFunctionInfo(d, f);
}

TEST(OnivInstanceResource, ReadSlotsAreExact) {
    OnivGlobalInstance gi;
    Registers r(&gi);
    Client d(&gi, r.target);
    // For ids 0, 0, 1, 2, 3 the data is 1, 1, then 7, 0 for W65 and nothing for Z or S, whose text
    // goes to strings. A failing resource keeps its slot, filled with 0, so the words after it
    // stay in place: ids 5, 0 give 0, 1. The error list holds pairs of resource id and code, and
    // the call itself still succeeds.
    runCases(d, {
        {"resource_read", "{instId:T,rscIds:[]}", E_ok, "{\"data\":[]}"},
        {"resource_read", "{instId:T,rscIds:[0,0,1,2,3]}", E_ok, "{\"data\":[1,1,7,0],\"strings\":[\"text\"]}"},
        // Undefined bits run word for word beside the data once one resource has some.
        {"resource_read", "{instId:T,rscIds:[0,4,0]}", E_ok, "{\"data\":[1,5,1],\"undefinedBits\":[0,240,0]}"},
        {"resource_read", "{instId:T,rscIds:[5,0]}", E_ok, "{\"data\":[0,1],\"error\":[5,57657]}"},
        {"resource_read", "{instId:T,rscIds:[6]}", E_ok, "{\"data\":[],\"error\":[6,57659]}"},
        {"resource_read", "{instId:T}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"rscIds\"}"},
    });
    // Resources are read in turn up to an unknown id, which then fails the whole call.
    const int before = r.w64Reads;
    runCases(d, {{"resource_read", "{instId:T,rscIds:[0,99,0]}", E_unknown_resource_id, "Unknown resource id."}});
    // Counted against the earlier value because the cases above read W64 too. One more read means
    // the W64 after the unknown id was not reached.
    EXPECT_EQ(r.w64Reads - before, 1);
}

TEST(OnivInstanceResource, WritesTakeTheirWordsInTurn) {
    OnivGlobalInstance gi;
    Registers r(&gi);
    Client d(&gi, r.target);
    // In the first case W65 takes 4 and 5, S takes the string, N takes nothing and W64 takes 6;
    // the 99 left over is no error. A resource that refuses its write still uses up its word, so
    // with ids 5, 0 and data 1, 2 W64 gets 2.
    runCases(d, {
        {"resource_write", "{instId:T,rscIds:[1,3,6,0],data:[4,5,6,99],strings:['s']}", E_ok, "{}"},
        {"resource_write", "{instId:T,rscIds:[5,0],data:[1,2]}", E_ok, "{\"error\":[5,57658]}"},
        // A short list stops at the resource it cannot serve; what came before is written.
        {"resource_write", "{instId:T,rscIds:[0,1],data:[8,9]}", E_data_size_error,
         "Not enough data for specified resources."},
        {"resource_write", "{instId:T,rscIds:[3],data:[]}", E_data_size_error, "Not enough strings for specified resources."},
        {"resource_write", "{instId:T,rscIds:[77],data:[]}", E_unknown_resource_id, "Unknown resource id."},
        {"resource_write", "{instId:T,rscIds:[0]}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"data\"}"},
        {"resource_write", "{instId:T,rscIds:[3],data:[],strings:[1]}", E_argument_type_mismatch, "Expected array., data={name:\"strings\"}"},
    });
    // "W64=8," at the end comes from the call refused for too little data: W64 was written before
    // W65 found one word where it needs two. A refused call can therefore have changed resources
    // already.
    EXPECT_EQ(r.writes, (std::vector<std::string>{"W65=4,5,", "S=s", "N0", "W64=6,", "F=1,", "W64=2,", "W64=8,"}));
}

// However many resources one write names, each is written in turn.
TEST(OnivInstanceResource, AWriteTakesEveryResourceItNames) {
    OnivGlobalInstance gi;
    Registers r(&gi);
    Client d(&gi, r.target);
    std::string ids, data;
    // 65537 is one more than 16 bits can count, so a count or index kept in 16 bits would show
    // here.
    for (int i = 0; i < 65537; ++i) {
        ids += "0,";
        data += std::to_string(i % 10) + ",";
    }
    ids.pop_back();
    data.pop_back();
    EXPECT_EQ(d.call("resource_write", "{instId:T,rscIds:[" + ids + "],data:[" + data + "]}"), "{}");
    ASSERT_EQ(r.writes.size(), 65537u);
    // The last index is 65536, and 65536 % 10 is 6.
    EXPECT_EQ(r.writes.back(), "W64=6,");
}

// However many resources one read names, each is read in turn; memory the host cannot give for
// the answer is a clear error.
TEST(OnivInstanceResource, AReadTakesEveryResourceItNames) {
    OnivGlobalInstance gi;
    Registers r(&gi);
    // Late was declared last, so group Core is still open and this resource joins it without an
    // error.
    ResourceEntry& huge = r.target.services().resource().addResource("", "Huge", "");
    huge.bitWidth = 64;
    // Throwing stands in for a host out of memory, so the test need not use any up.
    huge.read = [](const ResourceEntry&, ResourceReadResult&) -> int32_t {
        throw std::bad_alloc(); // the host refuses the memory
    };
    Client d(&gi, r.target);
    std::string ids = "0", data = "1";
    for (int i = 1; i < 65537; ++i) {
        ids += ",0";
        data += ",1";
    }
    EXPECT_EQ(d.call("resource_read", "{instId:T,rscIds:[" + ids + "]}"), "{\"data\":[" + data + "]}");
    EXPECT_EQ(r.w64Reads, 65537);
    // The exception must end as an error of this one call. W64 was read before it, but the client
    // gets no partial data.
    EXPECT_EQ(d.call("resource_read", "{instId:T,rscIds:[0," + std::to_string(huge.rscId) + "]}", E_data_size_error),
              "The resources read do not fit in memory.");
    // The next read answers as usual: 7 and its padding word 0.
    EXPECT_EQ(d.call("resource_read", "{instId:T,rscIds:[1]}"), "{\"data\":[7,0]}");
}

// A model that declares a resource before any group gets the error, and the entry stays listed,
// in no group.
TEST(OnivInstanceResource, AResourceDeclaredOutsideAGroupIsListedInNone) {
    OnivGlobalInstance gi;
    Target t(&gi);
    Client d(&gi, t);
    OnivInstanceResource& resources = t.services().resource();
    // The entry is added before the exception leaves, so it has used up id 0 and R0 below gets 1.
    EXPECT_THROW(resources.addResource("", "Early", ""), OnivInternalError);
    resources.beginResourceGroup("Core", "");
    resources.addResource("", "R0", "").bitWidth = 8;
    // Entries by rscId: the one declared outside a group too; past the end, none.
    ASSERT_NE(resources.getResourceEntry(0), nullptr);
    EXPECT_EQ(resources.getResourceEntry(0)->name, "Early");
    EXPECT_EQ(resources.getResourceEntry(1)->name, "R0");
    EXPECT_EQ(resources.getResourceEntry(2), nullptr);
    // Both getters must return the same object, not equal copies.
    EXPECT_EQ(resources.getResourceInfo(1), resources.getResourceEntry(1));
    // A group's resourceList names only its own members, so Early, with id 0, appears in the full
    // listing alone.
    runCases(d, {
        {"resource_getList", "{instId:T}", E_ok,
         "[{\"rscId\":0,\"name\":\"Early\",\"cname\":\"Early\",\"bitWidth\":0},"
         "{\"rscId\":1,\"name\":\"R0\",\"cname\":\"R0\",\"bitWidth\":8}]"},
        {"resource_getListOfResourceGroups", "{instId:T}", E_ok,
         "[{\"name\":\"Core\",\"cname\":\"Core\",\"resourceList\":[1]}]"},
    });
}

TEST(OnivInstanceResource, HierarchicalNamesCompleteParentsFirst) {
    std::vector<ResourceInfo> list(4);
    const char* names[] = {"field", "reg", "bank", "alone"};
    // The numbers are ids: field lies in reg, reg in bank, and all ones means no parent. 42 is in
    // no entry of the list, so "alone" has to keep its name.
    const uint64_t parents[] = {1, 2, ~uint64_t(0), 42};
    for (size_t i = 0; i < 4; ++i) {
        list[i].rscId = i;
        list[i].name = names[i];
        list[i].cname = names[i];
        list[i].parentRscId = parents[i];
    }
    // Children stand before their parents here, so a single pass in list order would make
    // "reg.field" of the first entry, without "bank".
    computeHierarchicalNames(list);
    // Characters that a C identifier cannot hold become underscores, and a leading digit gets one
    // in front: "3D-Mode" gives "_3D_Mode". An empty name stays empty, and "_x9" is already valid
    // and gets no second underscore.
    for (const auto& c : std::vector<std::pair<std::string, std::string>>{
             {"3D-Mode", "_3D_Mode"}, {"", ""}, {"a.b c", "a_b_c"}, {"_x9", "_x9"}})
        EXPECT_EQ(makeCName(c.first), c.second) << c.first;
    EXPECT_EQ(list[0].name, "bank.reg.field");
    EXPECT_EQ(list[0].cname, "bank_reg_field");
    EXPECT_EQ(list[1].name, "bank.reg");
    EXPECT_EQ(list[3].name, "alone");
}

TEST(OnivInstanceCheckpoint, DelegatesCodesAndHostPaths) {
    OnivGlobalInstance gi;
    Target t(&gi);
    Client d(&gi, t);
    OnivInstanceCheckpoint& c = t.services().checkpoint();
    // Asking again must return the same add-on, otherwise a delegate set through one reference
    // would be missing from the other.
    EXPECT_EQ(&c, &t.services().checkpoint());
    // The functions exist as soon as the add-on does; without a delegate they answer
    // E_not_implemented.
    runCases(d, {
        {"checkpoint_save", "{instId:T,checkpointDir:'/tmp'}", E_not_implemented, "Failed to save checkpoint"},
        {"checkpoint_restore", "{instId:T,checkpointDir:'/tmp'}", E_not_implemented, "Failed to restore checkpoint"},
    });
    std::vector<std::string> dirs;
    // The delegate's return value becomes the code the client sees, and the list of directories
    // shows which calls got as far as the delegate.
    c.setCheckpointSaveDelegate([&](const std::string& dir) {
        dirs.push_back(dir);
        return dir.empty() ? int32_t(E_ok) : int32_t(E_io_error);
    });
    // An empty directory is handed to the delegate like any other value, and its E_ok is answered
    // as null. Setting the save delegate leaves restore without one.
    runCases(d, {
        {"checkpoint_save", "{instId:T,checkpointDir:''}", E_ok, "null"},
        {"checkpoint_save", "{instId:T,checkpointDir:'/tmp/x'}", E_io_error, "Failed to save checkpoint"},
        {"checkpoint_restore", "{instId:T,checkpointDir:'/tmp'}", E_not_implemented, "Failed to restore checkpoint"},
        {"checkpoint_save", "{instId:T}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"checkpointDir\"}"},
    });
    // With remote clients allowed, a path needs a root to lie in.
    ::setenv("ONIV_ALLOW_REMOTE_CONNECTION", "1", 1);
    ::unsetenv("ONIV_HOST_PATH_ROOT");
    // The refusal comes before the delegate runs, so this path adds no second "/tmp/x" to the list
    // checked at the end.
    EXPECT_EQ(d.call("checkpoint_save", "{instId:T,checkpointDir:'/tmp/x'}", E_error_saving_checkpoint),
              "Paths on this machine are refused while remote connections are allowed and ONIV_HOST_PATH_ROOT names no "
              "directory");
    ::setenv("ONIV_HOST_PATH_ROOT", "/tmp", 1);
    // The path is compared after ".." is resolved: it starts with /tmp but leads to /etc. No
    // restore delegate is set, yet the answer is the path error, so the path is checked first.
    EXPECT_EQ(d.call("checkpoint_restore", "{instId:T,checkpointDir:'/tmp/../etc'}", E_error_restoring_checkpoint),
              "The path lies outside ONIV_HOST_PATH_ROOT");
    // This path lies under the root, so it reaches the delegate, whose E_io_error comes back.
    EXPECT_EQ(d.call("checkpoint_save", "{instId:T,checkpointDir:'/tmp/new-dir'}", E_io_error), "Failed to save checkpoint");
    ::unsetenv("ONIV_ALLOW_REMOTE_CONNECTION");
    ::unsetenv("ONIV_HOST_PATH_ROOT");
    EXPECT_EQ(dirs, (std::vector<std::string>{"", "/tmp/x", "/tmp/new-dir"}));
    try {
        // services() has already attached this add-on, and an add-on can be attached just once,
        // even to the same instance.
        c.attachTo(&t.instance);
        ADD_FAILURE();
    } catch (const OnivInternalError& e) {
        EXPECT_EQ(e.getMessage(), "Checkpoint add-on already attached to an Oniv instance");
    }
}

// checkpoint_restore taken on the instance: the attachment fails at its second registration, and
// checkpoint_save, registered before, answers its client instead of taking the process down.
TEST(OnivInstanceCheckpoint, AFailedAttachmentLeavesSaveAnswering) {
    OnivGlobalInstance gi;
    Target t(&gi);
    // Takes the name first, so that the add-on's own registration of it is refused later.
    t.instance.decoder().registerFunction(
        "checkpoint_restore", [](OnivReceivedRequest& r) { r.setResponseVoid(); },
        R"({"description":"x","args":{},"errors":[],"retval":{"description":"","type":"Null"}})", "other");
    Client d(&gi, t);
    OnivInstanceCheckpoint c;
    // The exception leaves attachTo halfway: checkpoint_save is registered by then and is not
    // withdrawn.
    EXPECT_THROW(c.attachTo(&t.instance), OnivErrorException);
    // The add-on is still in scope here, and with no delegate set, save gives the same answer as
    // on a fully attached one.
    EXPECT_EQ(d.call("checkpoint_save", "{instId:T,checkpointDir:'/tmp'}", E_not_implemented),
              "Failed to save checkpoint");
}
