#!/usr/bin/env python3
"""Says what each build of the modules contains: for every sample loop of the
two module libraries, the widest vector arithmetic that its machine code uses,
read from the disassembly (so it shows what the compiler made, clones and
run-time selected paths included).

  describe_builds.py TARGET=OBJDUMP:LIBRARY [...] > builds.json

bench/report calls it; the output is a JSON list of
{target, library, function, width, packed, scalar}.
"""
import json
import re
import subprocess
import sys

# The module loops: the limiter's curve and the shifter's sample loops, under
# the names they carry now or as kernels of their own.
LOOP = re.compile(r"Bend|ProcessLimit|ShiftLoop|Process[A-D]\b|[Kk]ernel")
PACKED = re.compile(r"^v?(add|sub|mul|div|min|max|sqrt)p[sd]$|^v?cvt\w*p[sd]\w*$|^v?cvt\w*dq\w*$")
SCALAR = re.compile(r"^v?(add|sub|mul|div|min|max|sqrt)s[sd]$|^v?cvt\w*s[sd]\w*$")
HEAD = re.compile(r"^[0-9a-f]+ <(.*)>:$")


def width(packed_regs):
    if "zmm" in packed_regs:
        return "512-bit (AVX-512)"
    if "ymm" in packed_regs:
        return "256-bit (AVX/AVX2)"
    if "xmm" in packed_regs:
        return "128-bit (SSE2)"
    return "scalar (SSE2)"


def describe(target, objdump, library):
    try:
        text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", library],
                              capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print("describe_builds: cannot disassemble %s: %s" % (library, e), file=sys.stderr)
        return []
    out = []
    name = None
    stats = None

    def flush():
        if name and stats and (stats["packed"] or stats["scalar"]):
            out.append({"target": target, "library": library.rsplit("/", 1)[-1],
                        "function": name, "width": width(stats["regs"]),
                        "packed": stats["packed"], "scalar": stats["scalar"]})

    for line in text.splitlines():
        m = HEAD.match(line)
        if m:
            flush()
            full = m.group(1)
            name = None
            stats = None
            if LOOP.search(full) and "resolver" not in full and "Thunk" not in full:
                # Shorten: drop the argument list but keep template and clone names.
                short = full.replace("(anonymous namespace)::", "")
                short = re.sub(r"\((?:[^()]|\([^()]*\))*\)", "", short)
                name = re.sub(r"\s+", " ", short).strip()
                stats = {"packed": 0, "scalar": 0, "regs": set()}
            continue
        if stats is None:
            continue
        parts = line.split("\t")
        if len(parts) < 2:
            continue
        ins = parts[1].split()
        if not ins:
            continue
        op = ins[0]
        args = " ".join(ins[1:])
        if PACKED.match(op):
            stats["packed"] += 1
            for reg in ("zmm", "ymm", "xmm"):
                if reg in args:
                    stats["regs"].add(reg)
        elif SCALAR.match(op):
            stats["scalar"] += 1
    flush()
    return out


def main():
    rows = []
    for arg in sys.argv[1:]:
        target, rest = arg.split("=", 1)
        objdump, library = rest.split(":", 1)
        rows += describe(target, objdump, library)
    json.dump(rows, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
