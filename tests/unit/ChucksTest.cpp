// Chuck contents and the drag-and-drop rules on a real temporary cell: the magazine rows,
// pallet reports, item validation, the operator's chuck entry, and a drag from its start to
// its end (with a manual clock for the bounded wait).
#include "db/DbAccess.h"
#include "jobs/JobInfo.h"
#include "platform/Clock.h"
#include "platform/DynLib.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"
#include "records/Records.h"
#include "support/FakeUi.h"
#include "support/ModuleFixture.h"
#include "unit/DragControl.h"
#include "unit/Inst.h"

#include "robot/ZorvaneRobot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace zv {
namespace {

// Exercises a unit's chuck bookkeeping and its drag-and-drop protocol against a temporary cell
// database, with a manual clock and a TFakeUi installed in SetUp and removed in TearDown. The
// fixture seeds cell 3 with a CellStatus row in mode 5, pallets 5, 6 and 7 of types A, B and C,
// each in its own storage place, and basket 12. It then builds two ready units, 2 and 4, each with
// two empty chuck rows. Drags start through the Drag helper, which swaps the item's class
// reference so that every free increments dragItemsFreed and cases can count frees.
constexpr int16_t kCell = 3;
const int kWindowA = 0;  // stands in for unit A's window

// This is a global because CountDragItem is a plain function reached through a class reference.
// SetUp zeroes it, so each test counts only its own frees.
int dragItemsFreed = 0;
// Counts the free, then passes the item to the real class's Destroy, so the item is still
// released.
void ZV_CALL CountDragItem(void* self) {
  ++dragItemsFreed;
  kDragItemClass.Destroy(self);
}
// Has the same class name and size as a drag item, with only the destroy hook replaced. Swapping
// it onto a live item therefore changes nothing but the count.
const TClassRef kCountedDragItem{"TDragItem", sizeof(TDragItem), CountDragItem};

class Chucks : public test::TModuleFixture {
protected:
  void SetUp() override {
    // The base fixture runs first so that cell.Db() exists for the rows below. The clock and UI
    // are installed before any unit is built.
    TModuleFixture::SetUp();
    SetClock(&clock);
    SetUiServices(&ui);
    dragItemsFreed = 0;
    TDatabase& db = cell.Db();
    // Cell mode 5 is the mode that drops are tested under. AcceptDropFollowsTheDropRules switches
    // it to 2 to see a refusal, then switches it back.
    db.Execute(
        "insert into CellStatus (Cell, Unit, Status_Data, Light_Color, Cell_Mode) "
        "values(3, 0, '', 0, 5)");
    // Each pallet number is both the storage position and the item number in unit 0's magazine 1,
    // so MagazineItem(0, 5, 1) reads pallet 5's storage place.
    const std::pair<int, const char*> pallets[] = {{5, "A"}, {6, "B"}, {7, "C"}};
    for (const auto& [pallet, type] : pallets) {
      db.Execute("insert into PalletList (Pallet_Number, Chuck_Type, Visible) values(?, ?, 1)",
                 {int64_t{pallet}, std::string(type)});
      // Each pallet has a storage place of its type.
      db.Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
          "Item_Number, Magazine) values(3, 0, ?, ?, ?, 1)",
          {int64_t{pallet}, std::string(type), int64_t{pallet}});
    }
    // Basket 12 is the only number ValidateItem finds for type "Basket"; 13 has no row.
    db.Execute("insert into BasketList (Basket_Number) values(12)");
    // Unit 4's name, "Wire 4", is the one the drop questions quote.
    a = NewUnit(2, "Wire 2");
    b = NewUnit(4, "Wire 4");
  }
  void TearDown() override {
    // The units are released before the UI services and the clock they were built under are
    // cleared.
    a.reset();
    b.reset();
    SetUiServices(nullptr);
    SetClock(nullptr);
    TModuleFixture::TearDown();
  }

