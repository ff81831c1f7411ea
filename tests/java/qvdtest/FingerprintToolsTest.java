package qvdtest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.FingerprintException;
import QVD300.FingerprintTools;
import QVD300.QVD300API;
import java.awt.image.BufferedImage;
import java.io.IOException;
import java.nio.file.Path;
import javax.imageio.ImageIO;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;
import org.junit.jupiter.api.Test;

/** Templates, comparison and WSQ of images of any size, with no sensor and no Init. */
class FingerprintToolsTest {
  @BeforeAll
  static void noLibraryState() {
    Sim.reset(0);  // uninitialised, and no sensor on the bus
  }

  /** A shipped grey PNG: its pixels, width and height. */
  static final class Picture {
    final byte[] pixels;
    final int width;
    final int height;

    Picture(String set, String name) throws IOException {
      BufferedImage img = ImageIO.read(Path.of(System.getProperty("qvd.testdata"), "fvc", set, name).toFile());
      width = img.getWidth();
      height = img.getHeight();
      pixels = new byte[width * height];
      img.getRaster().getDataElements(0, 0, width, height, pixels);
    }
  }

  /** Each pixel repeated `times` across and down: the same finger at that multiple of 500 ppi. */
  static byte[] enlarged(Picture p, int times) {
    int w = p.width * times;
    byte[] out = new byte[w * p.height * times];
    for (int y = 0; y < p.height * times; y++) {
      for (int x = 0; x < w; x++) {
        out[y * w + x] = p.pixels[(y / times) * p.width + x / times];
      }
    }
    return out;
  }

  @ParameterizedTest
  @CsvSource({"fvc2002_db1_b, 388, 374", "fvc2002_db3_b, 300, 300"})
  void templatesAndScoresAreTheEnginesOwnAtEverySize(String set, int width, int height) throws IOException {
    Picture a = new Picture(set, "101_1.png"), b = new Picture(set, "101_2.png"), other = new Picture(set, "102_1.png");
    assertEquals(width, a.width);
    assertEquals(height, a.height);
    for (boolean ansi : new boolean[] {false, true}) {
      byte[] ta = ansi ? FingerprintTools.ansiTemplate(a.pixels, width, height, 500)
          : FingerprintTools.isoTemplate(a.pixels, width, height, 500);
      byte[] tb = ansi ? FingerprintTools.ansiTemplate(b.pixels, width, height, 500)
          : FingerprintTools.isoTemplate(b.pixels, width, height, 500);
      byte[] to = ansi ? FingerprintTools.ansiTemplate(other.pixels, width, height, 500)
          : FingerprintTools.isoTemplate(other.pixels, width, height, 500);
      assertArrayEquals(TestNatives.engineTemplate(a.pixels, width, height, ansi), ta);
      assertEquals(TestNatives.engineScore(ta, tb, ansi), FingerprintTools.match(ta, tb));
      assertEquals(TestNatives.engineScore(ta, to, ansi), FingerprintTools.match(ta, to));
      assertTrue(FingerprintTools.match(ta, tb) >= FingerprintTools.THRESHOLD_FMR_1, "same finger");
      // The same finger at 1000 ppi is brought back to 500 and matches its
      // original (taken for 500 ppi it would be a finger twice the size).
      byte[] twice = enlarged(a, 2);
      byte[] at1000 = ansi ? FingerprintTools.ansiTemplate(twice, 2 * width, 2 * height, 1000)
          : FingerprintTools.isoTemplate(twice, 2 * width, 2 * height, 1000);
      int honoured = FingerprintTools.match(at1000, ta);
      assertTrue(honoured >= FingerprintTools.THRESHOLD_FMR_0_01, "score at 1000 ppi " + honoured);
    }
  }

  @Test
  void failuresAreRefusalsNotScores() throws IOException {
    Picture a = new Picture("fvc2002_db3_b", "101_1.png");
    byte[] iso = FingerprintTools.isoTemplate(a.pixels, a.width, a.height, 500);
    byte[] ansi = FingerprintTools.ansiTemplate(a.pixels, a.width, a.height, 500);
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.match(new byte[] {1, 2, 3}, iso));
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.match(iso, ansi));
    // No finger: too few minutiae for a template, as the sensor's methods count it.
    byte[] white = new byte[a.pixels.length];
    java.util.Arrays.fill(white, (byte) 255);
    FingerprintException e = assertThrows(FingerprintException.class,
        () -> FingerprintTools.isoTemplate(white, a.width, a.height, 500));
    assertEquals(QVD300API.E_BAD_TEMPLATE, e.code());
    // A template that parses but holds no minutia cannot be compared: a refusal, not a score.
    byte[] none = java.util.Arrays.copyOf(iso, 30);
    none[8] = 0; none[9] = 0; none[10] = 0; none[11] = 30;  // record length: header and one empty view
    none[27] = 0;  // minutiae of the view
    none[28] = 0; none[29] = 0;  // no extended data
    e = assertThrows(FingerprintException.class, () -> FingerprintTools.match(none, iso));
    assertEquals(QVD300API.E_ENGINE_BAD_TEMPLATE, e.code());
    // Sizes the engine refuses, at 500 ppi or once resampled.
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.isoTemplate(new byte[15 * 15], 15, 15, 500));
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.isoTemplate(new byte[1100 * 1100], 1100, 1100, 250));
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.isoTemplate(a.pixels, a.width, a.height, 249));
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.isoTemplate(a.pixels, a.width, a.height, 2001));
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.isoTemplate(a.pixels, a.width + 1, a.height, 500));
  }

  @ParameterizedTest
  @CsvSource({"fvc2002_db1_b, 0.75, 500", "fvc2002_db3_b, 2.25, 1000"})
  void wsqAtAnySizeAndFractionalRateDecodesBack(String set, double bitrate, int ppi) throws IOException {
    Picture a = new Picture(set, "101_1.png");
    byte[] wsq = FingerprintTools.wsqEncode(a.pixels, a.width, a.height, bitrate, ppi);
    assertTrue(wsq.length < a.pixels.length / 2, wsq.length + " bytes");
    FingerprintTools.Image back = FingerprintTools.wsqDecode(wsq);
    assertEquals(a.width, back.width);
    assertEquals(a.height, back.height);
    assertEquals(ppi, back.ppi);
    long error = 0;
    for (int i = 0; i < a.pixels.length; i++) {
      error += Math.abs((a.pixels[i] & 0xFF) - (back.pixels[i] & 0xFF));
    }
    assertTrue(error < 8L * a.pixels.length, "mean error " + (double) error / a.pixels.length);
    // The library's own decoder sees the same image.
    int[] size = new int[3];
    assertArrayEquals(back.pixels, TestNatives.decodeWsq(wsq, wsq.length, size));
  }

  @Test
  void wsqRefusals() {
    byte[] small = new byte[80 * 100];
    assertThrows(IllegalArgumentException.class, () -> FingerprintTools.wsqEncode(small, 80, 100, 0.75, 500));
    byte[] image = new byte[100 * 100];
    for (double rate : new double[] {0, 0.009, 8.5, Double.NaN, Double.POSITIVE_INFINITY}) {
      assertThrows(IllegalArgumentException.class, () -> FingerprintTools.wsqEncode(image, 100, 100, rate, 500));
    }
    FingerprintException e = assertThrows(FingerprintException.class,
        () -> FingerprintTools.wsqDecode(new byte[] {1, 2, 3, 4}));
    assertTrue(e.code() < 0);
  }
}
