-- The cell database "ORV.db": the tables that the cell controller and the machine modules
-- of one cell share. The cell host and the test fixtures run this script when they create
-- a cell; it may run again on an existing file and then changes nothing.
--
-- Conventions:
-- * Tables filled by a positional insert (SystemMessages, HistoryLog, Config) have exactly
--   the columns of that insert, in its order: a further column would break it.
-- * Generated keys are INTEGER PRIMARY KEY AUTOINCREMENT, so a key is never handed out
--   twice; inserts into those tables name their columns.
-- * Booleans are integers 1/0. Columns that queries compare for "any" (0 or '') are NOT
--   NULL with that default, since a NULL would match neither the value nor "any".
-- * Time stamps shown to people keep their display text; the broadcast time, which the
--   module compares, is ISO-8601 text so that text order is time order.

-- Unit settings: one row per cell, unit, section and item; every value is text.
CREATE TABLE IF NOT EXISTS Config (
  Cell_Number INTEGER NOT NULL DEFAULT 0,
  Unit_Number INTEGER NOT NULL DEFAULT 0,
  [Section] TEXT NOT NULL DEFAULT '',
  Item TEXT NOT NULL DEFAULT '',
  [Value] TEXT
);
CREATE INDEX IF NOT EXISTS IX_Config ON Config (Cell_Number, Unit_Number, [Section], Item);

-- Cell-wide switches, read as booleans by number.
CREATE TABLE IF NOT EXISTS Options (
  Option_Number INTEGER PRIMARY KEY,
  Option_Value INTEGER NOT NULL DEFAULT 0
);

-- One row per unit; the row of cell 0, unit 0 carries the cell's user block and cell mode.
-- Status_Data has no type affinity: it holds a binary block or a text as written.
CREATE TABLE IF NOT EXISTS CellStatus (
  Cell INTEGER NOT NULL,
  Unit INTEGER NOT NULL,
  Status_Data BLOB,
  Light_Color INTEGER NOT NULL DEFAULT 0,
  Cell_Mode INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (Cell, Unit)
);

