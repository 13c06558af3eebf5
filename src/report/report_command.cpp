// Command-line parsing with CLI11 and the order of work: read everything, then write.
#include "report/report_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morvane_version.h"
#include "report/input_output_files.h"
#include "report/charts.h"
#include "report/formats.h"
#include "report/read_inputs.h"
#include "report/report_figures.h"
#include "report/run_supply.h"

namespace morvane::report {
namespace {

constexpr const char* kProgram = "morvane-report";
// MORVANE_VERSION has to be a string literal: the three pieces are joined at compile time.
constexpr const char* kVersion = "morvane-report " MORVANE_VERSION " (JSON schema 1)";

// Printed under the options by app.help(), so it also follows an argument error. The limits in it
// (25 trials, 20 seconds, 1,000 lines) are typed as text, whereas DescribeReport prints
// kRunGapSeconds and kListedPerReason; a change to those limits has to be repeated here by hand.
constexpr const char* kFooter = R"(
Formats: text (a readable report, a sentence under each figure), csv (one row per counted
trial), json (every figure; null where one does not exist), html (one self-contained page with
the tables and the three charts inline).

Charts: --chart FILE draws the kind last named by --chart-kind before it (default cumulative):
cumulative (hits minus expected against trial number, with chance's simultaneous 95 % band,
which the whole walk stays inside, and the pointwise one), runs (the scores of the 25-trial runs
against the binomial expectation), breakdown (hit rate by symbol, place and answer time with 95 %
intervals, against the pooled hit rate the tests compare them with). FILE ends in .png (1800 px wide) or .svg.

Runs: a run is the lines of one file written by one test run. Consecutive record lines belong
to the same run while the test type, colour, sound, visual mode and file stem stay the same,
each trial starts no earlier than the one before and at most 20 seconds after its answer, and
the run has fewer than 25 trials.

Every line of a file is read, also after a character 26 (an end-of-file mark, where the
program's screens stop reading) and whatever its line end: a record line is 43 characters in the
record's form, ended by CR LF, by LF alone or, on the last line, by nothing. The inputs say how
many lines stood after a mark or ended otherwise than in CR LF. Lines that are not record lines
are skipped, counted by reason and listed with their file and line number (the first 1,000 of
each reason in each file); --strict makes them an error, and only
them: a record line after a mark or with another line end is counted, under --strict too.

Inputs are never written: an output or a chart named *.ESP or *.ESP.chain, or naming an input,
a record of an input folder or its chain file (under any name: links, ./ and .. are seen
through), is refused, and so are two outputs naming one file. A file given twice is read once. An output that is a character device or
a pipe is written straight into.

Exit codes: 0 written; 1 bad arguments, a refused output among them; 2 an input could not be
read, a bad line under --strict, or an output could not be written (nothing is written then).)";

// One --chart option with its kind already settled: Parse stores the --chart-kind in force at that
// point of the command line, so nothing later depends on the order of the options.
struct ChartRequest {
  std::string file;
  ChartKind kind;
  ChartFormat format;
};

// What Parse hands to RunReportCommand. An absent output means standard output. The usage text is
// filled in last, when parsing has succeeded, because the CLI::App that makes it does not outlive
// Parse while later refusals still print it.
struct Arguments {
  ReportFormat format = ReportFormat::Text;
  std::optional<std::string> output;
  std::vector<ChartRequest> charts;
  TallyOptions tally;
  bool strict = false;
  std::vector<std::string> inputs;
  std::string usage;
};

// For faults the user mends on the command line, hence the usage text after the message. BadInput
// leaves it out, since an unreadable file or a failed write has nothing to do with the options.
int BadArgument(const std::string& message, const std::string& usage) {
  std::cerr << kProgram << ": " << message << "\n\n" << usage;
  return kExitBadArguments;
}

int BadInput(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\n";
  return kExitBadInput;
}

// A plan's number of trials: decimal digits alone, as a person writes a count. Empty when it
// reads, else what is wrong with it, in a few words.
std::optional<std::string> ReadPlannedTrials(const std::string& text, std::uint64_t& trials) {
  if (text.empty()) return "a number of trials is needed";
  if (text.front() == '-') return "the number of trials cannot be negative";
  if (text.find_first_not_of("0123456789") != std::string::npos) {
    return "not a whole number of trials (digits 0 to 9 only)";
  }
  trials = 0;
  for (const char digit : text) {
    // The subtraction gives the digit's value because the check above has let through nothing but
    // 0 to 9.
    const auto value = static_cast<std::uint64_t>(digit - '0');
    // Tested before multiplying, since unsigned arithmetic would wrap round silently. The largest
    // value is 18446744073709551615: after 1844674407370955161 a final 5 still passes, while a 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (trials > (UINT64_MAX - value) / 10) return "too large: at most " + std::to_string(UINT64_MAX);
    trials = trials * 10 + value;
  }
  return std::nullopt;
}

// Parses the arguments; an exit code when the command ends here (help, version, an error).
std::optional<int> Parse(int argc, const char* const* argv, Arguments& arguments) {
  CLI::App app{"The researcher's report over MORVANE record files: exact statistics, exports "
               "and charts.", kProgram};
  app.footer(kFooter);
  app.set_version_flag("--version", kVersion);
  std::string format = "text";
  std::string type = "all";
  std::vector<std::string> charts;
  std::vector<std::string> kinds;
  std::string output;
  // Kept as text so that ReadPlannedTrials, not CLI11's own number conversion, decides what counts
  // as a number and words the refusal.
  std::string planned;
  app.add_option("--format", format, "text, csv, json or html (default text)")
      ->check(CLI::IsMember({"text", "csv", "json", "html"}));
  CLI::Option* outputOption =
      app.add_option("--output", output, "write the report to FILE (default: standard output)");
  // A vector option would otherwise go on taking the words after it, record files included. With
  // extra arguments off, each --chart takes one value, which the pairing with parse_order()
  // further down also depends on.
  CLI::Option* chartOption =
      app.add_option("--chart", charts, "draw a chart into FILE (.png or .svg)")
          ->allow_extra_args(false);
  CLI::Option* kindOption =
      app.add_option("--chart-kind", kinds, "cumulative, runs or breakdown, for the --chart "
                                            "options after it (default cumulative)")
          ->check(CLI::IsMember({"cumulative", "runs", "breakdown"}))
          ->allow_extra_args(false);
  app.add_option("--type", type, "all, C (clairvoyance) or P (precognition) trials")
      ->check(CLI::IsMember({"all", "C", "P"}));
  CLI::Option* plannedOption = app.add_option(
      "--planned-trials", planned, "count only the first N trials of the inputs, in order");
  app.add_flag("--strict", arguments.strict, "a line that is not a record line is an error");
  app.add_option("INPUT", arguments.inputs, "record files, or folders of *.ESP files")
      ->required();
  // CallForHelp and CallForVersion derive from ParseError in CLI11, so they must be caught first;
  // the other way round, --help would end as a bad argument with exit code 1.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitWritten;
  } catch (const CLI::CallForVersion&) {
    std::cout << kVersion << "\n";
    return kExitWritten;
  } catch (const CLI::ParseError& e) {
    std::cerr << kProgram << ": " << e.what() << "\n\n" << app.help();
    return kExitBadArguments;
  }

