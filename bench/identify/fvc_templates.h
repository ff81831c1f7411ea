// The engine's templates of every impression of every FVC set in a data
// folder, made on all cores.
#pragma once
#include <string>
#include <vector>

#include "synthetic.h"

namespace qvdid_bench {

struct Impression {
  std::string set;
  int finger = 0, impression = 0;
  qvdid_synth::Bytes iso;
};

// Sets sorted by name, then finger and impression. Throws naming the folder
// when it holds no set.
std::vector<Impression> fvcTemplates(const std::string& dataDir);

}  // namespace qvdid_bench
