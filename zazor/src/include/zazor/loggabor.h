// A log-Gabor filter bank that cleans an 8-bit grey image by shrinking its
// oriented frequency components against noise thresholds.
//
// The image is split into a low-pass part and a high-pass part (padded by
// 16 replicated pixels on every side). The high-pass part is cut into
// overlapping 128 x 128 tiles, 68 pixels apart; each tile is tapered over
// its outer 16 pixels, transformed once, and filtered by 4 scales x nOrient
// orientations of log-Gabor filters (wavelengths 2, 5.5, 15.125 and 41.59375
// pixels). Every complex response is scaled by
//   weight = clamp((|r| - threshold[s]) gain[s] / |r|, lower[s], upper[s])
// (0 where |r| is 0), its phase unchanged, and the real parts are summed;
// the middle 68 x 68 block of each tile goes to `output`, which finally gets
// the low-pass part added. The thresholds come from histograms of response
// amplitudes gathered over an image beforehand, at a quantile per scale.
//
// With the constructed settings (quantiles 0, so thresholds 0; gains 1;
// bounds 0.1 and 1) every weight is 1 and `output` is the low-pass part
// plus the summed real responses of all filters.
//
// Tiles are spread over the threads of a parallel loop, each with its own
// work planes; results do not depend on the number of threads. One bank
// must not be used from two threads at once; separate banks may. A plane
// that cannot be allocated throws qv::MemoryException.
#pragma once

#include <memory>
#include <vector>

#include "qvutils/fft2d.h"
#include "zazor/imagebuf.h"

namespace zazor {

// Statistics exchanged with a caller; only the first nScales entries of each
// array are used. Histograms are copied into and out of the caller's own
// buffers of 256 ints (a null pointer is skipped).
struct LogGaborStats {
    float quantile[8];
    float gain[8];
    float lower[8];
    float upper[8];
    int tileCount;
    float threshold[8];
    float multiplier[8];
    int* histogram[8];
    int preFilter;
};

class LogGaborBank {
public:
    static constexpr int kScales = 4;

    // nOrient is limited to 4..12.
    explicit LogGaborBank(int nOrient);
    ~LogGaborBank();
    LogGaborBank(const LogGaborBank&) = delete;
    LogGaborBank& operator=(const LogGaborBank&) = delete;

    // Whether the bank takes an input: sides not negative, samples behind a
    // picture that has any, a step that holds a row, a size the padding
    // keeps in range. Any other input is refused by every operation that
    // takes one: nothing changes, and those with a result return 0.
    static bool accepts(const ImageBuf<unsigned char>& input);

    // Binds the bank to the input's size: padLow, padHigh and output are
    // resized (contents not kept) and the split computed.
    void prepare(const ImageBuf<unsigned char>& input);
    // prepare, resetStatistics, then the histograms over the input. 1.
    int estimateNoise(const ImageBuf<unsigned char>& input);
    // resetStatistics, then the histograms over the image prepared last;
    // 0 for a bank never prepared, else 1.
    int accumulateStatistics();
    // Thresholds from the histograms; 0 (thresholds kept) when no tile was
    // gathered, else 1.
    int computeThresholds();
    // quantile[s] = quantiles[s] for every scale (null or a value that is
    // not a finite number: nothing changes).
    void setQuantiles(const float* quantiles);
    // tileCount, histograms and thresholds 0. 1.
    int resetStatistics();
    int getStatistics(LogGaborStats& stats) const;
    // 0 with nothing changed for a negative tile count or a per-scale value
    // that is not a finite number, else 1.
    int setStatistics(const LogGaborStats& stats);
    // prepare, then filterImage. 1.
    int denoise(const ImageBuf<unsigned char>& input);
    // Fills output (width x height, float, on the input's 0..255 scale) from
    // the image prepared last; 0 for a bank never prepared or one whose
    // per-scale settings are not all finite numbers, else 1.
    int filterImage();
    // The per-scale settings (quantile, gain, bounds, thresholds,
    // multipliers) are all finite numbers.
    bool settingsFinite() const;

    // Pre-filter of the padded input: 2 the 3 x 3 median, 1 the mean of a
    // horizontal and a vertical 3-tap median, any other none.
    int preFilter = 0;
    // Low-pass of the split: 1, 2, 3 the 5 x 5, 7 x 7, 9 x 9 median; 4..8
    // gaussFixed17 of types 1..5; any other type 3.
    int lowPassMode = 6;
    const int rows = 128;
    const int cols = 128;
    const int nScales = kScales;
    const int nOrient;
    double mult = 2.75;
    double minWaveLength = 2.0;
    double sigmaOnf = 0.55;
    double dThetaOnSigma = 1.6;
    double filterGain = 0.8630713826833621;

    // Filter of scale s and orientation l at s * nOrient + l, zero frequency
    // at (0, 0).
    std::vector<std::unique_ptr<ImageBuf<float>>> filters;
    std::unique_ptr<ImageBuf<float>> sumCoarse;    // scales 2 and 3, all orientations
    std::unique_ptr<ImageBuf<float>> sumCoarsest;  // scale 3, all orientations
    std::unique_ptr<ImageBuf<float>> padLow;
    std::unique_ptr<ImageBuf<float>> padHigh;
    std::unique_ptr<ImageBuf<float>> output;
    // The first thread's work planes (the others have their own). The
    // tile packed as complex, then the inverse transform of a filtered
    // spectrum, kept unscaled: the division by the number of points is
    // made where the response is read.
    std::unique_ptr<ImageBuf<Complex32f>> spectrumIn;
    std::unique_ptr<ImageBuf<float>> tile;
    std::unique_ptr<ImageBuf<Complex32f>> spectrum;
    std::unique_ptr<ImageBuf<Complex32f>> spectrumFiltered;
    std::unique_ptr<ImageBuf<float>> amplitude;
    std::unique_ptr<ImageBuf<float>> weight;

    // Scales scaleStart .. scaleEnd - 1 are shrunk; with scaleEnd 2 or 3 the
    // remaining scales are added unshrunk.
    int scaleEnd = kScales;
    int scaleStart = 0;
    float quantile[kScales] = {};
    float gain[kScales] = {1.0f, 1.0f, 1.0f, 1.0f};
    float lower[kScales] = {0.1f, 0.1f, 0.1f, 0.1f};
    float upper[kScales] = {1.0f, 1.0f, 1.0f, 1.0f};
    int tileCount = 0;
    float threshold[kScales] = {};
    int histogram[kScales][256] = {};
    // Amplitude-to-bin factor of each scale (the first nScales are used).
    float multiplier[8] = {16.0f, 24.0f, 64.0f, 256.0f, 512.0f, 512.0f, 512.0f, 512.0f};
    std::unique_ptr<qv::ComplexFft2D> fft;
    std::unique_ptr<ImageBuf<unsigned char>> byteTile;

private:
    struct TileWork;
    struct OwnWork;

    void buildFilters();
    void ensureWorkSets(int count);
    TileWork workSet(int index);
    void gatherStatistics();
    void filterTile(const TileWork& work) const;
    void statisticsTile(const TileWork& work, int x, int y, ImageSize size, int (*counts)[256]) const;

    bool prepared_ = false;
    ImageSize inputSize_;
    std::vector<std::unique_ptr<OwnWork>> extraWork_;
};

}  // namespace zazor
