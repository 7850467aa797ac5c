// Feeds arbitrary listings to the record loop, in memory, with a disk
// directory of a few tiny real pictures, and checks what must hold for any
// listing: the loop ends; every line written ends in LF when the listing's
// first line ends in a lone LF and in CR LF otherwise, every screen line in
// CR LF; short lines come
// out as they were, but for those of nothing but blanks and "|"; every line
// that is not part of a picture record that was probed comes out as it was
// read (right-trimmed, padded to 34 columns); records that nothing changed
// come out right-trimmed, with the short lines met among them in their
// places; the bytes from the first code 26 on follow the last line unchanged;
// the skip reports name the entries whose pictures could not be read, in
// order; and every screen line is an entry line of one of the known forms.
// The same bytes then go through the FILES.BBS and DESCRIPT.ION readers,
// which must give back every byte of a listing they change nothing in and
// change nothing in what they wrote.
//
// The first byte of the input picks the settings. In the rest, the byte 0x01
// followed by a byte k stands for fragment k of kFragments (the start of an
// entry line for one of the pictures, a continuation-line start, old tags), so
// that the fuzzer reaches the tag paths quickly; every other byte is listing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "image/image_probe.h"
#include "listing/record_loop.h"
#include "platform/byte_stream.h"
#include "platform/directory_names.h"
#include "platform/line_file.h"
#include "run/reporter.h"
#include "run/run_options.h"

namespace {

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Pictures made with netpbm (ppmpat, pamtogif, ppmtobmp, pnmtojpeg -optimize):
// 3 by 2 pixels; the GIF has a colour table of 4, the BMP 4 bits per pixel.
constexpr unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x03, 0x00, 0x02, 0x00, 0x91,
                                  0x00, 0x00, 0x71, 0x3f, 0x60, 0x62, 0x30, 0x31, 0x80, 0x4f, 0x90,
                                  0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02,
                                  0x00, 0x00, 0x02, 0x03, 0x0c, 0x2e, 0x52, 0x00, 0x3b};
constexpr unsigned char kBmp[] = {
    0x42, 0x4d, 0x7e, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x76, 0x00, 0x00, 0x00, 0x28, 0x00,
    0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90, 0x4f, 0x80, 0x00, 0x60, 0x3f, 0x71, 0x00, 0x31, 0x30,
    0x62, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x21, 0x10, 0x00, 0x00};
constexpr unsigned char kJpeg[] = {
    0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01, 0x01, 0x00, 0x00, 0x01,
    0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43, 0x00, 0x08, 0x06, 0x06, 0x07, 0x06, 0x05, 0x08,
    0x07, 0x07, 0x07, 0x09, 0x09, 0x08, 0x0a, 0x0c, 0x14, 0x0d, 0x0c, 0x0b, 0x0b, 0x0c, 0x19, 0x12,
    0x13, 0x0f, 0x14, 0x1d, 0x1a, 0x1f, 0x1e, 0x1d, 0x1a, 0x1c, 0x1c, 0x20, 0x24, 0x2e, 0x27, 0x20,
    0x22, 0x2c, 0x23, 0x1c, 0x1c, 0x28, 0x37, 0x29, 0x2c, 0x30, 0x31, 0x34, 0x34, 0x34, 0x1f, 0x27,
    0x39, 0x3d, 0x38, 0x32, 0x3c, 0x2e, 0x33, 0x34, 0x32, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x09, 0x09,
    0x09, 0x0c, 0x0b, 0x0c, 0x18, 0x0d, 0x0d, 0x18, 0x32, 0x21, 0x1c, 0x21, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32,
    0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0x32, 0xff, 0xc0,
    0x00, 0x11, 0x08, 0x00, 0x02, 0x00, 0x03, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11,
    0x01, 0xff, 0xc4, 0x00, 0x15, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0xff, 0xc4, 0x00, 0x1b, 0x10, 0x00, 0x02, 0x01,
    0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x02,
    0x01, 0x13, 0x22, 0x32, 0x41, 0xff, 0xc4, 0x00, 0x15, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x05, 0xff, 0xc4, 0x00, 0x16,
    0x11, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x31, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00,
    0x3f, 0x00, 0x9f, 0x5a, 0xd7, 0x6a, 0x18, 0x47, 0x5a, 0x70, 0x00, 0x36, 0x62, 0x93, 0xff, 0xd9};

