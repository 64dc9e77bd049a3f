// The mesh file's two readers. Messages keep the product's texts and end with the file, the
// line and the column they concern, 1-based.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string_view>

#include "hln310/config.h"
#include "hln310/config_readers.h"
#include "mfw/json.h"

namespace HLN310Interconnect {

namespace {

// 2048 records. The size is tested before a record is added, so record 2048 still goes in and the
// next one is refused.
constexpr std::size_t kMaxRecords = 256 * 2 * 4; // every port of every crosspoint full

} // namespace

// Starts with the "at" itself, so the message before it must already have ended its own line.
void ConfigParserBase::location(std::ostream& err, const std::string& path, uint32_t line, uint32_t column) {
    err << "at " << path << " line " << line << " column " << column << std::endl;
}

namespace {

void locate(std::ostream& err, const std::string& path, TextPosition at) {
    ConfigParserBase::location(err, path, at.line, at.column);
}

// The six characters of isspace in the C locale, whatever locale is set. Bytes above 0x7f fail
// whether char is signed or not: as negatives they are below '\t', otherwise above '\r'.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Offset of the first c in s, or s.size(); names and lists are short, so no library call.
std::size_t indexOf(std::string_view s, char c) {
    std::size_t i = 0;
    while (i != s.size() && s[i] != c)
        ++i;
    return i;
}

// A dotted-name side: blanks around an optionally signed run of digits.
bool dottedSide(std::string_view s, uint32_t& out) {
    // " 7 " and "+7" both give 7. An empty side, "-", "- 1", "1 2" and "4294967296" are refused,
    // and out is then left as it was.
    std::size_t b = 0, e = s.size();
    while (b != e && isBlank(s[b]))
        ++b;
    if (b == e)
        return false;
    // Needs no lower bound: s[b] is known not to be blank, so the walk back stops there at the
    // latest.
    while (isBlank(s[e - 1]))
        --e;
    // A sign is taken as a stream's unsigned extraction takes it: a minus wraps.
    const bool minus = s[b] == '-';
    if (minus || s[b] == '+')
        ++b;
    if (b == e)
        return false;
    uint64_t v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        // v is at most 0xFFFFFFFF before each step, since the test below leaves otherwise. The
        // product and the digit therefore fit 64 bits however many digits follow.
        v = v * 10 + uint64_t(s[i] - '0');
        if (v > 0xFFFFFFFFu)
            return false;
    }
    // "-1" becomes 4294967295 and "-0" stays 0. The subtraction is unsigned, where wrapping is
    // defined.
    out = minus ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
    return true;
}

// The member of that name, or a null value when there is none: what operator[] would give,
// without adding the member.
const mfw::JSONValue& field(const mfw::JSONValue& object, const std::string& name) {
    // Static because a reference goes back to the caller, who may look up a further member in it;
    // a local null would be gone by then.
    static const mfw::JSONValue none;
    const mfw::JSONValue* v = object.findMember(name);
    return v ? *v : none;
}

// Lasting std::string objects rather than literals: the parsers point member at some of them and
// read through that pointer when a message is due.
const std::string kSpec = "spec", kSize = "size", kX = "x", kY = "y", kNodes = "nodes", kPosition = "position",
                  kPort = "port", kDevice = "device", kCal = "cal", kName = "name", kId = "id", kMtsx = "MTSX",
                  kRowSize = "mesh_row_size", kColumnSize = "mesh_column_size", kPlacement = "mesh_placement";

// "p<k>", the k-th device port's member.
const std::string& portMember(uint32_t k, std::string& scratch) {
    // Ports p0 to p7 build no string. From p8 on the name lives in scratch, and the returned
    // reference holds only until scratch is written again, so a caller deals with one port at a
    // time.
    static const std::string names[] = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7"};
    if (k < sizeof names / sizeof names[0])
        return names[k];
    scratch = "p" + std::to_string(k);
    return scratch;
}

// Refuses when another record would pass the cap.
bool roomForRecord(const std::vector<PlacementRecord>& records, const config_interface& config,
                   const std::string& path, std::ostream& err) {
    // To be asked before a record is added. On refusal only the reason is written here; adding the
    // place is left to the caller.
    if (records.size() < kMaxRecords)
        return true;
    err << config.productName() << " configuration error: In " << path << ": more than " << kMaxRecords
        << " devices placed" << std::endl;
    return false;
}

} // namespace

