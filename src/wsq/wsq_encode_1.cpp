#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "wsq_encoder.h"
#include "wsq_internal.h"

namespace qvd::wsq {

namespace {
// Fetches the pages of a range that is about to be written in full with one
// call instead of one fault per page; where the system cannot, the first
// writes fault them in as usual.
void prefetch_pages(void *p, size_t bytes) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
  constexpr std::uintptr_t page = 4096;
  const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void *>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)p, (void)bytes;
#endif
}

// Below 81 the variance windows and the filter reflections run out of
// samples; above 32767 the subband table's 16-bit fields would overflow.
constexpr int MIN_DIM = 81;
constexpr int MAX_DIM = 32767;

int check_arguments(float r_bitrate, int w, int h) {
  if (w < MIN_DIM || h < MIN_DIM || w > MAX_DIM || h > MAX_DIM) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : image size not supported : w = %d, h = %d\n", w, h);
    return WSQ_E_IMAGE_SIZE;
  }
  if (!std::isfinite(r_bitrate)) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : bitrate not a finite number\n");
    return WSQ_E_BITRATE;
  }
  return 0;
}

using CompressFn = int (*)(unsigned char *outbuf, int *obytes, int capacity, const std::int16_t *sip, int sip_len,
                           const CodeEntry *codes);

// Huffman table, block headers and packed data of the blocks that share it.
int emit_blocks(int table_id, const std::int16_t *sip, const int *sizes, int nblocks, unsigned char *huff_buf,
                int huff_cap, WsqBuffer *buf, const HuffmanStages &stages, CompressFn compress) {
  unsigned char huffbits[MAX_HUFFBITS];
  unsigned char *huffvalues = nullptr;
  CodeEntry *codes = nullptr;
  int ret = make_huffman_table(huffbits, &huffvalues, &codes, sip, sizes, nblocks, stages);
  if (ret) return ret;
  ret = emit_huffman_table(table_id, huffbits, huffvalues, buf);
  std::free(huffvalues);
  for (int b = 0; b < nblocks && ret == 0; ++b) {
    int hsize = 0;
    if ((ret = compress(huff_buf, &hsize, huff_cap, sip, sizes[b], codes))) break;
    if ((ret = emit_block_header(table_id, buf))) break;
    ret = putc_bytes(huff_buf, hsize, buf);
    sip += sizes[b];
  }
  std::free(codes);
  return ret;
}

// The segments before the first Huffman table.
int emit_headers(WsqBuffer *buf, const QuantParams &qp, float r_bitrate, int w, int h, float m_shift,
                 float r_scale) {
  int ret;
  if ((ret = putc_ushort(SOI_WSQ, buf))) return ret;
  if ((ret = emit_nist_comment(w, h, r_bitrate, buf))) return ret;
  if ((ret = putc_transform_table(buf))) return ret;
  if ((ret = putc_quantization_table(&qp, buf))) return ret;
  return emit_frame_header(w, h, m_shift, r_scale, buf);
}

// The three blocks under their two tables, and the end-of-image marker.
int emit_coded_blocks(WsqBuffer *buf, unsigned char *huff_buf, const std::int16_t *sip, const int sizes[3],
                      const HuffmanStages &stages, CompressFn compress) {
  int ret;
  if ((ret = emit_blocks(0, sip, &sizes[0], 1, huff_buf, buf->alloc, buf, stages, compress))) return ret;
  if ((ret = emit_blocks(1, sip + sizes[0], &sizes[1], 2, huff_buf, buf->alloc, buf, stages, compress))) return ret;
  return putc_ushort(EOI_WSQ, buf);
}

bool block_lengths_agree(int sizes[3], const QuantParams &qp, const SplitNode split[20],
                         const Subband subbands[NUM_SUBBANDS], int sip_len) {
  block_lengths(&sizes[0], &sizes[1], &sizes[2], &qp, split, subbands);
  if (sizes[0] + sizes[1] + sizes[2] == sip_len) return true;
  std::fprintf(stderr, "ERROR : wsq_encode_1 : problem w/quantization block sizes\n");
  return false;
}
}  // namespace

