// Comparing two reports: adapters matched by identity, and the first record
// that the selection's walk now judges differently.
#include "compare.h"

#include <nlohmann/json.hpp>

namespace devicecode {
namespace {

using Json = nlohmann::ordered_json;

// Reads the fields this tool writes; any other shape throws.
StrategyVerdict ReadVerdict(const Json& json) {
  StrategyVerdict verdict;
  verdict.code = json.at("code").get<std::string>();
  verdict.ran = json.at("ran").get<bool>();
  verdict.message = json.at("message").get<std::string>();
  return verdict;
}

std::string TextOrEmpty(const Json& json, const char* name) {
  const auto found = json.find(name);
  return found == json.end() || found->is_null() ? std::string() : found->get<std::string>();
}

Report ReadAdapters(const Json& json) {
  Report report;
  for (const Json& a : json.at("adapters")) {
    AdapterReport entry;
    entry.index = a.at("index").get<int>();
    if (entry.index != static_cast<int>(report.adapters.size())) {
      throw std::invalid_argument("adapters out of order");
    }
    entry.interfaceName = TextOrEmpty(a, "interfaceName");
    entry.description = a.at("description").get<std::string>();
    entry.address = a.at("address").get<std::string>();
    entry.permanentAddress = TextOrEmpty(a, "permanentAddress");
    entry.usable = a.at("usable").get<bool>();
    entry.physical = ReadVerdict(a.at("physical"));
    entry.fallback = ReadVerdict(a.at("fallback"));
    report.adapters.push_back(std::move(entry));
  }
  report.strategy = json.at("strategy").get<std::string>();
  const Json& chosen = json.at("chosenIndex");
  report.chosenIndex = chosen.is_null() ? -1 : chosen.get<int>();
  if (report.chosenIndex >= static_cast<int>(report.adapters.size())) {
    throw std::invalid_argument("chosenIndex out of range");
  }
  report.hardwareAddressText = json.at("hardwareAddressText").get<std::string>();
  report.deviceCode = json.at("deviceCode").get<std::string>();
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
  std::vector<int> pair(then.adapters.size(), -1);
  std::vector<bool> taken(now.adapters.size(), false);
  const auto pass = [&](std::string AdapterReport::*identity) {
    for (std::size_t t = 0; t < then.adapters.size(); ++t) {
      const std::string& key = then.adapters[t].*identity;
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
  pass(&AdapterReport::interfaceName);
  pass(&AdapterReport::permanentAddress);
  return pair;
}

const StrategyVerdict& Under(const AdapterReport& a, const std::string& strategy) {
  return strategy == "fallback" ? a.fallback : a.physical;
}

// "chosen" or "qualified": the strategy would choose the record were the
// walk to reach it.
bool Qualifies(const StrategyVerdict& verdict) {
  return verdict.code == "chosen" || verdict.code == "qualified";
}

std::string Name(const AdapterSide& a) {
  return "adapter " + std::to_string(a.index) + " (" + EscapeControls(a.description) + ")";
}

// What moved the choice from THEN's chosen adapter, if anything did: gone,
// no longer qualifying, or readdressed while still chosen. `position` is
// where the walk now meets it.
std::optional<Cause> ThenSideCause(const Report& then, const Report& now,
                                   const std::vector<int>& pair, int* position) {
  if (then.chosenIndex < 0) return std::nullopt;
  const AdapterReport& t = then.adapters[static_cast<std::size_t>(then.chosenIndex)];
  Cause cause;
  cause.strategy = then.strategy;
  cause.then = Side(t);
  cause.thenVerdict = Under(t, then.strategy).code;
  const int n = pair[static_cast<std::size_t>(t.index)];
  if (n < 0) {
    cause.kind = "gone";
    cause.message =
        Name(*cause.then) + ", chosen then by the " + then.strategy + " strategy, is gone";
    *position = t.index;
    return cause;
  }
  const AdapterReport& a = now.adapters[static_cast<std::size_t>(n)];
  cause.now = Side(a);
  const StrategyVerdict& verdict = Under(a, then.strategy);
  cause.nowVerdict = verdict.code;
  *position = n;
  if (!Qualifies(verdict)) {
    cause.kind = "judged-differently";
    cause.message = Name(*cause.now) + ", chosen then by the " + then.strategy +
                    " strategy, is now " + verdict.message;
    return cause;
  }
  if (n == now.chosenIndex && a.address != t.address) {
    cause.kind = "readdressed";
    cause.message = Name(*cause.now) + " is still chosen, but its address changed from " +
                    t.address + " to " + a.address;
    return cause;
  }
  return std::nullopt;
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
  for (std::size_t i = 0; i < pair.size(); ++i) {
    if (pair[i] == now.chosenIndex) t = static_cast<int>(i);
  }
  if (t < 0) {
    cause.kind = "added";
    cause.message =
        Name(*cause.now) + " was added and is now chosen by the " + now.strategy + " strategy";
    return cause;
  }
  const AdapterReport& old = then.adapters[static_cast<std::size_t>(t)];
  cause.then = Side(old);
  const StrategyVerdict& verdict = Under(old, now.strategy);
  cause.thenVerdict = verdict.code;
  if (!Qualifies(verdict)) {
    cause.kind = "judged-differently";
    cause.message = Name(*cause.now) + " is now chosen by the " + now.strategy +
                    " strategy; then it was " + verdict.message;
  } else {
    cause.kind = "ahead";
    cause.message = Name(*cause.now) + " qualified then too, at position " +
                    std::to_string(old.index) + ", and is now the first in list order that the " +
                    now.strategy + " strategy chooses";
  }
  return cause;
}

AdapterDifference Difference(const AdapterReport* then, const AdapterReport* now) {
  AdapterDifference d;
  if (then != nullptr) d.then = Side(*then);
  if (now != nullptr) d.now = Side(*now);
  if (now == nullptr) {
    d.changes.push_back("gone");
  } else if (then == nullptr) {
    d.changes.push_back("added");
  } else {
    if (then->index != now->index) d.changes.push_back("moved");
    if (then->interfaceName != now->interfaceName) d.changes.push_back("renamed");
    if (then->address != now->address) d.changes.push_back("readdressed");
  }
  return d;
}

Json SideJson(const std::optional<AdapterSide>& side) {
  if (!side) return nullptr;
  return {{"index", side->index},
          {"interfaceName", side->interfaceName.empty() ? Json() : Json(side->interfaceName)},
          {"description", side->description},
          {"address", side->address}};
}

Json TextOrNull(const std::string& text) { return text.empty() ? Json() : Json(text); }

}  // namespace

SavedReport ParseReport(const std::string& text) {
  SavedReport saved;
  const Json json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) {
    saved.error = "not JSON";
    return saved;
  }
  const auto version = json.is_object() ? json.find("schemaVersion") : json.end();
  if (version == json.end() || !version->is_number_integer()) {
    saved.error = "not a devicecode --explain --json report";
    return saved;
  }
  // Version 2 only added fields, which version 1 reports lack.
  if (*version != 1 && *version != kReportSchemaVersion) {
    saved.error =
        "a report of schema version " + version->dump() + ", which this tool does not know";
    return saved;
  }
  try {
    saved.report = ReadAdapters(json);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    saved.error = "not a devicecode --explain --json report";
  }
  return saved;
}

Comparison CompareReports(const Report& then, const Report& now) {
  Comparison c;
  c.thenCode = then.deviceCode;
  c.nowCode = now.deviceCode;
  c.thenStrategy = then.strategy;
  c.nowStrategy = now.strategy;
  c.thenChosen = ChosenSide(then);
  c.nowChosen = ChosenSide(now);
  const std::vector<int> pair = MatchAdapters(then, now);
  std::vector<bool> seen(now.adapters.size(), false);
  for (std::size_t t = 0; t < then.adapters.size(); ++t) {
    const int n = pair[t];
    if (n >= 0) seen[static_cast<std::size_t>(n)] = true;
    AdapterDifference d = Difference(&then.adapters[t],
                                     n >= 0 ? &now.adapters[static_cast<std::size_t>(n)] : nullptr);
    if (!d.changes.empty()) c.adapters.push_back(std::move(d));
  }
  for (std::size_t n = 0; n < now.adapters.size(); ++n) {
    if (!seen[n]) c.adapters.push_back(Difference(nullptr, &now.adapters[n]));
  }
  if (c.thenCode == c.nowCode) return c;

  // Of the two ends of the change, the one the walk now meets first.
  int thenPosition = 0;
  std::optional<Cause> fromThen = ThenSideCause(then, now, pair, &thenPosition);
  std::optional<Cause> fromNow = NowSideCause(then, now, pair);
  if (fromNow && (!fromThen || now.chosenIndex < thenPosition ||
                  (fromNow->kind != "ahead" && now.chosenIndex == thenPosition))) {
    c.cause = std::move(fromNow);
  } else {
    c.cause = std::move(fromThen);
  }
  return c;
}

std::string FormatComparisonText(const Comparison& c) {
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
      const AdapterSide& side = d.then ? *d.then : *d.now;
      out += Name(side) + ", address " + (side.address.empty() ? "(none)" : side.address);
    }
    out += "\n";
  }
  if (c.cause) out += "What moved the choice: " + c.cause->message + "\n";
  return out;
}

