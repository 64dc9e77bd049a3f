// Checks and text conversions of parameter values against their descriptions,
// and the parameter objects that component descriptions keep.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "vrtapi/huve_types.h"

namespace mfw {

// Process-wide: once on, integer range checks accept every value. Set by the
// front end's "skip-value-check" option before any parameter is set (tests switch it off again).
void setSkipValueCheck(bool on = true);
bool isSkipValueCheck();

// Reads an unsigned 64-bit number with automatic base ("0x" hex, leading "0"
// octal); leading white space and a sign are accepted, a minus negates modulo 2^64.
// False when anything follows the number or it overflows. The empty text reads as 0.
bool readParameterInteger(const std::string& text, int64_t* value);

// The integer an instantiation text stands for: a boolean word for a boolean, "true" (any case)
// as 1, otherwise the leading number in C notation (0 when none), read unsigned unless it is
// negative so that 64-bit masks keep their top bit.
int64_t instantiationInteger(uint32_t dataType, const std::string& text);

// Range check of an integer against a description, honouring the skip switch
// and the "no range" and "unsigned range" conventions of the descriptions.
bool parameterValueInRange(const vrtapi::HUVEParameterInfo_t& description, int64_t value);

// True when text is an acceptable value for the description; otherwise fills
// *error (when not null) with the refusal and returns false. On acceptance *error
// is not touched.
bool checkParameterText(const vrtapi::HUVEParameterInfo_t& description, const std::string& text,
                        vrtapi::HUVEFactoryErrorMessage_t* error);

// The same for a value record (a debugger setting parameters).
bool checkParameterValue(const vrtapi::HUVEParameterInfo_t& description, const vrtapi::HUVEParameterValue_t& value,
                         vrtapi::HUVEFactoryErrorMessage_t* error);

// Converts text into the record by the record's own dataType (set beforehand).
// Returns HUVE_STATUS_OK, or HUVE_STATUS_IllegalArgument leaving the record as it
// was. No range check: run checkParameterText first.
vrtapi::HUVEReturn_t parameterValueFromText(vrtapi::HUVEParameterValue_t* value, const std::string& text);

// Writes the value as text: "true"/"false", signed decimal, or the stored string.
// Another type gives HUVE_STATUS_IllegalArgument and leaves text as it was.
vrtapi::HUVEReturn_t parameterValueToText(const vrtapi::HUVEParameterValue_t& value, std::string& text);

// The names the front end uses for the same operations.
inline bool validateParameterText(const vrtapi::HUVEParameterInfo_t& description, const std::string& text,
                                  vrtapi::HUVEFactoryErrorMessage_t* error) {
    return checkParameterText(description, text, error);
}
inline vrtapi::HUVEReturn_t setParameterValueFromText(vrtapi::HUVEParameterValue_t* value, const std::string& text) {
    return parameterValueFromText(value, text);
}

// "0x" and exactly 16 lower-case hex digits; the stream's fill, width and flags
// are restored afterwards.
std::ostream& writeHex64(std::ostream& os, uint64_t value);

// A parameter object: one description. Component descriptions keep them by value.
class HUVEParameter {
public:
    HUVEParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                  int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString);
    virtual ~HUVEParameter() = default;

    // New heap copy, owned by the caller.
    virtual HUVEParameter* clone() const = 0;
    // Kept for the derived classes' interface; nothing in the system calls them.
    virtual void prepare() = 0;
    virtual void finish() = 0;

    const vrtapi::HUVEParameterInfo_t& info() const { return info_; }
    vrtapi::HUVEParameterInfo_t& info() { return info_; }

protected:
    vrtapi::HUVEParameterInfo_t info_;
};

class BasicHUVEParameter : public HUVEParameter {
public:
    using HUVEParameter::HUVEParameter;
    explicit BasicHUVEParameter(const vrtapi::HUVEParameterInfo_t& info);
    HUVEParameter* clone() const override;
    void prepare() override {}
    void finish() override {}
};

// Built from a name and description given in ROT13 form; holds them in plain form.
class ROT13HUVEParameter : public BasicHUVEParameter {
public:
    ROT13HUVEParameter(const char* name, uint32_t dataType, const char* description, uint32_t isRunTime,
                       int64_t minValue, int64_t maxValue, int64_t defaultValue, const char* defaultString);
    ~ROT13HUVEParameter() override = default;
};

// ROT13 of letters, in place up to the first zero byte.
void rot13InPlace(char* text);

} // namespace mfw
