// Encoding speed and working memory of one call, the production encoder
// against the straightforward one (reference decomposition and stages), on
// the sensor's image size.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_data.h"
#include "wsq_encoder.h"
#include "wsq_internal.h"

// Heap accounting: the executable's malloc family wraps glibc's, so the peak
// of one call's live bytes can be read off.
extern "C" {
// glibc's own entry points. The wrappers below have to go through these, because a call to malloc
// from inside malloc would recurse without end.
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}
namespace {
// Usable bytes now allocated and the highest total since the last reset. They are atomic because
// any thread may allocate, and constant-initialised, so allocations made before main by static
// constructors are counted too.
std::atomic<long long> live{0}, peak{0};
void note(long long delta) {
  // fetch_add returns the total before the change, so delta is added again: with 1000 bytes live
  // and a delta of 64, now is 1064.
  const long long now = live.fetch_add(delta) + delta;
  long long p = peak.load();
  // A failed exchange reloads p with the current peak, so the loop ends as soon as another thread
  // has stored a value at least as high.
  while (now > p && !peak.compare_exchange_weak(p, now)) {
  }
}
}  // namespace
// Also sees operator new, which in the standard library calls malloc, so the vectors inside an
// encoder are counted.
extern "C" void *malloc(size_t n) {
  void *p = __libc_malloc(n);
  // The usable size is counted rather than n: free gets only the pointer and must subtract exactly
  // what was added here.
  if (p) note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *calloc(size_t a, size_t b) {
  void *p = __libc_calloc(a, b);
  if (p) note(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
extern "C" void *realloc(void *old, size_t n) {
  // Read before the call, since realloc may move the block and release the old one. Growing a
  // block from 24 to 104 usable bytes then notes 80.
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void *p = __libc_realloc(old, n);
  if (p) note(static_cast<long long>(malloc_usable_size(p)) - before);
  return p;
}
extern "C" void free(void *p) {
  // The size has to be asked for while the block is still allocated.
  if (p) note(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}

namespace {

struct Image {
  int w = 316, h = 354;
  std::vector<unsigned char> px;
};

// The first image of the data folder's first FVC set cropped or padded to the
// sensor's 316 x 354, so the content is a real print.
Image sensor_image() {
  Image img;
  // White everywhere first: a source 300 pixels wide leaves columns 300 to 315 at 255, and a
  // larger one loses its right and bottom parts.
  img.px.assign(static_cast<size_t>(img.w * img.h), 255);
  const qvdtool::Image src = qvdbench::fvcImage(qvdbench::fvcSets().front(), 101, 1);
  for (int y = 0; y < img.h && y < src.height; ++y)
    for (int x = 0; x < img.w && x < src.width; ++x)
      img.px[static_cast<size_t>(y * img.w + x)] = src.pixels[static_cast<size_t>(y) * static_cast<size_t>(src.width) + static_cast<size_t>(x)];
  return img;
}

// The count covers the whole process since its start, so only the difference of two readings means
// anything.
long minor_faults() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

using EncodeFn = int (*)(unsigned char **, int *, float, const unsigned char *, int, int);

// Binds the decomposition so that the signature fits EncodeFn and run can treat it like the
// production encoder.
int encode_reference(unsigned char **o, int *l, float r, const unsigned char *px, int w, int h) {
  return qvd::wsq::wsq_encode_with(o, l, r, px, w, h, qvd::wsq::wsq_decompose_reference);
}
// The vector decomposition with the straightforward stages around it.
int encode_fast_decomposition(unsigned char **o, int *l, float r, const unsigned char *px, int w, int h) {
  return qvd::wsq::wsq_encode_with(o, l, r, px, w, h, qvd::wsq::wsq_decompose);
}

// Shared body of the encoder benchmarks. The image is prepared before the loop and stays out of
// the timing.
void run(benchmark::State &state, EncodeFn encode) {
  const Image img = sensor_image();
  // Benchmark arguments are integers, so the rate comes in hundredths: 75 gives 0.75 and 225 gives
  // 2.25.
  const float rate = static_cast<float>(state.range(0)) / 100.0f;
  size_t bytes = 0;
  long long peak_bytes = 0;
  const long faults_before = minor_faults();
  for (auto _ : state) {
    unsigned char *out = nullptr;
    int len = 0;
    const long long base = live.load();
    // Restarting the peak at the current total leaves out the image and the library's own memory:
    // base 500,000 and peak 1,700,000 give 1,200,000 bytes for this call, output buffer included.
    peak.store(base);
    const int ret = encode(&out, &len, rate, img.px.data(), img.w, img.h);
    peak_bytes = peak.load() - base;
    if (ret != 0) {
      // SkipWithError only marks the run as failed; the loop has to be left by hand.
      state.SkipWithError("encode failed");
      break;
    }
    bytes = static_cast<size_t>(len);
    benchmark::DoNotOptimize(out);
    // The caller owns the codestream. Releasing it in each iteration brings live back down before
    // the next base is read; the release is timed as well.
    free(out);
  }
  // 316 x 354 is 111,864 pixels, so a peak of 1,118,640 bytes is reported as 10 per pixel.
  const double n = static_cast<double>(img.w) * img.h;
  state.counters["codestream_bytes"] = static_cast<double>(bytes);
  state.counters["peak_heap_per_pixel"] = static_cast<double>(peak_bytes) / n;
  // Fresh pages the allocator had to fetch, per call.
  state.counters["page_faults"] = benchmark::Counter(static_cast<double>(minor_faults() - faults_before),
                                                     benchmark::Counter::kAvgIterations);
}

void BM_EncodeProduction(benchmark::State &state) { run(state, qvd::wsq::wsq_encode_1); }
void BM_EncodeReference(benchmark::State &state) { run(state, encode_reference); }
void BM_EncodeFastDecomposition(benchmark::State &state) { run(state, encode_fast_decomposition); }

// Decomposition alone, to see where the time goes.
void decompose_only(benchmark::State &state, qvd::wsq::DecomposeFn decompose) {
  const Image img = sensor_image();
  std::vector<float> f(img.px.size());
  float m = 0, r = 0;
  qvd::wsq::SplitNode split[20];
  // Depends only on the image size, so one table serves all iterations.
  qvd::wsq::build_split_table(split, img.w, img.h);
  for (auto _ : state) {
    // Refilled in each iteration so that every pass starts from the same pixels. This conversion
    // is inside the timed loop and adds the same work to both decomposition results.
    qvd::wsq::conv_img_2_flt(f.data(), &m, &r, img.px.data(), static_cast<int>(img.px.size()));
    decompose(f.data(), img.w, img.h, split);
    benchmark::DoNotOptimize(f.data());
  }
}
void BM_DecomposeProduction(benchmark::State &state) { decompose_only(state, qvd::wsq::wsq_decompose); }
void BM_DecomposeReference(benchmark::State &state) { decompose_only(state, qvd::wsq::wsq_decompose_reference); }

}  // namespace

BENCHMARK(BM_EncodeProduction)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeReference)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFastDecomposition)->Arg(75)->Arg(225)->Unit(benchmark::kMillisecond);
// No Arg here: the decomposition takes no rate.
BENCHMARK(BM_DecomposeProduction)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecomposeReference)->Unit(benchmark::kMillisecond);

QVD_BENCHMARK_MAIN();
