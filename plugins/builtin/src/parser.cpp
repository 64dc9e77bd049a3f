/*
 * Reads a text file of definitions line by line into a definition store. ReadFile passes each line
 * to ParseLine, which tries the line kinds in turn; a kind recognises its keyword, counts the
 * attributes, fetches them by name and hands the result to the store. An Include line runs a
 * second reader on the other file and merges its store into this one. Mix-ins are applied and the
 * store sorted only after the last line, so both work on the complete set. The first line that
 * fails ends the reading.
 */
#include "cpiperclass/parser.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>

namespace CPIPerClass {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

size_t skipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && blank(s[i])) ++i;
    return i;
}

// The end of the keyword when the line is of its kind: its first occurrence is preceded by
// blanks only.
size_t keywordEnd(const std::string& line, const char* keyword) {
    const size_t at = line.find(keyword);
    if (at == std::string::npos) return std::string::npos;
    for (size_t i = 0; i < at; ++i)
        if (!blank(line[i])) return std::string::npos;
    return at + std::char_traits<char>::length(keyword);
}

// An empty string passes, so callers test for a missing name separately. Quotes are not allowed
// characters, and since text values keep their quotes, a quoted suffix is refused.
bool nameCharacters(const std::string& s) {
    for (unsigned char c : s)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A text value at pos: a quoted one with its quotes, or up to a blank, '=' or the end.
bool textAt(const std::string& part, size_t pos, std::string& text, size_t& end) {
    // pos must lie inside part. FindAttributeValue ensures it by returning npos when nothing
    // follows the '='.
    if (part[pos] == '"') {
        const size_t q = part.find('"', pos + 1);
        if (q == std::string::npos) return false;
        text = part.substr(pos, q - pos + 1);
        end = q + 1;
        return true;
    }
    // The first character is taken whatever it is, so the text is never empty.
    size_t e = pos + 1;
    while (e < part.size() && !blank(part[e]) && part[e] != '=') ++e;
    text = part.substr(pos, e - pos);
    end = e;
    return true;
}

// Zero is a number only when written as zeros ("0", "000", "0x0", "-0").
bool zeroText(std::string s) {
    // One sign is dropped; after that only zeros may follow, apart from an 'x' in second place.
    // "0x00" passes, while "abc" or a lone "-" does not.
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) s = s.substr(1);
    if (s.empty() || s[0] != '0') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (!(s[i] == '0' || (i == 1 && s[i] == 'x'))) return false;
    return true;
}

const char* const kNameRule = " Alphanumerical values only with '_ 'and '-' characters.";

} // namespace

void CPIPerClassParser::ReportError(const std::string& message) {
    std::cerr << "ERROR [" << fileName_ << "] " << message << std::endl;
}

void CPIPerClassParser::ReportError(int number, const std::string& message) {
    std::cerr << "ERROR [" << fileName_ << ", Line:" << number << "] " << message << std::endl;
}

void CPIPerClassParser::ReportError(int number, const std::string& line, const std::string& message) {
    std::cerr << "ERROR [" << fileName_ << ", Line:" << number << "] \"" << line << "\" " << message << std::endl;
}

// Returns the position of the blank after the name. A name that runs to the end of the line gives
// npos as well, with name left empty, because the attributes must still follow.
size_t CPIPerClassParser::GetNameProperty(const std::string& line, size_t from, std::string& name) {
    name.clear();
    size_t i = skipBlanks(line, from);
    const size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i == start || i == line.size()) return npos;
    name = line.substr(start, i - start);
    return i;
}

