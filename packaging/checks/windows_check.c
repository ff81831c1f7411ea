/* Built from the unpacked Windows zip alone (its headers and import library)
 * and run under wine: the DLL loads, carries the headers' version and
 * answers Init with "no sensor" on a machine without one. */
#include <stdio.h>

#include <qvd300.h>

int main(void) {
  unsigned char serial[QVD300_SERIAL_SIZE] = {0};
  const int version = QVD300GetSDKVersion();
  const int rc = QVD300Init(serial);
  if (version != QVD300_VERSION || rc != QVD300_E_NO_DEVICE) {
    fprintf(stderr, "windows_check: version %d (headers %d), Init %d\n", version, QVD300_VERSION, rc);
    return 1;
  }
  printf("QVD300Dll %s: Init without a sensor gives %d\n", QVD300_VERSION_STRING, rc);
  return 0;
}
