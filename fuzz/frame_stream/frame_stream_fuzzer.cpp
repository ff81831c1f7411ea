// Fuzz target for the frame stream: cutting whole frames out of the assembled
// bytes, and the acquisition loop that assembles them from bulk reads.
//
// Byte 0 bit 0 picks the mode, bytes 1..3 the frame geometry.
//  - Extraction: a stream span built from the input (frames, stray markers,
//    markers one frame apart give or take a byte, raw bytes) goes through
//    extractFrame.
//  - Acquisition: runAcquisition runs on this thread against a scripted device
//    whose reads deliver the input's script: whole, short, failed, stalled,
//    refused and garbage reads, cut frames and stray markers. At every
//    extraction point the published raw frame is compared with a model of the
//    assembly that only knows what the reads delivered.
// Both are checked against a plain model: the oldest pair of consecutive
// markers exactly one frame apart within the scanned span.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "api/result_codes.h"
#include "api/sdk_state.h"
#include "capture/acquisition.h"
#include "capture/frame_extraction.h"

namespace {

using qvd::kAssemblyBytes;
using qvd::kFrameHeaderBytes;
using qvd::kReadBytes;
using qvd::kScanSpan;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "frame stream: %s\n", what);
  std::abort();
}
#define CHECK(cond) \
  do {              \
    if (!(cond)) fail(#cond); \
  } while (0)

constexpr std::uint8_t kMarker[5] = {0xFF, 0x00, 0x0F, 0x00, 0xFF};

// The model: every marker in the span, in order; the first consecutive pair
// exactly one frame apart gives the frame.
bool modelExtract(const std::uint8_t* stream, std::size_t frameBytes, std::vector<std::uint8_t>& out) {
  const std::size_t distance = frameBytes + kFrameHeaderBytes;
  bool have = false;
  std::size_t last = 0;
  const std::uint8_t* p = stream;
  const std::uint8_t* end = stream + kScanSpan;
  while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 0xFF, static_cast<std::size_t>(end - p)))) != nullptr) {
    const std::size_t j = static_cast<std::size_t>(p++ - stream);
    if (std::memcmp(stream + j, kMarker, 5) != 0) continue;
    if (have && j - last == distance) {
      out.assign(stream + last + kFrameHeaderBytes, stream + last + kFrameHeaderBytes + frameBytes);
      return true;
    }
    have = true;
    last = j;
  }
  return false;
}

// The bytes of the stream's frames: marker, zero header, then pixels that
// never hold 0xFF. Pixel i of frame k is (13 k + i) mod 251, so frames differ.
class Tape {
 public:
  explicit Tape(std::size_t frameBytes) : distance_(frameBytes + kFrameHeaderBytes), bytes_(distance_ + 251) {
    for (std::size_t j = 0; j < bytes_.size(); ++j) bytes_[j] = static_cast<std::uint8_t>(j % 251);
    std::memcpy(header_.data(), kMarker, 5);
  }
  std::size_t distance() const { return distance_; }
  // Bytes [from, from + n) of frame k, within one frame.
  void copy(std::uint64_t k, std::size_t from, std::size_t n, std::uint8_t* dst) const {
    if (from < kFrameHeaderBytes) {
      const std::size_t head = std::min(n, kFrameHeaderBytes - from);
      std::memcpy(dst, header_.data() + from, head);
      dst += head;
      from += head;
      n -= head;
    }
    std::memcpy(dst, bytes_.data() + (k * 13) % 251 + from, n);
  }

 private:
  std::size_t distance_;
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> header_ = std::vector<std::uint8_t>(kFrameHeaderBytes, 0);
};

struct Input {
  const std::uint8_t* p;
  std::size_t n;
  std::size_t at = 0;
  bool more() const { return at < n; }
  std::uint8_t u8() { return at < n ? p[at++] : 0; }
  std::uint32_t u24() {
    std::uint32_t v = u8();
    v |= static_cast<std::uint32_t>(u8()) << 8;
    return v | static_cast<std::uint32_t>(u8()) << 16;
  }
};

