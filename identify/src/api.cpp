// The exported C functions: argument checks and code translation only.
#include "qvd300id.h"

#include "iengine_ansi_iso.h"

extern "C" {

QVD300ID_API int QVD300ID_Open(const char*, int, QVD300ID_Gallery** gallery) {
  if (gallery != nullptr) *gallery = nullptr;
  return QVD300ID_E_INTERNAL;
}
QVD300ID_API int QVD300ID_Close(QVD300ID_Gallery*) { return QVD300ID_OK; }
QVD300ID_API int QVD300ID_SetThreads(QVD300ID_Gallery*, int) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_SetMaxRotation(QVD300ID_Gallery*, int) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_SetSizeLimit(QVD300ID_Gallery*, long long) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_Enrol(QVD300ID_Gallery*, const char*, int, const unsigned char*, int) {
  return QVD300ID_E_INTERNAL;
}
QVD300ID_API int QVD300ID_RemoveSubject(QVD300ID_Gallery*, const char*) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_RemoveFinger(QVD300ID_Gallery*, const char*, int) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_Count(const QVD300ID_Gallery*, int*, int*) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_GetStats(const QVD300ID_Gallery*, QVD300ID_Stats*) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_List(const QVD300ID_Gallery*, QVD300ID_Finger*, int, int*) { return QVD300ID_E_INTERNAL; }
QVD300ID_API int QVD300ID_Identify(const QVD300ID_Gallery*, const unsigned char*, int, int, QVD300ID_Candidate*, int,
                                   int*) {
  return QVD300ID_E_INTERNAL;
}
QVD300ID_API int QVD300ID_Verify(const QVD300ID_Gallery*, const char*, const unsigned char*, int, int*, int*) {
  return QVD300ID_E_INTERNAL;
}
QVD300ID_API int QVD300ID_ThresholdScore(int threshold, int* score) {
  if (score == nullptr) return QVD300ID_E_ARGUMENT;
  switch (threshold) {
    case QVD300ID_FMR_1: *score = IENGINE_THRESHOLD_FMR_1; return QVD300ID_OK;
    case QVD300ID_FMR_0_1: *score = IENGINE_THRESHOLD_FMR_0_1; return QVD300ID_OK;
    case QVD300ID_FMR_0_01: *score = IENGINE_THRESHOLD_FMR_0_01; return QVD300ID_OK;
    default: break;
  }
  if (threshold < 0) return QVD300ID_E_ARGUMENT;
  *score = threshold;
  return QVD300ID_OK;
}
QVD300ID_API const char* QVD300ID_ErrorText(int) { return "not implemented yet"; }

}  // extern "C"
