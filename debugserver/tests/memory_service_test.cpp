// The memory add-on through a debugger's calls: the checks of every function in their order
// with their messages, reads of any size and short write data, attributes by type, translations,
// sideband information, the listing's encoding and the delegates' codes.
#include "dbgsrv/instance_memory.h"

#include "service_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

namespace {

// Space 0 "RAM" [0x100, 0x1FF] over 256 bytes, with attributes; space 1 bare, all defaults.
struct Memory {
    explicit Memory(OnivConnectionInterface* c) : target(c), memory(target.services().memory()) {
        memory.setReadDelegateForNewSpaces([this](const MemorySpaceInfo& s, uint64_t a, uint64_t w, uint64_t n,
                                                  const OnivValueMap& attrib, MemoryReadResult& out) {
            calls.push_back("read " + std::to_string(s.spaceId) + " " + std::to_string(a) + " " + std::to_string(w) +
                            "x" + std::to_string(n) + " attribs " + std::to_string(attrib.size()));
            out.data.assign(size_t(memoryTransferWords(w, n)), 0);
            for (uint64_t i = 0; i < w * n; ++i) {
                const uint64_t at = a + i - 0x100;
                if (at < bytes.size()) out.data[i / 8] |= uint64_t(bytes[at]) << (8 * (i % 8));
                else if (i % w == 0) out.error.insert(out.error.end(), {a + i, uint64_t(E_address_out_of_range)});
            }
            return readCode;
        });
        memory.setWriteDelegateForNewSpaces([this](const MemorySpaceInfo&, uint64_t a, uint64_t w, uint64_t n,
                                                   const OnivValueMap&, const std::vector<uint64_t>& data,
                                                   MemoryWriteResult&) {
            for (uint64_t i = 0; i < w * n; ++i) bytes.at(a + i - 0x100) = uint8_t(data[i / 8] >> (8 * (i % 8)));
            return writeCode;
        });
        MemorySpaceInfo& ram = memory.createMemorySpace("RAM");
        ram.description = "Main memory";
        ram.minAddr = 0x100;
        ram.maxAddr = 0x1FF;
        ram.endianness = "little";
        ram.attrib["secure"].type = "Boolean";
        ram.attrib["secure"].description = "Secure access";
        ram.attrib["level"].type = "NumberS64";
        ram.attribDefaults["secure"] = OnivValue::b(false);
        memory.setReadDelegateForNewSpaces(nullptr);
        memory.setWriteDelegateForNewSpaces(nullptr);
        memory.createMemorySpace("Bare");
    }
    Target target;
    OnivInstanceMemory& memory;
    std::vector<uint8_t> bytes = std::vector<uint8_t>(256, 0);
    std::vector<std::string> calls;
    int32_t readCode = E_ok, writeCode = E_ok;
};

} // namespace

TEST(OnivInstanceMemory, ListingAndFunctionDescriptions) {
    OnivGlobalInstance gi;
    {
        Target empty(&gi, "component.empty");
        empty.services().memory();
        Client d(&gi, empty);
        EXPECT_EQ(d.call("memory_getMemorySpaces", "{instId:T}"), "[]");
    }
    Memory m(&gi);
    Client d(&gi, m.target);
    EXPECT_EQ(d.call("memory_getMemorySpaces", "{instId:T}"),
              "[{\"spaceId\":0,\"name\":\"RAM\",\"description\":\"Main memory\",\"minAddr\":256,\"maxAddr\":511,"
              "\"endianness\":\"little\",\"attrib\":{\"level\":{\"type\":\"NumberS64\"},\"secure\":{\"type\":\"Boolean\","
              "\"description\":\"Secure access\"}},\"attribDefaults\":{\"secure\":false}},{\"spaceId\":1,\"name\":\"Bare\"}]");
    EXPECT_EQ(d.call("memory_getUsefulAddressTranslations", "{instId:T}"), "[]");
    for (const char* f : {"memory_getMemorySpaces", "memory_read", "memory_write", "memory_translateAddress",
                          "memory_getUsefulAddressTranslations", "memory_getSidebandInfo"})
        expectFunctionInfo(d, f);
}

