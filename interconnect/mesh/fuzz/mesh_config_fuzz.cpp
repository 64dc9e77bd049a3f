// Fuzzes the mesh file readers and the port-mask parser. Byte 0 picks the reader: 0 the JSON
// form, 1 the YAML-like form, 2 the '=' form; the rest is the text. A refused text must come
// with a message (the '=' form only has to survive); an accepted one with sorted records,
// ports below 2 and dense ids per kind. An accepted JSON-form text gives the same records,
// places and counts as the same text with one more member at its end, which only the tree read
// takes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "hln310/config.h"
#include "hln310/config_readers.h"
#include "hln310/port_mask.h"

using namespace HLN310Interconnect;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    PortMask256 m;
    if (m.parseHex(text, data[0]) && data[0] && !m.shiftedRight(data[0]).isZero())
        std::abort(); // bits above the width survived
    PortMask128 h;
    h.parseHex(text, data[0]);
    std::ostringstream sink;
    m.print(sink);
    switch (data[0] % 3) {
    case 2: {
        NonStandardJSONStringReader r(text);
        mfw::JSONValue v;
        r.readDocument(v);
        return 0;
    }
    default: break;
    }
    hln310_configuration cfg;
    std::unique_ptr<ConfigParserBase> reader = hln_base_config::makeConfigParser(data[0] % 3 == 0);
    std::ostringstream err;
    if (!reader->parseText(cfg, "fuzz.cfg", text, err)) {
        if (err.str().empty())
            std::abort();
        return 0;
    }
    uint32_t next[kNodeTypeCount] = {};
    const PlacementRecord* prev = nullptr;
    for (const PlacementRecord& r : reader->records) {
        if (r.port >= 2 || r.type >= kNodeTypeCount || r.logicalId != next[r.type]++)
            std::abort();
        if (prev && (prev->y > r.y || (prev->y == r.y && (prev->x > r.x || (prev->x == r.x && prev->port > r.port)))))
            std::abort();
        prev = &r;
    }
    if (data[0] % 3 == 0) {
        const std::size_t close = text.find_last_not_of(" \t\r\n");
        if (close != std::string::npos && text[close] == '}') {
            hln310_configuration cfg2;
            ConfigParser tree;
            std::ostringstream err2;
            if (tree.parseText(cfg2, "fuzz.cfg", text.substr(0, close) + ",\"~\": 0}", err2)) {
                const auto same = [](const PlacementRecord& a, const PlacementRecord& b) {
                    return a.type == b.type && a.x == b.x && a.y == b.y && a.port == b.port &&
                           a.logicalId == b.logicalId && a.externalSam == b.externalSam;
                };
                if (tree.records.size() != reader->records.size() ||
                    !std::equal(tree.records.begin(), tree.records.end(), reader->records.begin(), same) ||
                    cfg.meshRows() != cfg2.meshRows() || cfg.meshColumns() != cfg2.meshColumns() ||
                    cfg.rnfCount() != cfg2.rnfCount() || cfg.hnfCount() != cfg2.hnfCount() ||
                    cfg.snfCount() != cfg2.snfCount() || cfg.hniClassCount() != cfg2.hniClassCount() ||
                    cfg.sbsxCount() != cfg2.sbsxCount())
                    std::abort(); // the read as it comes differs from the tree's
            }
        }
    }
    for (const PlacementRecord& r : reader->records)
        cfg.placeNode(r.x, r.y, r.port, r.type, r.logicalId, r.externalSam != 0, err);
    return 0;
}