  // A unit switched on and ready, chuck 1 "A" and chuck 2 "B", both chucks empty.
  std::unique_ptr<TInst> NewUnit(int16_t unit, const std::string& name) {
    auto inst = std::make_unique<TInst>(kCell, unit);
    TProperties& p = inst->Props();
    p.MachineName = name;
    p.Chuck1Type = "A";
    p.Chuck2Type = "B";
    p.EmptyChuck1 = false;
    p.EmptyChuck2 = false;
    inst->Status->Enabled = true;
    inst->MStatus().State = StateCode(TProcessState::Ready);
    inst->MValues().AccessOK = true;
    // Each unit gets magazine-0 rows for positions 1 and 2 with item 0.
    // StartDragRefusesWhatMayNotMove deletes unit 6's rows after each case, so the next NewUnit(6)
    // starts from the same two rows.
    for (int chuck = 1; chuck <= 2; ++chuck)
      cell.Db().Execute(
          "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, Chuck_Type, "
          "Item_Number, Magazine) values(3, ?, ?, ?, 0, 0)",
          {int64_t{unit}, int64_t{chuck}, std::string(chuck == 1 ? "A" : "B")});
    return inst;
  }
  // Sets only the unit's status and leaves MagazineList untouched. Tests that need the database to
  // agree update it themselves.
  void Put(TInst& inst, int chuck, int32_t item) {
    (chuck == 2 ? inst.Status->Chuck2Item : inst.Status->Chuck1Item) = item;
  }
  int64_t Scalar(const std::string& sql, std::vector<TValue> params = {}) {
    TQuery q(cell.Db(), sql, std::move(params));
    // Returning -1 when there is no row keeps a missing row distinct from an item number of 0.
    return q.Open() ? q.Field(0).AsInteger() : -1;
  }
  int64_t MagazineItem(int unit, int position, int magazine) {
    return Scalar(
        "select Item_Number from MagazineList where Cell_Number = 3 and Unit_Number = ? "
        "and Unit_Position = ? and Magazine = ?",
        {int64_t{unit}, int64_t{position}, int64_t{magazine}});
  }
  // Starts a drag whose item counts its frees.
  TDragItem* Drag(TInst& inst, TDragControl& source) {
    TDragItem* item = inst.StartDrag(source);
    // The class reference is swapped after StartDrag returns, so whoever frees the item later goes
    // through CountDragItem.
    item->ClassRef = &kCountedDragItem;
    return item;
  }

  TManualClock clock{EncodeDateTime(2024, 4, 3, 7, 5, 9)};
  test::TFakeUi ui;
  std::unique_ptr<TInst> a;
  std::unique_ptr<TInst> b;
  // Set on each iteration so that a case's lambda, built before the drag exists, can end the drag
  // currently under test.
  TDragControl* current = nullptr;  // the drag a case works on
};

// --- what the chucks hold --------------------------------------------------------------------

TEST_F(Chucks, MagazineRowsAndPalletReportsFillTheChucks) {
  // Chuck 1's row gets pallet 5. The extra row at position 3 shows that LoadMagazine fills chucks
  // only from positions 1 and 2.
  cell.Db().Execute(
      "update MagazineList set Item_Number = 5 where Unit_Number = 2 and "
      "Unit_Position = 1");
  cell.Db().Execute(
      "insert into MagazineList (Cell_Number, Unit_Number, Unit_Position, "
      "Item_Number) values(3, 2, 3, 9)");
  a->LoadMagazine();
  EXPECT_EQ(a->Status->Chuck1Item, 5);
  EXPECT_EQ(a->Status->Chuck2Item, 0) << "position 3 is no chuck";

  // Chuck number 3 lands in chuck 1; only 2 selects chuck 2.
  a->PalletMoved(3, 7, "");
  EXPECT_EQ(a->Status->Chuck1Item, 7) << "any chuck but 2 is chuck 1";
  EXPECT_EQ(a->MStatus().Chuck1Type(), "") << "no type reported, none changed";
  EXPECT_EQ(a->MStatus().Chuck2Type(), "");

  // A reported type is kept in the status, marked in both update sets, and written back to the
  // chuck's magazine-0 row.
  a->PalletMoved(2, 6, "B");
  EXPECT_EQ(a->Status->Chuck2Item, 6);
  EXPECT_EQ(a->MStatus().Chuck2Type(), "B");
  EXPECT_TRUE(a->MUpdates().ChuckTypeChanged);
  EXPECT_TRUE(a->Updates->ChucksChanged);
  TQuery q(cell.Db(),
           "select Chuck_Type from MagazineList where Unit_Number = 2 and "
           "Unit_Position = 2 and Magazine = 0");
  ASSERT_TRUE(q.Open());
  EXPECT_EQ(q.Field(0).AsString(), "B");
}

