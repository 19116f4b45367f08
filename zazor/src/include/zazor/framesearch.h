// One integer global displacement between the frames (or fields) of a short
// sequence and its centre, found by an exhaustive search on a lattice of odd
// steps followed by the four diagonal neighbours of its winner.
//
// Cost of a displacement: the sum of L1 norms of differences (exact, as a
// double) over the region of size *size whose top-left pixel is (x0, y0) in
// the reference, the compared image being read at (x0, y0) plus its shift.
//   searchFrameShift*      constant velocity: frames[c - k] at -k (dx, dy),
//                          frames[c + k] at +k (dx, dy), k = 1..c; c <= 0
//                          makes every cost 0.
//   searchFrameShiftEach*  one displacement per frame f != c against the
//                          centre; dx[c] = dy[c] = 0 last.
//   searchFieldShift*      eight fields at distances -1..-4 (m1..m4) and
//                          +1..+4 (p1..p4), odd distances against refOdd,
//                          even ones against refEven.
// Search: dx runs over 1-hr, 3-hr, .. < hr and dy over 1-vr, .. < vr (dy in
// the outer loop); then (bx-1, by-1), (bx+1, by-1), (bx-1, by+1), (bx+1,
// by+1) around the coarse winner (0, 0 without one). A candidate replaces
// the best only when strictly cheaper, so ties keep the first one met.
// Results lie in [-hr, hr] x [-vr, vr]; with even ranges dx and dy share
// their parity.
//
// The P3 forms read plane 0 (luma) only. Nothing is checked: the caller
// keeps every read inside the images (c * hr columns and c * vr rows around
// the region, 4 hr and 4 vr for fields). Each returns 1.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

int searchFrameShift(const ImageBuf3<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                     int vr, int* dx, int* dy);
int searchFrameShift_16s_P3(const ImageBuf3<short>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                            int vr, int* dx, int* dy);
int searchFrameShift_8u_C1(const ImageBuf<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size,
                           int hr, int vr, int* dx, int* dy);
int searchFrameShift_16s_C1(const ImageBuf<short>* frames, int c, int x0, int y0, const ImageSize* size, int hr,
                            int vr, int* dx, int* dy);

// dx and dy hold at least 2c + 1 elements; nothing is written for c < 0.
int searchFrameShiftEach_8u_P3(const ImageBuf3<unsigned char>* frames, int c, int x0, int y0, const ImageSize* size,
                               int hr, int vr, int* dx, int* dy);
int searchFrameShiftEach_16s_P3(const ImageBuf3<short>* frames, int c, int x0, int y0, const ImageSize* size,
                                int hr, int vr, int* dx, int* dy);

int searchFieldShift_8u_C1(const ImageBuf<unsigned char>& refEven, const ImageBuf<unsigned char>& refOdd,
                           const ImageBuf<unsigned char>& m1, const ImageBuf<unsigned char>& m2,
                           const ImageBuf<unsigned char>& m3, const ImageBuf<unsigned char>& m4,
                           const ImageBuf<unsigned char>& p1, const ImageBuf<unsigned char>& p2,
                           const ImageBuf<unsigned char>& p3, const ImageBuf<unsigned char>& p4, int x0, int y0,
                           const ImageSize* size, int hr, int vr, int* dx, int* dy);
int searchFieldShift_16s_C1(const ImageBuf<short>& refEven, const ImageBuf<short>& refOdd, const ImageBuf<short>& m1,
                            const ImageBuf<short>& m2, const ImageBuf<short>& m3, const ImageBuf<short>& m4,
                            const ImageBuf<short>& p1, const ImageBuf<short>& p2, const ImageBuf<short>& p3,
                            const ImageBuf<short>& p4, int x0, int y0, const ImageSize* size, int hr, int vr, int* dx,
                            int* dy);
int searchFieldShift_8u_P3(const ImageBuf3<unsigned char>& refEven, const ImageBuf3<unsigned char>& refOdd,
                           const ImageBuf3<unsigned char>& m1, const ImageBuf3<unsigned char>& m2,
                           const ImageBuf3<unsigned char>& m3, const ImageBuf3<unsigned char>& m4,
                           const ImageBuf3<unsigned char>& p1, const ImageBuf3<unsigned char>& p2,
                           const ImageBuf3<unsigned char>& p3, const ImageBuf3<unsigned char>& p4, int x0, int y0,
                           const ImageSize* size, int hr, int vr, int* dx, int* dy);

}  // namespace zazor
