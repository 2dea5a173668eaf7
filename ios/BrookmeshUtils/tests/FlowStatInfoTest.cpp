/*
 * Checks that a FlowStatInfo becomes a dictionary holding only the keys of its set values, comes
 * back from that dictionary unchanged, takes dictionary values of any kind as they are, and copies
 * into a record of its own.
 */
#include <gtest/gtest.h>

#include "FlowStatInfo.h"

using platform::Value;

TEST(FlowStatInfoTest, DictionaryFormHoldsOnlyTheSetKeys) {
  FlowStatInfo info;
  info.carrierName = "Carrier";
  info.latitude = 1.5;
  info.longitude = 2.5;
  info.wIBytes = int64_t{1};
  info.wOBytes = int64_t{2};
  info.mIBytes = int64_t{3};
  info.mOBytes = 4.5;
  info.timestamp = platform::Date(100.5);
  Value dict = info.toDict();
  // Eight fields are set but six keys are expected, so latitude and longitude are left out and the
  // test confirms latitude's absence.
  EXPECT_EQ(dict.dictionary().size(), 6u);
  EXPECT_FALSE(dict.has("latitude"));
  EXPECT_TRUE(dict["timestamp"].isDate());

  auto back = FlowStatInfo::getItemByDict(dict);
  EXPECT_EQ(back->toDict(), dict);
  EXPECT_TRUE(back->latitude.isNull());

  // A null Value removes the key, so the count drops from 6 to 5.
  info.carrierName = Value();
  EXPECT_EQ(info.toDict().dictionary().size(), 5u);
}

TEST(FlowStatInfoTest, FromDictionaryTakesValuesAsTheyAre) {
  auto empty = FlowStatInfo::getItemByDict(platform::Dictionary{});
  EXPECT_TRUE(empty->toDict().dictionary().empty());
  // A text where a count is expected is kept as given, not converted or dropped.
  auto odd = FlowStatInfo::getItemByDict(platform::Dictionary{{"wIBytes", "12 bytes"}});
  EXPECT_EQ(odd->wIBytes, Value("12 bytes"));
}

TEST(FlowStatInfoTest, CopyIsIndependent) {
  auto info = std::make_shared<FlowStatInfo>();
  info->wIBytes = int64_t{5};
  auto copy = info->copy();
  EXPECT_NE(copy, info);
  copy->wIBytes = int64_t{6};
  EXPECT_EQ(info->wIBytes.intValue(), 5);
}