namespace {

// A name of 3 to 8 characters as one word, its length in the top byte when shorter than 8.
constexpr uint64_t packName(const char* s, std::size_t n) {
    // The first character goes in the lowest byte: "RNF" gives 0x0300000000464E52, the 3 being its
    // length. Without the length, a short name and the same name followed by zero bytes would pack
    // alike. More than 8 characters would shift past the word, so the length has to be checked
    // first.
    uint64_t v = n < 8 ? uint64_t(n) << 56 : 0;
    for (std::size_t i = 0; i < n; ++i)
        v |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

// One known name with its node type. The flag is only the table's side of the answer;
// externalSamOf also asks the configuration.
struct DeviceName {
    uint64_t packed;
    std::size_t size; // an eight-character word has no room for its length
    uint32_t type;
    bool externalSam;
    constexpr DeviceName(std::string_view n, uint32_t t, bool e)
        : packed(packName(n.data(), n.size())), size(n.size()), type(t), externalSam(e) {}
};

// Positions in this table are stored as int8_t, so it must stay below 129 entries; their order is
// free. MTSX and SBSX share a type, so code that has to tell them apart needs the name. A name
// must have 3 to 8 characters, or deviceEntry turns it away.
constexpr DeviceName kDeviceNames[] = {
    {"RNF", RNF_NODE, false},     {"RNFA", RNF_NODE, true},     {"RNFB", RNF_NODE, true},   {"RNFAESAM", RNF_NODE, true},
    {"RNFBESAM", RNF_NODE, true}, {"RNFEESAM", RNF_NODE, true}, {"RNFDESAM", RNF_NODE, true}, {"RNI", RNI_NODE, false},
    {"RND", RND_NODE, false},     {"HNF", HNF_NODE, false},     {"HNI", HNI_NODE, false},   {"HNT", HNT_NODE, false},
    {"HND", HND_NODE, false},     {"SNF", SNF_NODE, true},      {"SBSX", SBSX_NODE, false}, {"MTSX", SBSX_NODE, false},
    {"CXRH", CXRH_NODE, false},   {"NULL", NULL_NODE, false}};

// Spreads the packed names above over 32 slots, one name a slot.
constexpr uint64_t kNameSpread = 0xdbeef77adcd69029ull;
// The top five bits of the product, thus 0 to 31, to match the 32 entries of NameSlots.
constexpr unsigned nameSlot(uint64_t packed) { return unsigned((packed * kNameSpread) >> 59); }

// From a slot to a position in kDeviceNames, or -1 where no name falls.
struct NameSlots {
    int8_t entry[32];
};

// Worked out at compile time. Of two names in one slot only the later would remain, which the
// assertion below turns into a build error.
constexpr NameSlots makeNameSlots() {
    NameSlots t{};
    for (int8_t& e : t.entry)
        e = -1;
    for (std::size_t k = 0; k < sizeof kDeviceNames / sizeof kDeviceNames[0]; ++k)
        t.entry[nameSlot(kDeviceNames[k].packed)] = int8_t(k);
    return t;
}

constexpr NameSlots kNameSlots = makeNameSlots();

// Looks each name up again through its slot. Adding a device name can make this false; kNameSpread
// then needs another value that keeps the names apart.
constexpr bool eachNameOwnSlot() {
    for (std::size_t k = 0; k < sizeof kDeviceNames / sizeof kDeviceNames[0]; ++k)
        if (kNameSlots.entry[nameSlot(kDeviceNames[k].packed)] != int8_t(k))
            return false;
    return true;
}
static_assert(eachNameOwnSlot(), "two device names share a slot");

} // namespace

namespace {

// The entry of kDeviceNames that names the device, or -1.
int deviceEntry(std::string_view name) {
    // Has to come before packName, whose shifts are defined for at most 8 characters.
    if (name.size() < 3 || name.size() > 8)
        return -1;
    const uint64_t packed = packName(name.data(), name.size());
    const int e = kNameSlots.entry[nameSlot(packed)];
    // A slot only proposes a candidate, as any text lands in one of the 32. The size is compared
    // too, because the eight bytes "RNF", four zeros and a 3 pack to the same word as the
    // three-character "RNF".
    if (e < 0 || kDeviceNames[e].packed != packed || kDeviceNames[e].size != name.size())
        return -1;
    return e;
}

// entry must come from a successful deviceEntry, since -1 would index before the table.
// forceRnsamInternal clears the flag for every name.
bool externalSamOf(int entry, const config_interface& config) {
    return kDeviceNames[entry].externalSam && !config.forceRnsamInternal();
}

// One crosspoint's list of the JSON form, "A,B:C": up to two ports of up to four places each
// ("NULL" keeps a place empty); a third part is not read.
struct CrosspointList {
    uint32_t ports = 0; // ports read whole
    uint8_t count[2] = {};
    // Only the first count[port] entries of a row are written; the others are uninitialized.
    int8_t device[2][4]; // entries of kDeviceNames
    // A view into the list given to splitList, good only while that text lives.
    std::string_view bad; // the segment that failed
};

// False when a port's segment fails; the ports before it are in out, and so are the devices
// of the failed segment ahead of the fault, which are placed as they are read.
bool splitList(std::string_view lv, CrosspointList& out) {
    std::size_t start = 0;
    for (uint32_t port = 0; port < 2; ++port) {
        // For "RNF,NULL:HNF" the first round has colon 8 and segment "RNF,NULL"; the second starts
        // at 9 and takes "HNF". With no ':' left, indexOf gives the remaining length and colon
        // becomes lv.size().
        const std::size_t colon = start + indexOf(lv.substr(start), ':');
        const std::string_view segment = lv.substr(start, colon - start);
        // An empty segment and a trailing ',' end in an empty component below.
        bool valid = true;
        uint8_t placed = 0;
        std::size_t from = 0;
        // After "RNF," from is 4, equal to the size, so the empty component there is still looked
        // at and refused. After a last name without ',' from is one past the size and the loop
        // ends.
        for (int n = 0; valid && from <= segment.size(); ++n) {
            const std::size_t comma = from + indexOf(segment.substr(from), ',');
            const std::string_view device = segment.substr(from, comma - from);
            from = comma + 1;
            const int e = device.empty() ? -1 : deviceEntry(device);
            // n counts components, NULL included, so a fifth is refused even when some places are
            // empty. This also keeps placed within the four entries of a row.
            if (n >= 4 || e < 0) {
                valid = false;
                break;
            }
            // NULL uses up a place but leaves no gap in the result: "NULL,RNF" stores RNF at index
            // 0.
            if (kDeviceNames[e].type != NULL_NODE)
                out.device[port][placed++] = int8_t(e);
        }
        out.count[port] = placed;
        // Set before valid is tested, so that the caller's loop over ports also reaches the
        // devices ahead of a fault.
        out.ports = port + 1;
        if (!valid) {
            out.bad = segment;
            return false;
        }
        // "RNF:" does not stop here: its ':' is at 3 and the size is 4, so the second port gets an
        // empty segment and fails.
        if (colon == lv.size())
            break;
        start = colon + 1;
    }
    return true;
}

// One placed device of a crosspoint's list.
void addPlacement(std::vector<PlacementRecord>& records, int entry, uint32_t x, uint32_t y, uint32_t port,
                  const config_interface& config) {
    // nodeId and cal stay as constructed, since the JSON form gives neither; logicalId is filled
    // in by sortAndNumber.
    PlacementRecord& r = records.emplace_back();
    r.type = kDeviceNames[entry].type;
    r.x = x;
    r.y = y;
    r.port = port;
    r.externalSam = externalSamOf(entry, config);
}

} // namespace

uint32_t ConfigParserBase::deviceType(std::string_view name, bool& externalSam, const config_interface& config) {
    // Cleared first, so that it has a definite value for an unknown name too.
    externalSam = false;
    const int e = deviceEntry(name);
    if (e < 0)
        return INVALID_NODE;
    externalSam = externalSamOf(e, config);
    return kDeviceNames[e].type;
}

void ConfigParserBase::setCounts(config_interface& config, const std::array<uint32_t, kNodeTypeCount>& c) {
    config.setRnfCount(c[RNF_NODE]);
    config.setRniCount(c[RNI_NODE]);
    config.setRndCount(c[RND_NODE]);
    config.setHnfCount(c[HNF_NODE]);
    config.setHntCount(c[HNT_NODE]);
    // A class total: 2 HNI, 1 HNT and 1 HND give 4. HNT is also passed on its own above, HND only
    // within this sum.
    config.setHniClassCount(c[HNI_NODE] + c[HNT_NODE] + c[HND_NODE]);
    config.setSnfCount(c[SNF_NODE]);
    config.setSbsxCount(c[SBSX_NODE]);
}

// Orders the records by row and numbers each among those of its type, counting on from what counts
// holds; afterwards counts has the totals that setCounts passes on. As y is compared first, an RNF
// at x = 1, y = 0 gets number 0 and one at x = 0, y = 1 gets number 1.
void ConfigParserBase::sortAndNumber(std::array<uint32_t, kNodeTypeCount>& counts) {
    const auto before = [](const PlacementRecord& a, const PlacementRecord& b) {
        if (a.y != b.y)
            return a.y < b.y;
        if (a.x != b.x)
            return a.x < b.x;
        if (a.port != b.port)
            return a.port < b.port;
        // Records of the JSON form carry no id from the file, so devices on one port tie here and
        // their numbers depend on the order in which they were added.
        return a.nodeId < b.nodeId;
    };
    // The introsort the meshes' numbering has always come from: up to 16 records it is an
    // insertion sort (equal records keep their order), above that equal records may move.
    std::sort(records.begin(), records.end(), before);
    // A type outside the table has no counter, and its logicalId is left alone.
    for (PlacementRecord& r : records)
        if (r.type < kNodeTypeCount)
            r.logicalId = counts[r.type]++;
}

bool ConfigParserBase::parse(config_interface& config, const std::string& path, std::ostream& err) {
    struct stat st {};
    std::ifstream in;
    // Only a regular file is opened: a directory may open as a stream and then yield nothing, and
    // a FIFO could block the open. Binary mode keeps each byte, so positions agree with the file.
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
        in.open(path, std::ios::binary);
    if (!in.is_open()) {
        unopenable(config, path, err);
        return false;
    }
    // Tested on the size from stat, before anything is read into memory. A file of exactly
    // kMaxFileBytes passes.
    if (st.st_size > off_t(kMaxFileBytes)) {
        err << config.productName() << " configuration error: " << path << " is larger than "
            << (kMaxFileBytes >> 20) << " MiB" << std::endl;
        // No member is concerned, so the start of the file is given as the place.
        locate(err, path, TextPosition());
        return false;
    }
    // The inner parentheses keep this from being parsed as a function declaration. Buffer
    // iterators skip no white space, unlike formatted ones.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return parseText(config, path, text, err);
}

// ---- JSON form ----

void ConfigParser::unopenable(config_interface&, const std::string& path, std::ostream& err) {
    err << "\nCan not open file " << path << "\n";
}

namespace {

// The usual file read as it comes, without a tree: each crosspoint named once and valid. False,
// with nothing changed, for anything else: the tree read then gives the same result or the
// message. The records are left in the tree's name order of their crosspoints, as the tree
// read leaves them: the sort moves equal records by where they stand.
bool readAsItComes(config_interface& config, const std::string& text, std::vector<PlacementRecord>& records) {
    mfw::JSONStringReader reader(text);
    mfw::JSONValue rows, columns;
    bool haveRows = false, haveColumns = false, havePlacement = false;
    // Where this call's records begin. fail cuts back to it, so that the tree read does not add
    // the same devices a second time.
    const std::size_t before = records.size();
    const auto fail = [&] {
        records.resize(before);
        return false;
    };
    // Crosspoints as y, x; a file in row or column order shows each once without a sort.
    constexpr std::size_t kFixed = 64;
    // The first 64 crosspoints stay on the stack. At the 65th they are copied to spilled, which
    // from then on holds all of them.
    uint64_t fixed[kFixed];
    std::vector<uint64_t> spilled;
    std::size_t count = 0;
    // Strictly rising keys in either order prove that no crosspoint repeats, so only a file in
    // neither order needs the sort further down.
    bool rowOrder = true, columnOrder = true;
    uint64_t previous = 0, previousSwapped = 0;
    const char* const base = text.data();
    std::string key, list;
    // Each crosspoint's name and records, for the name order.
    struct Span {
        std::string_view name;
        std::size_t first, end;
    };
    // Filled only for crosspoints with devices, so the spans together cover the records added here
    // without a gap.
    std::vector<Span> spans;
    // A string read without escapes: its bytes are the text's, after the quote at `at`.
    const auto plain = [&](std::size_t at, const std::string& s, std::string_view& out) {
        // An escape takes more bytes in the text than in s, so a view of s.size() bytes would be
        // wrong; such strings are left to the tree read. Views are used because key is cleared for
        // the next member while the spans keep their names.
        if (at + 1 + s.size() >= text.size() || text[at + 1 + s.size()] != '"' ||
            std::memchr(base + at + 1, '\\', s.size()))
            return false;
        out = std::string_view(base + at + 1, s.size());
        return true;
    };
    bool more;
    reader.beginDocument();
    if (!reader.beginObject(more))
        return false;
    while (more) {
        key.clear();
        if (!reader.readKey(key))
            return fail();
        if (key == kPlacement) {
            bool inside;
            // A second placement object goes to the tree read, as do repeated size members and
            // unknown members below.
            if (havePlacement || !reader.beginObject(inside))
                return fail();
            havePlacement = true;
            while (inside) {
                // Taken before the key is read, as plain needs the offset of the opening quote.
                const std::size_t at = reader.offset();
                key.clear();
                list.clear();
                if (!reader.readKey(key))
                    return fail();
                const std::size_t listAt = reader.offset();
                std::string_view name, lv;
                if (!reader.readText(list) || !plain(at, key, name) || !plain(listAt, list, lv))
                    return fail();
                const std::size_t dot = indexOf(name, '.');
                uint32_t x = 0, y = 0;
                // Only the first '.' divides: "1.2.3" has the sides "1" and "2.3", and the second
                // is refused.
                if (dot == name.size() || !dottedSide(name.substr(0, dot), x) || !dottedSide(name.substr(dot + 1), y))
                    return fail();
                // One integer comparison then orders by the high half first. For x = 3, y = 2, yx
                // is 0x0000000200000003 and xy is 0x0000000300000002.
                const uint64_t yx = uint64_t(y) << 32 | x, xy = uint64_t(x) << 32 | y;
                // Numbers are compared, not spellings, so "1.0" and "01.0" count as the same
                // crosspoint. The first one has nothing before it to compare with.
                if (count) {
                    rowOrder = rowOrder && previous < yx;
                    columnOrder = columnOrder && previousSwapped < xy;
                }
                previous = yx;
                previousSwapped = xy;
                if (count == kFixed)
                    spilled.assign(fixed, fixed + kFixed);
                if (count < kFixed)
                    fixed[count] = yx;
                else
                    spilled.push_back(yx);
                ++count;
                CrosspointList parts;
                // An empty list leaves parts.ports at 0: no records, yet the crosspoint has been
                // counted and may not repeat.
                if (!lv.empty() && !splitList(lv, parts))
                    return fail();
                const std::size_t first = records.size();
                for (uint32_t port = 0; port < parts.ports; ++port)
                    for (uint32_t k = 0; k < parts.count[port]; ++k) {
                        // No message here; the tree read has the same cap and reports it.
                        if (records.size() >= kMaxRecords)
                            return fail();
                        addPlacement(records, parts.device[port][k], x, y, port, config);
                    }
                if (records.size() != first)
                    spans.push_back({name, first, records.size()});
                if (!reader.nextMember(inside))
                    return fail();
            }
        } else if (key == kRowSize && !haveRows) {
            haveRows = true;
            if (!reader.readValue(rows))
                return fail();
        } else if (key == kColumnSize && !haveColumns) {
            haveColumns = true;
            if (!reader.readValue(columns))
                return fail();
        } else {
            return fail();
        }
        if (!reader.nextMember(more))
            return fail();
    }
    if (!reader.endDocument() || !haveRows || !haveColumns || !havePlacement || !rows.isInteger() ||
        !columns.isInteger())
        return fail();
    if (!rowOrder && !columnOrder) {
        uint64_t* const first = count <= kFixed ? fixed : spilled.data();
        std::sort(first, first + count);
        if (std::adjacent_find(first, first + count) != first + count)
            return fail();
    }
    uint32_t rowCount, columnCount;
    // A number that getInt32 refuses goes to the tree read, which has the message for it.
    try {
        rowCount = uint32_t(rows.getInt32());
        columnCount = uint32_t(columns.getInt32());
    } catch (const mfw::JSONValue::SerializationException&) {
        return fail();
    }
    // Order by characters, not by value: "10.0" comes before "2.0".
    const auto byName = [](const Span& a, const Span& b) { return a.name < b.name; };
    if (!std::is_sorted(spans.begin(), spans.end(), byName)) {
        std::sort(spans.begin(), spans.end(), byName); // names are unique here
        // A copy to read from, because writing the spans back in place would overwrite records not
        // yet moved. i counts from the start of records, hence i - before.
        std::vector<PlacementRecord> read(records.begin() + std::ptrdiff_t(before), records.end());
        std::size_t to = before;
        for (const Span& sp : spans)
            for (std::size_t i = sp.first; i < sp.end; ++i)
                records[to++] = read[i - before];
    }
    // The first change to config, made after the last way to fail, so the tree read starts from an
    // untouched one.
    config.setMeshRows(rowCount);
    config.setMeshColumns(columnCount);
    return true;
}

} // namespace

bool ConfigParser::parseText(config_interface& config, const std::string& path, const std::string& text,
                             std::ostream& err) {
    // sortAndNumber counts on from these, so totals left by an earlier parse would shift the
    // numbers.
    typeCounts.fill(0);
    records.reserve(64);
    if (readAsItComes(config, text, records)) {
        sortAndNumber(typeCounts);
        setCounts(config, typeCounts);
        return true;
    }
    MeshJSONReader reader(text);
    mfw::JSONValue doc;
    if (!reader.readDocument(doc)) {
        err << "\n Invalid json format in " << path << "\n" << reader.errorText();
        return false;
    }
    // The member a message concerns; its position is looked up only for the message.
    const std::string* member = nullptr;
    // Captures member by reference and so uses its value at the time of the call. While member is
    // null the place is the start of the file.
    auto where = [&] {
        TextPosition at;
        if (member)
            reader.memberPosition(*member, 0, at);
        return at;
    };
    records.reserve(64);
    try {
        // Stored as soon as they are read, unlike in readAsItComes: a false result from here on
        // can leave config and records partly filled.
        config.setMeshRows(uint32_t(field(doc, kRowSize).getInt32()));
        config.setMeshColumns(uint32_t(field(doc, kColumnSize).getInt32()));
        member = &kPlacement;
        const mfw::JSONValue& placement = field(doc, kPlacement);
        if (!placement.isObject())
            throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, placement.kind);
        for (auto it = placement.objectBegin(); it != placement.objectEnd(); ++it) {
            const std::string& name = it->first;
            member = &name;
            const std::string& list = it->second.getString();
            const std::string_view nv(name);
            const std::size_t dot = indexOf(nv, '.');
            uint32_t x = 0, y = 0;
            if (dot == nv.size())
                return false; // no crosspoint named: refused without a line
            if (!dottedSide(nv.substr(0, dot), x) || !dottedSide(nv.substr(dot + 1), y)) {
                err << "Invalid dotted value in " << name << std::endl;
                return false;
            }
            // Tested after the name, so a malformed name is refused even when its list is empty.
            if (list.empty())
                continue;
            CrosspointList parts;
            const bool whole = splitList(list, parts);
            // Devices ahead of a fault are placed first, so a list that also passes the cap gets
            // the cap's message and not the one below.
            for (uint32_t port = 0; port < parts.ports; ++port) {
                for (uint32_t k = 0; k < parts.count[port]; ++k) {
                    if (!roomForRecord(records, config, path, err)) {
                        locate(err, path, where());
                        return false;
                    }
                    addPlacement(records, parts.device[port][k], x, y, port, config);
                }
            }
            if (!whole) {
                err << "Invalid component list specified for node " << x << "." << y << " in " << parts.bad
                    << std::endl;
                return false;
            }
        }
    } catch (const mfw::JSONValue::SerializationException&) {
        err << "Missing information in mesh_config_file " << path << std::endl;
        return false;
    }
    sortAndNumber(typeCounts);
    setCounts(config, typeCounts);
    return true;
}