// A palette PNG of 8 bits and a lossless WebP, both 3 by 2: their headers.
constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I',
                                  'H',  'D', 'R', 0,   0,    0,    3,    0,    0, 0, 2, 8,  3};
constexpr unsigned char kWebp[] = {'R',  'I', 'F',  'F', 30,   0,   0,  0, 'W', 'E',
                                   'B',  'P', 'V',  'P', '8',  'L', 10, 0, 0,   0,
                                   0x2F, 2,   0x40, 0,   0x10, 0,   0,  0, 0,   0};

// The disk directory: made once per process, removed at its end.
class PictureDirectory {
 public:
  PictureDirectory() {
    char pattern[] = "/tmp/listing_fuzz.XXXXXX";
    require(::mkdtemp(pattern) != nullptr);
    path_ = pattern;
    write("A.GIF", kGif, sizeof kGif);
    write("B.JPG", kJpeg, sizeof kJpeg);
    write("C.BMP", kBmp, sizeof kBmp);
    write("d.gif", kGif, sizeof kGif);  // D.GIF in a listing finds it without regard to case
    write("a.gif", kGif, sizeof kGif);  // a.GIF matches both a.gif and A.GIF: not found
    write("E.GIF", kBmp, sizeof kBmp);  // not a GIF
    write("F.JPG", kGif, sizeof kGif);  // not a JPEG
    write("G.BMP", kBmp, 5);            // too short to be read
    std::filesystem::create_directory(std::filesystem::path(path_) / "H.GIF");  // no file
    write("i.png", kPng, sizeof kPng);
    write("J.WEBP", kWebp, sizeof kWebp);
  }
  ~PictureDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PictureDirectory(const PictureDirectory&) = delete;
  PictureDirectory& operator=(const PictureDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  void write(const char* name, const unsigned char* bytes, std::size_t size) {
    std::ofstream out(path_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    require(out.good());
  }
  std::string path_;
};

const PictureDirectory& pictureDirectory() {
  static const PictureDirectory directory;
  return directory;
}

// Columns 1-33 of an entry line: name, size and date.
std::string entryStart(std::string_view name) {
  std::string text(name);
  text.resize(12, ' ');
  return text + "     1340  03-14-95  ";
}

const std::vector<std::string>& fragments() {
  static const std::vector<std::string> list = {
      entryStart("A.GIF"),
      entryStart("B.JPG"),
      entryStart("C.BMP"),
      entryStart("D.GIF"),
      entryStart("E.GIF"),
      entryStart("F.JPG"),
      entryStart("G.BMP"),
      entryStart("H.GIF"),
      entryStart("a.GIF"),
      std::string(31, ' ') + "| ",
      "[3x2x4]",
      "(320X200)",
      "1024x768x16 ",
      "[3x2]",
      "Nice picture of a mountain lake at dawn",
      "\r\n",
      "[3x2x16]",
      "640 x 480]",
      entryStart("I.PNG"),
      entryStart("j.webp"),
      "[3x2x256]",
      // For the FILES.BBS and DESCRIPT.ION readers: a quoted name, a
      // counter and a flag, marks of continuation lines, a tab, the data mark.
      "\"A.GIF\" ",
      "B.JPG [00] /b ",
      "\t",
      "+",
      "\x04",
      "\n",
  };
  return list;
}

std::string expandListing(std::string_view bytes) {
  std::string listing;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x01' && i + 1 < bytes.size()) {
      listing += fragments()[static_cast<unsigned char>(bytes[++i]) % fragments().size()];
    } else {
      listing += bytes[i];
    }
  }
  return listing;
}

