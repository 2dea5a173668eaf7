// The bridge with a real JavaScriptCore context: registration, module queues,
// argument conversion, callbacks, events, constants, timers, loading.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "BridgeFixture.h"
#include "foundation/Clock.h"
#include "foundation/DispatchQueue.h"
#include "script/ExceptionsModule.h"
#include "script/ModuleRegistry.h"
#include "script/RootView.h"

using namespace platform;

namespace {

// Counts BridgeProbe constructions across every bridge in the process, OtherProbe's included
// through the base constructor. Tests compare differences, since earlier bridges add to the count
// too.
std::atomic<int> probesMade{0};

// Records what the script layer hands it, and where it runs.
class BridgeProbe : public BridgeModule {
 public:
  // One record() call: its label, the label of the dispatch queue it ran on (empty when
  // DispatchQueue::current() is null), its thread, and whether that thread was the main thread.
  struct Call {
    std::string label;
    std::string queueLabel;
    std::thread::id thread;
    bool onMainThread;
  };
  // The eight arguments of one convert() call, as the bridge delivered them.
  struct Converted {
    double number;
    float single;
    int integer;
    bool truth;
    std::string text;
    Array array;
    Dictionary dictionary;
    Value value;
  };

  // Each selector names the argument types the bridge converts script values into. The exported
  // script names are the selectors' first parts, as the first test checks.
  BridgeProbe() {
    ++probesMade;
    exportMethod("record:(NSString *)label", &BridgeProbe::record);
    exportMethod("convert:(double)number single:(float)single integer:(int)integer truth:(BOOL)truth "
                 "text:(NSString *)text array:(NSArray *)array dictionary:(NSDictionary *)dictionary value:(id)value",
                 &BridgeProbe::convert);
    exportMethod("answer:(id)value callback:(Callback)callback", &BridgeProbe::answer);
    exportMethod("answerTwice:(Callback)callback", &BridgeProbe::answerTwice);
    exportMethod("holdAnswer:(Callback)callback", &BridgeProbe::holdAnswer);
    exportMethod("answerBytes:(Callback)callback", &BridgeProbe::answerBytes);
  }

  void record(const std::string& label) {
    // Set before the lock is taken, so a second call entering while another is inside sees true
    // and marks an overlap, even though the mutex would serialise the rest.
    bool overlapped = inside_.exchange(true);
    std::lock_guard<std::mutex> lock(mutex_);
    DispatchQueue* queue = DispatchQueue::current();
    calls_.push_back({label, queue ? queue->label() : "", std::this_thread::get_id(), RunLoop::isMainThread()});
    overlapped_ = overlapped_ || overlapped;
    inside_ = false;
  }

  void convert(double number, float single, int integer, bool truth, const std::string& text, const Array& array,
               const Dictionary& dictionary, const Value& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    converted_.push_back({number, single, integer, truth, text, array, dictionary, value});
  }

  // Hands the value back as the callback's only argument.
  void answer(const Value& value, Callback callback) { callback({value}); }

  // Bytes have no JSON form, so this answer is dropped on its way to the script.
  void answerBytes(Callback callback) { callback({Bytes{1, 2}}); }

  void answerTwice(Callback callback) {
    // The bridge drops and logs the second call.
    callback({"first"});
    callback({"second"});
  }

