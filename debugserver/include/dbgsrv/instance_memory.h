// The memory add-on of an instance: its memory spaces and address translations, and the six
// memory_ functions clients read, write and translate with. The service holds no contents:
// it checks each request against the space and hands it to the space's delegates.
//
// Element packing: elements of byteWidth bytes at ascending addresses go into 64-bit words
// lowest address in the lowest bits; a transfer of count elements takes
// floor((byteWidth * count + 7) / 8) words. The service has refused, before a delegate runs, a
// read whose byteWidth * count overflows 64 bits and write data shorter than its elements; a
// delegate that cannot get the memory a read needs may throw std::bad_alloc.
#pragma once

#include "dbgsrv/event_source_info.h"
#include "dbgsrv/oniv_log.h"
#include "dbgsrv/oniv_value.h"
#include "dbgsrv/scratch.h"
#include "dbgsrv/u64_json_reader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace oniv {

class OnivReceivedRequest;
class OnivU64Buffer;


struct MemorySpaceInfo {
    uint64_t spaceId = 0;
    std::string name;
    std::string description;
    uint64_t minAddr = 0;
    uint64_t maxAddr = ~uint64_t(0);
    uint64_t canonicalMsn = ~uint64_t(0);
    std::string endianness;
    std::map<std::string, SettingInfo> attrib;
    OnivValueMap attribDefaults;
};

struct MemoryReadResult {
    std::vector<uint64_t> data;
    std::vector<uint64_t> error; // (address, code) of each element not read
};
struct MemoryWriteResult {
    std::vector<uint64_t> error; // (address, code) of each element not written
};

// Words a transfer of count elements of byteWidth bytes takes (the product already checked).
inline uint64_t memoryTransferWords(uint64_t byteWidth, uint64_t count) { return (byteWidth * count + 7) / 8; }

// Each returns a code of the error table; 0 sends the result.
using MemoryReadDelegate = std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth,
                                                 uint64_t count, const OnivValueMap& attrib, MemoryReadResult& out)>;
// `data` holds memoryTransferWords(byteWidth, count) words at least.
using MemoryWriteDelegate =
    std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, uint64_t byteWidth, uint64_t count,
                          const OnivValueMap& attrib, const std::vector<uint64_t>& data, MemoryWriteResult& out)>;
using MemoryTranslateDelegate =
    std::function<int32_t(uint64_t spaceId, uint64_t address, uint64_t outSpaceId, std::vector<uint64_t>& out)>;
using MemorySidebandDelegate =
    std::function<int32_t(const MemorySpaceInfo& space, uint64_t address, const OnivValueMap& attrib,
                          const std::vector<std::string>& request, OnivValueMap& out)>;

struct MemoryAddressTranslationInfo {
    uint64_t inSpaceId = 0;
    uint64_t outSpaceId = 0;
    std::string description;
    MemoryTranslateDelegate translate;
};

void writeMemorySpaceInfo(OnivU64Buffer& out, const MemorySpaceInfo& info);

namespace r0master {

class OnivInstance;

class OnivInstanceMemory {
public:
    explicit OnivInstanceMemory(OnivInstance* instance = nullptr);
    OnivInstanceMemory(const OnivInstanceMemory&) = delete;
    OnivInstanceMemory& operator=(const OnivInstanceMemory&) = delete;

    // Registers the six memory_ functions; a second attachment: OnivInternalError.
    void attachTo(OnivInstance* instance);
    const OnivLogger& logger() const { return logger_; }

    // The new space (next spaceId) with the delegates for new spaces; it stays valid.
    MemorySpaceInfo& createMemorySpace(const std::string& name);
    // The same, as the debug adapters add the spaces they describe.
    MemorySpaceInfo& addMemorySpace(const std::string& name) { return createMemorySpace(name); }
    MemoryAddressTranslationInfo& createAddressTranslation(uint64_t inSpaceId, uint64_t outSpaceId,
                                                           const std::string& description);
    void setReadDelegateForNewSpaces(MemoryReadDelegate d) { defaultRead_ = std::move(d); }
    void setWriteDelegateForNewSpaces(MemoryWriteDelegate d) { defaultWrite_ = std::move(d); }
    void setSidebandDelegateForNewSpaces(MemorySidebandDelegate d) { defaultSideband_ = std::move(d); }
    void setTranslateDelegateForNewTranslations(MemoryTranslateDelegate d) { defaultTranslate_ = std::move(d); }

    size_t spaceCount() const { return spaces_.size(); }
    const MemorySpaceInfo& space(uint64_t spaceId) const { return spaces_.at(size_t(spaceId)).info; }
    // What memory_read and memory_write do after decoding, for callers in the process (image
    // loading, benchmarks): the same checks, codes and messages; `message` gets the text.
    int32_t read(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count, const OnivValueMap& attrib,
                 MemoryReadResult& out, const char** message = nullptr);
    int32_t write(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count, const OnivValueMap& attrib,
                  const std::vector<uint64_t>& data, MemoryWriteResult& out, const char** message = nullptr);
    // Every space refuses from now on: the model behind them is going away.
    void refuseAll();

private:
    struct Space {
        MemorySpaceInfo info;
        MemoryReadDelegate read;
        MemoryWriteDelegate write;
        MemorySidebandDelegate sideband;
    };

    void handleGetMemorySpaces(OnivReceivedRequest& request);
    void handleRead(OnivReceivedRequest& request);
    void handleWrite(OnivReceivedRequest& request);
    void handleTranslateAddress(OnivReceivedRequest& request);
    void handleGetUsefulAddressTranslations(OnivReceivedRequest& request);
    void handleGetSidebandInfo(OnivReceivedRequest& request);
    struct Access {
        uint64_t spaceId = 0, address = 0, byteWidth = 0, count = 0;
        OnivValueMap attrib;
        const char* message = nullptr;
    };
    bool readAccess(OnivReceivedRequest& request, bool write, Access& access);
    void answer(OnivReceivedRequest& request, const uint64_t* response);
    // The first check that fails: its code and message; 0 when the access may go on.
    int32_t check(uint64_t spaceId, uint64_t address, uint64_t byteWidth, uint64_t count, const OnivValueMap& attrib,
                  bool write, const char** message) const;

    OnivInstance* instance_ = nullptr;
    OnivLogger logger_{""};
    Scratch<MemoryReadResult> scratch_;
    std::deque<Space> spaces_;
    std::deque<MemoryAddressTranslationInfo> translations_;
    MemoryReadDelegate defaultRead_;
    MemoryWriteDelegate defaultWrite_;
    MemoryTranslateDelegate defaultTranslate_;
    MemorySidebandDelegate defaultSideband_;
};

} // namespace r0master
} // namespace oniv