// Counts attributes without knowing which names are valid, so that callers can compare the result
// with the number they recognised and detect unknown or repeated ones. Returns -1 after reporting
// a syntax error. "ISet=A Classes=B, C CpuType=*" gives 3, since the comma keeps C inside the
// value of Classes.
int CPIPerClassParser::CountAttributes(const std::string& part, int number) {
    const size_t n = part.size();
    size_t i = 0;
    int count = 0;
    i = skipBlanks(part, i);
    while (i < n) {
        // the name
        if (part[i] == '=') {
            ReportError(number, "Syntax Error: '=' missing Left Hand Side");
            return -1;
        }
        if (part[i] == '"') {
            const size_t q = part.find('"', i + 1);
            if (q == npos) {
                ReportError(number, "Contains un-matched '\"'");
                return -1;
            }
            i = q + 1;
        } else {
            while (i < n && !blank(part[i]) && part[i] != '=') ++i;
        }
        ++count;
        i = skipBlanks(part, i);
        // A last name without '=' is still counted, though the lookups need an '=' and will not
        // find it.
        if (i == n) return count;
        if (part[i] != '=') {
            ReportError(number, "Syntax Error: Unexpected token");
            return -1;
        }
        i = skipBlanks(part, i + 1);
        // An '=' with nothing behind it counts too; FindAttributeValue then reports no value, so
        // the caller sees the attribute as missing.
        if (i == n) return count;
        // the value: items separated by commas
        for (;;) {
            bool endsWithComma = false;
            if (part[i] == '"') {
                const size_t q = part.find('"', i + 1);
                if (q == npos) {
                    ReportError(number, "Contians un-matched '\"'");
                    return -1;
                }
                i = q + 1;
            } else {
                // Stepping over the first character unconditionally guarantees progress when the
                // item starts at a comma, as it does after the test for a separate comma below.
                ++i;
                while (i < n && !blank(part[i]) && part[i] != '=') ++i;
                endsWithComma = part[i - 1] == ',';
            }
            const size_t next = skipBlanks(part, i);
            // "A, B" leaves the comma attached to the first item, so the next word still belongs
            // to this value.
            if (endsWithComma && next < n) {
                i = next;
                continue;
            }
            // In "A ,B" the comma comes after the blank. The next round starts on it and reads
            // ",B" as one item, which is enough for counting.
            if (next < n && part[next] == ',') {
                i = next;
                continue;
            }
            break;
        }
        if (i == n) return count;
        if (blank(part[i])) i = skipBlanks(part, i);
        // any other character starts the next attribute at once
    }
    return count;
}

// Returns the position of the first character of the value, or npos. To match, the name must stand
// at the start or after a blank and be followed by '=', with blanks allowed between. This keeps
// "Mask" from matching inside "ProhibitedMask", and "ISet" from matching "ISets".
size_t CPIPerClassParser::FindAttributeValue(const std::string& part, const std::string& name, size_t from) {
    for (size_t p = part.find(name, from); p != npos; p = part.find(name, p + 1)) {
        if (p != 0 && !blank(part[p - 1])) continue;
        size_t j = skipBlanks(part, p + name.size());
        if (j >= part.size() || part[j] != '=') continue;
        j = skipBlanks(part, j + 1);
        return j < part.size() ? j : npos;
    }
    return npos;
}

// A quoted value is returned with its quotes. When the attribute is absent out is left alone,
// which lets callers fill in a default such as "*".
bool CPIPerClassParser::GetStringAttribute(const std::string& part, const std::string& name, std::string& out) {
    const size_t pos = FindAttributeValue(part, name, 0);
    size_t end;
    return pos != npos && textAt(part, pos, out, end);
}

bool CPIPerClassParser::GetDoubleAttribute(const std::string& part, const std::string& name, double& out) {
    std::string text;
    if (!GetStringAttribute(part, name, text)) return false;
    // strtod gives 0 for text without a number. That still counts as found here; the Cpi check in
    // ParseIsetCpiCpuType is what refuses it.
    out = std::strtod(text.c_str(), nullptr);
    return true;
}

// Searches from a given position and sets end just past the value, so that repeated attributes can
// be read one after another. out is written only on success.
bool CPIPerClassParser::GetIntegerAttribute(const std::string& part, const std::string& name, size_t from,
                                            uint32_t& out, size_t& end) {
    const size_t pos = FindAttributeValue(part, name, from);
    std::string text;
    if (pos == npos || !textAt(part, pos, text, end)) return false;
    // Base 0 lets the prefix choose the notation: "0x10" is 16, "010" is 8 and "10" is 10.
    const uint32_t v = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 0));
    // strtoul also yields 0 for text it cannot read, so a zero is accepted only if it was written
    // as one. A quoted number fails here too, as its text begins with the quote.
    if (v == 0 && !zeroText(text)) return false;
    out = v;
    return true;
}

