/*
 * One-to-many identification: a gallery of enrolled finger templates kept in
 * an SQLite file and, for speed, parsed once into memory when the gallery is
 * opened. A probe template is compared with every enrolled template by the
 * template engine's matcher, so gallery scores are exactly the scores of
 * one-to-one matching.
 *
 * Templates are ISO/IEC 19794-2:2005 or ANSI INCITS 378-2004 finger minutiae
 * records; the format is told from the header (the ISO record length takes
 * four bytes, the ANSI one two). A subject id is UTF-8 text of 1 to 255 bytes,
 * a finger position 0 (unknown) to 10 as in both standards. A finger may hold
 * several impressions; all of them are matched and the best one counts.
 *
 * Every function returns QVD300ID_OK (0) or one of the negative codes below;
 * QVD300ID_ErrorText tells what a code means. Every function may be called
 * from several threads at once on one gallery (identify and verify run side
 * by side; enrol and remove wait for the searches that are running and the
 * searches that start meanwhile see the gallery before or after, never
 * half-way), except QVD300ID_Close, which must be the last call on a gallery.
 * A call that fails changes nothing, neither in memory nor in the file.
 */
#ifndef QVD300ID_H
#define QVD300ID_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#  if defined(QVD300ID_BUILDING)
#    define QVD300ID_API __declspec(dllexport)
#  else
#    define QVD300ID_API __declspec(dllimport)
#  endif
#else
#  define QVD300ID_API __attribute__((visibility("default")))
#endif

#define QVD300ID_OK                  0
#define QVD300ID_E_ARGUMENT      (-1501) /* null pointer, finger outside 0..10, capacity or setting out of range, unknown flag */
#define QVD300ID_E_BAD_TEMPLATE  (-1502) /* the template does not parse, or is shorter than its header declares */
#define QVD300ID_E_NO_MINUTIAE   (-1503) /* the template parses but holds no minutia: nothing to match */
#define QVD300ID_E_BAD_ID        (-1504) /* subject id empty, longer than 255 bytes or not valid UTF-8 */
#define QVD300ID_E_NOT_FOUND     (-1505) /* no such subject, or no such finger of it */
#define QVD300ID_E_NOT_GALLERY   (-1506) /* the file is not a gallery: not SQLite, or an SQLite file of something else */
#define QVD300ID_E_VERSION       (-1507) /* the gallery declares a schema version this library does not know */
#define QVD300ID_E_READ_ONLY     (-1508) /* the gallery was opened read-only or its file cannot be written */
#define QVD300ID_E_LOCKED        (-1509) /* another process holds the gallery file locked (waited QVD300ID_LOCK_WAIT_MS) */
#define QVD300ID_E_FULL          (-1510) /* the disk, or the size limit set with QVD300ID_SetSizeLimit, is full */
#define QVD300ID_E_IO            (-1511) /* the file cannot be opened, read or written, or it is damaged */
#define QVD300ID_E_CORRUPT       (-1512) /* the file holds what this library does not write (a template that does not
                                            parse, a value of the wrong type) or a write changed other rows than the
                                            gallery holds (a damaged index, or the file changed since it was opened):
                                            nothing was changed */
#define QVD300ID_E_NO_MEMORY     (-1513)
#define QVD300ID_E_INTERNAL      (-1514) /* unexpected failure */
#define QVD300ID_E_RECOVERY      (-1515) /* a writer stopped mid-change (a hot journal lies beside the file) and this
                                            process cannot write the file and its folder to roll the change back:
                                            open the gallery once read-write where it can be written */

/* The schema version this library writes into new gallery files and the only
 * one it opens. */
#define QVD300ID_SCHEMA_VERSION 1
/* How long a call waits for another process's lock on the file. */
#define QVD300ID_LOCK_WAIT_MS 2000

/* Flags of QVD300ID_Open. Without QVD300ID_OPEN_MUST_EXIST a missing file is
 * created as an empty gallery. */
#define QVD300ID_OPEN_READ_ONLY  1 /* never write; enrol and remove give QVD300ID_E_READ_ONLY */
#define QVD300ID_OPEN_MUST_EXIST 2 /* a missing file is QVD300ID_E_IO instead of a new gallery */

