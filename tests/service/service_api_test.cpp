// Each call of the API on its happy path, the live preview, and a sensor
// that is unplugged and plugged in again.
#include <gtest/gtest.h>

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <thread>

#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "records.h"
#include "service_client.h"

namespace qvdtest {
namespace {

// Five records where a capture with an empty request returns two. The finger position 2 has to
// turn up again inside the FIR.
const json kAllRecords = {{"records", {"iso", "ansi", "wsq", "fir", "bmp"}}, {"bitrate", 0.75}, {"finger_position", 2}};

TEST(ServiceApi, StatusNamesTheSensorAndTheGallery) {
  TestService svc;
  const Reply r = get(svc.port(), "/v1/status");
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["api"], 1);
  EXPECT_EQ(r.body["version"], 9022);
  EXPECT_EQ(r.body["gallery"], true);
  EXPECT_EQ(r.body["capturing"], false);
  // A reference into r.body, good for as long as r lives.
  const json& s = r.body["sensor"];
  EXPECT_EQ(s["present"], true);
  EXPECT_EQ(s["serial"], "0012345678");
  EXPECT_EQ(s["make"], "TORVEL");
  EXPECT_EQ(s["model"], "QVD300");
  EXPECT_EQ(s["width"], 316);
  EXPECT_EQ(s["height"], 354);
  EXPECT_EQ(r.headers.count("access-control-allow-origin"), 0u);  // no Origin, no CORS
}

TEST(ServiceApi, ServesTheDemoPageAndNothingElse) {
  TestService svc;
  const Reply page = get(svc.port(), "/");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.text.find("app.js"), std::string::npos);
  // With this directive browsers refuse to show the page inside a frame of any other page.
  EXPECT_NE(page.header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
  EXPECT_EQ(get(svc.port(), "/app.js").status, 200);
  EXPECT_EQ(get(svc.port(), "/style.css").status, 200);
  // Near misses of targets that are served. The client sends the path as written, without
  // resolving "..", and "/v1/statusx" shows that a route has to match whole and not just by its
  // beginning.
  for (const char* target : {"/../CMakeLists.txt", "/www/app.js", "/index.htm", "/v1/statusx"})
    EXPECT_EQ(get(svc.port(), target).status, 404) << target;
}

TEST(ServiceApi, CaptureReturnsTheImageMinutiaeAndEveryRecord) {
  TestService svc;
  const Reply r = post(svc.port(), "/v1/capture", kAllRecords);
  ASSERT_EQ(r.status, 200) << r.text;
  const json& b = r.body;
  EXPECT_GT(b["quality"].get<int>(), 50);
  EXPECT_GE(b["class"].get<int>(), 1);
  EXPECT_LE(b["class"].get<int>(), 5);
  EXPECT_GT(b["frames"].get<int>(), 0);

  const qvdtool::Image image = qvdtool::decodeImage(bytesOf(b["image"]), "image");
  EXPECT_EQ(image.width, 316);
  EXPECT_EQ(image.height, 354);

  const json& rec = b["records"];
  const auto iso = bytesOf(rec["iso"]);
  const auto ansi = bytesOf(rec["ansi"]);
  // These two stop the test on failure, because the minutiae count below reads the bytes as an ISO
  // template.
  ASSERT_EQ(qvdtool::templateKind(iso), qvdtool::TemplateKind::Iso);
  ASSERT_EQ(qvdtool::templateKind(ansi), qvdtool::TemplateKind::Ansi);
  // The minutiae drawn are those of the ISO template, inside the image.
  const int count = qvdtool::minutiaeCount(iso.data(), iso.size(), qvdtool::TemplateKind::Iso);
  EXPECT_GT(count, 10);
  EXPECT_EQ(b["minutiae_count"], count);
  // The list must be as long as the count that the library reads from the ISO record, not merely
  // as long as the reply's own minutiae_count.
  ASSERT_EQ(b["minutiae"].size(), static_cast<std::size_t>(count));
  for (const json& m : b["minutiae"]) {
    EXPECT_LT(m["x"].get<int>(), 316);
    EXPECT_LT(m["y"].get<int>(), 354);
    // Angles are in degrees from 0 up to but not including 360, so a full turn has to be reported
    // as 0.
    EXPECT_GE(m["angle"].get<double>(), 0);
    EXPECT_LT(m["angle"].get<double>(), 360);
    EXPECT_TRUE(m["type"] == "ending" || m["type"] == "bifurcation" || m["type"] == "other");
  }
  const auto wsq = bytesOf(rec["wsq"]);
  // The size is asserted first, since the next lines index into the vector, and bytesOf gives an
  // empty one for bad base64.
  ASSERT_GT(wsq.size(), 100u);
  EXPECT_EQ(wsq[0], 0xFF);
  EXPECT_EQ(wsq[1], 0xA0);  // start of image
  const auto fir = bytesOf(rec["fir"]);
  // One byte for each of the 316 x 354 = 111864 pixels and 46 bytes of headers, 111910 in all.
  ASSERT_EQ(fir.size(), 316u * 354u + 46u);
  // The explicit length keeps the zero byte. Without it the string would end after "FIR" and never
  // equal four bytes.
  EXPECT_EQ(std::string(fir.begin(), fir.begin() + 4), std::string("FIR\0", 4));
  EXPECT_EQ(fir[32 + 4], 2);  // the finger position asked for, in the view header
  const auto bmp = bytesOf(rec["bmp"]);
  // A grey BMP has 14 + 40 bytes of headers and a palette of 256 x 4 bytes, 1078 together. Rows
  // need no padding, as 316 is a multiple of 4.
  ASSERT_EQ(bmp.size(), 316u * 354u + 1078u);
  EXPECT_EQ(bmp[0], 'B');
  // When every record could be made, the member has to be absent, not just empty.
  EXPECT_FALSE(b.contains("record_errors"));

  // Only what was asked for.
  const Reply plain = post(svc.port(), "/v1/capture", json::object());
  ASSERT_EQ(plain.status, 200);
  // The other tests rely on this default: they post an empty object and read "iso" or "ansi" from
  // the reply.
  EXPECT_EQ(plain.body["records"].size(), 2u);
}

TEST(ServiceApi, MatchScoresTwoTemplates) {
  TestService svc;
  const Reply c = post(svc.port(), "/v1/capture", json::object());
  ASSERT_EQ(c.status, 200) << c.text;
  const json& rec = c.body["records"];
  // The same template on both sides, so the score has to reach even the threshold for a false
  // match rate of 0.01%.
  const Reply same = post(svc.port(), "/v1/match", {{"probe", rec["iso"]}, {"reference", rec["iso"]}});
  ASSERT_EQ(same.status, 200) << same.text;
  EXPECT_EQ(same.body["format"], "iso");
  EXPECT_EQ(same.body["match"], true);
  // The threshold is read from the reply, so this also checks that a client can judge the score
  // without knowing the library's constants.
  EXPECT_GE(same.body["score"].get<int>(), same.body["thresholds"]["0.01%"].get<int>());
  const Reply ansi =
      post(svc.port(), "/v1/match", {{"probe", rec["ansi"]}, {"reference", rec["ansi"]}, {"max_rotation", 30}});
  ASSERT_EQ(ansi.status, 200) << ansi.text;
  // The request never names a format; the service has to tell it from the templates.
  EXPECT_EQ(ansi.body["format"], "ansi");
  EXPECT_EQ(ansi.body["match"], true);
}

TEST(ServiceApi, EnrolThenIdentifyFindsTheFinger) {
  TestService svc;
  const Reply c = post(svc.port(), "/v1/capture", json::object());
  ASSERT_EQ(c.status, 200) << c.text;
  const json iso = c.body["records"]["iso"];
  const Reply e = post(svc.port(), "/v1/enrol", {{"id", "alice"}, {"finger", 2}, {"template", iso}});
  // 201 and not 200, since the call creates an entry.
  ASSERT_EQ(e.status, 201) << e.text;
  EXPECT_EQ(e.body["templates"], 1);

  const Reply g = get(svc.port(), "/v1/gallery");
  ASSERT_EQ(g.status, 200);
  EXPECT_EQ(g.body["subjects"], 1);
  ASSERT_EQ(g.body["fingers"].size(), 1u);
  EXPECT_EQ(g.body["fingers"][0]["id"], "alice");
  EXPECT_EQ(g.body["fingers"][0]["finger"], 2);

  // A second scan, so that the probe is made anew and is not the enrolled template sent back.
  const Reply again = post(svc.port(), "/v1/capture", json::object());
  ASSERT_EQ(again.status, 200);
  const Reply id =
      post(svc.port(), "/v1/identify", {{"template", again.body["records"]["iso"]}, {"threshold", "0.01%"}});
  ASSERT_EQ(id.status, 200) << id.text;
  // Asserted because indexing a const json array past its end is undefined.
  ASSERT_GE(id.body["candidates"].size(), 1u);
  EXPECT_EQ(id.body["candidates"][0]["id"], "alice");
  EXPECT_EQ(id.body["candidates"][0]["finger"], 2);
  // The request gives the threshold by name, "0.01%", and the reply has to give the library's
  // number for it.
  EXPECT_EQ(id.body["threshold"], IENGINE_THRESHOLD_FMR_0_01);
}

TEST(ServiceApi, WithoutAGalleryItsCallsAreNotFound) {
  // With false the server is handed a null gallery pointer. Status still answers and only the
  // gallery calls turn into 404.
  TestService svc(TestService::defaults(), false);
  EXPECT_EQ(get(svc.port(), "/v1/status").body["gallery"], false);
  const Reply g = get(svc.port(), "/v1/gallery");
  EXPECT_EQ(g.status, 404);
  // The message has to name the option that would turn the gallery on.
  EXPECT_NE(g.body["error"]["message"].get<std::string>().find("--gallery"), std::string::npos);
}

TEST(ServiceApi, PreviewPushesStartFramesAndEnd) {
  TestService svc;
  namespace websocket = boost::beast::websocket;
  // Declared ahead of the sockets, because they use it until they are destroyed.
  boost::asio::io_context io;
  websocket::stream<boost::asio::ip::tcp::socket> ws(connectRaw(io, svc.port()));
  const std::string host = "127.0.0.1:" + std::to_string(svc.port());
  // The library sends no Origin of its own, so the decorator adds it to the upgrade request. It
  // has to be set before the handshake.
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(boost::beast::http::field::origin, "http://" + host); }));
  ws.handshake(host, "/v1/preview");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the service counts its viewers

  // Another page may not watch.
  websocket::stream<boost::asio::ip::tcp::socket> other(connectRaw(io, svc.port()));
  other.set_option(websocket::stream_base::decorator(
      [](websocket::request_type& req) { req.set(boost::beast::http::field::origin, "https://evil.example"); }));
  // With an error code the refusal comes back as a value; the other overload would throw.
  boost::system::error_code ec;
  other.handshake(host, "/v1/preview", ec);
  EXPECT_EQ(ec, websocket::error::upgrade_declined);

  // The post blocks until the scan is over, so it runs on its own thread while this one reads the
  // messages.
  std::thread capture([&] { EXPECT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200); });
  std::vector<json> messages;
  // The empty test comes first because back() on an empty vector is undefined.
  while (messages.empty() || messages.back()["type"] != "end") {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    messages.push_back(json::parse(boost::beast::buffers_to_string(buffer.data())));
  }
  capture.join();
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages.front()["type"], "start");
  EXPECT_EQ(messages.back()["result"], "QVD300_OK");
  int last = 0;
  // Leaves out the first and last message: of three, only index 1 is checked as a frame.
  for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
    const json& m = messages[i];
    ASSERT_EQ(m["type"], "frame");
    // Gaps are allowed, so 3, 7, 9 passes and 3, 3 or 7, 3 fails. The first number has to be at
    // least 1.
    EXPECT_GT(m["frame"].get<int>(), last);  // newest first, never an older one
    last = m["frame"].get<int>();
    EXPECT_TRUE(m.contains("quality"));
    const qvdtool::Image frame = qvdtool::decodeImage(bytesOf(m["png"]), "frame");
    EXPECT_EQ(frame.width, 316);
  }
}

