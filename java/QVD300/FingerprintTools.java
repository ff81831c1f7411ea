package QVD300;

import java.util.Objects;

/**
 * Fingerprint image work that needs no sensor: minutiae templates of images of
 * any size and resolution, their comparison, and WSQ compression and
 * decompression. Nothing here calls {@link QVD300API#QVD300Init}; a server that
 * only handles images and templates uses this class alone.
 *
 * <p>An image is 8-bit grey, one byte per pixel, row-major, row 0 at the top,
 * 0 black and 255 white, of {@code width x height} bytes (a longer array is
 * read up to that size).
 *
 * <p>Arguments outside their ranges throw {@link IllegalArgumentException}
 * (and {@code null} arrays {@link NullPointerException}) before any native
 * work; a refusal of the engine or the WSQ coder throws
 * {@link FingerprintException} with its code and what to do. Every method may
 * be called from several threads at once.
 *
 * <pre>{@code
 * byte[] probe = FingerprintTools.isoTemplate(pixels, 388, 374, 500);
 * int score = FingerprintTools.match(probe, enrolled);   // ISO or ANSI, alike
 * boolean same = score >= FingerprintTools.THRESHOLD_FMR_0_1;
 * byte[] wsq = FingerprintTools.wsqEncode(pixels, 388, 374, 0.75, 500);
 * FingerprintTools.Image back = FingerprintTools.wsqDecode(wsq);
 * }</pre>
 */
public final class FingerprintTools {
  static {
    try {
      System.loadLibrary("QVD300Dll");
    } catch (UnsatisfiedLinkError e) {
      throw new UnsatisfiedLinkError("FingerprintTools cannot load its native library "
          + System.mapLibraryName("QVD300Dll") + " from java.library.path (" + System.getProperty("java.library.path")
          + "): start java with -Djava.library.path=<the folder of the SDK's libraries>; " + e.getMessage());
    }
  }

  /** The resolution the engine works at; images at another one are resampled to it first. */
  public static final int ENGINE_PPI = 500;
  /** Least and greatest resolution, in pixels per inch, that the methods take: those of fingerprint scanners. */
  public static final int MIN_PPI = 250;
  /** See {@link #MIN_PPI}. */
  public static final int MAX_PPI = 2000;
  /** Shortest template the methods hand out, in bytes: fewer than 10 minutiae cannot be relied on. */
  public static final int MIN_TEMPLATE_SIZE = 90;
  /** Most pixels the engine takes, after resampling to 500 ppi (2048 x 2048). */
  public static final int MAX_TEMPLATE_IMAGE_PIXELS = 2048 * 2048;
  /** Least side, in pixels, that the engine takes (after resampling to 500 ppi). */
  public static final int MIN_TEMPLATE_IMAGE_SIDE = 16;
  /** Least and greatest side, in pixels, that the WSQ encoder takes. */
  public static final int MIN_WSQ_SIDE = 81;
  /** See {@link #MIN_WSQ_SIDE}. */
  public static final int MAX_WSQ_SIDE = 32767;
  /** Least and greatest WSQ bit rate, in bits per pixel; 0.75 is usual. */
  public static final double MIN_BITRATE = 0.01;
  /** See {@link #MIN_BITRATE}. */
  public static final double MAX_BITRATE = 8.0;

  /** Score at or above which two templates match at a false match rate of 1% per comparison (the engine's own). */
  public static final int THRESHOLD_FMR_1 = threshold(100);
  /** The same at 0.1%. */
  public static final int THRESHOLD_FMR_0_1 = threshold(10);
  /** The same at 0.01%. */
  public static final int THRESHOLD_FMR_0_01 = threshold(1);

