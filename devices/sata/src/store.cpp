#include "sata/ahci.h"
#include "virtio/host_file.h"
#include "vqm/os.h"

#include <cstdio>
#include <cstring>

namespace {
uint64_t nowMicroseconds() {
    uint64_t t = 0;
    ::getTimeOfDayMicroseconds(t);
    return t;
}
} // namespace
#include <unistd.h>

namespace ahci_ns {

BackendStorage::~BackendStorage() { close(); }

void BackendStorage::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void BackendStorage::attach(int port, AhciTrace* trace, Report error) {
    port_ = port;
    trace_ = trace;
    error_ = std::move(error);
    intervalStart_ = nowMicroseconds();
}

bool BackendStorage::open_image(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    close();
    initialised_ = false;
    if (path.empty()) return false;
    path_ = path;
    // In place, read-write, locked exclusively: a second port or program naming the image is
    // refused. Every cause is refused in the same words; a file without a size fails the size rules.
    std::string why;
    fd_ = mfw_virtio::openLockedImage(path, true, why, false);
    if (fd_ < 0) {
        error_("BackendStorage::open_image(): Error while opening image file '" + path + "'");
        return false;
    }
    const off_t size = ::lseek(fd_, 0, SEEK_END);
    sectors_ = size > 0 ? uint64_t(size) / kSectorBytes : 0;
    const std::string head = "BackendStorage::open_image(): Error: Plain image file '" + path + "'";
    if (size < 0 || uint64_t(size) % kSectorBytes) {
        error_(head + " is not a multiple of 512 bytes.");
        close();
        return false;
    }
    if (uint64_t(size) < (8ull << 20)) {
        error_(head + " must be at least 8 MiB isn size, but is smaller. For smaller images the number of cylinders "
                      "in CHS format is found to be 0 which causes problems for certain tools like fdisk. Please use "
                      "an image with at least 8 MiB.");
        close();
        return false;
    }
    initialised_ = true;
    return true;
}

bool BackendStorage::check(const char* op, uint64_t lba, uint64_t count, const void* buffer, const char* bufferWord,
                           std::string* deferred) {
    const std::string head = std::string("BackendStorage::") + op + "(): Error: ";
    auto report = [this, deferred](const std::string& text) {
        if (deferred) *deferred += text + "\n";
        else this->error_(text);
    };
    if (!initialised_) {
        report(head + "Backend storage is not initialized.");
        return false;
    }
    if (lba > sectors_ || count > sectors_ - lba) {
        report(head + "Access beyond end of disk.");
        return false;
    }
    if (!buffer && bufferWord) {
        report(head + "Missing " + bufferWord + " buffer.");
        return false;
    }
    return true;
}

// The throughput report: at most one event a second, for the bytes counted since the last one.
void BackendStorage::update_performance() {
    const uint64_t now = nowMicroseconds();
    const uint64_t elapsed = now - intervalStart_;
    if (elapsed <= 999999) return;
    const double r = double(bytesRead_) * 1000000.0 / double(elapsed) / 1024 / 1024;
    const double w = double(bytesWritten_) * 1000000.0 / double(elapsed) / 1024 / 1024;
    char text[100];
    std::snprintf(text, sizeof text, "%7.3fMB/s %7.3fMB/s %7.3fMB/s (throughput/read/write)", r + w, r, w);
    trace_->bsPerf.fire(uint32_t(port_), text);
    bytesRead_ = bytesWritten_ = 0;
    intervalStart_ = now;
}

bool BackendStorage::read_sectors(uint64_t lba, uint64_t count, uint8_t* buffer, std::string* deferred) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!check("read_sectors", lba, count, buffer, "output", deferred)) return false;
    const uint64_t bytes = count * kSectorBytes;
    uint64_t done = 0;
    while (done < bytes) {
        if (mfw_virtio::injectedReadError()) break;
        const ssize_t n = ::pread(fd_, buffer + done, bytes - done, off_t(lba * kSectorBytes + done));
        if (n <= 0) break;
        done += uint64_t(n);
    }
    if (done < bytes) {
        // A failed read, or an image shrunk under the disk: none of it goes to the target.
        std::memset(buffer, 0, bytes);
        const std::string text = "BackendStorage::read_sectors(): Error: Host read of image file '" + path_ +
                                 "' failed at sector " + std::to_string(lba + done / kSectorBytes) + ".";
        if (deferred) *deferred += text + "\n";
        else error_(text);
        return false;
    }
    if (!deferred) traced(false, lba, count, buffer);
    return true;
}

bool BackendStorage::write_sectors(uint64_t lba, uint64_t count, const uint8_t* buffer, std::string* deferred) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!check("write_sectors", lba, count, buffer, "input", deferred)) return false;
    const uint64_t bytes = count * kSectorBytes;
    uint64_t done = 0;
    while (done < bytes) {
        const ssize_t n = ::pwrite(fd_, buffer + done, bytes - done, off_t(lba * kSectorBytes + done));
        if (n <= 0) break;
        done += uint64_t(n);
    }
    if (done < bytes) {
        // Said as a failed read is: the disk refused the write at this sector.
        const std::string text = "BackendStorage::write_sectors(): Error: Host write of image file '" + path_ +
                                 "' failed at sector " + std::to_string(lba + done / kSectorBytes) + ".";
        if (deferred) *deferred += text + "\n";
        else error_(text);
        return false;
    }
    if (!deferred) traced(true, lba, count, buffer);
    return true;
}

void BackendStorage::traced(bool write, uint64_t lba, uint64_t count, const uint8_t* buffer) {
    if (!trace_) return;
    using Whole = TraceSource<void(uint32_t, uint64_t, uint64_t)>;
    using Sectors = TraceSource<void(uint32_t, uint64_t, TraceBytes<512>)>;
    Whole& whole = write ? static_cast<Whole&>(trace_->bsWrite) : trace_->bsRead;
    Sectors& sectors = write ? static_cast<Sectors&>(trace_->bsWriteData) : trace_->bsReadData;
    if (whole.on()) whole.fire(uint32_t(port_), lba, count);
    if (sectors.on())
        for (uint64_t k = 0; k < count; ++k)
            sectors.fire(uint32_t(port_), lba + k, AhciTrace::Bytes<512>{512, buffer + k * 512});
    if (trace_->bsPerf.on()) {
        (write ? bytesWritten_ : bytesRead_) += count * kSectorBytes;
        update_performance();
    }
}

bool BackendStorage::trim_sectors(uint64_t lba, uint64_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!check("trim_sectors", lba, count, nullptr, nullptr)) return false;
    if (trace_ && trace_->bsTrim.on()) trace_->bsTrim.fire(uint32_t(port_), lba, count);
    return true;
}

} // namespace ahci_ns
