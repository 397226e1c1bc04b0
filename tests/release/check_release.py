#!/usr/bin/env python3
"""Checks what tools/release wrote against the commit and the win32 build.

  check_release.py DIST WIN32_BUILD [DIST_AGAIN]

DIST must hold exactly the package zip, the LV2 archive and their SHA256SUMS.
The zip holds exactly the two DLLs, the user guide, the change log, the licence
and the sums of those, in name order under one folder, each entry with the
commit's time (or SOURCE_DATE_EPOCH), mode 644 and no extra fields; the DLLs are
the win32 build's bit for bit and carry no path of this checkout; the texts are
the commit's. The LV2 archive (gzip with no file name and that time) holds one
folder with the bundle, the user guide's LV2 section, the licence and their
sums, in name order, with that time, no owner, mode 644 (folders 755); its
binary carries no path of this checkout. With DIST_AGAIN (a second run's output)
both runs must have written the same bytes.
"""
import gzip
import hashlib
import io
import os
import tarfile
import re
import subprocess
import sys
import time
import zipfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DLLS = ["Module.dll", "shifter.dll"]
TEXTS = {"CHANGELOG.md": "CHANGELOG.md", "LICENSE.txt": "LICENSE",
         "USER-GUIDE.md": "docs/user-guide.md"}  # entry: file in the commit
ENTRIES = sorted(DLLS + list(TEXTS) + ["SHA256SUMS.txt"])
BUNDLE = "varipitch-softclamp.lv2"
BUNDLE_FILES = ["manifest.ttl", "softclamp-cv.ttl", "softclamp.ttl", "varipitch-cv.ttl",
                "varipitch-softclamp.so", "varipitch.ttl"]
LV2_ENTRIES = sorted(["LICENSE.txt", "LV2-GUIDE.md", "SHA256SUMS.txt", BUNDLE] +
                     [BUNDLE + "/" + f for f in BUNDLE_FILES])

problems = []


def problem(text):
    problems.append(text)


def git(*args):
    return subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True,
                          check=True).stdout


def read(path):
    with open(path, "rb") as f:
        return f.read()


def project_version(build):
    cache = read(os.path.join(build, "CMakeCache.txt")).decode()
    m = re.search(r"^CMAKE_PROJECT_VERSION:STATIC=(.+)$", cache, re.M)
    if not m:
        sys.exit("check_release: %s names no project version" % build)
    return m.group(1)


def lv2_section(guide):
    """The user guide's LV2 section, as the release extracts it."""
    start = guide.index("## LV2 plug-ins")
    end = guide.find("\n## ", start)
    return (guide[start:end if end >= 0 else len(guide)].rstrip("\n") + "\n").encode()


def check_lv2(path, folder, epoch):
    data = read(path)
    if data[:2] != b"\x1f\x8b" or data[3] & 0x08 or int.from_bytes(data[4:8], "little") != epoch:
        problem("%s: no gzip with the commit's time and no file name" % path)
        return
    files = {}
    with tarfile.open(fileobj=io.BytesIO(gzip.decompress(data))) as tar:
        members = tar.getmembers()
        got = [m.name for m in members]
        want = [folder] + [folder + "/" + e for e in LV2_ENTRIES]
        if got != want:
            problem("the LV2 archive holds %s, not %s" % (got, want))
        for m in members:
            mode = 0o755 if m.isdir() else 0o644
            if m.mtime != epoch or m.uid or m.gid or m.uname or m.gname or m.mode != mode:
                problem("%s: time %d, owner %d/%d %r/%r, mode %o; not %d, none, %o"
                        % (m.name, m.mtime, m.uid, m.gid, m.uname, m.gname, m.mode, epoch, mode))
            if m.isfile():
                files[m.name[len(folder) + 1:]] = tar.extractfile(m).read()
    binary = files.get(BUNDLE + "/varipitch-softclamp.so", b"")
    if not binary.startswith(b"\x7fELF") or ROOT.encode() in binary:
        problem("the LV2 binary is no ELF file or holds the checkout's path %s" % ROOT)
    if files.get("LICENSE.txt") != git("show", "HEAD:LICENSE"):
        problem("the LV2 archive's LICENSE.txt is not the commit's LICENSE")
    if files.get("LV2-GUIDE.md") != lv2_section(git("show", "HEAD:docs/user-guide.md").decode()):
        problem("LV2-GUIDE.md is not the LV2 section of the commit's user guide")
    sums = "".join("%s  %s\n" % (hashlib.sha256(files[e]).hexdigest(), e)
                   for e in sorted(files) if e != "SHA256SUMS.txt")
    if files.get("SHA256SUMS.txt", b"").decode() != sums:
        problem("the LV2 archive's SHA256SUMS.txt does not give the sums of the other entries")