picdims::RunOptions optionsFrom(unsigned char settings) {
  picdims::RunOptions options;
  options.surround = settings % 3 == 0   ? picdims::Surround::brackets
                     : settings % 3 == 1 ? picdims::Surround::parentheses
                                         : picdims::Surround::none;
  options.upperCaseX = (settings & 0x04) != 0;
  options.includeColours = (settings & 0x08) == 0;
  options.doGif = (settings & 0x10) == 0;
  options.doJpg = (settings & 0x20) == 0;
  options.doBmp = (settings & 0x40) == 0;
  options.diskDir = options.diskDirPath =
      pictureDirectory().path() + ((settings & 0x80) != 0 ? "/" : "");
  options.verbose = true;
  return options;
}

// ---- what the listing should become, worked out independently ----------

std::vector<std::string> splitListing(std::string_view data) {
  data = data.substr(0, data.find('\x1a'));
  std::vector<std::string> lines;
  while (!data.empty()) {
    const std::size_t lf = data.find('\n');
    if (lf == std::string_view::npos) {
      lines.emplace_back(data);
      break;
    }
    std::size_t end = lf;
    if (end > 0 && data[end - 1] == '\r') {
      --end;
    }
    lines.emplace_back(data.substr(0, end));
    data.remove_prefix(lf + 1);
  }
  return lines;
}

std::string rightTrimmed(std::string_view text) {
  while (!text.empty() && text.back() == ' ') {
    text.remove_suffix(1);
  }
  return std::string(text);
}

struct SourceLine {
  std::string trimmed;
  std::string padded;  // record lines: trimmed, padded with blanks to 34
  bool isShort = false;
  std::size_t separatorColumn = 0;
  std::string fileName;
  std::string extension;
};

bool isBarsAndBlanks(const std::string& trimmed) {
  return trimmed.find('|') != std::string::npos &&
         trimmed.find_first_not_of(" |") == std::string::npos;
}

SourceLine classify(const std::string& raw) {
  SourceLine line;
  line.trimmed = rightTrimmed(raw);
  line.isShort = line.trimmed.size() <= 30;
  if (line.isShort) {
    return line;
  }
  line.padded = line.trimmed;
  if (line.padded.size() < 34) {
    line.padded.resize(34, ' ');
  }
  const std::size_t bar = line.padded.substr(0, 33).find('|');
  line.separatorColumn = bar == std::string::npos ? 0 : bar + 1;
  line.fileName = rightTrimmed(std::string_view(line.padded).substr(0, 12));
  const std::size_t dot = line.fileName.rfind('.');
  line.extension = dot == std::string::npos ? "" : line.fileName.substr(dot + 1);
  return line;
}

std::string reportName(const std::string& fileName) {
  std::string name = fileName;
  name.resize(14, ' ');
  return name;
}

const char* skipText(picdims::ProbeOutcome outcome) {
  switch (outcome) {
    case picdims::ProbeOutcome::notFound:
      return "Skipped - Image Not Found!";
    case picdims::ProbeOutcome::unreadable:
      return "Skipped - Bad/Unreadable Image";
    case picdims::ProbeOutcome::notGif:
      return "Skipped - Not a GIF Image!";
    case picdims::ProbeOutcome::notJpeg:
      return "Skipped - Not a JPEG Image!";
    case picdims::ProbeOutcome::notBmp:
      return "Skipped - Not a BMP Image!";
    case picdims::ProbeOutcome::notPng:
      return "Skipped - Not a PNG Image!";
    case picdims::ProbeOutcome::notWebp:
      return "Skipped - Not a WebP Image!";
    case picdims::ProbeOutcome::probed:
      break;
  }
  require(false);
  return "";
}

// A run of lines that must come out as they are, then (unless it is the last
// segment) one probed picture record, whose lines the tag work may change.
struct Segment {
  std::vector<std::string> known;
  bool hasRecord = false;
  std::vector<std::string> unchangedRecord;  // the record's lines when nothing changed
  std::string recordName;                    // its report name
  std::string tag;                           // the tag it must get
};

// One thing the screen must show, in order: a skip line or a record's reports.
struct ScreenEvent {
  bool isSkip = false;
  std::string skipLine;
  std::size_t segment = 0;
};

