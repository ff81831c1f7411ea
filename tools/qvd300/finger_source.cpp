/*
 * Brings a template file, an image file or a live capture to one form, a Finger with template
 * bytes, a line of text and the same facts as JSON. fingerFrom picks the way in: with a positional
 * argument it hands over to fingerOfFile, otherwise it opens a sensor session and captures.
 * Template files keep their bytes unchanged, while images go through pictureOf and templateOf.
 * fingerSource gathers the options that these paths read, so a command that calls fingerFrom
 * should declare them through it.
 */
#include "finger_source.h"

#include <cstdio>
#include <cstring>

#include "errors.h"
#include "finger_capture.h"
#include "image_records.h"

namespace qvdtool {

Finger fingerOfFile(const std::string& path, const Args& args, const std::string& pictureOption) {
  Finger f;
  Bytes data = readFile(path);
  // Templates are recognised by their content, not by the file's extension, and before any attempt
  // to decode an image.
  const TemplateKind kind = templateKind(data);
  if (kind != TemplateKind::NotATemplate) {
    f.from = path + "  " + kindName(kind) + " template of " + templateDetail(data, kind);
    // The facts and the text read data, so they must be filled before the move below empties it.
    f.facts = {{"path", path}, {"from", "template"}, {"format", kindName(kind)}, {"bytes", data.size()},
               {"minutiae", minutiaeCount(data.data(), data.size(), kind)}};
    f.iso = std::move(data);
    return f;
  }
  // A cut or damaged template goes to the library, which says what is wrong with it.
  if (data.size() >= 4 && std::memcmp(data.data(), "FMR", 4) == 0) {
    f.from = path + "  template of " + std::to_string(data.size()) + " bytes, not the length it declares";
    f.facts = {{"path", path}, {"from", "template"}, {"bytes", data.size()}};
    f.iso = std::move(data);
    return f;
  }
  Image image;
  try {
    image = decodeImage(data, path);
  } catch (const ToolError& e) {
    // This test depends on the wording of decodeImage's error: only a message containing "not a
    // PNG" is replaced by the fuller one below, and other decoding errors pass through unchanged.
    if (std::string(e.what()).find("not a PNG") == std::string::npos) throw;
    throw ToolError(path + ": neither an image (PNG, PGM, BMP, TIFF) nor a minutiae template (ISO/IEC 19794-2, "
                           "ANSI 378)");
  }
  const Picture p = pictureOf(image, path, args, pictureOption);
  // Goes to standard error so that it does not mix with the command's results on standard output.
  if (!p.note.empty()) std::fprintf(stderr, "note: %s: %s\n", path.c_str(), p.note.c_str());
  f.iso = templateOf(p, TemplateKind::Iso);
  f.from = path + "  image, ISO template of " + templateDetail(f.iso, TemplateKind::Iso);
  f.facts = {{"path", path},
             {"from", "image"},
             {"format", "ISO"},
             {"bytes", f.iso.size()},
             {"minutiae", minutiaeCount(f.iso.data(), f.iso.size(), TemplateKind::Iso)},
             {"width", p.image.width},
             {"height", p.image.height},
             {"ppi", p.ppi}};
  return f;
}

Finger fingerFrom(const Args& args, const std::string& pictureOption) {
  if (!args.positional.empty()) return fingerOfFile(args.positional[0], args, pictureOption);
  // Read before the session is made, so an option that is refused here ends the command before the
  // sensor is opened.
  const CaptureSettings settings = captureSettings(args);
  Session s(sensorChoice(args, pictureOption));
  // Must come before captureFinger, which takes its images with the session as it is set by then.
  applyRotation(s, args);
  const CapturedFinger c = captureFinger(s, settings);
  char line[160];
  // Text beyond 159 characters is cut off, not written past the buffer.
  std::snprintf(line, sizeof line, "captured after %d frames in %.1f s: quality %d, class %d, ISO template of %s",
                c.frames, c.seconds, c.quality, c.nfiq, templateDetail(c.iso, TemplateKind::Iso).c_str());
  Finger f{c.iso, line, {}};
  f.facts = {{"from", "sensor"},
             {"frames", c.frames},
             {"seconds", c.seconds},
             {"quality", c.quality},
             {"class", c.nfiq},
             {"format", "ISO"},
             {"bytes", c.iso.size()},
             {"minutiae", minutiaeCount(c.iso.data(), c.iso.size(), TemplateKind::Iso)}};
  return f;
}

// Takes the command's own options by value and appends to that copy, so they come first, followed
// by the picture, capture and sensor options.
std::vector<OptionSyntax> fingerSource(std::vector<OptionSyntax> options, const std::string& pictureOption) {
  for (OptionSyntax& o : pictureOptions()) options.push_back(o);
  for (OptionSyntax& o : captureOptions()) options.push_back(o);
  for (OptionSyntax& o : sensorOptions(pictureOption)) options.push_back(o);
  return options;
}

const char* const kFingerSourceHelp =
    "The finger is a template file (ISO/IEC 19794-2 or ANSI 378), an image (PGM, PNG, BMP, TIFF) of\n"
    "any size that the template engine makes into an ISO template (no sensor needed), or, without a\n"
    "file, the finger placed on the sensor (auto-capture, with a progress line on standard error).";

std::string requiredText(const Args& args, const std::string& name, const std::string& metavar,
                         const std::string& command) {
  // The metavar and command serve only the message: "gallery", "FILE" and "enrol" give "--gallery
  // FILE is required (see qvd300 enrol --help)". An option given with an empty value passes this
  // test if args.has reports it as present.
  if (!args.has(name))
    throw UsageError("--" + name + " " + metavar + " is required (see qvd300 " + command + " --help)");
  return args.text(name);
}

}  // namespace qvdtool
