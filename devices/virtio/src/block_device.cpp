#include "virtio/block_device.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace mfw_virtio {

BlockDevice::BlockDevice(const std::string& imagePath, VirtioModel& model, bool readOnly, bool pci_transport)
    : Device(model, 2, 0, pci_transport) {
    if (!imagePath.empty()) {
        // Read-write when asked and possible, else read-only, which feature bit 5 tells the driver.
        for (const bool write : {true, false}) {
            if (write && readOnly) continue;
            try {
                image_ = HostFile::openImage(imagePath, write);
                capacity_ = image_->stat().size >> 9;
                writable_ = write;
                break;
            } catch (const FileException&) {
                image_.reset();
                capacity_ = 0;
            }
        }
        if (!image_) {
            std::fprintf(stderr, "ERROR: BlockDevice: Failed to open %s!\n", imagePath.c_str());
            std::fflush(stderr);
        }
    }
    for (int i = 0; i < 8; ++i) config_[i] = uint8_t(capacity_ >> (8 * i));
    const uint32_t segMax = getQueueNumMax(0) >= 2 ? getQueueNumMax(0) - 2u : 0u;
    for (int i = 0; i < 4; ++i) config_[12 + i] = uint8_t(segMax >> (8 * i));
}

BlockDevice::~BlockDevice() = default;

void BlockDevice::readConfig(uint32_t offset, uint8_t* destination, uint32_t length) {
    if (uint64_t(offset) + length <= sizeof config_) std::memcpy(destination, config_ + offset, length);
}

void BlockDevice::notifyQueue(uint32_t) {
    while (Ring* r = ring()) {
        std::unique_ptr<MemoryStream> s = r->nextChain();
        if (!s) break;
        processRequest(*s);
        r->putUsed(std::move(s));
    }
    raiseQueueInterrupt();
}

uint8_t BlockDevice::transfer(MemoryStream& stream, uint32_t type, uint64_t sector) {
    // Before any data moves; answered as any failed transfer.
    if (type == 1 && !writable_) throw FileException(1, "Read-only block device!");
    // The whole request must lie inside the image: nothing grows it, nothing wraps to byte 0.
    const uint64_t dataBytes = stream.remaining() > 1 ? stream.remaining() - 1 : 0;
    const uint64_t limit = capacity_ * 512;
    if (sector > limit / 512 || dataBytes > limit - sector * 512) return kIoError;
    uint64_t offset = sector * 512;
    while (stream.remaining() > 1) {
        uint32_t span = 65536;
        const uint64_t left = stream.remaining() - 1;
        if (span > left) span = uint32_t(left);
        uint8_t* p = stream.acquireSpan(span, type == 0 ? 1 : 0);
        if (type == 1 && stream.targetFailed()) {
            // The data never arrived from the target: the image keeps what it holds.
            stream.discardSpan();
            return kIoError;
        }
        uint64_t n = 0;
        try {
            n = type == 0 ? image_->read(offset, p, span) : image_->write(offset, p, span);
        } catch (...) {
            // A failed read leaves the target's buffer as it was.
            stream.discardSpan();
            throw;
        }
        if (type == 0) {
            // A file shrunk under the device: the bytes not read reach the target as zeros.
            if (n < span) std::memset(p + n, 0, span - n);
            stream.usedLength += span;
        }
        stream.releaseSpan();
        if (n < span) return kIoError;
        offset += n;
    }
    return kOk;
}

void BlockDevice::processRequest(MemoryStream& stream) {
    uint8_t status = kIoError;
    try {
        uint8_t header[16];
        stream.readBytes(header, 16);
        uint32_t type = 0;
        uint64_t sector = 0;
        for (int i = 0; i < 4; ++i) type |= uint32_t(header[i]) << (8 * i);
        for (int i = 0; i < 8; ++i) sector |= uint64_t(header[8 + i]) << (8 * i);
        type &= 0x7FFFFFFFu;
        if (!image_) {
            status = kIoError;
        } else if (type == 0 || type == 1) {
            try {
                status = transfer(stream, type, sector);
            } catch (const FileException&) {
                status = kIoError;
            }
        } else if (type == 4 || type == 5) {
            try {
                image_->flush();
                status = kOk;
            } catch (const FileException&) {
                status = kIoError;
            }
        } else {
            status = kUnsupported;
        }
    } catch (const std::exception& e) {
        // A chain that breaks the request format: answered, and the queue goes on.
        model_.report(0, "%s: Malformed block request: %s\n", model_.modelName().c_str(), e.what());
        status = kIoError;
    }
    try {
        stream.seekFromEnd(-1);
        if (!stream.atWritable()) return;
        stream.writeU8(status);
        stream.usedLength += 1;
    } catch (const std::exception&) {
    }
}

} // namespace mfw_virtio
