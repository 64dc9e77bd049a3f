// Partition patterns per block size, from the pattern function of each index and count.
#include <array>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "astc/astc.h"
#include "format/cache.h"

namespace astc {

uint32_t hash52(uint32_t p) {
    p ^= p >> 15;
    p *= 0xEEDE0891u;
    p ^= p >> 5;
    p += p << 16;
    p ^= p >> 7;
    p ^= p >> 3;
    p ^= p << 6;
    p ^= p >> 17;
    return p;
}

int select_partition(int seed, int x, int y, int z, int count, int small_block) {
    if (small_block) {
        x <<= 1;
        y <<= 1;
        z <<= 1;
    }
    seed += (count - 1) * 1024;
    const uint32_t r = hash52(uint32_t(seed));
    int s[13];
    for (int i = 0; i < 8; ++i)
        s[i + 1] = int((r >> (4 * i)) & 0xF);
    s[9] = int((r >> 18) & 0xF);
    s[10] = int((r >> 22) & 0xF);
    s[11] = int((r >> 26) & 0xF);
    s[12] = int(((r << 2) | (r >> 30)) & 0xF);
    for (int i = 1; i <= 12; ++i)
        s[i] *= s[i];
    int sh1, sh2;
    if (seed & 1) {
        sh1 = (seed & 2) ? 4 : 5;
        sh2 = count == 3 ? 6 : 5;
    } else {
        sh1 = count == 3 ? 6 : 5;
        sh2 = (seed & 2) ? 4 : 5;
    }
    const int sh3 = (seed & 0x10) ? sh1 : sh2;
    s[1] >>= sh1; s[3] >>= sh1; s[5] >>= sh1; s[7] >>= sh1;
    s[2] >>= sh2; s[4] >>= sh2; s[6] >>= sh2; s[8] >>= sh2;
    for (int i = 9; i <= 12; ++i)
        s[i] >>= sh3;
    int a = int((s[1] * x + s[2] * y + s[11] * z + int(r >> 14)) & 63);
    int b = int((s[3] * x + s[4] * y + s[12] * z + int(r >> 10)) & 63);
    int c = int((s[5] * x + s[6] * y + s[9] * z + int(r >> 6)) & 63);
    int d = int((s[7] * x + s[8] * y + s[10] * z + int(r >> 2)) & 63);
    if (count < 4) d = 0;
    if (count < 3) c = 0;
    if (count < 2) b = 0;
    if (a >= b && a >= c && a >= d) return 0;
    if (b >= c && b >= d) return 1;
    if (c >= d) return 2;
    return 3;
}

void generate_one_partition_table(int x, int y, int z, int count, int index, partition_info* pi) {
    const int small_block = x * y * z < 32;
    std::memset(pi, 0, sizeof *pi);
    int t = 0;
    for (int k = 0; k < z; ++k)
        for (int j = 0; j < y; ++j)
            for (int i = 0; i < x; ++i) {
                const int p = select_partition(index, i, j, k, count, small_block);
                pi->partition_texels[p][pi->partition_texel_count[p]++] = uint8_t(t);
                pi->texel_partition[t++] = uint8_t(p);
            }
    int n = 0;
    while (n < 4 && pi->partition_texel_count[n])
        ++n;
    pi->partition_count = n;
    if (const block_size_descriptor* d = get_block_size_descriptor(x, y, z))
        for (int k = 0; k < d->bitmap_texel_count; ++k)
            pi->coverage_bitmaps[pi->texel_partition[d->bitmap_texels[k]]] |= uint64_t(1) << k;
}

void canonical_partition_pattern(int texels, const uint8_t* partitions, uint64_t pattern[7]) {
    for (int i = 0; i < 7; ++i)
        pattern[i] = 0;
    int label[4] = {-1, -1, -1, -1}, next = 0;
    for (int i = 0; i < texels && i < 216; ++i) {
        const int p = partitions[i] & 3;
        if (label[p] < 0)
            label[p] = next++;
        pattern[i / 32] |= uint64_t(label[p]) << (2 * (i % 32));
    }
}

int same_partition_pattern(const uint64_t a[7], const uint64_t b[7]) {
    for (int i = 0; i < 7; ++i)
        if (a[i] != b[i])
            return 0;
    return 1;
}

void mark_duplicate_partitionings(int x, int y, int z, partition_info* table) {
    const int texels = x * y * z;
    // The first index of each pattern keeps its count; a hash finds the earlier indices that may
    // share it, lowest first.
    std::unordered_map<uint64_t, std::vector<int>> seen;
    std::vector<std::array<uint64_t, 7>> patterns(1024);
    for (int i = 0; i < 1024; ++i) {
        canonical_partition_pattern(texels, table[i].texel_partition, patterns[size_t(i)].data());
        uint64_t h = 1469598103934665603ull;
        for (uint64_t w : patterns[size_t(i)])
            h = (h ^ w) * 1099511628211ull;
        std::vector<int>& same = seen[h];
        bool repeat = false;
        for (int j : same)
            repeat = repeat || same_partition_pattern(patterns[size_t(j)].data(), patterns[size_t(i)].data());
        if (repeat)
            table[i].partition_count = 0;
        else
            same.push_back(i);
    }
}

namespace {

struct partition_set {
    partition_info single;
    partition_info multi[3][1024];
};

const partition_set* build_set(int x, int y, int z) {
    auto* set = new partition_set();
    generate_one_partition_table(x, y, z, 1, 0, &set->single);
    for (int index = 0; index < 1024; ++index)
        for (int count = 2; count <= 4; ++count)
            generate_one_partition_table(x, y, z, count, index, &set->multi[count - 2][index]);
    for (int count = 2; count <= 4; ++count)
        mark_duplicate_partitionings(x, y, z, set->multi[count - 2]);
    return set;
}

size_cache<partition_set> partition_table_cache;

} // namespace

void build_partition_tables(int x, int y, int z) { partition_table_cache.get(x, y, z, build_set); }

const partition_info* get_partition_table(int x, int y, int z, int count) {
    if (count < 1 || count > 4)
        return nullptr;
    const partition_set* set = partition_table_cache.get(x, y, z, build_set);
    if (!set)
        return nullptr;
    return count == 1 ? &set->single : set->multi[count - 2];
}

} // namespace astc
