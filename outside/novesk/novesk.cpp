// Stand-in of the outside GPU model library: a register array with identification and present
// masks, the interrupt raw-status, clear, mask and status registers of the three blocks, and job
// starts that complete at once. It runs no jobs and never touches memory.
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>

#include "novesk/novesk_api.h"

#define NOVESK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr uint32_t kWindowBytes = 0x10000;
constexpr uint32_t kGpuId = 0x58000010;
constexpr uint32_t kGpuIrq = 0x0020, kJobIrq = 0x1000, kMmuIrq = 0x2000; // RAWSTAT, CLEAR, MASK, STATUS
constexpr uint32_t kGpuCommand = 0x0030;
constexpr uint32_t kJobSlots = 0x1800, kJobSlotBytes = 0x80, kSlotCount = 16;
constexpr uint32_t kJsHeadLo = 0x00, kJsHeadHi = 0x04, kJsCommand = 0x20, kJsStatus = 0x24, kJsHeadNextLo = 0x40,
                   kJsHeadNextHi = 0x44, kJsCommandNext = 0x60;
constexpr uint32_t kCommandStart = 1;
constexpr uint32_t kStatusDone = 1;
constexpr uint32_t kResetCompleted = 1u << 8;

struct Callback {
    void* user = nullptr;
    void* function = nullptr;
};

} // namespace

struct novesk_handle {
    uint32_t config[NOVESK_CONFIG_WORDS] = {};
    uint32_t regs[kWindowBytes / 4] = {};
    Callback callbacks[9];
    bool line[3] = {false, false, false};

    uint32_t& at(uint32_t offset) { return regs[(offset % kWindowBytes) / 4]; }

    void resetRegisters() {
        std::memset(regs, 0, sizeof regs);
        at(0x0000) = kGpuId;
        at(0x0004) = 0x07120206; // L2_FEATURES
        at(0x000C) = 0x00000809; // TILER_FEATURES
        at(0x0010) = 0x00000001; // MEM_FEATURES
        at(0x0014) = 0x00002830; // MMU_FEATURES
        at(0x0018) = 0x000000FF; // AS_PRESENT
        at(0x001C) = 0x00000007; // JS_PRESENT
        for (uint32_t n = 0; n < 3; ++n)
            at(0x00C0 + 4 * n) = 0x0000020E; // JSn_FEATURES
        at(0x0100) = 0x0000000F; // SHADER_PRESENT_LO
        at(0x0110) = 0x00000001; // TILER_PRESENT_LO
        at(0x0120) = 0x00000001; // L2_PRESENT_LO
    }

    // Tells the platform the level of one interrupt output; `always` also when unchanged.
    void signal(int number, bool always) {
        const uint32_t base = number == 0 ? kGpuIrq : number == 1 ? kJobIrq : kMmuIrq;
        const bool level = (at(base) & at(base + 8)) != 0;
        if (level == line[number] && !always)
            return;
        line[number] = level;
        if (auto fn = reinterpret_cast<novesk_interrupt_fn>(callbacks[NOVESK_CB_INTERRUPT].function))
            fn(this, callbacks[NOVESK_CB_INTERRUPT].user, number, level ? 1 : 0);
    }

    uint32_t read(uint32_t offset) {
        offset &= (kWindowBytes - 1) & ~3u;
        for (uint32_t base : {kGpuIrq, kJobIrq, kMmuIrq}) {
            if (offset == base + 4)
                return 0; // CLEAR reads as zero
            if (offset == base + 12)
                return at(base) & at(base + 8);
        }
        if (offset == kGpuCommand)
            return 0;
        if (offset >= kJobSlots && (offset - kJobSlots) % kJobSlotBytes == kJsCommand)
            return 0;
        return at(offset);
    }

    void startJob(uint32_t slot) {
        const uint32_t base = kJobSlots + slot * kJobSlotBytes;
        at(base + kJsStatus) = kStatusDone;
        at(kJobIrq) |= 1u << slot;
        signal(1, false);
    }