// Reads items separated by commas, with blanks allowed on either side of a comma. The list ends at
// the first item not followed by a comma, so in "Classes=A, B ISet=X" it stops after B. Quoted
// items keep their quotes.
bool CPIPerClassParser::GetStringListAttribute(const std::string& part, const std::string& name,
                                               std::vector<std::string>& out) {
    if (!out.empty()) ReportError("Internal Error: CPIPerClassParser::GetStringListAttribute");
    size_t i = FindAttributeValue(part, name, 0);
    if (i == npos) return false;
    const size_t n = part.size();
    std::vector<std::string> items;
    bool ill = false;
    for (;;) {
        i = skipBlanks(part, i);
        if (i == n) {
            ill = true;
            break;
        }
        if (part[i] == '"') {
            const size_t q = part.find('"', i + 1);
            if (q == npos) {
                ill = true;
                break;
            }
            items.push_back(part.substr(i, q - i + 1));
            i = q + 1;
        } else {
            const size_t s = i++;
            while (i < n && !blank(part[i]) && part[i] != ',') ++i;
            items.push_back(part.substr(s, i - s));
            if (i < n && part[i] == ',') {
                // A comma promises another item, so text that ends right after it makes the list
                // ill formed.
                if (++i == n) {
                    ill = true;
                    break;
                }
                continue;
            }
            // Text that ends after an item, in contrast, closes the list normally.
            if (i == n) break;
        }
        const size_t next = skipBlanks(part, i);
        // Handles a comma set off by blanks, as in "A , B", and the comma after a quoted item.
        if (next < n && part[next] == ',') {
            i = next + 1;
            if (i == n) {
                ill = true;
                break;
            }
            continue;
        }
        break;
    }
    if (ill) {
        ReportError("Ill Formed Comma-separated list");
        return false;
    }
    // Items are collected separately and handed over only when the whole list is well formed, so a
    // failure adds nothing to out.
    out.insert(out.end(), items.begin(), items.end());
    return true;
}

// ---- line kinds

bool CPIPerClassParser::ParseDefineCpuType(const std::string& line, int number) {
    // As in the other line kinds, false means either that the keyword is not this one, without a
    // message, or that the line is wrong. ParseLine does not tell the two apart.
    const size_t k = keywordEnd(line, "DefineCpuType");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    if (at == npos) {
        ReportError(number, "Missing CPU Type Name property");
        return false;
    }
    const std::string part = line.substr(at);
    // The count is checked before the lookup, so an extra attribute is refused even when ISets is
    // present.
    if (CountAttributes(part, number) != 1) {
        ReportError(number, line, "Should have attribute ISets");
        return false;
    }
    std::vector<std::string> isets;
    if (!GetStringListAttribute(part, "ISets", isets)) {
        ReportError(number, "Missing ISets attribute");
        return false;
    }
    return store_.DefineCpuType(name, isets);
}

bool CPIPerClassParser::ParseMapCpu(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "MapCpu");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    if (at == npos) {
        ReportError(number, "Missing CPU Instance Name property");
        return false;
    }
    const std::string part = line.substr(at);
    if (CountAttributes(part, number) != 1) {
        ReportError(number, line, "Should have attribute ToCpuType");
        return false;
    }
    std::string cpu;
    if (!GetStringAttribute(part, "ToCpuType", cpu)) {
        ReportError(number, "Missing ToCpuType attribute");
        return false;
    }
    // The name is passed on as the pattern without a check of its characters, unlike the names of
    // classes, groups and mix-ins.
    return store_.MapCpu(name, cpu);
}

// Gathers any number of mask and value pairs and adds each attribute it used to recognised. Having
// no pairs at all is fine and returns true; a mask without a value, or the reverse, is an error.
bool CPIPerClassParser::ParseProhibitedPairs(const std::string& part, const std::string& line, int number,
                                             std::vector<ProhibitedPair>& pairs, int& recognised) {
    static const char* const kUnmatched =
        "ProhibitedMask and ProhibitedValue attributes must be present as matched pairs if either are present.";
    // Masks and values are searched independently, so the first mask goes with the first value and
    // the second with the second, wherever they stand on the line. Masks 0xF0 and 0x0F with values
    // 0x10 and 0x01 give 0xF0/0x10 and 0x0F/0x01.
    size_t maskAt = 0, valueAt = 0;
    for (;;) {
        ProhibitedPair p;
        size_t end;
        if (!GetIntegerAttribute(part, "ProhibitedMask", maskAt, p.mask, end)) {
            // No mask is left, so any remaining value has no partner.
            if (GetIntegerAttribute(part, "ProhibitedValue", valueAt, p.value, end)) {
                ++recognised;
                ReportError(number, line, kUnmatched);
                return false;
            }
            return true;
        }
        ++recognised;
        maskAt = end;
        if (!GetIntegerAttribute(part, "ProhibitedValue", valueAt, p.value, end)) {
            ReportError(number, line, kUnmatched);
            return false;
        }
        ++recognised;
        valueAt = end;
        pairs.push_back(p);
    }
}

