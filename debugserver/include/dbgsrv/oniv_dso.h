// One shared object the debug server loads at run time (a plug-in), closed with its owner.
#pragma once

#include <string>

namespace oniv {

class OnivDso {
public:
    // Immediate binding; a file that cannot be opened is OnivErrorExceptionString
    // E_error_loading_dso `Failed to open DSO "path"`.
    explicit OnivDso(const std::string& path);
    ~OnivDso();
    OnivDso(const OnivDso&) = delete;
    OnivDso& operator=(const OnivDso&) = delete;

    // The symbol's address (null for a symbol whose value is null); a name the loader does
    // not know is OnivInternalError `Failed to find symbol "name": <loader text>`.
    void* getSymbol(const std::string& name) const;
    // The plug-in loader's name for the same lookup.
    void* findLibrarySymbol(const std::string& name) const { return getSymbol(name); }

private:
    void* handle_;
};

} // namespace oniv
