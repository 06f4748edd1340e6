#!/usr/bin/env python3
"""The reference renders of the voice units: one hit of every voice (and a few
milliseconds of the mixer, also driven into its limits) at default controls, rendered by the voice tool as the
board steps it, kept as 16-bit mono WAV files with one scale per file.

    renders.py VOICE_TOOL DIR [NAME ...]           render and write DIR/NAME.wav and DIR/scales.txt
    renders.py VOICE_TOOL DIR --check [NAME ...]   render again and compare with DIR
    renders.py VOICE_TOOL DIR --spread [NAME ...]  how far changes of rounding size move each render
    renders.py VOICE_TOOL DIR --measure-test       the toms' check takes rounding, catches real changes

VOICE_TOOL is the built `voice` program (build/tools/voice). Without names every
voice of the table below is rendered; naming some regenerates only those and keeps
the others' scales. --check fails (exit status 1) when a render's rms difference
from its reference exceeds 0.5 % of the reference's rms about its first sample.

The toms are the exception, and only while their trigger lasts. Their three VCOs run
free; the render starts them at the operating point, which for a free-running VCO is an
unstable balance, and the first VCO to leave it (about 0.1 ms in) leaves it upwards or
downwards as differences of rounding size decide: any change in how steps are taken, or
a part's value changed by 1e-6, may pick another way. Each way is the VCOs caught by
the trigger at some phase, as on a real board, whose VCOs have run since power-on.
ngspice is split the same way by its own numerics: in the low tom, with its largest
step an eighth of a sample, it takes the way of the reference, with a largest step of
0.3 us another one; in the high tom the other way round; its trigger transient changes
with the way, as ours does. Line A resets all three VCOs while the trigger lasts, so
from the trigger's end on the ways are one: there a render moves by at most 0.13 % rms
under such changes, and the toms are held to the 0.5 % sample-wise bound of every
voice. Across the trigger the ways lie up to 0.8 V apart and the window's rms spans up
to a factor of 1.72 over 19 such changes (the VCOs leave the balance in turn, so there
are more than two ways): no bound of a few times that spread could tell a change from
rounding there, so the window's rms is only held within a factor of 2 of the
reference's, which still catches a trigger transient that is lost or blown up. --spread
prints the figures behind these bounds; --measure-test checks that the toms' check
takes every change of rounding size and fails real ones.

The hi-hat and cymbals are rendered without their digital halves: their sample
bits and run line are driven with fixed square waves, so the analog path they
feed is what is compared. Needs only the standard library.
"""
import array
import os
import subprocess
import sys
import tempfile
import wave

# name, the outputs kept, the voice tool's options; 200 ms at the board's 96 kHz inner rate
SQUARES = ["--input", "run=dc:5", "--input", "d5=pulse:0,5,0,50u,100u",
           "--input", "d3=pulse:0,5,0,135u,270u", "--input", "d0=pulse:0,5,0,23u,46u"]
VOICES = [
    ("bd", ["out"], []),
    ("sd", ["out"], []),
    ("lt", ["out"], []),
    ("mt", ["out"], []),
    ("ht", ["out"], []),
    ("rs", ["out"], []),
    ("hc", ["out"], []),
    ("hh", ["out"], SQUARES + ["--input", "ohsel=dc:0"]),
    ("cr", ["out"], SQUARES),
    ("rd", ["out"], SQUARES),
    ("mix", ["l", "r"], ["--ms", "20", "--input", "bd=sine:0,2,440", "--input", "sd=sine:0,1.5,1250",
                         "--input", "hh=sine:0,1,7000", "--control", "plug_bd=0", "--control", "volume=0.5"]),
    # the mixer driven into its output stages' limits, where full steps fail
    ("mix_loud", ["l", "r"], ["--ms", "30", "--input", "bd=sine:0,8,60", "--input", "sd=sine:0,8,200",
                              "--input", "lt=sine:0,6,100", "--input", "hc=sine:0,5,1000",
                              "--input", "hh=sine:0,4,5000", "--control", "volume=1"]),
]
TOLERANCE = 0.005
RATE = 96000
# Voices whose render takes one of two ways, as rounding decides, over a window of the
# render (in samples): the toms while the trigger lasts (from 1 ms, 2 ms long).
FREE = {"lt": (96, 288), "mt": (96, 288), "ht": (96, 288)}
# The window's rms against the reference's, as a factor either way: over 19 changes of
# rounding size its values spanned a factor of 1.52 (lt), 1.62 (mt) and 1.72 (ht).
FREE_FACTOR = 2.0