TEST(OnivInstanceMemory, ReadAndWriteCheckTheirArgumentsInOrder) {
    OnivGlobalInstance gi;
    Memory m(&gi);
    Client d(&gi, m.target);
    m.bytes[0] = 0x11;
    m.bytes[1] = 0x22;
    m.bytes[0xFF] = 0x99;
    const std::string big = std::to_string((16 << 20) / 8 + 1);
    runCases(d, {
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:2,count:1}", E_ok, "{\"data\":[8721]}"},
        // Only the first element is compared with maxAddr: the rest are the delegate's.
        {"memory_read", "{instId:T,spaceId:0,address:511,byteWidth:1,count:2}", E_ok,
         "{\"data\":[153],\"error\":[512,57619]}"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:16,count:1,attrib:{secure:true,level:-2}}", E_ok,
         "{\"data\":[8721,0]}"},
        {"memory_read", "{instId:T,spaceId:2,count:1}", E_unknown_memory_space_id, "Unknown memory space id."},
        {"memory_read", "{instId:T,spaceId:0,address:255,byteWidth:3}", E_address_out_of_range,
         "address must be within [minAddr...maxAddr]"},
        {"memory_read", "{instId:T,spaceId:0,address:512,byteWidth:1,count:1}", E_address_out_of_range,
         "address must be within [minAddr...maxAddr]"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:3}", E_data_size_error, "byteWidth must be power of 2"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:0}", E_data_size_error, "byteWidth must be power of 2"},
        {"memory_read", "{instId:T,spaceId:0,address:258,byteWidth:4}", E_unaligned_access,
         "address must be naturally aligned"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:4,count:0}", E_data_size_error, "Count must be non-zero"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:8,count:2305843009213693952}", E_data_size_error,
         "byteWidth * count does not fit in 64 bits"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:4611686018427387904,count:4}", E_unaligned_access,
         "address must be naturally aligned"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:1,count:4,attrib:{nope:1}}",
         E_unsupported_attribute_name, "Unsupported attribute name."},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:1,count:4,attrib:{level:5}}",
         E_unsupported_attribute_value, "Unsupported attribute value."},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:1,count:4,attrib:{secure:null}}",
         E_unsupported_attribute_value, "Unsupported attribute value."},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:1}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"count\"}"},
        {"memory_read", "{instId:T,spaceId:1,address:0,byteWidth:1,count:1}", E_not_implemented, "Failed to read memory"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:4,count:1,data:[3735928559]}", E_ok, "{}"},
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:4,count:1}", E_ok, "{\"data\":[3735928559]}"},
        {"memory_write", "{instId:T,spaceId:0,address:1,byteWidth:4,count:1,data:[0]}", E_address_out_of_range,
         "address should be within [minAddr...maxAddr]"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:6,count:1,data:[0]}", E_data_size_error,
         "byteWidth should be power of 2"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:4,count:0,data:[0]}", E_data_size_error,
         "Count should be non-zero"},
        // Data shorter than the elements it stands for never reaches the delegate.
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:4,count:3,data:[1]}", E_data_size_error,
         "data must hold floor((byteWidth * count + 7) / 8) words"},
        // A write's size is that of its data: no cap, and a product past 64 bits is never covered.
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:8,count:" + big + ",data:[1]}", E_data_size_error,
         "data must hold floor((byteWidth * count + 7) / 8) words"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:8,count:2305843009213693953,data:[1]}",
         E_data_size_error, "data must hold floor((byteWidth * count + 7) / 8) words"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:4,count:3}", E_missing_mandatory_argument,
         "Missing mandatory argument., data={name:\"data\"}"},
        {"memory_write", "{instId:T,spaceId:1,address:0,byteWidth:1,count:1,data:[0]}", E_not_implemented,
         "Failed to write memory"},
    });
    m.readCode = E_error_memory_abort;
    m.writeCode = E_io_error;
    runCases(d, {
        {"memory_read", "{instId:T,spaceId:0,address:256,byteWidth:1,count:1}", E_error_memory_abort,
         "Failed to read memory"},
        {"memory_write", "{instId:T,spaceId:0,address:256,byteWidth:1,count:1,data:[0]}", E_io_error,
         "Failed to write memory"},
    });
    EXPECT_EQ(m.calls.size(), 5u);
    EXPECT_EQ(m.calls[2], "read 0 256 16x1 attribs 2");
}

