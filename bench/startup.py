#!/usr/bin/python3
"""Start-up time of orvanta: from the start of the process to its last launch line
("🖼️ 缩略图目录: ..."), in a private home, on the offscreen platform. The anchor, measured
in the same run, is orvanta-inference reaching main and leaving at once (it refuses to run
without its control socket): the cost of merely linking libtorch.

    /usr/bin/python3 bench/startup.py build/bin [runs]
"""

import os
import subprocess
import sys
import tempfile
import time

LAST_LAUNCH_LINE = "🖼️ 缩略图目录: ".encode()


def time_orvanta(binary, home):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home,
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    start = time.perf_counter()
    process = subprocess.Popen([binary], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    try:
        for line in process.stdout:
            if line.startswith(LAST_LAUNCH_LINE):
                return time.perf_counter() - start
    finally:
        process.kill()
        process.wait()
    return float("nan")


def time_anchor(binary):
    start = time.perf_counter()
    subprocess.run([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    bin_dir = sys.argv[1] if len(sys.argv) > 1 else "build/bin"
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    orvanta = os.path.join(bin_dir, "orvanta")
    helper = os.path.join(bin_dir, "orvanta-inference")
    with tempfile.TemporaryDirectory() as home:
        time_orvanta(orvanta, home)  # first start creates the database and caches
        launch = sorted(time_orvanta(orvanta, home) for _ in range(runs))
    anchor = sorted(time_anchor(helper) for _ in range(runs))
    print(f"orvanta to last launch line: median {launch[runs // 2] * 1000:.0f} ms "
          f"(min {launch[0] * 1000:.0f}, max {launch[-1] * 1000:.0f})")
    print(f"anchor, a program linking libtorch to main and out: median {anchor[runs // 2] * 1000:.0f} ms "
          f"(min {anchor[0] * 1000:.0f}, max {anchor[-1] * 1000:.0f})")


if __name__ == "__main__":
    main()
