// The engine's failure convention: plain integer codes, raised as an int.
// The exported functions turn a code e into a negative result (see the
// exports); everything else that escapes becomes -1000.
#pragma once

namespace qv {

enum ErrorCode : int {
    kErrGridAlloc = 1,          // a filter grid (bilateral, histogram) could not be allocated
    kErrWorkStack = 1,          // the work stack of a block-group filter could not be allocated
    kErrGaussKernel = 20,       // a Gaussian kernel could not be allocated
    kErrStripAlloc = 100,       // a tiler's row strip could not be allocated
    kErrImageAlloc = 102,       // image pixels, width and height at most 5000
    kErrGuardRow = 103,         // an image's guard row changed before release
    kErrStripGuard = 104,       // the guard byte after a tiler's strip changed
    kErrGridGuard = 104,        // the guard word after a filter grid changed
    kErrFftPlan = 106,          // an FFTW plan could not be made
    kErrFftBuffer = 107,        // an FFTW buffer could not be allocated
    kErrFilterBuffer = 108,     // a filter kernel or work buffer
    kErrAreaFilter = 109,       // the max-tree area filter failed
    kErrSliceBuffer = 111,      // a buffer of one slice of a block-matching loop
    kErrImageAllocWide = 112,   // image pixels, width above 5000
    kErrImageAllocTall = 113,   // image pixels, height above 5000
    kErrUnblotImageWork = 114,  // the JPEG work buffer of the artefact removal on engine images
    kErrWaveletSetup = 115,     // a chroma wavelet denoiser could not be set up
    kErrWaveletDenoise = 116,   // a chroma wavelet denoiser refused its planes
    kErrSolverAlloc = 120,      // the buffers of a weighted-least-squares system
    kErrSparseAnalysis = 121,   // the direct sparse solver's analysis failed
    kErrSparseFactor = 122,     // the direct sparse solver's factorisation failed
    kErrSparseSolve = 123,      // the direct solve, or the iterative solver, failed
    kErrSparseMemory = 125,     // the direct sparse solver ran out of memory
    kErrMaskArrays = 130,       // an array of the mask solver could not be allocated
    kErrUnblotWork = 401,       // the frame library's JPEG artefact removal work buffer
    kErrFieldBuffer = 402,      // the frame library's field buffer of the edge filter entries
    kErrSusanWork = 403,        // a working table or copy of the frame library's SUSAN unit
};

[[noreturn]] inline void raiseCode(int code) { throw static_cast<int>(code); }

// Runs fn at a boundary nothing may cross: its result, or e - 1000 for an
// integer code e raised inside, or -1000 for any other failure.
template <class Fn>
int resultOrCode(Fn&& fn) noexcept {
    try {
        return fn();
    } catch (int e) {
        return e - 1000;
    } catch (...) {
        return -1000;
    }
}

// The frame library's class-based allocation error.
class BException {
public:
    virtual void report() = 0;

protected:
    ~BException() = default;
};

class MemoryException : public BException {
public:
    MemoryException() = default;
    void report() override {}
};

}  // namespace qv
