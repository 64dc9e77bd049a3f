// The binding of the outside GPU model library, libnovesk.so: opened by its plain name through
// the loader's search, else beside the executable; all twelve entry points are required.
#pragma once


#include "novesk/novesk_api.h"

namespace duv {

struct NoveskEntryPoints {
    decltype(&::novesk_api_version) api_version = nullptr;
    decltype(&::novesk_create) create = nullptr;
    decltype(&::novesk_destroy) destroy = nullptr;
    decltype(&::novesk_errstr) errstr = nullptr;
    decltype(&::novesk_set_callback) set_callback = nullptr;
    decltype(&::novesk_get_info) get_info = nullptr;
    decltype(&::novesk_reset) reset = nullptr;
    decltype(&::novesk_reg_read) reg_read = nullptr;
    decltype(&::novesk_reg_write) reg_write = nullptr;
    decltype(&::novesk_reg_read_raw) reg_read_raw = nullptr;
    decltype(&::novesk_reg_write_raw) reg_write_raw = nullptr;
    decltype(&::novesk_int_state) int_state = nullptr;
};

class NoVeskDSO {
public:
    static constexpr const char* kLibraryName = "libnovesk.so";

    // Returns only with all twelve bound; a missing library or entry point prints its lines on
    // standard output and ends the process with exit status 1.
    NoVeskDSO();
    ~NoVeskDSO();
    NoVeskDSO(const NoVeskDSO&) = delete;
    NoVeskDSO& operator=(const NoVeskDSO&) = delete;

    const NoveskEntryPoints& novesk() const { return api_; }
    void* libraryHandle() const { return handle_; }

private:
    void* handle_ = nullptr;
    NoveskEntryPoints api_;
};

} // namespace duv
