#!/usr/bin/env python3
"""The SUSAN smoothing against OpenCV's bilateral filter and ImageMagick's despeckle.

    python3 bench/susan_compare.py [path/to/bench_susan] [--repeat n]

Builds a 4000 x 3000 (12 MP) grey plane from the camera picture shipped with
scikit-image (mirror-tiled, so no seams are added), runs bench_susan on it
(susan_smoothing_8uC1 over the whole interior at sigma 2, radius 4, t 20, and
qvsn_8u in smoothing mode at dt 4), and in the same run times
cv2.bilateralFilter(plane, 9, 20, 2) (the same radius) and
`convert-im6.q16 plane.pgm -despeckle out.pgm`, less a plain
`convert-im6.q16 plane.pgm out.pgm` for reading and writing the file. Every
figure is a median over the runs, on all cores and on one thread (OpenCV's
setNumThreads(1), ImageMagick's MAGICK_THREAD_LIMIT=1, OMP_NUM_THREADS for
ours), with the ratios against susan_smoothing_8uC1 and the mean absolute
difference between our result and OpenCV's. Peers that are not installed are
skipped.

Needs numpy and scikit-image (Debian: python3-skimage; OpenCV:
python3-opencv; ImageMagick: imagemagick-6.q16); the script starts itself
again under /usr/bin/python3 when the interpreter it was started with lacks
them. Build the benchmark with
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

SHAPE = (3000, 4000)
IMAGEMAGICK = "convert-im6.q16"


def photograph_plane(data):
    return benchsupport.mirror_tiled(data.camera(), SHAPE[0], SHAPE[1])


def imagemagick_seconds(src, out, runs, threads):
    env = dict(os.environ)
    if threads == 1:
        env["MAGICK_THREAD_LIMIT"] = "1"
    else:
        env.pop("MAGICK_THREAD_LIMIT", None)

    def despeckle():
        subprocess.run([IMAGEMAGICK, src, "-despeckle", out], check=True, env=env)

    def copy():
        subprocess.run([IMAGEMAGICK, src, out], check=True, env=env)

    return median_seconds(despeckle, runs), median_seconds(copy, runs)


def main():
    np, data, cv2 = benchsupport.photographs_and_opencv()

    args = sys.argv[1:]
    binary = os.path.join("build-bench", "bin", "bench_susan")
    if args and not args[0].startswith("--"):
        binary = args.pop(0)
    repeat = int(args[args.index("--repeat") + 1]) if "--repeat" in args else 5

    print("load average: %.2f %.2f %.2f, %d processors" % (os.getloadavg() + (os.cpu_count(),)))
    plane = photograph_plane(data)
    with tempfile.TemporaryDirectory() as tmp:
        src, ours_path = os.path.join(tmp, "plane.pgm"), os.path.join(tmp, "ours.pgm")
        write_pgm(src, plane)
        text = subprocess.run([binary, src, "--out", ours_path, "--repeat", str(repeat)], check=True,
                              capture_output=True, text=True).stdout
        print(text, end="")
        figures = re.search(r"susan_smoothing_8uC1.*?median ([\d.]+) s.*?threads 1 median ([\d.]+) s", text)
        ours = {"all": float(figures.group(1)), "one": float(figures.group(2))}
        ours_plane = read_pgm(ours_path)

        rows = []
        if cv2 is None:
            print("OpenCV not available: no bilateral filter")
        else:
            all_threads = cv2.getNumThreads()
            theirs = {}
            for key, threads in (("all", all_threads), ("one", 1)):
                cv2.setNumThreads(threads)
                theirs[key] = median_seconds(lambda: cv2.bilateralFilter(plane, 9, 20, 2), repeat)
            cv2.setNumThreads(all_threads)
            result = cv2.bilateralFilter(plane, 9, 20, 2)
            difference = float(np.mean(np.abs(result.astype(np.int16) - ours_plane.astype(np.int16))))
            print("OpenCV %s bilateralFilter(plane, 9, 20, 2): %d threads %.4f s; 1 thread %.4f s; "
                  "mean |ours - OpenCV| %.2f grey levels" % (cv2.__version__, all_threads, theirs["all"],
                                                              theirs["one"], difference))
            rows.append(("OpenCV bilateral", theirs))
        if shutil.which(IMAGEMAGICK) is None:
            print("%s not available: no despeckle" % IMAGEMAGICK)
        else:
            runs = max(1, repeat // 2)
            theirs = {}
            for key, threads in (("all", 0), ("one", 1)):
                despeckle, copy = imagemagick_seconds(src, os.path.join(tmp, "im.pgm"), runs, threads)
                theirs[key] = despeckle - copy
                print("ImageMagick -despeckle, %s: %.4f s, reading and writing alone %.4f s (%d runs)" % (
                    "all threads" if threads == 0 else "1 thread", despeckle, copy, runs))
            rows.append(("ImageMagick despeckle", theirs))

        for name, theirs in rows:
            print("susan_smoothing_8uC1 against %s: all cores %.4f s vs %.4f s, %.2f times as fast; "
                  "one thread %.4f s vs %.4f s, %.2f times as fast" % (
                      name, ours["all"], theirs["all"], theirs["all"] / ours["all"], ours["one"], theirs["one"],
                      theirs["one"] / ours["one"]), flush=True)


if __name__ == "__main__":
    main()
