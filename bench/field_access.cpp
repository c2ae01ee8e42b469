// Field access: GetField and SetField of a LONG, a STRING(30), a DECIMAL(9,2) and a DATE,
// called through the DynFile's method table with the value stack as a program uses it, held
// in the same run against the host's own wrapper round trip on the same field (make the
// field's wrapper, push its value and pop it into a DynStr, or push a value and assign it,
// destroy the wrapper). Prints one ratio per field and direction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dynfile/dyn_file.h"
#include "dynfile/file_block_builder.h"
#include "dynfile/library_entry.h"
#include "host/runtime/value_stack.h"
#include "runtime/class_descriptor.h"
#include "runtime/value_stack.h"
#include "runtime/value_wrappers.h"

namespace {

using dynfile::DynFile;

struct BenchField {
  const char* name;
  int32_t number;
  const char* value;
};

const BenchField kFields[] = {
    {"LONG", 1, "1234567"},
    {"STRING(30)", 2, "Bartholomew Q. Longname-Smith"},
    {"DECIMAL(9,2)", 3, "-1234567.89"},
    {"DATE", 4, "80355"},
};

dynfile::FileBlockBuilder* gBuilder = nullptr;
DynFile* gFile = nullptr;

void MakeDefinition(dynfile::FileBlockBuilder* builder) {
  gBuilder = builder;
  gBuilder->SetName("C:\\DATA\\BENCH.DAT");
  gBuilder->StartGroup(nullptr, nullptr);
  gBuilder->AddSimple(kTypeLong, "B:Long", nullptr);
  gBuilder->AddField(kTypeString, 30, "B:Name", 0, nullptr, nullptr);
  gBuilder->AddField(kTypeDecimal, 5, "B:Amount", 2, nullptr, nullptr);
  gBuilder->AddSimple(kTypeDate, "B:When", nullptr);
  gBuilder->EndGroup();
  gBuilder->EndDeclaration();
  gBuilder->SetRecordSize(gBuilder->FieldDesc(0)->size);
  gBuilder->AllocateRecord();
  gFile = CREATEDYNFILE();
  gFile->SetDefinition(gBuilder->Block());
}

void ReleaseDefinition() {
  gFile->Kill();
  delete gFile;
  std::free(gBuilder->Block()->record);
}

// Slots 21 and 22 of the method table, called as the program calls them.
using GetFieldEntry = void (*)(DynFile*, int32_t, int32_t, int32_t*);
using SetFieldEntry = int32_t (*)(DynFile*, int32_t, int32_t);
template <typename Entry>
Entry Slot(int slot) {
  return reinterpret_cast<Entry>((*reinterpret_cast<void***>(gFile))[slot]);
}

void BM_GetField(benchmark::State& state, const BenchField& f) {
  GetFieldEntry getField = Slot<GetFieldEntry>(21);
  for (auto _ : state) {
    getField(gFile, f.number, 0, nullptr);
    DynStr result;
    result.PopString();
    benchmark::DoNotOptimize(result.len());
  }
}

void BM_WrapperPushPop(benchmark::State& state, const BenchField& f) {
  ClassDesc* layout = gFile->layout;
  char* record = gFile->file->record;
  for (auto _ : state) {
    VarUfo* w = layout->Field2Ufo(static_cast<uint32_t>(f.number), record, 0);
    w->Push();
    delete w;
    DynStr result;
    result.PopString();
    benchmark::DoNotOptimize(result.len());
  }
}

void BM_SetField(benchmark::State& state, const BenchField& f) {
  SetFieldEntry setField = Slot<SetFieldEntry>(22);
  for (auto _ : state) {
    Vrk$PushCString(f.value);
    benchmark::DoNotOptimize(setField(gFile, f.number, 0));
  }
}

void BM_WrapperAssign(benchmark::State& state, const BenchField& f) {
  ClassDesc* layout = gFile->layout;
  char* record = gFile->file->record;
  for (auto _ : state) {
    Vrk$PushCString(f.value);
    VarUfo* w = layout->Field2Ufo(static_cast<uint32_t>(f.number), record, 0);
    w->Assign();
    delete w;
    benchmark::ClobberMemory();
  }
}

// The ratios are measured apart from the benchmark runs, with the two sides interleaved in
// short rounds and the fastest round of each side taken: the machine may be busy with other
// work, and interleaving exposes both sides to the same conditions.
template <typename Op>
double RoundSeconds(Op op, int iterations) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < iterations; ++i) op();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <typename Job, typename Reference>
double InterleavedRatio(Job job, Reference reference) {
  constexpr int kRounds = 200;
  constexpr int kIterations = 2000;
  double bestJob = 1e9;
  double bestReference = 1e9;
  for (int r = 0; r < kRounds; ++r) {
    bestJob = std::min(bestJob, RoundSeconds(job, kIterations));
    bestReference = std::min(bestReference, RoundSeconds(reference, kIterations));
  }
  return bestJob / bestReference;
}

void PrintRatios() {
  GetFieldEntry getField = Slot<GetFieldEntry>(21);
  SetFieldEntry setField = Slot<SetFieldEntry>(22);
  ClassDesc* layout = gFile->layout;
  char* record = gFile->file->record;
  for (const BenchField& f : kFields) {
    uint32_t n = static_cast<uint32_t>(f.number);
    double get = InterleavedRatio(
        [&] {
          getField(gFile, f.number, 0, nullptr);
          DynStr result;
          result.PopString();
          benchmark::DoNotOptimize(result.len());
        },
        [&] {
          VarUfo* w = layout->Field2Ufo(n, record, 0);
          w->Push();
          delete w;
          DynStr result;
          result.PopString();
          benchmark::DoNotOptimize(result.len());
        });
    double set = InterleavedRatio(
        [&] {
          Vrk$PushCString(f.value);
          benchmark::DoNotOptimize(setField(gFile, f.number, 0));
        },
        [&] {
          Vrk$PushCString(f.value);
          VarUfo* w = layout->Field2Ufo(n, record, 0);
          w->Assign();
          delete w;
          benchmark::ClobberMemory();
        });
    std::printf("ratio GetField %s vs wrapper push and pop: %.2f\n", f.name, get);
    std::printf("ratio SetField %s vs wrapper push and assign: %.2f\n", f.name, set);
  }
}

}  // namespace

int main(int argc, char** argv) {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  dynfile::FileBlockBuilder builder(1);
  MakeDefinition(&builder);
  for (const BenchField& f : kFields) {
    // Every field starts with a sound value, so that reads convert real data.
    Vrk$PushCString(f.value);
    gFile->SetField(f.number, 0);
  }
  for (const BenchField& f : kFields) {
    std::string n = f.name;
    benchmark::RegisterBenchmark(("GetField/" + n).c_str(), BM_GetField, f);
    benchmark::RegisterBenchmark(("WrapperPushPop/" + n).c_str(), BM_WrapperPushPop, f);
    benchmark::RegisterBenchmark(("SetField/" + n).c_str(), BM_SetField, f);
    benchmark::RegisterBenchmark(("WrapperAssign/" + n).c_str(), BM_WrapperAssign, f);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  if (host::StackDepth() != 0) std::printf("value stack not balanced: %zu\n", host::StackDepth());
  ReleaseDefinition();
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
