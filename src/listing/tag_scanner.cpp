#include "listing/tag_scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace picdims {

namespace {

// The character classes of the scan, by 8-bit code.
enum class CharClass {
  Opener = 0,  // ( [
  Blank = 1,   // the space character only
  Digit = 2,   // 0-9
  Times = 3,   // X x
  Closer = 4,  // ) ]
  Other = 5,   // everything else, codes above 127 included
};
constexpr std::size_t kClassCount = 6;
constexpr std::size_t kStateCount = 9;

constexpr CharClass classOfCode(unsigned char code) {
  switch (code) {
    case '(':
    case '[':
      return CharClass::Opener;
    case ' ':
      return CharClass::Blank;
    case 'X':
    case 'x':
      return CharClass::Times;
    case ')':
    case ']':
      return CharClass::Closer;
    default:
      break;
  }
  return code >= '0' && code <= '9' ? CharClass::Digit : CharClass::Other;
}

constexpr std::array<CharClass, 256> kClassOf = [] {
  std::array<CharClass, 256> classes{};
  for (std::size_t code = 0; code < classes.size(); ++code) {
    classes[code] = classOfCode(static_cast<unsigned char>(code));
  }
  return classes;
}();

CharClass classOf(char c) { return kClassOf[static_cast<unsigned char>(c)]; }

// Only an opener or a digit begins a candidate; from Idle every other
// character leaves the scan in Idle with nothing gathered.
bool beginsCandidate(char c) {
  const CharClass charClass = classOf(c);
  return charClass == CharClass::Opener || charClass == CharClass::Digit;
}

// The position of the first character from `position` on that begins a
// candidate, or the size of `text`. Descriptions are mostly words, so this
// is where a scan spends its time.
std::size_t nextCandidateStart(std::string_view text, std::size_t position) {
#if defined(__SSE2__)
  const __m128i zero = _mm_set1_epi8('0');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i parenthesis = _mm_set1_epi8('(');
  const __m128i bracket = _mm_set1_epi8('[');
  // Bit i is set when character i of the 16 at `at` begins a candidate.
  const auto beginners = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
    const __m128i offset = _mm_sub_epi8(bytes, zero);
    const __m128i digits = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
    const __m128i openers =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, parenthesis), _mm_cmpeq_epi8(bytes, bracket));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digits, openers)));
  };
  if (text.size() >= 16) {
    for (; position + 16 <= text.size(); position += 16) {
      if (const unsigned found = beginners(position); found != 0) {
        return position + static_cast<std::size_t>(std::countr_zero(found));
      }
    }
    if (position < text.size()) {
      // The last 16 characters, of which those before `position` are done.
      const std::size_t last = text.size() - 16;
      const unsigned found = beginners(last) >> (position - last);
      return found != 0 ? position + static_cast<std::size_t>(std::countr_zero(found))
                        : text.size();
    }
    return position;
  }
#endif
  while (position < text.size() && !beginsCandidate(text[position])) {
    ++position;
  }
  return position;
}

enum class Action {
  Start,       // the candidate becomes this character alone
  Add,         // this character is appended to the candidate
  StartOrAdd,  // Start when the previous character is a blank, Add otherwise
  Drop,        // the candidate is emptied; the state becomes Idle
  End,         // the scan stops here; the candidate without this character is the result
  AddAndEnd,   // the character is appended and the scan stops; the candidate is the result
};

struct Cell {
  Action action;
  TagScanState next;  // the state after the cell (Idle for Drop, unchanged for End)
};

using Row = std::array<Cell, kClassCount>;
using enum Action;
using enum TagScanState;

// A row for ClosedPair and ClosedTriple: the scan has stopped whenever it
// enters them, so it never reads these rows; they hold End so that a stray
// read could not go on.
constexpr Row endedRow(TagScanState state) {
  const Cell end{End, state};
  return {end, end, end, end, end, end};
}

