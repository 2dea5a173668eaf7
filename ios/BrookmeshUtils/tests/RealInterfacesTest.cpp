// Samples real interfaces named as on the phone, in network namespaces of the
// test's own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "FlowStatisticModel.h"
#include "Rows.h"
#include "UtilsFixture.h"

namespace {

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Sends `bytes` of UDP payload to `address` from the calling thread.
void sendUdp(const char* address, size_t bytes) {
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
    std::string id = std::to_string(getpid());
    phone_ = "bm-phone-" + id;
    peer_ = "bm-peer-" + id;
  }
  void TearDown() override {
    run("ip netns del " + phone_);
    run("ip netns del " + peer_);
    UtilsTest::TearDown();
  }
  std::string phone_, peer_;
};

TEST_F(RealInterfacesTest, RowsGrowByTheBytesMovedOverEnAndPdpIp) {
  if (geteuid() != 0 || !run("ip netns add " + phone_) || !run("ip netns add " + peer_)) {
    GTEST_SKIP() << "this machine refuses network namespaces (needs root and CAP_SYS_ADMIN)";
  }
  const std::string p = "ip -n " + phone_ + " ", q = "ip -n " + peer_ + " ";
  ASSERT_TRUE(run("ip link add en0 netns " + phone_ + " type veth peer name wpeer netns " + peer_));
  ASSERT_TRUE(run("ip link add pdp_ip0 netns " + phone_ + " type veth peer name cpeer netns " + peer_));
  ASSERT_TRUE(run(p + "addr add 192.0.2.1/30 dev en0") && run(q + "addr add 192.0.2.2/30 dev wpeer"));
  ASSERT_TRUE(run(p + "addr add 192.0.2.5/30 dev pdp_ip0") && run(q + "addr add 192.0.2.6/30 dev cpeer"));
  for (const char* dev : {"lo", "en0", "pdp_ip0"}) ASSERT_TRUE(run(p + "link set " + dev + " up"));
  for (const char* dev : {"wpeer", "cpeer"}) ASSERT_TRUE(run(q + "link set " + dev + " up"));

  const size_t moved = 200 * 1000;
  std::vector<Row> rows;
  std::string error;
  // getifaddrs and the sockets see the namespace of the thread that uses them.
  std::thread phone([&] {
    int ns = open(("/var/run/netns/" + phone_).c_str(), O_RDONLY);
    if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
      error = "setns failed";
      return;
    }
    close(ns);
    auto sampler = std::make_shared<FlowStatisticModel>();
    sampler->checkFlow();
    sendUdp("192.0.2.2", moved);
    sendUdp("192.0.2.6", moved);
    usleep(200 * 1000);
    sampler->checkFlow();
  });
  phone.join();
  ASSERT_EQ(error, "");

  rows = readRows(DatabaseManager::databasePath());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_GE(rows[1].wO, moved);
  EXPECT_GE(rows[1].mO, moved);
  EXPECT_GT(rows[1].wI, 0) << "the peer's answers come back over en0";
}
