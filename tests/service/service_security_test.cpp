// What the service refuses: bad requests (which change nothing), bodies over
// the limit, other pages' origins, other hosts, and connections beyond the
// bound or idle too long.
#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "base64.h"
#include "service_client.h"

namespace qvdtest {
namespace {

// Taking a vector lets the cases below pass a braced list of bytes.
std::string b64(const std::vector<std::uint8_t>& bytes) { return qvdserve::toBase64(bytes); }

// An ISO record header that declares more bytes than it carries.
std::vector<std::uint8_t> truncatedIso() {
  // The four bytes from offset 8 hold the length, high byte first: 0, 0, 1, 0 declares 256 bytes,
  // while the record ends at 40.
  std::vector<std::uint8_t> t = {'F', 'M', 'R', 0, ' ', '2', '0', 0, 0, 0, 1, 0};
  t.resize(40, 0);
  return t;
}

TEST(ServiceSecurity, BadRequestsGetTheirStatusAndChangeNothing) {
  TestService svc;
  const Reply c = post(svc.port(), "/v1/capture", json::object());
  ASSERT_EQ(c.status, 200) << c.text;
  const std::string iso = c.body["records"]["iso"];
  // One template is enrolled up front, so the counts at the end would show a loss as well as an
  // addition.
  ASSERT_EQ(post(svc.port(), "/v1/enrol", {{"id", "alice"}, {"template", iso}}).status, 201);

  struct Case {
    const char* method;
    const char* target;
    std::string body;
    int status;
    const char* says;  // in the error message
    // A default, so that only the two 415 cases have to name a type.
    const char* contentType = "application/json";
  };
  // Where a limit is tested, the value lies just past it: 60001 ms, finger 11, an id of 256 bytes,
  // 1567 template bytes, a rotation of 181. The body with the byte 0xFF is put together by hand
  // because dump() throws on text that is not UTF-8.
  const Case cases[] = {
      {"POST", "/v1/capture", "{\"timeout_ms\": 1000", 400, "not valid JSON"},
      {"POST", "/v1/capture", "[1, 2]", 400, "JSON object"},
      {"POST", "/v1/capture", R"({"timeout_ms": "10"})", 400, "whole number"},
      {"POST", "/v1/capture", R"({"timeout_ms": 2.5})", 400, "whole number"},
      {"POST", "/v1/capture", R"({"timeout_ms": 60001})", 400, "from 100 to 60000"},
      {"POST", "/v1/capture", R"({"min_quality": -1})", 400, "min_quality"},
      {"POST", "/v1/capture", R"({"records": ["iso", "png"]})", 400, "not 'png'"},
      {"POST", "/v1/capture", R"({"records": "iso"})", 400, "a list"},
      {"POST", "/v1/capture", R"({"bitrate": 0})", 400, "bitrate"},
      {"POST", "/v1/capture", R"({"finger_position": 11})", 400, "finger_position"},
      {"POST", "/v1/capture", R"({"min_qualty": 40})", 400, "unknown member 'min_qualty'"},
      {"POST", "/v1/capture", R"({"out": "/etc/passwd"})", 400, "unknown member 'out'"},
      {"POST", "/v1/capture", "{}", 415, "application/json", "text/plain"},
      {"POST", "/v1/capture", "timeout_ms=1000", 415, "application/json", "application/x-www-form-urlencoded"},
      {"GET", "/v1/capture", "", 405, "not allowed"},
      {"DELETE", "/v1/gallery", "", 405, "not allowed"},
      {"GET", "/v1/preview", "", 400, "WebSocket"},
      {"POST", "/v1/enrol", json{{"template", iso}}.dump(), 400, "id is missing"},
      {"POST", "/v1/enrol", json{{"id", ""}, {"template", iso}}.dump(), 400, "1 to 255 bytes"},
      {"POST", "/v1/enrol", json{{"id", std::string(256, 'a')}, {"template", iso}}.dump(), 400, "1 to 255 bytes"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"finger", 11}, {"template", iso}}.dump(), 400, "finger"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"template", 5}}.dump(), 400, "base64 string"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"template", "not base64!"}}.dump(), 400, "not base64"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"template", b64({1, 2, 3, 4, 5, 6})}}.dump(), 400, "not an ISO"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"template", b64(truncatedIso())}}.dump(), 400, "not an ISO"},
      {"POST", "/v1/enrol", json{{"id", "bob"}, {"template", b64(std::vector<std::uint8_t>(1567, 'F'))}}.dump(), 400,
       "longer than 1566"},
      {"POST", "/v1/enrol", "{\"id\": \"bob\xff\", \"template\": \"" + iso + "\"}", 400, "not valid JSON"},
      {"POST", "/v1/match", json{{"probe", iso}}.dump(), 400, "reference is missing"},
      {"POST", "/v1/match", json{{"probe", iso}, {"reference", iso}, {"max_rotation", 181}}.dump(), 400,
       "max_rotation"},
      {"POST", "/v1/identify", json{{"template", iso}, {"threshold", "5%"}}.dump(), 400, "threshold"},
      {"POST", "/v1/identify", json{{"template", iso}, {"max", 0}}.dump(), 400, "max"},
  };
  for (const Case& k : cases) {
    // Sent through request() and not post(), which takes a json value and so could not send a
    // broken body.
    const Reply r = request(svc.port(), k.method, k.target, k.body, ofType(k.contentType));
    EXPECT_EQ(r.status, k.status) << k.method << " " << k.target << " " << k.body;
    ASSERT_TRUE(r.body.contains("error")) << r.text;
    // The text is checked too, since most cases share status 400 and could otherwise pass for the
    // wrong reason.
    EXPECT_NE(r.body["error"]["message"].get<std::string>().find(k.says), std::string::npos)
        << k.body << ": " << r.body["error"]["message"];
  }
  const Reply g = get(svc.port(), "/v1/gallery");
  // Still only alice, so none of the refused enrolments left a trace.
  EXPECT_EQ(g.body["subjects"], 1);
  EXPECT_EQ(g.body["templates"], 1);
  EXPECT_EQ(svc.sensor->streaming(), false);
}

