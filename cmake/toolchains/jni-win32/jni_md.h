/* The platform part of the JNI header for 32-bit Windows, for the cross
 * build: the JDKs on the build machine carry only their Linux one. The JNI
 * calling convention fixes what is here: entry points are exported stdcall
 * functions, jint has 32 bits, jlong 64, jbyte is a signed byte. jint is int
 * (32 bits on Windows too) so that code handing a jint* to an int* builds
 * as it does on Linux. */
#ifndef QVD_JNI_MD_WIN32_H
#define QVD_JNI_MD_WIN32_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
