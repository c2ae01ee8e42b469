// The kinds' defaults tables, made sorted at compile time with the text bit on text ids.
#include "model/node_defaults.h"

#include <array>

#include "model/dict_node.h"
#include "model/property_ids.h"

namespace dynfile {
namespace {

// Builds one default entry, choosing the union member by the id's type. An id that counts as text
// gets kTextEntryBit, so 50 (0x32) would be stored as 0x8032. PropertyBag copies that bit into a
// new own entry, so it decides whether a property starts out as a text or a number.
constexpr PropertyEntry Entry(uint32_t id, int32_t number = 0) {
  PropertyEntry e{};
  if (IsTextProperty(id)) {
    e.id = id | kTextEntryBit;
    // Null stands for the empty text; PropertyBag::GetText turns it into "".
    e.text = nullptr;
  } else {
    e.id = id;
    e.number = number;
  }
  return e;
}

template <size_t N>
constexpr std::array<PropertyEntry, N> Table(const uint32_t (&ids)[N]) {
  std::array<PropertyEntry, N> table{};
  for (size_t i = 0; i < N; ++i) table[i] = Entry(ids[i]);
  return table;
}

// Compares the masked ids, because with the text bit left in, a text id would sort after each
// number id. The comparison is strict, so a repeated id fails as well. PropertyBag's binary search
// depends on this order.
template <size_t N>
constexpr bool Ascending(const std::array<PropertyEntry, N>& t) {
  for (size_t i = 1; i < N; ++i) {
    if (t[i - 1].Id() >= t[i].Id()) return false;
  }
  return true;
}

// An id missing from its kind's list is ignored by the bag's setters and reads as 0 or "". The
// place in the list is also the index for PropertyIdAt: for a file, index 2 gives 30, and index
// 14, past the 14 ids, gives 0.
constexpr uint32_t kFileIds[] = {15, 18, 30, 50, 55, 56, 57, 58, 59, 60, 61, 62, 92, 93};
constexpr uint32_t kKeyIds[] = {15, 18, 42, 50, 62, 67, 68, 69, 74};
constexpr uint32_t kComponentIds[] = {62, 75};
constexpr uint32_t kRelationIds[] = {50};
constexpr uint32_t kJoinIds[] = {82, 98};
constexpr uint32_t kViewIds[] = {18, 27, 69, 76, 77, 78, 81, 100};
constexpr uint32_t kDictionaryInfoIds[] = {49, 52, 53, 54, 62};
constexpr uint32_t kExternalIds[] = {18, 50, 64, 104};
constexpr uint32_t kFormulaIds[] = {18, 28, 50, 79, 86, 87, 88};
constexpr uint32_t kTotalIds[] = {18, 21, 28, 33, 38, 41, 43, 50, 80};
constexpr uint32_t kRuntimeIds[] = {18, 28, 50, 79, 89, 90, 91, 103};
constexpr uint32_t kFieldIds[] = {15, 18, 28, 30, 42, 50, 62, 63, 64,
                                  65, 66, 70, 71, 72, 73, 84, 89, 101};
constexpr uint32_t kRootIds[] = {12, 50, 52, 62};

constexpr auto kFileTable = Table(kFileIds);
constexpr auto kKeyTable = Table(kKeyIds);
constexpr auto kComponentTable = Table(kComponentIds);
constexpr auto kRelationTable = Table(kRelationIds);
constexpr auto kJoinTable = Table(kJoinIds);
constexpr auto kViewTable = Table(kViewIds);
constexpr auto kDictionaryInfoTable = Table(kDictionaryInfoIds);
constexpr auto kExternalTable = Table(kExternalIds);
constexpr auto kFormulaTable = Table(kFormulaIds);
constexpr auto kRuntimeTable = Table(kRuntimeIds);
constexpr auto kFieldTable = Table(kFieldIds);
constexpr auto kRootTable = Table(kRootIds);

// The size 9 must equal the number of ids in kTotalIds, or the return does not compile. With
// kUnset as the default, a total whose type was never set can be told from one set to 0.
constexpr std::array<PropertyEntry, 9> TotalTable() {
  auto table = Table(kTotalIds);
  for (PropertyEntry& e : table) {
    if (e.Id() == kPropTotalType) e.number = kUnset;
  }
  return table;
}
constexpr auto kTotalTable = TotalTable();

static_assert(Ascending(kFileTable) && Ascending(kKeyTable) && Ascending(kComponentTable) &&
                  Ascending(kViewTable) && Ascending(kDictionaryInfoTable) &&
                  Ascending(kExternalTable) && Ascending(kFormulaTable) && Ascending(kTotalTable) &&
                  Ascending(kRuntimeTable) && Ascending(kFieldTable) && Ascending(kRootTable) &&
                  Ascending(kJoinTable),
              "defaults tables are sorted by id");

// Only borrows the array, so t must have static storage, as the constexpr tables above do.
template <size_t N>
constexpr PropertyDefaults Defaults(const std::array<PropertyEntry, N>& t) {
  return PropertyDefaults{t.data(), static_cast<uint32_t>(N)};
}

constexpr PropertyDefaults kFile = Defaults(kFileTable);
constexpr PropertyDefaults kKey = Defaults(kKeyTable);
constexpr PropertyDefaults kComponent = Defaults(kComponentTable);
constexpr PropertyDefaults kRelation = Defaults(kRelationTable);
constexpr PropertyDefaults kJoin = Defaults(kJoinTable);
constexpr PropertyDefaults kView = Defaults(kViewTable);
constexpr PropertyDefaults kDictionaryInfo = Defaults(kDictionaryInfoTable);
constexpr PropertyDefaults kExternal = Defaults(kExternalTable);
constexpr PropertyDefaults kFormula = Defaults(kFormulaTable);
constexpr PropertyDefaults kTotal = Defaults(kTotalTable);
constexpr PropertyDefaults kRuntime = Defaults(kRuntimeTable);
constexpr PropertyDefaults kField = Defaults(kFieldTable);
constexpr PropertyDefaults kRoot = Defaults(kRootTable);

}  // namespace

// The result points to a static object that callers must not free. PropertyBag keeps one lookup
// index per table address, so kinds that share a table, such as keys and indexes, share that index
// too.
const PropertyDefaults* DefaultsForKind(int32_t kind) {
  // Field types span several codes, so they are tested before the switch.
  if (IsFieldKind(kind)) return &kField;
  switch (kind) {
    case kKindFile:
      return &kFile;
    case kKindKey:
    case kKindIndex:
      return &kKey;
    case kKindKeyComponent:
      return &kComponent;
    case kKindRelation:
      return &kRelation;
    case kKindJoin:
      return &kJoin;
    case kKindView:
      return &kView;
    case kKindDictionaryInfo:
      return &kDictionaryInfo;
    case kKindExternal:
      return &kExternal;
    case kKindFormula:
      return &kFormula;
    case kKindTotal:
      return &kTotal;
    case kKindRuntime:
      return &kRuntime;
    case kKindRoot:
      return &kRoot;
    default:
      // A bag made with null defaults has no properties: HasProperty is false for any id and its
      // setters do nothing.
      return nullptr;
  }
}

}  // namespace dynfile
