/*
 * Checks NotificationCenter delivery: observers are registered under a name with a callback and
 * get back an integer token for removing them. A post calls only the observers of its name,
 * passing the name and an optional info Value. Observers may add or remove observers while being
 * called, and posts may come from several threads at once.
 */
#include "foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using platform::NotificationCenter;
using platform::Value;

TEST(NotificationCenterTest, PostReachesObserversOfThatNameOnly) {
  NotificationCenter center;
  std::vector<std::string> seen;
  int province = center.addObserver("locationNotificationPosted", [&](const std::string& name, const Value& info) {
    seen.push_back(name + ":" + info["province"].text());
  });
  int other = center.addObserver("other", [&](const std::string& name, const Value&) { seen.push_back(name); });

  Value info;
  info.set("province", "Zhejiang");
  center.post("locationNotificationPosted", info);
  // A post that no observer listens for calls nobody and does not fail.
  center.post("nobodyListens");
  EXPECT_EQ(seen, (std::vector<std::string>{"locationNotificationPosted:Zhejiang"}));

  center.removeObserver(province);
  center.removeObserver(province);  // twice is harmless
  center.post("locationNotificationPosted", info);
  center.post("other");
  // Two entries: the earlier Zhejiang one and "other". The removed observer added nothing for the
  // second post.
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.back(), "other");
  center.removeObserver(other);
}

TEST(NotificationCenterTest, ObserversMayChangeTheCentreWhileCalled) {
  NotificationCenter center;
  int calls = 0;
  int added = 0;
  int self = 0;
  // The callback captures self by reference, so it reads the token assigned once addObserver
  // returns and can remove itself on its first call.
  self = center.addObserver("n", [&](const std::string&, const Value&) {
    calls++;
    center.removeObserver(self);
    added = center.addObserver("n", [&](const std::string&, const Value&) { calls += 10; });
  });
  center.post("n");
  EXPECT_EQ(calls, 1);  // the observer added during the post waits for the next one
  center.post("n");
  // On the second post only the observer added during the first one is left: 1 + 10 = 11.
  EXPECT_EQ(calls, 11);
  center.removeObserver(added);
}

TEST(NotificationCenterTest, PostsFromSeveralThreads) {
  NotificationCenter& center = NotificationCenter::defaultCenter();
  std::atomic<int> calls{0};
  // The shared default centre is used, so the token is removed before the check to leave no
  // observer behind for other tests.
  int token = center.addObserver("tick", [&](const std::string&, const Value&) { calls++; });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; i++) center.post("tick");
    });
  }
  for (auto& t : threads) t.join();
  center.removeObserver(token);
  // 4 threads times 100 posts each gives 400 calls. The counter is atomic because the observer
  // runs on whichever thread posts.
  EXPECT_EQ(calls, 400);
}
