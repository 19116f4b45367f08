#!/usr/bin/env python3
"""Denoisers on a noisy photograph, against the peers a user would pick.

    python3 bench/wavelet_compare.py [--build build-bench] [--repeat 7]

Needs scikit-image (Debian's python3-skimage; the script re-runs itself
with /usr/bin/python3 when the interpreter on PATH lacks it) and a build
with the benchmarks:
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench

Wavelet shrinkage: CDTDWT2dDenoise::denoise (6 levels) on the luminance
(0..1) of a 1600 x 1200 photograph (scikit-image's astronaut, mirror-tiled
so no seams are added) with Gaussian noise of sigma 10 and 20 (8-bit
units), thresholds from the known sigma (low 2 sigma, high 5 sigma), beside
skimage.restoration.denoise_wavelet (BayesShrink, soft, given the same
sigma) and G'MIC's denoise_haar (its default threshold 1.4, where gmic is
installed) on the same plane in the same run. Prints PSNR against the
clean plane and the median time of several runs; ours is timed inside the
process (set-up apart), scikit-image likewise, G'MIC by its own tic/toc.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    from skimage import data
    from skimage.restoration import denoise_wavelet
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("scikit-image is not installed (Debian package python3-skimage)")
    sys.exit(1)

WIDTH, HEIGHT = 1600, 1200
SIGMAS = (10, 20)  # 8-bit units


# ---- shared: the photograph, noise, quality --------------------------------------

def photograph_luminance():
    """The astronaut's luminance in 0..1, mirror-tiled to WIDTH x HEIGHT."""
    rgb = data.astronaut().astype(np.float64) / 255.0
    y = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    row = np.concatenate([y, y[:, ::-1]], axis=1)
    block = np.concatenate([row, row[::-1, :]], axis=0)
    reps = (HEIGHT // block.shape[0] + 1, WIDTH // block.shape[1] + 1)
    return np.ascontiguousarray(np.tile(block, reps)[:HEIGHT, :WIDTH])


def noisy(clean, sigma8):
    rng = np.random.default_rng(sigma8)
    return (clean + rng.normal(0.0, sigma8 / 255.0, clean.shape)).astype(np.float32)


def psnr(result, clean):
    return 10 * np.log10(1.0 / np.mean((result.astype(np.float64) - clean) ** 2))


def median_seconds(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - t0)
    return sorted(times)[len(times) // 2], out


# ---- wavelet shrinkage: CDTDWT2dDenoise against scikit-image and G'MIC -----------

WAVELET_LEVELS = 6
WAVELET_LOW, WAVELET_HIGH = 2.0, 5.0  # thresholds in units of the noise sigma


# How ours runs: all threads as the OpenMP runtime starts them, all threads
# sleeping instead of spinning while they wait (the difference shows on a
# busy machine), and one thread.
OURS_RUNS = (("all threads", {}), ("passive wait", {"OMP_WAIT_POLICY": "passive"}),
             ("1 thread", {"OMP_NUM_THREADS": "1"}))


def ours_wavelet(binary, plane, sigma, repeat, tmp, env):
    src, dst = os.path.join(tmp, "noisy.f32"), os.path.join(tmp, "ours.f32")
    plane.tofile(src)
    text = subprocess.run([binary, src, str(WIDTH), str(HEIGHT), repr(WAVELET_LOW * sigma),
                           repr(WAVELET_HIGH * sigma), dst, "--levels", str(WAVELET_LEVELS),
                           "--repeat", str(repeat)], check=True, capture_output=True, text=True,
                          env=dict(os.environ, **env)).stdout
    m = re.search(r"denoise ([\d.]+) ms median.*?(\d+) threads", text)
    return float(m.group(1)) / 1000, int(m.group(2)), np.fromfile(dst, np.float32).reshape(HEIGHT, WIDTH)


def gmic_wavelet(plane, tmp):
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


def wavelet_section(build, repeat):
    binary = os.path.join(build, "bin", "bench_wavelet_denoise")
    if not os.path.exists(binary):
        print("wavelet: %s not built, skipped" % binary)
        return
    clean = photograph_luminance()
    have_gmic = subprocess.run(["sh", "-c", "command -v gmic"], capture_output=True).returncode == 0
    print("wavelet shrinkage, %d x %d luminance, %d levels, thresholds %.0f and %.0f sigma" %
          (WIDTH, HEIGHT, WAVELET_LEVELS, WAVELET_LOW, WAVELET_HIGH))
    with tempfile.TemporaryDirectory() as tmp:
        for sigma8 in SIGMAS:
            sigma = sigma8 / 255.0
            plane = noisy(clean, sigma8)
            runs = [(name,) + ours_wavelet(binary, plane, sigma, repeat, tmp, env) for name, env in OURS_RUNS]
            sk_s, sk = median_seconds(lambda: denoise_wavelet(plane, sigma=sigma, method="BayesShrink",
                                                              mode="soft", rescale_sigma=True), repeat)
            ours = runs[0][3]
            print("sigma %d: noisy %.2f dB" % (sigma8, psnr(plane, clean)))
            same = all(np.array_equal(ours, r[3]) for r in runs)
            print("  ours         %.2f dB  %s; %s" % (psnr(ours, clean), ", ".join(
                "%.1f ms (%s, %d threads)" % (s * 1e3, name, threads) for name, s, threads, _ in runs),
                "the same plane from every run" if same else "RUNS DIFFER"))
            print("  scikit-image %.2f dB  %.1f ms" % (psnr(sk, clean), sk_s * 1e3))
            if have_gmic:
                gm_s, gm = gmic_wavelet(plane, tmp)
                print("  G'MIC haar   %.2f dB  %.1f ms" % (psnr(gm, clean), gm_s * 1e3))
            print("  ours - scikit-image: %+.2f dB; time ratio %s" % (psnr(ours, clean) - psnr(sk, clean), ", ".join(
                "%.2f (%s)" % (s / sk_s, name) for name, s, _, _ in runs)), flush=True)


# ---- driver ----------------------------------------------------------------------

def main():
    args = sys.argv[1:]
    build = args[args.index("--build") + 1] if "--build" in args else "build-bench"
    repeat = int(args[args.index("--repeat") + 1]) if "--repeat" in args else 7
    print(os.popen("uptime").read().strip())
    wavelet_section(build, repeat)


if __name__ == "__main__":
    main()
