#!/usr/bin/env python3
"""Compares a voice text (or any netlist) between our solver and ngspice.

    compare_voice.py CASE --tool PATH [--voice PATH] [--ngspice PATH] [--keep DIR] [--netlists DIR]

The netlist tool writes the ngspice deck itself ("netlist spice", from the same parsed and
completed element list our solver builds) and runs our solver with exactly the same options
("netlist solve"); this script runs both, and compares the DC operating point at every node
and the outputs' waveforms over the run. It prints the measured agreement in every case and
exits 1 when a tolerance is exceeded, 2 on a malformed case.

A case is a text file NAME.case of "key = value" lines; '#' starts a comment, blank lines
are skipped; keys marked (repeatable) may be given on several lines:

    netlist = bd              a text of machine/board/netlists (or of --netlists DIR); the
                              "models" text, a newline and this text are compared, as the
                              board loads a unit
    file = rc_gate.cir        or: a netlist file, relative to the case file
    models = yes              with file: put the "models" text in front (default no)
    param = rdac=2691         (repeatable) a .param override
    control = tune=0.7        (repeatable) a control's value (0..1; default: the netlist's)
    input = trig=pulse:0,5,1m,2m,1   (repeatable) an input's waveform, the SPECs of
                              "netlist run": dc:V, step:T,V0,V1, pulse:V0,V1,DELAY,WIDTH,PERIOD,
                              sine:OFFSET,AMPL,FREQ, file:PATH (relative to the case file);
                              an input not given is 0 V
    rate = 96000              the sample rate of the transient (Hz)
    samples = 4800            samples of the transient; 0 or absent: operating point only
    dc_rel = 1e-6             operating point: allowed |ours - ngspice| at a node is
    dc_abs = 1e-6                 dc_rel x |v| + dc_abs (defaults 1e-6 and 1e-6 V)
    dc_skip = n1 n2           nodes left out of the operating-point comparison (our names)
    outputs = out tri         outputs compared in the transient (default: every output)
    probe = q7b               (repeatable) a node whose voltage is compared as well
    tol = 0.02                largest |difference| at a sample, as a fraction of the
                              signal's full scale (its largest magnitude in ngspice)
    tol.out = 0.05            the same for one output (or probe node) only
    rms = 0.005               optional: the RMS difference as a fraction of full scale
    rms.out = 0.01            the same for one output only
    floor = 1e-3              full scale is at least this many volts (a near-silent output)
    from = 0.001              compare the transient from this time on (seconds; default 0)
    maxstep = 1e-7            ngspice's largest time step (default an eighth of a sample)
    spice_options = ...       ngspice .options (default in "netlist spice": gear, reltol 1e-6)
    env = DO909_TOL=1e-10     (repeatable) an environment variable for our solver
    dc_only = yes             compare the operating point only, even with samples
    dc = no                   skip the operating-point comparison (a circuit with several
                              DC solutions, such as a free-running VCO, where ngspice may
                              settle on another one)
    start = ours              ngspice's transient starts from our operating point (.ic of
                              every node, uic) instead of its own (default: spice)

The operating point of ours is solved with DO909_TOL=1e-10 (the solver's default Newton
tolerance bounds the error only to about 1e-5 V); the transient runs with the defaults and
the case's env lines. ngspice warnings (singular matrix, gmin stepping) are printed; when
ngspice reports "Transient op", it found no operating point by Newton and settled one in
time, which in a circuit with several solutions may not be ours.

Our side is the whole text solved as one circuit (the .part lines are ignored by the
parser), so that comparison checks the transcription and the devices. With

    unit = yes                also step the text as the board's unit (its partitions, their
                              oversampling, sleep and the sub-steps of the trigger's edges;
                              the voice tool, --voice PATH) with the
                              same inputs, parameters and controls, and compare its outputs
                              with ngspice as well
    unit_tol = 0.05           the allowances of that comparison (default tol and rms; also
    unit_rms = 0.01               unit_tol.NAME, unit_rms.NAME per output)

the partition cut is checked too: a partition reads a boundary node of another as a source
one inner sample late, and the driving partition does not see the reader's load.
"""

