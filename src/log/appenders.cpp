// The debugger appender and the whole-line layout.
#include "log/appenders.h"

#include <log4cpp/PatternLayout.hh>

#include <new>

#include "platform/platform.h"

namespace devicecode {
namespace {

// A pattern layout that gives whole lines or none. When memory runs out while
// a line is formatted, the stream inside PatternLayout stops silently and
// returns the line cut short, which log4cpp would write as is; both patterns
// end with a line feed, so a line without one is such a cut line. The throw
// reaches the appender's own handler and costs that line only.
class WholeLineLayout : public log4cpp::PatternLayout {
 public:
  std::string format(const log4cpp::LoggingEvent& event) override {
    std::string line = PatternLayout::format(event);
    if (line.empty() || line.back() != '\n') throw std::bad_alloc();
    return line;
  }
};

}  // namespace

// log4cpp calls appenders from functions declared throw(): an exception
// (memory exhausted while formatting) would end the host process.
void DebugAppender::_append(const log4cpp::LoggingEvent& event) {
  try {
    platform::OutputDebugStringA(_getLayout().format(event).c_str());
  } catch (...) {
  }
}

std::unique_ptr<log4cpp::Layout> MakeLayout(const char* pattern) {
  auto layout = std::make_unique<WholeLineLayout>();
  layout->setConversionPattern(pattern);
  return layout;
}

}  // namespace devicecode