  // Keeps the callback until release() is called from the test.
  void holdAnswer(Callback callback) {
    // Runs on the module's queue and blocks it until release(). A promise can be set only once, so
    // each probe takes a single holdAnswer call.
    entered_.set_value();
    release_.get_future().wait();
    callback({"late"});
  }

  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Converted> converted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return converted_;
  }
  bool overlapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return overlapped_;
  }
  // A promise gives up its future only once, so entered() may be called once per probe.
  std::future<void> entered() { return entered_.get_future(); }
  void release() { release_.set_value(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> inside_{false};
  bool overlapped_ = false;
  std::vector<Call> calls_;
  std::vector<Converted> converted_;
  std::promise<void> entered_;
  std::promise<void> release_;
};

// A second module, to tell queues apart.
class OtherProbe : public BridgeProbe {};

class ConstantsProbe : public BridgeModule {
 public:
  Dictionary constantsToExport() override {
    // Date(1500) reaches the script as the number 1500, and the null in the list stays null.
    return {{"answer", 42}, {"when", Date(1500)}, {"nested", Dictionary{{"list", Array{1, "two", Value()}}}}};
  }
};

class BadConstantsProbe : public BridgeModule {
 public:
  // Bytes have no JSON form, so this module's constants arrive as an empty object, along with a
  // log line.
  Dictionary constantsToExport() override { return {{"data", Bytes{1, 2, 3}}}; }
};

}  // namespace

// Registers the four probe classes. Each load makes one BridgeProbe and one OtherProbe, which are
// the two constructions the first test counts.
BROOKMESH_EXPORT_MODULE(BridgeProbe)
BROOKMESH_EXPORT_MODULE(OtherProbe)
BROOKMESH_EXPORT_MODULE(ConstantsProbe)
BROOKMESH_EXPORT_MODULE(BadConstantsProbe)

class BridgeTest : public BridgeFixture {};

TEST_F(BridgeTest, EveryRegisteredModuleIsExportedUnderItsClassNameOncePerLoad) {
  // Taken before the bridge starts, because probesMade keeps counting across tests.
  int before = probesMade;
  auto bridge = startBridge("var loaded = true;");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  EXPECT_EQ(probesMade - before, 2);  // BridgeProbe and OtherProbe, one instance each

  Value names = eval(*bridge, "Object.keys(Bridge.modules).sort()");
  // Only presence is checked, since the list may hold more modules than these five.
  for (const char* name : {"BridgeProbe", "OtherProbe", "ConstantsProbe", "ExceptionsModule", "KeyValueStorage"}) {
    EXPECT_NE(std::find(names.array().begin(), names.array().end(), Value(name)), names.array().end()) << name;
  }
  EXPECT_EQ(eval(*bridge, "Object.keys(Bridge.modules.BridgeProbe).sort()"),
            json(R"(["answer","answerBytes","answerTwice","convert","holdAnswer","record"])"));

  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  ASSERT_NE(probe, nullptr);
  // A module reports the bridge that made it.
  EXPECT_EQ(probe->bridge(), bridge);

  // A reload builds a fresh set of modules: two more probe constructions and a new BridgeProbe
  // instance.
  bridge->reload();
  ASSERT_TRUE(waitForLoadCount(*bridge, 2));
  EXPECT_EQ(probesMade - before, 4);
  EXPECT_NE(moduleOf<BridgeProbe>(*bridge, "BridgeProbe"), probe);
}

TEST_F(BridgeTest, EachModuleRunsItsMethodsInCallOrderOnItsOwnQueue) {
  // Fifty interleaved calls per module. Each call must arrive in order, on a queue labelled with
  // its module's name and off the main thread, and no two record() calls may run at once.
  auto bridge = startBridge(R"(
    for (var i = 0; i < 50; i++) {
      Bridge.modules.BridgeProbe.record('p' + i);
      Bridge.modules.OtherProbe.record('o' + i);
    }
  )");
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  auto other = moduleOf<OtherProbe>(*bridge, "OtherProbe");
  ASSERT_TRUE(waitFor([&] { return probe->calls().size() == 50 && other->calls().size() == 50; }));

  std::vector<BridgeProbe::Call> calls = probe->calls();
  std::vector<BridgeProbe::Call> otherCalls = other->calls();
  for (size_t i = 0; i < 50; ++i) {
    EXPECT_EQ(calls[i].label, "p" + std::to_string(i));
    EXPECT_EQ(calls[i].queueLabel, "BridgeProbe");
    EXPECT_FALSE(calls[i].onMainThread);
    EXPECT_EQ(otherCalls[i].label, "o" + std::to_string(i));
    EXPECT_EQ(otherCalls[i].queueLabel, "OtherProbe");
  }
  // Queues share the dispatch pool's threads, so only the caller's thread is
  // ruled out.
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_FALSE(probe->overlapped());
}

