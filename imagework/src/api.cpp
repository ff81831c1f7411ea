// The exported functions: argument checks, then the shared WSQ coder and
// resampler. Buffers go out through malloc so that QVD300IMG_Free (and a C
// caller's free on the same runtime) releases them.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "qvd300image.h"
#include "resample.h"
#include "wsq_decoder.h"
#include "wsq_encoder.h"
#include "wsq_ppi.h"

namespace {

// Limits the product, not each side: 32767 x 8192 is 268427264 pixels and passes, 32767 x 8193
// does not.
constexpr long long kMaxResampledPixels = 16384LL * 16384LL;

// Both ends are included. The lower limit also rules out zero, by which sideAt would divide.
bool ppiInRange(int ppi) { return ppi >= QVD300IMG_MIN_PPI && ppi <= QVD300IMG_MAX_PPI; }

// A malloc'ed copy of bytes, or null.
unsigned char* handOut(const std::uint8_t* bytes, std::size_t n) {
  // malloc(0) may return null, which callers would take for a lack of memory, so at least one byte
  // is requested.
  auto* out = static_cast<unsigned char*>(std::malloc(n > 0 ? n : 1));
  if (out != nullptr && n > 0) std::memcpy(out, bytes, n);
  return out;
}

// Turns the decoder's codes into the public ones, so that its own numbering stays internal. A code
// not listed here becomes QVD300IMG_E_INTERNAL.
int decoderCode(int rc) {
  switch (rc) {
    case qvd::wsq::WSQ_DEC_E_TRUNCATED: return QVD300IMG_E_WSQ_TRUNCATED;
    case qvd::wsq::WSQ_DEC_E_MARKER: return QVD300IMG_E_WSQ_MARKER;
    case qvd::wsq::WSQ_DEC_E_SEGMENT: return QVD300IMG_E_WSQ_SEGMENT;
    case qvd::wsq::WSQ_DEC_E_UNSUPPORTED: return QVD300IMG_E_WSQ_UNSUPPORTED;
    case qvd::wsq::WSQ_DEC_E_HUFFMAN: return QVD300IMG_E_WSQ_HUFFMAN;
    case qvd::wsq::WSQ_DEC_E_SIZE: return QVD300IMG_E_WSQ_SIZE;
    case qvd::wsq::WSQ_DEC_E_MEMORY: return QVD300IMG_E_NO_MEMORY;
    default: return QVD300IMG_E_INTERNAL;
  }
}

// Checks the arguments, runs the encoder and, for a resolution other than 500, rewrites the
// comment in a second buffer. The bit rate test is written as a negated range because each
// comparison with a NaN is false, so a NaN is refused too. The output pointers are set only after
// the last step that can fail.
int encode(const unsigned char* image, int width, int height, int ppi, float bitrate, unsigned char** wsqData,
           int* wsqLength) {
  if (image == nullptr || wsqData == nullptr || wsqLength == nullptr) return QVD300IMG_E_NULL_BUFFER;
  if (width < QVD300IMG_MIN_WSQ_SIDE || width > QVD300IMG_MAX_WSQ_SIDE || height < QVD300IMG_MIN_WSQ_SIDE ||
      height > QVD300IMG_MAX_WSQ_SIDE)
    return QVD300IMG_E_IMAGE_SIZE;
  // Outside this range the encoder would make a flat grey image of any input.
  if (!(bitrate >= QVD300IMG_MIN_BITRATE && bitrate <= QVD300IMG_MAX_BITRATE)) return QVD300IMG_E_BITRATE;
  if (!ppiInRange(ppi)) return QVD300IMG_E_INVALID_PARAM;
  unsigned char* data = nullptr;
  int length = 0;
  const int rc = qvd::wsq::wsq_encode_1(&data, &length, bitrate, image, width, height);
  if (rc != 0) return rc;
  if (ppi == 500) {  // what the encoder wrote: hand its buffer on as it is
    *wsqData = data;
    *wsqLength = length;
    return QVD300IMG_OK;
  }
  // Frees the encoder's buffer on each way out from here, including when withWsqPpi throws for
  // lack of memory.
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(data, &std::free);
  const std::vector<std::uint8_t> stream = qvd::imagework::withWsqPpi(owned.get(), static_cast<std::size_t>(length), ppi);
  unsigned char* out = handOut(stream.data(), stream.size());
  if (out == nullptr) return QVD300IMG_E_NO_MEMORY;
  *wsqData = out;
  *wsqLength = static_cast<int>(stream.size());
  return QVD300IMG_OK;
}

int decode(const unsigned char* wsqData, int length, unsigned char** image, int* width, int* height, int* ppi) {
  if (wsqData == nullptr || image == nullptr || width == nullptr || height == nullptr || ppi == nullptr)
    return QVD300IMG_E_NULL_BUFFER;
  // Has to come before the cast to size_t below, which would turn a negative length into a huge
  // one.
  if (length <= 0) return QVD300IMG_E_WSQ_TRUNCATED;
  std::vector<unsigned char> pixels;
  int w = 0, h = 0;
  const int rc = qvd::wsq::wsq_decode(wsqData, static_cast<std::size_t>(length), pixels, w, h);
  if (rc != qvd::wsq::WSQ_DEC_OK) return decoderCode(rc);
  // The vector releases its pixels when this function returns, so the caller gets a separate copy.
  unsigned char* out = handOut(pixels.data(), pixels.size());
  if (out == nullptr) return QVD300IMG_E_NO_MEMORY;
  *image = out;
  *width = w;
  *height = h;
  *ppi = qvd::imagework::wsqPpi(wsqData, static_cast<std::size_t>(length));
  return QVD300IMG_OK;
}

int resample(const unsigned char* image, int width, int height, int fromPpi, int toPpi, unsigned char** out,
             int* outWidth, int* outHeight) {
  if (image == nullptr || out == nullptr || outWidth == nullptr || outHeight == nullptr)
    return QVD300IMG_E_NULL_BUFFER;
  // Must precede the sideAt calls, which divide by fromPpi.
  if (!ppiInRange(fromPpi) || !ppiInRange(toPpi)) return QVD300IMG_E_INVALID_PARAM;
  const long long w = qvd::imagework::sideAt(width, fromPpi, toPpi);
  const long long h = qvd::imagework::sideAt(height, fromPpi, toPpi);
  // The input sides are tested themselves because sideAt returns at least 1 and would hide a zero
  // or negative side. The output sides need their own test: 20000 pixels brought from 500 to 1000
  // ppi become 40000, which is refused although the input side is allowed. All this happens before
  // the resampler allocates or reads anything.
  if (width < 1 || height < 1 || width > QVD300IMG_MAX_WSQ_SIDE || height > QVD300IMG_MAX_WSQ_SIDE ||
      w > QVD300IMG_MAX_WSQ_SIDE || h > QVD300IMG_MAX_WSQ_SIDE || w * h > kMaxResampledPixels)
    return QVD300IMG_E_IMAGE_SIZE;
  int ow = 0, oh = 0;
  const std::vector<std::uint8_t> pixels = qvd::imagework::resample(image, width, height, fromPpi, toPpi, ow, oh);
  unsigned char* copy = handOut(pixels.data(), pixels.size());
  if (copy == nullptr) return QVD300IMG_E_NO_MEMORY;
  *out = copy;
  *outWidth = ow;
  *outHeight = oh;
  return QVD300IMG_OK;
}

// Nothing thrown may cross the C boundary.
template <typename F>
int guarded(F&& f) {
  // The callable's own result code passes through unchanged; only exceptions are translated.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return QVD300IMG_E_NO_MEMORY;
  } catch (...) {
    // Takes whatever is not a bad_alloc, for example the std::length_error of a vector asked for
    // more than its maximum size.
    return QVD300IMG_E_INTERNAL;
  }
}

}  // namespace

