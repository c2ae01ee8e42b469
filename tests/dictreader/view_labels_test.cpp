// Views are found by label, so a view whose label is taken gets the first free ":n" after it.
// Dictionaries with thousands of views of one label are read (the time it takes is measured in
// bench/, not here).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host/runtime/os_paths.h"
#include "model/views.h"
#include "tests/dictreader/loader_test_support.h"

namespace {

using readertest::LoaderTest;

class ViewLabels : public LoaderTest {
 protected:
  // Loads a dictionary of one file and views with the given labels, in this order.
  std::vector<std::string> LoadViews(const std::vector<std::string>& labels) {
    std::string text =
        "[FILES]\r\nOrders FILE,PRE(ORD),DRIVER('SPANDREX'),NAME('o')\r\n"
        "__Record RECORD\r\nNumber LONG\r\n END\r\n END\r\n\r\n[REPORTVIEWS]\r\n";
    for (const std::string& label : labels) text += label + " VIEW(Orders)\r\n END\r\n";
    char path[] = "/tmp/dynfile-views-XXXXXX.txd";
    int fd = mkstemps(path, 4);
    EXPECT_GE(fd, 0);
    std::ofstream(path, std::ios::binary) << text;
    readertest::Loaded l = readertest::LoadPath(host::ToRuntimePath(path));
    if (fd >= 0) close(fd);  // before the removal: Windows keeps an open file
    std::remove(path);
    EXPECT_TRUE(l.ok);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < l.root->views().Count(); ++i) {
      out.push_back(l.root->views().At(i)->Label());
    }
    return out;
  }
};

TEST_F(ViewLabels, ATakenLabelGetsTheFirstFreeNumber) {
  EXPECT_EQ(LoadViews({"Big:3", "Big", "big", "BIG", "Big", "Other", "big:2"}),
            (std::vector<std::string>{"Big:3", "Big", "big:2", "BIG:4", "Big:5", "Other",
                                      "big:2:2"}));
}

TEST_F(ViewLabels, ThousandsOfViewsOfOneLabelAreAllRead) {
  std::vector<std::string> labels(5000, "Big");
  std::vector<std::string> read = LoadViews(labels);
  ASSERT_EQ(read.size(), labels.size());
  EXPECT_EQ(read[0], "Big");
  for (size_t i = 1; i < read.size(); ++i) ASSERT_EQ(read[i], "Big:" + std::to_string(i + 1));
}

}  // namespace
