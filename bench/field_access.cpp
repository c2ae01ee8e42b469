// Field access: GetField and SetField of a LONG, a STRING(30), a DECIMAL(9,2) and a DATE,
// called through the DynFile's method table with the value stack as a program uses it, held
// in the same run against the direct read and write of the same bytes: the program's own
// wrapper of the field, made once before the loop as a program binds a field, pushing its
// value and popping it into a DynStr, or assigning a pushed value. Both sides convert the
// same bytes the same way; the ratio is what the method table and the field lookup add.
// Prints one ratio per field and direction.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dynfile/dyn_file.h"
#include "dynfile/file_block_builder.h"
#include "bench/fair.h"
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

// The reference keeps one wrapper per field for the whole run.
VarUfo* gDirect[5] = {};

void BM_DirectRead(benchmark::State& state, const BenchField& f) {
  VarUfo* w = gDirect[f.number];
  for (auto _ : state) {
    w->Push();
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

void BM_DirectWrite(benchmark::State& state, const BenchField& f) {
  VarUfo* w = gDirect[f.number];
  for (auto _ : state) {
    Vrk$PushCString(f.value);
    w->Assign();
    benchmark::ClobberMemory();
  }
}

// The ratios: rounds of many accesses, the job and the direct access in turn.
void PrintRatios() {
  GetFieldEntry getField = Slot<GetFieldEntry>(21);
  SetFieldEntry setField = Slot<SetFieldEntry>(22);
  constexpr int kRounds = 101;
  constexpr int kIterations = 20000;
  for (const BenchField& f : kFields) {
    VarUfo* w = gDirect[f.number];
    auto get = benchfair::Compare(
        kRounds, benchfair::Repeated(kIterations, [&] {
          getField(gFile, f.number, 0, nullptr);
          DynStr result;
          result.PopString();
          benchmark::DoNotOptimize(result.len());
        }),
        benchfair::Repeated(kIterations, [&] {
          w->Push();
          DynStr result;
          result.PopString();
          benchmark::DoNotOptimize(result.len());
        }));
    auto set = benchfair::Compare(kRounds, benchfair::Repeated(kIterations, [&] {
                                    Vrk$PushCString(f.value);
                                    benchmark::DoNotOptimize(setField(gFile, f.number, 0));
                                  }),
                                  benchfair::Repeated(kIterations, [&] {
                                    Vrk$PushCString(f.value);
                                    w->Assign();
                                    benchmark::ClobberMemory();
                                  }));
    std::string getJob = std::string("GetField_") + f.name;
    std::string setJob = std::string("SetField_") + f.name;
    benchfair::PrintRatio(getJob.c_str(), "direct_read", get);
    benchfair::PrintRatio(setJob.c_str(), "direct_write", set);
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
    gDirect[f.number] = gFile->layout->Field2Ufo(static_cast<uint32_t>(f.number),
                                                 gFile->file->record, 0);
  }
  for (const BenchField& f : kFields) {
    std::string n = f.name;
    benchmark::RegisterBenchmark(("GetField/" + n).c_str(), BM_GetField, f);
    benchmark::RegisterBenchmark(("DirectRead/" + n).c_str(), BM_DirectRead, f);
    benchmark::RegisterBenchmark(("SetField/" + n).c_str(), BM_SetField, f);
    benchmark::RegisterBenchmark(("DirectWrite/" + n).c_str(), BM_DirectWrite, f);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  if (host::StackDepth() != 0) std::printf("value stack not balanced: %zu\n", host::StackDepth());
  for (VarUfo* w : gDirect) delete w;
  ReleaseDefinition();
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