import argparse
import math
import os
import re
import shlex
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "circuit", "reference")))
import compare  # noqa: E402  (the reference harness: operating point and wrdata readers)

NETLISTS = os.path.normpath(os.path.join(HERE, "..", "..", "..", "machine", "board", "netlists"))

REPEATABLE = {"param", "control", "input", "probe", "env"}
PER_SIGNAL = ("tol.", "rms.", "unit_tol.", "unit_rms.")
KEYS = REPEATABLE | {
    "netlist", "file", "models", "rate", "samples", "dc_rel", "dc_abs", "dc_skip", "outputs",
    "tol", "rms", "floor", "from", "maxstep", "spice_options", "dc_only", "dc", "start",
    "unit", "unit_tol", "unit_rms"}


Failure = compare.Failure


class BadCase(Exception):
    pass


def read_case(path):
    case = {k: [] for k in REPEATABLE}
    per = {p: {} for p in PER_SIGNAL}
    with open(path) as f:
        for n, raw in enumerate(f, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            key, eq, value = line.partition("=")
            key, value = key.strip(), value.strip()
            if not eq or not key:
                raise BadCase("%s:%d: not a \"key = value\" line: %r" % (path, n, raw.rstrip()))
            prefix = next((p for p in PER_SIGNAL if key.startswith(p)), None)
            if prefix:
                per[prefix][key[len(prefix):].lower()] = float(value)
            elif key in REPEATABLE:
                case[key].append(value)
            elif key in KEYS:
                if key in case:
                    raise BadCase("%s:%d: %s given twice" % (path, n, key))
                case[key] = value
            else:
                raise BadCase("%s:%d: unknown key %s" % (path, n, key))
    if ("netlist" in case) == ("file" in case):
        raise BadCase("%s: give either netlist or file" % path)
    case["per"] = per
    return case


def yes(value):
    return str(value).lower() in ("1", "yes", "true", "on")


def run(cmd, env=None, cwd=None, timeout=1800):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, env=env, cwd=cwd,
                              timeout=timeout)
    except FileNotFoundError:
        raise Failure("not found: %s" % cmd[0])


def case_text(case, case_dir, netlists):
    def read(path):
        try:
            with open(path) as f:
                return f.read()
        except OSError as e:
            raise Failure("cannot read %s: %s" % (path, e))
    models = read(os.path.join(netlists, "models.cir"))
    if "netlist" in case:
        return models + "\n" + read(os.path.join(netlists, case["netlist"] + ".cir"))
    text = read(os.path.join(case_dir, case["file"]))
    return models + "\n" + text if yes(case.get("models", "no")) else text


def tool_options(case, case_dir):
    args = []
    for p in case["param"]:
        args += ["--param", p]
    for c in case["control"]:
        args += ["--control", c]
    for i in case["input"]:
        name, _, spec = i.partition("=")
        if spec.startswith("file:") and not os.path.isabs(spec[5:]):
            spec = "file:" + os.path.join(case_dir, spec[5:])
        args += ["--input", name.strip() + "=" + spec.strip()]
    for p in case["probe"]:
        args += ["--probe", p]
    samples = int(case.get("samples", "0"))
    if samples <= 0 or yes(case.get("dc_only", "no")):
        return args, [], 0
    if "rate" not in case:
        raise BadCase("samples without rate")
    return args, ["--rate", case["rate"], "--samples", str(samples)], samples


def read_deck_map(deck):
    nodes, outputs, probes = {}, [], []
    with open(deck) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 2 and fields[0] == "*":
                if fields[1] == "pulvex-node" and len(fields) == 4:
                    nodes[fields[2]] = fields[3]
                elif fields[1] == "pulvex-output" and len(fields) == 5:
                    outputs.append((fields[2], fields[3], fields[4]))
                elif fields[1] == "pulvex-probe" and len(fields) == 3:
                    probes.append(fields[2])
            elif not line.startswith("*") and line.strip() and not line.startswith("pulvex export"):
                break
    return nodes, outputs, probes


