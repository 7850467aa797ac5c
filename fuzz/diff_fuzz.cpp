// Writes the lines of an arbitrary listing as a run might, and checks what
// must hold for the changes a dry run records meanwhile: the diff shown,
// applied to the listing as `patch` would, gives exactly the bytes written;
// and there is a change exactly when the bytes differ. The input is the
// listing, a NUL, then one letter for each of its lines: '=' the reader's
// own view, 'c' a copy of it, 't' it cut of its trailing blanks, 'm' it with
// a tag appended, 'd' nothing, 'a' a new line and then the view; lines past
// the letters go as views; what follows a second NUL is written as text at
// the end. Lines are written in LF when the listing's first line ends in a
// lone LF, as the program writes them, and in CR LF otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "run/listing_diff.h"
#include "run/messages.h"
#include "support/apply_diff.h"
#include "support/scripted_writes.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  const std::string old(input.substr(0, cut));
  std::string_view ops = cut == std::string_view::npos ? "" : input.substr(cut + 1);
  std::string_view tail;
  if (const std::size_t second = ops.find('\0'); second != std::string_view::npos) {
    tail = ops.substr(second + 1);
    ops = ops.substr(0, second);
  }

  picdims::platform::MemorySource source(old);
  picdims::platform::LineReader reader(source);
  picdims::platform::StringSink sink;
  picdims::platform::LineWriter work(sink);
  work.setLineEnd(reader.peekFirstLine().lineEnd == "\n" ? picdims::platform::LineEnd::lf
                                                         : picdims::platform::LineEnd::crLf);
  work.deferWriting(reader);
  picdims::ChangeRecorder recorder(reader);
  work.observeWriting(&recorder);
  picdims::testing::writeByScript(reader, work, ops, "  | [2x2]");
  work.writeText(tail);
  work.flush();
  const picdims::RecordedChanges recorded = recorder.finish();
  const std::string& written = sink.text();

  std::string diff;
  picdims::platform::MemorySource before(old), after(written);
  const bool changed = picdims::showRecordedChanges(
      recorded, before, after, "OLD", [&](const picdims::DiffLine& shown) {
        diff += picdims::diffLineText(shown);
        const bool ofTheTexts = shown.kind == picdims::DiffLineKind::same ||
                                shown.kind == picdims::DiffLineKind::removed ||
                                shown.kind == picdims::DiffLineKind::added;
        diff += ofTheTexts && !shown.lineEnd.empty() ? shown.lineEnd : "\n";
      });
  require(changed == (written != old));
  if (changed) {
    require(diff.starts_with("--- OLD\n+++ OLD (new)\n@@ -"));
    require(picdims::testing::applyDiff(old, diff) == written);
  }
  return 0;
}
