#include "mfw/basic_target_info.h"

#include <cctype>
#include <sstream>

#include "mfw/text.h"
#include "vqm/strings.h"

using namespace vrtapi;

namespace {

// Letters, digits and '_' stay; anything else becomes '_'; a leading digit gets a '_' in front.
std::string makeIdentifier(const std::string& text) {
    if (text.empty())
        return "_";
    std::string out;
    if (std::isdigit(static_cast<unsigned char>(text[0])))
        out += '_';
    for (char c : text)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '_') ? c : '_';
    return out;
}

std::string formatIndexed(const char* format, uint32_t i) {
    return mfw::formatNumber(static_cast<unsigned int>(i), format ? format : "");
}

} // namespace

BasicTargetInfo::BasicTargetInfo() = default;
BasicTargetInfo::~BasicTargetInfo() = default;

void BasicTargetInfo::ensureDescribed() {
    if (described_)
        return;
    described_ = true;
    describe();
}

void BasicTargetInfo::setInfo(const char* typeName, const char* description, const char* instanceName,
                              const char* category, bool executesSoftware) {
    typeName_ = typeName ? typeName : "";
    description_ = description ? description : "";
    instanceName_ = instanceName ? instanceName : "";
    category_ = category;
    executesSoftware_ = executesSoftware;
}

void BasicTargetInfo::setPeripheralInfo(const char* t, const char* d, const char* i) {
    setInfo(t, d, i, "Peripheral", false);
}
void BasicTargetInfo::setCoreInfo(const char* t, const char* d, const char* i) { setInfo(t, d, i, "Core", true); }
void BasicTargetInfo::setClusterInfo(const char* t, const char* d, const char* i) {
    setInfo(t, d, i, "Cluster", false);
}

void BasicTargetInfo::addBoolParameter(const char* name, bool defaultValue, bool isRunTime, const char* description) {
    parameters_.emplace_back(name, HUVE_PARAM_BOOL, description, isRunTime ? 1u : 0u, 0, 1, defaultValue ? 1 : 0, "");
}

void BasicTargetInfo::addIntParameter(const char* name, int64_t minValue, int64_t maxValue, int64_t defaultValue,
                                      bool isRunTime, const char* description, const char* defaultText) {
    parameters_.emplace_back(name, HUVE_PARAM_INT, description, isRunTime ? 1u : 0u, minValue, maxValue, defaultValue,
                             defaultText ? defaultText : "");
}

void BasicTargetInfo::addStringParameter(const char* name, const char* defaultValue, bool isRunTime,
                                         const char* description) {
    parameters_.emplace_back(name, HUVE_PARAM_STRING, description, isRunTime ? 1u : 0u, 0, 0, 0,
                             defaultValue ? defaultValue : "");
}

void BasicTargetInfo::addBoolParameterArray(uint32_t count, const char* nameFormat, bool defaultValue, bool isRunTime,
                                            const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addBoolParameter(formatIndexed(nameFormat, i).c_str(), defaultValue, isRunTime,
                         formatIndexed(descriptionFormat, i).c_str());
}

void BasicTargetInfo::addIntParameterArray(uint32_t count, const char* nameFormat, int64_t minValue, int64_t maxValue,
                                           int64_t defaultValue, bool isRunTime, const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addIntParameter(formatIndexed(nameFormat, i).c_str(), minValue, maxValue, defaultValue, isRunTime,
                        formatIndexed(descriptionFormat, i).c_str());
}

void BasicTargetInfo::addStringParameterArray(uint32_t count, const char* nameFormat, const char* defaultValue,
                                              bool isRunTime, const char* descriptionFormat) {
    for (uint32_t i = 0; i < count; ++i)
        addStringParameter(formatIndexed(nameFormat, i).c_str(), defaultValue, isRunTime,
                           formatIndexed(descriptionFormat, i).c_str());
}

uint32_t BasicTargetInfo::parameterCount() {
    ensureDescribed();
    return static_cast<uint32_t>(parameters_.size());
}

