#!/usr/bin/env python3
"""The engine's denoisers against the denoisers a user would pick instead.

    python3 bench/denoise_compare.py [path/to/bench_denoise] [--sigma 20] [--repeat 3] [--out dir]
    python3 bench/denoise_compare.py --sigma 10,20      # one table per noise level
    python3 bench/denoise_compare.py --plane [--sigma 10,20] [--repeat 7]   # single-plane wavelet shrinkage
    python3 bench/denoise_compare.py --methods dct3d-s0,dct3d-s1,dct3d-s2   # only these of ours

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

--methods runs only the named methods of bench_denoise (the peers all run).

After the tables, the targets of the luminance/chroma wavelet driver
(nlwt-wavelet: ahead of every peer in PSNR, within twice OpenCV's time) are
checked and printed as met or not. The 3-D DCT denoiser (dct3d-s0, -s1,
-s2: CDenoise3DCT::run on the 16-bit Y, U, V planes at table strengths 0, 1
and 2, luminance smoothing off) is also run on 1 and on 8 threads and
reported in seconds per megapixel; its target is a PSNR above G'MIC's in
less than OpenCV's time on 8 threads.

--plane compares single-plane wavelet shrinkage instead:
CDTDWT2dDenoise::denoise (6 levels, bench_wavelet_denoise) on the
luminance (0..1) of a 1600 x 1200 photograph (scikit-image's astronaut,
mirror-tiled so no seams are added) with Gaussian noise of each --sigma
(default 10 and 20), thresholds from the known sigma (low 2 sigma, high 5
sigma), beside skimage.restoration.denoise_wavelet (BayesShrink, soft,
given the same sigma) and G'MIC's denoise_haar (its default threshold 1.4,
where gmic is installed) on the same plane in the same run. It prints PSNR
against the clean plane and the median time of --repeat runs (default 7);
ours is timed inside the process (set-up apart) on all threads and on one
thread, scikit-image likewise, G'MIC by its own tic/toc.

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
    plane = "--plane" in args
    if plane:
        args.remove("--plane")
    opts = {"--sigma": None, "--repeat": None, "--out": None, "--methods": None}
    while args:
        key = args.pop(0)
        if key not in opts or not args:
            sys.exit(__doc__)
        opts[key] = args.pop(0)
    if plane:
        sigmas = [float(s) for s in (opts["--sigma"] or "10,20").split(",")]
        plane_section(os.path.dirname(binary), sigmas, int(opts["--repeat"] or 7))
        return
    sigmas, repeat = [float(s) for s in (opts["--sigma"] or "20").split(",")], int(opts["--repeat"] or 3)
    root = opts["--out"] or tempfile.mkdtemp(prefix="denoise-bench-")
    clean = mosaic()
    print(os.popen("uptime").read().strip())
    verdicts = []
    for sigma in sigmas:
        out = root if len(sigmas) == 1 else os.path.join(root, "sigma-%g" % sigma)
        os.makedirs(out, exist_ok=True)
        verdicts += run_level(binary, clean, sigma, repeat, out, opts["--methods"])
    for line in verdicts:
        print(line)


def ours_env(**extra):
    """The environment of our driver: the caller's, with `extra` set."""
    return dict(os.environ, **extra)


def run_level(binary, clean, sigma, repeat, out, only=None):
    rng = np.random.default_rng(20)
    noisy = np.clip(np.round(clean + rng.normal(0.0, sigma, clean.shape)), 0, 255).astype(np.uint8)
    clean_path, noisy_path = os.path.join(out, "clean.png"), os.path.join(out, "noisy.png")
    cv2.imwrite(clean_path, clean[..., ::-1])
    cv2.imwrite(noisy_path, noisy[..., ::-1])
    print("mosaic %d x %d, Gaussian noise sigma %g: noisy %.2f dB; %s" %
          (WIDTH, HEIGHT, sigma, psnr(noisy, clean), os.getloadavg()))

    results = []
    methods = subprocess.run([binary, "--list"], check=True, capture_output=True, text=True).stdout.splitlines()
    methods = [line.split("\t", 1) for line in methods]
    if only:
        methods = [m for m in methods if m[0] in only.split(",")]
    for name, description in methods:
        dst = os.path.join(out, "ours-%s.png" % name)
        text = subprocess.run([binary, name, noisy_path, dst, "--sigma", str(sigma), "--repeat", str(repeat)],
                              check=True, capture_output=True, text=True, env=ours_env()).stdout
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
    print("\n%-112s %8s %10s %8s" % ("denoiser, sigma %g" % sigma, "seconds", "x OpenCV", "PSNR dB"))
    for label, seconds, quality in results:
        ratio = "%10.2f" % (seconds / opencv_seconds) if opencv_seconds else "%10s" % "-"
        print("%-112s %8.2f %s %8.2f" % (label, seconds, ratio, quality))
    print("images in", out, "\n")
    dct3d = dct3d_threads(binary, [m[0] for m in methods if m[0].startswith("dct3d")], noisy_path, out, sigma,
                          repeat, clean)
    return wavelet_driver_targets(results, sigma, opencv_seconds) + dct3d_targets(dct3d, results, sigma,
                                                                                    opencv_seconds)


