#!/usr/bin/env python3
"""Writes BENCHMARKS.md from the timing runs of peers_bench on each target
(JSON, several rounds each), the description of each build (describe_builds.py)
and one run of peers_sound (TSVs).

bench/report calls this; it is not meant to be run on its own, but can be:
  write_report.py --timing DIR --builds B.json --sound DIR --images DOCS_SUBDIR
                  --out FILE --command CMD [--missing M.tsv] [--growth G.tsv] [--quick]
"""
import argparse
import csv
import datetime
import glob
import json
import os
import platform
import re
import statistics
import subprocess
import sys

RATE = 44100.0
# The targets in the order the report shows them: the product first.
TARGETS = ["win32", "linux32", "linux64"]
TARGET_NAMES = {"win32": "win32 DLL (wine)", "linux32": "linux32", "linux64": "linux64"}
PRESETS = {
    "win32": "win32: mingw-w64 i686 g++, -O2 -msse2 -mfpmath=sse, static runtime; the DLLs run "
             "under wine, which runs their machine code natively",
    "linux32": "linux32: g++ -m32, -O2 -msse2 -mfpmath=sse",
    "linux64": "linux64: g++, -O2 (x86-64: SSE2 baseline)",
}
# Rows in the order the tables show them (the runs themselves interleave them at random).
OVER_POINTS = [0, 50, 100]
WIDTHS = ["SSE2", "AVX"]
ORDER = ["shifter %s %s" % (s, q) for s in "ABCD" for q in ("High", "Low")] + [
    "shifter kernel %s %s" % (s, q) for s in "ABCD" for q in ("High", "Low")] + [
    "STK PitShift", "Faust ef.transpose", "SoundTouch", "Rubber Band R2", "Rubber Band R3",
    "plain scalar dual-tap loop"] + [
    "Module Limit, %d%% over" % p for p in OVER_POINTS] + [
    "Module Limit, streaming limit", "Module Bypass"] + [
    "Module kernel %s, %d%% over" % (w, p) for w in WIDTHS for p in OVER_POINTS] + [
    "limiter curve floor %s" % w for w in WIDTHS] + [
    "tanhf soft clipper", "x/(1+|x|) soft clipper", "hard clamp",
    "block copy", "SSE2 copy loop", "dependent double add", "rounding-mode switch"]
# The compilers and the emulator of the three builds; the peers' packages
# beside them come from tools/setup (bench_packages).
TOOLCHAIN_PACKAGES = ["g++", "g++-mingw-w64-i686", "wine"]
COPY = "block copy"
VECTOR_COPY = "SSE2 copy loop"
DUAL_TAP = "plain scalar dual-tap loop"
STK = "STK PitShift"
SOFT_CLIP = "x/(1+|x|) soft clipper"
# What read_inputs hands the sections by name.
SHARED = set(['a', 'contexts', 'rows', 'errors', 'shifters', 'peaks', 'missing', 'targets', 'lead', 'calls', 'get', 'paired', 'paired_difference', 'ratios', 'not_built', 'ours_shift', 'kernel_shift', 'peer_shift', 'yard_shift', 'ours_limit', 'kernel_limit', 'peer_limit', 'floor_limit', 'yard_limit', 'machine', 'over', 'heap_target', 'md'])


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


def bench_packages():
    """The peers and report tools that tools/setup installs for bench/report."""
    setup = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "setup")
    return run([setup, "bench", "--list"]).split()


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def quartiles(xs):
    xs = sorted(xs)
    if len(xs) < 2:
        return xs[0], xs[0]
    q = statistics.quantiles(xs, n=4, method="inclusive")
    return q[0], q[2]


def load_timing(folder):
    """Rows keyed by (target, group, label, call): the repetitions of all
    rounds, as ns per voice-sample, with the counters of the last."""
    rows = {}
    contexts = {}
    errors = []
    files = sorted(glob.glob(os.path.join(folder, "*.json")))
    if not files:
        fail("no timing results in " + folder)
    for path in files:
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            fail("cannot read %s: %s" % (path, e))
        context = data.get("context", {})
        target = context.get("target", "unknown")
        contexts.setdefault(target, []).append(context)
        for r in data.get("rows", []):
            if r.get("error"):
                errors.append("%s: %s: %s" % (target, r["name"], r["error"]))
                continue
            # group/label/call; a label may hold a slash of its own.
            group = r["name"].split("/", 1)[0]
            call = r["name"].rsplit("/", 1)[1]
            label = r["name"][len(group) + 1:-(len(call) + 1)]
            c = r.get("counters", {})
            per = c.get("samples", 0) * c.get("voices", 1)
            if per <= 0:
                continue
            key = (target, group, label, int(call))
            entry = rows.setdefault(key, {"ns_all": [], "by_round": {}, "kind": r.get("kind", "")})
            times = [s * 1e9 / per for s in r.get("seconds_per_pass", [])]
            entry["ns_all"] += times
            # Repetition i of a file ran in the same round as repetition i of
            # every other row of that file: the key that pairs them.
            for i, ns in enumerate(times):
                entry["by_round"][(os.path.basename(path), i)] = ns
            entry["counters"] = c
    for entry in rows.values():
        xs = entry["ns_all"]
        entry["ns"] = statistics.median(xs)
        entry["q1"], entry["q3"] = quartiles(xs)
        entry["min"], entry["max"] = min(xs), max(xs)
        entry["n"] = len(xs)
        c = entry["counters"]
        entry["voices"] = c.get("voices", 1)
        entry["heap"] = c.get("heap_bytes")
        entry["module_heap"] = c.get("module_heap_bytes")
        entry["calls"] = c.get("process_calls_per_pass")
        entry["samples"] = c.get("samples")
        entry["underruns"] = c.get("underruns", 0)
    return contexts, rows, errors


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
    if x < 0.001:
        return "0"
    if x < 0.1:
        return "1/%.0f" % (1.0 / x)
    return fmt(x)


def kib(b):
    if b is None or b < 0:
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


