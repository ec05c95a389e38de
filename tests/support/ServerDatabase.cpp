/*
 * Creates, when the tests run on PostgreSQL, an empty database with a fresh name on the server
 * that the cell settings name, and drops it again when the object goes. The constructor and the
 * destructor each open their own connection through admin_, the server's maintenance database.
 * Address turns admin_'s server and the new name into a key=value connection string, and
 * InitCommand puts that string after "--postgres". name_ is set only once the create statement has
 * succeeded, so OnServer is false on the embedded engine.
 */
#include "support/ServerDatabase.h"

#include "db/CommonServices.h"
#include "support/CellFixture.h"

#include <unistd.h>

#include <random>
#include <sstream>
#include <stdexcept>

namespace zv::test {

namespace {

// A value of "key=value" text, quoted as the client library reads it.
std::string Quoted(const std::string& value) {
  // Each quote or backslash gets a backslash in front: O'Neil becomes 'O\'Neil', and an empty
  // value becomes ''.
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

}  // namespace

TServerDatabase::TServerDatabase() {
  if (TestEngine() != TDatabaseEngine::PostgreSQL) return;
  admin_ = CellDatabaseSettings("");
  if (admin_.Engine != TDatabaseEngine::PostgreSQL)
    throw std::runtime_error("ZORVANE_DB_ENGINE=PostgreSQL, yet the settings name no server");
  std::random_device random;
  std::ostringstream name;
  // The process id and two random values in hex, e.g. "zvinit_4321_" followed by hex digits, give
  // only letters, digits and underscores, so the name goes unquoted into the create and drop
  // statements.
  name << "zvinit_" << getpid() << "_" << std::hex << random() << random();
  TDatabase admin("Admin", admin_);
  admin.Open();
  admin.Connection().Exec("create database " + name.str() + " template template0");
  // Set only after the create succeeded: if it throws, the destructor sees OnServer false and
  // tries no drop.
  name_ = name.str();
}

TServerDatabase::~TServerDatabase() {
  if (!OnServer()) return;
  try {
    TDatabase admin("Admin", admin_);
    admin.Open();
    // "with (force)" ends the sessions still connected, so a connection a test left open does not
    // make the drop fail.
    admin.Connection().Exec("drop database if exists " + name_ + " with (force)");
  } catch (const std::exception&) {
    // A server that is gone takes its databases with it.
  }
}

std::string TServerDatabase::Address() const {
  const TServerParams& server = admin_.Server;
  return "host=" + Quoted(server.Host) + " port=" + std::to_string(server.Port) +
         " dbname=" + Quoted(name_) + " user=" + Quoted(server.User);
}

std::vector<std::string> TServerDatabase::InitCommand(
    const std::string& program, const std::string& folder,
    const std::vector<std::string>& options) const {
  std::vector<std::string> command{program, "init", folder};
  command.insert(command.end(), options.begin(), options.end());
  if (OnServer()) command.insert(command.end(), {"--postgres", Address()});
  return command;
}

}  // namespace zv::test
