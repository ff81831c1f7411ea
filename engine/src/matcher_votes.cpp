// Matching, step 1 (see matcher.cpp): the probe's edges filed by their angles and length,
// and the gallery's edges voting for the minutia pairs at their ends.
#include "matcher_parts.h"

namespace iengine::matching {

// The four cells a probe edge is filed in: the two ends of an angle span of
// twice the tolerance always fall into neighbouring cells.
template <class F>
void forCells(const Edge& e, F file) {
  const int a0 = ((e.alpha - kVoteAngleTol) & 0xFF) >> kAngleShift, a1 = (a0 + 1) % kAngleCells;
  const int b0 = ((e.beta - kVoteAngleTol) & 0xFF) >> kAngleShift, b1 = (b0 + 1) % kAngleCells;
  const int l = lengthBin(e.len);
  file(indexCell(a0, b0, l));
  file(indexCell(a0, b1, l));
  file(indexCell(a1, b0, l));
  file(indexCell(a1, b1, l));
}


void Matcher::indexProbe() {
  VoteIndex& x = index_;
  x.start.fill(0);
  int edges = 0;
  for (int i = 0; i < P_.n; ++i) {
    const int b = P_.first[static_cast<std::size_t>(i)];
    const int e = std::min<int>(P_.first[static_cast<std::size_t>(i + 1)], b + kVoteNeighbours);
    for (int k = b; k < e; ++k) {
      std::uint16_t* cells = &x.cells[static_cast<std::size_t>(4 * edges)];
      forCells(P_.edges[static_cast<std::size_t>(k)], [&](int c) {
        ++x.start[static_cast<std::size_t>(c + 1)];
        *cells++ = static_cast<std::uint16_t>(c);
      });
      x.voting[static_cast<std::size_t>(edges++)] = static_cast<std::uint16_t>(k);
    }
  }
  for (std::size_t i = 1; i < x.start.size(); ++i) x.start[i] += x.start[i - 1];
  std::array<int, kIndexCells> fill;
  std::copy(x.start.begin(), x.start.end() - 1, fill.begin());
  for (int v = 0; v < edges; ++v) {
    const Edge& edge = P_.edges[x.voting[static_cast<std::size_t>(v)]];
    const std::uint32_t packed =
        static_cast<std::uint32_t>(edge.alpha | edge.beta << 8 | edge.from << 16 | edge.to << 24);
    for (int j = 0; j < 4; ++j) {
      const auto at = static_cast<std::size_t>(fill[x.cells[static_cast<std::size_t>(4 * v + j)]]++);
      x.len[at] = edge.len;
      x.packed[at] = packed;
    }
  }
  // What the last cell's reads in fours see beyond it: a minutia that exists.
  const auto total = static_cast<std::size_t>(x.start[kIndexCells]);
  for (std::size_t k = total; k < total + 3; ++k) x.packed[k] = 0;
}

// The gallery's voting edges (each minutia's first kVoteNeighbours) and the
// runs of the probe's index they look into.
int Matcher::galleryRuns() {
  int runs = 0;
  for (int i = 0; i < G_.n; ++i) {
    const int b = G_.first[static_cast<std::size_t>(i)];
    const int e = std::min<int>(G_.first[static_cast<std::size_t>(i + 1)], b + kVoteNeighbours);
    for (int k = b; k < e; ++k) runs_[static_cast<std::size_t>(runs++)] = voteRunOf(G_.edges[static_cast<std::size_t>(k)], k);
  }
  return runs;
}

#if IENGINE_SSE2
// Four probe edges at a time against one gallery edge. About one candidate
// in eight agrees, at random: every lane's vote and the ends of its two edges
// are written down, the agreeing lanes are listed without a branch, and the
// listed votes are added for many runs in one loop, in the order they came:
// a loop of its own per run would end at a place no predictor can learn.
void Matcher::vote() {
  const std::size_t ng = static_cast<std::size_t>(G_.n);
  votes_.assign(static_cast<std::size_t>(P_.n) * ng + 15, 0.0f);  // + 15: read in sixteens
  float* votes = votes_.data();
  const VoteIndex& x = index_;
  const int runs = galleryRuns();
  const __m128i lanes = _mm_setr_epi32(0, 1, 2, 3), byte = _mm_set1_epi32(0xFF), bothAngles = _mm_set1_epi32(0xFFFF);
  const __m128i tol = _mm_set1_epi8(kVoteAngleTol), span = _mm_set1_epi8(2 * kVoteAngleTol);
  const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
  int written = 0, hits = 0;
  auto add = [&] {
    for (int q = 0; q < hits; ++q) {
      const std::size_t l = hits_[static_cast<std::size_t>(q)];
      const std::uint32_t e = laneEnds_[l];
      votes[(e >> 16 & 0xFF) * ng + (e & 0xFF)] += laneVote_[l];
      votes[(e >> 24) * ng + (e >> 8 & 0xFF)] += laneVote_[l];
    }
    written = hits = 0;
  };
  for (int r = 0; r < runs; ++r) {
    const VoteRun& run = runs_[static_cast<std::size_t>(r)];
    const Edge& f = G_.edges[run.edge];
    const int begin = x.start[run.first], end = x.start[run.last];
    if (end - begin > kCrowdedRun) continue;
    if (written + (end - begin) + 3 > kLaneRoom) add();
    work_ += end - begin;
    const __m128 gl = _mm_set1_ps(f.len);
    // The tolerance is the gallery edge's.
    const __m128 lenTol = _mm_set1_ps(lengthTolerance(f.len)), invTol = _mm_set1_ps(1.0f / lengthTolerance(f.len));
    const __m128i angles = _mm_set1_epi32(f.alpha | f.beta << 8);
    const __m128i ends = _mm_set1_epi32(f.from | f.to << 8);
    for (int k = begin; k < end; k += 4) {
      const auto at = static_cast<std::size_t>(k);
      const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&x.packed[at]));
      // Byte by byte, the angles' difference plus the tolerance: within it
      // when at most twice the tolerance, and the difference itself is how
      // far that is from the tolerance (the ends' bytes are left unused).
      const __m128i d = _mm_add_epi8(_mm_sub_epi8(packed, angles), tol);
      const __m128i within = _mm_cmpeq_epi8(_mm_min_epu8(d, span), d);
      const __m128i anglesAgree = _mm_cmpeq_epi32(_mm_and_si128(within, bothAngles), bothAngles);
      const __m128i off = _mm_or_si128(_mm_subs_epu8(d, tol), _mm_subs_epu8(tol, d));
      const __m128i offSum = _mm_add_epi32(_mm_and_si128(off, byte), _mm_and_si128(_mm_srli_epi32(off, 8), byte));
      const __m128 dl = _mm_and_ps(_mm_sub_ps(_mm_loadu_ps(&x.len[at]), gl), absMask);
      const __m128i inCell = _mm_cmpgt_epi32(_mm_set1_epi32(end - k), lanes);
      const __m128 agree =
          _mm_and_ps(_mm_cmple_ps(dl, lenTol), _mm_castsi128_ps(_mm_and_si128(anglesAgree, inCell)));
      const __m128 w = _mm_sub_ps(_mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(dl, invTol)),
                                  _mm_mul_ps(_mm_cvtepi32_ps(offSum), _mm_set1_ps(1.0f / kVoteAngleTol)));
      // The four ends: the probe's in the high bytes, the gallery's in
      // place of the angles.
      const auto l = static_cast<std::size_t>(written);
      _mm_storeu_ps(&laneVote_[l], w);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(&laneEnds_[l]), _mm_or_si128(_mm_andnot_si128(bothAngles, packed), ends));
      hits = appendLanes16(_mm_movemask_ps(agree), written, hits_.data(), hits);
      written += 4;
    }
  }
  add();
}
#else
void Matcher::vote() {
  const std::size_t ng = static_cast<std::size_t>(G_.n);
  votes_.assign(static_cast<std::size_t>(P_.n) * ng, 0.0f);
  const VoteIndex& x = index_;
  const int runs = galleryRuns();
  for (int r = 0; r < runs; ++r) {
    const VoteRun& run = runs_[static_cast<std::size_t>(r)];
    const Edge& f = G_.edges[run.edge];
    const int begin = x.start[run.first], end = x.start[run.last];
    if (end - begin > kCrowdedRun) continue;
    work_ += end - begin;
    // The tolerance is the gallery edge's.
    const float lenTol = lengthTolerance(f.len), invTol = 1.0f / lengthTolerance(f.len);
    for (int k = begin; k < end; ++k) {
      const auto at = static_cast<std::size_t>(k);
      const std::uint32_t packed = x.packed[at];
      const int da = diff8(packed & 0xFF, f.alpha), db = diff8(packed >> 8 & 0xFF, f.beta);
      if (std::max(da, db) > kVoteAngleTol) continue;
      const float dl = std::fabs(x.len[at] - f.len);
      if (dl > lenTol) continue;
      const float w = 3.0f - dl * invTol - static_cast<float>(da + db) * (1.0f / kVoteAngleTol);
      votes_[(packed >> 16 & 0xFF) * ng + f.from] += w;
      votes_[(packed >> 24) * ng + f.to] += w;
    }
  }
}
#endif

}  // namespace iengine::matching
