#!/usr/bin/env python3
"""The four-scale oriented denoise against OpenCV's non-local means.

    python3 bench/zdwl_denoise_compare.py [path/to/bench_zdwl_denoise] [--repeat 3] [--photo astronaut]

Builds a 4000 x 3000 (12 MP) RGB picture mirror-tiled from a photograph
shipped with scikit-image (astronaut by default; mirroring adds no seams),
adds Gaussian noise of sigma 10 in 8-bit units (seed 12345, rounded and
clipped to 8 bits), and in the same run
  - times bench_zdwl_denoise on it: zdwldn4scale_32fRGB_P3IR with 8
    orientations and 4 scales on float planes, thresholds 0.2, 0.6, 1.5, 2.8
    (coarsest scale first, the same for the three planes), slope 1,
    ceilings 1, floor 0 (the program's defaults), on all threads and on one;
  - times cv2.fastNlMeansDenoisingColored(noisy, None, 10, 10, 7, 21) on the
    same 8-bit picture, on all threads and on one (cv2.setNumThreads),
and prints the seconds, the seconds per megapixel, the ratio, and the PSNR
against the clean picture of the noisy input and of both results (8-bit).
Every time is a median over --repeat runs.

Needs numpy and scikit-image (Debian: python3-skimage), and python3-opencv
for the peer; the script starts itself again under /usr/bin/python3 when
the interpreter it was started with lacks them. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import subprocess
import tempfile

import benchsupport
from benchsupport import mirror_tiled, psnr, read_ppm, write_ppm

SHAPE = (3000, 4000)
SIGMA = 10.0
SEED = 12345


def main():
    np, data, cv2 = benchsupport.photographs_and_opencv()

    binary = benchsupport.driver_path("bench_zdwl_denoise", ("--repeat", "--photo"))
    repeat = benchsupport.option("--repeat", 3)
    photo_name = benchsupport.option("--photo", "astronaut", str)

    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    clean = mirror_tiled(getattr(data, photo_name)()[..., :3], *SHAPE)
    rng = np.random.default_rng(SEED)
    noisy = np.clip(np.rint(clean + rng.normal(0.0, SIGMA, clean.shape)), 0, 255).astype(np.uint8)
    megapixels = clean.shape[0] * clean.shape[1] / 1e6
    print("%s mirror-tiled to %dx%d, Gaussian noise sigma %g (seed %d): noisy PSNR %.2f dB" % (
        photo_name, SHAPE[1], SHAPE[0], SIGMA, SEED, psnr(noisy, clean)))

    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "noisy.ppm"), os.path.join(tmp, "ours.ppm")
        write_ppm(src, noisy)
        text = subprocess.run([binary, src, "--out", out, "--repeat", str(repeat)], check=True,
                              capture_output=True, text=True).stdout
        print(text, end="")
        figures = re.search(r"threads (\d+) median ([\d.]+) s.*?threads 1 median ([\d.]+) s", text)
        ours = {"threads": int(figures.group(1)), "all": float(figures.group(2)), "one": float(figures.group(3))}
        ours_psnr = psnr(read_ppm(out, clean.shape), clean)
    print("zdwldn4scale: PSNR %.2f dB; all threads %.3f s/MP, one thread %.3f s/MP" % (
        ours_psnr, ours["all"] / megapixels, ours["one"] / megapixels))

    if cv2 is None:
        print("OpenCV not available: no non-local means")
        return
    all_threads = cv2.getNumThreads()
    bgr = np.ascontiguousarray(noisy[..., ::-1])
    nlm = lambda: cv2.fastNlMeansDenoisingColored(bgr, None, 10, 10, 7, 21)
    theirs = benchsupport.opencv_median_seconds(cv2, nlm, repeat, max(1, repeat // 2))
    result = nlm()[..., ::-1]
    print("OpenCV %s fastNlMeansDenoisingColored(img, None, 10, 10, 7, 21): PSNR %.2f dB; %d threads %.3f s "
          "(%.3f s/MP); 1 thread %.3f s (%.3f s/MP)" % (cv2.__version__, psnr(result, clean), all_threads,
                                                        theirs["all"], theirs["all"] / megapixels, theirs["one"],
                                                        theirs["one"] / megapixels))
    print("zdwldn4scale against non-local means: all cores %.3f s vs %.3f s, %.2f times as fast; "
          "one thread %.3f s vs %.3f s, %.2f times as fast" % (
              ours["all"], theirs["all"], theirs["all"] / ours["all"], ours["one"], theirs["one"],
              theirs["one"] / ours["one"]), flush=True)


if __name__ == "__main__":
    main()
