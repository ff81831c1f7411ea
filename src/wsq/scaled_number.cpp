#include <cstdint>

#include "wsq_internal.h"

namespace qvd::wsq {

// e is the largest exponent keeping p * 10^e below the limit. The powers are
// formed by repeated single-precision multiplication, so the last digits of v
// are those of float arithmetic, not of the decimal value of p.
int scaled_number(unsigned char *oscale, std::uint32_t *ovalue, float p, double limit) {
  if (p == 0.0f) {
    *oscale = 0;
    *ovalue = 0;
    return 0;
  }
  if (!(static_cast<double>(p) < limit)) return 1;   // also refuses NaN
  int e = 0;
  while (static_cast<double>(p) < limit) {
    ++e;
    p = p * 10.0f;
  }
  --e;
  *oscale = static_cast<unsigned char>(e);
  *ovalue = static_cast<std::uint32_t>(static_cast<double>(p) / 10.0 + 0.5);
  return 0;
}

}  // namespace qvd::wsq
