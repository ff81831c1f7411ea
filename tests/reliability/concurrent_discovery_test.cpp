// Discovery on one thread while another sizes its work from the library: the
// sizes it sees are the sensor's, never those of a variant tried on the way.
#include <atomic>
#include <thread>

#include "reliability_fixture.h"

namespace {

using namespace reliability;

class ConcurrentDiscovery : public ReliabilityTest {};

// A variant 33 sensor is first given the variant 31 table (316 x 354) by its
// product name, and its own (276 x 335) only once its record has been read.
TEST_F(ConcurrentDiscovery, SizesStayTheSensorsWhileReadSerialAndInitRun) {
  initWith(qvdsim::SensorConfig::forVariant(33));
  const int w = QVD300GetWidth(), h = QVD300GetHeight();
  ASSERT_EQ(w, 276);
  ASSERT_EQ(h, 335);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::thread discoverer([&] {
    unsigned char serial[10];
    for (int round = 0; round < 3000; ++round) {
      const int rc = round % 16 == 15 ? QVD300Init(serial) : QVD300ReadSerial(serial);
      if (rc != QVD300_OK) ++failures;
    }
    done = true;
  });

  // Buffers sized as a caller sizes them; the record function writes exactly
  // what the size in force asks for, so a transient size shows as a length.
  std::vector<std::uint8_t> image(static_cast<std::size_t>(w) * h, 0x80);
  std::vector<std::uint8_t> record(image.size() + QVD300_FIR_HEADER_SIZE);
  long calls = 0, otherWidth = 0, otherHeight = 0, otherRecord = 0;
  while (!done) {
    const int gw = QVD300GetWidth(), gh = QVD300GetHeight();
    if (gw > 0 && gw != w) ++otherWidth;
    if (gh > 0 && gh != h) ++otherHeight;
    int length = 0;
    if (QVD300ExtractISOImage(image.data(), record.data(), &length, 1) == QVD300_OK &&
        length != static_cast<int>(record.size())) {
      ++otherRecord;
    }
    ++calls;
  }
  discoverer.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(otherWidth, 0) << "of " << calls;
  EXPECT_EQ(otherHeight, 0) << "of " << calls;
  EXPECT_EQ(otherRecord, 0) << "of " << calls;
  EXPECT_EQ(QVD300GetWidth(), w);
  EXPECT_EQ(QVD300GetHeight(), h);
}

// A rereading whose record fails leaves no variant (-1307 from the size
// queries) but must not leave the variant 31 table that the product name
// selected on the way: the functions that take the size as it is would then
// write 316 x 354 into buffers sized for 276 x 335.
TEST_F(ConcurrentDiscovery, AFailedRereadingKeepsTheSensorsSize) {
  auto sensor = initWith(qvdsim::SensorConfig::forVariant(33));
  const std::size_t bytes = static_cast<std::size_t>(276) * 335 + QVD300_FIR_HEADER_SIZE;
  sensor->update([](qvdsim::SensorConfig& c) { c.failConfigTransfer = true; });
  unsigned char serial[10];
  ASSERT_EQ(QVD300ReadSerial(serial), QVD300_E_BAD_CONFIG);
  EXPECT_EQ(QVD300GetWidth(), QVD300_E_NO_DEVICE);
  // Room for the larger size, so that the fault shows as a length here.
  std::vector<std::uint8_t> image(316 * 354, 0x80), record(316 * 354 + QVD300_FIR_HEADER_SIZE);
  int length = 0;
  ASSERT_EQ(QVD300ExtractISOImage(image.data(), record.data(), &length, 1), QVD300_OK);
  EXPECT_EQ(length, static_cast<int>(bytes));
  // Read right again, the sensor is back with the same size.
  sensor->update([](qvdsim::SensorConfig& c) { c.failConfigTransfer = false; });
  ASSERT_EQ(QVD300ReadSerial(serial), QVD300_OK);
  EXPECT_EQ(QVD300GetWidth(), 276);
  EXPECT_EQ(QVD300GetHeight(), 335);
}

}  // namespace