TEST_F(Chucks, ValidateItemChecksTheNumberAgainstTheChuckType) {
  struct Case {
    const char* Text;
    const char* ChuckType;
    bool Valid;
    const char* TypeAfter;
  };
  // The text must be a plain non-negative number. "0", an empty chuck, passes. A listed type must
  // match the pallet's type as a whole ";" token: "A;B" narrows to "A" for pallet 5, but "AA;B"
  // fails. Pallet 9 has no row, and "Basket" is looked up in BasketList. Only a successful pallet
  // match rewrites the type.
  const Case cases[] = {{"abc", "A", false, "A"},
                        {"-5", "A", false, "A"},
                        {"5x", "A", false, "A"},
                        {"", "A", false, "A"},
                        {"0", "A", true, "A"},
                        {"5", "A", true, "A"},
                        {"5", "A;B", true, "A"},
                        {"5", "B;C", false, "B;C"},
                        {"5", "AA;B", false, "AA;B"},
                        {"9", "A", false, "A"},
                        {"12", "Basket", true, "Basket"},
                        {"13", "Basket", false, "Basket"}};
  for (const Case& c : cases) {
    std::string type = c.ChuckType;
    EXPECT_EQ(a->ValidateItem(c.Text, type), c.Valid) << c.Text << " in " << c.ChuckType;
    EXPECT_EQ(type, c.TypeAfter) << c.Text << " in " << c.ChuckType;
  }

  // An empty chuck needs no look-up: it is accepted with no database at hand.
  SetSharedDatabase(nullptr);
  std::string type = "A";
  const bool empty = a->ValidateItem("0", type);
  // The shared database is restored straight away, so the following code and tests have it back
  // whatever ValidateItem did.
  SetSharedDatabase(&dm.Database());
  EXPECT_TRUE(empty);
}

TEST_F(Chucks, SetChucksAsksForEachChuckUntilTheItemFits) {
  // Answers are taken in order. 9 fails for chuck 1, so chuck 1 is asked again and takes 5; chuck
  // 2 then takes 0. This gives the captions A, A, B.
  ui.Numbers = {9, 5, 0};
  a->SetChucks(TScreenPoint{100, 200}, TScreenPoint{100, 150});
  EXPECT_EQ(ui.Captions, (std::vector<std::string>{"A", "A", "B"}));
  ASSERT_EQ(ui.Places.size(), 3U);
  // Places[1] is the second, accepted box for chuck 1. Each box opens at the point passed for its
  // chuck.
  EXPECT_EQ(ui.Places[1]->Y, 200) << "chuck 1's box opens at chuck 1";
  EXPECT_EQ(ui.Places[2]->Y, 150) << "chuck 2's box opens at chuck 2";
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"9 is not a valid pallet/tool for chuck type A"});
  EXPECT_EQ(ui.Kinds, std::vector<TMessageKind>{TMessageKind::Error});
  // Loading pallet 5 writes it into unit 2's chuck-1 row and clears its storage place in unit 0's
  // magazine 1.
  EXPECT_EQ(MagazineItem(2, 1, 0), 5);
  EXPECT_EQ(MagazineItem(0, 5, 1), 0) << "pallet 5 left its storage place";
  EXPECT_EQ(MagazineItem(2, 2, 0), 0);
  EXPECT_EQ(a->Status->Chuck1Item, 5);
  EXPECT_EQ(a->Status->Chuck2Item, 0);
  EXPECT_EQ(Scalar("select count(*) from SystemMessages where Message = 22 and From_Cell = 3"), 2);
}

