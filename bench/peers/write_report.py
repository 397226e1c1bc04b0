#!/usr/bin/env python3
"""Writes BENCHMARKS.md from one run of peers_bench (JSON) and peers_sound (TSVs).

bench/report calls this; it is not meant to be run on its own, but can be:
  write_report.py --bench B.json --sound DIR --images DOCS_SUBDIR --out FILE --command CMD
"""
import argparse
import csv
import datetime
import json
import os
import platform
import re
import subprocess
import sys

RATE = 44100.0
SECONDS = 10.0
SAMPLES = int(RATE * SECONDS)
# Rows in the order the tables show them (the run itself interleaves them at random).
ORDER = ["shifter %s %s" % (s, q) for s in "ABCD" for q in ("High", "Low")] + [
    "STK PitShift", "Faust ef.transpose", "SoundTouch", "Rubber Band R2", "Rubber Band R3",
    "Module Limit, fixed limit", "Module Limit, streaming limit", "tanhf soft clipper",
    "block copy", "dependent double add"]
PEER_PACKAGES = ["libstk-dev", "faust", "libsoundtouch-dev", "librubberband-dev",
                 "libbenchmark-dev", "sox", "gnuplot-nox", "g++"]


def fail(message):
    print("write_report: " + message, file=sys.stderr)
    sys.exit(1)


