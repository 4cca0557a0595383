// What a run writes beside its output: the rule for make of -MD, which
// names every file the output was made from, and the counts of --stats.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "reader/loader.h"
#include "support/output.h"
#include "terms/context.h"

namespace brimsel {

struct DependencySettings {
  bool enabled = false;              // -MD (or -MF)
  std::optional<std::string> file;   // -MF
  std::vector<std::string> targets;  // -MT, in order; the output when none
  bool phony_targets = false;        // -MP
};

/// The rule that makes the output depend on the input files and on every
/// other file the run read, each once, as make reads it: names quoted,
/// long lines continued with a backslash. With -MP an empty rule follows
/// for each file that is not an input, so that make does not stop when an
/// included file is removed.
std::string dependency_rule(const DependencySettings& settings, const std::deque<std::string>& inputs,
                            const std::string& output, const std::vector<FileIdentity>& read);

/// -MF, or the output's name followed by ".d", so that the model and the
/// trees of one program keep rules of their own.
std::string dependency_file_name(const DependencySettings& settings, const std::string& output);

/// A line per directive and one for the whole run, whose time is that of
/// the run; with `json` one statistics object each, as MiniZinc's tools
/// write them.
void report_stats(Output& err, const std::vector<DirectiveStats>& directives, double run_seconds, bool json);

}  // namespace brimsel
