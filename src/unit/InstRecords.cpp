// Guarded texts of the status records.
#include "unit/InstRecords.h"

#include "platform/TimeText.h"

namespace zv {

namespace {
// Keeps the first `length` characters and returns shorter text unchanged. For example, a
// 300-character text with length 250 keeps characters 0 to 249.
std::string Cut(const std::string& text, size_t length) {
  return text.size() > length ? text.substr(0, length) : text;
}
}  // namespace

std::string TOrvStatus::Message(int index) const {
  std::lock_guard lock(mutex_);
  // An index outside 0 to 3 gives an empty string rather than reading past the array. For example,
  // Message(4) gives "".
  return index >= 0 && index < 4 ? messages_[static_cast<size_t>(index)] : std::string();
}

std::string TOrvStatus::RobotText() const {
  std::lock_guard lock(mutex_);
  return robotText_;
}

std::string TOrvStatus::FlashText() const {
  std::lock_guard lock(mutex_);
  return flashText_;
}

TDateTime TOrvStatus::FlashTime() const {
  std::lock_guard lock(mutex_);
  return flashTime_;
}

// Returns a copy of the whole trace made under the lock, so the caller can read it while other
// threads keep adding.
std::vector<std::string> TOrvStatus::Trace() const {
  std::lock_guard lock(mutex_);
  return trace_;
}

void TOrvStatus::PushMessage(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Copies run from the oldest slot upward, so each message moves before its slot is overwritten.
  // The old message in slot 3 is dropped.
  messages_[3] = messages_[2];
  messages_[2] = messages_[1];
  messages_[1] = messages_[0];
  messages_[0] = Cut(text, kMessageLength);
}

bool TOrvStatus::StoreRobotText(const std::string& text) {
  std::lock_guard lock(mutex_);
  const std::string cut = Cut(text, kMessageLength);
  // The cut text is what is compared, so a text that differs only after character 250 counts as
  // unchanged.
  if (cut == robotText_) return false;
  robotText_ = cut;
  return true;
}

void TOrvStatus::StoreFlashText(const std::string& text, TDateTime when) {
  std::lock_guard lock(mutex_);
  flashText_ = Cut(text, kFlashLength);
  flashTime_ = when;
}

bool TOrvStatus::ExpireFlashText(TDateTime now, int seconds) {
  std::lock_guard lock(mutex_);
  // An empty flash text has nothing to expire. The 1000LL keeps the seconds-to-milliseconds
  // product out of int range. For example, with seconds 5, an age of 4999 ms returns false and an
  // age of 5000 ms clears the text.
  if (flashText_.empty() || MillisecondsBetween(flashTime_, now) < seconds * 1000LL) return false;
  flashText_.clear();
  return true;
}

void TOrvStatus::ClearTrace() {
  std::lock_guard lock(mutex_);
  trace_.clear();
}

void TOrvStatus::AddTrace(const std::string& word) {
  std::lock_guard lock(mutex_);
  trace_.push_back(word);
}

std::string TMachineStatus::AlarmText() const {
  std::lock_guard lock(mutex_);
  return alarmText_;
}

void TMachineStatus::StoreAlarmText(const std::string& text) {
  std::lock_guard lock(mutex_);
  alarmText_ = Cut(text, kMessageLength);
}

std::string TMachineStatus::Chuck1Type() const {
  std::lock_guard lock(mutex_);
  return chuck1Type_;
}

std::string TMachineStatus::Chuck2Type() const {
  std::lock_guard lock(mutex_);
  return chuck2Type_;
}

// Any chuck number other than 2, including 0 or 3, writes chuck 1's type.
void TMachineStatus::StoreChuckType(int chuck, const std::string& type) {
  std::lock_guard lock(mutex_);
  (chuck == 2 ? chuck2Type_ : chuck1Type_) = Cut(type, kChuckTypeLength);
}

std::string TMachineStatus::LastCommunicationText() const {
  std::lock_guard lock(mutex_);
  return lastCommunicationText_;
}

TDateTime TMachineStatus::LastCommunicationTime() const {
  std::lock_guard lock(mutex_);
  return lastCommunicationTime_;
}

void TMachineStatus::StoreLastCommunication(const std::string& text, TDateTime when) {
  std::lock_guard lock(mutex_);
  // Unlike the other stored texts, the communication text is kept whole, without any cut.
  lastCommunicationText_ = text;
  lastCommunicationTime_ = when;
}

}  // namespace zv
