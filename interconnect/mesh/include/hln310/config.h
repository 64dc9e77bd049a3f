// The mesh configuration: its counts, limits and placement, and the readers of the mesh
// configuration file in its JSON form and its YAML-like form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hln310/config_readers.h"
#include "hln310/node_type.h"
#include "mfw/parameters.h"

namespace HLN310Interconnect {

class ConfigParserBase;

// One device placement read from the file.
struct PlacementRecord {
    uint32_t type = INVALID_NODE;
    uint32_t x = 0;
    uint32_t y = 0;
    uint32_t port = 0;
    uint32_t logicalId = 0;
    uint32_t nodeId = 0; // "id" of the YAML-like form; 0 in the JSON form
    uint8_t externalSam = 0;
    uint8_t cal = 0;
};

// What the readers set and ask of the configuration.
class config_interface {
public:
    virtual ~config_interface() = default;
    virtual void setRevision(uint32_t v) = 0;
    virtual void setNumHnf(uint32_t v) = 0;
    virtual void setNumRnf(uint32_t v) = 0;
    virtual void setNumRni(uint32_t v) = 0;
    virtual void setNumRnd(uint32_t v) = 0;
    virtual void setNumSnf(uint32_t v) = 0;
    virtual void setNumSbsx(uint32_t v) = 0;
    virtual void setNumHni(uint32_t v) = 0;
    virtual void setNumMtu(uint32_t v) = 0;
    virtual void setNumHnt(uint32_t v) = 0;
    virtual void setNumCxrh(uint32_t v) = 0;
    virtual void setMaxPortsPerXp(uint32_t v) = 0;
    virtual void setRows(uint32_t v) = 0;
    virtual void setColumns(uint32_t v) = 0;
    virtual bool placeNode(uint32_t x, uint32_t y, uint32_t port, uint32_t type, uint32_t logicalId,
                           bool externalSam, std::ostream& err) = 0;
    virtual void enablePortCal(uint32_t x, uint32_t y, uint32_t port) = 0;
    virtual bool isCalEnabled(uint32_t type) const = 0;
    virtual void enableCal(uint32_t type) = 0;
    virtual bool forceRnsamInternal() const = 0;
    virtual std::string productName() const = 0;
    virtual uint32_t devicePortsPerXp() const = 0;

    // The same operations under the names the file readers call.
    void setHnfCount(uint32_t v) { setNumHnf(v); }
    void setRnfCount(uint32_t v) { setNumRnf(v); }
    void setRniCount(uint32_t v) { setNumRni(v); }
    void setRndCount(uint32_t v) { setNumRnd(v); }
    void setSnfCount(uint32_t v) { setNumSnf(v); }
    void setSbsxCount(uint32_t v) { setNumSbsx(v); }
    void setHniClassCount(uint32_t v) { setNumHni(v); }
    void setMtsxCount(uint32_t v) { setNumMtu(v); }
    void setHntCount(uint32_t v) { setNumHnt(v); }
    void setCxrhCount(uint32_t v) { setNumCxrh(v); }
    void setDevicePortsUsed(uint32_t v) { setMaxPortsPerXp(v); }
    void setMeshRows(uint32_t v) { setRows(v); }
    void setMeshColumns(uint32_t v) { setColumns(v); }
    void markPortCal(uint32_t x, uint32_t y, uint32_t port) { enablePortCal(x, y, port); }
    bool typeHasCal(uint32_t type) const { return isCalEnabled(type); }
    void setTypeHasCal(uint32_t type) { enableCal(type); }
    uint32_t devicePortsPerCrosspoint() const { return devicePortsPerXp(); }
};

// The product limits (set by setLimits).
struct MeshLimits {
    uint32_t cacheLineBytes = 0, cacheLineShift = 0;
    uint32_t hnfMax = 0, hnfMaxCal = 0, hniClassMax = 0, rnfMax = 0, rnfMaxCal = 0, rniRndMax = 0;
    uint32_t rnLogicalStride = 0, rndTable = 0, sbsxMax = 0, snfMax = 0, snfSbsxMax = 0;
    uint32_t cxraMax = 0, cxhaMax = 0, cxrhMax = 0, columnsMax = 0, rowsMax = 0, crosspointsMax = 0;
    uint32_t devicePortsPerXp = 0, devicesPerPort = 0, requestersCal = 0, requesters = 0;
    uint32_t devicesPerCal = 0, narrowSpacingMax = 0, rnPortCount = 0;
};

// One node of the configuration: where it sits and how it is numbered.
struct NodeRecord {
    int32_t crosspoint = -1; // index y * columns + x; -1 while unplaced
    uint32_t port = 0;
    uint32_t device = 0; // position among the port's devices
    uint32_t logicalIndex = 0;
    uint32_t kind = INVALID_NODE;
    uint32_t portIndex = 0;
    bool externalSam = false;
    uint32_t rnsamId = 0xFFFFFFFF;
    bool hasRnsam = false;
};

// The base configuration: counts, limits, crosspoint table and node tables.
class hln_base_config : public config_interface {
public:
    static constexpr uint32_t kMaxPorts = 6;
    struct Crosspoint {
        uint32_t x = 0, y = 0;
        std::array<uint32_t, kMaxPorts> deviceType{}; // device type code of the port's devices
        std::array<std::vector<NodeRecord*>, kMaxPorts> devices;
        std::array<bool, kMaxPorts> cal{};
    };