TEST(ServiceSecurity, ABodyOverTheLimitIs413) {
  TestService svc;
  // The string alone is as long as the limit, and the 12 characters of JSON around it push the
  // body over.
  const std::string big = json{{"probe", std::string(qvdserve::kMaxBodyBytes, 'A')}}.dump();
  const Reply r = request(svc.port(), "POST", "/v1/match", big);
  EXPECT_EQ(r.status, 413);
  // A WSQ codestream of the largest image, in base64, still fits.
  const std::string fits = json{{"probe", std::string(1280 * 720 / 3 * 4, 'A')}}.dump();
  // 1280 x 720 / 3 x 4 is 1228800 characters. The 400 shows that the body was read and refused for
  // its content, where one too long would get 413.
  EXPECT_EQ(request(svc.port(), "POST", "/v1/match", fits).status, 400);
}

TEST(ServiceSecurity, OnlyTheOwnPageAndListedOriginsGetIn) {
  TestService svc;
  const std::string own = "http://127.0.0.1:" + std::to_string(svc.port());
  const std::string ownByName = "http://localhost:" + std::to_string(svc.port());
  // The service's own page by address and by name, and the one origin that defaults() puts on the
  // allow-list.
  for (const std::string& origin : {own, ownByName, std::string("https://desk.example.org")}) {
    const Reply r = get(svc.port(), "/v1/status", fromOrigin(origin));
    EXPECT_EQ(r.status, 200) << origin;
    // The reply repeats the caller's origin exactly and does not answer with "*".
    EXPECT_EQ(r.header("access-control-allow-origin"), origin);
    // The preflight that a browser sends before a JSON post to another origin.
    const Reply pre = request(svc.port(), "OPTIONS", "/v1/capture", "", fromOrigin(origin));
    EXPECT_EQ(pre.status, 204) << origin;
    EXPECT_EQ(pre.header("access-control-allow-origin"), origin);
    // Browsers ask leave for a Content-Type of application/json, so without this the real request
    // would never be sent.
    EXPECT_NE(pre.header("access-control-allow-headers").find("Content-Type"), std::string::npos);
  }
  // Near misses of what is allowed: the listed name with more after it, the listed host under
  // http, and this host on the next port. "null" is what browsers send for sandboxed pages.
  for (const std::string& origin :
       {std::string("http://evil.example"), std::string("null"), std::string("https://desk.example.org.evil.example"),
        std::string("http://desk.example.org"), "http://127.0.0.1:" + std::to_string(svc.port() + 1)}) {
    for (const char* target : {"/v1/capture", "/v1/enrol", "/v1/gallery", "/v1/status"}) {
      // Each target gets the method it accepts, so that a 405 cannot stand in for the 403.
      const bool isPost = std::string(target) != "/v1/gallery" && std::string(target) != "/v1/status";
      // "{}" is a complete capture request, so on that target only the origin stands between the
      // caller and a scan.
      const Reply r = request(svc.port(), isPost ? "POST" : "GET", target, isPost ? "{}" : "", fromOrigin(origin));
      EXPECT_EQ(r.status, 403) << origin << " " << target;
      // Without this header a browser keeps the answer from the page that asked.
      EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);
      EXPECT_NE(r.body["error"]["message"].get<std::string>().find("refused origin"), std::string::npos);
    }
    // The preflight is refused as well, so a browser would not go on to the post.
    EXPECT_EQ(request(svc.port(), "OPTIONS", "/v1/capture", "", fromOrigin(origin)).status, 403);
  }
  // Nothing ran for them.
  EXPECT_EQ(get(svc.port(), "/v1/gallery").body["templates"], 0);
  // A capture that had been let through could still be streaming here.
  EXPECT_EQ(svc.sensor->streaming(), false);
}

