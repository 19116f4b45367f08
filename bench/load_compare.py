#!/usr/bin/env python3
"""Every library's bench entry on one thread and on all threads, on a quiet
machine and beside one busy process a core, in one table.

    python3 bench/load_compare.py [path/to/bin] [--entries a,b,...] [--quick] [--repeat N]
                                  [--rounds N] [--load N] [--retries N] [--nice N] [--list]

Each entry runs through its bench driver (in build-bench/bin unless a folder
is given), every time in a fresh process whose environment has no
OMP_WAIT_POLICY or GOMP_SPINCOUNT (the waiting any program that links the
library gets): with OMP_NUM_THREADS=1 and with the runtime's own thread
count (every core the process may use), first on the machine as it is,
then with --load busy processes (one a core by default) spinning beside
it. The figures are the driver's own: medians over its runs of the
elapsed and processor seconds of the entry call (processor time of all
the process's threads, so spinning threads count). With --rounds N the
one-thread and all-thread processes alternate N times in each setting
and the medians of the rounds are printed, so that a change in the
machine's other work meets both sides. Per entry the table gives them
with
  - quiet x: one thread's elapsed time over all threads' (the speed-up);
  - load r: all threads' elapsed time over one thread's under load;
  - others: cores other work kept busy during the quiet runs (from
    /proc/stat, less the driver's own processor time; the larger of the
    one-thread and the all-thread figure), and the load average when the entry started. A quiet run
    during which others kept more than one core busy is measured again,
    up to --retries times (default 1), and the quieter run is kept.
On a machine shared with other work, --nice N (negative: as root) runs the
drivers and the busy processes at that niceness, so that they take the
cores before the other work does: the closest a shared machine comes to a
quiet one, and the "others" column shows how close.
Targets: under load, all threads never slower than one (load r <= 1); on
the quiet machine, all threads at least 4 times as fast as one for every
entry of 4 MP or more.

The photograph is a mosaic of scikit-image's colour photographs
(benchsupport.mosaic): 4000 x 3000 (12 MP) for the quick entries, 2400 x
1800 (4.3 MP) for the slow ones; the mask refinement takes
matting_compare.py's 2448 x 1632 composite and trimap, the video entries
frames panned across the 4.3 MP mosaic. --quick takes 1 MP photographs
(1200 x 900; the composite 1224 x 816) and one run of each driver. Denoisers get Gaussian noise (sigma 20 in
8-bit units for the colour ones, 10 for the grey planes, fixed seeds);
zq_unBlot gets the mosaic after JPEG at quality 30 with 2 x 2 chroma.
The FFT users (non-local driver, processWavelet, log-Gabor bank) are timed
after planning: their drivers plan with FFTW_PATIENT before the timed runs,
which then take the plans from the process's wisdom.

Needs Debian's python3-skimage and python3-opencv (re-runs itself under
/usr/bin/python3 when the interpreter on PATH lacks them). Build the drivers
with
    cmake -S . -B build-bench -G Ninja -DTESSORA_BENCH=ON && cmake --build build-bench
"""
import collections
import os
import re
import subprocess
import sys
import tempfile
import time

import benchsupport

CELL_H, CELL_W = 300, 400
LARGE, BASE, QUICK = (10, 10), (6, 6), (3, 3)  # mosaic cells: 3000 x 4000, 1800 x 2400, 900 x 1200
MATTING, QUICK_MATTING = (2448, 1632), (1224, 816)
COLOUR_NOISE, GREY_NOISE = 20.0, 10.0
JPEG_QUALITY = 30
BUSY_LIMIT = 1.0  # cores of other work that make a quiet run worth measuring again
TARGET_SPEEDUP, TARGET_MP = 4.0, 4.0
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")

# key, label, photograph ("large", "base" or "matting"), runs of the driver, the
# driver, its arguments (from the inputs), the figures (wall, processor)
# from its output.
Entry = collections.namedtuple("Entry", "key label size runs driver args figures")


def values(text):
    """The "name value" lines of a driver's output whose value is a number."""
    out = {}
    for line in text.splitlines():
        parts = line.rsplit(None, 1)
        if len(parts) == 2:
            try:
                out[parts[0]] = float(parts[1])
            except ValueError:
                pass
    return out


def named(name):
    return lambda text: (values(text)[name], values(text)[name + "_processor"])


