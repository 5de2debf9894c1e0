#pragma once
// A statement text split into its shape and its string literals: each literal in
// a value position becomes a "?" parameter, so that every text of one shape runs
// through one prepared statement with its values bound. Binding also keeps the
// values out of the statement's syntax.
#include <list>
#include <string>
#include <string_view>
#include <vector>

namespace dbm {

struct StatementShape {
  std::string text;                      // the statement with "?" for each literal taken
  std::vector<std::string_view> values;  // the literals' values, in order
  std::list<std::string> unquoted;       // values whose doubled quotes were undone (a list costs nothing while empty)

  // Splits sql (which must outlive the shape). A literal stays in the text where a
  // parameter could change the statement's meaning or is not allowed: after a word
  // such as INTO or FROM, where SQLite reads a quoted name.
  void Split(std::string_view sql);
};

}  // namespace dbm