    void write(uint32_t offset, uint32_t value) {
        offset &= (kWindowBytes - 1) & ~3u;
        for (int number = 0; number < 3; ++number) {
            const uint32_t base = number == 0 ? kGpuIrq : number == 1 ? kJobIrq : kMmuIrq;
            if (offset == base) {
                at(base) |= value; // raw status bits can be raised for tests
                signal(number, false);
                return;
            }
            if (offset == base + 4) {
                at(base) &= ~value;
                signal(number, false);
                return;
            }
            if (offset == base + 8) {
                at(base + 8) = value;
                signal(number, true);
                return;
            }
            if (offset == base + 12)
                return; // STATUS is read-only
        }
        if (offset == kGpuCommand) {
            if (value == 1) { // soft reset
                at(kGpuIrq) |= kResetCompleted;
                signal(0, false);
            }
            return;
        }
        if (offset < 0x1000 && offset != 0x0028)
            return; // identification and feature registers are read-only
        if (offset >= kJobSlots && offset < kJobSlots + kSlotCount * kJobSlotBytes) {
            const uint32_t slot = (offset - kJobSlots) / kJobSlotBytes;
            const uint32_t reg = (offset - kJobSlots) % kJobSlotBytes;
            const uint32_t base = kJobSlots + slot * kJobSlotBytes;
            if (reg == kJsCommand) {
                if (value == kCommandStart) startJob(slot);
                return;
            }
            if (reg == kJsCommandNext) {
                at(offset) = value;
                if (value == kCommandStart) {
                    at(base + kJsHeadLo) = at(base + kJsHeadNextLo);
                    at(base + kJsHeadHi) = at(base + kJsHeadNextHi);
                    at(offset) = 0;
                    startJob(slot);
                }
                return;
            }
            if (reg < 0x40)
                return; // the current job's registers are read-only
        }
        at(offset) = value;
    }
};

NOVESK_EXPORT int novesk_api_version(void) { return NOVESK_API_VERSION; }

NOVESK_EXPORT int novesk_create(novesk_handle** handle, const uint32_t config[NOVESK_CONFIG_WORDS]) {
    if (!handle)
        return NOVESK_BAD_ARGUMENT;
    auto* h = new (std::nothrow) novesk_handle();
    if (!h)
        return NOVESK_ERROR;
    if (config)
        std::memcpy(h->config, config, sizeof h->config);
    h->resetRegisters();
    *handle = h;
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_destroy(novesk_handle* handle) {
    delete handle;
    return NOVESK_OK;
}

NOVESK_EXPORT const char* novesk_errstr(int status) {
    switch (status) {
    case NOVESK_OK: return "OK";
    case NOVESK_BAD_ARGUMENT: return "bad argument";
    default: return "error";
    }
}

NOVESK_EXPORT int novesk_set_callback(novesk_handle* handle, const novesk_callback* callback) {
    if (!handle || !callback || callback->type < 0 || callback->type > 8)
        return NOVESK_BAD_ARGUMENT;
    handle->callbacks[callback->type].user = callback->user;
    handle->callbacks[callback->type].function = callback->function;
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_get_info(novesk_handle* handle, novesk_info* info) {
    if (!handle || !info)
        return NOVESK_BAD_ARGUMENT;
    info->api_version = NOVESK_API_VERSION;
    info->gpu_id = kGpuId;
    info->register_window_bytes = kWindowBytes;
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_reset(novesk_handle* handle) {
    if (!handle)
        return NOVESK_BAD_ARGUMENT;
    handle->resetRegisters();
    for (int n = 0; n < 3; ++n)
        handle->signal(n, false);
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_reg_read(novesk_handle* handle, uint32_t* value, uint32_t offset) {
    if (!handle || !value || offset >= kWindowBytes)
        return NOVESK_BAD_ARGUMENT;
    *value = handle->read(offset);
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_reg_write(novesk_handle* handle, uint32_t offset, uint32_t value) {
    if (!handle || offset >= kWindowBytes)
        return NOVESK_BAD_ARGUMENT;
    handle->write(offset, value);
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_reg_read_raw(novesk_handle* handle, uint32_t* value, uint32_t offset) {
    if (!handle || !value || offset >= kWindowBytes)
        return NOVESK_BAD_ARGUMENT;
    *value = handle->at(offset & ~3u);
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_reg_write_raw(novesk_handle* handle, uint32_t offset, uint32_t value) {
    if (!handle || offset >= kWindowBytes)
        return NOVESK_BAD_ARGUMENT;
    handle->at(offset & ~3u) = value;
    return NOVESK_OK;
}

NOVESK_EXPORT int novesk_int_state(novesk_handle* handle, uint32_t* state) {
    if (!handle || !state)
        return NOVESK_BAD_ARGUMENT;
    *state = (handle->line[0] ? 1u : 0u) | (handle->line[1] ? 2u : 0u) | (handle->line[2] ? 4u : 0u);
    return NOVESK_OK;
}
