// The Windows command line of an argument vector, as text (the Windows suite also runs each
// line through a real program to see that it gets its arguments back unchanged).
#include "platform/CommandLineCases.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zv {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplitOrStrip) {
  for (const test::TCommandLineCase& c : test::CommandLineCases())
    EXPECT_EQ(WindowsCommandLine({"C:\\Tools\\echo.exe", c.Argument}),
              "\"C:\\Tools\\echo.exe\" " + c.Quoted)
        << "argument [" << c.Argument << "]";
}

TEST(WindowsCommandLine, TheProgramIsAlwaysQuotedAndTakenAsItStands) {
  EXPECT_EQ(WindowsCommandLine({"ping.exe"}), "\"ping.exe\"");
  // Backslashes in the program name are never doubled: its parser reads up to the next quote.
  EXPECT_EQ(WindowsCommandLine({"C:\\Program Files\\Viewer\\", "a"}),
            "\"C:\\Program Files\\Viewer\\\" a");
}

TEST(WindowsCommandLine, WhatCannotBeWrittenIsRefused) {
  EXPECT_THROW(WindowsCommandLine({}), std::invalid_argument);
  EXPECT_THROW(WindowsCommandLine({"C:\\a\"b.exe"}), std::invalid_argument);
  EXPECT_THROW(WindowsCommandLine({"a.exe", std::string("x\0y", 3)}), std::invalid_argument);
}

}  // namespace
}  // namespace zv
