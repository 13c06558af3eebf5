// The test screen and the trial loop: deal, target, timed answer, feedback by the settings,
// and one record line per answered trial.
#include "testrun/trial_loop.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "machine/program_exit.h"
#include "record/chain_file.h"
#include "record/record_file.h"
#include "record/record_stem.h"
#include "ui/disk_problems.h"
#include "ui/keys.h"
#include "ui/notice.h"
#include "ui/screen_text.h"
#include "ui/text_styles.h"

namespace morvane {
namespace {

struct Point {
  int x, y;
};

static_assert(record_columns::kPlaceSymbols.width == kSymbolCount, "one record column a place");

constexpr std::array<Corners, 9> kAnswerRowFrame = {{
    {40, 160, 280, 160},
    {40, 160, 40, 199},
    {80, 160, 80, 199},
    {120, 160, 120, 199},
    {160, 160, 160, 199},
    {200, 160, 200, 199},
    {240, 160, 240, 199},
    {280, 160, 280, 199},
    {40, 199, 280, 199},
}};

constexpr std::array<ScreenText, 2> kAnswerRowLabels = {{
    {44, 164, "1      2      3     4      5      Q"},
    {250, 183, "QUIT"},
}};

constexpr int kSmallSymbolY = 172;
[[nodiscard]] constexpr int SmallSymbolX(int place) { return 40 * place + 10; }

// [cardPosition - 1] and [revealPosition - 1]: top-left corners.
constexpr std::array<Point, 3> kCardBackCorners = {{{130, 40}, {220, 60}, {175, 20}}};
constexpr std::array<Point, 2> kRevealCorners = {{{90, 60}, {45, 25}}};

constexpr std::string_view kAnswerKeys = "12345Q";
constexpr std::string_view kWrongKeyNotice = "  Must be 1 2 3 4 5 or Q  ";

constexpr int kPrecognitionCardMs = 500;
constexpr int kPictureMs = 1500;
constexpr int kSilentPauseMs = 1500;

struct Tone {
  int hz;  // 0: silence
  int ms;
};
constexpr std::array<Tone, 2> kHitTone = {{{1760, 1000}, {0, 500}}};
constexpr std::array<Tone, 2> kMissTones = {{{300, 500}, {277, 1000}}};

// A mode outside 1..4 (only a settings file written elsewhere holds one) gives, and is
// recorded as, NONE.
[[nodiscard]] Reinforcement ModeOf(std::uint16_t raw) {
  return raw >= 1 && raw <= 4 ? static_cast<Reinforcement>(raw) : Reinforcement::None;
}

[[nodiscard]] bool GivesFeedback(Reinforcement mode, Outcome outcome) {
  switch (mode) {
    case Reinforcement::All:
      return true;
    case Reinforcement::Hit:
      return outcome == Outcome::Hit;
    case Reinforcement::Miss:
      return outcome == Outcome::Miss;
    case Reinforcement::None:
      return false;
  }
  return false;
}

// The colour code goes into the line as it stands unless it would break the line.
[[nodiscard]] char PrintableColumn(char c) { return c >= ' ' && c <= '~' ? c : '?'; }

[[nodiscard]] TimeOfDay ReadTime(Platform& platform) {
  TimeOfDay time{};
  int hundredths = 0;
  platform.GetTime(time.hour, time.minute, time.second, hundredths);
  return time;
}

[[nodiscard]] TrialDate ReadDate(Platform& platform) {
  int year = 0, month = 0, day = 0, dayOfWeek = 0;
  platform.GetDate(year, month, day, dayOfWeek);
  return {static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month),
          static_cast<std::uint16_t>(day)};
}

// One of 1..5 or Q, upper-cased; every other key gets the notice and the next key is read.
[[nodiscard]] char ReadAnswer(Platform& platform, NoticeBeep beep, Image& noticeSave) {
  for (;;) {
    const char key = UpCase(platform.ReadKey());
    if (key != '\0' && kAnswerKeys.find(key) != std::string_view::npos) return key;
    ShowNotice(platform, beep, noticeSave, kWrongKeyNotice);
  }
}

template <std::size_t N>
void PlayTones(Platform& platform, const std::array<Tone, N>& tones) {
  bool sounding = false;
  for (const Tone& tone : tones) {
    if (tone.hz == 0) {
      if (sounding) platform.NoSound();
      sounding = false;
    } else {
      platform.Sound(tone.hz);
      sounding = true;
    }
    platform.Delay(tone.ms);
  }
  if (sounding) platform.NoSound();
}

// Everything between the answer and its record: the precognition card's moment, the card back
// taken away, then the tones and the target's face as the two modes ask.
void GiveFeedback(Platform& platform, const ImageStore& images, TestType kind,
                  Reinforcement soundMode, Reinforcement visualMode, Outcome outcome,
                  int targetSymbol, int cardPosition) {
  if (kind == TestType::Precognition) platform.Delay(kPrecognitionCardMs);
  const Point& card = kCardBackCorners[static_cast<std::size_t>(cardPosition - 1)];
  platform.PutImage(card.x, card.y, images.blankCard, PutMode::And);
  const int revealPosition = platform.Random(2) + 1;

  if (GivesFeedback(soundMode, outcome)) {
    if (outcome == Outcome::Hit) {
      PlayTones(platform, kHitTone);
    } else {
      PlayTones(platform, kMissTones);
    }
  }
  if (GivesFeedback(visualMode, outcome)) {
    const Point& face = kRevealCorners[static_cast<std::size_t>(revealPosition - 1)];
    platform.PutImage(face.x, face.y,
                      images.symbolCard[static_cast<std::size_t>(targetSymbol - 1)],
                      PutMode::Copy);
    platform.Delay(kPictureMs);
  }
  if (soundMode == Reinforcement::None) platform.Delay(kSilentPauseMs);
}

}  // namespace

