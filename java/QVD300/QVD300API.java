package QVD300;

import java.util.function.Consumer;

/**
 * Java access to the QVD300 fingerprint sensor library ({@code QVD300Dll}).
 *
 * <p>Every method is a thin native call into the one process-wide library
 * state; the class itself holds nothing but the preview listener. Results are
 * the library's result codes: {@link #OK} (0) on success, a negative
 * {@code E_*} code on failure, or a code of the template engine or of the WSQ
 * encoder passed on unchanged. A few methods return a length or a text
 * instead, as each one says.
 *
 * <p><b>Images.</b> An image is 8-bit grey, one byte per pixel, row-major,
 * row 0 at the top, 0 black and 255 white, of exactly
 * {@link #QVD300GetWidth()} x {@link #QVD300GetHeight()} bytes (316 x 354 for
 * the common sensors); call those two after {@link #QVD300Init(byte[])} to size
 * the arrays. A bitmap is that size plus {@link #BMP_HEADER_SIZE}, a finger
 * image record that size plus {@link #FIR_HEADER_SIZE}, a template buffer
 * {@link #TEMPLATE_SIZE} bytes.
 *
 * <p><b>Arrays.</b> Every method checks its arrays before it touches them: a
 * {@code null} array throws {@link NullPointerException} and an array shorter
 * than the bytes the method reads or writes throws
 * {@link ArrayIndexOutOfBoundsException}; in both cases the library is not
 * called. The methods marked <i>guarded</i> first return
 * {@link #E_NOT_INITIALISED} before a successful Init and {@link #E_NO_DEVICE}
 * when no sensor variant is known, before any array is looked at. Where a
 * method copies results back whatever its outcome, an array keeps its old
 * contents wherever the library wrote nothing.
 *
 * <p><b>Threads.</b> The library takes no lock: call it from one thread at a
 * time. The preview listener runs on the thread that called
 * {@link #QVD300AutoCapture}.
 */
public class QVD300API {
  static {
    try {
      System.loadLibrary("QVD300Dll");
    } catch (UnsatisfiedLinkError e) {
      throw new UnsatisfiedLinkError("QVD300API cannot load its native library "
          + System.mapLibraryName("QVD300Dll") + " from java.library.path (" + System.getProperty("java.library.path")
          + "): start java with -Djava.library.path=<the folder of the SDK's libraries>"
          + " (<libdir>/qvd300/sim for the simulated sensor); " + e.getMessage());
    }
  }

  /** Success. */
  public static final int OK = 0;
  /** Rotation other than 0 or 180; match rotation outside 0..180. */
  public static final int E_INVALID_PARAM = -1101;
  /** The quality was computed, but no scan is running. */
  public static final int E_NOT_CAPTURING = -1114;
  /** A buffer or the USB device object could not be made. */
  public static final int E_NO_MEMORY = -1120;
  /** An unexpected failure, or an image build took more than 1000 ms. */
  public static final int E_INTERNAL = -1122;
  /** Live-finger detection is not available. */
  public static final int E_NOT_SUPPORTED = -1134;
  /** The template made is shorter than 90 bytes. */
  public static final int E_BAD_TEMPLATE = -1135;
  /** The auto-capture time limit ran out. */
  public static final int E_TIMEOUT = -1140;
  /** A listed USB device carries ids the library does not accept. */
  public static final int E_UNSUPPORTED_DEVICE = -1142;
  /** No accepted sensor, the sensor was lost, or its firmware is unknown. */
  public static final int E_NO_DEVICE = -1307;
  /** {@link #QVD300Init(byte[])} has not succeeded. */
  public static final int E_NOT_INITIALISED = -1309;
  /** The sensor's configuration record is invalid. */
  public static final int E_BAD_CONFIG = -1314;
  /** A capture is starting, running or stopping. */
  public static final int E_BUSY = -1321;

