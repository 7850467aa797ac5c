#include <gtest/gtest.h>

#include "run/run_options.h"

namespace picdims {
namespace {

TEST(ListingNames, CutTheListingNameAtItsFirstDot) {
  struct Case {
    std::string fileList, spelling;
    ListingNames names;
  };
  const Case cases[] = {
      {"DIR1", "dir1", {"DIR1.BAK", "dir1.bak", "DIR1.TMP", "dir1.tmp"}},
      {"DIR1.LST", "dir1.lst", {"DIR1.BAK", "dir1.bak", "DIR1.TMP", "dir1.tmp"}},
      {"/PCB/DIR1.LST",
       "/pcb/Dir1.lst",
       {"/PCB/DIR1.BAK", "/pcb/Dir1.bak", "/PCB/DIR1.TMP", "/pcb/Dir1.tmp"}},
      {"/PCB.DAT/DIR1", "/pcb.dat/dir1", {"/PCB.BAK", "/pcb.bak", "/PCB.TMP", "/pcb.tmp"}},
      {"DIR1.A", "DIR1.A", {"DIR1.BAK", "DIR1.bak", "DIR1.TMP", "DIR1.tmp"}},
      {"", "", {".BAK", ".bak", ".TMP", ".tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileList);
    EXPECT_EQ(deriveListingNames(c.fileList, c.spelling), c.names);
  }
}

}  // namespace
}  // namespace picdims
