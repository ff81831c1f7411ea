// ISO/IEC 19794-4:2005 finger image record: a 46-byte header and the image,
// one finger, one view, uncompressed 8-bit grey at 500 ppi.
#include <cstring>

#include "api/result_codes.h"
#include "api/sdk_state.h"

namespace {

constexpr int kHeaderBytes = 46;

void putBig(unsigned char* p, unsigned long long v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<unsigned char>(v & 0xFF);
    v >>= 8;
  }
}

}  // namespace

extern "C" QVD300_API int QVD300ExtractISOImage(const unsigned char* image, unsigned char* record, int* recordLength,
                                                int fingerPosition) {
  const qvd::SdkState& s = qvd::sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (qvd::anyNull(image, record, recordLength)) return QVD300_E_NULL_BUFFER;
  const qvd::VariantParams p = s.params.get();
  const int w = p.outWidth(), h = p.outHeight();
  const unsigned long long pixels = static_cast<unsigned long long>(w) * static_cast<unsigned long long>(h);
  unsigned char* r = record;
  std::memcpy(r + 0, "FIR\0", 4);
  std::memcpy(r + 4, "010\0", 4);
  putBig(r + 8, kHeaderBytes + pixels, 6);
  putBig(r + 14, 0x0102, 2);  // capture device identifier
  putBig(r + 16, 30, 2);      // image acquisition level
  r[18] = 1;                  // fingers
  r[19] = 1;                  // scale units: pixels per inch
  putBig(r + 20, 500, 2);
  putBig(r + 22, 500, 2);
  putBig(r + 24, 500, 2);
  putBig(r + 26, 500, 2);
  r[28] = 8;  // bits per pixel
  r[29] = 0;  // uncompressed
  putBig(r + 30, 0, 2);
  putBig(r + 32, 14 + pixels, 4);
  // Positions beyond 10 are not valid in the record: such a value is written
  // as 0 (unknown) instead of leaving the buffer's old byte in the record.
  const int position = fingerPosition & 0xFF;
  r[36] = static_cast<unsigned char>(position <= 10 ? position : 0);
  r[37] = 1;    // views
  r[38] = 1;    // view number
  r[39] = 100;  // image quality
  r[40] = 0;    // live-scan plain
  putBig(r + 41, static_cast<unsigned>(w), 2);
  putBig(r + 43, static_cast<unsigned>(h), 2);
  r[45] = 0;
  std::memcpy(r + kHeaderBytes, image, static_cast<std::size_t>(pixels));  // an output image fits in memory
  *recordLength = static_cast<int>(kHeaderBytes + pixels);
  return QVD300_OK;
}