std::string expectedTag(picdims::PictureKind kind, const picdims::RunOptions& options) {
  const std::string open = options.surround == picdims::Surround::brackets      ? "["
                           : options.surround == picdims::Surround::parentheses ? "("
                                                                                : "";
  const std::string close = options.surround == picdims::Surround::brackets      ? "]"
                            : options.surround == picdims::Surround::parentheses ? ")"
                                                                                 : "";
  const std::string x = options.upperCaseX ? "X" : "x";
  std::string tag = open + "3" + x + "2";  // every picture of the directory is 3 by 2
  if (options.includeColours && kind != picdims::PictureKind::jpeg &&
      kind != picdims::PictureKind::webp) {
    tag += x + (kind == picdims::PictureKind::gif   ? "4"
                : kind == picdims::PictureKind::png ? "256"
                                                    : "16");
  }
  return tag + close;
}

struct Expectation {
  std::vector<Segment> segments;
  std::vector<ScreenEvent> events;
};

Expectation expect(const std::vector<SourceLine>& lines, const picdims::RunOptions& options) {
  Expectation result;
  Segment segment;
  picdims::platform::DirectoryNames names;
  // The next record line from `from` on; short lines met on the way are
  // written at once, or kept among a record's lines in `among` (those of
  // nothing but blanks and "|" dropped).
  auto nextRecordLine = [&](std::size_t from, std::vector<std::size_t>* among = nullptr) {
    for (std::size_t j = from; j < lines.size(); ++j) {
      if (!lines[j].isShort) {
        return j;
      }
      if (isBarsAndBlanks(lines[j].trimmed)) {
        continue;
      }
      if (among != nullptr) {
        among->push_back(j);
      } else {
        segment.known.push_back(lines[j].trimmed);
      }
    }
    return lines.size();
  };

  std::size_t current = nextRecordLine(0);
  while (current < lines.size()) {
    const SourceLine& line = lines[current];
    std::optional<picdims::PictureKind> kind;
    if (line.separatorColumn != 1) {
      const std::string ending = picdims::upperCaseAscii(line.extension);
      if (ending == "GIF" && options.doGif)
        kind = picdims::PictureKind::gif;
      if ((ending == "JPG" || ending == "JPEG" || ending == "JPE") && options.doJpg)
        kind = picdims::PictureKind::jpeg;
      if (ending == "BMP" && options.doBmp)
        kind = picdims::PictureKind::bmp;
      if (ending == "PNG" && options.doPng)
        kind = picdims::PictureKind::png;
      if (ending == "WEBP" && options.doWebp)
        kind = picdims::PictureKind::webp;
    }
    if (kind) {
      const std::string& dir = options.diskDirPath;
      const picdims::ProbeOutcome outcome =
          // A name with a folder part or a NUL byte is never looked up.
          line.fileName.find_first_of(std::string_view("/\0", 2)) != std::string::npos
              ? picdims::ProbeOutcome::notFound
              : picdims::probeImage(dir + (dir.back() == '/' ? "" : "/") + line.fileName, *kind,
                                    &names)
                    .outcome;
      if (outcome != picdims::ProbeOutcome::probed) {
        result.events.push_back(
            {true, reportName(line.fileName) + std::string(14, ' ') + skipText(outcome), 0});
      } else {
        // The record's lines, with the short lines among and after them.
        std::vector<std::size_t> recordLines = {current};
        std::size_t next = nextRecordLine(current + 1, &recordLines);
        while (next < lines.size() && lines[next].separatorColumn != 0) {
          recordLines.push_back(next);
          next = nextRecordLine(next + 1, &recordLines);
        }
        segment.hasRecord = true;
        segment.recordName = reportName(line.fileName);
        segment.tag = expectedTag(*kind, options);
        for (const std::size_t r : recordLines) {
          const std::string& text = lines[r].trimmed;
          if (!(text.size() < 34 && isBarsAndBlanks(text))) {
            segment.unchangedRecord.push_back(text);
          }
        }
        result.events.push_back({false, "", result.segments.size()});
        result.segments.push_back(std::move(segment));
        segment = Segment{};
        current = next;
        continue;
      }
    }
    segment.known.push_back(line.padded);
    current = nextRecordLine(current + 1);
  }
  result.segments.push_back(std::move(segment));
  return result;
}

// ---- checks --------------------------------------------------------------

