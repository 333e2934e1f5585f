// The label rule both shells apply before creating a window.
#include "lib/window_labels.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace tolva {
namespace {

struct Record {
  int id = 0;
  bool destroyed = false;
};
using Records = std::map<std::string, std::unique_ptr<Record>>;

TEST(WindowLabels, ALiveWindowKeepsItsLabelAndItsRecord) {
  Records windows;
  windows.emplace("main", std::make_unique<Record>(Record{1, false}));
  auto room = free_window_label(windows, "main");
  ASSERT_FALSE(room);
  EXPECT_EQ(room.error(), "A window labelled \"main\" already exists.");
  ASSERT_EQ(windows.count("main"), 1u);
  EXPECT_EQ(windows.at("main")->id, 1);
}

TEST(WindowLabels, ADestroyedWindowsRecordMakesWayForTheNewOne) {
  Records windows;
  windows.emplace("overlay", std::make_unique<Record>(Record{1, true}));
  windows.emplace("main", std::make_unique<Record>(Record{2, false}));
  ASSERT_TRUE(free_window_label(windows, "overlay"));
  // emplace leaves an existing key alone: the stale record must be gone for the new one to land.
  windows.emplace("overlay", std::make_unique<Record>(Record{3, false}));
  EXPECT_EQ(windows.at("overlay")->id, 3);
  EXPECT_EQ(windows.at("main")->id, 2);
}

TEST(WindowLabels, AnUnusedLabelIsFreeAndNothingChanges) {
  Records windows;
  windows.emplace("main", std::make_unique<Record>(Record{1, true}));
  ASSERT_TRUE(free_window_label(windows, "overlay"));
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_TRUE(windows.at("main")->destroyed);
}

}  // namespace
}  // namespace tolva