  /** WSQ decoder: the data end inside a segment or block. */
  public static final int E_WSQ_TRUNCATED = -1;
  /** WSQ decoder: an unexpected or unknown marker (not a WSQ codestream). */
  public static final int E_WSQ_MARKER = -2;
  /** WSQ decoder: a segment's fields are inconsistent. */
  public static final int E_WSQ_SEGMENT = -3;
  /** WSQ decoder: a valid feature this decoder does not handle. */
  public static final int E_WSQ_UNSUPPORTED = -4;
  /** WSQ decoder: undecodable entropy-coded data. */
  public static final int E_WSQ_HUFFMAN = -5;
  /** WSQ decoder: an image size of zero or too large. */
  public static final int E_WSQ_SIZE = -6;
  /** WSQ decoder: out of memory. */
  public static final int E_WSQ_MEMORY = -7;

  private static final int TEMPLATE_SIZE = 1566;

  private FingerprintTools() {}

  /** A decoded image: its pixels, size and the resolution its codestream records. */
  public static final class Image {
    /** Width in pixels. */
    public final int width;
    /** Height in pixels. */
    public final int height;
    /** Pixels per inch as the codestream's comment records it, or -1 when it records none. */
    public final int ppi;
    /** width x height bytes, row-major, row 0 at the top. */
    public final byte[] pixels;

    Image(int width, int height, int ppi, byte[] pixels) {
      this.width = width;
      this.height = height;
      this.ppi = ppi;
      this.pixels = pixels;
    }
  }

  /**
   * Makes an ISO/IEC 19794-2:2005 minutiae template.
   *
   * @param image width x height bytes
   * @param width pixels, 1 or more
   * @param height pixels, 1 or more
   * @param ppi the image's resolution in pixels per inch ({@link #MIN_PPI} to
   *     {@link #MAX_PPI}); other than 500 the image is resampled to 500 first
   * @return the template, as many bytes as its header declares
   * @throws IllegalArgumentException for sizes or a resolution out of range
   *     (the engine takes 16 to 16383 pixels a side and at most 2048 x 2048
   *     pixels at 500 ppi)
   * @throws FingerprintException with {@link QVD300API#E_BAD_TEMPLATE} when
   *     the template is shorter than {@link #MIN_TEMPLATE_SIZE} bytes (no
   *     finger, or too little of one), as the sensor's own template methods
   *     count it; or with an engine code when the engine fails
   */
  public static byte[] isoTemplate(byte[] image, int width, int height, int ppi) {
    return template(image, width, height, ppi, false);
  }

  /**
   * Makes an ANSI INCITS 378-2004 minutiae template; otherwise as
   * {@link #isoTemplate}.
   *
   * @param image width x height bytes
   * @param width pixels
   * @param height pixels
   * @param ppi the image's resolution in pixels per inch
   * @return the template
   */
  public static byte[] ansiTemplate(byte[] image, int width, int height, int ppi) {
    return template(image, width, height, ppi, true);
  }

  /**
   * Compares two ISO or two ANSI templates, for instance from
   * {@link #isoTemplate} or {@link QVD300API#QVD300AutoCapture}, over every
   * rotation.
   *
   * @param probe a whole template
   * @param gallery a whole template of the same format
   * @return the similarity score, 0 or more (compare it with the
   *     {@code THRESHOLD_*} values)
   * @throws IllegalArgumentException when an array is not a template, is
   *     shorter than its header declares, or the two formats differ
   * @throws FingerprintException when the engine cannot use a template
   *     ({@link QVD300API#E_ENGINE_BAD_TEMPLATE}: one without minutiae)
   */
  public static int match(byte[] probe, byte[] gallery) {
    boolean ansi = isAnsi(probe, "probe");
    if (isAnsi(gallery, "gallery") != ansi) {
      throw new IllegalArgumentException("probe and gallery are templates of different formats (ISO and ANSI)");
    }
    int score = verify(probe, gallery, ansi);
    if (score < 0) {
      throw engineFailure(score, "compare the templates");
    }
    return score;
  }

