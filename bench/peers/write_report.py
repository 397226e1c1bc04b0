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
ORDER = ["shifter %s %s" % (s, q) for s in "ABCD" for q in ("High", "Low")] + [
    "STK PitShift", "Faust ef.transpose", "SoundTouch", "Rubber Band R2", "Rubber Band R3",
    "shifter essential-operation floor", "plain scalar dual-tap loop",
    "Module Limit, fixed limit", "Module Limit, none over the limit",
    "Module Limit, streaming limit", "Module Bypass", "tanhf soft clipper",
    "x/(1+|x|) soft clipper", "hard clamp", "limiter division floor",
    "block copy", "dependent double add"]
# The compilers and the emulator of the three builds; the peers' packages
# beside them come from tools/setup (bench_packages).
TOOLCHAIN_PACKAGES = ["g++", "g++-mingw-w64-i686", "wine"]
# The floor each of our voices is held against.
OWN_FLOOR = {"shift": "shifter essential-operation floor", "limit": "limiter division floor"}
COPY = "block copy"
BYPASS = "Module Bypass"
# What read_inputs hands the sections by name.
SHARED = set(['a', 'contexts', 'rows', 'errors', 'shifters', 'peaks', 'missing', 'targets', 'lead', 'calls', 'get', 'names', 'time_ratio', 'ratios', 'not_built', 'ours_shift', 'peer_shift', 'floor_shift', 'ours_limit', 'peer_limit', 'floor_limit', 'machine', 'heap_target', 'md'])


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
            entry = rows.setdefault(key, {"ns_all": [], "kind": r.get("kind", "")})
            entry["ns_all"] += [s * 1e9 / per for s in r.get("seconds_per_pass", [])]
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

    def time_ratio(target, group, ours, other_group, other, call, stat="ns"):
        """Our time over the other's (stat "ns": medians, "min": fastest), or None."""
        r, q = get(target, group, ours, call), get(target, other_group, other, call)
        return r[stat] / q[stat] if r and q else None

    def ratios(target, group, ours, other):
        """Our time over the other's at each call size, as "64 · 1024"."""
        return " · ".join(ratio(time_ratio(target, group, ours, group, other, call))
                          for call in calls)

    def not_built(target, label):
        """Why a row is absent on a target, from what the program said."""
        for line in sorted(missing.get(target, ())):
            head = line.split(":", 1)[0]
            if label.startswith(head):
                return "not built: " + line.split(":", 1)[1].strip()
        return "—"

    ours_shift = names("shift", ("ours",))
    peer_shift = names("shift", ("peer",))
    floor_shift = names("shift", ("floor",))
    ours_limit = names("limit", ("ours",))
    peer_limit = names("limit", ("peer",))
    floor_limit = names("limit", ("floor",))
    machine = names("machine", ("machine",))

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
              "division) on every target, the DLL included; a CPU check at load picks AVX where "
              "the machine and system run it, so on this machine every target runs the AVX "
              "build, with the same output bits as SSE2.\n")
    lines = []
    for (t, lib, name, variants, widths) in summarise_builds(a.builds):
        lines.append([TARGET_NAMES.get(t, t), lib, "`%s`" % name,
                      variants, ", ".join(widths)])
    md.append(table(["Target", "Library", "Loop", "compiled variants", "vector width"], lines)
              if lines else "(no build description)\n")


