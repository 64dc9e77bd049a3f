// Image loading through a debugger's calls: raw loads into the instance's memory, the data
// length rule, the raw-argument pair, format loads through the owner's delegates, files on
// this machine (regular files only), the list of what was loaded, and pulls from a client in
// 1 MiB chunks, from real files and from a client whose chunk sizes lie; raw writes go as
// memory_write requests to the instance itself.
#include "dbgsrv/instance_image.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

namespace {

// Space 0 "RAM" of 2 MiB + 8 bytes; writes beyond it fail per element.
struct Loader {
    explicit Loader(OnivConnectionInterface* c) : target(c), images(target.services().image()) {
        OnivInstanceMemory& m = target.services().memory();
        m.setWriteDelegateForNewSpaces([this](const MemorySpaceInfo&, uint64_t a, uint64_t, uint64_t n,
                                              const OnivValueMap&, const std::vector<uint64_t>& data,
                                              MemoryWriteResult& out) {
            for (uint64_t i = 0; i < n; ++i) {
                if (a + i >= ram.size()) out.error.insert(out.error.end(), {a + i, uint64_t(E_address_out_of_range)});
                else ram[size_t(a + i)] = uint8_t(data[i / 8] >> (8 * (i % 8)));
            }
            return int32_t(E_ok);
        });
        m.createMemorySpace("RAM");
    }
    Target target;
    OnivInstanceImage& images;
    std::vector<uint8_t> ram = std::vector<uint8_t>((2u << 20) + 8, 0);
};

std::string tempFile(const std::string& name, size_t bytes) {
    const std::string path = ::testing::TempDir() + "/image_service_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < bytes; ++i) f.put(char(i * 7 + 1));
    return path;
}

} // namespace

TEST(OnivInstanceImage, RawAndFormatLoadsAndTheirList) {
    OnivGlobalInstance gi;
    Loader l(&gi);
    Client d(&gi, l.target);
    const std::string me = std::to_string(d.client.getInstId());
    const std::string empty = tempFile("empty", 0), three = tempFile("three", 3);
    // 300 MiB that take no room: nothing to a format loader.
    const std::string large = tempFile("large", 0);
    ASSERT_EQ(::truncate(large.c_str(), off_t(300) << 20), 0);
    runCases(d, {
        {"image_loadData", "{instId:T,data:[0x0807060504030201,9],size:9,rawAddr:16,rawSpaceId:0}", E_ok, "null"},
        {"image_loadData", "{instId:T,data:[1,2],size:8,rawAddr:0,rawSpaceId:0}", E_data_size_error,
         "The length of data is always floor((size+7)/8)"},
        {"image_loadData", "{instId:T,data:[1],size:8,rawAddr:0}", E_missing_mandatory_argument,
         "Both rawAddr and rawSpaceId must be specified"},
        {"image_loadData", "{instId:T,data:[1],size:8,rawAddr:0,rawSpaceId:4}", E_unknown_memory_space_id,
         "Failed to write memory"},
        {"image_loadData", "{instId:T,data:[1],size:8,rawAddr:2097156,rawSpaceId:0}", E_data_size_error,
         "Failed to write all the data in memory"},
        {"image_loadData", "{instId:T,data:[1],size:1,path:'a.elf'}", E_not_implemented, "Failed to load image from data"},
        {"image_loadFile", "{instId:T,path:'" + empty + "',rawAddr:0,rawSpaceId:0}", E_ok, "null"},
        {"image_loadFile", "{instId:T,path:'" + three + "',rawAddr:32,rawSpaceId:0}", E_ok, "null"},
        {"image_loadFile", "{instId:T,path:'" + three + "'}", E_not_implemented,
         "Failed to load image from file '" + three + "'"},
        {"image_loadFile", "{instId:T,path:'/tmp'}", E_error_opening_file, "Failed to read file '/tmp': Not a regular file"},
        {"image_loadFile", "{instId:T,path:'/nonexistent/x',rawAddr:0,rawSpaceId:0}", E_error_opening_file,
         "Failed to read file '/nonexistent/x'"},
        {"image_loadFile", "{instId:T,path:'/nonexistent/x'}", E_not_implemented,
         "Failed to load image from file '/nonexistent/x'"},
    });
    EXPECT_EQ(std::vector<uint8_t>(l.ram.begin() + 16, l.ram.begin() + 26),
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0}));
    EXPECT_EQ(std::vector<uint8_t>(l.ram.begin() + 32, l.ram.begin() + 35), (std::vector<uint8_t>{1, 8, 15}));
    std::vector<std::string> loaded;
    l.images.setLoadImageDataDelegate([&](const ImageData& data) {
        loaded.push_back(std::to_string(data.size));
        return int32_t(E_ok);
    });
    l.images.setLoadImageFileDelegate([&](const std::string& path) {
        loaded.push_back(path);
        return int32_t(E_image_format_error);
    });
    runCases(d, {
        {"image_loadData", "{instId:T,data:[5],size:3}", E_ok, "null"},
        {"image_loadFile", "{instId:T,path:'" + three + "'}", E_image_format_error,
         "Failed to load image from file '" + three + "'"},
        {"image_loadFile", "{instId:T,path:'" + large + "'}", E_image_format_error,
         "Failed to load image from file '" + large + "'"},
        {"image_loadFile", "{instId:T,path:'/nonexistent/x'}", E_image_format_error,
         "Failed to load image from file '/nonexistent/x'"},
    });
    EXPECT_EQ(loaded, (std::vector<std::string>{"3", three, large, "/nonexistent/x"}));
    // The raw loads whose data was read (also the one whose write failed), then the format load.
    EXPECT_EQ(d.call("image_getMetaInfoList", "{instId:T}"),
              "[{\"path\":\"\",\"instanceSideFile\":false,\"instId\":" + me + ",\"rawAddr\":16,\"rawSpaceId\":0},"
              "{\"path\":\"\",\"instanceSideFile\":false,\"instId\":" + me + ",\"rawAddr\":0,\"rawSpaceId\":4},"
              "{\"path\":\"\",\"instanceSideFile\":false,\"instId\":" + me + ",\"rawAddr\":2097156,\"rawSpaceId\":0},"
              "{\"path\":\"" + empty + "\",\"instanceSideFile\":true,\"instId\":" + me + ",\"rawAddr\":0,\"rawSpaceId\":0},"
              "{\"path\":\"" + three + "\",\"instanceSideFile\":true,\"instId\":" + me + ",\"rawAddr\":32,\"rawSpaceId\":0},"
              "{\"path\":\"\",\"instanceSideFile\":false,\"instId\":" + me + "}]");
    EXPECT_EQ(d.call("image_clearMetaInfoList", "{instId:T}"), "null");
    EXPECT_EQ(d.call("image_getMetaInfoList", "{instId:T}"), "[]");
    EXPECT_NE(d.call("instance_getFunctionInfo", "{instId:T,prefix:'image_loadFile'}")
                  .find("\"description\":\"Loads an image from a file. Loading an image might cause some state to be "
                        "modified, for example the start address in the PC register, or the symbol table. The file "
                        "must be accessible under 'path' on the host that runs the target instance.\""),
              std::string::npos);
    std::remove(empty.c_str());
    std::remove(three.c_str());
    std::remove(large.c_str());
}

