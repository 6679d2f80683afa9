// plgsim as a program: the command lines it refuses, and its clean end on
// SIGTERM.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim_fixture.h"

namespace {

using namespace sim_e2e;

TEST_F(Sim, EndsCleanlyOnSigterm) { EXPECT_EQ(sim_->Stop(), 0); }

TEST(SimCommandLine, AMissingFilesDirectoryIsRefused) {
  const std::vector<std::string> args = {"--files", "/nonexistent/plgsim"};
  EXPECT_THROW(SimProcess(PLGSIM_PATH, args), std::runtime_error);
}

TEST(SimCommandLine, ARateLimitThatIsNoSizeIsRefused) {
  for (const char *rate :
       {"fast", "-1", "20X", "20MB", "1.5M", "20000000000000000000G"}) {
    SCOPED_TRACE(rate);
    const std::vector<std::string> args = {"--port", "0", "--rate-limit", rate};
    EXPECT_THROW(SimProcess(PLGSIM_PATH, args), std::runtime_error);
  }
}

} // namespace
