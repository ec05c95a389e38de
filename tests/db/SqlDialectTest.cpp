// Statements of the module rewritten for the database server: names, placeholders, the
// integer cast, literals and comments kept, and the forms the server cannot take refused.
#include "db/Database.h"
#include "db/SqlDialect.h"

#include <gtest/gtest.h>

#include <string>

namespace zv {
namespace {

// Each case shows one rule: bracketed and double-quoted names become lower-case quoted names, each
// ? becomes $1, $2 and so on in order, a trailing semicolon is dropped, and CAST(x AS INTEGER)
// becomes zv_integer(CAST(x AS TEXT)) at every nesting level, whatever its case or spacing, while
// other casts stay as they are.
TEST(SqlDialect, RewritesNamesPlaceholdersAndTheIntegerCast) {
  struct TCase {
    const char* Sql;
    const char* Server;
    int Parameters;
  };
  const TCase cases[] = {
      {"select [Value] from Config where Cell_Number = ? and Item = ?",
       "select \"value\" from Config where Cell_Number = $1 and Item = $2", 2},
      {"insert into JobList (Pallet_Number, [Order]) values(?, ?);",
       "insert into JobList (Pallet_Number, \"order\") values($1, $2)", 2},
      {"update \"Actions\" set \"Attended\" = ? where \"Number\" = ?",
       "update \"actions\" set \"attended\" = $1 where \"number\" = $2", 2},
      {"select * from JobList order by CAST([Order] AS INTEGER), Job_Number",
       "select * from JobList order by zv_integer(CAST(\"order\" AS TEXT)), Job_Number", 0},
      {"select cast ( substr(?, 1, 2)  as  integer ) from T",
       "select zv_integer(CAST( substr($1, 1, 2) AS TEXT)) from T", 1},
      {"select CAST(? AS TEXT), CAST(x AS REAL) from T",
       "select CAST($1 AS TEXT), CAST(x AS REAL) from T", 1},
      {"select CAST(CAST(a AS INTEGER) + 1 AS INTEGER) from T",
       "select zv_integer(CAST(zv_integer(CAST(a AS TEXT)) + 1 AS TEXT)) from T", 0},
  };
  for (const TCase& c : cases) {
    const TServerStatement s = ToServerSql(c.Sql);
    EXPECT_EQ(s.Text, c.Server) << c.Sql;
    EXPECT_EQ(s.ParameterCount, c.Parameters) << c.Sql;
  }
}

TEST(SqlDialect, LiteralsAndCommentsStayAsWritten) {
  // Every ?, bracket, semicolon and keyword here lies inside a quoted literal (with its doubled
  // quote), a line comment or a block comment, except the one after "a =", so only that one is
  // numbered and the count is 1.
  const TServerStatement s = ToServerSql(
      "select 'it''s [x] ? ; pragma' -- a ? [y] ; \n from T where a = ? /* ifnull(?) */");
  EXPECT_EQ(s.Text,
            "select 'it''s [x] ? ; pragma' -- a ? [y] ; \n from T where a = $1 /* ifnull(?) */");
  EXPECT_EQ(s.ParameterCount, 1);
}

TEST(SqlDialect, RefusesWhatTheServerCannotRun) {
  const char* refused[] = {
      "delete from T; delete from U",
      "select ifnull(a, 0) from T",
      "select strftime('%s', 'now')",
      "insert or replace into T values(1)",
      "INSERT  OR IGNORE into T values(1)",
      "pragma table_info(T)",
      "select raise (ABORT, 'no')",
      "select 'open",
      "select [open",
      "select 1 /* open",
  };
  for (const char* sql : refused) EXPECT_THROW(ToServerSql(sql), EDatabaseError) << sql;
  // Words that only look alike pass.
  EXPECT_NO_THROW(ToServerSql("select raised, insert_or, pragmas from T"));
}

}  // namespace
}  // namespace zv
