// morvane-report: the researcher's report over record files.
#include "report/report_command.h"

int main(int argc, char** argv) { return morvane::report::RunReportCommand(argc, argv); }
