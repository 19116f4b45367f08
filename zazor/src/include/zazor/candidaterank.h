// Plane operations the multi-frame filters use around their candidates:
// ranked candidate lists, the high-pass of a frame sequence, a local
// activity measure and clamps to the range of two neighbouring pixels.
//
// Notation as in paircandidates.h: d the absolute difference, mean the
// half sum rounded as the primitives' integer scaling rounds (halves to
// even), every step saturating in the element type. A plane sampled at
// (x0, y0) is the region whose top-left pixel is (x0, y0); outputs are
// written from their origin. Nothing checks that reads stay inside.
#pragma once

#include "zazor/imagebuf.h"

namespace zazor {

// Per pixel, keys[0..n-1] ascend; the new key V enters before the first
// strictly greater one, the entries behind move one rank down (the last
// drops out), and its candidate Vc moves with it into cands. Equal keys
// keep the earlier entry ahead. Region: V's size; n <= 0 does nothing. M is
// an 8-bit scratch of at least that size.
void insertRankedCandidate_8u_P3(const ImageBuf<unsigned char>& V, ImageBuf<unsigned char>* keys,
                                 const ImageBuf3<unsigned char>& Vc, ImageBuf3<unsigned char>* cands, int n,
                                 ImageBuf<unsigned char>& M);
void insertRankedCandidate_16s_P3(const ImageBuf<short>& V, ImageBuf<short>* keys, const ImageBuf3<short>& Vc,
                                  ImageBuf3<short>* cands, int n, ImageBuf<unsigned char>& M);

// Every frame of frames[0..2c] (the centre last) is replaced, plane by
// plane, by its difference from its nine-tap Gaussian (sigma on every plane
// and axis): 8-bit (p - g) / 2 + 127 saturated, 16-bit p - g saturated. On
// return work holds the low-pass of the centre frame. The size is work's
// stored size. The scratch plane's failed allocation throws
// qv::MemoryException before any frame changes. Returns 1.
int highPassFrames_8u_P3(ImageBuf3<unsigned char>* frames, int c, ImageBuf3<unsigned char>& work, float sigma);
int highPassFrames_16s_P3(ImageBuf3<short>* frames, int c, ImageBuf3<short>& work, float sigma);

// D = mean(mean(d(Y, Y up), d(Y, Y down)), mean(d(Y, Y left), d(Y, Y
// right))) with Y the luma of F at (x0, y0), over D's size; reads one pixel
// beyond the region on every side. S1, S2 are not needed (kept for the
// callers' argument lists). Returns 1.
int localActivity_8u_P3(const ImageBuf3<unsigned char>& F, int x0, int y0, ImageBuf<unsigned char>& D,
                        ImageBuf<unsigned char>& S1, ImageBuf<unsigned char>& S2);
int localActivity_16s_P3(const ImageBuf3<short>& F, int x0, int y0, ImageBuf<short>& D);

// The w x h block of T at (x0, y0) clamped, on luma, to the range of the
// pixel pair of S at the same place and the one below (right of) it; a
// clamped pixel takes the whole pixel (Y, Cb, Cr) of the bound it met: low
// from the upper (left) pixel and high from the lower (right) one where the
// two are equal.
void clampToVerticalPair_8u_P3(const ImageBuf3<unsigned char>& S, ImageBuf3<unsigned char>& T, int x0, int y0,
                               int w, int h);
void clampToHorizontalPair_8u_P3(const ImageBuf3<unsigned char>& S, ImageBuf3<unsigned char>& T, int x0, int y0,
                                 int w, int h);
// Over O's size: where O's luma lies above max(S.Y at (x0, y0), S.Y one row
// below) + tol, and then where it lies below their min - tol (both
// saturated), O's pixel is replaced by F's at (x0, y0). lo, hi and M are
// not needed (kept for the argument list).
void replaceOutsideVerticalRange_8u_P3(unsigned char tol, const ImageBuf3<unsigned char>& S,
                                       const ImageBuf3<unsigned char>& F, int x0, int y0,
                                       ImageBuf3<unsigned char>& O, ImageBuf<unsigned char>& lo,
                                       ImageBuf<unsigned char>& hi, ImageBuf<unsigned char>& M);

}  // namespace zazor