def spread(r):
    """Half the interquartile range against the median, in percent."""
    if r["ns"] <= 0:
        return "—"
    return "±%.0f%%" % (50.0 * (r["q3"] - r["q1"]) / r["ns"])


def with_spread(r):
    return "%s %s" % (fmt(r["ns"]), spread(r)) if r else None


def summary(xs):
    """Median, quartiles and count of per-round figures, or None."""
    if not xs:
        return None
    q1, q3 = quartiles(xs)
    return {"median": statistics.median(xs), "q1": q1, "q3": q3, "n": len(xs),
            "min": min(xs), "max": max(xs)}


def paired_text(p, as_ratio=True):
    """A per-round figure: its median and half the interquartile range."""
    if p is None:
        return "—"
    value = ratio(p["median"]) if as_ratio else fmt(p["median"])
    if p["median"] <= 0 or p["n"] < 2:
        return value
    return "%s ±%.0f%%" % (value, 50.0 * (p["q3"] - p["q1"]) / abs(p["median"]))


def summarise_builds(path):
    """Per target and library: each loop (template variants folded together,
    target clones kept apart) with the vector widths of its variants."""
    try:
        with open(path) as f:
            items = json.load(f)
    except (OSError, ValueError):
        return []
    groups = {}
    for it in items:
        name = re.sub(r"<[^<>]*(<[^<>]*>[^<>]*)*>", "", it["function"])
        name = re.sub(r"\s*\[clone \.(constprop|isra|part|cold)[^\]]*\]", "", name)
        name = re.sub(r"^void\s+", "", name).strip()
        key = (it["target"], it["library"], name)
        g = groups.setdefault(key, {"variants": 0, "widths": set()})
        g["variants"] += 1
        g["widths"].add(it["width"])
    return [(t, lib, name, g["variants"], sorted(g["widths"]))
            for (t, lib, name), g in sorted(groups.items(),
                                            key=lambda kv: (TARGETS.index(kv[0][0]) if kv[0][0] in TARGETS else 9,
                                                            kv[0][1], kv[0][2]))]


def shared(report, names):
    """The values read_inputs gave these names, in order."""
    return [getattr(report, name) for name in names.split()]


def parse_args():
    p = argparse.ArgumentParser()
    p.add_argument("--timing", required=True, help="folder of peers_bench JSON files")
    p.add_argument("--builds", required=True)
    p.add_argument("--sound", required=True)
    p.add_argument("--images", required=True, help="image folder, relative to the report")
    p.add_argument("--out", required=True)
    p.add_argument("--command", required=True)
    p.add_argument("--missing", default="", help="TSV of target and what it did not measure")
    p.add_argument("--growth", default="", help="TSV to write the DLL's growth figures to")
    p.add_argument("--quick", action="store_true")
    return p.parse_args()


def read_inputs(a):
    """Everything the sections read: the runs, their rows by target, group,
    label and call size, and the helpers that look them up."""

    contexts, rows, errors = load_timing(a.timing)
    shifters = load_tsv(os.path.join(a.sound, "shifters.tsv"))
    peaks = load_tsv(os.path.join(a.sound, "limiter_peak.tsv"))
    missing = {}
    if a.missing and os.path.exists(a.missing):
        with open(a.missing) as f:
            for line in f:
                if "\t" in line:
                    t, what = line.rstrip("\n").split("\t", 1)
                    missing.setdefault(t, set()).add(what)
    targets = [t for t in TARGETS if t in contexts]
    if not targets:
        fail("no known target in " + a.timing)
    lead = targets[0]
    calls = [64, 1024]

    def get(target, group, label, call):
        return rows.get((target, group, label, call))

    def names(group, kinds):
        seen = []
        for (t, g, label, _c), r in rows.items():
            if g == group and r["kind"] in kinds and label not in seen:
                seen.append(label)
        seen.sort(key=lambda s: (ORDER.index(s) if s in ORDER else len(ORDER), s))
        return seen

    def rounds(target, group, ours, other_group, other, call, combine, other_call=None):
        r = get(target, group, ours, call)
        q = get(target, other_group, other, other_call or call)
        if not (r and q):
            return None
        keys = sorted(set(r["by_round"]) & set(q["by_round"]))
        return summary([combine(r["by_round"][k], q["by_round"][k]) for k in keys])

    def paired(target, group, ours, other_group, other, call, other_call=None):
        """Our time over the other's, formed round by round from the two rows'
        repetitions of the same round: median and quartiles, or None."""
        return rounds(target, group, ours, other_group, other, call, lambda x, y: x / y,
                      other_call)

    def paired_difference(target, group, ours, other_group, other, call):
        """Our time less the other's (ns per sample), round by round."""
        return rounds(target, group, ours, other_group, other, call, lambda x, y: x - y)

    def ratios(target, group, ours, other):
        """Our time over the other's at each call size, as "64 · 1024"."""
        return " · ".join(paired_text(paired(target, group, ours, group, other, call))
                          for call in calls)

    def not_built(target, label):
        """Why a row is absent on a target, from what the program said."""
        for line in sorted(missing.get(target, ())):
            head = line.split(":", 1)[0]
            if label.startswith(head):
                return "not built: " + line.split(":", 1)[1].strip()
        return "—"

    ours_shift = names("shift", ("ours",))
    kernel_shift = names("shift", ("kernel",))
    peer_shift = names("shift", ("peer",))
    yard_shift = names("shift", ("yardstick",))
    ours_limit = names("limit", ("ours",))
    kernel_limit = names("limit", ("kernel",))
    peer_limit = names("limit", ("peer",))
    floor_limit = names("limit", ("floor",))
    yard_limit = names("limit", ("yardstick",))
    machine = names("machine", ("machine",))

    # The limiters' inputs, per target: the limit and the shares over it.
    over = {}
    for t in targets:
        for point in OVER_POINTS:
            text = contexts[t][0].get("over_%d" % point)
            if text:
                volts, samples, groups, stretches = (float(x) for x in text.split())
                over.setdefault(t, {})[point] = {"volts": volts, "samples": samples,
                                                 "groups": groups, "stretches": stretches}

    # The build whose heap figures the tables show: 32-bit like the DLL.
    heap_target = "linux32" if "linux32" in targets else targets[-1]
    md = []
    return argparse.Namespace(**{name: value for name, value in locals().items()
                                 if name in SHARED})


