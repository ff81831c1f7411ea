/*
 * Filters lines into low and high halves by handing them to the widest kernel that fits their
 * layout. AVX is picked at run time, SSE2 at compile time, and the reference takes what neither
 * covers. filter_columns_apart offers the column kernels alone, with separate row strides for
 * source and destination, and has no scalar fallback.
 */
#include "wsq_internal.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QVD_WSQ_SSE2 1
#include "filter_lines_kernels.h"
#include "filter_lines_lanes.h"
#endif

namespace qvd::wsq {

#if defined(QVD_WSQ_AVX_KERNELS)
void filter_rows_avx(const float *src, float *dst, int line_count, int n, int pitch, int high_first);
void filter_columns_avx(const float *src, float *dst, int line_count, int n, long stride, int high_first);
void filter_columns_apart_avx(const float *src, long src_stride, float *dst, long dst_stride, int line_count, int n,
                              int high_first);

namespace {
// The processor is asked once; the static keeps the answer for later calls.
bool have_avx() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return yes;
}
}  // namespace
#endif

// Rows (stride 1) and columns (pitch 1) go to vector kernels that repeat the
// reference arithmetic lane by lane; any other layout takes the reference.
void filter_lines(const float *src, float *dst, int line_count, int line_len, int pitch, int stride,
                  int high_first) {
#if defined(QVD_WSQ_AVX_KERNELS)
  if (have_avx()) {
    // Tested before pitch, so a layout where both are 1 is filtered as rows.
    if (stride == 1) return filter_rows_avx(src, dst, line_count, line_len, pitch, high_first);
    if (pitch == 1) return filter_columns_avx(src, dst, line_count, line_len, stride, high_first);
  }
#endif
#if defined(QVD_WSQ_SSE2)
  if (stride == 1)
    return kernels::filter_rows<kernels::LanesSse2>(src, dst, line_count, line_len, pitch, high_first);
  if (pitch == 1)
    return kernels::filter_columns<kernels::LanesSse2>(src, dst, line_count, line_len, stride, high_first);
#endif
  filter_lines_reference(src, dst, line_count, line_len, pitch, stride, high_first);
}

// Returns false with dst untouched when no vector kernel is available, so the caller must then
// filter another way. src and dst must not overlap, because output rows are stored while later
// ones still read source rows. With line_len 5, rows 0 to 2 are low and 3 to 4 high; high_first
// puts high in 0 to 1 and low in 2 to 4.
bool filter_columns_apart(const float *src, long src_stride, float *dst, long dst_stride, int line_count,
                          int line_len, int high_first) {
#if defined(QVD_WSQ_AVX_KERNELS)
  if (have_avx()) {
    filter_columns_apart_avx(src, src_stride, dst, dst_stride, line_count, line_len, high_first);
    return true;
  }
#endif
#if defined(QVD_WSQ_SSE2)
  kernels::filter_columns<kernels::LanesSse2>(src, src_stride, dst, dst_stride, line_count, line_len, high_first);
  return true;
#else
  (void)src, (void)src_stride, (void)dst, (void)dst_stride, (void)line_count, (void)line_len, (void)high_first;
  return false;
#endif
}

}  // namespace qvd::wsq