// Splits output text into its lines; every line must end in CR LF, or in LF
// when `lf`, except a line that itself ends in a CR (a last line cut off
// after it), which ends in CR LF all the same.
std::vector<std::string> outputLines(const std::string& text, bool lf = false) {
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    require(end != std::string::npos);
    const bool afterCr = end > begin && text[end - 1] == '\r';
    const std::size_t lineEnd = afterCr ? end - 1 : end;
    require(lf ? !afterCr || (lineEnd > begin && text[lineEnd - 1] == '\r') : afterCr);
    lines.push_back(text.substr(begin, lineEnd - begin));
    begin = end + 1;
  }
  return lines;
}

// Whether the listing's lines are written in LF: its first line ends in a
// lone LF, and its text, trailing blanks aside, does not end in a CR.
bool firstLineEndsInLf(std::string_view listing) {
  listing = listing.substr(0, listing.find('\x1a'));
  const std::size_t lf = listing.find('\n');
  if (lf == std::string_view::npos || (lf > 0 && listing[lf - 1] == '\r')) {
    return false;
  }
  const std::size_t last = listing.substr(0, lf).find_last_not_of(' ');
  return last == std::string_view::npos || listing[last] != '\r';
}

// Whether the work's lines end in LF: the listing's do, and the first line
// written does not end in a CR, which makes its line end, and so every
// line's, a CR LF.
bool writtenInLf(std::string_view listing, std::string_view work) {
  const std::size_t lf = work.find('\n');
  return firstLineEndsInLf(listing) &&
         (lf == std::string_view::npos || lf == 0 || work[lf - 1] != '\r');
}

