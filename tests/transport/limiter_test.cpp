// The per-direction speed limiter, driven by a fake clock so that no test sleeps.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/CvSocket.h"
#include "transport/CvSpeedLimiter.h"

namespace {

// Clock whose Sleep only advances time and counts the sleeps.
class TFakeClock : public TCvClock {
public:
  TCvMillis Now() const override { return FNow; }
  void Sleep(TCvMillis d) override {
    FNow += d;
    ++Sleeps;
  }
  void Advance(int ms) { FNow += TCvMillis(ms); }
  int Sleeps = 0;

private:
  TCvMillis FNow{5000};
};

// One step of a limiter transcript: advance the clock, ask for bytes, report what moved.
struct TStep {
  int AdvanceMs;       // clock advance before the request
  size_t Request;      // bytes asked for
  size_t Expected;     // bytes the limiter allows
  size_t Moved;        // bytes reported as moved afterwards
  int ExpectedSleeps;  // 100 ms sleeps the request took
};

struct TScript {
  std::string Name;
  int Limit;
  std::vector<TStep> Steps;
};

class LimiterScript : public ::testing::TestWithParam<TScript> {};

TEST_P(LimiterScript, FollowsTranscript) {
  TFakeClock clock;
  TCvSpeedLimiter limiter(clock);
  limiter.SetLimit(GetParam().Limit);
  int i = 0;
  for (const TStep& s : GetParam().Steps) {
    SCOPED_TRACE("step " + std::to_string(i++));
    clock.Advance(s.AdvanceMs);
    clock.Sleeps = 0;
    EXPECT_EQ(limiter.Acquire(s.Request), s.Expected);
    EXPECT_EQ(clock.Sleeps, s.ExpectedSleeps);
    limiter.Moved(s.Moved);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LimiterScript,
    ::testing::Values(
        TScript{"Unlimited", 0, {{0, 1000000, 1000000, 1000000, 0}, {0, 5, 5, 5, 0}}},
        // A request above the limit gets the limit; the rest waits for the next window in 100 ms steps.
        TScript{"PartialThenWaitForWindow", 1000, {{0, 1500, 1000, 1000, 0}, {0, 500, 500, 500, 10}}},
        // Moves within one window add up; the window rolls over exactly at 1000 ms.
        TScript{"WindowRollover", 1000, {{0, 300, 300, 300, 0}, {400, 1000, 700, 700, 0}, {600, 2000, 1000, 1000, 0}}},
        // Only what really moved counts against the window.
        TScript{"CountsOnlyMovedBytes", 1000, {{0, 1000, 1000, 200, 0}, {0, 1000, 800, 800, 0}}},
        // Part of a window already passed: only the rest of it is waited for.
        TScript{"WaitsOnlyRestOfWindow", 100, {{0, 100, 100, 100, 0}, {750, 50, 50, 50, 3}}}),
    [](const auto& testCase) { return testCase.param.Name; });

TEST(Limiter, LimitChangeTakesEffectAtOnce) {
  TFakeClock clock;
  TCvSpeedLimiter limiter(clock);
  limiter.SetLimit(1000);
  limiter.Moved(limiter.Acquire(600));
  limiter.SetLimit(500);  // already above the new limit in this window
  clock.Sleeps = 0;
  EXPECT_EQ(limiter.Acquire(800), 500u);
  EXPECT_EQ(clock.Sleeps, 10);
  limiter.SetLimit(0);
  EXPECT_EQ(limiter.Acquire(123456), 123456u);
}

// Both directions of a real loopback socket, with the fake clock: the outgoing limit cuts sends,
// the incoming side without a limit takes everything at once.
TEST(Limiter, SocketDirectionsAreIndependent) {
  TFakeClock clock;
  TCvSocket listener(clock);
  listener.Listen("127.0.0.1");
  TCvSocket client(clock);
  client.Connect("127.0.0.1", listener.LocalPort(), 5000);
  auto server = listener.Accept(5000);
  ASSERT_TRUE(server);

  client.SetOutgoingSpeedLimit(1000);
  const std::string block(5000, 'x');
  clock.Sleeps = 0;
  EXPECT_EQ(client.Send(block.data(), block.size()), 1000u);
  EXPECT_EQ(clock.Sleeps, 0);
  EXPECT_EQ(client.Send(block.data(), block.size()), 1000u);
  EXPECT_EQ(clock.Sleeps, 10);  // waited out the first window
  EXPECT_EQ(client.TotalBytesSent(), 2000u);

  // Incoming on the client is unlimited: the server's 3000 bytes arrive without any sleep.
  server->SendAll(block.data(), 3000, 5000);
  std::string got;
  char buf[8192];
  clock.Sleeps = 0;
  while (got.size() < 3000) {
    ASSERT_TRUE(client.WaitReadable(5000));
    const auto n = client.Receive(buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(clock.Sleeps, 0);

  // Incoming limit on the server: its reads are cut to the limit per window.
  server->SetIncomingSpeedLimit(700);
  ASSERT_TRUE(server->WaitReadable(5000));
  EXPECT_EQ(server->Receive(buf, sizeof buf), 700);
  ASSERT_TRUE(server->WaitReadable(5000));
  clock.Sleeps = 0;
  EXPECT_EQ(server->Receive(buf, sizeof buf), 700);
  EXPECT_EQ(clock.Sleeps, 10);
}

}  // namespace
