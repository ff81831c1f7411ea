#!/usr/bin/env python3
"""Fits the matcher's score calibration on the impostor pairs of FVC sets.

Reads the CSV of iengine_evidence_dump (one row a pair: its pairs, agreeing
edges and the minutiae that could pair) and fits what the matcher's score
assumes of different fingers: the evidence they reach by chance (a straight
line in what could pair), the spread of its upper tail (a variance growing in
a straight line, like a count's), and the decades of false match rate per
unit of spread, so that scores 200, 300 and 400 are met by 1%, 0.1% and 0.01%
of different fingers.

Prints, first, every set scored with constants fitted on the OTHER sets only
(leave one set out): its EER, FNMR at its own FMR 0.1% threshold and the
false match rates at 200, 300 and 400, then those rates pooled with their
exact 95% intervals; last, the constants fitted on all sets, as C++.

Usage: calibrate_scores.py EVIDENCE.csv
"""
import csv
import math
import sys

LEAST_TREE = 3       # pairs the growth must find for any score (the matcher's kLeastTree)
LEAST_COULD = 12.0   # the matcher's floor on what could pair
THRESHOLDS = (200, 300, 400)


def load(path):
    rows = []
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            tree, pairs, agreeing = int(r["tree_pairs"]), int(r["pairs"]), int(r["agreeing"])
            evidence = tree + 0.8 * (pairs - tree) + 0.4 * agreeing if tree >= LEAST_TREE else None
            could = math.sqrt(max(float(r["probe_inside"]), LEAST_COULD) * max(float(r["gallery_inside"]), LEAST_COULD))
            rows.append((r["set"], r["genuine"] == "1", evidence, could))
    return rows


def line(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
    return my - slope * mx, slope


def spread_units(row, c):
    _, _, evidence, could = row
    if evidence is None:
        return None
    return (evidence - c[0] - c[1] * could) / math.sqrt(max(c[2] + c[3] * could, 1.0))


def fit(rows, bins=10):
    imp = [(could, e) for _, genuine, e, could in rows if not genuine and e is not None]
    base, per = line([m for m, _ in imp], [e for _, e in imp])
    # The spread from the tail itself, which is what the thresholds meet: in
    # ten groups of equal size by what could pair, the 99th percentile of the
    # excess over chance, as a normal spread (2.326 of them); a variance
    # growing in a straight line through the groups. Squared excesses would
    # let a few outliers decide it.
    excess = sorted((m, e - base - per * m) for m, e in imp)
    ms, vs = [], []
    for k in range(bins):
        group = excess[k * len(excess) // bins:(k + 1) * len(excess) // bins]
        tail = sorted(x for _, x in group)[int(0.99 * len(group))] / 2.326
        ms.append(sum(m for m, _ in group) / len(group))
        vs.append(tail * tail)
    sq, sq_per = line(ms, vs)
    c = (base, per, sq, sq_per)
    # Impostors without a tree stand at the bottom of the ranking.
    units = sorted((spread_units(r, c) if r[2] is not None else -1e9 for r in rows if not r[1]), reverse=True)
    at1, at001 = units[int(0.01 * len(units))], units[int(0.0001 * len(units))]
    per_unit = 2.0 / (at001 - at1)
    return c + (2.0 - per_unit * at1, per_unit)


def score(row, c):
    u = spread_units(row, c)
    return 0 if u is None else max(0, round(100 * (c[4] + c[5] * u)))


def at_most(k, n, p):
    return sum(math.exp(math.lgamma(n + 1) - math.lgamma(i + 1) - math.lgamma(n - i + 1) + i * math.log(p) +
                        (n - i) * math.log1p(-p)) for i in range(k + 1))


def interval95(k, n):
    def solve(too_low):
        lo, hi = 0.0, 1.0
        for _ in range(60):
            mid = (lo + hi) / 2
            lo, hi = (mid, hi) if too_low(mid) else (lo, mid)
        return (lo + hi) / 2
    lower = 0.0 if k == 0 else solve(lambda p: 1 - at_most(k - 1, n, p) < 0.025)
    upper = 1.0 if k == n else solve(lambda p: at_most(k, n, p) > 0.025)
    return lower, upper


def eer(gen, imp):
    best, at = 2.0, 0.0
    for t in sorted(set(gen + imp)):
        t += 0.5
        a = sum(1 for s in imp if s >= t) / len(imp)
        b = sum(1 for s in gen if s < t) / len(gen)
        if abs(a - b) < best:
            best, at = abs(a - b), (a + b) / 2
    return at


def main():
    if len(sys.argv) != 2 or sys.argv[1] in ("-h", "--help"):
        print(__doc__)
        return 0 if len(sys.argv) == 2 else 2
    rows = load(sys.argv[1])
    sets = sorted({r[0] for r in rows})
    print("each set scored with constants fitted on the other sets:")
    passed, impostors, eers, fnmrs = [0] * len(THRESHOLDS), 0, [], []
    for held in sets:
        c = fit([r for r in rows if r[0] != held])
        imp = [score(r, c) for r in rows if r[0] == held and not r[1]]
        gen = [score(r, c) for r in rows if r[0] == held and r[1]]
        counts = [sum(1 for s in imp if s >= t) for t in THRESHOLDS]
        passed = [p + k for p, k in zip(passed, counts)]
        impostors += len(imp)
        own = sorted(imp, reverse=True)[int(0.001 * len(imp))] + 0.5
        fnmrs.append(sum(1 for s in gen if s < own) / len(gen))
        eers.append(eer(gen, imp))
        print(f"  {held:16s} EER {100 * eers[-1]:5.2f}%  FNMR@FMR0.1% {100 * fnmrs[-1]:5.2f}%  FMR at " +
              "  ".join(f"{t}: {100 * k / len(imp):.3f}% ({k}/{len(imp)})" for t, k in zip(THRESHOLDS, counts)))
    print(f"  mean EER {100 * sum(eers) / len(eers):.2f}%, mean FNMR@FMR0.1% {100 * sum(fnmrs) / len(fnmrs):.2f}%")
    for t, k in zip(THRESHOLDS, passed):
        lo, hi = interval95(k, impostors)
        print(f"  pooled FMR at {t}: {100 * k / impostors:.3f}% = {k}/{impostors}, 95% interval {100 * lo:.3f}..{100 * hi:.3f}%")
    c = fit(rows)
    names = ("kChancePairs", "kChancePerMinutia", "kSpreadSquared", "kSpreadSquaredPerMinutia", "kDecadesAtChance",
             "kDecadesPerSpread")
    print(f"fitted on all {len(sets)} sets ({sum(1 for r in rows if not r[1])} impostor pairs):")
    for name, v in zip(names, c):
        print(f"constexpr float {name} = {v:.4f}f;")
    return 0


if __name__ == "__main__":
    sys.exit(main())
