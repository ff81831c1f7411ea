package qvdtest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.QVD300API;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Frames, ratings, templates, records and compression of one fingerprint image. */
class ImageTest {
  static final int W = 316;
  static final int H = 354;
  static final int SIZE = W * H;
  static byte[] finger;

  @BeforeAll
  static void captureFinger() {
    finger = Sim.fingerImage();
  }

  @AfterAll
  static void release() {
    QVD300API.QVD300StopXcan();
    QVD300API.QVD300Uninit();
  }

  @Test
  void frameAndQualityDuringAndAfterAScan() {
    assertEquals(QVD300API.OK, QVD300API.QVD300StartXcan());
    byte[] image = Sim.marked(SIZE + 1);
    int[] quality = {-5};
    try {
      assertEquals(QVD300API.OK, QVD300API.QVD300GetFrame(image));
      assertTrue(!Sim.untouchedFrom(Arrays.copyOf(image, SIZE), 0), "the frame was copied in");
      assertEquals(Sim.MARK, image[SIZE], "no byte beyond width x height");
      assertEquals(QVD300API.OK, QVD300API.QVD300GetQuality(image, quality));
      assertTrue(quality[0] >= 0);
    } finally {
      assertEquals(QVD300API.OK, QVD300API.QVD300StopXcan());
    }
    quality[0] = -5;
    assertEquals(QVD300API.E_NOT_CAPTURING, QVD300API.QVD300GetQuality(finger, quality));
    assertTrue(quality[0] >= 0, "the value is written even without a scan");
  }

  @Test
  void nfiqWaitsHalfASecondAndGivesAClass() {
    assertEquals(QVD300API.OK, QVD300API.QVD300StartXcan());
    try {
      int[] nfiq = {0};
      long start = System.nanoTime();
      assertEquals(QVD300API.OK, QVD300API.QVD300GetNFIQ(finger, nfiq));
      assertTrue(System.nanoTime() - start >= 500_000_000L, "waited 500 ms");
      assertTrue(nfiq[0] >= 1 && nfiq[0] <= 5, "class " + nfiq[0]);
    } finally {
      QVD300API.QVD300StopXcan();
    }
  }

