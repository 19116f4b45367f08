#!/usr/bin/env python3
"""The bilateral grid against OpenCV's bilateral filter, on noisy photographs.

    python3 bench/bilateral_compare.py [path/to/bench_bilateral] [--repeat n] [--sizes 2,12]

Builds grey planes of 1600 x 1200 (2 MP) and 4000 x 3000 (12 MP) from the
astronaut picture shipped with scikit-image (mirror-tiled, so no seams are
added, as areafilter_compare.py does), scaled to 0..1, and adds Gaussian noise
of sigma 10/255 (fixed seed). On each noisy plane it runs bench_bilateral
(BilateralFilter self-guided over [0, 1], spatial sampling 16, range sampling
0.1, a fresh set-up every run) and, in the same run, cv2.bilateralFilter(plane,
-1, 0.1, 16), both on all cores. It prints the median seconds of each, the
ratio, and the PSNR of the noisy plane and of both results against the clean
plane. Both filters get the same float32 plane.

Needs numpy, scikit-image and OpenCV's Python module (Debian: python3-skimage,
python3-opencv); the script starts itself again under /usr/bin/python3 when
the interpreter it was started with lacks them. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import benchsupport
from benchsupport import median, read_pfm, write_pfm

SIZES = {2: (1200, 1600), 12: (3000, 4000)}
SPATIAL, RANGE = 16, 0.1
NOISE = 10 / 255
SEED = 20240518


def imports():
    try:
        import numpy as np
        from skimage import data
        from skimage.color import rgb2gray
    except ImportError:
        return None
    try:
        import cv2
    except ImportError:
        cv2 = None
    return np, data, rgb2gray, cv2


def clean_plane(np, data, rgb2gray, shape):
    return benchsupport.mirror_tiled(rgb2gray(data.astronaut()).astype(np.float32), shape[0], shape[1])


def psnr(clean, result):
    return benchsupport.psnr(result, clean, peak=1.0)


def main():
    found = imports()
    if found is None or found[3] is None:
        benchsupport.rerun_under_debian_python()
    if found is None:
        sys.exit("numpy and scikit-image are needed for the photograph (Debian: python3-skimage)")
    np, data, rgb2gray, cv2 = found

    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_bilateral")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    repeat = 5
    sizes = [2, 12]
    if "--repeat" in args:
        repeat = int(args[args.index("--repeat") + 1])
    if "--sizes" in args:
        sizes = [int(s) for s in args[args.index("--sizes") + 1].split(",")]

    print("load average: %.2f %.2f %.2f" % os.getloadavg())
    if cv2 is None:
        print("OpenCV not available: the grid alone, no ratio")
    else:
        print("OpenCV %s, %d threads" % (cv2.__version__, cv2.getNumThreads()))
    rng = np.random.default_rng(SEED)
    with tempfile.TemporaryDirectory() as tmp:
        for mp in sizes:
            shape = SIZES[mp]
            clean = clean_plane(np, data, rgb2gray, shape)
            noisy = (clean + rng.normal(0.0, NOISE, clean.shape)).astype(np.float32)
            src, out = os.path.join(tmp, "noisy.pfm"), os.path.join(tmp, "ours.pfm")
            write_pfm(src, noisy)
            text = subprocess.run([binary, src, "--out", out, "--spatial", str(SPATIAL), "--range", str(RANGE),
                                   "--repeat", str(repeat)], check=True, capture_output=True, text=True).stdout
            print(text, end="")
            ours = float(re.search(r"median ([\d.]+) s", text).group(1))
            ours_psnr = psnr(clean, read_pfm(out))
            line = "%d MP %dx%d: noisy PSNR %.2f dB; grid %.3f s, PSNR %.2f dB" % (
                mp, shape[1], shape[0], psnr(clean, noisy), ours, ours_psnr)
            if cv2 is not None:
                runs = repeat if mp <= 2 else max(1, repeat // 2)
                seconds = []
                for _ in range(runs):
                    t0 = time.perf_counter()
                    theirs = cv2.bilateralFilter(noisy, -1, RANGE, SPATIAL)
                    seconds.append(time.perf_counter() - t0)
                cv_time = median(seconds)
                cv_psnr = psnr(clean, theirs)
                line += "; OpenCV %.3f s (%d runs), PSNR %.2f dB; grid %.1f times faster, PSNR %+.2f dB" % (
                    cv_time, runs, cv_psnr, cv_time / ours, ours_psnr - cv_psnr)
            print(line, flush=True)


if __name__ == "__main__":
    main()
