// Syntax of the attribute-transform language:
//   list = assignment { "," assignment };  assignment = field "=" field;
//   field = name [ "[" MSB [ ":" LSB ] "]" ]
// Names are runs of anything but blanks, ",", "=", "[" and "]". Errors are written to the
// message stream with the text and a "^-- HERE" caret line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "vqm/strings.h"

struct FieldItem {
    bool present = false;
    size_t start = 0;
    size_t length = 0;
    uint64_t value = 0;
    bool numeric = false; // exactly one token, and it is an unsigned number
};

struct FieldSpec {
    FieldItem name, msb, lsb;
};

struct AssignmentSpec {
    FieldSpec left, right;
};

struct FieldSpecScan {
    bool complete = false;  // a bracket was opened and closed
    bool open = false;      // a bracket was opened and not closed
    bool nameSeen = false;
    bool indexSeen = false;
    bool colonSeen = false;
    size_t nameStart = 0, nameLength = 0;
    size_t msbStart = 0, msbLength = 0;
    size_t lsbStart = 0, lsbLength = 0;
    bool msbNumeric = false, lsbNumeric = false;
    uint64_t msbValue = 0, lsbValue = 0;
    size_t next = 0;
};

FieldSpecScan ScanFieldSpec(const std::string& text, size_t begin = 0,
                            size_t end = std::string::npos);
FieldItem ReadFieldItem(const std::string& text, size_t start, size_t length);
ParseResult ParseFieldSpec(std::ostream& messages, const std::string& text, FieldSpec& spec,
                           size_t begin = 0, size_t end = std::string::npos);
ParseResult ParseAssignment(std::ostream& messages, const std::string& text,
                            AssignmentSpec& assignment, size_t begin = 0,
                            size_t end = std::string::npos);
// Stops at the first syntax error; assignments before it stay in `list`.
ParseResult ParseAssignmentList(std::ostream& messages, const std::string& text,
                                std::vector<AssignmentSpec>& list, size_t begin = 0,
                                size_t end = std::string::npos);

// Debug renderings.
void PrintFieldSpecScan(std::ostream& os, const FieldSpecScan& scan, const std::string& text);
void PrintFieldItem(std::ostream& os, const FieldItem& item, const std::string& text);
void PrintFieldSpec(std::ostream& os, const FieldSpec& spec, const std::string& text);
void PrintAssignment(std::ostream& os, const AssignmentSpec& assignment, const std::string& text);
void PrintAssignmentList(std::ostream& os, const std::vector<AssignmentSpec>& list,
                         const std::string& text);
