// The log file that several processes of a host share: log4cpp's rolling
// file appender, its file handled through the platform.
#pragma once

#include <log4cpp/RollingFileAppender.hh>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace devicecode {

class LogFileAppender : public log4cpp::RollingFileAppender {
 public:
  // "rollfileAppender" for the file at `path`: 1048576 bytes, five copies,
  // appended to, mode 0644. Whether the file could be opened: IsOpen().
  explicit LogFileAppender(const std::string& path);
  ~LogFileAppender() override;
  LogFileAppender(const LogFileAppender&) = delete;
  LogFileAppender& operator=(const LogFileAppender&) = delete;

  // Descriptor 0 is never the log's (the platform keeps it above 2).
  bool IsOpen() const { return _fd >= 0; }

  // Opens the file the path names now.
  bool reopen() override;
  // Rolls the file over when the path still names it and it is due;
  // otherwise only follows the path to the file another process made.
  void rollOver() override;

 protected:
  void _append(const log4cpp::LoggingEvent& event) override;

 private:
  void Write(const std::string& line);
  void LockAndWrite(const std::string& line);
  void RollOverHoldingLock();
  bool MoveCopiesDown();

  // The folder, given back when the appender goes.
  struct Folder {
    std::optional<platform::LogFolder> opened;
    ~Folder() {
      if (opened) platform::CloseLogFolder(*opened);
    }
  } folder_;
  std::string name_;                 // the file's name in the folder
  std::vector<std::string> copies_;  // "NAME.1" to "NAME.5", made once
  // The size at which the file the path names is rolled over; raised by a
  // file's size after a roll-over that could not move it.
  std::int64_t rollAt_;
};

// The appender for `path`, or none when its file cannot be opened.
std::unique_ptr<LogFileAppender> OpenLogFile(const std::string& path);

}  // namespace devicecode
