#!/usr/bin/env python3
"""The engine's denoisers against the denoisers a user would pick instead.

    python3 bench/denoise_compare.py [path/to/bench_denoise] [--sigma 20] [--repeat 3] [--out dir]
    python3 bench/denoise_compare.py --sigma 10,20      # one table per noise level

Builds a 1600 x 1200 mosaic of the colour photographs shipped with
scikit-image (each scaled to 400 rows, laid side by side, three rows),
adds Gaussian noise of --sigma in 8-bit units (fixed seed, rounded and
clipped to 8 bits), and denoises it with every method of bench_denoise and,
in the same run, with every peer that is installed:
    OpenCV     cv2.fastNlMeansDenoisingColored(h=15, hColor=15)
    scikit-image restoration.denoise_wavelet (BayesShrink, YCbCr, soft)
    G'MIC      gmic noisy.png denoise 15,5 (the whole command, with its file I/O)
Each is timed `repeat` times (median); PSNR against the clean mosaic is
measured on the 8-bit results, and every time is also given as a multiple
of OpenCV's in the same run. Several noise levels (--sigma 10,20) run one
after the other, each with its own table. The images are written to --out
(default: a fresh folder under /tmp), one sub-folder per noise level.

A new engine denoiser needs a method in bench/denoise_bench.cpp; a new peer
one entry in PEERS below. Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    import cv2
    from skimage import data, restoration
except ImportError:
    # Debian's interpreter has numpy, OpenCV and scikit-image.
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("numpy, OpenCV and scikit-image are needed (Debian: python3-opencv python3-skimage)")

WIDTH, HEIGHT, ROW = 1600, 1200, 400
PHOTOS = (data.astronaut, data.coffee, data.chelsea, lambda: data.stereo_motorcycle()[0], data.rocket,
          data.immunohistochemistry)


def mosaic():
    rows, photos = [], [load() for load in PHOTOS]
    k = 0
    for _ in range(HEIGHT // ROW):
        row = []
        while sum(p.shape[1] for p in row) < WIDTH:
            p = photos[k % len(photos)][..., :3]
            k += 1
            w = round(p.shape[1] * ROW / p.shape[0])
            row.append(cv2.resize(p, (w, ROW), interpolation=cv2.INTER_AREA))
        rows.append(np.concatenate(row, axis=1)[:, :WIDTH])
    return np.ascontiguousarray(np.concatenate(rows, axis=0))


def psnr(a, b):
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def opencv(noisy, tmp):
    return cv2.fastNlMeansDenoisingColored(noisy, None, h=15, hColor=15)


def wavelet(noisy, tmp):
    kw = dict(method="BayesShrink", mode="soft", convert2ycbcr=True, rescale_sigma=True)
    try:
        out = restoration.denoise_wavelet(noisy / 255.0, channel_axis=-1, **kw)
    except TypeError:  # scikit-image before 0.19
        out = restoration.denoise_wavelet(noisy / 255.0, multichannel=True, **kw)
    return np.clip(np.round(out * 255), 0, 255).astype(np.uint8)


def gmic(noisy, tmp):
    src, dst = os.path.join(tmp, "gmic-in.png"), os.path.join(tmp, "gmic-out.png")
    cv2.imwrite(src, noisy[..., ::-1])
    subprocess.run(["gmic", "-v", "-", src, "denoise", "15,5", "cut", "0,255", "o", dst], check=True,
                   capture_output=True)
    return cv2.imread(dst)[..., ::-1]


# (label, function(noisy RGB uint8, scratch folder) -> RGB uint8, available)
PEERS = [
    ("OpenCV fastNlMeansDenoisingColored h=hColor=15", opencv, True),
    ("scikit-image denoise_wavelet BayesShrink", wavelet, True),
    ("G'MIC denoise 15,5", gmic, shutil.which("gmic") is not None),
]


def time_peer(fn, noisy, tmp, repeat):
    runs, out = [], None
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn(noisy, tmp)
        runs.append(time.perf_counter() - t0)
    return statistics.median(runs), out


def main():
    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_denoise")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    opts = {"--sigma": "20", "--repeat": "3", "--out": None}
    while args:
        key = args.pop(0)
        if key not in opts or not args:
            sys.exit(__doc__)
        opts[key] = args.pop(0)
    sigmas, repeat = [float(s) for s in opts["--sigma"].split(",")], int(opts["--repeat"])
    root = opts["--out"] or tempfile.mkdtemp(prefix="denoise-bench-")
    clean = mosaic()
    for sigma in sigmas:
        out = root if len(sigmas) == 1 else os.path.join(root, "sigma-%g" % sigma)
        os.makedirs(out, exist_ok=True)
        run_level(binary, clean, sigma, repeat, out)


def run_level(binary, clean, sigma, repeat, out):
    rng = np.random.default_rng(20)
    noisy = np.clip(np.round(clean + rng.normal(0.0, sigma, clean.shape)), 0, 255).astype(np.uint8)
    clean_path, noisy_path = os.path.join(out, "clean.png"), os.path.join(out, "noisy.png")
    cv2.imwrite(clean_path, clean[..., ::-1])
    cv2.imwrite(noisy_path, noisy[..., ::-1])
    print("mosaic %d x %d, Gaussian noise sigma %g: noisy %.2f dB; %s" %
          (WIDTH, HEIGHT, sigma, psnr(noisy, clean), os.getloadavg()))

    results = []
    methods = subprocess.run([binary, "--list"], check=True, capture_output=True, text=True).stdout.splitlines()
    for line in methods:
        name, description = line.split("\t", 1)
        dst = os.path.join(out, "ours-%s.png" % name)
        text = subprocess.run([binary, name, noisy_path, dst, "--sigma", str(sigma), "--repeat", str(repeat)],
                              check=True, capture_output=True, text=True).stdout
        print(text.strip())
        median = float(re.search(r"median ([\d.]+) s", text).group(1))
        results.append(("ours: " + description, median, psnr(cv2.imread(dst)[..., ::-1], clean)))

    with tempfile.TemporaryDirectory() as tmp:
        for label, fn, available in PEERS:
            if not available:
                print("%s: not installed" % label)
                continue
            median, result = time_peer(fn, noisy, tmp, repeat)
            cv2.imwrite(os.path.join(out, "peer-%s.png" % re.sub(r"\W+", "_", label)), result[..., ::-1])
            results.append((label, median, psnr(result, clean)))

    opencv_seconds = next((t for label, t, _ in results if label.startswith("OpenCV")), None)
    print("\n%-102s %8s %10s %8s" % ("denoiser, sigma %g" % sigma, "seconds", "x OpenCV", "PSNR dB"))
    for label, seconds, quality in results:
        ratio = "%10.2f" % (seconds / opencv_seconds) if opencv_seconds else "%10s" % "-"
        print("%-102s %8.2f %s %8.2f" % (label, seconds, ratio, quality))
    print("images in", out, "\n")


if __name__ == "__main__":
    main()
