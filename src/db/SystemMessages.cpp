// Registration, posting and polling of system messages.
#include "db/SystemMessages.h"

namespace zv {

namespace {

bool Before(const TTimeStamp& a, const TTimeStamp& b) {
  return a.Date < b.Date || (a.Date == b.Date && a.Time < b.Time);
}

// The stamp of a new message: the clock's, or one millisecond after the newest message of
// the cell when the clock has not moved past it. Readers keep only the stamp of the last
// row they read, so a row that arrived later with an equal or older stamp would never be
// read; taking the stamp under the write lock keeps commit order and stamp order the same
// for every poster of every computer.
TTimeStamp NextStamp(TDatabase& db) {
  TTimeStamp ts = DateTimeToTimeStamp(Now());
  TQuery q(db,
           "select Date_Int, Time_Int from SystemMessages order by Date_Int desc, Time_Int desc "
           "limit 1");
  if (q.Open()) {
    const TTimeStamp last{static_cast<int32_t>(q.Field(0).AsInteger()),
                          static_cast<int32_t>(q.Field(1).AsInteger())};
    if (!Before(last, ts)) ts = DateTimeToTimeStamp(AddMilliseconds(TimeStampToDateTime(last), 1));
  }
  return ts;
}

}  // namespace

int32_t RegisterModule(TDatabase& db, const std::string& computer, int cell, int unit) {
  const std::vector<TValue> key{computer, int64_t{cell}, int64_t{unit}};
  const char* const select =
      "select [Key] from SystemModules where Computer = ? and Cell = ? and Unit = ?";
  {
    TQuery q(db, select, key);
    if (q.Open()) return static_cast<int32_t>(q.Field(0).AsInteger());
  }
  db.Execute("insert into SystemModules (Computer, Cell, Unit) values(?, ?, ?)", key);
  TQuery q(db, select, key);
  return q.Open() ? static_cast<int32_t>(q.Field(0).AsInteger()) : 0;
}

void UnregisterModule(TDatabase& db, const std::string& computer, int cell, int unit) {
  db.Execute("delete from SystemModules where Computer = ? and Cell = ? and Unit = ?",
             {computer, int64_t{cell}, int64_t{unit}});
}

void PostSystemMessage(TDatabase& db, const TMessageParty& from, const TSystemMessage& message) {
  const bool ownTransaction = !db.InTransaction();
  if (ownTransaction) db.StartTransaction();
  try {
    const TTimeStamp ts = NextStamp(db);
    db.Execute("insert into SystemMessages values(?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
               {int64_t{ts.Date}, int64_t{ts.Time}, int64_t{from.Key}, from.Computer,
                int64_t{from.Cell}, int64_t{from.Unit}, int64_t{message.Group},
                int64_t{message.Pallet}, int64_t{message.Job}, int64_t{message.Message}});
    if (ownTransaction) db.Commit();
  } catch (...) {
    if (ownTransaction && db.InTransaction()) db.Rollback();
    throw;
  }
}

TSystemMessage GetSystemMessage(TDatabase& db, const TMessageParty& reader, TTimeStamp& cursor) {
  TSystemMessage record;
  // As the cell has always read it: a row of the cursor's date with a later time matches
  // even when it carries the reader's own key; the own-row rules below sort that out.
  TQuery q(db,
           "select * from SystemMessages where (From_Key <> ?) and (Date_Int > ?) or "
           "(Date_Int = ? and Time_Int > ?) order by Date_Int, Time_Int",
           {int64_t{reader.Key}, int64_t{cursor.Date}, int64_t{cursor.Date}, int64_t{cursor.Time}});
  for (bool row = q.Open(); row; row = q.Next()) {
    record.Cell = static_cast<int32_t>(q.FieldByName("From_Cell").AsInteger());
    record.Group = static_cast<int32_t>(q.FieldByName("Group").AsInteger());
    record.Pallet = static_cast<int32_t>(q.FieldByName("Pallet").AsInteger());
    record.Job = static_cast<int32_t>(q.FieldByName("Job").AsInteger());
    record.Message = static_cast<int32_t>(q.FieldByName("Message").AsInteger());
    cursor.Date = static_cast<int32_t>(q.FieldByName("Date_Int").AsInteger());
    cursor.Time = static_cast<int32_t>(q.FieldByName("Time_Int").AsInteger());

    const std::string fromComputer = q.FieldByName("From_Computer").AsString();
    const auto fromUnit = static_cast<int32_t>(q.FieldByName("From_Unit").AsInteger());
    const bool otherComputer = fromComputer != reader.Computer;
    // Messages below 20 are for the programs of the posting computer only.
    if (record.Message < 20 && otherComputer) {
      record.Message = kMsgNone;
      continue;
    }
    if (record.Message == kMsgCellModeChanged && record.Cell != reader.Cell && reader.Cell > 0) {
      record.Message = kMsgNone;
      continue;
    }
    if (otherComputer || record.Cell != reader.Cell || fromUnit != reader.Unit) return record;
    // From this very unit.
    if (record.Message == kMsgOwnSkipped || reader.Unit == 3000) {
      record.Message = kMsgNone;
      continue;
    }
    return record;
  }
  record.Message = kMsgNone;
  return record;
}

}  // namespace zv
