// Decoding of the EGL, GLES and window-system calls: one interpreter over the generated rows of
// data/calls/decoding.json, and the handler table the handlers fill at start-up.
#pragma once

#include <cstdint>
#include <string>
#include <cstring>

#include <vulkan/vulkan_core.h>

#include "reconciler/inbound.h"
#include "reconciler_decoders.h"

namespace recon::calls {

// Dispatch and Size take 8 bytes from a 64-bit target and 4 from a 32-bit one; Pointer is an
// 8-byte pointer word with a view of its data; F32x4 four floats inline.
enum class FieldKind : uint8_t { U8, U32, F32, U64, Block36, Dispatch, Size, Pointer, F32x4 };
// What follows the fixed part: Always (the rest of the message), Fixed (elementBytes),
// Count (field count x elementBytes), CountPointer (formed when count > 0 and the pointer is set),
// Name (formed when the pointer is set; NUL-terminated), String (NUL-terminated), Length (formed
// when the message is longer than its fixed part; NUL-terminated), Rest (the rest, when there is
// any), Strings (count NUL-terminated strings), and the calls with several pointers: Binary
// (length, format, binary), InfoLog (length, text), ResourceName (length when its field is set,
// then the name) and ResourceIv (props, then length and params when the target ran the call).
enum class TrailerRule : uint8_t {
    None, Always, Fixed, Count, CountPointer, Name, String, Length, Rest, Strings, Binary, InfoLog, ResourceName,
    ResourceIv, Vulkan
};

// The trailing data of a Vulkan call, item by item behind its pointer word: a structure, an
// array of structures, the count behind a count pointer, arrays of handles (dispatchable ones
// widened for a 32-bit target), of 4- or 8-byte values or of bytes, one output value, an 8-byte
// slot that always travels, a string, or 16 bytes of clear colour.
enum class VkItemForm : uint8_t {
    Struct, StructArray, Count, Handles, DispatchHandles, Words, Quads, Bytes, DispatchOut, QuadOut, WordOut,
    SizeOut, Slot8, String, Clear16
};
// Where an item's element count comes from: a fixed word, the value received behind another
// pointer, or a 4-byte member of the structure received behind another pointer.
enum class VkCountFrom : uint8_t { None, Field, Received, Member };

struct VkItem {
    VkItemForm form;
    uint8_t pointer; // the fixed word holding its pointer word
    int16_t type;    // the structure, or -1
    VkCountFrom countFrom;
    int8_t countField;
    uint16_t memberOffset; // in the received structure's host layout
    bool targetRan;        // only when the target runs the calls too
    bool resultZero;       // only when the target's result word is 0
};

struct DecodeField {
    const char* name;
    FieldKind kind;
};

struct DecodeRow {
    uint16_t type;
    const char* decoder;
    const char* handler;
    const DecodeField* fields;
    uint8_t fieldCount;
    uint8_t resultBytes;
    bool errorWord;
    uint32_t defaultError;
    TrailerRule trailer;
    int8_t countField;
    int8_t pointerField;
    int8_t extraField;
    uint32_t elementBytes;
    const VkItem* items; // Vulkan rows: the trailing items in message order
    uint8_t itemCount;
};

extern const DecodeRow kDecodeRows[kDecodeCount];

// A typed handler, held as a plain function pointer; its row's adaptor casts it back.
typedef void (*TypedFn)();
} // namespace recon::calls

namespace recon {
struct GlCall;
}

namespace recon::calls {
// The handler table's rows, one per decoder row: the handler's name and the adaptor that takes
// a decoded call apart into that handler's typed arguments.
struct HandlerRow {
    const char* handler;
    void (*adapt)(const recon::GlCall& call, TypedFn fn);
};
extern const HandlerRow kHandlerRows[kDecodeCount];
// By inbound type; null where the type has no decoder here.
extern const reconciler_decoder kGlDecoderByType[604];

} // namespace recon::calls

namespace recon {

// One decoded call, as its handler receives it. Fields hold their value zero-extended (floats
// by their bits; a 36-byte block as the address of its bytes in the message).
struct GlCall {
    const calls::DecodeRow* row;
    int pid;
    uint64_t tid;
    uint64_t field[calls::kMaxDecodedFields];
    // Trailer pointers in the handler's order; null where the rule forms none. The handler may
    // read trailerBytes[i] bytes at trailer[i].
    const uint8_t* trailer[3];
    uint64_t trailerBytes[3];
    uint64_t result;        // the target's result word, 0 when absent
    uint32_t error;         // the target's error word, or the family's default
    // Vulkan rows: the host view of each pointer word's data (in the message, or in the thread's
    // scratch area for a 32-bit target), with the bytes of its fixed part; where the message
    // carries none, the pointer word itself (a target address, never to be followed) and 0
    // bytes; the inline floats; the target's pointer width.
    void* view[calls::kMaxDecodedFields];
    uint64_t viewBytes[calls::kMaxDecodedFields];
    float floats[4];
    int width;

    uint32_t u32(int i) const { return uint32_t(field[i]); }
    int32_t i32(int i) const { return int32_t(uint32_t(field[i])); }
    uint8_t u8(int i) const { return uint8_t(field[i]); }
    uint64_t u64(int i) const { return field[i]; }
    float f32(int i) const {
        uint32_t bits = uint32_t(field[i]);
        float f;
        memcpy(&f, &bits, 4);
        return f;
    }
    const uint8_t* block(int i) const { return reinterpret_cast<const uint8_t*>(uintptr_t(field[i])); }
};

// A trailer as a typed handler receives it: null with size 0 where the message forms none.
struct GlBytes {
    const uint8_t* data;
    uint64_t size;
};

typedef void (*GlHandler)(const GlCall& call);

// Decodes one message by its row and calls its handler; a message too short for its row calls
// no handler. Either way the shim is told to leave its loop unless commands are batched.
void decodeGlCall(const calls::DecodeRow& row, int pid, uint64_t tid, const uint8_t* message, uint32_t length);

// Runs the handler of the row at `index` on a call taken apart already, as its decoder does.
void runGlHandler(int index, GlCall& call);

// Takes the call apart without calling anything; false (with the need in *need) when the
// message is too short or a string is not terminated inside it.
bool decodeGlFields(const calls::DecodeRow& row, int pid, uint64_t tid, const uint8_t* message, uint32_t length,
                    GlCall* out, uint64_t* need);

// The handler table, by handler name ("gles20_glUniform4fv"). An entry left empty logs once that
// the call is not available and the shim still leaves its loop.
bool setGlHandler(const char* handler, GlHandler fn);
// The DEBUG line printed before the handler runs: printf conversions taken in turn by the
// process id, the thread id and the decoded fields in order (%f reads a field's float bits).
bool setGlDebugLine(const char* handler, const char* format);
// Whether the decoder prints the row's DEBUG line itself (a handler then prints none of its own).
bool hasGlDebugLine(const calls::DecodeRow& row);
std::string formatGlDebugLine(const char* format, const GlCall& call);
void clearGlHandlers();
const calls::DecodeRow* decodeRowForType(int type);

// A typed handler for the row; it takes the row's place from a GlCall handler, and the other
// way round.
bool setTypedGlHandlerAt(int row, calls::TypedFn fn);

} // namespace recon

#include "reconciler_handlers.h"

namespace recon {
// setTypedGlHandler<handlers::k_gles20_glClear>(fn): fn must have the row's own signature.
template <int Row>
bool setTypedGlHandler(typename handlers::Typed<Row>::Fn fn) {
    return setTypedGlHandlerAt(Row, reinterpret_cast<calls::TypedFn>(fn));
}
} // namespace recon
