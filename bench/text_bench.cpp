// Costs of the shared text helpers on the texts they meet: JSON escaping of names and messages
// that mix ASCII, Cyrillic and three-byte characters (the path that decodes UTF-8 in full), the
// white-space trim and character count of typed texts, and the percent-decoding of a long path.
#include <benchmark/benchmark.h>

#include <string>

#include "world/json_writer.h"
#include "world/text.h"

namespace {

using namespace orvane;

// A chat line: Cyrillic words, ASCII digits and punctuation, and three-byte symbols.
std::string mixedText() {
  std::string line;
  for (int i = 0; i < 8; ++i) line += "Привет, лагерь " + std::to_string(i) + " \u2014 \u2605\u20bd ";
  return line;
}

void BM_JsonStringMixed(benchmark::State& state) {
  const std::string text = mixedText();
  std::string out;
  for (auto _ : state) {
    out.clear();
    appendJsonString(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonStringMixed);

void BM_TrimAndCount(benchmark::State& state) {
  const std::string text = "\u3000 " + mixedText() + "\u00a0\t";
  for (auto _ : state) {
    std::string_view t = trimSpace(text);
    benchmark::DoNotOptimize(characterCount(t));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_TrimAndCount);

void BM_PercentDecodePath(benchmark::State& state) {
  std::string path;
  for (int i = 0; i < 8; ++i) path += "/assets/%D0%BB%D0%B0%D0%B3%D0%B5%D1%80%D1%8C%20" + std::to_string(i);
  for (auto _ : state) benchmark::DoNotOptimize(percentDecode(path));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(path.size()));
}
BENCHMARK(BM_PercentDecodePath);

}  // namespace

BENCHMARK_MAIN();
