// The command line: an allow-list entry must be an origin as browsers send
// it, or it would silently match nothing (or, for "null", every sandboxed page).
#include <gtest/gtest.h>

#include "errors.h"
#include "options.h"

namespace {

using qvdserve::parseOptions;

TEST(ServiceOptions, DefaultsServeTheUsbSensorOnTheLoopbackPort8300) {
  const auto o = parseOptions({});
  EXPECT_EQ(o.sensor.backend, qvdtool::Backend::Usb);
  EXPECT_EQ(o.port, 8300);
  EXPECT_TRUE(o.listen.empty());
  EXPECT_TRUE(o.allowOrigins.empty());
  // Covers both spellings, "--finger=none" and a value in the next argument. A repeated
  // --allow-origin adds to the list in order, and port 0 is accepted.
  const auto sim = parseOptions({"--sensor", "sim", "--finger=none", "--allow-origin", "https://a.example",
                                 "--allow-origin", "http://[::1]:9000", "--port", "0"});
  EXPECT_EQ(sim.sensor.backend, qvdtool::Backend::Sim);
  EXPECT_EQ(sim.allowOrigins, (std::vector<std::string>{"https://a.example", "http://[::1]:9000"}));
}

TEST(ServiceOptions, RefusesWhatBrowsersNeverSendAsAnOrigin) {
  for (const char* origin :
       {"https://desk.example.org", "http://localhost:8300", "http://[::1]:8300", "http://10.0.0.1"})
    EXPECT_TRUE(qvdserve::isOrigin(origin)) << origin;
  for (const char* origin :
       {"null", "*", "https://desk.example.org/", "HTTPS://desk.example.org", "http://Desk.example", "desk.example.org",
        "http://", "http://a:", "http://a:123456", "ftp://a", "http://[]", "http://a/b"}) {
    EXPECT_FALSE(qvdserve::isOrigin(origin)) << origin;
    // The command line has to refuse whatever isOrigin refuses, so no such entry reaches the
    // allow-list.
    EXPECT_THROW(parseOptions({"--allow-origin", origin}), qvdtool::UsageError) << origin;
  }
}

TEST(ServiceOptions, RefusesWrongCommandLines) {
  // Some are wrong only in context: --variant and --finger are refused here without "--sensor
  // sim", while variant 50 is refused even with it. 65536 is one above the highest port.
  const std::vector<std::vector<std::string>> wrong = {
      {"--port", "65536"},        {"--port", "x"},
      {"--sensor", "tcp"},        {"--variant", "52"},
      {"--finger", "a.png"},      {"--sensor", "sim", "--variant", "50"},
      {"--max-connections", "1"}, {"--gallery"},
      {"--frobnicate", "1"},      {"capture"}};
  for (const auto& argv : wrong) EXPECT_THROW(parseOptions(argv), qvdtool::UsageError) << argv[0];
}

}  // namespace
