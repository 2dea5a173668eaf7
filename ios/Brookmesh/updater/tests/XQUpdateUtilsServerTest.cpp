// The update against a server that misbehaves at the HTTP level: answers
// without end, redirects, error statuses with a body, an address that hides
// a NUL, a download that trickles, and digests in upper case.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "XQUpdateUtilsUpdateFixture.h"
#include "testsupport/EndlessAnswer.h"
#include "testsupport/LogCapture.h"
#include "testsupport/PeakMemory.h"

using platform::Value;
using updatetest::Codes;
using updatetest::encryptArchive;
using updatetest::md5Hex;
using updatetest::upperCase;

namespace {

// One GiB, 2^30 bytes: the length of padding streamed into the first case's check answer, about a
// thousand times the 1048576-byte answer size that case expects to be refused at.
constexpr uint64_t kGiB = uint64_t(1) << 30;

class XQUpdateUtilsServerTest : public updatetest::XQUpdateUtilsUpdateTest {
 protected:
  void SetUp() override {
    XQUpdateUtilsUpdateTest::SetUp();
    // The base SetUp runs first, so this value overrides the shared fixture's settings. The
    // trickle case, with pauses of 20 ms, is expected to end as a failed download (code 5) under
    // this one-second setting.
    platform::Settings::set("transferStallSeconds", Value(1));
  }

  // "/custom/hop/N" redirects N more times, then to the bundle.
  void serveHops() {
    // Builds the redirect target from the number after "/custom/hop/". For example,
    // "/custom/hop/5" goes to hop 4, 3, 2, 1 and 0, and then to the bundle: six redirects in all,
    // while "/custom/hop/4" gives five.
    customRoute_ = [this](const httplib::Request& request, httplib::Response& response) {
      const std::string rest = request.path.substr(std::string("/custom/hop/").size());
      const int left = std::stoi(rest);
      response.set_redirect(left > 0 ? "/custom/hop/" + std::to_string(left - 1) : bundleUrl(), 302);
    };
  }

  // The initKey matches the key passed to encryptArchive, so a download that arrives whole
  // decrypts and applies as version 2.0.
  Value updateData(const std::string& fileUrl, const std::string& fileMd5) {
    return Value(platform::Dictionary{
        {"isUpdate", true}, {"fileUrl", fileUrl}, {"fileMd5", fileMd5}, {"initKey", "k3y-0815"}, {"fileVersion", "2.0"}});
  }

  // Looks for the "_crypt" and "_decrypt" names that a download leaves in the cache folder, so a
  // case that fails halfway still has to remove both.
  bool temporaryFilesLeft() const {
    for (const std::string& name : cacheEntries()) {
      if (name.find("_crypt") != std::string::npos || name.find("_decrypt") != std::string::npos) return true;
    }
    return false;
  }
};

TEST_F(XQUpdateUtilsServerTest, MisbehavingServerEndsTheUpdateAsItsFailure) {
  const std::string encrypted = encryptArchive(bundleArchive(), "k3y-0815");
  const std::string digest = md5Hex(encrypted);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Codes codes;
    const char* logged;  // once; nullptr: nothing particular
  };
  // The cases run in order, and all share one bundle route. The NUL case builds its string with an
  // explicit length of 14, because a char-pointer constructor stops at the NUL and would drop
  // "/../other.bin".
  const Case cases[] = {
      {"1 GiB check answer",
       [&] {
         hostileAnswer_ = [](const httplib::Request&, httplib::Response& response) {
           testsupport::streamAnswer(response, R"({"data":{"isUpdate":true,"pad":")", ' ', kGiB, false);
         };
       },
       Codes{1, 0}, "update check failed:answer larger than 1048576 bytes"},
      {"307 on the check",
       [&] {
         hostileAnswer_ = [](const httplib::Request&, httplib::Response& response) {
           response.set_redirect("/custom/elsewhere", 307);
         };
       },
       Codes{1, 0}, "update check failed:redirect (HTTP 307) not followed"},
      {"500 with an update in data",
       [&] {
         // The body holds a well-formed update, so the refusal can only come from the 500 status,
         // which ends the check after code 1.
         answer(*platform::Json::write(Value(platform::Dictionary{{"data", updateData(bundleUrl(), digest)}})), 500);
       },
       Codes{1, 0}, "update check failed:HTTP status 500"},
      {"NUL in fileUrl",
       [&] { answerData(updateData(bundleUrl() + std::string("\0/../other.bin", 14), digest)); },
       Codes{1, 2, 0}, "fileUrl refused:it holds a control character"},
      {"download that trickles",
       [&] {
         // Captures a copy of `encrypted`, because the lambda outlives this arrange call and runs
         // on the server's thread.
         customRoute_ = [encrypted](const httplib::Request&, httplib::Response& response) {
           testsupport::trickleAnswer(response, encrypted, std::chrono::milliseconds(20));
         };
         answerData(updateData(server_.url() + "/custom/trickle", digest));
       },
       Codes{1, 2, 3, 5}, nullptr},
      {"six download redirects",
       [&] {
         serveHops();
         // Hop 5 gives six redirects, one more than the client accepts, so the download fails with
         // code 5. Hop 4 below gives five and applies.
         answerData(updateData(server_.url() + "/custom/hop/5", digest));
       },
       Codes{1, 2, 3, 5}, nullptr},
      {"upper-case digest", [&] { answerData(updateData(bundleUrl(), upperCase(digest))); }, Codes{1, 2, 3, 4, 9},
       nullptr},
      {"five download redirects",
       [&] {
         serveHops();
         answerData(updateData(server_.url() + "/custom/hop/4", digest));
       },
       Codes{1, 2, 3, 4, 9}, nullptr},
  };
  serveBundle(encrypted);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resets both hooks, so a route from the previous case cannot answer this one.
    hostileAnswer_ = nullptr;
    customRoute_ = nullptr;
    c.arrange();
    testsupport::LogCapture log;
    ASSERT_TRUE(testsupport::PeakMemory::reset());
    // The peak is measured from this resident baseline. The limit, 100LL << 20 = 104857600 bytes,
    // means neither the 1 GiB answer nor the download may be held whole in memory.
    const long long before = testsupport::PeakMemory::residentBytes();
    EXPECT_EQ(runCheck(), c.codes);
    EXPECT_LT(testsupport::PeakMemory::peakBytes() - before, 100LL << 20);
    if (c.logged) {
      EXPECT_EQ(log.count(c.logged), 1);
    }
    EXPECT_FALSE(temporaryFilesLeft());
  }
  // customRequests_ is read under mutex_, the lock the fixture pairs with it. Zero requests to
  // "/custom/elsewhere" shows that the 307 on the check was not followed.
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(std::count(customRequests_.begin(), customRequests_.end(), "/custom/elsewhere"), 0);
}

}  // namespace
