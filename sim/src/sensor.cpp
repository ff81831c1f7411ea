/*
 * Simulates the sensor's end of the USB link. Control requests switch the stream on and off or
 * read the configuration record, and bulk reads are served from an endless run of frames. A read
 * passes through SensorImpl twice: nextRead counts it and decides its outcome, and produce later
 * fills its buffer from the FrameStream. One mutex in SensorImpl guards the configuration, the
 * request log and the stream, which has no lock of its own.
 */
#include <algorithm>
#include <cstring>

#include "device/rc4.h"
#include "qvd_settings.h"
#include "sim_internal.h"

namespace qvdsim {

FrameSource::~FrameSource() = default;
Sensor::~Sensor() = default;

namespace {
class PatternSource : public FrameSource {
 public:
  // The constant key lets nextFrame render the pattern once and reuse its pixels until the stream
  // is configured again.
  std::uint64_t key(std::uint64_t) const override { return 0; }
  void render(std::uint64_t, int width, int height, std::uint8_t* pixels) const override {
    // Pixels stay within 0 to 250: x = 10, y = 120 gives 250 and x = 11 wraps to 0. The marker
    // starts with 0xFF, so the pattern can never imitate it.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>((x + 2 * y) % 251);
  }
};

// Makes exactly four characters: 276 becomes 0276, and 12800 is cut to 1280.
std::string field4(int v) {
  std::string s = std::to_string(v);
  return s.size() >= 4 ? s.substr(0, 4) : std::string(4 - s.size(), '0') + s;
}
}  // namespace

std::shared_ptr<FrameSource> patternSource() { return std::make_shared<PatternSource>(); }

SensorConfig SensorConfig::forVariant(int variant) {
  SensorConfig c;
  switch (variant) {
    case 31: c.productName = "QVD300"; c.firmware = "2.2.1.11"; c.rawWidth = 640; c.rawHeight = 480; break;
    case 41: c.productName = "QVD300"; c.firmware = "2.2.1.14"; c.rawWidth = 640; c.rawHeight = 480; break;
    case 33: c.productName = "QVD300"; c.firmware = "3.2.1.15"; break;
    case 52: c.productName = "QVD300V52"; c.firmware = "3.2.1.16"; break;
    case 53:
      c.productName = "QVD300V53";
      c.firmware = "3.2.2.16";
      c.setGeometryFields(1280, 720, 276, 326, 210, 16, 858, 682, 1, 316, 354, 0, 256, 0, "1.03", "0.97");
      break;
    case 54:
      c.vendorId = qvd::settings::kMakerVendorId;
      c.productName = "QVD300";
      c.firmware = "3.2.3.16";
      c.setGeometryFields(1280, 720, 276, 326, 210, 16, 858, 682, 1, 316, 354, 0, 256, 0, "1.03", "0.97");
      break;
    default: break;
  }
  return c;
}

// Keys are byte offsets in the record. The raw size is stored both as text and as numbers, so that
// the size the host reads matches the frames the stream produces.
void SensorConfig::setGeometryFields(int rawW, int rawH, int imageW, int imageH, int cropL, int cropT, int cropW,
                                     int cropH, int outputResize, int outW, int outH, int useRef, int gain, int offset,
                                     const std::string& keystoneTop, const std::string& keystoneBottom) {
  textFields[105] = field4(rawW);
  textFields[109] = field4(rawH);
  textFields[113] = "0100";
  textFields[117] = field4(imageW);
  textFields[121] = field4(imageH);
  textFields[125] = "0100";
  textFields[129] = field4(cropW);
  textFields[133] = field4(cropH);
  textFields[137] = "0100";
  textFields[153] = field4(cropL);
  textFields[157] = field4(cropT);
  textFields[169] = field4(outputResize);
  textFields[173] = field4(outW);
  textFields[177] = field4(outH);
  textFields[181] = field4(useRef);
  textFields[189] = field4(gain);
  textFields[193] = std::to_string(offset).substr(0, 4);
  textFields[205] = keystoneTop.substr(0, 4);
  textFields[209] = keystoneBottom.substr(0, 4);
  rawWidth = rawW;
  rawHeight = rawH;
}

std::vector<std::uint8_t> SensorConfig::plainRecord() const {
  std::vector<std::uint8_t> r(239, 0);
  std::memcpy(r.data() + 24, serial.data(), std::min<std::size_t>(serial.size(), 10));
  std::memcpy(r.data() + 34, firmware.data(), std::min<std::size_t>(firmware.size(), 11));
  for (const auto& [offset, text] : textFields) {
    // Offset 235 is the last that fits, since 235 + 4 = 239; fields outside the record are
    // dropped.
    if (offset < 0 || offset + 4 > 239) continue;
    std::memcpy(r.data() + offset, text.data(), std::min<std::size_t>(text.size(), 4));
  }
  return r;
}

namespace detail {

void FrameStream::configure(int width, int height, std::shared_ptr<FrameSource> source) {
  width_ = width;
  height_ = height;
  source_ = source ? std::move(source) : patternSource();
  frame_.assign(512 + static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 0);
  // The buffer was just cleared, so the next frame must be rendered whatever its key.
  renderedKey_ = ~0ull;
  restart();
}

// Placing the position at the end drops the rest of a half-sent frame; the next fill then begins
// with a header.
void FrameStream::restart() { pos_ = frame_.size(); }

void FrameStream::nextFrame() {
  const std::uint64_t index = frameIndex_++;
  ++framesStarted_;
  const std::uint64_t key = source_->key(index);
  // A source that returns ~0 as its key is rendered for every frame, because that value also means
  // nothing is rendered yet.
  if (key != renderedKey_ || renderedKey_ == ~0ull) {
    source_->render(index, width_, height_, frame_.data() + 512);
    renderedKey_ = key;
  }
  static constexpr std::uint8_t kMarker[5] = {0xFF, 0x00, 0x0F, 0x00, 0xFF};
  std::memset(frame_.data(), 0, 512);
  std::memcpy(frame_.data(), kMarker, 5);
  // A frame counter in the header; it never forms a marker.
  for (int b = 0; b < 4; ++b) frame_[static_cast<std::size_t>(8 + b)] = static_cast<std::uint8_t>((index >> (8 * b)) & 0x7F);
  pos_ = 0;
}

// A read may span frames. With 640 x 480 pixels a frame has 307712 bytes; 1024 bytes from position
// 307200 take 512 from this frame and 512 from the next.
void FrameStream::fill(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    if (pos_ >= frame_.size()) nextFrame();
    const std::size_t take = std::min(n, frame_.size() - pos_);
    std::memcpy(out, frame_.data() + pos_, take);
    out += take;
    pos_ += take;
    n -= take;
  }
}

SensorImpl::SensorImpl(const SensorConfig& config) : config_(config) {
  stream_.configure(config.rawWidth, config.rawHeight, config.frames);
}

std::vector<ControlRecord> SensorImpl::controlLog() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void SensorImpl::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

std::uint64_t SensorImpl::framesStarted() const {
  std::lock_guard lock(mutex_);
  return stream_.framesStarted();
}

// The callback runs with the mutex held, so it must not call this sensor's locking methods, such
// as config or controlLog.
void SensorImpl::update(const std::function<void(SensorConfig&)>& change) {
  std::lock_guard lock(mutex_);
  const int w = config_.rawWidth, h = config_.rawHeight;
  const auto frames = config_.frames;
  change(config_);
  // Other changes leave the stream alone, since configuring it would abandon the frame being sent.
  if (w != config_.rawWidth || h != config_.rawHeight || frames != config_.frames) {
    stream_.configure(config_.rawWidth, config_.rawHeight, config_.frames);
  }
}

SensorConfig SensorImpl::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

double SensorImpl::bytesPerSecond() const {
  std::lock_guard lock(mutex_);
  return config_.bytesPerSecond;
}

bool SensorImpl::control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                         std::uint8_t* buffer, int& length) {
  std::lock_guard lock(mutex_);
  // Logged before any check, so refused requests appear too.
  log_.push_back({requestType, request, value, index, static_cast<std::uint16_t>(length)});
  if (!present_) return false;
  if (requestType & 0x80) {
    const bool recordRead = (request == 174 && value == 0) || (request == 190 && value == 0x1F00);
    if (!recordRead || config_.failConfigTransfer || buffer == nullptr) return false;
    std::vector<std::uint8_t> record = config_.plainRecord();
    qvd::rc4Apply(qvd::settings::kRecordKey, sizeof qvd::settings::kRecordKey, record.data(), record.size());
    // The smallest limit wins: 239 record bytes, a length of 64 and a receivedLength of 10 return
    // 10 bytes.
    int n = std::min(length, static_cast<int>(record.size()));
    if (config_.receivedLength >= 0) n = std::min(n, config_.receivedLength);
    std::memcpy(buffer, record.data(), static_cast<std::size_t>(n));
    length = n;
    return true;
  }
  switch (request) {
    case 170:
    case 188:
      // Only a start from the stopped state realigns the stream; a repeated start continues
      // mid-frame.
      if (!streaming_) stream_.restart();
      streaming_ = true;
      break;
    case 173:
    case 189:
      streaming_ = false;
      break;
    default:
      break;
  }
  length = 0;
  return true;
}

