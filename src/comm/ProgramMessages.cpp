// The commands the module sends the machine (SELECT, START, STATUS_RQ) and what the machine's
// reports do to the unit: its state, its values and its alarms.
#include "comm/VelquantisComm.h"

#include "comm/VqFraming.h"
#include "jobs/JobInfo.h"
#include "platform/ProgramShare.h"
#include "platform/Text.h"
#include "platform/UiServices.h"
#include "unit/Inst.h"

#include <zorvane/Indexer.h>

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zv {

namespace {

using S = TProcessState;

constexpr const char* kStartElement = "<Command Name=\"START\"/>";
constexpr const char* kEventPrefix = "Event Type=";

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// A number the machine sent, or `otherwise` when it is none or does not fit.
int MachineNumber(const std::string& text, int otherwise) {
  const std::optional<int64_t> number = ParseInteger(text);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max())
    return otherwise;
  return static_cast<int>(*number);
}

// "True"/"False" in any letter case, or a number (non-zero is true).
bool MachineBoolean(const std::string& text) {
  const std::string word = UpperCase(Trim(text));
  if (word == "TRUE") return true;
  if (word == "FALSE") return false;
  if (const std::optional<int64_t> number = ParseInteger(word)) return *number != 0;
  throw std::runtime_error("Not a boolean: " + text);
}

// An element holding only text (at least one piece of it, and nothing else).
bool IsTextElement(const pugi::xml_node& node) {
  bool text = false;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) return false;
    text = true;
  }
  return text;
}

}  // namespace

// --- commands --------------------------------------------------------------------------------

bool TVelquantisComm::RunProgram(const std::string& path) {
  TInst& unit = Unit();
  TOrvStatus& status = *unit.Status;
  status.AddTrace(">RunProgram");
  if (IsDemo()) {
    status.AddTrace("<RunProgram");
    return true;
  }
  // The path goes to the machine inside an XML element: a control character has no place
  // there and would end the message early.
  if (HoldsControlCharacter(path)) {
    unit.LogMessage("Program path refused: it holds a control character");
    status.AddTrace("<RunProgram");
    return false;
  }
  status.AddTrace(">clr");
  try {
    DiscardInput(kControlKind);
  } catch (const std::exception&) {
    unit.LogMessage("Unable to clear control input buffer");
  }
  status.AddTrace("<clr");
  status.AddTrace("createxml");
  const std::vector<std::string> lines = MessageLines(
      {"<Command Name=\"SELECT\">", "<FileName>" + XmlEscape(path) + "</FileName>", "</Command>"});
  {
    std::lock_guard lock(controlMessageMutex_);
    lastControlMessage_ = lines;
  }
  status.AddTrace("savexml");
  // A new program: a JOB END heard from now on belongs to it only once it has started.
  startSent_ = false;
  startAccepted_ = false;
  for (int attempt = 0; attempt < kCommandWriteTries; ++attempt) {
    status.AddTrace("sendxml");
    unit.LogMessage("Ctrl Send: " + JoinedLines(lines), true);
    std::string failure;
    if (WriteLines(control_, lines, &failure)) {
      status.AddTrace("chk");
      status.AddTrace("settimer");
      EnableResendTimer();
      status.AddTrace("<RunProgram");
      return true;
    }
    unit.LogMessage(failure);
    // A write that dropped the line cannot succeed again: the loss is handled next beat.
    if (!control_.Connected()) break;
    // The one wait left in a cycle step: only while writes fail, at most 2.25 s.
    if (attempt + 1 < kCommandWriteTries) {
      UiServices().ProcessMessages();
      SleepRealMs(kRunProgramRetryMs);
    }
  }
  unit.SetState(StateCode(S::MachineError), kAlarmSocketError, "Socket error");
  status.AddTrace("<RunProgram");
  return false;
}

