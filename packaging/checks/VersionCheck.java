import QVD300.Gallery;
import QVD300.QVD300API;

/**
 * Compiled against an installed jar: the manifest and the library carry the
 * same version, and a gallery in memory takes the template named on the
 * command line and finds it again.
 */
public class VersionCheck {
  public static void main(String[] args) throws Exception {
    String expected = args[0];
    String manifest = QVD300API.class.getPackage().getImplementationVersion();
    int library = QVD300API.QVD300GetSDKVersion();
    String[] parts = expected.split("\\.");
    int number = Integer.parseInt(parts[0]) * 1000 + Integer.parseInt(parts[1]) * 100 + Integer.parseInt(parts[2]);
    if (!expected.equals(manifest) || library != number) {
      throw new AssertionError("manifest " + manifest + ", library " + library + ", expected " + expected);
    }
    if (args.length > 1) {
      byte[] template = java.nio.file.Files.readAllBytes(java.nio.file.Path.of(args[1]));
      try (Gallery g = new Gallery(":memory:")) {
        g.enrol("alice", 2, template);
        if (g.identify(template, Gallery.FMR_0_1, 3).isEmpty()) {
          throw new AssertionError("the enrolled template is not found");
        }
      }
    }
    System.out.println("QVD300.jar " + manifest + ": ok");
  }
}
