package qvdtest;

/** The simulated USB bus and a WSQ decoder, reached from the tests. */
final class TestNatives {
  static {
    System.loadLibrary("qvd_java_test_natives");
  }

  private TestNatives() {}

  static native void unplugAll();

  static native void plugDefault();

  static native void plugVariant(int variant);

  /** The decoded pixels or null; size receives result, width and height. */
  static native byte[] decodeWsq(byte[] data, int length, int[] size);

  /** The engine's own template of a width x height image, as the evaluation makes it; null when it fails. */
  static native byte[] engineTemplate(byte[] image, int width, int height, boolean ansi);

  /** The engine's own score of two templates, or its (positive) code when it fails. */
  static native int engineScore(byte[] probe, byte[] gallery, boolean ansi);
}
