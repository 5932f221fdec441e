#!/usr/bin/python3
"""Start-up time of orvanta: from the start of the process to its last launch line
("🖼️ 缩略图目录: ...", printed when the main window is shown), in a private home, on the
offscreen platform. Two anchors are measured in the same run: a bare Qt main window
(bare_window, built beside orvanta) to its first show, the same point, and
orvanta-inference reaching main and leaving at once (it refuses to run without its control
socket): the cost of merely linking libtorch.

    /usr/bin/python3 bench/startup.py build/bin [runs] [library-size]

With a library size, the home holds a library of that many photos, processed already: each
has its thumbnail in the cache and its 512-value vector in the database, every tenth a tag
and a rating. Then the time until the restored library is published to the window is
printed too: the program starts its folder check one second after that ("🔄 启动时检查文件夹
同步状态..."), so it is that line's time less one second.

Last, what a start costs beside the window, with no model files: orvanta is left running
for three seconds after its launch lines and the CPU time of its process tree is read, with
whether it started orvanta-inference and that process's resident size.

Measured on 4 cores of a busy machine: the start's CPU went from 0.48 s (orvanta-inference
started only to ask for its BLAS, 152 MB resident) to 0.08 s once the process waits for
the first model load.

The window, interleaved with the program as it was before (medians of 21 runs, 4 pinned
cores, machine load 9-16 on 8 cores, so the spread is wide):
  to the last launch line: 106-121 ms (7.4-9.1x) before, 46-54 ms (3.4-4.0x) after;
  with a 10,000-photo library: 117 ms (7.4x) before, 64 ms (4.1x) after;
  shared libraries mapped at the window: 187 before, 75 after, 48 for the bare window;
  dynamic loader at start (LD_DEBUG=statistics): 12.0 M cycles and 40,582 relocations
  before, 5.5 M and 18,955 after, 3.5 M and 10,720 for the bare window.
The bare window took 12-16 ms in the same runs. Before, orvanta linked FFmpeg (with its
hundred codec libraries, libhwy's timer calibration among their set-up), libheif (libde265)
and LibRaw; they now live in lib/orvanta/orvanta-decoders.so, loaded at the first video,
camera raw or HEIF file. Qt's image format plugins (libtiff, libwebp, libmng...), which
Qt loaded all at once to read the PNGs of the toolbar's and the search field's standard
icons, now load with the first picture that needs one (about 2 ms).

Where the rest goes, from a profile of the main thread and LD_PRELOAD runs of the bare
window: the libraries still linked cost 5.6 ms over the bare window (Qt Multimedia and
PulseAudio's codec libraries behind it 3 ms, Qt Network with Kerberos 1.6 ms, exiv2
0.6 ms); building the window (toolbar, sidebar, inspector, grid: their fonts, the first
text shaping and the SVG symbols) takes some 25 ms that a bare window does not have. The
video player is a widget that uses Qt Multimedia throughout, so moving it behind a module
like the decoders is not a small change; 3x would need both that and a lighter window.

Both followed. The video player now lives in lib/orvanta/orvanta-player.so, loaded at the
first video played, so Qt Multimedia, PulseAudio and its codec libraries are no longer mapped
at start (61 libraries at the window). The window draws its symbol icons when they are first
shown (a start drew every toolbar, sidebar and menu symbol at three sizes in two colours) and
makes the grid's notice pages when one is first shown (it laid out six to show one).
Interleaved with the program as it was before, medians of 21 runs on 4 pinned cores:
  quiet machine (load under 1): 23 ms (4.1-4.2x) before, 19 ms (3.3-3.4x) after, the bare
  window 6 ms; with a 10,000-photo library 31-33 ms (4.6-4.8x) before, 26 ms (3.9x) after,
  the bare window 7 ms, the library published at 41-44 ms before, 38-40 ms after;
  busier machine (load 3-4): 36-41 ms (3.2-3.6x) before, 30-32 ms (2.8-2.9x) after, the
  bare window 10-13 ms.
The ratio grows on a quiet machine because the bare window gains most from it.

Where the rest goes, after the change. Timed inside the program from main() to the window's
show event (quiet machine, 4 pinned cores, medians of 7 starts): 15.6 ms of the 19, 18.2 of
the 26 with the library. QApplication 1.2 ms; the sidebar 3.1 ms, 5.8 with the library (its
rating and tag counts wait on the store's queue, busy with its start-up check); the grid 6
ms, most of it the first text measured (fontconfig's set-up, Qt's font database, the first
shaping), which a window without text never pays; the inspector 3 ms. Before main(), the
libraries the bare window does not link: a bare window linked against them, timed from the
spawn to main() (40 interleaved starts, 8 cores, a busier machine), took 11.7-12.0 ms with
Qt Multimedia and 9.8 ms without it, against 7.4 ms for the bare window; of the 2.4 ms left,
Qt Network with Kerberos is about 1 ms, Qt SVG, exiv2, SQLite and TurboJPEG the rest.
Fontconfig's set-up on a thread of its own beside QApplication was tried and was slower.

Then the sidebar stopped waiting for the store. It asked the store for its five rating counts
and the count of each tag while it was built, each a wait on the store's queue, which at start
is restoring the library: the larger the library, the longer the window waited. The counts are
now read on the pool and shown when they arrive. On a slower virtual machine (a bare window
32-42 ms, spawning /bin/true 2.7 ms; 4 pinned cores, load under 2), interleaved with the program
as it was before, medians of 15-21 runs:
  empty home: 89-94 ms (2.2-2.3x) before, 86-91 ms (2.1-2.2x) after;
  10,000 photos: 90-95 ms (2.3-2.6x) before, 79-91 ms (2.2-2.5x) after;
  100,000 photos: 95-110 ms (2.9-3.0x) before, 80-81 ms (2.1-2.5x) after, the library published
  at 136-141 ms before, 129 ms after.
Inside the program, from main() to the window's show event with 10,000 photos, building the
sidebar took 11-14 ms before and 2.6-3.0 ms after. The ratio is lower on this machine than on the
one above: the kernel's part (process creation, mapping, page faults) is several times slower
here, and the bare window is mostly that part.
"""
import base64
import hashlib
import os
import random
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from library_settings import write_settings  # noqa: E402