    hln_base_config();
    ~hln_base_config() override;

    // Setters: each stores its argument unchanged.
    void setRevision(uint32_t v) override { revision_ = v; }
    void setNumHnf(uint32_t v) override { hnfCount_ = v; }
    void setNumRnf(uint32_t v) override { rnfCount_ = v; }
    void setNumRni(uint32_t v) override { rniCount_ = v; }
    void setNumRnd(uint32_t v) override { rndCount_ = v; }
    void setNumSnf(uint32_t v) override { snfCount_ = v; }
    void setNumSbsx(uint32_t v) override { sbsxCount_ = v; }
    void setNumHni(uint32_t v) override { hniClassCount_ = v; }
    void setNumMtu(uint32_t v) override { mtsxCount_ = v; }
    void setNumHnt(uint32_t v) override { hntCount_ = v; }
    void setNumCxrh(uint32_t v) override { cxrhCount_ = v; }
    void setMaxPortsPerXp(uint32_t v) override { devicePortsUsed_ = v; }
    void setRows(uint32_t v) override { rows_ = v; }
    void setColumns(uint32_t v) override { columns_ = v; }
    void setForceRnsamInternal(bool v) { forceRnsamInternal_ = v; }
    void setPeriphbase(uint64_t v) { periphbase_ = v; }
    uint64_t periphbase() const { return periphbase_; }
    // "print_hln_config", "print_hln_ccix_config" and the interconnect's instance name.
    void setPrintHlnConfig(bool v) { printHlnConfig_ = v; }
    bool printHlnConfig() const { return printHlnConfig_; }
    void setPrintHlnCcixConfig(bool v) { printHlnCcixConfig_ = v; }
    bool printHlnCcixConfig() const { return printHlnCcixConfig_; }
    void setInstanceName(const std::string& v) { instanceName_ = v; }
    const std::string& instanceName() const { return instanceName_; }

    bool placeNode(uint32_t x, uint32_t y, uint32_t port, uint32_t type, uint32_t logicalId, bool externalSam,
                   std::ostream& err) override;
    void enablePortCal(uint32_t x, uint32_t y, uint32_t port) override;
    bool isCalEnabled(uint32_t type) const override { return type < calByType_.size() && calByType_[type]; }
    void enableCal(uint32_t type) override {
        if (type < calByType_.size())
            calByType_[type] = true;
    }
    bool forceRnsamInternal() const override { return forceRnsamInternal_; }
    std::string productName() const override { return productName_; }
    uint32_t devicePortsPerXp() const override { return limits_.devicePortsPerXp; }
    // A hook the model leaves free: it does nothing.
    virtual void reservedHook(void*) {}
    virtual void setLimits() {}

    // Reads the mesh file: the JSON form for a path of at least five characters ending in
    // "json", else the YAML-like form. A relative path not found from the working directory
    // is looked for beside the executable (exeDir, when not empty). Places every record;
    // false with the messages in err at the first failure. readPath gets the file read.
    bool readMeshFile(const std::string& path, const std::string& exeDir, std::ostream& err,
                      std::string* readPath = nullptr);
    // The reader for a path's form; the caller owns it.
    static std::unique_ptr<ConfigParserBase> makeConfigParser(bool jsonForm);
    static bool isJsonPath(const std::string& path);

