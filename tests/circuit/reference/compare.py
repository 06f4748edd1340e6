#!/usr/bin/env python3
"""Checks the netlist tool against ngspice on the reference circuits of this folder.

Every circuit NAME is here twice: NAME.cir in our netlist language and NAME.sp, the same
elements, models and equations in ngspice's syntax (each .sp says how it maps our devices).

    compare.py NAME KIND --tool PATH [--ngspice PATH] [--keep DIR]
    compare.py --self-check [NAME ...] [--ngspice PATH]

KIND is the circuit's check: "dc" (operating point), "tran" (waveforms) or "clock" (edge
times of an astable). The first form runs ngspice and the tool and exits 1, with the measured
disagreement, when a tolerance is exceeded; it prints the measured agreement in every case.
--self-check needs no tool: it feeds ngspice's own results, written in the tool's output
format, through the same parsing and comparison (they must pass, and a perturbed copy must
fail), and checks ngspice against closed forms and against small models of a trapezoidal
and a backward-Euler stepper, which is where the transient tolerances come from.

The tool's interface:
    netlist dc FILE
        one line "node <name> <volts>" per node, then "port <index> <volts>" per port;
        exit status 1 with the error on standard error when there is no DC solution.
    netlist run FILE --rate HZ --samples N [--input NAME=SPEC ...]
        the DC operating point with the inputs at their values at t = 0, then one step per
        sample (no edge requests); prints CSV: "t,<output names>", then one row per sample
        k = 1..N with t = k / rate. SPEC is dc:V, step:T,V0,V1 (V0 before T seconds, V1
        from T on), pulse:V0,V1,DELAY,WIDTH,PERIOD, sine:OFFSET,AMPL,FREQ or file:PATH.
A sampled input changes linearly across the sample in which it jumps (the stepper
interpolates between samples); the .sp files drive ngspice with exactly that waveform.
"""

import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))

class Dc:
    """An operating point: every node ngspice reports must match ours.

    Allowed per node: rel x |v| + abs. Both programs solve the same equations, each to far
    below this (ngspice at reltol 1e-10, ours at newton_tol). What differs between
    the device models is far smaller still: below -3 n Vt ngspice writes a junction's reverse
    current as -IS (1 + (3 n Vt / (e v))^3) where ours has -IS (1 - exp(v / n Vt)), a
    difference below 1e-4 IS here, where every reverse-biased junction sits beyond 0.7 V;
    and ngspice puts its minimum conductance of 1e-12 S from a lateral PNP's base to the
    substrate, where ours has none (a few parts in 1e9 in bjt_bias, measured with the PNP
    written out in the same equations). abs = 1e-9 V is the floor for nodes near 0 V (a
    virtual ground, a saturated collector).

    newton_tol: the Newton tolerance given to the tool (DO909_TOL). The solver's default,
    1e-5 V of weighted port residual, bounds the error of a solution only to about that
    much, more than the agreement asked for here, and circuits of more than six ports
    converge linearly (chord steps), so the last residual is the error. 1e-10 V leaves the
    comparison to the equations; it stays above the rounding floor of the residual even at
    an op-amp limiter's input, whose residual is weighed by the open-loop gain.
    """

    kind = "dc"

    def __init__(self, rel=1e-6, abs_=1e-9, newton_tol="1e-10"):
        self.rel = rel
        self.abs = abs_
        self.newton_tol = newton_tol


class Tran:
    """Waveforms at the outputs, sampled at the tool's rate.

    tol: the largest difference allowed at any sample, as a fraction of the output's full
    scale (its largest magnitude in ngspice's waveform). ngspice runs trapezoidal with a
    maximum step far below the sample period, so it stands for the exact waveform; ours is
    trapezoidal at the sample rate, and tol covers its truncation error. The self-check
    computes that error with a trapezoidal model of the circuit at the same rate (and shows
    that a backward-Euler stepper would fail).
    trap_tol: for a linear circuit, the tool must reproduce the exact trapezoidal recurrence
    at its rate to this fraction of full scale (None: not checked).
    input_nodes: input name -> the ngspice node its source drives (checked against SPEC).
    lin_tol: for a circuit that the tool steps in linear mode (linearised state-space steps
    inside validity windows), the allowance of its ordinary run, as a fraction of full scale;
    tol then holds for a second run with DO909_NOLINEAR (Newton steps only), which is what the
    trapezoidal truncation budget describes. None: one run, held to tol (a circuit without
    nonlinear ports never enters linear mode).
    """

    kind = "tran"

    def __init__(self, rate, samples, inputs, outputs, input_nodes, tol, trap_tol=None,
                 lin_tol=None):
        self.rate = rate
        self.samples = samples
        self.inputs = inputs
        self.outputs = outputs
        self.input_nodes = input_nodes
        self.tol = tol
        self.trap_tol = trap_tol
        self.lin_tol = lin_tol


