#!/usr/bin/env python3
"""Fits the 9 x 9 oriented kernel bank and writes it as kernels9x9.cpp.

    python3 zazor/src/zdwl_1s/fit_kernels9x9.py [output.cpp]

The bank has 8 orientations o (angle o * 22.5 degrees counter-clockwise from
+x, y up), an even (point-symmetric) and an odd (point-antisymmetric) kernel
each. Orientation 0's centre row and column are fixed values; everything
else is fitted:

1. Symmetry. Only orientations 0, 1 and 2 are free. Orientation 0 is also
   mirror-symmetric (even) or mirror-antisymmetric (odd), orientation 2
   symmetric (even) or antisymmetric (odd) under the transpose. The others
   are made from them by the transpose (orientation 4 - o) and the
   left-right mirror (orientation 8 - o), so the transpose and mirror
   relations hold exactly before step 4.
2. Least squares. The complex kernel even + i odd of each orientation
   should pass one side of the spectrum with the radial profile PROFILE
   along its direction and a Gaussian angular lobe (half amplitude 18
   degrees away at 0.3 cycles per pixel), and stop the other side; the even
   kernels of all orientations should sum to a flat response of 1 up to
   0.42 cycles per pixel.
3. Constraints (SLSQP, started from step 2): the even sums of orientations
   0, 1, 2; the profile at 0.15, 0.375, 0.45 and 0.5 cycles per pixel; the
   half-amplitude angle; the stop side below 0.125 on a 64 x 64 grid from
   0.1 to 0.45 cycles per pixel; the energies (sums of squares) of the even
   and odd kernels; the centre, axial and diagonal taps of the even sum and
   its response along the axes.
4. Rounding to six decimals; then every even kernel's sum is brought to its
   listed value (the derived orientations' sums differ from their sources'
   by up to 7e-4) by changes of a few 1e-6 spread over point-symmetric
   pairs, leaving the fixed entries alone.
The script checks the result and prints the figures. numpy and scipy are
needed (Debian: python3-scipy); it starts itself again under /usr/bin/python3
when the interpreter it was started with lacks them. It takes a few minutes.
"""
import os
import sys

try:
    import numpy as np
    from scipy.interpolate import PchipInterpolator
    from scipy.optimize import minimize
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.path.exists("/usr/bin/python3"):
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    sys.exit("numpy and scipy are needed (Debian: python3-scipy)")

N = 9
H = N // 2
ORIENTATIONS = 8
# Listed sums of the even kernels by orientation.
EVEN_SUMS = [0.073191, 0.115060, 0.174837, 0.115247, 0.073849, 0.115247, 0.174839, 0.115247]
# Magnitude along the orientation's direction, by cycles per pixel (the
# value at 0 is the kernel sum).
PROFILE = [(0.05, 0.30), (0.1, 0.68), (0.15, 1.0), (0.2, 1.17), (0.25, 1.27), (0.3, 1.33), (0.35, 1.375),
           (0.375, 1.38), (0.4, 1.35), (0.45, 1.0), (0.5, 0.5), (0.75, 0.0)]
LOBE_SIGMA_DEG = 15.3  # a Gaussian lobe at half amplitude 18 degrees from its centre

# Orientation 0's fixed entries: the even kernel's centre column (top half
# and centre) and centre row (left half and centre), the odd kernel's centre
# row and the column left of its centre (top half and centre).
EVEN0_COLUMN = [0.021088, 0.035052, 0.057749, 0.082806, 0.094291]
EVEN0_ROW = [-0.006989, 0.003420, -0.009100, -0.032475, 0.094291]
ODD0_ROW = [0.011744, -0.017989, 0.030146, -0.064790, 0, 0.064790, -0.030146, 0.017989, -0.011744]
ODD0_LEFT_COLUMN = [-0.015836, -0.025846, -0.041032, -0.057356, -0.064790]

rows, cols = np.mgrid[0:N, 0:N]
X = (cols - H).astype(float)
Y = (H - rows).astype(float)


