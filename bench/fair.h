// Ratios measured fairly inside one benchmark process: the job and its reference run in turn,
// round after round (the one that goes first alternates), each round gives one ratio of the
// two, and the median of those ratios is printed with its spread (lowest and highest). A busy
// machine slows both sides of a round alike, so the pairwise ratio holds when the speed drifts.
//
// The line printed has the form every benchmark ends with:
//   ratio <job> vs <reference>: <median> (spread <low> to <high>, <n> rounds)
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace benchfair {

// Seconds taken by one call of op.
template <typename Op>
double Seconds(Op&& op) {
  auto start = std::chrono::steady_clock::now();
  op();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
  int rounds = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.low = v.front();
  s.high = v.back();
  s.rounds = static_cast<int>(n);
  return s;
}

// The two sides' times and the pairwise ratios of a comparison.
struct Comparison {
  Spread job;        // seconds of one round of the job
  Spread reference;  // seconds of one round of the reference
  Spread ratio;      // job / reference, round by round
};

// Runs job and reference in turn for the given rounds, after one warm-up round of each that
// does not count. Each side answers the seconds of its own round, so that it may leave set-up
// and tear-down outside the timing (both sides alike).
template <typename Job, typename Reference>
Comparison Compare(int rounds, Job&& job, Reference&& reference) {
  job();
  reference();
  std::vector<double> a, b, r;
  for (int i = 0; i < rounds; ++i) {
    double x, y;
    if (i % 2 == 0) {
      x = job();
      y = reference();
    } else {
      y = reference();
      x = job();
    }
    a.push_back(x);
    b.push_back(y);
    r.push_back(y > 0 ? x / y : 0);
  }
  return {SpreadOf(a), SpreadOf(b), SpreadOf(r)};
}

// Repeats op so that one round lasts long enough to time: iterations calls of op, timed.
template <typename Op>
auto Repeated(int iterations, Op op) {
  return [iterations, op]() mutable {
    return Seconds([&] {
      for (int i = 0; i < iterations; ++i) op();
    });
  };
}

inline void PrintRatio(const char* job, const char* reference, const Comparison& c) {
  std::printf("ratio %s vs %s: %.2f (spread %.2f to %.2f, %d rounds)\n", job, reference,
              c.ratio.median, c.ratio.low, c.ratio.high, c.ratio.rounds);
}

}  // namespace benchfair