// A raw image is written whole, however large.
TEST(OnivInstanceImage, ARawFileOfAnySizeIsWrittenWhole) {
    OnivGlobalInstance gi;
    Loader l(&gi);
    Client d(&gi, l.target);
    uint64_t written = 0, last = 0;
    OnivInstanceMemory& m = l.target.services().memory();
    m.setWriteDelegateForNewSpaces([&](const MemorySpaceInfo&, uint64_t, uint64_t w, uint64_t n, const OnivValueMap&,
                                       const std::vector<uint64_t>& data, MemoryWriteResult&) {
        written = w * n;
        last = data.at(size_t(memoryTransferWords(w, n) - 1)) >> 56;
        return int32_t(E_ok);
    });
    m.createMemorySpace("Wide");
    const size_t size = 17u << 20;
    const std::string file = tempFile("wide", size);
    EXPECT_EQ(d.call("image_loadFile", "{instId:T,path:'" + file + "',rawAddr:0,rawSpaceId:1}"), "null");
    EXPECT_EQ(written, size);
    EXPECT_EQ(last, uint8_t((size - 1) * 7 + 1));
    std::remove(file.c_str());
    // Past 256 MiB, without taking room on the disk.
    const std::string large = tempFile("large", 0);
    ASSERT_EQ(::truncate(large.c_str(), (off_t(256) << 20) + 1), 0);
    EXPECT_EQ(d.call("image_loadFile", "{instId:T,path:'" + large + "',rawAddr:0,rawSpaceId:1}"), "null");
    EXPECT_EQ(written, (uint64_t(256) << 20) + 1);
    std::remove(large.c_str());
}

