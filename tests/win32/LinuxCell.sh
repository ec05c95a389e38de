#!/usr/bin/env bash
# The Linux steps on the cells of the Windows cell host's tests (CellHost32): a step makes a
# test's cell before it runs, and reads the cell database after it.
#
#   LinuxCell.sh init <zorvane-cell> <folder>
#       a new demo cell in <folder> (anything there before is removed), every path in it
#       written as Wine's Windows path of the same place (Z: and the path with backslashes)
#   LinuxCell.sh check-intact <sqlcipher> <folder>
#       the database is intact (integrity_check answers ok)
#   LinuxCell.sh check-stopped <sqlcipher> <folder>
#       the database is intact, no unit is still registered, no job is left assigned or running
#   LinuxCell.sh check-queue <sqlcipher> <folder>
#       as check-stopped, and the demo queue ended as the Linux demo run ends it: every job of
#       the module's type completed (105, 106, 107) but the one whose program is missing (failed,
#       105, 108), the job of another type still queued and untouched
#
# The cell's key comes from ZORVANE_CELL_DB_KEY, else from [Security] of the cell's ORV.ini; it
# reaches the sqlcipher shell on its input, never on its command line.
# Exit codes: 0 passed, 1 failed (a line per failure), 2 usage, 77 skipped (a Linux tool is
# missing, or the cell was never made).
set -uo pipefail

readonly kSkipped=77

usage() {
  echo "usage: $0 init <zorvane-cell> <folder> | check-intact|check-stopped|check-queue <sqlcipher> <folder>" >&2
  exit 2
}
[[ $# -eq 3 ]] || usage
step=$1
tool=$2
folder=$3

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
  MARROWBY_BASE=$folder exec "$tool" init "$folder" --windows-root "$windowsRoot"
  ;;
check-intact | check-stopped | check-queue) ;;
*) usage ;;
esac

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
  } | "$tool" -batch -bail -noheader -list "$database"
}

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

[[ $failures == 0 ]] || exit 1
echo "cell database $database: intact, no unit registered, no job left running"
exit 0
