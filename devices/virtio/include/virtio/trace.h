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

    Source<void(uint64_t, uint32_t, Register)> read{0};
    Source<void(uint64_t, uint32_t, uint32_t)> readAbort{1};
    Source<void(uint64_t, uint32_t, Register)> write{2};
    Source<void(uint64_t, uint32_t, Register)> writeAbort{3};
    Source<void(uint32_t)> interruptSource{4};
    Source<void(uint64_t, bool, uint32_t)> dataReadStart{5};
    Source<void(uint64_t, bool, Data)> dataRead{6};
    Source<void(uint64_t, bool, uint32_t)> dataReadAbort{7};
    Source<void(uint64_t, bool, Data)> dataWriteStart{8};
    Source<void(uint64_t, bool, uint32_t)> dataWrite{9};
    Source<void(uint64_t, bool, uint32_t)> dataWriteAbort{10};

private:
    bool registered_ = false;
    // Bits 0-2: the data read sources; bits 3-5: the data write sources.
    mfw::HearingWord dataHearing_;
};

} // namespace mfw_virtio