  @Test
  void templatesAndMatching() {
    byte[] iso = Sim.marked(QVD300API.TEMPLATE_SIZE);
    byte[] ansi = Sim.marked(QVD300API.TEMPLATE_SIZE);
    int isoLength = QVD300API.QVD300ExtractISOTemplate(finger, iso);
    int ansiLength = QVD300API.QVD300ExtractANSITemplate(finger, ansi);
    assertTrue(isoLength >= 90 && isoLength <= QVD300API.TEMPLATE_SIZE, "ISO length " + isoLength);
    assertTrue(ansiLength >= 90 && ansiLength <= QVD300API.TEMPLATE_SIZE, "ANSI length " + ansiLength);
    assertEquals("FMR", new String(iso, 0, 3, StandardCharsets.US_ASCII));
    assertEquals("FMR", new String(ansi, 0, 3, StandardCharsets.US_ASCII));
    assertTrue(Sim.untouchedFrom(iso, isoLength), "only the template's own bytes are copied");
    assertTrue(Sim.untouchedFrom(ansi, ansiLength));

    int score = QVD300API.QVD300MatchISO(iso, iso, 180);
    assertTrue(score > 0, "a template matches itself: " + score);
    assertEquals(score, QVD300API.QVD300MatchISO(iso, iso, 0), "the comparison always covers every rotation");
    assertEquals(score, QVD300API.QVD300MatchISO(Arrays.copyOf(iso, isoLength), iso, 90),
        "an array of exactly the template's length");
    assertEquals(QVD300API.E_INVALID_PARAM, QVD300API.QVD300MatchISO(iso, iso, 181));
    assertEquals(QVD300API.E_INVALID_PARAM, QVD300API.QVD300MatchISO(iso, iso, -1));
    // A cut-off array is an unusable template to the engine, which reads the
    // length from the header: an engine code, not a read past the array.
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchISO(Arrays.copyOf(iso, 20), iso, 180));
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchISO(iso, new byte[0], 180));
    int ansiScore = QVD300API.QVD300MatchANSI(ansi, ansi, 180);
    assertTrue(ansiScore > 0);
    assertEquals(ansiScore, QVD300API.QVD300MatchANSI(ansi, ansi, 0));
    assertEquals(QVD300API.E_INVALID_PARAM, QVD300API.QVD300MatchANSI(ansi, ansi, 181));
    // Garbage against a real template, either way round: a negative code, so
    // that no threshold accepts it.
    byte[] garbage = {1, 2, 3};
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchISO(garbage, iso, 180));
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchISO(iso, garbage, 180));
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchANSI(garbage, ansi, 180));
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, QVD300API.QVD300MatchANSI(ansi, garbage, 180));
  }

  @Test
  void aBlankImageGivesAShortTemplateThatIsStillHandedOut() {
    byte[] white = new byte[SIZE];
    Arrays.fill(white, (byte) 255);
    byte[] iso = Sim.marked(QVD300API.TEMPLATE_SIZE);
    int length = QVD300API.QVD300ExtractISOTemplate(white, iso);
    assertTrue(length > 0 && length < 90, "below the minimum: " + length);
    assertEquals(length, ((iso[8] & 0xFF) << 24) | ((iso[9] & 0xFF) << 16) | ((iso[10] & 0xFF) << 8) | (iso[11] & 0xFF));
    assertTrue(Sim.untouchedFrom(iso, length));
  }

  @Test
  void fingerImageRecord() {
    byte[] record = Sim.marked(111910 + 4);
    assertEquals(111910, QVD300API.QVD300ExtractISOImage(finger, record, 3));
    assertArrayEquals(new byte[] {'F', 'I', 'R', 0, '0', '1', '0', 0}, Arrays.copyOfRange(record, 0, 8));
    assertArrayEquals(new byte[] {0, 0, 0, 1, (byte) 0xB5, 0x26}, Arrays.copyOfRange(record, 8, 14));
    assertEquals(3, record[36]);
    assertArrayEquals(new byte[] {1, 0x3C, 1, 0x62}, Arrays.copyOfRange(record, 41, 45));
    assertArrayEquals(finger, Arrays.copyOfRange(record, 46, 111910));
    assertTrue(Sim.untouchedFrom(record, 111910));
  }

  @Test
  void wsqCodestreamDecodesToTheImage() {
    byte[] wsq = Sim.marked(SIZE);
    int length = QVD300API.QVD300ExtractWSQImage(finger, wsq, 1L);
    assertTrue(length > 100 && length < SIZE / 4, "length " + length);
    assertEquals((byte) 0xFF, wsq[0]);
    assertEquals((byte) 0xA0, wsq[1]);
    assertTrue(Sim.untouchedFrom(wsq, length));
    // The long bit rate reaches the encoder as the float 1.0.
    String text = new String(wsq, 0, length, StandardCharsets.ISO_8859_1);
    assertTrue(text.contains("WSQ_BITRATE 1.000000"), "bit rate in the NIST comment");

    int[] size = new int[3];
    byte[] pixels = TestNatives.decodeWsq(wsq, length, size);
    assertEquals(0, size[0], "decoder result");
    assertEquals(W, size[1]);
    assertEquals(H, size[2]);
    assertNotNull(pixels);
    long error = 0;
    for (int i = 0; i < SIZE; i++) {
      error += Math.abs((pixels[i] & 0xFF) - (finger[i] & 0xFF));
    }
    assertTrue(error / SIZE < 12, "mean error " + error / (double) SIZE);
  }

  @Test
  void bitmapIgnoresTheSizesPassedIn() {
    byte[] bmp = Sim.marked(SIZE + QVD300API.BMP_HEADER_SIZE + 1);
    assertEquals(QVD300API.OK, QVD300API.QVD300ConvertRawToBmp(finger, bmp, 1, 1));
    assertEquals('B', bmp[0]);
    assertEquals('M', bmp[1]);
    // Rows bottom-up after the headers.
    for (int y : new int[] {0, H / 2, H - 1}) {
      assertArrayEquals(Arrays.copyOfRange(finger, y * W, (y + 1) * W),
          Arrays.copyOfRange(bmp, 1078 + (H - 1 - y) * W, 1078 + (H - y) * W), "row " + y);
    }
    assertTrue(Sim.untouchedFrom(bmp, SIZE + QVD300API.BMP_HEADER_SIZE));
  }
}
