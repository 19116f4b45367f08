// Denoising of up to four planes of one image with groups of similar
// blocks.
//
// For every reference block of the matching plane, the group is the block
// and its best matches in the search window (4, 8, 12 or 16 blocks, kept an
// exclusion radius apart, admitted up to a threshold taken from the first
// three matches). Every plane's group is shrunk in the 3-D Fourier domain
// with a ramp gain above a threshold from the noise measured between the
// reference block and its best match, and added back, weighted by a
// separable Hamming window and a group weight; each output is the weighted
// average of the estimates covering its pixels (0 where none does).
#pragma once

#include <memory>

#include "qvenhlib/denoise/nlbase.h"

namespace qv {

class CNLImDenoise : public CNLBase {
public:
    // Block 8, window 32, group code 4, exclusion radius 2.
    CNLImDenoise();
    // Group code 2, 3 or 4 (clamped): groups of at most 4, 8 or 16 blocks.
    CNLImDenoise(int groupCode, int exclusionRadius, int block, int window);
    ~CNLImDenoise() override;

    // The parameters' defaults, the block window and the group plans, from
    // the block size and group code already stored.
    void init();
    // Filters inputs[0 .. count - 1] into outputs[0 .. count - 1] with the
    // groups found on the matching plane (which may be one of the inputs).
    // 0 on success; 4 for a count outside 0..4, a missing plane or one that
    // is not usable (entrychecks.h), a strength, noise cap, ramp or group
    // factor that is not finite, or a geometry or plane size the block
    // matching refuses; 2 when an input or
    // output differs in size from the matching plane or its region is not
    // the whole image. Refusals change nothing.
    int denoise(GIMG<float>* matching, int count, GIMG<float>** inputs, GIMG<float>** outputs);
    // The per-run set-up of denoise: one square-sum image, count weight
    // images of width x height.
    void prepare(int width, int height, int count);

    float strengths[4];
    float rampFactor;
    float noiseCaps[4];
    float groupFactor;
    int exclusionRadiusX = 2, exclusionRadiusY = 2;
    int filteredCount = 1;
    int groupCode = 4;
    int groupMaximum = 16;
    int rowLength = 0;  // (block width with its lowest bit cleared) + 2 floats
    int rowBytes = 0;
    int groupLength = 0;  // floats of one group buffer
    int sliceLength = 0;  // floats of one block of a group buffer

protected:
    void* allocThreadData() override;
    int TFdoABlock(void* record, int blockX, int blockY, int windowX, int windowY, GIMG<float>& map) override;
    void freeThreadData(void* record) override;

private:
    struct Record;
    void filterPlane(Record& record, int plane, int members);

    GIMG<float>* inputs_[4] = {};
    GIMG<float>* outputs_[4] = {};
    GIMG<float>* weights_[4] = {};
    std::unique_ptr<GIMG<float>> blockWindow_;
    FftwPlan forwardPlans_[4], inversePlans_[4];  // groups of 4, 8, 12, 16 blocks
};

}  // namespace qv
