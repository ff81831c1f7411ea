#include "wsq_internal.h"

namespace qvd::wsq {

int emit_frame_header(int width, int height, float m_shift, float r_scale, WsqBuffer *buf) {
  int ret;
  if ((ret = putc_ushort(SOF_WSQ, buf))) return ret;
  if ((ret = putc_ushort(17, buf))) return ret;
  if ((ret = putc_byte(0, buf))) return ret;     // black
  if ((ret = putc_byte(255, buf))) return ret;   // white
  if ((ret = putc_ushort(static_cast<unsigned short>(height), buf))) return ret;
  if ((ret = putc_ushort(static_cast<unsigned short>(width), buf))) return ret;

  // For 8-bit pixels both stay far below the limit, so no refusal is needed.
  unsigned char scale = 0;
  std::uint32_t value = 0;
  scaled_number(&scale, &value, m_shift, 65535.0);
  if ((ret = putc_byte(scale, buf))) return ret;
  if ((ret = putc_ushort(static_cast<unsigned short>(value), buf))) return ret;
  scale = 0;
  value = 0;
  scaled_number(&scale, &value, r_scale, 65535.0);
  if ((ret = putc_byte(scale, buf))) return ret;
  if ((ret = putc_ushort(static_cast<unsigned short>(value), buf))) return ret;

  if ((ret = putc_byte(0, buf))) return ret;     // encoder number
  if ((ret = putc_ushort(0, buf))) return ret;   // software implementation number
  return 0;
}

}  // namespace qvd::wsq
