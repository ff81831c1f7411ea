// match, convert and wsq-decode: records from images and back.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "iengine_ansi_iso.h"
#include "products.h"
#include "wsq_decoder.h"

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

// Takes the options by value and appends the sensor options to that copy, so a command's own
// options come first in its list.
std::vector<OptionSyntax> withSensor(std::vector<OptionSyntax> options) {
  for (OptionSyntax& o : sensorOptions()) options.push_back(o);
  return options;
}

// ----- match -----

struct MatchInput {
  // Kept beside the data because both error messages and the printed lines name the file.
  std::string path;
  // Starts as the raw file; for an image, runMatch later replaces it with the template made from
  // it.
  Bytes data;
  TemplateKind kind = TemplateKind::NotATemplate;
  Image image;  // when the file is an image
};

// The content decides what a file is, not its extension: bytes that templateKind does not
// recognise are decoded as an image.
MatchInput loadMatchInput(const std::string& path) {
  MatchInput in;
  in.path = path;
  in.data = readFile(path);
  in.kind = templateKind(in.data);
  if (in.kind == TemplateKind::NotATemplate) in.image = decodeImage(in.data, path);
  return in;
}

TemplateKind parseFormat(const std::string& s) {
  if (s == "iso") return TemplateKind::Iso;
  if (s == "ansi") return TemplateKind::Ansi;
  throw UsageError("--format takes iso or ansi, not '" + s + "'");
}

// Both files are read and checked before the sensor is opened. Images then become templates of the
// common kind, and one library call compares the pair. "no match" also returns 0, so a script has
// to read the printed line, not the exit status.
int runMatch(const Args& args) {
  const int threshold = args.integer("threshold", IENGINE_THRESHOLD_FMR_0_1, 0, 1000000);
  TemplateKind kind = parseFormat(args.text("format", "iso"));
  MatchInput a = loadMatchInput(args.positional[0]), b = loadMatchInput(args.positional[1]);
  // One matching function gets both records, so an ISO template cannot be paired with an ANSI one.
  // Two images, or an image and a template, pass this test.
  if (a.kind != TemplateKind::NotATemplate && b.kind != TemplateKind::NotATemplate && a.kind != b.kind)
    throw ToolError("cannot compare an " + std::string(kindName(a.kind)) + " template with an " + kindName(b.kind) +
                    " one");
  // A template decides the format for an image compared with it.
  if (a.kind != TemplateKind::NotATemplate) kind = a.kind;
  // Two templates have the same kind by now, so the order of these two assignments does not
  // matter. With an ANSI template as A, an image as B and --format iso, kind ends as Ansi and B
  // becomes an ANSI template: --format counts only when both are images.
  if (b.kind != TemplateKind::NotATemplate) kind = b.kind;
  // Needed even for two templates, since the matching functions are reached through the session's
  // library.
  Session s(sensorChoice(args));
  // Goes through pointers so that a and b themselves change, not copies of them.
  for (MatchInput* in : {&a, &b}) {
    if (in->kind == TemplateKind::NotATemplate) {
      // The path goes along with the image, and in->data stops being the file's bytes here.
      in->data = makeTemplate(s, imageForSession(s, in->image, in->path, args.has("fit")), kind);
      in->kind = kind;
      std::printf("%s  image, %s template of %s\n", in->path.c_str(), kindName(kind),
                  templateDetail(in->data, kind).c_str());
    } else {
      // The detail is taken before the padding below, so it describes the record as it was read.
      std::printf("%s  %s template of %s\n", in->path.c_str(), kindName(kind), templateDetail(in->data, kind).c_str());
    }
    // The engine reads as far as the record says; never less than a full buffer.
    if (in->data.size() < QVD300_TEMPLATE_SIZE) in->data.resize(QVD300_TEMPLATE_SIZE, 0);
  }
  int score = 0;
  // Both records have the same kind at this point, so kind alone picks the function.
  const int rc = kind == TemplateKind::Iso ? s.sdk.MatchISO(a.data.data(), b.data.data(), 180, &score)
                                           : s.sdk.MatchANSI(a.data.data(), b.data.data(), 180, &score);
  // Has to come before the score is printed: after a failed call, score may still be the initial 0
  // and would read as an ordinary "no match".
  check("cannot compare the templates", rc);
  // A score equal to the threshold counts as a match.
  std::printf("score %d: %s (threshold %d)\n", score, score >= threshold ? "match" : "no match", threshold);
  return 0;
}

