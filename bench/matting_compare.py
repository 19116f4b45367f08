#!/usr/bin/env python3
"""Mask refinement against OpenCV's information-flow matting, side by side in
one run.

    python3 bench/matting_compare.py [path/to/bench_matting] [--rounds N] [--size WxH]

A 2448 x 1632 (4 MP) composite of two photographs of scikit-image
(astronaut over coffee, both resized) through a known soft alpha: ellipses
and a polygon, each blurred with its own Gaussian (sigma 1.5 to 10 pixels).
The trimap marks as undetermined every pixel whose alpha is not exactly 0
or 255 in 8 bits, grown by 3x3 dilations until about 10 % of the image is
undetermined; elsewhere it holds the true alpha (0 or 255).

The trimap is refined by MaskSolver::refineMask (bench_matting, 8-bit
planes) with the direct sparse solve and with the conjugate gradients, and
by cv2.alphamat.infoFlow on the same image and trimap. Each method runs in a
process of its own, once a round (rounds one after another, medians over
them); printed are seconds, the process's peak resident memory and the mean
absolute alpha error (0..1) over the undetermined pixels against the true
alpha. The driver also prints where the time of one run goes.

Targets: the direct path at least as accurate as infoFlow in less time; the
conjugate-gradient path in under half the direct path's time.

Needs Debian's python3-opencv (with its alphamat module) and python3-skimage;
re-runs itself under /usr/bin/python3 when the interpreter on PATH lacks
them. Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import sys
import tempfile

import benchsupport
from benchsupport import median, read_pgm, run_driver, write_pgm, write_ppm

try:
    import cv2
    import numpy as np
    from skimage import data
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise

WIDTH, HEIGHT = 2448, 1632
UNDETERMINED_SHARE = 0.10

# The peer in a process of its own: the result, its seconds and peak memory.
INFOFLOW = r"""
import resource, sys, time
import cv2
image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
trimap = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
t0 = time.perf_counter()
alpha = cv2.alphamat.infoFlow(image, trimap)
seconds = time.perf_counter() - t0
cv2.imwrite(sys.argv[3], alpha)
print("seconds %.6f" % seconds)
print("peak_mb %.1f" % (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0))
"""


def soft_alpha(width, height):
    rng = np.random.default_rng(5)
    alpha = np.zeros((height, width), np.float32)
    shapes = []
    for _ in range(6):
        centre = (int(rng.integers(width // 6, 5 * width // 6)), int(rng.integers(height // 6, 5 * height // 6)))
        axes = (int(rng.integers(width // 14, width // 6)), int(rng.integers(height // 14, height // 5)))
        shapes.append(("ellipse", centre, axes, float(rng.uniform(0, 180))))
    corners = np.array([[width * 0.1, height * 0.8], [width * 0.3, height * 0.55], [width * 0.45, height * 0.9],
                        [width * 0.2, height * 0.97]], np.int32)
    shapes.append(("polygon", corners))
    sigmas = [1.5, 3.0, 5.0, 10.0, 2.0, 7.0, 4.0]
    for shape, sigma in zip(shapes, sigmas):
        layer = np.zeros_like(alpha)
        if shape[0] == "ellipse":
            cv2.ellipse(layer, shape[1], shape[2], shape[3], 0, 360, 1.0, -1)
        else:
            cv2.fillPoly(layer, [shape[1]], 1.0)
        layer = cv2.GaussianBlur(layer, (0, 0), sigma)
        alpha = np.maximum(alpha, layer)
    return np.clip(alpha, 0.0, 1.0)


def photograph(loader, width, height):
    return cv2.resize(np.ascontiguousarray(loader()[..., :3]), (width, height), interpolation=cv2.INTER_CUBIC)


def scene(width, height):
    alpha = soft_alpha(width, height)
    fg = photograph(data.astronaut, width, height).astype(np.float32)
    bg = photograph(data.coffee, width, height).astype(np.float32)
    image = np.clip(np.rint(alpha[..., None] * fg + (1.0 - alpha[..., None]) * bg), 0, 255).astype(np.uint8)
    truth = np.rint(alpha * 255.0).astype(np.uint8)
    undetermined = (truth > 0) & (truth < 255)
    kernel = np.ones((3, 3), np.uint8)
    while undetermined.mean() < UNDETERMINED_SHARE:
        undetermined = cv2.dilate(undetermined.astype(np.uint8), kernel).astype(bool)
    trimap = np.where(undetermined, 128, np.where(truth >= 128, 255, 0)).astype(np.uint8)
    return image, trimap, truth, undetermined


def main():
    args = sys.argv[1:]
    rounds, size = 3, (WIDTH, HEIGHT)
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    if "--size" in args:
        i = args.index("--size")
        size = tuple(int(v) for v in args[i + 1].split("x"))
        del args[i:i + 2]
    binary = args[0] if args else os.path.join("build-bench", "bin", "bench_matting")
    if not os.path.exists(binary):
        sys.exit("driver not found: %s (build with -DTESSORA_BENCH=ON)" % binary)
    peer = hasattr(cv2, "alphamat")

    image, trimap, truth, undetermined = scene(*size)
    print("%d x %d composite, %.1f %% undetermined, %d threads, %d rounds; load: %s"
          % (size[0], size[1], 100.0 * undetermined.mean(), os.cpu_count(), rounds,
             open("/proc/loadavg").read().split()[0] if os.path.exists("/proc/loadavg") else "?"))

    with tempfile.TemporaryDirectory() as tmp:
        image_path, trimap_path = os.path.join(tmp, "image.ppm"), os.path.join(tmp, "trimap.pgm")
        write_ppm(image_path, image)
        write_pgm(trimap_path, trimap)
        # infoFlow reads BGR as OpenCV does; the channel order is the same
        # photograph to a matting method, but hand it the order it expects.
        cv2.imwrite(os.path.join(tmp, "image.png"), cv2.cvtColor(image, cv2.COLOR_RGB2BGR))
        runs = {"direct": [], "cg": [], "infoFlow": []}
        last = {}
        for _ in range(rounds):
            for mode in ("direct", "cg"):
                out = os.path.join(tmp, mode + ".pgm")
                r = run_driver(binary, [image_path, trimap_path, out, mode, "1"])
                runs[mode].append(r)
                last[mode] = read_pgm(out)
            if peer:
                out = os.path.join(tmp, "infoflow.png")
                r = run_driver(sys.executable, ["-c", INFOFLOW, os.path.join(tmp, "image.png"), trimap_path, out])
                runs["infoFlow"].append(r)
                last["infoFlow"] = cv2.imread(out, cv2.IMREAD_GRAYSCALE)

    def error(alpha):
        return float(np.mean(np.abs(alpha[undetermined].astype(np.float64) - truth[undetermined])) / 255.0)

    names = {"direct": "MaskSolver::refineMask, direct solve", "cg": "MaskSolver::refineMask, conjugate gradients",
             "infoFlow": "cv2.alphamat.infoFlow"}
    rows = {}
    for mode, results in runs.items():
        if not results:
            print("  %-46s skipped (no cv2.alphamat)" % names[mode])
            continue
        rows[mode] = (median([r["seconds"] for r in results]), max(r["peak_mb"] for r in results), error(last[mode]))
        print("  %-46s %8.3f s  peak %7.1f MiB  mean |alpha error| %.4f" % ((names[mode],) + rows[mode]))
    for mode in ("direct", "cg"):
        r = runs[mode][-1]
        print("  %-8s stages: trimap %.3f s, Laplacian %.3f s, solve %.3f s, write-back %.3f s; %d free pixels"
              % (mode, r["stage_trimap"], r["stage_laplacian"], r["stage_solve"], r["stage_writeback"], r["free"]))
    if "infoFlow" in rows:
        d, p = rows["direct"], rows["infoFlow"]
        print("  direct vs infoFlow: error %.4f vs %.4f (%s), time %.2fx of infoFlow's (%s)"
              % (d[2], p[2], "met" if d[2] <= p[2] else "NOT met", d[0] / p[0], "met" if d[0] < p[0] else "NOT met"))
    c, d = rows["cg"], rows["direct"]
    print("  conjugate gradients: %.2fx of the direct path's time (target under 0.5: %s), error %.4f"
          % (c[0] / d[0], "met" if c[0] < 0.5 * d[0] else "NOT met", c[2]))


if __name__ == "__main__":
    main()
