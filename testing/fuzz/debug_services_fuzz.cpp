// Drives a model's debug-server instance with its memory, resource, table, checkpoint and image
// services the way a debugger's requests reach it, on one in-process global instance (no
// sockets). The first byte picks what the rest is:
//   0..N-1   a call of the N-th service function with the rest as its parameter text (JSON,
//            read into the word form as client requests are; "instId:T" names the target);
//   N..254   the same with the method name first, up to a newline;
//   255      the rest as words: a whole request message handed to the target's decoder.
// Only answers and refusals may come back: no crash, no over-read, no exception escaping.
//
// Under libFuzzer (scripts/fuzz.sh) this is debug_services_fuzz; built without libFuzzer it
// replays files instead: debug_services_fuzz_replay FILE-OR-DIR...
#include "dbgsrv/global_instance.h"
#include "dbgsrv/instance_checkpoint.h"
#include "dbgsrv/instance_image.h"
#include "dbgsrv/instance_memory.h"
#include "dbgsrv/instance_requests.h"
#include "dbgsrv/instance_services.h"
#include "dbgsrv/instance_table.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace oniv;
using namespace oniv::r0master;

namespace {

// The position of a name is the mode byte that selects it: 0 is memory_getMemorySpaces, 8 is
// resource_read, 20 is instance_getFunctionInfo. Reordering changes what saved inputs mean, and
// adding a name takes the next byte away from the name-first form.
const char* const kMethods[] = {
    "memory_getMemorySpaces", "memory_read", "memory_write", "memory_translateAddress",
    "memory_getUsefulAddressTranslations", "memory_getSidebandInfo", "resource_getList",
    "resource_getListOfResourceGroups", "resource_read", "resource_write", "table_getList", "table_read",
    "table_write", "checkpoint_save", "checkpoint_restore", "image_loadData", "image_loadDataPull",
    "image_loadFile", "image_getMetaInfoList", "image_clearMetaInfoList", "instance_getFunctionInfo",
};
constexpr size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

// Space 0 "RAM" [0x100, 0x1FF] with attributes, space 1 bare; registers of several widths and
// a parameter; one table of 8 rows; checkpoint and image delegates that touch no files.
struct Model {
    // The delegates capture this, so a Model must stay where it was built. They touch ram and reg
    // only when called, after both members are initialised.
    explicit Model(OnivConnectionInterface* c) : instance(c, "component.fuzz", OnivInstance::THROW_ON_ERROR) {
        OnivInstanceServices& s = instance.getServices();
        OnivInstanceMemory& m = s.memory();
        // Delegates set for new spaces apply to spaces created afterwards, so they must be in
        // place before "RAM" is created.
        m.setReadDelegateForNewSpaces([this](const MemorySpaceInfo&, uint64_t a, uint64_t w, uint64_t n,
                                             const OnivValueMap&, MemoryReadResult& out) {
            // The loop indexes data up to word (w * n - 1) / 8, so this sizing has to cover w * n
            // bytes packed eight to a word.
            out.data.assign(size_t(memoryTransferWords(w, n)), 0);
            for (uint64_t i = 0; i < w * n; ++i) {
                // Unsigned wraparound lets one comparison reject both sides: address 0xFF gives
                // 2^64 - 1, 0x1FF gives 255, the last valid byte, and 0x200 gives 256.
                const uint64_t at = a + i - 0x100;
                // Bytes are packed low end first: i = 9 lands in data[1], bits 8 to 15. An element
                // whose first byte is outside ram adds one address and code pair to error, while
                // the call itself still returns E_ok. With w = 0 the loop is empty, so i % w never
                // divides by zero.
                if (at < ram.size()) out.data[i / 8] |= uint64_t(ram[at]) << (8 * (i % 8));
                else if (i % w == 0) out.error.insert(out.error.end(), {a + i, uint64_t(E_address_out_of_range)});
            }
            return int32_t(E_ok);
        });
        m.setWriteDelegateForNewSpaces([this](const MemorySpaceInfo&, uint64_t a, uint64_t w, uint64_t n,
                                              const OnivValueMap&, const std::vector<uint64_t>& data,
                                              MemoryWriteResult& out) {
            for (uint64_t i = 0; i < w * n; ++i) {
                const uint64_t at = a + i - 0x100;
                // The same packing in reverse; at() throws if the request carries fewer words than
                // w * n bytes need, instead of reading past them.
                if (at < ram.size()) ram[at] = uint8_t(data.at(i / 8) >> (8 * (i % 8)));
                else if (i % w == 0) out.error.insert(out.error.end(), {a + i, uint64_t(E_address_out_of_range)});
            }
            return int32_t(E_ok);
        });
        m.setSidebandDelegateForNewSpaces([](const MemorySpaceInfo&, uint64_t a, const OnivValueMap&,
                                             const std::vector<std::string>& request, OnivValueMap& out) {
            for (const std::string& r : request) out[r] = OnivValue::u(a);
            return int32_t(E_ok);
        });
        MemorySpaceInfo& ramSpace = m.createMemorySpace("RAM");
        ramSpace.minAddr = 0x100;
        ramSpace.maxAddr = 0x1FF;
        ramSpace.attrib["secure"].type = "Boolean";
        ramSpace.attrib["level"].type = "NumberS64";
        // "secure" has a default and "level" has none, so requests can leave out either kind.
        ramSpace.attribDefaults["secure"] = OnivValue::b(false);
        m.setTranslateDelegateForNewTranslations(
            [](uint64_t, uint64_t address, uint64_t, std::vector<uint64_t>& out) {
                // Flipping bit 7 is its own inverse and stays within RAM: 0x100 becomes 0x180, and
                // 0x180 becomes 0x100.
                out.push_back(address ^ 0x80);
                return int32_t(E_ok);
            });
        m.createAddressTranslation(0, 1, "alias");
        // Clearing the three delegates here is what leaves "Bare" without read, write or sideband
        // handlers.
        m.setReadDelegateForNewSpaces(nullptr);
        m.setWriteDelegateForNewSpaces(nullptr);
        m.setSidebandDelegateForNewSpaces(nullptr);
        m.createMemorySpace("Bare");

        s.beginResourceGroup("Core", "registers", 10);
        // The widths sit around word boundaries: (bits + 63) / 64 gives 0, 1, 1, 2 and 3 words.
        for (uint64_t bits : {0u, 8u, 64u, 65u, 130u}) {
            ResourceEntry& r = s.resource().addResource("", "R" + std::to_string(bits), "");
            r.bitWidth = bits;
            r.read = [this](const ResourceEntry& d, ResourceReadResult& o) {
                o.data.assign(size_t((d.bitWidth + 63) / 64), reg);
                return int32_t(E_ok);
            };
            r.write = [this](const ResourceEntry&, const ResourceWriteValue& v) {
                // Only the first word is kept, and all these registers share reg, so a write to R8
                // shows up in every word read from R130. The check covers a value with no words.
                if (!v.data.empty()) reg = v.data[0];
                return int32_t(E_ok);
            };
        }
        ResourceEntry& text = s.resource().addResource("string", "S", "");
        // A string resource answers through strings rather than data, and this one has no write
        // delegate.
        text.read = [](const ResourceEntry&, ResourceReadResult& o) {
            o.strings.push_back("text");
            return int32_t(E_ok);
        };
        s.beginResourceGroup("Parameters", "", ~uint64_t(0), "params");
        s.addParameter("mode", 2, "a parameter").parameterInfo.defaultData = {1};

        OnivInstanceTable& tables = s.table();
        TableInfo& t = tables.createTable(
            "Lines",
            [](const TableInfo&, uint64_t index, uint64_t count, TableReadResult& out) {
                for (uint64_t i = 0; i < count; ++i) {
                    TableRecord r;
                    r.index = index + i;
                    // Rows are computed from their index, so nothing is stored: row 5 reads as Set
                    // 2, Valid false.
                    r.row["Set"] = OnivValue::u(r.index / 2);
                    r.row["Valid"] = OnivValue::b(r.index % 2 == 0);
                    out.data.push_back(r);
                }
                return int32_t(E_ok);
            },
            [](const TableInfo&, const std::vector<TableRecord>& records, TableWriteResult& out) {
                // Written values are dropped. A "Bad" key, which is not a declared column, yields
                // an error for that row while the call as a whole returns E_ok.
                for (const TableRecord& r : records)
                    if (r.row.count("Bad")) out.error.push_back({r.index, "Bad", E_unsupported_attribute_value});
                return int32_t(E_ok);
            });
        // The highest index, not the count: rows run from 0 to 7.
        t.maxIndex = 7;
        t.addColumn("Set", "NumberU64", 32);
        t.addColumn("Valid", "Boolean", 1);
        tables.createTable("Bare");

        OnivInstanceCheckpoint& checkpoints = s.checkpoint();
        // Fixed results cover both outcomes: save and data load succeed, restore and file load
        // fail.
        checkpoints.setCheckpointSaveDelegate([](const std::string&) { return int32_t(E_ok); });
        checkpoints.setCheckpointRestoreDelegate([](const std::string&) { return int32_t(E_io_error); });
        OnivInstanceImage& images = s.image();
        images.setLoadImageDataDelegate([](const ImageData&) { return int32_t(E_ok); });
        images.setLoadImageFileDelegate([](const std::string&) { return int32_t(E_image_format_error); });
    }
    OnivInstance instance;
    // The size must match the RAM range 0x100 to 0x1FF and the 0x100 subtracted in the delegates.
    std::vector<uint8_t> ram = std::vector<uint8_t>(256, 0);
    uint64_t reg = 0;
};

// Everything is rebuilt for each input, so a failure reproduces from that input alone. The global
// instance is declared first and so destroyed last, after the two instances that were given its
// address.
int runOne(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;
    OnivGlobalInstance gi;
    Model model(&gi);
    OnivInstance client(&gi, "client.fuzz", OnivInstance::THROW_ON_ERROR);
    // The id is known only at run time, which is why inputs write T in its place.
    const std::string target = std::to_string(model.instance.getInstId());
    if (mode == 255) {
        // Exactly the words given, in a buffer of their own size, so ASan sees any over-read.
        std::vector<uint64_t> words(size / 8);
        // Up to seven trailing bytes are dropped; with no whole word left, words[0] below would
        // not exist.
        if (words.empty()) return 0;
        std::memcpy(words.data(), data, words.size() * 8);
        // The decoder receives only a pointer, so the length in the header must fit the buffer: a
        // header claiming 4 words with 24 bytes supplied is skipped.
        if ((words[0] >> 60) != 0xE || words.size() < (words[0] & 0xFFFFFFFFFFFFull)) return 0;
        try {
            // OnivErrorException counts as a refusal; any other exception escapes and fails the
            // run.
            model.instance.decoder().onivHandleMessage(words.data());
        } catch (const OnivErrorException&) {
        }
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size), method;
    if (mode < kMethodCount) {
        method = kMethods[mode];
    } else {
        // Without a newline the whole text is the method name and the parameters are empty.
        const size_t nl = text.find('\n');
        method = text.substr(0, nl);
        text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    }
    // Searching again from the same position ends because the replacement puts a digit where T
    // stood: with id 3, "instId:T" becomes "instId:3".
    for (size_t at = text.find("instId:T"); at != std::string::npos; at = text.find("instId:T", at))
        text.replace(at, 8, "instId:" + target);
    // There is no try block here, unlike the message path, so an exception leaving call() ends the
    // run. The status and the answer are ignored.
    dbgsrv::InstanceCallRequests calls(&client);
    std::string out;
    (void)calls.call(method, text, out);
    return 0;
}

} // namespace

#ifndef VP_DEBUG_SERVICES_FUZZ_REPLAY
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return runOne(data, size); }
#else
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: debug_services_fuzz_replay FILE-OR-DIR...\n");
        return 2;
    }
    size_t runs = 0;
    auto replay = [&runs](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        runOne(bytes.data(), bytes.size());
        ++runs;
    };
    for (int i = 1; i < argc; ++i) {
        // opendir doubles as the directory test; when it fails, the argument is replayed as a
        // file.
        if (DIR* d = opendir(argv[i])) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') replay(std::string(argv[i]) + "/" + e->d_name);
            closedir(d);
        } else {
            replay(argv[i]);
        }
    }
    std::fprintf(stderr, "%zu inputs\n", runs);
    // Exit code 2 when nothing was replayed keeps an empty directory from passing as success.
    return runs ? 0 : 2;
}
#endif