def write_main_ratios(report):
    """The lead target's main ratios, and the polyphonic figures under them."""
    (targets, lead, calls, get, peer_shift, peer_limit, md) = shared(
        report, "targets lead calls get peer_shift peer_limit md")
    md.append("## Main ratios: the %s\n" % TARGET_NAMES[lead])
    lines = []
    for call in calls:
        copy = get(lead, "machine", COPY, call)
        for name, group in (("shifter A High", "shift"), ("shifter A Low", "shift"),
                            ("Module Limit, fixed limit", "limit"),
                            ("Module Limit, none over the limit", "limit")):
            r = get(lead, group, name, call)
            if r is None:
                continue
            floor = get(lead, group, OWN_FLOOR[group], call)
            vs = []
            others_here = peer_shift if group == "shift" else peer_limit + ["hard clamp"]
            for peer in others_here:
                q = get(lead, group, peer, call)
                if q:
                    vs.append("%s %s" % (peer, ratio(r["ns"] / q["ns"])))
            others = [with_spread(get(t, group, name, call)) or "—" for t in targets[1:]]
            lines.append(["%s, %d a call" % (name, call), with_spread(r), fmt(realtime(r["ns"]), 0),
                          fmt(r["ns"] / floor["ns"]) if floor else "—",
                          fmt(r["ns"] / copy["ns"]) if copy else "—",
                          "; ".join(vs) if vs else "—"] + others)
    md.append(table(["Voice", "ns/sample", "realtime factor", "× own floor", "× block copy",
                     "our time / the other's (below 1: ours is cheaper)"] +
                    ["%s ns/sample" % TARGET_NAMES[t] for t in targets[1:]], lines))
    md.append("ns/sample: median, then half the interquartile range of the repetitions against it. "
              "Own floor: for the shifters the *shifter essential-operation floor* (a loop of "
              "nothing but the High loop's essential operations, in the same double precision, "
              "SSE2; Low reads one cell a tap where the floor interpolates, so Low can go below "
              "it); for the limiter the *limiter division floor* (its one double division per "
              "sample and nothing else, built for the same vector widths as the module). The "
              "realtime factor is seconds of audio processed per second by one voice.\n")
    bullets = []
    for call in calls:
        one = get(lead, "growth", "shifter A High x1", call)
        many = get(lead, "growth", "shifter A High x128", call)
        if one and many:
            bullets.append("- 128 active shifter voices (A, High) at %d a call on the %s: %.2f%% of "
                           "one core (%s ns per voice-sample, %s× one voice alone)." % (
                               call, TARGET_NAMES[lead], many["ns"] * 128 * RATE / 1e7,
                               fmt(many["ns"]), fmt(many["ns"] / one["ns"])))
    if bullets:
        md.append("\n".join(bullets) + "\n")


def module_share(get, target, ours, other_group, other, stat, call=64):
    """The module's share of a limiter voice against the other row: the voice
    less its host-side work (the Module Bypass voice is that work plus the
    module's own copy, about one block copy)."""
    r, b, c = (get(target, "limit", ours, call), get(target, "limit", BYPASS, call),
               get(target, "machine", COPY, call))
    q = get(target, other_group, other, call)
    if not (r and b and c and q):
        return None
    return max(r[stat] - b[stat] + c[stat], 0.0) / q[stat]

# Each goal is judged on the medians and on the fastest repetitions: where
# the machine's speed moves in phases, the fastest repetition of a row
# holds from run to run where the median may not.
def judge(median, fastest, goal):
    """A goal's result from the ratios of the medians and of the fastest repetitions."""
    if median is None or fastest is None:
        return "not measured"
    over = lambda x: "%.0f%%" % (100.0 * (x / goal - 1.0))
    if median <= goal and fastest <= goal:
        return "met"
    if fastest <= goal:
        return "met by the fastest repetitions; the medians miss by %s" % over(median)
    if median <= goal:
        return "met by the medians; the fastest repetitions miss by %s" % over(fastest)
    return "missed by %s (medians), %s (fastest)" % (over(median), over(fastest))


