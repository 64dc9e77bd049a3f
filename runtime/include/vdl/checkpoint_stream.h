// Named byte streams of one component's checkpoint, backed by the files
// "<directory>/<component>-<stream>" of a checkpoint directory. Built for one
// save or restore of one component and destroyed after it.
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "cp/checkpoint.h"
#include "vrtapi/ca_interface_registry.h"

namespace vdl {

class VDLStreamInterface : public cp::StreamInterface {
public:
    // Both strings are taken as given. An empty directory is refused: every
    // open then returns -1 (see isUsable and refusal).
    VDLStreamInterface(const std::string& directory, const std::string& componentName);
    ~VDLStreamInterface() override;
    VDLStreamInterface(const VDLStreamInterface&) = delete;
    VDLStreamInterface& operator=(const VDLStreamInterface&) = delete;

    vrtapi::CAInterface* ObtainInterface(const char* name, uint32_t minRev, uint32_t* revOut) override;
    // Stream names hold only a-z, 0-9, "." and "_". Mode 1 truncates, 2
    // appends, anything else reads. A file that cannot be opened still gets
    // a handle; its reads and writes return -1.
    int32_t open(const char* name, int32_t mode) override;
    void close(int32_t handle) override;
    int32_t read(int32_t handle, void* buffer, uint32_t size) override;
    // A write that makes no progress, or one to a failed stream, returns -1.
    int32_t write(int32_t handle, const void* bytes, uint32_t size) override;

    // A save writes each stream aside and renames it into place once whole, so
    // a write that fails half-way leaves that stream's file as it was. Only a
    // folder the user may write takes the streams aside; a stream file with other
    // names (a hard link, a symbolic link to it) has the new stream copied into it.
    bool canRenameStreams() override;
    bool renameStream(const char* from, const char* to) override;
    bool removeStream(const char* name) override;

    bool isUsable() const { return refusal_.empty(); }
    // Why the directory was refused; empty when usable.
    const std::string& refusal() const { return refusal_; }
    // The file a stream maps to (empty when refused).
    std::string pathOf(const std::string& streamName) const;

    static bool validStreamName(const char* name);

private:
    static bool copyInto(const std::string& source, const std::string& target);

    std::string directory;
    std::string checkpointComponent;
    std::map<int32_t, std::unique_ptr<std::fstream>> streams;
    int32_t nextHandle = 0;
    vrtapi::CAInterfaceRegistry registry{"VDLStreamInterface"};
    std::string refusal_;
};

} // namespace vdl