def write_header(report):
    """The title, the run's facts and what it did not measure."""
    (a, contexts, errors, missing, targets, md) = shared(
        report, "a contexts errors missing targets md")
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    commit = run(["git", "rev-parse", "--short", "HEAD"]) or "unknown"
    # The report's own outputs do not count as changes to what was measured.
    dirty = run(["git", "status", "--porcelain", "--untracked-files=no", "--", ".",
                 ":!BENCHMARKS.md", ":!docs/benchmarks"])
    versions = []
    for pkg in bench_packages() + TOOLCHAIN_PACKAGES:
        v = run(["dpkg-query", "-W", "-f=${Version}", pkg])
        versions.append("%s %s" % (pkg, v if v else "(not installed)"))
    reps = {t: sum(int(c.get("repetitions", 0)) for c in contexts[t]) for t in targets}
    try:
        with open("/proc/loadavg") as f:
            load = ", ".join(f.read().split()[:3])
    except OSError:
        load = "unknown"

    md.append("# Benchmarks and measured sound\n")
    md.append("Our two modules side by side with the libraries a user would pick instead, with the "
              "floors of their own loops and with what the machine allows, from one run of "
              "`bench/report` on one machine. What users run is the 32-bit Windows DLL, so its "
              "figures come first; the same benchmark program built as i386 Linux and x86-64 Linux "
              "runs beside it. The figures are medians of interleaved repetitions with their "
              "spread; ratios are the point, absolute times are for orientation.\n")
    if a.quick:
        md.append("**Trial run (`--quick`): %s repetitions; the figures are "
                  "noisy.**\n" % ", ".join("%s %d" % (t, reps[t]) for t in targets))
    md.append(table(["", ""], [
        ["Date", now],
        ["CPU", "%s (%s logical CPUs; the benchmarks run on one thread)" % (cpu_model(), os.cpu_count())],
        ["System", "%s %s, %s" % (platform.system(), platform.release(),
                                  (run(["g++", "--version"]).splitlines() or ["g++ unknown"])[0])],
        ["Source", "commit %s%s" % (commit, " with local changes" if dirty else "")],
        ["Version", project_version()],
        ["Load average at the end", load],
        ["Builds", "; ".join(PRESETS[t] for t in targets) +
         ". All: no fast-math, no FMA contraction, asserts on."],
        ["Timing", "our own harness (`bench/peers/RepeatedTiming`), the same code on all three "
                   "targets: Google Benchmark has no mingw build among this machine's packages. "
                   "Wall time (steady clock); per row the median of %s repetitions." %
         ", ".join("%d (%s)" % (reps[t], t) for t in targets)],
        ["Packages", "; ".join(versions)],
        ["Command", "`%s`" % a.command],
    ]))
    md.append("Regenerate with `bench/report` from the repository root (it installs what is missing "
              "through apt, builds the three presets and rewrites this file and `%s/`).\n" % a.images)
    notes = []
    for t in targets:
        for line in sorted(missing.get(t, ())):
            notes.append("%s: %s" % (t, line))
    if notes or errors:
        md.append("**Not measured in this run:**\n")
        for line in notes + errors:
            md.append("- " + line)
        md.append("")


def write_build_contents(report):
    """The sample loops of each library as compiled for each target."""
    a, md = shared(report, "a md")
    md.append("## What each build contains\n")
    md.append("The sample loops of each module library as compiled for each target, read from its "
              "machine code: the widest vector arithmetic that each loop uses (several widths: "
              "copies of one loop for different machines, of which the loader or the code picks "
              "one at run time). A figure measured on one target is from that target's code only. "
              "The limiter's curve has an SSE2 build and an AVX build (four double lanes a "
              "division) on every target, the DLL included, with the same output bits; a CPU "
              "check at load picks AVX where the machine and system run it, and the module's "
              "voices below run what it picks. The kernel rows run each build by choice.\n")
    lines = []
    for (t, lib, name, variants, widths) in summarise_builds(a.builds):
        lines.append([TARGET_NAMES.get(t, t), lib, "`%s`" % name,
                      variants, ", ".join(widths)])
    md.append(table(["Target", "Library", "Loop", "compiled variants", "vector width"], lines)
              if lines else "(no build description)\n")


def voice_width(get, target, call=64):
    """The limiter build the module's voices run on this machine: AVX where
    its kernel row ran (the CPU check that picks it is the same)."""
    return "AVX" if get(target, "limit", "Module kernel AVX, 50% over", call) else "SSE2"


# The rows of the main table: (group, row, [(group, row held against it)]).
def main_rows(get, target):
    width = voice_width(get, target)
    return [
        ("shift", "shifter kernel A High", [("shift", STK), ("shift", DUAL_TAP)]),
        ("shift", "shifter A High", [("shift", DUAL_TAP), ("shift", "shifter kernel A High")]),
        ("shift", "shifter kernel A Low", [("shift", STK), ("shift", DUAL_TAP)]),
        ("shift", "shifter A Low", [("shift", DUAL_TAP), ("shift", "shifter kernel A Low")]),
    ] + [("limit", "Module kernel %s, %d%% over" % (w, p),
          [("limit", "limiter curve floor %s" % w), ("limit", SOFT_CLIP), ("machine", COPY)])
         for w in WIDTHS for p in (100, 50, 0)] + [
        ("limit", "Module Limit, 50% over",
         [("limit", "Module kernel %s, 50%% over" % width), ("limit", SOFT_CLIP)]),
        ("limit", "Module Limit, 0% over",
         [("limit", "Module kernel %s, 0%% over" % width), ("machine", COPY)]),
    ]