int wsq_encode_with(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h,
                    DecomposeFn decompose) {
  int ret = check_arguments(r_bitrate, w, h);
  if (ret) return ret;
  const int num_pix = w * h;
  const size_t n = static_cast<size_t>(num_pix);

  auto *fdata = static_cast<float *>(std::malloc(n * sizeof(float)));
  if (fdata == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : fdata\n");
    return -10;
  }
  float m_shift = 0.0f, r_scale = 0.0f;
  ret = conv_img_2_flt(fdata, &m_shift, &r_scale, idata, num_pix);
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
  subband_variances_reference(&qp, subbands, fdata, w);
  std::int16_t *sip = nullptr;
  int sip_len = 0;
  ret = quantize_reference(&sip, &sip_len, &qp, subbands, fdata, w, h);
  std::free(fdata);
  if (ret) return ret;

  int sizes[3];
  if (!block_lengths_agree(sizes, qp, split, subbands, sip_len)) {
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
  if ((ret = emit_headers(&buf, qp, r_bitrate, w, h, m_shift, r_scale))) return fail(ret);
  auto *huff_buf = static_cast<unsigned char *>(std::malloc(n));
  if (huff_buf == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : huff_buf\n");
    return fail(-13);
  }
  ret = emit_coded_blocks(&buf, huff_buf, sip, sizes, huffman_stages_reference, compress_block_reference);
  std::free(huff_buf);
  if (ret) return fail(ret);
  std::free(sip);
  *odata = buf.data;
  *olen = buf.len;
  return 0;
}

// Two blocks of 4N bytes hold all working memory of a call, so that no stage
// allocates: fdata, and one that is first the in-place decomposition's small
// work array, then sip (2N) | huff_buf (N) | wsq_data (N). Only the pages
// written are fetched: fdata, sip and the codestream's length. fdata is
// released once sip exists; the codestream finally moves to the front and the
// second block shrinks to the N bytes of wsq_data, the buffer handed out.
int wsq_encode_1(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h) {
  int ret = check_arguments(r_bitrate, w, h);
  if (ret) return ret;
  const int num_pix = w * h;
  const size_t n = static_cast<size_t>(num_pix);

  auto *fdata = static_cast<float *>(std::malloc(4 * n));
  if (fdata == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : malloc : fdata\n");
    return -10;
  }
  float m_shift = 0.0f, r_scale = 0.0f;
  if ((ret = image_scaling(&m_shift, &r_scale, idata, num_pix))) {
    std::free(fdata);
    return ret;
  }
  float value_of[256];
  pixel_values(value_of, m_shift, r_scale);
  prefetch_pages(fdata, 4 * n);
  auto *block = static_cast<unsigned char *>(std::malloc(4 * n));
  if (block == nullptr) {
    std::fprintf(stderr, "ERROR : wsq_decompose : malloc : fdata1\n");
    std::free(fdata);
    return -94;
  }
  prefetch_pages(block, static_cast<size_t>(decompose_work_floats(w, h)) * sizeof(float));
  SplitNode split[20];
  Subband subbands[NUM_SUBBANDS];
  build_split_table(split, w, h);
  build_subband_table(subbands, split);
  wsq_decompose_in_place(fdata, reinterpret_cast<float *>(block), w, h, split, idata, value_of);

  QuantParams qp{};
  qp.r = r_bitrate;
  subband_variances(&qp, subbands, fdata, w);
  allocate_bins(&qp);
  auto *sip = reinterpret_cast<std::int16_t *>(block);
  int coded = 0;
  for (int k = 0; k < NUM_CODED_SUBBANDS; ++k)
    if (qp.qbss[k] != 0.0f) coded += subbands[k].lx * subbands[k].ly;
  prefetch_pages(sip, static_cast<size_t>(coded) * sizeof(std::int16_t));
  int sip_len = 0;
  ret = quantize_coefficients(sip, &sip_len, &qp, subbands, fdata, w);
  std::free(fdata);
  if (ret) {
    std::free(block);
    return ret;
  }

  int sizes[3];
  if (!block_lengths_agree(sizes, qp, split, subbands, sip_len)) {
    std::free(block);
    return -11;
  }
  WsqBuffer buf{block + 3 * n, num_pix, 0};
  ret = emit_headers(&buf, qp, r_bitrate, w, h, m_shift, r_scale);
  if (ret == 0) ret = emit_coded_blocks(&buf, block + 2 * n, sip, sizes, huffman_stages, compress_block);
  if (ret) {
    std::free(block);
    return ret;
  }
  std::memmove(block, buf.data, static_cast<size_t>(buf.len));
  // A failed shrink leaves the block as it was.
  if (auto *smaller = static_cast<unsigned char *>(std::realloc(block, n))) block = smaller;
  *odata = block;
  *olen = buf.len;
  return 0;
}

}  // namespace qvd::wsq
