/* The record as a C compiler lays it out: the same bytes the C++ side and
 * the editor see. */
#include <stddef.h>

#include "qvimageio.h"

_Static_assert(sizeof(ImageIOParams) == 56, "record size");
_Static_assert(offsetof(ImageIOParams, rgb8) == 0, "rgb8");
_Static_assert(offsetof(ImageIOParams, rgb16) == 8, "rgb16");
_Static_assert(offsetof(ImageIOParams, rowBytes) == 16, "rowBytes");
_Static_assert(offsetof(ImageIOParams, width) == 20, "width");
_Static_assert(offsetof(ImageIOParams, height) == 24, "height");
_Static_assert(offsetof(ImageIOParams, icc) == 32, "icc");
_Static_assert(offsetof(ImageIOParams, iccLen) == 40, "iccLen");
_Static_assert(offsetof(ImageIOParams, bits) == 48, "bits");

size_t imageIOParamsSizeInC(void) { return sizeof(ImageIOParams); }
