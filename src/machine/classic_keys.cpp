// The PC keyboard's own rules: the keys' codes, typed characters as PC codes, and the
// type-ahead buffer.
#include "machine/classic_keys.h"

#include <cassert>
#include <iterator>

namespace morvane {
namespace {

// Builds a key read back as a single code; PopCode never looks at its scan.
constexpr ClassicKey Char(std::uint8_t code) { return ClassicKey{code, 0}; }
// Code 0 marks a key that PopCode hands out in two reads, the 0 and then this scan code.
constexpr ClassicKey Scan(std::uint8_t scan) { return ClassicKey{0, scan}; }

// By `PcKey`, in its order.
constexpr ClassicKey kPcKeyCodes[] = {
    Char(13), Char(8),  Char(27), Char(9),  Scan(72), Scan(80), Scan(75), Scan(77),
    Scan(71), Scan(79), Scan(73), Scan(81), Scan(82), Scan(83),
    Scan(59), Scan(60), Scan(61), Scan(62), Scan(63), Scan(64), Scan(65), Scan(66), Scan(67),
    Scan(68),
};
// Breaks the build when a key is added before F10 without a table entry, or the reverse. It checks
// only the count: entries in the wrong order still compile and give wrong codes.
static_assert(std::size(kPcKeyCodes) == static_cast<std::size_t>(PcKey::F10) + 1);

// Kept outside the table because it depends on Shift, so no `PcKey` stands for it.
constexpr ClassicKey kBackTab = Scan(15);

struct PcCharacter {
  char32_t character;
  std::uint8_t code;
};

// The typeable upper half of the PC character set (code page 437): accented letters, currency,
// Greek and mathematical signs. Box-drawing characters are left out: no keyboard types them.
constexpr PcCharacter kPcCharacters[] = {
    {U'\u00C7', 128}, {U'\u00FC', 129}, {U'\u00E9', 130}, {U'\u00E2', 131}, {U'\u00E4', 132},
    {U'\u00E0', 133}, {U'\u00E5', 134}, {U'\u00E7', 135}, {U'\u00EA', 136}, {U'\u00EB', 137},
    {U'\u00E8', 138}, {U'\u00EF', 139}, {U'\u00EE', 140}, {U'\u00EC', 141}, {U'\u00C4', 142},
    {U'\u00C5', 143}, {U'\u00C9', 144}, {U'\u00E6', 145}, {U'\u00C6', 146}, {U'\u00F4', 147},
    {U'\u00F6', 148}, {U'\u00F2', 149}, {U'\u00FB', 150}, {U'\u00F9', 151}, {U'\u00FF', 152},
    {U'\u00D6', 153}, {U'\u00DC', 154}, {U'\u00A2', 155}, {U'\u00A3', 156}, {U'\u00A5', 157},
    {U'\u20A7', 158}, {U'\u0192', 159}, {U'\u00E1', 160}, {U'\u00ED', 161}, {U'\u00F3', 162},
    {U'\u00FA', 163}, {U'\u00F1', 164}, {U'\u00D1', 165}, {U'\u00AA', 166}, {U'\u00BA', 167},
    {U'\u00BF', 168}, {U'\u2310', 169}, {U'\u00AC', 170}, {U'\u00BD', 171}, {U'\u00BC', 172},
    {U'\u00A1', 173}, {U'\u00AB', 174}, {U'\u00BB', 175}, {U'\u03B1', 224}, {U'\u00DF', 225},
    {U'\u0393', 226}, {U'\u03C0', 227}, {U'\u03A3', 228}, {U'\u03C3', 229}, {U'\u00B5', 230},
    {U'\u03C4', 231}, {U'\u03A6', 232}, {U'\u0398', 233}, {U'\u03A9', 234}, {U'\u03B4', 235},
    {U'\u221E', 236}, {U'\u03C6', 237}, {U'\u03B5', 238}, {U'\u2229', 239}, {U'\u2261', 240},
    {U'\u00B1', 241}, {U'\u2265', 242}, {U'\u2264', 243}, {U'\u2320', 244}, {U'\u2321', 245},
    {U'\u00F7', 246}, {U'\u2248', 247}, {U'\u00B0', 248}, {U'\u2219', 249}, {U'\u00B7', 250},
    {U'\u221A', 251}, {U'\u207F', 252}, {U'\u00B2', 253}, {U'\u00A0', 255},
};

}  // namespace

// Indexes the table by the enumerator's value, so `key` must be one of the named keys; there is no
// range check.
ClassicKey ClassicKeyOf(PcKey key) { return kPcKeyCodes[static_cast<std::size_t>(key)]; }

std::optional<ClassicKey> KeyFromPress(std::optional<PcKey> key, char32_t letter,
                                       KeyModifiers held) {
  // Tested before `key`, so a Ctrl+letter press gives its control code whatever `key` holds. Ctrl
  // with anything else falls through: Ctrl+Enter still gives 13, Ctrl+1 nothing.
  if (Holds(held, KeyModifiers::Control) && !Holds(held, KeyModifiers::Alt)) {
    if (letter >= U'a' && letter <= U'z') return Char(static_cast<std::uint8_t>(letter - U'a' + 1));
    if (letter >= U'A' && letter <= U'Z') return Char(static_cast<std::uint8_t>(letter - U'A' + 1));
  }
  if (!key) return std::nullopt;
  // Must come before the table lookup, which would give Shift+Tab the plain Tab code 9.
  if (*key == PcKey::Tab && Holds(held, KeyModifiers::Shift)) return kBackTab;
  return ClassicKeyOf(*key);
}

char32_t TakeCharacter(std::string_view& text) {
  assert(!text.empty());
  const auto lead = static_cast<unsigned char>(text.front());
  // The lead byte's high bits tell the sequence length; 0 marks a byte that cannot start one, such
  // as a continuation byte (0x80 to 0xBF).
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                   : (lead >> 3) == 0x1E   ? 4 : 0;
  // Dropping at least one byte here keeps a caller looping until the text is empty from hanging.
  if (length == 0 || length > text.size()) {
    text.remove_prefix(1);
    return U'\uFFFD';
  }
  // Masks off the length bits, then each continuation byte adds six more: C3 A9 gives 0x03, then
  // 0x03 << 6 | 0x29 = 0xE9.
  char32_t character = length == 1 ? lead : lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[i]);
    if ((next & 0xC0) != 0x80) {
      // The byte that broke the sequence stays for the next call: E2 82 'A' drops two bytes and
      // leaves 'A'.
      text.remove_prefix(i);
      return U'\uFFFD';
    }
    character = (character << 6) | (next & 0x3Fu);
  }
  text.remove_prefix(length);
  return character;
}

