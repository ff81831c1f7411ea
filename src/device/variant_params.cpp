#include "device/variant_params.h"

namespace qvd {

namespace {
void setGeometry(VariantParams& p, int rw, int rh, int iw, int ih, int cl, int ct, int cw, int ch) {
  p.rawWidth = rw;
  p.rawHeight = rh;
  p.imageWidth = iw;
  p.imageHeight = ih;
  p.cropLeft = cl;
  p.cropTop = ct;
  p.cropWidth = cw;
  p.cropHeight = ch;
}
void setRequests(VariantParams& p, bool newFamily) {
  if (newFamily) {
    p.configRequest = 190;
    p.configValue = 0x1F00;
    p.startRequest = 188;
    p.preStartRequest = 187;
    p.stopRequest = 189;
  } else {
    p.configRequest = 174;
    p.configValue = 0;
    p.configLength = 81;
    p.startRequest = 170;
    p.preStartRequest = kNoRequest;
    p.stopRequest = 173;
  }
}
}  // namespace

void applyVariantParams(VariantCode variant, VariantParams& p) {
  switch (variant) {
    case 31:
    case 41:
      setGeometry(p, 640, 480, 316, 354, 75, 55, 502, 380);
      p.outputResize = 0;  // outputWidth and outputHeight are kept
      p.useReferenceFrame = 1;
      p.correctionGain = 265;
      p.correctionOffset = 0;
      p.keystoneTop = 1.03f;
      p.keystoneBottom = 0.98f;
      setRequests(p, false);
      break;
    case 33:
      setGeometry(p, 1280, 720, 276, 335, 210, 10, 858, 706);
      p.outputResize = 0;
      p.outputWidth = 316;
      p.outputHeight = 354;
      p.useReferenceFrame = 0;
      p.correctionGain = 256;
      p.correctionOffset = 0;
      p.keystoneTop = 1.02f;
      p.keystoneBottom = 0.975f;
      setRequests(p, false);
      break;
    case 52:
      setGeometry(p, 1280, 720, 276, 326, 210, 16, 858, 682);
      p.outputResize = 1;
      p.outputWidth = 316;
      p.outputHeight = 354;
      p.useReferenceFrame = 0;
      p.correctionGain = 256;
      p.correctionOffset = 0;
      p.keystoneTop = 1.03f;
      p.keystoneBottom = 0.97f;
      setRequests(p, true);
      p.configLength = 111;
      break;
    case 53:
    case 54:
      setRequests(p, true);
      p.configLength = 239;
      break;
    default:
      break;
  }
}

bool VariantParams::geometryUsable() const {
  constexpr int kMaxSide = 8192;  // far beyond any sensor; keeps sizes within int
  auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
  if (!in(rawWidth, 1, kMaxSide) || !in(rawHeight, 1, kMaxSide)) return false;
  if (!in(imageWidth, 1, kMaxSide) || !in(imageHeight, 1, kMaxSide)) return false;
  if (!in(cropWidth, 1, kMaxSide) || !in(cropHeight, 1, kMaxSide)) return false;
  if (cropLeft < 0 || cropTop < 0 || cropLeft > rawWidth - cropWidth || cropTop > rawHeight - cropHeight) return false;
  if (outputResize == 1 && (!in(outputWidth, 1, kMaxSide) || !in(outputHeight, 1, kMaxSide))) return false;
  // The keystone scale divides by these and must stay finite and positive.
  if (!(keystoneTop > 0.0f && keystoneTop < 100.0f) || !(keystoneBottom > 0.0f && keystoneBottom < 100.0f)) return false;
  return true;
}

}  // namespace qvd
