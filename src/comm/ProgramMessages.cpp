// The commands the module sends the machine (SELECT, START, STATUS_RQ) and the machine's
// reports, read into the report fields and handed to the unit as events.
#include "comm/VelquantisComm.h"

#include "comm/VqFraming.h"
#include "jobs/JobInfo.h"
#include "platform/ProgramShare.h"
#include "platform/Text.h"
#include "platform/UiServices.h"

#include <pugixml.hpp>

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace zv {

namespace {

// The body of the START command that SendStart sends after the machine ends a SELECT.
constexpr const char* kStartElement = "<Command Name=\"START\"/>";
// WalkMessage turns an Event element into the name Event Type="X" and SetMachineField recognises
// this prefix: for Event Type="JobEnd" the name is 19 characters and substr(12, 6) gives JobEnd,
// passed on as JOBEND.
constexpr const char* kEventPrefix = "Event Type=";

bool Contains(const std::string& text, const char* word) {
  return text.find(word) != std::string::npos;
}

// A number the machine sent, or `otherwise` when it is none or does not fit.
int MachineNumber(const std::string& text, int otherwise) {
  // A text the parser accepts but that lies outside int, such as 3000000000, gives `otherwise`
  // like a text that is no number.
  const std::optional<int64_t> number = ParseInteger(text);
  if (!number || *number < std::numeric_limits<int>::min() ||
      *number > std::numeric_limits<int>::max())
    return otherwise;
  return static_cast<int>(*number);
}

// "True"/"False" in any letter case, or a number (non-zero is true).
bool MachineBoolean(const std::string& text) {
  // Surrounding spaces and letter case do not matter: " true " is true and "0" false, while "yes"
  // throws and ends the walk of the whole message.
  const std::string word = UpperCase(Trim(text));
  if (word == "TRUE") return true;
  if (word == "FALSE") return false;
  if (const std::optional<int64_t> number = ParseInteger(word)) return *number != 0;
  throw std::runtime_error("Not a boolean: " + text);
}

// An element holding only text (at least one piece of it, and nothing else).
bool IsTextElement(const pugi::xml_node& node) {
  // An empty element and one holding a child element both give false; WalkMessage then descends
  // into children instead of storing a value.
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
  // Returns true once the write of SELECT succeeds, not when the machine has answered; the answer
  // arrives later through HandleReplies.
  TMachineLinkOwner& owner = Owner();
  owner.Trace(">RunProgram");
  if (IsDemo()) {
    owner.Trace("<RunProgram");
    return true;
  }
  // The path goes to the machine inside an XML element: a control character has no place
  // there and would end the message early.
  if (HoldsControlCharacter(path)) {
    owner.Post("Program path refused: it holds a control character");
    owner.Trace("<RunProgram");
    return false;
  }
  owner.Trace(">clr");
  try {
    // A failure to clear the old control input is only posted; the SELECT is still sent.
    DiscardInput(kControlKind);
  } catch (const std::exception&) {
    owner.Post("Unable to clear control input buffer");
  }
  owner.Trace("<clr");
  owner.Trace("createxml");
  // The path is escaped so characters special to XML cannot change the message's structure.
  const std::vector<std::string> lines = MessageLines(
      {"<Command Name=\"SELECT\">", "<FileName>" + XmlEscape(path) + "</FileName>", "</Command>"});
  {
    // The message and the command are stored together under one lock, so LastControlMessage and
    // LastCommand read on another thread never see a mixed pair.
    std::lock_guard lock(controlMessageMutex_);
    lastControlMessage_ = lines;
    lastCommand_ = TMachineCommand::Select;
  }
  owner.Trace("savexml");
  // A new program: a JOB END heard from now on belongs to it only once it has started.
  startSent_ = false;
  startAccepted_ = false;
  // Each try posts the message first; on success the resend timer is enabled and the loop ends.
  for (int attempt = 0; attempt < kCommandWriteTries; ++attempt) {
    owner.Trace("sendxml");
    owner.Post("Ctrl Send: " + JoinedLines(lines), true);
    std::string failure;
    if (WriteLines(control_, lines, &failure)) {
      owner.Trace("chk");
      owner.Trace("settimer");
      EnableResendTimer();
      owner.Trace("<RunProgram");
      return true;
    }
    owner.Post(failure);
    // A write that dropped the line cannot succeed again: the loss is handled next beat.
    if (!control_.Connected()) break;
    // The one wait left in a cycle step: only while writes fail, at most 2.25 s.
    if (attempt + 1 < kCommandWriteTries) {
      UiServices().ProcessMessages();
      SleepRealMs(kRunProgramRetryMs);
    }
  }
  // Reached after every try has failed or the line has dropped: the unit hears of it through a
  // WriteFailed event and the program is not selected.
  Emit(TMachineEvent(TMachineEvent::TKind::WriteFailed, kSocketErrorText, kAlarmSocketError));
  owner.Trace("<RunProgram");
  return false;
}

// The command is recorded as the last one before the write, so a failed write still leaves START
// as LastCommand; startSent_ becomes true only after a write that succeeds.
void TVelquantisComm::SendStart() {
  const std::vector<std::string> lines = MessageLines({kStartElement});
  {
    std::lock_guard lock(controlMessageMutex_);
    lastControlMessage_ = lines;
    lastCommand_ = TMachineCommand::Start;
  }
  std::string failure;
  if (!WriteLines(control_, lines, &failure))
    throw std::runtime_error("Unable to send START: " + failure);
  startSent_ = true;
  Owner().Post("Ctrl Send: " + JoinedLines(lines), true);
  EnableResendTimer();
}

// Nothing is sent while the unit is switched off, not initialised or offline; a failed write
// throws instead of returning false.
void TVelquantisComm::RequestStatus() {
  TMachineLinkOwner& owner = Owner();
  if (!owner.SwitchedOn() || !owner.Initialised() ||
      owner.State() == StateCode(TProcessState::Offline))
    return;
  DiscardInput(kSupervisionKind);
  const std::vector<std::string> lines = MessageLines({"<STATUS_RQ/>"});
  if (!WriteLines(supervision_, lines)) throw std::runtime_error("Unable to send STATUS_RQ");
  owner.Post("Supr Send: " + JoinedLines(lines), true);
}

std::vector<std::string> TVelquantisComm::LastControlMessage() const {
  std::lock_guard lock(controlMessageMutex_);
  return lastControlMessage_;
}

TMachineCommand TVelquantisComm::LastCommand() const {
  std::lock_guard lock(controlMessageMutex_);
  return lastCommand_;
}

// --- the cycle's machine operations ----------------------------------------------------------

bool TVelquantisComm::PrepareMachine(int16_t /*chuck*/, bool /*unload*/) {
  // Chuck and unload are not used; MacroPath and Prepare are joined as they stand, without the
  // separator StartProgram adds.
  if (IsDemo()) return true;
  Owner().Trace("runprog");
  return RunProgram(Owner().Settings().MacroPath + Owner().Settings().Prepare);
}

bool TVelquantisComm::PrepareAndWait() { return PrepareMachine(0, true); }

bool TVelquantisComm::StartProgram() {
  TMachineLinkOwner& owner = Owner();
  // Without a job nothing is sent; otherwise only the name of the job's command file is kept and
  // put under FilePath.
  if (!owner.HasJob()) return false;
  const std::string name = SplitProgramPath(owner.JobCommandFile()).Name;
  std::string path = owner.Settings().FilePath;
  // A missing trailing backslash is added: FilePath Jobs with name P1.nc gives Jobs\P1.nc, and an
  // empty FilePath gives \P1.nc.
  if (path.empty() || path.back() != '\\') path += '\\';
  const bool run = RunProgram(path + name);
  owner.Post("Start program " + name, true);
  return run;
}

// --- what the machine reports ----------------------------------------------------------------

void TVelquantisComm::HandleProgramMessages(const std::string& text) {
  // Any text containing _ACK is ignored whole, even if it holds other reports.
  if (Contains(text, "_ACK")) return;
  TMachineLinkOwner& owner = Owner();
  owner.Trace(">HandleProgramMessages");
  // An invalid message throws here, so neither the machine message nor the replies are handled for
  // it.
  WalkMessage(text, false);
  owner.Trace("freexml");
  owner.Trace("freestream");
  // Runs after the walk so the report already holds this message's Number, text_english and
  // Gravity2.
  if (Contains(text, "MachineMessage")) HandleMachineMessage();
  HandleReplies(text);
  owner.Trace("<HandleProgramMessages");
}

void TVelquantisComm::WalkMessage(const std::string& text, bool broadcast) {
  TMachineLinkOwner& owner = Owner();
  owner.Trace("createstream");
  owner.Trace("createxml");
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
  owner.Trace("getstream");
  if (!parsed)
    throw std::runtime_error(std::string("Not a valid XML message: ") + parsed.description());
  owner.Trace("getnode");
  // Depth first without recursion: each entry is the next node to visit on its level.
  std::vector<pugi::xml_node> next{document.document_element().first_child()};
  while (!next.empty()) {
    const pugi::xml_node node = next.back();
    if (!node) {
      next.pop_back();
      continue;
    }
    // The entry moves on to the sibling before the node is handled, so a pushed child is visited
    // next and its level returns to that sibling afterwards.
    next.back() = node.next_sibling();
    if (node.type() != pugi::node_element) continue;
    const std::string name = node.name();
    if (name == "Event" && node.attribute("Type")) {
      SetMachineField(std::string(kEventPrefix) + "\"" + node.attribute("Type").value() + "\"",
                      node.text().get());
    } else if (IsTextElement(node)) {
      const std::string value = node.text().get();
      if (broadcast && name == "CommunicationProtocolLevelMax") {
        // An unreadable level counts as 2, and the level is clamped to 0 through 32767 so it fits
        // the event's 16-bit value.
        const int level = MachineNumber(value, 2);
        Emit(TMachineEvent(TMachineEvent::TKind::ProtocolLevel, {},
                           std::clamp(level, 0, int{std::numeric_limits<int16_t>::max()})));
      }
      SetMachineField(name, value);
    } else if (node.first_child()) {
      // The stack holds one entry per open level, so its size is the current depth.
      if (next.size() >= kMaxXmlDepth)
        throw std::runtime_error("XML message nested deeper than " + std::to_string(kMaxXmlDepth) +
                                 " levels");
      next.push_back(node.first_child());
    }
  }
}

void TVelquantisComm::SetMachineField(const std::string& name, const std::string& value) {
  const std::string prefix = kEventPrefix;
  // The name must be longer than the prefix by at least one character before the quotes are
  // stripped from it.
  if (name.size() > prefix.size() + 1 && name.compare(0, prefix.size(), prefix) == 0) {
    HandleEvent(UpperCase(name.substr(prefix.size() + 1, name.size() - prefix.size() - 2)));
    return;
  }
  bool state = false;
  {
    std::lock_guard lock(reportMutex_);
    TMachineReport& r = report_;
    // State and MachineState both set MachineState, but only State reaches HandleStateValue, and
    // that only after the lock is released, so the event is not sent under reportMutex_.
    if (name == "State") {
      r.MachineState = UpperCase(value);
      state = true;
    } else if (name == "MachineState") {
      r.MachineState = UpperCase(value);
    } else if (name == "Alarm") {
      // A text that is no boolean throws out of the walk; the lock guard releases reportMutex_ on
      // the way.
      r.Alarm = MachineBoolean(value);
    } else if (name == "ErrorMessage" || name == "ErrorMessage_English") {
      r.ErrorMessage = value;
    } else if (EqualsNoCase(name, "text_english")) {
      r.text_english = value;
    } else {
      // The remaining names are matched exactly, case and all; a name that matches none of them is
      // ignored.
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
  // A running program answers the command that started it.
  if (UpperCase(value) == "RUN") DisableResendTimer();
  Emit(TMachineEvent(TMachineEvent::TKind::MachineState, value));
}

void TVelquantisComm::HandleEvent(const std::string& type) {
  Emit(TMachineEvent(TMachineEvent::TKind::ProgramStop, type));
}

void TVelquantisComm::HandleMachineMessage() {
  const TMachineReport report = Report();
  Owner().Post("Recv: " + report.Number + " - " + report.text_english);
  // An unreadable Number gives kMachineMessageNotANumber.
  const int number = MachineNumber(report.Number, kMachineMessageNotANumber);
  const std::string text = Trim(report.text_english);
  // Sets Alarm unless AssumeError is set or the gravity is W; nothing here clears it again.
  if (!Owner().Settings().AssumeError && report.Gravity2 != "W") {
    std::lock_guard lock(reportMutex_);
    report_.Alarm = true;
  }
  // The machine's own word that the program started.
  if (number == kProgressMessage && text == "CYCLE START" && startSent_) startAccepted_ = true;
  TMachineEvent message(TMachineEvent::TKind::MachineMessage, text, number);
  message.Gravity = report.Gravity2;
  message.StartTaken = startAccepted_.load();
  Emit(message);
}

void TVelquantisComm::HandleReplies(const std::string& text) {
  const TMachineReport report = Report();
  // The command is taken from the last of the three texts found in the message, so STATUS_RQ_END
  // wins over SELECT_END or START_END if both appear.
  if (report.Result == "ERROR") {
    TMachineCommand command = TMachineCommand::None;
    if (Contains(text, "SELECT_END")) command = TMachineCommand::Select;
    if (Contains(text, "START_END")) command = TMachineCommand::Start;
    if (Contains(text, "STATUS_RQ_END")) command = TMachineCommand::StatusRequest;
    // A refusal answers the command as well: it is not sent again.
    if (command == TMachineCommand::Select || command == TMachineCommand::Start)
      DisableResendTimer();
    Emit(TMachineEvent::Finished(
        command, true, MachineNumber(report.ErrorCode, kErrorCodeNotANumber), report.ErrorMessage));
  } else if (Contains(text, "ExecutionStart")) {
    DisableResendTimer();
    startAccepted_ = true;
    Emit(TMachineEvent(TMachineEvent::TKind::ExecutionStart));
  } else if (Contains(text, "ExecutionEnd")) {
    Emit(TMachineEvent(TMachineEvent::TKind::ExecutionEnd));
  } else if (Contains(text, "SELECT_END")) {
    DisableResendTimer();
    // The selected program is started, unless the START went already.
    if (LastCommand() != TMachineCommand::Start) SendStart();
    Emit(TMachineEvent::Finished(TMachineCommand::Select));
  } else if (Contains(text, "START_END")) {
    DisableResendTimer();
    startAccepted_ = true;
    Emit(TMachineEvent::Finished(TMachineCommand::Start));
  } else if (Contains(text, "STATUS_RQ_END")) {
    Emit(TMachineEvent::Finished(TMachineCommand::StatusRequest));
  }
}

// Marks the program as started without sending anything, so its later end is taken as the job's.
void TVelquantisComm::NoteProgramResumed() {
  // The machine runs the job's program: its end counts.
  startSent_ = true;
  startAccepted_ = true;
}

}  // namespace zv
