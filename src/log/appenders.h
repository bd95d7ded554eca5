// The debugger appender and the layout that both of the log's appenders use.
#pragma once

#include <log4cpp/Layout.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/LoggingEvent.hh>

#include <memory>
#include <string>

namespace devicecode {

// Each formatted line goes to the platform's debugger output.
class DebugAppender : public log4cpp::LayoutAppender {
 public:
  explicit DebugAppender(const std::string& name) : LayoutAppender(name) {}
  void close() override {}

 protected:
  void _append(const log4cpp::LoggingEvent& event) override;
};

// A pattern layout for `pattern`, which must end with a line feed, that gives
// whole lines or none: a line cut short when memory runs out throws
// std::bad_alloc, which the appender catches.
std::unique_ptr<log4cpp::Layout> MakeLayout(const char* pattern);

}  // namespace devicecode