def run(args):
    try:
        return subprocess.run(args, capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return ""


def project_version():
    """The release version, as the CMake project states it."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")) as f:
        m = re.search(r"^project\(\S+\s+VERSION\s+([0-9.]+)", f.read(), re.M)
    return m.group(1) if m else "unknown"


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def load_bench(path):
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError) as e:
        fail("cannot read %s: %s" % (path, e))
    rows = {}
    errors = []
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            errors.append("%s: %s" % (b.get("run_name", b.get("name")), b.get("error_message", "")))
            continue
        if b.get("run_type") == "aggregate":
            continue
        name = b.get("run_name", b["name"])
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        voices = b.get("voices", 1.0)
        cpu_ms = b["cpu_time"] * scale
        group, label, call = name.split("/")
        key = (group, label, int(call))
        # The best of the interleaved repetitions: other load on the machine
        # only ever adds time.
        runs = rows[key]["repetitions"] + 1 if key in rows else 1
        if key in rows and rows[key]["cpu_ms"] <= cpu_ms:
            rows[key]["repetitions"] = runs
            continue
        rows[key] = {
            "cpu_ms": cpu_ms,
            "voices": voices,
            "ns": cpu_ms * 1e6 / (SAMPLES * voices),
            "heap": b.get("heap_bytes", 0.0),
            "module_heap": b.get("module_heap_bytes"),
            "calls": b.get("process_calls_per_pass"),
            "underruns": b.get("underruns", 0.0),
            "repetitions": runs,
        }
    return data.get("context", {}), rows, errors


def load_tsv(path):
    try:
        with open(path, newline="") as f:
            return list(csv.DictReader(f, delimiter="\t"))
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))


def fmt(x, digits=2):
    if x is None:
        return "—"
    if abs(x) >= 100:
        return "%.0f" % x
    if abs(x) >= 10:
        return "%.1f" % x
    return ("%." + str(digits) + "f") % x


def ratio(x):
    """A time ratio; small ones as 1/N so that they keep their digits."""
    if x is None:
        return "—"
    if x < 0.1:
        return "1/%.0f" % (1.0 / x)
    return fmt(x)


def kib(b):
    if b is None:
        return "—"
    if b >= 1024 * 1024:
        return "%.2f MiB" % (b / 1048576.0)
    return "%.1f KiB" % (b / 1024.0)


def table(header, lines):
    out = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    out += ["| " + " | ".join(str(c) for c in line) + " |" for line in lines]
    return "\n".join(out) + "\n"


def realtime(ns):
    return 1e9 / (RATE * ns) if ns > 0 else None


def slug(name):
    return "".join(ch.lower() if ch.isalnum() else "_" for ch in name)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bench", required=True)
    p.add_argument("--sound", required=True)
    p.add_argument("--images", required=True, help="image folder, relative to the report")
    p.add_argument("--out", required=True)
    p.add_argument("--command", required=True)
    p.add_argument("--missing", default="", help="file with lines naming what was not measured")
    a = p.parse_args()

    context, rows, errors = load_bench(a.bench)
    shifters = load_tsv(os.path.join(a.sound, "shifters.tsv"))
    peaks = load_tsv(os.path.join(a.sound, "limiter_peak.tsv"))
    missing = []
    if a.missing and os.path.exists(a.missing):
        with open(a.missing) as f:
            missing = sorted(set(l.strip() for l in f if l.strip()))
    calls = sorted({k[2] for k in rows})
    if not calls:
        fail("no benchmark results in " + a.bench)

    def get(group, label, call):
        return rows.get((group, label, call))

    def names(group, kind=None):
        seen = []
        for (g, label, _c) in rows:
            if g == group and label not in seen:
                seen.append(label)
        seen.sort(key=lambda s: (ORDER.index(s) if s in ORDER else len(ORDER), s))
        if kind == "ours":
            seen = [s for s in seen if s.startswith("shifter") or s.startswith("Module")]
        elif kind == "peer":
            seen = [s for s in seen if not (s.startswith("shifter") or s.startswith("Module"))]
        return seen

    ours_shift = names("shift", "ours")
    peer_shift = names("shift", "peer")
    ours_limit = names("limit", "ours")
    peer_limit = names("limit", "peer")
    floor_name, copy_name = "dependent double add", "block copy"

    md = []
    now = datetime.datetime.now(datetime.timezone.utc)
    try:  # when the benchmarks ran, as they recorded it
        now = datetime.datetime.fromisoformat(context["date"]).astimezone(datetime.timezone.utc)
    except (KeyError, ValueError):
        pass
    now = now.strftime("%Y-%m-%d %H:%M UTC")
    commit = run(["git", "rev-parse", "--short", "HEAD"]) or "unknown"
    # The report's own outputs do not count as changes to what was measured.
    dirty = run(["git", "status", "--porcelain", "--untracked-files=no", "--", ".",
                 ":!BENCHMARKS.md", ":!docs/benchmarks"])
    versions = []
    for pkg in PEER_PACKAGES:
        v = run(["dpkg-query", "-W", "-f=${Version}", pkg])
        versions.append("%s %s" % (pkg, v if v else "(not installed)"))

    md.append("# Benchmarks and measured sound\n")
    md.append("Our two modules side by side with the libraries a user would pick instead, and with "
              "what the machine allows, from one run of `bench/report` on one machine. The figures "
              "are ratios from that run; absolute times are there for orientation only.\n")
    md.append(table(["", ""], [
        ["Date", now],
        ["CPU", "%s (%s logical CPUs; the benchmarks run on one thread)" % (cpu_model(), os.cpu_count())],
        ["System", "%s %s, %s" % (platform.system(), platform.release(), run(["g++", "--version"]).splitlines()[0] if run(["g++", "--version"]) else "g++ unknown")],
        ["Source", "commit %s%s" % (commit, " with local changes" if dirty else "")],
        ["Version", project_version()],
        ["Load average at start", ", ".join("%.2f" % x for x in context.get("load_avg", [])) or "unknown"],
        ["Build", "CMake preset linux64 (-O2, SSE2, no fast-math, no FMA contraction, asserts on)"],
        ["Packages", "; ".join(versions)],
        ["Command", "`%s`" % a.command],
    ]))
    md.append("Regenerate with `bench/report` from the repository root (it installs what is missing "
              "through apt, builds the linux64 preset and rewrites this file and `%s/`).\n" % a.images)
    if missing or errors:
        md.append("**Not measured in this run:**\n")
        for line in missing + errors:
            md.append("- " + line)
        md.append("")

    # ---- main ratios
    md.append("## Main ratios\n")
    lines = []
    for call in calls:
        floor = get("machine", floor_name, call)
        for name in [n for n in ("shifter A High", "shifter A Low", "Module Limit, fixed limit")
                     if n in ours_shift + ours_limit]:
            r = get("shift" if name.startswith("shifter") else "limit", name, call)
            if r is None or floor is None:
                continue
            peers = peer_shift if name.startswith("shifter") else peer_limit
            group = "shift" if name.startswith("shifter") else "limit"
            vs = []
            for peer in peers:
                q = get(group, peer, call)
                if q:
                    vs.append("%s %s" % (peer, ratio(r["ns"] / q["ns"])))
            lines.append(["%s, %d a call" % (name, call), fmt(r["ns"]), fmt(realtime(r["ns"]), 0),
                          fmt(r["ns"] / floor["ns"]), "; ".join(vs) if vs else "—"])
    md.append(table(["Voice", "ns/sample", "realtime factor", "× floor", "our time / the peer's (below 1: ours is cheaper)"], lines))
    md.append("The floor is one dependent double addition per sample, the cost of any recursive "
              "per-sample loop on this machine (a loop without a chain from sample to sample, such as "
              "the limiter's curve, can run in vector lanes and go below it); the realtime factor is "
              "seconds of audio processed per second of CPU by one voice.\n")
    bullets = []
    for call in calls:
        one = get("voices", "shifter A High x1", call)
        many = get("voices", "shifter A High x128", call)
        idle = get("voices", "shifter idle (Active OFF, asleep) x128", call)
        if one and many:
            bullets.append("- 128 active shifter voices (A, High) at %d a call: %.2f%% of one core "
                           "(%s ns per voice-sample, %s× one voice alone), %s of module heap." % (
                               call, many["cpu_ms"] / SECONDS / 10.0, fmt(many["ns"]),
                               fmt(many["ns"] / one["ns"]), kib(many["module_heap"])))
        if idle and call == calls[0]:
            bullets.append("- An idle shifter voice (Active OFF) is asleep: %s module calls in 10 s "
                           "after its first block, %s bytes of module heap (an active one holds %s)." % (
                               fmt(idle["calls"] / 128.0, 0), fmt(idle["module_heap"] / 128.0, 0),
                               kib(one["module_heap"]) if one else "—"))
    if bullets:
        md.append("\n".join(bullets) + "\n")

    # ---- CPU tables
    md.append("## CPU per voice\n")
    md.append("One voice processing the same 10 s of 44.1 kHz mono input (the built-in phrase, "
              "looped), the best of %d runs interleaved in random order with the other rows. Shifters at +7 semitones with a 60 ms window; "
              "limiters at a 2.5 V limit with the phrase at 10 V peak (the streaming limit is a 0.5 Hz "
              "sine between 1.5 and 3.5 V).\n" % int(next(iter(rows.values()))["repetitions"]))
    for call in calls:
        floor = get("machine", floor_name, call)
        copy = get("machine", copy_name, call)
        lines = []
        for group, label_list in (("shift", ours_shift + peer_shift), ("limit", ours_limit + peer_limit),
                                  ("machine", names("machine"))):
            for name in label_list:
                r = get(group, name, call)
                if r is None:
                    continue
                lines.append([name, fmt(r["ns"]), fmt(realtime(r["ns"]), 0),
                              fmt(r["ns"] / floor["ns"]) if floor else "—",
                              fmt(r["ns"] / copy["ns"]) if copy else "—"])
        md.append("### %d samples a call\n" % call)
        md.append(table(["Voice", "ns/sample", "realtime factor", "× dependent add", "× block copy"], lines))

    md.append("### Ours against each peer\n")
    md.append("Time of our voice divided by the peer's, at %s samples a call "
              "(below 1: ours is cheaper).\n" % " · ".join(str(c) for c in calls))
    for group, ours, peers in (("shift", ours_shift, peer_shift), ("limit", ours_limit, peer_limit)):
        if not ours or not peers:
            continue
        lines = []
        for name in ours:
            cells = [name]
            for peer in peers:
                parts = []
                for call in calls:
                    r, q = get(group, name, call), get(group, peer, call)
                    parts.append(ratio(r["ns"] / q["ns"]) if r and q else "—")
                cells.append(" · ".join(parts))
            lines.append(cells)
        md.append(table(["Ours"] + peers, lines))

    # ---- voices
    md.append("## Idle and polyphonic voices\n")
    md.append("Objects of one library processed in turn, call by call, as a host runs a polyphonic "
              "patch. The idle shifter (Active OFF) asks the host to sleep after its first block; "
              "from then on the module is called no more, and the CPU shown is the stand-in host's "
              "own (it still fills the input pins and holds the output every block), not the "
              "module's.\n")
    lines = []
    for call in calls:
        for (g, label, c) in sorted(rows, key=lambda k: (k[2], k[1])):
            if g != "voices" or c != call:
                continue
            r = rows[(g, label, c)]
            cpu_per_s = r["cpu_ms"] / SECONDS  # ms of CPU per second of audio
            lines.append([label, call, "%.3f ms (%.2f%% of a core)" % (cpu_per_s, cpu_per_s / 10.0),
                          fmt(r["ns"], 3), kib(r["module_heap"]), kib(r["heap"]),
                          fmt(r["calls"], 0) if r["calls"] is not None else "—"])
    md.append(table(["Voices", "Call", "CPU per second of audio", "ns per voice-sample",
                     "module heap", "heap with host buffers", "module calls in 10 s"], lines))

    # ---- memory
    md.append("## Memory per voice\n")
    md.append("Heap growth for making one voice and running it for one second (glibc's counters). "
              "For our modules, *module* is what the module object holds (its object, its pins and, "
              "for the active shifter, its 65537-float delay line); the stand-in host's pin buffers "
              "and records come on top (for the streaming limit also the 2 s of limit signal that the "
              "host plays, 345 KiB). The chunked peers' figures include the 128 KiB output queue "
              "that lets them deliver a full call every call.\n")
    lines = []
    call = calls[0]
    for group, label_list in (("shift", ours_shift + peer_shift), ("limit", ours_limit + peer_limit)):
        for name in label_list:
            r = get(group, name, call)
            if r is None:
                continue
            lines.append([name, kib(r["module_heap"]) if r["module_heap"] is not None else "—",
                          kib(r["heap"])])
    md.append(table(["Voice", "module", "total heap"], lines))

    # ---- sound
    md.append("## Sound of the shifters\n")
    md.append("Each shifter gets a sine at 5 V peak after 0.25 s of silence, and the phrase. The sine "
              "at 433.33 Hz has exactly 13 periods in the 1323-sample tap spacing of a 60 ms window "
              "at 44.1 kHz, so that a tap jump lands in phase; 440 Hz does not. Measured on the "
              "output from 1.0 s on (65536 samples, Hann window): the strongest line anywhere from "
              "20 Hz to 20 kHz and its error against the target in cents; the energy within "
              "±20 Hz of the target against the total, and the rest against the total (the "
              "distortion and sidebands that a dual-tap shifter adds fall partly inside ±20 Hz, so "
              "the second figure separates them better); the latency, from where the input and "
              "the output first reach half their steady RMS. For the phrase (+7 semitones, eight "
              "notes with three overtones) the figures are per note, 0.22 s from each note's middle "
              "(found after the latency): mean and worst absolute error of the strongest line against the "
              "shifted fundamental, and the energy within ±20 Hz of the shifted fundamental and "
              "overtones. Rendered at 64 samples a call.\n")
    md.append("### Summary\n")
    md.append("Per shifter over the cases below: mean absolute error of the strongest line for the fitted "
              "sine (433.33 Hz) and for 440 Hz over the three shifts, the mean energy outside "
              "±20 Hz of the target over the six sine cases, the same two for the phrase, and the "
              "range of the measured latencies.\n")
    lines = []
    for name in dict.fromkeys(r["shifter"] for r in shifters):
        mine = [r for r in shifters if r["shifter"] == name]
        fitted = [abs(float(r["cents"])) for r in mine if r["case"].startswith("sine 433")]
        plain = [abs(float(r["cents"])) for r in mine if r["case"].startswith("sine 440")]
        sines = [float(r["outside_db"]) for r in mine if r["case"].startswith("sine")]
        phrase = [r for r in mine if r["case"].startswith("phrase")]
        lats = [int(r["latency"]) for r in mine if int(r["latency"]) >= 0]
        mean = lambda xs: sum(xs) / len(xs) if xs else None
        lines.append([name, fmt(mean(fitted)), fmt(mean(plain)), fmt(mean(sines)),
                      phrase[0]["cents"] if phrase else "—", phrase[0]["outside_db"] if phrase else "—",
                      "%d to %d" % (min(lats), max(lats)) if lats else "—"])
    md.append(table(["Shifter", "433.33 Hz: mean abs. error (cents)", "440 Hz: mean abs. error (cents)",
                     "sines: elsewhere (dB)", "phrase: mean abs. error (cents)", "phrase: elsewhere (dB)",
                     "latency (samples)"], lines))
    cases = []
    for r in shifters:
        if r["case"] not in cases:
            cases.append(r["case"])
    for case in cases:
        md.append("### %s\n" % case)
        lines = []
        phrase = case.startswith("phrase")
        for r in shifters:
            if r["case"] != case:
                continue
            lat = int(r["latency"])
            latency = "%d (%.1f ms)" % (lat, lat * 1000.0 / RATE) if lat >= 0 else "—"
            if phrase:
                err = "%s mean, %s worst" % (r["cents"], r["worst_cents"])
                line_hz = "—"
            else:
                err = r["cents"]
                line_hz = r["peak_hz"]
            under = int(r.get("underruns", "0") or 0)
            lines.append([r["shifter"] + (" (%d underruns)" % under if under else ""),
                          r["target_hz"] if not phrase else "%s (first note)" % r["target_hz"],
                          line_hz, err, r["band_db"], r["outside_db"], latency])
        md.append(table(["Shifter", "target Hz", "strongest line Hz", "error (cents)",
                         "within ±20 Hz (dB)", "elsewhere (dB)", "latency (samples)"], lines))

    md.append("### Spectrograms\n")
    md.append("Each strip shows, left to right: 433.33 Hz at +7, +12, −12 semitones; 440 Hz at +7, "
              "+12, −12; the phrase at +7. 0 to 4 kHz, 80 dB range.\n")
    strips = ["input"] + [s for s in dict.fromkeys(r["shifter"] for r in shifters if r["kind"] != "check")]
    for name in strips:
        image = "%s/%s.png" % (a.images, slug(name))
        md.append("**%s**\n\n![%s spectrogram](%s)\n" % ("Input" if name == "input" else name, name, image))

    # ---- limiter
    md.append("## The limiter\n")
    md.append("Transfer curves of `Module` in Limit mode at limits of 0, 2.5 and 5 V (solid), with "
              "the tanhf soft clipper at the same ceilings (dashed), input −12 to 12 V.\n")
    md.append("![limiter transfer curves](%s/limiter_curve.png)\n" % a.images)
    md.append("Output peak for the phrase at +20 dB over full scale (100 V peak, full scale being "
              "10 V, stored 1.0):\n")
    lines = [[r["limiter"], r["limit_volts"], r["in_peak_volts"], r["out_peak_volts"], r["ceiling_volts"]]
             for r in peaks]
    md.append(table(["Limiter", "limit (V)", "input peak (V)", "output peak (V)", "ceiling, limit + 1 V"], lines))

    # ---- method
    md.append("## How it is measured\n")
    md.append(
        "- One process (`peers_bench`, Google Benchmark) measures every row, on one thread, in CPU "
        "time, each iteration processing the whole 10 s of input. Every row runs several times, the "
        "repetitions of all rows interleaved in random order so that a change of load or clock "
        "touches all rows alike, and the best run of each row is reported (other work on the "
        "machine only ever adds time). Construction and one second of warm-up are outside the "
        "timing.\n"
        "- Our modules are loaded from the build directory (`shifter.so`, `Module.so`) and driven by "
        "the stand-in host library: pins set by label before open, statuses delivered as the host "
        "delivers them, the input streaming. Each call copies the input into the Audio pin's buffer, "
        "calls the object's process entry with (0, n), exactly the call the host makes once per "
        "block of n samples, and copies the output back out. The call size is the host's block size.\n"
        "- The shifter's Pitch Shift pin carries 7 V in Semitone mode (+7 semitones) through a "
        "connected control, beyond the −3 to 2 V of its slider.\n"
        "- Peers: STK `PitShift` (double precision, its fixed 5000-sample sweep with taps 2500 samples apart, effect mix 1); Faust "
        "`ef.transpose(1323, 1323, shift)` (the tap spacing of our 60 ms window, faded over the whole sweep) compiled to C++ at build time; SoundTouch with default "
        "settings through `putSamples`/`receiveSamples`; Rubber Band in real-time mode (pitch scale "
        "only, one thread) with the R2 and R3 engines. SoundTouch and Rubber Band hand back audio in "
        "chunks of their own; an output queue primed with one chunk plus one call gives the host a "
        "full call every call (underruns are counted and shown where any happened).\n"
        "- Machine limits: `memcpy` of each call, and a running double sum written out per sample.\n"
        "- Memory: glibc `mallinfo2` before and after; heap only (code and static data are not counted).\n"
        "- libbenchmark from Debian reports itself as a debug build; that concerns its own "
        "bookkeeping, which lies outside the timed loops.\n")

    text = "\n".join(md)
    tmp = a.out + ".part"
    try:
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, a.out)
    except OSError as e:
        try:
            os.remove(tmp)
        except OSError:
            pass
        fail("cannot write %s: %s" % (a.out, e))


if __name__ == "__main__":
    main()