std::string FormatComparisonJson(const Comparison& c) {
  Json adapters = Json::array();
  for (const AdapterDifference& d : c.adapters) {
    adapters.push_back(
        {{"changes", d.changes}, {"then", SideJson(d.then)}, {"now", SideJson(d.now)}});
  }
  Json cause;
  if (c.cause) {
    cause = {{"kind", c.cause->kind},
             {"strategy", c.cause->strategy},
             {"then", SideJson(c.cause->then)},
             {"now", SideJson(c.cause->now)},
             {"thenVerdict", TextOrNull(c.cause->thenVerdict)},
             {"nowVerdict", TextOrNull(c.cause->nowVerdict)},
             {"message", c.cause->message}};
  }
  const nlohmann::ordered_json json = {
      {"schemaVersion", kComparisonSchemaVersion},
      {"same", c.thenCode == c.nowCode},
      {"then",
       {{"deviceCode", c.thenCode},
        {"strategy", c.thenStrategy},
        {"chosen", SideJson(c.thenChosen)}}},
      {"now",
       {{"deviceCode", c.nowCode}, {"strategy", c.nowStrategy}, {"chosen", SideJson(c.nowChosen)}}},
      {"adapters", adapters},
      {"cause", cause},
  };
  return json.dump(2, ' ', /*ensure_ascii=*/true, Json::error_handler_t::replace) + "\n";
}

}  // namespace devicecode
