// What the simulated controller reads and writes: the module's messages as parsed commands,
// and the bodies of the machine's replies, reports and broadcast.
#pragma once

#include <string>
#include <string_view>

namespace zv::sim {

// Number of the machine messages that follow a program run.
inline constexpr int kMessageProgramRun = 4501;
// The gravity of a machine message that is only a warning.
inline constexpr const char* kGravityWarning = "W";

enum class TModuleMessageType {
  Login,
  KeepAliveAck,
  StatusRequest,
  Select,
  Start,
  Unknown,   // well-formed, but nothing the controller knows
  Malformed  // not XML
};

struct TModuleMessage {
  TModuleMessageType Type = TModuleMessageType::Unknown;
  std::string Name;          // the document element's name ("Command" names its command)
  std::string Password;      // LOGIN
  std::string LevelElement;  // LOGIN: the name of its protocol level element, "" without one
  std::string Level;         // LOGIN: that element's text
  std::string FileName;      // SELECT, unescaped
};

TModuleMessage ParseModuleMessage(std::string_view text);

// Bodies of the machine's documents (framing: MachineBytes).
std::string OkReply(std::string_view name);
std::string ErrorReply(std::string_view name, int code, std::string_view text);
std::string StatusReply(std::string_view state, bool alarm);
std::string ExecutionReport(std::string_view element);  // ExecutionStart, ExecutionEnd
std::string MachineMessage(int number, std::string_view gravity, std::string_view text);
std::string StateReport(std::string_view state);
std::string AlarmReport(bool alarm);
std::string EventReport(std::string_view type);
std::string KeepAlive();
// Faults: text that is no XML, a document that is never closed, one nested `levels` deep,
// and a run of complete filler documents (each framed) at least `bytes` long.
std::string GarbageText();
std::string BrokenXml();
std::string DeepXml(int levels);
std::string FillerStream(std::size_t bytes);
// One Report document of about `bytes` bytes (unframed).
std::string LargeReport(std::size_t bytes);

// The broadcast message as the cell keeps it in VelquantisBroadcast.
std::string BroadcastMessage(std::string_view controlMode, std::string_view state,
                             int protocolLevelMax);

}  // namespace zv::sim