def write_main_ratios(report):
    """The lead target's main rows, each against its floors and yardsticks."""
    (targets, lead, calls, get, paired, md) = shared(
        report, "targets lead calls get paired md")
    md.append("## Main ratios: the %s\n" % TARGET_NAMES[lead])
    md.append("*Kernel* rows call a module's sample loop directly, linked in from the very "
              "objects its library holds, exactly as the peers and yardsticks are called (the "
              "same input and output buffers, the same calls); the other rows of ours are the "
              "module library driven through its exported entry by the stand-in host (see *What "
              "the host adds*). Every ratio is formed round by round from the two rows' "
              "repetitions of the same round, then the median of those ratios is shown with half "
              "their interquartile range.\n")
    lines = []
    for call in calls:
        for group, name, others in main_rows(get, lead):
            r = get(lead, group, name, call)
            if r is None:
                continue
            vs = []
            for other_group, other in others:
                p = paired(lead, group, name, other_group, other, call)
                if p:
                    vs.append("%s %s" % (other, paired_text(p)))
            rest = [with_spread(get(t, group, name, call)) or "—" for t in targets[1:]]
            lines.append(["%s, %d a call" % (name, call), with_spread(r),
                          fmt(realtime(r["ns"]), 0), "; ".join(vs) or "—"] + rest)
    md.append(table(["Row", "ns/sample", "realtime factor",
                     "our time / the other's, per round (below 1: ours is cheaper)"] +
                    ["%s ns/sample" % TARGET_NAMES[t] for t in targets[1:]], lines))
    md.append("ns/sample: median, then half the interquartile range of the repetitions against it. "
              "The realtime factor is seconds of audio processed per second by one voice. The "
              "*limiter curve floor* is the curve alone, bit for bit the module's arithmetic on "
              "every sample (per four samples a load, the conversions to double, the "
              "subtraction, the multiplications, two divisions of two lanes in SSE2 or one of "
              "four in AVX, the additions, the conversion back, a store), with no test, "
              "magnitude, sign or select: what a sample above the limit costs at least.\n")


def write_limiter_inputs(report):
    """The limiters' inputs: limits and the shares of samples over them."""
    lead, over, md = shared(report, "lead over md")
    points = over.get(lead, {})
    if not points:
        return
    md.append("### The limiter's inputs\n")
    md.append("The phrase at 10 V peak; the limit picked from its magnitudes so that none, about "
              "half or all of its samples lie above it (all: a tiny negative limit, the phrase "
              "holding exact zeros). The loop tests 16 samples at a time, then each group of 4 "
              "in a stretch with one over, so the shares of groups and stretches with a sample "
              "over are what its branches see. The same input on every target.\n")
    lines = [["%d%% over" % p, "%.4g" % points[p]["volts"], "%.1f%%" % points[p]["samples"],
              "%.1f%%" % points[p]["groups"], "%.1f%%" % points[p]["stretches"]]
             for p in sorted(points)]
    md.append(table(["Input", "limit (V)", "samples over", "groups of 4 with one over",
                     "stretches of 16 with one over"], lines))


# (group, voice row, kernel row) whose difference is the host's chain.
def host_pairs(get, target):
    width = voice_width(get, target)
    return [("shift", "shifter A High", "shifter kernel A High"),
            ("shift", "shifter A Low", "shifter kernel A Low"),
            ("limit", "Module Limit, 50% over", "Module kernel %s, 50%% over" % width),
            ("limit", "Module Limit, 0% over", "Module kernel %s, 0%% over" % width)]


def write_host_chain(report):
    """The stand-in host's chain: the voice less the kernel, round by round."""
    targets, get, paired, paired_difference, md = shared(
        report, "targets get paired paired_difference md")
    md.append("## What the host adds\n")
    md.append("A voice of ours is the module library driven as the host drives it: the input "
              "copied into the module's input pin buffer, the call through the library's "
              "exported entry and the module's process dispatch to its routine (and there the "
              "routine's own checks and state copies), the output copied back out. The kernel "
              "row is the sample loop alone on the same input. *Host's chain* is the voice's "
              "time less the kernel's, formed round by round (per sample and per call, median "
              "± half the interquartile range); *kernel's share* the kernel's time over the "
              "voice's, per round. The kernel reads and writes the caller's long buffers where "
              "the module's loop works in the host's pin buffers of one call, which stay in the "
              "first-level cache; a negative chain is a voice that ran faster than its kernel "
              "alone.\n")
    lines = []
    for t in targets:
        for group, voice, kernel in host_pairs(get, t):
            for call in sorted({k for (tt, g, label, k) in report.rows
                                if tt == t and g == group and label == voice}):
                v, k = get(t, group, voice, call), get(t, group, kernel, call)
                if not (v and k):
                    continue
                d = paired_difference(t, group, voice, group, kernel, call)
                per_call = dict(d, median=d["median"] * call, q1=d["q1"] * call,
                                q3=d["q3"] * call) if d else None
                lines.append([TARGET_NAMES[t], voice, kernel, call, with_spread(v), with_spread(k),
                              paired_text(d, False), paired_text(per_call, False),
                              paired_text(paired(t, group, kernel, group, voice, call))])
    md.append(table(["Target", "Voice", "Kernel", "samples a call", "voice ns/sample",
                     "kernel ns/sample", "host's chain ns/sample", "host's chain ns/call",
                     "kernel's share"], lines))


def cache_sizes():
    """This machine's data cache sizes per level, as sysfs gives them."""
    sizes = {}
    for index in sorted(glob.glob("/sys/devices/system/cpu/cpu0/cache/index*")):
        try:
            with open(os.path.join(index, "level")) as f:
                level = f.read().strip()
            with open(os.path.join(index, "type")) as f:
                kind = f.read().strip()
            with open(os.path.join(index, "size")) as f:
                size = f.read().strip()
        except OSError:
            continue
        if kind in ("Data", "Unified"):
            sizes["L" + level] = size
    return ", ".join("%s %s" % kv for kv in sorted(sizes.items())) or "unknown"


