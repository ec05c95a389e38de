// Reads the cell schema script statement by statement and writes the server's form of each;
// see ServerSchema.h for the rules. Only the script's own forms are known: a form the reader
// does not know is refused with its line, since passing it on unchanged could make a
// server schema that differs from the embedded one without anyone noticing.
#include "db/ServerSchema.h"

#include "db/Database.h"
#include "platform/Text.h"

#include <cctype>
#include <vector>

namespace zv {

namespace {

// The embedded engine's CAST(text AS INTEGER): blanks skipped, an optional sign, the leading
// run of digits, 0 when there is none. A run too long for 64 bits is taken modulo 2^64 (only
// its last 64 digits count, since 10^64 is a multiple of 2^64) and, when that is beyond the
// largest value, the largest value of its sign: what the engine we link answers. The body
// holds no ';', so the script may be split at them.
constexpr const char* kIntegerFunction = R"sql(create or replace function zv_integer(t text)
returns bigint language sql immutable strict parallel safe as $$
  select (case
    when m[2] = '' then 0
    when length(m[2]) < 19 then (m[1] || m[2])::numeric
    when w.u > 9223372036854775807 then
      case m[1] when '-' then -9223372036854775808 else 9223372036854775807 end
    when m[1] = '-' then -w.u
    else w.u
  end)::bigint
  from (select regexp_match(t, E'^[ \\t\\n\\v\\f\\r]*([+-]?)0*([0-9]*)') as m) as p,
    lateral (select right(m[2], 64)::numeric % 18446744073709551616 as u) as w
$$;
)sql";

enum class TKind { Word, Name, Number, Literal, Other };

struct TToken {
  TKind Kind;
  std::string Text;  // a Name: the name alone, without its quotes
  int Line;
};

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Digits with at most one '.' between digits.
bool IsNumber(const std::string& text) {
  const size_t dot = text.find('.');
  const auto digits = [](const std::string& part) {
    if (part.empty()) return false;
    for (char c : part)
      if (!IsDigit(c)) return false;
    return true;
  };
  if (dot == std::string::npos) return digits(text);
  return digits(text.substr(0, dot)) && digits(text.substr(dot + 1));
}

class TSchemaReader {
public:
  explicit TSchemaReader(const std::string& script) : script_(script) {
    Tokenize();
    while (pos_ < tokens_.size()) Statement();
  }