  // IsMember has already refused other words, so the last branch stands for "text" alone; the same
  // holds for "all" in the type below. A new format needs both the member list and this chain
  // changed.
  arguments.format = format == "csv"    ? ReportFormat::Csv
                     : format == "json" ? ReportFormat::Json
                     : format == "html" ? ReportFormat::Html
                                        : ReportFormat::Text;
  // The count tells a given --output from one left out. Testing the string instead would turn an
  // empty file name into standard output.
  if (outputOption->count() > 0) arguments.output = output;
  arguments.tally.type = type == "C"   ? TypeFilter::Clairvoyance
                         : type == "P" ? TypeFilter::Precognition
                                       : TypeFilter::All;
  if (plannedOption->count() > 0) {
    std::uint64_t trials = 0;
    if (const auto fault = ReadPlannedTrials(planned, trials)) {
      std::cerr << kProgram << ": --planned-trials " << planned << ": " << *fault << "\n\n"
                << app.help();
      return kExitBadArguments;
    }
    arguments.tally.plannedTrials = trials;
  }

  // --chart-kind applies to the --chart options that follow it on the command line.
  ChartKind kind = ChartKind::Cumulative;
  std::size_t nextChart = 0;
  std::size_t nextKind = 0;
  // parse_order() names an option once for each time it was given, but not its value. The two
  // counters therefore walk kinds and charts in step with it. For "--chart a.png --chart-kind runs
  // --chart b.svg", a.png is drawn as cumulative and b.svg as runs.
  for (const CLI::Option* option : app.parse_order()) {
    if (option == kindOption) {
      const std::string& name = kinds[nextKind++];
      kind = name == "runs" ? ChartKind::Runs
             : name == "breakdown" ? ChartKind::Breakdown
                                   : ChartKind::Cumulative;
    } else if (option == chartOption) {
      const std::string& file = charts[nextChart++];
      ChartFormat chartFormat = ChartFormat::Png;
      // The ending is compared as written, so "plot.PNG" is refused.
      if (file.ends_with(".svg")) {
        chartFormat = ChartFormat::Svg;
      } else if (!file.ends_with(".png")) {
        std::cerr << kProgram << ": --chart " << file << ": the name must end in .png or .svg\n\n"
                  << app.help();
        return kExitBadArguments;
      }
      arguments.charts.push_back({file, kind, chartFormat});
    }
  }
  arguments.usage = app.help();
  return std::nullopt;
}

// Every file the command is to write: the report's output and the charts.
std::vector<std::string> OutputsOf(const Arguments& arguments) {
  std::vector<std::string> outputs;
  if (arguments.output) outputs.push_back(*arguments.output);
  for (const ChartRequest& chart : arguments.charts) outputs.push_back(chart.file);
  return outputs;
}

// Collects output and, when it goes to a file, writes it there through a temporary file.
class Sink {
 public:
  explicit Sink(const std::optional<std::string>& path) : path_(path) {}

