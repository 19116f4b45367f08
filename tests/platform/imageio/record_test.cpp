// The record exchanged with the editor: 56 bytes, fields at fixed offsets,
// the same in C and in C++.
#include <gtest/gtest.h>

#include <cstddef>

#include "qvimageio.h"

static_assert(sizeof(ImageIOParams) == 56);
static_assert(offsetof(ImageIOParams, rgb8) == 0);
static_assert(offsetof(ImageIOParams, rgb16) == 8);
static_assert(offsetof(ImageIOParams, rowBytes) == 16);
static_assert(offsetof(ImageIOParams, width) == 20);
static_assert(offsetof(ImageIOParams, height) == 24);
static_assert(offsetof(ImageIOParams, icc) == 32);
static_assert(offsetof(ImageIOParams, iccLen) == 40);
static_assert(offsetof(ImageIOParams, bits) == 48);
static_assert(sizeof(ImageIOParams::rowBytes) == 4 && sizeof(ImageIOParams::iccLen) == 4 &&
              sizeof(ImageIOParams::bits) == 4);

extern "C" std::size_t imageIOParamsSizeInC(void);

TEST(ImageRecord, CAndCppAgreeOnItsSize) { EXPECT_EQ(imageIOParamsSizeInC(), sizeof(ImageIOParams)); }
