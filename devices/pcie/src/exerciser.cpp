#include "pcie/exerciser.h"

#include "gen/component_factory.h"
#include "pv/bus_decoder.h"
#include "pv/bus_logger.h"
#include "pv/bus_master.h"
#include "pv/bus_slave.h"
#include "pv/huve_trace_stub.h"
#include "pv/single_value_slave.h"
#include "pv/transaction_generator.h"
#include "vqm/printers.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include "named_factory.h"

namespace exerciser_ns {

namespace {
gen::ShellProperties exerciserShellProperties() {
    gen::ShellProperties p;
    p.componentName = "Exerciser";
    p.componentType = "Peripheral";
    p.description = "Exerciser";
    return p;
}
const std::vector<pcie::trace_source_row_t>& rows() {
    static const std::vector<pcie::trace_source_row_t> r = {
        {"register_read", "Read data from registers.",
         {{"reg_address", "Register Read Address", 8}, {"reg_data", "Register Read Data", 0}}},
        {"register_write", "Write data to register space.",
         {{"reg_address", "Register Write Address", 8}, {"reg_data", "Register Write Data", 0}}},
        {"memory_read", "Read data from memory.",
         {{"mem_address", "Memory Read Address", 8}, {"mem_data", "Memory Read Data", 0}}},
        {"memory_write", "Write data to memory space.",
         {{"mem_address", "Memory Write Address", 8}, {"mem_data", "Memory Write Data", 0}}},
    };
    return r;
}
constexpr uint64_t kPage = 4096;
} // namespace

exerciser_t::exerciser_t(const char* name, mfw::SimulationContext* context, const mfw::Params& params)
    : gen::ComponentShell("Exerciser", name, context, params, exerciserShellProperties()),
      register_read(rows()[0]), register_write(rows()[1]), memory_read(rows()[2]), memory_write(rows()[3]) {
    // Its debug view shows trace sources only, no registers.
    omitExtendedFeaturesRegister();
    diagnostics_ = int32_t(intParameter("diagnostics"));
    const uint32_t log2 = getIntParameterByName(params, "memory_log2_size", 14);
    if (log2 >= 32) {
        message("Exerciser memory_log2_size must be below 32\n", -2);
        memorySize_ = 0;
    } else {
        memorySize_ = uint64_t(1) << log2;
    }
    regs_.setWindow(0, 31);
    auto slave = [&](const char* n, uint64_t size) {
        auto* s = static_cast<pv::BusSlave*>(adoptChild(n, pv::BusSlave::create(makeScopedName(n), context, size, 8)));
        s->setAccess(0, size - 1, pv::ACCESSTYPE_READWRITE, pv::ACCESSMODE_DEVICE);
        return s;
    };
    regsSlave_ = slave("exerciser_regs_slave", 0x1000);
    memorySlave_ = slave("exerciser_memory_slave", memorySize_ ? memorySize_ : 1);
    logger_ = static_cast<pv::PVBusLogger*>(adoptChild(
        "exerciser_access_logger", new pv::PVBusLogger(childInstanceName("exerciser_access_logger"), context, params)));
    decoder_ = static_cast<pv::BusDecoder*>(adoptChild(
        "exerciser_address_decoder", new pv::BusDecoder(childInstanceName("exerciser_address_decoder"), context)));
    master_ = static_cast<pv::BusMaster*>(
        adoptChild("exerciser_master", new pv::BusMaster(childInstanceName("exerciser_master"), context)));
    finishControl();

    publishPort("reset_in", &reset_in);
    publishPort("intr", &intr);
    publishPort("pvbus_m", &master_->pvbus_m);
    publishPort("pvbus_s", &pvbus_s);
    publishPort("client_s", &client_s);
    client_s.identify.bindFunction([](const pv::RemapRequest& r, unsigned int* pasid) {
        const uint64_t w = r.attributes ? r.attributes->extraWord : r.incoming.extraWord;
        *pasid = (w >> 62 & 1) ? uint32_t(w >> 32) & 0xFFFFF : 0xFFFFFFFFu;
    });
    abort_.reset(pv::makeSingleValueSlave(pv::SingleValueSlaveConfig(1)));
    pvbus_s.connectTo(logger_->pvbus_s);
    logger_->pvbus_m.connectTo(decoder_->pvbus_s);
    decoder_->mapRange(0, ~uint64_t(0), 0, ~uint64_t(0))->connectTo(*abort_);
    decoder_->mapRange(0, 0xFFF, 0, 0xFFF)->connectTo(regsSlave_->pvbus_s);
    if (memorySize_)
        decoder_->mapRange(0x1000, 0x1000 + memorySize_ - 1, 0, memorySize_ - 1)->connectTo(memorySlave_->pvbus_s);
    gen_ = master_->control.createTransactionGenerator();
    regsDevice_.read.bindFunction([this](const pv::ReadTransaction& t) { return read_registers(t); });
    regsDevice_.debugRead.bindFunction([this](const pv::ReadTransaction& t) { return read_registers(t); });
    regsDevice_.write.bindFunction([this](const pv::WriteTransaction& t) { return write_registers(t); });
    regsDevice_.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return write_registers(t); });
    memoryDevice_.read.bindFunction([this](const pv::ReadTransaction& t) { return read_memory(t); });
    memoryDevice_.debugRead.bindFunction([this](const pv::ReadTransaction& t) { return read_memory(t); });
    memoryDevice_.write.bindFunction([this](const pv::WriteTransaction& t) { return write_memory(t); });
    memoryDevice_.debugWrite.bindFunction([this](const pv::WriteTransaction& t) { return write_memory(t); });
    regsSlave_->device.connectTo(regsDevice_);
    memorySlave_->device.connectTo(memoryDevice_);
    register_read.defineFields();
    register_write.defineFields();
    memory_read.defineFields();
    memory_write.defineFields();
    regs_.set(MSI_TRIGGER, 4, 0, 0x800007FF);
    regs_.set(INTX_CONTROL, 4, 0, 0x7);
    regs_.set(DMA_CONTROL, 4, 0, 0xFFFFF3FF);
    regs_.set(DMA_OFFSET, 4, 0, 0xFFFFFFFF);
    regs_.set(DMA_BUS_ADDRESS, 8, 0, ~uint64_t(0));
    regs_.set(DMA_LENGTH, 4, 0, 0xFFFFFFFF);
    regs_.set(DMA_STATUS, 4, 0, 0);
    reapplyParameters();
}

