#!/usr/bin/env python3
"""The LV2 bundle in hosts that others wrote.

  lv2_hosts.py validate --bundle DIR
      lv2_validate reports no error and no warning on the bundle's Turtle.
  lv2_hosts.py ports --lv2-path DIR --turtle LV2_TURTLE
      lv2info lists for each plug-in exactly the ports the tables declare.
  lv2_hosts.py jalv PLUGIN --lv2-path DIR --probe LV2_JACK_PROBE --work DIR
      the CV plug-in (softclamp-cv or varipitch-cv) in jalv on a dummy JACK server of its own,
      fed and recorded through JACK by lv2_jack_probe: the limiter's output against the
      curve for a limit ramp, sample for sample, and how many blocks JACK dropped.
  lv2_hosts.py render HOST --lv2-path DIR --modhost MODHOST --shifter SO --limiter SO --work DIR
      every case of the settings table, rendered by HOST (lv2file, lv2apply, lv2proc, ffmpeg,
      gstreamer, ecasound), is bit-identical to modhost render of the module libraries at the
      host's block size; a host that cannot take CV ports must refuse the CV plug-ins.

Exit code 77 (a skip) when a host's program is not installed; tools/setup test installs them.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

SKIP = 77
URI = "urn:varipitch-softclamp:"

# Each case: the plug-in and the values of its controls by symbol, in the units its ports show
# (the control plug-ins' volts; list items and switches by number). Every other control stays
# at its default. Values are exact in single precision, so that a host's float and modhost's
# decimal give the module the same stored value. Output stays below full scale: lv2proc and
# ecasound clip their output there.
CASES = [
    ("varipitch", {"pitch": 7, "system": 1}),
    ("varipitch", {"pitch": -5, "system": 3, "quality": 0, "predelay": 20, "feedback": 3}),
    ("varipitch", {"pitch_mode": 0, "pitch": 1, "system": 2, "window": 100}),
    ("varipitch", {"pitch_mode": 2, "pitch": 1.5, "system": 4, "mono_mode": 1, "gate": 5}),
    ("varipitch", {"pitch": 3, "system": 1, "window": 5, "feedback": -2.5}),
    ("varipitch", {"system": 0}),
    ("varipitch", {"system": 1, "active": 0}),
    ("softclamp", {"limit": 2}),
    ("softclamp", {"limit": 0}),
    ("softclamp", {"limit": 3.5}),
    ("softclamp", {"mode": 1}),
    ("softclamp", {"mode": 0}),
    # CV plug-ins: the CV values in the module's stored units (the control plug-ins' volts / 10).
    # Only GStreamer sets CV ports (as properties, a constant buffer); ffmpeg leaves them
    # unconnected, so the plug-in reads their defaults there.
    ("varipitch-cv", {"system": 1, "pitch": 0.5, "predelay": 0.25, "feedback": 0.125}),
    ("varipitch-cv", {"system": 3, "quality": 0, "window": 10}),
    ("softclamp-cv", {"limit": 0.25}),
    ("softclamp-cv", {"mode": 1}),
]

# Each host: its program, the block size it runs the plug-in at (fixed where it lets us),
# and whether it takes CV ports.
HOSTS = {
    "lv2file": {"program": "lv2file", "block": 256, "cv": False},
    "lv2apply": {"program": "lv2apply", "block": 1, "cv": False},  # one frame a run, always
    "lv2proc": {"program": "lv2proc", "block": 512, "cv": False},
    "ffmpeg": {"program": "ffmpeg", "block": 1024, "cv": True},  # CV ports left unconnected
    "gstreamer": {"program": "gst-launch-1.0", "block": 1024, "cv": True},
    "ecasound": {"program": "ecasound", "block": 128, "cv": False},
}
RATE = 44100


def read_ports(turtle):
    """The tables' ports, from lv2_turtle --list: {plug-in: [(index, kind, symbol, default,
    minimum, maximum)]}."""
    plugins = {}
    out = subprocess.run([turtle, "--list"], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        words = line.split()
        if words[0] == "plugin":
            current = plugins.setdefault(words[1], [])
        else:
            current.append((int(words[1]), words[2], words[3], float(words[4]), float(words[5]),
                            float(words[6])))
    return plugins


def wav_data(path):
    """The format tag, channels, rate and sample bytes of a WAV file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(path + " is no WAV file")
    fmt, samples, at = None, None, 12
    while at + 8 <= len(data):
        chunk, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:  # extensible: the sub-format's first two bytes
                tag = struct.unpack("<H", body[24:26])[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        at += 8 + size + (size & 1)
    return fmt, samples


def first_difference(a, b):
    n = min(len(a), len(b)) // 4
    x = struct.unpack("<%df" % n, a[:4 * n])
    y = struct.unpack("<%df" % n, b[:4 * n])
    for i in range(n):
        if struct.pack("<f", x[i]) != struct.pack("<f", y[i]):
            return "sample %d: modhost %r, host %r" % (i, x[i], y[i])
    return "lengths %d and %d samples" % (len(a) // 4, len(b) // 4)


def is_float32(v):
    return struct.unpack("<f", struct.pack("<f", v))[0] == v


def text(v):
    return ("%r" % float(v)).rstrip("0").rstrip(".") if v != int(v) else str(int(v))


def host_command(host, uri, ports, values, block, src, dst, work):
    """The command line that makes `host` render src into dst through the plug-in."""
    controls = [(p[2], values[p[2]]) for p in ports if p[1] == "control"]
    if host == "lv2file":
        cmd = ["lv2file", "--ignore-clipping", "-i", src, "-o", dst, "-b", str(block)]
        for symbol, v in controls:
            cmd += ["-p", "%s:%s" % (symbol, text(v))]
        return cmd + [uri]
    if host == "lv2apply":
        cmd = ["lv2apply", "-i", src, "-o", dst]
        for symbol, v in controls:
            cmd += ["-c", symbol, text(v)]
        return cmd + [uri]
    if host == "lv2proc":
        cmd = ["lv2proc", "-i", src, "-o", dst, "-n", str(block)]
        for symbol, v in controls:
            cmd += ["-c", "%s:%s" % (symbol, text(v))]
        return cmd + [uri]
    if host == "ffmpeg":
        # Fixed frames of `block` samples (the last one shorter); colons in the URI escaped
        # twice, for the filter graph's parser and for the filter's option parser.
        chain = "asetnsamples=n=%d:p=0,lv2=p=%s:c=%s" % (
            block, uri.replace(":", "\\\\:"), "|".join("%s=%s" % (s, text(v)) for s, v in controls))
        return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", src,
                "-af", chain, "-c:a", "pcm_f32le", dst]
    if host == "gstreamer":
        # GStreamer takes CV ports as properties too; a switch is a boolean there.
        element = ["urn-" + uri[len("urn:"):].replace(":", "-")]
        for index, kind, symbol, default, low, high in ports:
            if kind not in ("control", "cv"):
                continue
            v = values[symbol]
            toggle = symbol in ("active", "mono_mode")
            element.append("%s=%s" % (symbol.replace("_", "-"),
                                      ("true" if v else "false") if toggle else text(v)))
        return ["gst-launch-1.0", "-q", "filesrc", "location=" + src, "!", "wavparse", "!",
                "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "audiobuffersplit",
                "output-buffer-duration=%d/%d" % (block, RATE), "!"] + element + [
                    "!", "audioconvert", "!", "audio/x-raw,format=F32LE", "!", "wavenc", "!",
                    "filesink", "location=" + dst]
    if host == "ecasound":
        # The controls by position, in port order.
        return ["ecasound", "-q", "-f:f32_le,1,%d" % RATE, "-b:%d" % block, "-i", src,
                "-o:" + dst, "-elv2:%s,%s" % (uri, ",".join(text(v) for _, v in controls))]
    raise ValueError(host)


def modhost_command(args, plugin, ports, values, block, src, dst):
    """modhost render of the module library with the same settings: each port stands for the
    module pin of its index, in volts (a CV port's stored value times 10)."""
    library = args.shifter if plugin.startswith("varipitch") else args.limiter
    cmd = [args.modhost, "render", library, "-i", src, "-o", dst, "-b", str(block), "-q"]
    for index, kind, symbol, default, low, high in ports:
        if kind == "control":
            cmd += ["-p", "%d=%s" % (index, text(values[symbol]))]
        elif kind == "cv":
            cmd += ["-p", "%d=%s" % (index, text(values[symbol] * 10))]
    return cmd


def render(args):
    host = HOSTS[args.host]
    if shutil.which(host["program"]) is None:
        print("SKIP: %s is not installed (tools/setup test installs it)" % host["program"])
        return SKIP
    os.environ["LV2_PATH"] = args.lv2_path
    os.makedirs(args.work, exist_ok=True)
    os.environ["GST_REGISTRY"] = os.path.join(args.work, "gst-registry.bin")
    tables = read_ports(args.turtle)
    block = host["block"]
    # The input: a musical phrase at 4 V peak, written by modhost's own generator.
    src = os.path.join(args.work, "input.wav")
    subprocess.run([args.modhost, "render", args.limiter, "--signal", "music", "-a", "0.4",
                    "-t", "0.5", "-r", str(RATE), "-p", "Mode=Bypass", "-o", src, "-q"],
                   check=True)
    failures = 0
    for number, (plugin, settings) in enumerate(CASES):
        uri = URI + plugin
        ports = tables[uri]
        values = {p[2]: p[3] for p in ports}
        values.update(settings)
        cv = any(p[1] == "cv" for p in ports)
        if args.host == "ffmpeg":
            # ffmpeg leaves CV ports unconnected: the plug-in reads their defaults.
            values.update({p[2]: p[3] for p in ports if p[1] == "cv"})
        for symbol, v in values.items():
            assert is_float32(v * 10 if cv else v), "case %d: %s=%r" % (number, symbol, v)
        label = "case %d %s %s" % (number, plugin, settings)
        ref = os.path.join(args.work, "modhost-%d.wav" % number)
        out = os.path.join(args.work, "%s-%d.wav" % (args.host, number))
        if os.path.exists(out):
            os.remove(out)
        cmd = host_command(args.host, uri, ports, values, block, src, out, args.work)
        result = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
        if cv and not host["cv"]:
            if result.returncode == 0 and os.path.exists(out):
                print("FAIL %s: %s took the CV plug-in; it now belongs with the hosts that take CV"
                      % (label, args.host))
                failures += 1
            else:
                print("ok   %s: refused, as %s takes no CV ports" % (label, args.host))
            continue
        if result.returncode != 0 or not os.path.exists(out):
            print("FAIL %s: %s exited with %d\n%s%s" % (label, args.host, result.returncode,
                                                       result.stdout, result.stderr))
            failures += 1
            continue
        subprocess.run(modhost_command(args, plugin, ports, values, block, src, ref), check=True)
        ref_fmt, ref_data = wav_data(ref)
        out_fmt, out_data = wav_data(out)
        peak = max(abs(x) for x in struct.unpack("<%df" % (len(ref_data) // 4), ref_data))
        assert peak < 1.0, "%s: the reference peaks at %r, which hosts clip" % (label, peak)
        if out_fmt != (3, 1, RATE, 32) or out_data != ref_data:
            print("FAIL %s: %s at block %d differs from modhost render: %s" % (
                label, args.host, block,
                "format %r" % (out_fmt,) if out_fmt != (3, 1, RATE, 32)
                else first_difference(ref_data, out_data)))
            failures += 1
        else:
            print("ok   %s: bit-identical at block %d, %d samples" % (label, block,
                                                                      len(out_data) // 4))
    return 1 if failures else 0


def validate(args):
    if shutil.which("lv2_validate") is None:
        print("SKIP: lv2_validate is not installed (lv2-dev; tools/setup test installs it)")
        return SKIP
    files = sorted(os.path.join(args.bundle, f) for f in os.listdir(args.bundle)
                   if f.endswith(".ttl"))
    result = subprocess.run(["lv2_validate"] + files, capture_output=True, text=True)
    report = (result.stdout + result.stderr).splitlines()
    complaints = [line for line in report
                  if not line.startswith("Skipping") and not line.startswith("Found 0 errors")]
    print("\n".join(report[-3:]))
    if result.returncode != 0 or complaints or not any("Found 0 errors" in l for l in report):
        print("FAIL: lv2_validate complains:\n" + "\n".join(complaints))
        return 1
    return 0


def lv2info_ports(uri):
    """The ports lv2info shows: [(index, kind, symbol, default, minimum, maximum)]."""
    out = subprocess.run(["lv2info", uri], check=True, capture_output=True, text=True).stdout
    ports, port = [], None
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Port ") and line.endswith(":"):
            port = {"index": int(line[5:-1]), "types": []}
            ports.append(port)
        elif port is None:
            continue
        elif line.startswith("Type:") or line.startswith("http://lv2plug.in/ns/lv2core#"):
            port["types"].append(line.split("#")[-1])
        elif line.startswith(("Symbol:", "Minimum:", "Maximum:", "Default:")):
            key, value = line.split(":", 1)
            port[key] = value.strip()
    listed = []
    for p in ports:
        types = set(p["types"])
        kind = ("audio-in" if "AudioPort" in types and "InputPort" in types else
                "audio-out" if "AudioPort" in types and "OutputPort" in types else
                "control" if "ControlPort" in types and "InputPort" in types else
                "cv" if "CVPort" in types and "InputPort" in types else "other " + str(types))
        number = (lambda k: float(p[k]) if k in p else 0.0)
        listed.append((p["index"], kind, p.get("Symbol"), number("Default"), number("Minimum"),
                       number("Maximum")))
    return listed


def ports(args):
    if shutil.which("lv2info") is None:
        print("SKIP: lv2info is not installed (lilv-utils; tools/setup test installs it)")
        return SKIP
    os.environ["LV2_PATH"] = args.lv2_path
    failures = 0
    for uri, declared in read_ports(args.turtle).items():
        listed = lv2info_ports(uri)
        # lv2info shows the default and range of control ports only.
        close = len(listed) == len(declared) and all(
            a[:3] == b[:3] and (b[1] != "control" or all(
                abs(x - y) <= 1e-6 * max(1.0, abs(y)) for x, y in zip(a[3:], b[3:])))
            for a, b in zip(listed, declared))
        if not close:
            print("FAIL %s: lv2info lists\n  %s\nbut the table declares\n  %s" % (
                uri, "\n  ".join(map(str, listed)), "\n  ".join(map(str, declared))))
            failures += 1
        else:
            print("ok   %s: %d ports as declared" % (uri, len(declared)))
    return 1 if failures else 0


# The jalv runs: the plug-in, the controls jalv sets, what the probe checks.
JALV = {
    "softclamp-cv": (["mode=2"], "limiter"),
    "varipitch-cv": (["system=1", "active=1"], "shifter"),
}


def wait_for(path, text, process, seconds=20):
    """Whether `text` shows up in the log at `path` while `process` runs."""
    import time
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        with open(path, errors="replace") as f:
            if text in f.read():
                return True
        if process.poll() is not None:
            return False
        time.sleep(0.05)
    return False


def jalv(args):
    for program in ("jackd", "jalv"):
        if shutil.which(program) is None:
            print("SKIP: %s is not installed (tools/setup test installs it)" % program)
            return SKIP
    controls, kind = JALV[args.plugin]
    os.makedirs(args.work, exist_ok=True)
    env = dict(os.environ, LV2_PATH=args.lv2_path,
               JACK_DEFAULT_SERVER="lv2test-%s-%d" % (args.plugin, os.getpid()))
    # A server of its own: no real-time scheduling (none needed, and none in a container), the
    # dummy driver's clock, and a client timeout long enough for a loaded machine.
    jack_log = os.path.join(args.work, "jackd.log")
    jalv_log = os.path.join(args.work, "jalv.log")
    started = []
    try:
        with open(jack_log, "w") as log:
            server = subprocess.Popen(["jackd", "--no-realtime", "-t", "10000", "-d", "dummy",
                                       "-r", str(RATE), "-p", "256"], stdout=log,
                                      stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env)
        started.append(server)
        if not wait_for(jack_log, "creating dummy driver", server):
            print("FAIL: jackd did not start:\n" + open(jack_log).read())
            return 1
        client = "lv2test"
        cmd = ["jalv", "-x", "-n", client]
        for c in controls:
            cmd += ["-c", c]
        with open(jalv_log, "w") as log:
            # jalv reads commands from its input: a pipe that stays open and silent.
            host = subprocess.Popen(cmd + [URI + args.plugin], stdout=log,
                                    stderr=subprocess.STDOUT, stdin=subprocess.PIPE, env=env)
        started.append(host)
        result = subprocess.run([args.probe, kind, client, "2"], env=env, capture_output=True,
                                text=True, timeout=120)
        print(result.stdout + result.stderr, end="")
        if host.poll() is not None:
            print("FAIL: jalv ended early:\n" + open(jalv_log).read())
            return 1
        return result.returncode
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("command", choices=["validate", "ports", "render", "jalv"])
    parser.add_argument("host", nargs="?", help="render: the host; jalv: the CV plug-in")
    parser.add_argument("--bundle", help="the bundle folder")
    parser.add_argument("--lv2-path", help="a folder holding only the bundle")
    parser.add_argument("--turtle", help="the lv2_turtle program (lists the tables' ports)")
    parser.add_argument("--modhost", help="the modhost program")
    parser.add_argument("--shifter", help="shifter.so")
    parser.add_argument("--limiter", help="Module.so")
    parser.add_argument("--work", help="a folder for the renders")
    parser.add_argument("--probe", help="the lv2_jack_probe program")
    args = parser.parse_args()
    if args.command == "render" and args.host not in HOSTS:
        parser.error("render needs a HOST, one of " + ", ".join(sorted(HOSTS)))
    if args.command == "jalv" and args.host not in JALV:
        parser.error("jalv needs a CV plug-in, one of " + ", ".join(sorted(JALV)))
    args.plugin = args.host
    commands = {"validate": validate, "ports": ports, "render": render, "jalv": jalv}
    return commands[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
