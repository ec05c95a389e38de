// The cell schema for the database server, made from the one schema script (written for the
// embedded engine) each time it is needed, so that the two never drift apart. Pure text
// work: no connection is needed.
//
// The server's form of the script:
// * types: INTEGER → bigint, TEXT → text, BLOB → bytea, NUMERIC → numeric;
// * an INTEGER PRIMARY KEY AUTOINCREMENT key → an identity key;
// * every other table gets a last column `rowid`, an identity, so that "order by rowid"
//   keeps the order of inserting and positional inserts still supply the script's columns;
// * bare names are written as they stand (the server folds them to lower case); bracketed
//   and quoted names become lower-case quoted names, as statements spell them for the server;
// * in front of it all, `zv_integer(text)`: the embedded engine's CAST(text AS INTEGER).
#pragma once

#include <map>
#include <string>

namespace zv {

// The server's DDL for `script`; safe to run again on an existing database. Only the forms
// the cell schema uses are made (CREATE TABLE / [UNIQUE] INDEX IF NOT EXISTS, the four types,
// NOT NULL, DEFAULT <number or text>, PRIMARY KEY on a column or over columns); anything else
// raises EDatabaseError naming the script's line, rather than reaching the server changed.
std::string ToServerSchema(const std::string& script);

// Lower-case name → the script's spelling, for every table and column of `script` (the
// server reports its names in lower case). The first spelling of a name wins. Raises as
// ToServerSchema does.
std::map<std::string, std::string> SchemaSpellings(const std::string& script);

}  // namespace zv