// A raw load writes through a memory_write request to the instance itself, so a model that
// serves memory_write on its own, with no memory service, takes the image.
TEST(OnivInstanceImage, ARawLoadSendsMemoryWriteToItsOwnInstance) {
    OnivGlobalInstance gi;
    Target t(&gi);
    t.services().image();
    std::vector<std::string> writes;
    std::vector<uint64_t> refused;
    t.instance.decoder().registerFunction(
        "memory_write",
        [&](OnivReceivedRequest& r) {
            uint64_t space = 0, address = 0, width = 0, count = 0;
            std::vector<uint64_t> data;
            r.getMandatoryArgU64(U64JsonMemberKey::make("spaceId"), space);
            r.getMandatoryArgU64(U64JsonMemberKey::make("address"), address);
            r.getMandatoryArgU64(U64JsonMemberKey::make("byteWidth"), width);
            r.getMandatoryArgU64(U64JsonMemberKey::make("count"), count);
            r.getMandatoryArgU64Array(U64JsonMemberKey::make("data"), data);
            std::string w = std::to_string(r.getRequestId() >> 32) + ": " + std::to_string(space) + " " +
                            std::to_string(address) + " " + std::to_string(width) + "x" + std::to_string(count);
            for (uint64_t d : data) w += " " + std::to_string(d);
            writes.push_back(w);
            OnivU64Buffer& out = r.beginResponseResult();
            U64ContainerBuilder o(out, true);
            if (!refused.empty()) {
                OnivU64JsonWriter::putString(out, "error");
                OnivU64JsonWriter::putU64List(out, refused);
                o.count();
            }
            o.close();
            t.instance.send(r.endResponse());
        },
        "{\"description\":\"\"}", "model");
    Client d(&gi, t);
    const std::string me = std::to_string(t.instance.getInstId());
    EXPECT_EQ(d.call("image_loadData", "{instId:T,data:[0x0807060504030201,9],size:9,rawAddr:16,rawSpaceId:3}"),
              "null");
    refused = {24, uint64_t(E_address_out_of_range)};
    EXPECT_EQ(d.call("image_loadData", "{instId:T,data:[5],size:1,rawAddr:24,rawSpaceId:3}", E_data_size_error),
              "Failed to write all the data in memory");
    EXPECT_EQ(writes, (std::vector<std::string>{me + ": 3 16 1x9 578437695752307201 9", me + ": 3 24 1x1 5"}));
}

TEST(OnivInstanceImage, PullsComeInChunksFromTheClient) {
    OnivGlobalInstance gi;
    Loader l(&gi);
    Client d(&gi, l.target);
    OnivInstanceImage_Callback& files = d.client.getServices().imageCallback();
    const std::string big = tempFile("big", (1u << 20) + 3);
    const uint64_t tag = files.openImageFile(big);
    ASSERT_EQ(tag, 0u);
    EXPECT_EQ(files.openImageFile("/nonexistent/x"), ~uint64_t(0));
    EXPECT_EQ(d.call("image_loadDataPull", "{instId:T,tag:0,rawAddr:8,rawSpaceId:0,path:'big'}"), "null");
    for (size_t i : {size_t(0), size_t(1) << 19, (size_t(1) << 20) + 2})
        EXPECT_EQ(l.ram[8 + i], uint8_t(i * 7 + 1)) << i;
    // The pull's last call closed the file.
    EXPECT_EQ(d.call("image_loadDataPull", "{instId:T,tag:0,rawAddr:8,rawSpaceId:0}", E_io_error),
              "Failed to pull data from the caller");
    std::remove(big.c_str());
}

TEST(OnivInstanceImage, PulledChunkSizesAreChecked) {
    OnivGlobalInstance gi;
    Loader l(&gi);
    Client d(&gi, l.target);
    std::vector<std::string> reads;
    uint64_t answerSize = 0;
    size_t answerWords = 0;
    d.client.decoder().registerFunction(
        "image_loadDataRead",
        [&](OnivReceivedRequest& r) {
            uint64_t position = 0, size = 0;
            bool end = false;
            r.getMandatoryArgU64(U64JsonMemberKey::make("position"), position);
            r.getMandatoryArgU64(U64JsonMemberKey::make("size"), size);
            r.getOptionalArgBoolOrBit(U64JsonMemberKey::make("end"), end);
            reads.push_back(std::to_string(position) + "+" + std::to_string(size) + (end ? " end" : ""));
            OnivU64Buffer& out = r.beginResponseResult();
            U64ContainerBuilder o(out, true);
            OnivU64JsonWriter::putString(out, "data");
            const bool none = end || position > 0; // the chunk after the first is empty
            OnivU64JsonWriter::putU64List(out, std::vector<uint64_t>(none ? 0 : answerWords, 0x41));
            o.count();
            OnivU64JsonWriter::putString(out, "size");
            OnivU64JsonWriter::putU64(out, none ? 0 : answerSize);
            o.count();
            o.close();
            d.client.send(r.endResponse());
        },
        "{}", "test");
    // Exactly one chunk, then none: three requests.
    answerSize = 1048576;
    answerWords = 131072;
    EXPECT_EQ(d.call("image_loadDataPull", "{instId:T,tag:5,rawAddr:0,rawSpaceId:0}"), "null");
    EXPECT_EQ(reads, (std::vector<std::string>{"0+1048576", "1048576+1048576", "0+0 end"}));
    EXPECT_EQ(l.ram[1048575], 0u);
    EXPECT_EQ(l.ram[1048568], 0x41u);
    // Sizes beyond the words sent, or beyond what was asked for, end the pull.
    for (auto lie : {std::make_pair(uint64_t(17), size_t(2)), std::make_pair(uint64_t(1048577), size_t(131073))}) {
        answerSize = lie.first;
        answerWords = lie.second;
        EXPECT_EQ(d.call("image_loadDataPull", "{instId:T,tag:5}", E_data_size_error), "Failed to pull data from the caller");
    }
    EXPECT_EQ(d.call("image_loadDataRead", "{instId:" + std::to_string(d.client.getInstId()) + ",tag:1,position:0,size:1,end:2}",
                     E_argument_type_mismatch),
              "Cannot convert value to bool., data={name:\"end\"}");
}

