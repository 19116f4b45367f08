// One symmetric system on CHOLMOD: the matrix copied in (one-based upper
// compressed rows, which read as compressed columns are the lower
// triangle), its symbolic and numerical factorisation, and solves. Every
// CHOLMOD object is owned and freed by the destructor.
//
// A system is made, used and destroyed on one thread, and while it lives
// that thread opens no active parallel region: CHOLMOD's own parallel loops
// are fine-grained (one short region per supernode), and on a busy machine
// waiting for their threads costs many times the work (a factorisation of
// half a second took twenty). The solve runs sequentially, as the engine's
// callers expect of it.
#pragma once

#include <cholmod.h>

namespace qv::sparse {

enum class Outcome { Done, OutOfMemory, Failed };

class CholmodSystem {
public:
    CholmodSystem();
    ~CholmodSystem();
    CholmodSystem(const CholmodSystem&) = delete;
    CholmodSystem& operator=(const CholmodSystem&) = delete;

    // Checks the rows (see pardiso.h) and copies them; then orders and
    // factorises symbolically.
    template <class T>
    Outcome analyse(int n, const T* a, const int* ia, const int* ja);
    // Cholesky; when the matrix is not positive definite, L D L' on the
    // same ordering; when that finds it singular, Cholesky with a raised
    // diagonal (see pardiso.h). No numerical factorisation is started
    // that the memory available cannot hold.
    Outcome factorise();
    // nrhs right-hand sides of n values each into as many solutions;
    // b and x may be the same array.
    template <class T>
    Outcome solve(const T* b, T* x, int nrhs);

private:
    // Sets the thread's limit of active parallel levels to 0 and restores it.
    class SequentialRegions {
    public:
        SequentialRegions();
        ~SequentialRegions();
        SequentialRegions(const SequentialRegions&) = delete;
        SequentialRegions& operator=(const SequentialRegions&) = delete;

    private:
        int saved_;
    };

    void noteShortage();
    template <class P>
    P* made(P* object);
    Outcome outcomeOfStatus();
    bool factoredWhole() const;
    bool affordable(double bytes);
    static double analysisBytes(double n, double entries);
    double factorisationBytes() const;
    Outcome factoriseNumerically(double shift);
    Outcome reanalyse(int kind);
    double smallestPivot() const;
    cholmod_dense* solveWithFactor(cholmod_dense* rhs);
    cholmod_dense* refine(cholmod_dense* rhs, cholmod_dense* solution);

    SequentialRegions sequential_;  // first made, last undone
    cholmod_common common_;
    cholmod_sparse* matrix_ = nullptr;
    cholmod_factor* factor_ = nullptr;
    bool shifted_ = false;
    bool lackedMemory_ = false;
};

}  // namespace qv::sparse
