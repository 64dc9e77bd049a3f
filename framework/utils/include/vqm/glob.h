// Shell-style wildcard matching of instance paths and target names.
#pragma once

#include <string>

// True when the whole text matches: "*" any run of bytes, "?" one byte, "[...]" a set
// ("!" negates, ranges with "-"), "\" takes the next byte literally. Throws std::runtime_error
// for a set without "]" or a trailing "\" once the match reaches them. No extra memory and
// O(pattern x text) steps whatever the number of "*".
bool GlobStyleMatch(const std::string& pattern, const std::string& text);

// Full: the syntax above. StarsAndQuestionMarks: only "*" and "?" are special; "[" and "\"
// match themselves and nothing throws. StarsOnly: "*" alone is special.
enum class GlobSyntax { Full, StarsAndQuestionMarks, StarsOnly };
bool GlobStyleMatch(const std::string& pattern, const std::string& text, GlobSyntax syntax);