# The speed goals of this release, apart from the code they bound: what
# was asked, on which target and at which call size. Each is judged on the
# per-round paired median (ratios) or the median (times).
GOALS = [
    # (goal, target, group, row, other group, other row, call, at most)
    ("shifter kernel A High against STK PitShift", "linux32", "shift",
     "shifter kernel A High", "shift", STK, 64, 0.2),
    ("shifter kernel A Low against STK PitShift", "linux32", "shift",
     "shifter kernel A Low", "shift", STK, 64, 0.17),
    ("shifter A High through the DLL's entry against the plain scalar dual-tap loop", "win32",
     "shift", "shifter A High", "shift", DUAL_TAP, 64, 0.85),
    ("shifter A Low through the DLL's entry against the plain scalar dual-tap loop", "win32",
     "shift", "shifter A Low", "shift", DUAL_TAP, 64, 0.65),
    ("a 1-sample call of the shifter kernel (A High), ns", "win32", "shift",
     "shifter kernel A High", None, None, 1, 18.0),
    ("512 voices against one, per voice-sample (A High)", "win32", "growth",
     "shifter A High x512", "growth", "shifter A High x1", 64, 1.6),
] + [("limiter SSE2 build at 100% over against its curve floor", t, "limit",
      "Module kernel SSE2, 100% over", "limit", "limiter curve floor SSE2", 64, 1.5)
     for t in TARGETS] + [
    ("limiter SSE2 build at 0% over against a block copy", t, "limit",
     "Module kernel SSE2, 0% over", "machine", COPY, 64, 1.2) for t in TARGETS]


def goal_bound(report, goal, target, call):
    """What bounds a goal that was missed, from this run's figures."""
    get, paired, paired_difference, heap_target = shared(
        report, "get paired paired_difference heap_target")
    p = lambda *args: paired_text(paired(*args))
    if "STK" in goal:
        quality = "High" if "High" in goal else "Low"
        return ("on %s the plain scalar dual-tap loop takes %s STK's time, and the kernel %s "
                "the plain loop's" % (TARGET_NAMES[target], p(target, "shift", DUAL_TAP, "shift", STK, call),
                                      p(target, "shift", "shifter kernel A " + quality, "shift",
                                        DUAL_TAP, call)))
    if "dual-tap" in goal:
        quality = "High" if "High" in goal else "Low"
        kernel = "shifter kernel A " + quality
        d = paired_difference(target, "shift", "shifter A " + quality, "shift", kernel, call)
        return ("the kernel alone takes %s the plain loop's time; the host's chain adds %s ns a "
                "sample (%s ns a call) on top" % (
                    p(target, "shift", kernel, "shift", DUAL_TAP, call),
                    paired_text(d, False), fmt(d["median"] * call) if d else "—"))
    if "1-sample" in goal:
        switch = get(target, "machine", "rounding-mode switch", 1)
        copy = get(target, "machine", COPY, 1)
        long = get(target, "shift", "shifter kernel A High", 1024)
        return ("a 1-sample call that only saves, sets and restores the rounding mode around a "
                "block copy takes %s ns (the block copy's call alone %s ns), and a sample of the "
                "kernel at 1024 a call %s ns; the rest is the kernel's setup per call" % (
                    with_spread(switch) or "—", with_spread(copy) or "—",
                    with_spread(long) or "—"))
    if "voices" in goal:
        h = get(heap_target, "growth", "shifter A High x512", call)
        heap = h["module_heap"] if h and h["module_heap"] is not None else None
        return ("512 voices hold %s of module heap (delay lines; %s build), against this "
                "machine's caches (%s per core or shared): 16 voices take %s one voice's time, "
                "128 voices %s" % (
                    kib(heap), heap_target, cache_sizes(),
                    p(target, "growth", "shifter A High x16", "growth", "shifter A High x1", call),
                    p(target, "growth", "shifter A High x128", "growth", "shifter A High x1", call)))
    if "curve floor" in goal:
        kernel = get(target, "limit", "Module kernel SSE2, 100% over", call)
        floor = get(target, "limit", "limiter curve floor SSE2", call)
        return ("per four samples the loop adds to the floor's operations the magnitude, the "
                "16-sample and 4-sample tests, the clamp at FLT_MAX, the sign and the select; "
                "its repetitions took %s to %s ns a sample where the floor's took %s to %s; the "
                "AVX build at 100%% over takes %s its AVX floor" % (
                    fmt(kernel["min"]), fmt(kernel["max"]), fmt(floor["min"]), fmt(floor["max"]),
                    p(target, "limit", "Module kernel AVX, 100% over", "limit",
                      "limiter curve floor AVX", call)))
    if "block copy" in goal:
        return ("with none over, each stretch of 16 is loaded, tested and stored again in 16-byte "
                "moves; a loop of nothing but those moves (the SSE2 copy loop) takes %s the "
                "block copy's time, the kernel %s that loop's; at 1024 a call the kernel takes "
                "%s the block copy's" % (
                    p(target, "machine", VECTOR_COPY, "machine", COPY, call),
                    p(target, "limit", "Module kernel SSE2, 0% over", "machine", VECTOR_COPY, call),
                    p(target, "limit", "Module kernel SSE2, 0% over", "machine", COPY, 1024)))
    return ""


