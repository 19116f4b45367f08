#!/usr/bin/env python3
"""The noise-level estimator against scikit-image's estimate_sigma.

    python3 bench/noiselevel_compare.py [path/to/bench_noiselevel] [--sigma 5,10,20,30] [--clip]
                                        [--fraction 0.5]

Takes the red, green and blue planes (0..1) of scikit-image's colour
photographs (astronaut, coffee, chelsea, rocket), adds Gaussian noise of
each --sigma in 8-bit units (fixed seed, kept in float: no rounding or
clipping, so the true level is exactly sigma / 255; --clip rounds and
clips the noisy planes to 8 bits as a photograph holds them), and
estimates the level of every plane with CNoiseLevelEst (fraction 0.5, or
--fraction: the share of pixels, by edge strength, that count as flat;
values -1..2, so every flat pixel counts; with --clip 0.02..0.98, leaving
out the values clipping has flattened) and, in the same run, with
skimage.restoration.estimate_sigma (wavelet MAD). Prints, per noise level,
the mean and the worst relative error of each over all planes, the share
of planes within +-10 %, the green plane of the astronaut, and the median
time per plane.

Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

import benchsupport

try:
    import numpy as np
    from skimage import data, restoration
except ImportError:
    benchsupport.rerun_under_debian_python()
    sys.exit("numpy and scikit-image are needed (Debian: python3-skimage)")

PHOTOS = (("astronaut", data.astronaut), ("coffee", data.coffee), ("chelsea", data.chelsea),
          ("rocket", data.rocket))
FRACTION = "0.5"


def write_plane(path, plane):
    with open(path, "wb") as f:
        f.write(np.array(plane.shape[::-1], dtype=np.int32).tobytes())
        f.write(np.ascontiguousarray(plane, dtype=np.float32).tobytes())


def ours(binary, paths, band, fraction):
    out = subprocess.run([binary, fraction] + list(band) + paths, check=True, capture_output=True, text=True).stdout
    levels, times = [], []
    for line in out.splitlines():
        fields = line.split()
        levels.append(float(fields[fields.index("level") + 1]))
        times.append(float(fields[fields.index("seconds") + 1]))
    return levels, times


def summary(name, estimates, truth):
    errors = [(e - truth) / truth for e in estimates]
    within = sum(abs(e) <= 0.10 for e in errors)
    worst = max(errors, key=abs)
    return "  %-34s mean %+6.1f %%  worst %+6.1f %%  within 10 %%: %2d of %d" % (
        name, 100 * statistics.mean(errors), 100 * worst, within, len(errors))


def main():
    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_noiselevel")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    sigmas = [5.0, 10.0, 20.0, 30.0]
    clip = "--clip" in args
    if clip:
        args.remove("--clip")
    fraction = FRACTION
    while len(args) >= 2 and args[0] in ("--sigma", "--fraction"):
        key, value = args.pop(0), args.pop(0)
        if key == "--sigma":
            sigmas = [float(s) for s in value.split(",")]
        else:
            fraction = value
    if args:
        sys.exit(__doc__)
    band = ("0.02", "0.98") if clip else ("-1", "2")
    planes = []
    for name, load in PHOTOS:
        rgb = load().astype(np.float64) / 255.0
        for k, colour in enumerate("RGB"):
            planes.append(("%s %s" % (name, colour), rgb[:, :, k]))
    print("machine: %s" % os.getloadavg().__repr__())
    with tempfile.TemporaryDirectory() as tmp:
        for sigma in sigmas:
            truth = sigma / 255.0
            rng = np.random.default_rng(int(sigma) * 7 + 1)
            paths, theirs, their_times = [], [], []
            for i, (_, plane) in enumerate(planes):
                noisy = plane + rng.normal(0.0, truth, plane.shape)
                if clip:
                    noisy = np.clip(np.rint(noisy * 255.0), 0, 255) / 255.0
                path = os.path.join(tmp, "plane%d.f32" % i)
                write_plane(path, noisy)
                paths.append(path)
                start = time.perf_counter()
                theirs.append(float(restoration.estimate_sigma(noisy.astype(np.float32))))
                their_times.append(time.perf_counter() - start)
            levels, times = ours(binary, paths, band, fraction)
            green = [n for n, _ in planes].index("astronaut G")
            print("sigma %g (true level %.4f), %d planes%s, fraction %s:" % (
                sigma, truth, len(planes), ", 8-bit clipped" if clip else "", fraction))
            print(summary("CNoiseLevelEst", levels, truth))
            print(summary("skimage estimate_sigma", theirs, truth))
            print("  astronaut green: ours %.4f, estimate_sigma %.4f; median time a plane: ours %.4f s, "
                  "estimate_sigma %.4f s" % (levels[green], theirs[green], benchsupport.median(times),
                                             benchsupport.median(their_times)))


if __name__ == "__main__":
    main()
