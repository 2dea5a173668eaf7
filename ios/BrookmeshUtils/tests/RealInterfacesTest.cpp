// Samples real interfaces named as on the phone, in network namespaces of the
// test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "FlowStatisticModel.h"
#include "Rows.h"
#include "UtilsFixture.h"
#include "testsupport/NetworkNamespace.h"

namespace {

// Sends `bytes` of UDP payload to `address` from the calling thread.
void sendUdp(const char* address, size_t bytes) {
  // Sends in 1000-byte datagrams and rounds up: 200 * 1000 bytes take exactly 200 sends, and 1500
  // would take 2, so at least `bytes` go out.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  inet_pton(AF_INET, address, &to.sin_addr);
  std::string chunk(1000, 'x');
  for (size_t sent = 0; sent < bytes; sent += chunk.size()) {
    sendto(fd, chunk.data(), chunk.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  close(fd);
}

}  // namespace

class RealInterfacesTest : public UtilsTest {
 protected:
  void SetUp() override {
    UtilsTest::SetUp();
    platform::InterfaceList::setSource(nullptr);
  }
  void TearDown() override {
    phone_.reset();
    peer_.reset();
    UtilsTest::TearDown();
  }
  std::unique_ptr<testsupport::NetworkNamespace> phone_, peer_;
};

TEST_F(RealInterfacesTest, RowsGrowByTheBytesMovedOverEnAndPdpIp) {
  std::string why;
  phone_ = testsupport::NetworkNamespace::create("bm-phone", why);
  // The peer is only made once the phone exists, so `why` holds the reason of the first creation
  // that failed.
  if (phone_) peer_ = testsupport::NetworkNamespace::create("bm-peer", why);
  if (!phone_ || !peer_) GTEST_SKIP() << why;
  const std::string p = phone_->name(), q = peer_->name();
  auto vethPair = [&](const std::string& phoneEnd, const std::string& peerEnd) {
    return testsupport::NetworkNamespace::run("ip link add " + phoneEnd + " netns " + p + " type veth peer name " +
                                              peerEnd + " netns " + q);
  };
  // The `&&` stops at the first failure, so no pdp_ip0 pair is tried after en0 could not be
  // linked.
  bool linked = vethPair("en0", "wpeer") && vethPair("pdp_ip0", "cpeer");
  if (!linked) GTEST_SKIP() << "veth pairs between network namespaces cannot be made here";
  // Each /30 holds two usable addresses, .1 with .2 and .5 with .6, so traffic to .2 leaves by en0
  // and traffic to .6 by pdp_ip0.
  ASSERT_TRUE(phone_->ip("addr add 192.0.2.1/30 dev en0") && peer_->ip("addr add 192.0.2.2/30 dev wpeer"));
  ASSERT_TRUE(phone_->ip("addr add 192.0.2.5/30 dev pdp_ip0") && peer_->ip("addr add 192.0.2.6/30 dev cpeer"));
  for (const char* dev : {"en0", "pdp_ip0"}) ASSERT_TRUE(phone_->ip(std::string("link set ") + dev + " up"));
  for (const char* dev : {"wpeer", "cpeer"}) ASSERT_TRUE(peer_->ip(std::string("link set ") + dev + " up"));

  const size_t moved = 200 * 1000;
  std::vector<Row> rows;
  std::string error;
  // getifaddrs and the sockets see the namespace of the thread that uses them.
  std::thread phone([&] {
    // Only this thread joins the phone's namespace; the test thread stays outside it, and `error`
    // carries the failure out.
    if (!phone_->enter()) {
      error = "setns failed";
      return;
    }
    auto sampler = std::make_shared<FlowStatisticModel>();
    // Two samples around the traffic give two rows, and rows[1] holds what moved between them.
    sampler->checkFlow();
    sendUdp("192.0.2.2", moved);
    sendUdp("192.0.2.6", moved);
    // Gives the datagrams time to pass before the second sample counts them.
    usleep(200 * 1000);
    sampler->checkFlow();
  });
  phone.join();
  ASSERT_EQ(error, "");

  rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 2u);
  // At least the payload, since interface counters also include the packet headers.
  EXPECT_GE(rows[1].wO, moved);
  EXPECT_GE(rows[1].mO, moved);
  EXPECT_GT(rows[1].wI, 0) << "the peer's answers come back over en0";
}