def pattern(regex, scale=1.0):
    def figures(text):
        m = re.search(regex, text, re.S | re.M)
        return float(m.group(1)) * scale, float(m.group(2)) * scale
    return figures


def milliseconds(name):
    """The "<name>: <ms> ms" and "<name> processor: <ms> ms" lines."""
    return pattern(r"^%s: ([\d.]+) ms$.*?^%s processor: ([\d.]+) ms$" % (re.escape(name), re.escape(name)), 1e-3)


def denoise_method(method):
    return lambda i, runs: [method, i["noisy.png"], i.out("out.png"), "--sigma", str(COLOUR_NOISE),
                            "--repeat", str(runs)]


DENOISE_FIGURES = pattern(r"median ([\d.]+) s, processor ([\d.]+) s")

ENTRIES = [
    Entry("bilateral", "bilateral grid", "large", 5, "bench_bilateral",
          lambda i, runs: [i["noisy.pfm"], "--repeat", str(runs)],
          pattern(r"median ([\d.]+) s, best [\d.]+ s, processor ([\d.]+) s")),
    Entry("deblur", "Lucy-Richardson", "large", 3, "bench_deblur",
          lambda i, runs: [i["grey.f32"], str(i.width), str(i.height), "1.2", "15", str(runs), i.out("out.f32")],
          named("deblur")),
    Entry("upsample", "2x joint upsampling", "large", 5, "bench_upsample",
          lambda i, runs: ["upsample", i["low.pgm"], i["grey.pgm"], i.out("out.pgm"), "9", str(runs)],
          named("upsample")),
    Entry("wls", "WLS smoother", "base", 3, "bench_upsample",
          lambda i, runs: ["wls", i["grey.pgm"], i.out(""), "30", "1.0", "1.2", str(runs)],
          named("wls")),
    Entry("nldriver", "non-local driver", "base", 1, "bench_denoise", denoise_method("nldriver"), DENOISE_FIGURES),
    Entry("nlwt-wavelet", "processWavelet", "base", 1, "bench_denoise", denoise_method("nlwt-wavelet"),
          DENOISE_FIGURES),
    Entry("dualtree", "dual-tree denoiser", "large", 5, "bench_wavelet_denoise",
          lambda i, runs: [i["noisy.f32"], str(i.width), str(i.height), repr(2 * GREY_NOISE / 255),
                           repr(5 * GREY_NOISE / 255), i.out("out.f32"), "--levels", "6", "--repeat", str(runs)],
          pattern(r"denoise ([\d.]+) ms median, [\d.]+ ms min, ([\d.]+) ms processor", 1e-3)),
    Entry("dct3d", "3-D DCT denoiser", "base", 1, "bench_denoise", denoise_method("dct3d-s1"), DENOISE_FIGURES),
    Entry("matting", "mask refinement", "matting", 1, "bench_matting",
          lambda i, runs: [i["matting.ppm"], i["trimap.pgm"], i.out("out.pgm"), "direct", str(runs)],
          lambda text: (values(text)["seconds"], values(text)["processor"])),
    Entry("guass9", "guass9Filter", "large", 7, "bench_zazor",
          lambda i, runs: [i["grey.pgm"], "--repeat", str(runs)], milliseconds("guass9Filter 8u sigma 2")),
    Entry("gauss5x5", "5x5 Gaussian", "large", 7, "bench_zazor",
          lambda i, runs: [i["grey.pgm"], "--repeat", str(runs)], milliseconds("gaussFilter5x5_8u_P3")),
    Entry("median5x5", "5x5 median", "large", 7, "bench_zazor",
          lambda i, runs: [i["grey.pgm"], "--repeat", str(runs)], milliseconds("median type 3")),
    Entry("susan", "SUSAN", "large", 5, "bench_susan",
          lambda i, runs: [i["grey.pgm"], "--repeat", str(runs)],
          pattern(r"susan_smoothing_8uC1 .*?threads \d+ median ([\d.]+) s best [\d.]+ s processor ([\d.]+) s")),
    Entry("loggabor", "log-Gabor bank", "base", 3, "bench_phase2x",
          lambda i, runs: ["denoise", i["noisy.pgm"], "--repeat", str(runs)], milliseconds("LogGaborBank::denoise")),
    Entry("unblot", "zq_unBlot", "base", 3, "bench_unblot",
          lambda i, runs: [i["jpeg.ppm"], "--repeat", str(runs), "--quality", str(JPEG_QUALITY), "--mode", "2",
                           "--grid", "1"],
          pattern(r"threads \d+ median ([\d.e-]+) s;.*?processor ([\d.e-]+) s,")),
    Entry("temporal", "temporal filter", "base", 3, "bench_deinterlacezoom",
          lambda i, runs: [i["photo.ppm"], "--repeat", str(runs)], named("stage")),
    Entry("dizoom", "deinterlaceAndZoom", "base", 1, "bench_deinterlacezoom",
          lambda i, runs: [i["photo.ppm"], "--repeat", str(runs)], named("entry")),
]


