"""What the pre-filter loses when each shard cuts its own share, beside what it loses in one gallery.

    python3 python/bench/cluster_prefilter_eval.py [--data DIR] [--shards S] [--distractors N] [--percent P]

As qvdid_eval measures it for one gallery: for each FVC set of the data
folder, impression 1 of every set's fingers is enrolled with N disguised
copies of the other sets' first impressions (so no copy is of the probe's
finger), and impressions 2 to 8 of the set are the probes. A true match lost
is a probe whose finger the search without the pre-filter ranks first and
the search with it (on whatever the gallery's size) does not: counted for one
gallery and for the same templates in S shards on S worker processes.
"""
from __future__ import annotations

import argparse
import logging
import sys
import tempfile
from pathlib import Path

import distributed

import qvd300
from qvd300.cluster import ShardedGallery

sys.path.insert(0, str(Path(__file__).resolve().parent))
import synthetic_templates as synth  # noqa: E402


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--data", default=str(Path(__file__).resolve().parents[2] / "tests" / "data"))
    parser.add_argument("--shards", type=int, default=4)
    parser.add_argument("--distractors", type=int, default=10000)
    parser.add_argument("--percent", type=int, default=qvd300.gallery.PREFILTER_PERCENT)
    args = parser.parse_args()

    impressions = synth.fvc_templates(Path(args.data))
    sets = sorted({i.set for i in impressions})
    firsts = [i for i in impressions if i.impression == 1]
    work = Path(tempfile.mkdtemp(prefix="qvd300-prefilter-eval-"))
    totals = {"probes": 0, "first": 0, "lost one": 0, "lost sharded": 0, "differ": 0}
    with distributed.LocalCluster(n_workers=args.shards, threads_per_worker=1, processes=True, host="127.0.0.1",
                                  dashboard_address=":0", silence_logs=logging.CRITICAL) as cluster, \
            distributed.Client(cluster, direct_to_workers=True) as client:
        for set_name in sets:
            others = [i for i in firsts if i.set != set_name]
            items = [(i.subject, i.iso) for i in firsts]
            items += list(synth.copies(others, args.distractors, seed=len(set_name)))
            every = qvd300.Gallery(":memory:", prefilter_percent=100)
            cut = qvd300.Gallery(":memory:", prefilter_percent=args.percent, prefilter_from=0)
            for g in (every, cut):
                g.enrol_many(items)
            sharded = ShardedGallery(client, work / set_name, shards=args.shards,
                                     prefilter_percent=args.percent, prefilter_from=0)
            sharded.enrol_many(items)
            probes = [i for i in impressions if i.set == set_name and i.impression >= 2]
            row = {"probes": len(probes), "first": 0, "lost one": 0, "lost sharded": 0, "differ": 0}
            for p in probes:
                top = lambda g: [c.subject for c in g.identify(p.iso, limit=1)]  # noqa: E731
                truth = top(every) == [p.subject]
                one, many = top(cut), top(sharded)
                row["first"] += truth
                row["lost one"] += truth and one != [p.subject]
                row["lost sharded"] += truth and many != [p.subject]
                row["differ"] += one != many
            sharded.shutdown()
            print(f"{set_name:16} {len(items)} templates, {row['probes']} probes: first without the pre-filter "
                  f"{row['first']}; true matches lost at {args.percent}%: one gallery {row['lost one']}, "
                  f"{args.shards} shards {row['lost sharded']}; first candidate differs {row['differ']}", flush=True)
            for k in totals:
                totals[k] += row[k]
    print(f"all sets: {totals['probes']} probes, {totals['first']} first without the pre-filter; lost at "
          f"{args.percent}%: one gallery {totals['lost one']}, {args.shards} shards {totals['lost sharded']}; "
          f"first candidate differs {totals['differ']}")


if __name__ == "__main__":
    main()
