#!/usr/bin/python3
"""Start-up time of orvanta: from the start of the process to its last launch line
("🖼️ 缩略图目录: ..."), in a private home, on the offscreen platform. The anchor, measured
in the same run, is orvanta-inference reaching main and leaving at once (it refuses to run
without its control socket): the cost of merely linking libtorch.

    /usr/bin/python3 bench/startup.py build/bin [runs] [library-size]

With a library size, the home holds a library of that many photos, processed already: each
has its thumbnail in the cache and its 512-value vector in the database, every tenth a tag
and a rating. Then the time until the restored library is published to the window is
printed too: the program starts its folder check one second after that ("🔄 启动时检查文件夹
同步状态..."), so it is that line's time less one second.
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


def time_orvanta(binary, home, library=False):
    """Seconds to the last launch line, and with a library also to its publication."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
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


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    library = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    orvanta = os.path.join(bin_dir, "orvanta")
    helper = os.path.join(bin_dir, "orvanta-inference")
    with tempfile.TemporaryDirectory() as home:
        if library:
            make_library(home, library)
        time_orvanta(orvanta, home, library)  # first start creates the database and caches
        times = [time_orvanta(orvanta, home, library) for _ in range(runs)]
    launch = sorted(t[0] for t in times)
    published = sorted(t[1] for t in times)
    anchor = sorted(time_anchor(helper) for _ in range(runs))
    print(f"orvanta to last launch line: median {launch[runs // 2] * 1000:.0f} ms "
          f"(min {launch[0] * 1000:.0f}, max {launch[-1] * 1000:.0f})")
    if library:
        print(f"library of {library} published: median {published[runs // 2] * 1000:.0f} ms "
              f"(min {published[0] * 1000:.0f}, max {published[-1] * 1000:.0f})")
    print(f"anchor, a program linking libtorch to main and out: median {anchor[runs // 2] * 1000:.0f} ms "
          f"(min {anchor[0] * 1000:.0f}, max {anchor[-1] * 1000:.0f})")


if __name__ == "__main__":
    main()
