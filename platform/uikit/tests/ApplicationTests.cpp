/*
 * Drives the shared UIApplication through launch, state changes, outside events, key windows,
 * modal presentation and animations. RecordingDelegate and RecordingController add one string per
 * callback, so a test checks the whole sequence and order, including callbacks that must not
 * happen. All tests share one application object, so the fixture's TearDown resets it and puts the
 * clock back to real time after each test. The animation test switches to a manual clock and runs
 * the main run loop by hand to step through completion.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "testsupport/TempDeviceRoot.h"
#include "uikit/UIApplication.h"
#include "uikit/UIViewController.h"
#include "uikit/UIWindow.h"

using namespace platform;

namespace {

// Each override adds one entry to calls; launch also keeps the options it was given, so tests can
// check both what was passed and the order.
class RecordingDelegate : public UIApplicationDelegate {
 public:
  std::vector<std::string> calls;
  Dictionary launchOptions;
  std::string openedUrl;

  bool didFinishLaunchingWithOptions(UIApplication& app, const Dictionary& options) override {
    launchOptions = options;
    // The state is written as its enum number, so the expected strings depend on the enum's
    // values.
    calls.push_back("launch in state " + std::to_string(app.applicationState()));
    return true;
  }
  void applicationDidBecomeActive(UIApplication&) override { calls.push_back("active"); }
  void applicationWillResignActive(UIApplication&) override { calls.push_back("resign"); }
  void applicationDidEnterBackground(UIApplication&) override { calls.push_back("background"); }
  void applicationWillEnterForeground(UIApplication&) override { calls.push_back("foreground"); }
  bool openURL(UIApplication&, const std::string& url, const std::string&, const Value&) override {
    openedUrl = url;
    return true;
  }
  void didReceiveRemoteNotification(UIApplication&, const Dictionary& userInfo) override {
    // Reads the "alert" entry, which the notification test supplies.
    calls.push_back("notification " + userInfo.at("alert").text());
  }
};

// Each entry starts with the controller's name, so expected sequences say which controller they
// belong to.
class RecordingController : public UIViewController {
 public:
  std::vector<std::string> calls;
  explicit RecordingController(std::string name) : name_(std::move(name)) {}
  void viewDidLoad() override { calls.push_back(name_ + " load"); }
  void viewWillAppear(bool) override { calls.push_back(name_ + " willAppear"); }
  void viewDidAppear(bool) override { calls.push_back(name_ + " didAppear"); }
  void viewWillDisappear(bool) override { calls.push_back(name_ + " willDisappear"); }
  void viewDidDisappear(bool) override { calls.push_back(name_ + " didDisappear"); }

 private:
  std::string name_;
};

using Calls = std::vector<std::string>;

class Application : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this reset, the delegate, key window and state left by one test would carry into the
    // next, since every test uses the same object.
    UIApplication::sharedApplication().reset();
    Clock::useReal();
  }
  // Bound once per test; it stays valid after reset because reset acts on the same shared object.
  UIApplication& app = UIApplication::sharedApplication();
};

}  // namespace

TEST_F(Application, StateTransitionsCallTheDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>();
  Dictionary options{{UIApplicationLaunchOptionsURLKey, Value("Brookmesh://")}};
  EXPECT_TRUE(app.launch(delegate, options));
  EXPECT_EQ(app.delegate(), delegate.get());
  EXPECT_EQ(delegate->launchOptions, options);
  EXPECT_EQ(app.applicationState(), UIApplicationStateInactive);

  app.becomeActive();
  app.becomeActive();  // no change, no callback
  EXPECT_EQ(app.applicationState(), UIApplicationStateActive);
  app.enterBackground();
  EXPECT_EQ(app.applicationState(), UIApplicationStateBackground);
  // From background: the second enterBackground adds nothing, and becomeActive adds "foreground"
  // and then "active", which makes six entries in all.
  app.enterBackground();
  app.becomeActive();
  EXPECT_EQ(delegate->calls,
            (Calls{"launch in state 1", "active", "resign", "background", "foreground", "active"}));
}

TEST_F(Application, ApplicationMainLaunchesAndActivatesOnTheMainRunLoop) {
  class StoppingDelegate : public RecordingDelegate {
    void applicationDidBecomeActive(UIApplication& app) override {
      RecordingDelegate::applicationDidBecomeActive(app);
      // UIApplicationMain only returns once the main run loop stops, so activation must stop it
      // here.
      RunLoop::main().stop();
    }
  };
  auto delegate = std::make_shared<StoppingDelegate>();
  EXPECT_EQ(UIApplicationMain(delegate, {}), 0);
  EXPECT_EQ(delegate->calls, (Calls{"launch in state 1", "active"}));
  EXPECT_EQ(app.applicationState(), UIApplicationStateActive);
}

TEST_F(Application, OutsideEventsReachTheDelegate) {
  auto delegate = std::make_shared<RecordingDelegate>();
  // Before launch there is no delegate to take the URL, so the call returns false.
  EXPECT_FALSE(app.handleOpenURL("Brookmesh://", "", Value()));  // no delegate yet
  app.launch(delegate, {});
  EXPECT_TRUE(app.handleOpenURL("Brookmesh://share", "com.example", Value()));
  EXPECT_EQ(delegate->openedUrl, "Brookmesh://share");

  // A delegate without the fetch variant gets the plain callback, and the
  // fetch ends with no data.
  std::vector<UIBackgroundFetchResult> results;
  // RecordingDelegate overrides only the plain callback, yet the completion still runs once.
  app.deliverRemoteNotification({{"alert", Value("hello")}}, [&](UIBackgroundFetchResult r) { results.push_back(r); });
  EXPECT_EQ(delegate->calls.back(), "notification hello");
  EXPECT_EQ(results, std::vector<UIBackgroundFetchResult>{UIBackgroundFetchResultNoData});
}

TEST_F(Application, BadgeAndUrlOpening) {
  // Gives the test its own scratch device root, which has no device profile.
  testsupport::TempDeviceRoot root;
  app.setApplicationIconBadgeNumber(3);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
  // No device profile: no other app is installed, the app's own scheme is.
  EXPECT_TRUE(app.canOpenURL("Brookmesh://"));
  EXPECT_FALSE(app.canOpenURL("weixin://"));
  // openURL is refused for the same reason canOpenURL returns false.
  EXPECT_FALSE(app.openURL("weixin://"));
}

TEST_F(Application, ShowingAndHidingTheKeyWindowMakesItsRootAppearAndDisappear) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto root = std::make_shared<RecordingController>("root");
  // Setting the root loads its view and sizes it to the window's bounds right away, but appearance
  // callbacks wait until the window is shown.
  window->setRootViewController(root);
  EXPECT_EQ(root->calls, (Calls{"root load"}));
  EXPECT_EQ(root->view()->frame(), window->bounds());
  EXPECT_EQ(root->view()->superview(), window.get());

  window->makeKeyAndVisible();
  EXPECT_EQ(app.keyWindow(), window);
  EXPECT_TRUE(window->isKeyWindow());
  // Showing a window that is already key adds no second willAppear or didAppear.
  window->makeKeyAndVisible();  // already shown
  // Hiding the key window clears the application's key window and sends the root its disappear
  // callbacks.
  window->setHidden(true);
  EXPECT_EQ(app.keyWindow(), nullptr);
  EXPECT_EQ(root->calls, (Calls{"root load", "root willAppear", "root didAppear", "root willDisappear",
                                "root didDisappear"}));
}

TEST_F(Application, PresentationOverTheFullScreenAndDismissal) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto root = std::make_shared<RecordingController>("root");
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // Clears the load and appearance entries, so only the callbacks caused by presentation are
  // compared.
  root->calls.clear();

  auto sheet = std::make_shared<RecordingController>("sheet");
  bool presented = false;
  root->presentViewController(sheet, false, [&] { presented = true; });
  EXPECT_TRUE(presented);
  EXPECT_EQ(root->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), root.get());
  // With the default style, the sheet's view goes straight into the window and the presenter's
  // view is hidden.
  EXPECT_EQ(sheet->view()->superview(), window.get());
  EXPECT_TRUE(root->view()->isHidden());
  EXPECT_EQ(sheet->calls, (Calls{"sheet load", "sheet willAppear", "sheet didAppear"}));
  EXPECT_EQ(root->calls, (Calls{"root willDisappear", "root didDisappear"}));

  // Presenting twice is refused.
  auto other = std::make_shared<RecordingController>("other");
  // root already presents sheet, so this call leaves everything as it was.
  root->presentViewController(other, false);
  EXPECT_EQ(root->presentedViewController(), sheet);

  // Although animated is true, the dismissal has finished by the time the checks below run.
  sheet->dismissViewControllerAnimated(true);  // asks the presenter
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_EQ(sheet->presentingViewController(), nullptr);
  EXPECT_EQ(sheet->view()->superview(), nullptr);
  EXPECT_FALSE(root->view()->isHidden());
  EXPECT_EQ(sheet->calls.back(), "sheet didDisappear");
  EXPECT_EQ(root->calls.back(), "root didAppear");
}

TEST_F(Application, OverFullScreenLeavesThePresenterOnScreen) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto root = std::make_shared<RecordingController>("root");
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->calls.clear();
  auto sheet = std::make_shared<RecordingController>("sheet");
  sheet->setModalPresentationStyle(UIModalPresentationOverFullScreen);
  // Over-full-screen presentation leaves the presenter's view shown, so dismissing adds no
  // disappear or appear callbacks to root.
  root->presentViewController(sheet, false);
  root->dismissViewControllerAnimated(false);
  EXPECT_TRUE(root->calls.empty());
  EXPECT_FALSE(root->view()->isHidden());
}

TEST_F(Application, AnimationsApplyAtOnceAndCompleteAfterTheirDuration) {
  // Time starts at 1000 and moves only when the test advances it; runPending clears anything
  // queued before the animation starts.
  Clock::useManual(1000);
  RunLoop::main().runPending();
  auto view = std::make_shared<UIView>(CGRectMake(0, 0, 10, 10));
  bool finished = false;
  // Changes in the block apply at once; the completion waits for a run loop pass after the clock
  // has moved past the duration.
  UIView::animate(0.3, [&] { view->setAlpha(0); }, [&](bool done) { finished = done; });
  EXPECT_EQ(view->alpha(), 0);
  RunLoop::main().runPending();
  EXPECT_FALSE(finished);
  Clock::advance(0.3);
  RunLoop::main().runPending();
  EXPECT_TRUE(finished);

  bool immediate = false;
  // Even a zero duration with no block runs its completion on the run loop and not inside the
  // call.
  UIView::animate(0, nullptr, [&](bool) { immediate = true; });
  EXPECT_FALSE(immediate);  // never inside the call
  RunLoop::main().runPending();
  EXPECT_TRUE(immediate);
}
