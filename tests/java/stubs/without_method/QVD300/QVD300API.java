package QVD300;

/** The binding's class without its callback method. */
public class QVD300API {
  public static int calls;
}