  /**
   * The template engine's failures as the match methods return them: the
   * engine's own codes (1200 to 1204) negated, so that no failure reads as a
   * score. The other methods pass engine codes on unchanged.
   *
   * <table>
   * <caption>Engine failures of {@link #QVD300MatchISO} and {@link #QVD300MatchANSI}</caption>
   * <tr><th>code</th><th>meaning</th></tr>
   * <tr><td>-1200</td><td>the operation is not available in this build</td></tr>
   * <tr><td>-1201</td><td>a null pointer or a size out of range</td></tr>
   * <tr><td>-1202</td><td>a template that does not parse or holds no minutiae</td></tr>
   * <tr><td>-1203</td><td>the engine ran out of memory</td></tr>
   * <tr><td>-1204</td><td>an unknown template parameter number</td></tr>
   * </table>
   */
  public static final int E_ENGINE_NOT_IMPLEMENTED = -1200;
  /** The engine was given a null pointer or a size out of range (see {@link #E_ENGINE_NOT_IMPLEMENTED}). */
  public static final int E_ENGINE_BAD_ARGUMENT = -1201;
  /** A template that does not parse or holds no minutiae (see {@link #E_ENGINE_NOT_IMPLEMENTED}). */
  public static final int E_ENGINE_BAD_TEMPLATE = -1202;
  /** The engine ran out of memory (see {@link #E_ENGINE_NOT_IMPLEMENTED}). */
  public static final int E_ENGINE_NO_MEMORY = -1203;
  /** An unknown template parameter number (see {@link #E_ENGINE_NOT_IMPLEMENTED}). */
  public static final int E_ENGINE_BAD_PARAMETER = -1204;

  /** Characters of the serial number that {@link #QVD300Init(byte[])} hands out. */
  public static final int SERIAL_LENGTH = 7;
  /** Size of an ISO or ANSI template buffer; no template is longer. */
  public static final int TEMPLATE_SIZE = 1566;
  /** Bytes of a bitmap before its pixels. */
  public static final int BMP_HEADER_SIZE = 1078;
  /** Bytes of a finger image record before its pixels. */
  public static final int FIR_HEADER_SIZE = 46;

  private static volatile Consumer<byte[]> previewListener;

  /** Instances carry no state; every method is static and may be called either way. */
  public QVD300API() {}

  /**
   * Registers the listener that receives every preview image of
   * {@link #QVD300AutoCapture}, replacing any earlier one.
   *
   * @param listener receives a fresh array of width x height bytes per frame,
   *     on the capturing thread; an exception it throws is printed to standard
   *     error and the capture goes on
   */
  public static void setPreviewListener(Consumer<byte[]> listener) {
    previewListener = listener;
  }

  /** Removes the preview listener; previews are then dropped. */
  public static void clearPreviewListener() {
    previewListener = null;
  }

  /**
   * Called by the library with each preview frame of an auto-capture.
   * Applications register a listener with {@link #setPreviewListener} instead
   * of calling this.
   *
   * @param image the frame, width x height bytes
   */
  public static void QVD300AutoCaptureCallBack(byte[] image) {
    Consumer<byte[]> listener = previewListener;
    if (listener != null) {
      listener.accept(image);
    }
  }

  /**
   * Finds the sensor, reads its configuration record, opens it and starts the
   * template engine.
   *
   * @param serial receives the first {@link #SERIAL_LENGTH} characters of the
   *     serial number (ASCII digits and blanks) whatever the result; at least 7
   *     bytes, later bytes are left alone
   * @return {@link #OK}, or {@link #E_NO_DEVICE}, {@link #E_BAD_CONFIG},
   *     {@link #E_UNSUPPORTED_DEVICE}, {@link #E_NO_MEMORY},
   *     {@link #E_INTERNAL} or an engine code
   */
  public static native int QVD300Init(byte[] serial);

  /**
   * Stops a running scan, closes the sensor and releases the engine.
   *
   * @return {@link #OK} or {@link #E_INTERNAL}
   */
  public static native int QVD300Uninit();

  /**
   * Starts streaming frames from the sensor; takes at least 600 ms.
   *
   * @return {@link #OK}, {@link #E_NOT_INITIALISED}, {@link #E_NO_DEVICE},
   *     {@link #E_NO_MEMORY} or {@link #E_INTERNAL}
   */
  public static native int QVD300StartXcan();

