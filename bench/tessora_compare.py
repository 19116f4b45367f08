#!/usr/bin/env python3
"""The Tessora effect on a 12-megapixel photograph, against G'MIC's cartoon.

    python3 bench/tessora_compare.py [path/to/bench_tessora] [--photo astronaut|mosaic] [--out dir]
                                     [--runs n] [--threads n] [--load n] [--no-gmic] [--no-baseline]

Builds a 4000 x 3000 RGB photograph from the pictures shipped with
scikit-image, writes it as a binary PPM and runs bench_tessora on it: the
full preset through qvTessoraRGB2 at 8 and 16 bits and, where gmic is
installed, `gmic photo cartoon 3,200,20,0.25,1.5,8` on the same photograph,
each in a process of its own. It prints, per run, wall seconds, CPU seconds
and peak memory of every rendering, then the medians side by side with the
ratios, and the CPU seconds of a one-thread rendering for comparison.
  --photo      astronaut (default): the astronaut picture mirror-tiled, so no
               seams are added; mosaic: the colour photographs packed in rows
  --threads n  threads for both programs; pin both to cores from outside:
               taskset -c 0,1 python3 bench/tessora_compare.py --threads 2
  --load n     n busy processes beside every timed rendering (one a core of
               the machine makes the "under load" figures)
  --runs n     renderings of each kind, medians printed (default 3)
The results are written as PNGs in --out (default: a fresh folder under
/tmp). Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import subprocess
import sys
import tempfile

import benchsupport

WIDTH, HEIGHT = 4000, 3000


def astronaut(data):
    return benchsupport.mirror_tiled(data.astronaut(), HEIGHT, WIDTH)


def mosaic(np, data):
    """The colour photographs at their own size, packed left to right in rows
    (a row as high as its tallest picture, the background black), cycling
    through them until the frame is full; pictures are cut at the edges."""
    pictures = [getattr(data, name)()[..., :3] for name in
                ("astronaut", "coffee", "chelsea", "rocket", "hubble_deep_field", "retina",
                 "immunohistochemistry")]
    frame = np.zeros((HEIGHT, WIDTH, 3), np.uint8)
    y, i = 0, 0
    while y < HEIGHT:
        x, row_height = 0, 0
        while x < WIDTH:
            picture = pictures[i % len(pictures)]
            i += 1
            h = min(picture.shape[0], HEIGHT - y)
            w = min(picture.shape[1], WIDTH - x)
            frame[y:y + h, x:x + w] = picture[:h, :w]
            x += w
            row_height = max(row_height, h)
        y += row_height
    return frame


def main():
    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_tessora")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    out, photo = None, "astronaut"
    for option in ("--out", "--photo"):
        if option in args:
            i = args.index(option)
            value = args[i + 1]
            del args[i:i + 2]
            if option == "--out":
                out = value
            else:
                photo = value
    if photo not in ("astronaut", "mosaic"):
        sys.exit("--photo takes astronaut or mosaic")
    try:
        import numpy as np
        from skimage import data
    except ImportError:
        benchsupport.rerun_under_debian_python()
        sys.exit("scikit-image is needed for the photograph (Debian: python3-skimage)")
    out = out or tempfile.mkdtemp(prefix="tessora-bench-")
    os.makedirs(out, exist_ok=True)
    picture = astronaut(data) if photo == "astronaut" else mosaic(np, data)
    path = os.path.join(out, photo + ".ppm")
    benchsupport.write_ppm(path, picture)
    print("photograph: %s" % photo, flush=True)
    subprocess.run([binary, path, "--out", out] + args, check=True)


if __name__ == "__main__":
    main()
