#!/usr/bin/env python3
"""Fits the matcher's score calibration on the impostor pairs of FVC sets.

Reads the CSV of iengine_evidence_dump (one row a pair: its pairs, agreeing
edges and the minutiae that could pair), scores every pair as the matcher
does (evidence divided by what could pair plus a base) and finds the
score thresholds for false match rates of 1%, 0.1% and 0.01%.

Prints, first, every set measured at thresholds found on the OTHER sets only
(leave one set out): its EER, FNMR at its own FMR 0.1% threshold and its
false match rates at those thresholds; then those rates pooled over the sets,
with their exact 95% intervals; then the thresholds found on all sets, and
the false match rates there by what could pair (the score means the same
for a corner of overlap and a whole print when they are alike).

Usage: calibrate_scores.py EVIDENCE.csv
"""
import csv
import math
import sys

LEAST_TREE = 3       # pairs the growth must find for any score (the matcher's kLeastTree)
CHANCE_BASE = 12.0   # the matcher's kChanceBase
SCORE_SCALE = 7.5    # the matcher's kScoreScale
RATES = (0.01, 0.001, 0.0001)
BANDS = ((0, 12), (12, 18), (18, 25), (25, 35), (35, 1000))


def load(path):
    rows = []
    with open(path, newline="") as f:
        for r in csv.DictReader(f):
            tree, placed, agreement = int(r["tree_pairs"]), float(r["placed"]), float(r["agreement"])
            evidence = tree + placed + 0.4 * agreement if tree >= LEAST_TREE else None
            could = math.sqrt(max(float(r["probe_inside"]), 0.0) * max(float(r["gallery_inside"]), 0.0))
            rows.append((r["set"], r["genuine"] == "1", evidence, could))
    return rows


def score(row):
    """The matcher's score of a pair (scoreOf), 0 without a tree."""
    _, _, evidence, could = row
    if evidence is None:
        return 0
    return max(0, round(100 * SCORE_SCALE * evidence / (could + CHANCE_BASE)))


def thresholds(rows):
    """The lowest scores that at most 1%, 0.1% and 0.01% of the impostor pairs reach."""
    imp = sorted((score(r) for r in rows if not r[1]), reverse=True)
    return [imp[int(math.floor(rate * len(imp)))] + 1 for rate in RATES]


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
    print("each set at thresholds found on the other sets:")
    passed, impostors, eers, fnmrs = [0] * len(RATES), 0, [], []
    for held in sets:
        t = thresholds([r for r in rows if r[0] != held])
        imp = [score(r) for r in rows if r[0] == held and not r[1]]
        gen = [score(r) for r in rows if r[0] == held and r[1]]
        counts = [sum(1 for s in imp if s >= x) for x in t]
        passed = [p + k for p, k in zip(passed, counts)]
        impostors += len(imp)
        own = sorted(imp, reverse=True)[int(0.001 * len(imp))] + 0.5
        fnmrs.append(sum(1 for s in gen if s < own) / len(gen))
        eers.append(eer(gen, imp))
        print(f"  {held:16s} EER {100 * eers[-1]:5.2f}%  FNMR@FMR0.1% {100 * fnmrs[-1]:5.2f}%  FMR at " +
              "  ".join(f"{x}: {100 * k / len(imp):.3f}% ({k}/{len(imp)})" for x, k in zip(t, counts)))
    print(f"  mean EER {100 * sum(eers) / len(eers):.2f}%, mean FNMR@FMR0.1% {100 * sum(fnmrs) / len(fnmrs):.2f}%")
    for rate, k in zip(RATES, passed):
        lo, hi = interval95(k, impostors)
        print(f"  pooled FMR at the {100 * rate:g}% thresholds: {100 * k / impostors:.3f}% = {k}/{impostors}, "
              f"95% interval {100 * lo:.3f}..{100 * hi:.3f}%")
    imp = sum(1 for r in rows if not r[1])
    everywhere = thresholds(rows)
    print(f"thresholds over all {len(sets)} sets ({imp} impostor pairs): " +
          ", ".join(f"FMR {100 * rate:g}% -> {x}" for rate, x in zip(RATES, everywhere)))
    print("impostor pairs by what could pair, FMR at those thresholds:")
    for lo, hi in BANDS:
        band = [score(r) for r in rows if not r[1] and lo <= r[3] < hi]
        if band:
            print(f"  {lo:3g}..{hi:<4g} {len(band):6d} pairs  " + "  ".join(
                f"{x}: {100 * sum(1 for s in band if s >= x) / len(band):.3f}%" for x in everywhere[:2]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
