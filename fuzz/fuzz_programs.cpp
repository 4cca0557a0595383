// Well-formed random programs built from the fuzzer's bytes, so that most
// inputs get past the reader and exercise evaluation and model generation:
// declarations, constants, clauses with recursion and lists, directives with
// arithmetic (division by zero and oversized literals included), comparisons
// on model variables, disjunctions, negation, domain/3, the globals,
// indexicals and console output.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_run.h"

namespace {

// Turns the fuzzer's bytes into program text: each decision below draws from in_, and the drawn
// numbers pick the shape, the names and the constants. Once the bytes run out each draw gives the
// low end of its range, so the first case of a switch is taken and false is the answer to a
// yes-or-no draw. The recursive methods rely on this to come to an end.
class Generator {
 public:
  Generator(const uint8_t* data, size_t size) : in_(data, size) {}

  std::string program() {
    std::string text;
    if (in_.ConsumeBool()) text += "include \"brimsel.mzn\";\n";
    // Model variables: scalars v0.., arrays a0.. of four elements.
    scalars_ = in_.ConsumeIntegralInRange<int>(0, 3);
    arrays_ = in_.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < scalars_; ++i) text += "var " + range() + ": v" + std::to_string(i) + ";\n";
    for (int i = 0; i < arrays_; ++i)
      text += "array[1.." + std::to_string(in_.ConsumeIntegralInRange<int>(0, 5)) + "] of var " + range() + ": a" +
              std::to_string(i) + ";\n";
    if (in_.ConsumeBool()) text += "var bool: flag;\n";
    constants_ = in_.ConsumeIntegralInRange<int>(0, 2);
    for (int i = 0; i < constants_; ++i) text += "c" + std::to_string(i) + " = " + literal() + ";\n";
    // Predicates p0.., each with a fixed arity and one to three clauses.
    int predicates = in_.ConsumeIntegralInRange<int>(0, 4);
    // The arities are all drawn before the first clause is written, so a body can call its own
    // predicate or a later one with the right number of arguments.
    for (int i = 0; i < predicates; ++i) arity_.push_back(in_.ConsumeIntegralInRange<int>(0, 3));
    for (int i = 0; i < predicates; ++i) {
      int clauses = in_.ConsumeIntegralInRange<int>(1, 3);
      // When the input runs out here the remaining predicates get no clauses, yet they stay in
      // arity_ and can still be called.
      for (int c = 0; c < clauses && in_.remaining_bytes() > 0; ++c) text += clause(i);
    }
    int directives = in_.ConsumeIntegralInRange<int>(1, 4);
    for (int d = 0; d < directives && in_.remaining_bytes() > 0; ++d) text += ":- " + goal(3) + ".\n";
    if (in_.ConsumeBool()) text += "solve satisfy;\n";
    return text;
  }

  // Also lets the fuzz target draw its own options from what is left of the input, after program()
  // has taken its share.
  bool pick() { return in_.ConsumeBool(); }

 private:
  FuzzedDataProvider in_;
  int scalars_ = 0, arrays_ = 0, constants_ = 0;
  // Indexed by predicate number: arity_[2] is the number of arguments of p2, in its clause heads
  // and in calls to it.
  std::vector<int> arity_;
  std::vector<std::string> vars_;  // variables of the clause being built

  // Gives a number from 0 to n - 1. n must be at least 1, as the range would otherwise be
  // reversed, so callers check first that there is something to choose from.
  int choose(int n) { return in_.ConsumeIntegralInRange<int>(0, n - 1); }