  /**
   * Compresses an image into a WSQ codestream.
   *
   * @param image width x height bytes
   * @param width pixels, {@link #MIN_WSQ_SIDE} to {@link #MAX_WSQ_SIDE}
   * @param height pixels, the same
   * @param bitrate bits per pixel, {@link #MIN_BITRATE} to {@link #MAX_BITRATE}
   *     (0.75 is usual; fingerprints encode at up to about 5)
   * @param ppi the resolution written into the codestream's comment
   * @return the codestream
   * @throws IllegalArgumentException for a size, bit rate or resolution out of range
   * @throws FingerprintException when the encoder fails (-97, -32, -33: the
   *     bit rate is too high for the image; lower it)
   */
  public static byte[] wsqEncode(byte[] image, int width, int height, double bitrate, int ppi) {
    checkImage(image, width, height);
    if (width < MIN_WSQ_SIDE || width > MAX_WSQ_SIDE || height < MIN_WSQ_SIDE || height > MAX_WSQ_SIDE) {
      throw new IllegalArgumentException("the WSQ encoder takes " + MIN_WSQ_SIDE + " to " + MAX_WSQ_SIDE
          + " pixels a side, not " + width + " x " + height);
    }
    if (!(bitrate >= MIN_BITRATE && bitrate <= MAX_BITRATE)) {
      throw new IllegalArgumentException("bitrate must lie in " + MIN_BITRATE + ".." + MAX_BITRATE
          + " bits per pixel, not " + bitrate + "; 0.75 is usual");
    }
    checkPpi(ppi);
    int[] result = {0};
    byte[] data = encodeWsq(image, width, height, (float) bitrate, ppi, result);
    if (data == null) {
      throw new FingerprintException(result[0], "encode WSQ at " + bitrate + " bits per pixel: "
          + wsqEncoderAdvice(result[0]));
    }
    return data;
  }

  /**
   * Decodes a WSQ codestream.
   *
   * @param codestream the whole codestream
   * @return its image, with the resolution its comment records
   * @throws FingerprintException with an {@code E_WSQ_*} code when the data
   *     are not a WSQ codestream this decoder reads
   */
  public static Image wsqDecode(byte[] codestream) {
    Objects.requireNonNull(codestream, "codestream");
    int[] info = new int[4];
    byte[] pixels = decodeWsq(codestream, info);
    if (pixels == null) {
      throw new FingerprintException(info[0], "decode WSQ: " + wsqDecoderMeaning(info[0]));
    }
    return new Image(info[1], info[2], info[3], pixels);
  }

  private static byte[] template(byte[] image, int width, int height, int ppi, boolean ansi) {
    checkImage(image, width, height);
    checkPpi(ppi);
    long w = scaled(width, ppi), h = scaled(height, ppi);
    if (w < MIN_TEMPLATE_IMAGE_SIDE || h < MIN_TEMPLATE_IMAGE_SIDE || w > 16383 || h > 16383
        || w * h > MAX_TEMPLATE_IMAGE_PIXELS) {
      throw new IllegalArgumentException("the engine takes images of 16 to 16383 pixels a side and at most "
          + "2048 x 2048 pixels at 500 ppi, not " + width + " x " + height + " at " + ppi + " ppi ("
          + w + " x " + h + " at 500 ppi)");
    }
    byte[] out = new byte[TEMPLATE_SIZE];
    int length = createTemplate(image, width, height, ppi, ansi, out);
    if (length < 0) {
      throw engineFailure(length, "make the " + (ansi ? "ANSI" : "ISO") + " template");
    }
    if (length < MIN_TEMPLATE_SIZE) {
      throw new FingerprintException(QVD300API.E_BAD_TEMPLATE, "make the " + (ansi ? "ANSI" : "ISO")
          + " template: it is shorter than 90 bytes, too few minutiae (" + QVD300API.E_BAD_TEMPLATE
          + "); capture the finger again, pressed flat over the whole window");
    }
    return java.util.Arrays.copyOf(out, length);
  }

  /** A side at 500 ppi, as the natives round it. */
  private static long scaled(int side, int ppi) {
    return ((long) side * ENGINE_PPI + ppi / 2) / ppi;
  }

  private static void checkImage(byte[] image, int width, int height) {
    Objects.requireNonNull(image, "image");
    if (width < 1 || height < 1) {
      throw new IllegalArgumentException("width and height must be 1 or more, not " + width + " x " + height);
    }
    if ((long) width * height > image.length) {
      throw new IllegalArgumentException("image holds " + image.length + " bytes, fewer than " + width + " x "
          + height);
    }
  }

