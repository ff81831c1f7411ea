/*
 * Answers the service's HTTP requests: sensor status, capture, template matching, the gallery and
 * the static page files. A request passes gate first, then handle picks a route, whose method
 * checks the fields on the calling thread and posts the slow work to a thread pool. Errors found
 * before the post are thrown as ApiError and answered by handle; jobs started through async turn
 * their own exceptions into answers. Captures run on a separate pool, one at a time under
 * captureBusy_, and feed the preview while they run. Posted jobs keep using this object, so it
 * must outlive them.
 */
#include "api.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket.hpp>

#include "api_errors.h"
#include "base64.h"
#include "iengine_ansi_iso.h"
#include "image_io.h"
#include "minutiae.h"
#include "qvd300.h"
#include "qvd300id.h"
#include "records.h"
#include "request_fields.h"
#include "result_names.h"

namespace qvdserve {

using nlohmann::json;

namespace {

constexpr int kApiVersion = 1;
// Also the size of the array handed to List, so the loop that reads it back must stop here even
// when the gallery reports more.
constexpr int kMaxListed = 1000;  // gallery entries one GET returns

std::string field(const http::request_header<>& req, http::field f) { return std::string(req[f]); }

// Returns the decoded bytes and reports the format through kind, which is set before the check
// that may throw. Callers use kind to choose between the ISO and the ANSI matcher.
std::vector<std::uint8_t> templateField(RequestFields& f, const char* name, qvdtool::TemplateKind& kind) {
  auto t = f.binary(name, QVD300_TEMPLATE_SIZE);
  kind = qvdtool::templateKind(t);
  // The matcher reads as far as the record's own length says, so only a
  // record exactly as long as it declares may reach it.
  if (kind == qvdtool::TemplateKind::NotATemplate)
    badRequest(std::string(name) + " is not an ISO/IEC 19794-2 or ANSI INCITS 378 template");
  return t;
}

// Yields either one of the QVD300ID_FMR_ constants or a plain score. Null selects the 0.1% level;
// a string other than the three listed falls through to the error.
int thresholdField(RequestFields& f) {
  const json& t = f.raw("threshold");
  if (t.is_null()) return QVD300ID_FMR_0_1;
  if (t.is_string()) {
    const std::string s = t.get<std::string>();
    if (s == "1%") return QVD300ID_FMR_1;
    if (s == "0.1%") return QVD300ID_FMR_0_1;
    if (s == "0.01%") return QVD300ID_FMR_0_01;
  } else if (t.is_number_integer() && t.get<long long>() >= 0 && t.get<long long>() <= 100000) {
    return t.get<int>();
  }
  badRequest("threshold takes a score from 0 to 100000 or \"1%\", \"0.1%\", \"0.01%\"");
}

// Turns a gallery result code into an exception, so a job stops at its first failing library call
// and async answers with the mapped status and the code.
void checkId(int rc) {
  if (rc != QVD300ID_OK) throw ApiError(statusForResult(rc), "the gallery refused the request", rc);
}

}  // namespace

// --- the gate and the answers -------------------------------------------------

std::optional<Response> Api::gate(const Request& full) const {
  const RequestHead req(full.base());
  if (!p_.policy.hostAllowed(view(req[http::field::host])))
    return refuse(req, 403, "refused host '" + field(req, http::field::host) + "': use 127.0.0.1, [::1] or localhost");
  // An absent field and an empty one both read as an empty string, so the policy is told
  // separately whether the header was there.
  const bool hasOrigin = req.find(http::field::origin) != req.end();
  if (p_.policy.judge(view(req[http::field::origin]), hasOrigin) == OriginVerdict::Refused)
    return refuse(
        req, 403,
        "refused origin '" + field(req, http::field::origin) + "': start the service with --allow-origin for it");
  return std::nullopt;
}

// The target must match exactly, so a query string makes this false. A plain GET without the
// upgrade falls to the route table, which answers that the path is a WebSocket.
bool Api::isPreview(const http::request_header<>& req) {
  return req.method() == http::verb::get && req.target() == "/v1/preview" && boost::beast::websocket::is_upgrade(req);
}

// Names the caller's own origin instead of a wildcard, and only for the verdicts Own and Listed.
// Vary tells caches that the answer depends on Origin, so one origin's copy is not served to
// another.
void Api::corsHeaders(const http::request_header<>& req, Response& res) const {
  const bool hasOrigin = req.find(http::field::origin) != req.end();
  const OriginVerdict v = p_.policy.judge(view(req[http::field::origin]), hasOrigin);
  if (v == OriginVerdict::Own || v == OriginVerdict::Listed) {
    res.set(http::field::access_control_allow_origin, req[http::field::origin]);
    res.set(http::field::vary, "Origin");
  }
}

// Builds every JSON answer, errors included. The payload is prepared after the body is set because
// the content length is taken from it. With the default strict handler, dump would throw on bytes
// that are not UTF-8.
Response Api::reply(const RequestHead& req, http::status status, const nlohmann::json& body) const {
  Response res{status, req.version()};
  res.set(http::field::content_type, "application/json");
  res.set(http::field::cache_control, "no-store");
  res.set("X-Content-Type-Options", "nosniff");
  corsHeaders(req, res);
  res.keep_alive(req.keep_alive());
  // Messages quote the request's own bytes (a Host, a path), which need not be UTF-8.
  res.body() = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  res.prepare_payload();
  return res;
}

Response Api::error(const RequestHead& req, const ApiError& e) const {
  return reply(req, static_cast<http::status>(e.status), errorBody(e));
}

Response Api::refuse(const RequestHead& req, int status, const std::string& message) const {
  // The connection is not trusted (or not readable) past such a request.
  Response res = error(req, ApiError(status, message));
  // Has to follow error(), since reply has by then copied the request's own keep-alive wish into
  // the response.
  res.keep_alive(false);
  return res;
}

// Runs job on the pool and passes its answer to done on that pool's thread. Only the request's
// head is copied, so job must own whatever it needs from the body. An ApiError keeps its status;
// other standard exceptions become 500.
void Api::async(boost::asio::thread_pool& pool, const Request& req, Done done,
                std::function<std::pair<http::status, nlohmann::json>()> job) {
  boost::asio::post(pool, [this, header = RequestHead(req.base()), done = std::move(done), job = std::move(job)] {
    Response res;
    try {
      auto [status, body] = job();
      res = reply(header, status, body);
    } catch (const ApiError& e) {
      res = error(header, e);
    } catch (const std::exception& e) {
      res = error(header, ApiError(500, e.what()));
    }
    done(std::move(res));
  });
}

// --- routes --------------------------------------------------------------------

void Api::handle(const Request& req, std::shared_ptr<Call> call, Done done) {
  try {
    const std::string_view target = view(req.target());
    const http::verb m = req.method();
    if (m == http::verb::options && target.substr(0, 4) == "/v1/") return done(preflight(req));
    // The run functions capture by reference, which works because the chosen one is called before
    // handle returns; what must live longer is copied by the route methods.
    struct Route {
      std::string_view target;
      http::verb method;
      std::function<void()> run;
    };
    const Route routes[] = {
        {"/v1/status", http::verb::get, [&] { status(req, done); }},
        {"/v1/capture", http::verb::post, [&] { capture(req, call, done); }},
        {"/v1/match", http::verb::post, [&] { match(req, done); }},
        {"/v1/enrol", http::verb::post, [&] { enrol(req, done); }},
        {"/v1/identify", http::verb::post, [&] { identify(req, done); }},
        {"/v1/gallery", http::verb::get, [&] { listGallery(req, done); }},
        {"/v1/preview", http::verb::get, [&] { badRequest("/v1/preview is a WebSocket"); }},
    };
    // Separates a wrong method from an unknown path: DELETE on /v1/status ends in 405, GET on
    // /v1/nothing in 404 unless a page file has that name.
    bool known = false;
    for (const Route& r : routes) {
      if (r.target != target) continue;
      known = true;
      if (r.method != m) continue;
      // A page may send JSON only after a CORS preflight, which the gate
      // answers; a plain form post from another page cannot.
      if (m == http::verb::post && req[http::field::content_type].substr(0, 16) != "application/json")
        throw ApiError(415, "send the body as application/json");
      return r.run();
    }
    if (known) throw ApiError(405, "method " + std::string(req.method_string()) + " is not allowed here");
    if (m == http::verb::get || m == http::verb::head)
      if (p_.page.find(std::string(target))) return done(pageFile(req));
    throw ApiError(404, "no such resource: " + std::string(target));
  } catch (const ApiError& e) {
    done(error(RequestHead(req.base()), e));
  }
}

// Answers 204 for every OPTIONS request under /v1/, whether or not the path exists. Without a
// permitted origin the allow-origin header is left out, and a browser then blocks the real
// request.
Response Api::preflight(const Request& req) const {
  Response res{http::status::no_content, req.version()};
  corsHeaders(req, res);
  res.set(http::field::access_control_allow_methods, "GET, POST");
  res.set(http::field::access_control_allow_headers, "Content-Type");
  res.set(http::field::access_control_max_age, "600");
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

// The target must already be known to p_.page, as handle checks, because the result of find is
// used without a null test.
Response Api::pageFile(const Request& req) const {
  const PageFile* f = p_.page.find(std::string(req.target()));
  Response res{http::status::ok, req.version()};
  res.set(http::field::content_type, f->contentType);
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  // The page may not be framed by another page, nor load anything from elsewhere.
  res.set("Content-Security-Policy",
          "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; frame-ancestors 'none'");
  res.keep_alive(req.keep_alive());
  if (req.method() != http::verb::head) res.body() = f->body;
  res.prepare_payload();
  // HEAD sends no body, so prepare_payload has set a length of 0. Setting it afterwards reports
  // the size GET would send, for example 5000 for a 5000-byte file.
  if (req.method() == http::verb::head) res.content_length(f->body.size());
  return res;
}

void Api::status(const Request& req, Done done) {
  RequestFields(req.body()).finish();
  async(p_.work, req, std::move(done), [this] {
    const SensorStatus st = p_.sensor.status();
    // Serial and size are given only for a present sensor; otherwise the result code explains its
    // absence.
    json sensor{{"present", st.present}, {"make", st.make}, {"model", st.model}};
    if (st.present) {
      sensor["serial"] = st.serial;
      sensor["width"] = st.width;
      sensor["height"] = st.height;
    } else {
      sensor["error"] = resultBody(st.code);
    }
    return std::pair{http::status::ok, json{{"api", kApiVersion},
                                            {"version", p_.sensor.version()},
                                            {"sensor", sensor},
                                            {"capturing", st.capturing || captureBusy_},
                                            {"gallery", p_.gallery != nullptr}}};
  });
}

// Checks the request here, then does the capture and builds the whole answer in one job on the
// capture pool. The job holds call, which keeps clientGone alive for as long as the sensor may
// look at it.
void Api::capture(const Request& req, std::shared_ptr<Call> call, Done done) {
  RequestFields f(req.body());
  CaptureSettings s;
  s.timeoutMs = f.integer("timeout_ms", 10000, 100, 60000);
  s.minQuality = f.integer("min_quality", 50, 0, 100);
  const auto records = f.words("records", {"iso", "ansi"}, {"iso", "ansi", "wsq", "fir", "bmp"});
  s.bitrate = static_cast<float>(f.number("bitrate", 0.75, 0.01, 8));
  s.fingerPosition = f.integer("finger_position", 0, 0, 10);
  f.finish();
  auto wants = [&](const char* r) { return std::find(records.begin(), records.end(), r) != records.end(); };
  s.wsq = wants("wsq");
  s.fir = wants("fir");
  s.bmp = wants("bmp");
  // Comes after all field checks, so a bad request cannot leave the flag set. The exchange is
  // atomic: of two simultaneous requests one sees false and goes on, the other sees true and gets
  // 409.
  if (captureBusy_.exchange(true)) throw ApiError(409, "a capture is already running", QVD300_E_BUSY);

  boost::asio::post(p_.capture, [this, s, records, call, done = std::move(done), header = RequestHead(req.base())] {
    p_.preview.begin();
    CapturedFinger c;
    try {
      c = p_.sensor.capture(s, call->clientGone, [this](const PreviewFrame& fr) { p_.preview.frame(fr); });
    } catch (const std::exception&) {
      c.result = QVD300_E_INTERNAL;
    }
    p_.preview.end(c.cancelled ? "cancelled" : qvdtool::resultName(c.result), c.quality);
    // Cleared before any answer goes out, so a client can start its next capture as soon as it has
    // this reply without meeting a 409.
    captureBusy_ = false;
    // Tested before the result code, so a stopped capture gives 503 whatever code came with it.
    if (c.cancelled) return done(error(header, ApiError(503, "the capture was stopped")));
    if (c.result != QVD300_OK)
      return done(error(header, ApiError(statusForResult(c.result), "the capture failed", c.result)));

    // Looks in the job's own copy of records. The earlier wants refers to a local of capture,
    // which may have returned by now.
    auto wanted = [&](const char* r) { return std::find(records.begin(), records.end(), r) != records.end(); };
    json minutiae = json::array();
    // The minutiae come from the ISO template even when the client did not ask for that record.
    for (const Minutia& m : isoMinutiae(c.iso))
      minutiae.push_back({{"x", m.x}, {"y", m.y}, {"angle", m.angle}, {"type", m.type}});
    json recs = json::object(), failed = json::object();
    // Sorts each requested record into recs or failed, so one failed conversion does not spoil the
    // capture. If iso and wsq are wanted and WSQ gives -97, the answer is still 200, with iso
    // under records and wsq under record_errors.
    auto add = [&](const char* name, const std::vector<std::uint8_t>& data, int rc) {
      if (!wanted(name)) return;
      if (rc == QVD300_OK)
        recs[name] = toBase64(data);
      else
        failed[name] = resultBody(rc);
    };
    add("iso", c.iso, QVD300_OK);
    add("ansi", c.ansi, QVD300_OK);
    add("wsq", c.wsq.data, c.wsq.result);
    add("fir", c.fir.data, c.fir.result);
    add("bmp", c.bmp.data, c.bmp.result);
    json body{{"quality", c.quality},
              {"class", c.nfiq},
              {"frames", c.frames},
              {"seconds", c.seconds},
              {"width", c.image.width},
              {"height", c.image.height},
              {"image", toBase64(qvdtool::encodeImage(c.image, qvdtool::ImageFormat::Png))},
              {"minutiae_count", minutiae.size()},
              {"minutiae", minutiae},
              {"records", recs}};
    if (!failed.empty()) body["record_errors"] = failed;
    done(reply(header, http::status::ok, body));
  });
}

// Compares two templates of the same format. "match" always uses the 0.1% threshold; the score and
// all three thresholds are returned so that a client can apply another level itself.
void Api::match(const Request& req, Done done) {
  RequestFields f(req.body());
  qvdtool::TemplateKind probeKind, referenceKind;
  auto probe = templateField(f, "probe", probeKind);
  auto reference = templateField(f, "reference", referenceKind);
  const int maxRotation = f.integer("max_rotation", 180, 0, 180);
  f.finish();
  if (probeKind != referenceKind) badRequest("probe and reference must both be ISO or both ANSI templates");
  // Copies the templates into the job, because the locals here are gone when the pool runs it.
  async(p_.work, req, std::move(done), [=] {
    int score = 0;
    const int rc = probeKind == qvdtool::TemplateKind::Iso
                       ? ISO_VerifyMatch(probe.data(), reference.data(), maxRotation, &score)
                       : ANSI_VerifyMatch(probe.data(), reference.data(), maxRotation, &score);
    if (rc != IENGINE_OK) throw ApiError(statusForResult(rc), "the templates cannot be compared", rc);
    return std::pair{http::status::ok, json{{"score", score},
                                            {"format", probeKind == qvdtool::TemplateKind::Iso ? "iso" : "ansi"},
                                            {"match", score >= IENGINE_THRESHOLD_FMR_0_1},
                                            {"thresholds",
                                             {{"1%", IENGINE_THRESHOLD_FMR_1},
                                              {"0.1%", IENGINE_THRESHOLD_FMR_0_1},
                                              {"0.01%", IENGINE_THRESHOLD_FMR_0_01}}}}};
  });
}

// The gallery routes call this before reading the body, so without a gallery they answer 404 even
// to a malformed request.
qvdtool::Gallery& Api::needGallery() const {
  if (!p_.gallery) throw ApiError(404, "no gallery: start the service with --gallery FILE");
  return *p_.gallery;
}

void Api::enrol(const Request& req, Done done) {
  qvdtool::Gallery& g = needGallery();
  RequestFields f(req.body());
  const std::string id = f.text("id", QVD300ID_MAX_ID_BYTES);
  const int finger = f.integer("finger", 0, 0, QVD300ID_MAX_FINGER);
  qvdtool::TemplateKind kind;
  auto tmpl = templateField(f, "template", kind);
  f.finish();
  // g refers to the gallery object itself, so capturing it by reference stays valid after enrol
  // returns; the request's values are copied.
  async(p_.work, req, std::move(done), [&g, id, finger, tmpl] {
    checkId(g.lib.Enrol(g.get(), id.c_str(), finger, tmpl.data(), static_cast<int>(tmpl.size())));
    // Counted after Enrol, so the totals include the new template.
    int subjects = 0, templates = 0;
    checkId(g.lib.Count(g.get(), &subjects, &templates));
    return std::pair{http::status::created,
                     json{{"id", id}, {"finger", finger}, {"subjects", subjects}, {"templates", templates}}};
  });
}

void Api::identify(const Request& req, Done done) {
  qvdtool::Gallery& g = needGallery();
  RequestFields f(req.body());
  qvdtool::TemplateKind kind;
  auto tmpl = templateField(f, "template", kind);
  const int threshold = thresholdField(f);
  const int most = f.integer("max", 5, 1, 100);
  f.finish();
  async(p_.work, req, std::move(done), [&g, tmpl, threshold, most] {
    // The array has exactly as many places as the limit passed to Identify, so both must keep
    // coming from most.
    std::vector<QVD300ID_Candidate> out(static_cast<std::size_t>(most));
    int n = 0, score = 0;
    checkId(g.lib.Identify(g.get(), tmpl.data(), static_cast<int>(tmpl.size()), threshold, out.data(), most, &n));
    // threshold may be a named level such as QVD300ID_FMR_1; the answer reports the score it
    // stands for.
    checkId(g.lib.ThresholdScore(threshold, &score));
    json candidates = json::array();
    for (int i = 0; i < n; ++i)
      candidates.push_back({{"id", out[i].subject}, {"finger", out[i].finger}, {"score", out[i].score}});
    return std::pair{http::status::ok, json{{"threshold", score}, {"candidates", candidates}}};
  });
}

void Api::listGallery(const Request& req, Done done) {
  qvdtool::Gallery& g = needGallery();
  RequestFields(req.body()).finish();
  async(p_.work, req, std::move(done), [&g] {
    std::vector<QVD300ID_Finger> out(kMaxListed);
    int total = 0, subjects = 0, templates = 0;
    checkId(g.lib.List(g.get(), out.data(), kMaxListed, &total));
    checkId(g.lib.Count(g.get(), &subjects, &templates));
    json fingers = json::array();
    // total may exceed what was fetched: with 2500 entries the loop stops at 1000, while
    // fingers_total still says 2500 and so shows that the list is cut.
    for (int i = 0; i < std::min(total, kMaxListed); ++i)
      fingers.push_back({{"id", out[i].subject}, {"finger", out[i].finger}, {"templates", out[i].templates}});
    return std::pair{
        http::status::ok,
        json{{"subjects", subjects}, {"templates", templates}, {"fingers_total", total}, {"fingers", fingers}}};
  });
}

}  // namespace qvdserve
