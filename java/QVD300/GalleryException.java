package QVD300;

/**
 * A {@link Gallery} call that the identification library refused; nothing was
 * changed, neither in memory nor in the gallery file.
 */
public class GalleryException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  private final int code;

  /**
   * @param code the library's negative code, one of the {@code Gallery.E_*} values
   * @param message what was attempted and what the code means
   */
  public GalleryException(int code, String message) {
    super(message);
    this.code = code;
  }

  /** @return the library's code, one of the {@code Gallery.E_*} values */
  public int code() {
    return code;
  }
}
