#!/usr/bin/env python3
"""The reference renders of the voice units: one hit of every voice (and a few
milliseconds of the mixer, also driven into its limits) at default controls, rendered by the voice tool as the
board steps it, kept as 16-bit mono WAV files with one scale per file.

    renders.py VOICE_TOOL DIR [NAME ...]           render and write DIR/NAME.wav and DIR/scales.txt
    renders.py VOICE_TOOL DIR --check [NAME ...]   render again and compare with DIR

VOICE_TOOL is the built `voice` program (build/tools/voice). Without names every
voice of the table below is rendered; naming some regenerates only those and keeps
the others' scales. --check fails (exit status 1) when a render's rms difference
from its reference exceeds 0.5 % of the reference's rms about its first sample.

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


def render(tool, name, outputs, options):
    """The kept outputs of one render, in volts, one list per output. A name of the
    table is the netlist's, or the netlist's, "_" and a variant."""
    with tempfile.TemporaryDirectory() as tmp:
        csv = os.path.join(tmp, name + ".csv")
        subprocess.run([tool, name.split("_")[0], "--ms", "200"] + options + ["--out", csv], check=True,
                       stderr=subprocess.DEVNULL)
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


def difference(reference, rendered):
    """rms of the difference over rms of the reference about its first sample, worst channel."""
    worst = 0.0
    for ref, new in zip(reference, rendered):
        if len(ref) != len(new):
            return float("inf")
        signal = sum((v - ref[0]) ** 2 for v in ref)
        error = sum((a - b) ** 2 for a, b in zip(ref, new))
        worst = max(worst, (error / max(signal, 1e-30)) ** 0.5)
    return worst


def main(argv):
    check = "--check" in argv
    args = [a for a in argv if a != "--check"]
    if len(args) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    tool, directory, names = args[0], args[1], set(args[2:])
    unknown = names - {v[0] for v in VOICES}
    if unknown:
        print("renders: no voice " + ", ".join(sorted(unknown)), file=sys.stderr)
        return 2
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
            d = difference(read(directory, name, scales[name]), channels)
            ok = d <= TOLERANCE
            failed = failed or not ok
            print("%-4s rms difference %.4f %%%s" % (name, 100 * d, "" if ok else "  FAILED"))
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