TEST_F(Chucks, SetChucksStopsWhenCancelledOrNotConfigured) {
  // With no answers queued, the first box is cancelled: there is one caption and nothing is
  // written.
  ui.Numbers = {};
  a->SetChucks();
  EXPECT_EQ(ui.Captions.size(), 1u);
  EXPECT_EQ(Scalar("select count(*) from SystemMessages where Message = 22"), 0);

  a->Props().Chuck2Type = "";
  // An empty chuck 2 type raises a warning and asks nothing, so the caption count stays at 1.
  a->SetChucks();
  EXPECT_EQ(ui.Messages, std::vector<std::string>{"The chucks have not been configured."});
  EXPECT_EQ(ui.Kinds, std::vector<TMessageKind>{TMessageKind::Warning});
  EXPECT_EQ(ui.Captions.size(), 1u);

  // A machine without a second chuck is asked for chuck 1 only.
  a->Props().Chuck2Type = "(none)";
  ui.Numbers = {0};
  a->SetChucks();
  // Only chuck 1's box is added to the count.
  EXPECT_EQ(ui.Captions.size(), 2u);
}

// --- dragging --------------------------------------------------------------------------------

TEST_F(Chucks, StartDragRefusesWhatMayNotMove) {
  struct Case {
    const char* Name;
    std::function<void(TInst&)> Arrange;
    int Panel;
    const char* Message;
  };
  // Each case builds a fresh unit 6 holding pallet 5 in chuck 1 and breaks one rule; Panel is the
  // chuck being dragged. The last two cases show that when EmptyChuckN is set and chuck N is
  // loaded, the other chuck cannot be unloaded first.
  const Case cases[] = {
      {"empty chuck", [](TInst& u) { u.Status->Chuck1Item = 0; }, 1, "Cannot move pallet 0"},
      {"job", [](TInst& u) { u.Job = std::make_unique<TJobInfo>(3, 2, "HOST"); }, 1,
       "Cannot move pallet while a job is running"},
      {"off", [](TInst& u) { u.Status->Enabled = false; }, 1,
       "Machine is not ready for drag-n-drop"},
      {"busy", [](TInst& u) { u.MStatus().State = StateCode(TProcessState::RunningJob); }, 1,
       "Machine is not ready for drag-n-drop"},
      {"no access", [](TInst& u) { u.MValues().AccessOK = false; }, 1,
       "Machine is not ready for drag-n-drop"},
      {"chuck 1 first",
       [](TInst& u) {
         u.Props().EmptyChuck1 = true;
         u.Status->Chuck1Item = 5;
         u.Status->Chuck2Item = 6;
       },
       2, "Cannot unload chuck 2 until chuck 1 is emptied"},
      {"chuck 2 first",
       [](TInst& u) {
         u.Props().EmptyChuck2 = true;
         u.Status->Chuck2Item = 6;
       },
       1, "Cannot unload chuck 1 until chuck 2 is emptied"},
  };
  for (const Case& c : cases) {
    auto unit = NewUnit(6, "Wire 6");
    unit->Status->Chuck1Item = 5;
    c.Arrange(*unit);
    TDragControl source(c.Panel, &kWindowA);
    TDragItem* item = Drag(*unit, source);
    EXPECT_EQ(item->Allowed, 0) << c.Name;
    EXPECT_EQ(unit->Status->Message(0), c.Message) << c.Name;
    // Even a refused drag leaves an item that EndDrag frees, so seven cases free seven items.
    unit->EndDrag(source, nullptr);
    cell.Db().Execute("delete from MagazineList where Unit_Number = 6");
  }
  EXPECT_EQ(dragItemsFreed, 7);
}

TEST_F(Chucks, StartDragPublishesWhatIsDragged) {
  Put(*a, 2, 6);
  TDragControl source(2, &kWindowA);
  TDragItem* item = Drag(*a, source);
  // The control's tag carries the item's pointer; AcceptDrop and Drop get the drag from the source
  // control.
  EXPECT_EQ(source.Tag(), reinterpret_cast<intptr_t>(item));
  EXPECT_EQ(item->Allowed, 1);
  EXPECT_EQ(item->Unit, 2);
  EXPECT_EQ(item->Item, 6);
  EXPECT_EQ(item->Chuck, 2);
  EXPECT_EQ(FieldText(item->ChuckType), "B") << "nothing reported: the configured type";
  EXPECT_EQ(FieldText(item->ItemKind), "pallet");

  // Starting again on the same control frees the item of the drag that never ended.
  Drag(*a, source);
  // The second StartDrag on an already tagged control freed the first item. EndDrag then frees the
  // second item and zeroes the tag, so a repeated EndDrag finds nothing to free.
  EXPECT_EQ(dragItemsFreed, 1);
  a->EndDrag(source, nullptr);
  EXPECT_EQ(dragItemsFreed, 2);
  EXPECT_EQ(source.Tag(), 0);
  a->EndDrag(source, nullptr);
  EXPECT_EQ(dragItemsFreed, 2) << "an ended drag is not freed again";
}