void TVelquantisComm::SendStart() {
  const std::vector<std::string> lines = MessageLines({kStartElement});
  {
    std::lock_guard lock(controlMessageMutex_);
    lastControlMessage_ = lines;
  }
  std::string failure;
  if (!WriteLines(control_, lines, &failure))
    throw std::runtime_error("Unable to send START: " + failure);
  startSent_ = true;
  Unit().LogMessage("Ctrl Send: " + JoinedLines(lines), true);
  EnableResendTimer();
}

void TVelquantisComm::RequestStatus() {
  TInst& unit = Unit();
  if (!unit.Status->Enabled || !unit.Vals().ConnectionFlags[kInitialised] ||
      unit.State() == StateCode(S::Offline))
    return;
  DiscardInput(kSupervisionKind);
  const std::vector<std::string> lines = MessageLines({"<STATUS_RQ/>"});
  if (!WriteLines(supervision_, lines)) throw std::runtime_error("Unable to send STATUS_RQ");
  unit.LogMessage("Supr Send: " + JoinedLines(lines), true);
}

std::vector<std::string> TVelquantisComm::LastControlMessage() const {
  std::lock_guard lock(controlMessageMutex_);
  return lastControlMessage_;
}

// --- the cycle's machine operations ----------------------------------------------------------

bool TVelquantisComm::PrepareMachine(int16_t chuck, bool unload) {
  TInst& unit = Unit();
  TOrvStatus& status = *unit.Status;
  status.AddTrace(">PrepareMachine");
  const auto state = static_cast<S>(unit.State());
  // The robot is already at work in the machine: a second prepare would pull the chuck
  // away under it.
  if (state == S::Loading || state == S::Unloading) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  if ((state == S::Prepared || state == S::PreparedToUnload) && unit.MachineOpenForRobot(chuck)) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  status.AddTrace("checkstatus");
  unit.SetState(StateCode(unload ? S::PreparingToUnload : S::Preparing));
  if (IsDemo()) {
    status.AddTrace("<PrepareMachine");
    return true;
  }
  status.AddTrace("runprog");
  const bool run = RunProgram(unit.Props().MacroPath + unit.Props().Prepare);
  if (!run) unit.AbortCurrentJob(kAlarmUnableToPrepare, "Unable to prepare machine for loading");
  status.AddTrace("<PrepareMachine");
  return run;
}

bool TVelquantisComm::PrepareAndWait() { return PrepareMachine(0, true); }

void TVelquantisComm::RequestData() {
  TInst& unit = Unit();
  const std::string state = Report().MachineState;
  if (state == "RUN" || state == "SUSPEND") unit.SetState(StateCode(S::CyclingUnknownJob));
  if (unit.MStatus().IndexerState == ZV_INDEXER_READY && state == "CLEAR")
    unit.SetState(StateCode(S::Ready));
}

void TVelquantisComm::WaitForMachine() {
  TInst& unit = Unit();
  const auto state = static_cast<S>(unit.State());
  // After a lost connection the unit would wait here for a machine it cannot hear.
  if (state == S::WaitingForAlarmClear && !IsDemo() && !Listening()) {
    unit.SetState(StateCode(S::Initializing));
    return;
  }
  const TMachineReport report = Report();
  if (state == S::WaitingForAlarmClear && report.Alarm) return;
  if (report.MachineState == "CLEAR" && !unit.Job) {
    unit.SetState(StateCode(S::Ready));
  } else if (report.MachineState == "RUN") {
    if (unit.Job)
      ResumeJob();
    else
      unit.SetState(StateCode(S::CyclingUnknownJob));
  } else if (report.MachineState == "SUSPEND" && !unit.Job && state != S::WaitingForAlarmClear) {
    unit.SetState(StateCode(S::CyclingUnknownJob));
  }
}

