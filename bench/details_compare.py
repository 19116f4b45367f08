#!/usr/bin/env python3
"""The multi-scale detail enhancement against OpenCV's detailEnhance, side by
side in one run.

    python3 bench/details_compare.py [path/to/bench_details] [--rounds N]

A 4000 x 3000 (12 MP) RGB mosaic of 400 x 300 crops of scikit-image's colour
photographs is enhanced by
  - Details::decompose and Details::procResult (all threads, through
    bench_details: the decomposition once, then the interactive step that
    renders the whole image from it);
  - cv2.detailEnhance with its default sigma_s 10 and sigma_r 0.15.
Prints the median seconds of each over rounds that run them one after
another (ours also on one thread and with the OpenMP runtime's passive
waiting, both of which a busy machine disturbs least), and the ratios. Targets: procResult faster than detailEnhance,
decompose within 3x of it.

Needs Debian's python3-opencv and python3-skimage; re-runs itself under
/usr/bin/python3 when the interpreter on PATH lacks them. Build the driver
with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import os
import subprocess
import sys
import tempfile
import time

try:
    import cv2
    import numpy as np
    from skimage import data, io
except ImportError:
    if sys.executable != "/usr/bin/python3" and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    raise

CELL_H, CELL_W, ROWS, COLS = 300, 400, 10, 10


def photographs():
    loaders = [data.astronaut, data.coffee, data.chelsea, data.rocket, data.hubble_deep_field,
               data.immunohistochemistry, data.retina,
               lambda: io.imread(os.path.join(data.data_dir, "motorcycle_left.png"))]
    return [np.ascontiguousarray(f()[..., :3]) for f in loaders]


def mosaic():
    rng = np.random.default_rng(23)
    photos = photographs()
    out = np.empty((ROWS * CELL_H, COLS * CELL_W, 3), np.uint8)
    for r in range(ROWS):
        for c in range(COLS):
            p = photos[(r * COLS + c) % len(photos)]
            y = rng.integers(0, p.shape[0] - CELL_H + 1)
            x = rng.integers(0, p.shape[1] - CELL_W + 1)
            out[r * CELL_H:(r + 1) * CELL_H, c * CELL_W:(c + 1) * CELL_W] = p[y:y + CELL_H, x:x + CELL_W]
    return out


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(np.ascontiguousarray(rgb).tobytes())


def median(values):
    return sorted(values)[len(values) // 2]


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = 5
    if "--rounds" in sys.argv:
        rounds = int(sys.argv[sys.argv.index("--rounds") + 1])
        args = [a for a in args if a != str(rounds)]
    binary = args[0] if args else os.path.join("build-bench", "bin", "bench_details")
    if not os.path.exists(binary):
        sys.exit("%s not found: build it with -DTESSORA_BENCH=ON" % binary)

    rgb = mosaic()
    bgr = cv2.cvtColor(rgb, cv2.COLOR_RGB2BGR)
    decompose, render, peer, decompose_one, render_one, decompose_passive, render_passive = [], [], [], [], [], [], []
    with tempfile.TemporaryDirectory() as tmp:
        photo, out = os.path.join(tmp, "photo.ppm"), os.path.join(tmp, "out.ppm")
        write_ppm(photo, rgb)
        # Rounds side by side: ours (median of 2 runs in the driver), then
        # the peer once; medians over the rounds.
        def run(env=None):
            result = subprocess.run([binary, photo, "2", out], check=True, capture_output=True, text=True,
                                    env=env).stdout
            return {line.split()[0]: float(line.split()[1]) for line in result.splitlines() if line.strip()}

        for _ in range(rounds):
            times = run()
            decompose.append(times["decompose"])
            render.append(times["procResult"])
            times = run(dict(os.environ, OMP_NUM_THREADS="1"))
            decompose_one.append(times["decompose"])
            render_one.append(times["procResult"])
            times = run(dict(os.environ, OMP_WAIT_POLICY="passive"))
            decompose_passive.append(times["decompose"])
            render_passive.append(times["procResult"])
            t0 = time.perf_counter()
            cv2.detailEnhance(bgr)
            peer.append(time.perf_counter() - t0)

    d, r, p = median(decompose), median(render), median(peer)
    print("%d x %d RGB mosaic (%.0f MP), %d threads (OpenCV: %d), %d rounds"
          % (rgb.shape[1], rgb.shape[0], rgb.shape[0] * rgb.shape[1] / 1e6, os.cpu_count(), cv2.getNumThreads(),
             rounds))
    print("  %-40s %8.3f s" % ("Details::decompose", d))
    print("  %-40s %8.3f s" % ("Details::procResult (whole image)", r))
    print("  %-40s %8.3f s" % ("Details::decompose, one thread", median(decompose_one)))
    print("  %-40s %8.3f s" % ("Details::procResult, one thread", median(render_one)))
    print("  %-40s %8.3f s" % ("Details::decompose, waiting passively", median(decompose_passive)))
    print("  %-40s %8.3f s" % ("Details::procResult, waiting passively", median(render_passive)))
    print("  %-40s %8.3f s" % ("cv2.detailEnhance (sigma_s 10, sigma_r 0.15)", p))
    print("  procResult %.2fx detailEnhance's time (target below 1: %s); decompose %.2fx (target within 3: %s)"
          % (r / p, "met" if r < p else "NOT met", d / p, "met" if d <= 3 * p else "NOT met"))


if __name__ == "__main__":
    main()
