// The C block through which a debug-server plug-in reaches the global instance; plug-ins are
// built without the debug-server library and include only this.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
// What a plug-in passes to register a channel: its message callback and the callback's data.
struct OnivCChannelFunctions {
    void* reserved;
    int32_t (*handleMessage)(void* userData, const uint64_t* message);
    void* userData;
};
// The block handed to a plug-in's "onivInitPlugin".
struct OnivPluginConnection {
    void* reserved;
    void* context;
    int32_t (*registerChannel)(void* context, const struct OnivCChannelFunctions* functions, uint64_t* channelId);
    int32_t (*unregisterChannel)(void* context, uint64_t channelId);
    int32_t (*handleMessage)(void* context, const uint64_t* message);
    int32_t (*processMessages)(void* context, int wait);
};
typedef int32_t (*OnivInitPluginFunction)(const struct OnivPluginConnection* connection);
#ifdef __cplusplus
}
#endif
