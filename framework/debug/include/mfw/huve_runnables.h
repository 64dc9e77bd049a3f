// Debug calls packed up so that the engine can run them on the simulation thread.
// Each lives on the caller's stack for the duration of the call.
#pragma once

#include "mfw/huve_base.h"

namespace mfw {

class HUVEMemWriteRunnable : public Runnable {
public:
    HUVEMemWriteRunnable(HUVEBase* huve, vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToWrite,
                         uint32_t unitSizeInBytes, const uint8_t* data, uint32_t* actual, uint8_t doSideEffects)
        : huve(huve), startAddress(startAddress), unitsToWrite(unitsToWrite), unitSizeInBytes(unitSizeInBytes),
          data(data), actual(actual), doSideEffects(doSideEffects) {}
    vrtapi::HUVEReturn_t run() override {
        return result = huve->memWriteDirect(startAddress, unitsToWrite, unitSizeInBytes, data, actual, doSideEffects);
    }
    HUVEBase* huve;
    vrtapi::HUVEOverlayAddr_t startAddress;
    uint32_t unitsToWrite, unitSizeInBytes;
    const uint8_t* data;
    uint32_t* actual;
    uint8_t doSideEffects;
    vrtapi::HUVEReturn_t result = vrtapi::HUVE_STATUS_GeneralError;
};

class HUVEMemReadRunnable : public Runnable {
public:
    HUVEMemReadRunnable(HUVEBase* huve, vrtapi::HUVEOverlayAddr_t startAddress, uint32_t unitsToRead,
                        uint32_t unitSizeInBytes, uint8_t* data, uint32_t* actual, uint8_t doSideEffects)
        : huve(huve), startAddress(startAddress), unitsToRead(unitsToRead), unitSizeInBytes(unitSizeInBytes),
          data(data), actual(actual), doSideEffects(doSideEffects) {}
    vrtapi::HUVEReturn_t run() override {
        return result = huve->memReadDirect(startAddress, unitsToRead, unitSizeInBytes, data, actual, doSideEffects);
    }
    HUVEBase* huve;
    vrtapi::HUVEOverlayAddr_t startAddress;
    uint32_t unitsToRead, unitSizeInBytes;
    uint8_t* data;
    uint32_t* actual;
    uint8_t doSideEffects;
    vrtapi::HUVEReturn_t result = vrtapi::HUVE_STATUS_GeneralError;
};

class HUVEXfaceBypassRunnable : public Runnable {
public:
    HUVEXfaceBypassRunnable(HUVEBase* huve, uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                            char* response)
        : huve(huve), commandLength(commandLength), command(command), maxResponseLength(maxResponseLength),
          response(response) {}
    vrtapi::HUVEReturn_t run() override {
        return result = huve->xfaceBypassDirect(commandLength, command, maxResponseLength, response);
    }
    HUVEBase* huve;
    uint32_t commandLength;
    const char* command;
    uint32_t maxResponseLength;
    char* response;
    vrtapi::HUVEReturn_t result = vrtapi::HUVE_STATUS_GeneralError;
};

class HUVEExecLoadApplicationRunnable : public Runnable {
public:
    HUVEExecLoadApplicationRunnable(HUVEBase* huve, const char* filename, bool loadData, bool verbose,
                                    const char* parameters)
        : huve(huve), filename(filename), loadData(loadData), verbose(verbose), parameters(parameters) {}
    vrtapi::HUVEReturn_t run() override {
        return result = huve->execLoadApplicationDirect(filename, loadData, verbose, parameters);
    }
    HUVEBase* huve;
    const char* filename;
    bool loadData, verbose;
    const char* parameters;
    vrtapi::HUVEReturn_t result = vrtapi::HUVE_STATUS_GeneralError;
};

// Run-time parameter changes touch component state, so they go the same way.
class HUVESetParametersRunnable : public Runnable {
public:
    HUVESetParametersRunnable(HUVEBase* huve, uint32_t parameterCount, const vrtapi::HUVEParameterValue_t* parameters,
                              vrtapi::HUVEFactoryErrorMessage_t* error)
        : huve(huve), parameterCount(parameterCount), parameters(parameters), error(error) {}
    vrtapi::HUVEReturn_t run() override { return result = huve->setParametersDirect(parameterCount, parameters, error); }
    HUVEBase* huve;
    uint32_t parameterCount;
    const vrtapi::HUVEParameterValue_t* parameters;
    vrtapi::HUVEFactoryErrorMessage_t* error;
    vrtapi::HUVEReturn_t result = vrtapi::HUVE_STATUS_GeneralError;
};

} // namespace mfw
