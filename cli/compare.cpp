// Comparing two reports: adapters matched by identity, and the first record
// that the selection's walk now judges differently.
#include "compare.h"

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#include "json_writer.h"

namespace devicecode {
namespace {

// A saved report read as the values at its paths ("adapters/0/physical/code"),
// through nlohmann's SAX parser: a parsed tree's destructor allocates, which
// would abort the tool when memory runs out.
struct Leaf {
  // Containers get a leaf of their own (kObject, kArray), so a path's presence and kind can be
  // checked. Floats, binary data and unsigned values above INT64_MAX all become kOther, which no
  // typed read accepts. `text` is filled only for kString; `number` is filled for kInteger, and
  // for kBool as 0 or 1.
  enum class Type { kNull, kBool, kInteger, kString, kOther, kObject, kArray } type;
  std::string text;
  std::int64_t number = 0;
};

// Each SAX callback turns one value into a Leaf keyed by its slash-joined path, named from the
// stack of open containers. Returning false from any callback stops the parse, and tooDeep or
// tooLong then says which limit stopped it.
class Flattener : public nlohmann::json_sax<nlohmann::json> {
 public:
  // A repeated key stores its later value over the earlier one at the same path. Leaves below an
  // earlier container under that key stay in the map.
  std::map<std::string, Leaf> leaves;
  bool tooDeep = false;
  bool tooLong = false;
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxPath = 256;

  bool null() override { return Put({Leaf::Type::kNull, {}, 0}); }
  bool boolean(bool value) override { return Put({Leaf::Type::kBool, {}, value ? 1 : 0}); }
  bool number_integer(number_integer_t value) override {
    return Put({Leaf::Type::kInteger, {}, value});
  }
  bool number_unsigned(number_unsigned_t value) override {
    // 2^63, one past INT64_MAX, is kept as kOther, so reading it as an integer throws rather than
    // casting it to a negative int64.
    if (value > static_cast<number_unsigned_t>(INT64_MAX)) return Put({Leaf::Type::kOther, {}, 0});
    return Put({Leaf::Type::kInteger, {}, static_cast<std::int64_t>(value)});
  }
  // A float such as 1.0 is kOther even when whole, so an index or schema version written as a
  // float is refused.
  bool number_float(number_float_t, const string_t&) override {
    return Put({Leaf::Type::kOther, {}, 0});
  }
  bool string(string_t& value) override { return Put({Leaf::Type::kString, value, 0}); }
  bool binary(binary_t&) override { return Put({Leaf::Type::kOther, {}, 0}); }
  bool start_object(std::size_t) override { return Open(Leaf::Type::kObject); }
  // The name is held until Next builds the following value's path; inside arrays it is not used.
  bool key(string_t& name) override {
    key_ = name;
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(Leaf::Type::kArray); }
  bool end_array() override { return Close(); }
  // Ending on the first syntax error makes sax_parse return false, which ParseReport reports as
  // "not JSON" unless a limit flag is set.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One open container: its own path, whether it is an array, and for an array the index the next
  // element gets.
  struct Level {
    std::string path;
    bool array;
    std::size_t count = 0;
  };
  // The path of the value that comes now.
  std::string Next() {
    // The root value has the empty path, which is how ParseReport finds the top object with
    // Find("").
    if (levels_.empty()) return {};
    Level& level = levels_.back();
    // Array elements are named by position, counted from 0 as they arrive; object members are
    // named by the key just seen.
    const std::string name = level.array ? std::to_string(level.count++) : key_;
    // Every value stores its whole path: a long name above many values
    // would cost memory by their product. A report's paths are short.
    if (level.path.size() + name.size() >= kMaxPath) {
      tooLong = true;
      return {};
    }
    // Members of the root get no leading slash: key "adapters" under the root's "" is "adapters",
    // its first element "adapters/0", and that element's key "physical" gives
    // "adapters/0/physical".
    return level.path.empty() ? name : level.path + "/" + name;
  }
  bool Put(Leaf leaf) {
    std::string path = Next();
    // When Next sets tooLong it returns the empty path; storing under it would overwrite the
    // root's leaf, so the value is dropped and the parse stopped.
    if (tooLong) return false;
    leaves[std::move(path)] = std::move(leaf);
    return true;
  }
  bool Open(Leaf::Type type) {
    // A report nests four levels; deeper text is refused before each level's
    // path, which holds all those above it, costs memory by the square.
    if (levels_.size() >= kMaxDepth) {
      tooDeep = true;
      return false;
    }
    const std::string path = Next();
    if (tooLong) return false;
    // The container's leaf is stored before its children, and its path is pushed so their paths
    // extend it; Get("adapters", kArray) later checks this leaf's kind.
    leaves[path] = {type, {}, 0};
    levels_.push_back({path, type == Leaf::Type::kArray});
    return true;
  }
  bool Close() {
    levels_.pop_back();
    return true;
  }
  std::vector<Level> levels_;
  std::string key_;
};

// Reads typed values; a missing one, or one of another type, throws.
class Reader {
 public:
  // Only a reference to the map is kept, so the Flattener's leaves must outlive the Reader.
  explicit Reader(const std::map<std::string, Leaf>& leaves) : leaves_(leaves) {}
  const Leaf* Find(const std::string& path) const {
    const auto found = leaves_.find(path);
    return found == leaves_.end() ? nullptr : &found->second;
  }
  // The exception carries the failing path. ParseReport catches every such throw and reports the
  // text as no report.
  const Leaf& Get(const std::string& path, Leaf::Type type) const {
    const Leaf* leaf = Find(path);
    if (leaf == nullptr || leaf->type != type) throw std::invalid_argument(path);
    return *leaf;
  }
  std::string Text(const std::string& path) const { return Get(path, Leaf::Type::kString).text; }
  // A missing or null value gives the empty text; any other type must be a string, or Text throws.
  std::string TextOrEmpty(const std::string& path) const {
    const Leaf* leaf = Find(path);
    return leaf == nullptr || leaf->type == Leaf::Type::kNull ? std::string() : Text(path);
  }
  std::int64_t Integer(const std::string& path) const {
    return Get(path, Leaf::Type::kInteger).number;
  }
  bool Bool(const std::string& path) const { return Get(path, Leaf::Type::kBool).number != 0; }
  // Null means none and gives -1. A missing value still throws through Integer, as does an integer
  // below 0 or above INT32_MAX, so the result is -1 or a position that fits an int.
  int IndexOrNone(const std::string& path) const {
    const Leaf* leaf = Find(path);
    if (leaf != nullptr && leaf->type == Leaf::Type::kNull) return -1;
    const std::int64_t index = Integer(path);
    if (index < 0 || index > INT32_MAX) throw std::invalid_argument(path);
    return static_cast<int>(index);
  }

