"""Identification across machines: a gallery split into shards on a Dask cluster.

Needs Dask's distributed scheduler (Debian: python3-distributed); the rest of
the qvd300 package works without it::

    import distributed
    from qvd300.cluster import ShardedGallery

    with distributed.LocalCluster(n_workers=4, threads_per_worker=1) as cluster, \\
            distributed.Client(cluster) as client:
        with ShardedGallery(client, "shards", shards=4, threads=4) as gallery:
            gallery.enrol("alice", template, finger=2)
            print(gallery.identify(probe))
"""
try:
    import distributed as _distributed  # noqa: F401
except ImportError as e:  # pragma: no cover - only where Dask is missing
    raise ImportError("qvd300.cluster needs Dask's distributed package (Debian: apt install python3-distributed)") from e

from .shard import shard_file, shard_of
from .sharded import MAX_SHARDS, Candidates, ShardedGallery, ShardsUnavailable

__all__ = ["MAX_SHARDS", "Candidates", "ShardedGallery", "ShardsUnavailable", "shard_file", "shard_of"]