def transpose(k):
    return k.T


def mirror(k):
    return k[:, ::-1]


def rotate180(k):
    return k[::-1, ::-1]


# (operation, sign) pairs each free kernel is invariant under.
SYMMETRIES = {
    "E0": [(rotate180, 1), (mirror, 1)],
    "O0": [(rotate180, -1), (mirror, -1)],
    "E1": [(rotate180, 1)],
    "O1": [(rotate180, -1)],
    "E2": [(rotate180, 1), (transpose, 1)],
    "O2": [(rotate180, -1), (transpose, -1)],
}


def fixed_entries():
    even = np.full((N, N), np.nan)
    odd = np.full((N, N), np.nan)
    for i, v in enumerate(EVEN0_COLUMN):
        even[i, H] = even[N - 1 - i, H] = v
    for i, v in enumerate(EVEN0_ROW):
        even[H, i] = even[H, N - 1 - i] = v
    odd[H, :] = ODD0_ROW
    odd[:, H] = 0
    for i, v in enumerate(ODD0_LEFT_COLUMN):
        odd[i, H - 1] = odd[N - 1 - i, H - 1] = v
        odd[i, H + 1] = odd[N - 1 - i, H + 1] = -v
    return {"E0": even, "O0": odd}


FIXED = fixed_entries()


def orbit(i, j, symmetries):
    """The positions the symmetries tie to (i, j) with their signs, or None
    when they force the entry to 0."""
    signs = {(i, j): 1.0}
    todo = [(i, j, 1.0)]
    while todo:
        a, b, s = todo.pop()
        for op, sign in symmetries:
            unit = np.zeros((N, N))
            unit[a, b] = 1
            a2, b2 = np.argwhere(op(unit))[0]
            key = (int(a2), int(b2))
            if key in signs:
                if signs[key] != s * sign:
                    return None
            else:
                signs[key] = s * sign
                todo.append((key[0], key[1], s * sign))
    return signs


def free_basis(name):
    """Columns: one unit pattern a free orbit; plus the fixed part."""
    seen = np.zeros((N, N), bool)
    patterns = []
    constant = np.zeros((N, N))
    fixed = FIXED.get(name)
    for i in range(N):
        for j in range(N):
            if seen[i, j]:
                continue
            signs = orbit(i, j, SYMMETRIES[name])
            pattern = np.zeros((N, N))
            for (a, b), s in (signs or {(i, j): 0.0}).items():
                pattern[a, b] = s
                seen[a, b] = True
            if signs is None:
                continue
            if fixed is not None and not np.isnan(fixed[i, j]):
                constant += pattern * fixed[i, j]
            else:
                patterns.append(pattern.ravel())
    return np.array(patterns).T, constant.ravel()


def build_parameterisation():
    """Every kernel as (matrix, constant): kernel = matrix @ p + constant."""
    names = list(SYMMETRIES)
    bases = {n: free_basis(n) for n in names}
    count = sum(b.shape[1] for b, _ in bases.values())
    kernels = {}
    offset = 0
    for n in names:
        basis, constant = bases[n]
        m = np.zeros((N * N, count))
        m[:, offset:offset + basis.shape[1]] = basis
        kernels[n] = (m, constant)
        offset += basis.shape[1]

    def apply(op, source, sign=1.0):
        m, c = kernels[source]
        mapped = np.array([op(m[:, k].reshape(N, N)).ravel() for k in range(count)]).T
        return sign * mapped, sign * op(c.reshape(N, N)).ravel()

    # The odd kernel of orientation o is positive towards o * 22.5 degrees:
    # the transpose turns a direction a into 270 - a, the mirror into 180 - a.
    kernels["E4"], kernels["O4"] = apply(transpose, "E0"), apply(transpose, "O0", -1)
    kernels["E6"], kernels["O6"] = apply(mirror, "E2"), apply(mirror, "O2")
    kernels["E3"], kernels["O3"] = apply(transpose, "E1"), apply(transpose, "O1", -1)
    kernels["E7"], kernels["O7"] = apply(mirror, "E1"), apply(mirror, "O1")
    kernels["E5"], kernels["O5"] = apply(mirror, "E3"), apply(mirror, "O3")
    return kernels, count