bool TVelquantisComm::StartProgram() {
  TInst& unit = Unit();
  if (!unit.Job) return false;
  const std::string name = SplitProgramPath(unit.Job->Command_File).Name;
  std::string path = unit.Props().FilePath;
  if (path.empty() || path.back() != '\\') path += '\\';
  const bool run = RunProgram(path + name);
  unit.LogMessage("Start program " + name, true);
  return run;
}

// --- what the machine reports ----------------------------------------------------------------

void TVelquantisComm::HandleProgramMessages(const std::string& text) {
  if (Contains(text, "_ACK")) return;
  TOrvStatus& status = *Unit().Status;
  status.AddTrace(">HandleProgramMessages");
  WalkMessage(text, false);
  status.AddTrace("freexml");
  status.AddTrace("freestream");
  if (Contains(text, "MachineMessage")) HandleMachineMessage();
  HandleReplies(text);
  status.AddTrace("<HandleProgramMessages");
}

void TVelquantisComm::WalkMessage(const std::string& text, bool broadcast) {
  TOrvStatus& status = *Unit().Status;
  status.AddTrace("createstream");
  status.AddTrace("createxml");
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  status.AddTrace("getstream");
  if (!parsed)
    throw std::runtime_error(std::string("Not a valid XML message: ") + parsed.description());
  status.AddTrace("getnode");
  // Depth first without recursion: each entry is the next node to visit on its level.
  std::vector<pugi::xml_node> next{document.document_element().first_child()};
  while (!next.empty()) {
    const pugi::xml_node node = next.back();
    if (!node) {
      next.pop_back();
      continue;
    }
    next.back() = node.next_sibling();
    if (node.type() != pugi::node_element) continue;
    const std::string name = node.name();
    if (name == "Event" && node.attribute("Type")) {
      SetMachineField(std::string(kEventPrefix) + "\"" + node.attribute("Type").value() + "\"",
                      node.text().get());
    } else if (IsTextElement(node)) {
      const std::string value = node.text().get();
      if (broadcast && name == "CommunicationProtocolLevelMax") {
        const int level = MachineNumber(value, 2);
        Unit().Props().MachineProtocolLevel =
            static_cast<int16_t>(std::clamp(level, 0, int{std::numeric_limits<int16_t>::max()}));
      }
      SetMachineField(name, value);
    } else if (node.first_child()) {
      if (next.size() >= kMaxXmlDepth)
        throw std::runtime_error("XML message nested deeper than " + std::to_string(kMaxXmlDepth) +
                                 " levels");
      next.push_back(node.first_child());
    }
  }
}

void TVelquantisComm::SetMachineField(const std::string& name, const std::string& value) {
  const std::string prefix = kEventPrefix;
  if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0) {
    HandleEvent(UpperCase(name.substr(prefix.size() + 1, name.size() - prefix.size() - 2)));
    return;
  }
  bool state = false;
  {
    std::lock_guard lock(reportMutex_);
    TMachineReport& r = report_;
    if (name == "State") {
      r.MachineState = UpperCase(value);
      state = true;
    } else if (name == "MachineState") {
      r.MachineState = UpperCase(value);
    } else if (name == "Alarm") {
      r.Alarm = MachineBoolean(value);
    } else if (name == "ErrorMessage" || name == "ErrorMessage_English") {
      r.ErrorMessage = value;
    } else if (EqualsNoCase(name, "text_english")) {
      r.text_english = value;
    } else {
      static const std::pair<const char*, std::string TMachineReport::*> kFields[] = {
          {"PCName", &TMachineReport::PCName},
          {"MachineType", &TMachineReport::MachineType},
          {"MachineName", &TMachineReport::MachineName},
          {"ControlMode", &TMachineReport::ControlMode},
          {"SupervisionConnected", &TMachineReport::SupervisionConnected},
          {"ControlConnected", &TMachineReport::ControlConnected},
          {"MachineVersion", &TMachineReport::MachineVersion},
          {"HMIVersion", &TMachineReport::HMIVersion},
          {"Result", &TMachineReport::Result},
          {"ErrorCode", &TMachineReport::ErrorCode},
          {"RemoteControl_Suspended", &TMachineReport::RemoteControl_Suspended},
          {"CurrentExecutionJob", &TMachineReport::CurrentExecutionJob},
          {"Name", &TMachineReport::Name},
          {"Diameter", &TMachineReport::Diameter},
          {"Number", &TMachineReport::Number},
          {"Gravity1", &TMachineReport::Gravity1},
          {"Gravity2", &TMachineReport::Gravity2},
      };
      for (const auto& [fieldName, field] : kFields) {
        if (name == fieldName) {
          r.*field = value;
          break;
        }
      }
    }
  }
  if (state) HandleStateValue(value);
}

