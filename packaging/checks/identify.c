/* Built with `pkg-config --cflags --libs qvd300 qvd300id` against an installed
 * SDK: checks that the headers and the library agree on the version, then
 * captures a finger (on the simulated sensor when its build comes first on
 * LD_LIBRARY_PATH), enrols it in a gallery in memory and finds it again. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <qvd300.h>
#include <qvd300id.h>

static int capture(unsigned char *iso, int *isoSize) {
  const size_t n = (size_t)QVD300GetWidth() * (size_t)QVD300GetHeight();
  unsigned char *image = malloc(n), *bmp = malloc(n + QVD300_BMP_HEADER_SIZE);
  unsigned char ansi[QVD300_TEMPLATE_SIZE];
  int ansiSize = 0, quality = 0, nfiq = 0;
  int rc = image && bmp ? QVD300AutoCapture(NULL, 10000, 40, image, bmp, iso, isoSize, ansi, &ansiSize, &quality, &nfiq)
                        : QVD300_E_NO_MEMORY;
  free(image);
  free(bmp);
  return rc;
}

int main(void) {
  if (QVD300GetSDKVersion() != QVD300_VERSION) {
    fprintf(stderr, "identify: library %d, headers %d (%s)\n", QVD300GetSDKVersion(), QVD300_VERSION,
            QVD300_VERSION_STRING);
    return 1;
  }
  unsigned char serial[QVD300_SERIAL_SIZE + 1] = {0};
  unsigned char iso[QVD300_TEMPLATE_SIZE];
  int isoSize = 0, rc;
  if ((rc = QVD300Init(serial)) != QVD300_OK || (rc = capture(iso, &isoSize)) != QVD300_OK) {
    fprintf(stderr, "identify: capture failed with %d\n", rc);
    return 1;
  }
  QVD300Uninit();
  QVD300ID_Gallery *g = NULL;
  QVD300ID_Candidate best[3];
  int found = 0;
  if ((rc = QVD300ID_Open(":memory:", 0, &g)) != QVD300ID_OK || (rc = QVD300ID_Enrol(g, "alice", 2, iso, isoSize)) != QVD300ID_OK ||
      (rc = QVD300ID_Identify(g, iso, isoSize, QVD300ID_FMR_0_1, best, 3, &found)) != QVD300ID_OK) {
    fprintf(stderr, "identify: gallery failed with %d\n", rc);
    return 1;
  }
  QVD300ID_Close(g);
  if (found != 1 || strcmp(best[0].subject, "alice") != 0) {
    fprintf(stderr, "identify: %d candidates, the enrolled finger not first\n", found);
    return 1;
  }
  printf("SDK %s: enrolled and identified alice (score %d)\n", QVD300_VERSION_STRING, best[0].score);
  return 0;
}
