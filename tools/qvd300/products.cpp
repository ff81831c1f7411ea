/*
 * Turns a captured image into a finger image record or a WSQ codestream through the session's
 * library, and writes results to files with a printed line or a JSON entry for each.
 */
#include "products.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "errors.h"

namespace qvdtool {

Bytes makeFingerRecord(const Session& s, const Image& image, int fingerPosition) {
  // Sized for the header plus one byte a pixel, then cut to the length the library reports.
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
  // No image size is passed, which is why the image must have the session's.
  check("cannot make the WSQ codestream", s.sdk.ExtractWSQImage(image.pixels.data(), &data, &length, bitrate));
  Bytes wsq(data, data + length);
  std::free(data);  // the library hands the codestream over to be freed by us
  return wsq;
}

void writeProduct(const std::string& label, const std::string& path, const Bytes& data, const std::string& detail,
                  Json* list) {
  writeFile(path, data);
  if (list)
    list->push_back({{"what", label}, {"path", path}, {"bytes", data.size()}, {"detail", detail}});
  else
    std::printf("  %-15s %s  (%s)\n", label.c_str(), path.c_str(), detail.c_str());
}

std::string templateDetail(const Bytes& tmpl, TemplateKind kind) {
  return std::to_string(tmpl.size()) + " bytes, " + std::to_string(minutiaeCount(tmpl.data(), tmpl.size(), kind)) +
         " minutiae";
}

void makeFolder(const std::string& dir) {
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls do no harm.
  std::filesystem::create_directories(dir, ec);
  if (ec) throw ToolError(dir + ": cannot create the folder (" + ec.message() + ")");
}

}  // namespace qvdtool
