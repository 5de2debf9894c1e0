#pragma once
// Test support: the two independent readers of personal-folders files, run on a
// file, with what they print and what they extract.
#include <map>
#include <string>
#include <vector>

namespace psttest {

struct RunResult {
  int status = -1;
  std::string output;  // stdout and stderr together
};
// Runs argv (no shell), capturing its output.
RunResult RunTool(const std::vector<std::string>& argv);

// Every file below dir (relative path -> bytes).
std::map<std::string, std::string> ReadTree(const std::string& dir);

}  // namespace psttest
