// The JSON reader on arbitrary text (checkpoint streams; debug clients send it over the
// network): a read never crashes or hangs, the string and stream readers agree, an object
// walked by the pull steps is the tree's, and what is read writes back as text that reads to
// the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "mfw/json.h"
#include "mfw/json_reader.h"
#include "mfw/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    mfw::JSONValue fromString, fromStream;
    mfw::JSONStringReader strings(text);
    const bool ok = strings.readDocument(fromString);
    std::istringstream in(text);
    mfw::JSONStreamReader stream(in);
    const bool streamOk = stream.readDocument(fromStream);
    if (ok != streamOk) std::abort();
    {
        // The top object member by member, strings by readText, other values as trees.
        mfw::JSONStringReader pull(text);
        mfw::JSONValue walked = mfw::JSONValue::makeObject();
        bool more = false;
        pull.beginDocument();
        bool walkOk = pull.beginObject(more);
        while (walkOk && more) {
            std::string key, s;
            mfw::JSONValue v;
            walkOk = pull.readKey(key);
            if (walkOk && pull.offset() < text.size() && text[pull.offset()] == '"') {
                walkOk = pull.readText(s);
                v = mfw::JSONValue(s);
            } else if (walkOk) {
                walkOk = pull.readValue(v);
            }
            if (walkOk) {
                walked.insertOrAssign(std::move(key), std::move(v));
                walkOk = pull.nextMember(more);
            }
        }
        walkOk = walkOk && pull.endDocument();
        if (walkOk != (ok && fromString.isObject())) std::abort();
        if (walkOk && !(walked == fromString)) std::abort();
    }
    if (!ok) return 0;
    if (!(fromString == fromStream)) std::abort();
    for (int form = 0; form < 4; ++form) {
        mfw::JSONStreamWriter writer((form & 1) != 0, (form & 2) != 0);
        const std::string written = writer.toString(fromString);
        mfw::JSONValue again;
        mfw::JSONStringReader back(written);
        if (!back.readDocument(again) || !(again == fromString)) std::abort();
    }
    return 0;
}
