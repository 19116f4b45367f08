// Candidate images and their difference keys, built for a whole region at
// once from a reference and one or two displaced sources.
//
// Each member writes a candidate (the rounded mean of two samples, or a copy
// of one) and one or two keys: per-pixel measures of how badly the
// candidate fits (lower is better), made of absolute differences, an
// optional chroma term, a scale km / 64, an offset and a smoothing. The
// callers rank candidates by the key and weigh them by the weight key.
//
// Conventions (see candidateops.h for the steps):
//  - A sampled input X at (px, py) is the region of X whose top-left pixel
//    is (px, py); outputs are written from their origin. The region is the
//    size stored in the first key image, or *size where a member takes one.
//  - Every intermediate stays in the element type (each step saturates);
//    means and scales round as the primitives' integer scaling does.
//  - The chroma term (three-plane members) is added only when cw > 8, and
//    scaled by cw / 64 unless cw is 64. km scales a key only where the
//    member says (above 64, or whenever it is not 64); ko of 0 adds nothing.
//  - The Gaussian smoothing (gauss) runs only when sigma, widened to double,
//    exceeds 0.8 (the float 0.8 does); it works on the key's stored size,
//    and its first and last four rows are smoothed along the rows only.
//  - Median and box filters leave their border (1 and 2 pixels) holding
//    what the plane held just before them.
//  - Nothing is checked: the caller keeps every sampled region inside its
//    image and makes outputs and scratch planes at least the region.
//
// 8-bit members take unsigned char images, the _16s members short images;
// cw is 8-bit, km and ko are 8-bit (16-bit in the _16s members).
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "zazor/imagebuf.h"

namespace zazor {

using Plane8 = ImageBuf<unsigned char>;
using Planes8 = ImageBuf3<unsigned char>;
using Plane16 = ImageBuf<short>;

// ---- frame pairs with filtered keys ----
// K = mean(d(R.Y(r), N.Y(p2)), d(R.Y(r), N.Y(p1))); K = mean(d(N.Y(p1),
// N.Y(p2)), K); chroma term from the means of the Cb and Cr differences to
// the reference; km > 64 scales; then K = median (L holds it as the weight
// key) and K's interior = its 5x5 box mean (the ranking key); O = mean of
// the two samples on every plane.
void shiftPairCandidate_8u_P3(const Planes8& R, const Planes8& N, unsigned char cw, unsigned char km, int rx, int ry,
                              int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& L, Plane8& T);
void framePairCandidate_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, unsigned char cw,
                              unsigned char km, int rx, int ry, int p1x, int p1y, int p2x, int p2y, Plane8& K,
                              Planes8& O, Plane8& L, Plane8& T);
// Tile forms: the median is the weight key M; K = its Gaussian (sigma).
void shiftPairCandidateTile_8u_P3(const Planes8& R, const Planes8& N, unsigned char cw, unsigned char km, int rx,
                                  int ry, float sigma, int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O,
                                  Plane8& M, Plane8& T);
void framePairCandidateTile_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, unsigned char cw,
                                  unsigned char km, int rx, float sigma, int ry, int p1x, int p1y, int p2x, int p2y,
                                  Plane8& K, Planes8& O, Plane8& M, Plane8& T);
// One-plane forms, no chroma term. The frame forms form d(N1(p1), N2(p2))
// in L.
void shiftPairCandidate_8u_C1(const Plane8& R, const Plane8& N, unsigned char km, int rx, int ry, int p1x, int p1y,
                              int p2x, int p2y, Plane8& K, Plane8& O, Plane8& L, Plane8& T);
void shiftPairCandidate_16s_C1(const Plane16& R, const Plane16& N, short km, int rx, int ry, int p1x, int p1y,
                               int p2x, int p2y, Plane16& K, Plane16& O, Plane16& L, Plane16& T);
void framePairCandidate_8u_C1(const Plane8& R, const Plane8& N1, const Plane8& N2, unsigned char km, int rx, int ry,
                              int p1x, int p1y, int p2x, int p2y, Plane8& K, Plane8& O, Plane8& L, Plane8& T);
void framePairCandidate_16s_C1(const Plane16& R, const Plane16& N1, const Plane16& N2, short km, int rx, int ry,
                               int p1x, int p1y, int p2x, int p2y, Plane16& K, Plane16& O, Plane16& L, Plane16& T);

// No reference: K = d(F.Y(p1), F.Y(p2)) plus the chroma term of the Cb and
// Cr differences; km != 64 scales; median (M the weight key); gauss(K);
// O = mean of F at p1 and p2. Region *size.
void selfPairCandidate_8u_P3(const Planes8& F, const ImageSize* size, unsigned char cw, unsigned char km, int p1x,
                             int p1y, float sigma, int p2x, int p2y, Plane8& K, Plane8& M, Planes8& O, Plane8& T);
