#!/usr/bin/env python3
"""The frame library's 2x phases and log-Gabor bank on a photograph, against
OpenCV's cubic resize and scikit-image's wavelet denoising in the same run.

    python3 bench/phase2x_compare.py [path/to/bench_phase2x] [--repeat N]

Builds a 4000 x 3000 (12 MP) grey plane from the camera picture shipped with
scikit-image (mirror-tiled, so no seams are added) and measures, with all
cores and then with one thread:

  enlargement: the plane downscaled 2x by 2 x 2 means (2000 x 1500, 3 MP);
    interpolatePhase2x_8u_C1, all four phases, against
    cv2.resize(fx=2, fy=2, INTER_CUBIC) for speed; the 2x enlargements of
    fuse2xPhases_8u_P3 (the plane as Y, flat chroma), of the plain phases and
    of OpenCV against the 12 MP plane (PSNR, 16-pixel frame left out).
    The phases sample the source at x and x + 1/2, so source pixel x lands
    on output pixel 2x; after 2 x 2 means it stands for output 2x + 1/2, and
    every phase result sits half an output pixel off the plane, which costs
    PSNR that has nothing to do with the interpolation. The same figures are
    therefore also given for a source on the phases' grid (every second
    pixel of the plane), with OpenCV's cubic kernel sampling the same
    positions (cv2.warpAffine, scale 2, INTER_CUBIC).
  denoising: the plane plus Gaussian noise of sigma 10 (fixed seed, rounded
    to bytes); LogGaborBank::estimateNoise and LogGaborBank::denoise (4
    orientations, quantiles 0.6 0.4 0.1 0) against
    skimage.restoration.denoise_wavelet(method='BayesShrink', mode='soft',
    rescale_sigma=True); both PSNRs against the clean plane.

Every time is the median of several runs; the ratio is the peer's time over
ours (above 1: ours is faster). scikit-image's wavelet transform runs on one
thread whatever the setting.

Needs numpy and scikit-image and, for the peer resize, OpenCV
(python3-opencv); a peer that is missing is skipped. The script starts
itself again under /usr/bin/python3 when the interpreter it was started with
lacks them. Build the benchmark with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import re
import subprocess
import sys
import tempfile

import benchsupport
from benchsupport import median_seconds, mirror_tiled, psnr, read_pgm, write_pgm

SHAPE = (3000, 4000)
FRAME = 16


def imports():
    try:
        import numpy as np
        from skimage import data, restoration
    except ImportError:
        return None
    try:
        import cv2
    except ImportError:
        cv2 = None
    return np, data, restoration, cv2


def framed_psnr(result, truth):
    """PSNR away from the frame, where the enlargements' borders differ."""
    return psnr(result[FRAME:-FRAME, FRAME:-FRAME], truth[FRAME:-FRAME, FRAME:-FRAME])


def ours(binary, args, threads):
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    else:
        env.pop("OMP_NUM_THREADS", None)
    text = subprocess.run([binary] + args, check=True, capture_output=True, text=True, env=env).stdout
    figures = {m.group(1): float(m.group(2)) / 1e3 for m in re.finditer(r"^(.+): ([\d.]+) ms$", text, re.M)}
    return text, figures


def ratio_line(name, ours_s, peer_name, peer_s):
    return "%s against %s: %.4f s vs %.4f s, %.2f times as fast" % (name, peer_name, ours_s, peer_s, peer_s / ours_s)


