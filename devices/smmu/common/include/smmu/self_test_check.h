// Output checks of the system-MMU self tests: a printer's text against the text the test
// expects. A mismatch is a broken build, so it reports both texts on standard error and ends the
// process with status 1; nothing returns to the caller.
#pragma once

#include <functional>
#include <iosfwd>
#include <sstream>
#include <string>

namespace SMMU {

// Equal when identical, or when they differ only in blanks and tabs before a line break or at
// the end of the text.
bool self_test_texts_match(const std::string& got, const std::string& expected);

void check_string_output(const char* file, unsigned line, const std::string& got, const char* expected);
void check_printed_output(const char* file, unsigned line, const std::ostringstream& stream, const char* expected);
// The text check of the TLB invalidation self test: `produced` against `expected`, as
// check_string_output compares them.
void expect_text_equal(const char* file, unsigned line, const std::string& produced, const std::string& expected);
void check_stream_output(const char* file, unsigned line, const std::function<std::ostream&(std::ostream&)>& printer,
                         const char* expected);

// A recorder's text against the one expected, exactly (no blank is ignored): a mismatch reports
// both texts as they are on standard error and aborts the process.
void check_recorded_output(const char* file, unsigned line, const std::string& got, const char* expected);

}  // namespace SMMU
