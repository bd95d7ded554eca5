// The log file that several processes of a host share.
//
// Every process of the host that loads the library appends to the same
// day's file, and any of them may roll it over. Three rules keep that sound:
//
// - A line is written only into the file the log's path names at that
//   moment. A file that has reached the size limit is either due for its
//   roll-over or has had it in another process; its lines belong in the
//   file the path names now, so the size is checked before the write too,
//   under a lock that a roll-over of the same file must wait for.
// - A roll-over moves only the file the path still names, compared by
//   identity under the exclusive lock; a process whose file another process
//   has rolled over opens the path's new file and rolls nothing.
// - A roll-over that cannot move the file (another program holds it without
//   sharing its deletion, on Windows) is tried again only when the file has
//   grown by another full size, not on every line: each attempt moves the
//   older copies down and deletes the oldest.
//
// The lock is the file's own (platform LockFileEx): shared for a write where
// the platform appends in one step, exclusive where it seeks and then writes.
#include "log/log_file_appender.h"

#include <log4cpp/Layout.hh>

#include <string>
#include <utility>

namespace devicecode {

namespace {

constexpr std::size_t kMaxFileSize = 1048576;
constexpr unsigned int kMaxBackupIndex = 5;
constexpr int kFileMode = 0644;

}  // namespace

// log4cpp's constructor opens its file name itself, following a symlink,
// waiting on a FIFO and taking any free descriptor, 0 to 2 included: it is
// given no name, which opens nothing, and the file is opened in its folder
// below.
LogFileAppender::LogFileAppender(const std::string& path)
    : RollingFileAppender("rollfileAppender", "", kMaxFileSize, kMaxBackupIndex, true, kFileMode),
      rollAt_(static_cast<std::int64_t>(kMaxFileSize)) {
  const std::size_t cut = path.rfind(platform::kPathSeparator);
  const std::string folder = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  name_ = path.substr(folder.size());
  for (unsigned int copy = 1; copy <= _maxBackupIndex; ++copy) {
    copies_.push_back(name_ + "." + std::to_string(copy));
  }
  if (name_.empty()) return;
  folder_.opened = platform::OpenLogFolder(folder);
  if (folder_.opened) _fd = platform::CreateFileA(*folder_.opened, name_, static_cast<int>(_mode));
}

LogFileAppender::~LogFileAppender() {
  // Before the folder goes.
  close();
}

bool LogFileAppender::reopen() {
  if (!folder_.opened) return false;
  const int opened = platform::CreateFileA(*folder_.opened, name_, static_cast<int>(_mode));
  if (_fd >= 0) {
    platform::UnlockFileEx(_fd);
    close();
  }
  _fd = opened;
  return _fd >= 0;
}

void LogFileAppender::rollOver() {
  if (_fd < 0) return;
  platform::LockFileEx(_fd, true);
  RollOverHoldingLock();
}

// Holding the exclusive lock on the open file; it is released here, with
// the file when another replaces it.
void LogFileAppender::RollOverHoldingLock() {
  const int held = _fd;
  const auto own = platform::GetFileInformationByHandle(_fd);
  const auto named = platform::GetFileInformationByName(*folder_.opened, name_);
  if (own && named && *own == *named) {
    const std::int64_t size = platform::GetFileSizeEx(_fd);
    if (size < rollAt_) {
      platform::UnlockFileEx(held);
      return;
    }
    if (!MoveCopiesDown()) {
      rollAt_ = size + static_cast<std::int64_t>(_maxFileSize);
      platform::UnlockFileEx(held);
      return;
    }
  }
  rollAt_ = static_cast<std::int64_t>(_maxFileSize);
  // A file that cannot be opened (refused in a shared folder) takes no
  // lines: they go nowhere rather than into someone else's file.
  reopen();
}

// The copies before the first free one move one place down (with none
// free, copy 5 is deleted first) and the file becomes copy 1. An attempt
// that could not move the file leaves copy 1 free, so a later attempt, in
// this process or any other, moves only the file and drops no further copy.
// A delete or move that fails is passed over, and no move replaces a file;
// whether the file itself moved.
bool LogFileAppender::MoveCopiesDown() {
  const platform::LogFolder& folder = *folder_.opened;
  std::size_t free = 0;
  while (free < copies_.size() && platform::GetFileInformationByName(folder, copies_[free])) {
    ++free;
  }
  if (free == copies_.size()) {
    free = copies_.size() - 1;
    platform::DeleteFileA(folder, copies_[free]);
  }
  for (std::size_t copy = free; copy > 0; --copy) {
    platform::MoveFileA(folder, copies_[copy - 1], copies_[copy]);
  }
  return platform::MoveFileA(folder, name_, copies_.front());
}

void LogFileAppender::_append(const log4cpp::LoggingEvent& event) {
  // log4cpp calls appenders from functions declared throw(): an exception
  // (memory exhausted while formatting) would end the host process.
  try {
    Write(_getLayout().format(event));
  } catch (...) {
  }
}

void LogFileAppender::Write(const std::string& line) {
  if (_fd < 0) return;
  try {
    LockAndWrite(line);
  } catch (...) {
    // Out of memory while a path was built: the lock must not outlive the
    // line, or every other process of the host would wait for it forever.
    if (_fd >= 0) platform::UnlockFileEx(_fd);
    throw;
  }
}

void LogFileAppender::LockAndWrite(const std::string& line) {
  const bool exclusive = !platform::kAppendIsAtomic;
  const auto limit = static_cast<std::int64_t>(_maxFileSize);
  platform::LockFileEx(_fd, exclusive);
  if (platform::GetFileSizeEx(_fd) >= limit) {
    // Full: rolled over by another process, or due. Only the exclusive lock
    // may move it, and it cannot be had while holding the shared one.
    if (!exclusive) {
      platform::UnlockFileEx(_fd);
      platform::LockFileEx(_fd, true);
    }
    RollOverHoldingLock();
    if (_fd < 0) return;
    platform::LockFileEx(_fd, exclusive);
  }
  platform::WriteFile(_fd, line);
  // Rolled over right after the line that fills it.
  if (platform::GetFileSizeEx(_fd) < rollAt_) {
    platform::UnlockFileEx(_fd);
    return;
  }
  if (!exclusive) {
    platform::UnlockFileEx(_fd);
    platform::LockFileEx(_fd, true);
  }
  RollOverHoldingLock();
}

std::unique_ptr<LogFileAppender> OpenLogFile(const std::string& path) {
  auto appender = std::make_unique<LogFileAppender>(path);
  if (!appender->IsOpen()) appender.reset();
  return appender;
}

}  // namespace devicecode
