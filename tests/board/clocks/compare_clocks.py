#!/usr/bin/env python3
"""Checks the board's cymbal clock timing against ngspice.

    compare_clocks.py --times PATH --tool PATH [--ngspice PATH] [--keep DIR] [CASE ...]

For every case (a clock text of machine/board/netlists, its parameter overrides and a tune
position), the board's own timing (board_clock_times: Cymbal::timeClock at 100 MHz on
"models", a newline and the clock text, exactly as the board times it) is compared with
ngspice running the same netlist: the deck is written by the netlist tool ("netlist spice",
from the same parsed and completed element list), with TUNE at the case's position and the
trigger and run lines rising to 5 V at the start. The edges, their kinds and the reset
pulse are found in ngspice's waveform by the reference harness's own clock_edges
(tests/circuit/reference/compare.py), and the steady intervals afterA and afterB are taken
from ngspice's first eight edges as the board takes them from its own.

Tolerances are those of the reference harness's "clock" check (its Clock docstring has the
budget): the steady period (afterA + afterB) to 1e-3 relative, each of afterA and afterB to
2e-3 of the period, the reset end and the first four edge times to 2e-3 of the edge's time
plus one period. The board's trigger is a jump at t = 0 where ngspice sees the sampled input
rise over the first 10 ns sample, which shifts ngspice's edges by about 5 ns: well inside.

After each comparison a perturbed copy of the board's timing (period stretched by twice the
period tolerance) must fail, so that the check is known to be able to fail. Exit status 1
with the disagreement on a failure; the agreement is printed in every case.
"""

import argparse
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "circuit", "reference"))
import compare  # noqa: E402  (the reference harness: ngspice runner and clock edges)

NETLISTS = os.path.join(SOURCE, "machine", "board", "netlists")

RATE = 1e8
SAMPLES = 12000          # 120 us: eight edges at the slowest tune take about 75 us
PERIOD_TOL = 1e-3
INTERVAL_TOL = 2e-3
EDGE_TOL = 2e-3
SPICE_OPTIONS = "method=trap reltol=1e-6 vntol=1e-9 abstol=1e-15 chgtol=1e-20"

# (clock text, parameter overrides, tune position)
CASES = {
    "crclk_0": ("crclk", {}, 0.0),
    "crclk_half": ("crclk", {}, 0.5),
    "crclk_1": ("crclk", {}, 1.0),
    # an early unit's calibration override and an off-grid tune
    "rdclk_r440": ("rdclk", {"r440": "12k"}, 0.3),
    "rdclk_08": ("rdclk", {}, 0.8),
}


def board_timing(times, clock, params, tune):
    args = [times, clock]
    for n, v in params.items():
        args += ["--param", "%s=%s" % (n, v)]
    args.append(repr(tune))
    proc = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise compare.Failure("board_clock_times failed (status %d): %s"
                              % (proc.returncode, proc.stderr.strip()))
    f = proc.stdout.split()
    if len(f) < 3 or f[0] != "tune":
        raise compare.Failure("unexpected board_clock_times output: %r" % proc.stdout)
    if f[2] == "failed":
        raise compare.Failure("the board could not time %s at tune %g" % (clock, tune))
    return {
        "reset": float(f[3]),
        "edges": [float(x) for x in f[5:9]],
        "first": f[10],
        "afterA": float(f[12]),
        "afterB": float(f[14]),
    }


def spice_timing(tool, ngspice, workdir, clock, params, tune):
    """ngspice's edges of the same netlist, reduced as the board reduces its own."""
    cir = os.path.join(workdir, clock + ".cir")
    with open(os.path.join(NETLISTS, "models.cir")) as m, open(os.path.join(NETLISTS, clock + ".cir")) as c:
        text = m.read() + "\n" + c.read()
    with open(cir, "w") as f:
        f.write(text)
    deck = os.path.join(workdir, clock + ".sp")
    args = [tool, "spice", cir, "--control", "tune=%r" % tune,
            "--input", "trig=step:5e-09,0,5", "--input", "run=step:5e-09,0,5",
            "--rate", repr(RATE), "--samples", str(SAMPLES), "--options", SPICE_OPTIONS,
            "--wrdata", "tran.out", "--out", deck]
    for n, v in params.items():
        args += ["--param", "%s=%s" % (n, v)]
    proc = subprocess.run(args, capture_output=True, text=True, timeout=600)
    if proc.returncode != 0:
        raise compare.Failure("netlist spice failed (status %d): %s" % (proc.returncode, proc.stderr.strip()))
    t, cols = compare.ngspice_tran(clock, workdir, ngspice, folder=workdir)
    edges, reset = compare.clock_edges(t, cols["osca"], cols["oscb"], cols["rst"])
    if len(edges) < 8:
        raise compare.Failure("ngspice shows %d clock edges, 8 needed" % len(edges))
    if reset is None:
        raise compare.Failure("ngspice shows no end of the reset pulse")
    edges = edges[:8]
    for k in range(1, 8):
        if edges[k][1] == edges[k - 1][1]:
            raise compare.Failure("ngspice's edges do not alternate: %s" % "".join(e[1] for e in edges))
    after = {"a": 0.0, "b": 0.0}
    for k in range(3, 7):
        after[edges[k][1]] += (edges[k + 1][0] - edges[k][0]) / 2
    return {
        "reset": reset,
        "edges": [e[0] for e in edges[:4]],
        "first": edges[0][1],
        "afterA": after["a"],
        "afterB": after["b"],
    }


