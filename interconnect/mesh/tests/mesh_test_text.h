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

// A 3 x 2 mesh: an RN-F and an RN-I, an SBSX and an HN-I, six SN-F and two HN-F.
inline std::string meshSixSnNodes() {
    const auto node = meshCrosspoint;
    const auto dev = meshDevice;
    return node(0, 0, dev("RNF", 0), dev("RNI", 4)) + ", " + node(1, 0, dev("SBSX", 8), dev("HNI", 12)) + ", " +
           node(2, 0, dev("SNF", 16), dev("SNF", 20)) + ", " + node(0, 1, dev("SNF", 24), dev("SNF", 28)) + ", " +
           node(1, 1, dev("SNF", 32), dev("SNF", 36)) + ", " + node(2, 1, dev("HNF", 40), dev("HNF", 44));
}
