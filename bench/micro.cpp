// The JSON path of the relay: jsonValid (every POST /state) and pollDoc
// (every changed poll, with the state lock held), alone and together, on
// game states of about 1 KB, 16 KB (the benchmark's changed poll), 64 KB and 1 MB, compact and indented.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gamestate.h"
#include "json.h"
#include "json_paths.h"

namespace {

struct Doc {
  std::string label;  // "64KB/pretty"
  std::string text;
};

std::vector<Doc> docs;

void validate(benchmark::State& st, const std::string* doc) {
  for (auto _ : st) {
    bool ok = jsonValid(*doc);
    benchmark::DoNotOptimize(ok);
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc->size()));
}

// A poller on a kept connection: its answer text keeps its capacity. On
// the path the relay uses, or on another: the portable ones are what a
// CPU without AVX2 runs.
void encode(benchmark::State& st, const JsonPath* path, const std::string* doc) {
  std::string out;
  for (auto _ : st) {
    out.clear();
    pollDocWith(*path, out, *doc, 123456);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc->size()));
}

// A poller's first answer: the text is allocated afresh.
void encodeFresh(benchmark::State& st, const std::string* doc) {
  for (auto _ : st) {
    std::string out;
    pollDoc(out, *doc, 123456);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc->size()));
}

// One state's way through the relay: checked when posted, encoded when polled.
void validateEncode(benchmark::State& st, const std::string* doc) {
  std::string out;
  for (auto _ : st) {
    bool ok = jsonValid(*doc);
    out.clear();
    pollDoc(out, *doc, 123456);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(doc->size()));
}

[[noreturn]] void fail(const std::string& what) {
  fprintf(stderr, "kalvori_micro: %s\n", what.c_str());
  exit(2);
}

void makeDocs() {
  struct Size {
    const char* label;
    size_t bytes;
  };
  for (Size s : {Size{"1KB", 1 << 10}, Size{"16KB", 16 << 10}, Size{"64KB", 64 << 10}, Size{"1MB", 1 << 20}}) {
    // The same game both ways, sized by the indented form; plus a compact
    // game of the full size, as the page posts it.
    int scale = gen::scaleFor(s.bytes, true);
    std::string pretty = gen::gameState(scale, true);
    std::string compactSame = gen::gameState(scale, false);
    std::string compact = gen::gameState(gen::scaleFor(s.bytes, false), false);
    for (const std::string* d : {&pretty, &compactSame, &compact})
      if (!jsonValid(*d)) fail(std::string("generated state not accepted: ") + s.label);
    // Compacting the indented text must give exactly the compact text's answer.
    std::string a, b;
    pollDoc(a, pretty, 7);
    pollDoc(b, compactSame, 7);
    if (a != b) fail(std::string("indented and compact states encode differently: ") + s.label);
    docs.push_back({std::string(s.label) + "/pretty", std::move(pretty)});
    docs.push_back({std::string(s.label) + "/compact", std::move(compact)});
  }
}

}  // namespace

int main(int argc, char** argv) {
  makeDocs();
  for (const Doc& d : docs) {
    benchmark::RegisterBenchmark(("jsonValid/" + d.label).c_str(), validate, &d.text)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("pollDoc/" + d.label).c_str(), encode, &jsonPath(), &d.text)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("pollDocFresh/" + d.label).c_str(), encodeFresh, &d.text)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("validateEncode/" + d.label).c_str(), validateEncode, &d.text)
        ->Unit(benchmark::kMicrosecond);
    for (const JsonPath* path : jsonPaths())
      if (path->runs())
        benchmark::RegisterBenchmark(("pollDocOn/" + std::string(path->name) + "/" + d.label).c_str(), encode, path,
                                     &d.text)
            ->Unit(benchmark::kMicrosecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Doc& d : docs) benchmark::AddCustomContext("bytes/" + d.label, std::to_string(d.text.size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