// ----- convert -----

int runConvert(const Args& args) {
  const std::string input = args.positional[0];
  const double bitrate = args.number("bitrate", 0.75, 0.1, 8);
  const int position = args.integer("finger-position", 0, 0, 10);
  const std::string dir = args.text("out", ".");
  // The default drops folder and extension: "scans/left.png" gives "left", and the outputs become
  // left.wsq, left.fir and so on.
  const std::string name = args.text("name", fs::path(input).stem().string());
  std::vector<std::string> outputs;
  std::stringstream list(args.text("to", "wsq,fir,iso,ansi,bmp"));
  // Splits at commas. "wsq,iso" gives two items; "wsq,,iso" gives an empty one in the middle,
  // which is refused below; a comma at the very end adds nothing. Spaces are not trimmed, so "wsq,
  // iso" is refused too.
  for (std::string item; std::getline(list, item, ',');) {
    if (item != "wsq" && item != "fir" && item != "iso" && item != "ansi" && item != "bmp")
      throw UsageError("--to takes a list of wsq, fir, iso, ansi and bmp, not '" + item + "'");
    // The order of the list is kept, and an item named twice is made and written twice.
    outputs.push_back(item);
  }
  // Reached when the list has no characters at all, as the loop body then never runs.
  if (outputs.empty()) throw UsageError("--to needs at least one of wsq, fir, iso, ansi and bmp");
  const Image original = readImage(input);
  Session s(sensorChoice(args));
  // The original is kept beside the result because the report below compares the two sizes.
  const Image image = imageForSession(s, original, input, args.has("fit"));

  // Everything is made before anything is written, so a refusal leaves no partial set.
  std::vector<std::pair<std::string, Bytes>> made;
  // Each accepted name must have a branch here and in the writing loop below, where bmp is the
  // final else. A name added only to the check above would be accepted but produce nothing.
  for (const std::string& o : outputs) {
    if (o == "wsq") made.emplace_back(o, makeWsq(s, image, static_cast<float>(bitrate)));
    if (o == "fir") made.emplace_back(o, makeFingerRecord(s, image, position));
    if (o == "iso") made.emplace_back(o, makeTemplate(s, image, TemplateKind::Iso));
    if (o == "ansi") made.emplace_back(o, makeTemplate(s, image, TemplateKind::Ansi));
    if (o == "bmp") made.emplace_back(o, makeBitmap(s, image));
  }
  // The folder is also left until every product exists in memory.
  makeFolder(dir);
  // The sizes differ only when the image was fitted: a 200 x 200 picture put on a 300 x 300 canvas
  // prints "200 x 200, fitted to 300 x 300".
  if (original.width == image.width && original.height == image.height)
    std::printf("%s: %d x %d\n", input.c_str(), image.width, image.height);
  else
    std::printf("%s: %d x %d, fitted to %d x %d\n", input.c_str(), original.width, original.height, image.width,
                image.height);
  // The item name doubles as the extension: folder "out", name "left" and item "fir" give
  // out/left.fir.
  const std::string base = (fs::path(dir) / name).string();
  for (const auto& [o, data] : made) {
    const std::string path = base + "." + o;
    if (o == "wsq") {
      // The longest text needs 50 bytes: 20 digits for the size, 25 characters of wording, "8.00"
      // and the closing zero.
      char detail[64];
      // The rate shown is the one asked for, not one worked out from the size of the data.
      std::snprintf(detail, sizeof detail, "%zu bytes at %.2f bits per pixel", data.size(), bitrate);
      writeProduct("WSQ", path, data, detail);
    } else if (o == "fir") {
      writeProduct("image record", path, data,
                   std::to_string(data.size()) + " bytes, ISO/IEC 19794-4, finger position " + std::to_string(position));
    } else if (o == "iso") {
      writeProduct("ISO template", path, data, templateDetail(data, TemplateKind::Iso));
    } else if (o == "ansi") {
      writeProduct("ANSI template", path, data, templateDetail(data, TemplateKind::Ansi));
    } else {
      writeProduct("bitmap", path, data, std::to_string(data.size()) + " bytes");
    }
  }
  return 0;
}