// One row per state (indexed by its number), one column per character class.
// A closer in SecondX belongs to the found text, so that a tag with an empty
// colour part such as [320x200x] is found whole.
// clang-format off
constexpr std::array<Row, kStateCount> kTransitions = {{
  // state                 opener            blank            digit                 times            closer                      other
  /* 0 Idle           */ {{{Start, Opened},  {Drop, Idle},    {Start, Width},       {Drop, Idle},    {Drop, Idle},               {Drop, Idle}}},
  /* 1 Opened         */ {{{Start, Opened},  {Add, Opened},   {Add, Width},         {Drop, Idle},    {Drop, Idle},               {Drop, Idle}}},
  /* 2 Width          */ {{{Start, Opened},  {Add, Width},    {StartOrAdd, Width},  {Add, FirstX},   {Drop, Idle},               {Drop, Idle}}},
  /* 3 FirstX         */ {{{Drop, Idle},     {Add, FirstX},   {Add, Height},        {Drop, Idle},    {Drop, Idle},               {Drop, Idle}}},
  /* 4 Height         */ {{{End, Height},    {Add, Height},   {Add, Height},        {Add, SecondX},  {AddAndEnd, ClosedPair},    {End, Height}}},
  /* 5 SecondX        */ {{{End, SecondX},   {Add, SecondX},  {Add, Colours},       {End, SecondX},  {AddAndEnd, ClosedPair},    {End, SecondX}}},
  /* 6 ClosedPair     */ endedRow(ClosedPair),
  /* 7 Colours        */ {{{End, Colours},   {Add, Colours},  {Add, Colours},       {End, Colours},  {AddAndEnd, ClosedTriple},  {End, Colours}}},
  /* 8 ClosedTriple   */ endedRow(ClosedTriple),
}};
// clang-format on

// Whether the candidate gathered so far is a result when the description runs
// out in that state: a candidate that broke off in Height, SecondX or Colours
// is kept as far as it got.
constexpr std::array<bool, kStateCount> kResultAtEnd = {false, false, false, false, true,
                                                        true,  true,  true,  true};

bool isOpener(char c) { return classOf(c) == CharClass::Opener; }
bool isCloser(char c) { return classOf(c) == CharClass::Closer; }

// A letter, a digit or a code above 127: a character that would make the
// text beside it part of a word.
bool isWordCharacter(int c) {
  if (c < 0) {
    return false;
  }
  const auto code = static_cast<unsigned char>(c);
  return code > 127 || (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') ||
         (code >= 'a' && code <= 'z');
}

// The text a scan result stands for: a bracket at only one end of it is not
// part of it. `begin` and `end` bound the result in the description.
struct JudgedSpan {
  std::size_t begin, end;
  bool bracketed;
  bool loneOpener;  // an opening bracket was taken off the front
};

JudgedSpan judgedSpan(std::string_view result, std::size_t begin) {
  const bool opens = isOpener(result.front());
  const bool closes = isCloser(result.back());
  if (opens && closes) {
    return {begin, begin + result.size(), true, false};
  }
  return {begin + (opens ? 1 : 0), begin + result.size() - (closes ? 1 : 0), false, opens};
}

// What a judgment needs of the description around a text: the characters
// just before and after it (-1 for none), and whether only blanks stand
// before it or after it.
struct Surroundings {
  int before = -1;
  int after = -1;
  bool blanksBefore = true;
  bool blanksAfter = true;
};

// Whether `text`, bracketed or bare, stands free among its surroundings.
bool standsFreeAmong(std::string_view text, bool bracketed, const Surroundings& around) {
  // A blank gathered behind the text keeps it apart from what follows.
  if (text.back() != ' ' && isWordCharacter(around.after)) {
    return false;
  }
  if (bracketed) {
    return true;
  }
  if (around.before == '.' || isWordCharacter(around.before)) {
    return false;
  }
  return around.blanksBefore || around.blanksAfter;
}

int characterAt(std::string_view text, std::size_t index) {
  return index < text.size() ? static_cast<unsigned char>(text[index]) : -1;
}

}  // namespace

