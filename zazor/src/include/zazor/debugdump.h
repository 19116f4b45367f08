// Debug text dumps of the frame library's buffers: the format, the return
// values and the messages of the engine's dumps (qvutils/debugdump.h), with
// the two-number header "width height" and the buffer's own size.
//
// A reader given a file of another size prints a warning and reallocates
// the buffer at the file's size (MemoryException when no block can be had),
// but only when the file is long enough to hold that many values; a buffer
// without pixels is reallocated the same way.
#pragma once

#include <cstdint>

#include "zazor/imagebuf.h"

namespace zazor {

int readTxt_32f(const char* path, ImageBuf<float>& img);
int readTxt_8u(const char* path, ImageBuf<std::uint8_t>& img);  // values stored as 8 bits
int readTxt_8u(const char* path, ImageBufC3<std::uint8_t>& img);
int writeTxt_32f(const char* path, const ImageBuf<float>& img);
int writeTxt_32fc(const char* path, const ImageBuf<Complex32f>& img);  // real, imaginary
int writeTxt_8u(const char* path, const ImageBuf<std::uint8_t>& img);
int writeTxt_8u(const char* path, const ImageBufC3<std::uint8_t>& img);

}  // namespace zazor
