#!/usr/bin/env python3
"""The Tessora effect on a 12-megapixel photograph, against G'MIC's cartoon.

    python3 bench/tessora_compare.py [path/to/bench_tessora] [--out dir] [--repeat n]

Builds a 4000 x 3000 RGB photograph from the astronaut picture shipped with
scikit-image (mirror-tiled, so no seams are added, as areafilter_compare.py
does), writes it as a binary PPM and runs bench_tessora on it: the full
preset through qvTessoraRGB2 at 8 and 16 bits, seconds and peak memory of
each, the results as PNGs in --out (default: a fresh folder under /tmp), and,
where gmic is installed, `gmic photo cartoon 3,200,20,0.25,1.5,8` on the same
photograph with the ratios. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import subprocess
import sys
import tempfile


def photograph(np, data):
    rgb = data.astronaut()
    row = np.concatenate([rgb, rgb[:, ::-1]], axis=1)
    block = np.concatenate([row, row[::-1, :]], axis=0)
    reps = (3000 // block.shape[0] + 1, 4000 // block.shape[1] + 1, 1)
    return np.ascontiguousarray(np.tile(block, reps)[:3000, :4000])


def main():
    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_tessora")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    out = None
    if "--out" in args:
        i = args.index("--out")
        out = args[i + 1]
        del args[i:i + 2]
    try:
        import numpy as np
        from skimage import data
    except ImportError:
        sys.exit("scikit-image is needed for the photograph (Debian: python3-skimage)")
    out = out or tempfile.mkdtemp(prefix="tessora-bench-")
    os.makedirs(out, exist_ok=True)
    photo = photograph(np, data)
    path = os.path.join(out, "photo.ppm")
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (photo.shape[1], photo.shape[0]))
        f.write(photo.tobytes())
    subprocess.run([binary, path, "--out", out] + args, check=True)


if __name__ == "__main__":
    main()
