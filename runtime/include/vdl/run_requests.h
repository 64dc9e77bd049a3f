// Command-line requests that the engine does not take yet: they are recorded
// here for the parts of the engine that act on them (loads, parameter files,
// debug-server settings). Written on the main thread before sc_start.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vdl {

// An application or raw-data file to load. An empty instance means every
// instance that takes applications (or data); address is "[MEMSPACE:]ADDRESS"
// text for data, empty for applications.
struct LoadRequest {
    bool data = false;
    std::string instance;
    std::string file;
    std::string address;
};

struct RunRequests {
    std::string programName;                   // in front of the diagnostics for the user
    std::vector<LoadRequest> loads;            // in the order requested
    std::vector<std::string> configFiles;      // vdl_load_parameter_file
    std::vector<std::thread::id> synchronousThreads;

    bool huveServer = false;
    bool runSimulation = true;
    bool debugOnly = false;
    bool huveLog = false;
    bool printPortNumber = false;
    bool onivServer = false;
    unsigned onivLogLevel = 0;
    bool shutdownOnRelease = false;
    bool quietStart = false;
    bool analytics = false;        // doAnalytics was called
    bool skipValueCheck = false;   // parameter values outside the model's range allowed
};

// The process's request record.
RunRequests& run_requests();

} // namespace vdl
