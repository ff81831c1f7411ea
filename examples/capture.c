/* Captures one finger and writes every record the SDK makes into a folder.
 * Uses the exported C interface only. Usage: capture [output-folder] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qvd300.h"

/* Runs one capture session from opening the sensor to closing it, then stores the results as
   separate files in one folder. The capture fills buffers the program allocated from the sensor's
   image size; two further records are then derived from the raw image. Files are written only when
   the capture and both conversions succeed. Cleanup runs on either outcome once the sensor is
   open. */
static int save(const char *dir, const char *name, const void *data, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(data, 1, size, f) != size) {
    fprintf(stderr, "cannot write %s\n", path);
    if (f) fclose(f);
    return 0;
  }
  fclose(f);
  printf("  %s (%zu bytes)\n", path, size);
  return 1;
}

/* Standard error is unbuffered, so each dot shows at once. */
static void preview(unsigned char *image) { (void)image; fputc('.', stderr); }

int main(int argc, char **argv) {
  const char *dir = argc > 1 ? argv[1] : ".";
  /* The extra zeroed byte ends the string for printf even when all QVD300_SERIAL_SIZE bytes are
     filled. */
  unsigned char serial[QVD300_SERIAL_SIZE + 1] = {0};
  int rc = QVD300Init(serial);
  if (rc != QVD300_OK) {
    fprintf(stderr, "QVD300Init failed: %d\n", rc);
    return 1;
  }
  const int w = QVD300GetWidth(), h = QVD300GetHeight();
  char make[QVD300_INFO_SIZE], model[QVD300_INFO_SIZE];
  QVD300GetInfo(make, model);
  printf("sensor %s %s, serial %s, images %d x %d\n", make, model, (char *)serial, w, h);

  const size_t n = (size_t)w * (size_t)h;
  unsigned char *image = malloc(n), *bmp = malloc(n + QVD300_BMP_HEADER_SIZE);
  unsigned char *record = malloc(n + QVD300_FIR_HEADER_SIZE);
  unsigned char iso[QVD300_TEMPLATE_SIZE], ansi[QVD300_TEMPLATE_SIZE];
  int isoSize = 0, ansiSize = 0, quality = 0, nfiq = 0, recordLength = 0, wsqLength = 0;
  unsigned char *wsq = NULL;
  rc = QVD300AutoCapture(preview, 15000, 40, image, bmp, iso, &isoSize, ansi, &ansiSize, &quality, &nfiq);
  fputc('\n', stderr);
  printf("auto-capture: result %d, quality %d, class %d\n", rc, quality, nfiq);
  /* The chain stops at the first failure, so no conversion reads the image of a failed capture. */
  if (rc == QVD300_OK && QVD300ExtractISOImage(image, record, &recordLength, 0) == QVD300_OK &&
      QVD300ExtractWSQImage(image, &wsq, &wsqLength, 0.75f) == QVD300_OK) {
    char header[64];
    /* snprintf returns the length without the terminating zero, so the pixels follow the last
       newline directly: a 316 x 354 image gets a 15-byte header. */
    int len = snprintf(header, sizeof header, "P5\n%d %d\n255\n", w, h);
    unsigned char *pgm = malloc((size_t)len + n);
    memcpy(pgm, header, (size_t)len);
    memcpy(pgm + len, image, n);
    save(dir, "finger.pgm", pgm, (size_t)len + n);
    save(dir, "finger.bmp", bmp, n + QVD300_BMP_HEADER_SIZE);
    save(dir, "finger.iso", iso, (size_t)isoSize);
    save(dir, "finger.ansi", ansi, (size_t)ansiSize);
    save(dir, "finger.fir", record, (size_t)recordLength);
    save(dir, "finger.wsq", wsq, (size_t)wsqLength);
    free(pgm);
    free(wsq);
  }
  QVD300Uninit();
  free(image);
  free(bmp);
  free(record);
  return rc == QVD300_OK ? 0 : 1;
}
