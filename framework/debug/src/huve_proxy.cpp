#include "vrtapi/huve_proxy.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace vrtapi;

HUVEReturn_t HUVEParameterProxy::HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                   uint32_t* actualNumOfParams, HUVEParameterInfo_t* params) {
    const HUVEReturn_t status = getTarget()->HUVEGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    if (status != HUVE_STATUS_OK || !filter_ || filter_->empty() || !actualNumOfParams || !params)
        return status;
    // The window is the target's: only the records it wrote are filtered, so a page may come
    // back shorter than asked before the end of the list.
    const uint32_t wrote = std::min(*actualNumOfParams, desiredNumOfParams);
    std::vector<HUVEParameterInfo_t> view;
    filter_->filterParameterInfos(params, wrote, std::string(), view);
    std::copy(view.begin(), view.end(), params);
    *actualNumOfParams = static_cast<uint32_t>(view.size());
    return HUVE_STATUS_OK;
}

HUVEReturn_t HUVEParameterProxy::HUVESetParameters(uint32_t parameterCount, const HUVEParameterValue_t* parameters,
                                                   HUVEFactoryErrorMessage_t* error) {
    if (!filter_ || parameterCount == 0 || !parameters)
        return getTarget()->HUVESetParameters(parameterCount, parameters, error);
    // The caller's records take the clamped values, so it sees what the child was given. Callers
    // pass records of their own (as HUVEBase::HUVESetParameters relies on too).
    auto* records = const_cast<HUVEParameterValue_t*>(parameters);
    for (uint32_t i = 0; i < parameterCount; ++i)
        if (records[i].dataType == HUVE_PARAM_INT)
            filter_->clampParameterValue(records[i]);
    return getTarget()->HUVESetParameters(parameterCount, parameters, error);
}

namespace {

// The debug server's threads may look a view up while the simulation thread makes one.
std::mutex& viewsLock() {
    static std::mutex m;
    return m;
}

std::map<HUVE*, HUVEParameterProxy*>& views() {
    static std::map<HUVE*, HUVEParameterProxy*> m;
    return m;
}

} // namespace

void vrtapi::keepParameterView(HUVE* child, HUVEParameterProxy* view) {
    if (!child || !view) return;
    std::lock_guard<std::mutex> hold(viewsLock());
    views()[child] = view;
}

void vrtapi::forgetParameterView(HUVEParameterProxy* view) {
    std::lock_guard<std::mutex> hold(viewsLock());
    for (auto it = views().begin(); it != views().end();)
        it = it->second == view ? views().erase(it) : std::next(it);
}

HUVE* vrtapi::parameterViewOf(HUVE* child) {
    std::lock_guard<std::mutex> hold(viewsLock());
    auto it = views().find(child);
    return it == views().end() ? child : it->second;
}
