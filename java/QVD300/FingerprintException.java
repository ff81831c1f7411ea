package QVD300;

/**
 * A {@link FingerprintTools} call that the template engine or the WSQ coder
 * refused.
 */
public class FingerprintException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  private final int code;

  /**
   * @param code the negative code: {@code QVD300API.E_BAD_TEMPLATE} (-1135),
   *     an engine failure negated (-1200 to -1204, the
   *     {@code QVD300API.E_ENGINE_*} values), a WSQ encoder code (-2 to -97)
   *     or a WSQ decoder code ({@code FingerprintTools.E_WSQ_*})
   * @param message what was attempted, what the code means and what to do
   */
  public FingerprintException(int code, String message) {
    super(message);
    this.code = code;
  }

  /** @return the negative code, as the constructor describes it */
  public int code() {
    return code;
  }
}