TMachineReport TVelquantisComm::Report() const {
  std::lock_guard lock(reportMutex_);
  return report_;
}

void TVelquantisComm::HandleStateValue(const std::string& value) {
  TInst& unit = Unit();
  auto& suspended = unit.MValues().MachineConditions[kSuspended];
  const std::string word = UpperCase(value);
  const auto state = static_cast<S>(unit.State());
  unit.LogMessage("Machine State changed to " + value);
  if (word == "SUSPEND" && UpperCase(Report().ControlMode) == "FULL_REMOTE") {
    if (state == S::Preparing || state == S::RunningJob || state == S::PreparingToUnload) {
      suspended = true;
      unit.LogMessage("Machine Suspended");
      unit.Reqs().RecomputeLight = true;
    } else {
      unit.LogMessage("Suspend message ignored, no program running");
    }
  }
  if (word != "SUSPEND" && suspended) {
    suspended = false;
    unit.Reqs().RecomputeLight = true;
    unit.MStatus().LastAlarmCode = 0;
  }
  if (word == "RUN") {
    DisableResendTimer();
    // A program stopped by an event goes on.
    if (state == S::Running && unit.Job) unit.SetState(StateCode(S::RunningJob));
  }
}

void TVelquantisComm::HandleEvent(const std::string& type) {
  TInst& unit = Unit();
  auto& suspended = unit.MValues().MachineConditions[kSuspended];
  if (type == "PROGRAMMEDSTOP" || type == "MANUALSTOP") {
    suspended = true;
    unit.SetState(StateCode(S::Running));
    unit.LogMessage(type == "PROGRAMMEDSTOP" ? "Stopped by program" : "Stopped by user");
  } else if (type == "POWERFAIL") {
    suspended = true;
    unit.SetState(StateCode(S::MachineError), kAlarmPowerFailure, "Power Failure");
  }
}

void TVelquantisComm::HandleMachineMessage() {
  TInst& unit = Unit();
  const TMachineReport report = Report();
  unit.LogMessage("Recv: " + report.Number + " - " + report.text_english);
  const int number = MachineNumber(report.Number, kMachineMessageNotANumber);
  const std::string text = Trim(report.text_english);
  if (unit.Props().AssumeError) {
    unit.HandleAlarm(number, report.Gravity2 + ": " + text);
  } else if (report.Gravity2 == "W") {
    unit.LogMessage("Warning: " + std::to_string(number) + " " + text);
  } else {
    {
      std::lock_guard lock(reportMutex_);
      report_.Alarm = true;
    }
    unit.HandleAlarm(number, report.Gravity2 + ": " + text);
  }
  if (number != kProgressMessage) return;
  const auto state = static_cast<S>(unit.State());
  if (text == "CYCLE START") {
    if (startSent_) startAccepted_ = true;
    unit.SetRobotText("cycling...");
  } else if (text == "JOB END" || text == "JOB DONE") {
    // A program stopped by an event may end too; a repeat of the last program's end, heard
    // before this job's START was taken, ends nothing.
    if (state == S::RunningJob || state == S::Running) {
      if (startAccepted_)
        unit.EndOfJob();
      else
        unit.LogMessage("Job end ignored: the job's program has not started yet");
    }
  } else if (text == "HOME") {
    if (state == S::Preparing) unit.SetState(StateCode(S::Prepared));
    if (state == S::PreparingToUnload) unit.SetState(StateCode(S::PreparedToUnload));
  }
}

