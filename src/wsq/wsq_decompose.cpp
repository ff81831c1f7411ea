#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Columns filtered together: the widest group the column kernels run; rows
// likewise, a few at a time.
constexpr int BAND = 32;
constexpr int ROWS = 8;

void copy_band(float *dst, const float *src, long pitch, int rows, int b) {
  if (b == BAND) {
    for (int r = 0; r < rows; ++r) std::memcpy(dst + static_cast<long>(r) * BAND, src + r * pitch, BAND * sizeof(float));
    return;
  }
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<long>(r) * b, src + r * pitch, static_cast<size_t>(b) * sizeof(float));
}
}  // namespace

// Each node: rows of its rectangle into the corner of fdata1, then the columns
// of that result back into the rectangle. fdata1 is the only allocation.
int wsq_decompose(float *fdata, int width, int height, const SplitNode split[20]) {
  auto *fdata1 = static_cast<float *>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float)));
  if (fdata1 == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_decompose : malloc : fdata1\n");
    return -94;
  }
  for (int n = 0; n < 20; ++n) {
    const SplitNode &node = split[n];
    float *base = fdata + static_cast<long>(node.y) * width + node.x;
    filter_lines(base, fdata1, node.dy, node.dx, width, 1, node.ir);
    filter_lines(fdata1, base, node.dx, node.dy, 1, width, node.ic);
  }
  std::free(fdata1);
  return 0;
}

int decompose_work_floats(int width, int height) { return std::max(ROWS * width, (BAND + 2) * height); }

// The same passes without the temporary image: each row is copied out and
// filtered back into its place, then each band of columns likewise. The
// image's pages are the only large memory touched, and every pass reads what
// it has just copied from the cache.
void wsq_decompose_in_place(float *fdata, float *work, int width, int height, const SplitNode split[20],
                            const unsigned char *pixels, const float *value_of) {
  float *const column = work + BAND * height;   // fallback: one column, then its outputs
  for (int n = 0; n < 20; ++n) {
    const SplitNode &node = split[n];
    float *base = fdata + static_cast<long>(node.y) * width + node.x;
    const auto row_bytes = static_cast<size_t>(node.dx) * sizeof(float);
    for (int r0 = 0; r0 < node.dy; r0 += ROWS) {
      const int rows = std::min(ROWS, node.dy - r0);
      float *first = base + static_cast<long>(r0) * width;
      if (n == 0 && pixels != nullptr) {
        // Node 0 is the whole image: its rows are converted straight from the pixels.
        const unsigned char *px = pixels + static_cast<long>(r0) * width;
        for (long j = 0, m = static_cast<long>(rows) * width; j < m; ++j) work[j] = value_of[px[j]];
      } else {
        for (int r = 0; r < rows; ++r) std::memcpy(work + static_cast<long>(r) * width, first + r * width, row_bytes);
      }
      filter_lines(work, first, rows, node.dx, width, 1, node.ir);
    }
    for (int c0 = 0; c0 < node.dx; c0 += BAND) {
      const int b = std::min(BAND, node.dx - c0);
      copy_band(work, base + c0, width, node.dy, b);
      if (filter_columns_apart(work, b, base + c0, width, b, node.dy, node.ic)) continue;
      for (int j = 0; j < b; ++j) {
        for (int r = 0; r < node.dy; ++r) column[r] = work[static_cast<long>(r) * b + j];
        filter_lines(column, column + height, 1, node.dy, node.dy, 1, node.ic);
        for (int r = 0; r < node.dy; ++r) base[static_cast<long>(r) * width + c0 + j] = column[height + r];
      }
    }
  }
}

}  // namespace qvd::wsq