  // One value in sixteen takes both bounds from literal(), so they may be huge or in the wrong
  // order. Otherwise the upper bound is lo - 1 to lo + 9: a lo of 2 with a draw of -1 gives the
  // empty range 2..1.
  std::string range() {
    if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) return literal() + ".." + literal();
    int lo = in_.ConsumeIntegralInRange<int>(-3, 5);
    return std::to_string(lo) + ".." + std::to_string(lo + in_.ConsumeIntegralInRange<int>(-1, 9));
  }

  // Five of the eight cases are fixed edge values: 2^63 - 1 is the largest signed 64-bit integer,
  // 2^63 and the 23-digit number lie beyond it, and doubling 2^62 leaves the range. The other
  // three give 0 to 20.
  std::string literal() {
    switch (choose(8)) {
      case 0: return "9223372036854775807";
      case 1: return "9223372036854775808";
      case 2: return "99999999999999999999999";
      case 3: return "4611686018427387904";
      case 4: return "0";
      default: return std::to_string(in_.ConsumeIntegralInRange<int>(0, 20));
    }
  }

  // Makes a new name when there is none yet or on one draw in four, and otherwise repeats an
  // earlier one, which is what links the goals of a clause. The anonymous "_" is not recorded, so
  // it is never picked for reuse.
  std::string variable() {
    if (vars_.empty() || in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
      if (in_.ConsumeIntegralInRange<int>(0, 7) == 0) return "_";
      // Numbering by the current size keeps names distinct until vars_ is cleared: the first is
      // X0, the next X1.
      vars_.push_back("X" + std::to_string(vars_.size()));
      return vars_.back();
    }
    return vars_[choose(static_cast<int>(vars_.size()))];
  }

  std::string model_variable() {
    // The subscript may lie outside the array. expr(1) can come back here through a leaf, so depth
    // does not bound this nesting; the input does, since ConsumeBool gives false once it is used
    // up.
    if (arrays_ > 0 && in_.ConsumeBool()) return "a" + std::to_string(choose(arrays_)) + "[" + expr(1) + "]";
    if (scalars_ > 0) return "v" + std::to_string(choose(scalars_));
    // The name flag is declared only if program() drew it, and "undeclared" never is, so this path
    // also yields programs that use an unknown name.
    return in_.ConsumeBool() ? "flag" : "undeclared";
  }

  std::string list(int depth) {
    int n = in_.ConsumeIntegralInRange<int>(0, 4);
    std::string text = "[";
    for (int i = 0; i < n; ++i) text += (i ? ", " : "") + expr(depth);
    // A tail is written only after at least one element, so the text never has a bar right after
    // the bracket. The tail list keeps the same depth and ends because an exhausted input gives n
    // = 0, that is "[]".
    if (n > 0 && in_.ConsumeIntegralInRange<int>(0, 3) == 0)
      text += " | " + (in_.ConsumeBool() ? variable() : list(depth));
    return text + "]";
  }

  std::string expr(int depth) {
    // Used-up input forces a leaf at any depth. Without that test choose would keep giving 0, and
    // each level would add another binary operation down to the full depth.
    if (depth <= 0 || in_.remaining_bytes() == 0) {
      switch (choose(5)) {
        case 0: return literal();
        case 1: return variable();
        case 2: return model_variable();
        case 3: return constants_ > 0 ? "c" + std::to_string(choose(constants_)) : "k";
        default: return std::to_string(in_.ConsumeIntegralInRange<int>(-2, 9));
      }
    }
    static const char* const binary[] = {"+", "-", "*", "div", "rem", "/", "mod", "\\/", "<", "=", ">="};
    switch (choose(14)) {
      case 0:
      case 1:
      case 2: return "(" + expr(depth - 1) + " " + binary[choose(11)] + " " + expr(depth - 1) + ")";
      case 3: return "- " + expr(depth - 1);
      case 4: return std::string(pick() ? "min(" : "max(") + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      // These take one argument, unlike the two-argument min and max of case 4, and half of the
      // draws hand them a model variable.
      case 5: {
        static const char* const indexicals[] = {"min", "max", "card"};
        return std::string(indexicals[choose(3)]) + "(" + (pick() ? model_variable() : expr(depth - 1)) + ")";
      }
      case 6: return "dom_nth(" + model_variable() + ", " + expr(depth - 1) + ")";
      case 7: return std::string(pick() ? "floor(" : "ceil(") + expr(depth - 1) + ")";
      case 8: return "log(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 9: return list(depth - 1);
      case 10: return "f(" + expr(depth - 1) + ", " + expr(depth - 1) + ")";
      case 11: return "\"s" + std::to_string(choose(3)) + "\"";
      default: return expr(0);
    }
  }

  // The caller must make sure that arity_ is not empty. A predicate without arguments is written
  // as a bare name, as in its clause heads.
  std::string call(int depth) {
    int p = choose(static_cast<int>(arity_.size()));
    std::string text = "p" + std::to_string(p);
    if (arity_[p] > 0) {
      text += "(";
      for (int i = 0; i < arity_[p]; ++i) text += (i ? ", " : "") + expr(depth);
      text += ")";
    }
    return text;
  }

  std::string goal(int depth) {
    static const char* const comparisons[] = {"=", "\\=", "==", "<", "<=", ">", ">=", "!="};
    bool leaf = depth <= 0 || in_.remaining_bytes() == 0;
    // The first ten cases hold no nested goal of this method, so limiting the choice to them ends
    // the recursion. A new case that calls goal() must come after them, and both counts must
    // follow the cases.
    switch (choose(leaf ? 10 : 16)) {
      case 0: return expr(2) + " " + comparisons[choose(8)] + " " + expr(2);
      case 1: return model_variable() + " " + comparisons[choose(8)] + " " + expr(2);
      case 2: return arity_.empty() ? "true" : call(1);
      case 3: return "domain(" + variable() + ", " + expr(1) + ", " + expr(1) + ")";
      case 4:
        return std::string(pick() ? "g_assign(" : "g_assignb(") + "g" + std::to_string(choose(2)) + ", " + expr(1) +
               ")";
      case 5: return "g_read(g" + std::to_string(choose(2)) + ", " + variable() + ")";
      case 6: return "print(" + expr(2) + "), nl";
      case 7: {
        static const char* const simple[] = {"true", "false", "satisfy", "nl"};
        return simple[choose(4)];
      }
      case 8: {
        switch (choose(5)) {
          case 0: return "minimize(" + expr(1) + ")";
          case 1: return "maximize(" + expr(1) + ")";
          case 2: return "store(" + expr(0) + ", " + expr(0) + ")";
          case 3: return "retrieve(" + expr(0) + ", " + expr(0) + ")";
          default: return "int_search(" + (arrays_ > 0 ? "a0" : list(0)) + ", input_order, indomain_min, complete)";
        }
      }
      case 9: return std::string(pick() ? "alldifferent(" : "constraint_call(") + list(1) + ")";
      case 10:
      case 11:
      case 12: return goal(depth - 1) + ", " + goal(depth - 1);
      case 13: return "(" + goal(depth - 1) + " ; " + goal(depth - 1) + ")";
      case 14: return "\\+ (" + goal(depth - 1) + ")";
      default: return "(" + goal(depth - 1) + " -> " + goal(depth - 1) + ")";
    }
  }

  // Variables are local to a clause, so the list starts empty. The head is built first, which lets
  // the body reuse its variables: with two arguments it may read p0(X0, [X1 | X0]).
  std::string clause(int p) {
    vars_.clear();
    std::string head = "p" + std::to_string(p);
    if (arity_[p] > 0) {
      head += "(";
      for (int i = 0; i < arity_[p]; ++i) {
        std::string arg;
        switch (choose(4)) {
          case 0: arg = std::to_string(in_.ConsumeIntegralInRange<int>(0, 5)); break;
          case 1: arg = in_.ConsumeBool() ? "[]" : "[" + variable() + " | " + variable() + "]"; break;
          default: arg = variable(); break;
        }
        head += (i ? ", " : "") + arg;
      }
      head += ")";
    }
    if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) return head + ".\n";
    return head + " :- " + goal(3) + ".\n";
  }
};

