// The version of the program and the commit it was built from, written
// into a source file of the build tree at every build.
#pragma once

namespace brimsel {

extern const char* const version_number;  // e.g. "0.1.0"
/// The full commit hash, followed by " with local changes" when the
/// checkout differed from it; "unknown" when built outside git.
extern const char* const version_commit;

}  // namespace brimsel