TEST(ServiceSecurity, TheHostMustNameThisService) {
  TestService svc;
  const std::string port = std::to_string(svc.port());
  for (const std::string& host : {"127.0.0.1:" + port, "localhost:" + port, "LOCALHOST:" + port, "[::1]:" + port})
    EXPECT_EQ(get(svc.port(), "/v1/status", forHost(host)).status, 200) << host;
  // A page whose own name was made to point at 127.0.0.1 sends that name.
  for (const std::string& host :
       {"rebind.example:" + port, std::string("127.0.0.1"), "127.0.0.1:" + std::to_string(svc.port() + 1),
        "localhost.evil.example:" + port, "127.0.0.2:" + port}) {
    const Reply r = request(svc.port(), "POST", "/v1/capture", "{}", forHost(host));
    EXPECT_EQ(r.status, 403) << host;
    EXPECT_NE(r.body["error"]["message"].get<std::string>().find("refused host"), std::string::npos);
  }
  EXPECT_EQ(svc.sensor->streaming(), false);
}

TEST(ServiceSecurity, WhatIsNotHttpGets400AndTheConnectionCloses) {
  TestService svc(TestService::defaults(), false);
  // A line that is no request line, a header without its colon, and a header name of 20000 bytes.
  for (const std::string& bytes :
       {std::string("HELLO\r\n\r\n"), std::string("GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"),
        "GET / HTTP/1.1\r\n" + std::string(20000, 'X') + ": 1\r\n\r\n"}) {
    boost::asio::io_context io;
    auto s = connectRaw(io, svc.port());
    boost::asio::write(s, boost::asio::buffer(bytes));
    std::string answer;
    boost::system::error_code ec;
    boost::asio::read(s, boost::asio::dynamic_buffer(answer), ec);  // to the end: the service closes
    // End of file means an orderly close; a reset could have cost the client the answer.
    EXPECT_EQ(ec, boost::asio::error::eof);
    // rfind with position 0 tests only the start of the string. 431 is the status for header
    // fields that are too large.
    EXPECT_TRUE(answer.rfind("HTTP/1.1 400", 0) == 0 || answer.rfind("HTTP/1.1 431", 0) == 0) << answer.substr(0, 40);
  }
  // Bytes that are not UTF-8 are quoted in the error, not fatal.
  EXPECT_EQ(get(svc.port(), "/v1/status", forHost("\xff\xfe:1")).status, 403);
  EXPECT_EQ(get(svc.port(), "/v1/status", fromOrigin("http://\xff")).status, 403);
  EXPECT_EQ(get(svc.port(), "/\xff").status, 404);
  // An ordinary request last, to show that the service survived all of the above.
  EXPECT_EQ(get(svc.port(), "/").status, 200);
}

TEST(ServiceSecurity, IdleConnectionsMakeRoomAndTimeOut) {
  qvdserve::ServiceOptions o = TestService::defaults();
  // Four places against the twelve connections opened below, so the bound is reached well before
  // the flood ends.
  o.maxConnections = 4;
  o.idleSeconds = 1;
  TestService svc(o, false);
  boost::asio::io_context io;
  // A flood of connections that never send a whole request.
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 12; ++i) {
    idle.push_back(connectRaw(io, svc.port()));
    // Breaks off inside the Host line, so the service is left waiting for the rest.
    boost::asio::write(idle.back(), boost::asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127")));
  }
  // Has to get in although the flood alone is three times the bound; idle connections must give
  // way to a new one.
  const Reply r = get(svc.port(), "/v1/status");
  EXPECT_EQ(r.status, 200);
  // Each of them is closed, by the bound or by the idle time.
  for (auto& s : idle) {
    char byte;
    boost::system::error_code ec;
    // Blocks until the service closes the connection, since no answer is expected. A close while
    // sent bytes are still unread can arrive as a reset, so both endings count.
    boost::asio::read(s, boost::asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset) << ec.message();
  }
}

}  // namespace
}  // namespace qvdtest
