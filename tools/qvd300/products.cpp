/*
 * Turns one image into a template, bitmap, finger image record or WSQ codestream by calling the
 * library held in a Session, and writes such results to files. imageForSession comes first: most
 * of these library calls receive a bare pixel pointer without dimensions, so the image must
 * already have the session's size. The make functions then return byte vectors that writeProduct
 * stores and reports. A refusal by the library leaves through check as an exception, so no partial
 * product is returned.
 */
#include "products.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "errors.h"

namespace qvdtool {

Bytes makeTemplate(const Session& s, const Image& image, TemplateKind kind) {
  Bytes tmpl(QVD300_TEMPLATE_SIZE);
  int size = 0;
  // Anything but Iso takes the ANSI call, so kind has to be one of the two real formats.
  const int rc = kind == TemplateKind::Iso ? s.sdk.ExtractISOTemplate(image.pixels.data(), tmpl.data(), &size)
                                           : s.sdk.ExtractANSITemplate(image.pixels.data(), tmpl.data(), &size);
  check(std::string("cannot make the ") + kindName(kind) + " template", rc);
  // The buffer starts at QVD300_TEMPLATE_SIZE and is cut to the length the library reported, which
  // is used only after check has passed.
  tmpl.resize(static_cast<std::size_t>(size));
  return tmpl;
}

Bytes makeBitmap(const Session& s, const Image& image) {
  Bytes bmp(image.pixels.size() + QVD300_BMP_HEADER_SIZE);
  // This call takes the height before the width.
  check("cannot make the bitmap", s.sdk.ConvertRawToBmp(image.pixels.data(), bmp.data(), image.height, image.width));
  return bmp;
}

Bytes makeFingerRecord(const Session& s, const Image& image, int fingerPosition) {
  Bytes record(image.pixels.size() + QVD300_FIR_HEADER_SIZE);
  int length = 0;
  check("cannot make the finger image record",
        s.sdk.ExtractISOImage(image.pixels.data(), record.data(), &length, fingerPosition));
  record.resize(static_cast<std::size_t>(length));
  return record;
}

Bytes makeWsq(const Session& s, const Image& image, float bitrate) {
  unsigned char* data = nullptr;
  int length = 0;
  check("cannot make the WSQ codestream", s.sdk.ExtractWSQImage(image.pixels.data(), &data, &length, bitrate));
  // Copied into a vector so the caller never has to free the library's block.
  Bytes wsq(data, data + length);
  std::free(data);  // the library hands the codestream over to be freed by us
  return wsq;
}

Image imageForSession(const Session& s, const Image& image, const std::string& name, bool fit) {
  // A matching image is returned unchanged, whether or not fit is set.
  if (image.width == s.width && image.height == s.height) return image;
  if (fit) return fitImage(image, s.width, s.height);
  throw ToolError(name + " is " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                  "; the library takes " + std::to_string(s.width) + " x " + std::to_string(s.height) +
                  " images (add --fit to centre it on a white canvas of that size)");
}

void writeProduct(const std::string& label, const std::string& path, const Bytes& data, const std::string& detail) {
  writeFile(path, data);
  std::printf("  %-15s %s  (%s)\n", label.c_str(), path.c_str(), detail.c_str());
}

std::string templateDetail(const Bytes& tmpl, TemplateKind kind) {
  return std::to_string(tmpl.size()) + " bytes, " + std::to_string(minutiaeCount(tmpl.data(), tmpl.size(), kind)) +
         " minutiae";
}

void makeFolder(const std::string& dir) {
  std::error_code ec;
  // The error_code form reports failure without throwing filesystem_error, so it can become a
  // ToolError; a folder that already exists is no error.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ToolError(dir + ": cannot create the folder (" + ec.message() + ")");
}

}  // namespace qvdtool
