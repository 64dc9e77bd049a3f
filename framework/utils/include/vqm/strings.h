// String helpers of the front end's support library.
#pragma once

#include <string>

// A C string literal of `text`, quotes included. With `breakLines` every newline also closes
// the literal and reopens it on the next line.
std::string QuoteCString(const std::string& text, bool breakLines = false);
inline std::string quoteText(const std::string& text, bool breakLines = false) {
    return QuoteCString(text, breakLines);
}