def dct3d_threads(binary, names, noisy_path, out, sigma, repeat, clean):
    """Each 3-D DCT method on 1 and 8 threads: {name: (PSNR, {threads: seconds})}."""
    figures = {}
    megapixels = WIDTH * HEIGHT / 1e6
    for name in names:
        dst = os.path.join(out, "ours-%s-threads.png" % name)
        seconds = {}
        for threads in (1, 8):
            text = subprocess.run([binary, name, noisy_path, dst, "--sigma", str(sigma), "--repeat", str(repeat)],
                                  check=True, capture_output=True, text=True,
                                  env=ours_env(OMP_NUM_THREADS=str(threads))).stdout
            seconds[threads] = float(re.search(r"median ([\d.]+) s", text).group(1))
        quality = psnr(cv2.imread(dst)[..., ::-1], clean)
        figures[name] = (quality, seconds)
        print("%s: %.2f dB; 1 thread %.2f s (%.2f s/MP), 8 threads %.2f s (%.2f s/MP)" %
              (name, quality, seconds[1], seconds[1] / megapixels, seconds[8], seconds[8] / megapixels))
    return figures


def dct3d_targets(figures, results, sigma, opencv_seconds):
    """CDenoise3DCT: PSNR above G'MIC's in less than OpenCV's time on 8 threads."""
    gmic_psnr = next((q for label, _, q in results if label.startswith("G'MIC")), None)
    lines = []
    for name, (quality, seconds) in figures.items():
        if gmic_psnr is None or opencv_seconds is None:
            lines.append("sigma %g: %s: no G'MIC or OpenCV figure to compare with" % (sigma, name))
            continue
        met = quality > gmic_psnr and seconds[8] < opencv_seconds
        lines.append("sigma %g: %s %.2f dB vs G'MIC %.2f dB, %.2f s on 8 threads vs OpenCV %.2f s: %s" %
                     (sigma, name, quality, gmic_psnr, seconds[8], opencv_seconds, "met" if met else "NOT met"))
    return lines


def wavelet_driver_targets(results, sigma, opencv_seconds):
    """processWavelet: ahead of every peer in PSNR, within twice OpenCV's time."""
    ours = [r for r in results if "processWavelet" in r[0]]
    peers = [r for r in results if not r[0].startswith("ours")]
    if not ours or not peers:
        return []
    _, seconds, quality = ours[0]
    best = max(peers, key=lambda r: r[2])
    lines = ["sigma %g: processWavelet %.2f dB vs best peer %.2f dB (%s): %s" %
             (sigma, quality, best[2], best[0], "met" if quality > best[2] else "NOT met")]
    if opencv_seconds:
        lines.append("sigma %g: processWavelet %.2f s = %.2f x OpenCV (target <= 2): %s" %
                     (sigma, seconds, seconds / opencv_seconds, "met" if seconds <= 2 * opencv_seconds else "NOT met"))
    return lines


# ---- single-plane wavelet shrinkage (--plane) ------------------------------------

PLANE_LEVELS = 6
PLANE_LOW, PLANE_HIGH = 2.0, 5.0  # thresholds in units of the noise sigma

# How ours runs: on all threads and on one.
PLANE_RUNS = (("all threads", {}), ("1 thread", {"OMP_NUM_THREADS": "1"}))