TEST_F(Chucks, AcceptDropFollowsTheDropRules) {
  Put(*a, 1, 5);
  TDragControl source(1, &kWindowA);
  Drag(*a, source);

  // A target type of "" is the unit picture. Pallet type A goes to b's chuck 1, which is type A,
  // while a target typed "B" refuses.
  EXPECT_TRUE(b->AcceptDrop(source, "A"));
  EXPECT_TRUE(b->AcceptDrop(source, "")) << "type A fits only chuck 1";
  EXPECT_FALSE(b->AcceptDrop(source, "B"));
  // Dropping onto a's own picture is refused, but a's own chuck of type A accepts.
  EXPECT_FALSE(a->AcceptDrop(source, "")) << "its own picture";
  EXPECT_TRUE(a->AcceptDrop(source, "A"));

  // A unit in the Loading state refuses, and so does any unit while the CellStatus mode is 2.
  b->MStatus().State = StateCode(TProcessState::Loading);
  EXPECT_FALSE(b->AcceptDrop(source, "A"));
  b->MStatus().State = StateCode(TProcessState::Ready);
  cell.Db().Execute("update CellStatus set Cell_Mode = 2 where Cell = 3 and Unit = 0");
  EXPECT_FALSE(b->AcceptDrop(source, "A"));
  cell.Db().Execute("update CellStatus set Cell_Mode = 5 where Cell = 3 and Unit = 0");

  // A chuck of several types takes a type it has no other item of, and becomes that type.
  b->Props().Chuck1Type = "A;C";
  // Chuck 1 is typed "A;C", reported as "C", and holds pallet 7. The target "C" does not offer A.
  // "A;C" offers A, but the chuck still holds a C item. Once the chuck is empty it accepts, and
  // its reported type narrows to "A".
  b->MStatus().StoreChuckType(1, "C");
  Put(*b, 1, 7);
  EXPECT_FALSE(b->AcceptDrop(source, "C")) << "type A is not offered";
  EXPECT_FALSE(b->AcceptDrop(source, "A;C")) << "the chuck holds a type C item";
  Put(*b, 1, 0);
  EXPECT_TRUE(b->AcceptDrop(source, "A;C"));
  EXPECT_EQ(b->MStatus().Chuck1Type(), "A");

  // A drag that was refused at its start is refused everywhere.
  a->Status->Enabled = false;
  TDragControl refused(1, &kWindowA);
  Drag(*a, refused);
  // The refusal recorded when the drag started is what AcceptDrop sees, whatever the target.
  EXPECT_FALSE(b->AcceptDrop(refused, "A"));
  a->EndDrag(refused, nullptr);
  a->EndDrag(source, nullptr);
  // After EndDrag the tag is 0, so AcceptDrop has no drag to accept.
  EXPECT_FALSE(b->AcceptDrop(source, "A")) << "the drag has ended";
}

// What the robot stand-in is told of a drop's request.
std::vector<std::string> robotCalls;
// Reports every chuck as ready and records the unit and chuck it was asked about.
uint8_t AlwaysReady(int32_t, int32_t unit, int32_t chuck) {
  robotCalls.push_back("ready " + std::to_string(unit) + " " + std::to_string(chuck));
  return 1;
}
void IgnoreSignal(int32_t, int32_t, int32_t, uint8_t, uint8_t, TRobotSignalReply*) {}
// Records the move the library reports, with its item and type, for comparison after polling.
void RecordMoved(int32_t, int32_t unit, int32_t chuck, int32_t item, const char* type) {
  robotCalls.push_back("moved " + std::to_string(unit) + " " + std::to_string(chuck) + " " +
                       std::to_string(item) + " " + type);
}