/* Thresholds of QVD300ID_Identify: a score (0 or more) or one of these false
 * match rates per comparison, translated with the engine's measured table
 * (IENGINE_THRESHOLD_FMR_* in iengine_ansi_iso.h). */
#define QVD300ID_FMR_1     (-1) /* 1% */
#define QVD300ID_FMR_0_1   (-2) /* 0.1% */
#define QVD300ID_FMR_0_01  (-3) /* 0.01% */

#define QVD300ID_MAX_ID_BYTES 255
#define QVD300ID_MAX_FINGER   10

typedef struct QVD300ID_Gallery QVD300ID_Gallery;

/* One enrolled finger: the subject, the finger position and how many
 * impressions of it are stored. subject is NUL-terminated. */
typedef struct QVD300ID_Finger {
  char subject[QVD300ID_MAX_ID_BYTES + 1];
  int finger;
  int templates;
} QVD300ID_Finger;

/* One identification candidate: the finger and its best impression's score. */
typedef struct QVD300ID_Candidate {
  char subject[QVD300ID_MAX_ID_BYTES + 1];
  int finger;
  int score;
} QVD300ID_Candidate;

typedef struct QVD300ID_Stats {
  int subjects;          /* subjects with at least one template */
  int fingers;           /* distinct (subject, finger) pairs */
  int templates;         /* impressions */
  int threads;           /* workers a search uses */
  long long memoryBytes; /* memory the in-memory gallery holds, all arrays included */
  int schemaVersion;     /* of the file */
} QVD300ID_Stats;

/* Opens (or creates) the gallery at path, a file name in UTF-8 (never read
 * as a URI; an empty path is QVD300ID_E_ARGUMENT); ":memory:" gives a gallery
 * that lives in memory only. Every stored template is parsed here, once.
 * A file that holds anything but the schema this library makes (its tables,
 * columns and indexes, no view, no trigger) is QVD300ID_E_NOT_GALLERY; a
 * stored value of the wrong type, or data longer than any template, is
 * QVD300ID_E_CORRUPT. After a writer crashed mid-change, any open (a
 * read-only one too) first rolls the unfinished change back, which needs
 * write access to the file and its folder (else QVD300ID_E_RECOVERY).
 * *gallery is set to NULL on failure. */
QVD300ID_API int QVD300ID_Open(const char *path, int flags, QVD300ID_Gallery **gallery);
/* Frees the gallery and stops its workers; NULL is harmless. */
QVD300ID_API int QVD300ID_Close(QVD300ID_Gallery *gallery);

/* Worker threads a search uses, 1..1024; 0 means one per core (the default). */
QVD300ID_API int QVD300ID_SetThreads(QVD300ID_Gallery *gallery, int threads);
/* The rotation between probe and enrolled prints that matching allows,
 * 0..180 degrees (default 180: any), as in ISO_VerifyMatch. */
QVD300ID_API int QVD300ID_SetMaxRotation(QVD300ID_Gallery *gallery, int degrees);
/* The pre-filter of large galleries. In a gallery of at least fromTemplates
 * live templates (0 or more), QVD300ID_Identify first gives every template a
 * cheap look (how many of its minutia pairs agree with the probe's at one
 * turn of the finger) and runs the matcher only on the percent (1..100) of
 * them that look most like the probe; the others are not candidates. Scores
 * are the matcher's, as without it (a finger of several impressions scores
 * as the best of those matched). 100 turns it off: every template is
 * matched. Defaults: QVD300ID_PREFILTER_PERCENT of galleries of
 * QVD300ID_PREFILTER_FROM templates or more. Measured on six FVC sets among
 * 10,000 look-alike templates, 30% lost none of 405 true matches (15% none,
 * 10% two), and 2 of 3,234 on degraded copies of the sets; it makes a search
 * of 1,000,000 templates 2.6 times faster (README, "Benchmarks"). */
#define QVD300ID_PREFILTER_PERCENT 30
#define QVD300ID_PREFILTER_FROM 10000
QVD300ID_API int QVD300ID_SetPrefilter(QVD300ID_Gallery *gallery, int percent, int fromTemplates);
/* Caps the gallery file at about this many bytes (rounded down to whole
 * database pages); an enrolment that would pass it gives QVD300ID_E_FULL.
 * 0 removes the cap. Lasts while the gallery is open. */