// K = d(X.Y(p1), Y.Y(p2)); A = mean(d(R.Y(r1), Z.Y(z1)), d(R.Y(r2),
// U.Y(u2))); K = max(K, A), then K[y] = max(K[y], A[y + 1]) for y < h - 1;
// chroma term of X and Y; km > 64; median (M); gauss(K); O = mean(X(p1),
// Y(p2)).
void fieldPairCandidateMaxKey_8u_P3(const Planes8& R, const ImageSize* size, unsigned char cw, unsigned char km,
                                    const Planes8& X, int p1x, float sigma, int p1y, const Planes8& Y, int p2x,
                                    int p2y, int r1x, int r1y, const Planes8& Z, int z1x, int z1y, int r2x, int r2y,
                                    const Planes8& U, int u2x, int u2y, Plane8& K, Plane8& M, Planes8& O,
                                    Plane8& T);
// K = d(R.Y(r), N.Y(p1)) + d(R.Y(r), N.Y(p2)) plus the chroma term of the
// summed Cb and Cr differences; km > 64; gauss(K); T = d(N.Y(p1), N.Y(p2))
// the second key; ko > 0 is added to both keys; O = mean(Nc(p1), Nc(p2)).
void shiftPairCandidateSumKey_8u_P3(const Planes8& R, const Planes8& N, const Planes8& Nc, unsigned char cw,
                                    unsigned char km, unsigned char ko, float sigma, int rx, int ry, int p1x,
                                    int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T);
void framePairCandidateSumKey_8u_P3(const Planes8& R, const Planes8& N1, const Planes8& N2, const Planes8& N1c,
                                    const Planes8& N2c, unsigned char cw, float sigma, unsigned char km, int rx,
                                    int ry, int p1x, int p1y, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T);
// K = mean(d(R.Y(r), N2.Y(p2)), d(R.Y(r), N1.Y(p1))) plus the chroma term;
// median; gauss; then km > 64 scales; O = mean(N1(p1), N2(p2)). Region
// *size.
void framePairCandidateGauss_8u_P3(const Planes8& R, const ImageSize* size, unsigned char cw, unsigned char km,
                                   int rx, int ry, float sigma, const Planes8& N1, int p1x, int p1y,
                                   const Planes8& N2, int p2x, int p2y, Plane8& K, Planes8& O, Plane8& T);

// ---- field-line candidates (references A, B at a = (ax, ay)) ----
// Edge lines: W = mean(d(A(a), B(p1)), d(A(a), B(p2))); K's interior = 3x3
// box of W (its border keeps d(A(a), B(p2))); W = d(S(p1), S(p2)) the
// weight key; K += W; km != 64 scales both; ko != 0 is added to both;
// O = mean(S(p1), S(p2)). Region *size.
void edgeLineCandidate_8u_C1(const Plane8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                             unsigned char km, unsigned char ko, int ax, int ay, int p1x, int p1y, int p2x, int p2y,
                             Plane8& K, Plane8& W, Plane8& O);
void edgeLineCandidate_16s_C1(const Plane16& S, const Plane16& B, const Plane16& A, const ImageSize* size, short km,
                              short ko, int ax, int ay, int p1x, int p1y, int p2x, int p2y, Plane16& K, Plane16& W,
                              Plane16& O);
// Three planes: the mean lands in K, which is smoothed by gauss (or the
// fixed 3 x 5 separable filter in the Sep form); the chroma term of S's
// Cb and Cr line differences goes to W.
void edgeLineCandidate_8u_P3(const Planes8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                             unsigned char cw, unsigned char km, float sigma, unsigned char ko, int ax, int ay,
                             int p1x, int p1y, int p2x, int p2y, Plane8& K, Plane8& W, Planes8& O, Plane8& T);
void edgeLineCandidateSep_8u_P3(const Planes8& S, const Plane8& B, const Plane8& A, const ImageSize* size,
                                unsigned char cw, unsigned char km, unsigned char ko, int ax, int ay, int p1x,
                                int p1y, int p2x, int p2y, Plane8& K, Plane8& W, Planes8& O, Plane8& T);
// Trajectories: K's interior = 5x5 box of d(A(a), Xp(p1)) + d(B(a),
// Yp(p2)) (its border keeps d(A(a), Xp(p1))); km != 64 scales K;
// W = rowMean of d(B(a), Yp(p2)); W = mean(d(Xp(p1), Zp(p3)), W); km != 64
// scales W; O = copy of X(p1). R3, Y3, Z3 are not read.
void trajectoryCandidate_8u_C1(const Plane8& R3, const Plane8& B, const Plane8& A, int ax, int ay,
                               const ImageSize* size, unsigned char km, const Plane8& X, const Plane8& Xp, int p1x,
                               int p1y, const Plane8& Y3, const Plane8& Yp, int p2x, int p2y, const Plane8& Z3,
                               const Plane8& Zp, int p3x, int p3y, Plane8& K, Plane8& W, Plane8& O, Plane8& T);
void trajectoryCandidate_16s_C1(const Plane16& R3, const Plane16& B, const Plane16& A, int ax, int ay,
                                const ImageSize* size, short km, const Plane16& X, const Plane16& Xp, int p1x,
                                int p1y, const Plane16& Y3, const Plane16& Yp, int p2x, int p2y, const Plane16& Z3,
                                const Plane16& Zp, int p3x, int p3y, Plane16& K, Plane16& W, Plane16& O,
                                Plane16& T);
