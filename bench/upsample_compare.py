#!/usr/bin/env python3
"""Joint 2x upsampling and weighted-least-squares smoothing against OpenCV
and SciPy, side by side in one run.

    python3 bench/upsample_compare.py [path/to/bench_upsample] [--rounds N]

(a) A 4000 x 3000 mosaic of 300 x 400 crops of scikit-image's colour
photographs: its green plane, decimated to 2000 x 1500 (every other sample,
the samples the upsampler keeps at the even positions), is brought back to
full size under the full-size luminance by CUpSampleQV2X (8-bit, sigma 9),
by bicubic interpolation (cv2.resize, and the same kernel aligned with the
decimation through cv2.warpAffine) and by cv2.ximgproc.guidedFilter on the
aligned bicubic result under the luminance. Prints PSNR against the
original green plane over the whole image, and the median seconds of every
method over rounds that run them one after another (all threads;
guidedFilter timed alone).

(b) WlsSolver::proc on the mosaic's top-left 1024 x 1024 lightness plane
(log guide, lambda 1, alpha 1.2), single-threaded, against
scipy.sparse.linalg.cg with the Jacobi preconditioner on the very system
proc assembled, from the same start, for the same number of iterations.
SciPy's time is the iteration's alone, so pcgSolve alone on the same system
is timed as well. Prints the medians (elapsed and processor time), the
medians of the rounds' ratios, and how far the two iterates lie apart.

Needs Debian's python3-opencv, python3-scipy and python3-skimage; re-runs
itself under /usr/bin/python3 when the interpreter on PATH lacks them.
Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import tempfile
import time

import benchsupport
from benchsupport import median, psnr, read_pgm, write_pgm

# Single-threaded reductions for SciPy's part, fixed before numpy loads.
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS"):
    os.environ.setdefault(var, "1")

try:
    import cv2
    import numpy as np
    import scipy.sparse as sp
    import scipy.sparse.linalg as spla
    import skimage  # noqa: F401 -- the mosaic's
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise

WLS_SIZE, WLS_ITERATIONS, WLS_LAMBDA, WLS_ALPHA = 1024, 30, 1.0, 1.2


def upsampling(binary, rgb, tmp, rounds):
    green = np.ascontiguousarray(rgb[..., 1])
    luma = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    low = np.ascontiguousarray(green[::2, ::2])
    h, w = green.shape
    low_path, guide_path, out_path = (os.path.join(tmp, n) for n in ("low.pgm", "guide.pgm", "out.pgm"))
    write_pgm(low_path, low)
    write_pgm(guide_path, luma)
    scale = np.float32([[2, 0, 0], [0, 2, 0]])
    radius, eps = 4, (0.02 * 255) ** 2
    methods = [
        ("cv2.resize bicubic", lambda: cv2.resize(low, (w, h), interpolation=cv2.INTER_CUBIC)),
        ("bicubic aligned with the decimation",
         lambda: cv2.warpAffine(low, scale, (w, h), flags=cv2.INTER_CUBIC, borderMode=cv2.BORDER_REFLECT)),
    ]
    aligned = methods[1][1]()
    methods.append(("cv2.ximgproc.guidedFilter r %d on it" % radius,
                    lambda: cv2.ximgproc.guidedFilter(luma, aligned, radius, eps)))
    # Rounds side by side: ours (median of 3 calls in the driver), then each
    # peer once; medians over the rounds.
    times = {name: [] for name, _ in methods}
    ours = []
    for _ in range(rounds):
        ours.append(benchsupport.run_driver(binary, ["upsample", low_path, guide_path, out_path, "9", "3"])
                    ["upsample"])
        for name, fn in methods:
            t0 = time.perf_counter()
            fn()
            times[name].append(time.perf_counter() - t0)
    ours_img = read_pgm(out_path)

    print("(a) %d x %d green plane from %d x %d under the luminance, %d threads, %d rounds"
          % (w, h, low.shape[1], low.shape[0], os.cpu_count(), rounds))
    rows = [("CUpSampleQV2X 8-bit, sigma 9", psnr(ours_img, green), median(ours))]
    rows += [(name, psnr(fn(), green), median(times[name])) for name, fn in methods]
    for name, db, sec in rows:
        print("  %-40s PSNR %6.2f dB  %8.4f s" % (name, db, sec))
    best_bicubic = max(rows[1][1], rows[2][1])
    t_guided = rows[3][2]
    print("  PSNR above the better bicubic: %s (%+.2f dB); time below guidedFilter's: %s (%.2fx)"
          % ("yes" if rows[0][1] > best_bicubic else "NO", rows[0][1] - best_bicubic,
             "yes" if rows[0][2] < t_guided else "NO", t_guided / rows[0][2]))


def smoothing(binary, rgb, tmp, rounds):
    lightness = cv2.cvtColor(np.ascontiguousarray(rgb[:WLS_SIZE, :WLS_SIZE]), cv2.COLOR_RGB2LAB)[..., 0]
    path = os.path.join(tmp, "lightness.pgm")
    write_pgm(path, lightness)
    env = dict(os.environ, OMP_NUM_THREADS="1")
    args = ["wls", path, tmp, str(WLS_ITERATIONS), str(WLS_LAMBDA), str(WLS_ALPHA), "3"]
    first = benchsupport.run_driver(binary, args, env)
    k = int(first["iterations"])

    def load(name, dtype):
        return np.fromfile(os.path.join(tmp, name), dtype)

    values, row_index, columns = load("values.f64", np.float64), load("rowIndex.i32", np.int32), load("columns.i32", np.int32)
    rhs, x0, x_ours = load("rhs.f64", np.float64), load("x0.f64", np.float64), load("x.f64", np.float64)
    n = rhs.size
    upper = sp.csr_matrix((values, columns - 1, row_index - 1), shape=(n, n))
    diagonal = upper.diagonal()
    a = (upper + upper.T - sp.diags(diagonal)).tocsr()
    jacobi = sp.diags(1.0 / diagonal).tocsr()

    def scipy_cg():
        # tol 0: no stopping test, exactly k iterations (keyword of SciPy 1.10).
        return spla.cg(a, rhs, x0=x0.copy(), tol=0.0, atol=0.0, maxiter=k, M=jacobi)[0]

    # Rounds side by side: ours (medians of 3 calls of proc and of 3 solves
    # alone), then SciPy once; elapsed and processor time (the latter leaves
    # out waiting for a processor on a busy machine). SciPy's time covers
    # the iteration only (matrix and preconditioner built beforehand), as
    # does the solve alone; proc adds the clamping, the log guide, the
    # conversions and the assembly.
    kinds = {"wall": ("wls", "solve"), "cpu": ("wls_processor", "solve_processor")}
    ours = {(part, kind): [] for part in ("proc", "solve") for kind in kinds}
    ratios = {key: [] for key in ours}
    peer = {kind: [] for kind in kinds}
    for _ in range(rounds):
        result = benchsupport.run_driver(binary, args, env)
        t0, c0 = time.perf_counter(), time.process_time()
        x_scipy = scipy_cg()
        peer["cpu"].append(time.process_time() - c0)
        peer["wall"].append(time.perf_counter() - t0)
        for kind, (proc_key, solve_key) in kinds.items():
            for part, key in (("proc", proc_key), ("solve", solve_key)):
                ours[part, kind].append(result[key])
                ratios[part, kind].append(peer[kind][-1] / result[key])
    print("(b) %d x %d lightness, %d iterations (limit %d), single-threaded, %d rounds"
          % (WLS_SIZE, WLS_SIZE, k, WLS_ITERATIONS, rounds))
    print("  %-40s %8s %10s" % ("", "elapsed", "processor"))
    for part, name in (("proc", "WlsSolver::proc (assembly and solve)"), ("solve", "pcgSolve alone on proc's system")):
        print("  %-40s %8.4f s %8.4f s" % (name, median(ours[part, "wall"]), median(ours[part, "cpu"])))
    print("  %-40s %8.4f s %8.4f s" % ("scipy.sparse.linalg.cg, Jacobi", median(peer["wall"]), median(peer["cpu"])))
    for part, name in (("proc", "proc"), ("solve", "pcgSolve alone")):
        wall, cpu = median(ratios[part, "wall"]), median(ratios[part, "cpu"])
        print("  cg / %-15s %.2fx elapsed, %.2fx processor (medians of the rounds' ratios; target 3x: %s)"
              % (name, wall, cpu, "met" if min(wall, cpu) >= 3 else "NOT met"))
    print("  largest difference of the iterates %.2e" % np.max(np.abs(x_scipy - x_ours)))


def main():
    rounds = benchsupport.option("--rounds", 7)
    binary = benchsupport.driver_path("bench_upsample", ("--rounds",))
    rgb = benchsupport.mosaic(19, 10, 10)
    with tempfile.TemporaryDirectory() as tmp:
        upsampling(binary, rgb, tmp, rounds)
        smoothing(binary, rgb, tmp, rounds)


if __name__ == "__main__":
    main()