  /**
   * Stops streaming; waits up to about a second for the acquisition to end.
   *
   * @return {@link #OK}, {@link #E_NO_DEVICE} or {@link #E_INTERNAL}
   */
  public static native int QVD300StopXcan();

  /**
   * @return the width of every image in pixels, or {@link #E_NOT_INITIALISED}
   *     or {@link #E_NO_DEVICE}
   */
  public static native int QVD300GetWidth();

  /**
   * @return the height of every image in pixels, or {@link #E_NOT_INITIALISED}
   *     or {@link #E_NO_DEVICE}
   */
  public static native int QVD300GetHeight();

  /**
   * Probes the USB bus for an accepted sensor.
   *
   * @return {@link #OK} when one is attached, else {@link #E_NO_DEVICE}
   */
  public static native int QVD300DeviceConnected();

  /**
   * Sets the rotation of every image built afterwards.
   *
   * @param angle 0 or 180
   * @return {@link #OK}, or {@link #E_INVALID_PARAM} for any other angle (the
   *     rotation then stays as it was)
   */
  public static native int QVD300RotateImage(int angle);

  /**
   * Rates an image against the one rated before it. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param quality element 0 receives the quality value, 0 or more
   * @return {@link #OK}; {@link #E_NOT_CAPTURING} when no scan runs (the
   *     value is still written); {@link #E_NO_DEVICE} after a sensor loss; or
   *     an engine code
   */
  public static native int QVD300GetQuality(byte[] image, int[] quality);

  /**
   * As {@link #QVD300GetQuality}, but hands out the quality class and waits
   * 500 ms before rating. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param nfiq element 0 receives the class, 1 (best) to 5 (worst)
   * @return as {@link #QVD300GetQuality}
   */
  public static native int QVD300GetNFIQ(byte[] image, int[] nfiq);

  /**
   * Builds one image from the sensor's last frame. <i>Guarded.</i>
   *
   * @param image receives the image, whatever the result
   * @return {@link #OK}, {@link #E_INTERNAL} when the build took more than
   *     1000 ms, {@link #E_NO_DEVICE} after a sensor loss, or
   *     {@link #E_NO_MEMORY}
   */
  public static native int QVD300GetFrame(byte[] image);

  /**
   * Makes an ISO/IEC 19794-2 minutiae template of an image. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param isoTemplate receives the template; must hold at least its length,
   *     {@link #TEMPLATE_SIZE} bytes always do
   * @return the template length in bytes (also when it is below the 90-byte
   *     minimum), 0 when no template was made; not a result code apart from
   *     the guard's
   */
  public static native int QVD300ExtractISOTemplate(byte[] image, byte[] isoTemplate);

  /**
   * Makes an ANSI INCITS 378 minutiae template of an image; otherwise as
   * {@link #QVD300ExtractISOTemplate}. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param ansiTemplate receives the template
   * @return the template length in bytes, 0 when no template was made
   */
  public static native int QVD300ExtractANSITemplate(byte[] image, byte[] ansiTemplate);

  /**
   * Wraps an image in an ISO/IEC 19794-4:2005 finger image record. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param record receives the record; at least image size +
   *     {@link #FIR_HEADER_SIZE} bytes
   * @param fingerPosition 0 (unknown) to 10; only the low 8 bits count
   * @return the record length (111910 for 316 x 354), not a result code
   *     apart from the guard's
   */
  public static native int QVD300ExtractISOImage(byte[] image, byte[] record, int fingerPosition);

  /**
   * Compares two ISO templates (each array read whole). The comparison always
   * covers every rotation; {@code maxRotation} is only checked.
   *
   * @param probeTemplate a template
   * @param galleryTemplate a template
   * @param maxRotation 0 to 180
   * @return the similarity score (0 or more, higher is more similar); or a
   *     negative code: {@link #E_NOT_INITIALISED}, {@link #E_INVALID_PARAM}
   *     for a rotation outside 0..180, or an engine failure negated
   *     ({@link #E_ENGINE_BAD_TEMPLATE} for an unusable template; the table at
   *     {@link #E_ENGINE_NOT_IMPLEMENTED}). Check for a negative value before
   *     comparing with a threshold.
   */
  public static native int QVD300MatchISO(byte[] probeTemplate, byte[] galleryTemplate, int maxRotation);

