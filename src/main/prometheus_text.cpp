/*
 * Metric lines are appended straight to a string the caller owns, which is never cleared or read
 * back here. A sample line is built in two steps: series() writes the name, the labels and a
 * trailing space, then the caller adds the number and the line feed. Names, types and label keys
 * go out as given; only help text and label values are escaped.
 */
#include "main/prometheus_text.h"

#include <charconv>
#include <cmath>

namespace orvane {

namespace {

// HELP text escapes backslash and line feed; label values also escape the double quote.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
}

template <typename Int>
std::string integerText(Int v) {
  // 24 bytes hold any 64-bit value: the longest takes 20 characters, sign included. to_chars
  // writes no terminating NUL, so the string must end at `end`.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

}  // namespace

std::string prometheusNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

void PrometheusText::family(std::string_view name, std::string_view type, std::string_view help) {
  out_ += "# HELP ";
  out_ += name;
  out_ += ' ';
  appendEscaped(out_, help, false);
  out_ += "\n# TYPE ";
  out_ += name;
  out_ += ' ';
  out_ += type;
  out_ += '\n';
}

void PrometheusText::series(std::string_view name, Labels labels, std::string_view le) {
  out_ += name;
  // An empty `le` means no "le" label; with no other labels either, the braces are left out.
  if (labels.size() == 0 && le.empty()) {
    out_ += ' ';
    return;
  }
  out_ += '{';
  bool first = true;
  auto label = [&](std::string_view key, std::string_view value) {
    if (!first) out_ += ',';
    first = false;
    out_ += key;
    out_ += "=\"";
    appendEscaped(out_, value, true);
    out_ += '"';
  };
  for (const auto& [key, value] : labels) label(key, value);
  if (!le.empty()) label("le", le);
  out_ += "} ";
}

void PrometheusText::sample(std::string_view name, Labels labels, double value) {
  series(name, labels, {});
  out_ += prometheusNumber(value);
  out_ += '\n';
}

// Integers skip the double overload, which would round counts above 2^53.
void PrometheusText::sample(std::string_view name, Labels labels, uint64_t value) {
  series(name, labels, {});
  out_ += integerText(value);
  out_ += '\n';
}

void PrometheusText::sample(std::string_view name, Labels labels, int64_t value) {
  series(name, labels, {});
  out_ += integerText(value);
  out_ += '\n';
}

// Turns per-bucket counts into running totals: bounds {0.1, 0.5} with buckets {2, 3, 1} give 2, 5
// and, for +Inf, 6, which is also _count.
void PrometheusText::histogram(std::string_view name, Labels labels, const HistogramValues& h) {
  std::string bucket = std::string(name) + "_bucket";
  uint64_t cumulative = 0;
  for (size_t i = 0; i < h.buckets.size(); ++i) {
    cumulative += h.buckets[i];
    std::string le = i < h.bounds.size() ? prometheusNumber(h.bounds[i]) : "+Inf";
    series(bucket, labels, le);
    out_ += integerText(cumulative);
    out_ += '\n';
  }
  sample(std::string(name) + "_sum", labels, h.sum);
  sample(std::string(name) + "_count", labels, cumulative);
}

}  // namespace orvane
