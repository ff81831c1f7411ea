package qvdtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.Gallery;
import QVD300.GalleryException;
import QVD300.QVD300API;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.function.Executable;
import org.junit.jupiter.api.io.TempDir;

/** QVD300.Gallery: enrolment, search and removal through the natives in qvd300id. */
class GalleryTest {
  @TempDir Path dir;

  @AfterEach
  void release() {
    QVD300API.QVD300Uninit();
  }

  /** A template shipped with the tests; a missing file fails with its path. */
  static byte[] template(String set, String name) throws IOException {
    Path p = Path.of(System.getProperty("qvd.testdata"), "templates", set, name);
    assertTrue(Files.exists(p), "test data not found: " + p);
    return Files.readAllBytes(p);
  }

  static byte[] db1(String name) throws IOException {
    return template("fvc2002_db1_b", name);
  }

  /** The ISO template of a finger auto-captured from a fresh simulated sensor. */
  static byte[] capturedTemplate() {
    int size = Sim.initDefault();
    byte[] iso = new byte[QVD300API.TEMPLATE_SIZE];
    int[] isoSize = new int[1];
    int rc = QVD300API.QVD300AutoCapture(20000, Sim.FINGER_QUALITY, new byte[size],
        new byte[size + QVD300API.BMP_HEADER_SIZE], iso, isoSize, new byte[QVD300API.TEMPLATE_SIZE], new int[1],
        new int[1], new int[1]);
    assertEquals(QVD300API.OK, rc, "auto-capture of the simulated finger");
    QVD300API.QVD300Uninit();
    return Arrays.copyOf(iso, isoSize[0]);
  }

  static String names(List<?> items) {
    return items.toString();
  }

  // Ids beyond ASCII cross as UTF-8: a character outside the BMP is one
  // that the VM's own string conversion would have mangled.
  @Test
  void enrolListRemoveAndReopen() throws IOException {
    String file = dir.resolve("people.gallery").toString();
    String emoji = "\u00c9lodie \uD83D\uDC4D";
    try (Gallery g = new Gallery(file)) {
      g.enrol("alice", 2, db1("101_1.iso"));
      g.enrol("alice", 2, db1("101_2.iso"));
      g.enrol("bob", 1, db1("102_1.iso"));
      g.enrol(emoji, 0, template("fvc2002_db2_b", "101_1.iso"));
      assertEquals(3, g.subjectCount());
      assertEquals(4, g.templateCount());
    }
    try (Gallery g = new Gallery(file, Gallery.MUST_EXIST)) {
      List<Gallery.Finger> fingers = g.list();
      assertEquals(3, fingers.size());
      // Sorted by the ids' UTF-8 bytes, so the accented one last.
      assertEquals("alice", fingers.get(0).subject);
      assertEquals(2, fingers.get(0).templates);
      assertEquals("bob", fingers.get(1).subject);
      assertEquals(emoji, fingers.get(2).subject);

      List<Gallery.Candidate> found = g.identify(db1("101_3.iso"), Gallery.FMR_0_1, 10);
      assertEquals(1, found.size(), names(found));
      assertEquals("alice", found.get(0).subject);
      assertEquals(2, found.get(0).finger);
      assertTrue(found.get(0).score >= Gallery.thresholdScore(Gallery.FMR_0_1));

      Gallery.Candidate v = g.verify(emoji, template("fvc2002_db2_b", "101_2.iso"));
      assertEquals(emoji, v.subject);
      assertEquals(0, v.finger);

      assertTrue(g.remove("alice", 2));
      assertFalse(g.remove("alice", 2), "nothing left to remove");
      assertTrue(g.remove(emoji));
      assertEquals(1, g.templateCount());
      assertTrue(g.identify(db1("101_3.iso"), 0, 10).stream().noneMatch(c -> c.subject.equals("alice")));
    }
    try (Gallery g = new Gallery(file, Gallery.READ_ONLY)) {
      assertEquals("[bob/1 (1)]", names(g.list()));
    }
  }

