// The 7 x 7 bank, the scale sigmas and the helpers the oriented filters
// share.
#include "kernels.h"

#include "prim/convert.h"
#include "prim/filter.h"
#include "prim/simd.h"

namespace zazor {

// Kernel 2o is the even, 2o + 1 the odd kernel of orientation o (o * 45
// degrees); rows top to bottom.
const float zdwlKernels7x7[8 * 49] = {
    // kernel 0: even, orientation 0 (0 degrees)
    -0.003656f, -0.002064f, 0.010886f, 0.017498f, 0.010886f, -0.002064f, -0.003656f,
    -0.011184f, 0.000515f, 0.004607f, 0.039655f, 0.004607f, 0.000515f, -0.011184f,
    -0.000794f, -0.015864f, -0.024943f, 0.122209f, -0.024943f, -0.015864f, -0.000794f,
    0.009806f, -0.036909f, -0.042730f, 0.190827f, -0.042730f, -0.036909f, 0.009806f,
    -0.000794f, -0.015864f, -0.024943f, 0.122209f, -0.024943f, -0.015864f, -0.000794f,
    -0.011184f, 0.000515f, 0.004607f, 0.039655f, 0.004607f, 0.000515f, -0.011184f,
    -0.003656f, -0.002064f, 0.010886f, 0.017498f, 0.010886f, -0.002064f, -0.003656f,
    // kernel 1: odd, orientation 0 (0 degrees)
    -0.002033f, -0.011897f, -0.011995f, 0.000000f, 0.011995f, 0.011897f, 0.002033f,
    -0.009559f, -0.009954f, -0.025216f, 0.000000f, 0.025216f, 0.009954f, 0.009559f,
    -0.020594f, 0.021359f, -0.085787f, 0.000000f, 0.085787f, -0.021359f, 0.020594f,
    -0.022059f, 0.042525f, -0.138808f, 0.000000f, 0.138808f, -0.042525f, 0.022059f,
    -0.020594f, 0.021359f, -0.085787f, 0.000000f, 0.085787f, -0.021359f, 0.020594f,
    -0.009559f, -0.009954f, -0.025216f, 0.000000f, 0.025216f, 0.009954f, 0.009559f,
    -0.002033f, -0.011897f, -0.011995f, 0.000000f, 0.011995f, 0.011897f, 0.002033f,
    // kernel 2: even, orientation 1 (45 degrees)
    0.009085f, 0.010617f, 0.006458f, 0.001808f, -0.002008f, -0.019823f, -0.002292f,
    0.010652f, 0.019284f, 0.015609f, -0.030673f, -0.008398f, 0.016652f, -0.019788f,
    0.006517f, 0.015514f, 0.083527f, 0.032260f, -0.096359f, -0.008492f, -0.001949f,
    0.001897f, -0.030726f, 0.032408f, 0.192059f, 0.032408f, -0.030726f, 0.001897f,
    -0.001949f, -0.008492f, -0.096359f, 0.032260f, 0.083527f, 0.015514f, 0.006517f,
    -0.019788f, 0.016652f, -0.008398f, -0.030673f, 0.015609f, 0.019284f, 0.010652f,
    -0.002292f, -0.019823f, -0.002008f, 0.001808f, 0.006458f, 0.010617f, 0.009085f,
    // kernel 3: odd, orientation 1 (45 degrees)
    0.000017f, 0.006526f, 0.014192f, 0.013259f, 0.018121f, 0.006526f, -0.012193f,
    -0.006513f, -0.000029f, 0.024111f, 0.017180f, -0.029537f, 0.012378f, 0.006572f,
    -0.014149f, -0.024108f, 0.000026f, 0.129558f, 0.045392f, -0.029592f, 0.018130f,
    -0.013276f, -0.017210f, -0.129583f, 0.000000f, 0.129583f, 0.017210f, 0.013276f,
    -0.018130f, 0.029592f, -0.045392f, -0.129558f, -0.000026f, 0.024108f, 0.014149f,
    -0.006572f, -0.012378f, 0.029537f, -0.017180f, -0.024111f, 0.000029f, 0.006513f,
    0.012193f, -0.006526f, -0.018121f, -0.013259f, -0.014192f, -0.006526f, -0.000017f,
    // kernel 4: even, orientation 2 (90 degrees)
    -0.003711f, -0.011318f, -0.001021f, 0.009536f, -0.001021f, -0.011318f, -0.003711f,
    -0.002019f, 0.000638f, -0.015648f, -0.036649f, -0.015648f, 0.000638f, -0.002019f,
    0.010831f, 0.004474f, -0.025170f, -0.043000f, -0.025170f, 0.004474f, 0.010831f,
    0.017543f, 0.039778f, 0.122426f, 0.191087f, 0.122426f, 0.039778f, 0.017543f,
    0.010831f, 0.004474f, -0.025170f, -0.043000f, -0.025170f, 0.004474f, 0.010831f,
    -0.002019f, 0.000638f, -0.015648f, -0.036649f, -0.015648f, 0.000638f, -0.002019f,
    -0.003711f, -0.011318f, -0.001021f, 0.009536f, -0.001021f, -0.011318f, -0.003711f,
    // kernel 5: odd, orientation 2 (90 degrees)
    0.002033f, 0.009559f, 0.020594f, 0.022059f, 0.020594f, 0.009559f, 0.002033f,
    0.011897f, 0.009954f, -0.021359f, -0.042525f, -0.021359f, 0.009954f, 0.011897f,
    0.011995f, 0.025216f, 0.085787f, 0.138808f, 0.085787f, 0.025216f, 0.011995f,
    0.000000f, 0.000000f, 0.000000f, 0.000000f, 0.000000f, 0.000000f, 0.000000f,
    -0.011995f, -0.025216f, -0.085787f, -0.138808f, -0.085787f, -0.025216f, -0.011995f,
    -0.011897f, -0.009954f, 0.021359f, 0.042525f, 0.021359f, -0.009954f, -0.011897f,
    -0.002033f, -0.009559f, -0.020594f, -0.022059f, -0.020594f, -0.009559f, -0.002033f,
    // kernel 6: even, orientation 3 (135 degrees)
    -0.002300f, -0.019819f, -0.002015f, 0.001813f, 0.006450f, 0.010621f, 0.009077f,
    -0.019819f, 0.016680f, -0.008429f, -0.030644f, 0.015577f, 0.019312f, 0.010621f,
    -0.002015f, -0.008429f, -0.096426f, 0.032324f, 0.083461f, 0.015577f, 0.006450f,
    0.001813f, -0.030644f, 0.032324f, 0.192141f, 0.032324f, -0.030644f, 0.001813f,
    0.006450f, 0.015577f, 0.083461f, 0.032324f, -0.096426f, -0.008429f, -0.002015f,
    0.010621f, 0.019312f, 0.015577f, -0.030644f, -0.008429f, 0.016680f, -0.019819f,
    0.009077f, 0.010621f, 0.006450f, 0.001813f, -0.002015f, -0.019819f, -0.002300f,
    // kernel 7: odd, orientation 3 (135 degrees)
    -0.012209f, 0.006543f, 0.018105f, 0.013276f, 0.014175f, 0.006543f, 0.000000f,
    0.006543f, 0.012407f, -0.029566f, 0.017210f, 0.024082f, 0.000000f, -0.006543f,
    0.018105f, -0.029566f, 0.045366f, 0.129583f, 0.000000f, -0.024082f, -0.014175f,
    0.013276f, 0.017210f, 0.129583f, 0.000000f, -0.129583f, -0.017210f, -0.013276f,
    0.014175f, 0.024082f, 0.000000f, -0.129583f, -0.045366f, 0.029566f, -0.018105f,
    0.006543f, 0.000000f, -0.024082f, -0.017210f, 0.029566f, -0.012407f, -0.006543f,
    0.000000f, -0.006543f, -0.014175f, -0.013276f, -0.018105f, -0.006543f, 0.012209f,
};

namespace {
// S = 2, 3, 4; S = 4 also stands for every other count.
constexpr float kSigmas2[2] = {4.0f, 1.5f};
// Sigmas run from the coarsest scale to the finest, so index 0 belongs to the widest smoothing;
// per-scale arrays have to match the order in which the filters walk them.
constexpr float kSigmas3[3] = {5.0f, 2.2f, 1.0f};
// Used for a count of 4 and as the fallback, so its length must stay equal to the default that
// zdwlScaleCount returns.
constexpr float kSigmas4[4] = {6.0f, 3.0f, 1.5f, 0.75f};
}  // namespace

// Zero, negative and large counts all come out as 4. Code that sizes or checks per-scale arrays
// has to use this result instead of the raw argument, or it would disagree with the table chosen
// below.
int zdwlScaleCount(int scales) { return scales == 2 || scales == 3 ? scales : 4; }

// Returns a pointer to constant static storage, which the caller must not free. It holds
// zdwlScaleCount(scales) values and carries no length of its own.
const float* zdwlScaleSigmas(int scales) {
    switch (zdwlScaleCount(scales)) {
        case 2: return kSigmas2;
        case 3: return kSigmas3;
        default: return kSigmas4;
    }
}

namespace zdwl {

// Fills in the kernel table, the side of a kernel and the number of orientations. On false *bank
// is left as it was, so the result must be tested before the bank is used.
bool bankFor(int orientations, Bank* bank) {
    // Four orientations have an even and an odd kernel each, 8 kernels of 49 coefficients. The odd
    // kernel of orientation 3 is number 7 and starts at 7 * 49 = 343.
    if (orientations == 4) {
        *bank = {zdwlKernels7x7, 7, 4};
        return true;
    }
    // Eight orientations divide the half circle more finely and use the larger 9 x 9 kernels, so
    // code after this must take the side from the bank and not assume 7.
    if (orientations == 8) {
        *bank = {zdwlKernels9x9, 9, 8};
        return true;
    }
    return false;
}

// Response of one kernel over the interior, with zeros in the border. kernel points at the first
// of side * side coefficients inside the bank's table. A centred 9 x 9 kernel reaches 4 pixels to
// each side, so kMargin has to be at least that for the reads to stay within src.
void respond(const float* src, int srcStep, float* dst, int dstStep, ImageSize size, const Bank& bank,
             const float* kernel) {
    prim::filterSquare(interiorRow(src, srcStep, 0), srcStep, interiorRow(dst, dstStep, 0), dstStep,
                       interiorRoi(size), kernel, bank.side);
    const int w = size.width, h = size.height;
    // Fills a rectangle of dst with zeros row by row; a height of zero or less does nothing.
    auto clear = [&](int x, int y, int cw, int ch) {
        for (int r = y; r < y + ch; ++r) std::fill_n(prim::pixelAt(dst, dstStep, x, r), cw, 0.0f);
    };
    // The filter writes only the interior, so the border would otherwise keep whatever dst held
    // before, and later steps that read the whole plane would pick it up.
    clear(0, 0, w, kMargin);
    clear(0, h - kMargin, w, kMargin);
    // The side strips cover only the rows between the top and bottom strips, which already include
    // the corners.
    clear(0, kMargin, kMargin, h - 2 * kMargin);
    clear(w - kMargin, kMargin, kMargin, h - 2 * kMargin);
}

// Types 1 to 4 select a median; 0, negative and larger values mean none, so an unknown type turns
// the median off without an error.
bool medianAsked(int type) { return type >= 1 && type <= 4; }

// Splits off what the smoothed plane low lacks, over the full size with the margin, so that
// filters applied to detail afterwards find valid neighbours around the interior.
void detailOf(const short* image, int imageStep, const short* low, int lowStep, float* detail, int detailStep,
              ImageSize size) {
    prim::forEachRow({size.width, size.height}, 2, [&](int y) {
        const short* a = prim::rowAt(image, imageStep, y);
        const short* b = prim::rowAt(low, lowStep, y);
        float* d = prim::rowAt(detail, detailStep, y);
        PRIM_SIMD
        for (int x = 0; x < size.width; ++x) {
            // The subtraction is done in int, since two shorts can differ by up to 65535.
            const int v = a[x] - b[x];
            // The difference is limited to the 16-bit range although it is stored as float: 30000
            // - (-10000) = 40000 becomes 32767.
            d[x] = static_cast<float>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
        }
    });
}

// Puts the filtered sum back into image, on top of low if one is given. Only interior pixels are
// written, so the margin of image keeps its former content. A null low means that sum already
// holds complete sample values.
void writeInterior(const float* sum, int sumStep, const short* low, int lowStep, short* image, int imageStep,
                   ImageSize size) {
    // Rows from interiorRow start after the left margin, so x runs over the width less both
    // margins.
    const int w = size.width - 2 * kMargin;
    forInteriorRows(size, 2, [&](int y) {
        const float* s = interiorRow(sum, sumStep, y);
        short* d = interiorRow(image, imageStep, y);
        // Decided once a row, outside the pixel loops, which keeps both of them free of branches
        // for vectorising.
        if (!low) {
            PRIM_SIMD
            for (int x = 0; x < w; ++x) d[x] = prim::roundSaturate<short>(s[x]);
            // Leaves the lambda for this row only; the other rows are still processed.
            return;
        }
        const short* l = interiorRow(low, lowStep, y);
        PRIM_SIMD
        for (int x = 0; x < w; ++x) {
            // The sum is saturated before low is added, and the total once more afterwards. The
            // first limit shows in the result: a sum of 40000 with low = -10000 gives 32767 -
            // 10000 = 22767, not 30000.
            const int v = prim::roundSaturate<short>(s[x]) + l[x];
            // Needed although both terms fit in a short, because together they may not: 30000 +
            // 5000 is stored as 32767 instead of wrapping to a negative value.
            d[x] = static_cast<short>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
        }
    });
}

}  // namespace zdwl
}  // namespace zazor
