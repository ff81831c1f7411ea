// The exported WSQ function: the library's guard and output size around the encoder.
#include <cmath>
#include <cstdio>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "wsq_encoder.h"

extern "C" QVD300_API int QVD300ExtractWSQImage(const unsigned char* image, unsigned char** wsqData, int* wsqLength,
                                                float bitrate) {
  const qvd::SdkState& s = qvd::sdk();
  if (s.initialised == 0) return QVD300_E_NOT_INITIALISED;
  if (qvd::anyNull(image, wsqData, wsqLength)) return QVD300_E_NULL_BUFFER;
  // A rate the encoder cannot honour would come back as a flat image. (The
  // encoder refuses the non-finite ones itself, with the same code.)
  if (std::isfinite(bitrate) && !(bitrate >= qvd::wsq::WSQ_MIN_BITRATE && bitrate <= qvd::wsq::WSQ_MAX_BITRATE)) {
    std::fprintf(stderr, "ERROR : wsq_encode_1 : bitrate out of range : %g\n", static_cast<double>(bitrate));
    return qvd::wsq::WSQ_E_BITRATE;
  }
  const qvd::VariantParams p = s.params.get();
  try {
    return qvd::wsq::wsq_encode_1(wsqData, wsqLength, bitrate, image, p.outWidth(), p.outHeight());
  } catch (...) {
    return QVD300_E_INTERNAL;
  }
}