TEST_F(BridgeTest, ArgumentsArriveInTheirDeclaredTypes) {
  struct Case {
    const char* argument;
    double number;
    float single;
    int integer;
    bool truth;
    const char* text;
    const char* array;
    const char* dictionary;
    const char* value;
  };
  // Each row is one script value passed as all eight arguments, followed by what each declared
  // type should receive. For '12abc' the numeric types get 12 while the text stays as written; a
  // null text means the text is not checked.
  const Case cases[] = {
      {"1.75", 1.75, 1.75f, 1, true, "1.75", "[]", "{}", "1.75"},
      {"0.1", 0.1, 0.1f, 0, true, "0.1", "[]", "{}", "0.1"},
      {"-3", -3, -3, -3, true, "-3", "[]", "{}", "-3"},
      {"null", 0, 0, 0, false, "", "[]", "{}", "null"},
      {"undefined", 0, 0, 0, false, "", "[]", "{}", "null"},
      {"true", 1, 1, 1, true, "1", "[]", "{}", "true"},
      {"false", 0, 0, 0, false, "0", "[]", "{}", "false"},
      {"'12abc'", 12, 12, 12, true, "12abc", "[]", "{}", R"("12abc")"},
      {"''", 0, 0, 0, false, "", "[]", "{}", R"("")"},
      {"[1, 'a']", 0, 0, 0, false, nullptr, R"([1,"a"])", "{}", R"([1,"a"])"},
      {"{k: [true]}", 0, 0, 0, false, nullptr, "[]", R"({"k":[true]})", R"({"k":[true]})"},
      {"NaN", 0, 0, 0, false, "", "[]", "{}", "null"},
  };
  std::string script;
  for (const Case& c : cases) {
    // The calls go in table order to one module queue, so converted[i] matches cases[i].
    script += "var a = " + std::string(c.argument) + "; Bridge.modules.BridgeProbe.convert(a, a, a, a, a, a, a, a);\n";
  }
  auto bridge = startBridge(script);
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  ASSERT_TRUE(waitFor([&] { return probe->converted().size() == std::size(cases); }));

  std::vector<BridgeProbe::Converted> converted = probe->converted();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const BridgeProbe::Converted& got = converted[i];
    SCOPED_TRACE(c.argument);
    EXPECT_DOUBLE_EQ(got.number, c.number);
    EXPECT_FLOAT_EQ(got.single, c.single);
    EXPECT_EQ(got.integer, c.integer);
    EXPECT_EQ(got.truth, c.truth);
    if (c.text) {
      EXPECT_EQ(got.text, c.text);
    }
    EXPECT_EQ(Value(got.array), json(c.array));
    EXPECT_EQ(Value(got.dictionary), json(c.dictionary));
    EXPECT_EQ(got.value, json(c.value));
  }
  // Values that are not arrays or dictionaries arrive as empty ones, each with a log line.
  EXPECT_TRUE(log_.contains("cannot be converted to an array"));
  EXPECT_TRUE(log_.contains("cannot be converted to a dictionary"));
}

TEST_F(BridgeTest, CallbackArrayArrivesAsTheFunctionsArgumentsAsJson) {
  // The callback's array is spread into the function's arguments, so arguments holds a single
  // dictionary.
  auto bridge = startBridge(R"(
    var answers = [];
    Bridge.modules.BridgeProbe.answer({n: 1, list: ['a', null]}, function () {
      answers.push(Array.prototype.slice.call(arguments));
    });
  )");
  ASSERT_TRUE(waitForScript(*bridge, "answers.length == 1"));
  EXPECT_EQ(eval(*bridge, "answers[0]"), json(R"([{"list":["a",null],"n":1}])"));
}

