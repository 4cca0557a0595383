// The run's output file, written so that a failed or interrupted run never
// leaves a partial model behind.
//
// A regular file (or a name that does not exist yet) is written to a
// temporary file in the same directory, created with the permissions of the
// output (read and write for everyone, less the file-creation mask), and
// renamed over the output name only when the run succeeds. Until then an
// existing file of that name stays as it was; on an error, or when the run
// is interrupted, the temporary file is removed. The rename replaces the
// name itself: an output name that is a symbolic link becomes a regular
// file, and the file the link pointed to is left alone.
//
// Anything else (a terminal, a pipe, a FIFO, /dev/null, /dev/stdout) is
// written directly, as it cannot be replaced by a rename.
#pragma once

#include <cstdio>
#include <exception>
#include <string>

namespace brimsel {

class OutputFile {
 public:
  /// Opens the output `name`; on failure raises the system's message naming it.
  explicit OutputFile(std::string name);
  /// Writes to an open stream that is not the run's to replace or remove
  /// (standard output).
  OutputFile(std::string name, FILE* stream);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  /// Without a commit: closes and removes the temporary file.
  ~OutputFile();

  FILE* stream() const { return stream_; }
  /// Finishes the output: `write_error` is the error the writes met (0 for
  /// none). Closes the file and puts it in place; raises the system's
  /// message naming the output when writing or closing failed.
  void commit(int write_error);

 private:
  void discard();

  std::string name_;
  std::string temporary_;  // empty when the output is written directly
  FILE* stream_ = nullptr;
  bool owned_ = true;  // the stream is closed by this object
};

/// Sets up the process's signals for a run: interrupts (SIGINT, SIGTERM,
/// SIGHUP) remove the temporary output file and end the process with
/// status 128 + the signal's number, unless the process was started with
/// them ignored; SIGPIPE and SIGXFSZ are ignored, so that a write to a
/// closed pipe or past the file-size limit fails with an error that is
/// reported like any other.
void install_signal_handlers();

/// Makes an exception that ends the process where no handler can catch it
/// (in a destructor, a thread of its own, a function that throws nothing)
/// end the run as an error does: the temporary output is removed, "out of
/// memory" or "internal error: ..." goes to standard error and the status
/// is 1.
void install_terminate_handler();

/// Reports an exception that escaped the compilation (a fault of the
/// compiler) on standard error: "internal error: " and what it says.
void report_internal_error(const std::exception_ptr& e);

/// Reports that memory ran out, allocating nothing.
void report_out_of_memory();

/// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, so
/// that no file the run opens takes the place of a standard stream.
void open_standard_descriptors();

}  // namespace brimsel
