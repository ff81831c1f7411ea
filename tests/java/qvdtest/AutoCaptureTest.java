package qvdtest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.QVD300API;
import java.io.ByteArrayOutputStream;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.Test;

/** Auto-capture through the Java binding, with the previews going to a listener. */
class AutoCaptureTest {
  int size;
  byte[] image;
  byte[] bmp;
  byte[] iso;
  byte[] ansi;
  int[] isoSize = {-7};
  int[] ansiSize = {-7};
  int[] quality = {-7};
  int[] nfiq = {-7};
  final List<byte[]> previews = new ArrayList<>();

  @BeforeEach
  void initialised() {
    size = Sim.initDefault();
    image = Sim.marked(size);
    bmp = Sim.marked(size + QVD300API.BMP_HEADER_SIZE);
    iso = Sim.marked(QVD300API.TEMPLATE_SIZE);
    ansi = Sim.marked(QVD300API.TEMPLATE_SIZE);
  }

  @AfterEach
  void release() {
    QVD300API.clearPreviewListener();
    QVD300API.QVD300StopXcan();
    QVD300API.QVD300Uninit();
  }

  int capture(int timeout, int minQuality) {
    return QVD300API.QVD300AutoCapture(timeout, minQuality, image, bmp, iso, isoSize, ansi, ansiSize, quality, nfiq);
  }

  @Test
  void capturesAFingerEndToEnd() {
    QVD300API.setPreviewListener(previews::add);
    assertEquals(QVD300API.OK, capture(20000, Sim.FINGER_QUALITY));

    assertTrue(!previews.isEmpty());
    for (byte[] p : previews) {
      assertEquals(size, p.length);
    }
    // The last preview is the frame that was accepted and handed out.
    assertArrayEquals(previews.get(previews.size() - 1), image);
    assertTrue(quality[0] > Sim.FINGER_QUALITY, "quality " + quality[0]);
    assertTrue(nfiq[0] >= 1 && nfiq[0] <= 5, "class " + nfiq[0]);
    assertEquals('B', bmp[0]);
    assertArrayEquals(Arrays.copyOfRange(image, 0, 316),
        Arrays.copyOfRange(bmp, 1078 + 353 * 316, 1078 + 354 * 316), "top row last in the bitmap");
    // Both templates are those of the accepted frame, copied as whole buffers.
    byte[] expectedIso = new byte[QVD300API.TEMPLATE_SIZE];
    assertEquals(isoSize[0], QVD300API.QVD300ExtractISOTemplate(image, expectedIso));
    assertArrayEquals(Arrays.copyOf(expectedIso, isoSize[0]), Arrays.copyOf(iso, isoSize[0]));
    byte[] expectedAnsi = new byte[QVD300API.TEMPLATE_SIZE];
    assertEquals(ansiSize[0], QVD300API.QVD300ExtractANSITemplate(image, expectedAnsi));
    assertArrayEquals(Arrays.copyOf(expectedAnsi, ansiSize[0]), Arrays.copyOf(ansi, ansiSize[0]));
    assertTrue(isoSize[0] >= 90 && ansiSize[0] >= 90);
  }

  /**
   * Hundreds of previews inside one native call: run with -Xcheck:jni, a
   * local reference kept per frame would show as a warning.
   */
  @Test
  void longCaptureRunsToItsTimeLimit() {
    int[] frames = {0};
    int[] wrongSize = {0};
    // Counts instead of keeping 100 KB per frame; a failed assertion here
    // would only be described, so the checks come after the capture.
    QVD300API.setPreviewListener(p -> {
      frames[0]++;
      if (p.length != size) {
        wrongSize[0]++;
      }
    });
    assertEquals(QVD300API.E_TIMEOUT, capture(LONG_CAPTURE_MS, 1000));
    assertEquals(QVD300API.E_TIMEOUT, quality[0]);
    assertTrue(frames[0] >= 100, frames[0] + " previews");
    assertEquals(0, wrongSize[0]);
  }

  static final int LONG_CAPTURE_MS = 4000;

  @Test
  void aThrowingListenerIsReportedAndTheCaptureGoesOn() {
    int[] calls = {0};
    QVD300API.setPreviewListener(p -> {
      calls[0]++;
      throw new IllegalStateException("listener failure");
    });
    ByteArrayOutputStream err = new ByteArrayOutputStream();
    PrintStream saved = System.err;
    System.setErr(new PrintStream(err, true, StandardCharsets.UTF_8));
    int rc;
    try {
      rc = capture(1000, 1000);
    } finally {
      System.setErr(saved);
    }
    assertEquals(QVD300API.E_TIMEOUT, rc, "the capture ran to its time limit");
    assertTrue(calls[0] >= 2, calls[0] + " calls");
    String described = err.toString(StandardCharsets.UTF_8);
    int reports = described.split("IllegalStateException: listener failure", -1).length - 1;
    assertEquals(calls[0], reports, "every exception described once");
  }

  @Test
  void busyWhileAScanRunsLeavesTheArraysAlone() {
    QVD300API.setPreviewListener(previews::add);
    assertEquals(QVD300API.OK, QVD300API.QVD300StartXcan());
    assertEquals(QVD300API.E_BUSY, capture(1000, 0));
    assertTrue(previews.isEmpty());
    assertTrue(Sim.untouchedFrom(image, 0) && Sim.untouchedFrom(bmp, 0));
    assertTrue(Sim.untouchedFrom(iso, 0) && Sim.untouchedFrom(ansi, 0));
    assertEquals(-7, isoSize[0]);
    assertEquals(-7, quality[0]);
  }
}
