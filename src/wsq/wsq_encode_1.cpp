#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "wsq_encoder.h"
#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Below 81 the variance windows and the filter reflections run out of
// samples; above 32767 the subband table's 16-bit fields would overflow.
constexpr int MIN_DIM = 81;
constexpr int MAX_DIM = 32767;

// Huffman table, block headers and packed data of the blocks that share it.
int emit_blocks(int table_id, const std::int16_t *sip, const int *sizes, int nblocks, unsigned char *huff_buf,
                int huff_cap, WsqBuffer *buf) {
  unsigned char huffbits[MAX_HUFFBITS];
  unsigned char *huffvalues = nullptr;
  CodeEntry *codes = nullptr;
  int ret = make_huffman_table(huffbits, &huffvalues, &codes, sip, sizes, nblocks);
  if (ret) return ret;
  ret = emit_huffman_table(table_id, huffbits, huffvalues, buf);
  std::free(huffvalues);
  for (int b = 0; b < nblocks && ret == 0; ++b) {
    int hsize = 0;
    if ((ret = compress_block(huff_buf, &hsize, huff_cap, sip, sizes[b], codes))) break;
    if ((ret = emit_block_header(table_id, buf))) break;
    ret = putc_bytes(huff_buf, hsize, buf);
    sip += sizes[b];
  }
  std::free(codes);
  return ret;
}
}  // namespace

int wsq_encode_with(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h,
                    DecomposeFn decompose) {
  if (w < MIN_DIM || h < MIN_DIM || w > MAX_DIM || h > MAX_DIM) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : image size not supported : w = %d, h = %d\n", w, h);
    return WSQ_E_IMAGE_SIZE;
  }
  if (!std::isfinite(r_bitrate)) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : bitrate not a finite number\n");
    return WSQ_E_BITRATE;
  }
  const int num_pix = w * h;
  const size_t n = static_cast<size_t>(num_pix);

  auto *fdata = static_cast<float *>(std::malloc(n * sizeof(float)));
  if (fdata == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : fdata\n");
    return -10;
  }
  float m_shift = 0.0f, r_scale = 0.0f;
  int ret = conv_img_2_flt(fdata, &m_shift, &r_scale, idata, num_pix);
  if (ret) {
    std::free(fdata);
    return ret;
  }

  SplitNode split[20];
  Subband subbands[NUM_SUBBANDS];
  build_split_table(split, w, h);
  build_subband_table(subbands, split);
  if ((ret = decompose(fdata, w, h, split))) {
    std::free(fdata);
    return ret;
  }

  QuantParams qp{};
  qp.r = r_bitrate;
  subband_variances(&qp, subbands, fdata, w);
  std::int16_t *sip = nullptr;
  int sip_len = 0;
  ret = quantize(&sip, &sip_len, &qp, subbands, fdata, w, h);
  std::free(fdata);
  if (ret) return ret;

  int sizes[3];
  block_lengths(&sizes[0], &sizes[1], &sizes[2], &qp, split, subbands);
  if (sizes[0] + sizes[1] + sizes[2] != sip_len) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : problem w/quantization block sizes\n");
    std::free(sip);
    return -11;
  }

  WsqBuffer buf{static_cast<unsigned char *>(std::malloc(n)), num_pix, 0};
  if (buf.data == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : wsq_data\n");
    std::free(sip);
    return -12;
  }
  auto fail = [&](int code) {
    std::free(buf.data);
    std::free(sip);
    return code;
  };
  if ((ret = putc_ushort(SOI_WSQ, &buf))) return fail(ret);
  if ((ret = emit_nist_comment(w, h, r_bitrate, &buf))) return fail(ret);
  if ((ret = putc_transform_table(&buf))) return fail(ret);
  if ((ret = putc_quantization_table(&qp, &buf))) return fail(ret);
  if ((ret = emit_frame_header(w, h, m_shift, r_scale, &buf))) return fail(ret);

  auto *huff_buf = static_cast<unsigned char *>(std::malloc(n));
  if (huff_buf == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : huff_buf\n");
    return fail(-13);
  }
  ret = emit_blocks(0, sip, &sizes[0], 1, huff_buf, num_pix, &buf);
  if (ret == 0) ret = emit_blocks(1, sip + sizes[0], &sizes[1], 2, huff_buf, num_pix, &buf);
  std::free(huff_buf);
  if (ret) return fail(ret);
  if ((ret = putc_ushort(EOI_WSQ, &buf))) return fail(ret);

  std::free(sip);
  *odata = buf.data;
  *olen = buf.len;
  return 0;
}

int wsq_encode_1(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h) {
  return wsq_encode_with(odata, olen, r_bitrate, idata, w, h, wsq_decompose);
}

}  // namespace qvd::wsq
