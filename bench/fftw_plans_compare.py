#!/usr/bin/env python3
"""Every FFT user of the engine in fresh processes on a photograph: whether
two processes make the same bytes, and what the first call of a process
costs with an empty FFTW wisdom cache and with one that holds the plans.

    python3 bench/fftw_plans_compare.py [path/to/bench_fftw_plans]
        [--baseline path/to/bench_fftw_plans of an earlier tree]
        [--photo astronaut] [--entries name,name,...]

For each entry of bench_fftw_plans (the non-local drivers, processWavelet,
the polyphase drivers, the pyramid denoiser, the log-Gabor bank and the
2-D complex FFT), with the patient planner:
  - a process with an empty cache folder (it measures every plan and writes
    the wisdom), then a second process with that folder (it finds the
    wisdom): the seconds of their first call, the one that makes the plans
    (a driver's setup, the bank's or the transform's constructor, the
    pyramid's whole denoise, which plans level by level), and whether the
    bytes of the whole run are identical; the seconds of the call after it
    (the run proper, on 8 threads) for reference; a third process with the
    wisdom on one thread, whose bytes must equal the 8-thread process's;
  - with --baseline, two processes of a driver built from an earlier tree
    (one that plans patiently in every process, without wisdom): the
    seconds of its first call and whether its two processes agree.
Target: the second process's first call at least 10x faster than the
baseline's first call; identical bytes in every pair of processes.

The photograph (scikit-image's sample data, read through Debian's
python3-skimage) is written as a PPM into a temporary folder. Build the
driver with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench --target bench_fftw_plans
"""
import os
import shutil
import subprocess
import sys
import tempfile

import benchsupport

try:
    import numpy as np
    from skimage import data
except ImportError:
    benchsupport.rerun_under_debian_python()
    raise


def write_ppm(path, rgb):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(np.ascontiguousarray(rgb, dtype=np.uint8).tobytes())


def run(driver, entry, photo, cache, threads=None):
    """One fresh process: {'setup': s, 'run': s, 'digest': hex, 'code': c}."""
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    env.pop("TESSORA_FFTW_PLANNER", None)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    out = subprocess.run([driver, entry, photo], env=env, check=True, capture_output=True, text=True).stdout
    words = out.split()
    fields = dict(zip(words[1::2], words[2::2]))
    return {"code": int(fields["code"]), "setup": float(fields["setup"]), "run": float(fields["run"]),
            "digest": fields["digest"]}


def same(a, b):
    return "yes" if a["digest"] == b["digest"] else "NO"


def main():
    driver = benchsupport.driver_path("bench_fftw_plans", ("--baseline", "--photo", "--entries"))
    baseline = benchsupport.option("--baseline", None, str)
    photo_name = benchsupport.option("--photo", "astronaut", str)
    wanted = benchsupport.option("--entries", None, str)
    entries = subprocess.run([driver, "--list"], check=True, capture_output=True, text=True).stdout.split()
    if wanted:
        entries = [e for e in entries if e in wanted.split(",")]

    folder = tempfile.mkdtemp(prefix="fftw-plans-")
    try:
        rgb = getattr(data, photo_name)()
        photo = os.path.join(folder, "photo.ppm")
        write_ppm(photo, rgb)
        print(f"photograph: {photo_name} {rgb.shape[1]} x {rgb.shape[0]}, patient planner; wisdom found on 8 "
              f"threads and on 1, the empty cache and the baseline on the process's default")
        head = f"{'entry':36} {'first call (plans), s':>36}"
        if baseline:
            head += f" {'x faster':>9}"
        head += f" {'run after, s':>13} {'same bytes':>21}"
        print(head)
        print(f"{'':36} {'empty cache':>12} {'wisdom':>11} {'baseline' if baseline else '':>11}"
              + (f" {'':>9}" if baseline else "") + f" {'':>13} {'wisdom':>7} {'1 = 8':>6} {'base' if baseline else '':>6}")
        for i, entry in enumerate(entries):
            cache = os.path.join(folder, f"cache{i}")
            cold = run(driver, entry, photo, cache)
            warm = run(driver, entry, photo, cache, threads=8)
            single = run(driver, entry, photo, cache, threads=1)
            base = [run(baseline, entry, photo, os.path.join(folder, f"base{i}-{k}")) for k in range(2)] \
                if baseline else []
            line = f"{entry:36} {cold['setup']:12.3f} {warm['setup']:11.3f}"
            line += f" {base[0]['setup']:11.3f} {base[0]['setup'] / max(warm['setup'], 1e-4):9.0f}" if base \
                else f" {'':>11}"
            line += f" {warm['run']:13.3f} {same(cold, warm):>7} {same(single, warm):>6}"
            line += f" {same(*base):>6}" if base else ""
            codes = {r["code"] for r in [cold, warm, single] + base}
            if codes - {0, 1}:
                line += f"  (codes {sorted(codes)})"
            print(line, flush=True)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
