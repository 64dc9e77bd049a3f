#include "vqm/strings.h"

std::string QuoteCString(const std::string& text, bool breakLines) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case 0: out += "\\000"; break;
        case 7: out += "\\a"; break;
        case 8: out += "\\b"; break;
        case 9: out += "\\t"; break;
        case 11: out += "\\v"; break;
        case 12: out += "\\f"; break;
        case 13: out += "\\r"; break;
        case '\n': out += breakLines ? "\\n\"\n\"" : "\\n"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 32 && c <= 126) {
                out += static_cast<char>(c);
            } else {
                out += '\\';
                out += static_cast<char>('0' + c / 64);
                out += static_cast<char>('0' + (c / 8) % 8);
                out += static_cast<char>('0' + c % 8);
            }
        }
    }
    out += '"';
    return out;
}
