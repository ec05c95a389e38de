// The ini texts the module reads, answered alike by the platform's reader on every platform.
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace zv {
namespace {

// Each test gets its own ini file in the test temp folder, named after the test, so tests never
// read one another's text. The file is removed after every test, whether or not it was written.
class IniText : public testing::Test {
protected:
  void SetUp() override {
    path_ = testing::TempDir() + "zv_ini_text_" +
            testing::UnitTest::GetInstance()->current_test_info()->name() + ".ini";
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // Written as bytes: the line ends are the test's own.
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string path_;
};

// One file mixes CRLF lines with a bare LF line. Spaces around names and values are trimmed, and a
// matching pair of quotes is stripped. Lines starting with ';' or '#' are not keys, the first '='
// splits a line, and a repeated key gives its first value.
TEST_F(IniText, ValuesAsTheWindowsReaderGivesThem) {
  Write(
      "; a comment line\r\n"
      "# another comment\r\n"
      "[Override]\r\n"
      "Data Path = C:\\Cell Data\\   \r\n"
      "Demo=1\r\n"
      "Inline=1 ; not a comment\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Half=\"x\r\n"
      "Inner=a \"b\" c\r\n"
      "Empty=\r\n"
      "Blank=   \r\n"
      "Twice=first\r\n"
      "Twice=second\r\n"
      "  Indented = yes\r\n"
      ";Hidden=1\r\n"
      "#Hashed=1\r\n"
      "Equals=a=b\r\n"
      "\r\n"
      "[Security]\r\n"
      "Machine Password=p;w#d\r\n");
  struct TCase {
    std::string Section, Key, Expected;
  };
  const std::vector<TCase> cases = {
      {"Override", "Data Path", "C:\\Cell Data\\"},
      {"OVERRIDE", "data path", "C:\\Cell Data\\"},  // names without regard to case
      {"Override", "Demo", "1"},
      {"Override", "Inline", "1 ; not a comment"},
      {"Override", "Quoted", "  spaced  "},
      {"Override", "Single", "x"},
      {"Override", "Half", "\"x"},
      {"Override", "Inner", "a \"b\" c"},
      {"Override", "Empty", ""},  // there, with nothing: not the default
      {"Override", "Blank", ""},
      {"Override", "Twice", "first"},
      {"Override", "Indented", "yes"},
      {"Override", "Hidden", "<def>"},
      {"Override", "Hashed", "<def>"},
      {"Override", "Equals", "a=b"},
      {"Override", "Missing", "<def>"},
      {"Override", "Machine Password", "<def>"},  // another section's key
      {"Security", "Machine Password", "p;w#d"},
      {"Missing", "Demo", "<def>"},
  };
  // A section or key that is missing, or found only in another section, gives the default passed
  // in.
  const TIniFile ini(path_);
  for (const TCase& c : cases)
    EXPECT_EQ(ini.ReadString(c.Section, c.Key, "<def>"), c.Expected) << c.Section << "/" << c.Key;
  // The default comes back exactly as given, its spaces included.
  EXPECT_EQ(ini.ReadString("Override", "Missing", " padded "), " padded ");
  EXPECT_TRUE(ini.ReadBool("Override", "Demo", false));
  // A value with more after it is no boolean on either platform.
  EXPECT_FALSE(ini.ReadBool("Override", "Inline", false));
}

// Write is never called here, so the file does not exist when it is read.
TEST_F(IniText, AMissingFileReadsEveryDefault) {
  const TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("Override", "Data Path", "<def>"), "<def>");
  EXPECT_TRUE(ini.ReadBool("Override", "Demo", true));
}

TEST_F(IniText, ALongValueIsReadWhole) {
  const std::string value(5000, 'v');
  // One value of 5000 characters, with an LF line end only, must come back without being cut
  // short.
  Write("[Demo]\nApplication=" + value + "\n");
  EXPECT_EQ(TIniFile(path_).ReadString("Demo", "Application", ""), value);
}

}  // namespace
}  // namespace zv
