// A writer of the Prometheus text exposition format (version 0.0.4): metric families with their
// HELP and TYPE lines, samples with escaped label values, and histograms with cumulative
// buckets. It only formats; what is counted lives in metrics.h.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane {

inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

using Labels = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// A histogram as read at one moment: upper bounds in ascending order (the +Inf bucket is
// implied), the observations per bucket (not cumulative, one more entry than `bounds`, the last
// for +Inf) and the sum of all observations. The count is the total of `buckets`, so the +Inf
// bucket and _count always agree.
struct HistogramValues {
  std::vector<double> bounds;
  std::vector<uint64_t> buckets;
  double sum = 0;
};

class PrometheusText {
 public:
  explicit PrometheusText(std::string& out) : out_(out) {}

  // Starts a family: "# HELP name help" and "# TYPE name type" (counter, gauge, histogram).
  // Every sample of the family must follow before the next family starts.
  void family(std::string_view name, std::string_view type, std::string_view help);
  void sample(std::string_view name, Labels labels, double value);
  void sample(std::string_view name, Labels labels, uint64_t value);
  void sample(std::string_view name, Labels labels, int64_t value);
  // The _bucket (with "le"), _sum and _count samples of one histogram series.
  void histogram(std::string_view name, Labels labels, const HistogramValues& h);

 private:
  void series(std::string_view name, Labels labels, std::string_view le);
  std::string& out_;
};

// A number as the format writes it: shortest round-trip decimal, "+Inf", "-Inf" or "NaN".
std::string prometheusNumber(double v);

}  // namespace orvane