    // ---- building from the parameters and the mesh file ----
    // Where the build sends its reports: (text, severity), kWarning, kInfo or kFatal. Every failing step
    // reports once and the build goes on to its end.
    using Report = std::function<void(const std::string& text, int severity)>;
    static constexpr int kWarning = 0, kInfo = 1, kFatal = -2;
    // Reads the parameters, the deprecated switches and the mesh file (a relative name not
    // found is looked for in exeDir), checks, places, numbers and, when asked, dumps.
    void configure(const mfw::Params& params, const Report& report, const std::string& exeDir = std::string());
    // "revision": "r1p1" is code 0, "r3p0" code 1; any other is reported fatal.
    virtual void readRevision(const mfw::Params& params, const Report& report);
    // "128KB", "2 MB", "2MiB", "0x200000": bytes; 0xFFFFFFFF when the text is no size.
    static uint32_t parseCacheSize(const std::string& text);
    // 10 for "KB"/"KiB", 20 for "MB"/"MiB", else 0.
    static uint32_t cacheSizeUnitShift(const std::string& suffix);
    // The system cache's port sets, each 64 hexadecimal digits.
    std::string snoopEnableString() const;
    std::string dvmEnableString() const;
    std::string sciEnableString() const;
    // The count rules, then the mesh size; one line per broken rule. True when none broke.
    bool checkCounts(std::ostream& err) const;
    virtual bool checkMeshSize(std::ostream& err) const;
    // Every configured node placed (a surplus only warns).
    bool checkPlacementCoverage(std::ostream& err) const;
    // One kind's step of the coverage check: fewer placed than configured fails, more warns.
    bool comparePlacementCount(std::ostream& err, uint32_t expected, uint32_t placed, uint32_t kind) const;
    // Places every configured node on a mesh that has no file.
    bool autoPlace(std::ostream& err);
    // Attaches a record to a crosspoint port: the port takes the kind's device type code and
    // the record its crosspoint, port and device slot.
    bool attachNode(uint32_t crosspoint, uint32_t port, NodeRecord& r);
    // The topology text of the dump.
    std::string dumpText() const;
    // Reports the dump, severity info, when "print_hln_config" is set.
    void dumpConfiguration(const Report& report) const;
    bool skipConfigCheck() const { return skipConfigCheck_; }
    int32_t defaultHniPortSetting() const { return int32_t(defaultHniPort_); }
    uint32_t effectiveHnfMax() const { return isCalEnabled(HNF_NODE) ? limits_.hnfMaxCal : limits_.hnfMax; }
    uint32_t effectiveRnfMax() const { return isCalEnabled(RNF_NODE) ? limits_.rnfMaxCal : limits_.rnfMax; }
    uint32_t nodeCapacity() const { return isCalEnabled(RNF_NODE) ? limits_.requestersCal : limits_.requesters; }
    // The HN-F slices the system cache and the on-chip memory are sized by: the first of the
    // three fixed HN-F constants.
    uint32_t hnfSizingSlices() const { return rnsamNonHashRegions_; }

    // Counts.
    uint32_t revision() const { return revision_; }
    uint32_t hnfCount() const { return hnfCount_; }
    uint32_t rnfCount() const { return rnfCount_; }
    uint32_t rniCount() const { return rniCount_; }
    uint32_t rndCount() const { return rndCount_; }
    uint32_t snfCount() const { return snfCount_; }
    uint32_t sbsxCount() const { return sbsxCount_; }
    uint32_t hniClassCount() const { return hniClassCount_; }
    uint32_t hndCount() const { return hndCount_; }
    uint32_t hntCount() const { return hntCount_; }
    uint32_t mtsxCount() const { return mtsxCount_; }
    uint32_t cxraCount() const { return cxraCount_; }
    uint32_t cxhaCount() const { return cxhaCount_; }
    uint32_t cxrhCount() const { return cxrhCount_; }
    // The debug-trace-controller count, derived when the node tables are completed.
    uint32_t hntHndCount() const { return hntHndCount_; }
    uint32_t meshRows() const { return rows_; }
    uint32_t meshColumns() const { return columns_; }
    uint32_t devicePortsUsed() const { return devicePortsUsed_; }
    uint32_t hnfCacheSize() const { return hnfCacheSize_; }
    uint32_t hnfCacheWays() const { return hnfCacheWays_; }
    uint32_t rnsamNonHashRegions() const { return rnsamNonHashRegions_; }
    uint32_t rnsamGroupRegions() const { return rnsamGroupRegions_; }
    uint32_t hnfCallbackRegisters() const { return hnfCallbackRegisters_; }
    uint32_t defaultHniPort() const { return defaultHniPort_; }
    bool snfHashing() const { return snfHashing_; }
    // "default_hni_port" and "enable_snf_hashing".
    void setDefaultHniPort(uint32_t v) { defaultHniPort_ = v; }
    void setSnfHashing(bool v) { snfHashing_ = v; }
    const MeshLimits& limits() const { return limits_; }
    // The cap on devices one file may place: every port of every crosspoint full.
    uint32_t maxPlacements() const {
        return limits_.crosspointsMax * limits_.devicePortsPerXp * limits_.devicesPerPort;
    }