class Clock:
    """An astable's edges: rises through 2.5 V of its two outputs, and the end of the reset
    pulse (the fall of rst through 2.5 V after the trigger has lifted it).

    edges: how many edges are compared, in order; kinds must agree one by one.
    period_tol: the steady period (the mean over the last four periods of the compared
    edges) may differ by this fraction.
    edge_tol: every edge time t and the reset end may differ by this fraction of t plus one
    period (so that the edges moments after the trigger are not held to a fraction of a
    nanosecond).
    Budget: trapezoidal truncation at 100 MHz moves the period by 2e-5 (ngspice with a 10 ns
    maximum step against 1 ns); locating an edge between samples by linear interpolation
    errs by under 1 ns (1e-4 of the period, measured on ngspice's waveform resampled at the
    rate); our stepper integrates the 10 pF capacitors of the nodes that only transistors
    reach with backward Euler where ngspice is trapezoidal, and removing them altogether
    moves the period by only 5e-4. A 1 % error in any timing part moves the period by
    about 1 %.
    """

    kind = "clock"

    def __init__(self, rate, samples, inputs, input_nodes, edges, period_tol, edge_tol):
        self.rate = rate
        self.samples = samples
        self.inputs = inputs
        self.input_nodes = input_nodes
        self.edges = edges
        self.period_tol = period_tol
        self.edge_tol = edge_tol


def pulse_spec(rate, first, width, period, v0=0.0, v1=1.0):
    """A pulse whose first high sample is `first`, high for `width` samples every `period`:
    the delay sits half a sample before it, so no sample falls on an edge."""
    return "pulse:%r,%r,%r,%r,%r" % (v0, v1, (first - 0.5) / rate, width / rate, period / rate)


CIRCUITS = {
    "diode_r": Dc(),
    "bjt_bias": Dc(),
    "jfet_follower": Dc(),
    "cmos_inverter": Dc(),
    "opamp_inv": Dc(),
    "comparator": Dc(),
    "behavioural": Dc(),
    # 1 ms per section at 48 kHz: the trapezoidal error is below 1e-4 of full scale,
    # backward Euler's 1e-2 (see --self-check).
    "rc_ladder": Tran(rate=48000, samples=1440,
                      inputs={"in": pulse_spec(48000, 1, 480, 960)},
                      outputs=["n1", "n3"], input_nodes={"in": "src"},
                      tol=4e-4, trap_tol=1e-7),
    # 4.7k and 220n (1 ms) at 96 kHz: where the diodes conduct the circuit is 20 times
    # faster, and the trapezoidal error reaches 4e-4 of full scale at the corners of the
    # clipped sine; backward Euler's 1.3e-2.
    # In linear mode each sample's port voltages may be off the Newton step's by the linear
    # tolerance, 1e-4 V per device (its validity windows are sized so), and the capacitor
    # carries the error on: where the diodes are off the error decays by h / RC = 1 % per
    # sample, so two diodes at their window edges could hold it near 2e-4 / 0.01 = 0.02 V,
    # 0.034 of full scale. Measured: 0.0043.
    "clipper": Tran(rate=96000, samples=960,
                    inputs={"in": "sine:0,5,200"},
                    outputs=["out"], input_nodes={"in": "src"},
                    tol=1.5e-3, lin_tol=3.4e-2),
    "crclk": Clock(rate=1e8, samples=10000,
                   inputs={"trig": "step:5e-09,0,5", "run": "step:5e-09,0,5"},
                   input_nodes={"trig": "trig", "run": "run"},
                   edges=12, period_tol=1e-3, edge_tol=2e-3),
}


class Failure(Exception):
    pass


# ---------------------------------------------------------------------------------------
# ngspice


def run_ngspice(name, workdir, ngspice, folder=HERE):
    """Runs ngspice in batch mode on NAME.sp of `folder` (this one by default) inside
    workdir and returns its printed text. Any error or warning is a failure: a .sp that
    ngspice reads differently from what it says would make every comparison meaningless."""
    sp = os.path.join(folder, name + ".sp")
    try:
        proc = subprocess.run([ngspice, "-b", sp], cwd=workdir, capture_output=True,
                              text=True, timeout=900, env=dict(os.environ, LC_ALL="C"))
    except FileNotFoundError:
        raise Failure("ngspice not found: %s" % ngspice)
    text = proc.stdout + proc.stderr
    bad = [line for line in text.splitlines()
           if re.search(r"error|warning|unrecognized|singular|too small|abort|no such", line, re.I)]
    if proc.returncode != 0 or bad:
        raise Failure("ngspice failed on %s.sp (status %d):\n%s"
                      % (name, proc.returncode, "\n".join(bad) or text[-2000:]))
    return text


def ngspice_dc(name, workdir, ngspice):
    """Node voltages of the operating point ("print all" after "op"), branch currents and
    device-internal nodes (names with '#') left out."""
    nodes = parse_op(run_ngspice(name, workdir, ngspice))
    if not nodes:
        raise Failure("ngspice printed no operating point for %s.sp" % name)
    return nodes