bool CPIPerClassParser::ParseDefineClass(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "DefineClass");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    // name is empty when GetNameProperty failed, and that case is reported by the test that
    // follows.
    if (!name.empty() && !nameCharacters(name)) {
        ReportError(number, std::string("Invalid Instruction class name.") + kNameRule);
        return false;
    }
    if (at == npos) {
        ReportError(number, "Missing Instruction Class Name property");
        return false;
    }
    const std::string part = line.substr(at);
    // A result of -1 is not acted on yet; the lookups go on and may report a missing attribute
    // first. The comparison below refuses it in any case.
    const int count = CountAttributes(part, number);
    uint32_t mask = 0, value = 0;
    size_t end;
    if (!GetIntegerAttribute(part, "Mask", 0, mask, end)) {
        ReportError(number, "Missing Mask attribute");
        return false;
    }
    if (!GetIntegerAttribute(part, "Value", 0, value, end)) {
        ReportError(number, "Missing Value attribute");
        return false;
    }
    std::string iset, cpu;
    if (!GetStringAttribute(part, "ISet", iset)) {
        ReportError(number, "Missing ISet attribute");
        return false;
    }
    // Mask, Value and ISet are certain by now. CpuType adds one and each prohibited pair two, so a
    // line with all of them and one pair must have a count of 6.
    int recognised = 3;
    if (GetStringAttribute(part, "CpuType", cpu))
        ++recognised;
    else
        cpu = "*";
    std::vector<ProhibitedPair> pairs;
    if (!ParseProhibitedPairs(part, line, number, pairs, recognised)) return false;
    // A difference means an unknown attribute or a repeated one: a second Mask raises the count
    // but not recognised.
    if (count < 0 || count != recognised) {
        ReportError(number, line,
                    "Unknown attribute present. Accepts Mask, Value, ISet and optionally CpuType, ProhibitedMask and "
                    "ProhibitedValue");
        return false;
    }
    const int size = Utils::GetInstructionSize(mask, value, pairs, iset);
    // Passing true marks the class as written in a file; classes made by mixing carry false.
    return store_.DefineClass(name, mask, value, pairs, iset, cpu, true, size);
}

bool CPIPerClassParser::ParseDefineMixIn(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "DefineMixIn");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    if (!name.empty() && !nameCharacters(name)) {
        ReportError(number, std::string("Invalid Mix-In name.") + kNameRule);
        return false;
    }
    if (at == npos) {
        ReportError(number, "Missing Mix In Class Name property");
        return false;
    }
    const std::string part = line.substr(at);
    // All three attributes are mandatory, so a fixed count is enough and the lookups below tell
    // which one is missing.
    if (CountAttributes(part, number) != 3) {
        ReportError(number, line, "Should have attributes Mask, Value and Suffix");
        return false;
    }
    std::string suffix;
    if (!GetStringAttribute(part, "Suffix", suffix)) {
        ReportError(number, "Missing Suffix attribute");
        return false;
    }
    // The suffix becomes part of the names of mixed classes and groups, so it follows the same
    // character rule as they do.
    if (!nameCharacters(suffix)) {
        ReportError(number, std::string("Invalid Mix-In Suffix.") + kNameRule);
        return false;
    }
    uint32_t mask = 0, value = 0;
    size_t end;
    if (!GetIntegerAttribute(part, "Mask", 0, mask, end)) {
        ReportError(number, "Missing Mask attribute");
        return false;
    }
    if (!GetIntegerAttribute(part, "Value", 0, value, end)) {
        ReportError(number, "Missing Value attribute");
        return false;
    }
    return store_.DefineMixIn(name, mask, value, suffix);
}

