// The tar written by hand: 512-byte headers with octal fields and their checksum, the bytes
// padded to 512, two empty blocks at the end.
#include "study/study_export.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "record/trial_record.h"
#include "study/study_results.h"

namespace morvane::study {
namespace {

// The unit of a tar: headers take one block, and contents are padded to whole blocks.
constexpr std::size_t kBlock = 512;

// Fills the field from the right, lowest digit first, with leading zeros: 0644 in a width of 8
// becomes "0000644" and a NUL. The value must fit in width - 1 digits, as higher ones are not
// written.
void PutOctal(std::array<char, kBlock>& header, std::size_t offset, std::size_t width,
              std::uint64_t value) {
  // width - 1 octal digits, then NUL.
  for (std::size_t i = width - 1; i-- > 0;) {
    header[offset + i] = static_cast<char>('0' + (value & 7));
    value >>= 3;
  }
  header[offset + width - 1] = '\0';
}

// Text longer than the field is cut to its width. Shorter text is followed by the zeros the header
// starts with.
void PutText(std::array<char, kBlock>& header, std::size_t offset, std::size_t width,
             std::string_view text) {
  std::memcpy(header.data() + offset, text.data(), std::min(width, text.size()));
}

void Append(std::string& archive, std::string_view path, std::string_view bytes, char type,
            std::int64_t unixSeconds) {
  std::array<char, kBlock> header{};
  PutText(header, 0, 100, path);
  PutOctal(header, 100, 8, type == '5' ? 0755 : 0644);
  PutOctal(header, 108, 8, 0);
  PutOctal(header, 116, 8, 0);
  PutOctal(header, 124, 12, bytes.size());
  // The field holds no sign, so a time before 1970 is written as 0.
  PutOctal(header, 136, 12, static_cast<std::uint64_t>(std::max<std::int64_t>(unixSeconds, 0)));
  // The checksum counts its own field as eight spaces, so they are put here before the sum and
  // replaced after it. Every other field must be set before the sum is taken.
  std::memset(header.data() + 148, ' ', 8);
  header[156] = type;
  // The length is given because the NUL belongs to the mark and would otherwise end the text.
  PutText(header, 257, 6, std::string_view("ustar\0", 6));
  PutText(header, 263, 2, "00");
  PutText(header, 265, 32, "morvane");
  PutText(header, 297, 32, "morvane");
  unsigned sum = 0;
  for (char c : header) sum += static_cast<unsigned char>(c);
  // Six digits and a NUL, then a space. The sum is at most 512 * 255 = 130560, which fits in six
  // octal digits.
  PutOctal(header, 148, 7, sum);
  header[155] = ' ';
  archive.append(header.data(), header.size());
  archive.append(bytes);
  // The outer remainder turns a full block of padding into none: 513 bytes get 511 zeros, 512
  // bytes get none.
  archive.append((kBlock - bytes.size() % kBlock) % kBlock, '\0');
}

}  // namespace

std::string ExportTar(std::string_view planBytes, const std::vector<std::string>& entries,
                      const std::vector<StoredLine>& lines,
                      const std::vector<ArchiveFile>& checkpoints,
                      const std::vector<ArchiveFile>& extra, std::int64_t unixSeconds) {
  std::string archive;
  Append(archive, "plan.json", planBytes, '0', unixSeconds);
  std::size_t size = 0;
  for (const std::string& entry : entries) size += entry.size() + 1;
  std::string jsonl;
  jsonl.reserve(size);
  for (const std::string& entry : entries) {
    jsonl += entry;
    jsonl += '\n';
  }
  Append(archive, "entries.jsonl", jsonl, '0', unixSeconds);
  jsonl = {};
  Append(archive, "checkpoints/", "", '5', unixSeconds);
  for (const ArchiveFile& checkpoint : checkpoints) {
    Append(archive, "checkpoints/" + checkpoint.path, checkpoint.bytes, '0', unixSeconds);
  }
  Append(archive, "records/", "", '5', unixSeconds);
  std::size_t first = 0;
  while (first < lines.size()) {
    std::size_t last = first;
    std::string record;
    while (last < lines.size() && lines[last].participant == lines[first].participant) {
      record += lines[last].line;
      record += kRecordLineEnd;
      ++last;
    }
    Append(archive, "records/" + ParticipantRecordName(lines[first].participant), record, '0',
           unixSeconds);
    first = last;
  }
  for (const ArchiveFile& file : extra) Append(archive, file.path, file.bytes, '0', unixSeconds);
  archive.append(2 * kBlock, '\0');
  return archive;
}

// Succeeds only on reaching an all-zero block. On false, `files` keeps whatever was read before
// the fault.
bool ReadTar(std::string_view archive, std::vector<ArchiveFile>& files) {
  std::size_t at = 0;
  while (at + kBlock <= archive.size()) {
    const std::string_view header = archive.substr(at, kBlock);
    if (header.find_first_not_of('\0') == std::string_view::npos) return true;
    if (header.substr(257, 5) != "ustar") return false;
    std::uint64_t size = 0;
    // Eleven octal digits stay below 2^33, so the size cannot overflow.
    for (std::size_t i = 124; i < 135; ++i) {
      if (header[i] < '0' || header[i] > '7') return false;
      size = size * 8 + static_cast<std::uint64_t>(header[i] - '0');
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
      sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(header[i]);
    }
    unsigned stored = 0;
    for (std::size_t i = 148; i < 154; ++i) stored = stored * 8 + static_cast<unsigned>(header[i] - '0');
    if (stored != sum) return false;
    // A name that fills all 100 bytes has no NUL, and the minimum then takes the whole field.
    const std::string_view name = header.substr(0, std::min<std::size_t>(100, header.find('\0')));
    at += kBlock;
    if (at + size > archive.size()) return false;
    files.push_back({std::string(name), std::string(archive.substr(at, size))});
    // Steps over the padding too: 513 bytes advance by 1024, an empty file or a directory by 0.
    at += (size + kBlock - 1) / kBlock * kBlock;
  }
  // The bytes ran out before an end block, so the archive is incomplete.
  return false;
}

}  // namespace morvane::study
