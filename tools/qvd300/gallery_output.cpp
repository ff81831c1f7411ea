/*
 * Turns the identification library's structures into text and returns it as strings, leaving the
 * printing to the caller. Both tables are built as rows of cells with the headings first and go
 * through table(), which measures the columns and pads them. Subject ids pass through printableId
 * on the way, so a line break in an id cannot split a row.
 */
#include "gallery_output.h"

#include <algorithm>
#include <cstdio>

namespace qvdtool {

namespace {

// Characters on screen: UTF-8 continuation bytes take no column.
std::size_t columns(const std::string& s) {
  // The top two bits of a continuation byte are 10. "é" is 0xC3 0xA9, and 0xA9 & 0xC0 is 0x80, so
  // its two bytes count as one column.
  return static_cast<std::size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string padRight(const std::string& s, std::size_t width) {
  const std::size_t n = columns(s);
  // The comparison comes first because width - n is unsigned and would wrap round for a text wider
  // than its column.
  return n >= width ? s : s + std::string(width - n, ' ');
}

// Counts bytes, not columns, which is the same for the digits and plain headings it is given.
std::string padLeft(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Only 1 takes the singular: "1 finger", but "0 fingers" and "2 fingers".
std::string plural(long long n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Rows of cells, the first one the headings: the text column (the subject
// id) is left-aligned, the numbers right-aligned under their headings.
std::string table(const std::vector<std::vector<std::string>>& rows, std::size_t textColumn) {
  if (rows.size() < 2) return "";
  // Sized by the headings, so no row may have more cells than the first one.
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], columns(r[i]));
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i > 0) line += "  ";
      line += i == textColumn ? padRight(r[i], width[i]) : padLeft(r[i], width[i]);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
  return out;
}

}  // namespace

std::string printableId(const std::string& id) {
  std::string out = id;
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative, thus
  // below 0x20, and turn into '?'.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string gallerySummary(const QVD300ID_Stats& s) {
  return "the gallery holds " + plural(s.subjects, "subject") + ", " + plural(s.fingers, "finger") + ", " +
         plural(s.templates, "template");
}

std::string candidateTable(const std::vector<QVD300ID_Candidate>& candidates) {
  std::vector<std::vector<std::string>> rows{{"rank", "subject", "finger", "score"}};
  // The rank is just the position in the vector, so candidates must arrive in the order they are
  // to be shown, best first.
  int rank = 0;
  for (const QVD300ID_Candidate& c : candidates)
    rows.push_back({std::to_string(++rank), printableId(c.subject), std::to_string(c.finger), std::to_string(c.score)});
  return table(rows, 1);
}

std::string fingerTable(const std::vector<QVD300ID_Finger>& fingers) {
  std::vector<std::vector<std::string>> rows{{"subject", "finger", "templates"}};
  for (const QVD300ID_Finger& f : fingers)
    rows.push_back({printableId(f.subject), std::to_string(f.finger), std::to_string(f.templates)});
  return table(rows, 0);
}

// The one buffer is reused for each part, so every part is appended to out before the next is
// written.
std::string statsText(const QVD300ID_Stats& s, long long fileBytes) {
  char line[160];
  std::string out;
  std::snprintf(line, sizeof line, "subjects        %d\nfingers         %d\ntemplates       %d\n", s.subjects,
                s.fingers, s.templates);
  out += line;
  // Without templates there is nothing to divide by. Otherwise the share is rounded down: 1000
  // bytes for 3 templates shows 333 per template.
  if (s.templates > 0)
    std::snprintf(line, sizeof line, "memory          %lld bytes when open, %lld per template\n", s.memoryBytes,
                  s.memoryBytes / s.templates);
  else
    std::snprintf(line, sizeof line, "memory          %lld bytes when open\n", s.memoryBytes);
  out += line;
  // A size of 0 is a known size and is printed; only a negative one leaves the bytes out.
  if (fileBytes >= 0)
    std::snprintf(line, sizeof line, "file            %lld bytes, schema version %d\n", fileBytes, s.schemaVersion);
  else
    std::snprintf(line, sizeof line, "file            schema version %d\n", s.schemaVersion);
  out += line;
  std::snprintf(line, sizeof line, "search threads  %d\n", s.threads);
  return out + line;
}

}  // namespace qvdtool
