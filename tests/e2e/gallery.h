// The gallery listing shared by the end-to-end tests.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "support/listing_lines.h"
#include "support/pictures.h"
#include "support/temp_dir.h"

namespace picdims::testing {

// The board a gallery keeps: banner, include line, headings with blank lines
// between them, a framed heading, an early "|", an empty continuation line
// and the closing end-of-text byte; its pictures in files/. Its lines end in
// `lineEnd`.
inline void makeGallery(const std::filesystem::path& area, const std::string& name,
                        const std::string& lineEnd = "\r\n") {
  std::filesystem::create_directories(area / "files");
  // Each pair is a fixture and the name it is stored under. The stored names are in lower case
  // while the listing has them in upper case, so a lookup has to ignore case. EARTH.GIF is left
  // out on purpose: its entry stands for a picture that is not on the disk.
  const std::pair<const char*, const char*> pictures[] = {
      {"gif_256.gif", "alps.gif"},  {"jpeg_baseline.jpg", "dunes.jpg"},
      {"gif_16.gif", "fjord.gif"},  {"bmp_8.bmp", "portrait.bmp"},
      {"gif_2.gif", "shuttle.gif"}, {"jpeg_progressive.jpg", "nebula.jpg"},
  };
  for (const auto& [fixture, picture] : pictures) {
    // Pictures already in files/ stay as they are, so a second listing with another name can be
    // made in the same area.
    copyPicture(fixture, area / "files" / picture, std::filesystem::copy_options::skip_existing);
  }
  writeFile(area / name, joined({"=====[  The Gallery - Conference 3  ]=====",
                                 "",
                                 "%C:\\PCB\\DIR\\NOTICE",
                                 "",
                                 "Landscapes",
                                 "----------",
                                 entryLine("ALPS.GIF", "Sunrise over the Alps"),
                                 continuationLine("scanned from a print (640x480)"),
                                 entryLine("DUNES.JPG", "Sand dunes at noon [1024X768]"),
                                 entryLine("FJORD.GIF", "Norwegian fjord"),
                                 continuationLine("More in FJ.ZIP"),
                                 "",
                                 "|  PEOPLE AND FACES  |",
                                 entryLine("PORTRAIT.BMP", "Old family portrait"),
                                 "          | see PORTRAIT.TXT",
                                 entryLine("PORTRAIT.TXT", "Notes"),
                                 "",
                                 "Space",
                                 "-----",
                                 entryLine("SHUTTLE.GIF", "Shuttle launch [37x21x2]"),
                                 entryLine("NEBULA.JPG", "Orion nebula"),
                                 continuationLine("200mm lens"),
                                 std::string(31, ' ') + "| ",
                                 entryLine("EARTH.GIF", "not on the disk"),
                                 "",
                                 "-- 9 files --"},
                                lineEnd) +
                             "\x1a");
}

}  // namespace picdims::testing