TEST_F(BridgeTest, CallbackCalledTwiceReachesTheScriptOnce) {
  auto bridge = startBridge(R"(
    var calls = [];
    var done = false;
    Bridge.modules.BridgeProbe.answerTwice(function (x) { calls.push(x); });
    Bridge.modules.BridgeProbe.answer(1, function () { done = true; });
  )");
  // The later call's answer comes after anything the first call sent.
  ASSERT_TRUE(waitForScript(*bridge, "done"));
  // Only the first call of answerTwice reaches the script; the second is logged.
  EXPECT_EQ(eval(*bridge, "calls"), json(R"(["first"])"));
  EXPECT_TRUE(log_.contains("Callback BridgeProbe.answerTwice called more than once"));
}

TEST_F(BridgeTest, NullOrMissingCallbackDoesNothing) {
  // Null, missing and non-function callbacks must not stop the module from taking later calls, and
  // the non-function one is logged as one that cannot be converted.
  auto bridge = startBridge(R"(
    var done = false;
    Bridge.modules.BridgeProbe.answer(1, null);
    Bridge.modules.BridgeProbe.answer(2);
    Bridge.modules.BridgeProbe.answer(3, 'not a function');
    Bridge.modules.BridgeProbe.answer(4, function () { done = true; });
  )");
  ASSERT_TRUE(waitForScript(*bridge, "done"));
  EXPECT_TRUE(log_.contains("cannot be converted to a callback"));
}

TEST_F(BridgeTest, CallbackAnswerWithoutJsonFormIsDropped) {
  // The Bytes answer is dropped, so bad stays false, while the later call still answers.
  auto bridge = startBridge(R"(
    var bad = false;
    var done = false;
    Bridge.modules.BridgeProbe.answerBytes(function () { bad = true; });
    Bridge.modules.BridgeProbe.answer(2, function () { done = true; });
  )");
  ASSERT_TRUE(waitForScript(*bridge, "done"));
  EXPECT_EQ(eval(*bridge, "bad"), Value(false));
  EXPECT_TRUE(log_.contains("Callback BridgeProbe.answerBytes answer has no JSON form"));
}

TEST_F(BridgeTest, ExtraArgumentsAreIgnoredAndLogged) {
  // There are two extra arguments: record still runs with 'x', and the mismatch in argument count
  // is logged.
  auto bridge = startBridge("Bridge.modules.BridgeProbe.record('x', 2, 3);");
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  ASSERT_TRUE(waitFor([&] { return probe->calls().size() == 1; }));
  EXPECT_EQ(probe->calls()[0].label, "x");
  EXPECT_TRUE(log_.contains("BridgeProbe.record called with 3 arguments but takes 1"));
}

// A lone surrogate crosses as U+FFFD, in texts and in keys alike.
TEST_F(BridgeTest, LoneSurrogatesCrossAsReplacementCharacters) {
  auto bridge = startBridge(R"(
    Bridge.modules.BridgeProbe.record('user\ud800');
    Bridge.modules.BridgeProbe.record('\udc00-\ud83d\ude00-\ud83d');
    var answers = [];
    Bridge.modules.BridgeProbe.answer({'k\udfff': ['\\ud800', '\ud800\ud800']}, function (value) { answers.push(value); });
  )");
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  ASSERT_TRUE(waitFor([&] { return probe->calls().size() == 2; }));
  EXPECT_EQ(probe->calls()[0].label, "user\uFFFD");
  // A surrogate pair stays U+1F600, while each lone half becomes U+FFFD.
  EXPECT_EQ(probe->calls()[1].label, "\uFFFD-\U0001F600-\uFFFD");
  ASSERT_TRUE(waitForScript(*bridge, "answers.length == 1"));
  // An escaped backslash before "ud800" is text, not an escape.
  EXPECT_EQ(eval(*bridge, "answers[0]"), Value(Dictionary{{"k\uFFFD", Array{"\\ud800", "\uFFFD\uFFFD"}}}));
  // A result the script hands back directly takes the same rule.
  EXPECT_EQ(eval(*bridge, "'user\\ud800'"), Value("user\uFFFD"));
}

