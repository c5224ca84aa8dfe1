// What a warning's fixes make of a bulletin, for the tests that check that a
// fix files its lines as the warning says.
#ifndef ORBNOTE_TESTING_LINE_FIXES_H_
#define ORBNOTE_TESTING_LINE_FIXES_H_

#include <string>
#include <vector>

#include "common/warnings.h"

namespace orbnote::testing {

// `bulletin` with `fixes` applied together, their line numbers those of
// `bulletin`: a replaced line keeps its line end (LF or CR LF), an inserted
// line takes the line end of the line it goes before (LF at the end of the
// file). A fix of a line the bulletin does not have is a test failure.
std::string apply_fixes(const std::string& bulletin, const std::vector<LineFix>& fixes);

// Every fix of `diagnostics`, in order.
std::vector<LineFix> all_fixes(const std::vector<Diagnostic>& diagnostics);

// Keeps every diagnostic a run gives.
class DiagnosticRecorder final : public DiagnosticSink {
 public:
  void take(const Diagnostic& diagnostic) override { taken.push_back(diagnostic); }
  std::vector<Diagnostic> taken;
};

}  // namespace orbnote::testing

#endif  // ORBNOTE_TESTING_LINE_FIXES_H_
