// Error versus reject: how much the false non-match rate at FMR 0.1% falls
// when the impressions of lowest quality are left out. A quality score that
// predicts failure makes it fall fast; a random one leaves it where it was.
// The threshold stays where all pairs put it, as an operator who sets it once
// and then refuses poor captures would have it.
#pragma once
#include <string>
#include <vector>

namespace qvdbench {

struct ScoredPair {
  int a = 0;  // impression indices
  int b = 0;
  double score = 0;
};

struct QualitySet {
  std::string name;
  std::vector<int> quality;  // per impression, 0..100
  std::vector<ScoredPair> genuine, impostor;
};

// FNMR at the threshold that keeps the FMR of all of `sets`' impostor pairs
// at or under 0.1%, over the genuine pairs left when the `fraction` of
// impressions with the lowest quality over all of `sets` are left out (ties
// broken by set and impression order).
double fnmrAfterReject(const std::vector<QualitySet>& sets, double fraction);

// Collects the sets of the FVC evaluation and prints the error-versus-reject
// figures for each and pooled.
class ErrorVersusReject {
 public:
  // `templates` are ISO templates, finger * impressions + impression, empty
  // where extraction failed (quality 0, every pair scores 0).
  void addSet(const std::string& name, const std::vector<std::vector<unsigned char>>& templates, int impressions);
  void print() const;
  const std::vector<QualitySet>& sets() const { return sets_; }

 private:
  std::vector<QualitySet> sets_;
};

}  // namespace qvdbench
