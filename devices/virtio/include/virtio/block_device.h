// The legacy virtio block device (device id 2): one host disk image, opened in place and locked.
#pragma once

#include <memory>
#include <string>

#include "virtio/host_file.h"
#include "virtio/legacy.h"

namespace mfw_virtio {

class BlockDevice : public Device {
public:
    enum Status : uint8_t { kOk = 0, kIoError = 1, kUnsupported = 2 };
    BlockDevice(const std::string& imagePath, VirtioModel& model, bool readOnly, bool pci_transport);
    ~BlockDevice() override;

    void readConfig(uint32_t offset, uint8_t* destination, uint32_t length) override;
    void writeConfig(uint32_t, const uint8_t*, uint32_t) override {}
    uint32_t getHostFeatures() override { return writable_ ? 0x204 : 0x224; }
    void notifyQueue(uint32_t queue) override;
    // Serves one request; its status lands in the chain's last byte.
    void processRequest(MemoryStream& stream);

    uint64_t capacity() const { return capacity_; }
    bool writable() const { return writable_; }
    bool hasImage() const { return image_ != nullptr; }

private:
    uint8_t transfer(MemoryStream& stream, uint32_t type, uint64_t sector);

    uint8_t config_[32] = {};
    std::unique_ptr<HostFile> image_;
    bool writable_ = false;
    uint64_t capacity_ = 0;
};

} // namespace mfw_virtio
