// The python3 client of the wire (huve_wire.py, written from the protocol alone) against the
// golden table and against records the C++ side encodes.
#include "wire_samples.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace vrtapi;
using namespace wiretest;

namespace {

// Returns what the command writes to standard output, read until end of file. A failed popen gives
// an empty string and the exit status is dropped, so callers can judge a run only by its text;
// they append 2>&1 so that a Python traceback shows up in it.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The version goes to the peer as bare hex digits, so 0x70000 is passed as 70000, and the record
// as one hex argument.
std::string peerDecode(const char* kind, uint32_t version, const std::vector<uint8_t>& bytes) {
    // A 32-bit value takes at most eight hex digits and the NUL.
    char v[16];
    std::snprintf(v, sizeof v, "%x", version);
    return run("timeout 20 python3 " VP_HUVE_PEER " decode " + std::string(kind) + " " + v + " " + hex(bytes) +
               " 2>&1");
}

TEST(HuvePythonPeer, EncodesAndDecodesTheGoldenTable) {
    const std::string out = run("timeout 20 python3 " VP_HUVE_PEER " check " VP_HUVE_GOLDEN " 2>&1");
    // The count comes from the C++ reader of the same table, so a peer that skips entries fails
    // even if it prints ok.
    EXPECT_EQ(out, "ok " + std::to_string(readGolden(VP_HUVE_GOLDEN).size()) + "\n");
}

TEST(HuvePythonPeer, DecodesWhatTheServerEncodes) {
    struct Case {
        const char* kind;
        RecordKind record;
        uint32_t version;
        // Pieces of the peer's JSON that must each occur, in any order.
        std::vector<std::string> expect;
    };
    const Case cases[] = {
        {"target_info", RecordKind::TargetInfo, 0x70000,
         {"\"instanceName\": \"top.cpu0\"", "\"systemDescription\": \"the board\"", "\"canRunInBackground\": 1",
          "\"left\": 0"}},
        {"target_info", RecordKind::TargetInfo, 0x20000, {"\"executesSoftware\": 1", "\"left\": 0"}},
        {"reg_info", RecordKind::RegInfo, 0x70000,
         {"\"symbols\": [\"OFF\", \"ON\"]", "\"count\": 2", "\"canonicalRegisterNumber\": 257", "\"left\": 0"}},
        {"reg_info", RecordKind::RegInfo, 0x20001, {"\"display\": 5", "\"left\": 0"}},
        {"bpt", RecordKind::BptRequest, 0x60000, {"\"sizeOfAddressRange\": 4", "\"conditions\": \"x>1\"", "\"left\": 0"}},
        {"reg", RecordKind::Reg, 0x50000, {"\"isUndefined\": 1", "\"offset128\": 0", "\"left\": 0"}},
    };
    for (const Case& c : cases) {
        HUVEMarshaller m;
        m.setVersion(c.version);
        // The lambda is generic because the record's C++ type depends on c.record.
        withRecord(c.record, [&](auto& rec) {
            SymbolArena arena;
            fillRecord(c.record, &rec, 1, arena);
            WireWriter w;
            putRecord(m, w, rec);
            // Both sides get c.version, since the bytes are decoded under the version they were
            // written for.
            const std::string json = peerDecode(c.kind, c.version, w.bytes());
            for (const std::string& e : c.expect) EXPECT_NE(json.find(e), std::string::npos) << c.kind << ": " << json;
            // Cut by one byte, the peer refuses it too.
            std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().end() - 1);
            // The quoted key must appear, so empty output from a peer that never ran does not pass
            // as a refusal.
            EXPECT_NE(peerDecode(c.kind, c.version, cut).find("\"error\""), std::string::npos) << c.kind;
        });
    }
}

} // namespace
