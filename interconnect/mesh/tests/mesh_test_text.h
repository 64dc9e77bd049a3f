// Mesh-file text for tests: one device, and one crosspoint with a device list on each port.
#pragma once

#include <string>

inline std::string meshDevice(const char* name, int id) {
    return std::string("{ name: '") + name + "', id: " + std::to_string(id) + " }";
}

inline std::string meshCrosspoint(int x, int y, const std::string& p0, const std::string& p1) {
    return "{ position: { x: " + std::to_string(x) + ", y: " + std::to_string(y) + " }, port: { device: { p0: [ " + p0 +
           " ], p1: [ " + p1 + " ] } } }";
}
