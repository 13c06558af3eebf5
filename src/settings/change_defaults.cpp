// The change-defaults screen: the settings listed, one option asked and stored per call.
#include "settings/change_defaults.h"

#include <array>
#include <string>
#include <string_view>

#include "settings/name_entry.h"
#include "settings/settings_file.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/screen_text.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

// Each entry is x, y and text. DrawSettingsList writes the current values beside these labels,
// except the file name, which goes on its own row at y 100; that is why Q sits at 120.
constexpr std::array<ScreenText, 6> kLabels = {{
    {0, 0, "C Color is"},
    {0, 20, "S Sound Reinforcing  "},
    {0, 40, "V Visual Reinforcing  "},
    {0, 60, "T Type is"},
    {0, 80, "F File of scores"},
    {0, 120, "Q Quit"},
}};

// Looked up by mode minus one, so the order must follow Reinforcement: mode 3 takes index 2,
// "MISS".
constexpr std::array<std::string_view, 4> kReinforcementWords = {"ALL ", "HIT ", "MISS", "NONE"};

constexpr std::array<ScreenText, 3> kColourQuestion = {{
    {0, 150, "Do you want:  1  RED"},
    {75, 160, " 2  BLUE"},
    {75, 170, " 3  BLACK"},
}};

// The digits shown here are stored as the mode itself, so they must agree with the values of
// Reinforcement.
constexpr std::array<ScreenText, 4> kReinforcementChoices = {{
    {220, 160, "1  ALL "},
    {220, 170, "2  HIT "},
    {220, 180, "3  MISS"},
    {220, 190, "4  NONE"},
}};

constexpr std::array<ScreenText, 3> kTypeQuestion = {{
    {0, 150, "What Type of test do you want?"},
    {220, 170, "1  CLARIVOYANCE"},
    {220, 180, "2  PRECOGNITION"},
}};

constexpr std::array<ScreenText, 3> kFileQuestion = {{
    {0, 150, "Enter the file name for scores to be saved."},
    {0, 160, "Name could be up to 8 letters long"},
    {120, 170, "12345678"},
}};

// The colour choices: key, backColour, colourCode.
struct ColourChoice {
  char key;
  std::uint16_t backColour;
  char colourCode;
};
// A backColour added here needs its own case in ColourWord, or the list shows no word for it.
constexpr std::array<ColourChoice, 3> kColourChoices = {{{'1', 4, '1'}, {'2', 1, '2'}, {'3', 0, '3'}}};

// A settings file may hold any 16-bit colour; one outside the three choices, such as 2, gives an
// empty word and is otherwise left alone.
std::string_view ColourWord(std::uint16_t backColour) {
  switch (backColour) {
    case 4: return "RED";
    case 1: return "BLUE";
    case 0: return "BLACK";
    default: return "";
  }
}

// The range check guards the index: a mode of 0 or 9 read from a file gives an empty word instead
// of reading outside the table.
std::string_view ReinforcementWord(std::uint16_t mode) {
  return mode >= 1 && mode <= 4 ? kReinforcementWords[mode - 1] : std::string_view{};
}

void DrawSettingsList(Platform& platform, const Settings& settings) {
  WriteTexts(platform, kLabels);
  WriteText(platform, {130, 0, ColourWord(settings.backColour)});
  WriteText(platform, {255, 20, ReinforcementWord(settings.soundMode)});
  WriteText(platform, {255, 40, ReinforcementWord(settings.visualMode)});
  const bool clairvoyance = TestTypeOf(settings.testType) == TestType::Clairvoyance;
  WriteText(platform, {130, 60, clairvoyance ? "CLARIVOYANCE" : "PRECOGNITION"});
  // The name may hold whatever bytes a settings file gave it, so it is drawn through PrintableText
  // and not directly.
  WriteText(platform, {50, 100, PrintableText(settings.scoreFileName)});
  platform.Line(0, 140, 310, 140);
}

// Reads keys as typed until one in `accepted`; every other key shows `notice`.
char ReadSubKey(Platform& platform, NoticeBeep beep, Image& noticeSave,
                std::string_view accepted, std::string_view notice) {
  for (;;) {
    const char key = static_cast<char>(platform.ReadKey());
    // A special key arrives as a 0 and then its scan code, in two reads. The 0 is refused here,
    // and the scan code is then judged as if it were a typed character.
    if (key != '\0' && accepted.find(key) != std::string_view::npos) return key;
    ShowNotice(platform, beep, noticeSave, notice);
  }
}

std::uint16_t AskReinforcement(Platform& platform, NoticeBeep beep, Image& noticeSave,
                               std::string_view question, std::string_view notice) {
  WriteText(platform, {0, 150, question});
  WriteTexts(platform, kReinforcementChoices);
  // ReadSubKey returns only '1' to '4' here, so the subtraction stays within the modes: '3' gives
  // 3, which is Miss.
  return static_cast<std::uint16_t>(ReadSubKey(platform, beep, noticeSave, "1234", notice) - '0');
}

