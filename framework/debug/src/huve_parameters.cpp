#include "mfw/huve_parameters.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <iomanip>

#include "mfw/text.h"

using namespace vrtapi;

namespace mfw {

namespace {

// Written once while the command line is read; atomic so later readers on other
// threads never race with it.
std::atomic<bool> g_skipValueCheck{false};

constexpr std::size_t kMaxStringLength = HUVE_TEXT_SIZE - 1;

bool refuse(HUVEFactoryErrorMessage_t* error, uint32_t code, const HUVEParameterInfo_t& description,
            const char* message) {
    if (error) {
        // Built whole, then copied to the caller.
        HUVEFactoryErrorMessage_t record(code, description.id, message, HUVEFACT_SEVERITY_WARNING);
        *error = record;
    }
    return false;
}

bool checkRange(const HUVEParameterInfo_t& description, int64_t value, HUVEFactoryErrorMessage_t* error) {
    if (parameterValueInRange(description, value))
        return true;
    return refuse(error, HUVEFACT_ERROR_VALUE_OUT_OF_RANGE, description, "value is out of range");
}

} // namespace

void setSkipValueCheck(bool on) { g_skipValueCheck.store(on, std::memory_order_relaxed); }
bool isSkipValueCheck() { return g_skipValueCheck.load(std::memory_order_relaxed); }

int64_t instantiationInteger(uint32_t dataType, const std::string& text) {
    if (dataType == HUVE_PARAM_BOOL) {
        bool bad = false;
        const bool b = parseBool(text, &bad);
        if (!bad)
            return b ? 1 : 0;
    }
    if (toLower(text) == "true")
        return 1;
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '-')
        return static_cast<int64_t>(std::strtoll(p, nullptr, 0));
    return static_cast<int64_t>(std::strtoull(p, nullptr, 0));
}

bool readParameterInteger(const std::string& text, int64_t* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(begin, &end, 0);
    if (errno != 0)
        return false;
    // Anything left (also an embedded zero byte) refuses the text.
    if (static_cast<std::size_t>(end - begin) != text.size())
        return false;
    if (value)
        *value = static_cast<int64_t>(v);
    return true;
}

bool parameterValueInRange(const HUVEParameterInfo_t& description, int64_t value) {
    if (isSkipValueCheck())
        return true;
    const int64_t lo = description.minValue;
    const int64_t hi = description.maxValue;
    if (hi == INT64_MAX || lo == INT64_MIN)
        return true; // no range
    if (hi == -1 && lo == 0)
        return true; // full unsigned range
    if (hi < lo) {
        const uint64_t u = static_cast<uint64_t>(value);
        return static_cast<uint64_t>(lo) <= u && u <= static_cast<uint64_t>(hi);
    }
    return lo <= value && value <= hi;
}

bool checkParameterText(const HUVEParameterInfo_t& description, const std::string& text,
                        HUVEFactoryErrorMessage_t* error) {
    switch (description.dataType) {
    case HUVE_PARAM_STRING:
        if (text.size() > kMaxStringLength)
            return refuse(error, HUVEFACT_ERROR_INVALID_VALUE, description, "string value length exceeds maximum");
        return true;
    case HUVE_PARAM_INT: {
        int64_t v = 0;
        if (!readParameterInteger(text, &v))
            return refuse(error, HUVEFACT_ERROR_INVALID_VALUE, description, "invalid integer value");
        return checkRange(description, v, error);
    }
    case HUVE_PARAM_BOOL: {
        bool bad = false;
        parseBool(text, &bad);
        if (bad)
            return refuse(error, HUVEFACT_ERROR_INVALID_VALUE, description, "invalid boolean value");
        return true;
    }
    default:
        return refuse(error, HUVEFACT_ERROR_INVALID_ARGUMENT, description, "unknown parameter type");
    }
}

