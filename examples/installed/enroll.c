/* Enrols a finger: captures it, keeps its ISO template in a file and checks
 * that a second capture matches it. Uses the SDK as installed. With no sensor,
 * run it on the simulated one:
 *   LD_LIBRARY_PATH=<prefix>/lib/qvd300/sim ./enroll finger.iso
 */
#include <stdio.h>
#include <stdlib.h>

#include <iengine_ansi_iso.h>
#include <qvd300.h>

/* Takes two captures in one sensor session, scores the second against the first and stores the
   first as the enrolled template. The image buffers live only for one capture; just the ISO
   template, its size and the quality reach the caller. The sensor is closed on every path after a
   successful start. */
static int capture(unsigned char *iso, int *isoSize, int *quality) {
  const size_t n = (size_t)QVD300GetWidth() * (size_t)QVD300GetHeight();
  unsigned char *image = malloc(n), *bmp = malloc(n + QVD300_BMP_HEADER_SIZE);
  unsigned char ansi[QVD300_TEMPLATE_SIZE];
  int ansiSize = 0, nfiq = 0;
  int rc = QVD300AutoCapture(NULL, 10000, 50, image, bmp, iso, isoSize, ansi, &ansiSize, quality, &nfiq);
  free(image);
  free(bmp);
  return rc;
}

int main(int argc, char **argv) {
  const char *path = argc > 1 ? argv[1] : "finger.iso";
  unsigned char serial[QVD300_SERIAL_SIZE + 1] = {0};
  int rc = QVD300Init(serial);
  if (rc != QVD300_OK) {
    fprintf(stderr, "enroll: QVD300Init returned %d (%s)\n", rc,
            rc == QVD300_E_NO_DEVICE ? "no sensor found" : "see qvd300.h");
    return 1;
  }
  unsigned char enrolled[QVD300_TEMPLATE_SIZE], probe[QVD300_TEMPLATE_SIZE];
  int enrolledSize = 0, probeSize = 0, quality = 0, minutiae = 0, score = 0;
  /* Each step runs only if the one before succeeded, and rc keeps the code of the step that
     failed. The second capture overwrites quality but not the enrolled template. */
  if ((rc = capture(enrolled, &enrolledSize, &quality)) != QVD300_OK ||
      (rc = ISO_GetTemplateParameter(enrolled, IENGINE_PARAM_MINUTIAE, &minutiae)) != IENGINE_OK ||
      (rc = capture(probe, &probeSize, &quality)) != QVD300_OK ||
      (rc = QVD300MatchISO(enrolled, probe, 180, &score)) != QVD300_OK) {
    fprintf(stderr, "enroll: failed with %d\n", rc);
    QVD300Uninit();
    return 1;
  }
  /* The file is written whatever the score, so a second capture that does not match still leaves a
     template behind. */
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(enrolled, 1, (size_t)enrolledSize, f) != (size_t)enrolledSize) {
    fprintf(stderr, "enroll: cannot write %s\n", path);
    if (f) fclose(f);
    QVD300Uninit();
    return 1;
  }
  fclose(f);
  printf("sensor %s: enrolled %d minutiae into %s (%d bytes); second capture scores %d, %s\n", (char *)serial,
         minutiae, path, enrolledSize, score, score >= IENGINE_THRESHOLD_FMR_0_1 ? "a match" : "no match");
  QVD300Uninit();
  /* Exit status 2 means no match, which keeps it apart from 1 for an error. */
  return score >= IENGINE_THRESHOLD_FMR_0_1 ? 0 : 2;
}