std::optional<std::string> scanDescription(std::string_view description, std::string_view tagText,
                                           bool& newTagSeen) {
  std::optional<FoundTagText> found = findTagText(description, tagText, newTagSeen);
  if (!found) {
    return std::nullopt;
  }
  return std::move(found->text);
}

namespace {

// What a scan is run for: the first text found, or where the first free copy
// of the new tag stands.
enum class ScanGoal { findOldTag, locateNewTag };

}  // namespace

bool mayHoldResult(std::string_view description) {
  // Whether the last character before index `x` that is not a blank is a
  // digit. Going back stops at the x before, if not sooner, so all the x of
  // a description cost one pass over it.
  const auto followsDigit = [description](std::size_t x) {
    while (x > 0 && description[x - 1] == ' ') {
      --x;
    }
    return x > 0 && classOf(description[x - 1]) == CharClass::Digit;
  };
  std::size_t position = 0;
#if defined(__SSE2__)
  // Most descriptions hold few x or none: they are looked for 16 characters
  // at a time, and only where one stands is the text before it looked at.
  if (description.size() >= 16) {
    const __m128i lowerX = _mm_set1_epi8('x');
    const __m128i upperToLower = _mm_set1_epi8(0x20);  // X | 0x20 is x; no other code becomes x
    // Bit i is set when character i of the 16 at `at` is an x in either case.
    const auto xs = [&](std::size_t at) {
      const __m128i bytes =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(description.data() + at));
      return static_cast<unsigned>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, upperToLower), lowerX)));
    };
    const auto anyFollowsDigit = [&](std::size_t at, unsigned found) {
      for (; found != 0; found &= found - 1) {
        if (followsDigit(at + static_cast<std::size_t>(std::countr_zero(found)))) {
          return true;
        }
      }
      return false;
    };
    for (; position + 16 <= description.size(); position += 16) {
      if (anyFollowsDigit(position, xs(position))) {
        return true;
      }
    }
    if (position == description.size()) {
      return false;
    }
    // The last 16 characters, of which those before `position` are done.
    const std::size_t last = description.size() - 16;
    return anyFollowsDigit(last, xs(last) & (~0u << (position - last)));
  }
#endif
  for (; position < description.size(); ++position) {
    if (classOf(description[position]) == CharClass::Times && followsDigit(position)) {
      return true;
    }
  }
  return false;
}

