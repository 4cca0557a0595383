// Phase benchmarks: loading a large source file, and evaluating the
// directives of compile-time loops, walks (over a literal list and over a
// list of unbound variables), choices (alone and in a recursion that
// collects a list) and the predicates of lib/lists.plz,
// each timed on its own (the rest of a run, model generation and writing, is left out).
//
//   build/bin/compile_bench                      every benchmark
//   build/bin/compile_bench --benchmark_filter=Eval --benchmark_repetitions=5
//
// Each iteration starts from a fresh run-wide state, as a run of the
// compiler does, and times only the phase named.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "evaluator/evaluate.h"
#include "model/writer.h"
#include "terms/value.h"

namespace brimsel {
namespace {

// Programs by size ----------------------------------------------------------

std::string header(size_t n, const char* arrays) { return "int: n;\nn = " + std::to_string(n) + ";\n" + arrays; }

// A predicate calling itself with I + 1 up to n, one constraint per step.
std::string loop_program(size_t n) {
  return header(n, "array[1..n] of var 0..n: a;\n") +
         "loop(I) :- I > n.\n"
         "loop(I) :- I <= n, a[I] >= I - 1, loop(I + 1).\n"
         ":- loop(1).\n";
}

// A literal list of n subscripts walked to post a[i] < a[i+1].
std::string walk_program(size_t n) {
  std::string s = header(n, "array[1..n] of var 0..n: a;\n") +
                  "increasing([X, Y | T]) :- X < Y, increasing([Y | T]).\n"
                  "increasing([_]).\n"
                  ":- increasing([";
  for (size_t i = 1; i <= n; ++i) s += (i > 1 ? (i % 10 == 1 ? ",\n  " : ", ") : "") + ("a[" + std::to_string(i) + "]");
  return s + "]).\n";
}

// n two-clause choices in sequence whose tests depend on model variables.
std::string choice_program(size_t n) {
  return header(n,
                "array[1..n] of var 0..9: a;\narray[1..n] of var 0..9: b;\n"
                "array[1..n] of var 0..9: c;\n") +
         "mx(X, Y, X) :- X >= Y.\n"
         "mx(X, Y, Y) :- X < Y.\n"
         "maxima(I) :- I > n.\n"
         "maxima(I) :- I <= n, mx(a[I], b[I], c[I]), maxima(I + 1).\n"
         ":- maxima(1).\n";
}

// A two-clause choice in every step of a recursion that collects a list:
// each step's choice is a call of its own, tested against the open calls
// of the recursion above it.
std::string collect_program(size_t n) {
  return header(n,
                "array[1..n] of var 0..9: a;\narray[1..n] of var 0..9: b;\n"
                "array[1..n] of var 0..n: c;\n") +
         "pick(X, Y) :- X >= Y.\n"
         "pick(X, Y) :- X < Y.\n"
         "collect(I, []) :- I > n.\n"
         "collect(I, [c[I] | T]) :- I <= n, pick(a[I], b[I]), collect(I + 1, T).\n"
         ":- collect(1, L).\n";
}

// A list of n unbound variables built and walked: every call is open, so
// the repeated-goal test cannot go by ground arguments.
std::string open_walk_program(size_t n) {
  return "mk(0, []).\n"
         "mk(N, [_|T]) :- N > 0, mk(N - 1, T).\n"
         "walk([]).\n"
         "walk([_|T]) :- walk(T).\n"
         ":- mk(" +
         std::to_string(n) + ", L), walk(L).\n";
}

// The same list, walked again to bind each element to a model variable:
// every call binds, and the rest of the list is what the next call sees.
std::string open_fill_program(size_t n) {
  std::string k = std::to_string(n);
  return "array[1.." + k +
         "] of var 0..9: a;\n"
         "mk(0, []).\n"
         "mk(N, [_|T]) :- N > 0, mk(N - 1, T).\n"
         "fill([], _).\n"
         "fill([X|T], I) :- X = a[I], fill(T, I + 1).\n"
         ":- mk(" +
         k + ", L), fill(L, 1).\n";
}

// n clauses of a few shapes, about 55 bytes each.
std::string clauses_program(size_t n) {
  std::string s;
  s.reserve(n * 60);
  for (size_t i = 0; i < n; ++i) {
    std::string k = std::to_string(i);
    switch (i % 3) {
      case 0: s += "p" + k + "(X, Y) :- X > " + k + ", Y = [" + k + ", X, f(Y, X + 1)].\n"; break;
      case 1: s += "fact(" + k + ", \"text of " + k + "\", g(h(" + k + "), [a, b | _])).\n"; break;
      default: s += "q(X) :- X <= " + k + " * 2 - 1 ; r(X, " + k + ", [X | _]).\n"; break;
    }
  }
  return s;
}

// A goal over lists.plz, with L bound to the list 1..n first where the
// goal names it. Each predicate in each direction is one benchmark.
struct ListsGoal {
  const char* name;
  const char* goal;  // N stands for n
};

const ListsGoal lists_goals[] = {
    {"numlist", "numlist(1, N, L)"},       {"length/list", "length(L, K)"},
    {"length/make", "length(M, N)"},       {"append/join", "append(L, [0], R)"},
    {"append/split", "append(P, [N], L)"}, {"member/test", "member(N, L)"},
    {"nth0/at", "nth0(N - 1, L, E)"},      {"nth1/at", "nth1(N, L, E)"},
    {"nth1/search", "nth1(I, L, N)"},      {"last", "last(L, E)"},
    {"reverse/forward", "reverse(L, R)"},  {"reverse/back", "reverse(R, L)"},
    {"between/test", "between(1, N, N)"},  {"between/all", "findall(X, between(1, N, X), A)"},
    {"sum_list", "sum_list(L, S)"},        {"max_list", "max_list(L, S)"},
    {"min_list", "min_list(L, S)"},
};

std::string lists_program(const char* goal, size_t n) {
  std::string g = goal, k = std::to_string(n);
  for (size_t at; (at = g.find('N')) != std::string::npos;) g.replace(at, 1, k);
  std::string list = std::string(goal).find('L') != std::string::npos ? "numlist(1, " + k + ", L), " : "";
  return "include \"" BRIMSEL_LIB_DIR "/lists.plz\";\n:- " + list + g + ".\n";
}

// Fixture plumbing ----------------------------------------------------------

class ProgramFile {
 public:
  explicit ProgramFile(const std::string& text) {
    char name[] = "/tmp/compile_bench_XXXXXX.plz";
    int fd = mkstemps(name, 4);
    if (fd < 0) throw std::runtime_error("cannot create a temporary file");
    close(fd);
    path_ = name;
    std::ofstream(path_) << text;
  }
  ~ProgramFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// One run of the compiler: a fresh Context and syntax arena. A positioned
// error is formatted while the run, which names its file, still lives.
template <class Body>
void in_run(const Body& body) {
  Context ctx;
  SyntaxArena arena;
  SyntaxArena::Scope scope(arena);
  try {
    body(ctx);
  } catch (const SourceError& e) {
    throw std::runtime_error(format_error(e));
  }
}

void load(benchmark::State& state) {
  size_t n = static_cast<size_t>(state.range(0));
  std::string text = clauses_program(n);
  ProgramFile file(text);
  for (auto _ : state) {
    in_run([&](Context& ctx) {
      ctx.search.prefix_list = {"."};
      auto start = Clock::now();
      std::vector<ProgramItem> items = load_file(file.path(), ctx.search, ctx.constants);
      for (size_t i = items.size(); i-- > 0;) add_definition(ctx, items[i]);
      state.SetIterationTime(seconds_since(start));
      benchmark::DoNotOptimize(items.data());
    });
  }
  state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void evaluate_text(benchmark::State& state, const std::string& text) {
  ProgramFile file(text);
  for (auto _ : state) {
    in_run([&](Context& ctx) {
      Output out, err;
      ctx.standard_output = &out;
      ctx.standard_error = &err;
      ctx.search.prefix_list = {"."};
      std::vector<ProgramItem> items = load_file(file.path(), ctx.search, ctx.constants);
      for (size_t i = items.size(); i-- > 0;) add_definition(ctx, items[i]);
      std::vector<DecisionTree> trees;
      Evaluator evaluator(ctx);
      auto start = Clock::now();
      for (const ProgramItem& item : items) {
        if (item.kind != ProgramItem::Kind::Directive) continue;
        VariableTable table;
        trees.push_back(evaluator.evaluate(Value::eval(ctx, table, item.term)));
      }
      state.SetIterationTime(seconds_since(start));
    });
  }
}

void evaluate(benchmark::State& state, std::string (*program)(size_t)) {
  evaluate_text(state, program(static_cast<size_t>(state.range(0))));
}

void eval_loop(benchmark::State& state) { evaluate(state, loop_program); }
void eval_walk(benchmark::State& state) { evaluate(state, walk_program); }
void eval_choices(benchmark::State& state) { evaluate(state, choice_program); }
void eval_collect(benchmark::State& state) { evaluate(state, collect_program); }
void eval_open_walk(benchmark::State& state) { evaluate(state, open_walk_program); }
void eval_open_fill(benchmark::State& state) { evaluate(state, open_fill_program); }

// On a shared machine the fastest of several repetitions
// (--benchmark_repetitions=N) is the steadiest figure.
double fastest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }

void phases(benchmark::internal::Benchmark* b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->ComputeStatistics("min", fastest);
}

BENCHMARK(load)->Name("Load/clauses")->Arg(200000)->Apply(phases);
BENCHMARK(eval_loop)->Name("Eval/loop")->Arg(100000)->Arg(200000)->Apply(phases);
BENCHMARK(eval_walk)->Name("Eval/walk")->Arg(100000)->Arg(200000)->Apply(phases);
BENCHMARK(eval_choices)->Name("Eval/choices")->Arg(100000)->Arg(200000)->Apply(phases);
BENCHMARK(eval_collect)->Name("Eval/collect")->Arg(100000)->Arg(200000)->Apply(phases);
BENCHMARK(eval_open_walk)->Name("Eval/open_walk")->Arg(100000)->Arg(200000)->Apply(phases);
BENCHMARK(eval_open_fill)->Name("Eval/open_fill")->Arg(100000)->Arg(200000)->Apply(phases);

// The list predicates of lists.plz at 100,000 elements (the building of
// the list 1..n included where the goal takes one).
[[maybe_unused]] const bool lists_registered = [] {
  for (const ListsGoal& g : lists_goals)
    benchmark::RegisterBenchmark((std::string("Lists/") + g.name).c_str(),
                                 [goal = g.goal](benchmark::State& state) {
                                   evaluate_text(state, lists_program(goal, static_cast<size_t>(state.range(0))));
                                 })
        ->Arg(100000)
        ->Apply(phases);
  return true;
}();

}  // namespace
}  // namespace brimsel

// Deep recursion in the compiler needs the large stack the program runs on.
int main(int argc, char** argv) {
  int status = 0;
  bool ran = brimsel::run_on_large_stack([&] {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
      status = 1;
      return;
    }
    try {
      benchmark::RunSpecifiedBenchmarks();
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      status = 1;
    }
    benchmark::Shutdown();
  });
  return ran ? status : 1;
}
