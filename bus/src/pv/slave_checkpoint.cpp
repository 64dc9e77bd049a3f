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
        // Offsets from the base: the top page's end wraps to 0.
        const uint64_t length = region.end - region.first;
        uint64_t done = 0;
        do {
            unsigned long limit = 0;
            const uint8_t* p = control_->getReadStorage(region.first + done, &limit);
            uint64_t stop = uint64_t(limit) - region.first;
            if (stop > length) stop = length;
            if (!p || (stop <= done && done < length)) throw std::runtime_error("Couldn't write to data stream");
            if (stop > done && !streams->writeAll(data.handle, p, stop - done))
                throw std::runtime_error("Couldn't write to data stream");
            if (stop > done) done = stop;
        } while (done < length);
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
        // A region of any size or place is served in the pieces the storage gives; offsets from
        // the base keep a region ending at the top of the address space whole. The first piece
        // is asked for even when the region is empty.
        uint64_t done = 0;
        do {
            unsigned long limit = 0;
            uint8_t* p = control_->getWriteStorage(base + done, &limit);
            uint64_t stop = uint64_t(limit) - base;
            if (stop > size) stop = size;
            if (!p || (stop <= done && done < size)) throw std::runtime_error("Couldn't read from data stream\n");
            if (stop > done && !streams->readAll(data.handle, p, stop - done))
                throw std::runtime_error("Couldn't read from data stream\n");
            if (stop > done) done = stop;
        } while (done < size);
    }
    s->end_array("regions");
}

} // namespace pv