# A 64x48 JPEG.
PHOTO = base64.b64decode("/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAYEBQYFBAYGBQYHBwYIChAKCgkJChQODwwQFxQYGBcUFhYaHSUfGhsjHBYWICwgIyYnKSopGR8tMC0oMCUoKSj/2wBDAQcHBwoIChMKChMoGhYaKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCgoKCj/wAARCAAwAEADASIAAhEBAxEB/8QAFgABAQEAAAAAAAAAAAAAAAAAAAQH/8QAFRABAQAAAAAAAAAAAAAAAAAAABP/xAAXAQEBAQEAAAAAAAAAAAAAAAAABwYF/8QAFhEAAwAAAAAAAAAAAAAAAAAAABVh/9oADAMBAAIRAxEAPwDNaFElCjmrIXdhSuhRJQoLIGFK6FElCgsgYUroUSUKCyBhSWhRJQooSyGFYUroUSUKCyBhSuhRJQoLIGFK6FElCgsgYUkoUS0KKGshhWFKqFEtCgsgYUqoUS0KCyBhSqhRLQoLIGFP/9k=")
FOLDERS = 20
SCHEMA = """
CREATE TABLE images (path TEXT PRIMARY KEY, thumbnail_path TEXT, vector BLOB NOT NULL,
                     dim INTEGER NOT NULL, mtime REAL NOT NULL);
CREATE TABLE image_tags (path TEXT NOT NULL, tag TEXT NOT NULL, PRIMARY KEY(path, tag));
CREATE TABLE image_ratings (path TEXT PRIMARY KEY,
                            rating INTEGER NOT NULL CHECK(rating >= 1 AND rating <= 5));
"""


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def make_library(home, size):
    """Photos in FOLDERS subfolders, their thumbnails, vectors, tags and ratings."""
    root = os.path.join(home, "library")
    thumbs = os.path.join(home, "cache", "com.orvanta.thumbnails")
    support = os.path.join(home, "data", "Orvanta")
    os.makedirs(support, exist_ok=True)
    os.makedirs(os.path.join(home, "config", "Orvanta"), exist_ok=True)
    db = sqlite3.connect(os.path.join(support, "embeddings.sqlite3"))
    db.executescript(SCHEMA)
    rng = random.Random(7)
    rows, tags, ratings = [], [], []
    for i in range(size):
        folder = os.path.join(root, "album%02d" % (i % FOLDERS))
        path = os.path.join(folder, "IMG_%05d.jpg" % i)
        if not os.path.isdir(folder):
            os.makedirs(folder)
            os.makedirs(os.path.join(thumbs, sha(folder)))
        with open(path, "wb") as f:
            f.write(PHOTO)
        thumb = os.path.join(thumbs, sha(folder), sha(path) + ".jpg")
        with open(thumb, "wb") as f:
            f.write(PHOTO)
        st = os.stat(path)
        mtime = float(st.st_mtime_ns // 10**9) + float(st.st_mtime_ns % 10**9) / 1e9
        vector = [rng.gauss(0, 1) for _ in range(512)]
        norm = sum(v * v for v in vector) ** 0.5
        rows.append((path, thumb, struct.pack("<512f", *(v / norm for v in vector)), 512, mtime))
        if i % 10 == 0:
            tags.append((path, "tag%d" % (i % 7)))
            ratings.append((path, 1 + i % 5))
    db.executemany("INSERT INTO images VALUES (?, ?, ?, ?, ?)", rows)
    db.executemany("INSERT INTO image_tags VALUES (?, ?)", tags)
    db.executemany("INSERT INTO image_ratings VALUES (?, ?)", ratings)
    db.commit()
    db.close()
    write_settings(os.path.join(home, "config", "Orvanta", "Orvanta.conf"), [root])

LAST_LAUNCH_LINE = "🖼️ 缩略图目录: ".encode()
SYNC_CHECK_LINE = "🔄 启动时检查文件夹同步状态...".encode()
SYNC_CHECK_DELAY = 1.0


def private_env(home):
    return dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
                XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                XDG_CONFIG_HOME=os.path.join(home, "config"))