exerciser_t::~exerciser_t() = default;

std::unique_ptr<mfw::HUVEBase> exerciser_t::createDebugObject() {
    auto stub = std::make_unique<exerciser_huve_t>(context(), "Exerciser", getHierarchicalName(), nullptr);
    for (mfw::EventSourceBase* s : std::initializer_list<mfw::EventSourceBase*>{&register_read, &register_write,
                                                                                &memory_read, &memory_write})
        stub->addTraceSource(s);
    return stub;
}

uint8_t exerciser_t::memoryByte(uint64_t offset) const {
    auto it = pages_.find(offset / kPage);
    return it == pages_.end() ? 0 : it->second[offset % kPage];
}

uint8_t* exerciser_t::writtenPage(uint64_t number) {
    // A page once written keeps its bytes for the life of the exerciser, so the last one
    // found stays valid; a transfer repeated into the same page asks the map no more.
    if (number == lastPage_ && lastPageBytes_) return lastPageBytes_;
    auto it = pages_.find(number);
    if (it == pages_.end()) return nullptr;
    lastPage_ = number;
    lastPageBytes_ = it->second.get();
    return lastPageBytes_;
}

void exerciser_t::copyOut(uint64_t offset, uint8_t* out, uint64_t n) {
    while (n) {
        const uint64_t in = offset % kPage, piece = std::min(n, kPage - in);
        auto it = pages_.find(offset / kPage);
        if (it == pages_.end())
            std::memset(out, 0, piece);
        else
            std::memcpy(out, it->second.get() + in, piece);
        out += piece, offset += piece, n -= piece;
    }
}

void exerciser_t::copyIn(uint64_t offset, const uint8_t* data, uint64_t n) {
    while (n) {
        const uint64_t in = offset % kPage, piece = std::min(n, kPage - in);
        auto& page = pages_[offset / kPage];
        if (!page) {
            page.reset(new uint8_t[kPage]);
            std::memset(page.get(), 0, kPage);
        }
        std::memcpy(page.get() + in, data, piece);
        data += piece, offset += piece, n -= piece;
    }
}

// ---- registers ------------------------------------------------------------------------------------

pv::Tx_Result exerciser_t::read_registers(const pv::ReadTransaction& t) {
    const uint64_t A = t.getAddress() & 0xFFF, T = t.record()->sizeCode < 0 ? 0 : t.getBeatBytes();
    uint8_t* data = t.data();
    if (!T || !data) return pv::Tx_Result::OK;
    std::memset(data, 0, T);
    // Cut at the end of the block: the bytes beyond read as zero.
    regs_.walk(A, T, t.getBeatBytes(), [&](uint64_t d, uint32_t m, bool served) {
        if (!served) return;
        regs_.readBytes(d, m, data + (d - A));
        register_read.fire(d, pcie::cfg_data_t{m, data + (d - A)});
    });
    return pv::Tx_Result::OK;
}

