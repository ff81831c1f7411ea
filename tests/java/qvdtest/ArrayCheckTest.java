package qvdtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.QVD300API;
import java.util.ArrayList;
import java.util.List;
import java.util.stream.Stream;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;
import org.junit.jupiter.api.function.Executable;

/**
 * Arrays too short for the bytes a method moves, or null: the method throws
 * before it calls the library, and no array receives anything.
 */
class ArrayCheckTest {
  static int size;
  static final int T = QVD300API.TEMPLATE_SIZE;

  @BeforeAll
  static void initialised() {
    size = Sim.initDefault();
  }

  @AfterAll
  static void release() {
    QVD300API.QVD300Uninit();
  }

  /** One call with the arrays it uses, all marked, and the exception it must throw. */
  record Case(String name, Class<? extends Throwable> thrown, List<byte[]> bytes, List<int[]> ints, Call call) {}

  interface Call {
    void run(List<byte[]> b, List<int[]> i);
  }

  static Case c(String name, Class<? extends Throwable> thrown, int[] byteLengths, int[] intLengths, Call call) {
    List<byte[]> b = new ArrayList<>();
    for (int n : byteLengths) {
      b.add(n < 0 ? null : Sim.marked(n));
    }
    List<int[]> i = new ArrayList<>();
    for (int n : intLengths) {
      i.add(n < 0 ? null : new int[n]);
    }
    return new Case(name, thrown, b, i, call);
  }

  static int[] n(int... lengths) {
    return lengths;
  }

  static Case autoCapture(String name, Class<? extends Throwable> thrown, int[] b, int[] i) {
    return c(name, thrown, b, i, (x, y) -> QVD300API.QVD300AutoCapture(5000, 0, x.get(0), x.get(1), x.get(2), y.get(0),
        x.get(3), y.get(1), y.get(2), y.get(3)));
  }

  @TestFactory
  Stream<DynamicTest> throwsAndCopiesNothing() {
    Class<ArrayIndexOutOfBoundsException> shortArray = ArrayIndexOutOfBoundsException.class;
    Class<NullPointerException> nul = NullPointerException.class;
    int bmp = size + QVD300API.BMP_HEADER_SIZE;
    List<Case> cases = List.of(
        c("Init serial of 6", shortArray, n(6), n(), (b, i) -> QVD300API.QVD300Init(b.get(0))),
        c("GetFrame", shortArray, n(size - 1), n(), (b, i) -> QVD300API.QVD300GetFrame(b.get(0))),
        c("GetFrame null", nul, n(-1), n(), (b, i) -> QVD300API.QVD300GetFrame(b.get(0))),
        c("GetQuality image", shortArray, n(size - 1), n(1), (b, i) -> QVD300API.QVD300GetQuality(b.get(0), i.get(0))),
        c("GetQuality int[0]", shortArray, n(size), n(0), (b, i) -> QVD300API.QVD300GetQuality(b.get(0), i.get(0))),
        c("GetNFIQ int[0]", shortArray, n(size), n(0), (b, i) -> QVD300API.QVD300GetNFIQ(b.get(0), i.get(0))),
        c("ExtractISOTemplate image", shortArray, n(size - 1, T), n(),
            (b, i) -> QVD300API.QVD300ExtractISOTemplate(b.get(0), b.get(1))),
        c("ExtractISOTemplate null template", nul, n(size, -1), n(),
            (b, i) -> QVD300API.QVD300ExtractISOTemplate(b.get(0), b.get(1))),
        c("ExtractISOImage record", shortArray, n(size, size + 45), n(),
            (b, i) -> QVD300API.QVD300ExtractISOImage(b.get(0), b.get(1), 0)),
        c("ConvertRawToBmp bmp", shortArray, n(size, bmp - 1), n(),
            (b, i) -> QVD300API.QVD300ConvertRawToBmp(b.get(0), b.get(1), 354, 316)),
        c("IsLive image", shortArray, n(size - 1), n(), (b, i) -> QVD300API.QVD300IsLive(0, 0, b.get(0), 0)),
        c("ExtractWSQImage image", shortArray, n(size - 1, size), n(),
            (b, i) -> QVD300API.QVD300ExtractWSQImage(b.get(0), b.get(1), 1)),
        c("MatchISO null gallery", nul, n(T, -1), n(), (b, i) -> QVD300API.QVD300MatchISO(b.get(0), b.get(1), 0)),
        autoCapture("AutoCapture image", shortArray, n(size - 1, bmp, T, T), n(1, 1, 1, 1)),
        autoCapture("AutoCapture bmp", shortArray, n(size, bmp - 1, T, T), n(1, 1, 1, 1)),
        autoCapture("AutoCapture isoTemplate", shortArray, n(size, bmp, T - 1, T), n(1, 1, 1, 1)),
        autoCapture("AutoCapture ansiTemplate", shortArray, n(size, bmp, T, T - 1), n(1, 1, 1, 1)),
        autoCapture("AutoCapture isoSize", shortArray, n(size, bmp, T, T), n(0, 1, 1, 1)),
        autoCapture("AutoCapture ansiSize", shortArray, n(size, bmp, T, T), n(1, 0, 1, 1)),
        autoCapture("AutoCapture quality", shortArray, n(size, bmp, T, T), n(1, 1, 0, 1)),
        autoCapture("AutoCapture nfiq null", nul, n(size, bmp, T, T), n(1, 1, 1, -1)));
    int[] previews = {0};
    QVD300API.setPreviewListener(p -> previews[0]++);
    return cases.stream().map(k -> DynamicTest.dynamicTest(k.name(), () -> {
      long start = System.nanoTime();
      Executable call = () -> k.call().run(k.bytes(), k.ints());
      assertThrows(k.thrown(), call);
      // Neither the 500 ms of GetNFIQ nor the 600 ms start of a scan.
      assertTrue(System.nanoTime() - start < 400_000_000L, "returned at once");
      for (byte[] a : k.bytes()) {
        assertTrue(a == null || Sim.untouchedFrom(a, 0), "a byte array was written");
      }
      for (int[] a : k.ints()) {
        assertTrue(a == null || a.length == 0 || a[0] == 0, "an int array was written");
      }
      assertEquals(0, previews[0], "no capture ran");
    }));
  }

  /** Lengths that only the library's answer tells: checked before the copy back. */
  @TestFactory
  Stream<DynamicTest> outputsTooShortForWhatWasMade() {
    byte[] finger = new byte[size];
    for (int k = 0; k < size; k++) {
      finger[k] = (byte) ((k % 316) * 7 ^ (k / 316) * 3);
    }
    byte[] small = Sim.marked(10);
    return Stream.of(
        DynamicTest.dynamicTest("template", () -> {
          assertThrows(ArrayIndexOutOfBoundsException.class, () -> QVD300API.QVD300ExtractISOTemplate(finger, small));
          assertTrue(Sim.untouchedFrom(small, 0));
        }),
        DynamicTest.dynamicTest("codestream", () -> {
          assertThrows(ArrayIndexOutOfBoundsException.class, () -> QVD300API.QVD300ExtractWSQImage(finger, small, 1));
          assertTrue(Sim.untouchedFrom(small, 0));
        }));
  }
}
