#include "duv/novesk_binding.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <type_traits>

#include "vqm/os.h"

namespace duv {

namespace {

// In the order they are looked up and reported.
const char* const kEntryPoints[] = {"novesk_api_version", "novesk_create",       "novesk_destroy",
                                    "novesk_errstr",      "novesk_set_callback", "novesk_get_info",
                                    "novesk_reset",       "novesk_reg_read",     "novesk_reg_write",
                                    "novesk_reg_read_raw", "novesk_reg_write_raw", "novesk_int_state"};

// Nothing of the component exists yet to report through: the lines go to standard output and the
// process ends through its normal exit, so that what was registered to run at exit still runs.
[[noreturn]] void endTheProcess(const std::string& lines) {
    std::cout << lines;
    std::cout.flush();
    std::exit(1);
}

} // namespace

NoVeskDSO::NoVeskDSO() {
    handle_ = openSharedLibraryLocked(kLibraryName);
    if (!handle_) {
        std::string directory;
        if (getExecutableDirectory(directory) != 0)
            endTheProcess(std::string("Can not get exectuable path, ") + kLibraryName + " can not be opened!\n");
        handle_ = openSharedLibraryLocked(directory + "/" + kLibraryName);
        if (!handle_)
            endTheProcess(getDlErrorText() +
                          "\nYou can copy novesk library from $(VQM_MODEL_LIBRARY_HOME)/lib to your working "
                          "directory.\n");
    }
    void* found[12] = {};
    std::string missing;
    for (int i = 0; i < 12; ++i) {
        found[i] = findSharedLibrarySymbol(handle_, kEntryPoints[i]);
        if (!found[i])
            missing += std::string(kEntryPoints[i]) + "\n";
    }
    if (!missing.empty())
        endTheProcess(std::string("The following symbols from ") + kLibraryName + " cannot be loaded:\n" + missing +
                      "Maybe the interfaces between kelvane and vesknovesk have changed!\n");
    auto bind = [&](auto& field, int i) { field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(found[i]); };
    bind(api_.api_version, 0);
    bind(api_.create, 1);
    bind(api_.destroy, 2);
    bind(api_.errstr, 3);
    bind(api_.set_callback, 4);
    bind(api_.get_info, 5);
    bind(api_.reset, 6);
    bind(api_.reg_read, 7);
    bind(api_.reg_write, 8);
    bind(api_.reg_read_raw, 9);
    bind(api_.reg_write_raw, 10);
    bind(api_.int_state, 11);
}

NoVeskDSO::~NoVeskDSO() {
    if (handle_)
        closeSharedLibrary(handle_);
}

} // namespace duv