  /** The finger placed on the sensor is found among fingers of other people. */
  @Test
  void identifiesTheCapturedFingerAmongOthers() throws IOException {
    try (Gallery g = new Gallery(":memory:")) {
      for (String n : new String[] {"101_1.iso", "102_1.iso"}) {
        g.enrol("db1-" + n, 0, db1(n));
      }
      g.enrol("db3-101", 0, template("fvc2002_db3_b", "101_1.iso"));
      g.enrol("sim", 7, capturedTemplate());
      byte[] probe = capturedTemplate();

      List<Gallery.Candidate> found = g.identify(probe, Gallery.FMR_0_01, 3);
      assertFalse(found.isEmpty());
      assertEquals("sim", found.get(0).subject);
      assertEquals(7, found.get(0).finger);
      // Best first, and no more than asked for.
      List<Gallery.Candidate> all = g.identify(probe, 0, 2);
      assertEquals(2, all.size());
      assertTrue(all.get(0).score >= all.get(1).score, names(all));
      assertEquals(found.get(0).score, g.verify("sim", probe).score);
      // Forced on in this small gallery, the pre-filter keeps the captured finger first.
      g.setPrefilter(50, 0);
      List<Gallery.Candidate> kept = g.identify(probe, 0, 4);
      assertTrue(kept.size() <= 2, names(kept));
      assertEquals(found.get(0).score, kept.get(0).score);
      g.setPrefilter(Gallery.PREFILTER_PERCENT, Gallery.PREFILTER_FROM);
    }
  }

  static void refused(int code, Executable call) {
    GalleryException e = assertThrows(GalleryException.class, call);
    assertEquals(code, e.code(), e.getMessage());
  }

  @Test
  void badInputIsRefusedWithItsCodeAndChangesNothing() throws IOException {
    byte[] good = db1("101_1.iso");
    byte[] cut = Arrays.copyOf(good, 60);
    byte[] noMinutiae = Arrays.copyOf(good, 30);
    noMinutiae[11] = 30;
    noMinutiae[27] = 0;
    noMinutiae[28] = 0;  // and no extended data
    noMinutiae[29] = 0;
    try (Gallery g = new Gallery(dir.resolve("g.gallery").toString())) {
      g.enrol("alice", 1, good);
      refused(Gallery.E_BAD_TEMPLATE, () -> g.enrol("x", 0, cut));
      refused(Gallery.E_BAD_TEMPLATE, () -> g.enrol("x", 0, new byte[0]));
      refused(Gallery.E_NO_MINUTIAE, () -> g.enrol("x", 0, noMinutiae));
      refused(Gallery.E_BAD_ID, () -> g.enrol("", 0, good));
      refused(Gallery.E_BAD_ID, () -> g.enrol("a".repeat(256), 0, good));
      refused(Gallery.E_BAD_ID, () -> g.enrol("half \uD800 a pair", 0, good));
      refused(Gallery.E_BAD_ID, () -> g.enrol("nul\u0000inside", 0, good));
      refused(Gallery.E_ARGUMENT, () -> g.enrol("x", 11, good));
      refused(Gallery.E_ARGUMENT, () -> g.identify(good, 0, 0));
      refused(Gallery.E_ARGUMENT, () -> g.setPrefilter(0, 0));
      refused(Gallery.E_NOT_FOUND, () -> g.verify("nobody", good));
      assertThrows(NullPointerException.class, () -> g.enrol(null, 0, good));
      assertThrows(NullPointerException.class, () -> g.identify(null, 0, 1));
      g.enrol("a".repeat(255), 0, good);  // the longest id there is
      assertEquals(2, g.templateCount());
    }

    Path other = dir.resolve("other.db");
    Files.write(other, new byte[4096]);
    refused(Gallery.E_NOT_GALLERY, () -> new Gallery(other.toString()).close());
    assertEquals(4096, Files.size(other), "a file of something else is left alone");
    Path missing = dir.resolve("missing.gallery");
    refused(Gallery.E_IO, () -> new Gallery(missing.toString(), Gallery.MUST_EXIST).close());
    assertFalse(Files.exists(missing));
    try (Gallery g = new Gallery(dir.resolve("g.gallery").toString(), Gallery.READ_ONLY)) {
      refused(Gallery.E_READ_ONLY, () -> g.enrol("y", 0, good));
      refused(Gallery.E_READ_ONLY, () -> g.remove("alice"));
      assertEquals(2, g.templateCount());
    }
  }