def run_ngspice(ngspice, deck, workdir):
    proc = run([ngspice, "-b", deck], cwd=workdir, env=dict(os.environ, LC_ALL="C"))
    text = proc.stdout + proc.stderr
    bad = [l for l in text.splitlines()
           if re.search(r"error|too small|abort|no such|unrecognized", l, re.I)]
    warnings = [l for l in text.splitlines() if re.search(r"warning", l, re.I)]
    for w in warnings[:5]:
        print("ngspice: " + w.strip())
    if re.search(r"Transient op started", text):
        print("ngspice: no Newton operating point; it settled one by a transient (Transient op)")
    if proc.returncode != 0 or bad:
        raise Failure("ngspice failed (status %d):\n%s" % (proc.returncode, "\n".join(bad[:20]) or text[-2000:]))
    dc = compare.parse_op(text)
    if not dc:
        raise Failure("ngspice printed no operating point")
    return dc


def parse_solve(text, samples):
    lines = text.splitlines()
    dc, k = {}, 0
    while k < len(lines) and lines[k].startswith("node "):
        f = lines[k].split()
        if len(f) != 3:
            raise Failure("unexpected line of our operating point: %r" % lines[k])
        dc[f[1]] = float(f[2])
        k += 1
    if not dc:
        raise Failure("our solver printed no operating point")
    if samples == 0:
        return dc, None, None
    rows = [l for l in lines[k:] if l.strip()]
    if not rows or not rows[0].startswith("t,"):
        raise Failure("our solver printed no CSV")
    header = [h.strip() for h in rows[0].split(",")]
    data = np.array([[float(x) for x in r.split(",")] for r in rows[1:]], ndmin=2)
    if data.shape[0] != samples or data.shape[1] != len(header):
        raise Failure("our CSV has %d rows of %d fields for %d samples and %d columns"
                      % (data.shape[0], data.shape[1], samples, len(header)))
    if not np.all(np.isfinite(data)):
        raise Failure("our CSV holds non-finite values")
    return dc, data[:, 0], {h: data[:, i] for i, h in enumerate(header) if i > 0}


def compare_dc(case, nodes, ref, ours):
    rel = float(case.get("dc_rel", "1e-6"))
    abs_ = float(case.get("dc_abs", "1e-6"))
    skip = set(case.get("dc_skip", "").lower().split())
    worst, fails, count = (0.0, None), [], 0
    for our_name, sp_name in nodes.items():
        if our_name in skip or our_name == "0" or our_name not in ours:
            continue
        if sp_name not in ref:
            raise Failure("ngspice reports no node %s (ours %s)" % (sp_name, our_name))
        count += 1
        r, o = ref[sp_name], ours[our_name]
        d = abs(o - r)
        allowed = rel * abs(r) + abs_
        if d / allowed > worst[0]:
            worst = (d / allowed, our_name)
        if d > allowed:
            fails.append("%s (ngspice %.9g V, ours %.9g V)" % (our_name, r, o))
    if count == 0:
        raise Failure("operating point: no node of ngspice's deck is in ours")
    name = worst[1]
    if name is None:
        print("operating point: %d nodes, all equal" % count)
    else:
        print("operating point: %d nodes; worst %s: ngspice %.9g V, ours %.9g V, |diff| %.3g V "
              "(allowed %g x |v| + %g V): %s" % (count, name, ref[nodes[name]], ours[name],
                                                 abs(ours[name] - ref[nodes[name]]), rel, abs_,
                                                 "FAIL" if fails else "pass"))
    for f in fails[:30]:
        print("  exceeded at " + f)
    return ["operating point at %d nodes" % len(fails)] if fails else []


def allowance(case, prefix, name):
    """The allowance of a signal: its own key, else the general one (unit_ falls back to
    the plain tol / rms)."""
    per = case["per"][prefix + "."]
    if name in per:
        return per[name]
    if prefix in case:
        return float(case[prefix])
    if prefix.startswith("unit_"):
        return allowance(case, prefix[5:], name)
    return None


