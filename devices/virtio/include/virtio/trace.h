// The eleven trace sources of a legacy virtio block device: register accesses by window region,
// the interrupt line, and each page-bounded chunk of target memory the device reads or writes.
#pragma once

#include <cstdint>

#include "mfw/event_source.h"
#include "mfw/trace_source.h"
#include "virtio/legacy.h"

namespace mfw {
class ComponentTrace;
}

namespace mfw_virtio {

class LegacyTrace : public ModelTrace {
public:
    using Register = mfw::size_and_pointer<128>;
    using Data = mfw::size_and_pointer<4096>;
    // Described by one table: the source's row gives its name, description and fields.
    template <class Signature> class Source : public trace_source_t<Signature> {
    public:
        explicit Source(int row) : row_(row) {}
        void defineFields() override;

    private:
        int row_;
    };

    LegacyTrace();
    ~LegacyTrace() override;
    // Describes the sources and registers them, in their fixed order; a second call does nothing.
    void registerWith(mfw::ComponentTrace& trace);

    void registerRead(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes) override;
    void registerReadAbort(uint64_t offset, uint32_t what, uint32_t width) override;
    void registerWrite(uint64_t offset, uint32_t what, const uint8_t* data, uint32_t bytes, bool ok) override;
    void interrupt(uint32_t value) override;
    void data(uint32_t kind, uint64_t address, bool ns, const uint8_t* bytes, uint32_t size) override;
    bool tracesData(bool write) override;
    const uint32_t* dataHearing() override { return dataHearing_.address(); }

    // One class per source, in the order of registration.
    struct read_t : Source<void(uint64_t, uint32_t, Register)> {
        read_t() : Source(0) {}
    };
    struct read_abort_t : Source<void(uint64_t, uint32_t, uint32_t)> {
        read_abort_t() : Source(1) {}
    };
    struct write_t : Source<void(uint64_t, uint32_t, Register)> {
        write_t() : Source(2) {}
    };
    struct write_abort_t : Source<void(uint64_t, uint32_t, Register)> {
        write_abort_t() : Source(3) {}
    };
    struct interrupt_t : Source<void(uint32_t)> {
        interrupt_t() : Source(4) {}
    };
    struct data_read_start_t : Source<void(uint64_t, bool, uint32_t)> {
        data_read_start_t() : Source(5) {}
    };
    struct data_read_t : Source<void(uint64_t, bool, Data)> {
        data_read_t() : Source(6) {}
    };
    struct data_read_abort_t : Source<void(uint64_t, bool, uint32_t)> {
        data_read_abort_t() : Source(7) {}
    };
    struct data_write_start_t : Source<void(uint64_t, bool, Data)> {
        data_write_start_t() : Source(8) {}
    };
    struct data_write_t : Source<void(uint64_t, bool, uint32_t)> {
        data_write_t() : Source(9) {}
    };
    struct data_write_abort_t : Source<void(uint64_t, bool, uint32_t)> {
        data_write_abort_t() : Source(10) {}
    };

    read_t read;
    read_abort_t readAbort;
    write_t write;
    write_abort_t writeAbort;
    interrupt_t interruptSource;
    data_read_start_t dataReadStart;
    data_read_t dataRead;
    data_read_abort_t dataReadAbort;
    data_write_start_t dataWriteStart;
    data_write_t dataWrite;
    data_write_abort_t dataWriteAbort;

private:
    bool registered_ = false;
    // Bits 0-2: the data read sources; bits 3-5: the data write sources.
    mfw::HearingWord dataHearing_;
};

} // namespace mfw_virtio
