// morvane-report: the researcher's report over record files, or with --study the check of a
// study's export before its report.
#include "audit/study_check_command.h"
#include "report/report_command.h"

int main(int argc, char** argv) {
  if (morvane::audit::AsksForStudyCheck(argc, argv)) {
    return morvane::audit::RunStudyCheck(argc, argv);
  }
  return morvane::report::RunReportCommand(argc, argv);
}
