// Opens a gallery once the parent closes its end of standard input, so that
// several processes open the same new file at the same moment. Exits 0 when
// the open succeeded, else the code's distance from -1500 (6: not a gallery).
#include <unistd.h>

#include "qvd300id.h"

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  char c;
  while (read(0, &c, 1) > 0) {
  }
  QVD300ID_Gallery* g = nullptr;
  const int rc = QVD300ID_Open(argv[1], 0, &g);
  int subjects = -1;
  if (rc == QVD300ID_OK && QVD300ID_Count(g, &subjects, nullptr) != QVD300ID_OK) return 101;
  QVD300ID_Close(g);
  return rc == QVD300ID_OK ? 0 : -rc - 1500;
}
