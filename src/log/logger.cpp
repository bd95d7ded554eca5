// The logger set-up: a rolling log file and the debugger output on one
// category, made once per load, and detached again at unload.
#include "log/logger.h"

#include <log4cpp/Category.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/NDC.hh>
#include <log4cpp/Priority.hh>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "log/appenders.h"
#include "log/log_file_appender.h"
#include "log/log_plan.h"
#include "platform/platform.h"

namespace devicecode {

const char kBeginMessage[] = "[GetDeviceCode]\xA3\xBA Begin";
const char kEndMessage[] = "[GetDeviceCode]\xA3\xBA End";

namespace {

constexpr char kFilePattern[] = "%d: %p %c%x: %m%n";
constexpr char kDebugPattern[] = "%p %c%x: %m%n";
constexpr char kFailureMessage[] = "Initialize log model fail\n";

// The process-wide state of one load. Its destructor runs when the library is
// unloaded (or the process ends): log4cpp lives on in its own shared library,
// so our appenders, whose code is ours, must leave the category before our
// code goes; that also closes the log file.
class LoggerState {
 public:
  // Touching log4cpp's hierarchy first makes it outlive this object at exit,
  // so the destructor below still finds it.
  LoggerState() { log4cpp::Category::getRoot(); }
  ~LoggerState() { Detach(); }

  std::string Name() {
    if (!done_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> hold(lock_);
      if (!done_.load(std::memory_order_relaxed)) {
        SetUp();
        done_.store(true, std::memory_order_release);
      }
    }
    return keptName_;
  }

  void Reset() {
    std::lock_guard<std::mutex> hold(lock_);
    Detach();
    keptName_.clear();
    done_.store(false, std::memory_order_release);
  }

 private:
  void SetUp() {
    try {
      attached_.reserve(2);  // so that noting an attached appender cannot fail
      Execute(PlanLogSetUp());
    } catch (...) {
      platform::OutputDebugStringA(kFailureMessage);
    }
  }

  void Execute(const LogPlan& plan) {
    // A folder that exists already, or cannot be made, changes nothing: the
    // file then opens in the next path.
    for (const std::string& folder : plan.foldersToCreate) {
      platform::CreateDirectoryA(folder.c_str());
    }
    const std::string& name = plan.environment.categoryName;
    log4cpp::Category& category = log4cpp::Category::getInstance(name);
    attachedCategory_ = name;
    // Our lines go to our appenders only, never to a host's appenders on
    // log4cpp's root or on our category's ancestors.
    category.setAdditivity(false);

    std::unique_ptr<LogFileAppender> file;
    for (const std::string& path : plan.logFiles) {
      if ((file = OpenLogFile(path))) break;
    }
    if (file) {
      file->setLayout(MakeLayout(kFilePattern).release());
      Attach(category, std::move(file));
    }

    auto debugLayout = MakeLayout(kDebugPattern);
    auto debug = std::make_unique<DebugAppender>("debugAppender");
    debug->setLayout(debugLayout.release());
    Attach(category, std::move(debug));

    category.setPriority(static_cast<log4cpp::Priority::Value>(plan.logLevel));
    keptName_ = name;
  }

  // Gives `appender` to the category, which then owns it, and notes it for
  // Detach. Ownership passes only once the category has taken it: if
  // addAppender runs out of memory, the appender (and its open file) goes
  // with the unique_ptr, after leaving the category's set if it got there.
  template <typename AppenderType>
  void Attach(log4cpp::Category& category, std::unique_ptr<AppenderType> appender) {
    log4cpp::Appender* raw = appender.get();
    try {
      category.addAppender(raw);
    } catch (...) {
      category.removeAppender(raw);  // not yet owned: only taken out of the set
      throw;
    }
    appender.release();
    attached_.push_back(raw);
  }

  // Removes our own appenders only (the category deletes them, closing the
  // file): another copy of the library with the same file names shares the
  // category and keeps its appenders.
  void Detach() {
    if (attachedCategory_.empty()) return;
    if (log4cpp::Category* category = log4cpp::Category::exists(attachedCategory_)) {
      for (log4cpp::Appender* appender : attached_) category->removeAppender(appender);
    }
    attached_.clear();
    attachedCategory_.clear();
  }

  std::mutex lock_;
  std::atomic<bool> done_{false};
  std::string keptName_;
  std::string attachedCategory_;
  // The appenders we attached, kept only to detach them at unload.
  std::vector<log4cpp::Appender*> attached_;
};

LoggerState& TheLogger() {
  static LoggerState state;
  return state;
}

}  // namespace

std::string GetLogCategoryName() { return TheLogger().Name(); }

void WriteRequestLine(const char* message) noexcept {
  try {
    const std::string name = GetLogCategoryName();
    // After a failed set-up the empty name would be log4cpp's root category,
    // which belongs to the host.
    if (name.empty()) return;
    log4cpp::Category& category = log4cpp::Category::getInstance(name);
    if (!category.isPriorityEnabled(log4cpp::Priority::INFO)) return;
    // What Category::info does, but Category::info is declared throw(): an
    // allocation failing while it builds the event would end the host
    // process. Built here, the failure is caught below; the appenders
    // themselves never throw.
    category.callAppenders(
        log4cpp::LoggingEvent(name, message, log4cpp::NDC::get(), log4cpp::Priority::INFO));
  } catch (...) {
    // The log never fails a request.
  }
}

void ResetLoggerForTesting() { TheLogger().Reset(); }

}  // namespace devicecode
