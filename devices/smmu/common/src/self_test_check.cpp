#include "smmu/self_test_check.h"

#include <cstdlib>
#include <iostream>

#include "vqm/strings.h"

namespace SMMU {
namespace {

std::string without_trailing_blanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pending = 0;  // blanks seen and not yet known to be followed by text
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ' || c == '\t') {
            ++pending;
            continue;
        }
        if (c != '\n')
            out.append(text, i - pending, pending);
        pending = 0;
        out.push_back(c);
    }
    return out;
}

const char* const kSeparator = "----------------------------------------------------------------------\n";

}  // namespace

bool self_test_texts_match(const std::string& got, const std::string& expected) {
    return got == expected || without_trailing_blanks(got) == without_trailing_blanks(expected);
}

void check_string_output(const char* file, unsigned line, const std::string& got, const char* expected) {
    const std::string want = expected ? expected : "";
    if (self_test_texts_match(got, want))
        return;
    std::cerr << file << ":" << line << ": ERROR:-\n"
              << kSeparator << "Expected:-\n"
              << QuoteCString(want, true) << kSeparator << "Got:-\n"
              << QuoteCString(got, true) << kSeparator;
    std::cerr.flush();
    std::exit(1);
}

void check_printed_output(const char* file, unsigned line, const std::ostringstream& stream, const char* expected) {
    check_string_output(file, line, stream.str(), expected);
}

void check_stream_output(const char* file, unsigned line, const std::function<std::ostream&(std::ostream&)>& printer,
                         const char* expected) {
    std::ostringstream stream;
    if (printer)
        printer(stream);
    check_string_output(file, line, stream.str(), expected);
}

void expect_text_equal(const char* file, unsigned line, const std::string& produced, const std::string& expected) {
    check_string_output(file, line, produced, expected.c_str());
}

void check_recorded_output(const char* file, unsigned line, const std::string& got, const char* expected) {
    const std::string want = expected ? expected : "";
    if (got == want)
        return;
    std::cerr << file << ":" << line << ": ** ERROR **:-\n"
              << kSeparator << "Expected:-\n"
              << want << kSeparator << "Got:-\n"
              << got << kSeparator;
    std::cerr.flush();
    std::abort();
}

}  // namespace SMMU
