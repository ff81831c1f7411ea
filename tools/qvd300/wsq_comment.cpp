#include "wsq_comment.h"

#include "wsq_ppi.h"

namespace qvdtool {

// The image library's own reading and writing of the comment, so that the
// tool's codestreams are byte for byte those of the bindings.
std::vector<std::uint8_t> withWsqPpi(const std::vector<std::uint8_t>& wsq, int ppi) {
  return qvd::imagework::withWsqPpi(wsq.data(), wsq.size(), ppi);
}

int wsqPpi(const std::vector<std::uint8_t>& wsq) {
  const int ppi = qvd::imagework::wsqPpi(wsq.data(), wsq.size());
  return ppi > 0 ? ppi : 0;
}

}  // namespace qvdtool
