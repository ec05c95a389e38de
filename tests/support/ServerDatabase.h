// A database of its own on the database server for a test that makes its cell with
// `zorvane-cell init`, as TTempCell gives one to a test that makes its cell itself. On the
// embedded engine there is nothing to make: init writes the cell's file into its folder.
#pragma once

#include "db/Database.h"

#include <string>
#include <vector>

namespace zv::test {

class TServerDatabase {
public:
  // On PostgreSQL (TestEngine()): creates an empty database on the server that ZORVANE_PG_*
  // names. Make it before the test points MARROWBY_BASE at a cell, whose settings would win.
  TServerDatabase();
  // Drops the database, closing the connections still open to it.
  ~TServerDatabase();
  TServerDatabase(const TServerDatabase&) = delete;
  TServerDatabase& operator=(const TServerDatabase&) = delete;

  bool OnServer() const { return !name_.empty(); }
  // The database as `init --postgres` takes it: "host=... port=... dbname=... user=...".
  std::string Address() const;
  // The command that makes a cell in `folder`: program, "init", the folder, `options`, and on
  // PostgreSQL "--postgres" with this database.
  std::vector<std::string> InitCommand(const std::string& program, const std::string& folder,
                                       const std::vector<std::string>& options = {}) const;

private:
  TDatabaseParams admin_;  // the server's maintenance database
  std::string name_;       // empty on the embedded engine
};

}  // namespace zv::test
