package qvdtest;

import static org.junit.jupiter.api.Assertions.assertEquals;

import QVD300.QVD300API;
import java.util.Arrays;

/** Library state and simulated sensors shared by the tests. */
final class Sim {
  static final byte MARK = 0x5A;

  private Sim() {}

  /** An uninitialised library and a bus holding only a fresh sensor of the variant (0: none). */
  static void reset(int variant) {
    QVD300API.QVD300Uninit();
    QVD300API.clearPreviewListener();
    TestNatives.unplugAll();
    if (variant == 52) {
      TestNatives.plugDefault();
    } else if (variant != 0) {
      TestNatives.plugVariant(variant);
    }
  }

  /** A fresh default sensor, initialised; returns width x height. */
  static int initDefault() {
    reset(52);
    assertEquals(QVD300API.OK, QVD300API.QVD300Init(new byte[10]));
    return size();
  }

  /** A frame with the simulated finger on it, from an auto-capture of a fresh default sensor. */
  static byte[] fingerImage() {
    int size = initDefault();
    byte[] image = new byte[size];
    int[] q = new int[1];
    int rc = QVD300API.QVD300AutoCapture(20000, FINGER_QUALITY, image, new byte[size + QVD300API.BMP_HEADER_SIZE],
        new byte[QVD300API.TEMPLATE_SIZE], new int[1], new byte[QVD300API.TEMPLATE_SIZE], new int[1], q, new int[1]);
    assertEquals(QVD300API.OK, rc, "auto-capture of the simulated finger");
    return image;
  }

  /** A quality that only frames with the whole finger on the sensor exceed. */
  static final int FINGER_QUALITY = 40;

  static int size() {
    return QVD300API.QVD300GetWidth() * QVD300API.QVD300GetHeight();
  }

  static byte[] marked(int length) {
    byte[] a = new byte[length];
    Arrays.fill(a, MARK);
    return a;
  }

  /** Whether every byte from index `from` on still holds the mark. */
  static boolean untouchedFrom(byte[] a, int from) {
    for (int i = from; i < a.length; i++) {
      if (a[i] != MARK) {
        return false;
      }
    }
    return true;
  }
}
