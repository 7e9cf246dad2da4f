// How reading and checking a patch grows with its size: many tables (the
// twice-defined check sorts them, n log n) and long expressions (read and
// checked with explicit stacks, linear).  Google Benchmark fits the growth
// (the "BigO" rows).

#include <plovex/patch/Checker.h>
#include <plovex/patch/HostCatalog.h>
#include <plovex/patch/Parser.h>
#include <plovex/patch/PatchLoader.h>
#include <plovex/perform/HostOpcodes.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using namespace plovex::render;

const char* kNote = "\n[instr.a]\ncode = \"out(0)\"\n[[note]]\ninstr = \"a\"\nstart = 0\ndur = 1\n";

void BM_LoadManyTables(benchmark::State& state) {
  std::string text;
  for (std::int64_t n = 1; n <= state.range(0); ++n) text += "[table." + std::to_string(n) + "]\nvalues = [1]\n";
  text += kNote;
  for (auto _ : state) {
    const Patch p = loadPatchText(text, "bench.toml", "bench.toml");
    benchmark::DoNotOptimize(p.tables.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoadManyTables)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Complexity()->Unit(benchmark::kMillisecond);

void BM_CheckLongSum(benchmark::State& state) {
  Instrument instr;
  instr.name = "a";
  instr.number = 1;
  instr.code = "ix = p3";
  for (std::int64_t n = 1; n < state.range(0); ++n) instr.code += " + p4";
  SourcePos at{1, 1};
  for (std::size_t i = 0; i <= instr.code.size(); ++i, ++at.column) instr.codePos.push_back(at);
  const CheckContext ctx{"bench.toml", 1, hostRowsFor};
  for (auto _ : state) {
    const Program p = checkInstrument(instr, parseInstrument(instr, "bench.toml"), ctx);
    benchmark::DoNotOptimize(p.ops.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CheckLongSum)->RangeMultiplier(8)->Range(1 << 10, 1 << 19)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
