// devicecode: prints this machine's device code, loading the plug-in the way
// a host does (by its exported names). Its support options (--explain,
// --match, --compare) run the library's logic linked into the tool instead,
// since the plug-in exports nothing but the code.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "compare.h"
#include "devicecode.h"
#include "devicecode/device_code.h"
#include "report.h"
#include "tool_os.h"

namespace {

// Exit statuses, listed by --help and the man page. 1 is kept for options
// whose answer is "no", as grep uses it, so it never means a failure.
constexpr int kExitOk = 0;
constexpr int kExitNo = 1;  // --match: no address has that code; --compare: the code differs
constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 3;  // cannot be loaded, lacks an export, or (--explain) unreadable
constexpr int kExitNoCode = 4;    // the plug-in returned no code, or memory ran out
// Why no code comes, when the library's enumeration says so.
const char* const kListUnreadable = "the network adapter list could not be read";
constexpr int kExitNoOutput = 5;     // standard output could not be written
constexpr int kExitNoHost = 6;       // --explain: the --host file cannot be read
constexpr int kExitForeignCode = 7;  // the plug-in's text is no device code
constexpr int kExitNoReport = 8;     // --compare: a file is unreadable or no known report

struct Options {
  std::string library;
  std::string host;
  std::string match;
  std::string compare;
  std::string compareNow;  // --compare's second report; empty: this machine now
  bool explain = false;
  bool json = false;
  bool help = false;
  bool version = false;
};

// Every option, in --help order. Parsing and --help both read this table, so
// a new option is one row here and one field in Options.
struct Option {
  const char* name;
  const char* value;  // what the value names; nullptr for a flag
  const char* help;
  std::string Options::*text;
  bool Options::*flag;
};

constexpr Option kOptions[] = {
    {"--library", "PATH", "the plug-in at PATH (relative to the current folder), in every mode",
     &Options::library, nullptr},
    {"--explain", nullptr, "report every adapter, the choice, the code and the log set-up", nullptr,
     &Options::explain},
    {"--json", nullptr, "with --explain or --compare: the answer as one JSON object", nullptr,
     &Options::json},
    {"--host", "PATH", "with --explain: report the log of the host at PATH", &Options::host,
     nullptr},
    {"--match", "CODE", "say which address, current or permanent, gives CODE; 1 when none does",
     &Options::match, nullptr},
    {"--compare", "THEN",
     "what changed since the saved report THEN [or up to NOW]; 1 when the code differs",
     &Options::compare, nullptr},
    {"--help", nullptr, "show this help and exit (also -h)", nullptr, &Options::help},
    {"--version", nullptr, "show the version and exit", nullptr, &Options::version},
};

std::string HelpText() {
  std::string text =
      "Usage: devicecode [OPTION]...\n"
      "Print this machine's device code: the upper-case hex MD5 of one network\n"
      "adapter's hardware address, as the plug-in computes it.\n"
      "\n";
  for (const Option& option : kOptions) {
    std::string left =
        std::string(option.name) + (option.value ? std::string(" ") + option.value : "");
    left.resize(std::max<std::size_t>(left.size(), 16), ' ');
    text += "  " + left + " " + option.help + "\n";
  }
  return text +
         "\n"
         "The default plug-in is " DEVICECODE_DEFAULT_LIBRARY
         " relative to this tool's real folder.\n"
         "--explain, --match and --compare check that the plug-in exports both\n"
         "functions but never call it; they run the plug-in's logic, built into this\n"
         "tool, and create nothing. The default host of --explain is this tool.\n"
         "\n"
         "Exit status:\n"
         "  0  the code was printed (--match: an address has that code; --compare: same code)\n"
         "  1  --match: no address of this machine has that code; --compare: the code differs\n"
         "  2  bad arguments\n"
         "  3  the plug-in could not be loaded or lacks an export (--explain: cannot be read)\n"
         "  4  no code: the adapter list is unreadable, or memory ran out\n"
         "  5  standard output could not be written\n"
         "  6  --explain: the --host file cannot be read\n"
         "  7  the plug-in returned text that is not a device code\n"
         "  8  --compare: a report cannot be read or is no report of a known schema version\n";
}

// Fills `options` from the arguments; returns the error line for bad ones,
// or an empty string.
std::string Parse(int argc, char** argv, Options& options) {
  std::vector<const Option*> given;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg == "-h" ? "--help" : arg.substr(0, equals);
    const Option* option = nullptr;
    for (const Option& candidate : kOptions) {
      if (name == candidate.name) option = &candidate;
    }
    if (option == nullptr) {
      // --compare THEN NOW: the one operand.
      const bool second = !given.empty() && given.back()->text == &Options::compare &&
                          options.compareNow.empty() && !arg.empty() && arg[0] != '-';
      if (second) {
        options.compareNow = arg;
        continue;
      }
      return (arg[0] == '-' ? "unknown option '" : "unexpected argument '") + arg +
             "' (try --help)";
    }
    if (std::find(given.begin(), given.end(), option) != given.end()) {
      return std::string(option->name) + " given twice";
    }
    given.push_back(option);
    if (option->flag != nullptr) {
      if (equals != std::string::npos) return name + " takes no value";
      options.*option->flag = true;
      continue;
    }
    std::string value;
    if (equals != std::string::npos) {
      value = arg.substr(equals + 1);
    } else if (i + 1 < argc) {
      value = argv[++i];
    }
    if (value.empty()) return name + " needs a " + option->value;
    options.*option->text = value;
  }
  const bool compare = !options.compare.empty();
  if (options.json && !options.explain && !compare) return "--json needs --explain or --compare";
  if (!options.host.empty() && !options.explain) return "--host needs --explain";
  if (compare && options.explain) return "--compare cannot be combined with --explain";
  if (!options.match.empty()) {
    if (options.explain) return "--match cannot be combined with --explain";
    if (compare) return "--match cannot be combined with --compare";
    std::string& code = options.match;
    if (code.size() != devicecode::kDeviceCodeLength ||
        code.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
      return "--match needs a device code of 32 hexadecimal digits, not '" + code + "'";
    }
    for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return {};
}

// Prints "devicecode: <message>" on stderr as exactly one line, safe for a
// terminal, whatever the message holds.
void Say(const std::string& message) {
  std::fprintf(stderr, "devicecode: %s\n", devicecode::EscapeControls(message).c_str());
}

int Fail(int status, const std::string& message) {
  Say(message);
  return status;
}

// Every byte of standard output goes through here: `status` when all of
// `text` was written, else the status that says it was not.
int Written(const std::string& text, int status = kExitOk) {
  return devicecode::WriteStandardOutput(text)
             ? status
             : Fail(kExitNoOutput, "cannot write to standard output");
}

// The plug-in of every mode: --library as a path, else the default beside
// the tool's own file; loaded and checked for both exports.
struct Plugin {
  void* handle = nullptr;
  GetDeviceCodeFunction getDeviceCode = nullptr;
  FreeBufferFunction freeBuffer = nullptr;
};

struct LoadResult {
  Plugin plugin;
  std::string path;  // canonical
  std::string error;
};

void UnloadPlugin(Plugin& plugin) {
  if (plugin.handle != nullptr) devicecode::CloseLibrary(plugin.handle);
  plugin = Plugin{};
}

LoadResult LoadChosenPlugin(const Options& options) {
  LoadResult result;
  std::string given = options.library;
  if (given.empty()) {
    const devicecode::ResolvedFile self = devicecode::ExecutableFile();
    if (self.path.empty()) {
      result.error = "cannot find the default plug-in: " + self.error;
      return result;
    }
    given = self.path.substr(0, self.path.find_last_of("/\\") + 1) + DEVICECODE_DEFAULT_LIBRARY;
  }
  const devicecode::ResolvedFile file = devicecode::ResolveFile(given);
  if (file.path.empty()) {
    result.error = "cannot load plug-in " + given + ": " + file.error;
    return result;
  }
  result.path = file.path;
  const devicecode::Library library = devicecode::OpenLibrary(file.path);
  if (library.handle == nullptr) {
    result.error = "cannot load plug-in " + given + ": " + library.error;
    return result;
  }
  // By name, as a host does.
  Plugin& plugin = result.plugin;
  plugin.handle = library.handle;
  plugin.getDeviceCode = reinterpret_cast<GetDeviceCodeFunction>(
      devicecode::FindExport(library.handle, "GetDeviceCode"));
  plugin.freeBuffer =
      reinterpret_cast<FreeBufferFunction>(devicecode::FindExport(library.handle, "FreeBuffer"));
  if (plugin.getDeviceCode == nullptr || plugin.freeBuffer == nullptr) {
    result.error = "cannot load plug-in " + given + ": does not export " +
                   (plugin.getDeviceCode == nullptr ? "GetDeviceCode" : "FreeBuffer");
    UnloadPlugin(plugin);
  }
  return result;
}

// The plug-in of the report modes: loaded to check its exports, never
// called.
LoadResult CheckPlugin(const Options& options) {
  LoadResult loaded = LoadChosenPlugin(options);
  UnloadPlugin(loaded.plugin);
  return loaded;
}

int Explain(const Options& options) {
  devicecode::ResolvedFile host =
      options.host.empty() ? devicecode::ExecutableFile() : devicecode::ResolveFile(options.host);
  if (host.path.empty()) {
    return Fail(kExitNoHost, "cannot read host " +
                                 (options.host.empty() ? "(this tool)" : options.host) + ": " +
                                 host.error);
  }
  const LoadResult plugin = CheckPlugin(options);
  if (!plugin.error.empty()) return Fail(kExitNoPlugin, plugin.error);
  std::optional<devicecode::Report> report = devicecode::ExplainAdapters();
  if (!report) return Fail(kExitNoCode, kListUnreadable);
  report->log = devicecode::ExplainLog(host.path, plugin.path);
  return Written(options.json ? devicecode::FormatJson(*report) : devicecode::FormatText(*report));
}

int Match(const Options& options) {
  const LoadResult plugin = CheckPlugin(options);
  if (!plugin.error.empty()) return Fail(kExitNoPlugin, plugin.error);
  const std::optional<devicecode::Report> report = devicecode::ExplainAdapters();
  if (!report) return Fail(kExitNoCode, kListUnreadable);
  const devicecode::MatchAnswer answer = devicecode::AnswerMatch(*report, options.match);
  return Written(answer.text, answer.found ? kExitOk : kExitNo);
}

// A saved report, or the line that says why there is none.
struct Loaded {
  std::optional<devicecode::Report> report;
  std::string error;
};

Loaded LoadReport(const std::string& path) {
  const devicecode::ResolvedFile file = devicecode::ResolveFile(path);
  if (file.path.empty()) return {std::nullopt, "cannot read report " + path + ": " + file.error};
  std::ifstream in(file.path, std::ios::binary);
  // A report of even thousands of adapters is far smaller; a larger file
  // would be read whole into memory, and parsed at many times its size.
  constexpr std::streamoff kMaxReportSize = 4 << 20;
  if (in.seekg(0, std::ios::end).tellg() > kMaxReportSize) {
    return {std::nullopt, "report " + path + " is larger than any devicecode report"};
  }
  in.seekg(0);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in.good() && !in.eof()) return {std::nullopt, "cannot read report " + path};
  devicecode::SavedReport saved = devicecode::ParseReport(text.str());
  if (!saved.report) return {std::nullopt, "report " + path + " is " + saved.error};
  return {std::move(saved.report), {}};
}