    // Layout.
    uint32_t configSpaceSize() const { return wideMesh() ? 0x10000000u : 0x4000000u; }
    uint32_t configSpaceAddressBits() const { return wideMesh() ? 28 : 26; }
    uint32_t coordinateBits() const { return wideMesh() ? 4 : (columns_ > 4 || rows_ > 4) ? 3 : 2; }
    uint32_t nodeIdOf(const NodeRecord& r) const;
    // The node of a kind by logical index, or the invalid record.
    const NodeRecord& findNode(uint32_t kind, uint32_t index) const;
    uint32_t nodeIdByIndex(uint32_t kind, uint32_t index) const { return nodeIdOf(findNode(kind, index)); }
    // The placed node with that node id: its kind, logical index and port number (the SN index
    // of an SN-F or SBSX, the HN-I port, a request node's requester number). False, outputs
    // untouched, when no node has the id.
    bool lookupNode(uint32_t nodeId, uint32_t& kind, uint32_t& index, uint32_t& port) const;
    // The same, with the kind and the port index, or the kind and the logical index.
    bool lookupNodeId(uint32_t nodeId, uint32_t& kind, uint32_t& port) const {
        uint32_t index = 0;
        return lookupNode(nodeId, kind, index, port);
    }
    bool lookupNodeIdLogical(uint32_t nodeId, uint32_t& kind, uint32_t& index) const {
        uint32_t port = 0;
        return lookupNode(nodeId, kind, index, port);
    }
    // The port numbers of the node with that id and then of the other devices on its crosspoint
    // port, in attachment order; empty when no placed node has the id.
    std::vector<uint32_t> portIndicesSharingPort(uint32_t nodeId) const;
    // The node id of a crosspoint (its port 0, device 0), and of the RN-F record at a table
    // position whatever its logical index; 0 outside the tables.
    uint32_t xpNodeId(uint32_t crosspoint) const;
    uint32_t rnfNodeIdAt(uint32_t position) const;
    uint32_t xpIndexOf(uint32_t kind, uint32_t index) const;
    bool xpPosition(uint32_t crosspoint, uint32_t& x, uint32_t& y) const;
    // x << 24 | y << 16 | port << 8 | device.
    uint32_t packedPosition(uint32_t kind, uint32_t index) const;
    bool xpPortDevice(uint32_t crosspoint, uint32_t port, uint32_t position, uint32_t& kind, uint32_t& index,
                  bool& externalSam) const;
    uint32_t xpPortDeviceCount(uint32_t crosspoint, uint32_t port) const;
    uint32_t xpPortDeviceType(uint32_t crosspoint, uint32_t port) const;
    bool xpPortHasCal(uint32_t crosspoint, uint32_t port) const;
    // The external-SAM flag of the device at a port position; false when there is none.
    bool xpPortDeviceFlag(uint32_t x, uint32_t y, uint32_t port, uint32_t position) const;