const HUVETargetInfo_t* BasicTargetInfo::getTargetInfo() {
    ensureDescribed();
    if (!targetInfo_)
        targetInfo_ = std::make_unique<HUVETargetInfo_t>(
            0, typeName_.c_str(), instanceName_.c_str(), version_.c_str(), description_.c_str(), category_.c_str(),
            static_cast<uint32_t>(parameters_.size()), executesSoftware_, 0, "", 0, "", false);
    return targetInfo_.get();
}

std::unique_ptr<HUVEParameterInfo_t[]> BasicTargetInfo::buildParameterInfos() const {
    size_t n = parameters_.size();
    std::unique_ptr<HUVEParameterInfo_t[]> infos(new HUVEParameterInfo_t[n + 1]());
    for (size_t i = 0; i < n; ++i) {
        infos[i] = parameters_[i].info();
        infos[i].id = static_cast<uint32_t>(i);
    }
    return infos;
}

const HUVEParameterInfo_t* BasicTargetInfo::getParameterInfos() {
    ensureDescribed();
    if (!parameterInfos_)
        parameterInfos_ = buildParameterInfos();
    return parameterInfos_.get();
}

const mfw::SubcomponentInfo& BasicTargetInfo::getFactoryDescription() {
    if (!factoryDescription_.targetInfo) {
        const HUVETargetInfo_t* info = getTargetInfo();
        factoryDescription_.parameterCount = static_cast<uint32_t>(parameters_.size());
        factoryDescription_.parameterInfos = getParameterInfos();
        factoryDescription_.instancePath = typeName_;
        factoryDescription_.targetInfo = info;
    }
    return factoryDescription_;
}

std::unique_ptr<HUVEParameterInfo_t[]> BasicTargetInfo::getPrefixedParameterInfos(const std::string& prefix) {
    ensureDescribed();
    std::unique_ptr<HUVEParameterInfo_t[]> infos = buildParameterInfos();
    for (size_t i = 0; i < parameters_.size(); ++i)
        setText(infos[i].name, prefix + parameters_[i].info().name);
    return infos;
}

const mfw::SubcomponentInfo& BasicTargetInfo::getCoreFactoryDescription(uint32_t n) {
    const HUVETargetInfo_t* base = getTargetInfo();
    std::string instance = "cpu" + std::to_string(n);
    auto record = std::make_unique<HUVETargetInfo_t>(*base);
    setText(record->instanceName, instance);
    mfw::SubcomponentInfo block;
    block.targetInfo = record.get();
    block.parameterCount = static_cast<uint32_t>(parameters_.size());
    block.parameterInfos = getParameterInfos();
    block.instancePath = instance;
    coreTargetInfos_.push_back(std::move(record));
    coreDescriptions_.push_back(block);
    return coreDescriptions_.back();
}

std::string BasicTargetInfo::writeParameterDeclarations() {
    ensureDescribed();
    std::ostringstream os;
    const std::string in8(8, ' ');
    const std::string in4(4, ' ');
    for (const auto& p : parameters_) {
        const HUVEParameterInfo_t& info = p.info();
        os << "PARAMETER {\n";
        os << in8 << "name( " << QuoteCString(info.name) << " ),\n";
        os << in8 << "description( " << QuoteCString(info.description) << " ),\n";
        switch (static_cast<int32_t>(info.dataType)) {
        case 1:
        case 0:
        case -1:
            os << in8 << "type( string ),\n";
            os << in8 << "default( " << QuoteCString(info.defaultString) << " )\n";
            break;
        case 2:
            os << in8 << "type( bool ),\n";
            os << in8 << "default( " << (info.defaultValue != 0 ? "true" : "false") << " )\n";
            break;
        case 3:
            os << in8 << "type( uint64_t ),\n";
            os << in8 << "default( ";
            mfw::writeHex64(os, static_cast<uint64_t>(info.defaultValue));
            os << " )," << in4 << "min( ";
            mfw::writeHex64(os, static_cast<uint64_t>(info.minValue));
            os << ")," << in4 << "max( ";
            mfw::writeHex64(os, static_cast<uint64_t>(info.maxValue));
            os << ")\n";
            break;
        default:
            break;
        }
        os << in8 << "} " << makeIdentifier(info.name) << ";\n";
    }
    return os.str();
}
