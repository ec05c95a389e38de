#!/usr/bin/env bash
# The Linux steps on the cells of the Windows cell host's tests (CellHost32): a step makes a
# test's cell before it runs, and reads the cell database after it.
#
#   LinuxCell.sh init <zorvane-cell> <folder> [init options]
#       a new demo cell in <folder> (anything there before is removed), every path in it
#       written as Wine's Windows path of the same place (Z: and the path with backslashes);
#       further options go to `zorvane-cell init` (--sim, --units N, --rotary-library PATH)
#   LinuxCell.sh sim-start <zorvane-machinesim> <folder> <sqlcipher> [--net B] UNIT[:map] ...
#       a machine simulator for each unit of the simulated cell: unit N's "Host" becomes
#       127.0.B.(10+N) (B 0 unless given: tests whose machines may run at the same time take
#       different B), its "Map network drive" is on with ":map" and off without, and its
#       simulator listens there, writes its broadcast row once and then leaves the cell
#       database to the Windows host; in Machines/ of the cell it keeps machine-1.N.pid, .log
#       (its events), .txt (its transcript) and .wire (the bytes of every message received).
#       The check steps stop the simulators before they read anything.
#   LinuxCell.sh check-intact <sqlcipher> <folder>
#       the database is intact (integrity_check answers ok)
#   LinuxCell.sh check-stopped <sqlcipher> <folder>
#       the database is intact, no unit is still registered, no job is left assigned or running
#   LinuxCell.sh check-queue <sqlcipher> <folder>
#       as check-stopped, and the demo queue ended as the Linux demo run ends it: every job of
#       the module's type completed (105, 106, 107) but the one whose program is missing (failed,
#       105, 108), the job of another type still queued and untouched
#   LinuxCell.sh check-machine <sqlcipher> <folder>
#       as check-stopped, and each simulated machine took both LOGINs with the cell's password,
#       their bytes exactly as the module writes them (the password only seen as accepted: the
#       wire record masks it), the line-end trailer after the LOGIN where another message
#       followed; a unit that maps its program drive (unit 2) raised exactly one alarm 1222,
#       Wine's "no network", with its text, and connected no further; unit 1 raised none
#   LinuxCell.sh check-rotary <sqlcipher> <folder>
#       as check-stopped, and the cell's one job (pallet 1, job 1 on unit 1) completed with the
#       table turned before its program ran: the unit went from "Indexing table..." to "Table
#       indexed" to "Running job...", and the table's log holds the unit's registration, its
#       connection, one IndexTable(1, 1, 1, 1) and one "Table indexed" answer after it
#
# The cell's key comes from ZORVANE_CELL_DB_KEY, else from [Security] of the cell's ORV.ini; it
# reaches the sqlcipher shell on its input, never on its command line.
# Exit codes: 0 passed, 1 failed (a line per failure), 2 usage, 77 skipped (a Linux tool is
# missing, or the cell was never made).
set -uo pipefail

readonly kSkipped=77

usage() {
  echo "usage: $0 init <zorvane-cell> <folder> [init options]" \
    "| sim-start <zorvane-machinesim> <folder> <sqlcipher> UNIT[:map] ..." \
    "| check-intact|check-stopped|check-queue|check-machine|check-rotary <sqlcipher> <folder>" >&2
  exit 2
}
[[ $# -ge 3 ]] || usage
step=$1
tool=$2
folder=$3
shift 3
case $step in
init) ;;
sim-start) [[ $# -ge 2 ]] || usage ;;
*) [[ $# -eq 0 ]] || usage ;;
esac

if [[ -z $tool || ! -x $tool ]]; then
  echo "skipped: the Linux tool for '$step' is not there ('$tool'); give its path in" \
    "ZV_LINUX_CELL_HOST or ZV_LINUX_SQLCIPHER"
  # A cell left from an earlier run must not pass for this run's.
  [[ $step == init ]] && rm -rf -- "$folder"
  exit $kSkipped
fi

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

case $step in
init)
  rm -rf -- "$folder"
  windowsRoot="Z:${folder//\//\\}"
  MARROWBY_BASE=$folder exec "$tool" init "$folder" --windows-root "$windowsRoot" "$@"
  ;;
sim-start | check-intact | check-stopped | check-queue | check-machine | check-rotary) ;;
*) usage ;;
esac

machines=$folder/Machines

