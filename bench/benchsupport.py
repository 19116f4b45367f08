"""What the side-by-side comparison scripts share: the re-run under Debian's
interpreter, the test photographs and the mosaics built from them, the
netpbm files the C++ drivers read and write, running a driver, medians and
PSNR.

The scripts import it as `import benchsupport` (Python puts a script's own
folder first on the module path, so `python3 bench/x.py` finds it from the
repository root). Importing it loads nothing outside the standard library:
numpy and scikit-image load when a function here first needs them, so a
script can still set up its environment (thread counts) and call
rerun_under_debian_python() when its own imports fail.
"""
import os
import statistics
import subprocess
import sys
import time

DEBIAN_PYTHON = "/usr/bin/python3"

# scikit-image's colour photographs the mosaics are cut from; a name ending
# in .png is read from scikit-image's data folder.
MOSAIC_PHOTOGRAPHS = ("astronaut", "coffee", "chelsea", "rocket", "hubble_deep_field", "immunohistochemistry",
                      "retina", "motorcycle_left.png")


def rerun_under_debian_python():
    """Starts the running script again under Debian's interpreter (which has
    numpy, SciPy, scikit-image and OpenCV) when it runs under another one;
    returns when it already runs there or there is none."""
    if os.path.realpath(sys.executable) != os.path.realpath(DEBIAN_PYTHON) and os.path.exists(DEBIAN_PYTHON):
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON] + sys.argv)


def photographs_and_opencv():
    """numpy, scikit-image's data module and OpenCV (None where missing) for a
    comparison on the sample photographs; starts the script again under
    Debian's interpreter when this one lacks them, and exits when the
    photographs cannot be had at all."""
    def found():
        try:
            import numpy as np
            from skimage import data
        except ImportError:
            return None
        try:
            import cv2
        except ImportError:
            cv2 = None
        return np, data, cv2

    modules = found()
    if modules is None or modules[2] is None:
        rerun_under_debian_python()
    if modules is None:
        sys.exit("numpy and scikit-image are needed for the photograph (Debian: python3-skimage)")
    return modules


def option(name, default, cast=int):
    """The value after `name` on the command line, or `default`."""
    return cast(sys.argv[sys.argv.index(name) + 1]) if name in sys.argv else default


def driver_path(name, valued_options=()):
    """The first command-line argument that is neither an option nor the
    value of one of `valued_options`, or build-bench/bin/<name>."""
    args = [a for i, a in enumerate(sys.argv[1:], 1)
            if not a.startswith("--") and sys.argv[i - 1] not in valued_options]
    return args[0] if args else os.path.join("build-bench", "bin", name)


def run_driver(binary, args, env=None):
    """Runs a C++ driver that prints `name value` lines; the values by name."""
    out = subprocess.run([binary] + args, check=True, capture_output=True, text=True, env=env).stdout
    return {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if line.strip()}


def median(values):
    """The middle value; the mean of the two middle ones for an even count."""
    return statistics.median(values)


def median_seconds(fn, runs):
    """The median elapsed seconds of `runs` calls of fn()."""
    seconds = []
    for _ in range(runs):
        t0 = time.perf_counter()
        fn()
        seconds.append(time.perf_counter() - t0)
    return median(seconds)


def opencv_median_seconds(cv2, fn, runs, one_thread_runs):
    """The median seconds of fn() on OpenCV's own thread count ("all", over
    `runs` calls) and on one thread ("one", over `one_thread_runs`); OpenCV
    keeps its thread count afterwards."""
    all_threads = cv2.getNumThreads()
    figures = {"all": median_seconds(fn, runs)}
    cv2.setNumThreads(1)
    try:
        figures["one"] = median_seconds(fn, one_thread_runs)
    finally:
        cv2.setNumThreads(all_threads)
    return figures


def psnr(a, b, peak=255.0):
    """The PSNR of a against b in dB, computed in double precision."""
    import numpy as np
    mse = np.mean((a.astype(np.float64) - b.astype(np.float64)) ** 2)
    return 10 * np.log10(peak ** 2 / mse)


def colour_photographs(names=MOSAIC_PHOTOGRAPHS):
    """The named photographs as contiguous 8-bit RGB arrays."""
    import numpy as np
    from skimage import data, io

    def load(name):
        return io.imread(os.path.join(data.data_dir, name)) if name.endswith(".png") else getattr(data, name)()

    return [np.ascontiguousarray(load(name)[..., :3]) for name in names]


def mosaic(seed, rows, cols, cell_h=300, cell_w=400, photos=None):
    """rows x cols cells of cell_h x cell_w RGB crops, cycling through the
    photographs, each crop at a position drawn from a generator seeded with
    `seed` (y, then x, cell by cell)."""
    import numpy as np
    rng = np.random.default_rng(seed)
    photos = colour_photographs() if photos is None else photos
    out = np.empty((rows * cell_h, cols * cell_w, 3), np.uint8)
    for r in range(rows):
        for c in range(cols):
            p = photos[(r * cols + c) % len(photos)]
            y = rng.integers(0, p.shape[0] - cell_h + 1)
            x = rng.integers(0, p.shape[1] - cell_w + 1)
            out[r * cell_h:(r + 1) * cell_h, c * cell_w:(c + 1) * cell_w] = p[y:y + cell_h, x:x + cell_w]
    return out


def mirror_tiled(image, height, width):
    """The image tiled to height x width with every other copy mirrored, so
    no seams are added."""
    import numpy as np
    row = np.concatenate([image, image[:, ::-1]], axis=1)
    block = np.concatenate([row, row[::-1, :]], axis=0)
    reps = (height // block.shape[0] + 1, width // block.shape[1] + 1) + (1,) * (image.ndim - 2)
    return np.ascontiguousarray(np.tile(block, reps)[:height, :width])


def write_pgm(path, plane):
    import numpy as np
    with open(path, "wb") as f:
        f.write(b"P5\n%d %d\n255\n" % (plane.shape[1], plane.shape[0]))
        f.write(np.ascontiguousarray(plane).tobytes())


def read_pgm(path):
    import numpy as np
    raw = open(path, "rb").read()
    magic, w, h = raw.split(maxsplit=4)[:3]
    assert magic == b"P5", magic
    w, h = int(w), int(h)
    return np.frombuffer(raw[len(raw) - w * h:], np.uint8).reshape(h, w)


def write_ppm(path, rgb):
    import numpy as np
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (rgb.shape[1], rgb.shape[0]))
        f.write(np.ascontiguousarray(rgb).tobytes())


def read_ppm(path, shape):
    import numpy as np
    raw = open(path, "rb").read()
    return np.frombuffer(raw[len(raw) - int(np.prod(shape)):], np.uint8).reshape(shape)


def write_pfm(path, plane):
    import numpy as np
    with open(path, "wb") as f:
        f.write(b"Pf\n%d %d\n-1.0\n" % (plane.shape[1], plane.shape[0]))
        f.write(np.ascontiguousarray(plane[::-1], dtype="<f4").tobytes())


def read_pfm(path):
    import numpy as np
    with open(path, "rb") as f:
        raw = f.read()
    magic, w, h, scale = raw.split(maxsplit=4)[:4]
    assert magic == b"Pf", magic
    w, h = int(w), int(h)
    dtype = "<f4" if float(scale) < 0 else ">f4"
    return np.frombuffer(raw[len(raw) - 4 * w * h:], dtype).reshape(h, w)[::-1].astype(np.float32)