int Compare(const Options& options) {
  const LoadResult plugin = CheckPlugin(options);
  if (!plugin.error.empty()) return Fail(kExitNoPlugin, plugin.error);
  Loaded then = LoadReport(options.compare);
  if (!then.report) return Fail(kExitNoReport, then.error);
  Loaded now;
  if (!options.compareNow.empty()) {
    now = LoadReport(options.compareNow);
    if (!now.report) return Fail(kExitNoReport, now.error);
  } else {
    now.report = devicecode::ExplainAdapters();
    if (!now.report) return Fail(kExitNoCode, kListUnreadable);
  }
  const devicecode::Comparison comparison = devicecode::CompareReports(*then.report, *now.report);
  return Written(options.json ? devicecode::FormatComparisonJson(comparison)
                              : devicecode::FormatComparisonText(comparison),
                 comparison.thenCode == comparison.nowCode ? kExitOk : kExitNo);
}

// One line on stderr when the code is weak: the fallback decided, or no
// adapter qualified (every such machine shares the code). The tool's own
// run of the selection says which, when it gave the plug-in's code.
void WarnIfWeak(const std::string& code) {
  const std::optional<devicecode::Report> report = devicecode::ExplainAdapters();
  if (!report || report->deviceCode != code) return;
  for (const char* weak : {"no-adapter-qualified", "fallback-decided"}) {
    if (const devicecode::Warning* warning = devicecode::FindWarning(*report, weak)) {
      Say("warning: " + warning->message + " (see devicecode --explain)");
      return;
    }
  }
}

