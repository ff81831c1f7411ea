/*
 * Template engine: minutiae templates (ISO/IEC 19794-2:2005 and ANSI INCITS
 * 378-2004), their comparison, an image quality score and bitmap wrapping.
 * Images are 8-bit grey, row-major, width x height bytes; width comes first.
 * Every function returns 0 on success and a non-zero IENGINE_E_* code otherwise.
 */
#ifndef IENGINE_ANSI_ISO_H
#define IENGINE_ANSI_ISO_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(IENGINE_BUILDING)
#    define IENGINE_API __declspec(dllexport)
#  else
#    define IENGINE_API __declspec(dllimport)
#  endif
#else
#  define IENGINE_API __attribute__((visibility("default")))
#endif

#define IENGINE_OK                 0
#define IENGINE_E_NOT_IMPLEMENTED  1200 /* the operation is not available in this build */
#define IENGINE_E_BAD_ARGUMENT     1201 /* null pointer or a size out of range */
#define IENGINE_E_BAD_TEMPLATE     1202 /* a template that does not parse */
#define IENGINE_E_NO_MEMORY        1203
#define IENGINE_E_BAD_PARAMETER    1204 /* unknown template parameter number */

/* Images taken by the template and quality functions: 16 to 16383 pixels a
 * side and at most this many pixels (2048 x 2048; the working memory is about
 * 8 bytes a pixel at the ridge spacing extraction works at, so up to 14 bytes
 * a pixel of a picture of fine ridges, which it takes up to 1.3 times larger
 * each way). Larger images are refused with IENGINE_E_BAD_ARGUMENT
 * before any memory is allocated. */
#define IENGINE_MAX_IMAGE_PIXELS (2048 * 2048)

/* Size of the template buffers the callers provide; templates never exceed it. */
#define IENGINE_MAX_TEMPLATE_SIZE 1566
/* Template parameter numbers for *_GetTemplateParameter. */
#define IENGINE_PARAM_LENGTH   2 /* record length in bytes, from the header */
#define IENGINE_PARAM_MINUTIAE 3 /* number of minutiae (all views) */
#define IENGINE_PARAM_QUALITY  4 /* finger quality of the first view, 0..100 */

IENGINE_API int IEngine_Init(void);
/* Harmless when IEngine_Init was never called or failed. */
IENGINE_API int IEngine_Terminate(void);

/* Writes one template of at most 1566 bytes: ISO/IEC 19794-2:2005 (30 + 6n
 * bytes) or ANSI INCITS 378-2004 (32 + 6n bytes), one finger view, at most 255
 * minutiae (the most reliable ones), 197 pixels/cm, coordinates from the
 * top-left pixel. An image without a finger gives a valid record with no
 * minutiae. ANSI records carry the CBEFF product identifier below. */
#define IENGINE_CBEFF_OWNER 0x5156 /* "QV" */
#define IENGINE_CBEFF_TYPE  0x0300
IENGINE_API int ISO_CreateTemplate(int width, int height, const unsigned char *image, unsigned char *tmpl);
IENGINE_API int ANSI_CreateTemplate(int width, int height, const unsigned char *image, unsigned char *tmpl);
/* parameter 2: the record length in bytes. */
IENGINE_API int ISO_GetTemplateParameter(const unsigned char *tmpl, int parameter, int *value);
IENGINE_API int ANSI_GetTemplateParameter(const unsigned char *tmpl, int parameter, int *value);
/* Similarity score, 0 = no evidence, higher = more similar; rotation-invariant
 * up to maxRotation degrees (0..180, 180 = any rotation). Both templates must
 * parse and hold at least one minutia, else IENGINE_E_BAD_TEMPLATE.
 * The score divides the evidence by what could pair in the common area (the
 * minutiae that lie where both prints have minutiae) plus a base that chance
 * finds in any overlap, so that pairs of different fingers score alike
 * whatever the number of minutiae and the overlap. Thresholds measured with
 * bench/engine's evaluation over seven FVC sets (four sensors, three
 * synthetic generators; 20160 impostor pairs, all pairs of impressions of
 * different fingers). Each set measured at the thresholds found on the other
 * six, pooled, with the exact 95% interval (per set: the four sensors' sets
 * first, then the synthetic ones):
 *   FMR 1%:    1.066% (215 of 20160, 0.929..1.218%), per set 0.38..0.73%, 0.87..3.09%
 *   FMR 0.1%:  0.144% (29 of 20160, 0.096..0.207%), per set 0.00..0.04%, 0.10..0.76%
 *   FMR 0.01%: 0.010% (2 of 20160, 0.001..0.036%), per set 0.00%, 0.00..0.04% */
#define IENGINE_THRESHOLD_FMR_1     322 /* false match rate 1% */
#define IENGINE_THRESHOLD_FMR_0_1   382 /* 0.1% */
#define IENGINE_THRESHOLD_FMR_0_01  447 /* 0.01% */
IENGINE_API int ISO_VerifyMatch(const unsigned char *probe, const unsigned char *gallery, int maxRotation, int *score);
IENGINE_API int ANSI_VerifyMatch(const unsigned char *probe, const unsigned char *gallery, int maxRotation, int *score);
/* Quality score 0..100, higher is better. */
IENGINE_API int IEngine_GetImageQuality(int width, int height, const unsigned char *image, int *quality);
/* 8-bit grey Windows bitmap: 1078 bytes of headers and palette, then the rows
 * bottom-up. length receives the bytes written. */
IENGINE_API int IEngine_MakeBMP(int width, int height, const unsigned char *image, unsigned char *bmp, int *length);

#ifdef __cplusplus
}
#endif
#endif /* IENGINE_ANSI_ISO_H */