std::uint16_t ElapsedSeconds(TimeOfDay start, TimeOfDay end) {
  // Each part may come out one below zero; the 16-bit sum still gives the right difference.
  unsigned carry = 0;
  unsigned seconds = 0;
  if (end.second >= start.second) {
    seconds = static_cast<unsigned>(end.second - start.second);
  } else {
    seconds = static_cast<unsigned>(end.second + 60 - start.second);
    carry = 1;
  }
  unsigned minutes = 0;
  if (end.minute >= start.minute) {
    minutes = static_cast<unsigned>(end.minute - start.minute) - carry;
    carry = 0;
  } else {
    minutes = static_cast<unsigned>(end.minute + 60 - start.minute) - carry;
    carry = 1;
  }
  unsigned hours = 0;
  if (end.hour >= start.hour) {
    hours = static_cast<unsigned>(end.hour - start.hour) - carry;
  } else {
    hours = static_cast<unsigned>(end.hour + 24 - start.hour) - carry;
  }
  return static_cast<std::uint16_t>((hours * 3600u + minutes * 60u + seconds) & 0xFFFFu);
}

std::uint16_t AnswerSeconds(std::uint16_t clockSeconds, Millis steadyMillis) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  constexpr std::int64_t kTolerance = 2;
  const std::int64_t steadySeconds = std::max<Millis>(steadyMillis, 0) / 1000;
  // What the arithmetic gives for this long an answer on a clock that ran evenly: whole days
  // fall out of the time of day, and the sum is kept in 16 bits.
  const std::int64_t evenClock = steadySeconds % kSecondsPerDay % 65536;
  if (std::abs(evenClock - std::int64_t{clockSeconds}) <= kTolerance) return clockSeconds;
  return static_cast<std::uint16_t>(steadySeconds % 65536);
}

std::optional<PlaceSymbols> DrawAnswerRow(Platform& platform, const ImageStore& images,
                                          TrialSource& source) {
  SmallText(platform);
  WriteTexts(platform, kAnswerRowLabels);
  for (const Corners& line : kAnswerRowFrame) platform.Line(line.x1, line.y1, line.x2, line.y2);

  const std::optional<PlaceSymbols> places = source.Deal(platform);
  if (!places) return std::nullopt;
  for (int place = 1; place <= kSymbolCount; ++place) {
    const int symbol = (*places)[static_cast<std::size_t>(place - 1)];
    platform.PutImage(SmallSymbolX(place), kSmallSymbolY,
                      images.smallSymbol[static_cast<std::size_t>(symbol - 1)], PutMode::Copy);
  }
  return places;
}

void MoveCardBack(Platform& platform, const ImageStore& images, int& cardPosition) {
  assert(cardPosition >= 1 && cardPosition <= 3);
  cardPosition += platform.Random(2) + 1;
  if (cardPosition > 3) cardPosition -= 3;
  const Point& corner = kCardBackCorners[static_cast<std::size_t>(cardPosition - 1)];
  platform.PutImage(corner.x, corner.y, images.cardBack, PutMode::Copy);
}