-- Users may appear more than once; readers treat that as "unknown user".
CREATE TABLE IF NOT EXISTS Users (
  User_Name TEXT,
  Console INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS SystemModules (
  Computer TEXT NOT NULL DEFAULT '',
  Cell INTEGER NOT NULL DEFAULT 0,
  Unit INTEGER NOT NULL DEFAULT 0,
  [Key] INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE INDEX IF NOT EXISTS IX_SystemModules ON SystemModules (Computer, Cell, Unit);

CREATE TABLE IF NOT EXISTS SystemMessages (
  Date_Int INTEGER NOT NULL,
  Time_Int INTEGER NOT NULL,
  From_Key INTEGER NOT NULL DEFAULT 0,
  From_Computer TEXT NOT NULL DEFAULT '',
  From_Cell INTEGER NOT NULL DEFAULT 0,
  From_Unit INTEGER NOT NULL DEFAULT 0,
  [Group] INTEGER NOT NULL DEFAULT 0,
  Pallet INTEGER NOT NULL DEFAULT 0,
  Job INTEGER NOT NULL DEFAULT 0,
  Message INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS IX_SystemMessages ON SystemMessages (Date_Int, Time_Int);

-- The queue: which jobs are to run, in which order, where, plus each job's description.
-- Est_Seconds is text as entered; readers convert it and take 0 for anything else.
-- Error_Msg starts empty so that appended lines never meet a NULL.
CREATE TABLE IF NOT EXISTS JobQueue (
  Sequence INTEGER NOT NULL DEFAULT 0,
  Pallet_Number INTEGER NOT NULL,
  Job_Number INTEGER NOT NULL,
  Cell_Number INTEGER NOT NULL DEFAULT 0,
  Tool_List TEXT,
  Job_Type TEXT NOT NULL DEFAULT '',
  Machine_Group TEXT NOT NULL DEFAULT '',
  Machine_Number INTEGER NOT NULL DEFAULT 0,
  TS_Preset TEXT,
  TS_Started TEXT,
  TS_Finished TEXT,
  Process_Time TEXT,
  Machine_Time TEXT,
  Error_Time TEXT,
  Error_Msg TEXT NOT NULL DEFAULT '',
  Job_Name TEXT,
  Customer_Number TEXT,
  Customer_Order TEXT,
  Customer_Job_Number TEXT,
  Part_Number TEXT,
  Need_By TEXT,
  Responsible TEXT,
  Job_Description TEXT,
  Command_File TEXT,
  File_List TEXT,
  Preset_By TEXT,
  Chuck_Number INTEGER NOT NULL DEFAULT 0,
  Auxiliary_Load TEXT,
  Est_Seconds TEXT,
  Indexer INTEGER NOT NULL DEFAULT 0,
  Probing INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS IX_JobQueue ON JobQueue (Pallet_Number, Job_Number);

-- Each job's status. [Order] holds numbers as text: compare it with CAST([Order] AS INTEGER).
CREATE TABLE IF NOT EXISTS JobList (
  Pallet_Number INTEGER NOT NULL,
  Job_Number INTEGER NOT NULL,
  Job_Status INTEGER NOT NULL DEFAULT 0,
  Priority TEXT,
  [Order] TEXT,
  Group_Number INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS IX_JobList ON JobList (Job_Status, Pallet_Number, Job_Number);
-- Every read and write of one job, and of one pallet's jobs, goes by pallet and job number.
CREATE INDEX IF NOT EXISTS IX_JobList_Job ON JobList (Pallet_Number, Job_Number);

-- The link from a job to an external pre-scheduling system: PreSched_Key is
-- "job/detail/operation" of a JobSchedule row.
CREATE TABLE IF NOT EXISTS JobLinks (
  Pallet_Number INTEGER NOT NULL,
  Job_Number INTEGER NOT NULL,
  PreSched_Key TEXT
);

CREATE TABLE IF NOT EXISTS JobSchedule (
  Job_Number TEXT,
  Detail_Number TEXT,
  Operation_Number NUMERIC,
  Status INTEGER NOT NULL DEFAULT 0
);

-- One row per ended job; the Seconds columns are the durations as numbers.
CREATE TABLE IF NOT EXISTS JobHistory (
  Pallet_Number INTEGER,
  Job_Number INTEGER,
  Job_Name TEXT,
  Customer_Job_Number TEXT,
  Customer_Number TEXT,
  Customer_Order TEXT,
  Part_Number TEXT,
  Need_By TEXT,
  Prepared_By TEXT,
  Responsible TEXT,
  Job_Description TEXT,
  Command_File TEXT,
  File_List TEXT,
  Tool_List TEXT,
  Receiver_Loc INTEGER,
  Preset_By TEXT,
  Cell_Number INTEGER,
  Cell_Name TEXT,
  Machine_Number INTEGER,
  Machine_Name TEXT,
  Machine_Type TEXT,
  Machine_Group TEXT,
  TS_Preset TEXT,
  TS_Started TEXT,
  TS_Pallet_Load_Req TEXT,
  TS_Cycle_Start TEXT,
  TS_Cycle_End TEXT,
  Status TEXT,
  Process_Time TEXT,
  Machine_Time TEXT,
  Error_Time TEXT,
  Hold_Time TEXT,
  Process_Seconds INTEGER,
  Machine_Seconds INTEGER,
  Error_Seconds INTEGER,
  Hold_Seconds INTEGER,
  JobHistory_ID INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE INDEX IF NOT EXISTS IX_JobHistory ON JobHistory (Pallet_Number, Job_Number);

CREATE TABLE IF NOT EXISTS PalletList (
  Pallet_Number INTEGER NOT NULL,
  Chip_ID TEXT,
  Pallet TEXT,
  Chuck_Type TEXT,
  Visible INTEGER NOT NULL DEFAULT 1
);
CREATE UNIQUE INDEX IF NOT EXISTS IX_PalletList ON PalletList (Pallet_Number);

-- What sits where: machine chucks (Magazine 0) and magazine places (Magazine 1).
-- Chuck_Style is compared with <> in joins, where a NULL would drop the row: it starts ''.
CREATE TABLE IF NOT EXISTS MagazineList (
  Cell_Number INTEGER NOT NULL DEFAULT 0,
  Unit_Number INTEGER NOT NULL DEFAULT 0,
  Unit_Position INTEGER NOT NULL DEFAULT 0,
  Chuck_Type TEXT,
  Item_Number INTEGER NOT NULL DEFAULT 0,
  Magazine INTEGER NOT NULL DEFAULT 0,
  Chuck_Style TEXT NOT NULL DEFAULT ''
);
CREATE INDEX IF NOT EXISTS IX_MagazineList ON MagazineList (Cell_Number, Unit_Number);

-- Machines only test whether a basket number exists; the rest is the cell controller's.
CREATE TABLE IF NOT EXISTS BasketList (
  Basket_Number INTEGER NOT NULL,
  Description TEXT
);

CREATE TABLE IF NOT EXISTS Groups (
  Group_Number INTEGER NOT NULL,
  Group_Name TEXT,
  Mag_Order INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS GroupPallets (
  Group_Number INTEGER NOT NULL,
  Pallet_Number INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS StressTest (
  Cell_Number INTEGER NOT NULL DEFAULT 0,
  Unit_Number INTEGER NOT NULL DEFAULT 0,
  Chuck_Type TEXT,
  Machine INTEGER NOT NULL DEFAULT 0,
  Load_Number INTEGER NOT NULL DEFAULT 0,
  Pos_Number INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS AlarmLog (
  TS_Alarm TEXT,
  Alarm_Code INTEGER,
  Alarm_Text TEXT,
  Cell_Number INTEGER,
  Machine_Number INTEGER
);
CREATE INDEX IF NOT EXISTS IX_AlarmLog ON AlarmLog (Cell_Number, Machine_Number);

-- Every message, state change and robot text of every unit. Log_Millisecond is the
-- millisecond of the entry, made unique per unit; Log_Kind is 1 message, 2 state change,
-- 3 robot text; LM_ID points to the LargeMessage row of a long text (0 for none).
CREATE TABLE IF NOT EXISTS HistoryLog (
  Log_Date TEXT,
  Log_Time TEXT,
  Log_Millisecond INTEGER,
  Cell_Number INTEGER,
  Unit_Number INTEGER,
  Log_Kind INTEGER,
  Log_Text TEXT,
  LM_ID INTEGER
);

CREATE TABLE IF NOT EXISTS LargeMessage (
  LM_ID INTEGER PRIMARY KEY AUTOINCREMENT,
  Large_Text TEXT
);

-- The newest broadcast of each machine, kept by the program that receives them.
CREATE TABLE IF NOT EXISTS VelquantisBroadcast (
  Machine TEXT NOT NULL PRIMARY KEY,
  Received TEXT,
  Message TEXT
);