// Whether `text` has the form of a device code: 32 upper-case hex digits.
bool IsDeviceCode(const std::string& text) {
  return text.size() == devicecode::kDeviceCodeLength &&
         text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

int PrintCode(const Options& options) {
  LoadResult loaded = LoadChosenPlugin(options);
  if (!loaded.error.empty()) return Fail(kExitNoPlugin, loaded.error);
  char* code = loaded.plugin.getDeviceCode();
  if (code == nullptr) {
    return Fail(kExitNoCode, "plug-in " + loaded.path + " returned no device code (" +
                                 kListUnreadable + ", or memory ran out)");
  }
  // The buffer goes back to the plug-in on every path; a foreign plug-in's
  // text is read no further than a code and a little more could need.
  std::string text;
  try {
    text.assign(code, strnlen(code, 4 * devicecode::kDeviceCodeLength));
  } catch (const std::bad_alloc&) {
    loaded.plugin.freeBuffer(code);
    throw;
  }
  loaded.plugin.freeBuffer(code);
  UnloadPlugin(loaded.plugin);
  if (!IsDeviceCode(text)) {
    return Fail(kExitForeignCode, "plug-in " + loaded.path +
                                      " returned text that is not a device code: \"" + text + "\"");
  }
  const int status = Written(text + "\n");
  if (status == kExitOk) WarnIfWeak(text);
  return status;
}

int Run(int argc, char** argv) {
  Options options;
  const std::string error = Parse(argc, argv, options);
  if (!error.empty()) return Fail(kExitUsage, error);
  // Checked before anything is opened, which would take its descriptor.
  if (!devicecode::StandardOutputOpen()) {
    return Fail(kExitNoOutput, "cannot write to standard output: it is closed");
  }
  if (options.help) return Written(HelpText());
  if (options.version) return Written(std::string("devicecode ") + DEVICECODE_VERSION + "\n");
  if (options.explain) return Explain(options);
  if (!options.match.empty()) return Match(options);
  if (!options.compare.empty()) return Compare(options);
  return PrintCode(options);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // No allocation here: stderr is unbuffered, and the text is a literal.
    std::fputs("devicecode: out of memory\n", stderr);
    return kExitNoCode;
  }
}
