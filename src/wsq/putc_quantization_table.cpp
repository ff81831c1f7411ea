/*
 * Writes the marker, length, bin centre and, for each subband, the bin width and zero bin as
 * scaled integers; the first failure returns its code and leaves earlier bytes in buf.
 */
#include <cstdio>

#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
constexpr double PARAM_LIMIT = 65535.0;
}

int putc_quantization_table(const QuantParams *qp, WsqBuffer *buf) {
  int ret;
  if ((ret = putc_ushort(DQT_WSQ, buf))) return ret;
  // The length counts itself: 2, plus 3 for the bin centre, plus 64 subbands of 6 bytes.
  if ((ret = putc_ushort(389, buf))) return ret;
  // Bin centre 0.44 as scale 2, value 44.
  if ((ret = putc_byte(2, buf))) return ret;
  if ((ret = putc_ushort(44, buf))) return ret;

  for (int k = 0; k < NUM_SUBBANDS; ++k) {
    unsigned char qscale = 0, zscale = 0;
    std::uint32_t qval = 0, zval = 0;
    // Uncoded or empty subbands still write six zero bytes, so the length holds.
    if (k < NUM_CODED_SUBBANDS && qp->qbss[k] != 0.0f) {
      // A width of 0.5 becomes scale 5 and value 50000; the limit keeps the value within 16 bits.
      if (scaled_number(&qscale, &qval, qp->qbss[k], PARAM_LIMIT)) {
        std::fprintf(stderr, "ERROR : putc_quantization_table : Q[%d] to high at %f\n", k,
                     static_cast<double>(qp->qbss[k]));
        return -86;
      }
      if (scaled_number(&zscale, &zval, qp->zbss[k], PARAM_LIMIT)) {
        std::fprintf(stderr, "ERROR : putc_quantization_table : Z[%d] to high at %f\n", k,
                     static_cast<double>(qp->zbss[k]));
        return -87;
      }
    }
    if ((ret = putc_byte(qscale, buf))) return ret;
    if ((ret = putc_ushort(static_cast<unsigned short>(qval), buf))) return ret;
    if ((ret = putc_byte(zscale, buf))) return ret;
    if ((ret = putc_ushort(static_cast<unsigned short>(zval), buf))) return ret;
  }
  return 0;
}

}  // namespace qvd::wsq
