"""A gallery sharded over Dask worker processes against one process holding it whole, on one machine, in one run.

    python3 python/bench/cluster_bench.py [--data DIR] [--templates N] [--shards S] [--threads T] [--searches K]

Makes a gallery of N templates as qvdid_bench does (every first impression of
the data folder's FVC images under its finger's id, the rest disguised copies
of the impressions other than the second, which are the probes), writes it as
one file and as S shard files, and then, for the default pre-filter and
without it:
  - opens the one file in this process with T search threads, and the shards
    on S worker processes (a LocalCluster over TCP on 127.0.0.1) with T/S each;
  - searches both with the same probes, one after the other, and reports the
    median latencies and their ratio (and checks, without the pre-filter, that
    the answers are the same);
then the fan-out's own cost (searches of an empty sharded gallery), the time a
shard takes to open on a worker that has just joined, and a search during
which the worker of a shard is killed.
Needs QVD300_LIBRARY_DIR (or an installed SDK) and PYTHONPATH=python.
"""
from __future__ import annotations

import argparse
import itertools
import logging
import os
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

import distributed
import psutil

import qvd300
from qvd300.cluster import ShardedGallery, shard_file, shard_of
from qvd300.cluster.shard import Shard

sys.path.insert(0, str(Path(__file__).resolve().parent))
import synthetic_templates as synth  # noqa: E402

BATCH = 20000


def write_galleries(work: Path, sources, firsts, count: int, shards: int) -> Path:
    """One gallery file of `count` templates and the same templates in `shards` shard files."""
    folder = work / "shards"
    folder.mkdir()
    single = qvd300.Gallery(work / "single.qvdid")
    parts = [qvd300.Gallery(shard_file(str(folder), i, shards)) for i in range(shards)]
    made = itertools.chain(((f.subject, f.iso) for f in firsts[:count]),
                           synth.copies(sources, count - min(count, len(firsts)), seed=count))
    while items := list(itertools.islice(made, BATCH)):
        single.enrol_many(items)
        split = [[] for _ in range(shards)]
        for item in items:
            split[shard_of(item[0], shards)].append(item)
        for g, part in zip(parts, split):
            g.enrol_many(part)
    for g in [single, *parts]:
        g.close()
    return folder


def median_ms(times) -> float:
    return 1000 * statistics.median(times)


def rss_mb(client) -> str:
    sizes = client.run(lambda: psutil.Process().memory_info().rss)
    return " ".join(f"{v / 1e6:.0f}" for v in sizes.values())


