/*
 * Writes a block's opening marker, then length 3: two length bytes plus the table id.
 */
#include "wsq_internal.h"

namespace qvd::wsq {

int emit_block_header(int table_id, WsqBuffer *buf) {
  int ret;
  if ((ret = putc_ushort(SOB_WSQ, buf))) return ret;
  if ((ret = putc_ushort(3, buf))) return ret;
  return putc_byte(static_cast<unsigned char>(table_id), buf);
}

}  // namespace qvd::wsq
