// Quantisation levels, the integer sequence coder and the tables derived from their rules.
#include <cmath>
#include <cstring>
#include <vector>

#include "astc/astc.h"

namespace astc {

namespace {

constexpr int kLevels[21][4] = {  // values, bits, trits, quints
    {2, 1, 0, 0},   {3, 0, 1, 0},   {4, 2, 0, 0},   {5, 0, 0, 1},   {6, 1, 1, 0},   {8, 3, 0, 0},   {10, 1, 0, 1},
    {12, 2, 1, 0},  {16, 4, 0, 0},  {20, 2, 0, 1},  {24, 3, 1, 0},  {32, 5, 0, 0},  {40, 3, 0, 1},  {48, 4, 1, 0},
    {64, 6, 0, 0},  {80, 4, 0, 1},  {96, 5, 1, 0},  {128, 7, 0, 0}, {160, 5, 0, 1}, {192, 6, 1, 0}, {256, 8, 0, 0}};

int bit(uint32_t v, int i) { return (v >> i) & 1; }

// The five trits of an 8-bit trit-block code.
void unpack_trits(uint32_t t, uint8_t out[5]) {
    uint32_t c;
    if (((t >> 2) & 7) == 7) {
        c = (((t >> 5) & 7) << 2) | (t & 3);
        out[4] = out[3] = 2;
    } else {
        c = t & 0x1F;
        if (((t >> 5) & 3) == 3) {
            out[4] = 2;
            out[3] = uint8_t(bit(t, 7));
        } else {
            out[4] = uint8_t(bit(t, 7));
            out[3] = uint8_t((t >> 5) & 3);
        }
    }
    if ((c & 3) == 3) {
        out[2] = 2;
        out[1] = uint8_t(bit(c, 4));
        out[0] = uint8_t((bit(c, 3) << 1) | (bit(c, 2) & ~bit(c, 3) & 1));
    } else if (((c >> 2) & 3) == 3) {
        out[2] = 2;
        out[1] = 2;
        out[0] = uint8_t(c & 3);
    } else {
        out[2] = uint8_t(bit(c, 4));
        out[1] = uint8_t((c >> 2) & 3);
        out[0] = uint8_t((bit(c, 1) << 1) | (bit(c, 0) & ~bit(c, 1) & 1));
    }
}

// The three quints of a 7-bit quint-block code.
void unpack_quints(uint32_t q, uint8_t out[3]) {
    if (((q >> 1) & 3) == 3 && ((q >> 5) & 3) == 0) {
        out[2] = uint8_t((bit(q, 0) << 2) | ((bit(q, 4) & ~bit(q, 0) & 1) << 1) | (bit(q, 3) & ~bit(q, 0) & 1));
        out[1] = out[0] = 4;
        return;
    }
    uint32_t c;
    if (((q >> 1) & 3) == 3) {
        out[2] = 4;
        c = (((q >> 3) & 3) << 3) | ((~(q >> 5) & 3) << 1) | (q & 1);
    } else {
        out[2] = uint8_t((q >> 5) & 3);
        c = q & 0x1F;
    }
    if ((c & 7) == 5) {
        out[1] = 4;
        out[0] = uint8_t((c >> 3) & 3);
    } else {
        out[1] = uint8_t((c >> 3) & 3);
        out[0] = uint8_t(c & 7);
    }
}

// Colour endpoint unquantisation of symbol s at a trit or quint level.
int unquant_color_tq(int level, int s) {
    const int bits = kLevels[level][1];
    const bool trit = kLevels[level][2] != 0;
    const int d = s >> bits;
    const int low = s & ((1 << bits) - 1);
    const int a = (low & 1) ? 0x1FF : 0;
    const int b1 = (low >> 1) & 1, b2 = (low >> 2) & 1, b3 = (low >> 3) & 1, b4 = (low >> 4) & 1, b5 = (low >> 5) & 1;
    int b = 0, c = 0;
    if (trit) {
        switch (bits) {
        case 1: c = 204; break;
        case 2: c = 93; b = (b1 << 8) | (b1 << 4) | (b1 << 2) | (b1 << 1); break;
        case 3: c = 44; b = (b2 << 8) | (b1 << 7) | (b2 << 3) | (b1 << 2) | (b2 << 1) | b1; break;
        case 4: c = 22; b = (b3 << 8) | (b2 << 7) | (b1 << 6) | (b3 << 2) | (b2 << 1) | b1; break;
        case 5: c = 11; b = (b4 << 8) | (b3 << 7) | (b2 << 6) | (b1 << 5) | (b4 << 1) | b3; break;
        case 6: c = 5; b = (b5 << 8) | (b4 << 7) | (b3 << 6) | (b2 << 5) | (b1 << 4) | b5; break;
        }
    } else {
        switch (bits) {
        case 1: c = 113; break;
        case 2: c = 54; b = (b1 << 8) | (b1 << 3) | (b1 << 2); break;
        case 3: c = 26; b = (b2 << 8) | (b1 << 7) | (b2 << 2) | (b1 << 1) | b2; break;
        case 4: c = 13; b = (b3 << 8) | (b2 << 7) | (b1 << 6) | (b3 << 1) | b2; break;
        case 5: c = 6; b = (b4 << 8) | (b3 << 7) | (b2 << 6) | (b1 << 5) | b4; break;
        }
    }
    int t = d * c + b;
    t ^= a;
    return (a & 0x80) | (t >> 2);
}

// Weight unquantisation (0 to 64) of symbol s at weight level 0 to 11.
int unquant_weight(int level, int s) {
    const int bits = kLevels[level][1];
    const bool trit = kLevels[level][2] != 0, quint = kLevels[level][3] != 0;
    int v;
    if (!trit && !quint) {
        v = 0;  // replicate the bits into six
        for (int filled = 0; filled < 6; filled += bits)
            v = (v << bits) | s;
        int total = ((6 + bits - 1) / bits) * bits;
        v >>= total - 6;
    } else if (bits == 0) {
        static const int t3[3] = {0, 32, 63}, q5[5] = {0, 16, 32, 47, 63};
        v = trit ? t3[s] : q5[s];
    } else {
        const int d = s >> bits, low = s & ((1 << bits) - 1);
        const int a = (low & 1) ? 0x7F : 0;
        const int b1 = (low >> 1) & 1, b2 = (low >> 2) & 1;
        int b = 0, c = 0;
        if (trit) {
            if (bits == 1) c = 50;
            else if (bits == 2) { c = 23; b = (b1 << 6) | (b1 << 2) | b1; }
            else { c = 11; b = (b2 << 6) | (b1 << 5) | (b2 << 1) | b1; }
        } else {
            if (bits == 1) c = 28;
            else { c = 13; b = (b1 << 6) | (b1 << 1); }
        }
        int t = d * c + b;
        t ^= a;
        v = (a & 0x20) | (t >> 2);
    }
    return v > 32 ? v + 1 : v;
}

quant_tables* build() {
    auto* q = new quant_tables();
    for (int t = 0; t < 256; ++t)
        unpack_trits(uint32_t(t), q->trit_unpack_table[t]);
    for (int c = 0; c < 128; ++c)
        unpack_quints(uint32_t(c), q->quint_unpack_table[c]);
    // The largest code of each combination: later codes overwrite earlier ones.
    for (int t = 0; t < 256; ++t) {
        const uint8_t* u = q->trit_unpack_table[t];
        q->trit_pack_table[u[0] + 3 * u[1] + 9 * u[2] + 27 * u[3] + 81 * u[4]] = uint8_t(t);
    }
    for (int c = 0; c < 128; ++c) {
        const uint8_t* u = q->quint_unpack_table[c];
        q->quint_pack_table[u[0] + 5 * u[1] + 25 * u[2]] = uint8_t(c);
    }
    for (int level = 0; level < 21; ++level) {
        const int n = kLevels[level][0], bits = kLevels[level][1];
        for (int s = 0; s < n; ++s) {
            int v;
            if (level == QUANT_3) v = s * 255 / 2 + (s == 1 ? 1 : 0);  // 0, 128, 255
            else if (level == QUANT_5) v = s == 4 ? 255 : s * 64;
            else if (kLevels[level][2] || kLevels[level][3]) v = unquant_color_tq(level, s);
            else {
                v = 0;
                int got = 0;
                while (got < 8) {
                    v = (v << bits) | s;
                    got += bits;
                }
                v >>= got - 8;
            }
            q->color_unquantization_tables[level][s] = uint8_t(v);
        }
        for (int v = 0; v < 256; ++v) {
            int best = 0, bestd = 1 << 30;
            for (int s = 0; s < n; ++s) {
                const int u = q->color_unquantization_tables[level][s];
                const int dist = std::abs(u - v);
                // Ties: the lower value below 128, the higher from 128 on.
                if (dist < bestd || (dist == bestd && v >= 128 && u > q->color_unquantization_tables[level][best]) ||
                    (dist == bestd && v < 128 && u < q->color_unquantization_tables[level][best])) {
                    best = s;
                    bestd = dist;
                }
            }
            q->color_quantization_tables[level][v] = uint8_t(best);
        }
    }
    for (int level = 0; level < 12; ++level) {
        weight_quant_entry& e = q->quant_and_xfer_tables[level];
        e.level = level;
        const int n = kLevels[level][0];
        for (int s = 0; s < n; ++s) {
            e.weight_value[s] = uint8_t(unquant_weight(level, s));
            e.weight_fraction[s] = float(e.weight_value[s]) / 64.0f;
        }
        for (int s = 0; s < n; ++s) {
            int down = s, up = s;
            for (int o = 0; o < n; ++o) {
                const int w = e.weight_value[o];
                if (w < e.weight_value[s] && (down == s || w > e.weight_value[down])) down = o;
                if (w > e.weight_value[s] && (up == s || w < e.weight_value[up])) up = o;
            }
            e.step_down[s] = uint8_t(down);
            e.step_up[s] = uint8_t(up);
        }
        for (int i = 0; i <= 1024; ++i) {
            // Compared in 1/1024 units exactly: weight w is at 16 w.
            int best = 0, bestd = 1 << 30;
            for (int s = 0; s < n; ++s) {
                const int dist = std::abs(16 * e.weight_value[s] - i);
                if (dist < bestd || (dist == bestd && e.weight_value[s] < e.weight_value[best])) {
                    best = s;
                    bestd = dist;
                }
            }
            e.nearest_symbol[i] = uint8_t(best);
        }
    }
    build_quantization_mode_table(q->quantization_mode_table);
    return q;
}

} // namespace

void build_quantization_mode_table(int table[17][128]) {
    for (int n = 0; n < 17; ++n)
        for (int b = 0; b < 128; ++b)
            table[n][b] = -1;
    for (int level = 0; level < 21; ++level)
        for (int n = 1; n <= 16; ++n) {
            const int b = compute_ise_bitcount(2 * n, level);
            if (b <= 127)
                table[n][b] = level;
        }
    // A level that fits b bits fits every larger budget too.
    for (int n = 0; n < 17; ++n) {
        int best = -1;
        for (int b = 0; b < 128; ++b) {
            if (table[n][b] > best) best = table[n][b];
            table[n][b] = best;
        }
    }
}

const quant_tables& quant() {
    static const quant_tables* tables = build();
    return *tables;
}

void find_number_of_bits_trits_quints(int level, int* bits, int* trits, int* quints) {
    if (level < 0 || level > 20) {
        *bits = *trits = *quints = 0;
        return;
    }
    *bits = kLevels[level][1];
    *trits = kLevels[level][2];
    *quints = kLevels[level][3];
}

int compute_ise_bitcount(int n, int level) {
    if (level < 0 || level > 20)
        return 100000;
    const int bits = kLevels[level][1];
    if (kLevels[level][2])
        return n * bits + (8 * n + 4) / 5;
    if (kLevels[level][3])
        return n * bits + (7 * n + 2) / 3;
    return n * bits;
}

void insert_bits(uint32_t value, int width, int pos, uint8_t* bytes, int len) {
    for (int i = 0; i < width; ++i) {
        const int p = pos + i;
        if (p < 0 || (p >> 3) >= len)
            continue;
        const uint8_t m = uint8_t(1u << (p & 7));
        bytes[p >> 3] = uint8_t((value >> i) & 1 ? bytes[p >> 3] | m : bytes[p >> 3] & ~m);
    }
}

uint32_t extract_bits(int width, int pos, const uint8_t* bytes, int len) {
    if (pos < 0)
        return 0;
    const int first = pos >> 3;
    if (first >= len)
        return 0;
    // Touch the second byte only when the field reaches it.
    uint32_t v = bytes[first];
    if (((pos & 7) + width > 8) && first + 1 < len)
        v |= uint32_t(bytes[first + 1]) << 8;
    if (((pos & 7) + width > 16) && first + 2 < len)
        v |= uint32_t(bytes[first + 2]) << 16;
    return (v >> (pos & 7)) & ((1u << width) - 1);
}

namespace {
constexpr int kTritWidth[5] = {2, 2, 1, 2, 1}, kTritShift[5] = {0, 2, 4, 5, 7};
constexpr int kQuintWidth[3] = {3, 2, 2}, kQuintShift[3] = {0, 3, 5};
} // namespace

void encode_ise(int level, int count, const uint8_t* symbols, uint8_t* stream, int len, int offset) {
    int bits, trits, quints;
    find_number_of_bits_trits_quints(level, &bits, &trits, &quints);
    const quant_tables& q = quant();
    // Every symbol is written, with room for a full last group; blocks never need the heap.
    uint8_t local[72] = {0};
    std::vector<uint8_t> more;
    uint8_t* high = local;
    if (count + 5 > int(sizeof local)) {
        more.assign(size_t(count) + 5, 0);
        high = more.data();
    }
    for (int i = 0; i < count; ++i)
        high[i] = uint8_t(symbols[i] >> bits);
    int p = offset;
    for (int i = 0; i < count; ++i) {
        insert_bits(symbols[i] & ((1u << bits) - 1), bits, p, stream, len);
        p += bits;
        if (trits) {
            const int g = i / 5, s = i % 5;
            const uint8_t* h = high + 5 * g;
            const int code = q.trit_pack_table[h[0] + 3 * h[1] + 9 * h[2] + 27 * h[3] + 81 * h[4]];
            insert_bits(uint32_t(code) >> kTritShift[s], kTritWidth[s], p, stream, len);
            p += kTritWidth[s];
        } else if (quints) {
            const int g = i / 3, s = i % 3;
            const uint8_t* h = high + 3 * g;
            const int code = q.quint_pack_table[h[0] + 5 * h[1] + 25 * h[2]];
            insert_bits(uint32_t(code) >> kQuintShift[s], kQuintWidth[s], p, stream, len);
            p += kQuintWidth[s];
        }
    }
}

void decode_ise(int level, int count, const uint8_t* stream, int len, uint8_t* symbols, int offset) {
    int bits, trits, quints;
    find_number_of_bits_trits_quints(level, &bits, &trits, &quints);
    const quant_tables& q = quant();
    count = count > 64 ? 64 : count;
    uint8_t low[64];
    uint32_t acc[22] = {0};
    int p = offset;
    for (int i = 0; i < count; ++i) {
        low[i] = uint8_t(extract_bits(bits, p, stream, len));
        p += bits;
        if (trits) {
            const int s = i % 5;
            acc[i / 5] |= extract_bits(kTritWidth[s], p, stream, len) << kTritShift[s];
            p += kTritWidth[s];
        } else if (quints) {
            const int s = i % 3;
            acc[i / 3] |= extract_bits(kQuintWidth[s], p, stream, len) << kQuintShift[s];
            p += kQuintWidth[s];
        }
    }
    for (int i = 0; i < count; ++i) {
        if (trits)
            symbols[i] = uint8_t(low[i] | (q.trit_unpack_table[acc[i / 5]][i % 5] << bits));
        else if (quints)
            symbols[i] = uint8_t(low[i] | (q.quint_unpack_table[acc[i / 3]][i % 3] << bits));
        else
            symbols[i] = low[i];
    }
}

} // namespace astc
