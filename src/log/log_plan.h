// What the log's set-up will do, worked out without touching anything: the
// set-up carries it out, and the tool's report prints it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log/log_environment.h"

namespace devicecode {

struct LogPlan {
  LogEnvironment environment;
  std::uint32_t optionLogLevel = 0;
  std::uint32_t pluginLogLevel = 0;
  std::uint32_t logLevel = 0;  // the category's priority: the greater of the two
  // Whether log4cpp lets the Begin and End lines (INFO) through that priority.
  bool requestLinesWritten = false;
  // The log file's paths in the order tried: the first that opens is used.
  std::vector<std::string> logFiles;
  std::vector<std::string> foldersToCreate;  // created first, in this order
};

// Discovers the log environment, reads the option file's level and then
// plugin.ini's, and decides from them. Creates nothing; only std::bad_alloc
// passes through.
LogPlan PlanLogSetUp();

}  // namespace devicecode
