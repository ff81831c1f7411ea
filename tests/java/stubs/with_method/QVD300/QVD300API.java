package QVD300;

/** Stands in for the binding's class in the in-process VM: records each preview. */
public class QVD300API {
  public static int calls;
  public static byte[] last;
  public static String thread;

  public static void QVD300AutoCaptureCallBack(byte[] image) {
    calls++;
    last = image;
    thread = Thread.currentThread().getName();
  }
}
