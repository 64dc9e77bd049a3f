#include "mfw/mt_domain_config.h"

#include "mfw/factory.h"
#include "mfw/model_forge_component.h"
#include "vqm/list_parsers.h"
#include "vqm/substitute.h"

#include <sstream>
#include <stdexcept>

namespace mfw {

DirectInstantiation instantiateUnlessWrapped(ComponentFactory& factory, const MTDomainToolConfig& config,
                                             const std::string& domainName, const std::string& instanceName,
                                             SimulationContext* context, const Params& params) {
    bool direct = config.hasErrors || domainName.empty();
    if (!direct) {
        for (const auto& option : config.toolOptions) {
            if (option.name != "tool") continue;
            direct = option.values.at(0).text == "no_wrap";
            break;
        }
    }
    DirectInstantiation result;
    if (!direct) return result;
    result.component = factory.instantiate(instanceName, context, params);
    result.target = result.component;
    return result;
}

ComponentBase* mtDomainTextFor(ComponentFactory& factory, const MTDomainToolConfig& config,
                               const std::string& domainName, SimulationContext* context,
                               const std::string& instanceName, const Params& params) {
    return instantiateUnlessWrapped(factory, config, domainName, instanceName, context, params).component;
}

} // namespace mfw

namespace {
// Substitutes and hands back only the offsets of the unresolved references.
std::string substitute(const std::string& text, const mfw::Params& params, std::vector<std::size_t>& offsets) {
    std::vector<SubstitutionError> errors;
    std::string out = substituteParameters(text, params, errors);
    for (const SubstitutionError& e : errors) offsets.push_back(static_cast<std::size_t>(e.position));
    return out;
}

void appendCarets(std::string& text, const std::vector<std::size_t>& offsets, std::size_t base) {
    for (std::size_t o : offsets) text += "    " + std::string(base + o, ' ') + "^--- HERE\n";
}
} // namespace

void ModelForgeComponent::applyMTDomainsConfig() {
    MTDomainToolConfig discarded;
    applyMTDomainsConfig(discarded);
}

void ModelForgeComponent::applyMTDomainsConfig(MTDomainToolConfig& out) {
    out.hasErrors = false;
    std::string errorText = getHierarchicalName() + ": ";
    bool failed = false;

    auto tool = properties.find("mtdomains_tool_config");
    if (tool != properties.end()) {
        const std::string& v = tool->second;
        out.toolConfigText = v;
        std::vector<std::size_t> errors;
        out.substitutedToolConfig = substitute(v, parameters, errors);
        if (!errors.empty()) {
            errorText += "Couldn't substitute parameters into mtdomains_tool_config:-\n    " + v + "\n";
            appendCarets(errorText, errors, 0);
            failed = true;
        }
        std::vector<CallItem> items;
        // Nearly every component's text is empty: an empty list, nothing to parse or report.
        if (!out.substitutedToolConfig.empty()) {
            std::ostringstream parserText;
            ParseResult r = ParseCallList(out.substitutedToolConfig, items, &parserText);
            if (!r.ok) {
                errorText += "Couldn't parse the mtdomains_tools_config property:-\n    " + v + "\n";
                if (out.substitutedToolConfig != v)
                    errorText += "which after substituting parameters is:-\n    " + out.substitutedToolConfig + "\n";
                errorText += parserText.str();
                failed = true;
            }
        }
        for (const CallItem& item : items) {
            MTDomainToolConfig::ToolOption option;
            option.name = item.name.text;
            option.position = item.name.begin;
            for (const Token& a : item.arguments) option.values.push_back({a.text, a.begin});
            out.toolOptions.push_back(std::move(option));
        }
    }

    auto domains = properties.find("mtdomains");
    if (domains != properties.end() && !domains->second.empty()) {
        const std::string& m = domains->second;
        std::vector<CallItem> items;
        std::ostringstream parserText;
        ParseResult r = ParseCallList(m, items, &parserText);
        if (r.ok) {
            bool headerWritten = false;
            for (const CallItem& item : items) {
                std::vector<std::size_t> errors;
                (void)substitute(item.name.text, parameters, errors);
                if (errors.empty()) continue;
                if (!headerWritten) {
                    errorText += "Substituting parameters into domain names in the mtdomain property failed:-\n    " +
                                 m + "\n";
                    headerWritten = true;
                }
                appendCarets(errorText, errors, item.name.begin);
                failed = true;
            }
        } else {
            errorText += "Having difficulty parsing the mtdomains property:-\n    " + m + "\n" + parserText.str() + "\n";
            failed = true;
        }
    }

    out.hasErrors = failed;
    if (failed) {
        message(errorText, -1);
        errorsReported = true;
    }
}