KERNELS, PARAMETERS = build_parameterisation()


def trig_rows(fx, fy):
    phase = 2 * np.pi * (np.multiply.outer(np.atleast_1d(fx), X.ravel()) +
                         np.multiply.outer(np.atleast_1d(fy), Y.ravel()))
    return np.cos(phase), np.sin(phase)


def complex_response(o, fx, fy):
    """even + i odd at frequencies (fx, fy), as (matrix, constant): the
    spectrum of the complex kernel is real, sum even cos + sum odd sin."""
    c, s = trig_rows(fx, fy)
    me, ce = KERNELS["E%d" % o]
    mo, co = KERNELS["O%d" % o]
    return c @ me + s @ mo, c @ ce + s @ co


def even_sum_lin():
    me = sum(KERNELS["E%d" % o][0] for o in range(ORIENTATIONS))
    ce = sum(KERNELS["E%d" % o][1] for o in range(ORIENTATIONS))
    return me, ce


def direction(o):
    a = np.deg2rad(o * 180.0 / ORIENTATIONS)
    return np.cos(a), np.sin(a)


def profile(rho, at_zero):
    points = np.array([(0.0, at_zero)] + PROFILE)
    return PchipInterpolator(points[:, 0], points[:, 1])(rho)


def least_squares_system(grid=96, stop_weight=3.0):
    f = (np.arange(grid) - grid // 2) / grid
    fx, fy = (a.ravel() for a in np.meshgrid(f, f))
    rho = np.hypot(fx, fy)
    weight = np.where(rho < 0.05, 0.1, 1.0) * np.where(rho > 0.5, 0.3, 1.0)
    blocks, targets = [], []
    for o in (0, 1, 2):
        ux, uy = direction(o)
        along = fx * ux + fy * uy
        angle = np.degrees(np.arctan2(-fx * uy + fy * ux, along))
        m, c = complex_response(o, fx, fy)
        target = np.where(along > 0, profile(rho, EVEN_SUMS[o]) * np.exp(-angle ** 2 / (2 * LOBE_SIGMA_DEG ** 2)), 0)
        w = weight * np.where(along > 0, 1.0, stop_weight)
        blocks.append(m * w[:, None])
        targets.append((target - c) * w)
    me, ce = even_sum_lin()
    c, _ = trig_rows(fx, fy)
    w = np.where(rho <= 0.42, 1.0, 0.0)
    blocks.append((c @ me) * w[:, None])
    targets.append((1.0 - c @ ce) * w)
    return np.vstack(blocks), np.concatenate(targets)


def constraints():
    cons = []

    def between(m, c, lo=None, hi=None):
        if lo is not None:
            cons.append(dict(type="ineq", fun=lambda p, m=m, c=c, lo=lo: m @ p + c - lo, jac=lambda p, m=m: m))
        if hi is not None:
            cons.append(dict(type="ineq", fun=lambda p, m=m, c=c, hi=hi: hi - (m @ p + c), jac=lambda p, m=m: -m))

    f = np.fft.fftfreq(64)
    fx, fy = (a.ravel() for a in np.meshgrid(f, f))
    rho = np.hypot(fx, fy)
    for o in (0, 1, 2):
        ux, uy = direction(o)
        me, ce = KERNELS["E%d" % o]
        cons.append(dict(type="eq", fun=lambda p, me=me, ce=ce, v=EVEN_SUMS[o]: np.array([me.sum(0) @ p + ce.sum() - v]),
                         jac=lambda p, me=me: me.sum(0)[None, :]))
        between(*complex_response(o, 0.15 * ux, 0.15 * uy), 0.95, 1.05)
        between(*complex_response(o, 0.375 * ux, 0.375 * uy), 1.34, 1.42)
        for r in (0.3, 0.35, 0.4):
            between(*complex_response(o, r * ux, r * uy), None, 1.42)
        between(*complex_response(o, 0.45 * ux, 0.45 * uy), 0.93, 1.07)
        between(*complex_response(o, 0.5 * ux, 0.5 * uy), 0.44, 0.56)
        m0, c0 = complex_response(o, 0.3 * ux, 0.3 * uy)
        for side in (1, -1):
            a = np.deg2rad(o * 180.0 / ORIENTATIONS + side * 18.0)
            m, c = complex_response(o, 0.3 * np.cos(a), 0.3 * np.sin(a))
            between(m - 0.5 * m0, c - 0.5 * c0, -0.04, 0.04)
        stop = (fx * ux + fy * uy < 0) & (rho >= 0.1) & (rho <= 0.45)
        between(*complex_response(o, fx[stop], fy[stop]), -0.125, 0.125)
        for kind, lo, hi in (("E", 0.0398, 0.0404), ("O", 0.0391, 0.0402)):
            mk, ck = KERNELS["%s%d" % (kind, o)]
            cons.append(dict(type="ineq", fun=lambda p, mk=mk, ck=ck, lo=lo: ((mk @ p + ck) ** 2).sum() - lo,
                             jac=lambda p, mk=mk, ck=ck: 2 * (mk @ p + ck) @ mk))
            cons.append(dict(type="ineq", fun=lambda p, mk=mk, ck=ck, hi=hi: hi - ((mk @ p + ck) ** 2).sum(),
                             jac=lambda p, mk=mk, ck=ck: -2 * (mk @ p + ck) @ mk))
    me, ce = even_sum_lin()
    for (i, j), v in {(H, H): 0.766, (H, H + 1): 0.144, (H + 1, H): 0.144, (H + 1, H + 1): -0.063}.items():
        between(me[i * N + j][None, :], np.array([ce[i * N + j]]), v - 0.002, v + 0.002)
    r = np.linspace(0.02, 0.4, 20)
    for fx_, fy_ in ((r, 0 * r), (0 * r, r)):
        c, _ = trig_rows(fx_, fy_)
        between(c @ me, c @ ce, 0.94, 1.06)
    return cons


def fit():
    a, b = least_squares_system()
    start = np.linalg.lstsq(a, b, rcond=None)[0]
    ata, atb = a.T @ a, a.T @ b
    result = minimize(lambda p: 0.5 * p @ ata @ p - atb @ p, start, jac=lambda p: ata @ p - atb,
                      constraints=constraints(), method="SLSQP", options=dict(maxiter=500, ftol=1e-12))
    print("SLSQP: %s after %d iterations" % (result.message, result.nit), file=sys.stderr)
    p = result.x
    bank = np.zeros((2 * ORIENTATIONS, N, N))
    for o in range(ORIENTATIONS):
        for k, kind in enumerate("EO"):
            m, c = KERNELS["%s%d" % (kind, o)]
            bank[2 * o + k] = (m @ p + c).reshape(N, N)
    return bank


def round_and_fix_sums(bank):
    """Six decimals, kept as integers of 1e-6; each even kernel's sum then
    made equal to its listed value."""
    units = np.rint(bank * 1e6).astype(np.int64)
    fixed = ~np.isnan(FIXED["E0"])
    for o in range(ORIENTATIONS):
        k = units[2 * o]
        missing = int(round(EVEN_SUMS[o] * 1e6)) - int(k.sum())
        free = np.ones((N, N), bool) if o != 0 else ~fixed
        # Point-symmetric pairs (row-major first half) with free entries,
        # smallest magnitude first, take +-1 each (2e-6 of the sum); an odd
        # remainder goes to the centre when it is free.
        if missing % 2 and free[H, H]:
            k[H, H] += np.sign(missing)
            missing -= np.sign(missing)
        assert missing % 2 == 0, "the sum of orientation %d cannot be met by pairs" % o
        pairs = [(i, j) for i in range(N) for j in range(N) if i * N + j < H * N + H and free[i, j]]
        pairs.sort(key=lambda ij: abs(k[ij]))
        step = 0
        while missing:
            i, j = pairs[step % len(pairs)]
            d = np.sign(missing)
            k[i, j] += d
            k[N - 1 - i, N - 1 - j] += d
            missing -= 2 * d
            step += 1
    return units


def check(bank):
    """The figures the bank must show; returns the lines printed."""
    lines = []
    f = np.fft.fftfreq(64)
    fx, fy = np.meshgrid(f, f)
    rho = np.hypot(fx, fy)
    ok = True
    for o in range(ORIENTATIONS):
        even, odd = bank[2 * o], bank[2 * o + 1]
        ok &= np.array_equal(even, rotate180(even)) and np.array_equal(odd, -rotate180(odd))
        ux, uy = direction(o)
        c = even + 1j * odd
        phase = lambda fx_, fy_: np.exp(-2j * np.pi * (np.multiply.outer(fx_, X) + np.multiply.outer(fy_, Y)))
        spectrum = lambda fx_, fy_: np.abs((phase(np.atleast_1d(fx_), np.atleast_1d(fy_)) * c).sum(axis=(-1, -2)))
        radii = np.array([0.0, 0.15, 0.35, 0.375, 0.4, 0.45, 0.5])
        along = spectrum(radii * ux, radii * uy)
        full = spectrum(fx.ravel(), fy.ravel()).reshape(fx.shape)
        stop = full[(fx * ux + fy * uy < 0) & (rho >= 0.1) & (rho <= 0.45)].max()
        angles = np.deg2rad(np.arange(0, 60, 0.25))
        a = o * np.pi / ORIENTATIONS
        ring = spectrum(0.3 * np.cos(a + angles), 0.3 * np.sin(a + angles))
        half = np.rad2deg(angles[np.argmax(ring < ring[0] / 2)])
        lines.append("orientation %d: sum %.6f, squares %.5f / %.5f, |even + i odd| along %s, stop side %.3f, "
                     "half at 0.3 c/px %.2f deg" % (o, even.sum(), (even ** 2).sum(), (odd ** 2).sum(),
                                                    " ".join("%.3f" % v for v in along), stop, half))
    total = bank[0::2].sum(axis=0)
    lines.append("even sum: centre %.4f, axial %.4f, diagonal %.4f, total %.4f" %
                 (total[H, H], total[H, H + 1], total[H + 1, H + 1], total.sum()))
    lines.append("exact symmetries: %s" % ok)
    return lines


def cpp_table(units):
    out = ["// Generated by fit_kernels9x9.py (the fit is described there); edit the script,",
           "// not this file.",
           '#include "kernels.h"',
           "",
           "namespace zazor {",
           "",
           "// Kernel 2o is the even, 2o + 1 the odd kernel of orientation o (o * 22.5",
           "// degrees); rows top to bottom.",
           "const float zdwlKernels9x9[16 * 81] = {"]
    for k in range(2 * ORIENTATIONS):
        out.append("    // kernel %d: %s, orientation %d" % (k, "even" if k % 2 == 0 else "odd", k // 2))
        for i in range(N):
            out.append("    " + " ".join("%.6ff," % (v / 1e6) for v in units[k, i]))
    out += ["};", "", "}  // namespace zazor", ""]
    return "\n".join(out).replace("-0.000000f", "0.000000f")


def main():
    target = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                  "kernels9x9.cpp")
    units = round_and_fix_sums(fit())
    for line in check(units / 1e6):
        print(line, file=sys.stderr)
    with open(target + ".tmp", "w") as f:
        f.write(cpp_table(units))
    os.replace(target + ".tmp", target)
    print("wrote %s" % target, file=sys.stderr)


if __name__ == "__main__":
    main()