bool CPIPerClassParser::ParseDefineGroup(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "DefineGroup");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    if (!name.empty() && !nameCharacters(name)) {
        ReportError(number, std::string("Invalid Instruction group name.") + kNameRule);
        return false;
    }
    if (at == npos) {
        ReportError(number, "Missing Instruction Class Group property");
        return false;
    }
    const std::string part = line.substr(at);
    const int count = CountAttributes(part, number);
    // This range also catches the -1 of a syntax error.
    if (count < 2 || count > 4) {
        ReportError(number, line, "Should have attributes ISet and Classes with optional attributes CpuType and Mix");
        return false;
    }
    std::string iset, cpu;
    if (!GetStringAttribute(part, "ISet", iset)) {
        ReportError(number, "Missing ISet attribute");
        return false;
    }
    std::vector<std::string> members, mix;
    if (!GetStringListAttribute(part, "Classes", members)) {
        ReportError(number, "Missing Classes attribute");
        return false;
    }
    // ISet and Classes are present at this point. An ill-formed Mix list is reported by its reader
    // and not counted, so the comparison below then refuses the line.
    int expected = 2;
    if (GetStringAttribute(part, "CpuType", cpu))
        ++expected;
    else
        cpu = "*";
    if (GetStringListAttribute(part, "Mix", mix)) ++expected;
    if (count != expected) {
        ReportError(number, line, "Unknown attribute present. Accepts ISet and Classes and optionally CpuType and Mix.");
        return false;
    }
    return store_.DefineGroup(name, members, iset, cpu, mix);
}

// Shared by DefineCpi and Defaults, which differ only in whether a name precedes the attributes;
// start is the position where these begin. cpuType becomes "*" when the line gives none.
bool CPIPerClassParser::ParseIsetCpiCpuType(const std::string& line, size_t start, int number, std::string& iset,
                                            double& cpi, std::string& cpuType) {
    const std::string part = line.substr(start);
    const int count = CountAttributes(part, number);
    if (count != 2 && count != 3) {
        ReportError(number, line, "Should have attributes ISet and Cpi with optional attribute CpuType.");
        return false;
    }
    if (!GetStringAttribute(part, "ISet", iset)) {
        ReportError(number, "Missing ISet attribute");
        return false;
    }
    if (!GetDoubleAttribute(part, "Cpi", cpi)) {
        ReportError(number, "Missing Cpi attribute");
        return false;
    }
    if (!(cpi > 0)) { // a NaN is no cost either
        ReportError(number, line, "Cpi needs to be a positive non-zero number");
        return false;
    }
    if (GetStringAttribute(part, "CpuType", cpuType)) return true;
    // ISet and Cpi account for two attributes, so a third that is not CpuType is unknown.
    if (count == 3) {
        ReportError(number, line, "Unknown attribute present. Accepts ISet, Cpi and CpuType");
        return false;
    }
    cpuType = "*";
    return true;
}

bool CPIPerClassParser::ParseDefineCpi(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "DefineCpi");
    if (k == npos) return false;
    std::string name;
    const size_t at = GetNameProperty(line, k, name);
    if (at == npos) {
        ReportError(number, "Missing Instruction Class Name property");
        return false;
    }
    std::string iset, cpu;
    double cpi = 0;
    if (!ParseIsetCpiCpuType(line, at, number, iset, cpi, cpu)) return false;
    return store_.DefineCpi(name, iset, cpu, cpi);
}

bool CPIPerClassParser::ParseDefaults(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "Defaults");
    if (k == npos) return false;
    std::string iset, cpu;
    double cpi = 0;
    if (!ParseIsetCpiCpuType(line, k, number, iset, cpi, cpu)) return false;
    return store_.AddDefault(iset, cpu, cpi);
}

bool CPIPerClassParser::ParseFilePath(const std::string& line, size_t start, int number, std::string& path) {
    const std::string part = line.substr(start);
    if (CountAttributes(part, number) != 1) {
        ReportError(number, line, "Should have a single attribute FilePath");
        return false;
    }
    if (!GetStringAttribute(part, "FilePath", path)) {
        ReportError(number, "Missing FilePath attribute");
        return false;
    }
    return true;
}

namespace {

// Device and inode identify the file itself, so links and different spellings of a path compare
// equal. A failed stat gives {0, 0}.
std::pair<uint64_t, uint64_t> fileIdentity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

} // namespace