namespace {

// The scan. For `locateNewTag` it passes over every result but the first free
// copy of the new tag, and returns that copy (`newTagSeen` is then unused).
std::optional<FoundTagText> scan(std::string_view description, std::string_view tagText,
                                 bool& newTagSeen, ScanGoal goal) {
  if (!mayHoldResult(description)) {
    return std::nullopt;
  }
  TagScanState state = TagScanState::Idle;
  // The candidate is always a run of the description: it starts at
  // `candidateStart` and ends just before the current position.
  std::size_t candidateStart = 0;
  const std::size_t firstNonBlank = description.find_first_not_of(' ');
  const std::size_t lastNonBlank = description.find_last_not_of(' ');
  // The text the result stands for, when it counts as found. A result that
  // does not stand free is passed over, and so is the first free copy of the
  // new tag.
  const auto judge = [&](std::size_t resultEnd) -> std::optional<FoundTagText> {
    const std::string_view result = description.substr(candidateStart, resultEnd - candidateStart);
    const JudgedSpan span = judgedSpan(result, candidateStart);
    const std::string_view text = description.substr(span.begin, span.end - span.begin);
    Surroundings around;
    around.before = span.begin > 0 ? characterAt(description, span.begin - 1) : -1;
    around.after = characterAt(description, span.end);
    around.blanksBefore = firstNonBlank >= span.begin;
    around.blanksAfter = lastNonBlank == std::string_view::npos || lastNonBlank < span.end;
    if (!standsFreeAmong(text, span.bracketed, around)) {
      return std::nullopt;
    }
    if (goal == ScanGoal::locateNewTag) {
      if (text != tagText) {
        return std::nullopt;
      }
      return FoundTagText{span.begin, std::string(text)};
    }
    if (!newTagSeen && text == tagText) {
      newTagSeen = true;
      return std::nullopt;
    }
    return FoundTagText{span.begin, std::string(text)};
  };
  for (std::size_t position = 0; position < description.size(); ++position) {
    if (state == TagScanState::Idle) {
      position = nextCandidateStart(description, position);
      if (position == description.size()) {
        break;
      }
    }
    const Cell& cell = kTransitions[static_cast<std::size_t>(state)]
                                   [static_cast<std::size_t>(classOf(description[position]))];
    state = cell.next;
    std::size_t resultEnd = position;  // End: the result stops before this character
    switch (cell.action) {
      case Action::StartOrAdd:
        if (position > 0 && description[position - 1] == ' ') {
          candidateStart = position;
        }
        continue;
      case Action::Start:
        candidateStart = position;
        continue;
      case Action::Add:
      case Action::Drop:
        continue;
      case Action::AddAndEnd:
        resultEnd = position + 1;
        break;
      case Action::End:
        break;
    }
    if (std::optional<FoundTagText> found = judge(resultEnd)) {
      return found;
    }
    // Passed over: the scan goes on after the character at which it stopped.
    state = TagScanState::Idle;
  }
  if (!kResultAtEnd[static_cast<std::size_t>(state)]) {
    return std::nullopt;
  }
  return judge(description.size());
}

}  // namespace

std::optional<FoundTagText> findTagText(std::string_view description, std::string_view tagText,
                                        bool& newTagSeen) {
  return scan(description, tagText, newTagSeen, ScanGoal::findOldTag);
}

std::optional<std::size_t> findNewTag(std::string_view description, std::string_view tagText) {
  bool unused = false;
  const std::optional<FoundTagText> copy =
      scan(description, tagText, unused, ScanGoal::locateNewTag);
  if (!copy) {
    return std::nullopt;
  }
  return copy->position;
}

void cutFromDescription(ListingRecord& record, std::size_t index, std::size_t start,
                        std::size_t size) {
  const std::string_view description = record.description(index);
  std::size_t end = start + size;
  // A blank before the removed text keeps the blanks after it from doubling.
  if (start > 0 && description[start - 1] == ' ') {
    end = std::min(description.find_first_not_of(' ', end), description.size());
  }
  eraseFromDescription(record, index, start, end - start);
}

namespace {

// Counts the characters worked through for one record and calls the poll,
// when there is one, every so many of them.
class WorkBudget {
 public:
  explicit WorkBudget(const AbortPoll* poll) : poll_(poll) {}
  void spend(std::size_t characters) {
    spent_ += characters;
    if (spent_ >= kPollInterval && poll_ != nullptr) {
      spent_ = 0;
      (*poll_)();
    }
  }

