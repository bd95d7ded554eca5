// What `devicecode --compare` answers: how the adapters of a saved report
// (THEN) differ from this machine's now, or from a second saved report, and
// which difference moved the choice. Pure functions over reports, so that any
// two adapter lists can be compared.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "report.h"

namespace devicecode {

// The JSON comparison's schema version (see compare.schema.json).
constexpr int kComparisonSchemaVersion = 1;

// A report saved with --explain --json, read back; `error` says why there is
// none: not JSON, not such a report, or a schema version this tool does not
// know. Only the adapter part and the choice are read.
struct SavedReport {
  std::optional<Report> report;
  std::string error;
};
SavedReport ParseReport(const std::string& text);

// One adapter as one side saw it.
struct AdapterSide {
  int index = 0;
  std::string interfaceName;
  std::string description;
  std::string address;
};

// An adapter that differs between the sides. Adapters are the same adapter
// when their interface names agree (Windows: the GUID), else when their
// permanent addresses do.
struct AdapterDifference {
  // "gone", "added", or any of "moved" (another list position), "renamed",
  // "readdressed", in that order.
  std::vector<std::string> changes;
  std::optional<AdapterSide> then;
  std::optional<AdapterSide> now;
};

// The first record of the selection's walk that is judged differently now,
// and why; only when the codes differ.
struct Cause {
  // "gone": THEN's chosen adapter is gone; "judged-differently": a record's
  // verdict under the deciding strategy changed; "readdressed": the chosen
  // adapter is still chosen with another address; "added": a new adapter
  // is chosen; "ahead": an adapter that qualified then too now comes first.
  std::string kind;
  std::string strategy;  // the strategy whose verdict changed
  std::optional<AdapterSide> then;
  std::optional<AdapterSide> now;
  std::string thenVerdict;  // verdict codes; empty for the side it is missing from
  std::string nowVerdict;
  std::string message;
};

struct Comparison {
  std::string thenCode;
  std::string nowCode;
  std::string thenStrategy;
  std::string nowStrategy;
  std::optional<AdapterSide> thenChosen;
  std::optional<AdapterSide> nowChosen;
  std::vector<AdapterDifference> adapters;
  std::optional<Cause> cause;
};

Comparison CompareReports(const Report& then, const Report& now);

std::string FormatComparisonText(const Comparison& comparison);
// One JSON object, all ASCII.
std::string FormatComparisonJson(const Comparison& comparison);

}  // namespace devicecode