ReadOutcome SensorImpl::nextRead(std::uint64_t& index) {
  std::lock_guard lock(mutex_);
  index = reads_++;
  // With unplugAfterReads at 3, reads 0 to 2 follow the script and read 3 is refused; a negative
  // value turns this off.
  if (config_.unplugAfterReads >= 0 && index >= static_cast<std::uint64_t>(config_.unplugAfterReads)) {
    present_ = false;  // the backend takes it off the bus
    return {ReadKind::Refuse, 0};
  }
  return config_.readScript ? config_.readScript(index) : ReadOutcome{};
}

void SensorImpl::produce(const ReadOutcome& outcome, std::uint8_t* out, std::uint32_t length,
                         std::uint32_t& delivered) {
  std::lock_guard lock(mutex_);
  delivered = outcome.kind == ReadKind::Short ? std::min(outcome.bytes, length) : length;
  stream_.fill(out, delivered);
  // The real bytes are drawn first, so garbage uses up stream positions and frame numbers like
  // good data.
  if (outcome.kind == ReadKind::Garbage) {
    for (std::uint32_t i = 0; i < delivered; ++i) out[i] = static_cast<std::uint8_t>(garbage_());
  }
  bytes_ += delivered;
}

}  // namespace detail
}  // namespace qvdsim
