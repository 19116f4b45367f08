#!/usr/bin/env python3
"""Area opening speed on a real photograph, against scikit-image.

    python3 bench/areafilter_compare.py [path/to/bench_areafilter] [--quick]

Builds a 4000 x 3000 8-bit plane from a photograph shipped with scikit-image
(the green channel of its astronaut picture, mirror-tiled so no seams are
added), runs bench_areafilter on it (the whole plane and its 1280 x 1280
tile, lambda 16, 256, 4096; nanoseconds a pixel and peak memory), then times
skimage.morphology.area_opening(plane, area_threshold=lambda, connectivity=1)
on the same planes, checks that both give the same image, and prints the
ratio. Both run single-threaded. --quick times scikit-image on the tile only.

Without scikit-image the C++ benchmark runs on its synthetic plane and no
ratio is printed. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import subprocess
import sys
import tempfile
import time

import benchsupport
from benchsupport import read_pgm, write_pgm

LAMBDAS = (16, 256, 4096)
TILE = 1280


def photograph_plane(data):
    return benchsupport.mirror_tiled(data.astronaut()[..., 1], 3000, 4000)


def run(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    quick = "--quick" in sys.argv
    binary = args[0] if args else os.path.join("build-bench", "bin", "bench_areafilter")
    env = dict(os.environ, OMP_NUM_THREADS="1")
    try:
        import numpy as np
        from skimage import data
        from skimage.morphology import area_opening
    except ImportError:
        print("scikit-image not available: synthetic plane, no comparison")
        print(subprocess.run([binary], check=True, capture_output=True, text=True, env=env).stdout, end="")
        return

    plane = photograph_plane(data)
    tile = np.ascontiguousarray(plane[:TILE, :TILE])
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "plane.pgm")
        write_pgm(path, plane)
        ours_text = subprocess.run([binary, path, "--lambdas", ",".join(map(str, LAMBDAS))], check=True,
                                   capture_output=True, text=True, env=env).stdout
        print(ours_text, end="")
        ours = {}
        for m in re.finditer(r"^(plane|tile) \S+ lambda (\d+): fresh ([\d.]+) ns/pixel", ours_text, re.M):
            ours[(m.group(1), int(m.group(2)))] = float(m.group(3))

        # The same image from both, checked on the tile.
        tile_path, out_path = os.path.join(tmp, "tile.pgm"), os.path.join(tmp, "out.pgm")
        write_pgm(tile_path, tile)
        for lam in LAMBDAS:
            run([binary, tile_path, "--filter", str(lam), out_path])
            same = np.array_equal(read_pgm(out_path), area_opening(tile, area_threshold=lam, connectivity=1))
            print("tile lambda %d: %s" % (lam, "same image as scikit-image" if same else "DIFFERS from scikit-image"))

    cases = [("tile", tile)] if quick else [("plane", plane), ("tile", tile)]
    for name, img in cases:
        for lam in LAMBDAS:
            t0 = time.perf_counter()
            area_opening(img, area_threshold=lam, connectivity=1)
            ns = (time.perf_counter() - t0) * 1e9 / img.size
            ratio = ns / ours[(name, lam)] if (name, lam) in ours else float("nan")
            print("%s lambda %d: scikit-image %.0f ns/pixel, ours %.1f times faster" % (name, lam, ns, ratio),
                  flush=True)


if __name__ == "__main__":
    main()
