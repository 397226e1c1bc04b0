#!/usr/bin/env python3
"""A second, independent timing of the LV2 plug-ins: lilv's own lv2bench,
which runs each plug-in on zero input with every control at its default.

    lv2bench_table.py --plugins TSV --lv2-path DIR [--block N] [--frames N]
                      [--repeats R] [--json FILE]

TSV holds one plug-in a line: group, name, URI (what `lv2_peers_bench --list`
prints); the table shows the kind (the group's first word) and the URI. DIR is put before the installed bundles, so that lv2bench finds our
bundle there. Prints a Markdown table: the median and the fastest of R runs,
in ns per sample; a plug-in lv2bench does not run is listed with its reason.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

DEFAULT_LV2_PATH = "~/.lv2:/usr/local/lib/lv2:/usr/lib/lv2"


def run_once(uri, block, frames, env):
    """Seconds lv2bench took for all frames, or (None, why it did not run)."""
    done = subprocess.run(["lv2bench", "-f", "-b", str(block), "-n", str(frames), uri],
                          env=env, capture_output=True, text=True, timeout=600)
    for line in done.stdout.splitlines():
        fields = line.split()
        if len(fields) == 4 and not line.startswith("#") and fields[3] == uri:
            return float(fields[2]), ""
    why = (done.stderr.strip().splitlines() or ["no result (exit status %d)" % done.returncode])
    return None, why[0].replace("|", "/")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--plugins", required=True, help="group, name and URI per line (TSV)")
    parser.add_argument("--lv2-path", required=True, help="folder holding our bundle")
    parser.add_argument("--block", type=int, default=256, help="samples a run (default 256)")
    parser.add_argument("--frames", type=int, default=441000,
                        help="samples each lv2bench run processes (default 441000)")
    parser.add_argument("--repeats", type=int, default=5, help="lv2bench runs a plug-in")
    parser.add_argument("--json", help="also write the rows here")
    args = parser.parse_args()
    if args.block < 1 or args.frames < args.block or args.repeats < 1:
        sys.exit("lv2bench_table.py: --block, --frames or --repeats out of range")
    env = dict(os.environ)
    env["LV2_PATH"] = (os.path.abspath(args.lv2_path) + ":" +
                       os.environ.get("LV2_PATH", DEFAULT_LV2_PATH))
    rows = []
    with open(args.plugins, encoding="utf-8") as listing:
        plugins = [line.rstrip("\n").split("\t") for line in listing if line.strip()]
    # The settings in the names and groups are not the defaults lv2bench runs:
    # only the kind (the group's first word) and the URI are shown.
    print("| Kind | Plug-in | ns/sample (median) | ns/sample (fastest) |")
    print("|---|---|---|---|")
    for group, _, uri in plugins:
        times = []
        why = ""
        for _ in range(args.repeats):
            seconds, why = run_once(uri, args.block, args.frames, env)
            if seconds is None:
                break
            times.append(seconds * 1e9 / args.frames)
        kind = group.split()[0].rstrip(",")
        row = {"kind": kind, "uri": uri}
        if times:
            row.update(median_ns=statistics.median(times), fastest_ns=min(times))
            print("| %s | `%s` | %.2f | %.2f |" % (kind, uri, row["median_ns"], row["fastest_ns"]))
        else:
            row["not_run"] = why
            print("| %s | `%s` | not run: `%s` | |" % (kind, uri, why))
        rows.append(row)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as out:
            json.dump({"block": args.block, "frames": args.frames, "repeats": args.repeats,
                       "rows": rows}, out, indent=1)
            out.write("\n")


if __name__ == "__main__":
    main()
