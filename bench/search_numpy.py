#!/usr/bin/python3
"""Anchors for the search benchmarks (bench_search), with Debian's python3-numpy:

  rank:     one query against N stored 512-float vectors held in memory: cosine scores as
            a matrix-vector product (OpenBLAS), then the top 20 (BM_RankInMemory, N = 1e6)
  database: a whole-library search over N rows of an images table: every BLOB read with
            sqlite3 (mmap_size set) into one array, then ranked as above
            (BM_SearchWithDatabase, N = 100,000)

    /usr/bin/python3 bench/search_numpy.py [rank N] [database N]
"""

import os
import sqlite3
import sys
import tempfile
import time

import numpy as np

DIM = 512


def rank(matrix, norms, query, top_k=20):
    scores = matrix @ query / (norms * np.linalg.norm(query))
    top = np.argpartition(-scores, top_k)[:top_k]
    return top[np.argsort(-scores[top], kind="stable")]


def median_ms(fn, runs=5):
    fn()
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    times.sort()
    return times[len(times) // 2] * 1000


def bench_rank(count):
    rng = np.random.default_rng(1)
    matrix = rng.standard_normal((count, DIM), dtype=np.float32)
    query = rng.standard_normal(DIM, dtype=np.float32)
    norms = np.linalg.norm(matrix, axis=1)
    print(f"numpy rank {count} vectors: {median_ms(lambda: rank(matrix, norms, query)):.1f} ms")


def bench_database(count):
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "embeddings.sqlite3")
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE images (path TEXT PRIMARY KEY, thumbnail_path TEXT, "
                   "vector BLOB NOT NULL, dim INTEGER NOT NULL, mtime REAL NOT NULL)")
        rng = np.random.default_rng(4)
        data = rng.standard_normal((count, DIM), dtype=np.float32)
        db.executemany("INSERT INTO images VALUES (?, NULL, ?, ?, 1.0)",
                       ((f"/library/folder{i // 1000}/photo{i}.jpg", data[i].tobytes(), DIM)
                        for i in range(count)))
        db.commit()
        db.close()
        query = rng.standard_normal(DIM, dtype=np.float32)

        def search():
            connection = sqlite3.connect(path)
            connection.execute("PRAGMA mmap_size = 1073741824")
            rows = connection.execute("SELECT path, vector FROM images").fetchall()
            connection.close()
            paths = [row[0] for row in rows]
            matrix = np.frombuffer(b"".join(row[1] for row in rows), dtype=np.float32).reshape(-1, DIM)
            top = rank(matrix, np.linalg.norm(matrix, axis=1), query)
            return [paths[i] for i in top]

        print(f"numpy + sqlite3 whole-library search, {count} rows: {median_ms(search):.1f} ms")


def main():
    args = sys.argv[1:]
    rank_count = int(args[0]) if args else 1_000_000
    database_count = int(args[1]) if len(args) > 1 else 100_000
    if rank_count:
        bench_rank(rank_count)
    if database_count:
        bench_database(database_count)


if __name__ == "__main__":
    main()
