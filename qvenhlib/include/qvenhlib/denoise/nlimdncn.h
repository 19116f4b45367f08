// Denoising of several planes on shared block matches.
//
// Groups of similar blocks are found on 1 to 3 matching planes. One
// shrinkage gain per 3-D frequency is computed for a group from the pilot
// plane's group spectrum (a linear ramp from a floor up to 1 above a noise
// threshold) or, with a guide plane, from the guide's (a Wiener gain, the
// local noise measured between guide and pilot), and the same gain
// filters the groups of 1 to 12 planes at the same block positions.
// Filtered blocks are windowed, weighted per group and averaged; a pixel
// no block covers keeps its input value. A blur sigma above 0.09 scales
// the magnitudes behind the gain by the inverse of that Gaussian blur's
// transfer function.
#pragma once

#include <memory>

#include "qvenhlib/denoise/nlbase.h"

namespace qv {

class CNLImDnCn : public CNLBase {
public:
    // Block 8, window 32, groups of up to 12 blocks, exclusion radius 1.
    CNLImDnCn();
    // Group maximum clamped to 2..17, exclusion radius to 0..block - 1.
    CNLImDnCn(int groupMaximum, int exclusionRadius, int block, int window);
    ~CNLImDnCn() override;

    // The parameters' defaults, the block window and the block plans.
    void init();
    // Stores the parameters and builds (blur sigma above 0.09) or drops the
    // deconvolution gain; returns 0. 4, with nothing stored, when a value is
    // not finite. Call before the first denoise.
    int setParams(int exclusionRadius, float gainFloor, float strength, float rampTop, float noiseLevel,
                  float groupThresholdFactor, float groupThresholdOffset, float localNoiseFactor, float blurSigma);
    // Filters inputs[0 .. filteredCount - 1] into outputs[...] with the
    // groups found on matching[0 .. matchCount - 1]; the gain comes from the
    // pilot plane, or from the guide plane when one is given. 0 on success;
    // 4 for more than 12 filtered or 3 matching planes, a plane missing or
    // not usable (entrychecks.h), a parameter field that is not finite, or
    // what the block matching refuses; 2 when the pilot, guide, inputs or outputs differ in
    // size from matching plane 0 or their region is not the whole image.
    // Refusals change nothing.
    int denoise(int matchCount, GIMG<float>** matching, GIMG<float>* pilot, GIMG<float>* guide, int filteredCount,
                GIMG<float>** inputs, GIMG<float>** outputs);
    // The per-run set-up: square-sum images and the weight image.
    void prepare(int width, int height, int filteredCount, int matchCount);

    float strength = 1.25f;
    float rampTop = 3.0f;
    float noiseLevel = 0.005f;
    float localNoiseFactor = 1.0f;
    float gainFloor = 0.125f;
    float groupThresholdFactor = 0.01f;
    float groupThresholdOffset = 0.0f;
    int exclusionRadiusX = 1, exclusionRadiusY = 1;
    int filteredCount = 1;
    int groupMaximum = 12;
    int rowLength = 0;  // (block width with its lowest bit cleared) + 2 floats
    int rowBytes = 0;
    int groupLength = 0;  // floats of one group buffer
    int sliceLength = 0;  // floats of one block of a group buffer
    float groupThreshold = 0.0f;

    // Block height x (block width / 2 + 1) boost factors, or empty.
    const float* deconvolutionGain() const { return deconvolutionGain_.get(); }

protected:
    void* allocThreadData() override;
    int TFdoABlock(void* record, int blockX, int blockY, int windowX, int windowY, GIMG<float>& map) override;
    void freeThreadData(void* record) override;
    bool splitsCommits() const override { return true; }
    void commit(void* record) override;

private:
    struct Record;
    float localNoise(Record& record) const;
    void groupGains(Record& record, int slot, float threshold) const;
    void filterPlanes(Record& record, int slot);
    void setDeconvolution(float blurSigma);

    GIMG<float>* inputs_[12] = {};
    GIMG<float>* outputs_[12] = {};
    GIMG<float>* pilot_ = nullptr;
    GIMG<float>* guide_ = nullptr;
    GIMG<float>* weight_ = nullptr;
    std::unique_ptr<GIMG<float>> blockWindow_;
    // 2-D block plans, then 3-D plans for 2, 4, 8, 12 and 16 blocks.
    FftwPlan forwardPlans_[6], inversePlans_[6];
    std::unique_ptr<float[]> deconvolutionGain_;
};

}  // namespace qv
