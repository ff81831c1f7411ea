/*
 * Computes the coefficient count of each of the three blocks as the area of its split regions,
 * less the subbands whose qbss is 0.
 */
#include "wsq_internal.h"

namespace qvd::wsq {

// Counted from the layout, so the driver can check them against sip.
void block_lengths(int *oblk1, int *oblk2, int *oblk3, const QuantParams *qp, const SplitNode split[20],
                   const Subband subbands[NUM_SUBBANDS]) {
  auto area = [&](int k) { return static_cast<int>(subbands[k].lx) * static_cast<int>(subbands[k].ly); };
  int b1 = split[14].dx * split[14].dy;
  for (int k = 0; k < BLOCK1_END; ++k)
    if (qp->qbss[k] == 0.0f) b1 -= area(k);
  // The first product spans split[5] and the quarter to its right, which is subband 51; split[4]
  // supplies the rest.
  int b2 = split[5].dy * split[1].dx + split[4].dx * split[4].dy;
  for (int k = BLOCK1_END; k < BLOCK2_END; ++k)
    if (qp->qbss[k] == 0.0f) b2 -= area(k);
  int b3 = split[2].dx * split[2].dy + split[3].dx * split[3].dy;
  for (int k = BLOCK2_END; k < BLOCK3_END; ++k)
    if (qp->qbss[k] == 0.0f) b3 -= area(k);
  *oblk1 = b1;
  *oblk2 = b2;
  *oblk3 = b3;
}

}  // namespace qvd::wsq
