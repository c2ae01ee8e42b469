// Display names of report control and band kinds.
#include "model/report_vocabulary.h"

namespace dynfile {
namespace {

struct KindNameRow {
  int32_t kind;
  const char* name;
};

// The codes run from 10 to 32 with one gap: 30 has no row, so ReportKindName gives the empty text
// for it.
constexpr KindNameRow kKindNames[] = {
    {10, "String"},      {11, "Image"},       {12, "HLine"},      {13, "VLine"},
    {14, "Box"},         {15, "Ellipse"},     {16, "Option"},     {17, "Check"},
    {18, "Group"},       {19, "List"},        {20, "Text"},       {21, "Custom"},
    {22, "Radio"},       {23, "Title Page"},  {24, "Final Page"}, {25, "Grand Totals"},
    {26, "Page Header"}, {27, "Page Footer"}, {28, "Header"},     {29, "Footer"},
    {31, "Page Form"},   {32, "Detail"},
};

}  // namespace

// Searches by code, so the order of the rows does not matter. The result is never null and points
// to a literal, which the caller must not free.
const char* ReportKindName(int32_t kind) {
  for (const KindNameRow& row : kKindNames) {
    if (row.kind == kind) return row.name;
  }
  return "";
}

}  // namespace dynfile