def photograph_luminance():
    """The astronaut's luminance in 0..1, mirror-tiled to WIDTH x HEIGHT."""
    rgb = data.astronaut().astype(np.float64) / 255.0
    y = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    row = np.concatenate([y, y[:, ::-1]], axis=1)
    block = np.concatenate([row, row[::-1, :]], axis=0)
    reps = (HEIGHT // block.shape[0] + 1, WIDTH // block.shape[1] + 1)
    return np.ascontiguousarray(np.tile(block, reps)[:HEIGHT, :WIDTH])


def plane_psnr(result, clean):
    return 10 * np.log10(1.0 / np.mean((result.astype(np.float64) - clean) ** 2))


def ours_plane(binary, plane, sigma, repeat, tmp, env):
    src, dst = os.path.join(tmp, "noisy.f32"), os.path.join(tmp, "ours.f32")
    plane.tofile(src)
    text = subprocess.run([binary, src, str(WIDTH), str(HEIGHT), repr(PLANE_LOW * sigma),
                           repr(PLANE_HIGH * sigma), dst, "--levels", str(PLANE_LEVELS),
                           "--repeat", str(repeat)], check=True, capture_output=True, text=True,
                          env=dict(os.environ, **env)).stdout
    m = re.search(r"denoise ([\d.]+) ms median.*?(\d+) threads", text)
    return float(m.group(1)) / 1000, int(m.group(2)), np.fromfile(dst, np.float32).reshape(HEIGHT, WIDTH)


def gmic_plane(plane, tmp):
    """G'MIC's Haar shrinkage with cycle spinning on the 0..255 plane."""
    src, dst = os.path.join(tmp, "noisy.cimg"), os.path.join(tmp, "gmic.cimg")
    with open(src, "wb") as f:
        f.write(b"1 float little_endian\n%d %d 1 1\n" % (WIDTH, HEIGHT))
        f.write((plane * 255.0).astype("<f4").tobytes())
    text = subprocess.run(["gmic", "-v", "-", src, "tic", "denoise_haar", "1.4", "toc", "-o", dst + ",float"],
                          check=True, capture_output=True, text=True)
    seconds = float(re.search(r"Elapsed time: ([\d.]+) s", text.stdout + text.stderr).group(1))
    raw = open(dst, "rb").read()
    pixels = np.frombuffer(raw[len(raw) - 4 * WIDTH * HEIGHT:], "<f4").reshape(HEIGHT, WIDTH)
    return seconds, pixels / 255.0


def plane_section(build_bin, sigmas, repeat):
    print(os.popen("uptime").read().strip())
    binary = os.path.join(build_bin, "bench_wavelet_denoise")
    if not os.path.exists(binary):
        print("wavelet: %s not built, skipped" % binary)
        return
    clean = photograph_luminance()
    have_gmic = shutil.which("gmic") is not None
    print("wavelet shrinkage, %d x %d luminance, %d levels, thresholds %.0f and %.0f sigma" %
          (WIDTH, HEIGHT, PLANE_LEVELS, PLANE_LOW, PLANE_HIGH))
    with tempfile.TemporaryDirectory() as tmp:
        for sigma8 in sigmas:
            sigma = sigma8 / 255.0
            rng = np.random.default_rng(int(sigma8))
            plane = (clean + rng.normal(0.0, sigma, clean.shape)).astype(np.float32)
            runs = [(name,) + ours_plane(binary, plane, sigma, repeat, tmp, env) for name, env in PLANE_RUNS]
            t0 = []
            sk = None
            for _ in range(repeat):
                start = time.perf_counter()
                sk = restoration.denoise_wavelet(plane, sigma=sigma, method="BayesShrink", mode="soft",
                                                 rescale_sigma=True)
                t0.append(time.perf_counter() - start)
            sk_s = statistics.median(t0)
            ours = runs[0][3]
            print("sigma %g: noisy %.2f dB" % (sigma8, plane_psnr(plane, clean)))
            same = all(np.array_equal(ours, r[3]) for r in runs)
            print("  ours         %.2f dB  %s; %s" % (plane_psnr(ours, clean), ", ".join(
                "%.1f ms (%s, %d threads)" % (s * 1e3, name, threads) for name, s, threads, _ in runs),
                "the same plane from every run" if same else "RUNS DIFFER"))
            print("  scikit-image %.2f dB  %.1f ms" % (plane_psnr(sk, clean), sk_s * 1e3))
            if have_gmic:
                gm_s, gm = gmic_plane(plane, tmp)
                print("  G'MIC haar   %.2f dB  %.1f ms" % (plane_psnr(gm, clean), gm_s * 1e3))
            print("  ours - scikit-image: %+.2f dB; time ratio %s" % (
                plane_psnr(ours, clean) - plane_psnr(sk, clean),
                ", ".join("%.2f (%s)" % (s / sk_s, name) for name, s, _, _ in runs)), flush=True)


if __name__ == "__main__":
    main()