  private static void checkPpi(int ppi) {
    if (ppi < MIN_PPI || ppi > MAX_PPI) {
      throw new IllegalArgumentException("ppi must lie in " + MIN_PPI + ".." + MAX_PPI + ", not " + ppi);
    }
  }

  /** Whether an array holds an ANSI template (else ISO); throws when it is neither. */
  private static boolean isAnsi(byte[] t, String what) {
    Objects.requireNonNull(t, what);
    byte[] magic = {'F', 'M', 'R', 0, ' ', '2', '0', 0};
    boolean header = t.length >= 12;
    for (int i = 0; header && i < magic.length; i++) {
      header = t[i] == magic[i];
    }
    if (!header) {
      throw new IllegalArgumentException(what + " is not an ISO or ANSI minutiae template (no FMR header)");
    }
    // ISO records follow the magic with a 4-byte length, ANSI ones with a
    // 2-byte length that is never 0.
    boolean ansi = t[8] != 0 || t[9] != 0;
    long declared = ansi ? ((t[8] & 0xFF) << 8 | (t[9] & 0xFF))
        : ((long) (t[8] & 0xFF) << 24 | (t[9] & 0xFF) << 16 | (t[10] & 0xFF) << 8 | (t[11] & 0xFF));
    if (declared > t.length) {
      throw new IllegalArgumentException(what + " is " + t.length + " bytes long but its header declares "
          + declared);
    }
    return ansi;
  }

  private static FingerprintException engineFailure(int code, String operation) {
    String meaning;
    switch (code) {
      case QVD300API.E_ENGINE_BAD_TEMPLATE:
        meaning = "a template that does not parse or holds no minutiae; capture the finger again";
        break;
      case QVD300API.E_ENGINE_BAD_ARGUMENT:
        meaning = "a size out of range";
        break;
      case QVD300API.E_ENGINE_NO_MEMORY:
        meaning = "the engine ran out of memory";
        break;
      default:
        meaning = "the engine's failure";
    }
    return new FingerprintException(code, operation + ": " + meaning + " (" + code + ")");
  }

  private static String wsqEncoderAdvice(int code) {
    switch (code) {
      case -32:
      case -33:
        return "the codestream would outgrow the image (" + code + "); lower the bit rate";
      case -97:
        return "a quantized value does not fit 16 bits (-97): the bit rate is too high for the image's detail;"
            + " lower it";
      case -95:
        return "the image is outside 81 to 32767 pixels a side (-95)";
      case -96:
        return "the bit rate is not one the encoder can use (-96); give one near 0.75";
      default:
        return "the encoder's own failure (" + code + ")";
    }
  }

  private static String wsqDecoderMeaning(int code) {
    switch (code) {
      case E_WSQ_TRUNCATED:
        return "the data end inside a segment or block: the file is cut short";
      case E_WSQ_MARKER:
        return "an unexpected marker: not a WSQ codestream";
      case E_WSQ_SEGMENT:
        return "a segment's fields are inconsistent: the codestream is damaged";
      case E_WSQ_UNSUPPORTED:
        return "a WSQ feature this decoder does not handle";
      case E_WSQ_HUFFMAN:
        return "undecodable coded data: the codestream is damaged";
      case E_WSQ_SIZE:
        return "an image size of zero or too large";
      case E_WSQ_MEMORY:
        return "out of memory";
      default:
        return "the decoder's failure (" + code + ")";
    }
  }

  /** The engine's score threshold for a false match rate of {@code perTenThousand} in 10,000. */
  private static native int threshold(int perTenThousand);

  private static native int createTemplate(byte[] image, int width, int height, int ppi, boolean ansi, byte[] out);

  private static native int verify(byte[] probe, byte[] gallery, boolean ansi);

  private static native byte[] encodeWsq(byte[] image, int width, int height, float bitrate, int ppi, int[] result);

  private static native byte[] decodeWsq(byte[] codestream, int[] info);
}
