#include "pv/slave_checkpoint.h"

#include <cstdio>
#include <stdexcept>
#include <string>

namespace pv {

namespace {

// Closes the stream however the walk ends.
struct OpenStream {
    cp::StreamInterface* streams;
    int32_t handle;
    ~OpenStream() {
        if (handle >= 0) streams->close(handle);
    }
};

std::string hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

} // namespace

void PVBusSlaveMemoryCP::serialize(cp::StreamInterface* streams, int32_t mode) {
    if (!control_) throw std::runtime_error("no slave control port");
    if (!streams) throw std::runtime_error("Couldn't open data stream");
    if (mode == 0)
        saveRegions(streams);
    else
        restoreRegions(streams);
}

void PVBusSlaveMemoryCP::saveRegions(cp::StreamInterface* streams) {
    const uint32_t handle = control_->getRegionIterHandle();
    cp::SerializationInterface* s = openStream("root");
    OpenStream data{streams, streams->open("data", 1)};
    if (data.handle < 0) {
        control_->closeRegionIterHandle(handle);
        throw std::runtime_error("Couldn't open data stream");
    }
    s->start_array("regions", nullptr);
    PVBusSlaveRegionInfo region;
    while (control_->getNextRegionInfo(handle, &region)) {
        uint64_t base = region.first;
        uint32_t size = uint32_t(region.end - region.first);
        s->start_object(nullptr);
        s->field("base", &base);
        s->field("size", &size);
        s->end_object(nullptr);
        uint64_t address = region.first;
        do {
            unsigned long limit = 0;
            const uint8_t* p = control_->getReadStorage(address, &limit);
            uint64_t stop = limit > region.end ? region.end : limit;
            if (!p || (stop <= address && address < region.end))
                throw std::runtime_error("Couldn't write to data stream");
            if (stop > address && !streams->writeAll(data.handle, p, stop - address))
                throw std::runtime_error("Couldn't write to data stream");
            address = stop > address ? stop : address;
        } while (address < region.end);
    }
    s->end_array("regions");
}

void PVBusSlaveMemoryCP::restoreRegions(cp::StreamInterface* streams) {
    cp::SerializationInterface* s = openStream("root");
    OpenStream data{streams, streams->open("data", 0)};
    if (data.handle < 0) throw std::runtime_error("Couldn't open data stream");
    uint64_t count = 0;
    s->start_array("regions", &count);
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t base = 0;
        uint32_t size = 0;
        s->start_object(nullptr);
        s->field("base", &base);
        s->field("size", &size);
        s->end_object(nullptr);
        // Its end would wrap to the bottom of the address space.
        if (size != 0 && base + (size - 1) < base)
            throw std::runtime_error("checkpoint region " + std::to_string(i) + " (base " + hex(base) + ", size " +
                                     std::to_string(size) + "): passes the end of the address space");
        // A region of any size or place is served in the pieces the storage gives.
        const uint64_t end = base + size;
        uint64_t address = base;
        while (address < end) {
            unsigned long limit = 0;
            uint8_t* p = control_->getWriteStorage(address, &limit);
            const uint64_t stop = limit > end ? end : limit;
            if (!p || stop <= address) throw std::runtime_error("Couldn't read from data stream\n");
            if (!streams->readAll(data.handle, p, stop - address))
                throw std::runtime_error("Couldn't read from data stream\n");
            address = stop;
        }
    }
    s->end_array("regions");
}

} // namespace pv
