#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wsq_internal.h"

namespace qvd::wsq {

// One "name value" line per entry; the text ends without a line feed.
int fet2string(char **ostr, const NameValueList *fet) {
  size_t size = 0;
  for (int i = 0; i < fet->num; ++i) {
    size += std::strlen(fet->names[i]);
    if (fet->values[i] != nullptr) size += std::strlen(fet->values[i]);
    size += 2;
  }
  size += 1;
  auto *str = static_cast<char *>(std::malloc(size));
  if (str == nullptr) {
    std::fprintf(stderr, "ERROR : fet2string : malloc : str\n");
    return -2;
  }
  size_t pos = 0;
  for (int i = 0; i < fet->num; ++i) {
    const size_t nl = std::strlen(fet->names[i]);
    std::memcpy(str + pos, fet->names[i], nl);
    pos += nl;
    str[pos++] = ' ';
    if (fet->values[i] != nullptr) {
      const size_t vl = std::strlen(fet->values[i]);
      std::memcpy(str + pos, fet->values[i], vl);
      pos += vl;
    }
    str[pos++] = '\n';
  }
  if (pos > 0) --pos;   // drop the last line feed
  str[pos] = '\0';
  *ostr = str;
  return 0;
}

}  // namespace qvd::wsq
