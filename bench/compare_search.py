#!/usr/bin/python3
"""The search benchmarks (bench_search) against their numpy anchors (search_numpy.py), in
alternating rounds so that both see the same load on a shared machine; medians and ratios.

  rank N:      one query against N stored vectors in memory: scores, softmax and the
               published top 20 (order:0), also the full order the ranking lines need
               (order:1); numpy: matrix-vector product and top 20
  database:    whole-library search over 100,000 stored vectors, from the store's block
               (warm) and with the block read again from the database (cold); numpy +
               sqlite3: every BLOB read into one array, then ranked

    /usr/bin/python3 bench/compare_search.py [build folder] [rounds]
"""

import json
import os
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import search_numpy  # noqa: E402


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def bench_round(build):
    # The engine prints its console lines on standard output, so the figures go to a file.
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [os.path.join(build, "bin", "bench_search"),
             "--benchmark_filter=RankInMemory|SearchWithDatabase",
             f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        report = json.load(out)
    return {b["name"].replace("/real_time", "").replace("/iterations:5", ""): b["real_time"]
            for b in report["benchmarks"] if "error_occurred" not in b}


def numpy_round():
    import io
    import contextlib
    times = {}
    for label, fn in (("numpy rank 1000000", lambda: search_numpy.bench_rank(1_000_000)),
                      ("numpy rank 100000", lambda: search_numpy.bench_rank(100_000)),
                      ("numpy database 100000", lambda: search_numpy.bench_database(100_000))):
        text = io.StringIO()
        with contextlib.redirect_stdout(text):
            fn()
        times[label] = float(text.getvalue().split(":")[-1].split()[0])
    return times


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    samples = {}
    print(f"load average before: {load()}")
    for _ in range(rounds):
        for name, ms in {**bench_round(build), **numpy_round()}.items():
            samples.setdefault(name, []).append(ms)
    print(f"load average after: {load()}")
    median = {name: statistics.median(v) for name, v in samples.items()}
    for name, v in samples.items():
        print(f"{name:62s} median {median[name]:8.1f} ms   runs {', '.join(f'{x:.1f}' for x in v)}")
    pairs = (("BM_RankInMemory/vectors:1000000/order:0", "numpy rank 1000000"),
             ("BM_RankInMemory/vectors:1000000/order:1", "numpy rank 1000000"),
             ("BM_RankInMemory/vectors:100000/order:0", "numpy rank 100000"),
             ("BM_RankInMemory/vectors:100000/order:1", "numpy rank 100000"),
             ("BM_SearchWithDatabase/rows:100000/cold:0", "numpy database 100000"),
             ("BM_SearchWithDatabase/rows:100000/cold:1", "numpy database 100000"))
    for ours, anchor in pairs:
        if ours in median and anchor in median:
            print(f"{ours:50s} / {anchor:22s} = {median[ours] / median[anchor]:.2f}")


if __name__ == "__main__":
    main()