// Looks for the file under the path as written, then next to the current file, then below
// VQM_MODEL_LIBRARY_HOME, and takes the first that is readable. All attempts are remembered for
// the error message.
bool CPIPerClassParser::ParseInclude(const std::string& line, int number) {
    const size_t k = keywordEnd(line, "Include");
    if (k == npos) return false;
    std::string path;
    if (!ParseFilePath(line, k, number, path)) return false;
    std::vector<std::string> tried{path};
    std::string found = Utils::FileIsReadable(path) ? path : std::string();
    if (found.empty()) {
        tried.push_back(Utils::JoinPath(Utils::DirectoryOf(fileName_), path));
        if (Utils::FileIsReadable(tried.back())) found = tried.back();
    }
    const char* home = std::getenv("VQM_MODEL_LIBRARY_HOME");
    if (found.empty() && home) {
        tried.push_back(Utils::JoinPath(home, path));
        if (Utils::FileIsReadable(tried.back())) found = tried.back();
    }
    if (found.empty()) {
        std::string message = "The File \"" + path + "\" included in \"" + fileName_ + "\" could not be read.\n";
        for (const std::string& t : tried) message += "\tINFO: Tried to read \"" + t + "\"\n";
        ReportError(number, message);
        if (!home || !*home)
            ReportError(number,
                        "VQM_MODEL_LIBRARY_HOME enviroment variable not defined. Is the Include file path relative to it?");
        return false;
    }
    // A file never includes itself, directly or through others, under any of its names.
    const std::pair<uint64_t, uint64_t> id = fileIdentity(found);
    // chain_ holds the files being read at present, from the outermost down to this one. A file
    // included twice side by side is not caught here, though its classes would then be refused as
    // repeated names during the merge.
    for (const auto& open : chain_)
        if (open == id) {
            ReportError(number, "The File \"" + found + "\" includes itself");
            return false;
        }
    // on the heap: a long chain of includes keeps one reader per level
    auto included = std::make_unique<CPIPerClassParser>();
    // The new reader gets a copy of the chain and adds its own file in ReadFile.
    included->chain_ = chain_;
    // Handing over this store lets groups in the included file mix classes defined above the
    // Include line. The included file is fully mixed and sorted before it is merged.
    if (included->ReadFile(found, &store_) != 0) return false;
    return store_.MergeIncluded(included->store_);
}

bool CPIPerClassParser::ParseLine(const std::string& line, int number) {
    // No keyword is the beginning of another, so at most one of these can accept the line and
    // their order does not affect the result.
    return ParseDefineCpi(line, number) || ParseDefineClass(line, number) || ParseDefineGroup(line, number) ||
           ParseMapCpu(line, number) || ParseDefineCpuType(line, number) || ParseDefaults(line, number) ||
           ParseInclude(line, number) || ParseDefineMixIn(line, number);
}

// Returns 0 on success and -1 on failure. After a failure the store may hold the definitions read
// up to that point.
int CPIPerClassParser::ReadFile(const std::string& path, const CpiDefinitionStore* includingStore) {
    fileName_ = path;
    including_ = includingStore;
    std::ifstream in(path, std::ios::binary);
    if (!in || !Utils::FileIsReadable(path)) {
        ReportError("File could not be opened");
        return -1;
    }
    // Added before the first line is read, so that an Include naming this very file is detected.
    chain_.push_back(fileIdentity(path));
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        // In binary mode getline leaves the '\r' of a Windows line ending, which is not a blank
        // here and would become part of the last value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t first = skipBlanks(line, 0);
        // Skipped lines are still numbered, which keeps the numbers in messages true to the file.
        // A '#' starts a comment only as the first character that is not blank.
        if (first == line.size() || line[first] == '#') continue;
        if (!ParseLine(line, number)) {
            ReportError(number, line, "Line Contains Errors");
            return -1;
        }
    }
    // Waiting for the end of the file allows a group to name mix-ins and classes that are defined
    // after it.
    if (!ApplyMixIns(includingStore)) return -1;
    // Runs after mixing so that the classes created there are covered too.
    if (!store_.SortAndCheckAmbiguity()) {
        std::cerr << "Failed to sort or deal with ambiguity" << std::endl;
        return -1;
    }
    return 0;
}

} // namespace CPIPerClass
