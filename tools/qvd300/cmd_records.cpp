// match, convert and wsq-decode: records from images and back, with no
// sensor (one is opened only for the canvas size of --fit --sensor).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "commands.h"
#include "errors.h"
#include "iengine_ansi_iso.h"
#include "image_records.h"
#include "json_output.h"
#include "thresholds.h"
#include "wsq_comment.h"
#include "wsq_decoder.h"

namespace qvdtool {

namespace {

namespace fs = std::filesystem;

// Appends the shared picture and sensor options after the command's own, so match and convert
// accept the same set and the help lists the special ones first.
std::vector<OptionSyntax> withPicture(std::vector<OptionSyntax> options) {
  for (const OptionSyntax& o : pictureOptions()) options.push_back(o);
  // Loops over copies because the help of "sensor" is replaced for these commands; the name, by
  // which the option is found, stays the same.
  for (OptionSyntax o : sensorOptions()) {
    // No sensor is opened here but to take its image size for --fit.
    if (o.name == "sensor") o.help = "with --fit: the sensor whose image size the canvas takes, on USB or simulated";
    options.push_back(o);
  }
  return options;
}

// Goes to stderr, so that it does not mix with the JSON that match prints on stdout.
void printNote(const Picture& p) {
  if (!p.note.empty()) std::fprintf(stderr, "note: %s: %s\n", p.name.c_str(), p.note.c_str());
}

// ----- match -----

struct MatchInput {
  // One side of a comparison. `data` first holds the bytes of the file; for an image runMatch
  // later replaces them with the template made from it and sets `kind`. Until then an image has
  // the kind NotATemplate.
  std::string path;
  Bytes data;
  TemplateKind kind = TemplateKind::NotATemplate;
  bool fromImage = false;
  Picture picture;  // when the file is an image
};

// A template file, or an image; a file that is neither says so.
MatchInput loadMatchInput(const std::string& path, const Args& args) {
  // Tries the template reading first and the image decoder last. A template returns at once with
  // `picture` left empty, so `fromImage` has to be checked before the picture is used.
  MatchInput in;
  in.path = path;
  in.data = readFile(path);
  in.kind = templateKind(in.data);
  if (in.kind != TemplateKind::NotATemplate) return in;
  // The four bytes compared are "FMR" and the zero that ends the literal. A file that starts so
  // but was not accepted as a template above gets a message about its length instead of one about
  // images. The size test keeps memcmp inside the data.
  if (in.data.size() >= 4 && std::memcmp(in.data.data(), "FMR", 4) == 0)
    throw ToolError(path + ": a minutiae record whose length field does not match its " +
                    std::to_string(in.data.size()) + " bytes (cut short or damaged)");
  Image image;
  try {
    image = decodeImage(in.data, path);
  } catch (const ToolError& e) {
    // A damaged image keeps its own message; anything else is neither kind.
    if (std::string(e.what()).find("not a PNG") == std::string::npos) throw;
    throw ToolError(path + ": neither an image (PNG, PGM, BMP, TIFF) nor a minutiae template (ISO/IEC 19794-2, "
                           "ANSI 378)");
  }
  in.fromImage = true;
  in.picture = pictureOf(image, path, args);
  return in;
}

// Only the two lower-case words are accepted; anything else is a usage error, not a silent
// default.
TemplateKind parseFormat(const std::string& s) {
  if (s == "iso") return TemplateKind::Iso;
  if (s == "ansi") return TemplateKind::Ansi;
  throw UsageError("--format takes iso or ansi, not '" + s + "'");
}

// Meant for use after runMatch has made the templates: for an image, "format", "bytes" and
// "minutiae" then describe the template made from it, and the three keys added below describe the
// picture.
Json inputJson(const MatchInput& in) {
  Json j{{"path", in.path},
         {"from", in.fromImage ? "image" : "template"},
         {"format", kindName(in.kind)},
         {"bytes", in.data.size()},
         {"minutiae", minutiaeCount(in.data.data(), in.data.size(), in.kind)}};
  if (in.fromImage) {
    j["width"] = in.picture.image.width;
    j["height"] = in.picture.image.height;
    j["ppi"] = in.picture.ppi;
  }
  return j;
}

int runMatch(const Args& args) {
  // The threshold and format are parsed before either file is read, so a usage error comes first.
  const Threshold threshold = parseThreshold(args.text("threshold", "0.1%"));
  TemplateKind kind = parseFormat(args.text("format", "iso"));
  const bool json = args.has("json");
  MatchInput a = loadMatchInput(args.positional[0], args), b = loadMatchInput(args.positional[1], args);
  // Two templates must be of the same kind, as neither is converted. An image still has no kind at
  // this point and does not take part in the check.
  if (a.kind != TemplateKind::NotATemplate && b.kind != TemplateKind::NotATemplate && a.kind != b.kind)
    throw ToolError("cannot compare an " + std::string(kindName(a.kind)) + " template with an " + kindName(b.kind) +
                    " one");
  // A template decides the format for an image compared with it.
  if (a.kind != TemplateKind::NotATemplate) kind = a.kind;
  if (b.kind != TemplateKind::NotATemplate) kind = b.kind;
  for (MatchInput* in : {&a, &b}) {
    if (!in->fromImage) continue;
    printNote(in->picture);
    // Afterwards both inputs hold templates of `kind`, which compareTemplates is told to expect.
    in->data = templateOf(in->picture, kind);
    in->kind = kind;
  }
  const int score = compareTemplates(a.data, b.data, kind);
  // A score equal to the threshold is a match.
  const bool match = score >= threshold.score;
  if (json) {
    Json t{{"score", threshold.score}};
    t["false_match_rate"] = threshold.rate.empty() ? Json(nullptr) : Json(threshold.rate);
    printJson({{"a", inputJson(a)}, {"b", inputJson(b)}, {"score", score}, {"threshold", t}, {"match", match}});
  } else {
    for (const MatchInput* in : {&a, &b}) {
      std::string line = in->path + "  " + (in->fromImage ? "image, " : "") + kindName(kind) + " template of " +
                         templateDetail(in->data, kind);
      if (in->fromImage)
        line += " (" + std::to_string(in->picture.image.width) + " x " + std::to_string(in->picture.image.height) +
                " pixels at " + std::to_string(in->picture.ppi) + " ppi)";
      std::printf("%s\n", line.c_str());
    }
    const std::string rate = threshold.rate.empty() ? "" : ", false match rate " + threshold.rate;
    std::printf("score %d: %s (threshold %d%s)\n", score, match ? "match" : "no match", threshold.score,
                rate.c_str());
  }
  // The exit code carries the result, with or without --json.
  return match ? 0 : 1;
}

// ----- convert -----

int runConvert(const Args& args) {
  // Works in three steps: check the options, make every output in memory, then write. Nothing is
  // created in the output folder until the second step has succeeded.
  const std::string input = args.positional[0];
  const double bitrate = args.number("bitrate", 0.75, 0.1, 8);
  const int position = args.integer("finger-position", 0, 0, 10);
  const std::string dir = args.text("out", ".");
  // The stem drops only the folder and the last extension: "scans/a.b.png" gives "a.b".
  const std::string name = args.text("name", fs::path(input).stem().string());
  std::vector<std::string> outputs;
  std::stringstream list(args.text("to", "wsq,fir,iso,ansi,bmp"));
  // An empty item, as in "wsq,,iso", is refused by the test below, while a comma at the very end
  // adds no item. An empty list gives no item at all and is caught after the loop.
  for (std::string item; std::getline(list, item, ',');) {
    if (item != "wsq" && item != "fir" && item != "iso" && item != "ansi" && item != "bmp")
      throw UsageError("--to takes a list of wsq, fir, iso, ansi and bmp, not '" + item + "'");
    outputs.push_back(item);
  }
  if (outputs.empty()) throw UsageError("--to needs at least one of wsq, fir, iso, ansi and bmp");
  const Image original = readImage(input);
  // The picture may differ in size from the file, for example after --fit. `original` is kept so
  // that the report can give both sizes.
  const Picture picture = pictureOf(original, input, args);
  printNote(picture);
  const Image& image = picture.image;

  // Everything is made before anything is written, so a refusal leaves no partial set.
  std::vector<std::pair<std::string, Bytes>> made;
  // Outputs are made in the order of --to, and the loop that writes them keeps that order.
  for (const std::string& o : outputs) {
    if (o == "wsq") made.emplace_back(o, wsqOf(picture, static_cast<float>(bitrate)));
    if (o == "fir") made.emplace_back(o, fingerRecordOf(picture, position));
    if (o == "iso") made.emplace_back(o, templateOf(picture, TemplateKind::Iso));
    if (o == "ansi") made.emplace_back(o, templateOf(picture, TemplateKind::Ansi));
    if (o == "bmp") made.emplace_back(o, bitmapOf(picture));
  }
  // The folder, too, is made only now, so a refused image does not leave an empty one.
  makeFolder(dir);
  const std::string ppi = " at " + std::to_string(picture.ppi) + " ppi";
  if (original.width == image.width && original.height == image.height)
    std::printf("%s: %d x %d%s\n", input.c_str(), image.width, image.height, ppi.c_str());
  else
    std::printf("%s: %d x %d, fitted to %d x %d%s\n", input.c_str(), original.width, original.height, image.width,
                image.height, ppi.c_str());
  // The extension is appended as text, not replaced through fs::path, so a name with a dot keeps
  // all of it: "a.b" becomes "a.b.wsq" and not "a.wsq".
  const std::string base = (fs::path(dir) / name).string();
  for (const auto& [o, data] : made) {
    const std::string path = base + "." + o;
    if (o == "wsq") {
      char detail[64];
      // The rate shown is the one asked for, not one measured from the size. snprintf is bounded
      // by the buffer, so a longer text would be cut and not overrun it.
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
  // The output format is worked out before the input is read, so the choice does not depend on the
  // data.
  const ImageFormat format = formatForPath(output);
  const Bytes data = readFile(input);
  Image image;
  // Fills in the pixels, width and height but not the resolution, which is taken from the file's
  // bytes separately below.
  const int rc = qvd::wsq::wsq_decode(data.data(), data.size(), image.pixels, image.width, image.height);
  if (rc != qvd::wsq::WSQ_DEC_OK) {
    // The codes not listed share the last wording; the number printed with it still tells them
    // apart.
    const char* why = rc == qvd::wsq::WSQ_DEC_E_TRUNCATED     ? "the data ends early"
                      : rc == qvd::wsq::WSQ_DEC_E_UNSUPPORTED ? "it uses a WSQ feature this decoder lacks"
                      : rc == qvd::wsq::WSQ_DEC_E_MEMORY      ? "out of memory"
                                                              : "it is not a valid WSQ codestream";
    throw ToolError(input + ": cannot decode (" + std::to_string(rc) + "): " + why);
  }
  image.ppi = wsqPpi(data);
  // The image is encoded in full before writeFile is called, so a failed encoding does not touch
  // the output file.
  writeFile(output, encodeImage(image, format));
  std::printf("%s: %d x %d pixels from %zu bytes of WSQ\n", output.c_str(), image.width, image.height, data.size());
  return 0;
}

}  // namespace

// Exactly two arguments, which lets runMatch index both without a check. The scores in the help
// are built from the engine's constants, so they follow if those change.
Command matchCommand() {
  return {{"match", "A B", "compare two fingerprints (templates or images)",
           "Compares two fingerprints and prints the score; needs no sensor. A and B are ISO or ANSI\n"
           "templates, or images (PGM, PNG, BMP, TIFF) of any size, from which templates are made first.\n"
           "Exits with 0 when they match, 1 when they do not and 2 when they cannot be compared.",
           withPicture({
               {"format", "iso|ansi", "template kind made from images when neither is a template (default: iso)"},
               {"threshold", "N|FMR",
                "a score, or a false match rate per comparison: 1% (" + std::to_string(IENGINE_THRESHOLD_FMR_1) +
                    "), 0.1% (" + std::to_string(IENGINE_THRESHOLD_FMR_0_1) + ", the default) or 0.01% (" +
                    std::to_string(IENGINE_THRESHOLD_FMR_0_01) + ")"},
               jsonOption(),
           }),
           2, 2},
          runMatch, true};
}

// Takes one image per run. The default listed for --to has to stay in step with the list
// runConvert falls back on.
Command convertCommand() {
  return {{"convert", "IMAGE", "turn an image into WSQ, a finger image record, templates, a bitmap",
           "Reads an image (PGM, PNG, BMP or TIFF) of any size and writes what the SDK makes of it into\n"
           "the output folder: NAME.wsq, NAME.fir (ISO/IEC 19794-4), NAME.iso, NAME.ansi and NAME.bmp.\n"
           "Needs no sensor. The WSQ codestream, the image record and the bitmap keep the image's pixels\n"
           "and declare its resolution; templates are made from the image scaled to 500 ppi.",
           withPicture({
               {"out", "DIR", "output folder (default: the current one; created if missing)"},
               {"name", "NAME", "base name of the files (default: the image's name)"},
               {"to", "LIST", "what to write, from wsq,fir,iso,ansi,bmp (default: all)"},
               {"bitrate", "R", "WSQ bit rate in bits per pixel, 0.1 to 8 (default: 0.75); fingerprint images encode at up to about 5, higher rates fail on most"},
               {"finger-position", "N", "finger position in the image record, 0 unknown to 10 (default: 0)"},
           }),
           1, 1},
          runConvert};
}

// Exactly two arguments and no options: everything needed comes from the codestream and the
// extension of the output.
Command wsqDecodeCommand() {
  return {{"wsq-decode", "FILE.wsq OUT.png", "decode a WSQ codestream into an image",
           "Decodes a WSQ codestream and writes the image as PNG, PGM or BMP, chosen by OUT's extension.\n"
           "Needs no sensor.",
           {},
           2, 2},
          runWsqDecode};
}

}  // namespace qvdtool
