// Debugging aids: engine images written to plain text files and read back,
// so that an intermediate image of any filter can be looked at or replaced
// by hand, and an appender of single lines to a debug log. Nothing in the
// engine calls them; no file is written unless one of them is called. The
// frame library dumps its own buffers the same way (zazor/debugdump.h).
//
// Format: a header line, then one line per image row, top to bottom, each
// value followed by one blank. Floats are written with "%e " (six digits
// after the point), integer samples with "%d " (8-bit unsigned, 16-bit
// signed). Frame-library buffers have the header "width height"; engine
// images and raw arrays "width height valuesPerPixel". Readers split values
// at any whitespace and do not rely on the line structure; numbers are
// always read and written in the C locale.
//
// Sizes are the buffer's for frame-library buffers and the region's for
// engine images; rows are read and written at the row step from the first
// pixel (the region origin).
//
// Every function returns 1 on success and 0 on failure, and reports on
// standard output. Readers check the header before touching the image: a
// frame-library buffer of another size is reallocated at the file's size
// (after a warning), but only when the file is long enough to hold that
// many values; an engine image must match the header exactly. A file that
// ends early or holds something that is not a number fails with a message;
// the samples not yet read are left as they happen to be. Writers write a
// temporary file beside the target and rename it over the target once every
// value is written, so a failed write never leaves a half-written dump.
#pragma once

#include <cstdint>
#include <string>

#include "qvutils/img.h"

namespace qv {

// "%d " per byte, no header, one "\n" at the end.
int writeTxtBytes(const char* path, const std::uint8_t* bytes, std::int64_t count);

// Engine images. The readers need the header's width and height to equal
// the region's and its values per pixel to be 1 (one plane) or 3 (three
// channels).
int readTxt_32f(const char* path, IMG<float, 3>* img);
int readTxt_8u(const char* path, IMG<unsigned char, 3>* img);
int readTxt_8u(const char* path, IMG<unsigned char, 1>* img);
int readTxt_16s(const char* path, IMG<short, 1>* img);  // clamped to -32768..32767
// Value number `channel` (from 1) of every pixel of a file with at least
// that many values per pixel. The 16-bit form clamps to -1..1, multiplies by
// 32767 and truncates.
int readTxtChannel_32f(const char* path, IMG<float, 1>* img, int channel);
int readTxtChannel_16s(const char* path, IMG<short, 1>* img, int channel);
// Any size: the region is cleared to 0, then the overlap of file and region
// is read into its top-left corner (the header's third number is ignored).
int readTxtCrop_32f(const char* path, IMG<float, 1>* img);

int writeTxt_32f(const char* path, const IMG<float, 1>* img);
int writeTxt_32f(const char* path, const IMG<float, 3>* img);  // values clamped to -1000..1000
int writeTxt_8u(const char* path, const IMG<unsigned char, 3>* img);
int writeTxt_8u(const char* path, const IMG<unsigned char, 1>* img);
int writeTxt_16s(const char* path, const IMG<short, 1>* img);
int writeTxtRaw_32f(const char* path, const float* data, int step, int width, int height);
int writeTxtRaw_16s(const char* path, const short* data, int step, int width, int height);
// Header "w h count" with the first plane's size; per pixel one value from
// each plane in order, clamped to -1000..1000. Every plane must be at least
// as large as the first.
int writeTxtPlanes_32f(const char* path, GIMG<float>* const* planes, int count);

// Appends the text and "\n" to the debug log, debugLogPath(): "dbg.log" in
// the directory named by TMPDIR (when it is an absolute path) or in /tmp.
// The log is created private to the user; a log that is a symbolic link,
// not a regular file or owned by another user is refused (returns 0).
int appendDebugLog(const char* text);
std::string debugLogPath();

}  // namespace qv
