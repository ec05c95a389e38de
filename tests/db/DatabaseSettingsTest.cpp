// Where the cell database is: "ORV.ini" [Database] first, then the environment, then the
// defaults; settings that cannot be used are refused, naming them.
#include "db/CommonServices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace zv {
namespace {

using ::testing::HasSubstr;

// These are the variables the settings read, plus MARROWBY_BASE. SetUp saves and clears each one,
// and TearDown clears them and restores the saved values, so the developer's own environment
// cannot reach a case.
const char* const kVariables[] = {
    "ZORVANE_DB_ENGINE",   "ZORVANE_PG_HOST",     "ZORVANE_PG_PORT",
    "ZORVANE_PG_DATABASE", "ZORVANE_PG_USER",     "ZORVANE_PG_SSLMODE",
    "ZORVANE_PG_PASSWORD", "ZORVANE_CELL_DB_KEY", "MARROWBY_BASE"};

// A base folder of its own with an "ORV.ini", and an environment holding only what a case
// sets; the process's own settings come back afterwards.
class DatabaseSettings : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    // The folder name combines the run's random seed with the fixture's address, so fixtures alive
    // at the same time get separate folders.
    base_ = std::filesystem::temp_directory_path() /
            ("zv-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    // WriteIni writes into the ORV subfolder, and MARROWBY_BASE points at its parent.
    std::filesystem::create_directories(base_ / "ORV");
    setenv("MARROWBY_BASE", base_.c_str(), 1);
  }
  void TearDown() override {
    std::filesystem::remove_all(base_);
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
  }
  // The file is rewritten on every call. An empty text leaves an empty ORV.ini, which names no
  // engine.
  void WriteIni(const std::string& text) { std::ofstream(base_ / "ORV" / "ORV.ini") << text; }

  std::filesystem::path base_;
  std::map<std::string, std::string> saved_;
};

// No ORV.ini is written, so no server is named. The result is SQLCipher on the given file, with
// the cell key, and CreateIfMissing taken from the true argument.
TEST_F(DatabaseSettings, TheFileWithTheCellKeyUnlessAServerIsNamed) {
  const TDatabaseParams params = CellDatabaseSettings("/cell/Data/ORV.db", true);
  EXPECT_EQ(params.Engine, TDatabaseEngine::SQLCipher);
  EXPECT_EQ(params.FileName, "/cell/Data/ORV.db");
  EXPECT_EQ(params.Password, CellDatabaseKey());
  EXPECT_TRUE(params.CreateIfMissing);
}

TEST_F(DatabaseSettings, IniBeforeEnvironmentBeforeDefaults) {
  struct TCase {
    const char* what;
    std::string ini;
    std::map<std::string, std::string> environment;
    TServerParams expected;
    std::string password;
  };
  // In "environment" the engine name "postgresql" is lower case and still accepted. In "ini wins",
  // Host, Port, Name and User come from ORV.ini over the environment, and the password comes from
  // [Security]. Naming a root certificate yields TlsMode "verify-full" even though no mode is
  // written.
  const TCase cases[] = {
      {"defaults",
       "[Database]\nEngine=PostgreSQL\n",
       {},
       {"localhost", 5432, "orv", "zorvane", "prefer", ""},
       ""},
      {"environment",
       "",
       {{"ZORVANE_DB_ENGINE", "postgresql"},
        {"ZORVANE_PG_HOST", "db.cell"},
        {"ZORVANE_PG_PORT", "6543"},
        {"ZORVANE_PG_DATABASE", "cell7"},
        {"ZORVANE_PG_USER", "wire"},
        {"ZORVANE_PG_SSLMODE", "require"},
        {"ZORVANE_PG_PASSWORD", "from-env"}},
       {"db.cell", 6543, "cell7", "wire", "require", ""},
       "from-env"},
      {"ini wins",
       "[Database]\nEngine = PostgreSQL\nHost = server\nPort = 5433\nName = orv2\nUser = unit\n"
       "TLS Root Certificate = /etc/cell/root.crt\n[Security]\nDatabase Password = from-ini\n",
       {{"ZORVANE_PG_HOST", "db.cell"},
        {"ZORVANE_PG_PORT", "6543"},
        {"ZORVANE_PG_USER", "wire"},
        {"ZORVANE_PG_PASSWORD", "from-env"}},
       {"server", 5433, "orv2", "unit", "verify-full", "/etc/cell/root.crt"},
       "from-ini"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIni(c.ini);
    // Each case starts from an empty environment apart from the base folder. Otherwise the
    // previous case's variables would carry over.
    for (const char* name : kVariables)
      if (std::string(name) != "MARROWBY_BASE") unsetenv(name);
    for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
    const TDatabaseParams params = CellDatabaseSettings("/cell/Data/ORV.db");
    EXPECT_EQ(params.Engine, TDatabaseEngine::PostgreSQL);
    EXPECT_EQ(params.Server.Host, c.expected.Host);
    EXPECT_EQ(params.Server.Port, c.expected.Port);
    EXPECT_EQ(params.Server.Name, c.expected.Name);
    EXPECT_EQ(params.Server.User, c.expected.User);
    EXPECT_EQ(params.Server.TlsMode, c.expected.TlsMode);
    EXPECT_EQ(params.Server.TlsRootCertificate, c.expected.TlsRootCertificate);
    EXPECT_EQ(params.Password, c.password);
    // Describe must never contain the password. Because find on an empty string always matches at
    // position 0, the empty-password cases search for a different one-character text instead.
    EXPECT_EQ(params.Describe().find(c.password.empty() ? "\x01" : c.password), std::string::npos);
  }
}

// Each refusal names the setting and quotes its value. 70000 is above the port range, "54 32"
// contains a space, and 0 is refused.
TEST_F(DatabaseSettings, UnusableSettingsAreRefusedByName) {
  const std::pair<std::string, std::string> cases[] = {
      {"[Database]\nEngine=Oracle\n", "Engine \"Oracle\" is not known"},
      {"[Database]\nEngine=PostgreSQL\nPort=70000\n", "Port \"70000\" is not a port number"},
      {"[Database]\nEngine=PostgreSQL\nPort=54 32\n", "Port \"54 32\" is not a port number"},
      {"[Database]\nEngine=PostgreSQL\nPort=0\n", "Port \"0\" is not a port number"},
  };
  for (const auto& [ini, message] : cases) {
    SCOPED_TRACE(ini);
    WriteIni(ini);
    try {
      CellDatabaseSettings("/cell/Data/ORV.db");
      // FAIL returns from the test body, so a wrongly accepted setting skips the remaining cases.
      FAIL() << "accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
}

}  // namespace
}  // namespace zv
