#include "mfw/mt_domain_config.h"

#include "mfw/factory.h"
#include "mfw/model_forge_component.h"
#include "vqm/list_parsers.h"

#include <sstream>
#include <stdexcept>

namespace mfw {

std::string substituteParameters(const std::string& text, const Params& params, std::vector<std::size_t>* errors) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '$') {
            out += c;
            ++i;
            continue;
        }
        std::size_t close = text.find('}', i);
        if (i + 1 >= text.size() || text[i + 1] != '{' || close == std::string::npos) {
            if (errors) errors->push_back(i);
            out += c;
            ++i;
            continue;
        }
        std::string name = text.substr(i + 2, close - i - 2);
        if (name == "$") {
            out += '$';
        } else {
            auto it = params.find(name);
            if (it == params.end()) {
                if (errors) errors->push_back(i);
                out.append(text, i, close - i + 1);
            } else {
                out += it->second;
            }
        }
        i = close + 1;
    }
    return out;
}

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

} // namespace mfw

namespace {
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
        out.substitutedToolConfig = mfw::substituteParameters(v, parameters, &errors);
        if (!errors.empty()) {
            errorText += "Couldn't substitute parameters into mtdomains_tool_config:-\n    " + v + "\n";
            appendCarets(errorText, errors, 0);
            failed = true;
        }
        std::vector<CallItem> items;
        std::ostringstream parserText;
        ParseResult r = ParseCallList(out.substitutedToolConfig, items, &parserText);
        if (!r.ok) {
            errorText += "Couldn't parse the mtdomains_tools_config property:-\n    " + v + "\n";
            if (out.substitutedToolConfig != v)
                errorText += "which after substituting parameters is:-\n    " + out.substitutedToolConfig + "\n";
            errorText += parserText.str();
            failed = true;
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
    if (domains != properties.end()) {
        const std::string& m = domains->second;
        std::vector<CallItem> items;
        std::ostringstream parserText;
        ParseResult r = ParseCallList(m, items, &parserText);
        if (r.ok) {
            bool headerWritten = false;
            for (const CallItem& item : items) {
                std::vector<std::size_t> errors;
                (void)mfw::substituteParameters(item.name.text, parameters, &errors);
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
