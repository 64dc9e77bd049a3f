// Value printers for trace texts, debug descriptions and messages. Each leaves the stream's
// fill, width and flags as it found them. Also the integer reader of factory parameters.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "mfw/parameters.h"

struct Hex32 { uint32_t value; };
struct Hex64 { uint64_t value; };
struct Hex32Digits { uint32_t value; uint32_t digits; };
struct Bits32 { uint32_t value; uint32_t width; };              // width 1..32
struct Bits64 { uint64_t value; uint32_t width; };              // width 1..64
struct MaskedBits32 { uint32_t value; uint32_t mask; uint32_t width; }; // mask 0 = don't care
struct MaskedBits64 { uint64_t value; uint64_t mask; uint32_t width; }; // width 1..64
struct MaskedHex64 { uint64_t value; uint64_t mask; };

std::ostream& printHex32(std::ostream& os, const Hex32& v);              // 0x0000001f
std::ostream& print_hex64(std::ostream& os, const Hex64& v);             // 0x + 16 digits
std::ostream& print_hex16_u64(std::ostream& os, const Hex64& v);         // 16 digits
std::ostream& print_0x_hex_u32(std::ostream& os, const Hex32Digits& v);  // 0x + at least digits
std::ostream& print_binary_u32(std::ostream& os, const Bits32& v);       // 1_00000101
std::ostream& print_0b_u32(std::ostream& os, const Bits32& v);           // 0b1_00000101
std::ostream& print_0b_u64(std::ostream& os, const Bits64& v);
std::ostream& print_masked_bits(std::ostream& os, const MaskedBits32& v); // -01-
std::ostream& print_masked_bits_u64(std::ostream& os, const MaskedBits64& v);  // 64 places at most
std::ostream& print_masked_hex_u64(std::ostream& os, const MaskedHex64& v); // 0x---[--01]5

// "true" (any case) gives 1, else a C-notation unsigned number cut to 32 bits (0 when not a
// number); absent gives the default.
uint32_t getIntParameterByName(const mfw::Params& params, const std::string& name,
                               uint32_t defaultValue);
