// One of several processes writing into the same log, for shared_log_test:
// the library's logic and platform linked into a program placed as a host
// (bin/log_writer, bin/plugin.ini, Logs/ beside bin), writing numbered lines
// through the library's logger at INFO.
//
//   log_writer ID COUNT TIMING_FILE
//
// Writes COUNT lines "writer ID line SEQ" (SEQ from 0, padded to a fixed
// length), then the mean time per line in nanoseconds into TIMING_FILE.
// Exit status 1 when the log could not be set up.
#include <log4cpp/Category.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "log/logger.h"

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  const std::string id = argv[1];
  const int count = std::atoi(argv[2]);
  const std::string name = devicecode::GetLogCategoryName();
  if (name.empty()) return 1;
  log4cpp::Category& category = log4cpp::Category::getInstance(name);
  // The file only: the debugger output (the system log on Linux) is not
  // under test and would be flooded.
  category.removeAppender(category.getAppender("debugAppender"));
  if (!category.isPriorityEnabled(log4cpp::Priority::INFO)) return 1;

  const std::string padding(120, '.');
  char message[256];
  const auto start = std::chrono::steady_clock::now();
  for (int seq = 0; seq < count; ++seq) {
    std::snprintf(message, sizeof message, "writer %s line %06d %s", id.c_str(), seq,
                  padding.c_str());
    devicecode::WriteRequestLine(message);
  }
  const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
  std::ofstream(argv[3]) << (count > 0 ? spent.count() / count : 0.0) << "\n";
  return 0;
}