 private:
  // Some 64 KiB of scanning: well under a millisecond.
  static constexpr std::size_t kPollInterval = 64 * 1024;
  const AbortPoll* poll_;
  std::size_t spent_ = 0;
};

// Where the gathered candidate began, with the state the scan was in just
// before it (Idle, Opened or Width). A removal from there on leaves the text
// before it, and so that state, as it was.
struct CandidateStart {
  std::size_t position;
  TagScanState before;
};

// Removes from one description what the scans from its start would find one
// after the other, in one pass, in place. The description's characters are a
// gap buffer: the text as it now stands is `data_[0, kept_)` (the characters
// scanned and kept) followed by `data_[next_, size_)` (those not yet
// scanned), with `kept_ <= next_`; what lies between is free. Keeping a
// character moves it down to `kept_`, which costs nothing until something
// has been removed; a removal lowers `kept_`, and kept text to be scanned
// again moves up to just before `next_`. `starts_` holds the start of the
// candidate being gathered, and below it the starts of the candidates it was
// begun within, down to one begun from Idle: after a removal the scan goes
// on from the start below.
//
// What a scan passes over stays passed over when text after it is removed,
// with two exceptions that the rescans meet again: the copy of the new tag
// passed over, which is found once the flag is set; and a bracketed text
// glued to the word after it, which stands free once that word, ending the
// description, is removed.
class LineRemover {
 public:
  // Works on the `size` characters at `data`, which hold no copy of them.
  LineRemover(char* data, std::size_t size, std::size_t lineNumber, std::string_view tagText,
              bool& newTagSeen, std::vector<TagChange>& changes, WorkBudget& budget)
      : data_(data),
        size_(size),
        lastNonBlankRest_(std::string_view(data, size).find_last_not_of(' ')),
        lineNumber_(lineNumber),
        tagText_(tagText),
        newTagSeen_(newTagSeen),
        changes_(changes),
        budget_(budget) {}

  // The size of the description, in the same characters, once nothing more
  // is found in it.
  std::size_t run() {
    for (;;) {
      if (state_ == TagScanState::Idle) {
        skipToCandidateStart();
      }
      if (next_ == size_) {
        if (!kResultAtEnd[static_cast<std::size_t>(state_)] || !takeResult(kept_)) {
          return kept_;
        }
        continue;
      }
      scanCharacter();
    }
  }

 private:
  static constexpr std::size_t kNone = std::string_view::npos;

  // A text passed over on this line that a later removal may bring back to
  // the scan, with the starts below it and how its removal is cut.
  struct PassedOver {
    std::size_t begin, end;
    std::vector<CandidateStart> starts;
    bool loneOpener = false;
  };

  std::string_view kept() const { return {data_, kept_}; }

  // Whether only blanks stand in the text not yet scanned.
  bool restIsBlank() const { return lastNonBlankRest_ == kNone || lastNonBlankRest_ < next_; }

  // Keeps the next `count` characters not yet scanned.
  void keep(std::size_t count) {
    if (firstNonBlankKept_ == kNone) {
      if (const std::size_t nonBlank =
              std::string_view(data_ + next_, count).find_first_not_of(' ');
          nonBlank != kNone) {
        firstNonBlankKept_ = kept_ + nonBlank;
      }
    }
    if (kept_ != next_) {
      std::memmove(data_ + kept_, data_ + next_, count);
    }
    kept_ += count;
    next_ += count;
  }

  void truncateKept(std::size_t size) {
    kept_ = size;
    if (firstNonBlankKept_ != kNone && firstNonBlankKept_ >= size) {
      firstNonBlankKept_ = kNone;
    }
  }

  // Puts the kept text from `from` on back in front of the text not yet
  // scanned, to be scanned again.
  void giveBack(std::size_t from) {
    const std::size_t count = kept_ - from;
    const bool restWasBlank = restIsBlank();
    next_ -= count;
    if (next_ != from) {
      std::memmove(data_ + next_, data_ + from, count);
    }
    if (restWasBlank) {
      const std::size_t nonBlank = std::string_view(data_ + next_, count).find_last_not_of(' ');
      lastNonBlankRest_ = nonBlank == kNone ? kNone : next_ + nonBlank;
    }
    truncateKept(from);
  }

  void skipToCandidateStart() {
    const std::size_t start = nextCandidateStart(std::string_view(data_, size_), next_);
    budget_.spend(start - next_);
    keep(start - next_);
  }

  void beginCandidate(std::size_t position, TagScanState before) {
    if (before == TagScanState::Idle) {
      starts_.clear();
    }
    starts_.push_back({position, before});
  }

