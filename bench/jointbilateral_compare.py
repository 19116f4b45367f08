#!/usr/bin/env python3
"""The direct joint bilateral filter of 8-bit planes against OpenCV's joint
bilateral filter, side by side in one run.

    python3 bench/jointbilateral_compare.py [path/to/bench_jointbilateral] [--rounds N]
        [--range R] [--spatial S] [--sweep]

A 4000 x 3000 (12 MP) mosaic of 300 x 400 crops of scikit-image's colour
photographs gets Gaussian noise of sigma 10 (8-bit units, fixed seed,
rounded and clipped to 0..255). bench_jointbilateral filters its three
planes with CBLFRGB, radius 3, each plane guided by all three, range sigma
R (default 60) and spatial sigma S (default 3), centre weight 1; in the same
rounds cv2.ximgproc.jointBilateralFilter(img, img, 7, R, S) filters the same
image (a window of diameter 7, the same two sigmas). The rounds alternate
the two; the script prints the medians of elapsed and processor time (all
threads of the process) of each, the medians of the rounds' ratios, and the
PSNR of the noisy image and of both results against the clean mosaic. With
--sweep it also prints both PSNRs over a few range sigmas (one run each,
untimed), since the two filters shape their range weights differently
(ours exp(-3 (D / R)^2), OpenCV's exp(-D^2 / (2 R^2)), D the summed absolute
difference of the three channels).

Targets: no slower than OpenCV, PSNR within 0.3 dB of it or better.

Needs Debian's python3-opencv and python3-skimage; re-runs itself under
/usr/bin/python3 when the interpreter on PATH lacks them. Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import subprocess
import sys
import tempfile
import time

import benchsupport
from benchsupport import median, option, psnr

try:
    import cv2
    import numpy as np
    import skimage  # noqa: F401 -- the mosaic's
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise

NOISE, SEED = 10.0, 20240611
RADIUS, DIAMETER = 3, 7


def ours(binary, src, out, sigma_r, sigma_s):
    text = subprocess.run([binary, src, out, "--range", str(sigma_r), "--spatial", str(sigma_s),
                           "--radius", str(RADIUS)], check=True, capture_output=True, text=True).stdout
    run = next(line.split() for line in text.splitlines() if line.startswith("run "))
    threads = next(line.split()[1] for line in text.splitlines() if line.startswith("threads "))
    return float(run[1]), float(run[2]), threads


def theirs(noisy, sigma_r, sigma_s):
    t0, c0 = time.perf_counter(), time.process_time()
    result = cv2.ximgproc.jointBilateralFilter(noisy, noisy, DIAMETER, sigma_r, sigma_s)
    return time.perf_counter() - t0, time.process_time() - c0, result


def main():
    binary = benchsupport.driver_path("bench_jointbilateral", ("--rounds", "--range", "--spatial"))
    rounds = option("--rounds", 7, int)
    sigma_r, sigma_s = option("--range", 60.0, float), option("--spatial", 3.0, float)

    clean = benchsupport.mosaic(19, 10, 10)
    noise = np.random.default_rng(SEED).normal(0.0, NOISE, clean.shape)
    noisy = np.clip(np.rint(clean + noise), 0, 255).astype(np.uint8)
    load = os.getloadavg()
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "noisy.ppm"), os.path.join(tmp, "ours.ppm")
        benchsupport.write_ppm(src, noisy)
        wall = {"ours": [], "theirs": []}
        cpu = {"ours": [], "theirs": []}
        ratio_wall, ratio_cpu = [], []
        threads = "?"
        for _ in range(rounds):
            w, c, threads = ours(binary, src, out, sigma_r, sigma_s)
            wall["ours"].append(w)
            cpu["ours"].append(c)
            w2, c2, cv_result = theirs(noisy, sigma_r, sigma_s)
            wall["theirs"].append(w2)
            cpu["theirs"].append(c2)
            ratio_wall.append(w2 / w)
            ratio_cpu.append(c2 / c)
        ours_result = benchsupport.read_ppm(out, clean.shape)

        print("%d x %d RGB mosaic, noise sigma %g; radius %d (OpenCV diameter %d), range sigma %g, spatial sigma %g"
              % (clean.shape[1], clean.shape[0], NOISE, RADIUS, DIAMETER, sigma_r, sigma_s))
        print("load average before: %.2f %.2f %.2f; %d rounds; our threads %s, OpenCV %s threads %d"
              % (load + (rounds, threads, cv2.__version__, cv2.getNumThreads())))
        print("  %-42s %9s %10s %9s" % ("", "elapsed", "processor", "PSNR"))
        print("  %-42s %9s %10s %7.2f dB" % ("noisy input", "", "", psnr(noisy, clean)))
        print("  %-42s %7.3f s %8.3f s %7.2f dB" % ("CBLFRGB (3 planes, 3 guides)", median(wall["ours"]),
                                                 median(cpu["ours"]), psnr(ours_result, clean)))
        print("  %-42s %7.3f s %8.3f s %7.2f dB" % ("cv2.ximgproc.jointBilateralFilter", median(wall["theirs"]),
                                                 median(cpu["theirs"]), psnr(cv_result, clean)))
        gap = psnr(ours_result, clean) - psnr(cv_result, clean)
        print("  OpenCV time / ours (median of the rounds): %.2fx elapsed, %.2fx processor; speed target %s"
              % (median(ratio_wall), median(ratio_cpu), "met" if median(ratio_wall) >= 1.0 else "NOT met"))
        print("  PSNR ours - OpenCV: %+.2f dB; quality target (within 0.3 dB or better) %s"
              % (gap, "met" if gap >= -0.3 else "NOT met"))

        if "--sweep" in sys.argv:
            print("PSNR over range sigmas (spatial sigma %g):" % sigma_s)
            for r in (30, 40, 60, 80, 100):
                ours(binary, src, out, r, sigma_s)
                a = psnr(benchsupport.read_ppm(out, clean.shape), clean)
                b = psnr(cv2.ximgproc.jointBilateralFilter(noisy, noisy, DIAMETER, r, sigma_s), clean)
                print("  range sigma %5g: ours %6.2f dB, OpenCV %6.2f dB (%+.2f)" % (r, a, b, a - b))


if __name__ == "__main__":
    main()