def goal_rows(report):
    """The goals: the rows compared, the ratio asked, what it is and why it may miss."""
    targets, lead, time_ratio = shared(report, "targets lead time_ratio")
    division = time_ratio(lead, "limit", "limiter division floor", "limit",
                          "x/(1+|x|) soft clipper", 64, "min")
    stk_target = "linux32" if "linux32" in targets else lead
    goal_rows = [
        (lead, "limit", "Module Limit, fixed limit", "limit", "x/(1+|x|) soft clipper", 1.0,
         "limiter engaged (about half the samples over) against a float soft clip",
         "Each engaged sample needs a double division and two conversions in a dependent "
         "chain, where the soft clip divides four floats at a time%s" % (
             "; the limiter division floor alone (one double division a sample, nothing else) "
             "takes %s× the soft clip's time" % ratio(division) if division else "")),
        (lead, "limit", "Module Limit, none over the limit", "machine", COPY, 1.5,
         "limiter with no sample over the limit against a block copy",
         "The module tests 16 samples at a time and copies the stretch; the rest is the "
         "benchmark voice's two copies and call chain, which a host patch does not make"),
        (lead, "shift", "shifter A High", "shift", "shifter essential-operation floor", 1.5,
         "shifter A High against its essential-operation floor", ""),
        (stk_target, "shift", "shifter A High", "shift", "STK PitShift", 0.25,
         "shifter A High against STK PitShift",
         "With eight vector registers on i686, the loop's first pass reloads its constants "
         "from the stack, and bounding the line's writes costs a few instructions a sample"),
        (stk_target, "shift", "shifter A Low", "shift", "STK PitShift", 0.2,
         "shifter A Low against STK PitShift", "As above"),
    ]
    return goal_rows


def write_goals(report):
    """The speed goals of this release, judged on medians and fastest repetitions."""
    get, time_ratio, md = shared(report, "get time_ratio md")
    md.append("## Speed goals of this release\n")
    md.append("What the product was asked to reach, at %d samples a call, and what this run "
              "measured. STK has no Windows build among this machine's packages, so the ratios "
              "against it come from the linux32 build, which runs the same loops as the DLL.\n" % 64)

    lines = []
    for target, group, ours, other_group, other, goal, what, why in goal_rows(report):
        median = time_ratio(target, group, ours, other_group, other, 64, "ns")
        fastest = time_ratio(target, group, ours, other_group, other, 64, "min")
        result = judge(median, fastest, goal)
        shares = ["—"]
        if group == "limit":
            share_median = module_share(get, target, ours, other_group, other, "ns")
            share_fastest = module_share(get, target, ours, other_group, other, "min")
            shares = ["%s / %s" % (ratio(share_median), ratio(share_fastest))]
            result = "voice: %s; module's share: %s" % (
                result, judge(share_median, share_fastest, goal))
        missed = median is not None and fastest is not None and max(median, fastest) > goal
        if why and missed:
            result += ". " + why
        lines.append([what, TARGET_NAMES.get(target, target), "at most %s" % ratio(goal),
                      ratio(median), ratio(fastest)] + shares + [result])
    md.append(table(["Goal", "Target", "Asked", "Median", "Fastest", "Module's share", "Result"],
                    lines))
    md.append("*Median* is the ratio of the two rows' medians, *fastest* that of their fastest "
              "repetitions: where the machine's speed moves in phases (as on a machine that "
              "shares its cores' caches with other loads), a row's fastest repetition holds from run to run "
              "within a few percent, where its median can move by half. Both are of the "
              "benchmark voice, which includes what the stand-in host does around each call: it "
              "copies the input into the module's input buffer and the output back out, the work "
              "that the modules up- and downstream do in a patch. *Module's share* (median / "
              "fastest) takes that out: the voice's time less the Module Bypass voice's, plus "
              "one block copy for the copy that Bypass itself makes.\n")
    md.append("The shifter's fixed cost per call was to be halved; saving, setting and restoring "
              "the rounding mode alone takes about 6 ns of the about 24 ns, and it stays while "
              "the loop's arithmetic must round down, so a 1-sample call went from 379 to 352 "
              "instructions (High), not to half. Counted with callgrind on the linux32 build.\n")