  void scanCharacter() {
    const std::size_t position = kept_;
    const char c = data_[next_];
    const bool afterBlank = position > 0 && data_[position - 1] == ' ';
    if (firstNonBlankKept_ == kNone && c != ' ') {
      firstNonBlankKept_ = position;
    }
    data_[kept_++] = c;
    ++next_;
    budget_.spend(1);
    const TagScanState before = state_;
    const Cell& cell =
        kTransitions[static_cast<std::size_t>(before)][static_cast<std::size_t>(classOf(c))];
    state_ = cell.next;
    switch (cell.action) {
      case Action::StartOrAdd:
        if (afterBlank) {
          beginCandidate(position, before);
        }
        return;
      case Action::Start:
        beginCandidate(position, before);
        return;
      case Action::Add:
        return;
      case Action::Drop:
        starts_.clear();
        return;
      case Action::End:
        takeResult(position);
        return;
      case Action::AddAndEnd:
        takeResult(position + 1);
        return;
    }
  }

  // The character of the text as it now stands at `index`, or -1 past its end.
  int characterAtIndex(std::size_t index) const {
    if (index < kept_) {
      return static_cast<unsigned char>(data_[index]);
    }
    const std::size_t at = next_ + (index - kept_);
    return at < size_ ? static_cast<unsigned char>(data_[at]) : -1;
  }

  Surroundings surroundingsOf(std::size_t begin, std::size_t end) const {
    Surroundings around;
    around.before = begin > 0 ? characterAtIndex(begin - 1) : -1;
    around.after = characterAtIndex(end);
    around.blanksBefore = firstNonBlankKept_ == kNone || firstNonBlankKept_ >= begin;
    around.blanksAfter =
        restIsBlank() && std::all_of(data_ + end, data_ + kept_, [](char k) { return k == ' '; });
    return around;
  }

  // The candidate ends before `rawEnd`. Returns false when it is passed over:
  // it does not stand free, or it is the first free copy of the new tag.
  bool takeResult(std::size_t rawEnd) {
    const std::size_t rawBegin = starts_.back().position;
    const JudgedSpan span = judgedSpan(kept().substr(rawBegin, rawEnd - rawBegin), rawBegin);
    const std::string_view result = kept().substr(span.begin, span.end - span.begin);
    if (!standsFreeAmong(result, span.bracketed, surroundingsOf(span.begin, span.end))) {
      // A bracketed text is kept apart from the rest only by the word glued
      // to it, which is still to be scanned.
      if (span.bracketed && rawEnd == kept_) {
        glued_ = PassedOver{span.begin, span.end, starts_};
      }
      passOver();
      return false;
    }
    if (!newTagSeen_ && result == tagText_) {
      newTagSeen_ = true;
      passedOver_ = PassedOver{span.begin, span.end, std::move(starts_), span.loneOpener};
      passOver();
      return false;
    }
    noteRemoval(result);
    // What followed the result is scanned again: at most the one character
    // at which the scan stopped, or the lone closing bracket.
    giveBack(span.end);
    cut(span.begin, span.loneOpener);
    if (passedOver_) {
      // The scan from the start now meets the passed-over copy first, with
      // the flag set, and removes it too.
      PassedOver tag = std::move(*passedOver_);
      passedOver_.reset();
      if (glued_ && glued_->begin >= tag.begin) {
        glued_.reset();  // scanned again behind the copy
      }
      noteRemoval(kept().substr(tag.begin, tag.end - tag.begin));
      giveBack(tag.end);
      starts_ = std::move(tag.starts);
      cut(tag.begin, tag.loneOpener);
    } else if (glued_ && glued_->end == kept_ && restIsBlank()) {
      // The glued text now ends the description: scan it again from the
      // state before it.
      PassedOver glued = std::move(*glued_);
      glued_.reset();
      giveBack(glued.begin);
      starts_ = std::move(glued.starts);
      state_ = starts_.back().before;
      starts_.pop_back();
    }
    return true;
  }

