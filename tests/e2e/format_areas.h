// File areas kept in the FILES.BBS and DESCRIPT.ION formats, for the
// end-to-end tests: the listing as the operator keeps it and as a run leaves
// it, with the pictures in files/.
#pragma once

#include <filesystem>
#include <string>

#include "support/pictures.h"
#include "support/temp_dir.h"

namespace picdims::testing {

// The pictures both areas name, stored in lower case.
inline void copyAreaPictures(const std::filesystem::path& area) {
  namespace fs = std::filesystem;
  fs::create_directories(area / "files");
  const std::pair<const char*, const char*> pictures[] = {
      {"gif_256.gif", "alps.gif"},     {"jpeg_baseline.jpg", "dunes.jpg"},
      {"gif_16.gif", "fjord.gif"},     {"bmp_8.bmp", "portrait.bmp"},
      {"gif_2.gif", "shuttle.gif"},    {"jpeg_baseline.jpg", "beach day.jpg"},
  };
  for (const auto& [fixture, picture] : pictures) {
    copyPicture(fixture, area / "files" / picture, fs::copy_options::skip_existing);
  }
}

// A FILES.BBS area: headings, comments, "%" and "~" lines, sizes, dates,
// download counters and flags, continuation lines marked and indented (with
// tabs), CR LF and LF lines, and bytes after a code 26.
inline const std::string kFilesBbs =
    "- Landscapes ------------------------------------------------------------\r\n"
    " Pictures scanned by the sysop; ask before reposting.\r\n"
    ". comment lines start with a period (640x480)\r\n"
    "ALPS.GIF      61440  05-02-94  Sunrise over the Alps (640x480)\r\n"
    "DUNES.JPG     [00] Sand dunes at noon, seen from the top of the highest ridge\r\n"
    "+of the south desert in June\r\n"
    "fjord.gif\t[12]\tNorwegian fjord 320x200\n"
    "\t\tmore in FJORD.ZIP\n"
    "PORTRAIT.BMP  <3> /b Old family portrait with a long description that fills\r\n"
    "                               | the line, and its names are kept in PORTRAIT.TXT too\r\n"
    "PORTRAIT.TXT  Notes on 640x480\r\n"
    "\r\n"
    "%/srv/bbs/notices/space.txt\r\n"
    "~\r\n"
    " Space\r\n"
    "SHUTTLE.GIF   Shuttle launch [37x21x2]\r\n"
    "EARTH.GIF     Not on the disk (1x1)\r\n"
    "\x1a"
    "ALPS.GIF kept after the end (1x1)\r\n";

inline const std::string kFilesBbsTagged =
    "- Landscapes ------------------------------------------------------------\r\n"
    " Pictures scanned by the sysop; ask before reposting.\r\n"
    ". comment lines start with a period (640x480)\r\n"
    "ALPS.GIF      61440  05-02-94  Sunrise over the Alps [27x20x256]\r\n"
    "DUNES.JPG     [00] Sand dunes at noon, seen from the top of the highest ridge\r\n"
    "+of the south desert in June [52x36]\r\n"
    "fjord.gif\t[12]\tNorwegian fjord [45x23x16]\n"
    "\t\tmore in FJORD.ZIP\n"
    "PORTRAIT.BMP  <3> /b Old family portrait with a long description that fills\r\n"
    "                               | the line, and its names are kept in PORTRAIT.TXT too\r\n"
    "                               | [39x25x256]\r\n"
    "PORTRAIT.TXT  Notes on 640x480\r\n"
    "\r\n"
    "%/srv/bbs/notices/space.txt\r\n"
    "~\r\n"
    " Space\r\n"
    "SHUTTLE.GIF   Shuttle launch [37x21x2]\r\n"
    "EARTH.GIF     Not on the disk (1x1)\r\n"
    "\x1a"
    "ALPS.GIF kept after the end (1x1)\r\n";

// A DESCRIPT.ION beside its pictures: a quoted name, another program's data
// after code 04, a name alone on an LF line.
inline const std::string kDescriptIon =
    "\"beach day.jpg\" Beach at noon\r\n"
    "alps.gif Sunrise (640x480) over the Alps\r\n"
    "portrait.bmp Old portrait  \x04\xc2\x10" "data\r\n"
    "notes.txt Notes on 640x480\r\n"
    "fjord.gif\n";

inline const std::string kDescriptIonTagged =
    "\"beach day.jpg\" Beach at noon [52x36]\r\n"
    "alps.gif Sunrise over the Alps [27x20x256]\r\n"
    "portrait.bmp Old portrait [39x25x256]\x04\xc2\x10" "data\r\n"
    "notes.txt Notes on 640x480\r\n"
    "fjord.gif [45x23x16]\n";

}  // namespace picdims::testing
