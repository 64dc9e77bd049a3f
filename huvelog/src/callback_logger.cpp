#include "logging_protocol.h"

namespace HUVE2Logger {

using namespace vrtapi;
using W = HUVE2LoggerXmlGenRun;

namespace {
enum Callback {
    C_AppliOpen, C_AppliInput, C_AppliOutput, C_AppliClose, C_ModeChange, C_Reset, C_CycleTick, C_KillInterface,
    C_Bypass, C_LookupSymbol, C_DoString, C_Refresh, C_ObtainInterface,
};
// cycleTick and killInterface log nothing but their call elements.
const uint8_t kNoValues = 0;
} // namespace

CAInterface* HUVECallbackLogger::ObtainInterface(const char* ifName, uint32_t minRev, uint32_t* actualRev) {
    auto in = [&](W& w) {
        w.writeCString("ifName", ifName);
        w.writeUnsigned("minRev", minRev);
        w.writeOptionalUnsigned("actualRev", actualRev);
    };
    return owner_->run(
        "HUVE.CAInterface.ObtainInterface", owner_->callbackSwitches_[C_ObtainInterface], in,
        [&] { return target_->ObtainInterface(ifName, minRev, actualRev); },
        [&](W& w, CAInterface*) {
            w.writeCString("ifName[in]", ifName);
            w.writeUnsigned("minRev[in]", minRev);
            w.writeOptionalUnsigned("actualRev[out]", actualRev);
        });
}

uint32_t HUVECallbackLogger::appliOpen(const char* sFileName, const char* mode) {
    return owner_->run(
        "HUVECallbackObj.appliOpen", owner_->callbackSwitches_[C_AppliOpen],
        [&](W& w) {
            w.writeCString("sFileName", sFileName);
            w.writeCString("mode", mode);
        },
        [&] { return target_->appliOpen(sFileName, mode); },
        [&](W& w, uint32_t r) {
            w.writeCString("sFileName[in]", sFileName);
            w.writeCString("mode[in]", mode);
            w.writeUnsigned("return", r);
        });
}

void HUVECallbackLogger::appliInput(uint32_t streamId, uint32_t count, uint32_t* actualCount, char* buffer) {
    owner_->run(
        "HUVECallbackObj.appliInput", owner_->callbackSwitches_[C_AppliInput],
        [&](W& w) {
            w.writeUnsigned("streamId", streamId);
            w.writeUnsigned("count", count);
            w.writeOptionalUnsigned("actualCount", actualCount);
            w.writeBoundedText("buffer", buffer, count);
        },
        [&] { target_->appliInput(streamId, count, actualCount, buffer); },
        [&](W& w) {
            w.writeUnsigned("streamId[in]", streamId);
            w.writeUnsigned("count[in]", count);
            w.writeOptionalUnsigned("actualCount[out]", actualCount);
            w.writeBoundedText("buffer[out]", buffer, count);
        });
}

void HUVECallbackLogger::appliOutput(uint32_t streamId, uint32_t count, uint32_t* actualCount, const char* buffer) {
    owner_->run(
        "HUVECallbackObj.appliOutput", owner_->callbackSwitches_[C_AppliOutput],
        [&](W& w) {
            w.writeUnsigned("streamId", streamId);
            w.writeUnsigned("count", count);
            w.writeOptionalUnsigned("actualCount", actualCount);
            w.writeBoundedText("buffer", buffer, count);
        },
        [&] { target_->appliOutput(streamId, count, actualCount, buffer); },
        [&](W& w) {
            w.writeUnsigned("streamId[in]", streamId);
            w.writeUnsigned("count[in]", count);
            w.writeOptionalUnsigned("actualCount[out]", actualCount);
            w.writeBoundedText("buffer[out]", buffer, count);
        });
}

uint32_t HUVECallbackLogger::appliClose(uint32_t streamID) {
    return owner_->run(
        "HUVECallbackObj.appliClose", owner_->callbackSwitches_[C_AppliClose],
        [&](W& w) { w.writeUnsigned("streamID", streamID); }, [&] { return target_->appliClose(streamID); },
        [&](W& w, uint32_t r) {
            w.writeUnsigned("streamID[in]", streamID);
            w.writeUnsigned("return", r);
        });
}

void HUVECallbackLogger::doString(const char* stringArg) {
    owner_->run(
        "HUVECallbackObj.doString", owner_->callbackSwitches_[C_DoString],
        [&](W& w) { w.writeCString("stringArg", stringArg); }, [&] { target_->doString(stringArg); },
        [&](W& w) { w.writeCString("stringArg[in]", stringArg); });
}

void HUVECallbackLogger::modeChange(uint32_t newMode, uint32_t bptNumber) {
    owner_->run(
        "HUVECallbackObj.modeChange", owner_->callbackSwitches_[C_ModeChange],
        [&](W& w) {
            w.writeExecModeName("newMode", newMode);
            w.writeUnsigned("bptNumber", bptNumber);
        },
        [&] { target_->modeChange(newMode, bptNumber); },
        [&](W& w) {
            w.writeExecModeName("newMode[in]", newMode);
            w.writeUnsigned("bptNumber[in]", bptNumber);
        });
}

void HUVECallbackLogger::reset(uint32_t resetLevel) {
    owner_->run(
        "HUVECallbackObj.reset", owner_->callbackSwitches_[C_Reset],
        [&](W& w) { w.writeUnsigned("resetLevel", resetLevel); }, [&] { target_->reset(resetLevel); },
        [&](W& w) { w.writeUnsigned("resetLevel[in]", resetLevel); });
}

void HUVECallbackLogger::cycleTick() {
    owner_->run(
        "HUVECallbackObj.cycleTick", kNoValues, NoArgs(), [&] { target_->cycleTick(); }, [](W&) {});
}

void HUVECallbackLogger::killInterface() {
    owner_->run(
        "HUVECallbackObj.killInterface", kNoValues, NoArgs(), [&] { target_->killInterface(); }, [](W&) {});
}

uint32_t HUVECallbackLogger::bypass(uint32_t commandLength, const char* command, uint32_t maxResponseLength,
                                    char* response) {
    return owner_->run(
        "HUVECallbackObj.bypass", owner_->callbackSwitches_[C_Bypass],
        [&](W& w) {
            w.writeUnsigned("commandLength", commandLength);
            w.writeBoundedText("command", command, commandLength);
            w.writeUnsigned("maxResponseLength", maxResponseLength);
            w.writeBoundedText("response", response, maxResponseLength);
        },
        [&] { return target_->bypass(commandLength, command, maxResponseLength, response); },
        [&](W& w, uint32_t r) {
            w.writeUnsigned("commandLength[in]", commandLength);
            w.writeBoundedText("command[in]", command, commandLength);
            w.writeUnsigned("maxResponseLength[in]", maxResponseLength);
            w.writeBoundedText("response[out]", response, maxResponseLength);
            w.writeUnsigned("return", r);
        });
}

uint32_t HUVECallbackLogger::lookupSymbol(uint32_t symbolLength, const char* symbol, uint32_t maxResponseLength,
                                          char* response) {
    return owner_->run(
        "HUVECallbackObj.lookupSymbol", owner_->callbackSwitches_[C_LookupSymbol],
        [&](W& w) {
            w.writeUnsigned("symbolLength", symbolLength);
            w.writeBoundedText("symbol", symbol, symbolLength);
            w.writeUnsigned("maxResponseLength", maxResponseLength);
            w.writeBoundedText("response", response, maxResponseLength);
        },
        [&] { return target_->lookupSymbol(symbolLength, symbol, maxResponseLength, response); },
        [&](W& w, uint32_t r) {
            w.writeUnsigned("symbolLength[in]", symbolLength);
            w.writeBoundedText("symbol[in]", symbol, symbolLength);
            w.writeUnsigned("maxResponseLength[in]", maxResponseLength);
            w.writeBoundedText("response[out]", response, maxResponseLength);
            w.writeUnsigned("return", r);
        });
}

void HUVECallbackLogger::refresh(uint32_t refreshReason) {
    owner_->run(
        "HUVECallbackObj.refresh", owner_->callbackSwitches_[C_Refresh],
        [&](W& w) { w.writeUnsigned("refreshReason", refreshReason); }, [&] { target_->refresh(refreshReason); },
        [&](W& w) { w.writeUnsigned("refreshReason[in]", refreshReason); });
}

void HUVECallbackLogger::setCallbackLogging(uint32_t index, bool on) {
    if (index < static_cast<uint32_t>(HUVELogger::kCallbacks)) owner_->callbackSwitches_[index] = on;
}
void HUVECallbackLogger::setAllCallbackLogging(bool on) {
    for (uint8_t& s : owner_->callbackSwitches_) s = on;
}
void HUVECallbackLogger::setApplicationCallbackLogging(bool on) {
    for (int i : {C_AppliOpen, C_AppliInput, C_AppliOutput, C_AppliClose, C_DoString}) owner_->callbackSwitches_[i] = on;
}
void HUVECallbackLogger::setExecutionCallbackLogging(bool on) {
    for (int i : {C_ModeChange, C_Reset, C_CycleTick, C_KillInterface}) owner_->callbackSwitches_[i] = on;
}
void HUVECallbackLogger::setCommandCallbackLogging(bool on) {
    for (int i : {C_Bypass, C_LookupSymbol}) owner_->callbackSwitches_[i] = on;
}

} // namespace HUVE2Logger