std::optional<ClassicKey> KeyFromCharacter(char32_t character) {
  if (character >= U' ' && character <= U'~') {
    return ClassicKey{static_cast<std::uint8_t>(character), 0};
  }
  for (const PcCharacter& entry : kPcCharacters) {
    if (entry.character == character) return ClassicKey{entry.code, 0};
  }
  return std::nullopt;
}

std::optional<char32_t> CharacterOfCode(std::uint8_t code) {
  for (const PcCharacter& entry : kPcCharacters) {
    if (entry.code == code) return entry.character;
  }
  return std::nullopt;
}

bool KeyBuffer::Push(ClassicKey key) {
  if (count_ == kCapacity) return false;
  // The next free slot, wrapping past the end: with `first_` 13 and `count_` 4 it is 17 % 15 = 2.
  keys_[(first_ + count_) % kCapacity] = key;
  ++count_;
  return true;
}

std::uint8_t KeyBuffer::PopCode() {
  assert(HasCode());
  // A scan code still owed goes out before any queued key, so a special key's two codes are never
  // split.
  if (pendingScan_) {
    const std::uint8_t scan = *pendingScan_;
    pendingScan_.reset();
    return scan;
  }
  const ClassicKey key = keys_[first_];
  first_ = (first_ + 1) % kCapacity;
  --count_;
  // The key has already left the ring, so its slot can be refilled before the scan code is read.
  if (key.code == 0) pendingScan_ = key.scan;
  return key.code;
}

}  // namespace morvane
