#!/usr/bin/env python3
"""The multi-scale detail enhancement against OpenCV's detailEnhance, side by
side in one run.

    python3 bench/details_compare.py [path/to/bench_details] [--rounds N]

A 4000 x 3000 (12 MP) RGB mosaic of 400 x 300 crops of scikit-image's colour
photographs is enhanced by
  - Details::decompose and Details::procResult (all threads, through
    bench_details: the decomposition once, then the interactive step that
    renders the whole image from it);
  - cv2.detailEnhance with its default sigma_s 10 and sigma_r 0.15.
Prints the median seconds of each over rounds that run them one after
another (ours also on one thread), and the ratios. Targets: procResult
faster than detailEnhance, decompose within 3x of it.

Needs Debian's python3-opencv and python3-skimage; re-runs itself under
/usr/bin/python3 when the interpreter on PATH lacks them. Build the driver
with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import sys
import tempfile
import time

import benchsupport
from benchsupport import median

try:
    import cv2
    import numpy  # noqa: F401 -- the mosaic's
    import skimage  # noqa: F401 -- the mosaic's
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise


def main():
    rounds = benchsupport.option("--rounds", 5)
    binary = benchsupport.driver_path("bench_details", ("--rounds",))
    if not os.path.exists(binary):
        sys.exit("%s not found: build it with -DTESSORA_BENCH=ON" % binary)

    rgb = benchsupport.mosaic(23, 10, 10)
    bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
    decompose, render, peer, decompose_one, render_one = [], [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        photo, out = os.path.join(tmp, "photo.ppm"), os.path.join(tmp, "out.ppm")
        benchsupport.write_ppm(photo, rgb)
        # Rounds side by side: ours (median of 2 runs in the driver), then
        # the peer once; medians over the rounds.
        def run(env=None):
            return benchsupport.run_driver(binary, [photo, "2", out], env)

        for _ in range(rounds):
            times = run()
            decompose.append(times["decompose"])
            render.append(times["procResult"])
            times = run(dict(os.environ, OMP_NUM_THREADS="1"))
            decompose_one.append(times["decompose"])
            render_one.append(times["procResult"])
            t0 = time.perf_counter()
            cv2.detailEnhance(bgr)
            peer.append(time.perf_counter() - t0)

    d, r, p = median(decompose), median(render), median(peer)
    print("%d x %d RGB mosaic (%.0f MP), %d threads (OpenCV: %d), %d rounds"
          % (rgb.shape[1], rgb.shape[0], rgb.shape[0] * rgb.shape[1] / 1e6, os.cpu_count(), cv2.getNumThreads(),
             rounds))
    print("  %-40s %8.3f s" % ("Details::decompose", d))
    print("  %-40s %8.3f s" % ("Details::procResult (whole image)", r))
    print("  %-40s %8.3f s" % ("Details::decompose, one thread", median(decompose_one)))
    print("  %-40s %8.3f s" % ("Details::procResult, one thread", median(render_one)))
    print("  %-40s %8.3f s" % ("cv2.detailEnhance (sigma_s 10, sigma_r 0.15)", p))
    print("  procResult %.2fx detailEnhance's time (target below 1: %s); decompose %.2fx (target within 3: %s)"
          % (r / p, "met" if r < p else "NOT met", d / p, "met" if d <= 3 * p else "NOT met"))


if __name__ == "__main__":
    main()