def write_goals(report):
    """The speed goals of this release, judged on per-round paired medians."""
    targets, get, paired, md = shared(report, "targets get paired md")
    md.append("## Speed goals of this release\n")
    md.append("What the release was asked to reach, and what this run measured: ratios are the "
              "per-round paired medians (± half their interquartile range), times the median of "
              "the repetitions. The goals are judged on the win32 DLL under wine, and against "
              "STK on linux32 (STK has no Windows build among this machine's packages; linux32 "
              "builds the same loops as the DLL). A goal missed says by how much, and the "
              "figures of this run that bound it.\n")
    lines = []
    for goal, target, group, ours, other_group, other, call, most in GOALS:
        if target not in targets:
            continue
        if other is None:
            r = get(target, group, ours, call)
            value, shown = (r["ns"], with_spread(r)) if r else (None, "—")
            extent = "%s to %s" % (fmt(r["min"]), fmt(r["max"])) if r else "—"
        else:
            pr = paired(target, group, ours, other_group, other, call)
            value, shown = (pr["median"], paired_text(pr)) if pr else (None, "—")
            extent = "%s to %s" % (ratio(pr["min"]), ratio(pr["max"])) if pr else "—"
        if value is None:
            result = "not measured"
        elif value <= most:
            result = "met"
        else:
            result = "missed by %.0f%%: %s" % (100.0 * (value / most - 1.0),
                                                goal_bound(report, goal, target, call))
        if "1-sample" in goal:
            chain = report.paired_difference(target, group, "shifter A High", group, ours, call)
            result += "; through the DLL's entry the host's chain adds %s ns to the call" % (
                paired_text(chain, False))
        lines.append([goal, TARGET_NAMES[target], call, "at most %s" % fmt(most), shown, extent,
                      result])
    md.append(table(["Goal", "Target", "samples a call", "Asked", "Measured", "rounds",
                     "Result"], lines))
    md.append("*rounds*: the least and the greatest of the per-round figures. On a virtual "
              "machine shared with other work a loop can move between two speeds with nothing in "
              "it or its buffers changed (seen on an AMD EPYC for the limiter's SSE2 loop at 100% "
              "over in the DLL's build: about 0.70 and 0.90 ns a sample from repetition to "
              "repetition while the process was free to move between CPUs, 0.72 to 0.76 held to "
              "one, with its curve floor at 0.50 either way), so that its rounds fall in two "
              "groups; bench/report holds each timing run to one CPU.\n")
    lead = targets[0]
    floor = paired(lead, "limit", "limiter curve floor SSE2", "limit", SOFT_CLIP, 64)
    floor_avx = paired(lead, "limit", "limiter curve floor AVX", "limit", SOFT_CLIP, 64)
    if floor:
        md.append("The limiter's true floor: its curve, bit for bit, costs %s the x/(1+|x|) soft "
                  "clip's time on the %s in SSE2 (%s in AVX), at 64 a call: an engaged sample "
                  "needs a double division, of which SSE2 does two per instruction where the soft "
                  "clip's float division does four, so a limiter engaged no slower than that soft "
                  "clip is out of reach with these output bits.\n" % (
                      paired_text(floor), TARGET_NAMES[lead], paired_text(floor_avx)))


def write_cpu_tables(report):
    """CPU per voice, one table per call size."""
    (rows, targets, lead, calls, get, not_built, ours_shift, kernel_shift, peer_shift, yard_shift,
     ours_limit, kernel_limit, peer_limit, floor_limit, yard_limit, machine, md) = shared(
        report, "rows targets lead calls get not_built ours_shift kernel_shift peer_shift "
        "yard_shift ours_limit kernel_limit peer_limit floor_limit yard_limit machine md")
    md.append("## CPU per voice\n")
    md.append("One voice processing the same %s s of 44.1 kHz mono input (the built-in phrase; "
              "Rubber Band, at microseconds a sample, the first quarter of it), "
              "each target's repetitions interleaved in random order with its other rows. Shifters at "
              "+7 semitones with a 60 ms window; limiters on the phrase at 10 V peak, at the "
              "limits of *The limiter's inputs* (the peers, the yardstick and the floors at the "
              "50%% limit; the streaming limit is a 0.5 Hz sine 1 V either side of it). The input "
              "is short so that a voice's input, output and state stay in its core's L2 cache, "
              "as a host's buffers do. "
              "Each cell: median ns per sample and the spread (half the interquartile range); the "
              "last column is the per-round paired ratio to the block copy.\n" %
              fmt(next(iter(rows.values()))["samples"] / RATE if next(iter(rows.values()))["samples"] else None, 0))
    for call in calls:
        lines = []
        for group, label_list in (("shift", ours_shift + kernel_shift + peer_shift + yard_shift),
                                  ("limit", ours_limit + kernel_limit + floor_limit + peer_limit
                                   + yard_limit),
                                  ("machine", machine)):
            for name in label_list:
                if not any(get(t, group, name, call) for t in targets):
                    continue
                cells = []
                for t in targets:
                    r = get(t, group, name, call)
                    cells.append(with_spread(r) if r else not_built(t, name))
                cells.append(paired_text(report.paired(lead, group, name, "machine", COPY, call)))
                lines.append([name] + cells)
        md.append("### %d samples a call\n" % call)
        md.append(table(["Voice"] + [TARGET_NAMES[t] for t in targets] +
                        ["%s × block copy" % TARGET_NAMES[lead]], lines))


def write_floors(report):
    """Our loops against their floors and yardsticks."""
    (targets, calls, ratios, peer_limit, md) = shared(report, "targets calls ratios peer_limit md")
    md.append("## Our loops against their floors and yardsticks\n")
    md.append("Per-round paired ratios on each target, at %s samples a call. The yardsticks: the "
              "*plain scalar dual-tap loop* (what one writes first: a double phase with a branch "
              "wrap, two linearly interpolated taps one window apart, a linear cross-fade, "
              "scalar double, a truncating conversion) and STK PitShift for the shifter; the "
              "*limiter curve floor* at each vector width, a *hard clamp* and the soft clips "
              "*x/(1+|x|)* (float, one division) and *tanhf* for the limiter.\n" %
              " · ".join(str(c) for c in calls))
    pairs = []
    for q in ("High", "Low"):
        pairs += [("shift", "shifter kernel A " + q, DUAL_TAP), ("shift", "shifter kernel A " + q, STK),
                  ("shift", "shifter A " + q, DUAL_TAP)]
    for w in WIDTHS:
        for point in OVER_POINTS:
            pairs.append(("limit", "Module kernel %s, %d%% over" % (w, point),
                          "limiter curve floor %s" % w))
    for w in WIDTHS:
        pairs += [("limit", "limiter curve floor %s" % w, other) for other in peer_limit + ["hard clamp"]]
    lines = [[ours, other] + [ratios(t, group, ours, other) for t in targets]
             for group, ours, other in pairs]
    md.append(table(["Ours", "against"] + [TARGET_NAMES[t] for t in targets], lines))