pv::Tx_Result exerciser_t::write_registers(const pv::WriteTransaction& t) {
    const uint64_t A = t.getAddress() & 0xFFF, T = t.record()->sizeCode < 0 ? 0 : t.getBeatBytes();
    const uint8_t* data = t.data();
    if (!T || !data) return pv::Tx_Result::OK;
    // The slave hands a burst over beat by beat; its actions wait for the last beat, so a
    // burst that writes the whole block starts the transfer with the block's new values.
    const pv::TransactionRecord& q = *t.record();
    if (q.beatCount > 1) {
        const uint64_t first = A - uint64_t(q.completedBeats) * T;
        if (A < 32) write_register_beat(A, T, data);
        if (q.completedBeats + 1 < q.beatCount || first >= 32) return pv::Tx_Result::OK;
        on_register_write(first, A + T - 1);
        return pv::Tx_Result::OK;
    }
    if (A >= 32) return pv::Tx_Result::OK;
    // A whole aligned word inside the window is one chunk of the walk below: the usual
    // access, written and announced at once.
    if (T == 4 && (A & 3) == 0 && A >= regs_.windowFirst() && A + 3 <= regs_.windowLast()) {
        if (regs_.sizeServed(4)) regs_.writeBytes(A, 4, data);
        register_write.fire(A, pcie::cfg_data_t{4, data});
        switch (A) {
        case DMA_CONTROL: start_dma(); break;
        case MSI_TRIGGER: trigger_msi(); break;
        case INTX_CONTROL: update_intx(); break;
        default: break;
        }
        return pv::Tx_Result::OK;
    }
    return write_register_pieces(A, T, data);
}

pv::Tx_Result exerciser_t::write_register_pieces(uint64_t A, uint64_t T, const uint8_t* data) {
    write_register_beat(A, T, data);
    on_register_write(A, A + T - 1);
    return pv::Tx_Result::OK;
}

void exerciser_t::write_register_beat(uint64_t A, uint64_t T, const uint8_t* data) {
    regs_.walk(A, T, uint32_t(T), [&](uint64_t d, uint32_t m, bool served) {
        if (served) regs_.writeBytes(d, m, data + (d - A));
        register_write.fire(d, pcie::cfg_data_t{m, data + (d - A)});
    });
}

void exerciser_t::on_register_write(uint64_t A, uint64_t B) {
    if (A <= 0x0B && B >= 0x08) start_dma();
    if (A <= 0x03) trigger_msi();
    if (A <= 0x07 && B >= 0x04) update_intx();
}

// ---- memory -------------------------------------------------------------------------------------

pv::Tx_Result exerciser_t::read_memory(const pv::ReadTransaction& t) {
    const uint64_t A = t.getAddress(), T = t.record()->sizeCode < 0 ? 0 : t.getBeatBytes();
    uint8_t* data = t.data();
    if (!T || !data) return pv::Tx_Result::OK;
    std::memset(data, 0, T);
    if (A >= memorySize_) return pv::Tx_Result::OK;
    const uint64_t n = A + T > memorySize_ ? memorySize_ - A : T; // cut at the end of the memory
    copyOut(A, data, n);
    memory_read.fire(A, pcie::cfg_data_t{std::size_t(n < 8 ? n : 8), data});
    return pv::Tx_Result::OK;
}

pv::Tx_Result exerciser_t::write_memory(const pv::WriteTransaction& t) {
    const uint64_t A = t.getAddress(), T = t.record()->sizeCode < 0 ? 0 : t.getBeatBytes();
    const uint8_t* data = t.data();
    if (!T || !data || A >= memorySize_) return pv::Tx_Result::OK;
    const uint64_t n = A + T > memorySize_ ? memorySize_ - A : T;
    copyIn(A, data, n);
    memory_write.fire(A, pcie::cfg_data_t{std::size_t(n < 8 ? n : 8), data});
    return pv::Tx_Result::OK;
}

// ---- actions ------------------------------------------------------------------------------------

void exerciser_t::start_dma() {
    const uint32_t c = uint32_t(regs_.get(DMA_CONTROL, 4));
    if (!(c & 1)) return;
    uint32_t status;
    if (dmaRunning_) {
        // A write that reaches the exerciser through its own transfer starts none.
        status = 2;
    } else {
        const bool pasidPresent = c & 0x40;
        const uint32_t width = 16 + std::min<uint32_t>((c >> 7) & 7, 4);
        const uint32_t pasid = pasidPresent ? (c >> 12) & ((1u << width) - 1) : 0xFFFFFFFFu;
        dmaRunning_ = true;
        status = run_dma(c & 0x10, c & 0x20, pasid, regs_.get(DMA_BUS_ADDRESS, 8), regs_.get(DMA_OFFSET, 4),
                         regs_.get(DMA_LENGTH, 4));
        dmaRunning_ = false;
    }
    regs_.setValue(DMA_CONTROL, 4, regs_.get(DMA_CONTROL, 4) & ~1u);
    regs_.setValue(DMA_STATUS, 4, status);
}

