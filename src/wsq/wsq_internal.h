#pragma once
// Stages and segment writers of the encoder; shared by its sources and tests.

#include <cstdint>

#include "wsq_tables.h"

namespace qvd::wsq {

inline constexpr unsigned short SOI_WSQ = 0xFFA0;
inline constexpr unsigned short EOI_WSQ = 0xFFA1;
inline constexpr unsigned short SOF_WSQ = 0xFFA2;
inline constexpr unsigned short SOB_WSQ = 0xFFA3;
inline constexpr unsigned short DTT_WSQ = 0xFFA4;
inline constexpr unsigned short DQT_WSQ = 0xFFA5;
inline constexpr unsigned short DHT_WSQ = 0xFFA6;
inline constexpr unsigned short COM_WSQ = 0xFFA8;

struct SplitNode {
  int x, y, dx, dy;
  int ir, ic;   // 1: that pass puts the high band first
};

struct Subband {
  std::int16_t x, y, lx, ly;
};

struct QuantParams {
  float r;
  float qbss[NUM_SUBBANDS];   // Q: bin widths, 0 = not coded
  float zbss[NUM_SUBBANDS];   // Z: zero-bin widths
  float var[NUM_SUBBANDS];
};

struct CodeEntry {
  std::uint16_t size;   // 0: no code
  std::uint16_t code;
};

// The codestream under construction; alloc is a hard cap.
struct WsqBuffer {
  unsigned char *data;
  int alloc;
  int len;
};

// Output of the Huffman packer; cap bounds every write.
struct BitWriter {
  unsigned char *out;
  int cap;
  int len;
  std::uint32_t acc;   // pending bits, right-aligned
  int nbits;           // number of pending bits (< 8 between calls)
  bool overflow;
};

struct NameValueList {
  int alloc;
  int num;
  char **names;
  char **values;
};

// Image conversion and decomposition.
int conv_img_2_flt(float *fdata, float *m_shift, float *r_scale, const unsigned char *data, int num_pix);
// conv_img_2_flt's two halves: mean shift and scale (0 or -91), then the
// float of each of the 256 pixel values.
int image_scaling(float *m_shift, float *r_scale, const unsigned char *data, int num_pix);
void pixel_values(float value_of[256], float m_shift, float r_scale);
void build_split_table(SplitNode split[20], int width, int height);
void build_subband_table(Subband subbands[NUM_SUBBANDS], const SplitNode split[20]);
int wsq_decompose(float *fdata, int width, int height, const SplitNode split[20]);
// The same in place, with a caller's work array of decompose_work_floats
// floats instead of the temporary image: rows and bands of columns are copied
// out and filtered back. Given the pixels and their floats (pixel_values),
// the first pass reads the image itself and fdata need not hold it yet.
int decompose_work_floats(int width, int height);
void wsq_decompose_in_place(float *fdata, float *work, int width, int height, const SplitNode split[20],
                            const unsigned char *pixels = nullptr, const float *value_of = nullptr);
// Columns whose source and destination rows lie apart by different strides;
// false where there is no vector kernel for it.
bool filter_columns_apart(const float *src, long src_stride, float *dst, long dst_stride, int line_count,
                          int line_len, int high_first);
void filter_lines(const float *src, float *dst, int line_count, int line_len, int pitch, int stride, int high_first);
// The plain one-sample-at-a-time versions, kept as the yardstick of the fast ones.
int wsq_decompose_reference(float *fdata, int width, int height, const SplitNode split[20]);
void filter_lines_reference(const float *src, float *dst, int line_count, int line_len, int pitch, int stride,
                            int high_first);

// The straightforward encoder driver: a buffer per stage and the reference
// stages below, with a chosen decomposition. With wsq_decompose_reference it
// is the yardstick that wsq_encode_1 is tested and measured against.
using DecomposeFn = int (*)(float *fdata, int width, int height, const SplitNode split[20]);
int wsq_encode_with(unsigned char **odata, int *olen, float r_bitrate, const unsigned char *idata, int w, int h,
                    DecomposeFn decompose);

// Variances, bit allocation, quantization.
float window_variance(const float *fdata, int width, int x, int y, int w, int h);
void subband_variances(QuantParams *qp, const Subband subbands[NUM_SUBBANDS], const float *fdata, int width);
int quantize(std::int16_t **osip, int *osip_len, QuantParams *qp, const Subband subbands[NUM_SUBBANDS],
             const float *fdata, int width, int height);
// quantize's two halves: the bin widths, then the coefficients into a sip of
// the caller's (0 or the out-of-range code).
void allocate_bins(QuantParams *qp);
int quantize_coefficients(std::int16_t *sip, int *osip_len, const QuantParams *qp,
                          const Subband subbands[NUM_SUBBANDS], const float *fdata, int width);
// One window or coefficient at a time, as the yardsticks of the two above.
void subband_variances_reference(QuantParams *qp, const Subband subbands[NUM_SUBBANDS], const float *fdata,
                                 int width);
int quantize_reference(std::int16_t **osip, int *osip_len, QuantParams *qp, const Subband subbands[NUM_SUBBANDS],
                       const float *fdata, int width, int height);
void block_lengths(int *oblk1, int *oblk2, int *oblk3, const QuantParams *qp, const SplitNode split[20],
                   const Subband subbands[NUM_SUBBANDS]);

// Huffman coding. bits arrays hold MAX_CODE_LEN counters, bits[0] for length 1;
// huffbits are the written counts of lengths 1 to 16.
int count_block(int **ocounts, const std::int16_t *sip, int sip_len);
int find_huff_sizes(int **ocodesize, int *freq);
int find_num_huff_sizes(int **obits, int *adjust, const int *codesize);
int sort_huffbits(int *bits);
int sort_code_sizes(unsigned char **ovalues, int *onvalues, const int *codesize);
// The yardsticks of count_block (symbol by symbol), find_huff_sizes and
// sort_code_sizes (scanning every symbol).
int count_block_reference(int **ocounts, const std::int16_t *sip, int sip_len);
int find_huff_sizes_reference(int **ocodesize, int *freq);
int sort_code_sizes_reference(unsigned char **ovalues, int *onvalues, const int *codesize);

// The stages of make_huffman_table that have a reference version.
struct HuffmanStages {
  int (*count)(int **ocounts, const std::int16_t *sip, int sip_len);
  int (*find_sizes)(int **ocodesize, int *freq);
  int (*sort_values)(unsigned char **ovalues, int *onvalues, const int *codesize);
};
inline constexpr HuffmanStages huffman_stages{count_block, find_huff_sizes, sort_code_sizes};
inline constexpr HuffmanStages huffman_stages_reference{count_block_reference, find_huff_sizes_reference,
                                                        sort_code_sizes_reference};
int make_huffman_table(unsigned char huffbits[MAX_HUFFBITS], unsigned char **ohuffvalues, CodeEntry **ohuffcode_table,
                       const std::int16_t *sip, const int *block_sizes, int num_blocks,
                       const HuffmanStages &stages = huffman_stages);
int build_huffsizes(CodeEntry **ohuffcode_table, int *olast_size, const int *huffbits);
void assign_huffcodes(CodeEntry *huffcode_table);
int build_huffcode_table(CodeEntry **onew_table, const CodeEntry *huffcode_table, int last_size,
                         const unsigned char *values);
int compress_block(unsigned char *outbuf, int *obytes, int capacity, const std::int16_t *sip, int sip_len,
                   const CodeEntry *codes);
void put_code_bits(BitWriter *bw, int size, std::uint32_t code);
void flush_code_bits(BitWriter *bw);
// Symbol by symbol through put_code_bits: the yardstick of compress_block
// (whose codes are at most 16 bits long).
int compress_block_reference(unsigned char *outbuf, int *obytes, int capacity, const std::int16_t *sip, int sip_len,
                             const CodeEntry *codes);

// Writers; all append to buf and fail without writing when the cap is reached.
int putc_byte(unsigned char c, WsqBuffer *buf);
int putc_bytes(const unsigned char *bytes, int count, WsqBuffer *buf);
int putc_ushort(unsigned short v, WsqBuffer *buf);
int putc_uint(std::uint32_t v, WsqBuffer *buf);
// The (scale, value) pair of p below limit; returns 0, or 1 when p is not below limit.
int scaled_number(unsigned char *oscale, std::uint32_t *ovalue, float p, double limit);
int emit_comment(const unsigned char *text, int n, WsqBuffer *buf);
int putc_transform_table(WsqBuffer *buf);
int putc_quantization_table(const QuantParams *qp, WsqBuffer *buf);
int emit_frame_header(int width, int height, float m_shift, float r_scale, WsqBuffer *buf);
int emit_huffman_table(int table_id, const unsigned char *huffbits, const unsigned char *huffvalues, WsqBuffer *buf);
int emit_block_header(int table_id, WsqBuffer *buf);

// The NIST comment and its name/value list.
int allocfet_ret(NameValueList **ofet, int numfeatures);
int reallocfet_ret(NameValueList **ofet, int newlen);
int updatefet_ret(const char *feature, const char *value, NameValueList *fet);
int lookupfet(char **ovalue, const char *feature, const NameValueList *fet);
int fet2string(char **ostr, const NameValueList *fet);
void release_list(NameValueList *fet);
int add_image_fields(NameValueList **ofet, int width, int height);
int add_wsq_fields(NameValueList **ofet, int width, int height, float r_bitrate);
int emit_nist_comment(int width, int height, float r_bitrate, WsqBuffer *buf);

}  // namespace qvd::wsq