  void passOver() {
    starts_.clear();
    state_ = TagScanState::Idle;
  }

  // Made in place: a line may hold very many small tags.
  void noteRemoval(std::string_view text) {
    TagChange& change = changes_.emplace_back();
    change.kind = TagChangeKind::removed;
    change.text.assign(text);
    change.lineNumber = static_cast<std::uint32_t>(lineNumber_);
  }

  // Drops the kept text from `begin` on, and the blanks after it when a
  // blank stands before it; the scan goes on at `begin` in the state it had
  // there. After a lone opening bracket that stays, that is the bracket's own
  // candidate, just begun.
  void cut(std::size_t begin, bool afterLoneOpener) {
    truncateKept(begin);
    if (begin > 0 && data_[begin - 1] == ' ') {
      const std::size_t nonBlank = std::string_view(data_, size_).find_first_not_of(' ', next_);
      next_ = nonBlank == kNone ? size_ : nonBlank;
    }
    if (afterLoneOpener) {
      state_ = TagScanState::Opened;
      return;
    }
    state_ = starts_.back().before;
    starts_.pop_back();
  }

  char* data_;
  std::size_t size_;
  std::size_t kept_ = 0;
  std::size_t next_ = 0;
  // The last non-blank character not yet scanned; kNone, or below `next_`,
  // when there is none.
  std::size_t lastNonBlankRest_;
  std::size_t firstNonBlankKept_ = kNone;
  TagScanState state_ = TagScanState::Idle;
  std::vector<CandidateStart> starts_;
  std::optional<PassedOver> passedOver_;
  std::optional<PassedOver> glued_;
  std::size_t lineNumber_;
  std::string_view tagText_;
  bool& newTagSeen_;
  std::vector<TagChange>& changes_;
  WorkBudget& budget_;
};

void removeFromLine(ListingRecord& record, std::size_t index, std::string_view tagText,
                    bool& newTagSeen, std::vector<TagChange>& changes, WorkBudget& budget) {
  const std::string_view description = record.description(index);
  // Most lines hold nothing to remove: one plain scan shows it.
  const bool seenBefore = newTagSeen;
  budget.spend(description.size());
  if (!scanDescription(description, tagText, newTagSeen)) {
    return;
  }
  newTagSeen = seenBefore;
  // The removals work in the line itself, behind its first 33 columns, and
  // leave it shorter.
  const std::size_t kept = LineRemover(record.lines.data(index) + kPrefixWidth, description.size(),
                                       index + 1, tagText, newTagSeen, changes, budget)
                               .run();
  record.lines.shrink(index, kPrefixWidth + kept);
  record.changed = true;
}

}  // namespace

void removeTagsFromLine(ListingRecord& record, std::size_t index, std::string_view tagText,
                        bool& newTagSeen, std::vector<TagChange>& changes) {
  WorkBudget budget(nullptr);
  removeFromLine(record, index, tagText, newTagSeen, changes, budget);
}

std::vector<TagChange> removeOldTags(ListingRecord& record, std::string_view tagText,
                                     const AbortPoll* poll) {
  std::vector<TagChange> changes;
  bool newTagSeen = false;
  // One budget for the whole record, so that many short lines poll as one
  // long line does.
  WorkBudget budget(poll);
  // Lines before the one where the scans first pass over the new tag hold no
  // free copy of it, and from there on every further free copy is removed:
  // only that line may still hold one.
  record.newTagLine = record.lineCount();
  for (std::size_t index = 0; index < record.lineCount(); ++index) {
    const bool seenBefore = newTagSeen;
    removeFromLine(record, index, tagText, newTagSeen, changes, budget);
    if (newTagSeen && !seenBefore) {
      record.newTagLine = index;
    }
  }
  return changes;
}

}  // namespace picdims
