// Stand-in of the outside GPU model library: a register array with identification and present
// masks, the interrupt raw-status, clear, mask and status registers of the three blocks, and
// jobs of its own descriptor layout (a copy, or a request for the next host image) that run at
// once through the memory callbacks. Protected mode has two GPU_COMMAND codes of its own.
// Built also as broken variants (NOVESK_NO_RESET, NOVESK_VERSION9) for the loader's tests.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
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
constexpr uint32_t kStatusMemoryFault = 0x40;
constexpr uint32_t kStatusBadDescriptor = 0x41;
constexpr uint32_t kResetCompleted = 1u << 8;
constexpr uint32_t kCommandProtectedOn = 0x10, kCommandProtectedOff = 0x11;

// The job descriptor at JS_HEAD, little-endian.
struct Descriptor {
    uint32_t type;       // 0x00: 1 copy, 2 next host image
    uint32_t beat;       // 0x04: bytes per beat of the copy, passed on as it is
    uint32_t length;     // 0x08: bytes to copy; the request's first word
    uint32_t second;     // 0x0C: the request's second word
    uint64_t source;     // 0x10: copy source; the request's pointer
    uint64_t target;     // 0x18: copy destination; where the answer is written (8 bytes)
    uint32_t completion; // 0x20: written by the job: 1 done, 0x40 memory fault, 0x41 bad descriptor
};
constexpr uint32_t kDescriptorBytes = 0x24;
constexpr uint32_t kCompletionOffset = 0x20;
constexpr uint32_t kMaxCopyBytes = 0x10000;
constexpr int kApiVersion =
#ifdef NOVESK_VERSION9
    9;
#else
    NOVESK_API_VERSION;
#endif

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

    int memory(int type, uint64_t address, uint32_t beat, uint32_t beats, void* buffer) {
        auto fn = reinterpret_cast<novesk_memory_fn>(callbacks[type].function);
        return fn ? fn(this, callbacks[type].user, address, beat, beats, 0, buffer) : 3;
    }

    // Runs the job at the slot's head; its status.
    uint32_t runJob(uint64_t head) {
        uint8_t raw[kDescriptorBytes] = {};
        if (memory(NOVESK_CB_MEM_READ, head, 4, kDescriptorBytes / 4, raw) != 0)
            return kStatusMemoryFault;
        Descriptor d;
        std::memcpy(&d, raw, kDescriptorBytes);
        uint32_t status = kStatusDone;
        if (d.type == 1) {
            if (d.length > kMaxCopyBytes || d.beat == 0 || d.length % d.beat)
                status = kStatusBadDescriptor;
            else if (d.length) {
                std::vector<uint8_t> bytes(d.length + 16);
                const uint32_t beats = d.length / d.beat;
                if (memory(NOVESK_CB_MEM_READ, d.source, d.beat, beats, bytes.data()) != 0 ||
                    memory(NOVESK_CB_MEM_WRITE, d.target, d.beat, beats, bytes.data()) != 0)
                    status = kStatusMemoryFault;
            }
        } else if (d.type == 2) {
            novesk_image_request request{d.length, d.second, reinterpret_cast<void*>(static_cast<uintptr_t>(d.source))};
            void* answer = nullptr;
            if (auto fn = reinterpret_cast<novesk_next_image_fn>(callbacks[NOVESK_CB_NEXT_IMAGE].function))
                answer = fn(this, callbacks[NOVESK_CB_NEXT_IMAGE].user, &request);
            uint64_t word = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(answer));
            if (memory(NOVESK_CB_MEM_WRITE, d.target, 8, 1, &word) != 0)
                status = kStatusMemoryFault;
        } else {
            status = kStatusBadDescriptor;
        }
        uint32_t completion = status;
        if (memory(NOVESK_CB_MEM_WRITE, head + kCompletionOffset, 4, 1, &completion) != 0)
            status = kStatusMemoryFault;
        return status;
    }

    void startJob(uint32_t slot) {
        const uint32_t base = kJobSlots + slot * kJobSlotBytes;
        const uint64_t head = uint64_t(at(base + kJsHeadHi)) << 32 | at(base + kJsHeadLo);
        at(base + kJsStatus) = head ? runJob(head) : kStatusDone;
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
            } else if (value == kCommandProtectedOn || value == kCommandProtectedOff) {
                if (auto fn = reinterpret_cast<novesk_protected_fn>(callbacks[NOVESK_CB_PROTECTED].function))
                    fn(this, callbacks[NOVESK_CB_PROTECTED].user, value == kCommandProtectedOn ? 1 : 0);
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

#ifdef NOVESK_VERSION9
// How often the version was asked, for the tests of a model at another version.
extern "C" {
__attribute__((visibility("default"))) int novesk_version_questions = 0;
}
NOVESK_EXPORT int novesk_api_version(void) {
    ++novesk_version_questions;
    return kApiVersion;
}
#else
NOVESK_EXPORT int novesk_api_version(void) { return kApiVersion; }
#endif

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
    if (callback->type == NOVESK_CB_LOG && callback->function) {
        char text[160];
        const uint32_t* c = handle->config;
        std::snprintf(text, sizeof text, "novesk: model type %u, variant words %u %u %u, options 0x%x", c[0], c[1],
                      c[2], c[3], c[4]);
        reinterpret_cast<novesk_log_fn>(callback->function)(handle, callback->user, 1, text);
    }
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

#ifndef NOVESK_NO_RESET
NOVESK_EXPORT int novesk_reset(novesk_handle* handle) {
    if (!handle)
        return NOVESK_BAD_ARGUMENT;
    handle->resetRegisters();
    for (int n = 0; n < 3; ++n)
        handle->signal(n, false);
    return NOVESK_OK;
}
#endif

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

#ifndef NOVESK_NO_RESET
NOVESK_EXPORT int novesk_int_state(novesk_handle* handle, uint32_t* state) {
    if (!handle || !state)
        return NOVESK_BAD_ARGUMENT;
    *state = (handle->line[0] ? 1u : 0u) | (handle->line[1] ? 2u : 0u) | (handle->line[2] ? 4u : 0u);
    return NOVESK_OK;
}
#endif
