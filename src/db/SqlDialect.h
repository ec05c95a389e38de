// The module's SQL is written for the embedded engine. A statement for the database server
// is the same text with the server's spelling: bracketed and double-quoted names become
// lower-case quoted names (the server's schema is created unquoted, so its names are lower
// case), `?` placeholders become `$1`, `$2`, ..., and `CAST(x AS INTEGER)` reads the leading
// whole number of `x` as the embedded engine does (through the schema's `zv_integer`, 0 when
// there is none) where the server would refuse a text such as ''. String literals and
// comments are left as they are. Pure text work: no connection is needed.
#pragma once

#include <string>

namespace zv {

struct TServerStatement {
  std::string Text;
  int ParameterCount = 0;  // the highest $n used
};

// Rewrites `sql` for the server. Raises EDatabaseError for a second statement, an unclosed
// literal, name or comment, and for the embedded engine's own forms the server lacks
// (ifnull, strftime, INSERT OR ..., pragma, raise(...)), naming what it found.
TServerStatement ToServerSql(const std::string& sql);

}  // namespace zv
