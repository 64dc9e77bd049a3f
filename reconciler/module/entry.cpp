// The module carries the whole library; its exports are the functions marked RECON_EXPORT.
#include "reconciler/entry.h"