def compare_timing(name, ours, ref, out=print):
    fails = []
    if ours["first"] != ref["first"]:
        fails.append("first edge kind: ngspice %s, ours %s" % (ref["first"], ours["first"]))
    pr = ref["afterA"] + ref["afterB"]
    po = ours["afterA"] + ours["afterB"]
    dp = abs(po - pr) / pr
    out("%s: period ngspice %.9g s, ours %.9g s: %.3g relative; allowed %g: %s"
        % (name, pr, po, dp, PERIOD_TOL, "pass" if dp <= PERIOD_TOL else "FAIL"))
    if dp > PERIOD_TOL:
        fails.append("period by %.3g relative" % dp)
    for key in ("afterA", "afterB"):
        d = abs(ours[key] - ref[key]) / pr
        out("  %-7s ngspice %.9g s, ours %.9g s: %.3g of the period%s"
            % (key, ref[key], ours[key], d, "  EXCEEDED" if d > INTERVAL_TOL else ""))
        if d > INTERVAL_TOL:
            fails.append("%s by %.3g of the period" % (key, d))
    rows = [("reset", ref["reset"], ours["reset"])]
    rows += [("edge %d" % (k + 1), ref["edges"][k], ours["edges"][k]) for k in range(4)]
    for label, x, y in rows:
        d = abs(y - x) / (x + pr)
        out("  %-7s ngspice %.9g s, ours %.9g s: %.3g of its time plus a period%s"
            % (label, x, y, d, "  EXCEEDED" if d > EDGE_TOL else ""))
        if d > EDGE_TOL:
            fails.append("%s by %.3g of its time plus a period" % (label, d))
    if fails:
        raise compare.Failure("%s: the board's clock timing differs from ngspice: %s" % (name, "; ".join(fails)))


def check(name, args, workdir):
    clock, params, tune = CASES[name]
    print("== %s: %s, tune %g%s" % (name, clock, tune,
                                     "".join(", %s=%s" % kv for kv in params.items())))
    ours = board_timing(args.times, clock, params, tune)
    ref = spice_timing(args.tool, args.ngspice, workdir, clock, params, tune)
    compare_timing(name, ours, ref)
    stretch = 1 + 2 * PERIOD_TOL
    slow = dict(ours, afterA=ours["afterA"] * stretch, afterB=ours["afterB"] * stretch)
    try:
        compare_timing(name, slow, ref, out=lambda *a: None)
    except compare.Failure as e:
        print("  perturbed copy (period stretched by %g) fails as it must: %s" % (stretch, e))
        return
    raise compare.Failure("%s: a perturbed copy passed: the check cannot fail" % name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("case", nargs="*", help="cases to run (default all: %s)" % " ".join(CASES))
    ap.add_argument("--times", required=True, help="path of board_clock_times")
    ap.add_argument("--tool", required=True, help="path of the netlist tool")
    ap.add_argument("--ngspice", default="ngspice")
    ap.add_argument("--keep", help="keep the decks and ngspice's files in this folder")
    args = ap.parse_args()
    try:
        for name in args.case or list(CASES):
            if name not in CASES:
                raise compare.Failure("unknown case %s (known: %s)" % (name, " ".join(CASES)))
            if args.keep:
                d = os.path.join(args.keep, name)
                os.makedirs(d, exist_ok=True)
                check(name, args, d)
            else:
                with tempfile.TemporaryDirectory() as d:
                    check(name, args, d)
        return 0
    except compare.Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