def time_orvanta(binary, home, library=False):
    """Seconds to the last launch line, and with a library also to its publication."""
    env = private_env(home)
    start = time.perf_counter()
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    launched = float("nan")
    try:
        for line in process.stdout:
            if line.startswith(LAST_LAUNCH_LINE):
                launched = time.perf_counter() - start
                if not library:
                    return launched, float("nan")
            elif line.startswith(SYNC_CHECK_LINE):
                return launched, time.perf_counter() - start - SYNC_CHECK_DELAY
    finally:
        process.kill()
        process.wait()
    return launched, float("nan")


def time_anchor(binary):
    start = time.perf_counter()
    subprocess.run([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def time_bare_window(binary):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = time.perf_counter()
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for line in process.stdout:
            if line.startswith(b"shown"):
                return time.perf_counter() - start
    finally:
        process.kill()
        process.wait()
    return float("nan")


def mapped_libraries(pid):
    with open(f"/proc/{pid}/maps") as f:
        return len({line.split()[-1] for line in f if ".so" in line.rsplit("/", 1)[-1]})


def libraries_at_window(binary, marker, env):
    """The number of shared libraries mapped when the process prints `marker`."""
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for line in process.stdout:
            if line.startswith(marker):
                return mapped_libraries(process.pid)
    finally:
        process.kill()
        process.wait()
    return 0


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == pid:
            found.append(int(entry))
    return found


def cpu_seconds(pid):
    """User and system CPU of the process and of its children it has waited for."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return sum(int(v) for v in fields[11:15]) / ticks


def process_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def resident_mb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def start_cost(binary, home):
    """CPU seconds of orvanta's process tree 3 s after its launch lines, and the resident
    MB of orvanta-inference when it was started (None otherwise)."""
    env = private_env(home)
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for line in process.stdout:
            if line.startswith(LAST_LAUNCH_LINE):
                break
        time.sleep(3.0)
        tree = [process.pid] + children(process.pid)
        cpu = sum(cpu_seconds(p) for p in tree)
        inference = [p for p in tree[1:] if process_name(p).startswith("orvanta-infer")]
        return cpu, (resident_mb(inference[0]) if inference else None)
    finally:
        process.kill()
        process.wait()


def report(name, values):
    values = sorted(values)
    n = len(values)
    print(f"{name}: median {values[n // 2] * 1000:.0f} ms "
          f"(min {values[0] * 1000:.0f}, max {values[-1] * 1000:.0f})")


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    library = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    orvanta = os.path.join(bin_dir, "orvanta")
    helper = os.path.join(bin_dir, "orvanta-inference")
    bare = os.path.join(bin_dir, "bare_window")
    with tempfile.TemporaryDirectory() as home:
        if library:
            make_library(home, library)
        time_orvanta(orvanta, home, library)  # first start creates the database and caches
        # Interleaved, so that a change in the machine's load reaches both sides alike.
        times, windows = [], []
        for _ in range(runs):
            times.append(time_orvanta(orvanta, home, library))
            windows.append(time_bare_window(bare))
        cost = start_cost(orvanta, home)
        libraries = libraries_at_window(orvanta, LAST_LAUNCH_LINE, private_env(home))
    bare_libraries = libraries_at_window(bare, b"shown", dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    anchor = [time_anchor(helper) for _ in range(runs)]
    report("orvanta to last launch line", [t[0] for t in times])
    report("anchor, a bare Qt main window to its first show", windows)
    launch = sorted(t[0] for t in times)[runs // 2]
    print(f"ratio to the bare window: {launch / sorted(windows)[runs // 2]:.1f}x")
    print(f"shared libraries mapped at the window: orvanta {libraries}, bare window {bare_libraries}")
    if library:
        report(f"library of {library} published", [t[1] for t in times])
    report("anchor, a program linking libtorch to main and out", anchor)
    print(f"CPU of the start's process tree, 3 s after the launch lines: {cost[0]:.2f} s; "
          + ("orvanta-inference not started" if cost[1] is None
             else f"orvanta-inference started, {cost[1]:.0f} MB resident"))


if __name__ == "__main__":
    main()