 private:
  const std::map<std::string, Leaf>& leaves_;
};

StrategyVerdict ReadVerdict(const Reader& in, const std::string& path) {
  StrategyVerdict verdict;
  verdict.code = in.Text(path + "/code");
  verdict.ran = in.Bool(path + "/ran");
  verdict.message = in.Text(path + "/message");
  return verdict;
}

// Reads the adapters in order, then the choice, throwing std::invalid_argument on the first
// missing, mistyped or out-of-range value.
Report ReadAdapters(const Reader& in) {
  Report report;
  // The loop below only probes "adapters/0", "adapters/1" and so on, which an object with keys "0"
  // and "1" would also satisfy, so the kind is checked first. The loop stops at the first missing
  // position.
  in.Get("adapters", Leaf::Type::kArray);
  for (int i = 0; in.Find("adapters/" + std::to_string(i)) != nullptr; ++i) {
    const std::string at = "adapters/" + std::to_string(i);
    AdapterReport entry;
    entry.index = in.IndexOrNone(at + "/index");
    // Each saved adapter's index must equal its position, because the cause finders use a parsed
    // report's index directly as a position in its list and in the match vector.
    if (entry.index != i) throw std::invalid_argument(at);
    entry.interfaceName = in.TextOrEmpty(at + "/interfaceName");
    entry.description = in.Text(at + "/description");
    entry.address = in.Text(at + "/address");
    entry.permanentAddress = in.TextOrEmpty(at + "/permanentAddress");
    entry.usable = in.Bool(at + "/usable");
    entry.physical = ReadVerdict(in, at + "/physical");
    entry.fallback = ReadVerdict(in, at + "/fallback");
    report.adapters.push_back(std::move(entry));
  }
  report.strategy = in.Text("strategy");
  report.chosenIndex = in.IndexOrNone("chosenIndex");
  // -1 (no choice) passes; an index past the last adapter is refused so that ChosenSide and the
  // cause finders can index with it.
  if (report.chosenIndex >= static_cast<int>(report.adapters.size())) {
    throw std::invalid_argument("chosenIndex");
  }
  report.hardwareAddressText = in.Text("hardwareAddressText");
  report.deviceCode = in.Text("deviceCode");
  return report;
}

AdapterSide Side(const AdapterReport& a) {
  return {a.index, a.interfaceName, a.description, a.address};
}

std::optional<AdapterSide> ChosenSide(const Report& report) {
  if (report.chosenIndex < 0) return std::nullopt;
  return Side(report.adapters[static_cast<std::size_t>(report.chosenIndex)]);
}

// For each adapter of THEN, the index of the same adapter now, or -1.
std::vector<int> MatchAdapters(const Report& then, const Report& now) {
  // pair is indexed by THEN's positions and taken by NOW's; taken keeps any NOW adapter from being
  // paired twice.
  std::vector<int> pair(then.adapters.size(), -1);
  std::vector<bool> taken(now.adapters.size(), false);
  // One pass over one identity field, given as a member pointer: each unpaired THEN adapter takes
  // the first untaken NOW adapter whose field is equal.
  const auto pass = [&](std::string AdapterReport::*identity) {
    for (std::size_t t = 0; t < then.adapters.size(); ++t) {
      const std::string& key = then.adapters[t].*identity;
      // An empty key never matches, so adapters lacking a name or permanent address are never
      // paired with each other through that field.
      if (pair[t] >= 0 || key.empty()) continue;
      for (std::size_t n = 0; n < now.adapters.size(); ++n) {
        if (!taken[n] && now.adapters[n].*identity == key) {
          pair[t] = static_cast<int>(n);
          taken[n] = true;
          break;
        }
      }
    }
  };
  // Interface names go first, and permanent addresses only pair what is left. Example: THEN {eth0,
  // (no name, permanent aa)} and NOW {(no name, permanent aa), eth0} give pair {1, 0}.
  pass(&AdapterReport::interfaceName);
  pass(&AdapterReport::permanentAddress);
  return pair;
}

// Any strategy name other than "fallback" reads the physical verdict.
const StrategyVerdict& Under(const AdapterReport& a, const std::string& strategy) {
  return strategy == "fallback" ? a.fallback : a.physical;
}

// "chosen" or "qualified": the strategy would choose the record were the
// walk to reach it.
bool Qualifies(const StrategyVerdict& verdict) {
  return verdict.code == "chosen" || verdict.code == "qualified";
}

std::string Name(const AdapterSide& a) {
  // The description comes from a report and is escaped; the index is a number and needs no
  // escaping.
  return "adapter " + std::to_string(a.index) + " (" + EscapeControls(a.description) + ")";
}

// A cause and where the walk now meets its record.
struct Found {
  // CompareReports compares this position with NOW's chosen index to decide which side's cause it
  // reports.
  std::optional<Cause> cause;
  int position = 0;
};

// What moved the choice from THEN's chosen adapter, if anything did: gone,
// no longer qualifying, or readdressed while still chosen.
Found ThenSideCause(const Report& then, const Report& now, const std::vector<int>& pair) {
  // With no adapter chosen then, nothing on this side can have moved the choice.
  if (then.chosenIndex < 0) return {};
  const AdapterReport& t = then.adapters[static_cast<std::size_t>(then.chosenIndex)];
  Cause cause;
  cause.strategy = then.strategy;
  cause.then = Side(t);
  cause.thenVerdict = Under(t, then.strategy).code;
  // t.index serves as t's position in pair, which ReadAdapters guarantees for a parsed report.
  const int n = pair[static_cast<std::size_t>(t.index)];
  if (n < 0) {
    cause.kind = "gone";
    cause.message =
        Name(*cause.then) + ", chosen then by the " + then.strategy + " strategy, is gone";
    // A gone adapter has no position now, so its position then stands in for it.
    return {cause, t.index};
  }
  const AdapterReport& a = now.adapters[static_cast<std::size_t>(n)];
  cause.now = Side(a);
  const StrategyVerdict& verdict = Under(a, then.strategy);
  cause.nowVerdict = verdict.code;
  // The adapter is still there, but under the strategy that chose it then it is neither chosen nor
  // qualified any more.
  if (!Qualifies(verdict)) {
    cause.kind = "judged-differently";
    cause.message = Name(*cause.now) + ", chosen then by the " + then.strategy +
                    " strategy, is now " + verdict.message;
    return {cause, n};
  }
  // Here it still qualifies and is still chosen, yet its address changed. If it still qualifies
  // but is no longer chosen, there is no cause on this side, and NowSideCause says what came
  // ahead.
  if (n == now.chosenIndex && a.address != t.address) {
    cause.kind = "readdressed";
    cause.message = Name(*cause.now) + " is still chosen, but its address changed from " +
                    t.address + " to " + a.address;
    return {cause, n};
  }
  return {};
}

// What put NOW's chosen adapter first: new, newly qualifying, or ahead of
// THEN's chosen one.
std::optional<Cause> NowSideCause(const Report& then, const Report& now,
                                  const std::vector<int>& pair) {
  if (now.chosenIndex < 0) return std::nullopt;
  const AdapterReport& a = now.adapters[static_cast<std::size_t>(now.chosenIndex)];
  Cause cause;
  cause.strategy = now.strategy;
  cause.now = Side(a);
  cause.nowVerdict = Under(a, now.strategy).code;
  int t = -1;
  // Finds the THEN adapter paired with NOW's chosen one; pairing never gives one NOW adapter to
  // two THEN adapters, so at most one i matches.
  for (std::size_t i = 0; i < pair.size(); ++i) {
    if (pair[i] == now.chosenIndex) t = static_cast<int>(i);
  }
  // No THEN adapter pairs with it, so it is new.
  if (t < 0) {
    cause.kind = "added";
    cause.message =
        Name(*cause.now) + " was added and is now chosen by the " + now.strategy + " strategy";
    return cause;
  }
  const AdapterReport& old = then.adapters[static_cast<std::size_t>(t)];
  cause.then = Side(old);
  // The old record's verdict is read under NOW's strategy, the one that chose the adapter now.
  const StrategyVerdict& verdict = Under(old, now.strategy);
  cause.thenVerdict = verdict.code;
  if (!Qualifies(verdict)) {
    cause.kind = "judged-differently";
    cause.message = Name(*cause.now) + " is now chosen by the " + now.strategy +
                    " strategy; then it was " + verdict.message;
  } else {
    // It qualified then as well, so only its place in the walk explains the change; CompareReports
    // takes this kind only when THEN's side gives no cause.
    cause.kind = "ahead";
    cause.message = Name(*cause.now) + " qualified then too, at position " +
                    std::to_string(old.index) + ", and is now the first in list order that the " +
                    now.strategy + " strategy chooses";
  }
  return cause;
}

// Either pointer may be null, and CompareReports never passes two nulls. A null side leaves that
// optional empty and yields only "gone" or "added".
AdapterDifference Difference(const AdapterReport* then, const AdapterReport* now) {
  AdapterDifference d;
  if (then != nullptr) d.then = Side(*then);
  if (now != nullptr) d.now = Side(*now);
  if (now == nullptr) {
    d.changes.push_back("gone");
  } else if (then == nullptr) {
    d.changes.push_back("added");
  } else {
    // Several changes can apply at once, always in this order: moved, renamed, readdressed. A pair
    // with none of them yields an empty list.
    if (then->index != now->index) d.changes.push_back("moved");
    if (then->interfaceName != now->interfaceName) d.changes.push_back("renamed");
    if (then->address != now->address) d.changes.push_back("readdressed");
  }
  return d;
}

// An absent side is written as null, and so is an empty interface name, through MemberOrNull.
void WriteSide(JsonWriter& json, const std::optional<AdapterSide>& side) {
  if (!side) {
    json.Null();
    return;
  }
  json.BeginObject()
      .Member("index", side->index)
      .MemberOrNull("interfaceName", side->interfaceName)
      .Member("description", side->description)
      .Member("address", side->address)
      .EndObject();
}

void WriteEnd(JsonWriter& json, const std::string& code, const std::string& strategy,
              const std::optional<AdapterSide>& chosen) {
  json.BeginObject().Member("deviceCode", code).Member("strategy", strategy);
  WriteSide(json.Key("chosen"), chosen);
  json.EndObject();
}

}  // namespace

// Parses the text, checks that it is an object with a known integer schemaVersion, then reads it.
// Every failure returns with `report` empty and `error` set.
SavedReport ParseReport(const std::string& text) {
  SavedReport saved;
  Flattener flat;
  // The parser itself rather than json::sax_parse, which also instantiates
  // the binary-format readers (CBOR, BSON, ...): the tool reads JSON text only
  // and ships none of their code or messages.
  auto input = nlohmann::detail::input_adapter(text);
  // No callback is given, and comments are not skipped, so a commented file fails as not JSON.
  nlohmann::detail::parser<nlohmann::json, decltype(input)> parser(std::move(input), nullptr, true,
                                                                   false);
  // In strict mode, text after the top value also fails the parse.
  if (!parser.sax_parse(&flat, true)) {
    saved.error = flat.tooDeep   ? "nested deeper than any devicecode report"
                  : flat.tooLong ? "not a devicecode --explain --json report"
                                 : "not JSON";
    return saved;
  }
  const Reader in(flat.leaves);
  const Leaf* version = in.Find("schemaVersion");
  // The root's path is the empty string.
  const Leaf* top = in.Find("");
  if (top == nullptr || top->type != Leaf::Type::kObject || version == nullptr ||
      version->type != Leaf::Type::kInteger) {
    saved.error = "not a devicecode --explain --json report";
    return saved;
  }
  // Version 2 only added fields, which version 1 reports lack.
  if (version->number != 1 && version->number != kReportSchemaVersion) {
    saved.error = "a report of schema version " + std::to_string(version->number) +
                  ", which this tool does not know";
    return saved;
  }
  // Any missing, mistyped or out-of-range field after the version check makes the whole text no
  // report.
  try {
    saved.report = ReadAdapters(in);
  } catch (const std::invalid_argument&) {
    saved.error = "not a devicecode --explain --json report";
  }
  return saved;
}

// Pairs the adapters, lists each one that is gone, added or changed, and names a cause only when
// the two codes differ.
Comparison CompareReports(const Report& then, const Report& now) {
  Comparison c;
  c.thenCode = then.deviceCode;
  c.nowCode = now.deviceCode;
  c.thenStrategy = then.strategy;
  c.nowStrategy = now.strategy;
  c.thenChosen = ChosenSide(then);
  c.nowChosen = ChosenSide(now);
  const std::vector<int> pair = MatchAdapters(then, now);
  // seen marks the NOW adapters paired with some THEN adapter; the rest are listed afterwards as
  // added.
  std::vector<bool> seen(now.adapters.size(), false);
  for (std::size_t t = 0; t < then.adapters.size(); ++t) {
    const int n = pair[t];
    if (n >= 0) seen[static_cast<std::size_t>(n)] = true;
    AdapterDifference d = Difference(&then.adapters[t],
                                     n >= 0 ? &now.adapters[static_cast<std::size_t>(n)] : nullptr);
    // Paired adapters with no change are left out of the list.
    if (!d.changes.empty()) c.adapters.push_back(std::move(d));
  }
  for (std::size_t n = 0; n < now.adapters.size(); ++n) {
    if (!seen[n]) c.adapters.push_back(Difference(nullptr, &now.adapters[n]));
  }
  // With the same code, the differences are still listed but no cause is sought.
  if (c.thenCode == c.nowCode) return c;

  // Of the two ends of the change, the one the walk now meets first. Being
  // ahead is never the cause when THEN's chosen adapter has one: it was
  // ahead then, so the other is first now only because it changed.
  Found fromThen = ThenSideCause(then, now, pair);
  std::optional<Cause> fromNow = NowSideCause(then, now, pair);
  // Example: THEN chose position 2, now judged differently at position 2, while NOW chose a new
  // adapter at position 0; "added" at 0 <= 2 is taken. Had NOW chosen position 3, THEN's cause at
  // 2 would be taken. An "ahead" from NOW is taken only when THEN gives no cause.
  if (fromNow &&
      (!fromThen.cause || (fromNow->kind != "ahead" && now.chosenIndex <= fromThen.position))) {
    c.cause = std::move(fromNow);
  } else {
    c.cause = std::move(fromThen.cause);
  }
  return c;
}

std::string FormatComparisonText(const Comparison& c) {
  // No chosen side means that no adapter qualified.
  const auto chosen = [](const std::optional<AdapterSide>& side, const std::string& strategy) {
    return side ? Name(*side) + " under the " + strategy + " strategy"
                : std::string("no adapter qualified");
  };
  std::string out;
  out += "Then: " + c.thenCode + ", " + chosen(c.thenChosen, c.thenStrategy) + "\n";
  out += "Now:  " + c.nowCode + ", " + chosen(c.nowChosen, c.nowStrategy) + "\n";
  out += c.thenCode == c.nowCode ? "The code is the same.\n" : "The code differs.\n";
  out += "Adapters changed:" + std::string(c.adapters.empty() ? " none\n" : "\n");
  for (const AdapterDifference& d : c.adapters) {
    std::string changes;
    // {"moved", "renamed"} becomes "moved, renamed".
    for (const std::string& change : d.changes) changes += (changes.empty() ? "" : ", ") + change;
    out += "  " + changes + ": ";
    if (d.then && d.now) {
      out += Name(*d.now);
      if (d.then->index != d.now->index) out += ", then at " + std::to_string(d.then->index);
      if (d.then->interfaceName != d.now->interfaceName) {
        out += ", then named " + EscapeControls(d.then->interfaceName);
      }
      if (d.then->address != d.now->address) {
        out += ", address " + d.then->address + " -> " + d.now->address;
      }
    } else {
      // Exactly one side is set here, since Difference always fills at least one.
      const AdapterSide& side = d.then ? *d.then : *d.now;
      out += Name(side) + ", address " + (side.address.empty() ? "(none)" : side.address);
    }
    out += "\n";
  }
  if (c.cause) out += "What moved the choice: " + c.cause->message + "\n";
  // Codes, strategies, addresses and verdicts come from saved reports, which
  // may hold anything: no control character reaches the terminal. Escaped
  // text passes through unchanged.
  std::string escaped;
  // Every piece appended to out ends its line with a line feed, so each find succeeds and the loop
  // stops exactly at the end of out.
  for (std::size_t start = 0; start < out.size();) {
    const std::size_t end = out.find('\n', start);
    escaped += EscapeControls(out.substr(start, end - start)) + "\n";
    start = end + 1;
  }
  return escaped;
}

// Writes then, now, the changed adapters and the cause (null when none) as members of one object,
// in that order.
std::string FormatComparisonJson(const Comparison& c) {
  JsonWriter json;
  json.BeginObject()
      .Member("schemaVersion", kComparisonSchemaVersion)
      .Member("same", c.thenCode == c.nowCode);
  WriteEnd(json.Key("then"), c.thenCode, c.thenStrategy, c.thenChosen);
  WriteEnd(json.Key("now"), c.nowCode, c.nowStrategy, c.nowChosen);
  json.Key("adapters").BeginArray();
  for (const AdapterDifference& d : c.adapters) {
    json.BeginObject().Member("changes", d.changes);
    WriteSide(json.Key("then"), d.then);
    WriteSide(json.Key("now"), d.now);
    json.EndObject();
  }
  json.EndArray().Key("cause");
  if (c.cause) {
    json.BeginObject().Member("kind", c.cause->kind).Member("strategy", c.cause->strategy);
    WriteSide(json.Key("then"), c.cause->then);
    WriteSide(json.Key("now"), c.cause->now);
    json.MemberOrNull("thenVerdict", c.cause->thenVerdict)
        .MemberOrNull("nowVerdict", c.cause->nowVerdict)
        .Member("message", c.cause->message)
        .EndObject();
  } else {
    json.Null();
  }
  return json.EndObject().Finish();
}

}  // namespace devicecode
