// The outside GPU model library's entry points (API version 8), as the GPU component calls
// them through the loader and as the stand-in library defines them.
#pragma once

#include <cstdint>

extern "C" {

struct novesk_handle;

constexpr int NOVESK_API_VERSION = 8;
constexpr int NOVESK_OK = 0;
constexpr int NOVESK_ERROR = 1;
constexpr int NOVESK_BAD_ARGUMENT = 2;

// novesk_create's configuration: model type, variant words A, B and C, option bits
// (bit 0 job-slot log, bit 1 address-space log, bit 2 call on target API).
constexpr unsigned NOVESK_CONFIG_WORDS = 5;

// Callback kinds; the first two arguments of every callback are the handle and the user pointer.
enum novesk_callback_type : int32_t {
    NOVESK_CB_INTERRUPT = 0,  // void (handle, user, int number, int set): 0 gpu, 1 job, 2 mmu
    NOVESK_CB_MEM_READ = 1,   // int (handle, user, uint64_t address, uint32_t bytesPerBeat, uint32_t beats,
                              //      uint32_t ignored, void* buffer): 0 OK, 3 no component, 5 failed
    NOVESK_CB_MEM_WRITE = 2,  // as the read, the buffer holds the data
    NOVESK_CB_PROTECTED = 4,  // void (handle, user, int on)
    NOVESK_CB_NEXT_IMAGE = 5, // void* (handle, user, novesk_image_request*)
    NOVESK_CB_NOTHING = 7,    // void (handle, user)
    NOVESK_CB_LOG = 8,        // void (handle, user, int level -2..2, const char* text)
};

struct novesk_callback {
    int32_t type;
    void* user;
    void* function;
};

struct novesk_image_request {
    uint32_t first;
    uint32_t second;
    void* pointer;
};

struct novesk_info {
    uint32_t api_version;
    uint32_t gpu_id;
    uint32_t register_window_bytes;
};

using novesk_interrupt_fn = void (*)(novesk_handle*, void* user, int number, int set);
using novesk_memory_fn = int (*)(novesk_handle*, void* user, uint64_t address, uint32_t bytesPerBeat,
                                 uint32_t beats, uint32_t ignored, void* buffer);
using novesk_protected_fn = void (*)(novesk_handle*, void* user, int on);
using novesk_next_image_fn = void* (*)(novesk_handle*, void* user, novesk_image_request* request);
using novesk_nothing_fn = void (*)(novesk_handle*, void* user);
using novesk_log_fn = void (*)(novesk_handle*, void* user, int level, const char* text);

int novesk_api_version(void);
int novesk_create(novesk_handle** handle, const uint32_t config[NOVESK_CONFIG_WORDS]);
int novesk_destroy(novesk_handle* handle);
const char* novesk_errstr(int status);
int novesk_set_callback(novesk_handle* handle, const novesk_callback* callback);
int novesk_get_info(novesk_handle* handle, novesk_info* info);
int novesk_reset(novesk_handle* handle);
int novesk_reg_read(novesk_handle* handle, uint32_t* value, uint32_t offset);
int novesk_reg_write(novesk_handle* handle, uint32_t offset, uint32_t value);
int novesk_reg_read_raw(novesk_handle* handle, uint32_t* value, uint32_t offset);
int novesk_reg_write_raw(novesk_handle* handle, uint32_t offset, uint32_t value);
int novesk_int_state(novesk_handle* handle, uint32_t* state);

} // extern "C"
