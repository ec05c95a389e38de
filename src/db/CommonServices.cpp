// Common services shared by every part of the module.
#include "db/CommonServices.h"

#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/System.h"
#include "platform/Text.h"
#include "platform/TimeText.h"
#include "platform/UiServices.h"

#include <cstdlib>

namespace zv {

namespace {

// The text Ping answers in place of program output, both for a refused address and for a ping
// program that did not start.
const char* const kPingError = "Error attempting to ping";
// The last fallback of CellDatabaseKey, used only when neither the [Security] setting nor the
// environment variable has a value.
const char* const kDefaultCellDatabaseKey = "!!qzx47!!";

// Layout of the cell status block: 20 computer names, then 20 user names, each a length
// byte followed by 50 character bytes.
constexpr size_t kStatusEntries = 20;
constexpr size_t kStatusEntrySize = 51;

// Reads one length-prefixed entry at `offset`. The length is clamped to 50 characters and then to
// the bytes the block still holds, so a short or damaged blob yields a truncated string instead of
// reading past the end. An offset at or beyond the end yields "". For example, computer entry 3
// starts at 3 * 51 = 153, and its user entry at (20 + 3) * 51 = 1173.
std::string ShortString(const std::vector<uint8_t>& block, size_t offset) {
  if (offset >= block.size()) return {};
  size_t len = block[offset];
  if (len > kStatusEntrySize - 1) len = kStatusEntrySize - 1;
  if (offset + 1 + len > block.size()) len = block.size() - offset - 1;
  return std::string(reinterpret_cast<const char*>(block.data()) + offset + 1, len);
}

// Each call opens the ini file again, so a changed "ORV.ini" is seen by the next read without a
// restart.
TIniFile ProgramIni() { return TIniFile(GetProgramPath() + "ORV.ini"); }

}  // namespace

std::string GetProgramPath() { return IncludeTrailingSeparator(BaseFolder()) + "ORV" + kPathSep; }

std::string GetDataPath() {
  const std::string path = ProgramIni().ReadString("Override", "Data Path", "");
  return IncludeTrailingSeparator(path.empty() ? GetProgramPath() : path);
}

bool IsDemoOverride() { return ProgramIni().ReadBool("Override", "Demo", false); }

// Unlike DatabaseSetting, the value is not trimmed, so blanks in a key or password are kept as
// written. An empty ini value or an empty environment variable both count as unset.
std::string GetSecret(const std::string& key, const char* envName, const std::string& def) {
  std::string fromIni = ProgramIni().ReadString("Security", key, "");
  if (!fromIni.empty()) return fromIni;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the module only reads its environment, never changes it
  const char* env = envName ? std::getenv(envName) : nullptr;
  if (env && *env) return env;
  return def;
}

std::string CellDatabaseKey() {
  return GetSecret("Cell Database Key", "ZORVANE_CELL_DB_KEY", kDefaultCellDatabaseKey);
}

namespace {

// A [Database] setting: the ini file's value, else the environment's, else `def`.
std::string DatabaseSetting(const TIniFile& ini, const std::string& key, const char* envName,
                            const std::string& def) {
  // Trimmed, so a value of only blanks counts as unset and falls through to the environment.
  std::string value = Trim(ini.ReadString("Database", key, ""));
  if (!value.empty()) return value;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the module only reads its environment, never changes it
  const char* env = envName ? std::getenv(envName) : nullptr;
  if (env && *env) return Trim(env);
  return def;
}

}  // namespace

// Only the SQLCipher branch uses `file` and `create`. The engine name is compared without case, so
// "sqlcipher" also selects it.
TDatabaseParams CellDatabaseSettings(const std::string& file, bool create) {
  const TIniFile ini = ProgramIni();
  TDatabaseParams params;
  const std::string engine = DatabaseSetting(ini, "Engine", "ZORVANE_DB_ENGINE", "SQLCipher");
  if (EqualsNoCase(engine, "SQLCipher")) {
    params.Engine = TDatabaseEngine::SQLCipher;
    params.FileName = file;
    params.Password = CellDatabaseKey();
    params.CreateIfMissing = create;
    return params;
  }
  if (!EqualsNoCase(engine, "PostgreSQL"))
    throw EDatabaseError("[Database] Engine \"" + engine +
                         "\" is not known: use SQLCipher or PostgreSQL");
  params.Engine = TDatabaseEngine::PostgreSQL;
  TServerParams& server = params.Server;
  server.Host = DatabaseSetting(ini, "Host", "ZORVANE_PG_HOST", "localhost");
  const std::string port = DatabaseSetting(ini, "Port", "ZORVANE_PG_PORT", "5432");
  const auto number = ParseInteger(port);
  // The round trip through std::to_string refuses any text whose plain decimal form differs, such
  // as "05432" or " 5432", as well as anything outside 1-65535.
  if (!number || *number < 1 || *number > 65535 || std::to_string(*number) != port)
    throw EDatabaseError("[Database] Port \"" + port + "\" is not a port number (1-65535)");
  server.Port = static_cast<int>(*number);
  server.Name = DatabaseSetting(ini, "Name", "ZORVANE_PG_DATABASE", "orv");
  server.User = DatabaseSetting(ini, "User", "ZORVANE_PG_USER", "zorvane");
  // This setting has no environment variable. When it is given, the default TLS mode becomes
  // "verify-full" instead of "prefer".
  server.TlsRootCertificate = DatabaseSetting(ini, "TLS Root Certificate", nullptr, "");
  server.TlsMode = DatabaseSetting(ini, "TLS Mode", "ZORVANE_PG_SSLMODE",
                                   server.TlsRootCertificate.empty() ? "prefer" : "verify-full");
  params.Password = GetSecret("Database Password", "ZORVANE_PG_PASSWORD", "");
  return params;
}

// False when no Options row has this number. Only the first matching row is read.
bool GetOption(TDatabase& db, int optionNumber) {
  TQuery q(db, "select Option_Value from Options where Option_Number = ?", {int64_t{optionNumber}});
  return q.Open() && q.Field(0).AsBoolean();
}

std::optional<int64_t> ReadCellMode(TDatabase& db, int cell) {
  TQuery q(db, "select Cell_Mode from CellStatus where Cell = ? and Unit = 0", {int64_t{cell}});
  if (!q.Open()) return std::nullopt;
  const int64_t mode = q.Field(0).AsInteger();
  if (q.Next()) return std::nullopt;  // more than one row: the mode is not known
  return mode;
}

// Only the first row for cell 0, unit 0 is read. The loop does not stop at a match, so when
// several computer entries equal `computer`, the user of the last one wins.
std::string GetCellUser(TDatabase& db, const std::string& computer) {
  TQuery q(db, "select Status_Data from CellStatus where Cell = 0 and Unit = 0");
  if (!q.Open()) return {};
  const std::vector<uint8_t> block = q.Field(0).AsBlob();
  std::string user;
  for (size_t i = 0; i < kStatusEntries; ++i) {
    if (ShortString(block, i * kStatusEntrySize) == computer)
      user = ShortString(block, (kStatusEntries + i) * kStatusEntrySize);
  }
  return user;
}

// Like ReadCellMode, a name that matches two rows counts as unknown and answers 0.
int16_t GetUserConsole(TDatabase& db, const std::string& userName) {
  TQuery q(db, "select Console from Users where User_Name = ?", {userName});
  if (!q.Open()) return 0;
  const auto console = static_cast<int16_t>(q.Field(0).AsInteger());
  return q.Next() ? int16_t{0} : console;
}

std::string Ping(const std::string& address) {
  const std::string target = address.empty() ? "127.0.0.1" : address;
  // The address is one argument of the ping program: never an option, never two words.
  if (target.front() == '-') return kPingError;
  for (unsigned char c : target)
    if (c <= ' ' || c == 0x7f) return kPingError;
  const TCapturedRun run = RunCaptured(PingCommand(target));
  return run.Started ? run.Output : kPingError;
}

// The integer division drops any remainder: 120 ms waits two steps (100 ms), and 0, 49 or a
// negative value returns at once.
void Wait(int ms) {
  for (int i = 0; i < ms / 50; ++i) {
    SleepMs(50);
    UiServices().ProcessMessages();
  }
}

std::string TTokenizer::GetFirstToken(const std::string& text, const std::string& separator) {
  text_ = text;
  separator_ = separator;
  return GetNextToken();
}

// An empty separator, or one no longer found, hands over all the remaining text and leaves the
// tokenizer empty. With "a,b" and ",", the calls give "a", then "b", then "".
std::string TTokenizer::GetNextToken() {
  std::string token;
  const auto pos = separator_.empty() ? std::string::npos : text_.find(separator_);
  if (pos == std::string::npos) {
    token.swap(text_);
    text_.clear();
  } else {
    token = text_.substr(0, pos);
    text_.erase(0, pos + separator_.size());
  }
  return token;
}

std::string SqlDateTime(TDateTime t) {
  if (t == 0) return "NULL";
  std::string text(1, '\'');
  text += DateTimeText(t);
  text += '\'';
  return text;
}

// Binds SQL NULL for a zero date-time, matching SqlDateTime's "NULL".
TValue SqlDateTimeValue(TDateTime t) {
  if (t == 0) return Null();
  return DateTimeText(t);
}

}  // namespace zv