  /**
   * Compares two ANSI templates; otherwise as {@link #QVD300MatchISO}.
   *
   * @param probeTemplate a template
   * @param galleryTemplate a template
   * @param maxRotation 0 to 180
   * @return the similarity score or a code, as {@link #QVD300MatchISO}
   */
  public static native int QVD300MatchANSI(byte[] probeTemplate, byte[] galleryTemplate, int maxRotation);

  /**
   * Wraps an image as an 8-bit grey Windows bitmap file. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param bmp receives the bitmap whatever the result; at least image size +
   *     {@link #BMP_HEADER_SIZE} bytes
   * @param height not read: the library's image size applies
   * @param width not read: the library's image size applies
   * @return {@link #OK} or an engine code
   */
  public static native int QVD300ConvertRawToBmp(byte[] image, byte[] bmp, int height, int width);

  /**
   * Captures one finger: starts a scan, hands every frame to the preview
   * listener and rates it, until a frame's quality exceeds {@code minQuality}
   * or {@code timeout} ms have passed; then stops the scan and makes both
   * templates of the last frame. <i>Guarded.</i>
   *
   * <p>Whatever the result, {@code image}, {@code bmp} and both template
   * arrays receive the library's buffers in full: the last frame, its bitmap
   * and the templates (meaningful only on success).
   *
   * @param timeout time limit in milliseconds, including the scan's start
   * @param minQuality the quality a frame must exceed
   * @param image receives the last frame
   * @param bmp receives its bitmap; image size + {@link #BMP_HEADER_SIZE} bytes
   * @param isoTemplate receives the ISO template; {@link #TEMPLATE_SIZE} bytes
   * @param isoSize element 0 receives the ISO template length
   * @param ansiTemplate receives the ANSI template; {@link #TEMPLATE_SIZE} bytes
   * @param ansiSize element 0 receives the ANSI template length
   * @param quality element 0 receives the last quality, or {@link #E_TIMEOUT}
   * @param nfiq element 0 receives the last quality class, 1 to 5
   * @return {@link #OK}; {@link #E_TIMEOUT}; {@link #E_BUSY} while a scan
   *     started with {@link #QVD300StartXcan()} runs; {@link #E_NO_DEVICE};
   *     {@link #E_BAD_TEMPLATE}; a failure code of the scan; or an engine code
   */
  public static native int QVD300AutoCapture(int timeout, int minQuality, byte[] image, byte[] bmp,
      byte[] isoTemplate, int[] isoSize, byte[] ansiTemplate, int[] ansiSize, int[] quality, int[] nfiq);

  /**
   * Needs no Init.
   *
   * @return the sensor maker's name, or "NONE" when no sensor is attached
   */
  public static native String QVD300GetMake();

  /**
   * Needs no Init.
   *
   * @return the sensor model, or "NONE" when no sensor is attached
   */
  public static native String QVD300GetModel();

  /**
   * Live-finger detection; not available. <i>Guarded.</i>
   *
   * @param unused1 not read
   * @param unused2 not read
   * @param image an image, read and discarded
   * @param unused3 not read
   * @return {@link #E_NOT_SUPPORTED}
   */
  public static native int QVD300IsLive(int unused1, int unused2, byte[] image, int unused3);

  /**
   * Works in every state.
   *
   * @return the library version number, 9022
   */
  public static native int QVD300GetSDKVersion();

  /**
   * Compresses an image into a WSQ codestream. <i>Guarded.</i>
   *
   * @param image an image, read only
   * @param wsqData receives the codestream; must hold its length, the image
   *     size always does
   * @param bitrate the target in whole bits per pixel, for instance 1
   * @return the codestream length, or 0 when the encoder failed (nothing is
   *     then copied); not a result code apart from the guard's
   */
  public static native int QVD300ExtractWSQImage(byte[] image, byte[] wsqData, long bitrate);
}
