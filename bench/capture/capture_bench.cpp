// Speed of the capture path. The reference runs sit beside the fast ones so
// the ratio shows in one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "api/sdk_state.h"
#include "capture/frame_extraction.h"
#include "capture/image_builder.h"
#include "capture/keystone.h"
#include "capture/scan_control.h"
#include "capture/simd_level.h"
#include "qvd300.h"
#include "qvdsim/sim.h"

namespace {

struct Frames {
  qvd::VariantParams p;
  std::vector<std::uint8_t> raw, ref, image, output;
  explicit Frames(int variant) {
    qvd::applyVariantParams(variant, p);
    std::mt19937 rng(5);
    const std::size_t n = static_cast<std::size_t>(p.rawWidth * p.rawHeight);
    raw.resize(n);
    ref.resize(n);
    for (auto& v : raw) v = static_cast<std::uint8_t>(rng());
    for (auto& v : ref) v = static_cast<std::uint8_t>(20 + rng() % 12);
    image.resize(static_cast<std::size_t>(p.imageWidth * p.imageHeight));
    output.resize(static_cast<std::size_t>(p.outWidth() * p.outHeight()));
  }
};

void buildAndCentre(benchmark::State& state, int variant, bool reference,
                    qvd::SimdLevel level = qvd::bestSimdLevel()) {
  Frames f(variant);
  const qvd::BuildInput in{f.raw.data(), f.ref.data(), f.p, 0};
  for (auto _ : state) {
    reference ? qvd::formImageReference(in, f.image.data()) : qvd::formImageAt(in, f.image.data(), level);
    if (f.p.outputResize == 1) qvd::centreInOutput(f.image.data(), f.output.data(), f.p);
    benchmark::DoNotOptimize(f.output.data());
  }
}
void BM_BuildImage52(benchmark::State& s) { buildAndCentre(s, 52, false); }
void BM_BuildImage52Reference(benchmark::State& s) { buildAndCentre(s, 52, true); }
void BM_BuildImage31(benchmark::State& s) { buildAndCentre(s, 31, false); }
void BM_BuildImage31Reference(benchmark::State& s) { buildAndCentre(s, 31, true); }
BENCHMARK(BM_BuildImage52)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildImage52Reference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildImage31)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildImage31Reference)->Unit(benchmark::kMicrosecond);
// The lower vector levels, as processors without AVX2 run them.
void BM_BuildImageAtLevel(benchmark::State& s) {
  buildAndCentre(s, static_cast<int>(s.range(0)), false, static_cast<qvd::SimdLevel>(s.range(1)));
}
BENCHMARK(BM_BuildImageAtLevel)->ArgNames({"variant", "level"})->ArgsProduct({{52, 31}, {0, 1}})->Unit(benchmark::kMicrosecond);

// Adversarial lap: white-ish pixel data (one byte in 16 is 0xFF, the marker's
// first byte) and the pair of markers at its very end, so the whole span is
// scanned.
void scan(benchmark::State& state, bool reference) {
  const std::size_t frame = 1280 * 720;
  std::vector<std::uint8_t> stream(qvd::kAssemblyBytes);
  std::mt19937 rng(9);
  for (auto& b : stream) b = static_cast<std::uint8_t>(rng() % 16 == 0 ? 0xFF : rng() % 200);
  const std::size_t second = qvd::kScanSpan - 8;
  std::memcpy(stream.data() + second - frame - 512, qvd::kFrameMarker, 5);
  std::memcpy(stream.data() + second, qvd::kFrameMarker, 5);
  std::vector<std::uint8_t> raw(frame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(reference ? qvd::extractFrameReference(stream.data(), frame, raw.data())
                                       : qvd::extractFrame(stream.data(), frame, raw.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(qvd::kScanSpan));
}
void BM_ExtractFrame(benchmark::State& s) { scan(s, false); }
void BM_ExtractFrameReference(benchmark::State& s) { scan(s, true); }
BENCHMARK(BM_ExtractFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractFrameReference)->Unit(benchmark::kMicrosecond);

// Realistic laps: the simulated sensor's variant 52 frames showing the
// synthetic finger, back to back, the lap starting 1000 bytes into a frame.
// Arg 0: a plain lap, scanned up to its second marker, then one frame copied.
// Arg 1: a lap that lost one read inside its first frame, so no pair lies in
// the span and all 2,064,384 bytes are scanned. Bytes counted: those scanned.
void simulatedLap(benchmark::State& state, bool reference) {
  const int w = 1280, h = 720;
  const std::size_t frame = static_cast<std::size_t>(w) * h, total = frame + qvd::kFrameHeaderBytes;
  qvdsim::FingerScenario steady;
  const auto source = qvdsim::fingerSource(52, qvdsim::syntheticFingerprint(260, 300), steady);
  std::vector<std::uint8_t> stream;
  for (std::uint8_t index = 0; index < 4; ++index) {
    std::vector<std::uint8_t> f(total, 0);
    std::memcpy(f.data(), qvd::kFrameMarker, 5);
    f[8] = index;  // a frame counter, as the sensor sends
    source->render(index, w, h, f.data() + qvd::kFrameHeaderBytes);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  stream.erase(stream.begin(), stream.begin() + 1000);
  const bool lostRead = state.range(0) == 1;
  const std::size_t lost = total - 1000 + 100000;  // inside the lap's first whole frame
  if (lostRead) stream.erase(stream.begin() + lost, stream.begin() + lost + qvd::kReadBytes);
  stream.resize(qvd::kAssemblyBytes);
  const std::size_t scanned = lostRead ? qvd::kScanSpan : 2 * total - 1000 + 1;
  std::vector<std::uint8_t> raw(frame);
  const int expected = lostRead ? 0 : 1;
  if (qvd::extractFrame(stream.data(), frame, raw.data()) != expected) state.SkipWithError("unexpected lap");
  for (auto _ : state) {
    benchmark::DoNotOptimize(reference ? qvd::extractFrameReference(stream.data(), frame, raw.data())
                                       : qvd::extractFrame(stream.data(), frame, raw.data()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(scanned));
}
void BM_ExtractFrameSimulated(benchmark::State& s) { simulatedLap(s, false); }
void BM_ExtractFrameSimulatedReference(benchmark::State& s) { simulatedLap(s, true); }
BENCHMARK(BM_ExtractFrameSimulated)->ArgName("lostRead")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractFrameSimulatedReference)->ArgName("lostRead")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The acquisition thread fed by the simulated sensor as fast as it can read.
void BM_AcquisitionLoop(benchmark::State& state) {
  auto& bus = qvdsim::Bus::instance();
  bus.reset();
  auto sensor = bus.plug(qvdsim::SensorConfig::forVariant(52));
  qvd::scanTimings().settleFirstMs = 0;
  qvd::scanTimings().settleSecondMs = 0;
  unsigned char serial[10];
  QVD300Init(serial);
  for (auto _ : state) {
    const auto bytes0 = sensor->bytesServed();
    const auto t0 = std::chrono::steady_clock::now();
    QVD300StartXcan();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    QVD300StopXcan();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.counters["stream_MB_per_s"] = static_cast<double>(sensor->bytesServed() - bytes0) / seconds / 1e6;
  }
  QVD300Uninit();
}
BENCHMARK(BM_AcquisitionLoop)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