std::size_t frameBytesOf(Input& in) {
  const std::uint8_t a = in.u8(), b = in.u8(), c = in.u8();
  if (c & 0x80) return 640 * 480;  // the real 640 x 480 frame
  return static_cast<std::size_t>(1 + a) * static_cast<std::size_t>(1 + b) * ((c & 1) ? 16 : 1);
}

void runExtraction(Input& in) {
  const std::size_t frameBytes = frameBytesOf(in);
  const std::size_t distance = frameBytes + kFrameHeaderBytes;
  // Exactly the bytes extractFrame may read.
  std::vector<std::uint8_t> stream(kScanSpan + 4, in.u8());
  const Tape tape(frameBytes);
  std::size_t lastMarker = 0;
  std::uint32_t frames = 0;
  while (in.more()) {
    const std::uint8_t op = in.u8();
    const std::size_t pos = in.u24() % stream.size();
    const std::size_t room = stream.size() - pos;
    switch (op % 5) {
      case 0:  // a whole (or, at the end, cut) frame
        tape.copy(frames++, 0, std::min(room, distance), stream.data() + pos);
        lastMarker = pos;
        break;
      case 1:  // a stray marker
        std::memcpy(stream.data() + pos, kMarker, std::min<std::size_t>(5, room));
        lastMarker = pos;
        break;
      case 2: {  // a marker one frame after the last one, give or take two bytes
        const std::size_t at = lastMarker + distance + (op >> 3) % 5 - 2;
        if (at + 5 <= stream.size()) {
          std::memcpy(stream.data() + at, kMarker, 5);
          lastMarker = at;
        }
        break;
      }
      case 3:  // a damaged marker byte
        stream[pos] ^= static_cast<std::uint8_t>(1u << (op >> 5));
        break;
      default:  // raw bytes
        stream[pos] = static_cast<std::uint8_t>(op);
        break;
    }
  }
  std::vector<std::uint8_t> expected;
  const bool found = modelExtract(stream.data(), frameBytes, expected);
  std::vector<std::uint8_t> raw(frameBytes, 0x5A);
  const int rc = qvd::extractFrame(stream.data(), frameBytes, raw.data());
  CHECK(rc == (found ? 1 : 0));
  if (found) {
    CHECK(raw == expected);
  } else {
    CHECK(std::count(raw.begin(), raw.end(), 0x5A) == static_cast<std::ptrdiff_t>(frameBytes));  // untouched
  }
}

// ---- acquisition against a scripted device ----

enum Kind { kData, kShort, kFail, kStall, kGarbage, kCut, kStray, kRefuse };

struct Step {
  Kind kind;
  std::uint8_t param;
};

struct Read {
  std::uint8_t* buffer = nullptr;
  qvd::usb::Overlapped* ov = nullptr;
  Step step{};
  bool cancelled = false;
};

class ScriptContext : public qvd::usb::ReadContext {
 public:
  explicit ScriptContext(std::shared_ptr<Read> r) : read(std::move(r)) {}
  std::shared_ptr<Read> read;
};

// What the library is expected to hold, from the reads alone.
struct Model {
  std::size_t frameBytes = 0;
  std::vector<std::uint8_t> assembly = std::vector<std::uint8_t>(kAssemblyBytes, 0);
  std::size_t offset = 0;
  std::vector<std::uint8_t> frame;
  unsigned failures = 0;
  bool lost = false;
};

class ScriptEndpoint : public qvd::usb::BulkInEndpoint {
 public:
  ScriptEndpoint(std::vector<Step> script, Model& model)
      : script_(std::move(script)), model_(model), tape_(model.frameBytes) {}

  void setTransferSize(std::uint32_t bytes) override { CHECK(bytes == kReadBytes); }