# Ends the simulators sim-start left running: each by the id it wrote, and only while that id
# is still a machine simulator's.
stop_simulators() {
  local pidFile pid
  for pidFile in "$machines"/machine-*.pid; do
    [[ -f $pidFile ]] || continue
    pid=$(<"$pidFile")
    if [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q machinesim; then
      kill -TERM "$pid"
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
      kill -0 "$pid" 2>/dev/null && echo "FAIL: the machine simulator $pid did not stop" >&2
    fi
    rm -f -- "$pidFile"
  done
}

[[ $step == check-* ]] && stop_simulators

database=$folder/Data/ORV.db
if [[ ! -f $database ]]; then
  echo "skipped: no cell database at $database (the cell was never made)"
  exit $kSkipped
fi
key=${ZORVANE_CELL_DB_KEY:-}
if [[ -z $key ]]; then
  key=$(sed -n '/^\[Security\]/,/^\[/s/^Cell Database Key=//p' "$folder/ORV/ORV.ini" | tr -d '\r')
fi
[[ -n $key ]] || { echo "FAIL: the cell's key is neither in ZORVANE_CELL_DB_KEY nor in ORV.ini" >&2; exit 1; }

# Runs SQL on the cell database; prints its rows, '|' between columns. Whatever the key pragma
# answers (some versions say "ok") is not part of them.
query() {
  {
    printf '.output /dev/null\n'
    printf "PRAGMA key = '%s';\n" "${key//\'/\'\'}"
    printf '.output stdout\n%s\n' "$1"
  } | "$sqlcipher" -batch -bail -noheader -list "$database"
}

sqlcipher=$tool
if [[ $step == sim-start ]]; then
  sqlcipher=$1
  shift
  if [[ -z $sqlcipher || ! -x $sqlcipher ]]; then
    echo "skipped: the Linux sqlcipher shell is not there ('$sqlcipher'); give its path in ZV_LINUX_SQLCIPHER"
    exit $kSkipped
  fi
  net=0
  if [[ ${1:-} == --net ]]; then
    [[ ${2:-} =~ ^[0-9]$ ]] || usage
    net=$2
    shift 2
  fi
  for machine in "$@"; do
    unit=${machine%%:*}
    [[ $unit =~ ^[1-9]$ && ($machine == "$unit" || $machine == "$unit:map") ]] || usage
    host=127.0.$net.$((10 + unit))
    map=0
    [[ $machine == *:map ]] && map=-1
    query "update Config set [Value] = '$host' where Cell_Number = 1 and Unit_Number = $unit and Item = 'Host';
           update Config set [Value] = '$map' where Cell_Number = 1 and Unit_Number = $unit and Item = 'Map network drive';" ||
      { echo "FAIL: cannot set the host of unit 1.$unit" >&2; exit 1; }
    setting() { query "select [Value] from Config where Cell_Number = 1 and Unit_Number = $unit and Item = '$1';"; }
    name=$(setting "Machine Name")
    filePath=$(setting "File Path")
    macroPath=$(setting "Macro Path")
    prepare=$(setting "Prepare")
    # The unit's program directory is a folder of this computer as Wine names it.
    if [[ $filePath != 'Z:\'* || -z $name ]]; then
      echo "FAIL: unit 1.$unit has no simulated machine (name '$name', File Path '$filePath')" >&2
      exit 1
    fi
    programs=${filePath#Z:}
    programs=${programs//\\//}
    base=$machines/machine-1.$unit
    # Every stream to a file: a simulator outliving this step must not hold ctest's output.
    MARROWBY_BASE=$folder "$tool" --host "$host" --name "$name" --db "$database" \
      --file-path "$filePath" --program-folder "$programs" --macro-path "$macroPath" \
      --prepare "$prepare" --row-once --transcript "$base.txt" \
      --wire "$base.wire" </dev/null >"$base.log" 2>&1 &
    echo $! >"$base.pid"
    for _ in $(seq 100); do
      grep -q "listening on" "$base.log" && break
      kill -0 "$(<"$base.pid")" 2>/dev/null || break
      sleep 0.1
    done
    if ! grep -q "listening on" "$base.log"; then
      echo "FAIL: the machine simulator of unit 1.$unit did not start:" >&2
      cat "$base.log" >&2
      stop_simulators
      exit 1
    fi
    echo "unit 1.$unit: machine \"$name\" simulated on $host, program drive mapped: $([[ $map == -1 ]] && echo yes || echo no)"
  done
  exit 0
fi

integrity=$(query "PRAGMA integrity_check;")
[[ $integrity == ok ]] || fail "integrity_check: ${integrity:-(no answer: wrong key?)}"
if [[ $step == check-intact ]]; then
  [[ $failures == 0 ]] || exit 1
  echo "cell database $database: intact"
  exit 0
fi
registered=$(query "select count(*) from SystemModules;")
[[ $registered == 0 ]] || fail "$registered units are still registered in SystemModules"
running=$(query "select group_concat(Pallet_Number || '-' || Job_Number, ', ') from JobList where Job_Status in (5, 6);")
[[ -z $running ]] || fail "jobs left assigned or running: $running"

if [[ $step == check-queue ]]; then
  unitType=$(query "select [Value] from Config where Item = 'Machine Type' limit 1;")
  # One line per queued job: name, ours, full Linux path of its program (empty for a program
  # on the machine), status, its job messages in order, history rows and their status, the
  # error's end, and whether its times were written.
  rows=$(query "
    select Q.Pallet_Number || '-' || Q.Job_Number,
           Q.Job_Type = '${unitType//\'/\'\'}',
           case when Q.Command_File like '_:\\%' then replace(substr(Q.Command_File, 3), '\\', '/')
                else '' end,
           J.Job_Status,
           coalesce((select group_concat(Message, ',') from (select Message from SystemMessages M
                     where M.Pallet = Q.Pallet_Number and M.Job = Q.Job_Number
                     and M.Message between 100 and 199 order by M.Date_Int, M.Time_Int)), ''),
           (select count(*) from JobHistory H where H.Pallet_Number = Q.Pallet_Number
            and H.Job_Number = Q.Job_Number),
           coalesce((select group_concat(Status) from JobHistory H
                     where H.Pallet_Number = Q.Pallet_Number and H.Job_Number = Q.Job_Number), ''),
           Q.Error_Msg like '%Job file missing',
           Q.TS_Started <> '' and Q.TS_Finished <> '' and Q.Process_Time like '__:__:__'
             and Q.Machine_Time like '__:__:__'
    from JobQueue Q join JobList J on Q.Pallet_Number = J.Pallet_Number
      and Q.Job_Number = J.Job_Number
    order by Q.Sequence;")
  completed=0 missing=0 other=0
  while IFS='|' read -r job ours program status messages histories history fileMissing timed; do
    if [[ $ours != 1 ]]; then
      other=$((other + 1))
      [[ $status == 3 && -z $messages && $histories == 0 ]] ||
        fail "job $job of another type: status $status, messages '$messages', $histories history rows (expected 3, none, none)"
    elif [[ -n $program && ! -e $program ]]; then
      missing=$((missing + 1))
      [[ $status == 8 && $messages == 105,108 && $histories == 1 && $history == Failed && $fileMissing == 1 ]] ||
        fail "job $job (program missing): status $status, messages '$messages', history '$history', error ends with \"Job file missing\": $fileMissing (expected 8, 105,108, Failed, 1)"
    else
      completed=$((completed + 1))
      [[ $status == 7 && $messages == 105,106,107 && $histories == 1 && $history == Completed && $timed == 1 ]] ||
        fail "job $job: status $status, messages '$messages', history '$history', times written: $timed (expected 7, 105,106,107, Completed, 1)"
    fi
  done <<<"$rows"
  [[ $missing == 1 && $other == 1 && $completed -ge 6 ]] ||
    fail "the queue held $completed jobs to complete, $missing with a missing program, $other of another type (expected at least 6, 1, 1)"
  places=$(query "select count(*) from PalletList P where (select count(*) from MagazineList M where M.Item_Number = P.Pallet_Number) <> 1;")
  [[ $places == 0 ]] || fail "$places pallets are not in exactly one place of MagazineList"
  [[ $failures == 0 ]] &&
    echo "queue: $completed jobs completed, $missing failed on its missing program, $other of another type left queued"
fi

# The lines of a simulator's wire record for one port ("S" or "C"), without the letter.
wire_lines() { sed -n "s/^$2 //p" "$1" 2>/dev/null; }

# The LOGIN as the module writes it with the cell's default settings, on the wire record's
# terms: CR LF between its lines, ETX at its end, and the password masked.
login_bytes() {
  printf '%s' '<?xml version="1.0"?>[0D][0A]<LOGIN>[0D][0A]  <Password>********</Password>[0D][0A]  ' \
    "<$1>2</$1>[0D][0A]</LOGIN>[03]"
}
readonly kTrailer='[0D][0A].[0D][0A]'

if [[ $step == check-machine ]]; then
  for unit in 1 2; do
    base=$machines/machine-1.$unit
    for port in S C; do
      level=ProtocolLevelSupervision
      [[ $port == C ]] && level=ProtocolLevelControl
      mapfile -t heard < <(wire_lines "$base.wire" $port)
      expected=$(login_bytes $level)
      [[ ${heard[0]:-} == "$expected" ]] ||
        fail "unit 1.$unit, port $port: the first message was '${heard[0]:-(none)}', not the LOGIN '$expected'"
      grep -q "$port LOGIN level 2" "$base.log" ||
        fail "unit 1.$unit, port $port: the machine did not accept the LOGIN (its password or level)"
      # Unit 1 went on talking: its next message starts with the LOGIN's trailer.
      if [[ $unit == 1 ]]; then
        [[ ${heard[1]:-} == "$kTrailer"* ]] ||
          fail "unit 1.1, port $port: the message after the LOGIN does not start with its trailer: '${heard[1]:-(none)}'"
      fi
    done
  done
  alarms=$(query "select group_concat(Machine_Number || ':' || Alarm_Code || ':' || Alarm_Text, ' / ') from AlarmLog where Cell_Number = 1;")
  [[ $alarms == "2:1222:Unable to connect to program directory (1222)" ]] ||
    fail "alarms of the cell: '${alarms:-none}' (expected exactly one: unit 2's 1222 \"Unable to connect to program directory (1222)\")"
  posts() {
    query "select group_concat(T, ' | ') from (select coalesce(L.Large_Text, H.Log_Text) as T
           from HistoryLog H left join LargeMessage L on L.LM_ID = H.LM_ID
           where H.Cell_Number = 1 and H.Unit_Number = $1 and H.Log_Kind = 1 order by H.rowid);"
  }
  [[ " | $(posts 1) | " == *" | Initialized | "*" | Requesting machine status | "* ]] ||
    fail "unit 1.1 did not post \"Initialized\" and then \"Requesting machine status\""
  [[ " | $(posts 2) | " != *" | Supervision thread opened | "* ]] ||
    fail "unit 1.2 opened its receive threads although its program drive was not mapped"
  # The share's account (the cell's default, the fixed word) is a secret: no post shows it.
  leaks=$(query "select count(*) from HistoryLog H left join LargeMessage L on L.LM_ID = H.LM_ID
                 where H.Log_Text like '%brisk%' or L.Large_Text like '%brisk%';")
  [[ $leaks == 0 ]] || fail "$leaks post(s) show the program share's account"
  [[ $failures == 0 ]] &&
    echo "machines: both units logged in on both ports with the module's exact bytes; unit 2's drive mapping failed with one alarm 1222"
fi

if [[ $step == check-rotary ]]; then
  jobs=$(query "select group_concat(Pallet_Number || '-' || Job_Number || ':' || Job_Status, ' ') from JobList;")
  [[ $jobs == "1-1:7" ]] || fail "the cell's jobs: '$jobs' (expected its one job 1-1 completed: 1-1:7)"
  history=$(query "select group_concat(Status) from JobHistory where Pallet_Number = 1 and Job_Number = 1;")
  [[ $history == Completed ]] || fail "the history of job 1-1: '$history' (expected Completed)"
  states=$(query "select group_concat(Log_Text, ' | ') from (select Log_Text from HistoryLog
                  where Cell_Number = 1 and Unit_Number = 1 and Log_Kind = 2 order by rowid);")
  [[ " | $states | " == *" | Indexing table... | Table indexed | Running job... | "* ]] ||
    fail "unit 1.1 did not go from \"Indexing table...\" to \"Table indexed\" to \"Running job...\": $states"
  # "M/D/YYYY H:MM:SS <call>": the calls, in order.
  mapfile -t calls < <(tr -d '\r' 2>/dev/null <"$folder/Data/RotaryTable.log" | cut -d' ' -f3-)
  count() {
    local n=0 call
    for call in "${calls[@]}"; do [[ $call == "$1" ]] && n=$((n + 1)); done
    echo $n
  }
  position() {
    local i
    for i in "${!calls[@]}"; do [[ ${calls[$i]} == "$1" ]] && { echo "$i"; return; }; done
    echo -1
  }
  [[ $(count "CreateInstance(1, 1)") == 1 ]] || fail "the table's log holds $(count "CreateInstance(1, 1)") CreateInstance(1, 1) (expected 1)"
  [[ $(count "Connect(1, 1)") -ge 1 ]] || fail "the table was never connected: no Connect(1, 1) in its log"
  [[ $(count "IndexTable(1, 1, 1, 1)") == 1 ]] || fail "the table's log holds $(count "IndexTable(1, 1, 1, 1)") IndexTable(1, 1, 1, 1) (expected 1)"
  [[ $(count "GetStatus(1, 1) = 21") == 1 ]] || fail "the table's log holds $(count "GetStatus(1, 1) = 21") \"Table indexed\" answers (expected 1)"
  (($(position "Connect(1, 1)") < $(position "IndexTable(1, 1, 1, 1)") &&
    $(position "IndexTable(1, 1, 1, 1)") < $(position "GetStatus(1, 1) = 21"))) ||
    fail "the table's calls are out of order: ${calls[*]}"
  [[ $failures == 0 ]] &&
    echo "rotary: job 1-1 completed after the table turned; table calls: ${#calls[@]}"
fi

[[ $failures == 0 ]] || exit 1
echo "cell database $database: intact, no unit registered, no job left running"
exit 0
