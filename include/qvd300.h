/*
 * QVD300 fingerprint sensor SDK: the exported C interface of QVD300Dll.
 *
 * One process-wide library state serves one sensor at a time. Images are 8-bit
 * grey, one byte per pixel, row-major, row 0 at the top, 0 black and 255 white,
 * always of the output size that QVD300GetWidth() x QVD300GetHeight() report
 * (316 x 354 for the common sensors). The library cannot check buffer sizes:
 * each function below states what the caller must provide. A null pointer
 * that a function would read or write gives QVD300_E_NULL_BUFFER before it
 * does any work (only its checks of the library's state, such as
 * QVD300_E_NOT_INITIALISED, come first).
 *
 * The size in force changes only when Init or ReadSerial finds a sensor of
 * another size; a call on another thread meanwhile sees the old size or the
 * new one, never one in between, and each call works with one size from its
 * start to its end.
 */
#ifndef QVD300_H
#define QVD300_H

#include "qvd300_version.h" /* QVD300_VERSION, QVD300_VERSION_STRING */

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(QVD300_BUILDING)
#    define QVD300_API __declspec(dllexport)
#  else
#    define QVD300_API __declspec(dllimport)
#  endif
#else
#  define QVD300_API __attribute__((visibility("default")))
#endif

/* Result codes. Results of the template engine and of the WSQ encoder are
 * handed on unchanged beside these. */
#define QVD300_OK                      0
#define QVD300_E_INVALID_PARAM     (-1101) /* rotation not 0/180; match rotation outside 0..180 */
#define QVD300_E_NOT_CAPTURING     (-1114) /* quality computed, but no scan is running */
#define QVD300_E_NO_MEMORY         (-1120) /* a buffer or the USB device object could not be made */
#define QVD300_E_NULL_BUFFER       (-1121) /* a pointer the function would read or write is null */
#define QVD300_E_INTERNAL          (-1122) /* unexpected failure; or the frame builder took over 1000 ms */
#define QVD300_E_NOT_SUPPORTED     (-1134) /* live-finger detection is not available */
#define QVD300_E_BAD_TEMPLATE      (-1135) /* the template made is shorter than 90 bytes */
#define QVD300_E_TIMEOUT           (-1140) /* the auto-capture time limit ran out */
#define QVD300_E_UNSUPPORTED_DEVICE (-1142) /* a listed USB device carries ids the library does not accept */
#define QVD300_E_NO_DEVICE         (-1307) /* no accepted sensor, sensor lost, or unknown firmware;
                                            * also the device list changing while Init or ReadSerial
                                            * looks at it (a sensor plugged in just then) */
#define QVD300_E_NOT_INITIALISED   (-1309) /* QVD300Init has not succeeded */
#define QVD300_E_BAD_CONFIG        (-1314) /* the sensor's configuration record is invalid */
#define QVD300_E_BUSY              (-1321) /* a capture is starting, running or stopping */

/* Fixed buffer sizes. */
#define QVD300_SERIAL_SIZE      10   /* serial number: digits and spaces, no terminator */
#define QVD300_INFO_SIZE         7   /* make and model texts, with terminator */
#define QVD300_TEMPLATE_SIZE  1566   /* ISO or ANSI template buffer */
#define QVD300_BMP_HEADER_SIZE 1078  /* bitmap = this + width x height */
#define QVD300_FIR_HEADER_SIZE   46  /* finger image record = this + width x height */

/* Preview callback of QVD300AutoCapture: receives each frame (output size). */
typedef void (*QVD300PreviewCallback)(unsigned char *image);

/* Finds the sensor, reads its configuration record, opens it, allocates the
 * image buffers and starts the template engine. serialNo: at least 10 bytes;
 * receives the serial number as soon as a record was read, even if Init fails
 * later. */
QVD300_API int QVD300Init(unsigned char *serialNo);
/* Stops a running scan, closes the sensor, releases engine and buffers. When
 * it returns, no thread of the library runs any more (so the library may be
 * unloaded): a scan whose reads stall is stopped within 1000 ms as for
 * StopXcan, then closing the sensor cancels the reads still in flight and the
 * thread is joined. The longest wait is about 1 s plus, on the USB backend,
 * a vendor request the thread may have in flight (its time-out is 10 s) and
 * an image build still running. On Linux, unloading the library without
 * Uninit ends and joins such threads the same way; on Windows call Uninit
 * before FreeLibrary, since no thread can be waited for while a DLL unloads. */