// Work rows of the one-pass trajectory rows below, kept across calls.
template <class T>
struct CandidateRows {
    // 8-bit differences and their sums fit 16 bits.
    using Lane = std::conditional_t<std::is_same_v<T, unsigned char>, std::uint16_t, std::int32_t>;
    std::vector<Lane> ring, columns;
};
// Rows y0 .. y1-1 of the one-plane trajectory candidate (the values those
// rows get from the whole call; T is not written), for callers that make a
// region's candidates a band of rows at a time. Bands on distinct rows may
// run at the same time, each with its own work rows.
void trajectoryCandidateRows_8u_C1(const Plane8& B, const Plane8& A, int ax, int ay, const ImageSize* size,
                                   unsigned char km, const Plane8& X, const Plane8& Xp, int p1x, int p1y,
                                   const Plane8& Yp, int p2x, int p2y, const Plane8& Zp, int p3x, int p3y, Plane8& K,
                                   Plane8& W, Plane8& O, int y0, int y1, CandidateRows<unsigned char>& work);
void trajectoryCandidateRows_16s_C1(const Plane16& B, const Plane16& A, int ax, int ay, const ImageSize* size,
                                    short km, const Plane16& X, const Plane16& Xp, int p1x, int p1y,
                                    const Plane16& Yp, int p2x, int p2y, const Plane16& Zp, int p3x, int p3y,
                                    Plane16& K, Plane16& W, Plane16& O, int y0, int y1, CandidateRows<short>& work);
// Three planes: the sum lands in K and is smoothed by gauss (or the fixed
// 5 x 9 separable filter); the chroma term of d(R3(a), Y3(p2)) on Cb and
// Cr goes to W; km > 64 scales both keys last; O = copy of X3(p1). Z3 is
// not read.
void trajectoryCandidate_8u_P3(const Planes8& R3, const Plane8& B, const Plane8& A, int ax, int ay,
                               const ImageSize* size, float sigma, unsigned char cw, unsigned char km,
                               const Planes8& X3, const Plane8& Xp, int p1x, int p1y, const Planes8& Y3,
                               const Plane8& Yp, int p2x, int p2y, const Planes8& Z3, const Plane8& Zp, int p3x,
                               int p3y, Plane8& K, Plane8& W, Planes8& O, Plane8& T);
void trajectoryCandidateSep_8u_P3(const Planes8& R3, const Plane8& B, const Plane8& A, int ax, int ay,
                                  const ImageSize* size, unsigned char cw, unsigned char km, const Planes8& X3,
                                  const Plane8& Xp, int p1x, int p1y, const Planes8& Y3, const Plane8& Yp, int p2x,
                                  int p2y, const Planes8& Z3, const Plane8& Zp, int p3x, int p3y, Plane8& K,
                                  Plane8& W, Planes8& O, Plane8& T);

// ---- unsmoothed neighbour pairs: Q at (x0, y0), A' = A at (x0 + ax,
// y0 + ay), B' = B at (x0 + bx, y0 + by); region = the first output's size
// ----
// K = d(B'.Y, Q.Y) + d(A'.Y, Q.Y); O = mean(B', A') per plane.
void pairCandidateSumKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                               int bx, int by, Plane8& K, Planes8& O);
// K = d(B'.Y, Q.Y) + d(A'.Y, Q.Y), then K = rowMean(K); no candidate.
void pairSumKeyRowMean_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                             int bx, int by, Plane8& K, Plane8& T);
// K += mean(d(B'.Y, Q.Y), d(A'.Y, Q.Y)) - E (floor 0); K = mean(d(B'.Y,
// A'.Y), K); O = mean(B', A') per plane.
void pairCandidateBlendKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax,
                                 int ay, int bx, int by, Plane8& K, const Plane8& E, Planes8& O);
// K = mean(d(B'.Y, Q.Y), d(A'.Y, Q.Y)); D = d(B'.Y, A'.Y); O = mean(B', A').
void pairCandidateMeanKey_8u_P3(const Planes8& Q, const Planes8& A, const Planes8& B, int x0, int y0, int ax, int ay,
                                int bx, int by, Plane8& D, Plane8& K, Planes8& O);
// The same with the centre Q and the neighbours' luma Ay, By as planes.
void pairCandidateMeanKey_8u_P3C1(const Planes8& A, const Planes8& B, const Plane8& Q, const Plane8& Ay,
                                  const Plane8& By, int x0, int y0, int ax, int ay, int bx, int by, Plane8& D,
                                  Plane8& K, Planes8& O);
// The same with the luma planes read at their own offsets (yax, yay) and
// (ybx, yby) and the centre Q.Y.
void pairCandidateMeanKeySplit_8u_P3C1(const Planes8& A, const Planes8& B, const Planes8& Q, const Plane8& Ay,
                                       const Plane8& By, int x0, int y0, int ax, int ay, int bx, int by, int yax,
                                       int yay, int ybx, int yby, Plane8& D, Plane8& K, Planes8& O);

}  // namespace zazor