// A value that cannot cross refuses its whole call, with one line naming the
// module, the method and the argument's place: the method never runs with
// fewer arguments than the script gave, and a callback of the call is never
// called. The next call goes through.
TEST_F(BridgeTest, ArgumentThatCannotCrossRefusesItsCall) {
  struct Case {
    const char* name;
    const char* value;   // a script expression
    const char* reason;  // in the line
  };
  // Each case builds a value the bridge must refuse: 600 nested arrays pass the 512-level limit,
  // an object that refers to itself, a getter that throws, and a getter that throws something
  // whose toString throws.
  const Case cases[] = {
      {"nested deeper than 512", "(function () { var v = []; for (var i = 0; i < 600; i++) v = [v]; return v; })()",
       "nested more than 512 levels deep"},
      {"cyclic", "(function () { var v = {}; v.self = v; return v; })()", "cyclic"},
      {"a getter that throws", "({get x() { throw new Error('no x here'); }})", "no x here"},
      {"a thrown value that cannot be shown",
       "({get x() { throw {toString: function () { throw 1; }}; }})", "cannot be shown as text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture per case, so the counts below start from zero for each bridge.
    testsupport::LogCapture log;
    // Four calls: the value as an extra second argument of record, as answer's first argument, as
    // an extra third argument of answer, and then a clean record. Only the last call reaches the
    // probe.
    auto bridge = startBridge("var called = false; var value = " + std::string(c.value) + ";\n" +
                              R"(
      Bridge.modules.BridgeProbe.record('refused', value);
      Bridge.modules.BridgeProbe.answer(value, function () { called = true; });
      Bridge.modules.BridgeProbe.answer(1, function () { called = true; }, value);
      Bridge.modules.BridgeProbe.record('after');
    )");
    auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
    ASSERT_TRUE(waitFor([&] { return probe->calls().size() == 1; }));
    EXPECT_EQ(probe->calls()[0].label, "after");
    EXPECT_EQ(eval(*bridge, "called"), Value(false));
    // One line per refused call, three in all. An extra argument is checked before it would be
    // dropped, so it still refuses its call.
    EXPECT_EQ(log.count("cannot cross to native code"), 3);
    for (const char* line : {"Script call of BridgeProbe.record refused: argument 2 cannot cross to native code (",
                             "Script call of BridgeProbe.answer refused: argument 1 cannot cross to native code (",
                             "Script call of BridgeProbe.answer refused: argument 3 cannot cross to native code ("}) {
      EXPECT_EQ(log.count(line), 1) << line;
    }
    EXPECT_EQ(log.count(c.reason), 3);
  }
}

TEST_F(BridgeTest, AppAndDeviceEventsReachListenersUntilRemoved) {
  auto bridge = startBridge(R"(
    var seen = [];
    var subscription = Bridge.addListener('ShareComplete', function (body) { seen.push(['app', body]); });
    Bridge.addListener('remoteNotificationsRegistered', function (body) { seen.push(['device', body]); });
  )");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  // Module-sent app and device events, plus one from the dispatcher without a body, which arrives
  // as null. Date(2) arrives as 2.
  probe->sendAppEvent("ShareComplete", Dictionary{{"shareNo", "SH1"}, {"when", Date(2)}});
  probe->sendDeviceEvent("remoteNotificationsRegistered", Dictionary{{"deviceToken", "00ff"}});
  bridge->eventDispatcher().sendAppEvent("ShareComplete");
  ASSERT_TRUE(waitForScript(*bridge, "seen.length == 3"));
  EXPECT_EQ(eval(*bridge, "seen"), json(R"([["app",{"shareNo":"SH1","when":2}],
                                            ["device",{"deviceToken":"00ff"}],["app",null]])"));

  // Once the app subscription is removed, only the device listener still hears events, so the
  // fourth entry is a device one.
  eval(*bridge, "subscription.remove();");
  probe->sendAppEvent("ShareComplete", Dictionary{{"shareNo", "SH2"}});
  probe->sendDeviceEvent("remoteNotificationsRegistered", Dictionary{{"deviceToken", "01"}});
  ASSERT_TRUE(waitForScript(*bridge, "seen.length == 4"));
  EXPECT_EQ(eval(*bridge, "seen[3][0]"), Value("device"));

  // A body holding Bytes has no JSON form, so the event is dropped and logged.
  probe->sendAppEvent("ShareComplete", Dictionary{{"data", Bytes{1}}});
  EXPECT_TRUE(log_.contains("Event ShareComplete dropped"));
}

TEST_F(BridgeTest, EventsAfterTheBridgeIsGoneAreDropped) {
  auto bridge = startBridge("var seen = 0; Bridge.addListener('ping', function () { seen++; });");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");

  // After invalidate the context answers nothing and the state is Invalid; the event sent in
  // between must not reach it.
  bridge->invalidate();
  probe->sendAppEvent("ping");
  EXPECT_FALSE(bridge->evaluateScript("seen").has_value());
  EXPECT_EQ(bridge->loadState(), Bridge::LoadState::Invalid);

  // Once this reference is reset the module reports no bridge, and events sent after that must do
  // nothing.
  bridge.reset();
  EXPECT_EQ(probe->bridge(), nullptr);
  probe->sendAppEvent("ping");
  probe->sendDeviceEvent("ping");
}

TEST_F(BridgeTest, ConstantsAreExportedAsJson) {
  auto bridge = startBridge("");
  EXPECT_EQ(eval(*bridge, "Bridge.constants.ConstantsProbe"),
            json(R"({"answer":42,"nested":{"list":[1,"two",null]},"when":1500})"));
  // Modules whose constants have no JSON form, and modules without constants, both get an empty
  // object.
  EXPECT_EQ(eval(*bridge, "Bridge.constants.BadConstantsProbe"), json("{}"));
  EXPECT_EQ(eval(*bridge, "Bridge.constants.BridgeProbe"), json("{}"));
  EXPECT_TRUE(log_.contains("Constants of module BadConstantsProbe have no JSON form"));
}

TEST_F(BridgeTest, TimersRunOnTheScriptThreadByTheClock) {
  struct ManualClock {
    // The manual clock counts in seconds, starting at 1,000,000. The destructor restores the real
    // clock even when an assertion returns early.
    ManualClock() { Clock::useManual(1000000); }
    ~ManualClock() { Clock::useReal(); }
  } clock;
  auto bridge = startBridge(R"(
    var fired = [];
    setTimeout(function (tag) { fired.push(tag); }, 1000, 'late');
    var cancelled = setTimeout(function () { fired.push('cancelled'); }, 500);
    setTimeout(function () { fired.push('soon'); }, 0);
    var cancelledSoon = setTimeout(function () { fired.push('cancelled soon'); });
    clearTimeout(cancelled);
    clearTimeout(cancelledSoon);
  )");
  // A zero delay fires without the clock moving, while the 500 ms timer and the timer with no
  // delay are cleared before they can fire.
  ASSERT_TRUE(waitForScript(*bridge, "fired.length == 1"));
  EXPECT_EQ(eval(*bridge, "fired"), json(R"(["soon"])"));
  // Two seconds pass the 1000 ms timer, which then fires with its extra argument 'late' as its
  // parameter.
  Clock::advance(2);
  ASSERT_TRUE(waitForScript(*bridge, "fired.length == 2"));
  EXPECT_EQ(eval(*bridge, "fired"), json(R"(["soon","late"])"));
}

// The script's current time is the process's clock; dates stay the engine's
// own in every other way.
TEST_F(BridgeTest, DateReadsTheProcessClock) {
  struct ManualClock {
    // 1797246000.5 seconds is 1797246000500 milliseconds as Date.now() reads it.
    ManualClock() { Clock::useManual(1797246000.5); }
    ~ManualClock() { Clock::useReal(); }
  } clock;
  auto bridge = startBridge("class Stamp extends Date { label() { return 'stamp ' + this.getTime(); } }");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  // Apart from the current time, dates keep the engine's behaviour: fixed times, calendar fields,
  // type identity, the constructor's shape, UTC and parsing, and subclassing.
  const struct {
    const char* script;
    Value expected;
  } cases[] = {
      {"Date.now()", Value(1797246000500.0)},
      {"new Date().getTime()", Value(1797246000500.0)},
      {"Date() === new Date().toString()", Value(true)},
      {"new Date(0).getTime()", Value(0)},
      {"new Date(2027, 0, 1).getFullYear()", Value(2027)},
      {"new Date() instanceof Date && Object.prototype.toString.call(new Date()) === '[object Date]'", Value(true)},
      {"new Date().constructor === Date && Date.length === 7 && Date.name === 'Date'", Value(true)},
      {"Date.UTC(1970, 0, 2) === 86400000 && Date.parse('1970-01-02T00:00:00Z') === 86400000", Value(true)},
      {"new Stamp().label()", Value("stamp 1797246000500")},
      {"new Stamp(5) instanceof Stamp", Value(true)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eval(*bridge, c.script).description(), c.expected.description()) << c.script;
  }
  Clock::advance(60);
  // Sixty seconds on, Date.now() has moved by 60000 ms in the same context.
  EXPECT_EQ(eval(*bridge, "Date.now()").doubleValue(), 1797246060500.0);
}

TEST_F(BridgeTest, ConsoleWritesLogLines) {
  // Arguments are joined by spaces, with objects written as JSON, under a [JS] or [JS warn] prefix
  // depending on the level.
  auto bridge = startBridge("console.log('score', 73.5, {a: 1}); console.warn('careful');");
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  EXPECT_TRUE(log_.contains(R"([JS] score 73.5 {"a":1})"));
  EXPECT_TRUE(log_.contains("[JS warn] careful"));
}

TEST_F(BridgeTest, BundleAddressIsAPathOrAFileUrl) {
  std::string path = writeBundle("var ok = 1;", "my bundle.js");
  // The %20 in the file URL stands for the space in the file name.
  auto byUrl = Bridge::create("file://" + root_.path() + "/my%20bundle.js", nullptr, {});
  ASSERT_TRUE(waitForLoadCount(*byUrl, 1));
  EXPECT_EQ(eval(*byUrl, "ok"), Value(1));

  // A missing file and an http address both end in Failed, each with its own log line.
  auto missing = Bridge::create(root_.path() + "/absent.jsbundle", nullptr, {});
  ASSERT_TRUE(waitFor([&] { return missing->loadState() == Bridge::LoadState::Failed; }));
  EXPECT_TRUE(log_.contains("Script bundle not found: " + root_.path() + "/absent.jsbundle"));

  auto remote = Bridge::create("http://127.0.0.1:1/main.jsbundle", nullptr, {});
  ASSERT_TRUE(waitFor([&] { return remote->loadState() == Bridge::LoadState::Failed; }));
  EXPECT_TRUE(log_.contains("Script bundle address not supported"));
}

TEST_F(BridgeTest, ProviderIsAskedOnEveryLoadAndReplacesModulesOfTheSameName) {
  std::atomic<int> asked{0};
  std::vector<std::shared_ptr<BridgeModule>> handedOut;
  std::mutex mutex;
  // The provider runs on every load. handedOut is locked in case the provider runs on another
  // thread while the test reads it.
  auto bridge = startBridge("", [&] {
    ++asked;
    auto manager = std::make_shared<ExceptionsModule>();
    std::lock_guard<std::mutex> lock(mutex);
    handedOut.push_back(manager);
    return std::vector<std::shared_ptr<BridgeModule>>{manager};
  });
  ASSERT_TRUE(waitForLoadCount(*bridge, 1));
  EXPECT_EQ(asked, 1);
  // The provided ExceptionsModule takes the place of the registered module of the same name.
  EXPECT_EQ(bridge->moduleForName("ExceptionsModule"), handedOut.back());
  bridge->reload();
  ASSERT_TRUE(waitForLoadCount(*bridge, 2));
  EXPECT_EQ(asked, 2);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(bridge->moduleForName("ExceptionsModule"), handedOut.back());
}

TEST_F(BridgeTest, RootViewRunsItsApplicationOnEveryLoad) {
  auto bridge = startBridge(R"(
    var runs = [];
    Bridge.registerApp('Brookmesh', function (parameters) { runs.push(parameters); });
  )");
  // The view runs its application with its rootTag and initial props once the script has
  // registered it.
  auto view = std::make_unique<RootView>(bridge, "Brookmesh", Dictionary{{"theme", "dark"}});
  ASSERT_TRUE(waitForScript(*bridge, "runs.length == 1"));
  EXPECT_EQ(eval(*bridge, "runs[0]"),
            Value(Dictionary{{"rootTag", view->rootTag()}, {"initialProps", Dictionary{{"theme", "dark"}}}}));

  bridge->reload();
  ASSERT_TRUE(waitForLoadCount(*bridge, 2));
  // The reload starts a fresh context with an empty runs array, so one more run gives a length of
  // 1 again.
  ASSERT_TRUE(waitForScript(*bridge, "runs.length == 1"));  // a fresh context, run once more

  // An unregistered application name is logged instead of run.
  RootView unknown(bridge, "Elsewhere", {});
  ASSERT_TRUE(waitFor([&] { return log_.contains("No application registered under \"Elsewhere\""); }));
}

TEST_F(BridgeTest, RootViewMadeFromABundleAddressHoldsItsBridge) {
  std::string path = writeBundle("var runs = []; Bridge.registerApp('Brookmesh', function (p) { runs.push(p); });");
  // Made from a bundle path, the view creates and holds its own bridge with the given launch
  // options, and the empty initial props arrive as {}.
  RootView view(path, "Brookmesh", {}, Dictionary{{"launched", true}});
  ASSERT_NE(view.bridge(), nullptr);
  EXPECT_EQ(view.bridge()->launchOptions(), (Dictionary{{"launched", true}}));
  ASSERT_TRUE(waitForScript(*view.bridge(), "runs.length == 1"));
  EXPECT_EQ(eval(*view.bridge(), "runs[0].initialProps"), json("{}"));
}

TEST_F(BridgeTest, TearingDownWhileAModuleStillWorksDropsItsAnswer) {
  auto bridge = startBridge("Bridge.modules.BridgeProbe.holdAnswer(function () { answered = true; });");
  auto probe = moduleOf<BridgeProbe>(*bridge, "BridgeProbe");
  std::future<void> entered = probe->entered();
  // holdAnswer is now blocking the module queue, and its callback has not been called yet.
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // Either order is allowed: the answer reaches the script before the
  // teardown or is dropped; nothing may touch a context that is gone.
  std::thread teardown([&bridge] { bridge.reset(); });
  // Released while the teardown may already be under way, so the late answer races the end of the
  // bridge.
  probe->release();
  teardown.join();
  EXPECT_EQ(probe->bridge(), nullptr);
}
