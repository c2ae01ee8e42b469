// The driver library table, the driver registry and the name hash table under the cache.
#include "drivers/driver_registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/name_hash_table.h"

namespace {

using dynfile::DriverEntry;
using dynfile::NameCase;
using dynfile::NameHashRules;
using dynfile::NameHashTable;

// A lookup must match the whole name: case is ignored, but "SPAN" and "SPANDREX " with its
// trailing blank both give -1. A null pointer is a valid argument and also gives -1, the same
// answer as an empty or unknown name.
TEST(DriverRegistryTest, FindsDriversByNameWithoutCase) {
  const struct {
    const char* name;
    int32_t index;
  } cases[] = {
      {"spandrex", 14},  {"SPANDREX", 14}, {"ascii", 0},      {"dBASE4", 5}, {"BTRIEVE", 11},
      {"Pervasive", -1}, {"", -1},         {"SPANDREX ", -1}, {"SPAN", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(dynfile::FindDriver(c.name), c.index) << c.name;
  EXPECT_EQ(dynfile::FindDriver(nullptr), -1);
}

TEST(DriverRegistryTest, LibraryNamesAndExtensionsByIndex) {
  EXPECT_STREQ(dynfile::DriverLibraryName(2), "V60vnkX");
  EXPECT_STREQ(dynfile::DriverExtension(2), "DAT");
  EXPECT_STREQ(dynfile::DriverLibraryName(14), "V60spxX");
  EXPECT_STREQ(dynfile::DriverExtension(14), "SPX");
  // ODBC works on tables: a library but no extension.
  EXPECT_STREQ(dynfile::DriverLibraryName(8), "V60odbX");
  EXPECT_EQ(dynfile::DriverExtension(8), nullptr);
  // The table has 15 rows, so 14 is the last index and 15 is the first one past the end. Indexes
  // out of range on either side must give null rather than read outside the table.
  EXPECT_EQ(dynfile::DriverLibraryName(15), nullptr);
  EXPECT_EQ(dynfile::DriverExtension(15), nullptr);
  EXPECT_EQ(dynfile::DriverLibraryName(-1), nullptr);
  EXPECT_EQ(dynfile::DriverExtension(-1), nullptr);
}

TEST(DriverRegistryTest, EveryRowIsSplitIntoItsFiveTexts) {
  dynfile::DriverRegistry* registry = dynfile::TheDriverRegistry();
  ASSERT_NE(registry, nullptr);
  // Load comes before count() and EntryAt(), so this test does not rely on another one having run
  // first.
  registry->Load();
  ASSERT_EQ(registry->count(), 15u);

  const DriverEntry* scalable = registry->EntryAt(10);
  EXPECT_STREQ(scalable->name, "Scalable");
  EXPECT_STREQ(scalable->libraryName, "V60scaX");
  EXPECT_STREQ(scalable->caption, "&Pervasive.SQL (SQL) Table...");
  EXPECT_STREQ(scalable->displayName, "Scalable");
  EXPECT_EQ(scalable->extension, nullptr);

  const DriverEntry* btrieve = registry->EntryAt(11);
  EXPECT_STREQ(btrieve->displayName, "Btrieve");
  EXPECT_STREQ(btrieve->caption, "Pervasive.SQL (Btrie&ve) File...");
  EXPECT_STREQ(btrieve->extension, "DAT");

  // The four drivers that work on tables, and only they, have no extension.
  for (uint32_t i = 0; i < registry->count(); ++i) {
    bool tableDriver = i == 8 || i == 9 || i == 10 || i == 12 || i == 13;
    EXPECT_EQ(registry->EntryAt(i)->extension == nullptr, tableDriver) << i;
  }
}

TEST(DriverRegistryTest, ResolvesDriverNamesToLibraryFileNames) {
  const struct {
    const char* driver;
    const char* library;
  } cases[] = {
      {"SPANDREX", "V60spxX.dll"},
      {"spandrex", "V60spxX.dll"},
      {"DBASE3", "V60db3X.dll"},
      {"Btrieve", "V60btrX.dll"},
      {"varnak", "V60vnkX.dll"},
      {"odbc", "V60odbX.dll"},
      // Registry drivers without a row in the library table.
      {"Oracle", ""},
      {"Scalable", ""},
      {"SQLAnywhere", ""},
      {"MSSQL", ""},
      {"", ""},
      {"Unknown", ""},
  };
  for (const auto& c : cases) {
    char out[dynfile::kDriverLibraryNameCapacity];
    // The buffer starts without a terminator, so a driver that has no library passes only if
    // ResolveDriverLibrary itself writes an empty string.
    std::memset(out, 'x', sizeof out);
    dynfile::ResolveDriverLibrary(c.driver, out);
    EXPECT_STREQ(out, c.library) << c.driver;
  }
}

// The table grows as soon as an insertion brings it to three quarters full. Eleven names fit in 15
// slots (11 * 4 = 44 is below 45); the twelfth (48) causes the growth to 31. For 3000 names, 3071
// slots would be too few, as three quarters of them is about 2303, while 4095 slots hold up to
// 3071 names.
TEST(NameHashTableTest, GrowsAtThreeQuartersFollowingTheSlotSeries) {
  NameHashTable<int> table(NameCase::kExact);
  EXPECT_EQ(table.SlotCount(), 15u);
  for (int i = 0; i < 11; ++i) table.FindOrAdd("N" + std::to_string(i), i);
  EXPECT_EQ(table.SlotCount(), 15u);
  table.FindOrAdd("N11", 11);  // 12 of 15 is three quarters
  EXPECT_EQ(table.SlotCount(), 31u);
  for (int i = 12; i < 3000; ++i) table.FindOrAdd("N" + std::to_string(i), i);
  EXPECT_EQ(table.Count(), 3000u);
  // 15, 31, 63, ..., 1023, 2047, then steps of 1024.
  EXPECT_EQ(table.SlotCount(), 4095u);
  // Looking up each name again after several growths shows that entries can still be reached once
  // the slot count, and with it their slot, has changed.
  for (int i = 0; i < 3000; ++i) {
    int* value = table.Find("N" + std::to_string(i));
    ASSERT_NE(value, nullptr) << i;
    EXPECT_EQ(*value, i);
  }
  EXPECT_EQ(NameHashRules::GrownSlotCount(511), 1023u);
  // Both growth rules agree here: 2 * 1023 + 1 and 1023 + 1024 are both 2047. From 2047 on only
  // the fixed step applies, giving 3071 rather than 4095.
  EXPECT_EQ(NameHashRules::GrownSlotCount(1023), 2047u);
  EXPECT_EQ(NameHashRules::GrownSlotCount(2047), 3071u);
}

TEST(NameHashTableTest, HashesAndComparesByItsKeyCase) {
  // Each step multiplies the hash so far by 5 and adds the next character: "AB" gives 65 * 5 + 66
  // = 391. With kIgnoreCase "ab" gives 391 too, while with kExact it gives 97 * 5 + 98 = 583.
  EXPECT_EQ(NameHashRules::Hash("AB", NameCase::kExact), 'A' * 5u + 'B');
  EXPECT_EQ(NameHashRules::Hash("ab", NameCase::kIgnoreCase), 'A' * 5u + 'B');
  EXPECT_NE(NameHashRules::Hash("ab", NameCase::kExact),
            NameHashRules::Hash("AB", NameCase::kExact));

  NameHashTable<int> exact(NameCase::kExact);
  exact.FindOrAdd("V60SPXX.DLL", 1);
  EXPECT_EQ(exact.Find("v60spxx.dll"), nullptr);
  EXPECT_EQ(*exact.FindOrAdd("V60SPXX.DLL", 2), 1);  // found, not added again
  EXPECT_EQ(exact.Count(), 1u);

  NameHashTable<int> folded(NameCase::kIgnoreCase);
  folded.FindOrAdd("Customer", 7);
  ASSERT_NE(folded.Find("CUSTOMER"), nullptr);
  EXPECT_EQ(*folded.Find("customer"), 7);
  // Bit 0x20 is cleared in the hash only; "@" and "`" share a hash but are different names.
  folded.FindOrAdd("@", 1);
  // "@" is 0x40 and "`" is 0x60, so clearing 0x20 gives them equal hashes. Find must therefore
  // compare the names as well, and that comparison folds letters only.
  EXPECT_EQ(folded.Find("`"), nullptr);
}

}  // namespace