def parse_op(text):
    """The "NAME = VALUE" lines of ngspice's printed operating point, by lower-case node
    name; device-internal nodes (names with '#') and values that are not numbers left out."""
    nodes = {}
    for line in text.splitlines():
        m = re.match(r"^\s*([^\s=]+) = (\S+)\s*$", line)
        if m and "#" not in m.group(1):
            try:
                nodes[m.group(1).lower()] = float(m.group(2))
            except ValueError:
                pass
    return nodes


def ngspice_tran(name, workdir, ngspice, folder=HERE):
    """The waveform written by the .sp's wrdata into tran.out: time, then one column per
    vector, named by the vector's node. The .sp is NAME.sp of `folder`."""
    run_ngspice(name, workdir, ngspice, folder)
    return read_wrdata(os.path.join(workdir, "tran.out"), "%s.sp" % name)


def read_wrdata(path, source):
    """A wrdata file: its time column and the vectors by node name. `source` names the deck
    that wrote it in the errors."""
    if not os.path.exists(path):
        raise Failure("ngspice wrote no %s for %s" % (os.path.basename(path), source))
    with open(path) as f:
        header = f.readline().split()
    data = np.loadtxt(path, skiprows=1, ndmin=2)
    if not header or header[0] != "time" or data.shape[1] != len(header) or data.shape[0] < 2:
        raise Failure("unexpected wrdata layout in %s: %s" % (source, " ".join(header)))
    cols = {}
    for i, h in enumerate(header[1:], 1):
        m = re.match(r"^v\((.+)\)$", h.lower())
        cols[m.group(1) if m else h.lower()] = data[:, i]
    return data[:, 0], cols


# ---------------------------------------------------------------------------------------
# The tool