// ----- wsq-decode -----

int runWsqDecode(const Args& args) {
  const std::string input = args.positional[0], output = args.positional[1];
  // Taken from the output name first, before the input is read or decoded.
  const ImageFormat format = formatForPath(output);
  const Bytes data = readFile(input);
  Image image;
  // The decoder fills the pixels and both sizes through its arguments; they are used only after
  // the result has been checked.
  const int rc = qvd::wsq::wsq_decode(data.data(), data.size(), image.pixels, image.width, image.height);
  if (rc != qvd::wsq::WSQ_DEC_OK) {
    // Codes without a wording of their own are reported as an invalid codestream; the number in
    // the message still tells them apart.
    const char* why = rc == qvd::wsq::WSQ_DEC_E_TRUNCATED     ? "the data ends early"
                      : rc == qvd::wsq::WSQ_DEC_E_UNSUPPORTED ? "it uses a WSQ feature this decoder lacks"
                      : rc == qvd::wsq::WSQ_DEC_E_MEMORY      ? "out of memory"
                                                              : "it is not a valid WSQ codestream";
    throw ToolError(input + ": cannot decode (" + std::to_string(rc) + "): " + why);
  }
  writeFile(output, encodeImage(image, format));
  std::printf("%s: %d x %d pixels from %zu bytes of WSQ\n", output.c_str(), image.width, image.height, data.size());
  return 0;
}

}  // namespace

// runMatch reads positional[0] and positional[1] without testing the count, so both operands
// declared here must stay required. The default threshold in the help comes from the same constant
// that runMatch uses.
Command matchCommand() {
  return {{"match", "A B", "compare two fingerprints (templates or images)",
           "Compares two fingerprints and prints the score. A and B are ISO or ANSI templates, or images\n"
           "(PGM, PNG, BMP) of the library's image size, from which templates are made first.",
           withSensor({
               {"format", "iso|ansi", "template kind made from images when neither is a template (default: iso)"},
               {"threshold", "N",
                "score from which the two count as a match (default: " + std::to_string(IENGINE_THRESHOLD_FMR_0_1) +
                    ", a false match rate of 0.1%)"},
               {"fit", "", "centre images of another size on a white canvas of the library's size"},
           }),
           2, 2},
          runMatch};
}

// The defaults and ranges in these texts are repeated by hand from runConvert, so a change there
// has to be made here as well.
Command convertCommand() {
  return {{"convert", "IMAGE", "turn an image into WSQ, a finger image record, templates, a bitmap",
           "Reads an image (PGM, PNG or BMP) of the library's image size and writes what the library\n"
           "makes of it into the output folder: NAME.wsq, NAME.fir (ISO/IEC 19794-4), NAME.iso, NAME.ansi\n"
           "and NAME.bmp.",
           withSensor({
               {"out", "DIR", "output folder (default: the current one; created if missing)"},
               {"name", "NAME", "base name of the files (default: the image's name)"},
               {"to", "LIST", "what to write, from wsq,fir,iso,ansi,bmp (default: all)"},
               {"bitrate", "R", "WSQ bit rate in bits per pixel, 0.1 to 8 (default: 0.75); fingerprint images encode at up to about 5, higher rates fail on most"},
               {"finger-position", "N", "finger position in the image record, 0 unknown to 10 (default: 0)"},
               {"fit", "", "centre an image of another size on a white canvas of the library's size"},
           }),
           1, 1},
          runConvert};
}

// The option list is empty, without withSensor, because runWsqDecode opens no session.
Command wsqDecodeCommand() {
  return {{"wsq-decode", "FILE.wsq OUT.png", "decode a WSQ codestream into an image",
           "Decodes a WSQ codestream and writes the image as PNG, PGM or BMP, chosen by OUT's extension.\n"
           "Needs no sensor.",
           {},
           2, 2},
          runWsqDecode};
}

}  // namespace qvdtool
