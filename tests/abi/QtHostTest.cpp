// The module in a Qt cell controller: a child process (tests/abi/host/QtHost.cpp) shows the
// units' map items in its containers and unloads the module in three ways. A crash shows as
// the child's signal, a hang as the time limit's exit code.
#include "platform/Process.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace zv {
namespace {

class QtHost : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override { setenv("MARROWBY_BASE", cell.Folder().c_str(), 1); }
  void TearDown() override { unsetenv("MARROWBY_BASE"); }
  test::TTempCell cell;
};

TEST_P(QtHost, ShowsTheMapItemsAndUnloadsCleanly) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const TCapturedRun run =
      RunCaptured({"timeout", "90", ZV_QT_HOST_PATH, ZV_MODULE_PATH, cell.Folder(), GetParam()});
  unsetenv("QT_QPA_PLATFORM");
  ASSERT_TRUE(run.Started);
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("ALL OK"), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(Unloads, QtHost, ::testing::Values("twice", "deleted", "shown"));

}  // namespace
}  // namespace zv