def compare_tran(case, outputs, probes, t_ng, cols, t, ours, nodes, what="transient", unit=False):
    wanted = case.get("outputs", "").lower().split()
    signals = []
    for name, node, ref in outputs:
        if wanted and name not in wanted:
            continue
        if name.startswith("@"):
            continue
        if name not in ours:
            raise Failure("our CSV has no output %s" % name)
        r = cols[node] - (cols[ref] if ref != "0" else 0.0)
        signals.append((name, ours[name], r))
    for our_name in ([] if unit else case["probe"]):
        sp = nodes.get(our_name.lower())
        key = "v(%s)" % our_name.lower()
        if sp is None or key not in ours:
            raise Failure("probe %s missing" % our_name)
        signals.append((our_name.lower(), ours[key], cols[sp]))
    for name in wanted:
        if name not in [s[0] for s in signals]:
            raise Failure("the netlist has no output %s" % name)
    if not signals:
        raise Failure("%s: no output or probe to compare" % what)
    start = float(case.get("from", "0"))
    keep = t >= start
    floor = float(case.get("floor", "1e-3"))
    fails = []
    for name, o, r_ng in signals:
        r = np.interp(t, t_ng, r_ng)
        d = (o - r)[keep]
        if d.size == 0:
            raise Failure("nothing to compare after from = %g s" % start)
        fs = max(floor, float(np.max(np.abs(r_ng[t_ng >= start]))))
        k = int(np.argmax(np.abs(d)))
        mx, rms = abs(d[k]) / fs, math.sqrt(float(np.mean(d * d))) / fs
        prefix = "unit_" if unit else ""
        tol = allowance(case, prefix + "tol", name)
        rtol = allowance(case, prefix + "rms", name)
        if tol is None and rtol is None:
            raise BadCase("no tol or rms for %s" % name)
        ok = (tol is None or mx <= tol) and (rtol is None or rms <= rtol)
        print("%s %s: full scale %.4g V; largest |diff| %.3g of it at t = %.6g s, rms %.3g "
              "(allowed %s largest, %s rms): %s"
              % (what, name, fs, mx, t[keep][k], rms, "-" if tol is None else "%g" % tol,
                 "-" if rtol is None else "%g" % rtol, "pass" if ok else "FAIL"))
        if not ok:
            fails.append("%s of %s" % (what, name))
    return fails


def unit_csv(case, case_dir, netlists, voice, env, samples):
    """The text stepped as the board's unit, by the voice tool, with the case's inputs."""
    if "netlist" in case:
        source = os.path.join(netlists, case["netlist"] + ".cir")
    else:
        source = os.path.join(case_dir, case["file"])
    args, _, _ = tool_options(case, case_dir)
    cmd = [voice, source, "--only-inputs", "--rate", case["rate"], "--samples", str(samples)]
    k = 0
    while k < len(args):
        if args[k] in ("--param", "--control", "--input"):
            cmd += [args[k], args[k + 1]]
        k += 2
    with tempfile.NamedTemporaryFile(suffix=".csv", delete=False) as f:
        path = f.name
    try:
        proc = run(cmd + ["--out", path], env=env)
        if proc.returncode != 0:
            raise Failure("the voice tool failed: %s" % proc.stderr.strip())
        with open(path) as f:
            text = f.read()
    finally:
        os.unlink(path)
    print("unit: " + " / ".join(l.strip() for l in proc.stderr.splitlines()[:1]))
    _, t, cols = parse_solve("node 0 0\n" + text, samples)
    return t, cols