  std::unique_ptr<qvd::usb::ReadContext> beginRead(std::uint8_t* buffer, std::uint32_t length,
                                                   qvd::usb::Overlapped& ov) override {
    CHECK(length == kReadBytes);
    const int slot = slotOf(&ov);
    // Right after the read of slot 62 was finished the frame must be published.
    if (slot == 62 && queued_ >= qvd::kReadSlots) {
      const auto current = qvd::sdk().rawFrame.current();
      CHECK(current && current->size() == model_.frameBytes);
      CHECK(*current == model_.frame);
    }
    ++queued_;
    auto read = std::make_shared<Read>();
    read->buffer = buffer;
    read->ov = &ov;
    ov.event.reset();
    read->step = next_ < script_.size() ? script_[next_++] : Step{kRefuse, 0};
    if (read->step.kind == kRefuse) {
      usb_ = 0xC0000011u;
      sys_ = 1167;
      refused_ = true;
      read->cancelled = true;
      ov.event.set();
    } else {
      usb_ = 0;
      sys_ = 0;
      pending_.push_back(read);
    }
    return std::make_unique<ScriptContext>(read);
  }

  bool waitForRead(qvd::usb::Overlapped& ov, unsigned) override {
    for (auto& r : pending_) {
      if (r->ov == &ov && r->step.kind == kStall && !r->cancelled) {
        sys_ = qvd::usb::kErrorIoPending;  // never completes; no need to sit out the wait
        return false;
      }
    }
    sys_ = 0;
    return true;
  }

  bool finishRead(std::uint8_t*, std::uint32_t& length, qvd::usb::Overlapped&,
                  std::unique_ptr<qvd::usb::ReadContext> ctx) override {
    auto* c = dynamic_cast<ScriptContext*>(ctx.get());
    CHECK(c != nullptr);
    auto read = c->read;
    std::erase(pending_, read);
    const bool inLoop = qvd::sdk().streaming != 0;
    const int slot = slotOf(read->ov);
    std::uint32_t n = 0;
    bool ok = !read->cancelled && read->step.kind != kFail && read->step.kind != kStall;
    if (ok) n = produce(*read);
    length = n;
    if (inLoop) account(slot, ok, read->buffer, n);
    return ok;
  }

  void abort() override {
    for (auto& r : pending_) {
      if (!r->cancelled) {
        r->cancelled = true;
        r->ov->event.set();
      }
    }
  }
  std::uint32_t usbStatus() const override { return usb_; }
  std::uint32_t systemStatus() const override { return sys_; }

  bool refused() const { return refused_; }
  bool allFinished() const { return pending_.empty(); }

 private:
  int slotOf(const qvd::usb::Overlapped* ov) {
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i] == ov) return static_cast<int>(i);
    slots_.push_back(ov);
    return static_cast<int>(slots_.size() - 1);
  }

  void streamBytes(std::uint8_t* out, std::uint32_t n) {
    while (n > 0) {
      if (pos_ >= tape_.distance()) {
        pos_ = 0;
        ++frame_;
      }
      const std::size_t take = std::min<std::size_t>(n, tape_.distance() - pos_);
      tape_.copy(frame_, pos_, take, out);
      pos_ += take;
      out += take;
      n -= static_cast<std::uint32_t>(take);
    }
  }

  std::uint32_t produce(const Read& r) {
    const Step s = r.step;
    std::uint32_t n = s.kind == kShort ? static_cast<std::uint32_t>(s.param) * 128 : kReadBytes;
    if (s.kind == kCut) pos_ = tape_.distance();  // the frame in progress ends here
    streamBytes(r.buffer, n);
    if (s.kind == kGarbage) {
      std::uint32_t x = 0x9E3779B9u * (s.param + 1u);
      for (std::uint32_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        r.buffer[i] = static_cast<std::uint8_t>(x >> 24);
      }
    }
    if (s.kind == kStray) std::memcpy(r.buffer + static_cast<std::size_t>(s.param) * 128, kMarker, 5);
    return n;
  }

  // The loop step of the read of `slot` as the model sees it.
  void account(int slot, bool ok, const std::uint8_t* data, std::uint32_t n) {
    Model& m = model_;
    if (ok) {
      if (m.offset + n > kAssemblyBytes) m.offset = 0;
      std::memcpy(m.assembly.data() + m.offset, data, n);
      m.offset += n;
      if (slot == 62) {
        m.failures = 0;
        std::vector<std::uint8_t> found;
        if (modelExtract(m.assembly.data(), m.frameBytes, found)) m.frame = std::move(found);
        m.offset = 0;
      }
    } else if (++m.failures >= 256) {
      m.lost = true;
    }
  }

  std::vector<Step> script_;
  std::size_t next_ = 0;
  Model& model_;
  Tape tape_;
  std::vector<std::shared_ptr<Read>> pending_;
  std::vector<const qvd::usb::Overlapped*> slots_;
  std::size_t queued_ = 0;
  std::size_t pos_ = ~std::size_t{0} >> 1;  // the first byte starts a frame
  std::uint64_t frame_ = 0;
  std::uint32_t usb_ = 0, sys_ = 0;
  bool refused_ = false;
};

