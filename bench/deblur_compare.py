#!/usr/bin/env python3
"""Lucy-Richardson deblurring against scikit-image and G'MIC, side by side in
one run.

    python3 bench/deblur_compare.py [path/to/bench_deblur] [--rounds N]

A 1600 x 1200 grey plane (2 MP), a mosaic of 400 x 300 crops of
scikit-image's photographs, is blurred with the Gaussian point-spread
function CDeblurLR builds for sigma 1.2 (7 x 7, edges replicated), given
Gaussian noise of sigma 2/255 (fixed seed) and clipped to [0, 1]. Then it is
deblurred with 15 iterations by
  - CDeblurLR (Setup(15, 1.2, -1), all threads), through bench_deblur;
  - skimage.restoration.richardson_lucy with the same kernel and iterations;
  - gmic deblur_richardsonlucy 1.2,15 where G'MIC is installed (its own
    Gaussian; timed as the difference between a run with the command and
    one that only reads and writes the plane).
Prints the median seconds over the rounds (elapsed; processor time as well
for CDeblurLR and scikit-image; CDeblurLR also on one thread), the ratio of
the medians, and the PSNR
against the sharp plane over the pixels at least 16 from the border, with
the blurred input's for reference. Target: CDeblurLR at least 10x faster
than scikit-image with a PSNR within 0.2 dB of it.

Needs Debian's python3-skimage and python3-scipy; re-runs itself under
/usr/bin/python3 when the interpreter on PATH lacks them. Build the driver
with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

import benchsupport
from benchsupport import median

try:
    import numpy as np
    from scipy import ndimage
    from skimage import restoration
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise

WIDTH, HEIGHT, CELL_W, CELL_H = 1600, 1200, 400, 300
SIGMA, ITERATIONS, NOISE, BORDER = 1.2, 15, 2.0 / 255.0, 16


def mosaic():
    # The colour mosaic's crops as grey, each crop scaled to [0, 1] and
    # weighted 0.299 R + 0.587 G + 0.114 B in single precision.
    photos = benchsupport.colour_photographs(
        tuple(name for name in benchsupport.MOSAIC_PHOTOGRAPHS if name != "retina"))
    rgb = benchsupport.mosaic(11, HEIGHT // CELL_H, WIDTH // CELL_W, CELL_H, CELL_W, photos)
    rgb = rgb.astype(np.float32) / 255.0
    return 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]


def kernel():
    # CDeblurLR's kernel for sigma 1.2: 7 taps of exp(-d^2 / (2 sigma^2)) in
    # single precision, their outer product divided by its sum.
    d = np.arange(7, dtype=np.float32) - 3
    g = np.exp(-(d * d) / np.float32(2 * SIGMA * SIGMA)).astype(np.float32)
    k = np.outer(g, g).astype(np.float32)
    return k / k.sum(dtype=np.float32)


def psnr(plane, sharp):
    inner = (slice(BORDER, -BORDER), slice(BORDER, -BORDER))
    return benchsupport.psnr(plane[inner], sharp[inner], peak=1.0)


def ours(binary, noisy, tmp, repeat, **settings):
    src, dst = os.path.join(tmp, "noisy.f32"), os.path.join(tmp, "ours.f32")
    np.ascontiguousarray(noisy, dtype="<f4").tofile(src)
    env = dict(os.environ, **settings) if settings else None
    times = benchsupport.run_driver(binary, [src, str(WIDTH), str(HEIGHT), str(SIGMA), str(ITERATIONS), str(repeat),
                                             dst], env)
    return times["deblur"], times["deblur_processor"], np.fromfile(dst, "<f4").reshape(HEIGHT, WIDTH)


def gmic_run(gmic, noisy, tmp):
    src, dst = os.path.join(tmp, "noisy.pfm"), os.path.join(tmp, "gmic.pfm")
    benchsupport.write_pfm(src, noisy)
    quiet = ["-v", "-1"]
    t0 = time.perf_counter()
    subprocess.run([gmic] + quiet + [src, "-o", dst], check=True, capture_output=True)
    io_only = time.perf_counter() - t0
    t0 = time.perf_counter()
    subprocess.run([gmic] + quiet + [src, "deblur_richardsonlucy", "%g,%d" % (SIGMA, ITERATIONS), "-o", dst],
                   check=True, capture_output=True)
    return time.perf_counter() - t0 - io_only, benchsupport.read_pfm(dst)


def main():
    rounds = benchsupport.option("--rounds", 5)
    binary = benchsupport.driver_path("bench_deblur", ("--rounds",))
    if not os.path.exists(binary):
        sys.exit("%s not found: build it with -DTESSORA_BENCH=ON" % binary)
    gmic = shutil.which("gmic")

    sharp = mosaic()
    psf = kernel()
    blurred = ndimage.convolve(sharp, psf, mode="nearest")
    rng = np.random.default_rng(5)
    noisy = np.clip(blurred + rng.normal(0.0, NOISE, blurred.shape), 0.0, 1.0).astype(np.float32)

    results = {"ours": [], "ours_cpu": [], "ours_one": [], "skimage": [], "skimage_cpu": [], "gmic": []}
    with tempfile.TemporaryDirectory() as tmp:
        # Rounds side by side: ours (median of 3 runs in the driver), then
        # each peer once; medians over the rounds.
        for _ in range(rounds):
            wall, cpu, ours_img = ours(binary, noisy, tmp, 3)
            results["ours"].append(wall)
            results["ours_cpu"].append(cpu)
            results["ours_one"].append(ours(binary, noisy, tmp, 3, OMP_NUM_THREADS="1")[0])
            t0, c0 = time.perf_counter(), time.process_time()
            sk_img = restoration.richardson_lucy(noisy, psf, num_iter=ITERATIONS)
            results["skimage_cpu"].append(time.process_time() - c0)
            results["skimage"].append(time.perf_counter() - t0)
            if gmic:
                seconds, gmic_img = gmic_run(gmic, noisy, tmp)
                results["gmic"].append(seconds)

    print("%d x %d grey mosaic, Gaussian blur sigma %.1f, noise sigma 2/255, %d iterations, %d threads, %d rounds"
          % (WIDTH, HEIGHT, SIGMA, ITERATIONS, os.cpu_count(), rounds))
    print("  %-44s %10s %10s %8s" % ("", "elapsed", "processor", "PSNR"))
    print("  %-44s %10s %10s %6.2f dB" % ("blurred and noisy input", "", "", psnr(noisy, sharp)))
    print("  %-44s %8.4f s %8.4f s %6.2f dB"
          % ("CDeblurLR", median(results["ours"]), median(results["ours_cpu"]), psnr(ours_img, sharp)))
    print("  %-44s %8.4f s" % ("CDeblurLR, one thread", median(results["ours_one"])))
    print("  %-44s %8.4f s %8.4f s %6.2f dB"
          % ("skimage.restoration.richardson_lucy", median(results["skimage"]), median(results["skimage_cpu"]),
             psnr(sk_img, sharp)))
    if gmic:
        print("  %-44s %8.4f s %10s %6.2f dB" % ("gmic deblur_richardsonlucy (less file I/O)", median(results["gmic"]),
                                                 "", psnr(gmic_img, sharp)))
    else:
        print("  gmic not installed: skipped")
    ratio = median(results["skimage"]) / median(results["ours"])
    gap = psnr(ours_img, sharp) - psnr(sk_img, sharp)
    sk = median(results["skimage"])
    print("  speed-up over scikit-image %.1fx, on one thread %.1fx (target 10x: %s);"
          " PSNR %+.2f dB against it (target within 0.2 dB: %s)"
          % (ratio, sk / median(results["ours_one"]),
             "met" if ratio >= 10 else "NOT met", gap,
             "met" if gap >= -0.2 else "NOT met"))


if __name__ == "__main__":
    main()