// ---- YAML-like form ----

void NonStandardJSONConfigParser::unopenable(config_interface& config, const std::string& path, std::ostream& err) {
    err << std::endl << config.productName() << " configuration error: Can not open file " << path << std::endl;
}

bool NonStandardJSONConfigParser::parseText(config_interface& config, const std::string& path,
                                            const std::string& text, std::ostream& err) {
    const std::string p = config.productName();
    std::istringstream in(text);
    NonStandardJSONStreamReader reader(in);
    mfw::JSONValue doc;
    if (!reader.readDocument(doc)) {
        const TextPosition at = reader.position();
        // The line is counted in line feeds read, so the first is 0; the place below counts from 1.
        err << std::endl << p << " configuration error: Invalid YML format in " << path << ": Parsing error at line "
            << at.line - 1 << std::endl
            << reader.errorText();
        return false;
    }
    std::array<uint32_t, kNodeTypeCount> counts{};
    uint32_t highestPort = 0;
    // The member a message concerns, as the n-th of its name; looked up only for messages.
    const std::string* member = nullptr;
    std::size_t occurrence = 0;
    auto where = [&] {
        TextPosition at;
        if (member)
            reader.memberPosition(*member, occurrence, at);
        return at;
    };
    std::size_t names = 0, ids = 0; // members met so far
    records.reserve(64);
    try {
        const mfw::JSONValue& size = field(field(doc, kSpec), kSize);
        const int32_t xs = field(size, kX).getInt32();
        config.setMeshColumns(uint32_t(xs));
        const int32_t ys = field(size, kY).getInt32();
        config.setMeshRows(uint32_t(ys));
        const mfw::JSONValue& nodes = field(doc, kNodes);
        const uint64_t count = nodes.arraySize();
        const uint32_t ports = config.devicePortsPerCrosspoint();
        std::string scratch;
        for (uint64_t i = 0; i < count; ++i) {
            const mfw::JSONValue& node = nodes.at(i);
            member = &kPosition;
            occurrence = i;
            // The device table is taken first: a node without one is refused before its position.
            const mfw::JSONValue& device = field(field(node, kPort), kDevice);
            if (!device.isObject())
                throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, device.kind);
            const mfw::JSONValue& position = field(node, kPosition);
            const int32_t x = field(position, kX).getInt32();
            const int32_t y = field(position, kY).getInt32();
            // Compared as unsigned, so one test covers both ends: x = -1 becomes 4294967295 and is
            // refused in an 8 by 8 mesh.
            if (uint32_t(x) >= uint32_t(xs) || uint32_t(y) >= uint32_t(ys)) {
                err << p << " configuration error: In " << path << ": Position of MXP exceeds mesh size. x = "
                    << uint32_t(x) << ", y = " << uint32_t(y) << std::endl;
                return false;
            }
            // Ports are walked by number, not in the file's order, and a p<k> beyond the
            // configured ports is not looked at.
            for (uint32_t k = 0; k < ports; ++k) {
                const std::string& portName = portMember(k, scratch);
                const mfw::JSONValue* listed = device.findMember(portName);
                // An absent or null port is skipped whole: it gets no cal mark and does not raise
                // highestPort. An empty list is still handled as a listed port.
                if (!listed || listed->isNull())
                    continue;
                bool cal = false;
                // cal is a table beside the ports, with the same p<k> names. Any value but null
                // marks the port, even false.
                if (const mfw::JSONValue* c = device.findMember(kCal)) {
                    if (!c->isObject())
                        throw mfw::JSONValue::WrongType(mfw::JSONValue::Object, c->kind);
                    const mfw::JSONValue* marked = c->findMember(portName);
                    cal = marked && !marked->isNull();
                }
                if (cal)
                    config.markPortCal(uint32_t(x), uint32_t(y), k);
                const mfw::JSONValue& list = *listed;
                const uint64_t n = list.arraySize();
                // Id of the device before this one. The initial 0 is not compared, as the test
                // below starts with the second device.
                uint64_t previous = 0;
                for (uint64_t j = 0; j < n; ++j) {
                    const mfw::JSONValue& d = list.at(j);
                    const std::string& name = field(d, kName).getString();
                    member = &kName;
                    occurrence = names++;
                    bool externalSam = false;
                    const uint32_t type = deviceType(name, externalSam, config);
                    // A lambda, so that the text is put together only when a message is written
                    // and not for each device.
                    auto head = [&] { return p + " configuration error: In " + path + ": "; };
                    if (type == INVALID_NODE) {
                        err << head() << "Invalid node name " << name << " specified at position x = " << uint32_t(x)
                            << " y = " << uint32_t(y);
                        return false;
                    }
                    // Looked up apart from reading its value, so that a missing id gets a message
                    // naming the port instead of the general one at the end.
                    const mfw::JSONValue* idValue = d.findMember(kId);
                    if (!idValue || idValue->isNull()) {
                        err << head() << "Invalid node id " << name << " specified at position x = " << uint32_t(x)
                            << " y = " << uint32_t(y) << ". " << std::endl
                            << "Device port: " << portName << " has no node ID value specified.";
                        return false;
                    }
                    member = &kId;
                    // Occurrences are counted from 0, hence the value before the increment. The
                    // cap's message below points at this id.
                    occurrence = ids++;
                    const uint32_t id = idValue->getUInt32();
                    PlacementRecord r;
                    r.type = type;
                    r.x = uint32_t(x);
                    r.y = uint32_t(y);
                    r.port = k;
                    // The last sort key: devices on one port end up by rising id, whatever their
                    // order in the list.
                    r.nodeId = id;
                    r.externalSam = externalSam;
                    if (cal) {
                        config.setTypeHasCal(type);
                        r.cal = 1;
                        // Ids 8, 9, 10 pass; 8, 10 does not. The sum is taken in 64 bits, so
                        // 4294967295 followed by 0 is not taken for a run.
                        if (j > 0 && uint64_t(id) != previous + 1) {
                            err << head() << "Invalid node id " << name << " specified at position x = "
                                << uint32_t(x) << " y = " << uint32_t(y) << ". " << std::endl
                                << "Device port: " << portName
                                << " has CAL specified, but child device IDs are not continuous.";
                            return false;
                        }
                    }
                    previous = id;
                    if (!roomForRecord(records, config, path, err)) {
                        locate(err, path, where());
                        return false;
                    }
                    member = &kName;
                    occurrence = names - 1;
                    records.push_back(r);
                    // The record holds the type MTSX shares with SBSX, so only the name can tell
                    // them apart. Such a device is in the MTSX count and, through sortAndNumber,
                    // in the SBSX count as well.
                    if (name == kMtsx)
                        ++counts[MTU_NODE];
                }
                // One past the highest listed port: p1 alone gives 2, and no port at all leaves 0.
                highestPort = std::max(highestPort, k + 1);
            }
        }
    } catch (const mfw::JSONValue::SerializationException&) {
        err << "Missing information in mesh_config_file " << path << std::endl;
        return false;
    }
    sortAndNumber(counts);
    setCounts(config, counts);
    // Counts only this form gives.
    config.setMtsxCount(counts[MTU_NODE]);
    config.setCxrhCount(counts[CXRH_NODE]);
    config.setDevicePortsUsed(highestPort);
    return true;
}

} // namespace HLN310Interconnect