def render(tool, name, outputs, options, environment=None):
    """The kept outputs of one render, in volts, one list per output. A name of the
    table is the netlist's, or the netlist's, "_" and a variant."""
    with tempfile.TemporaryDirectory() as tmp:
        csv = os.path.join(tmp, name + ".csv")
        env = dict(os.environ, **(environment or {}))
        subprocess.run([tool, name.split("_")[0], "--ms", "200"] + options + ["--out", csv], check=True,
                       stderr=subprocess.DEVNULL, env=env)
        with open(csv) as f:
            header = f.readline().strip().split(",")
            columns = [header.index(o) for o in outputs]
            rows = [line.split(",") for line in f]
    return [[float(r[c]) for r in rows] for c in columns]


def interleave(channels):
    return [channels[c][i] for i in range(len(channels[0])) for c in range(len(channels))]


def write(directory, name, channels, scales):
    samples = interleave(channels)
    scale = max(max(abs(v) for v in samples), 1e-9) / 32000.0
    data = array.array("h", [int(round(v / scale)) for v in samples])
    if sys.byteorder != "little":
        data.byteswap()
    with wave.open(os.path.join(directory, name + ".wav"), "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(96000)
        w.writeframes(data.tobytes())
    scales[name] = scale


def read(directory, name, scale):
    with wave.open(os.path.join(directory, name + ".wav"), "rb") as w:
        count = w.getnchannels()
        data = array.array("h", w.readframes(w.getnframes()))
    if sys.byteorder != "little":
        data.byteswap()
    return [[v * scale for v in data[c::count]] for c in range(count)]


def read_scales(directory):
    path = os.path.join(directory, "scales.txt")
    scales = {}
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    name, scale = line.split()
                    scales[name] = float(scale)
    return scales


def difference(reference, rendered, skip=(0, 0)):
    """rms of the difference over rms of the reference about its first sample, worst channel;
    the samples of the window skip (first, end) left out of both sums."""
    worst = 0.0
    for ref, new in zip(reference, rendered):
        if len(ref) != len(new):
            return float("inf")
        kept = [k for k in range(len(ref)) if not skip[0] <= k < skip[1]]
        signal = sum((ref[k] - ref[0]) ** 2 for k in kept)
        error = sum((ref[k] - new[k]) ** 2 for k in kept)
        worst = max(worst, (error / max(signal, 1e-30)) ** 0.5)
    return worst


def window_factor(reference, rendered, window):
    """The factor (1 or more) by which the rms over the window changed, either way,
    worst channel."""
    worst = 1.0
    for ref, new in zip(reference, rendered):
        a, b = (max(sum(v * v for v in x[window[0]:window[1]]) ** 0.5, 1e-30) for x in (ref, new))
        worst = max(worst, a / b, b / a)
    return worst


def compare(name, reference, rendered):
    """(passes, description) of a render against its reference: the sample-wise bound,
    outside the free window of a voice that has one, and the window's rms inside it."""
    if name not in FREE:
        d = difference(reference, rendered)
        return d <= TOLERANCE, "rms difference %.4f %%" % (100 * d)
    window = FREE[name]
    d = difference(reference, rendered, window)
    w = window_factor(reference, rendered, window)
    return (d <= TOLERANCE and w <= FREE_FACTOR,
            "rms difference %.4f %% from the trigger's end, trigger window rms x%.2f" % (100 * d, w))


# Changes of rounding size (the accent DAC's resistance, which every voice's accent
# buffer sees, by 1e-12 and by 1e-6 of itself; the trigger one sample later; the Newton
# tolerance, which moves where each solve stops) and real changes of a tom's sound,
# each as (label, voice tool options, environment).
RDAC = 2691.0  # the voice tool's own value
ROUNDING = [("rdac+1e-12", ["--param", "rdac=%.17g" % (RDAC * (1 + 1e-12))], {}),
            ("rdac-1e-12", ["--param", "rdac=%.17g" % (RDAC * (1 - 1e-12))], {}),
            ("rdac+1e-6", ["--param", "rdac=%.17g" % (RDAC * (1 + 1e-6))], {}),
            ("tol*1.4", [], {"DO909_TOL": "1.4e-5"}),
            ("trigger+1", ["--at", "%.17g" % (1 + 1000.0 / RATE)], {})]
# Voices whose render hears nothing timed but the trigger (no noise, no fixed waveforms),
# so that a trigger one sample later is a render one sample later.
TRIGGER_ONLY = {"bd", "lt", "mt", "ht", "rs"}
REAL = [("level+1%", ["--control", "level=0.505"], {}),
        ("decay+10%", ["--control", "decay=0.55"], {}),
        ("tune+2%", ["--control", "tune=0.51"], {})]


def later(channels):
    """A render with its trigger one sample later, moved back by that sample."""
    return [c[1:] + c[-1:] for c in channels]


def spread(tool, names):
    """Prints, for every voice, how far each change of rounding size moves its render
    from the present build's: the sample-wise figure, and the toms' two figures."""
    for name, outputs, options in VOICES:
        if names and name not in names:
            continue
        base = render(tool, name, outputs, options)
        figures = []
        for label, extra, env in ROUNDING:
            if label.startswith("trigger") and name not in TRIGGER_ONLY:
                continue
            new = render(tool, name, outputs, options + extra, env)
            if label.startswith("trigger"):
                new = later(new)
            text = "%s %.4f %%" % (label, 100 * difference(base, new))
            if name in FREE:
                text += " (%s)" % compare(name, base, new)[1]
            figures.append(text)
        print("%-8s %s" % (name, "; ".join(figures)), flush=True)


def measure_test(tool):
    """The toms' check passes every change of rounding size and fails every real change,
    each against the present build's render."""
    failed = False
    for name, outputs, options in VOICES:
        if name not in FREE:
            continue
        base = render(tool, name, outputs, options)
        for (label, extra, env), expected in [(r, True) for r in ROUNDING] + [(r, False) for r in REAL]:
            new = render(tool, name, outputs, options + extra, env)
            if label.startswith("trigger"):
                new = later(new)
            ok, text = compare(name, base, new)
            wrong = ok != expected
            failed = failed or wrong
            print("%-4s %-11s %s: %s%s" % (name, label, text, "passes" if ok else "fails",
                                          "  WRONG" if wrong else ""))
    return 1 if failed else 0


def main(argv):
    modes = [a for a in argv if a in ("--check", "--spread", "--measure-test")]
    args = [a for a in argv if a not in modes]
    if len(args) < 2 or len(modes) > 1:
        print(__doc__, file=sys.stderr)
        return 2
    mode = modes[0] if modes else ""
    check = mode == "--check"
    tool, directory, names = args[0], args[1], set(args[2:])
    unknown = names - {v[0] for v in VOICES}
    if unknown:
        print("renders: no voice " + ", ".join(sorted(unknown)), file=sys.stderr)
        return 2
    if mode == "--spread":
        spread(tool, names)
        return 0
    if mode == "--measure-test":
        return measure_test(tool)
    scales = read_scales(directory)
    failed = False
    for name, outputs, options in VOICES:
        if names and name not in names:
            continue
        channels = render(tool, name, outputs, options)
        if check:
            if name not in scales:
                print("%-4s no reference" % name)
                failed = True
                continue
            ok, text = compare(name, read(directory, name, scales[name]), channels)
            failed = failed or not ok
            print("%-4s %s%s" % (name, text, "" if ok else "  FAILED"))
        else:
            os.makedirs(directory, exist_ok=True)
            write(directory, name, channels, scales)
            print("%-4s written" % name)
    if not check:
        with open(os.path.join(directory, "scales.txt"), "w") as f:
            f.write("# volts per step of each 16-bit reference render (tools/voice/renders.py)\n")
            for name in sorted(scales):
                f.write("%s %.9g\n" % (name, scales[name]))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