  // Must succeed before the first Write when there is a path. For standard output there is nothing
  // to open and it returns true.
  [[nodiscard]] bool Open(std::string& error) {
    return !path_ || file_.Open(*path_, error);
  }
  [[nodiscard]] bool Write(std::string_view data, std::string& error) {
    // A whole report passes without a copy; CSV rows gather into writes of a megabyte.
    if (buffer_.empty() && data.size() >= kFlushSize) return Put(data, error);
    buffer_.append(data);
    return buffer_.size() < kFlushSize || Flush(error);
  }
  // Has to be called after the last Write: up to a megabyte less one byte may still sit in the
  // buffer, and a file is committed nowhere else. A failed flush returns before the commit.
  [[nodiscard]] bool Finish(std::string& error) {
    if (!Flush(error)) return false;
    return !path_ || file_.Commit(error);
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 20;
  bool Flush(std::string& error) {
    const bool ok = Put(buffer_, error);
    buffer_.clear();
    return ok;
  }
  bool Put(std::string_view data, std::string& error) {
    return path_ ? file_.Write(data, error) : WriteStandardOutput(data, error);
  }

  std::optional<std::string> path_;
  OutputFile file_;
  std::string buffer_;
};

}  // namespace

// Runs in a fixed order: parse, check the outputs, read and compute, render the charts, fill the
// chart files, write the report, and last commit the charts. Refused outputs end with exit code 1,
// later failures with 2. Moving a write ahead of the checks could destroy a record file.
int RunReportCommand(int argc, const char* const* argv) {
  Arguments arguments;
  if (const std::optional<int> code = Parse(argc, argv, arguments)) return *code;

  // No output may name an input, before anything is read or written: first by its name alone,
  // then, once the inputs are known, as a file.
  const std::vector<std::string> outputs = OutputsOf(arguments);
  if (const auto refused = RefuseSharedOutputs(outputs)) {
    return BadArgument(*refused, arguments.usage);
  }
  for (const std::string& output : outputs) {
    // The empty second argument means that no read-only files are known yet, so this pass judges
    // the name alone and can refuse before the inputs are looked up.
    if (const auto refused = RefuseOutput(output, {})) {
      return BadArgument(*refused, arguments.usage);
    }
  }
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> alsoNamed;
  if (const auto failure = ExpandInputs(arguments.inputs, files, alsoNamed)) {
    return BadInput(*failure);
  }
  const ReadOnlyFiles readOnly = IdentifyReadOnlyFiles(arguments.inputs, files);
  for (const std::string& output : outputs) {
    if (const auto refused = RefuseOutput(output, readOnly)) {
      return BadArgument(*refused, arguments.usage);
    }
  }
  const BadLines badLines = arguments.strict ? BadLines::Fail : BadLines::Skip;
  Tally tally(arguments.tally);
  if (const auto failure = ReadInputs(files, badLines, tally)) return BadInput(*failure);
  // The index i is the file's place in files, which the tally uses for its inputs too. The names
  // are moved out, so alsoNamed is spent after this loop.
  for (std::size_t i = 0; i < files.size(); ++i) tally.NoteAlsoNamed(i, std::move(alsoNamed[i]));
  const ReportFigures figures = ComputeFigures(tally);

  // Everything but the CSV rows and the runs the tally did not keep is made before anything is
  // written.
  std::vector<std::string> chartBytes;
  for (const ChartRequest& chart : arguments.charts) {
    std::string error;
    if (!RenderChart(chart.kind, chart.format, figures, chartBytes.emplace_back(), error)) {
      return BadInput(chart.file + ": " + error);
    }
  }
  std::string error;
  std::vector<std::unique_ptr<OutputFile>> chartFiles;
  for (std::size_t i = 0; i < arguments.charts.size(); ++i) {
    auto& file = chartFiles.emplace_back(std::make_unique<OutputFile>());
    // Filled but not yet committed: the commits wait until the report itself has been finished, so
    // a failure in the report returns before any chart is put in place.
    if (!file->Open(arguments.charts[i].file, error) || !file->Write(chartBytes[i], error)) {
      return BadInput(arguments.charts[i].file + ": " + error);
    }
  }
  Sink sink(arguments.output);
  const std::string outputName = arguments.output.value_or("standard output");
  if (!sink.Open(error)) return BadInput(outputName + ": " + error);
  bool written = true;
  switch (arguments.format) {
    case ReportFormat::Text: written = sink.Write(FormatText(figures), error); break;
    case ReportFormat::Json: {
      // Runs and skipped lines the tally did not keep come from a second reading, as they are
      // written.
      std::optional<std::string> failure;
      // Both supplies report a failed second reading through the same variable, as they are used.
      // It can therefore be tested only after WriteJson has returned, and it is tested before
      // written so that the input's fault is the one named.
      const RunSupply runs = SupplyRuns(tally, files, badLines, failure);
      const SkippedSupply skipped = SupplySkipped(tally, files, badLines, failure);
      written = WriteJson(figures, skipped, runs, [&](std::string_view piece) {
        return sink.Write(piece, error);
      });
      if (failure) return BadInput(*failure);
      break;
    }
    case ReportFormat::Html: written = sink.Write(FormatHtml(figures), error); break;
    case ReportFormat::Csv: {
      // The rows come from a second reading: the first one has checked every input.
      written = sink.Write(CsvHeader(), error);
      // It needs no runs or skipped lines kept: the rows say all.
      TallyOptions options = arguments.tally;
      options.keptRuns = 0;
      options.keptSkippedLines = 0;
      // After a failed write the remaining rows are passed over, which keeps the first error
      // message from being replaced. The reading itself runs on to its end.
      Tally rows(options, [&](const TrialRow& row) {
        if (written) written = sink.Write(CsvRow(row), error);
      });
      if (const auto failure = ReadInputs(files, badLines, rows)) return BadInput(*failure);
      break;
    }
  }
  // The short circuit matters: when a write has failed, Finish is not called, so an incomplete
  // report is not committed.
  if (!written || !sink.Finish(error)) return BadInput(outputName + ": " + error);
  for (std::size_t i = 0; i < chartFiles.size(); ++i) {
    if (!chartFiles[i]->Commit(error)) return BadInput(arguments.charts[i].file + ": " + error);
  }
  return kExitWritten;
}

}  // namespace morvane::report
