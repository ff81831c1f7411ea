#!/usr/bin/env bash
# Degrades every FVC set under <data-dir>/fvc in every kind, evaluates the
# engine on each kind and on the clean sets, and prints one table: per set,
# EER, FNMR at FMR 1% and at FMR 0.1%, clean and for each kind.
#
# Usage: bench/degrade/run_degraded_eval.sh <data-dir> <out-dir>
#   <out-dir>/clean/       eval.txt, det.svg, histograms.svg of the clean sets
#   <out-dir>/<kind>/      fvc/<set>_<kind>/FFF_I.png with ground_truth.tsv,
#                          and that kind's eval.txt, det.svg, histograms.svg
#   <out-dir>/by_set/<set>/{photometric,geometric}/det.svg
#                          one set, clean beside its degraded versions
# Environment: QVD_BUILD_DIR (default <repo>/build) holds bin/qvd_degrade and
# bin/iengine_fvc_eval; SEED (1), STRENGTH (1), FORMAT (png), JOBS (3
# evaluations at once), KINDS (all).
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 <data-dir> <out-dir>" >&2
  exit 2
fi
data=$1
out=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${QVD_BUILD_DIR:-$root/build}
degrade=$build/bin/qvd_degrade
eval_tool=$build/bin/iengine_fvc_eval
seed=${SEED:-1}
strength=${STRENGTH:-1}
format=${FORMAT:-png}
jobs=${JOBS:-3}
kinds=${KINDS:-"contrast wet dry residue crease partial rotate elastic mix"}

for tool in "$degrade" "$eval_tool"; do
  [[ -x $tool ]] || { echo "missing $tool (build it, or set QVD_BUILD_DIR)" >&2; exit 1; }
done
[[ -d $data/fvc ]] || { echo "no FVC sets: $data/fvc is not a folder" >&2; exit 1; }
sets=()
for dir in "$data"/fvc/*/; do sets+=("$(basename "$dir")"); done
[[ ${#sets[@]} -gt 0 ]] || { echo "no sets under $data/fvc" >&2; exit 1; }

mkdir -p "$out/clean"
for kind in $kinds; do
  rm -rf "${out:?}/$kind"
  for set in "${sets[@]}"; do
    "$degrade" --in "$data/fvc/$set" --out "$out/$kind/fvc/${set}_$kind" --kind "$kind" \
      --seed "$seed" --strength "$strength" --format "$format" > /dev/null
  done
done

# Per set, DET curves of the clean set beside its degraded ones, in two
# pictures of at most six curves (the evaluation has six colours): the
# grey-level kinds and the geometric ones. Folders of links to the sets above.
abs_data=$(cd "$data" && pwd)
abs_out=$(cd "$out" && pwd)
rm -rf "${out:?}/by_set"
groups=()
for set in "${sets[@]}"; do
  for group in photometric geometric; do
    dir=$out/by_set/$set/$group
    mkdir -p "$dir/fvc"
    ln -s "$abs_data/fvc/$set" "$dir/fvc/$set"
    for kind in $kinds; do
      case $group:$kind in
        photometric:contrast|photometric:wet|photometric:dry|photometric:residue|photometric:crease|\
        geometric:partial|geometric:rotate|geometric:elastic|geometric:mix)
          ln -s "$abs_out/$kind/fvc/${set}_$kind" "$dir/fvc/${set}_$kind" ;;
      esac
    done
    groups+=("by_set/$set/$group")
  done
done

# The evaluations run a few at a time; each writes its own folder.
running=0
for target in clean $kinds "${groups[@]}"; do
  src=$out/$target
  [[ $target == clean ]] && src=$data
  "$eval_tool" "$src" "$out/$target" > "$out/$target/eval.txt" 2> "$out/$target/eval.err" &
  running=$((running + 1))
  if [[ $running -ge $jobs ]]; then wait -n; running=$((running - 1)); fi
done
wait

commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
echo "Engine accuracy on degraded FVC sets (commit $commit, seed $seed, strength $strength)"
echo "genuine and impostor pairs as the FVC evaluation counts them; figures in percent"
# Lines of the evaluation: "<set> EER x% (...) FNMR@FMR1% y% FNMR@FMR0.1% z% ..."
for target in clean $kinds; do
  awk -v kind="$target" '
    /^other vendor/ { exit }  # the foreign templates that follow are no set of ours
    $1 == "mean" { next }
    $2 == "EER" {
      set = $1; sub("_" kind "$", "", set)
      eer = $3; sub("%", "", eer)
      for (i = 4; i <= NF; ++i) {
        if ($i == "FNMR@FMR1%") { f1 = $(i + 1); sub("%", "", f1) }
        if ($i == "FNMR@FMR0.1%") { f01 = $(i + 1); sub("%", "", f01) }
      }
      print set, kind, eer, f1, f01
    }' "$out/$target/eval.txt"
done | sort -s -k1,1 | awk '
  BEGIN { printf "%-16s %-9s %7s %9s %11s %9s\n", "set", "kind", "EER", "FNMR@1%", "FNMR@0.1%", "EER-clean" }
  {
    if ($2 == "clean") clean[$1] = $3
    printf "%-16s %-9s %7.2f %9.2f %11.2f %+9.2f\n", $1, $2, $3, $4, $5, $3 - clean[$1]
    if (!($2 in n)) order[++kinds] = $2
    n[$2]++; e[$2] += $3; a[$2] += $4; b[$2] += $5
  }
  END {
    for (k = 1; k <= kinds; ++k) {
      kind = order[k]
      printf "%-16s %-9s %7.2f %9.2f %11.2f %+9.2f\n", "mean of " n[kind], kind, e[kind] / n[kind], a[kind] / n[kind],
             b[kind] / n[kind], (e[kind] - e["clean"]) / n[kind]
    }
  }'
echo "DET curves: $out/clean/det.svg, $out/<kind>/det.svg (all sets of a kind),"
echo "  $out/by_set/<set>/{photometric,geometric}/det.svg (a set, clean and degraded)"