class ScriptDevice : public qvd::usb::UsbDevice {
 public:
  explicit ScriptDevice(std::unique_ptr<ScriptEndpoint> ep) : ep_(std::move(ep)) {}
  int deviceCount() override { return 1; }
  void open(int) override {}
  std::uint16_t vendorId() override { return 0x04B4; }
  std::uint16_t productId() override { return 0x1005; }
  std::string productName() override { return "QVD300V52"; }
  bool controlTransfer(qvd::usb::Direction, std::uint8_t, std::uint16_t, std::uint16_t, std::uint8_t*,
                       int& length) override {
    length = 0;
    return true;
  }
  qvd::usb::BulkInEndpoint* bulkInEndpoint() override { return ep_.get(); }
  void close() override { closed = true; }
  ScriptEndpoint& endpoint() { return *ep_; }
  bool closed = false;

 private:
  std::unique_ptr<ScriptEndpoint> ep_;
};

void runAssembly(Input& in) {
  Model model;
  model.frameBytes = frameBytesOf(in);
  model.frame.assign(model.frameBytes, 0);
  std::vector<Step> script;
  constexpr std::size_t kMaxReads = 4 * qvd::kReadSlots + 16;  // four laps and a bit
  while (in.more() && script.size() < kMaxReads) {
    const std::uint8_t k = in.u8();
    const std::uint8_t param = in.u8();
    // Mostly whole reads, as on a healthy bus.
    static constexpr Kind kinds[16] = {kData, kData, kData, kData, kData,   kData, kData, kShort,
                                       kShort, kFail, kStall, kGarbage, kCut, kStray, kData, kRefuse};
    script.push_back({kinds[k % 16], param});
  }

  qvd::SdkState& s = qvd::sdk();
  qvd::VariantParams params;
  qvd::applyVariantParams(52, params);
  s.rawFrame.reset(model.frameBytes);
  s.streaming = 1;
  s.lastAcquisitionError = 0;
  s.captureState = qvd::CAPTURE_STARTING;

  auto device = std::make_shared<ScriptDevice>(std::make_unique<ScriptEndpoint>(std::move(script), model));
  // The loop only looks at the frame size; the geometry is a flat strip.
  params.rawWidth = static_cast<int>(model.frameBytes);
  params.rawHeight = 1;
  const std::shared_ptr<qvd::usb::UsbDevice> base = device;
  const int rc = qvd::runAcquisition(base, 52, params);

  CHECK(rc == QVD300_OK);
  CHECK(s.streaming == 0);
  CHECK(s.captureState == qvd::CAPTURE_STOPPED);
  CHECK(device->endpoint().allFinished());  // every queued read was collected
  const bool lost = s.lastAcquisitionError == QVD300_E_NO_DEVICE;
  CHECK(lost == (device->endpoint().refused() || model.lost));
  CHECK(device->closed == lost);  // a lost sensor's device is dropped
  s.rawFrame.release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Input in{data, size};
  if ((in.u8() & 1) == 0) {
    runExtraction(in);
  } else {
    runAssembly(in);
  }
  return 0;
}
