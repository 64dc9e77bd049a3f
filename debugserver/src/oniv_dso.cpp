#include "dbgsrv/oniv_dso.h"

#include "dbgsrv/oniv_error.h"
#include "vqm/os.h"


namespace oniv {

OnivDso::OnivDso(const std::string& path) : handle_(::openSharedLibraryLocked(path)) {
    if (!handle_)
        throw r0master::OnivErrorExceptionString(E_error_loading_dso, "Failed to open DSO \"" + path + "\"");
}

OnivDso::~OnivDso() {
    if (handle_) ::closeSharedLibrary(handle_);
}

void* OnivDso::getSymbol(const std::string& name) const {
    if (!handle_) return nullptr;
    ::getDlErrorText(); // clears a pending error
    void* address = ::findSharedLibrarySymbol(handle_, name);
    const std::string error = ::getDlErrorText();
    if (!error.empty()) throw r0master::OnivInternalError("Failed to find symbol \"" + name + "\": " + error);
    return address;
}

} // namespace oniv
