package QVD300;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * A gallery of enrolled fingers for one-to-many identification, kept in a
 * gallery file and held in memory while open (the identification library
 * {@code qvd300id}).
 *
 * <p>Templates are ISO/IEC 19794-2 or ANSI 378 minutiae records, for instance
 * from {@link QVD300API#QVD300AutoCapture} or
 * {@link QVD300API#QVD300ExtractISOTemplate}. A subject id is text of 1 to
 * {@link #MAX_ID_BYTES} bytes in UTF-8; a finger position is 0 (unknown) to
 * {@link #MAX_FINGER}. A finger may be enrolled several times: every
 * impression is matched and the best one counts.
 *
 * <p>A call the library refuses throws {@link GalleryException} with the
 * library's code and changes nothing. A call after {@link #close()} throws
 * {@link IllegalStateException}.
 *
 * <p><b>Threads.</b> Every method may be called from several threads at once:
 * searches run side by side and see an enrolment or removal either wholly or
 * not at all; {@link #close()} waits for the calls that are running.
 *
 * <pre>{@code
 * try (Gallery g = new Gallery("people.gallery")) {
 *   g.enrol("alice", 2, isoTemplate);
 *   for (Gallery.Candidate c : g.identify(probe, Gallery.FMR_0_1, 5)) {
 *     System.out.println(c.subject + " " + c.finger + " " + c.score);
 *   }
 * }
 * }</pre>
 */
public final class Gallery implements AutoCloseable {
  static {
    try {
      System.loadLibrary("qvd300id");
    } catch (UnsatisfiedLinkError e) {
      throw new UnsatisfiedLinkError("Gallery cannot load its native library "
          + System.mapLibraryName("qvd300id") + " from java.library.path (" + System.getProperty("java.library.path")
          + "): start java with -Djava.library.path=<the folder of the SDK's libraries>; " + e.getMessage());
    }
  }

  /** Success. */
  public static final int OK = 0;
  /** A finger outside 0..10, a count or setting out of range. */
  public static final int E_ARGUMENT = -1501;
  /** The template does not parse, or is shorter than its header declares. */
  public static final int E_BAD_TEMPLATE = -1502;
  /** The template parses but holds no minutia. */
  public static final int E_NO_MINUTIAE = -1503;
  /** The subject id is empty, longer than 255 bytes in UTF-8, or not text. */
  public static final int E_BAD_ID = -1504;
  /** No such subject, or no such finger of it. */
  public static final int E_NOT_FOUND = -1505;
  /** The file is not a gallery. */
  public static final int E_NOT_GALLERY = -1506;
  /** The gallery declares a schema version this library does not know. */
  public static final int E_VERSION = -1507;
  /** The gallery was opened read-only, or its file cannot be written. */
  public static final int E_READ_ONLY = -1508;
  /** Another process holds the gallery file locked. */
  public static final int E_LOCKED = -1509;
  /** The disk is full. */
  public static final int E_FULL = -1510;
  /** The file cannot be opened, read or written, or it is damaged. */
  public static final int E_IO = -1511;
  /**
   * The file holds what the library does not write (a template that does not parse, a value of the
   * wrong type), or a write would change other rows than the gallery holds (a damaged index, or the
   * file changed since it was opened); nothing was changed.
   */
  public static final int E_CORRUPT = -1512;
  /** Out of memory. */
  public static final int E_NO_MEMORY = -1513;
  /** An unexpected failure. */
  public static final int E_INTERNAL = -1514;
  /**
   * A writer stopped mid-change and this process cannot write the file and its folder to roll the
   * change back: open the gallery once read-write where it can be written.
   */
  public static final int E_RECOVERY = -1515;

  /** Threshold of {@link #identify}: a false match rate of 1% per comparison. */
  public static final int FMR_1 = -1;
  /** Threshold of {@link #identify}: a false match rate of 0.1% per comparison. */
  public static final int FMR_0_1 = -2;
  /** Threshold of {@link #identify}: a false match rate of 0.01% per comparison. */
  public static final int FMR_0_01 = -3;

  /** Flag of {@link #Gallery(String, int)}: never write; enrol and remove throw {@link #E_READ_ONLY}. */
  public static final int READ_ONLY = 1;
  /** Flag of {@link #Gallery(String, int)}: a missing file is {@link #E_IO}, not a new gallery. */
  public static final int MUST_EXIST = 2;

  /** Default of {@link #setPrefilter}: the share of a large gallery the matcher compares, in percent. */
  public static final int PREFILTER_PERCENT = 30;
  /** Default of {@link #setPrefilter}: the gallery size from which the pre-filter works. */
  public static final int PREFILTER_FROM = 10000;

  /** The longest subject id, in bytes of UTF-8. */
  public static final int MAX_ID_BYTES = 255;
  /** The highest finger position. */
  public static final int MAX_FINGER = 10;

  /** One enrolled finger. */
  public static final class Finger {
    /** The subject it belongs to. */
    public final String subject;
    /** Its finger position, 0 to 10. */
    public final int finger;
    /** How many impressions of it are stored. */
    public final int templates;

    Finger(String subject, int finger, int templates) {
      this.subject = subject;
      this.finger = finger;
      this.templates = templates;
    }

    @Override
    public String toString() {
      return subject + "/" + finger + " (" + templates + ")";
    }
  }

  /** An enrolled finger and the score of its best impression against a probe. */
  public static final class Candidate {
    /** The subject it belongs to. */
    public final String subject;
    /** Its finger position, 0 to 10. */
    public final int finger;
    /** The matcher's score, higher is more similar. */
    public final int score;

    Candidate(String subject, int finger, int score) {
      this.subject = subject;
      this.finger = finger;
      this.score = score;
    }

    @Override
    public String toString() {
      return subject + "/" + finger + " " + score;
    }
  }

  private final String path;
  private final ReentrantReadWriteLock lock = new ReentrantReadWriteLock();
  private long handle;  // 0 once closed; read under the read lock, cleared under the write lock

  /**
   * Opens the gallery at {@code path}, creating an empty one when the file is
   * missing; {@code ":memory:"} gives a gallery in memory only.
   *
   * @param path the gallery file
   * @throws GalleryException when the file cannot be opened or is not a gallery
   */
  public Gallery(String path) {
    this(path, 0);
  }

  /**
   * Opens the gallery at {@code path}.
   *
   * @param path the gallery file, or {@code ":memory:"}
   * @param flags {@link #READ_ONLY} and {@link #MUST_EXIST}, or 0
   * @throws GalleryException when the file cannot be opened or is not a gallery
   */
  public Gallery(String path, int flags) {
    this.path = Objects.requireNonNull(path, "path");
    long[] opened = new long[1];
    byte[] encoded = utf8(path, "path");
    int rc = encoded == null ? E_ARGUMENT : openGallery(encoded, flags, opened);
    if (rc != OK) {
      throw failure("cannot open " + path, rc);
    }
    handle = opened[0];
  }

  /**
   * Sets the worker threads a search uses.
   *
   * @param threads 1 to 1024, or 0 for one per core (the default)
   */
  public void setThreads(int threads) {
    lock.readLock().lock();
    try {
      check("cannot set the threads", setThreads(live(), threads));
    } finally {
      lock.readLock().unlock();
    }
  }

  /**
   * Sets the pre-filter of large galleries: in a gallery of at least {@code fromTemplates}
   * templates, a search first gives every template a cheap look and runs the matcher only on
   * the {@code percent} of them that look most like the probe. Scores are the matcher's as
   * without it.
   *
   * @param percent 1 to 100; 100 compares every template
   * @param fromTemplates 0 or more
   */
  public void setPrefilter(int percent, int fromTemplates) {
    lock.readLock().lock();
    try {
      check("cannot set the pre-filter", setPrefilter(live(), percent, fromTemplates));
    } finally {
      lock.readLock().unlock();
    }
  }

  /**
   * Stores one impression of a finger; when this returns it is in the file.
   *
   * @param subject the subject id
   * @param finger the finger position, 0 to 10
   * @param template an ISO or ANSI minutiae template, at least as long as its header declares
   * @throws GalleryException {@link #E_BAD_TEMPLATE}, {@link #E_NO_MINUTIAE}, {@link #E_BAD_ID},
   *     {@link #E_ARGUMENT}, {@link #E_READ_ONLY}, {@link #E_FULL} and the like
   */
  public void enrol(String subject, int finger, byte[] template) {
    byte[] id = id(subject);
    Objects.requireNonNull(template, "template");
    lock.readLock().lock();
    try {
      check("cannot enrol " + subject, enrol(live(), id, finger, template));
    } finally {
      lock.readLock().unlock();
    }
  }

  /**
   * Removes every template of a subject.
   *
   * @param subject the subject id
   * @return false when the subject had none
   */
  public boolean remove(String subject) {
    byte[] id = id(subject);
    lock.readLock().lock();
    try {
      return removed("cannot remove " + subject, removeSubject(live(), id));
    } finally {
      lock.readLock().unlock();
    }
  }

  /**
   * Removes every template of one finger of a subject.
   *
   * @param subject the subject id
   * @param finger the finger position, 0 to 10
   * @return false when that finger had none
   */
  public boolean remove(String subject, int finger) {
    byte[] id = id(subject);
    lock.readLock().lock();
    try {
      return removed("cannot remove " + subject + "/" + finger, removeFinger(live(), id, finger));
    } finally {
      lock.readLock().unlock();
    }
  }

  /** @return the number of subjects with at least one template */
  public int subjectCount() {
    return counts()[0];
  }

  /** @return the number of templates (impressions) stored */
  public int templateCount() {
    return counts()[1];
  }

  /** @return every enrolled finger, sorted by subject (by their UTF-8 bytes) then finger */
  public List<Finger> list() {
    Object[] out = new Object[3];
    lock.readLock().lock();
    try {
      check("cannot list " + path, list(live(), out));
    } finally {
      lock.readLock().unlock();
    }
    byte[][] subjects = (byte[][]) out[0];
    int[] fingers = (int[]) out[1];
    int[] templates = (int[]) out[2];
    List<Finger> result = new ArrayList<>(subjects.length);
    for (int i = 0; i < subjects.length; i++) {
      result.add(new Finger(new String(subjects[i], StandardCharsets.UTF_8), fingers[i], templates[i]));
    }
    return Collections.unmodifiableList(result);
  }

  /**
   * Compares a probe with every enrolled template.
   *
   * @param probe an ISO or ANSI minutiae template
   * @param threshold the lowest score that counts, 0 or more, or {@link #FMR_1}, {@link #FMR_0_1}
   *     or {@link #FMR_0_01}
   * @param maxCandidates at most this many candidates, 1 or more
   * @return the fingers at or above the threshold, one per finger, best first (ties by subject,
   *     then finger); empty when none reaches it
   */
  public List<Candidate> identify(byte[] probe, int threshold, int maxCandidates) {
    Objects.requireNonNull(probe, "probe");
    Object[] out = new Object[3];
    lock.readLock().lock();
    try {
      check("cannot identify", identify(live(), probe, threshold, maxCandidates, out));
    } finally {
      lock.readLock().unlock();
    }
    return candidates(out);
  }

  /**
   * The duplicate check before an enrolment: the subjects other than {@code exclude} that hold a
   * finger scoring at or above the threshold against the template.
   *
   * @param template an ISO or ANSI minutiae template
   * @param threshold a score, 0 or more, or {@link #FMR_1}, {@link #FMR_0_1} or {@link #FMR_0_01}
   *     (the usual one here)
   * @param exclude the subject being enrolled, or null to exclude nobody
   * @return one candidate per subject (its best finger), best first; empty when the finger is new
   */
  public List<Candidate> findDuplicates(byte[] template, int threshold, String exclude) {
    Objects.requireNonNull(template, "template");
    byte[] skip = exclude == null ? new byte[0] : id(exclude);
    Object[] out = new Object[3];
    lock.readLock().lock();
    try {
      check("cannot look for duplicates", findDuplicates(live(), template, threshold, skip, out));
    } finally {
      lock.readLock().unlock();
    }
    return candidates(out);
  }

  // The natives hand back subjects (UTF-8), fingers and scores as three parallel arrays.
  private static List<Candidate> candidates(Object[] out) {
    byte[][] subjects = (byte[][]) out[0];
    int[] fingers = (int[]) out[1];
    int[] scores = (int[]) out[2];
    List<Candidate> result = new ArrayList<>(subjects.length);
    for (int i = 0; i < subjects.length; i++) {
      result.add(new Candidate(new String(subjects[i], StandardCharsets.UTF_8), fingers[i], scores[i]));
    }
    return Collections.unmodifiableList(result);
  }

  /**
   * Compares a probe with all templates of one subject.
   *
   * @param subject the subject id
   * @param probe an ISO or ANSI minutiae template
   * @return the subject's best-scoring finger and its score
   * @throws GalleryException {@link #E_NOT_FOUND} when the subject has no template
   */
  public Candidate verify(String subject, byte[] probe) {
    byte[] id = id(subject);
    Objects.requireNonNull(probe, "probe");
    int[] out = new int[2];
    lock.readLock().lock();
    try {
      check("cannot verify " + subject, verify(live(), id, probe, out));
    } finally {
      lock.readLock().unlock();
    }
    return new Candidate(subject, out[1], out[0]);
  }

  /**
   * The score a threshold of {@link #identify} stands for.
   *
   * @param threshold a score, or {@link #FMR_1}, {@link #FMR_0_1} or {@link #FMR_0_01}
   * @return the score itself, or the score of that false match rate in the engine's table
   */
  public static int thresholdScore(int threshold) {
    int[] score = new int[1];
    int rc = thresholdScore(threshold, score);
    if (rc != OK) {
      throw failure("no threshold " + threshold, rc);
    }
    return score[0];
  }

  /** Closes the gallery once the calls that are running have ended; later calls do nothing. */
  @Override
  public void close() {
    lock.writeLock().lock();
    try {
      if (handle != 0) {
        closeGallery(handle);
        handle = 0;
      }
    } finally {
      lock.writeLock().unlock();
    }
  }

  // ----- helpers -----

  private long live() {
    if (handle == 0) {
      throw new IllegalStateException(path + " is closed");
    }
    return handle;
  }

  private int[] counts() {
    int[] out = new int[2];
    lock.readLock().lock();
    try {
      check("cannot count " + path, count(live(), out));
    } finally {
      lock.readLock().unlock();
    }
    return out;
  }

  private static boolean removed(String what, int rc) {
    if (rc == E_NOT_FOUND) {
      return false;
    }
    check(what, rc);
    return true;
  }

  private static void check(String what, int rc) {
    if (rc != OK) {
      throw failure(what, rc);
    }
  }

  private static GalleryException failure(String what, int rc) {
    return new GalleryException(rc, what + ": " + errorText(rc) + " (" + rc + ")");
  }

  // A Java string holds UTF-16; the library takes UTF-8. Unpaired
  // surrogates have no UTF-8 form, so they are refused, not replaced.
  private static byte[] utf8(String s, String name) {
    Objects.requireNonNull(s, name);
    try {
      ByteBuffer b = StandardCharsets.UTF_8.newEncoder()
          .onMalformedInput(CodingErrorAction.REPORT)
          .onUnmappableCharacter(CodingErrorAction.REPORT)
          .encode(CharBuffer.wrap(s));
      byte[] bytes = new byte[b.remaining()];
      b.get(bytes);
      return bytes;
    } catch (CharacterCodingException e) {
      return null;
    }
  }

  private static byte[] id(String subject) {
    byte[] id = utf8(subject, "subject");
    if (id == null) {
      throw failure("subject id " + subject, E_BAD_ID);
    }
    return id;
  }

  // The natives: codes as the C functions return them; results in the arrays given.
  private static native int openGallery(byte[] path, int flags, long[] handle);

  private static native int closeGallery(long handle);

  private static native int setThreads(long handle, int threads);

  private static native int setPrefilter(long handle, int percent, int fromTemplates);

  private static native int enrol(long handle, byte[] subject, int finger, byte[] template);

  private static native int removeSubject(long handle, byte[] subject);

  private static native int removeFinger(long handle, byte[] subject, int finger);

  private static native int count(long handle, int[] subjectsAndTemplates);

  // out receives byte[][] subjects, int[] fingers, int[] templates.
  private static native int list(long handle, Object[] out);

  // out receives byte[][] subjects, int[] fingers, int[] scores.
  private static native int identify(long handle, byte[] probe, int threshold, int capacity, Object[] out);

  // out receives the score and the finger.
  private static native int verify(long handle, byte[] subject, byte[] probe, int[] out);

  // out receives subjects, fingers and scores; an empty exclude excludes nobody.
  private static native int findDuplicates(long handle, byte[] template, int threshold, byte[] exclude, Object[] out);

  private static native int thresholdScore(int threshold, int[] score);

  private static native String errorText(int code);
}