// The general paths alone may take exponential time where the shortcuts
// do not (a term that doubles at every call, stopped by the depth bound
// only with the shortcuts' speed), so they run in a child process with a
// time limit; nothing is compared when it runs out.
constexpr unsigned general_seconds = 2;

// Sends the length as eight raw bytes and then the text, which get() reads back in the same way. A
// failed write ends the child with status 3, which the parent reports as a crash.
void put(int fd, const std::string& s) {
  uint64_t n = s.size();
  if (write(fd, &n, sizeof n) != sizeof n) _exit(3);
  for (size_t done = 0; done < n;) {
    ssize_t w = write(fd, s.data() + done, n - done);
    if (w <= 0) _exit(3);
    done += static_cast<size_t>(w);
  }
}

// Reads exactly `n` bytes; the fuzzer's alarm interrupts reads every second.
bool read_all(int fd, char* to, size_t n) {
  for (size_t done = 0; done < n;) {
    ssize_t r = read(fd, to + done, n - done);
    if (r < 0 && errno == EINTR) continue;
    // Zero means that the child closed the pipe or ended before sending everything.
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

bool get(int fd, std::string& s) {
  uint64_t n;
  if (!read_all(fd, reinterpret_cast<char*>(&n), sizeof n)) return false;
  s.resize(n);
  return read_all(fd, s.data(), n);
}

// Compiles in a forked child and sends the four parts of the outcome back through a pipe. An empty
// result means only that the time ran out; any other abnormal end aborts the fuzzer.
std::optional<brimsel::fuzz::Outcome> general_outcome(const std::string& text, std::vector<std::string> options) {
  options.push_back("--no-shortcuts");
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t pid = fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    close(fds[0]);
    // The fuzzer's own alarm handler only reports its -timeout.
    std::signal(SIGALRM, SIG_DFL);
    alarm(general_seconds);
    // The child inherits the scratch file names the parent has already set up, so both use the
    // same files. This works because the parent holds its own outcome in memory by now and only
    // waits.
    brimsel::fuzz::Outcome o = brimsel::fuzz::compile_captured(text, options);
    put(fds[1], std::to_string(o.status));
    put(fds[1], o.standard_output);
    put(fds[1], o.standard_error);
    put(fds[1], o.output);
    // Leaves without running exit handlers or static destructors, which belong to the parent's
    // fuzzer.
    _exit(0);
  }
  // The parent must drop its copy of the write end, or a read would never see the end of the pipe
  // after the child dies.
  close(fds[1]);
  brimsel::fuzz::Outcome o;
  std::string status;
  // Reads in the order the child writes, and before waiting for it: a child with more output than
  // the pipe holds would otherwise block until its alarm.
  bool complete =
      get(fds[0], status) && get(fds[0], o.standard_output) && get(fds[0], o.standard_error) && get(fds[0], o.output);
  close(fds[0]);
  int wait_status = 0;
  while (waitpid(pid, &wait_status, 0) != pid)
    if (errno != EINTR) std::abort();
  // Tested before completeness, because a child stopped by its alarm usually leaves the outcome
  // incomplete too.
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGALRM) return std::nullopt;
  // Any other end of the child is a crash of the compiler: report it.
  if (!complete || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0) {
    std::fprintf(stderr, "the compilation with --no-shortcuts ended with wait status %d\n", wait_status);
    std::abort();
  }
  o.status = std::stoi(status);
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Generator generator(data, size);
  std::string text = generator.program();
  // To see the program an input stands for, run the target on that input
  // with BRIMSEL_FUZZ_SHOW set.
  if (std::getenv("BRIMSEL_FUZZ_SHOW")) std::fprintf(stderr, "----\n%s----\n", text.c_str());
  std::vector<std::string> options{"-d", "3000"};
  if (generator.pick()) options.push_back("-t");
  // The shortcuts must not change anything: a difference is a finding.
  brimsel::fuzz::Outcome fast = brimsel::fuzz::compile_captured(text, options);
  // Must follow the run with shortcuts, whose results are read into memory before the child
  // overwrites the scratch files.
  std::optional<brimsel::fuzz::Outcome> slow = general_outcome(text, options);
  if (!slow) return 0;
  const brimsel::fuzz::Outcome& general = *slow;
  // The evaluation budget counts the work done, which the shortcuts make
  // less: two runs over it may stop at different goals.
  auto over_budget = [](const brimsel::fuzz::Outcome& o) {
    // Recognised by the wording of the message, so this text has to change together with the
    // compiler's.
    return o.standard_error.find("evaluation took more than ") != std::string::npos;
  };
  // A difference is excused only when both runs went over the budget; if just one did, it still
  // counts as a finding.
  if (!(fast == general) && !(over_budget(fast) && over_budget(general))) {
    std::fprintf(stderr,
                 "the shortcuts change the outcome of\n%s----\nstatus %d, with --no-shortcuts %d\n"
                 "standard output:\n%s----\nwith --no-shortcuts:\n%s----\nstandard error:\n%s----\n"
                 "with --no-shortcuts:\n%s----\noutput:\n%s----\nwith --no-shortcuts:\n%s----\n",
                 text.c_str(), fast.status, general.status, fast.standard_output.c_str(),
                 general.standard_output.c_str(), fast.standard_error.c_str(), general.standard_error.c_str(),
                 fast.output.c_str(), general.output.c_str());
    std::abort();
  }
  return 0;
}