def compare(args, client, work: Path, folder: Path, probes, percent: int) -> None:
    settings = dict(prefilter_percent=percent)
    t = time.perf_counter()
    single = qvd300.Gallery(work / "single.qvdid", threads=args.threads, **settings)
    opened_single = time.perf_counter() - t
    t = time.perf_counter()
    sharded = ShardedGallery(client, folder, shards=args.shards, threads=max(1, args.threads // args.shards),
                             **settings)
    opened_sharded = time.perf_counter() - t
    print(f"pre-filter {percent}%: open {opened_single:.2f} s one file ({single.stats.templates} "
          f"templates, {single.stats.memory_bytes / 1e6:.0f} MB), {opened_sharded:.2f} s {args.shards} shards "
          f"at once (worker RSS MB: {rss_mb(client)})", flush=True)
    one, many, same = [], [], 0
    for probe in probes:
        for _ in range(args.repeat):
            t = time.perf_counter()
            a = single.identify(probe.iso, limit=10)
            one.append(time.perf_counter() - t)
            t = time.perf_counter()
            b = sharded.identify(probe.iso, limit=10)
            many.append(time.perf_counter() - t)
            same += a == b
    n = single.stats.templates
    print(f"  search, median of {len(one)}: one process {median_ms(one):.0f} ms ({n / statistics.median(one) / 1e6:.2f} M "
          f"templates/s), {args.shards} shards {median_ms(many):.0f} ms ({n / statistics.median(many) / 1e6:.2f} M/s); "
          f"ratio {statistics.median(many) / statistics.median(one):.2f}; the same answer {same} of {len(one)}",
          flush=True)
    single.close()
    sharded.shutdown()


def fan_out(args, client, work: Path, probe: bytes) -> None:
    for direct in (True, False):
        with distributed.Client(client.scheduler.address, direct_to_workers=direct) as c:
            with ShardedGallery(c, work / "empty", shards=args.shards) as empty:
                for _ in range(20):
                    empty.identify(probe)
                times = []
                for _ in range(300):
                    t = time.perf_counter()
                    empty.identify(probe)
                    times.append(time.perf_counter() - t)
                times.sort()
                print(f"fan-out to {args.shards} empty shards, {'direct to the workers' if direct else 'through the scheduler'}: "
                      f"median {median_ms(times):.1f} ms, 95th percentile {1000 * times[int(0.95 * len(times))]:.1f} ms",
                      flush=True)
                if not direct:
                    empty.shutdown()


def reopening(args, cluster, client, folder: Path, probes) -> None:
    before = set(client.scheduler_info()["workers"])
    cluster.scale(args.shards + 1)
    client.wait_for_workers(args.shards + 1)
    new = (set(client.scheduler_info()["workers"]) - before).pop()
    settings = dict(threads=max(1, args.threads // args.shards), max_rotation=180,
                    prefilter_percent=qvd300.gallery.PREFILTER_PERCENT,
                    prefilter_from=-(-qvd300.gallery.PREFILTER_FROM // args.shards))
    t = time.perf_counter()
    actor = client.submit(Shard, str(folder), 0, args.shards, settings, actor=True, pure=False, workers=[new])
    shard = actor.result()
    opened = time.perf_counter() - t
    templates = shard.call("stats").result()[1][2]
    shard.close().result()
    del shard
    actor.release()
    print(f"a shard of {templates} templates opened on a worker that had just joined: {opened:.2f} s", flush=True)

    with ShardedGallery(client, folder, shards=args.shards, threads=max(1, args.threads // args.shards)) as g:
        g.identify(probes[0].iso)
        normal = []
        for p in probes[:3]:
            t = time.perf_counter()
            want = g.identify(p.iso)
            normal.append(time.perf_counter() - t)
        pid, _ = g.where(0)
        delay = statistics.median(normal) / 2
        killer = threading.Timer(delay, os.kill, (pid, signal.SIGKILL))
        killer.start()
        t = time.perf_counter()
        got = g.identify(probes[2].iso)
        lost = time.perf_counter() - t
        killer.join()
        print(f"a search whose shard 0 worker is killed {delay:.2f} s in: {lost:.2f} s (the shard reopened on another worker "
              f"and asked again; {median_ms(normal):.0f} ms without), the same answer: {got == want}", flush=True)
        g.shutdown()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "tests" / "data"))
    parser.add_argument("--templates", type=int, default=1_000_000)
    parser.add_argument("--shards", type=int, default=4)
    parser.add_argument("--threads", type=int, default=8, help="search threads in all")
    parser.add_argument("--searches", type=int, default=5, help="probes searched")
    parser.add_argument("--repeat", type=int, default=2, help="searches per probe")
    parser.add_argument("--work", help="folder for the gallery files (a temporary one by default)")
    args = parser.parse_args()

    impressions = synth.fvc_templates(Path(args.data))
    firsts = [i for i in impressions if i.impression == 1]
    sources = [i for i in impressions if i.impression != 2]
    probes = [i for i in impressions if i.impression == 2][:args.searches]
    work = Path(args.work or tempfile.mkdtemp(prefix="qvd300-cluster-bench-"))
    print(f"{len(impressions)} templates of {args.data}; {args.templates} in the gallery; {args.shards} shards; "
          f"{args.threads} search threads in all; machine: {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}",
          flush=True)
    try:
        t = time.perf_counter()
        folder = write_galleries(work, sources, firsts, args.templates, args.shards)
        print(f"gallery files written in {time.perf_counter() - t:.0f} s", flush=True)
        with distributed.LocalCluster(n_workers=args.shards, threads_per_worker=1, processes=True, host="127.0.0.1",
                                      dashboard_address=":0", silence_logs=logging.CRITICAL) as cluster, \
                distributed.Client(cluster, direct_to_workers=True) as client:
            for percent in (qvd300.gallery.PREFILTER_PERCENT, 100):
                compare(args, client, work, folder, probes, percent)
            fan_out(args, client, work, probes[0].iso)
            reopening(args, cluster, client, folder, probes)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