def write_peer_ratios(report):
    """Our kernels and voices against each peer, per target."""
    (targets, calls, get, ratios, ours_shift, kernel_shift, peer_shift, ours_limit, kernel_limit,
     peer_limit, md) = shared(report, "targets calls get ratios ours_shift kernel_shift peer_shift "
                                      "ours_limit kernel_limit peer_limit md")
    md.append("### Ours against each peer\n")
    md.append("Our time divided by the peer's on the same target, per round, at %s samples a call "
              "(below 1: ours is cheaper).\n" % " · ".join(str(c) for c in calls))
    for t in targets:
        for group, ours, peers in (("shift", kernel_shift + ours_shift, peer_shift),
                                   ("limit", kernel_limit + ours_limit, peer_limit)):
            present = [q for q in peers if any(get(t, group, q, c) for c in calls)]
            if not ours or not present:
                continue
            lines = []
            for name in ours:
                lines.append([name] + [ratios(t, group, name, peer) for peer in present])
            md.append("**%s, %s**\n" % (TARGET_NAMES[t], "shifters" if group == "shift" else "limiters"))
            md.append(table(["Ours"] + present, lines))


def write_growth(report):
    """Cost growth with voices and call size; writes the DLL's figures for the plot."""
    a, rows, targets, lead, get, md = shared(report, "a rows targets lead get md")
    md.append("## Cost growth with voices and call size\n")
    md.append("Shifter A High, ns per voice-sample (median and spread), voices of one library "
              "processed in turn call by call as a host runs a polyphonic patch; each pass runs "
              "about half a million voice-samples (a single voice, its input once).\n")
    md.append("![cost growth on the %s](%s/growth.png)\n" % (TARGET_NAMES[lead], a.images))
    growth_voices = sorted({int(k[2].rsplit("x", 1)[1]) for k in rows if k[1] == "growth"})
    growth_calls = sorted({k[3] for k in rows if k[1] == "growth"})
    for t in targets:
        lines = []
        for v in growth_voices:
            lines.append(["%d" % v] + [with_spread(get(t, "growth", "shifter A High x%d" % v, c)) or "—"
                                       for c in growth_calls])
        md.append("**%s**\n" % TARGET_NAMES[t])
        md.append(table(["voices \\ samples a call"] + [str(c) for c in growth_calls], lines))
    if a.growth:
        with open(a.growth, "w") as f:
            f.write("call\t" + "\t".join("%d voice%s" % (v, "" if v == 1 else "s")
                                           for v in growth_voices) + "\n")
            for c in growth_calls:
                cells = []
                for v in growth_voices:
                    r = get(lead, "growth", "shifter A High x%d" % v, c)
                    cells.append("%.4f" % r["ns"] if r else "-")
                f.write("%d\t%s\n" % (c, "\t".join(cells)))


def write_voices(report):
    """Idle and polyphonic voices."""
    (rows, targets, calls, get, heap_target, md) = shared(
        report, "rows targets calls get heap_target md")
    md.append("## Idle and polyphonic voices\n")
    md.append("Objects of one library processed in turn, call by call. The idle shifter (Active "
              "OFF) asks the host to sleep after its first block; from then on the module is called "
              "no more, and the CPU shown is the stand-in host's own (it still fills the input pins "
              "and holds the output every block), not the module's. Heap from the linux32 build "
              "(glibc's counters, 32-bit like the DLL); the win32 build reads no heap, as its only "
              "reading there, a walk of the C runtime's heap, can take minutes under wine.\n")
    lines = []
    for call in calls:
        labels = sorted({k[2] for k in rows if k[1] == "voices" and k[3] == call})
        for label in labels:
            cells = []
            for t in targets:
                r = get(t, "voices", label, call)
                cells.append("%s (%.2f%% of a core)" % (with_spread(r), r["ns"] * r["voices"] * RATE / 1e7)
                             if r else "—")
            h = get(heap_target, "voices", label, call)
            lines.append([label, call] + cells +
                         [kib(h["module_heap"]) if h else "—",
                          fmt(h["calls"] * RATE / h["samples"] * 10.0, 0) if h and h["calls"] is not None else "—"])
    md.append(table(["Voices", "Call"] + ["%s ns per voice-sample" % TARGET_NAMES[t] for t in targets] +
                    ["module heap", "module calls in 10 s"], lines))


def write_memory(report):
    """Heap per voice."""
    (calls, get, ours_shift, peer_shift, ours_limit, peer_limit, heap_target, md) = shared(
        report, "calls get ours_shift peer_shift ours_limit peer_limit heap_target md")
    md.append("## Memory per voice\n")
    md.append("Heap growth for making one voice and running it for one second (glibc's counters, "
              "the %s build). For our modules, *module* is what the module object holds (its "
              "object, its pins and, for the active shifter, its 65537-float delay line); the "
              "stand-in host's pin buffers and records come on top (for the streaming limit also "
              "the 2 s of limit signal that the host plays). The chunked peers' figures include "
              "the 128 KiB output queue that lets them deliver a full call every call.\n" % heap_target)
    lines = []
    for group, label_list in (("shift", ours_shift + peer_shift), ("limit", ours_limit + peer_limit)):
        for name in label_list:
            r = get(heap_target, group, name, calls[0])
            if r is None:
                continue
            lines.append([name, kib(r["module_heap"]) if r["module_heap"] is not None else "—",
                          kib(r["heap"])])
    md.append(table(["Voice", "module", "total heap"], lines))


