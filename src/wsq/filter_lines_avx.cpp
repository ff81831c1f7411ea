// Built with AVX enabled; called only when the processor has it.
#include "filter_lines_kernels.h"
#include "filter_lines_lanes.h"

namespace qvd::wsq {

// Lines shorter than 32 samples take the scalar path, as a group reads 16 and both ends need one.
void filter_rows_avx(const float *src, float *dst, int line_count, int n, int pitch, int high_first) {
  kernels::filter_rows<kernels::LanesAvx>(src, dst, line_count, n, pitch, high_first);
}

// Takes 32 lines at a time, then 4, then single ones: 70 lines split into 64, 4 and 2.
void filter_columns_avx(const float *src, float *dst, int line_count, int n, long stride, int high_first) {
  kernels::filter_columns<kernels::LanesAvx>(src, dst, line_count, n, stride, high_first);
}

void filter_columns_apart_avx(const float *src, long src_stride, float *dst, long dst_stride, int line_count, int n,
                              int high_first) {
  kernels::filter_columns<kernels::LanesAvx>(src, src_stride, dst, dst_stride, line_count, n, high_first);
}

}  // namespace qvd::wsq
