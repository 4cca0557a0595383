/*
 * Builds the text of a make rule and formats the counters of a run. The rule and its file name are
 * returned as strings, so writing them is left to the caller, while the statistics go straight to
 * the given output, which is flushed at the end. The functions share no state.
 */
#include "driver/side_outputs.h"

#include <cstdio>
#include <unordered_set>

#include "reader/json_diagnostics.h"

namespace brimsel {

namespace {

// A name in a rule for make: blanks and '#' escaped with a backslash, '$'
// doubled.
std::string make_quoted(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '$') out += '$';
    if (c == ' ' || c == '\t' || c == '#') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

std::string dependency_rule(const DependencySettings& settings, const std::deque<std::string>& inputs,
                            const std::string& output, const std::vector<FileIdentity>& read) {
  std::string text;
  size_t column = 0;
  // Words are never split: with column at 70, a word of 5 still fits (76), one of 6 starts a
  // continued line, whose leading blank makes column 1.
  auto word = [&](const std::string& w) {
    if (column > 0 && column + 1 + w.size() > 76) {
      text += " \\\n ";
      column = 1;
    } else if (column > 0) {
      text += ' ';
      ++column;
    }
    text += w;
    column += w.size();
  };
  if (settings.targets.empty()) {
    word(make_quoted(output) + ":");
  } else {
    // Given targets go in as they stand, unquoted, and the colon joins the last one.
    for (size_t i = 0; i < settings.targets.size(); ++i)
      word(settings.targets[i] + (i + 1 == settings.targets.size() ? ":" : ""));
  }
  // Inputs enter the set first, so an input that also appears among the files read is neither
  // listed twice nor given an empty rule. Names are compared as text, so two spellings of one path
  // both stay.
  std::unordered_set<std::string> seen;
  for (const std::string& f : inputs)
    if (f != "-" && seen.insert(f).second) word(make_quoted(f));
  std::vector<std::string> phony;
  for (const FileIdentity& f : read) {
    if (f.name == standard_input_name || !seen.insert(f.name).second) continue;
    word(make_quoted(f.name));
    phony.push_back(f.name);
  }
  text += '\n';
  if (settings.phony_targets)
    for (const std::string& f : phony) text.append("\n").append(make_quoted(f)).append(":\n");
  return text;
}

std::string dependency_file_name(const DependencySettings& settings, const std::string& output) {
  if (settings.file) return *settings.file;
  return output + ".d";
}

void report_stats(Output& err, const std::vector<DirectiveStats>& directives, double run_seconds, bool json) {
  DirectiveStats total;
  for (const DirectiveStats& d : directives) {
    total.unfoldings += d.unfoldings;
    total.choice_points += d.choice_points;
    total.variables += d.variables;
    total.constraints += d.constraints;
    total.simplified += d.simplified;
    total.passes += d.passes;
  }
  // The run's own time replaces any sum over directives, so it may differ from what their lines
  // add up to.
  total.seconds = run_seconds;
  auto line = [&](const DirectiveStats& d, const std::string& what) {
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", d.seconds * 1000);
    // The order here fixes what n[0] to n[5] mean in both formats below.
    std::string n[] = {std::to_string(d.unfoldings),  std::to_string(d.choice_points), std::to_string(d.variables),
                       std::to_string(d.constraints), std::to_string(d.simplified),    std::to_string(d.passes)};
    if (json) {
      err.put("{\"type\": \"statistics\", \"statistics\": {\"directive\": \"" + json_escaped(what) +
              "\", \"unfoldings\": " + n[0] + ", \"choicePoints\": " + n[1] + ", \"generatedVariables\": " + n[2] +
              ", \"constraints\": " + n[3] + ", \"simplifiedConstraints\": " + n[4] +
              ", \"simplificationPasses\": " + n[5] + ", \"milliseconds\": " + time + "}}\n");
    } else {
      err.put("stats " + what + ": unfoldings " + n[0] + ", choice points " + n[1] + ", generated variables " + n[2] +
              ", constraints " + n[3] + ", after simplification " + n[4] + ", simplification passes " + n[5] +
              ", time " + time + " ms\n");
    }
  };
  for (const DirectiveStats& d : directives) line(d, format_position(d.pos));
  std::string count = std::to_string(directives.size());
  line(total, "total of " + count + (directives.size() == 1 ? " directive" : " directives"));
  err.flush();
}

}  // namespace brimsel
