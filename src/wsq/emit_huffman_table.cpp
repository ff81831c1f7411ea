/*
 * Writes a Huffman table segment: the counts per code length, then as many symbols as those counts
 * add up to, so huffvalues must hold at least that many.
 */
#include "wsq_internal.h"

namespace qvd::wsq {

int emit_huffman_table(int table_id, const unsigned char *huffbits, const unsigned char *huffvalues,
                       WsqBuffer *buf) {
  int nvalues = 0;
  for (int i = 0; i < MAX_HUFFBITS; ++i) nvalues += huffbits[i];
  int ret;
  if ((ret = putc_ushort(DHT_WSQ, buf))) return ret;
  // 19 is two length bytes, the table id and 16 counts; 12 symbols give 31.
  if ((ret = putc_ushort(static_cast<unsigned short>(19 + nvalues), buf))) return ret;
  if ((ret = putc_byte(static_cast<unsigned char>(table_id), buf))) return ret;
  for (int i = 0; i < MAX_HUFFBITS; ++i)
    if ((ret = putc_byte(huffbits[i], buf))) return ret;
  for (int i = 0; i < nvalues; ++i)
    if ((ret = putc_byte(huffvalues[i], buf))) return ret;
  return 0;
}

}  // namespace qvd::wsq