def write_sound_summary(report):
    """How the sound is measured, and the summary per shifter."""
    shifters, md = shared(report, "shifters md")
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


def write_sound_cases(report):
    """One table per sound case."""
    shifters, md = shared(report, "shifters md")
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


def write_spectrograms(report):
    """The spectrogram strips."""
    a, shifters, md = shared(report, "a shifters md")
    md.append("### Spectrograms\n")
    md.append("Each strip shows, left to right: 433.33 Hz at +7, +12, −12 semitones; 440 Hz at +7, "
              "+12, −12; the phrase at +7. 0 to 4 kHz, 80 dB range.\n")
    strips = ["input"] + [s for s in dict.fromkeys(r["shifter"] for r in shifters if r["kind"] != "check")]
    for name in strips:
        image = "%s/%s.png" % (a.images, slug(name))
        md.append("**%s**\n\n![%s spectrogram](%s)\n" % ("Input" if name == "input" else name, name, image))


def write_limiter(report):
    """The limiter's transfer curves and peaks."""
    a, peaks, md = shared(report, "a peaks md")
    md.append("## The limiter\n")
    md.append("Transfer curves of `Module` in Limit mode at limits of 0, 2.5 and 5 V (solid), with "
              "the tanhf soft clipper (dashed) and x/(1+|x|) (dotted) at the same ceilings, input −12 to 12 V.\n")
    md.append("![limiter transfer curves](%s/limiter_curve.png)\n" % a.images)
    md.append("Output peak for the phrase at +20 dB over full scale (100 V peak, full scale being "
              "10 V, stored 1.0):\n")
    lines = [[r["limiter"], r["limit_volts"], r["in_peak_volts"], r["out_peak_volts"], r["ceiling_volts"]]
             for r in peaks]
    md.append(table(["Limiter", "limit (V)", "input peak (V)", "output peak (V)", "ceiling, limit + 1 V"], lines))


def write_method(report):
    """How it is measured."""
    contexts, lead, md = shared(report, "contexts lead md")
    md.append("## How it is measured\n")
    md.append(
        "- One program (`peers_bench`) measures every row, on one thread; the same source is built "
        "for each target, and the win32 build runs under wine (which runs the x86 code natively; "
        "only system calls go through wine, and the timed loops make none). Each row's pass "
        "processes the whole input once (for voices: every voice once); one repetition repeats the "
        "pass until %s s have passed and keeps the time per pass. The repetitions run in rounds, "
        "every row once a round in a fresh random order, so that a change of load or clock touches "
        "all rows alike; a full report runs three rounds of five repetitions per target, the "
        "targets taking turns. Tables give the median and half the interquartile range. "
        "Construction and a warm-up (one second of input; a quarter second for the growth rows) "
        "are outside the timing; sets of more than one voice are made anew for each repetition.\n"
        "- Our kernels (`DualWindowShifter::Process`, `SoftLimitCurve::BendFixed`) are linked "
        "into the program from the very object files the module libraries are linked from, and "
        "called directly as the peers are: the same input and output buffers, the same calls. "
        "The limiter kernel's SSE2 and AVX builds are picked by its own switch.\n"
        "- `bench/report` holds each timing run to one logical CPU (`taskset`), so that "
        "the rows whose ratios are formed ran on the same CPU.\n"
        "- Ratios are formed per round: repetition i of one row and repetition i of another ran "
        "in the same round, so each pair gives one ratio (or difference), and the tables show "
        "the median of those with half their interquartile range.\n"
        "- Our modules are loaded from the build directory (`shifter.dll`, `Module.dll` under "
        "wine; `.so` on Linux) and driven by the stand-in host library: pins set by label before "
        "open, statuses delivered as the host delivers them, the input streaming. Each call copies "
        "the input into the Audio pin's buffer, calls the object's process entry with (0, n), "
        "exactly the call the host makes once per block of n samples, and copies the output back "
        "out. The call size is the host's block size.\n"
        "- The shifter's Pitch Shift pin carries 7 V in Semitone mode (+7 semitones) through a "
        "connected control, beyond the −3 to 2 V of its slider.\n"
        "- Peers: STK `PitShift` (double precision, its fixed 5000-sample sweep with taps 2500 "
        "samples apart, effect mix 1); Faust `ef.transpose(1323, 1323, shift)` (the tap spacing "
        "of our 60 ms window, faded over the whole sweep) compiled to C++ at build time, so it "
        "builds for every target; SoundTouch with default settings through "
        "`putSamples`/`receiveSamples`; Rubber Band in real-time mode (pitch scale only, one "
        "thread) with the R2 and R3 engines. STK, SoundTouch and Rubber Band are Debian's "
        "libraries: the i386 packages serve linux32, and there is none for Windows. SoundTouch "
        "and Rubber Band hand back audio in chunks of their own; an output queue primed with one "
        "chunk plus one call gives the host a full call every call.\n"
        "- Machine limits: `memcpy` of each call, the same copy in 16-byte SSE2 moves, the "
        "rounding mode saved, set to round-down and restored around a copy (1-sample calls), "
        "and a running double sum written out per "
        "sample (a dependent add: 2 cycles on some machines, 4 on others, so it is shown but "
        "nothing is held against it).\n"
        "- Memory: glibc `mallinfo2` before and after; heap only (code and static data are not "
        "counted).\n"
        "- Sound: rendered by the linux64 build at 64 samples a call.\n" % (
            contexts[lead][0].get("min_time", "?").rstrip("0").rstrip(".")))


# The report, section by section.
SECTIONS = [write_header,
            write_build_contents,
            write_main_ratios,
            write_limiter_inputs,
            write_host_chain,
            write_goals,
            write_cpu_tables,
            write_floors,
            write_peer_ratios,
            write_growth,
            write_voices,
            write_memory,
            write_sound_summary,
            write_sound_cases,
            write_spectrograms,
            write_limiter,
            write_method]


def main():
    report = read_inputs(parse_args())
    for section in SECTIONS:
        section(report)
    a, md = report.a, report.md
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
