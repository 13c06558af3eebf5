// Inputs read through the record's own reader: each line parsed by the record's rules, a line
// of any length costing no more than a record line.
#include "report/read_inputs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "files/files.h"
#include "report/input_output_files.h"
#include "record/chain.h"
#include "record/chain_file.h"
#include "record/record_file.h"
#include "record/record_stem.h"

namespace morvane::report {
namespace {

// Brings the inputs of a report into a tally and keeps its outputs away from them. ExpandInputs
// turns files and folders into one list of files, and ReadInputs streams each of these line by
// line into the tally between BeginInput and EndInput, then adds what the chain check found.
// IdentifyReadOnlyFiles collects the identities that RefuseOutput compares an output with, while
// RefuseSharedOutputs compares the outputs with one another. The functions that return an optional
// string leave it empty on success and put the message for the user in it otherwise.
[[nodiscard]] bool EndsWithIgnoringCase(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  return std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

ReadOnlyFiles IdentifyReadOnlyFiles(const std::vector<std::string>& inputs,
                                    const std::vector<std::string>& files) {
  ReadOnlyFiles readOnly;
  const auto add = [&](const std::string& path) {
    FileIdentity identity;
    // A path that cannot be identified, such as the chain file of a record that has none, is left
    // out: there is no identity to compare an output with.
    if (IdentifyPath(path, identity).ok()) readOnly.files.push_back(identity);
  };
  for (const std::string& input : inputs) add(input);
  for (const std::string& file : files) {
    add(file);
    add(ChainFileName(file));
  }
  return readOnly;
}

std::optional<std::string> RefuseOutput(const std::string& output, const ReadOnlyFiles& readOnly) {
  // The name is judged before the identity, so a record or chain name is refused even when no such
  // file exists yet.
  const std::string recordChain = std::string(kRecordExtension) + std::string(kChainFileSuffix);
  if (EndsWithIgnoringCase(output, kRecordExtension) || EndsWithIgnoringCase(output, recordChain)) {
    return output + ": is the name of a record or a chain file, which the report never writes";
  }
  FileIdentity identity;
  if (!IdentifyPath(output, identity).ok()) return std::nullopt;  // a new name
  for (const FileIdentity& file : readOnly.files) {
    if (identity.SameFile(file)) {
      return output + ": is one of the inputs or their chain files, which the report never writes";
    }
  }
  return std::nullopt;
}

std::optional<std::string> RefuseSharedOutputs(const std::vector<std::string>& outputs) {
  // A name not made yet is known by its folder and its last part.
  struct Place {
    std::optional<FileIdentity> file;
    std::optional<FileIdentity> folder;
    std::string last;
  };
  std::vector<Place> places;
  for (const std::string& output : outputs) {
    Place place;
    FileIdentity identity;
    if (IdentifyPath(output, identity).ok()) {
      place.file = identity;
    } else {
      const std::size_t slash = output.find_last_of('/');
      // The folder keeps its slash, so "/out.txt" gives "/" and not an empty path. "a/b.txt" is
      // split into "a/" and "b.txt", and a bare name belongs to ".".
      const std::string folder = slash == std::string::npos ? "." : output.substr(0, slash + 1);
      place.last = slash == std::string::npos ? output : output.substr(slash + 1);
      // If the folder cannot be identified either, the place stays without any identity and only
      // an equal spelling is caught below.
      if (IdentifyPath(folder, identity).ok()) place.folder = identity;
    }
    // Each output adds one place after its own comparison, so places[i] belongs to outputs[i] and
    // an output is never compared with itself.
    for (std::size_t i = 0; i < places.size(); ++i) {
      const Place& other = places[i];
      const bool same =
          outputs[i] == output ||
          (place.file && other.file && place.file->SameFile(*other.file)) ||
          (place.folder && other.folder && place.last == other.last &&
           place.folder->SameFile(*other.folder));
      if (same) {
        return output + ": is named by two outputs (also as " + outputs[i] +
               "); one would replace the other";
      }
    }
    places.push_back(std::move(place));
  }
  return std::nullopt;
}

std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                        std::vector<std::string>& files,
                                        std::vector<std::vector<std::string>>& alsoNamed) {
  // Grows in step with files and alsoNamed, one entry per listed file, so an index fits all three
  // only when both lists come in empty. An entry without a value is a file that could not be
  // identified; it is listed but never matched as a duplicate.
  std::vector<std::optional<FileIdentity>> identities;
  // Pooled twice, one file would count each of its trials twice.
  const auto add = [&](const std::string& file) {
    FileIdentity identity;
    const bool known = IdentifyPath(file, identity).ok();
    for (std::size_t i = 0; known && i < identities.size(); ++i) {
      if (identities[i] && identities[i]->SameFile(identity)) {
        alsoNamed[i].push_back(file);
        return;
      }
    }
    files.push_back(file);
    identities.push_back(known ? std::optional<FileIdentity>(identity) : std::nullopt);
    alsoNamed.emplace_back();
  };
  for (const std::string& input : inputs) {
    const InputProbe probe = ProbeInput(input);
    if (!probe.ok) return input + ": " + probe.error;
    if (probe.kind == InputKind::File) {
      add(input);
      continue;
    }
    std::vector<std::string> listed;
    std::string error;
    if (!ListFolder(input, kRecordExtension, listed, error)) return input + ": " + error;
    // What a folder holds under a record name must be a plain file too.
    for (const std::string& file : listed) {
      const InputProbe entry = ProbeInput(file);
      if (!entry.ok || entry.kind != InputKind::File) {
        // An entry that is ok here is a folder, which ProbeInput does not treat as an error, so
        // the reason is supplied by hand.
        return file + ": " + (entry.ok ? std::string(std::strerror(EISDIR)) : entry.error);
      }
      add(file);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ExpandInputs(const std::vector<std::string>& inputs,
                                        std::vector<std::string>& files) {
  std::vector<std::vector<std::string>> alsoNamed;
  return ExpandInputs(inputs, files, alsoNamed);
}

std::optional<std::string> ReadInputs(const std::vector<std::string>& files, BadLines badLines,
                                      Tally& tally) {
  for (const std::string& file : files) {
    // Past any character 26: the writer appends after a mark that is not near the end.
    RecordReader reader(file, ReadTo::End);
    const IoResult opened = reader.Open();
    if (!opened.ok()) {
      // A missing file is reported with the text of ENOENT whatever errno the result carries. An
      // errno of 0 means the open failed without a system error to name.
      const int error = opened.kind() == FailureKind::NotFound ? ENOENT : opened.errnoValue();
      return file + ": " + (error != 0 ? std::strerror(error) : "is not a regular file");
    }
    tally.BeginInput(file);
    ChainFileCheck check;
    try {
      RecordLine line;
      while (reader.NextLine(line)) {
        // Noted before parsing, so that the tally sees every line read, whether it turns out to be
        // a trial or a bad line.
        tally.NoteLine(line);
        const ParsedTrial parsed = ParseRecordLine(line);
        if (parsed.ok()) {
          tally.AddTrial(line.number, parsed.trial);
          continue;
        }
        const std::string_view reason = DescribeLineFault(parsed.fault);
        tally.AddBadLine(line.number, reason);
        // The bad line is already in the tally, but this return skips EndInput and the files still
        // to come, so the tally is complete only when ReadInputs returns empty.
        if (badLines == BadLines::Fail) {
          return file + ":" + std::to_string(line.number) + ": not a record line: " +
                 std::string(reason);
        }
      }
      // The chain is checked while the record's shared lock still keeps appends out, so that
      // the lines counted and the chain's word on them describe one state of the two files.
      check = CheckChainFile(file);
      reader.Close();
    } catch (const IoFailure& failure) {
      return file + ": " + failure.reason;
    }
    tally.EndInput();
    // The trials are counted by now, so whatever the chain check found is noted beside them and
    // does not fail the reading.
    switch (check.outcome) {
      case ChainFileCheck::Outcome::Checked:
        tally.NoteChain(check.verdict);
        break;
      case ChainFileCheck::Outcome::Unreadable:
        tally.NoteChainUnreadable(
            check.file + ": " +
            (check.errnoValue != 0 ? std::string(std::strerror(check.errnoValue))
                                   : "not a plain file (a folder, a link, a pipe or a device)"));
        break;
      case ChainFileCheck::Outcome::NoChain:
        break;
    }
  }
  return std::nullopt;
}

}  // namespace morvane::report