uint32_t exerciser_t::run_dma(bool toBus, bool attributeSelect, uint32_t pasid, uint64_t address, uint64_t offset,
                              uint64_t length) {
    if (offset + length > memorySize_) {
        if (diagnostics_ != 0) message("Exerciser DMA transaction length out of bounds.", -1);
        return 1;
    }
    if (diagnostics_ > 3) {
        char b[24];
        std::snprintf(b, sizeof b, "0x%016llx", static_cast<unsigned long long>(address));
        message(std::string("Exerciser triggering DMA at bus address = ") + b + " with transaction length = " +
                    std::to_string(length) + " offset = " + std::to_string(offset) + "\n",
                1);
    }
    bool ok = length != 0;
    const uint32_t word = attributeSelect ? 0x00000A33u : toBus ? 0x00000977u : 0x000009BBu;
    const uint64_t extra = pasid != 0xFFFFFFFFu ? (uint64_t(pasid) << 32) | (uint64_t(1) << 62) : 0;
    // Only this routine sets the generator's attributes: a repeated transfer keeps them.
    if (!attributesSet_ || word != attributeWord_ || extra != extraWord_) setAttributes(word, extra);
    while (ok && length) {
        const uint64_t chunk = std::min<uint64_t>(length, kPage - (address % kPage));
        // A piece inside one local page moves straight from or into it; a page never written
        // reads as the shared zero page.
        static const uint8_t kZeroPage[kPage] = {};
        uint8_t* direct = nullptr;
        const uint8_t* source = nullptr;
        if (offset % kPage + chunk <= kPage) {
            if (uint8_t* known = writtenPage(offset / kPage)) {
                direct = known + offset % kPage;
            } else if (!toBus) {
                auto& page = pages_[offset / kPage];
                page.reset(new uint8_t[kPage]);
                std::memset(page.get(), 0, kPage);
                direct = page.get() + offset % kPage;
            } else {
                source = kZeroPage + offset % kPage;
            }
        }
        if (toBus) {
            if (direct) source = direct;
            if (!source) {
                copyOut(offset, buffer_, chunk);
                source = buffer_;
            }
            ok = gen_->writeBurst(address, source, 0, uint32_t(chunk), false, nullptr);
        } else {
            ok = gen_->readBurst(address, direct ? direct : buffer_, 0, uint32_t(chunk), false, nullptr);
            if (ok && !direct) copyIn(offset, buffer_, chunk);
        }
        if (!ok) break;
        address += chunk;
        offset += chunk;
        length -= chunk;
    }
    if (ok) return 0;
    if (diagnostics_ != 0) message("Exerciser DMA transaction failed!!\n", -1);
    return 2;
}

void exerciser_t::setAttributes(uint32_t word, uint64_t extra) {
    pv::TransactionAttributes a;
    a.attributeWord = word;
    a.extraWord = extra;
    gen_->setTransactionAttributes(a);
    attributesSet_ = true;
    attributeWord_ = word;
    extraWord_ = extra;
}

void exerciser_t::trigger_msi() {
    const uint32_t v = uint32_t(regs_.get(MSI_TRIGGER, 4));
    if (!(v & 0x80000000u)) return;
    const uint32_t index = v & 0x7FF;
    if (diagnostics_ > 3) message("Exerciser triggering MSI at index = " + std::to_string(index) + "\n", 1);
    // Unconnected, the port says so on the error output; the trigger clears all the same.
    client_s.generate_MSI_X(index);
    regs_.setValue(MSI_TRIGGER, 4, v & ~0x80000000u);
}

void exerciser_t::update_intx() {
    if (regs_.get(INTX_CONTROL, 1) & 1) {
        if (diagnostics_ > 3) message("Exerciser triggering legacy interrupt\n", 1);
        intr.setValue(mfw::Signal::Set);
    } else {
        if (diagnostics_ > 3) message("Exerciser clearing legacy interrupt\n", 1);
        intr.setValue(mfw::Signal::Clear);
    }
}

} // namespace exerciser_ns

PCIE_FACTORY_MAKER(exerciser_ns::ExerciserEndpoint_Factory, Exerciser, makeExerciserEndpoint_Factory);
