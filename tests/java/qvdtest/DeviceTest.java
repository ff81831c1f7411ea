package qvdtest;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import QVD300.QVD300API;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/** Init, the sensor's identity, the image size and the settings. */
class DeviceTest {
  @AfterAll
  static void release() {
    Sim.reset(52);
  }

  @Test
  void initHandsOutTheFirstSevenSerialCharacters() {
    Sim.reset(52);
    byte[] serial = Sim.marked(10);
    assertEquals(QVD300API.OK, QVD300API.QVD300Init(serial));
    // The simulated sensor's serial number is "0012345678".
    assertEquals("0012345", new String(serial, 0, 7, StandardCharsets.US_ASCII));
    assertArrayEquals(new byte[] {Sim.MARK, Sim.MARK, Sim.MARK}, Arrays.copyOfRange(serial, 7, 10));
    assertEquals(316, QVD300API.QVD300GetWidth());
    assertEquals(354, QVD300API.QVD300GetHeight());
    assertEquals(QVD300API.E_NOT_SUPPORTED, QVD300API.QVD300IsLive(1, 2, new byte[316 * 354], 3));
  }

  @Test
  void withoutASensor() {
    Sim.reset(0);
    assertEquals("NONE", QVD300API.QVD300GetMake());
    assertEquals("NONE", QVD300API.QVD300GetModel());
    assertEquals(QVD300API.E_NO_DEVICE, QVD300API.QVD300DeviceConnected());
    byte[] serial = Sim.marked(7);
    assertEquals(QVD300API.E_NO_DEVICE, QVD300API.QVD300Init(serial));
    // Nothing was read from a sensor: the array keeps its bytes.
    assertTrue(Sim.untouchedFrom(serial, 0));
  }

  @ParameterizedTest
  @CsvSource({"0, 0", "180, 0", "90, -1101", "-180, -1101", "360, -1101"})
  void rotateImage(int angle, int expected) {
    assertEquals(expected, QVD300API.QVD300RotateImage(angle));
    QVD300API.QVD300RotateImage(0);
  }

  /** Arrays are checked against the geometry of the sensor in use, not a fixed 316 x 354. */
  @Test
  void sizesFollowTheSensorVariant() {
    Sim.reset(33);
    assertEquals(QVD300API.OK, QVD300API.QVD300Init(new byte[7]));
    assertEquals(276, QVD300API.QVD300GetWidth());
    assertEquals(335, QVD300API.QVD300GetHeight());
    int size = 276 * 335;
    byte[] record = new byte[size + QVD300API.FIR_HEADER_SIZE];
    assertEquals(92506, QVD300API.QVD300ExtractISOImage(new byte[size], record, 0));
    assertEquals(QVD300API.OK, QVD300API.QVD300ConvertRawToBmp(new byte[size],
        new byte[size + QVD300API.BMP_HEADER_SIZE], 0, 0));
    assertThrows(ArrayIndexOutOfBoundsException.class,
        () -> QVD300API.QVD300ConvertRawToBmp(new byte[size], new byte[size + QVD300API.BMP_HEADER_SIZE - 1], 0, 0));
  }
}