void TVelquantisComm::HandleReplies(const std::string& text) {
  TInst& unit = Unit();
  const TMachineReport report = Report();
  if (report.Result == "ERROR") {
    // A refusal answers the command as well: it is not sent again.
    if (Contains(text, "SELECT_END") || Contains(text, "START_END")) DisableResendTimer();
    unit.HandleAlarm(MachineNumber(report.ErrorCode, kErrorCodeNotANumber), report.ErrorMessage);
  } else if (Contains(text, "ExecutionStart")) {
    DisableResendTimer();
    startAccepted_ = true;
    SetExecutionRunning(true);
    if (unit.State() == StateCode(S::Running) && unit.Job) {
      unit.MValues().MachineConditions[kSuspended] = false;
      unit.SetState(StateCode(S::RunningJob));
    }
  } else if (Contains(text, "ExecutionEnd")) {
    SetExecutionRunning(false);
  } else if (Contains(text, "SELECT_END")) {
    DisableResendTimer();
    if (!Contains(JoinedLines(LastControlMessage()), kStartElement)) SendStart();
  } else if (Contains(text, "START_END")) {
    DisableResendTimer();
    startAccepted_ = true;
  } else if (Contains(text, "STATUS_RQ_END")) {
    StatusReply();
  }
}

void TVelquantisComm::StatusReply() {
  TInst& unit = Unit();
  const std::string machineState = Report().MachineState;
  const auto state = static_cast<S>(unit.State());
  if (machineState == "RUN") {
    if (unit.Job)
      ResumeJob();
    else if (state != S::WaitingForAlarmClear)
      unit.SetState(StateCode(S::CyclingUnknownJob));
    unit.MStatus().LastAlarmCode = 0;
    return;
  }
  // A machine at rest runs no program, whatever report went missing with a lost line.
  if (machineState == "CLEAR") SetExecutionRunning(false);
  if (state == S::CheckingStatus && unit.Job && machineState == "CLEAR") {
    if (unit.JobEnded()) {
      unit.SetState(StateCode(S::CleanUp));
    } else if (unit.JobTimes.Start != 0 || unit.Job->Job_Status == kJobStarted) {
      // The program ended while the line was down: its end was never seen, so the job
      // fails here, whatever the alarm policy does with a number it already knows.
      unit.AbortJob(kAlarmJobEndedWhileDisconnected, "Job ended while disconnected", false);
    } else {
      // The loading was interrupted before the job started: the job stays current and
      // Ready takes up its loading again.
      unit.SetState(StateCode(S::Ready));
    }
    return;
  }
  if (!unit.Job) {
    if (state != S::WaitingForAlarmClear) unit.SetState(StateCode(S::CyclingUnknownJob));
  } else {
    const bool suspended = machineState == "SUSPEND";
    unit.MValues().MachineConditions[kSuspended] = suspended;
    if (suspended) unit.LogMessage("Machine Suspended");
    unit.Reqs().RecomputeLight = true;
  }
}

void TVelquantisComm::ResumeJob() {
  TInst& unit = Unit();
  // The machine runs the job's program: its end counts.
  startSent_ = true;
  startAccepted_ = true;
  unit.MValues().MachineConditions[kSuspended] = false;
  unit.SetState(StateCode(S::RunningJob));
  unit.LogMessage("Resumed " + unit.Job->Describe());
}

void TVelquantisComm::SetExecutionRunning(bool running) {
  TInst& unit = Unit();
  unit.Vals().ConnectionFlags[kExecutionRunning] = running;
  // The robot stays out and no job is taken while the machine runs a program.
  unit.MValues().MachineConditions[kProgramExecuting] = running;
}

}  // namespace zv