  const std::string& Server() const { return server_; }
  const std::map<std::string, std::string>& Spellings() const { return spellings_; }

private:
  // The script's line `line` (1-based), without the blanks around it.
  std::string LineText(int line) const {
    size_t start = 0;
    for (int i = 1; i < line && start != std::string::npos; ++i) {
      start = script_.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return "";
    const size_t end = script_.find('\n', start);
    return Trim(script_.substr(start, end == std::string::npos ? std::string::npos : end - start));
  }

  [[noreturn]] void Refuse(int line, const std::string& why) const {
    throw EDatabaseError("Cell schema line " + std::to_string(line) +
                         ": cannot be made for the database server: \"" + LineText(line) + "\" (" +
                         why + ")");
  }

  // --- tokens ---------------------------------------------------------------------------

  // The end of a quoted run opened at `from`; a doubled `close` is part of it when allowed.
  size_t QuotedEnd(size_t from, char close, bool doubled, int line) const {
    if (const auto end = QuotedRunEnd(script_, from, close, doubled)) return *end;
    Refuse(line, "it is not closed");
  }

  void Tokenize() {
    int line = 1;
    size_t i = 0;
    const auto advance = [&](size_t to) {
      for (; i < to; ++i)
        if (script_[i] == '\n') ++line;
    };
    while (i < script_.size()) {
      const char c = script_[i];
      const char next = i + 1 < script_.size() ? script_[i + 1] : '\0';
      if (std::isspace(static_cast<unsigned char>(c)) != 0) {
        advance(i + 1);
      } else if (c == '-' && next == '-') {
        const size_t end = script_.find('\n', i);
        advance(end == std::string::npos ? script_.size() : end);
      } else if (c == '/' && next == '*') {
        const size_t end = script_.find("*/", i + 2);
        if (end == std::string::npos) Refuse(line, "the comment is not closed");
        advance(end + 2);
      } else if (c == '\'') {
        const size_t end = QuotedEnd(i, '\'', true, line);
        tokens_.push_back({TKind::Literal, script_.substr(i, end + 1 - i), line});
        advance(end + 1);
      } else if (c == '"' || c == '[' || c == '`') {
        const char close = c == '[' ? ']' : c;
        const size_t end = QuotedEnd(i, close, c != '[', line);
        std::string name = script_.substr(i + 1, end - i - 1);
        if (c != '[') name = ReplaceAll(name, std::string(2, c), std::string(1, c));
        // The server's spelling quotes the name with '"' and nothing escapes one inside.
        if (name.empty() || name.find('"') != std::string::npos)
          Refuse(line, "a name the server cannot spell");
        tokens_.push_back({TKind::Name, name, line});
        advance(end + 1);
      } else if (IsWordChar(c)) {
        size_t end = i;
        while (end < script_.size() &&
               (IsWordChar(script_[end]) || (IsDigit(c) && script_[end] == '.')))
          ++end;
        std::string word = script_.substr(i, end - i);
        tokens_.push_back({IsNumber(word) ? TKind::Number : TKind::Word, word, line});
        advance(end);
      } else {
        tokens_.push_back({TKind::Other, std::string(1, c), line});
        advance(i + 1);
      }
    }
  }

  // --- the cursor -------------------------------------------------------------------------

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  int Line() const { return AtEnd() ? tokens_.back().Line : tokens_[pos_].Line; }

  bool IsWord(const char* word) const {
    return !AtEnd() && tokens_[pos_].Kind == TKind::Word && EqualsNoCase(tokens_[pos_].Text, word);
  }
  bool IsOther(char c) const {
    return !AtEnd() && tokens_[pos_].Kind == TKind::Other && tokens_[pos_].Text[0] == c;
  }
  bool Accept(const char* word) {
    if (!IsWord(word)) return false;
    ++pos_;
    return true;
  }
  bool Accept(char c) {
    if (!IsOther(c)) return false;
    ++pos_;
    return true;
  }
  void Expect(const char* word, const std::string& why) {
    if (!Accept(word)) Refuse(Line(), why);
  }
  void Expect(char c, const std::string& why) {
    if (!Accept(c)) Refuse(Line(), why);
  }

  // A table, column or index name; answers the server's spelling and notes the script's.
  std::string Name(bool noteSpelling) {
    if (AtEnd()) Refuse(Line(), "a name is missing");
    const TToken& token = tokens_[pos_];
    if (token.Kind == TKind::Literal || token.Kind == TKind::Other ||
        (token.Kind != TKind::Name && IsDigit(token.Text[0])))
      Refuse(token.Line, "not a name");
    ++pos_;
    const std::string lower = LowerCase(token.Text);
    if (noteSpelling) spellings_.emplace(lower, token.Text);
    return token.Kind == TKind::Name ? '"' + lower + '"' : token.Text;
  }

  // ( name, name, ... ), written as the server's "(a, b)".
  std::string NameList() {
    Expect('(', "expected '('");
    std::string list = "(";
    do {
      if (list.size() > 1) list += ", ";
      list += Name(false);
    } while (Accept(','));
    Expect(')', "expected ',' or ')' after a name");
    return list + ")";
  }

  // --- statements -------------------------------------------------------------------------

  void Statement() {
    if (Accept(';')) return;
    const int line = Line();
    Expect("create", "only CREATE TABLE and CREATE INDEX are made");
    if (Accept("table")) {
      Table(line);
    } else {
      const bool unique = Accept("unique");
      Expect("index", "only CREATE TABLE and CREATE INDEX are made");
      Index(unique);
    }
    if (!AtEnd()) Expect(';', "expected ';' at the end of the statement");
  }

  void IfNotExists() {
    const char* why = "IF NOT EXISTS is needed so that the schema can be made again";
    Expect("if", why);
    Expect("not", why);
    Expect("exists", why);
  }

  void Index(bool unique) {
    IfNotExists();
    const std::string name = Name(false);
    Expect("on", "expected ON");
    const std::string table = Name(false);
    server_ += std::string(unique ? "create unique index" : "create index") + " if not exists " +
               name + " on " + table + " " + NameList() + ";\n";
  }

  struct TColumn {
    std::string Text;  // the server's definition
    std::string Lower;
    int Line = 0;
    bool PrimaryKey = false;
    bool Identity = false;
  };

  void Table(int line) {
    IfNotExists();
    const std::string name = Name(true);
    Expect('(', "expected '('");
    std::vector<TColumn> columns;
    std::string keyConstraint;
    do {
      if (!keyConstraint.empty()) Refuse(Line(), "columns or constraints after PRIMARY KEY (...)");
      if (Accept("primary")) {
        Expect("key", "expected KEY");
        keyConstraint = "primary key " + NameList();
      } else {
        for (const char* word : {"constraint", "unique", "check", "foreign"})
          if (IsWord(word)) Refuse(Line(), "a table constraint other than PRIMARY KEY");
        columns.push_back(Column());
      }
    } while (Accept(','));
    Expect(')', "expected ',' or ')' after a column");

    bool keyed = !keyConstraint.empty();
    bool identity = false;
    for (const TColumn& column : columns) {
      if (column.PrimaryKey && keyed) Refuse(column.Line, "more than one primary key");
      keyed = keyed || column.PrimaryKey;
      identity = identity || column.Identity;
    }
    if (!identity) {
      // The order of inserting, which the embedded engine keeps in its row id.
      for (const TColumn& column : columns)
        if (column.Lower == "rowid") Refuse(column.Line, "a column named rowid");
      columns.push_back({"rowid bigint generated by default as identity", "rowid", line});
    }
    if (!server_.empty()) server_ += '\n';
    server_ += "create table if not exists " + name + " (\n";
    for (size_t i = 0; i < columns.size(); ++i) {
      server_ += "  " + columns[i].Text;
      server_ += i + 1 < columns.size() || !keyConstraint.empty() ? ",\n" : "\n";
    }
    if (!keyConstraint.empty()) server_ += "  " + keyConstraint + "\n";
    server_ += ");\n";
  }

  // The server's type for the script's; raises for any other.
  std::string Type(const std::string& lowerType, int line) const {
    if (lowerType == "integer") return "bigint";
    if (lowerType == "text") return "text";
    if (lowerType == "blob") return "bytea";
    if (lowerType == "numeric") return "numeric";
    Refuse(line, lowerType.empty() ? "a column without a type" : "the type " + lowerType);
  }

  TColumn Column() {
    TColumn column;
    column.Line = Line();
    column.Text = Name(true);
    column.Lower = LowerCase(tokens_[pos_ - 1].Text);
    const int line = Line();
    const bool typed = !AtEnd() && tokens_[pos_].Kind == TKind::Word && !IsWord("not") &&
                       !IsWord("default") && !IsWord("primary");
    const std::string type = typed ? LowerCase(tokens_[pos_++].Text) : "";
    column.Text += ' ' + Type(type, line);
    if (IsOther('(')) Refuse(Line(), "a type with a size");

    bool notNull = false;
    std::string defaultValue;
    while (!AtEnd() && !IsOther(',') && !IsOther(')')) {
      const int at = Line();
      if (Accept("not")) {
        Expect("null", "expected NULL after NOT");
        notNull = true;
      } else if (Accept("default")) {
        defaultValue = Default(type);
      } else if (Accept("primary")) {
        Expect("key", "expected KEY");
        if (column.PrimaryKey) Refuse(at, "more than one primary key");
        column.PrimaryKey = true;
        if (Accept("autoincrement")) {
          if (type != "integer") Refuse(at, "AUTOINCREMENT on a column that is not INTEGER");
          column.Identity = true;
        }
      } else {
        Refuse(Line(), "a column constraint other than NOT NULL, DEFAULT and PRIMARY KEY");
      }
    }
    // The key a new row draws when the insert leaves it out, never handed out twice.
    if (column.Identity) {
      if (!defaultValue.empty()) Refuse(line, "a DEFAULT on an AUTOINCREMENT key");
      column.Text += " generated by default as identity";
    }
    if (column.PrimaryKey) column.Text += " primary key";
    if (notNull) column.Text += " not null";
    if (!defaultValue.empty()) column.Text += " default " + defaultValue;
    return column;
  }

  // A number (optionally signed) or a quoted text; a text only where the column holds text,
  // since the server would refuse it in a number column that the embedded engine accepts.
  std::string Default(const std::string& type) {
    const int line = Line();
    std::string sign;
    if (IsOther('-') || IsOther('+')) sign = tokens_[pos_++].Text;
    if (AtEnd()) Refuse(line, "a DEFAULT without a value");
    const TToken& value = tokens_[pos_];
    const bool number = value.Kind == TKind::Number;
    const bool text = value.Kind == TKind::Literal && sign.empty();
    if (!number && !text) Refuse(value.Line, "a DEFAULT other than a number or a quoted text");
    if (type == "blob") Refuse(value.Line, "a DEFAULT on a BLOB column");
    if (text && type != "text") Refuse(value.Line, "a text DEFAULT on a column of numbers");
    ++pos_;
    return sign + value.Text;
  }

  const std::string& script_;
  std::vector<TToken> tokens_;
  size_t pos_ = 0;
  std::string server_;
  std::map<std::string, std::string> spellings_;
};

}  // namespace

std::string ToServerSchema(const std::string& script) {
  const TSchemaReader reader(script);
  return std::string(kIntegerFunction) + "\n" + reader.Server();
}

std::map<std::string, std::string> SchemaSpellings(const std::string& script) {
  return TSchemaReader(script).Spellings();
}

}  // namespace zv