  @Test
  void findDuplicatesNamesTheOtherSubjectsHoldingTheFinger() throws IOException {
    try (Gallery g = new Gallery(":memory:")) {
      g.enrol("alice", 2, db1("101_1.iso"));
      g.enrol("alice", 3, db1("102_1.iso"));
      g.enrol("bob", 1, db1("101_2.iso"));
      byte[] probe = db1("101_3.iso");
      List<Gallery.Candidate> found = g.findDuplicates(probe, Gallery.FMR_0_01, null);
      assertEquals(2, found.size(), names(found));
      assertTrue(found.get(0).score >= found.get(1).score, names(found));
      List<Gallery.Candidate> others = g.findDuplicates(probe, Gallery.FMR_0_01, "alice");
      assertEquals(1, others.size(), names(others));
      assertEquals("bob", others.get(0).subject);
      assertEquals(1, others.get(0).finger);
      assertEquals(2, g.findDuplicates(probe, 0, null).size(), "one candidate per subject");
      assertTrue(g.findDuplicates(template("fvc2002_db2_b", "101_1.iso"), Gallery.FMR_0_01, null).isEmpty());
      refused(Gallery.E_BAD_ID, () -> g.findDuplicates(probe, 0, "nul\u0000inside"));
      refused(Gallery.E_ARGUMENT, () -> g.findDuplicates(probe, -9, null));
    }
  }

  /**
   * Searches on several threads while another enrols, then a close while they
   * still run: each call either completes or finds the gallery closed, and
   * the VM never sees a freed gallery.
   */
  @Test
  void searchesRunBesideEnrolmentAndClose() throws Exception {
    byte[] probe = db1("101_3.iso");
    byte[][] others = {db1("102_1.iso"), db1("102_2.iso"), db1("102_3.iso")};
    Gallery g = new Gallery(":memory:");
    g.enrol("alice", 0, db1("101_1.iso"));
    AtomicReference<Throwable> failure = new AtomicReference<>();
    List<Thread> searchers = new ArrayList<>();
    for (int t = 0; t < 4; t++) {
      Thread th = new Thread(() -> {
        try {
          for (;;) {
            List<Gallery.Candidate> found = g.identify(probe, Gallery.FMR_0_1, 5);
            if (found.isEmpty() || !found.get(0).subject.equals("alice")) {
              throw new AssertionError("alice not first: " + found);
            }
            // A pause as between a user's requests: searches back to back on
            // every thread would never let an enrolment in.
            Thread.sleep(1);
          }
        } catch (IllegalStateException closed) {
          // the gallery was closed under the loop: the way out
        } catch (Throwable e) {
          failure.compareAndSet(null, e);
        }
      });
      th.start();
      searchers.add(th);
    }
    for (int i = 0; i < 60; i++) {
      g.enrol("other-" + i, i % 11, others[i % others.length]);
    }
    assertEquals(61, g.templateCount());
    g.close();
    for (Thread th : searchers) {
      th.join(10000);
      assertFalse(th.isAlive());
    }
    if (failure.get() != null) {
      throw new AssertionError(failure.get());
    }
    assertThrows(IllegalStateException.class, g::templateCount);
    g.close();  // a second close does nothing
  }
}
