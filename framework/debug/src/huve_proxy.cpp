#include "vrtapi/huve_proxy.h"

#include <cstring>
#include <string>
#include <vector>

using namespace vrtapi;

HUVEReturn_t HUVEParameterProxy::HUVEGetParameters(uint32_t startIndex, uint32_t desiredNumOfParams,
                                                   uint32_t* actualNumOfParams, HUVEParameterInfo_t* params) {
    if (!filter_ || filter_->empty() || !actualNumOfParams || !params)
        return getTarget()->HUVEGetParameters(startIndex, desiredNumOfParams, actualNumOfParams, params);
    // Indices count in the filtered list, so the child's whole list is filtered before the
    // window is taken: a caller that pages then sees every listed parameter once.
    constexpr uint32_t kPage = 64;
    std::vector<HUVEParameterInfo_t> all;
    for (;;) {
        const std::size_t have = all.size();
        all.resize(have + kPage);
        uint32_t got = 0;
        const HUVEReturn_t status =
            getTarget()->HUVEGetParameters(static_cast<uint32_t>(have), kPage, &got, all.data() + have);
        if (status != HUVE_STATUS_OK) {
            all.resize(have);
            // A target may refuse a start past its end; a refusal of the first page is the answer.
            if (have == 0)
                return status;
            break;
        }
        if (got > kPage)
            got = kPage;
        all.resize(have + got);
        if (got < kPage)
            break;
    }
    std::vector<HUVEParameterInfo_t> view;
    filter_->filterParameterInfos(all.data(), static_cast<uint32_t>(all.size()), std::string(), view);
    uint32_t n = 0;
    for (std::size_t i = startIndex; i < view.size() && n < desiredNumOfParams; ++i)
        params[n++] = view[i];
    *actualNumOfParams = n;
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
