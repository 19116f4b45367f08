#!/usr/bin/env python3
"""The edge enhancement driver and the three-channel oriented filter entry
against OpenCV's detailEnhance and ImageMagick's unsharp mask, side by side
in one run.

    python3 bench/enhance_compare.py [path/to/bench_enhance] [--repeat 3] [--photo astronaut]

A 4000 x 3000 (12 MP) 8-bit RGB picture mirror-tiled from a scikit-image
photograph (astronaut by default) is processed by
  - bench_enhance: enhanceImage_8u sharpening the luma of the picture in
    offset-chroma YUV (gain 1.5, sigmas 1.5), and zdwlFilter_C3 on the
    8-bit RGB samples (8 orientations, 3 scales), on all threads and on one;
  - cv2.detailEnhance(img, sigma_s=10, sigma_r=0.15), on all threads and on
    one (cv2.setNumThreads);
  - convert-im6.q16 -unsharp 0x1.5+1.5+0 on the same picture as a PPM file,
    on all threads and with -limit thread 1. ImageMagick is timed as a
    process; the time of a plain read-and-write (`convert in.ppm out.ppm`)
    is subtracted, which leaves it the unsharp mask alone.
Prints the median seconds of every run (--repeat runs each), the seconds per
megapixel, and the ratios. Targets (all cores): enhanceImage_8u faster than
both peers; zdwlFilter_C3 faster than detailEnhance.

Needs numpy and scikit-image (Debian: python3-skimage); OpenCV and
ImageMagick are used where installed. Re-runs itself under /usr/bin/python3
when the interpreter on PATH lacks them. Build the driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import shutil
import subprocess
import sys
import tempfile

import benchsupport
from benchsupport import median_seconds

try:
    import numpy  # noqa: F401 -- the picture's
    from skimage import data
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise
try:
    import cv2
except ImportError:
    cv2 = None

SHAPE = (3000, 4000)
CONVERT = "convert-im6.q16"


def main():
    repeat = benchsupport.option("--repeat", 3)
    photo_name = benchsupport.option("--photo", "astronaut", str)
    binary = benchsupport.driver_path("bench_enhance", ("--repeat", "--photo"))
    if not os.path.exists(binary):
        sys.exit("%s not found: build it with -DTESSORA_BENCH=ON" % binary)

    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    rgb = benchsupport.mirror_tiled(getattr(data, photo_name)()[..., :3], *SHAPE)
    mp = SHAPE[0] * SHAPE[1] / 1e6
    print("%s mirror-tiled to %dx%d (%.1f MP)" % (photo_name, SHAPE[1], SHAPE[0], mp))

    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "photo.ppm")
        benchsupport.write_ppm(src, rgb)
        ours = benchsupport.run_driver(binary, [src, "--repeat", str(repeat)])
        print("ours (%d threads): enhanceImage_8u %.3f s (%.3f s/MP), one thread %.3f s; "
              "YUV there and back %.3f s" % (ours["threads"], ours["enhance_all"], ours["enhance_all"] / mp,
                                              ours["enhance_one"], ours["yuv_all"]))
        print("ours (%d threads): zdwlFilter_C3 %.3f s (%.3f s/MP), one thread %.3f s" % (
            ours["threads"], ours["filter_all"], ours["filter_all"] / mp, ours["filter_one"]))

        detail = None
        if cv2 is not None:
            all_threads = cv2.getNumThreads()
            bgr = numpy.ascontiguousarray(rgb[..., ::-1])
            run = lambda: cv2.detailEnhance(bgr, sigma_s=10, sigma_r=0.15)
            detail = benchsupport.opencv_median_seconds(cv2, run, repeat, max(1, repeat // 2))
            print("OpenCV %s detailEnhance(sigma_s=10, sigma_r=0.15): %d threads %.3f s (%.3f s/MP), "
                  "one thread %.3f s" % (cv2.__version__, all_threads, detail["all"], detail["all"] / mp,
                                         detail["one"]))
        else:
            print("OpenCV not available: no detailEnhance")

        unsharp = None
        if shutil.which(CONVERT):
            out = os.path.join(tmp, "out.ppm")

            def timed(limit):
                extra = ["-limit", "thread", "1"] if limit else []
                full = median_seconds(lambda: subprocess.run(
                    [CONVERT] + extra + [src, "-unsharp", "0x1.5+1.5+0", out], check=True), repeat)
                plain = median_seconds(lambda: subprocess.run([CONVERT] + extra + [src, out], check=True), repeat)
                return full, max(full - plain, 1e-6)

            full_all, net_all = timed(False)
            full_one, net_one = timed(True)
            unsharp = {"all": net_all, "one": net_one}
            print("ImageMagick -unsharp 0x1.5+1.5+0: all threads %.3f s less read/write = %.3f s (%.3f s/MP); "
                  "one thread %.3f s less read/write = %.3f s" % (full_all, net_all, net_all / mp, full_one, net_one))
        else:
            print("%s not available: no unsharp mask" % CONVERT)

    def ratio(name, ours_all, ours_one, peer):
        if peer is None:
            return
        verdict = "faster" if ours_all < peer["all"] else "SLOWER"
        print("%s: all cores %.3f s vs %.3f s, %.2f times as fast (%s); one thread %.3f s vs %.3f s, "
              "%.2f times as fast" % (name, ours_all, peer["all"], peer["all"] / ours_all, verdict, ours_one,
                                      peer["one"], peer["one"] / ours_one))

    ratio("enhanceImage_8u against detailEnhance", ours["enhance_all"], ours["enhance_one"], detail)
    ratio("enhanceImage_8u against ImageMagick unsharp", ours["enhance_all"], ours["enhance_one"], unsharp)
    ratio("zdwlFilter_C3 against detailEnhance", ours["filter_all"], ours["filter_one"], detail)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
