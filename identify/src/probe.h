// Checks on what callers hand in: templates (told apart by their header) and
// subject ids.
#pragma once
#include <string_view>

#include "types.h"

namespace qvdid {

// Parses an ISO/IEC 19794-2 or ANSI 378 record of `size` bytes (at least its
// declared length). A QVD300ID_* code; `ansi` tells which format it was and
// `length` the record's declared length.
int parseTemplate(const unsigned char* data, int size, iengine::FingerRecord& rec, bool& ansi, int& length);
// 1..255 bytes of well-formed UTF-8 (no overlong forms, no surrogates, no
// NUL). QVD300ID_OK or QVD300ID_E_BAD_ID.
int checkSubjectId(std::string_view id);

}  // namespace qvdid
