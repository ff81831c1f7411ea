// What enrol, identify and gallery print: tables of fingers and candidates,
// and one-line summaries of a gallery.
#pragma once

#include <string>
#include <vector>

#include "qvd300id.h"

namespace qvdtool {

// The id with control characters shown as '?', so a table stays a table.
std::string printableId(const std::string& id);

// "the gallery holds 2 subjects, 3 fingers, 5 templates"
std::string gallerySummary(const QVD300ID_Stats& stats);

// Aligned tables with a heading line; empty when there is no row.
std::string candidateTable(const std::vector<QVD300ID_Candidate>& candidates);
std::string fingerTable(const std::vector<QVD300ID_Finger>& fingers);

// Counts, memory and file; fileBytes -1 when unknown.
std::string statsText(const QVD300ID_Stats& stats, long long fileBytes);

}  // namespace qvdtool
