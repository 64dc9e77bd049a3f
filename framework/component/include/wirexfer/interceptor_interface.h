// The side channel's function finder ("wirexfer.InterceptorInterface" of the component
// "wirexferInterceptor"): models find host-renderer functions by name through it. Nothing but
// function addresses crosses; neither side frees anything of the other.
#pragma once

#include <cstdint>

#include "vrtapi/ca_interface.h"

namespace wirexfer {

class InterceptorInterface : public vrtapi::CAInterface {
public:
    static constexpr const char* IFNAME() { return "wirexfer.InterceptorInterface"; }
    static constexpr uint32_t IFREVISION() { return 0; }

    // The library the functions are looked up in; set before any lookup.
    virtual void setInterceptorHandle(void* handle) = 0;
    // `name` is the address of the caller's variable that holds the name. True with the
    // function's address in *out when found; false leaves *out untouched.
    virtual bool findInterceptorFunction(const char* const* name, void** out) = 0;
};

} // namespace wirexfer