QVD300_API int QVD300Uninit(void);
/* The library version number, QVD300_VERSION of the library's own headers
 * (9022 for 9.0.22); works in every state. */
QVD300_API int QVD300GetSDKVersion(void);
/* make, model: at least 7 bytes each. "TORVEL"/"QVD300", or "NONE" with
 * QVD300_E_NO_DEVICE when no sensor is present. Needs no Init. */
QVD300_API int QVD300GetInfo(char *make, char *model);
/* Width and height of every image handed out or passed in, or a negative code. */
QVD300_API int QVD300GetWidth(void);
QVD300_API int QVD300GetHeight(void);
/* serialNo: at least 10 bytes. A full discovery: also rereads the variant. */
QVD300_API int QVD300ReadSerial(unsigned char *serialNo);
/* angle 0 or 180 applies to every image built afterwards; else -1101. */
QVD300_API int QVD300RotateImage(int angle);
/* Live-finger detection is not available: always -1134. */
QVD300_API int QVD300IsLive(void);
/* 0 when an accepted sensor is attached (three probes), else -1307. */
QVD300_API int QVD300DeviceConnected(void);
/* Starts streaming frames from the sensor (takes at least 600 ms). */
QVD300_API int QVD300StartXcan(void);
/* Stops streaming; waits up to about 1000 ms for the acquisition to end. */
QVD300_API int QVD300StopXcan(void);
/* image: output size. Builds one image from the last raw frame; waits at most
 * 1000 ms for the build (-1122 when it takes longer; image then untouched). */
QVD300_API int QVD300GetFrame(unsigned char *image);
/* image: output size, read only. quality >= 0, mean 0..255, nfiq 1 (best)..5. */
QVD300_API int QVD300GetQuality(const unsigned char *image, int *quality, int *mean, int *nfiq);
/* Captures until a frame's quality exceeds minQuality or timeout ms pass.
 * image: output size; bmp: output size + 1078; isoTemplate, ansiTemplate:
 * 1566 bytes each. quality receives -1140 when the time ran out. callback may
 * be null. */
QVD300_API int QVD300AutoCapture(QVD300PreviewCallback callback, unsigned int timeout, int minQuality,
                                 unsigned char *image, unsigned char *bmp,
                                 unsigned char *isoTemplate, int *isoSize,
                                 unsigned char *ansiTemplate, int *ansiSize,
                                 int *quality, int *nfiq);
/* image: output size; template: 1566 bytes. -1135 (template still written)
 * when the template is shorter than 90 bytes. */
QVD300_API int QVD300ExtractISOTemplate(const unsigned char *image, unsigned char *isoTemplate, int *templateSize);
QVD300_API int QVD300ExtractANSITemplate(const unsigned char *image, unsigned char *ansiTemplate, int *templateSize);
/* probeTemplate, galleryTemplate: whole templates, as long as their length
 * fields say (at most 1566 bytes each). maxRotation must lie in 0..180 (the
 * comparison always covers the full circle). */
QVD300_API int QVD300MatchISO(const unsigned char *probeTemplate, const unsigned char *galleryTemplate,
                              int maxRotation, int *score);
QVD300_API int QVD300MatchANSI(const unsigned char *probeTemplate, const unsigned char *galleryTemplate,
                               int maxRotation, int *score);
/* image: height x width bytes; bmp: height x width + 1078 bytes. Note the
 * order: height before width. */
QVD300_API int QVD300ConvertRawToBmp(const unsigned char *image, unsigned char *bmp, int height, int width);
/* image: output size; record: output size + 46 bytes. ISO/IEC 19794-4:2005 finger image record;
 * fingerPosition 0 (unknown) to 10, only its low 8 bits count. */
QVD300_API int QVD300ExtractISOImage(const unsigned char *image, unsigned char *record, int *recordLength,
                                     int fingerPosition);
/* image: output size. WSQ codestream at bitrate bits per pixel, 0.01 to 8
 * (typical: 0.75); other rates are refused with -96 (the encoder's bit-rate
 * code), since the encoder would turn them into a flat grey image. Rates in
 * range can still fail for an image (-97, -32, -33: lower the rate). On
 * success *wsqData receives a buffer the caller releases with free(). */
QVD300_API int QVD300ExtractWSQImage(const unsigned char *image, unsigned char **wsqData, int *wsqLength,
                                     float bitrate);

#ifdef __cplusplus
}
#endif
#endif /* QVD300_H */