class Inputs:
    """The files an entry's driver reads, made on first use, for one
    photograph size; `i[name]` is the path of a file, `i.out(name)` a path
    to write."""

    def __init__(self, folder, kind, quick, modules):
        self.folder = os.path.join(folder, kind)
        os.makedirs(self.folder, exist_ok=True)
        self.kind, self.quick = kind, quick
        self.np, self.cv2 = modules
        self.made = {}
        self.width = self.height = 0
        self._rgb = None

    def out(self, name):
        return os.path.join(self.folder, "out", name)

    def rgb(self):
        if self._rgb is None:
            if self.kind == "matting":
                import matting_compare
                self._rgb, self._trimap = matting_compare.scene(*(QUICK_MATTING if self.quick else MATTING))[:2]
            else:
                rows, cols = QUICK if self.quick else LARGE if self.kind == "large" else BASE
                self._rgb = benchsupport.mosaic(52, rows, cols, CELL_H, CELL_W)
            self.height, self.width = self._rgb.shape[:2]
        return self._rgb

    def grey(self):
        return self.cv2.cvtColor(self.rgb(), self.cv2.COLOR_RGB2GRAY)

    def noisy_grey(self):
        rng = self.np.random.default_rng(10)
        return self.grey() + rng.normal(0.0, GREY_NOISE, (self.height, self.width))

    def __getitem__(self, name):
        if name not in self.made:
            os.makedirs(self.out(""), exist_ok=True)
            path = os.path.join(self.folder, name)
            self.write(name, path)
            self.made[name] = path
        return self.made[name]

    def write(self, name, path):
        np, cv2 = self.np, self.cv2
        if name == "photo.ppm":
            benchsupport.write_ppm(path, self.rgb())
        elif name == "grey.pgm":
            benchsupport.write_pgm(path, self.grey())
        elif name == "low.pgm":
            grey = self.grey()
            benchsupport.write_pgm(path, cv2.resize(grey, (self.width // 2, self.height // 2),
                                                    interpolation=cv2.INTER_AREA))
        elif name == "grey.f32":
            (self.grey() / np.float32(255)).astype("<f4").tofile(path)
        elif name == "noisy.f32":
            (self.noisy_grey() / 255.0).astype("<f4").tofile(path)
        elif name == "noisy.pfm":
            benchsupport.write_pfm(path, (self.noisy_grey() / 255.0).astype(np.float32))
        elif name == "noisy.pgm":
            benchsupport.write_pgm(path, np.clip(np.round(self.noisy_grey()), 0, 255).astype(np.uint8))
        elif name == "noisy.png":
            rng = np.random.default_rng(20)
            noisy = np.clip(np.round(self.rgb() + rng.normal(0.0, COLOUR_NOISE, self.rgb().shape)), 0, 255)
            cv2.imwrite(path, np.ascontiguousarray(noisy.astype(np.uint8)[..., ::-1]))
        elif name == "jpeg.ppm":
            ok, encoded = cv2.imencode(".jpg", np.ascontiguousarray(self.rgb()[..., ::-1]),
                                       [cv2.IMWRITE_JPEG_QUALITY, JPEG_QUALITY])
            assert ok
            decoded = cv2.imdecode(encoded, cv2.IMREAD_COLOR)[..., ::-1]
            benchsupport.write_ppm(path, np.ascontiguousarray(decoded))
        elif name == "matting.ppm":
            benchsupport.write_ppm(path, self.rgb())
        elif name == "trimap.pgm":
            self.rgb()
            benchsupport.write_pgm(path, self._trimap)
        else:
            raise KeyError(name)


def busy_cores():
    """Processor seconds the whole machine has spent outside idle so far."""
    with open("/proc/stat") as f:
        fields = [int(v) for v in f.readline().split()[1:]]
    idle = fields[3] + fields[4]
    return (sum(fields[:8]) - idle) / CLOCK_TICKS


def at_niceness(niceness):
    """What a child runs before it starts: take the given niceness (None:
    keep ours)."""
    if niceness is None:
        return None
    return lambda: os.setpriority(os.PRIO_PROCESS, 0, niceness)


def measured(command, env, niceness=None):
    """Runs a driver; its output, and how many cores other work kept busy
    meanwhile on average."""
    start_busy, start = busy_cores(), time.perf_counter()
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        child = subprocess.Popen(command, stdout=out, stderr=err, env=env, preexec_fn=at_niceness(niceness))
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        wall = time.perf_counter() - start
        own = usage.ru_utime + usage.ru_stime
        others = max(0.0, (busy_cores() - start_busy - own) / max(wall, 1e-9))
        if child.returncode:
            err.seek(0)
            sys.exit("%s failed (%d): %s" % (" ".join(command), child.returncode, err.read()))
        out.seek(0)
        return out.read(), others


class BusyLoad:
    """`count` processes that spin until the scope ends."""

    def __init__(self, count, niceness=None):
        self.count, self.niceness = count, niceness

    def __enter__(self):
        self.procs = [subprocess.Popen([sys.executable, "-c", "while True: pass"],
                                       preexec_fn=at_niceness(self.niceness)) for _ in range(self.count)]
        time.sleep(0.3)
        return self

    def __exit__(self, *exc):
        for p in self.procs:
            p.kill()
        for p in self.procs:
            p.wait()


def driver_environment(threads):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS", "OMP_DYNAMIC")}
    if threads == 1:
        env["OMP_NUM_THREADS"] = "1"
    return env


Run = collections.namedtuple("Run", "wall cpu others text")


class Runner:
    """Runs the drivers, one process a configuration; entries that read the
    same output of one driver (bench_zazor's filters, say) share its run."""

    def __init__(self, bin_dir, inputs, repeat, retries, niceness):
        self.bin_dir, self.inputs, self.repeat, self.retries = bin_dir, inputs, repeat, retries
        self.niceness = niceness
        self.cache = {}

    def run(self, entry, threads, loaded, round_=0):
        inputs = self.inputs[entry.size]
        runs = self.repeat or entry.runs
        command = [os.path.join(self.bin_dir, entry.driver)] + entry.args(inputs, runs)
        key = (tuple(command), threads, loaded, round_)
        if key not in self.cache:
            env = driver_environment(threads)
            text, others = measured(command, env, self.niceness)
            for _ in range(0 if loaded else self.retries):
                if others <= BUSY_LIMIT:
                    break
                again, again_others = measured(command, env, self.niceness)
                if again_others < others:
                    text, others = again, again_others
            self.cache[key] = (text, others)
        text, others = self.cache[key]
        wall, cpu = entry.figures(text)
        return Run(wall, cpu, others, text)


def megapixels(text, inputs):
    """The size of what the entry worked on: the width and height the
    driver reports (frames cut from the photograph), else the input's."""
    v = values(text)
    return v["width"] * v["height"] / 1e6 if "width" in v else inputs.width * inputs.height / 1e6


def alternating(run, rounds):
    """One thread and all threads, `rounds` times one after the other (so
    that a change in the machine's other work meets both), as the medians
    of each: [one thread, all threads]."""
    runs = {1: [], 0: []}
    for r in range(rounds):
        for threads in (1, 0):
            runs[threads].append(run(threads, r))
    return [Run(benchsupport.median([x.wall for x in runs[t]]), benchsupport.median([x.cpu for x in runs[t]]),
                benchsupport.median([x.others for x in runs[t]]), runs[t][0].text) for t in (1, 0)]


def ratio(a, b):
    return a / b if b > 0 else float("inf")


def verdicts(mp, quiet, loaded):
    speedup = ratio(quiet[0].wall, quiet[1].wall)
    load_ratio = ratio(loaded[1].wall, loaded[0].wall)
    under_load = "ok" if load_ratio <= 1.0 else "MISS"
    if mp < TARGET_MP:
        quiet_target = "n/a"
    else:
        quiet_target = "ok" if speedup >= TARGET_SPEEDUP else "MISS"
    return speedup, load_ratio, under_load, quiet_target


HEADER = ("%-20s %5s | %-17s %-17s %6s | %-17s %-17s %6s | %6s %5s | %-4s %-4s" %
          ("entry", "MP", "quiet 1 thread", "quiet %d threads", "x", "load 1 thread", "load %d threads", "r",
           "others", "load", "<=1", ">=4x"))


def print_table(rows, cores):
    print()
    print(HEADER % (cores, cores))
    print("%-20s %5s | %-17s %-17s %6s | %-17s %-17s %6s | %6s %5s |" %
          ("", "", "  wall s    cpu s", "  wall s    cpu s", "", "  wall s    cpu s", "  wall s    cpu s", "", "cores", "avg"))
    for label, mp, quiet, loaded, load_average in rows:
        speedup, load_ratio, under_load, quiet_target = verdicts(mp, quiet, loaded)
        cells = ["%8.4f %8.4f" % (r.wall, r.cpu) for r in quiet + loaded]
        others = max(r.others for r in quiet)
        print("%-20s %5.1f | %s %s %6.2f | %s %s %6.2f | %6.2f %5.1f | %-4s %-4s" %
              (label, mp, cells[0], cells[1], speedup, cells[2], cells[3], load_ratio, others, load_average,
               under_load, quiet_target), flush=True)


def main():
    np, _, cv2 = benchsupport.photographs_and_opencv()
    if cv2 is None:
        sys.exit("OpenCV is needed for the inputs (Debian: python3-opencv)")
    args = [a for i, a in enumerate(sys.argv[1:], 1)
            if not a.startswith("--") and sys.argv[i - 1] not in ("--entries", "--repeat", "--load", "--retries",
                                                                   "--rounds", "--nice")]
    bin_dir = args[0] if args else os.path.join("build-bench", "bin")
    if "--list" in sys.argv:
        for e in ENTRIES:
            print("%-14s %-22s %s" % (e.key, e.label, e.driver))
        return
    quick = "--quick" in sys.argv
    chosen = benchsupport.option("--entries", None, str)
    entries = ENTRIES if not chosen else [e for e in ENTRIES if e.key in chosen.split(",")]
    if chosen and len(entries) != len(chosen.split(",")):
        sys.exit("unknown entry in %s (see --list)" % chosen)
    repeat = benchsupport.option("--repeat", 1 if quick else 0)
    cores = len(os.sched_getaffinity(0))
    load = benchsupport.option("--load", cores)
    retries = benchsupport.option("--retries", 1)
    rounds = benchsupport.option("--rounds", 1)
    niceness = benchsupport.option("--nice", None)

    commit = subprocess.run(["git", "log", "-1", "--format=%h %s"], capture_output=True, text=True).stdout.strip()
    print("commit: %s" % commit)
    print("drivers: %s; %d cores; load %d busy processes; OMP_WAIT_POLICY and GOMP_SPINCOUNT unset; %s; %d rounds%s" %
          (bin_dir, cores, load, "quick" if quick else "full", rounds,
           "" if niceness is None else "; drivers and busy processes at niceness %d" % niceness))
    print("load average at the start: %.2f %.2f %.2f" % os.getloadavg(), flush=True)

    rows = []
    with tempfile.TemporaryDirectory(prefix="load-compare-") as folder:
        inputs = {kind: Inputs(folder, kind, quick, (np, cv2)) for kind in ("large", "base", "matting")}
        runner = Runner(bin_dir, inputs, repeat, retries, niceness)
        for entry in entries:
            load_average = os.getloadavg()[0]
            quiet = alternating(lambda threads, r: runner.run(entry, threads, False, r), rounds)
            mp = megapixels(quiet[0].text, inputs[entry.size])
            with BusyLoad(load, niceness):
                loaded = alternating(lambda threads, r: runner.run(entry, threads, True, r), rounds)
            rows.append((entry.label, mp, quiet, loaded, load_average))
            print("%-20s %4.1f MP  quiet %.3f / %.3f s, loaded %.3f / %.3f s (1 / %d threads), others %.2f cores, "
                  "load %.1f" % (entry.label, mp, quiet[0].wall, quiet[1].wall, loaded[0].wall, loaded[1].wall,
                                 cores, max(r.others for r in quiet), load_average), flush=True)
    print("load average at the end: %.2f %.2f %.2f" % os.getloadavg())
    print_table(rows, cores)


if __name__ == "__main__":
    main()
