#include "reconciler/gl_decode.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reconciler/object_manager.h"
#include "reconciler/os.h"
#include "reconciler/settings.h"
#include "reconciler/shim_dispatch.h"
#include "reconciler/vk_frame.h"
#include "reconciler/vk_layouts.h"
#include "reconciler/vk_objects.h"

namespace recon {
namespace {

std::atomic<GlHandler> g_handlers[calls::kDecodeCount];
std::atomic<calls::TypedFn> g_typed[calls::kDecodeCount];
std::atomic<bool> g_missingReported[calls::kDecodeCount];
std::atomic<const char*> g_debugLines[calls::kDecodeCount];

// Reads at a cursor that never passes the message's end.
struct Cursor {
    const uint8_t* base;
    uint64_t length;
    uint64_t at;
    bool ok = true;

    uint64_t take(unsigned width) {
        uint64_t v = 0;
        if (at + width > length) {
            ok = false;
            at += width;
            return 0;
        }
        memcpy(&v, base + at, width); // little-endian host
        at += width;
        return v;
    }
};

unsigned widthOf(calls::FieldKind k) {
    switch (k) {
    case calls::FieldKind::U8: return 1;
    case calls::FieldKind::U32:
    case calls::FieldKind::F32: return 4;
    case calls::FieldKind::U64: return 8;
    case calls::FieldKind::Block36: return 36;
    case calls::FieldKind::Dispatch:
    case calls::FieldKind::Size:
    case calls::FieldKind::Pointer: return 8;
    case calls::FieldKind::F32x4: return 16;
    }
    return 0;
}

// True when a NUL lies in [from, end).
bool terminated(const uint8_t* message, uint64_t from, uint64_t end) {
    return from < end && memchr(message + from, 0, end - from) != nullptr;
}

int rowIndex(const calls::DecodeRow& row) { return int(&row - calls::kDecodeRows); }

void debugLine(const calls::DecodeRow& row, const GlCall& call) {
    if (row.trailer == calls::TrailerRule::Vulkan) {
        // Every Vulkan handler's line comes from its row: the ids, then each argument.
        if (vk::loudCall(call)) {
            if (logOn(kFatal))
                log(kFatal, "!!!%s", vk::describeCall(call).c_str());
        } else if (logOn(kDebug)) {
            log(kDebug, "%s", vk::describeCall(call).c_str());
        }
        return;
    }
    if (logOn(kDebug)) {
        if (const char* line = g_debugLines[rowIndex(row)].load(std::memory_order_acquire))
            log(kDebug, "%s", formatGlDebugLine(line, call).c_str());
    }
}

// The argument part of a GLES call that has no line of its own: 32-bit values in hexadecimal,
// 64-bit ones as target addresses.
std::string describeGles(const calls::DecodeRow& row, const GlCall& call) {
    char item[160];
    snprintf(item, sizeof item, "%s(target_process_id=[%d] target_thread_id=[%ld]", row.handler, call.pid,
             long(call.tid));
    std::string s = item;
    for (int i = 0; i < row.fieldCount; ++i) {
        const calls::DecodeField& f = row.fields[i];
        switch (f.kind) {
        case calls::FieldKind::U8: snprintf(item, sizeof item, " %s=[%d]", f.name, int(call.field[i])); break;
        case calls::FieldKind::F32: snprintf(item, sizeof item, " %s=[%f]", f.name, double(call.f32(i))); break;
        case calls::FieldKind::U64: snprintf(item, sizeof item, " %s=[[0x%ld]]", f.name, long(call.u64(i))); break;
        case calls::FieldKind::Block36: snprintf(item, sizeof item, " %s=[...]", f.name); break;
        default: snprintf(item, sizeof item, " %s=[%x]", f.name, call.u32(i)); break;
        }
        s += item;
    }
    return s + ")";
}

// A GLES 3.x call the reconciler does not carry out: no host call, and the target's next
// glGetError tells it the call failed.
void unsupportedGles(const calls::DecodeRow& row, const GlCall& call) {
    if (logOn(kFatal)) {
        const char* line = g_debugLines[rowIndex(row)].load(std::memory_order_acquire);
        log(kFatal,
            "OpenGLES 3.2 is currently unsupported by the Tavro Models reconciler. Setting error code to "
            "GL_INVALID_OPERATION - %s\n",
            (line ? formatGlDebugLine(line, call) : describeGles(row, call)).c_str());
    }
    reconciler_object_manager_set_gles_error(call.pid, call.tid, 0x0502 /* GL_INVALID_OPERATION */);
}

constexpr uint64_t kScratchAreaBytes = 4u << 20;

// A Vulkan call: the fixed words by the target's width, then each trailing item under its
// condition, received into host layout: a 64-bit target's inside the message (copied only where
// it lies below the alignment the host reads it with), a 32-bit target's converted into the
// thread's scratch area. The message is the worker's own copy: reception may leave values
// changed inside it.
bool decodeVulkan(const Settings* s, const calls::DecodeRow& row, uint8_t* message, uint32_t length, GlCall* out,
                  uint64_t* need, const char** why) {
    void* scratch = nullptr;
    const int width = reconciler_object_manager_get_target_bit(out->pid, out->tid, &scratch);
    out->width = width;
    if (width != 64 && width != 32) {
        *why = "the process has not announced its pointer width";
        return false;
    }
    if (width == 32 && !scratch) {
        *why = "the thread has no scratch area";
        return false;
    }
    for (int i = 0; i < row.fieldCount; ++i) {
        out->view[i] = nullptr;
        out->viewBytes[i] = 0;
    }
    const bool targetRan = s->reconciler_settings.callOnTargetAPIEnabled != 0;
    Cursor c{message, length, 20};
    if (targetRan && row.resultBytes)
        out->result = c.take(row.resultBytes);
    for (int i = 0; i < row.fieldCount; ++i) {
        switch (row.fields[i].kind) {
        case calls::FieldKind::Dispatch:
        case calls::FieldKind::Size: out->field[i] = c.take(width == 64 ? 8 : 4); break;
        case calls::FieldKind::F32x4:
            out->field[i] = 0;
            for (float& f : out->floats) {
                uint32_t bits = uint32_t(c.take(4));
                memcpy(&f, &bits, 4);
            }
            break;
        default: out->field[i] = c.take(widthOf(row.fields[i].kind)); break;
        }
    }
    *need = c.at;
    if (!c.ok)
        return false;
    // A pointer whose data does not travel reaches the handler as the target's address (or 0),
    // which tells only that the target passed one; viewBytes stays 0 for it.
    for (int i = 0; i < row.fieldCount; ++i) {
        if (row.fields[i].kind == calls::FieldKind::Pointer)
            out->view[i] = reinterpret_cast<void*>(uintptr_t(out->field[i]));
    }
    // A 64-bit target's copies live until this thread decodes its next message, as scratch views do.
    thread_local vk::CopyArena copies;
    copies.reset();
    vk::Reception r{message, length, width, static_cast<uint8_t*>(scratch), kScratchAreaBytes, 0, true, 0, nullptr};
    if (width == 64) {
        r.scratch = nullptr;
        r.scratchSize = uint64_t(length) + kScratchAreaBytes;
        r.copies = &copies;
    }
    uint64_t at = c.at;
    for (int k = 0; k < row.itemCount && r.ok; ++k) {
        const calls::VkItem& it = row.items[k];
        if (it.targetRan && !targetRan)
            continue;
        if (it.resultZero && out->result != 0)
            continue;
        const uint64_t word = out->field[it.pointer];
        if (!word && it.form != calls::VkItemForm::Slot8)
            continue;
        uint64_t n = 1;
        switch (it.countFrom) {
        case calls::VkCountFrom::None: break;
        case calls::VkCountFrom::Field: n = out->field[it.countField]; break;
        case calls::VkCountFrom::Received: {
            // The count or size the target sent behind its pointer (host width by now).
            const uint8_t* v = static_cast<const uint8_t*>(out->view[it.countField]);
            n = 0;
            if (out->viewBytes[it.countField])
                memcpy(&n, v, out->viewBytes[it.countField] == 8 ? 8 : 4);
            break;
        }
        case calls::VkCountFrom::Member: {
            const uint8_t* v = static_cast<const uint8_t*>(out->view[it.countField]);
            uint32_t m = 0;
            if (out->viewBytes[it.countField])
                memcpy(&m, v + it.memberOffset, 4);
            n = m;
            break;
        }
        }
        if (!n)
            continue;
        void* view = reinterpret_cast<void*>(uintptr_t(word ? word : 1));
        uint64_t bytes = 0, used = 0;
        switch (it.form) {
        case calls::VkItemForm::Struct:
            used = vk::kStructRoutines[it.type].receive(r, &view, at, true);
            bytes = vk::kStructs[it.type].hostSize;
            break;
        case calls::VkItemForm::StructArray:
            used = vk::receiveArray(r, it.type, n, &view, at);
            bytes = n * vk::kStructs[it.type].hostSize;
            break;
        case calls::VkItemForm::String: used = bytes = receive_string(r, &view, at); break;
        case calls::VkItemForm::DispatchHandles:
        case calls::VkItemForm::DispatchOut:
        case calls::VkItemForm::SizeOut: {
            if (n > length) {
                r.has(at, n);
                break;
            }
            bytes = n * 8;
            used = width == 64 ? bytes : n * 4;
            uint8_t* wide = width == 64 ? r.place(at, used, 8) : r.has(at, used) ? r.reserve(bytes) : nullptr;
            if (!wide)
                break;
            for (uint64_t i = 0; width != 64 && i < n; ++i) {
                uint32_t v;
                memcpy(&v, message + at + 4 * i, 4);
                const uint64_t w = v;
                memcpy(wide + 8 * i, &w, 8);
            }
            view = wide;
            break;
        }
        default: {
            // The same for both widths.
            uint64_t each = it.form == calls::VkItemForm::Bytes ? 1
                          : it.form == calls::VkItemForm::Count || it.form == calls::VkItemForm::Words ||
                                    it.form == calls::VkItemForm::WordOut
                              ? 4
                          : it.form == calls::VkItemForm::Clear16 ? 16
                                                                   : 8;
            if (n > length) {
                r.has(at, n);
                break;
            }
            used = bytes = n * each;
            view = r.place(at, used, each == 8 ? 8 : 4);
            break;
        }
        }
        if (!r.ok)
            break;
        out->view[it.pointer] = view;
        out->viewBytes[it.pointer] = bytes;
        at += used;
    }
    if (!r.ok) {
        *need = r.need;
        *why = r.why;
        return false;
    }
    if (at != length)
        log(kFatal, "_reconciler_inbound_traffic_%s() receives %d bytes, but expects %ld bytes.\n", row.decoder,
            int(length), long(at));
    return true;
}

} // namespace

namespace {
bool decodeWith(const Settings* s, const calls::DecodeRow& row, int pid, uint64_t tid, const uint8_t* message,
                uint32_t length, GlCall* out, uint64_t* need, const char** why) {
    Cursor c{message, length, 20};
    out->row = &row;
    out->pid = pid;
    out->tid = tid;
    out->result = 0;
    out->error = row.defaultError;
    for (int i = 0; i < 3; ++i) {
        out->trailer[i] = nullptr;
        out->trailerBytes[i] = 0;
    }
    if (row.trailer == calls::TrailerRule::Vulkan)
        return decodeVulkan(s, row, const_cast<uint8_t*>(message), length, out, need, why);
    if (s->reconciler_settings.callOnTargetAPIEnabled) {
        if (row.resultBytes)
            out->result = c.take(row.resultBytes);
        if (row.errorWord && hostwire_error_check_support(*s, row.handler))
            out->error = uint32_t(c.take(4));
    }
    for (int i = 0; i < row.fieldCount; ++i) {
        unsigned w = widthOf(row.fields[i].kind);
        if (row.fields[i].kind == calls::FieldKind::Block36) {
            // Passed whole: the handler gets the address of its bytes in the message.
            out->field[i] = c.at + w <= c.length ? uint64_t(uintptr_t(message + c.at)) : 0;
            c.ok = c.ok && c.at + w <= c.length;
            c.at += w;
        } else {
            out->field[i] = c.take(w);
        }
    }
    uint64_t fixed = c.at;
    *need = fixed;
    if (!c.ok || fixed > length)
        return false;
    uint64_t rest = length - fixed;
    const uint8_t* at = message + fixed;
    switch (row.trailer) {
    case calls::TrailerRule::None:
    case calls::TrailerRule::Vulkan:
        return true;
    case calls::TrailerRule::Always:
        out->trailer[0] = at;
        out->trailerBytes[0] = rest;
        return true;
    case calls::TrailerRule::Fixed:
    case calls::TrailerRule::Count: {
        uint64_t n = 1;
        if (row.trailer == calls::TrailerRule::Count) {
            int32_t count = out->i32(row.countField);
            n = count > 0 ? uint64_t(count) : 0;
        }
        uint64_t bytes = n * row.elementBytes; // below 2^31 x 2^32: no overflow in 64 bits
        *need = fixed + bytes;
        if (bytes > rest)
            return false;
        out->trailer[0] = at;
        out->trailerBytes[0] = bytes;
        return true;
    }
    case calls::TrailerRule::CountPointer: {
        int32_t count = out->i32(row.countField);
        if (count <= 0 || out->u64(row.pointerField) == 0)
            return true;
        uint64_t bytes = uint64_t(count) * row.elementBytes;
        *need = fixed + bytes;
        if (bytes > rest)
            return false;
        out->trailer[0] = at;
        out->trailerBytes[0] = bytes;
        return true;
    }
    case calls::TrailerRule::Name:
    case calls::TrailerRule::String:
    case calls::TrailerRule::Length:
        if (row.trailer == calls::TrailerRule::Name && out->u64(row.pointerField) == 0)
            return true;
        if (row.trailer == calls::TrailerRule::Length && rest == 0)
            return true;
        *need = fixed + 1;
        if (!terminated(message, fixed, length))
            return false;
        out->trailer[0] = at;
        out->trailerBytes[0] = rest;
        return true;
    case calls::TrailerRule::Rest:
        if (rest) {
            out->trailer[0] = at;
            out->trailerBytes[0] = rest;
        }
        return true;
    case calls::TrailerRule::Strings: {
        // That many strings back to back, each ending inside the message.
        int32_t count = out->i32(row.countField);
        uint64_t pos = fixed;
        for (int32_t i = 0; i < count; ++i) {
            *need = pos + 1;
            const void* nul = pos < length ? memchr(message + pos, 0, length - pos) : nullptr;
            if (!nul)
                return false;
            pos = uint64_t(static_cast<const uint8_t*>(nul) - message) + 1;
        }
        out->trailer[0] = at;
        out->trailerBytes[0] = pos - fixed;
        return true;
    }
    case calls::TrailerRule::Binary:
    case calls::TrailerRule::InfoLog:
    case calls::TrailerRule::ResourceName: {
        // The target's own results: the pointers are always formed, and each carries only the
        // bytes that are really there.
        uint64_t heads[3] = {4, 4, 0};
        int n = row.trailer == calls::TrailerRule::Binary ? 3 : 2;
        // A resource name asked without its length carries no length data: the first pointer is
        // null and the name starts at the end of the fixed part.
        const int first = row.trailer == calls::TrailerRule::ResourceName && !out->u64(row.pointerField) ? 1 : 0;
        uint64_t pos = 0;
        for (int i = first; i < n; ++i) {
            uint64_t want = i == n - 1 ? UINT64_MAX : heads[i];
            uint64_t room = rest > pos ? rest - pos : 0;
            out->trailer[i] = at + (pos < rest ? pos : rest);
            out->trailerBytes[i] = want < room ? want : room;
            pos += i == n - 1 ? 0 : heads[i];
        }
        return true;
    }
    case calls::TrailerRule::ResourceIv: {
        int32_t props = out->i32(row.countField);
        uint64_t p = props > 0 ? uint64_t(props) * 4 : 0;
        *need = fixed + p;
        if (rest < p)
            return false;
        if (props > 0) {
            out->trailer[0] = at;
            out->trailerBytes[0] = p;
        }
        if (!s->reconciler_settings.callOnTargetAPIEnabled)
            return true;
        // The target's results after the props: only the bytes that are there.
        uint64_t pos = p;
        if (out->u64(row.pointerField)) {
            out->trailer[1] = at + pos;
            out->trailerBytes[1] = rest - pos < 4 ? rest - pos : 4;
            pos += 4;
        }
        if (out->i32(row.extraField) > 0) {
            out->trailer[2] = at + (pos < rest ? pos : rest);
            out->trailerBytes[2] = pos < rest ? rest - pos : 0;
        }
        return true;
    }
    }
    return false;
}
// A Vulkan call runs on host objects of its process's instances: a channel that closes meanwhile
// must not destroy them under it. Let go before the call's leave, so what the close left for the
// call is gone by then.
std::shared_ptr<void> holdInstances(const calls::DecodeRow& row, int pid) {
    return row.type >= kFirstVulkanType ? reconciler_object_manager_vk_hold_instances(pid) : nullptr;
}
} // namespace

bool decodeGlFields(const calls::DecodeRow& row, int pid, uint64_t tid, const uint8_t* message, uint32_t length,
                    GlCall* out, uint64_t* need) {
    std::shared_ptr<const Settings> s = settings();
    const char* why = nullptr;
    return decodeWith(s.get(), row, pid, tid, message, length, out, need, &why);
}

void decodeGlCall(const calls::DecodeRow& row, int pid, uint64_t tid, const uint8_t* message, uint32_t length) {
    // One snapshot per message: the fixed part depends on it.
    std::shared_ptr<const Settings> s = settings();
    GlCall call;
    uint64_t need = 0;
    // Blocks that deleted contexts gave back are freed here, where no lock is held yet.
    reconciler_object_manager_free_given_back_target_blocks(pid);
    const char* why = nullptr;
    if (!message || !decodeWith(s.get(), row, pid, tid, message, length, &call, &need, &why)) {
        if (why)
            log(kError, "%s: a message of %u bytes is refused: %s.\n", row.decoder, length, why);
        else
            log(kError, "%s: a message of %u bytes is refused: it needs %llu.\n", row.decoder, length,
                (unsigned long long)need);
        // The overflow is reported in its own words whatever else the refusal says.
        if (why == vk::kScratchFull)
            log(kFatal, "message_buffer overflow!\n");
    } else {
        runGlHandler(rowIndex(row), call);
    }
    // And those the call itself gave back, now that it holds no lock.
    reconciler_object_manager_free_given_back_target_blocks(pid);
    if (s->reconciler_settings.batchCommands != 1)
        reconciler_shim_dispatch_leave_message_processing_loop(pid, tid);
}

void runGlHandler(int index, GlCall& call) {
    if (index < 0 || index >= calls::kDecodeCount)
        return;
    const calls::DecodeRow& row = calls::kDecodeRows[index];
    call.row = &row;
    if (calls::TypedFn f = g_typed[index].load(std::memory_order_acquire)) {
        debugLine(row, call);
        const std::shared_ptr<void> held = holdInstances(row, call.pid);
        calls::kHandlerRows[index].adapt(call, f);
    } else if (GlHandler h = g_handlers[index].load(std::memory_order_acquire)) {
        debugLine(row, call);
        const std::shared_ptr<void> held = holdInstances(row, call.pid);
        h(call);
    } else if (strncmp(row.handler, "gles3", 5) == 0) {
        unsupportedGles(row, call);
    } else if (!g_missingReported[index].exchange(true)) {
        log(kError, "%s is not available on this host yet; the call is dropped.\n", row.handler);
    }
}

bool setGlHandler(const char* handler, GlHandler fn) {
    if (!handler)
        return false;
    for (int i = 0; i < calls::kDecodeCount; ++i) {
        if (strcmp(calls::kDecodeRows[i].handler, handler) == 0) {
            g_typed[i].store(nullptr, std::memory_order_release);
            g_handlers[i].store(fn, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool setTypedGlHandlerAt(int row, calls::TypedFn fn) {
    if (row < 0 || row >= calls::kDecodeCount)
        return false;
    g_handlers[row].store(nullptr, std::memory_order_release);
    g_typed[row].store(fn, std::memory_order_release);
    return true;
}

bool setGlDebugLine(const char* handler, const char* format) {
    if (!handler)
        return false;
    for (int i = 0; i < calls::kDecodeCount; ++i) {
        if (strcmp(calls::kDecodeRows[i].handler, handler) == 0) {
            g_debugLines[i].store(format, std::memory_order_release);
            return true;
        }
    }
    return false;
}

bool hasGlDebugLine(const calls::DecodeRow& row) {
    return g_debugLines[rowIndex(row)].load(std::memory_order_acquire) != nullptr;
}

std::string formatGlDebugLine(const char* format, const GlCall& call) {
    std::string out;
    int next = 0; // 0 the process id, 1 the thread id, then the fields in order
    char text[64];
    for (const char* p = format; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            p += 2;
            continue;
        }
        // One conversion: flags, width, length, letter.
        const char* start = p++;
        while (*p && strchr("#0-+ ", *p))
            ++p;
        while (*p >= '0' && *p <= '9')
            ++p;
        bool wide = false;
        while (*p == 'l' || *p == 'h' || *p == 'z') {
            wide = wide || *p == 'l' || *p == 'z';
            ++p;
        }
        const char letter = *p;
        if (!letter)
            break;
        ++p;
        std::string conversion(start, size_t(p - start));
        const int arg = next++;
        uint64_t value = arg == 0 ? uint64_t(uint32_t(call.pid))
                       : arg == 1 ? call.tid
                       : arg - 2 < calls::kMaxDecodedFields ? call.field[arg - 2]
                                                            : 0;
        switch (letter) {
        case 'd':
        case 'i':
            if (wide)
                snprintf(text, sizeof text, conversion.c_str(), long(value));
            else
                snprintf(text, sizeof text, conversion.c_str(), int(int32_t(uint32_t(value))));
            break;
        case 'u':
        case 'x':
        case 'X':
            if (wide)
                snprintf(text, sizeof text, conversion.c_str(), (unsigned long)value);
            else
                snprintf(text, sizeof text, conversion.c_str(), unsigned(uint32_t(value)));
            break;
        case 'f': {
            uint32_t bits = uint32_t(value);
            float f;
            memcpy(&f, &bits, 4);
            snprintf(text, sizeof text, conversion.c_str(), double(f));
            break;
        }
        case 'p': snprintf(text, sizeof text, conversion.c_str(), reinterpret_cast<void*>(uintptr_t(value))); break;
        default: snprintf(text, sizeof text, "%s", conversion.c_str()); break;
        }
        out += text;
    }
    return out;
}

void clearGlHandlers() {
    for (auto& h : g_handlers)
        h.store(nullptr);
    for (auto& h : g_typed)
        h.store(nullptr);
    for (auto& r : g_missingReported)
        r.store(false);
}

const calls::DecodeRow* decodeRowForType(int type) {
    for (const calls::DecodeRow& r : calls::kDecodeRows) {
        if (r.type == type)
            return &r;
    }
    return nullptr;
}

} // namespace recon