// A read is as large as its delegate can answer; memory the host cannot give is a clear error.
TEST(OnivInstanceMemory, ReadsOfAnySizeReachTheDelegate) {
    OnivGlobalInstance gi;
    Memory m(&gi);
    std::vector<uint64_t> asked;
    m.memory.setReadDelegateForNewSpaces([&asked](const MemorySpaceInfo&, uint64_t, uint64_t w, uint64_t n,
                                                  const OnivValueMap&, MemoryReadResult& out) {
        asked.push_back(w * n);
        if (w * n > (uint64_t(1) << 40)) throw std::bad_alloc(); // more than the host holds
        out.data.assign(size_t(memoryTransferWords(w, n)), 0x0101010101010101ull);
        return int32_t(E_ok);
    });
    m.memory.createMemorySpace("Wide");
    Client d(&gi, m.target);
    const uint64_t bytes = (16u << 20) + 8; // one word past 16 MiB
    std::string all = "{\"data\":[";
    for (uint64_t i = 0; i < bytes / 8; ++i) all += std::string(i ? "," : "") + "72340172838076673";
    all += "]}";
    runCases(d, {
        {"memory_read", "{instId:T,spaceId:2,address:0,byteWidth:8,count:" + std::to_string(bytes / 8) + "}", E_ok,
         all},
        {"memory_read", "{instId:T,spaceId:2,address:0,byteWidth:1,count:1099511627777}", E_data_size_error,
         "The data read does not fit in memory."},
        {"memory_read", "{instId:T,spaceId:2,address:0,byteWidth:1,count:1}", E_ok, "{\"data\":[72340172838076673]}"},
    });
    EXPECT_EQ(asked, (std::vector<uint64_t>{bytes, (uint64_t(1) << 40) + 1, 1}));
}

TEST(OnivInstanceMemory, TranslationsAndSidebandInformation) {
    OnivGlobalInstance gi;
    Memory m(&gi);
    Client d(&gi, m.target);
    MemoryAddressTranslationInfo& t = m.memory.createAddressTranslation(0, 1, "Virtual to physical");
    t.translate = [](uint64_t, uint64_t a, uint64_t, std::vector<uint64_t>& out) {
        out.push_back(a + 0x1000);
        return int32_t(E_ok);
    };
    m.memory.createAddressTranslation(1, 0, "Back");
    runCases(d, {
        {"memory_getUsefulAddressTranslations", "{instId:T}", E_ok,
         "[{\"inSpaceId\":0,\"outSpaceId\":1,\"description\":\"Virtual to physical\"},"
         "{\"inSpaceId\":1,\"outSpaceId\":0,\"description\":\"Back\"}]"},
        {"memory_translateAddress", "{instId:T,spaceId:0,outSpaceId:1,address:257}", E_ok, "{\"address\":[4353]}"},
        {"memory_translateAddress", "{instId:T,spaceId:1,outSpaceId:0,address:0}", E_not_implemented,
         "Failed to translate address"},
        {"memory_translateAddress", "{instId:T,spaceId:0,outSpaceId:0,address:256}", E_unsupported_translation,
         "Unsupported translation."},
        // The output space is checked before address is read.
        {"memory_translateAddress", "{instId:T,spaceId:0,outSpaceId:7}", E_unknown_memory_space_id,
         "Unknown memory space id."},
        {"memory_translateAddress", "{instId:T,spaceId:0,outSpaceId:1,address:0}", E_address_out_of_range,
         "address should be within [minAddr...maxAddr]"},
        {"memory_getSidebandInfo", "{instId:T,spaceId:0,address:257}", E_ok, "{}"},
        // Every argument is read first.
        {"memory_getSidebandInfo", "{instId:T,spaceId:9}", E_missing_mandatory_argument, "Missing mandatory argument., data={name:\"address\"}"},
        {"memory_getSidebandInfo", "{instId:T,spaceId:9,address:0}", E_unknown_memory_space_id, "Unknown memory space id."},
        {"memory_getSidebandInfo", "{instId:T,spaceId:0,address:0}", E_address_out_of_range, "The address is out of range"},
        {"memory_getSidebandInfo", "{instId:T,spaceId:0,address:256,attrib:{x:1}}", E_unsupported_attribute_name,
         "Invalid attribute."},
        {"memory_getSidebandInfo", "{instId:T,spaceId:0,address:256,attrib:{secure:1}}", E_unsupported_attribute_value,
         "Invalid attribute."},
        {"memory_getSidebandInfo", "{instId:T,spaceId:0,address:256,request:[1]}", E_argument_type_mismatch,
         "Expected array., data={name:\"request\"}"},
    });
    m.memory.setSidebandDelegateForNewSpaces([](const MemorySpaceInfo&, uint64_t a, const OnivValueMap&,
                                                const std::vector<std::string>& request, OnivValueMap& out) {
        for (const std::string& r : request) out[r] = OnivValue::u(a);
        return request.empty() ? int32_t(E_io_error) : int32_t(E_ok);
    });
    m.memory.createMemorySpace("Side");
    runCases(d, {
        {"memory_getSidebandInfo", "{instId:T,spaceId:2,address:5,request:['b','a']}", E_ok, "{\"a\":5,\"b\":5}"},
        {"memory_getSidebandInfo", "{instId:T,spaceId:2,address:5}", E_io_error, "Failed to get sideband info."},
    });
}