def run_tool(tool, args, env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    try:
        proc = subprocess.run([tool] + args, capture_output=True, text=True, env=env,
                              timeout=900)
    except FileNotFoundError:
        raise Failure("tool not found: %s" % tool)
    return proc.returncode, proc.stdout, proc.stderr


def parse_tool_dc(text):
    """Parses "node <name> <volts>" and "port <index> <volts>" lines. Node names are
    returned with '#' written '_' (the .sp files name our generated nodes that way)."""
    nodes, ports = {}, {}
    for n, line in enumerate(text.splitlines(), 1):
        f = line.split()
        if not f:
            continue
        if len(f) != 3 or f[0] not in ("node", "port"):
            raise Failure("unexpected line %d of the tool's dc output: %r" % (n, line))
        try:
            v = float(f[2])
        except ValueError:
            raise Failure("not a voltage on line %d of the tool's dc output: %r" % (n, line))
        if not math.isfinite(v):
            raise Failure("non-finite voltage on line %d of the tool's dc output: %r" % (n, line))
        if f[0] == "node":
            nodes[f[1].lower().replace("#", "_")] = v
        elif f[1].isdigit():
            ports[int(f[1])] = v
        else:
            raise Failure("not a port index on line %d of the tool's dc output: %r" % (n, line))
    if not nodes:
        raise Failure("the tool printed no node voltages")
    return nodes, ports


def parse_tool_csv(text, rate, samples, names):
    """Parses the tool's CSV; checks the header, the row count and the time column."""
    lines = [l for l in text.splitlines() if l.strip()]
    if not lines:
        raise Failure("the tool printed no CSV")
    header = [h.strip().lower() for h in lines[0].split(",")]
    if header[0] != "t":
        raise Failure("the CSV header does not begin with t: %r" % lines[0])
    missing = [n for n in names if n not in header]
    if missing:
        raise Failure("outputs missing from the CSV header %r: %s" % (lines[0], ", ".join(missing)))
    if len(lines) - 1 != samples:
        raise Failure("the tool printed %d rows for %d samples" % (len(lines) - 1, samples))
    try:
        data = np.array([[float(x) for x in l.split(",")] for l in lines[1:]])
    except ValueError as e:
        raise Failure("unreadable CSV row: %s" % e)
    if data.shape[1] != len(header):
        raise Failure("CSV rows have %d fields for a header of %d" % (data.shape[1], len(header)))
    if not np.all(np.isfinite(data)):
        raise Failure("the CSV holds non-finite values")
    t = np.arange(1, samples + 1) / rate
    worst = np.max(np.abs(data[:, 0] - t))
    if worst > 1e-6 / rate:
        raise Failure("the time column is not k / rate (off by up to %.3g s)" % worst)
    return t, {n: data[:, header.index(n)] for n in names}


# ---------------------------------------------------------------------------------------
# Input waveforms


def spec_values(spec, t, rate):
    """The value of an input SPEC at times t (t = 0 is the operating point), as the tool
    samples it at `rate`."""
    kind, _, rest = spec.partition(":")
    if kind == "file":
        # one value per sample from k = 1; the operating point takes the first
        with open(rest) as f:
            vals = np.array([float(x) for x in f.read().split()])
        k = np.rint(np.asarray(t) * rate).astype(int)
        return vals[np.clip(k - 1, 0, len(vals) - 1)]
    p = [float(x) for x in rest.split(",")]
    if kind == "dc":
        return np.full_like(t, p[0])
    if kind == "step":
        return np.where(t < p[0], p[1], p[2])
    if kind == "pulse":
        v0, v1, delay, width, period = p
        phase = np.mod(t - delay, period)
        return np.where((t >= delay) & (phase < width), v1, v0)
    if kind == "sine":
        return p[0] + p[1] * np.sin(2 * math.pi * p[2] * t)
    raise Failure("unknown input spec %r" % spec)


def check_inputs(name, cfg, t_ng, cols):
    """The .sp drives ngspice's inputs with the waveform the tool makes of SPEC: at every
    sample time (and at t = 0) the two agree."""
    t = np.arange(0, cfg.samples + 1) / cfg.rate
    for inp, node in cfg.input_nodes.items():
        want = spec_values(cfg.inputs[inp], t, cfg.rate)
        got = np.interp(t, t_ng, cols[node])
        scale = max(1.0, np.max(np.abs(want)))
        err = np.max(np.abs(got - want))
        if err > 1e-6 * scale:  # ngspice's points are read with linear interpolation
            k = int(np.argmax(np.abs(got - want)))
            raise Failure("%s.sp drives input %s (node %s) unlike %s: %.6g V against %.6g V at "
                          "sample %d" % (name, inp, node, cfg.inputs[inp], got[k], want[k], k))


# ---------------------------------------------------------------------------------------
# Comparisons


def compare_dc(name, cfg, ref, ours, out=print):
    """Compares node voltages; returns the worst ratio of difference to allowance."""
    missing = sorted(n for n in ref if n not in ours)
    if missing:
        raise Failure("%s: nodes of the reference missing from our operating point: %s"
                      % (name, ", ".join(missing)))
    extra = sorted(n for n in ours if n not in ref and n != "0")
    out("%s: operating point, %d nodes compared%s" % (
        name, len(ref), (" (ours only: %s)" % " ".join(extra)) if extra else ""))
    out("  %-10s %24s %24s %10s %10s" % ("node", "ngspice", "ours", "|diff| V", "relative"))
    worst, worst_node, fails = -1.0, None, []
    for n in sorted(ref):
        r, o = ref[n], ours[n]
        d = abs(o - r)
        allowed = cfg.rel * abs(r) + cfg.abs
        rel = d / abs(r) if r != 0 else (0.0 if d == 0 else math.inf)
        out("  %-10s %24.16g %24.16g %10.3g %10.3g%s" % (n, r, o, d, rel, "  EXCEEDED" if d > allowed else ""))
        if d / allowed > worst:
            worst, worst_node = d / allowed, n
        if d > allowed:
            fails.append(n)
    n = worst_node
    d = abs(ours[n] - ref[n])
    out("%s: worst node %s: |diff| %.3g V, %.3g relative (allowed %g relative + %g V): %s"
        % (name, n, d, d / abs(ref[n]) if ref[n] else 0.0, cfg.rel, cfg.abs,
           "FAIL" if fails else "pass"))
    if fails:
        raise Failure("%s: operating point differs from ngspice beyond %g relative + %g V at %s"
                      % (name, cfg.rel, cfg.abs, ", ".join(fails)))
    return worst


def waveform_error(t, ours, t_ng, ref):
    """Largest and RMS difference at the sample times, and ngspice's full scale."""
    r = np.interp(t, t_ng, ref)
    d = ours - r
    k = int(np.argmax(np.abs(d)))
    fs = np.max(np.abs(ref))
    return abs(d[k]), math.sqrt(np.mean(d * d)), fs, k


def compare_tran(name, cfg, t_ng, cols, t, ours, out=print, trap=None, tol=None):
    tol = cfg.tol if tol is None else tol
    fails = []
    for o in cfg.outputs:
        mx, rms, fs, k = waveform_error(t, ours[o], t_ng, cols[o])
        ok = mx <= tol * fs
        out("%s: output %s: largest |diff| %.3g V (%.3g of full scale %.4g V) at t = %.6g s, "
            "rms %.3g V; allowed %g of full scale: %s"
            % (name, o, mx, mx / fs, fs, t[k], rms, tol, "pass" if ok else "FAIL"))
        if not ok:
            fails.append("%s by %.3g of full scale" % (o, mx / fs))
        if trap is not None and cfg.trap_tol is not None:
            d = np.max(np.abs(ours[o] - trap[o]))
            ok = d <= cfg.trap_tol * fs
            out("%s: output %s against the exact trapezoidal recurrence at %g Hz: largest "
                "|diff| %.3g of full scale; allowed %g: %s"
                % (name, o, cfg.rate, d / fs, cfg.trap_tol, "pass" if ok else "FAIL"))
            if not ok:
                fails.append("%s off the trapezoidal recurrence by %.3g of full scale" % (o, d / fs))
    if fails:
        raise Failure("%s: waveforms differ: %s" % (name, "; ".join(fails)))


def clock_edges(t, a, b, rst):
    """Rises of a and b through 2.5 V, linearly interpolated, sorted (a b edge before an a
    edge at the same time), and the end of the reset pulse: the first fall of rst through
    2.5 V after it has risen above. The waveforms begin at t = 0 with the operating point."""
    edges = []
    for x, kind in ((a, "a"), (b, "b")):
        for i in np.nonzero((x[:-1] < 2.5) & (x[1:] >= 2.5))[0] + 1:
            edges.append((t[i] - (x[i] - 2.5) * (t[i] - t[i - 1]) / (x[i] - x[i - 1]), kind))
    edges.sort(key=lambda e: (e[0], e[1] != "b"))
    reset = None
    high = np.nonzero(rst >= 2.5)[0]
    if len(high):
        for i in range(high[0] + 1, len(t)):
            if rst[i - 1] >= 2.5 > rst[i]:
                reset = t[i] - (2.5 - rst[i]) * (t[i] - t[i - 1]) / (rst[i - 1] - rst[i])
                break
    return edges, reset


def sampled_clock_edges(t, ours, dc):
    """clock_edges of the tool's samples, preceded by its operating point at t = 0."""
    def col(n):
        return np.concatenate(([dc[n]], ours[n]))
    return clock_edges(np.concatenate(([0.0], t)), col("osca"), col("oscb"), col("rst"))


def compare_clock(name, cfg, ref, ours, out=print):
    """ref, ours: (edges, reset) of ngspice and of the tool."""
    (er, rr), (eo, ro) = ref, ours
    n = cfg.edges
    for who, e, r in (("ngspice", er, rr), ("ours", eo, ro)):
        if len(e) < n:
            raise Failure("%s: %s has %d clock edges, %d needed" % (name, who, len(e), n))
        if r is None:
            raise Failure("%s: %s shows no end of the reset pulse" % (name, who))
    kinds_r = "".join(k for _, k in er[:n])
    kinds_o = "".join(k for _, k in eo[:n])
    if kinds_r != kinds_o:
        raise Failure("%s: edge order differs: ngspice %s, ours %s" % (name, kinds_r, kinds_o))
    tr = np.array([x for x, _ in er[:n]])
    to = np.array([x for x, _ in eo[:n]])
    pr = (tr[-1] - tr[-9]) / 4
    po = (to[-1] - to[-9]) / 4
    fails = []
    dp = abs(po - pr) / pr
    out("%s: period ngspice %.9g s, ours %.9g s: %.3g relative; allowed %g: %s"
        % (name, pr, po, dp, cfg.period_tol, "pass" if dp <= cfg.period_tol else "FAIL"))
    if dp > cfg.period_tol:
        fails.append("period by %.3g relative" % dp)
    out("  %-6s %-4s %16s %16s %12s %14s" % ("edge", "kind", "ngspice s", "ours s", "|diff| s",
                                             "/(t + period)"))
    worst = 0.0
    rows = [("reset", "rst", rr, ro)] + [(str(i + 1), kinds_r[i], tr[i], to[i]) for i in range(n)]
    for label, kind, x, y in rows:
        d = abs(y - x) / (x + pr)
        worst = max(worst, d)
        out("  %-6s %-4s %16.9g %16.9g %12.3g %14.3g%s" % (label, kind, x, y, abs(y - x), d,
                                                          "  EXCEEDED" if d > cfg.edge_tol else ""))
        if d > cfg.edge_tol:
            fails.append("edge %s by %.3g of its time plus a period" % (label, d))
    out("%s: worst edge time |diff| %.3g of the edge's time plus a period; allowed %g: %s"
        % (name, worst, cfg.edge_tol, "FAIL" if fails else "pass"))
    if fails:
        raise Failure("%s: clock differs from ngspice: %s" % (name, "; ".join(fails)))


# ---------------------------------------------------------------------------------------
# The checks against the tool


def tool_inputs(cfg):
    args = []
    for name, spec in cfg.inputs.items():
        args += ["--input", "%s=%s" % (name, spec)]
    return args


def tool_run(tool, name, cfg, names, env=None):
    cir = os.path.join(HERE, name + ".cir")
    status, stdout, stderr = run_tool(tool, ["run", cir, "--rate", repr(cfg.rate),
                                             "--samples", str(cfg.samples)] + tool_inputs(cfg),
                                      env)
    if status != 0:
        raise Failure("%s: the tool's run failed (status %d): %s" % (name, status, stderr.strip()))
    return parse_tool_csv(stdout, cfg.rate, cfg.samples, names)


def tool_dc(tool, name, env=None):
    cir = os.path.join(HERE, name + ".cir")
    status, stdout, stderr = run_tool(tool, ["dc", cir], env)
    if status != 0:
        raise Failure("%s: the tool found no operating point (status %d): %s"
                      % (name, status, stderr.strip()))
    return parse_tool_dc(stdout)


def check(name, kind, tool, ngspice, workdir):
    cfg = CIRCUITS[name]
    if cfg.kind != kind:
        raise Failure("%s is a %s check, not %s" % (name, cfg.kind, kind))
    if kind == "dc":
        ref = ngspice_dc(name, workdir, ngspice)
        nodes, ports = tool_dc(tool, name, {"DO909_TOL": cfg.newton_tol})
        print("%s: the tool reported %d nodes and %d ports" % (name, len(nodes), len(ports)))
        compare_dc(name, cfg, ref, nodes)
    elif kind == "tran":
        t_ng, cols = ngspice_tran(name, workdir, ngspice)
        check_inputs(name, cfg, t_ng, cols)
        trap = stepper_model(name, cfg, "trap") if cfg.trap_tol else None
        if cfg.lin_tol is not None:
            print("%s: Newton steps only (DO909_NOLINEAR):" % name)
            t, ours = tool_run(tool, name, cfg, cfg.outputs, {"DO909_NOLINEAR": "1"})
            compare_tran(name, cfg, t_ng, cols, t, ours, trap=trap)
            print("%s: with linear mode:" % name)
            t, ours = tool_run(tool, name, cfg, cfg.outputs)
            compare_tran(name, cfg, t_ng, cols, t, ours, trap=trap, tol=cfg.lin_tol)
            # The linear steps' error scales with the window tolerance: a tenth of it must
            # bring linear mode inside the Newton-only allowance.
            print("%s: with linear mode, DO909_LINTOL=1e-5:" % name)
            t, ours = tool_run(tool, name, cfg, cfg.outputs, {"DO909_LINTOL": "1e-5"})
            compare_tran(name, cfg, t_ng, cols, t, ours, trap=trap)
        else:
            t, ours = tool_run(tool, name, cfg, cfg.outputs)
            compare_tran(name, cfg, t_ng, cols, t, ours, trap=trap)
    else:
        t_ng, cols = ngspice_tran(name, workdir, ngspice)
        check_inputs(name, cfg, t_ng, cols)
        ref = clock_edges(t_ng, cols["osca"], cols["oscb"], cols["rst"])
        nodes, _ = tool_dc(tool, name)
        t, ours = tool_run(tool, name, cfg, ["osca", "oscb", "rst"])
        compare_clock(name, cfg, ref, sampled_clock_edges(t, ours, nodes))


# ---------------------------------------------------------------------------------------
# Closed forms and stepper models (self-check, and the rc_ladder recurrence check)


def lambert_w_log(lx):
    """W(x) for x = exp(lx), x large: the root of w + ln w = lx."""
    w = lx - math.log(lx) if lx > 1 else 0.5
    for _ in range(100):
        step = (w + math.log(w) - lx) / (1 + 1 / w)
        w -= step
        if abs(step) < 1e-16 * w:
            break
    return w


def diode_r_closed_form():
    """Source V through R into a diode (IS, N, RS): I = (n Vt / Rt) W(x) - IS with
    Rt = R + RS and x = (IS Rt / n Vt) exp((V + IS Rt) / n Vt); the node is V - I R.
    Then a few Newton steps add the diode's 1e-12 S, which the closed form leaves out
    (it moves node b by 1e-9 relative)."""
    vt, is_, n, rs, v = 0.025864186, 1.45e-9, 1.71, 1.44, 5.0
    nvt = n * vt
    out = {"in": v}
    for node, r in (("a", 1e3), ("b", 1e5)):
        rt = r + rs
        lx = math.log(is_ * rt / nvt) + (v + is_ * rt) / nvt
        i = nvt / rt * lambert_w_log(lx) - is_
        vj = v - i * rt  # junction voltage
        for _ in range(20):
            e = math.exp(vj / nvt)
            f = (v - vj) / rt - is_ * (e - 1) - 1e-12 * vj
            vj += f / (1 / rt + is_ * e / nvt + 1e-12)
        i = is_ * math.expm1(vj / nvt) + 1e-12 * vj
        out[node] = v - i * r
    return out


def ladder_matrices(r=10e3, c=100e-9, sections=3):
    g = np.zeros((sections, sections))
    for k in range(sections):
        g[k, k] += 1 / r
        if k + 1 < sections:
            g[k, k] += 1 / r
            g[k, k + 1] -= 1 / r
            g[k + 1, k] -= 1 / r
    a = -g / c
    b = np.zeros(sections)
    b[0] = 1 / (r * c)
    return a, b


def ladder_exact(t, u):
    """Exact response of the ladder (n1, n2, n3) to the input that is linear between the
    times t (t[0] = 0, the operating point)."""
    a, b = ladder_matrices()
    lam, v = np.linalg.eigh(a)
    beta = v.T @ b
    y = v.T @ np.linalg.solve(a, -b * u[0])  # DC: a x + b u = 0
    xs = [v @ y]
    for k in range(1, len(t)):
        h = t[k] - t[k - 1]
        e = np.exp(lam * h)
        phi1 = (e - 1) / lam
        phi2 = (e - 1 - lam * h) / (lam * lam * h)
        y = e * y + beta * (u[k - 1] * phi1 + (u[k] - u[k - 1]) * phi2)
        xs.append(v @ y)
    return np.array(xs)


def ladder_stepped(h, u, rule):
    """The ladder stepped at h from its operating point: trapezoidal or backward Euler."""
    a, b = ladder_matrices()
    n = len(b)
    eye = np.eye(n)
    x = np.linalg.solve(a, -b * u[0])
    xs = [x]
    for k in range(1, len(u)):
        if rule == "trap":
            x = np.linalg.solve(eye - h / 2 * a, (eye + h / 2 * a) @ x + h / 2 * b * (u[k - 1] + u[k]))
        else:
            x = np.linalg.solve(eye - h * a, x + h * b * u[k])
        xs.append(x)
    return np.array(xs)


def clipper_stepped(h, u, rule):
    """The clipper (4.7k, 220n, two antiparallel diodes IS 2.52n N 1.752) stepped at h, by
    scalar Newton; rule "trap" or "be". Returns the node voltage at each step."""
    r, c, is_, nvt = 4.7e3, 220e-9, 2.52e-9, 1.752 * 0.025864186

    def f(v, uu):
        x = min(v / nvt, 80.0)
        y = min(-v / nvt, 80.0)
        i1 = is_ * math.expm1(x) + 1e-12 * v
        i2 = is_ * math.expm1(y) - 1e-12 * v
        g = is_ * (math.exp(x) + math.exp(y)) / nvt + 2e-12
        return (uu - v) / r - i1 + i2, -1 / r - g

    v = 0.0
    # operating point at u[0]
    for _ in range(1000):
        fv, dv = f(v, u[0])
        v -= max(-0.1, min(0.1, fv / dv))
    out = [v]
    for k in range(1, len(u)):
        f0, _ = f(v, u[k - 1])
        w = v
        for _ in range(100):
            f1, d1 = f(w, u[k])
            if rule == "trap":
                res = c * (w - v) / h - 0.5 * (f0 + f1)
                dres = c / h - 0.5 * d1
            else:
                res = c * (w - v) / h - f1
                dres = c / h - d1
            step = res / dres
            step = max(-0.1, min(0.1, step))
            w -= step
            if abs(step) < 1e-15:
                break
        v = w
        out.append(v)
    return np.array(out)


def stepper_model(name, cfg, rule):
    """Outputs of a `rule` stepper model of the circuit at the circuit's rate, at samples
    1..N, by output name."""
    t = np.arange(0, cfg.samples + 1) / cfg.rate
    u = spec_values(cfg.inputs["in"], t, cfg.rate)
    h = 1 / cfg.rate
    if name == "rc_ladder":
        x = ladder_stepped(h, u, rule)
        return {"n1": x[1:, 0], "n3": x[1:, 2]}
    if name == "clipper":
        return {"out": clipper_stepped(h, u, rule)[1:]}
    raise Failure("no stepper model for %s" % name)


# ---------------------------------------------------------------------------------------
# Self-check


def expect_failure(what, fn, quiet=False):
    try:
        fn(lambda *a: None)
    except Failure as e:
        if not quiet:
            print("  perturbed copy (%s) fails as it must: %s" % (what, str(e).splitlines()[0]))
        return
    raise Failure("a perturbed copy (%s) passed: the check cannot fail" % what)


def self_check(name, ngspice, workdir):
    cfg = CIRCUITS[name]
    print("== %s (%s)" % (name, cfg.kind))
    if cfg.kind == "dc":
        ref = ngspice_dc(name, workdir, ngspice)
        text = "".join("node %s %.12g\n" % (n, v) for n, v in ref.items())
        text += "port 0 %.12g\n" % next(iter(ref.values()))
        nodes, _ = parse_tool_dc(text)
        compare_dc(name, cfg, ref, nodes)
        for victim in sorted(ref):
            bad = dict(nodes)
            bad[victim] += 2 * (cfg.rel * abs(ref[victim]) + cfg.abs)
            expect_failure("node %s off by twice its allowance" % victim,
                           lambda out: compare_dc(name, cfg, ref, bad, out), quiet=True)
        print("  perturbed copies (each node in turn off by twice its allowance) fail as they must")
        expect_failure("a node missing", lambda out: compare_dc(
            name, cfg, ref, {n: v for n, v in nodes.items() if n != victim}, out))
        if name == "diode_r":
            cf = diode_r_closed_form()
            for n, v in cf.items():
                d = abs(ref[n] - v) / abs(v)
                print("  closed form (Lambert W) node %s: %.16g, ngspice %.3g relative off" % (n, v, d))
                if d > 1e-12:
                    raise Failure("diode_r: ngspice node %s is %.3g relative off its closed form" % (n, d))
        return
    t_ng, cols = ngspice_tran(name, workdir, ngspice)
    check_inputs(name, cfg, t_ng, cols)
    print("  ngspice's inputs follow the tool's sampled input specs")
    t = np.arange(1, cfg.samples + 1) / cfg.rate
    if cfg.kind == "clock":
        names = ["osca", "oscb", "rst"]
    else:
        names = cfg.outputs
    csv = "t," + ",".join(names) + "\n"
    sampled = {n: np.interp(t, t_ng, cols[n]) for n in names}
    for k in range(cfg.samples):
        csv += "%.12g," % t[k] + ",".join("%.12g" % sampled[n][k] for n in names) + "\n"
    t2, ours = parse_tool_csv(csv, cfg.rate, cfg.samples, names)
    if cfg.kind == "clock":
        ref = clock_edges(t_ng, cols["osca"], cols["oscb"], cols["rst"])
        dc = {n: cols[n][0] for n in names}
        print("  ngspice sampled at the rate, as the tool will print it:")
        compare_clock(name, cfg, ref, sampled_clock_edges(t2, ours, dc))
        stretch = 1 + 2 * cfg.period_tol
        slow = {n: np.interp(t2 / stretch, t_ng, cols[n]) for n in names}
        expect_failure("time stretched by %g" % stretch, lambda out: compare_clock(
            name, cfg, ref, sampled_clock_edges(t2, slow, dc), out))
        shift = 2 * cfg.edge_tol * (ref[1] + (ref[0][-1][0] - ref[0][-9][0]) / 4)
        late = {n: np.interp(t2 - shift, t_ng, cols[n]) for n in names}
        expect_failure("delayed by %.3g s" % shift, lambda out: compare_clock(
            name, cfg, ref, sampled_clock_edges(t2, late, dc), out))
        return
    print("  ngspice sampled at the rate, as the tool will print it:")
    compare_tran(name, cfg, t_ng, cols, t2, ours)
    bad = {n: v * (1 + 2 * cfg.tol) for n, v in ours.items()}
    expect_failure("outputs scaled by %.7g" % (1 + 2 * cfg.tol),
                   lambda out: compare_tran(name, cfg, t_ng, cols, t2, bad, out))
    if name == "rc_ladder":
        tt = np.arange(0, cfg.samples + 1) / cfg.rate
        u = spec_values(cfg.inputs["in"], tt, cfg.rate)
        x = ladder_exact(tt, u)
        for n, j in (("n1", 0), ("n3", 2)):
            mx, _, fs, _ = waveform_error(tt, x[:, j], t_ng, cols[n])
            print("  closed form against ngspice, %s: largest |diff| %.3g of full scale" % (n, mx / fs))
            if mx > 1e-6 * fs:
                raise Failure("rc_ladder: ngspice is %.3g of full scale off the closed form" % (mx / fs))
        trap = stepper_model(name, cfg, "trap")
        print("  the exact trapezoidal recurrence, as the tool should print it:")
        compare_tran(name, cfg, t_ng, cols, t2, trap, trap=trap)
        off = {n: v * (1 + 10 * cfg.trap_tol) for n, v in trap.items()}
        expect_failure("the recurrence scaled by %.7g" % (1 + 10 * cfg.trap_tol),
                       lambda out: compare_tran(name, cfg, t_ng, cols, t2, off, out, trap=trap))
    for rule, label in (("trap", "trapezoidal"), ("be", "backward Euler")):
        model = stepper_model(name, cfg, rule)
        worst = 0.0
        for n in cfg.outputs:
            mx, _, fs, k = waveform_error(t, model[n], t_ng, cols[n])
            worst = max(worst, mx / fs)
            print("  a %s stepper at %g Hz against ngspice, %s: largest |diff| %.3g of full scale "
                  "at t = %.6g s" % (label, cfg.rate, n, mx / fs, t[k]))
        if rule == "trap" and worst > cfg.tol / 2:
            raise Failure("%s: a correct trapezoidal stepper would come within %.3g of the "
                          "allowed %g: the tolerance is too tight" % (name, worst, cfg.tol))
        if rule == "be" and worst < 2 * cfg.tol:
            raise Failure("%s: a backward-Euler stepper would pass (%.3g against %g): the "
                          "tolerance is too loose" % (name, worst, cfg.tol))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("name", nargs="*", help="circuit name (and, without --self-check, the kind)")
    ap.add_argument("--tool", help="path of the netlist tool")
    ap.add_argument("--ngspice", default="ngspice")
    ap.add_argument("--self-check", action="store_true")
    ap.add_argument("--keep", help="keep ngspice's files in this folder")
    args = ap.parse_args()
    try:
        if args.self_check:
            names = args.name or list(CIRCUITS)
            for n in names:
                if n not in CIRCUITS:
                    raise Failure("unknown circuit %s" % n)
                with tempfile.TemporaryDirectory() as d:
                    self_check(n, args.ngspice, args.keep or d)
            print("self-check passed: %s" % " ".join(names))
            return 0
        if len(args.name) != 2 or not args.tool:
            ap.error("give NAME KIND --tool PATH, or --self-check")
        name, kind = args.name
        if name not in CIRCUITS:
            raise Failure("unknown circuit %s (known: %s)" % (name, " ".join(CIRCUITS)))
        if kind not in ("dc", "tran", "clock"):
            raise Failure("unknown check kind %s (dc, tran or clock)" % kind)
        with tempfile.TemporaryDirectory() as d:
            check(name, kind, args.tool, args.ngspice, args.keep or d)
        return 0
    except Failure as e:
        print("FAIL: %s" % e, file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
