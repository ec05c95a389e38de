// CAST(x AS INTEGER) reads a text's leading whole number on both engines, as the queue's
// free-text [Order] needs ("9" before "10", 0 for no number), where the server's own cast
// would refuse the text.
#include "db/Database.h"
#include "support/CellFixture.h"

#include <gtest/gtest.h>

namespace zv {
namespace {

using test::TTempCell;

TEST(IntegerCast, ReadsTheLeadingWholeNumberOrZero) {
  TTempCell cell;
  const std::pair<const char*, int64_t> cases[] = {
      {"", 0}, {"abc", 0}, {"12abc", 12}, {"12.7", 12}, {" 7", 7}, {"+5", 5}, {"-3", -3}};
  for (const auto& [text, number] : cases) {
    TQuery q(cell.Db(), "select CAST(? AS INTEGER)", {std::string(text)});
    ASSERT_TRUE(q.Open());
    EXPECT_EQ(q.Field(0).Value(), TValue{number}) << "'" << text << "'";
  }
  TQuery null(cell.Db(), "select CAST(? AS INTEGER)", {Null()});
  ASSERT_TRUE(null.Open());
  EXPECT_TRUE(null.Field(0).IsNull());
}

TEST(IntegerCast, OrdersTextNumbersByValue) {
  TTempCell cell;
  for (const char* order : {"10", "9", "x", "2b"})
    cell.Db().Execute(
        "insert into JobList (Pallet_Number, Job_Number, Job_Status, [Order]) values(1, ?, 0, ?)",
        {int64_t{static_cast<int64_t>(std::string(order).size())}, std::string(order)});
  TQuery q(cell.Db(), "select [Order] from JobList order by CAST([Order] AS INTEGER), [Order]");
  std::vector<std::string> seen;
  for (bool row = q.Open(); row; row = q.Next()) seen.push_back(q.Field(0).AsString());
  EXPECT_EQ(seen, (std::vector<std::string>{"x", "2b", "9", "10"}));
}

}  // namespace
}  // namespace zv
