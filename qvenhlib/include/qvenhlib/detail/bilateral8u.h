// Direct joint bilateral filter of 8-bit planes (typically the R, G and B
// planes of an image), in place.
//
// Every inner pixel p of each plane becomes
//   (c v(p) + sum_d T_d(p) v(p + d)) / (c + sum_d T_d(p)),  c = 255 centreWeight,
// over the offsets 0 < max(|dx|, |dy|) <= radius, rounded to nearest
// (halves to even) and saturated. The weight of an offset is formed in
// 8-bit steps:
//   D = sum over the guides of |g(p + d) - g(p)|, saturated at 255
//   T = round(table[D] * s8 / 128), saturated at 255
//   table[D] = trunc(255 exp(-3 (D / rangeSigma)^2))
//   s8 = trunc(128 exp(-|d|^2 / (2 spatialSigma^2)))
// so T is about 255 exp(-3 (D / rangeSigma)^2) exp(-|d|^2 / (2 spatialSigma^2)).
// The weighted sums are exact integers, so the result does not depend on
// how the work is split among threads. The frame of `radius` pixels keeps
// its input; so does a pixel whose weights sum to 0 (a centre weight of 0
// and no neighbour within range).
#pragma once

namespace qv {

// planes: planeCount (1..4) planes of width x height, rows planeStep bytes
// apart; guides: guideCount (at least 1) planes of the same size, rows
// guideStep bytes apart (they may be the planes themselves). 1 after
// filtering; 0, with nothing changed, when radius is outside 1..3, the
// inner region (width - 2 radius) x (height - 2 radius) is below 2 x 2, a
// count is outside its range, rangeSigma is not a finite number above 0,
// spatialSigma or centreWeight is not finite, a step is shorter than a row
// or a plane pointer is null.
int CBLFRGB(int width, int height, unsigned char* planes[], int planeStep, int planeCount, unsigned char* guides[],
            float rangeSigma, float spatialSigma, float centreWeight, int guideStep, int guideCount, int radius);

}  // namespace qv