bool checkParameterValue(const HUVEParameterInfo_t& description, const HUVEParameterValue_t& value,
                         HUVEFactoryErrorMessage_t* error) {
    if (value.dataType != description.dataType)
        return refuse(error, HUVEFACT_ERROR_TYPE_MISMATCH, description, "type mispatch");
    switch (description.dataType) {
    case HUVE_PARAM_STRING:
    case HUVE_PARAM_BOOL:
        return true;
    case HUVE_PARAM_INT:
        return checkRange(description, value.intValue, error);
    default:
        return refuse(error, HUVEFACT_ERROR_INVALID_ARGUMENT, description, "unknown parameter type");
    }
}

HUVEReturn_t parameterValueFromText(HUVEParameterValue_t* value, const std::string& text) {
    if (!value)
        return HUVE_STATUS_IllegalArgument;
    switch (value->dataType) {
    case HUVE_PARAM_BOOL: {
        bool bad = false;
        bool b = parseBool(text, &bad);
        if (bad)
            return HUVE_STATUS_IllegalArgument;
        value->intValue = b ? 1 : 0;
        return HUVE_STATUS_OK;
    }
    case HUVE_PARAM_INT: {
        int64_t v = 0;
        if (!readParameterInteger(text, &v))
            return HUVE_STATUS_IllegalArgument;
        value->intValue = v;
        return HUVE_STATUS_OK;
    }
    case HUVE_PARAM_STRING:
        if (text.size() > kMaxStringLength)
            return HUVE_STATUS_IllegalArgument;
        setText(value->stringValue, text);
        return HUVE_STATUS_OK;
    default:
        return HUVE_STATUS_IllegalArgument;
    }
}

HUVEReturn_t parameterValueToText(const HUVEParameterValue_t& value, std::string& text) {
    switch (value.dataType) {
    case HUVE_PARAM_BOOL:
        text = value.intValue != 0 ? "true" : "false";
        return HUVE_STATUS_OK;
    case HUVE_PARAM_INT:
        text = std::to_string(value.intValue);
        return HUVE_STATUS_OK;
    case HUVE_PARAM_STRING:
        text = getText(value.stringValue);
        return HUVE_STATUS_OK;
    default:
        return HUVE_STATUS_IllegalArgument;
    }
}

std::ostream& writeHex64(std::ostream& os, uint64_t value) {
    const std::ios_base::fmtflags flags = os.flags();
    const char fill = os.fill();
    const std::streamsize width = os.width();
    // The prefix is not padded: a width set for the caller's next output would split it off.
    os.width(0);
    os << "0x" << std::hex << std::nouppercase << std::noshowbase << std::right << std::setfill('0') << std::setw(16)
       << value;
    os.flags(flags);
    os.fill(fill);
    os.width(width);
    return os;
}

void rot13InPlace(char* text) {
    if (!text)
        return;
    for (; *text; ++text) {
        char c = *text;
        if ((c >= 'A' && c <= 'M') || (c >= 'a' && c <= 'm'))
            *text = static_cast<char>(c + 13);
        else if ((c >= 'N' && c <= 'Z') || (c >= 'n' && c <= 'z'))
            *text = static_cast<char>(c - 13);
    }
}

HUVEParameter::HUVEParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                             int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString)
    : info_(0, name, dataType, description, isRunTime, minValue, maxValue, defaultValue, defaultString) {}

BasicHUVEParameter::BasicHUVEParameter(const HUVEParameterInfo_t& info)
    : HUVEParameter(nullptr, HUVE_PARAM_INVALID, nullptr, 0, 0, 0, 0, nullptr) {
    info_ = info;
}

HUVEParameter* BasicHUVEParameter::clone() const { return new BasicHUVEParameter(info_); }

ROT13HUVEParameter::ROT13HUVEParameter(const char* name, uint32_t dataType, const char* description,
                                       uint32_t isRunTime, int64_t minValue, int64_t maxValue,
                                       int64_t defaultValue, const char* defaultString)
    : BasicHUVEParameter(name, dataType, description, isRunTime, minValue, maxValue, defaultValue, defaultString) {
    rot13InPlace(info_.name);
    rot13InPlace(info_.description);
}

} // namespace mfw