def write_cpu_tables(report):
    """CPU per voice, one table per call size."""
    (rows, targets, lead, calls, get, not_built, ours_shift, peer_shift, floor_shift, ours_limit,
     peer_limit, floor_limit, machine, md) = shared(
        report, "rows targets lead calls get not_built ours_shift peer_shift floor_shift ours_limit "
        "peer_limit floor_limit machine md")
    md.append("## CPU per voice\n")
    md.append("One voice processing the same %s s of 44.1 kHz mono input (the built-in phrase; "
              "Rubber Band, at microseconds a sample, the first quarter of it), "
              "each target's repetitions interleaved in random order with its other rows. Shifters at "
              "+7 semitones with a 60 ms window; limiters at a 2.5 V limit with the phrase at 10 V "
              "peak (the streaming limit is a 0.5 Hz sine between 1.5 and 3.5 V). The input is "
              "short so that a voice's input, output and state stay in its core's L2 cache, as a "
              "host's buffers do: with input streamed from the shared L3 cache, a voice's speed "
              "swings with the load of the other cores (up to twice as slow, in phases of about a "
              "second, where this was first measured). "
              "Each cell: median ns per sample and the spread (half the interquartile range).\n" %
              fmt(next(iter(rows.values()))["samples"] / RATE if next(iter(rows.values()))["samples"] else None, 0))
    for call in calls:
        lines = []
        for group, label_list in (("shift", ours_shift + peer_shift + floor_shift),
                                  ("limit", ours_limit + peer_limit + floor_limit),
                                  ("machine", machine)):
            for name in label_list:
                cells = []
                for t in targets:
                    r = get(t, group, name, call)
                    cells.append(with_spread(r) if r else not_built(t, name))
                copy = get(lead, "machine", COPY, call)
                r = get(lead, group, name, call)
                cells.append(fmt(r["ns"] / copy["ns"]) if r and copy else "—")
                lines.append([name] + cells)
        md.append("### %d samples a call\n" % call)
        md.append(table(["Voice"] + [TARGET_NAMES[t] for t in targets] +
                        ["%s × block copy" % TARGET_NAMES[lead]], lines))


def write_floors(report):
    """Our loops against their floors and yardsticks."""
    (targets, calls, ratios, floor_shift, peer_limit, floor_limit, md) = shared(
        report, "targets calls ratios floor_shift peer_limit floor_limit md")
    md.append("## Our loops against their floors\n")
    md.append("Time of our voice divided by the floor's or yardstick's on the same target, at "
              "%s samples a call. The floors: the *shifter essential-operation floor* (the write, "
              "the phase add, the fraction and tap position by conversions under round-down, "
              "system A's weights, two interpolated taps, the output; two samples a step in SSE2 "
              "lanes where they are independent; no feedback, pre-delay or parameter update); a "
              "*plain scalar dual-tap loop* (what one writes first: linear cross-fade, truncating "
              "conversion, scalar double); the *limiter division floor*; a *hard clamp*; and as "
              "soft-clip yardsticks *x/(1+|x|)* (float, one division) and *tanhf*, what a user "
              "might write.\n" % " · ".join(str(c) for c in calls))
    pairs = [("shift", "shifter A High", f) for f in floor_shift] + \
            [("shift", "shifter A Low", f) for f in floor_shift] + \
            [("limit", "Module Limit, fixed limit", f) for f in floor_limit + peer_limit]
    lines = [[ours, other] + [ratios(t, group, ours, other) for t in targets]
             for group, ours, other in pairs]
    md.append(table(["Ours", "against"] + [TARGET_NAMES[t] for t in targets], lines))


def write_peer_ratios(report):
    """Our voices against each peer, per target."""
    (targets, calls, get, ratios, ours_shift, peer_shift, ours_limit, peer_limit, md) = shared(
        report, "targets calls get ratios ours_shift peer_shift ours_limit peer_limit md")
    md.append("### Ours against each peer\n")
    md.append("Time of our voice divided by the peer's on the same target, at %s samples a call "
              "(below 1: ours is cheaper).\n" % " · ".join(str(c) for c in calls))
    for t in targets:
        for group, ours, peers in (("shift", ours_shift, peer_shift), ("limit", ours_limit, peer_limit)):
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
        "- Machine limits: `memcpy` of each call, and a running double sum written out per "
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