// A client whose answer lacks "data" or "size", or gives them the wrong type, fails the pull
// with the reader's own error, as the decoder reports it; nothing is listed.
TEST(OnivInstanceImage, PullResultsThatDoNotReadFailWithTheReadersError) {
    OnivGlobalInstance gi;
    Loader l(&gi);
    Client d(&gi, l.target);
    std::function<void(OnivU64Buffer&, U64ContainerBuilder&)> members;
    d.client.decoder().registerFunction(
        "image_loadDataRead",
        [&](OnivReceivedRequest& r) {
            OnivU64Buffer& out = r.beginResponseResult();
            U64ContainerBuilder o(out, true);
            members(out, o);
            o.close();
            d.client.send(r.endResponse());
        },
        "{}", "test");
    auto put = [](OnivU64Buffer& out, U64ContainerBuilder& o, const char* name, const OnivValue& v) {
        OnivU64JsonWriter::putString(out, name);
        OnivU64JsonWriter::putValue(out, v);
        o.count();
    };
    struct Answer {
        std::function<void(OnivU64Buffer&, U64ContainerBuilder&)> members;
        int32_t code;
        std::string text;
    };
    const std::vector<Answer> answers{
        {[&](OnivU64Buffer& out, U64ContainerBuilder& o) { put(out, o, "size", OnivValue::u(0)); }, E_unknown_member,
         "Unknown object member., data={name:\"data\"}"},
        {[&](OnivU64Buffer& out, U64ContainerBuilder& o) {
             OnivU64JsonWriter::putString(out, "data");
             OnivU64JsonWriter::putU64List(out, {});
             o.count();
         },
         E_unknown_member, "Unknown object member., data={name:\"size\"}"},
        {[&](OnivU64Buffer& out, U64ContainerBuilder& o) {
             put(out, o, "data", OnivValue::str("x"));
             put(out, o, "size", OnivValue::u(0));
         },
         E_type_mismatch, "Expected an array of uint64_t"},
    };
    for (const Answer& a : answers) {
        members = a.members;
        const std::string text = d.call("image_loadDataPull", "{instId:T,tag:0}", a.code);
        EXPECT_EQ(text.rfind(a.text, 0), 0u) << text;
    }
    EXPECT_EQ(d.call("image_getMetaInfoList", "{instId:T}"), "[]");
}

// "end" closes the file even when the call fails: a refused seek or size ends the stream too.
TEST(OnivInstanceImage, LastReadClosesItsFileWhenItFails) {
    OnivGlobalInstance gi;
    Target client(&gi, "client.files");
    OnivInstanceImage_Callback& files = client.services().imageCallback();
    Client d(&gi, client);
    const std::string path = tempFile("end", 16);
    const std::pair<const char*, int32_t> failing[] = {{"position:0x8000000000000000,size:5", E_io_error},
                                                       {"position:0,size:0x2000000", E_data_size_error}};
    for (const auto& f : failing) {
        const uint64_t tag = files.openImageFile(path);
        const std::string t = "{instId:T,tag:" + std::to_string(tag) + ",";
        EXPECT_EQ(d.call("image_loadDataRead", t + "position:0,size:2}"), "{\"data\":[2049],\"size\":2}");
        EXPECT_EQ(d.call("image_loadDataRead", t + f.first + ",end:true}", f.second), "Failed to read data") << f.first;
        EXPECT_EQ(d.call("image_loadDataRead", t + "position:0,size:2}", E_io_error), "Failed to read data") << f.first;
    }
    std::remove(path.c_str());
}