TEST_F(Chucks, DropAsksAndSendsTheMoveToTheRobot) {
  Put(*a, 1, 5);
  // a's status and unit 2's chuck-1 row both hold pallet 5, so the database agrees with the
  // dragged item.
  cell.Db().Execute(
      "update MagazineList set Item_Number = 5 where Unit_Number = 2 and "
      "Unit_Position = 1 and Magazine = 0");
  TDragControl source(1, &kWindowA);
  Drag(*a, source);

  // When the answer is no, Drop returns -1 and Move stays 0; both questions asked below are still
  // recorded.
  ui.Answer = false;
  EXPECT_EQ(b->Drop(source, 1, "Chuck 1 Desc"), -1);
  EXPECT_EQ(b->Reqs().Move, 0);
  // An occupied target chuck turns the question into a replace.
  Put(*b, 1, 7);
  EXPECT_EQ(b->Drop(source, 0, ""), -1);
  Put(*b, 1, 0);
  EXPECT_EQ(ui.Questions, (std::vector<std::string>{"Move pallet 5 to Wire 4?",
                                                    "Replace pallet 7 with 5 in Wire 4?"}));

  const TLibHandle robot = LoadDynLib(ZV_BINARY_DIR "/tools/libZorvaneRobot.so");
  ASSERT_NE(robot, 0) << "build the zorvane_robot target first";
  auto attach = DynLibFunction<decltype(&ZvRobotAttach)>(robot, "ZvRobotAttach");
  auto poll = DynLibFunction<decltype(&ZvRobotPoll)>(robot, "ZvRobotPoll");
  auto setTimings = DynLibFunction<decltype(&ZvRobotSetTimings)>(robot, "ZvRobotSetTimings");
  auto detach = DynLibFunction<decltype(&ZvRobotDetach)>(robot, "ZvRobotDetach");
  // With the library handle set, the accepted drop records a request: Move 1, the expected item
  // and the target chuck.
  b->SetRobotModule(robot);
  ui.Answer = true;
  EXPECT_EQ(b->Drop(source, 0, ""), 1) << "type A on the picture goes to chuck 1";
  EXPECT_EQ(b->Reqs().Move, 1);
  EXPECT_EQ(b->ExpectedItem, 5);
  EXPECT_EQ(b->ChuckSelector, 1);

  robotCalls.clear();
  const TRobotUnit unit{kCell, 4, 1, 2, 3};
  const std::string path = cell.DbPath();
  const TRobotHostApi api{
      AlwaysReady, IgnoreSignal, RecordMoved, path.c_str(), test::TTempCell::kCellKey,
      1,           &unit,        nullptr};
  const TRobotTimings quick{0, 0, 0, 60'000};
  setTimings(&quick);
  ASSERT_EQ(attach(&api), 1);
  // Ten polls are enough for the library to ask about readiness for unit 4 chuck 1 and then report
  // the move of pallet 5 of type A.
  for (int round = 0; round < 10; ++round) poll();
  EXPECT_EQ(robotCalls, (std::vector<std::string>{"ready 4 1", "moved 4 1 5 A"}));
  // Detached before FreeDynLib, because the functions being called live in the library that is
  // unloaded.
  detach();
  FreeDynLib(robot);
  // The drag still belongs to a, so a ends it.
  a->EndDrag(source, nullptr);
}

// The unit goes on while the person thinks about the move: when what the question named no
// longer holds, the answer asks the robot for nothing.
TEST_F(Chucks, DropChecksAgainAfterTheQuestion) {
  const struct {
    const char* Name;
    std::function<void()> Meanwhile;
  } cases[] = {
      {"a job claimed", [&] { b->Job = std::make_unique<TJobInfo>(kCell, 4, "HOST"); }},
      {"no longer ready", [&] { b->MStatus().State = StateCode(TProcessState::Preparing); }},
      {"target chuck filled", [&] { Put(*b, 1, 7); }},
      {"the drag ended", [&] { a->EndDrag(*current, nullptr); }},
  };
  Put(*a, 1, 5);
  // Each case resets b to ready, jobless and empty before the drop, so only its Meanwhile change
  // can cause the refusal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TDragControl source(1, &kWindowA);
    current = &source;
    Drag(*a, source);
    b->Job.reset();
    b->MStatus().State = StateCode(TProcessState::Ready);
    Put(*b, 1, 0);
    ui.Answer = true;
    // WhileAsked runs while the question is shown. The answer is yes, yet Drop returns -1 and
    // leaves Move and ExpectedItem at 0.
    ui.WhileAsked = c.Meanwhile;
    EXPECT_EQ(b->Drop(source, 1, ""), -1);
    ui.WhileAsked = nullptr;
    EXPECT_EQ(b->Reqs().Move, 0);
    EXPECT_EQ(b->ExpectedItem, 0);
    // In the "the drag ended" case, this second EndDrag finds a zero tag and frees nothing.
    a->EndDrag(source, nullptr);
    Put(*a, 1, 5);
  }
}

