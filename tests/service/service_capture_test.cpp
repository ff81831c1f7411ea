// One capture at a time, and a client that goes away stops its scan.
#include <gtest/gtest.h>

#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "service_client.h"

namespace qvdtest {
namespace {

// A capture that cannot succeed, so it runs until its time or its client ends.
const json kEndless = {{"min_quality", 100}, {"timeout_ms", 3000}};

TEST(ServiceCapture, ASecondCaptureWhileOneRunsIs409) {
  TestService svc;
  auto first = std::async(std::launch::async, [&] { return post(svc.port(), "/v1/capture", kEndless); });
  ASSERT_TRUE(waitCapturing(svc.port(), true));
  std::vector<std::future<Reply>> others;
  for (int i = 0; i < 4; ++i)
    others.push_back(std::async(std::launch::async, [&] { return post(svc.port(), "/v1/capture", json::object()); }));
  for (auto& o : others) {
    const Reply r = o.get();
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.body["error"]["name"], "QVD300_E_BUSY");
    EXPECT_EQ(r.body["error"]["code"], -1321);
  }
  // Other calls go on meanwhile.
  EXPECT_EQ(get(svc.port(), "/v1/gallery").status, 200);
  const Reply timedOut = first.get();
  EXPECT_EQ(timedOut.status, 422);
  EXPECT_EQ(timedOut.body["error"]["name"], "QVD300_E_TIMEOUT");
  EXPECT_FALSE(timedOut.body["error"]["advice"].get<std::string>().empty());
  EXPECT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200);  // free again
}

TEST(ServiceCapture, AClientThatGoesAwayStopsItsScan) {
  TestService svc;
  boost::asio::io_context io;
  {
    auto s = connectRaw(io, svc.port());
    const std::string body = json{{"min_quality", 100}, {"timeout_ms", 30000}}.dump();
    const std::string req = "POST /v1/capture HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(svc.port()) +
                            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body;
    boost::asio::write(s, boost::asio::buffer(req));
    ASSERT_TRUE(waitCapturing(svc.port(), true));
    ASSERT_TRUE(waitStreaming(*svc.sensor, true));
  }  // the client closes its connection
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitCapturing(svc.port(), false));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(3));
  EXPECT_FALSE(svc.sensor->streaming());
  EXPECT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200);
}

}  // namespace
}  // namespace qvdtest
