// Reading a dictionary of 8,000 views that all have the label Big (each then takes the first
// free "Big:n"), held in the same run against the same dictionary with 8,000 labels of their
// own (Big0000, ...: the same views, nothing to number). Linear reading keeps the ratio near 1;
// a search of the views for every candidate label makes it grow with the number of views.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/fair.h"
#include "bench/generated_dictionary.h"
#include "dictreader/dict_loader.h"
#include "dynfile/library_entry.h"
#include "model/dictionary_root.h"

namespace {

using namespace dynfile;

constexpr int kViews = 8000;

std::string ViewsDictionary(bool oneLabel) {
  std::string text =
      "[FILES]\r\nOrders FILE,PRE(ORD),DRIVER('SPANDREX'),NAME('o')\r\n"
      "__Record RECORD\r\nNumber LONG\r\nTotal DECIMAL(9,2)\r\n END\r\n END\r\n\r\n"
      "[REPORTVIEWS]\r\n";
  char label[16];
  for (int i = 0; i < kViews; ++i) {
    std::snprintf(label, sizeof label, oneLabel ? "Big    " : "Big%04d", i);
    text += std::string(label) + " VIEW(Orders),FILTER('ORD:Total > 100')\r\n END\r\n";
  }
  return text;
}

benchdict::DictionaryFixture gSame, gDistinct;

double Read(const benchdict::DictionaryFixture& fixture) {
  auto root = std::make_unique<DictionaryRoot>();
  auto start = std::chrono::steady_clock::now();
  if (!LoadFile(root.get(), fixture.runtimePath.c_str(), nullptr)) std::abort();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (root->views().Count() != uint32_t(kViews)) std::abort();
  return seconds;
}

}  // namespace

int main() {
  DynFileLibraryEntry(nullptr, kProcessAttach, nullptr);
  gSame.Write(ViewsDictionary(true), "/tmp/bench_viewsXXXXXX");
  gDistinct.Write(ViewsDictionary(false), "/tmp/bench_viewsXXXXXX");
  auto c = benchfair::Compare(
      9, [] { return Read(gSame); }, [] { return Read(gDistinct); });
  gSame.Remove();
  gDistinct.Remove();
  std::printf("%d views of one label: %.1f ms, of their own labels: %.1f ms (medians)\n",
              kViews, c.job.median * 1e3, c.reference.median * 1e3);
  benchfair::PrintRatio("views_of_one_label", "views_of_own_labels", c);
  DynFileLibraryEntry(nullptr, kProcessDetach, nullptr);
  return 0;
}