TEST_F(Chucks, DropWithinTheUnitMarksTheChuckToIndex) {
  // Chuck 2 is typed "A;B" so that it accepts pallet 5 of type A.
  a->Props().Chuck2Type = "A;B";
  Put(*a, 1, 5);
  TDragControl source(1, &kWindowA);
  Drag(*a, source);
  EXPECT_EQ(a->Drop(source, 2, ""), 1);
  EXPECT_EQ(ui.Questions, std::vector<std::string>{"Move pallet 5 from chuck 1 to chuck 2?"});
  // The move within the unit is marked through IndexHint on the target chuck. With no robot
  // library set, the status shows the handle error, yet Drop still returned 1.
  EXPECT_EQ(a->MStatus().IndexHint, 2);
  EXPECT_EQ(a->Status->Message(0), "Error: Robot handle not set");
  a->EndDrag(source, nullptr);
  EXPECT_EQ(dragItemsFreed, 1);
}

TEST_F(Chucks, EndDragWaitsBoundedForTheTargetAndAlwaysFreesTheItem) {
  struct Case {
    const char* Name;
    const void* TargetWindow;
    intptr_t Answer;  // 0: the target never answers
    bool Moved;
  };
  // otherWindow has its own address, giving a target window that is neither the map (null) nor a's
  // window.
  const int otherWindow = 0;
  const Case cases[] = {{"done elsewhere", &otherWindow, 1, true},
                        {"done on the map", nullptr, 1, true},
                        {"done in the unit", &kWindowA, 1, false},
                        {"refused", &otherWindow, -1, false},
                        {"no answer", &otherWindow, 0, false}};
  for (const Case& c : cases) {
    a->Reqs().Move = 0;
    // ExpectedItem 9 is a marker: it is cleared only when EndDrag counts the drag as moved out of
    // the unit.
    a->ExpectedItem = 9;
    a->ChuckSelector = 0;
    Put(*a, 2, 6);
    TDragControl source(2, &kWindowA);
    TDragControl target(1, c.TargetWindow);
    Drag(*a, source);
    // The target answers while the unit lets window messages run.
    ui.Rounds = 0;
    // The answer arrives on round 3 of the UI message loop, inside EndDrag's wait. In the "no
    // answer" case the tag is set to 0, which leaves it as it was.
    ui.OnRound = [&](int round) {
      if (round == 3) target.SetTag(c.Answer);
    };
    const TDateTime start = clock.Now();
    a->EndDrag(source, &target);
    ui.OnRound = nullptr;
    if (c.Answer == 0) {
      // TDateTime counts days, so the difference times 86,400,000 is in milliseconds. A target
      // that never answers costs exactly 10,000 ms of the manual clock.
      EXPECT_EQ(std::llround((clock.Now() - start) * 86'400'000.0), 10'000) << c.Name;
    }
    // A drop into another window or onto the map sets Move to -2 and ChuckSelector to the dragged
    // chuck, 2. A drop within the unit or a refusal changes none of the three values.
    EXPECT_EQ(a->Reqs().Move, c.Moved ? -2 : 0) << c.Name;
    EXPECT_EQ(a->ChuckSelector, c.Moved ? 2 : 0) << c.Name;
    EXPECT_EQ(a->ExpectedItem, c.Moved ? 0 : 9) << c.Name;
    EXPECT_EQ(source.Tag(), 0) << c.Name;
  }
  // One item is freed per case, whether or not the target answered.
  EXPECT_EQ(dragItemsFreed, 5);
}

}  // namespace
}  // namespace zv