QVD300ID_API int QVD300ID_SetSizeLimit(QVD300ID_Gallery *gallery, long long bytes);

/* Stores one impression of a finger. The template (size bytes, at least its
 * declared record length; bytes after the record are ignored) is validated
 * first; when enrolment reports success the impression is in the file. */
QVD300ID_API int QVD300ID_Enrol(QVD300ID_Gallery *gallery, const char *subject, int finger,
                                const unsigned char *tmpl, int size);
/* Stores several impressions in one transaction, all of them or none: far
 * faster than one QVD300ID_Enrol each when importing. Each item is checked as
 * QVD300ID_Enrol checks it; on failure *failed (may be NULL) receives the
 * index of the item refused, or -1 when the file refused the whole batch. */
typedef struct QVD300ID_Enrolment {
  const char *subject;
  int finger;
  const unsigned char *tmpl;
  int size;
} QVD300ID_Enrolment;
QVD300ID_API int QVD300ID_EnrolBatch(QVD300ID_Gallery *gallery, const QVD300ID_Enrolment *items, int count,
                                     int *failed);
/* Remove every template of a subject, or of one finger of it;
 * QVD300ID_E_NOT_FOUND when there is none. */
QVD300ID_API int QVD300ID_RemoveSubject(QVD300ID_Gallery *gallery, const char *subject);
QVD300ID_API int QVD300ID_RemoveFinger(QVD300ID_Gallery *gallery, const char *subject, int finger);

/* Either pointer may be NULL. */
QVD300ID_API int QVD300ID_Count(const QVD300ID_Gallery *gallery, int *subjects, int *templates);
QVD300ID_API int QVD300ID_GetStats(const QVD300ID_Gallery *gallery, QVD300ID_Stats *stats);
/* The enrolled fingers sorted by subject (bytewise) then finger. *total
 * receives how many there are; at most capacity entries are written to out
 * (out may be NULL when capacity is 0, to ask for the total). */
QVD300ID_API int QVD300ID_List(const QVD300ID_Gallery *gallery, QVD300ID_Finger *out, int capacity, int *total);

/* Compares the probe with every enrolled template and writes up to capacity
 * (1 or more) candidates whose score is at or above threshold, best first,
 * one per finger (its best impression); ties go by subject, then finger.
 * *count receives the number written, 0 when nothing reaches the threshold. */
QVD300ID_API int QVD300ID_Identify(const QVD300ID_Gallery *gallery, const unsigned char *probe, int size,
                                   int threshold, QVD300ID_Candidate *out, int capacity, int *count);
/* Compares the probe with all templates of one subject: *score receives the
 * best score and *finger (may be NULL) the finger it came from.
 * QVD300ID_E_NOT_FOUND when the subject has no template. */
QVD300ID_API int QVD300ID_Verify(const QVD300ID_Gallery *gallery, const char *subject, const unsigned char *probe,
                                 int size, int *score, int *finger);

/* The duplicate check of enrolment: the enrolled subjects other than
 * `exclude` (NULL or "" excludes nobody) that hold a finger whose best
 * impression scores at or above threshold (a score or a QVD300ID_FMR_* code)
 * against the template, one candidate per subject (its best finger), best
 * first, ties by subject. Searches as QVD300ID_Identify does (the pre-filter
 * included). Up to capacity (1 or more) candidates are written to out;
 * *count receives the number written, 0 when the finger is new to the
 * gallery. */
QVD300ID_API int QVD300ID_FindDuplicates(const QVD300ID_Gallery *gallery, const unsigned char *tmpl, int size,
                                         int threshold, const char *exclude, QVD300ID_Candidate *out,
                                         int capacity, int *count);

/* The score a threshold stands for: a score is itself, a QVD300ID_FMR_* code
 * its score from the engine's table. */
QVD300ID_API int QVD300ID_ThresholdScore(int threshold, int *score);
/* What a code means, in English; never NULL. */
QVD300ID_API const char *QVD300ID_ErrorText(int code);

#ifdef __cplusplus
}
#endif
#endif /* QVD300ID_H */