    // The lookups under the names the register handler and its address maps call.
    static std::unique_ptr<ConfigParserBase> createReader(bool jsonForm) { return makeConfigParser(jsonForm); }
    void applyProductLimits() { setLimits(); }
    uint32_t configSpaceShift() const { return configSpaceAddressBits(); }
    bool rnsamOfRnf(uint32_t kind, uint32_t index, uint32_t& rnsam) const { return rnsamIdOf(kind, index, rnsam); }
    uint32_t placementOf(uint32_t kind, uint32_t index) const { return packedPosition(kind, index); }
    uint32_t portNumberOf(uint32_t kind, uint32_t index) const { return portIndexOf(kind, index); }
    bool crosspointPosition(uint32_t crosspoint, uint32_t& x, uint32_t& y) const { return xpPosition(crosspoint, x, y); }
    bool deviceAt(uint32_t crosspoint, uint32_t port, uint32_t position, uint32_t& kind, uint32_t& index,
                  bool& externalSam) const {
        return xpPortDevice(crosspoint, port, position, kind, index, externalSam);
    }
    uint32_t portDeviceCount(uint32_t crosspoint, uint32_t port) const { return xpPortDeviceCount(crosspoint, port); }
    uint32_t portWord(uint32_t crosspoint, uint32_t port) const { return xpPortDeviceType(crosspoint, port); }
    bool deviceExternalSam(uint32_t x, uint32_t y, uint32_t port, uint32_t position) const {
        return xpPortDeviceFlag(x, y, port, position);
    }
    uint32_t nodeIdYBits() const { return coordinateBits(); }
    bool lookupNodePort(uint32_t nodeId, uint32_t& kind, uint32_t& port) const { return lookupNodeId(nodeId, kind, port); }
    bool lookupNodeIndex(uint32_t nodeId, uint32_t& kind, uint32_t& index) const {
        return lookupNodeIdLogical(nodeId, kind, index);
    }

    // After placement: the HN-D takes logical index (HN-I total - HN-D count), HN-T j the index
    // (HN-I total - HN-T - HN-D) + j; every RN-F in device slot 0 numbered in logical order gets
    // an RNSAM, then the RN-D, RN-I, CXRA and CXRH devices in that order.
    void completeNodeTables();
    // Whether a request device has an RNSAM, and its number.
    bool rnsamIdOf(uint32_t kind, uint32_t index, uint32_t& rnsam) const;
    // The device that owns RNSAM id: false when none does.
    bool rnsamOwner(uint32_t id, uint32_t& kind, uint32_t& index) const;
    // The device's port number, its first requester index (an RN-D or RN-I has three).
    uint32_t portIndexOf(uint32_t kind, uint32_t index) const { return findNode(kind, index).portIndex; }
    // RN-F devices with an RNSAM of their own (halved when RN-F devices sit on CALs).
    uint32_t rnfRnsamCount() const;
    uint32_t crosspointCount() const { return columns_ * rows_; }

protected:
    MeshLimits limits_;
    std::string productName_;
    uint32_t revision_ = 0;
    uint32_t hnfCount_ = 0, hniClassCount_ = 0, hndCount_ = 1, hntCount_ = 0, rnfCount_ = 0, rniCount_ = 0;
    uint32_t rndCount_ = 0, snfCount_ = 0, sbsxCount_ = 0, mtsxCount_ = 0, cxraCount_ = 0, cxhaCount_ = 0;
    uint32_t cxrhCount_ = 0, columns_ = 0, rows_ = 0, devicePortsUsed_ = 0;
    uint32_t hnfCacheSize_ = 0, rnsamNonHashRegions_ = 0, rnsamGroupRegions_ = 0, hnfCallbackRegisters_ = 0;
    uint32_t defaultHniPort_ = 0, hnfCacheWays_ = 0, hntHndCount_ = 0;
    bool snfHashing_ = false, forceRnsamInternal_ = false;
    uint64_t periphbase_ = 0;
    bool printHlnConfig_ = false, printHlnCcixConfig_ = false;
    std::string instanceName_;
    std::array<bool, NULL_NODE + 1> calByType_{};
    bool skipConfigCheck_ = false;
    std::string snoopText_ = "0", dvmText_ = "0", rnfSciText_ = "0x0", rniSciText_ = "0x0";

private:
    struct MapKind;
    void assignHnPorts(const mfw::Params& params, bool automatic, const Report& report);
    bool buildNodeIdMap(std::ostream& err) const;
    // Enters n records into the node-id map; false at the first unplaced or clashing one.
    bool registerNodeIds(const NodeRecord* records, uint32_t n, std::ostream& err, const char* name,
                         std::map<uint32_t, const NodeRecord*>& ids) const;
    // A port-to-node-id map: applied, failed (err holds the reasons), or ended at a port with no
    // entry (err holds the whole report).
    enum class MapResult { kApplied, kFailed, kEnded };
    MapResult applyIndexMap(const std::string& value, const MapKind& kind, std::ostream& err);
    // Reads, checks and applies one port-to-node-id map; a failure is reported fatal.
    void mapIndexToNodeId(const std::string& value, const MapKind& kind, const Report& report);
    void numberRnsams();
    bool findFreePort(uint32_t crosspoint, uint32_t kind, uint32_t& port) const;
    bool findEdgeXp(uint32_t kind, uint32_t& crosspoint, uint32_t& port) const;

