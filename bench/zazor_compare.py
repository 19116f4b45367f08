#!/usr/bin/env python3
"""The frame library's medians, Gaussian blurs and sharpener on a
photograph, against OpenCV and ImageMagick in the same run.

    python3 bench/zazor_compare.py [path/to/bench_zazor] [--repeat N]

Builds a 4000 x 3000 8-bit plane from a photograph shipped with scikit-image
(the green channel of its astronaut picture, mirror-tiled so no seams are
added) and times, with all cores and then with one thread:

  medianFilter_8u_C1 types 1, 2, 3   against cv2.medianBlur 3, 3, 5
  guass9Filter sigma 2               against cv2.GaussianBlur sigma 2 (8 bits)
  guassFilter float, three planes    against cv2.GaussianBlur sigma 2 (float,
                                     three channels)
  sharpen_8u_C1 amount 2 (3x3, 5x5)  against convert-im6.q16 -unsharp 0x1+1+0

Every time is the median of several runs; the ratio is the peer's time over
ours (above 1: ours is faster). ImageMagick is timed by its own -bench
option (the image read once, the operation repeated), which reports one
figure per thread count. The 3x3 and 5x5 medians are checked against
OpenCV's inside the frame the filters leave.

Needs numpy and scikit-image and, for the peers, OpenCV (python3-opencv)
and ImageMagick (imagemagick-6.q16); a peer that is missing is skipped.
Debian's /usr/bin/python3 has them. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

import benchsupport
from benchsupport import median_seconds, read_pgm, write_pgm

try:
    import numpy as np
    from skimage import data
except ImportError:
    benchsupport.rerun_under_debian_python()
    sys.exit("numpy and scikit-image are needed for the photograph (Debian: python3-skimage)")

try:
    import cv2
except ImportError:
    cv2 = None

MAGICK = shutil.which("convert-im6.q16")


def photograph_plane():
    return benchsupport.mirror_tiled(data.astronaut()[..., 1], 3000, 4000)


def median_ms(fn, repeat):
    return median_seconds(fn, repeat) * 1e3


def ours(binary, pgm, threads, repeat, write_dir=None):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    cmd = [binary, pgm, "--repeat", str(repeat)]
    if write_dir:
        cmd += ["--write", write_dir]
    text = subprocess.run(cmd, check=True, capture_output=True, text=True, env=env).stdout
    return {m.group(1): float(m.group(2)) for m in re.finditer(r"^(.+): ([\d.]+) ms$", text, re.M)}


def opencv(plane, threads, repeat):
    if cv2 is None:
        return {}
    cv2.setNumThreads(threads if threads else -1)
    three = np.ascontiguousarray(np.repeat((plane / 255.0).astype(np.float32)[..., None], 3, axis=2))
    return {
        "median 3": median_ms(lambda: cv2.medianBlur(plane, 3), repeat),
        "median 5": median_ms(lambda: cv2.medianBlur(plane, 5), repeat),
        "gauss 8u": median_ms(lambda: cv2.GaussianBlur(plane, (0, 0), 2), repeat),
        "gauss 32f": median_ms(lambda: cv2.GaussianBlur(three, (0, 0), 2), repeat),
    }


def magick(pgm, threads, repeat):
    """ms of one -unsharp 0x1+1+0 at the given thread count (all when 0)."""
    if not MAGICK:
        return None
    limit = str(threads) if threads else str(os.cpu_count())
    cmd = [MAGICK, "-limit", "thread", limit, "-limit", "memory", "2GiB", "-limit", "map", "4GiB", pgm,
           "-bench", str(repeat), "-unsharp", "0x1+1+0", "null:"]
    run = subprocess.run(cmd, check=True, capture_output=True, text=True)
    text = run.stdout + run.stderr
    figures = {int(m.group(1)): float(m.group(2)) for m in re.finditer(r"Performance\[(\d+)\]: \d+i ([\d.]+)ips", text)}
    if not figures:
        return None
    best_threads = max(figures)
    return 1e3 / figures[best_threads]


def report(title, rows):
    print(title)
    for name, mine, peer_name, peer in rows:
        if peer is None or mine is None:
            print("  %-40s ours %8.2f ms   %s: not available" % (name, mine or float("nan"), peer_name))
            continue
        print("  %-40s ours %8.2f ms   %-34s %8.2f ms   ratio %5.2f" % (name, mine, peer_name, peer, peer / mine))


def main():
    repeat = benchsupport.option("--repeat", 7)
    binary = benchsupport.driver_path("bench_zazor", ("--repeat",))
    plane = photograph_plane()
    print("load before:", open("/proc/loadavg").read().split()[:3], "cores:", os.cpu_count())
    with tempfile.TemporaryDirectory() as tmp:
        pgm = os.path.join(tmp, "plane.pgm")
        write_pgm(pgm, plane)
        results = {}
        for threads in (0, 1):
            mine = ours(binary, pgm, threads, repeat, tmp if threads == 0 else None)
            peers = opencv(plane, threads, repeat)
            im = magick(pgm, threads, max(3, repeat // 2))
            results[threads] = (mine, peers, im)
            title = "all cores" if threads == 0 else "one thread"
            sharpen_peer = "convert-im6.q16 -unsharp 0x1+1+0"
            report(title, [
                ("medianFilter_8u_C1 type 1 (3x3 cross)", mine.get("median type 1"), "cv2.medianBlur 3",
                 peers.get("median 3")),
                ("medianFilter_8u_C1 type 2 (3x3)", mine.get("median type 2"), "cv2.medianBlur 3",
                 peers.get("median 3")),
                ("medianFilter_8u_C1 type 3 (5x5)", mine.get("median type 3"), "cv2.medianBlur 5",
                 peers.get("median 5")),
                ("guass9Filter 8u sigma 2", mine.get("guass9Filter 8u sigma 2"), "cv2.GaussianBlur 8u sigma 2",
                 peers.get("gauss 8u")),
                ("guassFilter 32f x3 sigma 2", mine.get("guassFilter 32f three planes sigma 2"),
                 "cv2.GaussianBlur 32f x3 sigma 2", peers.get("gauss 32f")),
                ("sharpen_8u_C1 3x3 amount 2", mine.get("sharpen_8u_C1 3x3 amount 2"), sharpen_peer, im),
                ("sharpen_8u_C1 5x5 amount 2", mine.get("sharpen_8u_C1 5x5 amount 2"), sharpen_peer, im),
            ])
            sys.stdout.flush()
        if cv2 is not None:
            for ours_file, k in (("type2.pgm", 3), ("type3.pgm", 5)):
                r = k // 2
                same = np.array_equal(read_pgm(os.path.join(tmp, ours_file))[r:-r, r:-r],
                                      cv2.medianBlur(plane, k)[r:-r, r:-r])
                print("median %dx%d: %s inside the frame" % (k, k, "same as OpenCV" if same else "DIFFERS from OpenCV"))
    print("load after:", open("/proc/loadavg").read().split()[:3])
    mine, peers, im = results[0]
    if peers:
        met = all(mine["median type %d" % t] < peers["median 3" if t < 3 else "median 5"] for t in (1, 2, 3)) and \
            mine["guass9Filter 8u sigma 2"] < peers["gauss 8u"]
        print("targets, all cores: medians and guass9Filter faster than OpenCV:", "met" if met else "NOT met")
    if im:
        print("targets, all cores: sharpen_8u_C1 at least 5x faster than ImageMagick:",
              "met" if im / mine["sharpen_8u_C1 3x3 amount 2"] >= 5 else "NOT met")


if __name__ == "__main__":
    main()
