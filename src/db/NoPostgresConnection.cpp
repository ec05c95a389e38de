// A module built without the database server's client library: a cell configured for the
// server cannot be opened, and the message says why.
#include "db/Connection.h"
#include "db/Database.h"

namespace zv {

std::unique_ptr<IConnection> OpenPostgresConnection(const TDatabaseParams& params) {
  throw EDatabaseError("Cannot open database \"" + params.Server.Address() +
                       "\": this build of the module has no PostgreSQL support "
                       "(built with ZORVANE_POSTGRES=OFF)");
}

TServerParams ParseServerAddress(const std::string& text, const TServerParams& defaults) {
  throw EDatabaseError(
      "Cannot read the server address: this build of the module has no PostgreSQL support "
      "(built with ZORVANE_POSTGRES=OFF)");
}

}  // namespace zv
