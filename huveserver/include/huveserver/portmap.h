// The description of this simulator process for tools that look for one (the port-map record
// and its file reader), and the connection-level requests answered from it on channels not
// yet bound to a target.
#pragma once

#include "huveserver/marshaller.h"
#include "vrtapi/huve_types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vrtapi {

struct PortmapInstance {
    std::string type;
    std::string id; // the target's instance name
    std::string port;
};

class PortmapDb {
public:
    explicit PortmapDb(std::string fileName);

    void addInstance(const PortmapInstance& e); // replaces an entry of the same id, at the end
    void removeInstance(const std::string& id);
    const PortmapInstance* findInstance(const std::string& id) const;
    void clearInstances() { m_instances.clear(); }
    // Reads the file at $VANTRIXPATH/<name> (or <name>); false with the format's messages.
    bool load();
    // Nothing in this process writes the file, so nothing is deleted.
    bool removeFile() { return false; }
    std::string path() const;

    const std::vector<PortmapInstance>& instances() const { return m_instances; }

private:
    std::vector<PortmapInstance> m_instances;

public:
    std::string m_pid, m_hostname, m_user, m_startTime, m_workingDirectory, m_simulatorType, m_fileName;
};

// What the requests ask of the rest of the server.
struct ConnServerHooks {
    // The target information stored for an instance name; false when none is.
    std::function<bool(const std::string& id, HUVETargetInfo_t& info)> lookupTargetInfo;
    std::function<int32_t()> listenPort;
    // The host interface's shutdown hook; unset when there is no host interface.
    std::function<void(bool)> shutdown;
    struct Factory {
        uint64_t handle;
        std::string name, description;
    };
    // The broker's factories from a start index, at most `count`, and in `actual` how many the
    // broker returned, null entries included (out holds only the others); unset when there is no
    // broker.
    std::function<bool(uint32_t start, uint32_t count, std::vector<Factory>& out, uint32_t& actual)> factories;
};

class HUVEConnServer {
public:
    HUVEConnServer(const PortmapDb& portmap, ConnServerHooks hooks);
    // A request payload (kind word 0, id, fields); the answer payload.
    std::vector<uint8_t> handleRequest(const uint8_t* data, size_t size);
    int32_t debugLevel() const { return m_debugLevel; }

private:
    void putProcess(WireWriter& w) const;
    void putTarget(WireWriter& w, const PortmapInstance& e, uint32_t port) const;

    HUVEMarshaller m_marshaller;
    int32_t m_debugLevel = 0;
    const PortmapDb& m_portmap;
    ConnServerHooks hooks_;
};

// The instance name as a target record carries it: names longer than limit - 1 characters
// become their first 10 characters, "..." and their last limit - 14.
std::string shortenedName(const std::string& name, int32_t limit);

} // namespace vrtapi
