package qvdtest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.QVD300API;
import java.util.Map;
import java.util.TreeMap;
import java.util.function.IntSupplier;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeEach;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestFactory;

/** The library with a sensor attached but not initialised (or after Uninit). */
class BeforeInitTest {
  @BeforeEach
  void uninitialised() {
    Sim.reset(52);
  }

  /**
   * Every method that needs Init answers -1309 first: one-byte arrays throw
   * nothing and receive nothing, so neither a length check nor a copy ran.
   */
  @TestFactory
  Stream<DynamicTest> answerNotInitialisedBeforeLookingAtTheArrays() {
    byte[] a = Sim.marked(1);
    byte[] b = Sim.marked(1);
    int[] i = {7};
    Map<String, IntSupplier> calls = new TreeMap<>();
    calls.put("GetWidth", QVD300API::QVD300GetWidth);
    calls.put("GetHeight", QVD300API::QVD300GetHeight);
    calls.put("StartXcan", QVD300API::QVD300StartXcan);
    calls.put("GetFrame", () -> QVD300API.QVD300GetFrame(a));
    calls.put("GetQuality", () -> QVD300API.QVD300GetQuality(a, i));
    calls.put("GetNFIQ", () -> QVD300API.QVD300GetNFIQ(a, i));
    calls.put("ExtractISOTemplate", () -> QVD300API.QVD300ExtractISOTemplate(a, b));
    calls.put("ExtractANSITemplate", () -> QVD300API.QVD300ExtractANSITemplate(a, b));
    calls.put("ExtractISOImage", () -> QVD300API.QVD300ExtractISOImage(a, b, 1));
    calls.put("ExtractWSQImage", () -> QVD300API.QVD300ExtractWSQImage(a, b, 1));
    calls.put("ConvertRawToBmp", () -> QVD300API.QVD300ConvertRawToBmp(a, b, 354, 316));
    calls.put("IsLive", () -> QVD300API.QVD300IsLive(0, 0, a, 0));
    calls.put("MatchISO", () -> QVD300API.QVD300MatchISO(a, b, 0));
    calls.put("MatchANSI", () -> QVD300API.QVD300MatchANSI(a, b, 0));
    calls.put("AutoCapture", () -> QVD300API.QVD300AutoCapture(0, 0, a, b, a, i, b, i, i, i));
    return calls.entrySet().stream().map(e -> DynamicTest.dynamicTest(e.getKey(), () -> {
      assertEquals(QVD300API.E_NOT_INITIALISED, e.getValue().getAsInt());
      assertEquals(Sim.MARK, a[0]);
      assertEquals(Sim.MARK, b[0]);
      assertEquals(7, i[0]);
    }));
  }

  @Test
  void versionMakeAndModelNeedNoInit() {
    assertEquals(9022, QVD300API.QVD300GetSDKVersion());
    assertEquals("TORVEL", QVD300API.QVD300GetMake());
    assertEquals("QVD300", QVD300API.QVD300GetModel());
    assertEquals(QVD300API.OK, QVD300API.QVD300DeviceConnected());
  }

  @Test
  void uninitAfterInitRestoresTheGuard() {
    assertEquals(QVD300API.OK, QVD300API.QVD300Init(new byte[7]));
    assertTrue(QVD300API.QVD300GetWidth() > 0);
    assertEquals(QVD300API.OK, QVD300API.QVD300Uninit());
    assertEquals(QVD300API.E_NOT_INITIALISED, QVD300API.QVD300GetFrame(new byte[1]));
    assertEquals(9022, QVD300API.QVD300GetSDKVersion());
  }
}
