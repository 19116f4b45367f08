#!/usr/bin/env python3
"""JPEG artefact removal by re-compressed shifted copies, against jpegqs.

    python3 bench/unblot_compare.py [path/to/bench_unblot] [--repeat 3]

For coffee.png and astronaut.png of scikit-image's sample data (Debian:
python3-skimage) in the same run:
  - compresses the photograph through libjpeg-turbo (OpenCV's encoder) at
    quality 30 with chroma halved both ways, and decodes it again;
  - times bench_unblot on the decoded pixels: zq_unBlot with quality 30,
    mode 0x02, grid steps 1 and 2, on all threads and on one;
  - times jpegqs (Debian package jpegqs, when installed) on the same JPEG
    file with its default settings, on all threads and on one (-t 1),
    decoding its output through the same decoder;
and prints the PSNR against the original of the decoded JPEG, of ours and
of jpegqs's result, with the seconds (medians over --repeat runs; jpegqs's
include its start, JPEG reading and writing, which is its whole job).

Needs numpy, scikit-image and python3-opencv; the script starts itself again
under /usr/bin/python3 when the interpreter it was started with lacks them.
Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import benchsupport
from benchsupport import psnr, read_ppm, write_ppm

QUALITY = 30
MODE = 0x02
PHOTOS = ("coffee.png", "astronaut.png")


def imports():
    try:
        import cv2
        import numpy as np
        from skimage import data, io
    except ImportError:
        return None
    return np, cv2, data, io


def chroma_sampling(stream):
    """The sampling factors of the first component in the JPEG's frame header."""
    i = 2
    while i + 4 <= len(stream) and stream[i] == 0xFF:
        marker, size = stream[i + 1], stream[i + 2] << 8 | stream[i + 3]
        if marker in (0xC0, 0xC1, 0xC2):
            factors = stream[i + 11]
            return factors >> 4, factors & 15
        i += 2 + size
    return None


def seconds_of(command, runs):
    times = []
    for _ in range(runs):
        t0 = time.perf_counter()
        subprocess.run(command, check=True, capture_output=True)
        times.append(time.perf_counter() - t0)
    return benchsupport.median(times)


def main():
    found = imports()
    if found is None:
        benchsupport.rerun_under_debian_python()
        sys.exit("numpy, scikit-image and OpenCV are needed (Debian: python3-skimage, python3-opencv)")
    np, cv2, data, io = found
    binary = benchsupport.driver_path("bench_unblot", ("--repeat",))
    repeat = benchsupport.option("--repeat", 3)
    jpegqs = shutil.which("jpegqs")
    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))

    with tempfile.TemporaryDirectory() as tmp:
        for name in PHOTOS:
            original = np.ascontiguousarray(io.imread(os.path.join(data.data_dir, name))[..., :3])
            ok, encoded = cv2.imencode(".jpg", np.ascontiguousarray(original[..., ::-1]),
                                       [cv2.IMWRITE_JPEG_QUALITY, QUALITY])
            assert ok and chroma_sampling(encoded.tobytes()) == (2, 2), "expected 2x2 chroma"
            jpeg = os.path.join(tmp, "photo.jpg")
            encoded.tofile(jpeg)
            decoded = np.ascontiguousarray(cv2.imread(jpeg, cv2.IMREAD_COLOR)[..., ::-1])
            h, w = original.shape[:2]
            print("%s %dx%d, JPEG quality %d, 2x2 chroma, %d bytes: PSNR %.2f dB" % (
                name, w, h, QUALITY, len(encoded), psnr(decoded, original)))
            src = os.path.join(tmp, "decoded.ppm")
            write_ppm(src, decoded)
            for grid in (1, 2):
                out = os.path.join(tmp, "ours.ppm")
                text = subprocess.run([binary, src, "--out", out, "--repeat", str(repeat), "--quality",
                                       str(QUALITY), "--mode", str(MODE), "--grid", str(grid)],
                                      check=True, capture_output=True, text=True).stdout
                figures = re.search(r"N (\d+): threads (\d+) median ([\d.e-]+) s; threads 1 median ([\d.e-]+) s",
                                    text)
                ours = psnr(read_ppm(out, original.shape), original)
                print("  zq_unBlot G %d (N %s): PSNR %.2f dB (%+.2f); %s threads %.3f s, 1 thread %.3f s" % (
                    grid, figures.group(1), ours, ours - psnr(decoded, original), figures.group(2),
                    float(figures.group(3)), float(figures.group(4))), flush=True)
            if not jpegqs:
                print("  jpegqs not installed: no peer")
                continue
            out = os.path.join(tmp, "jpegqs.jpg")
            all_threads = seconds_of([jpegqs, "-i", "0", jpeg, out], repeat)
            one_thread = seconds_of([jpegqs, "-i", "0", "-t", "1", jpeg, out], repeat)
            theirs = np.ascontiguousarray(cv2.imread(out, cv2.IMREAD_COLOR)[..., ::-1])
            print("  jpegqs (defaults): PSNR %.2f dB (%+.2f); all threads %.3f s, 1 thread %.3f s" % (
                psnr(theirs, original), psnr(theirs, original) - psnr(decoded, original), all_threads,
                one_thread), flush=True)


if __name__ == "__main__":
    main()
