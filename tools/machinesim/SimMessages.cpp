// The simulated controller's messages.
#include "SimMessages.h"

#include "SimWire.h"
#include "comm/VqFraming.h"

#include <pugixml.hpp>

namespace zv::sim {

namespace {

// Only the text goes through XmlEscape; the element name is inserted as given, so callers pass
// literal names. For example, Element("Number", "4501") gives <Number>4501</Number>.
std::string Element(std::string_view name, std::string_view text) {
  std::string xml = "<";
  xml.append(name).append(">").append(XmlEscape(text)).append("</").append(name).append(">");
  return xml;
}

// Unlike Element, nothing is escaped here: `inner` must already be markup, such as Element results
// joined together.
std::string Document(std::string_view name, std::string_view inner) {
  std::string xml = "<";
  xml.append(name).append(">").append(inner).append("</").append(name).append(">");
  return xml;
}

constexpr std::string_view kResultOk = "<Result>OK</Result>";

}  // namespace

// Text that pugixml cannot load becomes Malformed. A well-formed document with an unrecognised
// root keeps the default Unknown type, with Name set to the root's name.
TModuleMessage ParseModuleMessage(std::string_view text) {
  TModuleMessage message;
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) {
    message.Type = TModuleMessageType::Malformed;
    return message;
  }
  const pugi::xml_node root = doc.document_element();
  message.Name = root.name();
  if (message.Name == "LOGIN") {
    message.Type = TModuleMessageType::Login;
    message.Password = root.child("Password").text().get();
    // Both level elements are looked up in this order. If a LOGIN carries both, the control level
    // overwrites the supervision one. If it carries neither, LevelElement and Level stay empty.
    for (const char* level : {"ProtocolLevelSupervision", "ProtocolLevelControl"}) {
      if (const pugi::xml_node node = root.child(level)) {
        message.LevelElement = level;
        message.Level = node.text().get();
      }
    }
  } else if (message.Name == "KEEP_ALIVE_ACK") {
    message.Type = TModuleMessageType::KeepAliveAck;
  } else if (message.Name == "STATUS_RQ") {
    message.Type = TModuleMessageType::StatusRequest;
  } else if (message.Name == "Command") {
    // Name is replaced by the command attribute's value. A Command with any other name, or with no
    // Name attribute (an empty name), stays Unknown.
    const std::string command = root.attribute("Name").value();
    message.Name = command;
    if (command == "SELECT") {
      message.Type = TModuleMessageType::Select;
      message.FileName = root.child("FileName").text().get();
    } else if (command == "START") {
      message.Type = TModuleMessageType::Start;
    }
  }
  return message;
}

// OkReply("X") gives <X><Result>OK</Result></X>, which is the body only; MachineBytes adds the
// framing.
std::string OkReply(std::string_view name) { return Document(name, kResultOk); }

std::string ErrorReply(std::string_view name, int code, std::string_view text) {
  return Document(name, Element("Result", "ERROR") + Element("ErrorCode", std::to_string(code)) +
                            Element("ErrorMessage", text));
}

std::string StatusReply(std::string_view state, bool alarm) {
  return Document("STATUS_RQ_END", std::string(kResultOk) + Element("MachineState", state) +
                                       Element("Alarm", alarm ? "True" : "False"));
}

// The given element is written empty and self-closed, ahead of the OK result.
// ExecutionReport("ExecutionEnd") gives <Report><ExecutionEnd/><Result>OK</Result></Report>.
std::string ExecutionReport(std::string_view element) {
  std::string empty = "<";
  empty.append(element).append("/>");
  return Document("Report", empty.append(kResultOk));
}

std::string MachineMessage(int number, std::string_view gravity, std::string_view text) {
  return Document("MachineMessage", Element("Number", std::to_string(number)) +
                                        Element("Gravity2", gravity) +
                                        Element("text_english", text));
}

std::string StateReport(std::string_view state) {
  return Document("Report", Element("State", state));
}

std::string AlarmReport(bool alarm) {
  return Document("Report", Element("Alarm", alarm ? "True" : "False"));
}

std::string EventReport(std::string_view type) {
  // The event type is passed through XmlEscape and placed in a double-quoted Type attribute of an
  // empty Event element.
  return Document("Report", "<Event Type=\"" + XmlEscape(type) + "\"/>");
}

std::string KeepAlive() { return "<KEEP_ALIVE/>"; }

std::string GarbageText() { return "%%% this is no XML <<< &&& >>>"; }

std::string BrokenXml() { return "<STATUS_RQ_END><Result>OK</Result><MachineState>CL"; }

// Each level adds "<a>" (3 bytes) and "</a>" (4 bytes), hence 7 per level. The extra 20 covers the
// 17 bytes of the Report tags. For example, levels 3 gives 21 + 17 = 38 bytes.
std::string DeepXml(int levels) {
  std::string xml = "<Report>";
  xml.reserve(static_cast<std::size_t>(levels) * 7 + 20);
  for (int i = 0; i < levels; ++i) xml += "<a>";
  for (int i = 0; i < levels; ++i) xml += "</a>";
  return xml + "</Report>";
}

// A single framed filler document is appended whole until the length reaches `bytes`. The result
// can therefore overshoot by less than one document, which the reserve allows for. A `bytes` of 0
// gives an empty string.
std::string FillerStream(std::size_t bytes) {
  const std::string one =
      MachineBytes(Document("Report", Element("Filler", std::string(200, 'x'))));
  std::string stream;
  stream.reserve(bytes + one.size());
  while (stream.size() < bytes) stream += one;
  return stream;
}

// The result is `bytes` 'x' characters plus the Report and Filler tags, so it is slightly longer
// than `bytes`.
std::string LargeReport(std::size_t bytes) {
  return Document("Report", Element("Filler", std::string(bytes, 'x')));
}

std::string BroadcastMessage(std::string_view controlMode, std::string_view state,
                             int protocolLevelMax) {
  // Here the XML declaration is followed directly by the document, with no CR LF, unlike
  // MachineBytes.
  return "<?xml version=\"1.0\"?>" +
         Document("Broadcast",
                  Element("ControlMode", controlMode) + Element("MachineState", state) +
                      Element("CommunicationProtocolLevelMax", std::to_string(protocolLevelMax)));
}

}  // namespace zv::sim