bool blockAt(const std::vector<std::string>& out, std::size_t at,
             const std::vector<std::string>& block) {
  return at + block.size() <= out.size() &&
         std::equal(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
}

// The known runs must stand in the output in order, the first at its start
// and the last at its end, with the picture records between them.
void checkListing(const std::vector<std::string>& out, const std::vector<Segment>& segments,
                  long long modificationCount) {
  if (modificationCount == 0) {
    std::vector<std::string> whole;
    for (const Segment& segment : segments) {
      whole.insert(whole.end(), segment.known.begin(), segment.known.end());
      whole.insert(whole.end(), segment.unchangedRecord.begin(), segment.unchangedRecord.end());
    }
    require(out == whole);
    return;
  }
  require(segments.size() > 1);
  require(blockAt(out, 0, segments.front().known));
  const std::vector<std::string>& last = segments.back().known;
  require(out.size() >= segments.front().known.size() + last.size());
  const std::size_t end = out.size() - last.size();
  require(blockAt(out, end, last));
  std::size_t at = segments.front().known.size();
  for (std::size_t s = 1; s + 1 < segments.size(); ++s) {
    const std::vector<std::string>& block = segments[s].known;
    while (at + block.size() <= end && !blockAt(out, at, block)) {
      ++at;
    }
    require(at + block.size() <= end);
    at += block.size();
  }
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// "<tag> Appended to Line # 2 " and the like: the number stands between blanks.
bool isPlacement(std::string_view message, const std::string& tag) {
  if (message == tag + " Right Justified") {
    return true;
  }
  for (const std::string_view middle : {" Appended to Line # ", " Added as Line # "}) {
    const std::string head = tag + std::string(middle);
    if (message.size() > head.size() + 1 && message.substr(0, head.size()) == head &&
        message.back() == ' ') {
      const std::string_view digits = message.substr(head.size(), message.size() - head.size() - 1);
      if (digits[0] != '0' &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
      }
    }
  }
  return false;
}

bool isRemoval(std::string_view message) {
  if (!endsWith(message, " Removed") || message.size() == 8) {
    return false;
  }
  const std::string_view found = message.substr(0, message.size() - 8);
  return std::all_of(found.begin(), found.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == 'x' || c == 'X' || c == ' ' || c == '[' || c == '(' ||
           c == ']' || c == ')';
  });
}

// Every screen line is an entry line: skip lines exactly where a picture
// could not be read, and removals and at most one placement per record.
// Returns whether any record was reported as changed.
bool checkScreen(const std::vector<std::string>& screen, const Expectation& expected) {
  std::size_t event = 0;
  bool placed = false;
  bool anyChange = false;
  for (const std::string& line : screen) {
    require(line.size() > 28 && line.substr(14, 14) == std::string(14, ' '));
    const std::string_view message = std::string_view(line).substr(28);
    for (;; ++event, placed = false) {
      require(event < expected.events.size());
      const ScreenEvent& next = expected.events[event];
      if (next.isSkip) {
        require(line == next.skipLine);
        ++event;
        break;
      }
      const Segment& record = expected.segments[next.segment];
      if (!placed && line.substr(0, 14) == record.recordName &&
          (isRemoval(message) || isPlacement(message, record.tag))) {
        placed = isPlacement(message, record.tag);
        anyChange = true;
        break;
      }
    }
  }
  for (; event < expected.events.size(); ++event) {
    require(!expected.events[event].isSkip);
  }
  return anyChange;
}

struct LoopRun {
  std::string work, screen;
  long long modificationCount = 0;
};

LoopRun runLoop(const std::string& listing, picdims::RunOptions options) {
  picdims::platform::MemorySource source(listing);
  picdims::platform::LineReader reader(source);
  picdims::platform::StringSink workSink;
  picdims::platform::StringSink screenSink;
  LoopRun run;
  {
    picdims::platform::LineWriter work(workSink);
    picdims::Reporter reporter(screenSink, options);
    run.modificationCount = picdims::runRecordLoop(reader, work, options, reporter, [] {});
    work.flush();
    reporter.flushScreen();
  }
  run.work = workSink.text();
  run.screen = screenSink.text();
  return run;
}

// The same bytes read as a FILES.BBS or a DESCRIPT.ION, which keep every
// byte as it was: a run that changes no entry gives the listing back byte for
// byte; the bytes from the first code 26 on end what it writes; a change is
// reported whenever one is counted; and a second run over what the first
// wrote changes nothing at all.
void checkFreeTextFormat(const std::string& listing, picdims::RunOptions options, char format) {
  options.listingFormat = format;
  const LoopRun run = runLoop(listing, options);
  if (run.modificationCount == 0) {
    require(run.work == listing);
  }
  if (const std::size_t mark = listing.find('\x1a'); mark != std::string::npos) {
    require(endsWith(run.work, std::string_view(listing).substr(mark)));
  }
  const bool reported = run.screen.find(" Appended to Line # ") != std::string::npos ||
                        run.screen.find(" Added as Line # ") != std::string::npos;
  require(run.modificationCount == 0 || reported);
  const LoopRun second = runLoop(run.work, options);
  require(second.modificationCount == 0);
  require(second.work == run.work);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  picdims::RunOptions options = optionsFrom(data[0]);
  const std::string listing =
      expandListing(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const LoopRun run = runLoop(listing, options);
  const long long modificationCount = run.modificationCount;

  std::vector<SourceLine> lines;
  for (const std::string& raw : splitListing(listing)) {
    lines.push_back(classify(raw));
  }
  const Expectation expected = expect(lines, options);
  // The bytes from the first code 26 on end the work file as they were.
  std::string_view work = run.work;
  if (const std::size_t mark = listing.find('\x1a'); mark != std::string::npos) {
    const std::string_view tail = std::string_view(listing).substr(mark);
    require(endsWith(work, tail));
    work.remove_suffix(tail.size());
  }
  const std::vector<std::string> out = outputLines(std::string(work), writtenInLf(listing, work));
  for (const std::string& line : out) {
    // Written lines are right-trimmed, or pass-through lines padded to 34.
    require(line.empty() || line.back() != ' ' || line.size() == 34);
  }
  checkListing(out, expected.segments, modificationCount);

  const bool anyChange = checkScreen(outputLines(run.screen), expected);
  require(anyChange == (modificationCount > 0));
  require(modificationCount <= static_cast<long long>(expected.segments.size()) - 1);

  // A second run that changes no entry leaves every line where the first run
  // put it: nothing moves from run to run.
  const LoopRun second = runLoop(run.work, options);
  require(second.modificationCount > 0 || second.work == run.work);

  checkFreeTextFormat(listing, options, 'B');
  checkFreeTextFormat(listing, options, 'D');
  return 0;
}
