/*
 * Rewrites one statement written for the embedded engine into the server's spelling. Tokens splits
 * the text into words, names, literals, parameters, parentheses, blanks and single other
 * characters, and keeps comments as blank runs. ToServerSql cuts that list at the first ';' and
 * hands it to a TWriter, which writes each token back and refuses the engine-only forms as it
 * meets them. The writer's parameter counter persists across the nested Write calls that WriteCast
 * makes, so `$n` numbers follow the text's order.
 */
#include "db/SqlDialect.h"

#include "db/Database.h"
#include "platform/Text.h"

#include <cctype>
#include <vector>

namespace zv {

namespace {

// Space covers blanks and both comment forms, so NextSolid skips comments as well as whitespace.
enum class TKind { Word, Name, Literal, Parameter, Open, Close, Other, Space };

struct TToken {
  TKind Kind;
  std::string Text;  // as written (a Name: the name alone, without its quotes)
};

bool IsWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

[[noreturn]] void Refuse(const std::string& what, const std::string& sql) {
  throw EDatabaseError("SQL not supported by the database server (" + what + "): " + sql);
}

// Finds the end of a quoted run opened at `from` by `close`; a doubled close is part of it.
size_t QuotedEnd(const std::string& sql, size_t from, char close, bool doubledEscapes) {
  // When no closing character is found, the whole statement is refused instead of being cut short.
  if (const auto end = QuotedRunEnd(sql, from, close, doubledEscapes)) return *end;
  Refuse("an unclosed quote or bracket", sql);
}

std::vector<TToken> Tokens(const std::string& sql) {
  std::vector<TToken> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    const char c = sql[i];
    if (std::isspace(static_cast<unsigned char>(c)) != 0) {
      size_t end = i;
      while (end < sql.size() && std::isspace(static_cast<unsigned char>(sql[end])) != 0) ++end;
      tokens.push_back({TKind::Space, sql.substr(i, end - i)});
      i = end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      const size_t end = sql.find('\n', i);
      const size_t stop = end == std::string::npos ? sql.size() : end;
      tokens.push_back({TKind::Space, sql.substr(i, stop - i)});
      i = stop;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      const size_t end = sql.find("*/", i + 2);
      if (end == std::string::npos) Refuse("an unclosed comment", sql);
      tokens.push_back({TKind::Space, sql.substr(i, end + 2 - i)});
      i = end + 2;
    } else if (c == '\'') {
      // A literal keeps its quotes and is written unchanged, so a '?' or ';' inside a string is
      // neither a parameter nor a statement end.
      const size_t end = QuotedEnd(sql, i, '\'', true);
      tokens.push_back({TKind::Literal, sql.substr(i, end + 1 - i)});
      i = end + 1;
    } else if (c == '"' || c == '[' || c == '`') {
      const char close = c == '[' ? ']' : c;
      // Only quotes and backticks treat a doubled close as an escape; a bracketed name ends at its
      // first ']'.
      const size_t end = QuotedEnd(sql, i, close, c != '[');
      tokens.push_back({TKind::Name, sql.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c == '?') {
      tokens.push_back({TKind::Parameter, "?"});
      ++i;
    } else if (c == '(' || c == ')') {
      tokens.push_back({c == '(' ? TKind::Open : TKind::Close, std::string(1, c)});
      ++i;
    } else if (IsWordChar(c)) {
      size_t end = i;
      while (end < sql.size() && IsWordChar(sql[end])) ++end;
      tokens.push_back({TKind::Word, sql.substr(i, end - i)});
      i = end;
    } else {
      tokens.push_back({TKind::Other, std::string(1, c)});
      ++i;
    }
  }
  return tokens;
}

bool IsWord(const TToken& t, const char* word) {
  return t.Kind == TKind::Word && EqualsNoCase(t.Text, word);
}

// The index of the next token that is not blank, from `i` on (size() when none).
size_t NextSolid(const std::vector<TToken>& tokens, size_t i) {
  while (i < tokens.size() && tokens[i].Kind == TKind::Space) ++i;
  return i;
}

class TWriter {
public:
  TWriter(const std::vector<TToken>& tokens, const std::string& sql) : t_(tokens), sql_(sql) {}

  // Writes tokens [from, to) into `out`.
  void Write(size_t from, size_t to, std::string& out) {
    for (size_t i = from; i < to; ++i) {
      const TToken& token = t_[i];
      switch (token.Kind) {
        case TKind::Name: out += '"' + LowerCase(token.Text) + '"'; break;
        // Numbered in the order written: "a = ? and b = ?" becomes "a = $1 and b = $2".
        case TKind::Parameter: out += '$' + std::to_string(++parameters_); break;
        case TKind::Word:
          CheckWord(i);
          if (IsWord(token, "cast")) {
            const size_t end = WriteCast(i, out);
            if (end != 0) {
              // The loop's ++i then steps past the cast's closing parenthesis, which WriteCast has
              // already written.
              i = end;
              break;
            }
          }
          out += token.Text;
          break;
        default: out += token.Text;
      }
    }
  }
  int Parameters() const { return parameters_; }

private:
  void CheckWord(size_t i) {
    const TToken& token = t_[i];
    for (const char* word : {"ifnull", "strftime", "pragma"})
      if (IsWord(token, word)) Refuse(word, sql_);
    const size_t next = NextSolid(t_, i + 1);
    if (IsWord(token, "raise") && next < t_.size() && t_[next].Kind == TKind::Open)
      Refuse("raise(", sql_);
    if (IsWord(token, "insert") && next < t_.size() && IsWord(t_[next], "or"))
      Refuse("INSERT OR", sql_);
  }

  // CAST ( x AS INTEGER ) at `i`: writes the server's form and answers the index of its
  // closing parenthesis; 0 (nothing written) for any other cast.
  size_t WriteCast(size_t i, std::string& out) {
    const size_t open = NextSolid(t_, i + 1);
    if (open >= t_.size() || t_[open].Kind != TKind::Open) return 0;
    // The first token is the open parenthesis, so depth becomes 1 there, and the loop stops at the
    // parenthesis that matches it.
    int depth = 0;
    size_t close = open;
    for (; close < t_.size(); ++close) {
      if (t_[close].Kind == TKind::Open) ++depth;
      if (t_[close].Kind == TKind::Close && --depth == 0) break;
    }
    // An unbalanced cast gets 0, so its tokens are written one by one as they stand.
    if (close >= t_.size()) return 0;
    // The last two solid tokens before the parenthesis: AS INTEGER.
    size_t type = close;
    while (type > open && t_[type - 1].Kind == TKind::Space) --type;
    if (type == open || !IsWord(t_[type - 1], "integer")) return 0;
    size_t as = type - 1;
    while (as > open && t_[as - 1].Kind == TKind::Space) --as;
    if (as == open || !IsWord(t_[as - 1], "as")) return 0;
    // Example: CAST(x  AS INTEGER) becomes zv_integer(CAST(x AS TEXT)); blanks after the open
    // parenthesis stay. The recursive Write also rewrites parameters, names and casts inside the
    // value.
    size_t valueEnd = as - 1;  // the value without the blanks before AS
    while (valueEnd > open + 1 && t_[valueEnd - 1].Kind == TKind::Space) --valueEnd;
    out += "zv_integer(CAST(";
    Write(open + 1, valueEnd, out);
    out += " AS TEXT))";
    return close;
  }

  const std::vector<TToken>& t_;
  const std::string& sql_;
  int parameters_ = 0;
};

}  // namespace

TServerStatement ToServerSql(const std::string& sql) {
  const std::vector<TToken> tokens = Tokens(sql);
  // One statement: a ';' may only end it.
  size_t end = tokens.size();
  // A ';' inside a literal, name or comment is part of that token and never matches here.
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Kind != TKind::Other || tokens[i].Text != ";") continue;
    // "select 1; -- done" is accepted with its trailing comment dropped; "select 1; select 2" is
    // refused.
    if (NextSolid(tokens, i + 1) != tokens.size()) Refuse("a second statement", sql);
    end = i;
    break;
  }
  TWriter writer(tokens, sql);
  TServerStatement statement;
  writer.Write(0, end, statement.Text);
  statement.ParameterCount = writer.Parameters();
  return statement;
}

}  // namespace zv
