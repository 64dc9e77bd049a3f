#include "reconciler/glsl_types.h"

#include "reconciler/os.h"

using namespace recon;

namespace {

struct GlslType {
    uint32_t type;
    uint8_t size;
    uint8_t components;
};

const GlslType kTypes[] = {
    {0x1404, 4, 1},  {0x1405, 4, 1},  {0x1406, 4, 1},  {0x8B56, 1, 1},  {0x8B57, 1, 2},  {0x8B58, 1, 3},
    {0x8B59, 1, 4},  {0x8B50, 4, 2},  {0x8B51, 4, 3},  {0x8B52, 4, 4},  {0x8B53, 4, 2},  {0x8B54, 4, 3},
    {0x8B55, 4, 4},  {0x8DC6, 4, 2},  {0x8DC7, 4, 3},  {0x8DC8, 4, 4},  {0x8B5A, 4, 4},  {0x8B5B, 4, 9},
    {0x8B5C, 4, 16}, {0x8B65, 4, 6},  {0x8B66, 4, 8},  {0x8B67, 4, 6},  {0x8B68, 4, 12}, {0x8B69, 4, 8},
    {0x8B6A, 4, 12},
    // samplers
    {0x8B5E, 4, 1}, {0x8B5F, 4, 1}, {0x8B60, 4, 1}, {0x8B62, 4, 1}, {0x8D66, 4, 1}, {0x8DC1, 4, 1}, {0x8DC2, 4, 1},
    {0x8DC4, 4, 1}, {0x8DC5, 4, 1}, {0x8DCA, 4, 1}, {0x8DCB, 4, 1}, {0x8DCC, 4, 1}, {0x8DCF, 4, 1}, {0x8DD0, 4, 1},
    {0x8DD2, 4, 1}, {0x8DD3, 4, 1}, {0x8DD4, 4, 1}, {0x8DD7, 4, 1}, {0x8DD8, 4, 1}, {0x900C, 4, 1}, {0x900D, 4, 1},
    {0x900E, 4, 1}, {0x900F, 4, 1}, {0x9108, 4, 1}, {0x9109, 4, 1}, {0x910A, 4, 1}, {0x910B, 4, 1}, {0x910C, 4, 1},
    {0x910D, 4, 1},
    // images
    {0x904D, 4, 1}, {0x904E, 4, 1}, {0x9050, 4, 1}, {0x9051, 4, 1}, {0x9053, 4, 1}, {0x9054, 4, 1}, {0x9058, 4, 1},
    {0x9059, 4, 1}, {0x905B, 4, 1}, {0x905C, 4, 1}, {0x905E, 4, 1}, {0x905F, 4, 1}, {0x9063, 4, 1}, {0x9064, 4, 1},
    {0x9066, 4, 1}, {0x9067, 4, 1}, {0x9069, 4, 1}, {0x906A, 4, 1},
    // atomic counter
    {0x92DB, 4, 1},
};

const GlslType* find(uint32_t type) {
    for (const GlslType& t : kTypes) {
        if (t.type == type)
            return &t;
    }
    return nullptr;
}

bool bit(uint64_t w, unsigned n) { return (w >> n) & 1; }

} // namespace

int glsl_type_size(uint32_t type) {
    if (const GlslType* t = find(type))
        return t->size;
    log(kError, "GLSL type [%d] was not recognized - returning 0 for the \"GLSL type size\" query but that could be wrong!\n",
        int(type));
    return 0;
}

bool glsl_type_known(uint32_t type) { return find(type) != nullptr; }

int glsl_type_component_count(uint32_t type) {
    if (const GlslType* t = find(type))
        return t->components;
    log(kError, "GLSL type [0x%X] was not recognized - returning 1 for the \"number of components\" query but that could be wrong!\n",
        type);
    return 1;
}

int get_GLSL_type_size(uint32_t type) { return glsl_type_size(type); }
int get_GLSL_type_component_count(uint32_t type) { return glsl_type_component_count(type); }

namespace recon {
bool bufferFormatCompressed(uint64_t f) { return bit(f, 32) || bit(f, 34) || bit(f, 35); }
bool bufferFormatFlag34(uint64_t f) { return bit(f, 34); }
bool bufferFormatFlag35(uint64_t f) { return bit(f, 35); }
bool bufferFormatFlag36(uint64_t f) { return bit(f, 36); }
bool bufferFormatFlag40(uint64_t f) { return bit(f, 40); }
bool bufferFormatFlag41(uint64_t f) { return bit(f, 41); }
} // namespace recon
