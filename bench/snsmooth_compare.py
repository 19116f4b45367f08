#!/usr/bin/env python3
"""The similarity-weighted smoothing against OpenCV's multi-frame non-local
means and its bilateral filter.

    python3 bench/snsmooth_compare.py [path/to/bench_snsmooth] [--repeat 3] [--photo astronaut]

Builds three consecutive 4000 x 3000 (12 MP) RGB frames from one photograph
shipped with scikit-image (mirror-tiled, so no seams are added): the frames
are the tiled picture shifted by 0, 1 and 2 pixels to the left, each with its
own Gaussian noise of sigma 8 in 8-bit units (seeds 101, 102, 103, rounded
and clipped to 8 bits). In the same run it
  - times bench_snsmooth on them: snSmoothFrames_8u on the middle frame
    (count 3, luma/chroma, plain mode, t 24, sigma 1.5, radius 3) and
    snSmoothing_8uFn on the middle frame's green plane (t 24, sigma 1.5), on
    all threads and on one;
  - times cv2.fastNlMeansDenoisingColoredMulti(frames, 1, 3, None, 8, 8, 7,
    21) on the same frames (all threads, one run: on one thread it takes
    many minutes), and cv2.bilateralFilter(green, 7, 24, 1.5) (the same
    radius) on the same plane, on all threads and on one
    (cv2.setNumThreads),
and prints the seconds, the ratios, and the PSNR against the clean middle
frame of the noisy frame and of both multi-frame results. Every other time
is a median over --repeat runs.

Needs numpy and scikit-image (Debian: python3-skimage), and python3-opencv
for the peers; the script starts itself again under /usr/bin/python3 when
the interpreter it was started with lacks them. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import subprocess
import tempfile
import time

import benchsupport
from benchsupport import mirror_tiled, psnr, read_ppm, write_ppm

SHAPE = (3000, 4000)
SIGMA = 8.0
SEEDS = (101, 102, 103)
T, SPATIAL, RADIUS = 24.0, 1.5, 3


def main():
    np, data, cv2 = benchsupport.photographs_and_opencv()

    binary = benchsupport.driver_path("bench_snsmooth", ("--repeat", "--photo"))
    repeat = benchsupport.option("--repeat", 3)
    photo_name = benchsupport.option("--photo", "astronaut", str)

    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    wide = mirror_tiled(getattr(data, photo_name)()[..., :3], SHAPE[0], SHAPE[1] + 2)
    clean = [wide[:, shift:shift + SHAPE[1]] for shift in range(3)]
    frames = []
    for picture, seed in zip(clean, SEEDS):
        rng = np.random.default_rng(seed)
        frames.append(np.clip(np.rint(picture + rng.normal(0.0, SIGMA, picture.shape)), 0, 255).astype(np.uint8))
    reference = clean[1]
    print("%s mirror-tiled to %dx%d, frames shifted by 0, 1, 2 pixels, Gaussian noise sigma %g (seeds %s): "
          "noisy middle frame PSNR %.2f dB" % (photo_name, SHAPE[1], SHAPE[0], SIGMA, SEEDS,
                                               psnr(frames[1], reference)))

    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, "frame%d.ppm" % i) for i in range(3)]
        for path, frame in zip(paths, frames):
            write_ppm(path, frame)
        out = os.path.join(tmp, "ours.ppm")
        text = subprocess.run([binary] + paths + ["--out", out, "--repeat", str(repeat), "--t", str(T),
                                                  "--sigma", str(SPATIAL)],
                              check=True, capture_output=True, text=True).stdout
        print(text, end="")
        pattern = r"%s.*?threads (\d+) median ([\d.]+) s; threads 1 median ([\d.]+) s"
        ours = {}
        for key, name in (("frames", "snSmoothFrames_8u"), ("plane", "snSmoothing_8uFn")):
            m = re.search(pattern % name, text)
            ours[key] = {"all": float(m.group(2)), "one": float(m.group(3))}
        ours_psnr = psnr(read_ppm(out, reference.shape), reference)
    print("snSmoothFrames_8u: PSNR %.2f dB" % ours_psnr)

    if cv2 is None:
        print("OpenCV not available: no non-local means, no bilateral filter")
        return
    bgr = [np.ascontiguousarray(f[..., ::-1]) for f in frames]
    t0 = time.perf_counter()
    result = cv2.fastNlMeansDenoisingColoredMulti(bgr, 1, 3, None, 8, 8, 7, 21)[..., ::-1]
    theirs = {"all": time.perf_counter() - t0, "one": None}
    print("OpenCV %s fastNlMeansDenoisingColoredMulti(frames, 1, 3, None, 8, 8, 7, 21): PSNR %.2f dB; "
          "all threads %.3f s (one run)" % (cv2.__version__, psnr(result, reference), theirs["all"]), flush=True)
    green = np.ascontiguousarray(frames[1][..., 1])
    bilateral = lambda: cv2.bilateralFilter(green, 2 * RADIUS + 1, T, SPATIAL)
    theirs_plane = benchsupport.opencv_median_seconds(cv2, bilateral, repeat, repeat)
    print("OpenCV bilateralFilter(green, %d, %g, %g): all threads %.4f s; 1 thread %.4f s" % (
        2 * RADIUS + 1, T, SPATIAL, theirs_plane["all"], theirs_plane["one"]))

    for label, mine, peer, target in (("snSmoothFrames_8u against multi-frame non-local means", ours["frames"],
                                       theirs, 5.0),
                                      ("snSmoothing_8uFn against the bilateral filter", ours["plane"], theirs_plane,
                                       1.0)):
        ratio = peer["all"] / mine["all"]
        line = "%s: all cores %.4f s vs %.4f s, %.2f times as fast (target %g: %s)" % (
            label, mine["all"], peer["all"], ratio, target, "met" if ratio > target else "not met")
        if peer["one"] is not None:
            line += "; one thread %.4f s vs %.4f s, %.2f times as fast" % (mine["one"], peer["one"],
                                                                          peer["one"] / mine["one"])
        print(line, flush=True)


if __name__ == "__main__":
    main()
