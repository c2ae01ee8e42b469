// The view driver: a view reads its primary file's records through the file's driver, in file
// order or in a key's order, narrowed by a filter over bound names.
#include "host/runtime/views/view_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/runtime/expressions/bindings.h"
#include "runtime/binding.h"
#include "runtime/class_descriptor.h"
#include "runtime/value_stack.h"
#include "runtime/views.h"
#include "tests/support/recording_driver.h"
#include "tests/support/runtime_test.h"
#include "tests/support/test_definition.h"

namespace {

// Fixture for views over one file. The constructor gives a recording driver three records,
// MakeView builds a view block over the file, and ReadAll steps through it and collects the codes.
// The records are stored as CCC, AAA, BBB, so file order and key order can't be mistaken for each
// other.
class ViewDriverTest : public testsupport::RuntimeTest {
 protected:
  // V:Code STRING(3), V:Qty LONG; key V:ByCode on Code.
  ViewDriverTest() {
    def.Field(kTypeString, "V:Code", 3).Field(kTypeLong, "V:Qty").Key("V:ByCode", 0, {1}, "BYCODE");
    block = def.Finish(&driver);
    for (auto [code, qty] : {std::pair{"CCC", 3}, {"AAA", 1}, {"BBB", 2}}) {
      std::string r(code, 3);
      // A record is seven bytes, the code and then the LONG in the machine's own byte order,
      // matching the two fields declared above.
      r.append(reinterpret_cast<const char*>(&qty), 4);
      driver.records.push_back(r);
    }
  }
  void TearDown() override {
    // Bindings are kept outside the fixture and V:Qty is bound to a field of its record, so they
    // are dropped while that record still exists.
    host::ClearBindings();
    RuntimeTest::TearDown();
  }

  // A view block as CreateView lays it out.
  ViewBlock MakeView(char* filter, char* order) {
    // The block only borrows filter and order, which must outlive it, and its files pointer leads
    // to the fixture's one array, shared by all views of a test.
    ViewBlock v{};
    v.driver = reinterpret_cast<void*>(&VIEWDRIVER);
    files[0] = block;
    v.files = files;
    ViewDesc desc(nullptr);
    desc.file(block);
    desc.project_all();
    v.descriptor = desc.YieldBlock();
    v.firstString = filter;
    v.secondString = order;
    return v;
  }

  // Codes of the records the view delivers, until the first error (kept in *error).
  std::vector<std::string> ReadAll(ViewBlock* v, int32_t* error) {
    // Each code is copied out of the file's record buffer right after its VIEW_NEXT, since the
    // next record arrives in the same place. The limit of ten ends the loop if a view never
    // reports an error; *error is then 0, which the callers' checks catch.
    std::vector<std::string> codes;
    for (int i = 0; i < 10; ++i) {
      Vrk$VIEW_NEXT(v);
      if ((*error = Vrk$ERRORCODE()) != 0) break;
      codes.emplace_back(block->record, 3);
    }
    return codes;
  }

  testsupport::RecordingDriver driver;
  testsupport::TestDefinition def;
  FileBlock* block;
  FileBlock* files[kViewFileSlots] = {};
  char empty[1] = {0};
};

TEST_F(ViewDriverTest, ReadsTheRecordsInFileOrder) {
  ViewBlock v = MakeView(empty, empty);
  Vrk$VIEW_NEXT(&v);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen) << "not open yet";
  Vrk$VIEW_OPEN(&v);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  int32_t error = 0;
  EXPECT_EQ(ReadAll(&v, &error), (std::vector<std::string>{"CCC", "AAA", "BBB"}));
  EXPECT_EQ(error, kErrRecordNotAvailable);
  EXPECT_EQ(v.runtime8, 3u);

  // The view has run to its end here; VIEW_SET rewinds it without closing and opening it again.
  Vrk$VIEW_SET(&v);  // again from the start
  EXPECT_EQ(ReadAll(&v, &error).size(), 3u);
  Vrk$VIEW_CLOSE(&v);
  EXPECT_EQ(Vrk$ERRORCODE(), 0);
  Vrk$VIEW_NEXT(&v);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
}

TEST_F(ViewDriverTest, FollowsTheOrderOfTheKeyNamedAndTheFilter) {
  // The key's label without its prefix: V:ByCode is named as ByCode.
  char order[] = "ByCode";
  char filter[] = "V:Qty >= 2";
  ViewBlock v = MakeView(filter, order);
  // BindV takes the name from the value stack, so it is pushed first.
  Vrk$PushCString("V:Qty");
  VarUfo* qty = ClassDesc(block->typeBlock, 1).Field2Ufo(2, block->record, 0);
  Vrk$BindV(qty);
  // The filter is evaluated only after this, so the binding must work without this wrapper object.
  delete qty;
  Vrk$VIEW_OPEN(&v);
  ASSERT_EQ(Vrk$ERRORCODE(), 0);
  int32_t error = 0;
  // Key order is AAA, BBB, CCC, and the filter drops AAA, whose quantity is 1.
  EXPECT_EQ(ReadAll(&v, &error), (std::vector<std::string>{"BBB", "CCC"}));
  EXPECT_EQ(error, kErrRecordNotAvailable);
  // The order comes from the file driver's own key, not from sorting records after reading them.
  EXPECT_EQ(driver.calls.front(), "Set key 1");
}

TEST_F(ViewDriverTest, AFaultyFilterOrOrderStopsTheView) {
  char filter[] = "NoSuchName > 1";
  ViewBlock v = MakeView(filter, empty);
  Vrk$VIEW_OPEN(&v);
  Vrk$VIEW_NEXT(&v);
  // The unknown name is seen at the first read; an order that names no key, below, already fails
  // at VIEW_OPEN.
  EXPECT_EQ(Vrk$ERRORCODE(), kErrUnknownName);

  char order[] = "NoSuchKey";
  ViewBlock w = MakeView(empty, order);
  Vrk$VIEW_OPEN(&w);
  EXPECT_EQ(Vrk$ERRORCODE(), kErrNotSupported);
  EXPECT_EQ(w.runtime0, 0u);

  ViewBlock none{};
  Vrk$VIEW_OPEN(&none);  // no driver in the block
  EXPECT_EQ(Vrk$ERRORCODE(), kErrFileNotOpen);
}

TEST_F(ViewDriverTest, DescriptorBlocksAreSharedByContentAndKeptByTheHost) {
  size_t before = host::ViewDescriptorCount();
  ViewBlock a = MakeView(empty, empty);
  ViewBlock b = MakeView(empty, empty);
  EXPECT_EQ(a.descriptor, b.descriptor);
  // At most one more, not exactly one, because an equal descriptor may exist already from an
  // earlier view.
  EXPECT_LE(host::ViewDescriptorCount(), before + 1);
  const host::ViewDescriptorBlock* d = host::AsViewDescriptor(a.descriptor);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->fileCount, 1u);
  EXPECT_EQ(d->files[0], block);
  EXPECT_EQ(d->projectedAll, 1u);
  // Nothing is added to the copy, so its content is equal and the very same block comes back.
  ViewDesc copy(a.descriptor);  // starts from an existing block
  EXPECT_EQ(copy.YieldBlock(), a.descriptor);
  // A file block is no view descriptor, and the lookup answers null for it.
  EXPECT_EQ(host::AsViewDescriptor(block), nullptr);
}

}  // namespace
