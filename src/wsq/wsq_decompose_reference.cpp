/*
 * Runs the twenty splits in table order with the plain filters, each rectangle's rows into the
 * temporary fdata1 and its columns back in place, so later nodes split what earlier ones left; -94
 * means fdata was not touched.
 */
#include <cstdio>
#include <cstdlib>

#include "wsq_internal.h"

namespace qvd::wsq {

int wsq_decompose_reference(float *fdata, int width, int height, const SplitNode split[20]) {
  auto *fdata1 = static_cast<float *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float)));
  if (fdata1 == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_decompose : malloc : fdata1\n");
    return -94;
  }
  for (int n = 0; n < 20; ++n) {
    const SplitNode &node = split[n];
    float *base = fdata + static_cast<long>(node.y) * width + node.x;
    filter_lines_reference(base, fdata1, node.dy, node.dx, width, 1, node.ir);
    filter_lines_reference(fdata1, base, node.dx, node.dy, 1, width, node.ic);
  }
  std::free(fdata1);
  return 0;
}

}  // namespace qvd::wsq