def check(case_path, tool, ngspice, workdir, netlists, voice=None):
    case = read_case(case_path)
    case_dir = os.path.dirname(os.path.abspath(case_path))
    name = os.path.splitext(os.path.basename(case_path))[0]
    cir = os.path.join(workdir, name + ".cir")
    with open(cir, "w") as f:
        f.write(case_text(case, case_dir, netlists))
    args, tran, samples = tool_options(case, case_dir)
    start = case.get("start", "spice")
    if start not in ("spice", "ours"):
        raise BadCase("start is spice or ours")
    do_dc = yes(case.get("dc", "yes"))

    env = dict(os.environ)
    for e in case["env"]:
        k, _, v = e.partition("=")
        env[k.strip()] = v.strip()
    # The operating point is solved to a tight Newton tolerance (the default bounds the
    # error only to about 1e-5 V); the case's own environment still applies.
    dc_env = dict(os.environ, DO909_TOL="1e-10")
    dc_env.update({k: v for k, v in env.items() if k.startswith("DO909_") and k != "DO909_NOLINEAR"})
    ours_dc = None
    if do_dc or start == "ours":
        proc = run([tool, "solve", cir] + args, env=dc_env)
        if proc.returncode != 0:
            raise Failure("netlist solve (operating point) failed: %s" % proc.stderr.strip())
        ours_dc, _, _ = parse_solve(proc.stdout, 0)

    deck = os.path.join(workdir, name + ".sp")
    extra = []
    if "maxstep" in case:
        extra += ["--maxstep", case["maxstep"]]
    if "spice_options" in case:
        extra += ["--options", case["spice_options"]]
    if start == "ours" and samples:
        ic = os.path.join(workdir, name + ".ic")
        with open(ic, "w") as f:
            f.write("".join("node %s %.17g\n" % kv for kv in ours_dc.items()))
        extra += ["--ic", ic]
    proc = run([tool, "spice", cir] + args + tran + extra + ["--out", deck, "--wrdata", "tran.out"])
    if proc.returncode != 0:
        raise Failure("netlist spice failed: %s" % proc.stderr.strip())
    nodes, outputs, probes = read_deck_map(deck)

    t = ours = None
    if samples:
        proc = run([tool, "solve", cir] + args + tran, env=env)
        if proc.returncode != 0:
            raise Failure("netlist solve failed: %s" % proc.stderr.strip())
        _, t, ours = parse_solve(proc.stdout, samples)

    ref_dc = run_ngspice(ngspice, deck, workdir)
    print("%s: %d nodes, %d outputs%s%s" % (name, len(nodes), len(outputs),
                                          ", %d samples at %s Hz" % (samples, case["rate"]) if samples else "",
                                          ", ngspice starting from our operating point" if start == "ours" and samples else ""))
    fails = compare_dc(case, nodes, ref_dc, ours_dc) if do_dc else []
    if samples:
        t_ng, cols = compare.read_wrdata(os.path.join(workdir, "tran.out"), os.path.basename(deck))
        fails += compare_tran(case, outputs, probes, t_ng, cols, t, ours, nodes)
        if yes(case.get("unit", "no")):
            if not voice:
                raise Failure("unit = yes needs --voice")
            tu, unit_cols = unit_csv(case, case_dir, netlists, voice, env, samples)
            fails += compare_tran(case, outputs, probes, t_ng, cols, tu, unit_cols, nodes,
                                  what="unit", unit=True)
    elif yes(case.get("unit", "no")):
        raise BadCase("unit = yes needs a transient (rate and samples)")
    if fails:
        raise Failure("%s differs from ngspice: %s" % (name, "; ".join(fails)))
    print("%s: pass" % name)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("case")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--ngspice", default="ngspice")
    ap.add_argument("--voice", help="the voice tool, for unit = yes")
    ap.add_argument("--keep", help="keep the deck, the netlist and ngspice's data in this folder")
    ap.add_argument("--netlists", default=NETLISTS)
    a = ap.parse_args()
    try:
        if a.keep:
            keep = os.path.abspath(a.keep)
            os.makedirs(keep, exist_ok=True)
            check(a.case, a.tool, a.ngspice, keep, a.netlists, a.voice)
        else:
            with tempfile.TemporaryDirectory() as d:
                check(a.case, a.tool, a.ngspice, d, a.netlists, a.voice)
    except BadCase as e:
        print("bad case: %s" % e)
        return 2
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
