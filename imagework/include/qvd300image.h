/* qvd300image: fingerprint image work that needs no sensor and no QVD300Init:
 * WSQ compression and decompression of 8-bit grey images of any size the
 * encoder takes, and resolution changes. Every function is safe to call from
 * several threads at once; none touches the sensor library's state.
 *
 * Images are one byte per pixel, rows top to bottom, 0 black and 255 white.
 * Buffers the library hands out are released with QVD300IMG_Free. */
#ifndef QVD300IMAGE_H
#define QVD300IMAGE_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  ifdef QVD300IMG_BUILDING
#    define QVD300IMG_API __declspec(dllexport)
#  else
#    define QVD300IMG_API __declspec(dllimport)
#  endif
#else
#  define QVD300IMG_API __attribute__((visibility("default")))
#endif

/* Result codes. The WSQ encoder's own codes (small negative numbers, as
 * QVD300ExtractWSQImage returns them: -97, -32 and -33 mean the bit rate is
 * too high for the image) are handed on unchanged beside these. */
#define QVD300IMG_OK                    0
#define QVD300IMG_E_IMAGE_SIZE        (-95)   /* WSQ: a side outside 81..32767; resampling: a side
                                               * outside 1..32767 or over 16384 x 16384 pixels */
#define QVD300IMG_E_BITRATE           (-96)   /* bit rate outside 0.01..8 or not a number */
#define QVD300IMG_E_INVALID_PARAM   (-1101)   /* a resolution outside 250..2000 pixels per inch */
#define QVD300IMG_E_NO_MEMORY       (-1120)
#define QVD300IMG_E_NULL_BUFFER     (-1121)   /* a pointer the function reads or writes is null */
#define QVD300IMG_E_INTERNAL        (-1122)
/* Refusals of the WSQ decoder: the data are not a codestream it reads. */
#define QVD300IMG_E_WSQ_TRUNCATED   (-1601)   /* the data end inside a segment or block */
#define QVD300IMG_E_WSQ_MARKER      (-1602)   /* an unexpected or unknown marker: not WSQ */
#define QVD300IMG_E_WSQ_SEGMENT     (-1603)   /* a segment's fields are inconsistent */
#define QVD300IMG_E_WSQ_UNSUPPORTED (-1604)   /* a valid feature this decoder does not handle */
#define QVD300IMG_E_WSQ_HUFFMAN     (-1605)   /* undecodable entropy-coded data */
#define QVD300IMG_E_WSQ_SIZE        (-1606)   /* an image size of zero or too large, or one that
                                               * the coded data do not fill (data cut short) */

/* Limits of the arguments. */
#define QVD300IMG_MIN_WSQ_SIDE     81
#define QVD300IMG_MAX_WSQ_SIDE  32767
#define QVD300IMG_MIN_BITRATE    0.01f
#define QVD300IMG_MAX_BITRATE    8.0f
#define QVD300IMG_MIN_PPI         250
#define QVD300IMG_MAX_PPI        2000

/* WSQ codestream of a width x height image at bitrate bits per pixel (0.75 is
 * usual), with ppi recorded in its NIST comment. At 500 ppi and the sensor's
 * output size the bytes are those of QVD300ExtractWSQImage. On success
 * *wsqData receives a buffer of *wsqLength bytes; on failure neither is
 * written. */
QVD300IMG_API int QVD300IMG_EncodeWSQ(const unsigned char *image, int width, int height, int ppi, float bitrate,
                                      unsigned char **wsqData, int *wsqLength);

/* The image of a WSQ codestream of length bytes. On success *image receives
 * a buffer of *width x *height bytes and *ppi the resolution its NIST comment
 * records (-1 when it records none); on failure nothing is written. */
QVD300IMG_API int QVD300IMG_DecodeWSQ(const unsigned char *wsqData, int length, unsigned char **image, int *width,
                                      int *height, int *ppi);

/* The width x height image at fromPpi brought to toPpi (both 250..2000):
 * each side becomes side x toPpi / fromPpi, rounded, by a triangle filter as
 * wide as the larger pixel; a copy when both are equal. This is how the
 * command-line tool and the bindings bring images to the engine's 500 ppi.
 * On success *out receives a buffer of *outWidth x *outHeight bytes. */
QVD300IMG_API int QVD300IMG_Resample(const unsigned char *image, int width, int height, int fromPpi, int toPpi,
                                     unsigned char **out, int *outWidth, int *outHeight);

/* Releases a buffer this library handed out; NULL is harmless. */
QVD300IMG_API void QVD300IMG_Free(void *buffer);

#ifdef __cplusplus
}
#endif
#endif /* QVD300IMAGE_H */