// Reads option keys, upper-cased, until one of C, S, V, T, F or Q.
[[nodiscard]] char ReadOption(Platform& platform, NoticeBeep beep, Image& noticeSave) {
  for (;;) {
    // Upper-casing comes before the lookup, so that "c" works as "C" and the caller's switch needs
    // only capital letters.
    const char option = UpCase(platform.ReadKey());
    if (option != '\0' && std::string_view("CSVTFQ").find(option) != std::string_view::npos) {
      return option;
    }
    ShowNotice(platform, beep, noticeSave, " not C, S, V, T, F, or Q");
  }
}

void AskColour(Platform& platform, NoticeBeep beep, Image& noticeSave, Settings& settings) {
  WriteTexts(platform, kColourQuestion);
  const char key = ReadSubKey(platform, beep, noticeSave, "123", "not 1 2 or 3");
  // ReadSubKey has let through only keys of this table, so exactly one row matches. Choosing a
  // colour also sets graphMode back to 1, replacing any other value a settings file brought in.
  for (const ColourChoice& choice : kColourChoices) {
    if (choice.key != key) continue;
    settings.backColour = choice.backColour;
    settings.colourCode = choice.colourCode;
    settings.graphMode = 1;
  }
}

void AskTestType(Platform& platform, NoticeBeep beep, Image& noticeSave, Settings& settings) {
  WriteTexts(platform, kTypeQuestion);
  const char key = ReadSubKey(platform, beep, noticeSave, "12", " not 1 OR 2");
  settings.testType = CodeOf(key == '1' ? TestType::Clairvoyance : TestType::Precognition);
}

// The name entry; a cancelled entry keeps the record-file name as it was.
void AskFileName(Platform& platform, NoticeBeep beep, ImageStore& images, Settings& settings) {
  WriteTexts(platform, kFileQuestion);
  // The entry starts at x 120, right below the "12345678" ruler drawn at y 170, so each typed
  // character stands under its digit.
  const NameEntry entry = EnterFileName(platform, beep, images, 120, 180, 8);
  if (entry.end != EntryEnd::Accepted) return;
  std::string name;
  // The entry pads the name with blanks and accepts no typed blank, so the first one marks the
  // end: "AC" and six blanks become "AC.ESP". Eight letters and the extension make 12 characters,
  // within the 15 the record holds.
  for (char c : entry.name) {
    if (c == ' ') break;
    name += c;
  }
  settings.scoreFileName = name.append(kRecordExtension);
}

// Saves the settings; when they cannot be saved, says so and asks the program to end.
void SaveOrStop(Platform& platform, NoticeBeep beep, Image& noticeSave, const Settings& settings,
                char& menuKey) {
  // Only a CannotCreate result reaches the notice below; a failure after the new file was created
  // leaves SaveSettings as an IoFailure and passes through here.
  if (SaveSettings(settings) == SaveResult::Saved) return;
  ShowNotice(platform, beep, noticeSave, "Disk problems writing file");
  platform.Delay(1000);
  menuKey = 'Q';
}

}  // namespace

void ChangeDefaults(Platform& platform, Settings& settings, ImageStore& images, char& doneFlag,
                    char& menuKey) {
  // Taken once, before the option is handled, so a new sound mode affects the notices from the
  // next call on.
  const NoticeBeep beep = NoticeBeepFor(settings);
  platform.ClearDevice();
  LargeText(platform);
  DrawSettingsList(platform, settings);

  const char option = ReadOption(platform, beep, images.noticeSave);
  // Set before the option is carried out, so the caller gets the key even when the name entry is
  // cancelled or the save fails.
  doneFlag = option;
  // The list is drawn in large text; the questions that follow need the small style.
  SmallText(platform);

  switch (option) {
    case 'C':
      AskColour(platform, beep, images.noticeSave, settings);
      break;
    case 'S':
      settings.soundMode = AskReinforcement(platform, beep, images.noticeSave,
                                            "Do you want a Sound to tell when you're right?",
                                            "not 1, 2, 3 or 4");
      break;
    case 'V':
      settings.visualMode = AskReinforcement(platform, beep, images.noticeSave,
                                             "Do you want to see if you're right?",
                                             " not 1, 2, 3 or 4");
      break;
    case 'T':
      AskTestType(platform, beep, images.noticeSave, settings);
      break;
    case 'F':
      AskFileName(platform, beep, images, settings);
      break;
    case 'Q':
      SaveOrStop(platform, beep, images.noticeSave, settings, menuKey);
      break;
  }
  // Runs after every option, so a new colour shows at once. The other choices change only the
  // settings in memory; nothing reaches the disk until Q.
  ApplyScreenSettings(platform, settings);
}

}  // namespace morvane