    bool wideMesh() const { return columns_ > 8 || rows_ > 8; }
    std::vector<NodeRecord>* tableOf(uint32_t kind);
    uint32_t placementBound(uint32_t kind) const;
    void prepareTables();
    // The crosspoint table for the current mesh size; false when the size passes the limit.
    bool crosspointsReady();

    std::vector<Crosspoint> crosspoints_;
    std::vector<NodeRecord> hnf_, hni_, hnt_, rnf_, rni_, rnd_, snf_, sbsx_, cxra_, cxha_, cxrh_;
    NodeRecord hnd_;
    NodeRecord invalid_;
    bool tablesReady_ = false;
};

// The product: starting values, limits and the name every message begins with.
class hln310_configuration : public hln_base_config {
public:
    hln310_configuration();
    void setLimits() override;
};

// The readers. parse appends records (sorted and numbered) and sets the counts; false with
// the message in err. Every message ends with the file, the line and the column.
class ConfigParserBase {
public:
    virtual ~ConfigParserBase() = default;
    bool parse(config_interface& config, const std::string& path, std::ostream& err);
    // The same over a text already read (path names it in messages).
    virtual bool parseText(config_interface& config, const std::string& path, const std::string& text,
                           std::ostream& err) = 0;
    std::vector<PlacementRecord> records;
    // Files above this size are refused before reading.
    static constexpr std::size_t kMaxFileBytes = 16u << 20;

    // The location line every message ends with.
    static void location(std::ostream& err, const std::string& path, uint32_t line, uint32_t column);
    // Device name of the file to kind (INVALID_NODE when unknown) and external-SAM flag.
    static uint32_t deviceType(std::string_view name, bool& externalSam, const config_interface& config);

protected:
    virtual void unopenable(config_interface& config, const std::string& path, std::ostream& err) = 0;
    // Sorts by y, x, port, node id (stable), numbers each kind from 0 and counts it.
    void sortAndNumber(std::array<uint32_t, kNodeTypeCount>& counts);
    // The counts both forms give.
    static void setCounts(config_interface& config, const std::array<uint32_t, kNodeTypeCount>& counts);
};

class ConfigParser : public ConfigParserBase {
public:
    bool parseText(config_interface& config, const std::string& path, const std::string& text,
                   std::ostream& err) override;
    std::array<uint32_t, kNodeTypeCount> typeCounts{};

protected:
    void unopenable(config_interface& config, const std::string& path, std::ostream& err) override;
};

class NonStandardJSONConfigParser : public ConfigParserBase {
public:
    // The YAML-like form's reader over an input stream it does not own: a member name is every
    // character up to the first ':'; strings are in single quotes (taken literally) or double
    // quotes (JSON rules). It notes where each member's name began, for messages.
    class NonStandardJSONStreamReader : public mfw::JSONStreamReader {
    public:
        explicit NonStandardJSONStreamReader(std::istream& in) : mfw::JSONStreamReader(in) {}
        // 1-based position of the next character.
        TextPosition position() const { return {line() + 1, column() + 1}; }
        // Where the n-th member of that name (counting from 0) began; false when there is none.
        bool memberPosition(std::string_view name, std::size_t n, TextPosition& out) const;
        // The framework reader's own error text, positions made 1-based.
        std::string errorText() const { return PositionedReader::oneBased(getErrors()); }

    protected:
        bool readPair(std::string& key, mfw::JSONValue& value) override;
        bool readString(std::string& text) override;

    private:
        struct Member {
            uint64_t hash;
            TextPosition at;
        };
        std::vector<Member> members_; // in reading order
        mutable std::unordered_map<uint64_t, std::vector<uint32_t>> index_; // by name, at the first look-up
        mutable std::size_t indexed_ = 0;
    };

    bool parseText(config_interface& config, const std::string& path, const std::string& text,
                   std::ostream& err) override;

protected:
    void unopenable(config_interface& config, const std::string& path, std::ostream& err) override;
};

} // namespace HLN310Interconnect