TEST(ServiceApi, AnUnpluggedSensorIsFoundAgainWhenPluggedBackIn) {
  TestService svc;
  ASSERT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200);
  // The bus is shared by the whole process, so this pulls the sensor out from under the running
  // service.
  qvdsim::Bus::instance().unplugAll();
  const Reply gone = get(svc.port(), "/v1/status");
  EXPECT_EQ(gone.body["sensor"]["present"], false);
  EXPECT_EQ(gone.body["sensor"]["error"]["name"], "QVD300_E_NO_DEVICE");
  const Reply failed = post(svc.port(), "/v1/capture", json::object());
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.body["error"]["name"], "QVD300_E_NO_DEVICE");
  EXPECT_NE(failed.body["error"]["advice"].get<std::string>().find("connect a sensor"), std::string::npos);

  // Kept for the wait further down: svc.sensor still points to the sensor that was pulled out.
  const auto again = plugSensor();
  EXPECT_EQ(get(svc.port(), "/v1/status").body["sensor"]["present"], true);
  EXPECT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200);

  // Pulled out in the middle of a capture.
  auto lost = std::async(std::launch::async, [&] {
    // Quality 100 keeps the scan going, and ten seconds leave ample time to unplug before it could
    // end as a timeout.
    return post(svc.port(), "/v1/capture", {{"min_quality", 100}, {"timeout_ms", 10000}});
  });
  ASSERT_TRUE(waitCapturing(svc.port(), true));
  ASSERT_TRUE(waitStreaming(*again, true));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // frames are being rated
  qvdsim::Bus::instance().unplugAll();
  // Waits for the reply, and passes on anything that was thrown on the other thread.
  const Reply r = lost.get();
  EXPECT_EQ(r.status, 503) << r.text;
  EXPECT_EQ(r.body["error"]["name"], "QVD300_E_NO_DEVICE");
  plugSensor();
  EXPECT_EQ(post(svc.port(), "/v1/capture", json::object()).status, 200);
}

}  // namespace
}  // namespace qvdtest
