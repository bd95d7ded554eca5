// The log plan: the one sequence of discovery and level reads that both the
// set-up and the tool's report run.
#include "log/log_plan.h"

#include <log4cpp/Priority.hh>

#include "log/log_level.h"

namespace devicecode {

LogPlan PlanLogSetUp() {
  LogPlan plan;
  plan.environment = DiscoverLogEnvironment();
  const LogEnvironment& environment = plan.environment;
  // The option file first, then plugin.ini.
  plan.optionLogLevel = ReadOptionLogLevel(environment.configFolder, environment.tempFolder);
  plan.pluginLogLevel = ReadPluginLogLevel();
  plan.logLevel = CombineLogLevels(plan.optionLogLevel, plan.pluginLogLevel);
  // log4cpp compares priorities as signed numbers, and a category at NOTSET
  // (800) or above takes its nearest ancestor's, log4cpp's root at INFO: so
  // INFO passes from 600 up, and never from 2^31 up.
  plan.requestLinesWritten = static_cast<std::int32_t>(plan.logLevel) >= log4cpp::Priority::INFO;
  // An empty folder is none (never the current folder).
  for (const std::string* folder : {&environment.logFolder, &environment.tempFolder}) {
    if (!folder->empty()) plan.logFiles.push_back(*folder + environment.logFileName);
  }
  plan.foldersToCreate = environment.foldersToCreate;
  return plan;
}

}  // namespace devicecode