namespace {

// What a run takes from its plan, read once: it does not change during a run.
struct RunSettings {
  TestType kind;
  Reinforcement soundMode;
  Reinforcement visualMode;
  char colourCode;  // as it goes into the line
  RecordStem stem;
  NoticeBeep beep;
  int trials;
};

[[nodiscard]] RunSettings RunSettingsOf(const RunPlan& plan, const Settings& settings) {
  const bool beeps = plan.soundMode >= 1 && plan.soundMode <= 3;
  return {TestTypeOf(plan.testType),
          ModeOf(plan.soundMode),
          ModeOf(plan.visualMode),
          PrintableColumn(plan.colourCode),
          StemOf(settings.scoreFileName),
          beeps ? NoticeBeep::Sounded : NoticeBeep::Silent,
          plan.trials};
}

// The places of one trial and its target place (0 until it is known).
struct Deal {
  PlaceSymbols places;
  int target = 0;
};

// The answer key, when the trial stood ready for it and how long it took.
struct Answer {
  char key;
  TrialDate date;
  TimeOfDay start;
  std::uint16_t elapsedSeconds;
  Millis elapsedMillis;  // on the steady clock
};

// The symbols dealt over the answer row; for clairvoyance the face-down card moved, the
// target standing under it already. Nothing when the source has no trial left.
[[nodiscard]] std::optional<Deal> DealTrial(Platform& platform, const ImageStore& images,
                                            TrialSource& source, TestType kind,
                                            int& cardPosition) {
  const std::optional<PlaceSymbols> places = DrawAnswerRow(platform, images, source);
  if (!places) return std::nullopt;
  if (kind == TestType::Clairvoyance) MoveCardBack(platform, images, cardPosition);
  return Deal{*places};
}

// The start time and date, the timed answer (1..5 or Q), and the seconds it took.
[[nodiscard]] Answer WaitForAnswer(Platform& platform, NoticeBeep beep, Image& noticeSave) {
  Answer answer{};
  answer.start = ReadTime(platform);
  const Millis startSteady = platform.SteadyMillis();
  answer.date = ReadDate(platform);
  answer.key = ReadAnswer(platform, beep, noticeSave);
  const TimeOfDay end = ReadTime(platform);
  answer.elapsedMillis = platform.SteadyMillis() - startSteady;
  answer.elapsedSeconds = AnswerSeconds(ElapsedSeconds(answer.start, end), answer.elapsedMillis);
  return answer;
}

// The trial as its record line.
[[nodiscard]] TrialRecord TrialOf(const RunSettings& run, const Deal& deal, const Answer& answer,
                                  Outcome outcome) {
  TrialRecord trial;
  trial.targetPlace = deal.target;
  trial.answer = answer.key - '0';
  trial.outcome = outcome;
  trial.colourCode = run.colourCode;
  trial.placeSymbols = deal.places;
  trial.soundMode = static_cast<int>(run.soundMode);
  trial.visualMode = static_cast<int>(run.visualMode);
  trial.testType = run.kind;
  trial.trialDate = answer.date;
  trial.startTime = {static_cast<std::uint16_t>(answer.start.hour),
                     static_cast<std::uint16_t>(answer.start.minute),
                     static_cast<std::uint16_t>(answer.start.second)};
  trial.elapsedSeconds = answer.elapsedSeconds;
  trial.fileStem = run.stem;
  return trial;
}

// Stores the trial; false, after "  Disk Problems !", when it cannot be recorded.
[[nodiscard]] bool RecordTrial(Platform& platform, TrialSource& source, const TrialRecord& trial) {
  if (source.Record(trial) == AppendResult::Appended) return true;
  ShowDiskProblems(platform);
  return false;
}

}  // namespace

void RunTest(Platform& platform, const Settings& settings, ImageStore& images, char& doneFlag,
             char& menuKey, TrialSource& source) {
  // A trial kept without its line in the record's chain goes on as today, and is told.
  const WatchChainWrites chainWrites([&platform](const std::string& chainFile, ChainWrite write) {
    platform.NoteChainProblem((write == ChainWrite::Failed ? "failed " : "broken ") + chainFile);
  });
  platform.Randomize();
  const RunPlan plan = source.BeginRun(settings);
  const RunSettings run = RunSettingsOf(plan, settings);
  int cardPosition = 1;
  int trials = 0;
  platform.ClearDevice();
  // A study may run under another screen colour than the person's own.
  const bool ownColour = plan.backColour == settings.backColour;
  if (!ownColour) platform.SetBkColor(plan.backColour);

  char key = '\0';
  do {
    ++trials;
    std::optional<Deal> deal = DealTrial(platform, images, source, run.kind, cardPosition);
    if (!deal) {
      platform.ClearDevice();
      break;
    }
    const Answer answer = WaitForAnswer(platform, run.beep, images.noticeSave);
    key = answer.key;
    const std::optional<int> target = source.Answer(platform, {key, answer.elapsedMillis});
    if (target) {
      deal->target = *target;
      if (run.kind == TestType::Precognition) MoveCardBack(platform, images, cardPosition);
      const Outcome outcome = key - '0' == deal->target ? Outcome::Hit : Outcome::Miss;
      // The answer is final once given: a stop asked for during the feedback (the window
      // closed, a signal) is carried out once the trial is recorded.
      std::optional<ProgramExit> stop;
      try {
        GiveFeedback(platform, images, run.kind, run.soundMode, run.visualMode, outcome,
                     deal->places[static_cast<std::size_t>(deal->target - 1)], cardPosition);
      } catch (const ProgramExit& exit) {
        stop = exit;
      }
      if (!RecordTrial(platform, source, TrialOf(run, *deal, answer, outcome))) {
        key = 'Q';
        menuKey = 'Q';
      }
      if (stop) throw *stop;
    } else {
      key = 'Q';
    }
    platform.ClearDevice();
  } while (key != 'Q' && trials < run.trials);

  source.EndRun(platform);
  if (!ownColour) platform.SetBkColor(settings.backColour);
  doneFlag = 'Y';
}

void RunTest(Platform& platform, const Settings& settings, ImageStore& images, char& doneFlag,
             char& menuKey) {
  LocalTrialSource local;
  RunTest(platform, settings, images, doneFlag, menuKey, local);
}

}  // namespace morvane