extern "C" {

QVD300IMG_API int QVD300IMG_EncodeWSQ(const unsigned char* image, int width, int height, int ppi, float bitrate,
                                      unsigned char** wsqData, int* wsqLength) {
  // Capturing by reference is enough, as guarded runs the lambda before this function returns.
  return guarded([&] { return encode(image, width, height, ppi, bitrate, wsqData, wsqLength); });
}

QVD300IMG_API int QVD300IMG_DecodeWSQ(const unsigned char* wsqData, int length, unsigned char** image, int* width,
                                      int* height, int* ppi) {
  return guarded([&] { return decode(wsqData, length, image, width, height, ppi); });
}

QVD300IMG_API int QVD300IMG_Resample(const unsigned char* image, int width, int height, int fromPpi, int toPpi,
                                     unsigned char** out, int* outWidth, int* outHeight) {
  // This is the checking function of the unnamed namespace above; the filter of the same name is
  // called there with its full qualification.
  return guarded([&] { return resample(image, width, height, fromPpi, toPpi, out, outWidth, outHeight); });
}

// Encoded data at 500 ppi are the encoder's own buffer rather than a copy from handOut, so that
// buffer too must come from malloc.
QVD300IMG_API void QVD300IMG_Free(void* buffer) { std::free(buffer); }

}  // extern "C"