def check(dist, build):
    version = project_version(build)
    folder = "varipitch-softclamp-%s-win32" % version
    zip_name = folder + ".zip"
    lv2_folder = "varipitch-softclamp-%s-lv2-linux-x86_64" % version
    lv2_name = lv2_folder + ".tar.gz"
    names = sorted(os.listdir(dist))
    if names != sorted([zip_name, lv2_name, "SHA256SUMS"]):
        problem("%s holds %s, not exactly %s, %s and SHA256SUMS" % (dist, names, zip_name, lv2_name))
    zip_path = os.path.join(dist, zip_name)
    lv2_path = os.path.join(dist, lv2_name)
    if not os.path.exists(zip_path) or not os.path.exists(lv2_path):
        return
    sums_path = os.path.join(dist, "SHA256SUMS")
    want = "".join("%s  %s\n" % (hashlib.sha256(read(os.path.join(dist, n))).hexdigest(), n)
                   for n in (zip_name, lv2_name))
    if not os.path.exists(sums_path) or read(sums_path).decode() != want:
        problem("%s does not give the two packages' SHA-256 sums" % sums_path)

    epoch = int(os.environ.get("SOURCE_DATE_EPOCH") or git("log", "-1", "--format=%ct", "HEAD"))
    check_lv2(lv2_path, lv2_folder, epoch)
    stamp = list(time.gmtime(max(epoch, 315532800))[:6])
    stamp[5] -= stamp[5] % 2  # a zip entry's time counts in 2-second steps
    with zipfile.ZipFile(zip_path) as z:
        infos = z.infolist()
        got = [i.filename for i in infos]
        want_names = [folder + "/" + e for e in ENTRIES]
        if got != want_names:
            problem("the zip holds %s, not %s" % (got, want_names))
        bad = z.testzip()
        if bad:
            problem("the zip's entry %s is damaged" % bad)
        data = {}
        for i in infos:
            entry = i.filename[len(folder) + 1:]
            data[entry] = z.read(i)
            if list(i.date_time) != stamp:
                problem("%s: time %s, not the commit's %s" % (entry, i.date_time, tuple(stamp)))
            if i.create_system != 3 or i.external_attr >> 16 != 0o100644:
                problem("%s: mode %o from system %d, not 100644 from Unix"
                        % (entry, i.external_attr >> 16, i.create_system))
            if i.extra or i.comment:
                problem("%s: carries extra fields or a comment" % entry)
        if z.comment:
            problem("the zip carries a comment")

    for dll in DLLS:
        if dll not in data:
            continue
        built = os.path.join(build, dll)
        if not os.path.exists(built) or read(built) != data[dll]:
            problem("%s differs from %s (the package holds HEAD: local changes?)" % (dll, built))
        if ROOT.encode() in data[dll]:
            problem("%s holds the checkout's path %s" % (dll, ROOT))
    for entry, source in TEXTS.items():
        if entry in data and data[entry] != git("show", "HEAD:" + source):
            problem("%s is not the commit's %s" % (entry, source))
    if "CHANGELOG.md" in data and not re.search(
            r"^## %s " % re.escape(version), data["CHANGELOG.md"].decode(), re.M):
        problem("CHANGELOG.md has no entry for %s" % version)
    if "SHA256SUMS.txt" in data:
        sums = "".join("%s  %s\n" % (hashlib.sha256(data[e]).hexdigest(), e)
                       for e in sorted(data) if e != "SHA256SUMS.txt")
        if data["SHA256SUMS.txt"].decode() != sums:
            problem("SHA256SUMS.txt does not give the sums of the other entries")
    return zip_name, lv2_name


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit("usage: check_release.py DIST WIN32_BUILD [DIST_AGAIN]")
    dist, build = sys.argv[1], sys.argv[2]
    names = check(dist, build)
    if len(sys.argv) == 4 and names:
        again = sys.argv[3]
        for name in names + ("SHA256SUMS",):
            first, second = os.path.join(dist, name), os.path.join(again, name)
            if not os.path.exists(second) or read(first) != read(second):
                problem("%s differs between the two runs (%s, %s)" % (name, dist, again))
    for text in problems:
        print("check_release: " + text, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("check_release: %s holds exactly %s and the LV2 archive; its DLLs are %s's%s"
          % (dist, ", ".join(ENTRIES), build, "; both runs wrote the same bytes"
             if len(sys.argv) == 4 else ""))


if __name__ == "__main__":
    main()