def main():
    found = imports()
    if found is None or found[3] is None:
        benchsupport.rerun_under_debian_python()
    if found is None:
        sys.exit("numpy and scikit-image are needed for the photograph (Debian: python3-skimage)")
    np, data, restoration, cv2 = found

    binary = benchsupport.driver_path("bench_phase2x", ("--repeat",))
    repeat = benchsupport.option("--repeat", 5)
    denoise_repeat = max(1, (repeat + 1) // 2)

    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    plane = mirror_tiled(data.camera(), *SHAPE)
    means = np.round(plane.reshape(SHAPE[0] // 2, 2, SHAPE[1] // 2, 2).astype(np.float64).mean(axis=(1, 3)))
    means = means.astype(np.uint8)
    decimated = np.ascontiguousarray(plane[::2, ::2])
    rng = np.random.default_rng(10)
    noisy = np.clip(np.round(plane + rng.normal(0.0, 10.0, plane.shape)), 0, 255).astype(np.uint8)
    summary = []

    with tempfile.TemporaryDirectory() as tmp:
        paths = {name: os.path.join(tmp, name + ".pgm") for name in
                 ("means", "decimated", "noisy", "fused", "plain", "fused_dec", "plain_dec", "denoised")}
        write_pgm(paths["means"], means)
        write_pgm(paths["decimated"], decimated)
        write_pgm(paths["noisy"], noisy)

        # ---- enlargement ----
        timing = {}
        for key, threads in (("all", 0), ("one", 1)):
            extra = ["--fused", paths["fused"], "--plain", paths["plain"]] if key == "all" else []
            text, figures = ours(binary, ["enlarge", paths["means"], "--repeat", str(repeat)] + extra, threads)
            print(text, end="")
            timing[key] = figures
        ours(binary, ["enlarge", paths["decimated"], "--repeat", "1", "--fused", paths["fused_dec"],
                      "--plain", paths["plain_dec"]], 0)
        phases = {k: timing[k]["interpolatePhase2x_8u_C1 four phases"] for k in timing}
        quality = {
            "fused": framed_psnr(read_pgm(paths["fused"]), plane),
            "plain": framed_psnr(read_pgm(paths["plain"]), plane),
            "fused_dec": framed_psnr(read_pgm(paths["fused_dec"]), plane),
            "plain_dec": framed_psnr(read_pgm(paths["plain_dec"]), plane),
        }
        if cv2 is None:
            print("OpenCV not available: no cubic resize")
        else:
            all_threads = cv2.getNumThreads()
            cubic = {}
            for key, threads in (("all", all_threads), ("one", 1)):
                cv2.setNumThreads(threads)
                cubic[key] = median_seconds(
                    lambda: cv2.resize(means, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC), repeat)
            cv2.setNumThreads(all_threads)
            cubic_image = cv2.resize(means, None, fx=2, fy=2, interpolation=cv2.INTER_CUBIC)
            aligned = cv2.warpAffine(decimated, np.float32([[0.5, 0, 0], [0, 0.5, 0]]), (SHAPE[1], SHAPE[0]),
                                     flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP, borderMode=cv2.BORDER_REPLICATE)
            quality["cubic"] = framed_psnr(cubic_image, plane)
            quality["cubic_dec"] = framed_psnr(aligned, plane)
            print("OpenCV %s resize 2x INTER_CUBIC of %dx%d: %d threads %.4f s; 1 thread %.4f s" % (
                cv2.__version__, means.shape[1], means.shape[0], all_threads, cubic["all"], cubic["one"]))
            for key, label in (("all", "all cores"), ("one", "one thread")):
                summary.append(ratio_line("four interpolated phases, " + label, phases[key], "cv2.resize cubic",
                                          cubic[key]))
        print("PSNR against the 12 MP plane, source by 2 x 2 means: fused %.2f dB, plain phases %.2f dB%s" % (
            quality["fused"], quality["plain"],
            ", OpenCV cubic resize %.2f dB" % quality["cubic"] if "cubic" in quality else ""))
        print("PSNR against the 12 MP plane, source on the phases' grid: fused %.2f dB, plain phases %.2f dB%s" % (
            quality["fused_dec"], quality["plain_dec"],
            ", OpenCV cubic at the same positions %.2f dB" % quality["cubic_dec"] if "cubic_dec" in quality else ""))

        # ---- denoising ----
        timing = {}
        for key, threads in (("all", 0), ("one", 1)):
            extra = ["--out", paths["denoised"]] if key == "all" else []
            text, figures = ours(binary, ["denoise", paths["noisy"], "--repeat", str(denoise_repeat)] + extra,
                                 threads)
            print(text, end="")
            timing[key] = figures
        ours_psnr = framed_psnr(read_pgm(paths["denoised"]), plane)
        scaled = noisy.astype(np.float64) / 255.0
        wavelet = lambda: restoration.denoise_wavelet(scaled, method="BayesShrink", mode="soft",
                                                      rescale_sigma=True)
        wavelet_s = median_seconds(wavelet, denoise_repeat)
        wavelet_image = np.clip(np.round(wavelet() * 255.0), 0, 255).astype(np.uint8)
        print("scikit-image denoise_wavelet BayesShrink: %.4f s (one thread)" % wavelet_s)
        print("PSNR against the clean plane: noisy %.2f dB, LogGaborBank::denoise %.2f dB, denoise_wavelet %.2f dB" % (
            framed_psnr(noisy, plane), ours_psnr, framed_psnr(wavelet_image, plane)))
        for key, label in (("all", "all cores"), ("one", "one thread")):
            summary.append(ratio_line("LogGaborBank::denoise, " + label, timing[key]["LogGaborBank::denoise"],
                                      "denoise_wavelet", wavelet_s))
            both = timing[key]["LogGaborBank::denoise"] + timing[key]["LogGaborBank::estimateNoise"]
            summary.append(ratio_line("estimateNoise + denoise, " + label, both, "denoise_wavelet", wavelet_s))

    for line in summary:
        print(line)
    print("load average: %.2f %.2f %.2f" % os.getloadavg(), flush=True)


if __name__ == "__main__":
    main()
