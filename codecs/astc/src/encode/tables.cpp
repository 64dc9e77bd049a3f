// The compressor's handles on the shared tables of a block size.
#include "astc/encode.h"

namespace astc {

bool get_partitioning(int x, int y, int z, int count, int index, partitioning* out) {
    const partition_info* table = get_partition_table(x, y, z, count);
    if (!table || index < 0 || index >= (count == 1 ? 1 : 1024))
        return false;
    out->info = &table[index];
    return true;
}

bool get_decimation(int x, int y, int z, int grid, decimation* out) {
    const block_size_descriptor* d = get_block_size_descriptor(x, y, z);
    if (!d || grid < 0 || grid >= d->grid_count)
        return false;
    out->table = d->grid_tables[grid];
    return true;
}

} // namespace astc
