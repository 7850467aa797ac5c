/*
 * Checks how deriveListingNames builds the .BAK and .TMP names of a listing, once from its name
 * and once from its spelling.
 */
#include <gtest/gtest.h>

#include "run/run_options.h"

namespace picdims {
namespace {

TEST(ListingNames, CutTheLastPathComponentAtItsFirstDot) {
  struct Case {
    // The two are cut independently. The spelling keeps its own case but gets a lower-case ending,
    // so "DIR1.A" spelt in capitals gives "DIR1.bak".
    std::string fileList, spelling;
    ListingNames names;
  };
  // Dots in directories don't count: "/PCB.DAT/DIR1" keeps its path whole, while "DIR1.LST.OLD" is
  // cut back to "DIR1". A component that begins with a dot, or an empty name, leaves just the
  // ending.
  const Case cases[] = {
      {"DIR1", "dir1", {"DIR1.BAK", "dir1.bak", "DIR1.TMP", "dir1.tmp"}},
      {"DIR1.LST", "dir1.lst", {"DIR1.BAK", "dir1.bak", "DIR1.TMP", "dir1.tmp"}},
      {"/PCB/DIR1.LST",
       "/pcb/Dir1.lst",
       {"/PCB/DIR1.BAK", "/pcb/Dir1.bak", "/PCB/DIR1.TMP", "/pcb/Dir1.tmp"}},
      {"/PCB.DAT/DIR1",
       "/pcb.dat/dir1",
       {"/PCB.DAT/DIR1.BAK", "/pcb.dat/dir1.bak", "/PCB.DAT/DIR1.TMP", "/pcb.dat/dir1.tmp"}},
      {"./DIR1.LST", "./dir1.lst", {"./DIR1.BAK", "./dir1.bak", "./DIR1.TMP", "./dir1.tmp"}},
      {"../LISTS/DIR1.LST",
       "../lists/dir1.lst",
       {"../LISTS/DIR1.BAK", "../lists/dir1.bak", "../LISTS/DIR1.TMP", "../lists/dir1.tmp"}},
      {"SUB.D/DIR7",
       "sub.d/DIR7",
       {"SUB.D/DIR7.BAK", "sub.d/DIR7.bak", "SUB.D/DIR7.TMP", "sub.d/DIR7.tmp"}},
      {"/BBS/A.B/DIR1.LST.OLD",
       "/bbs/a.b/dir1.lst.old",
       {"/BBS/A.B/DIR1.BAK", "/bbs/a.b/dir1.bak", "/BBS/A.B/DIR1.TMP", "/bbs/a.b/dir1.tmp"}},
      {"LISTS/.HIDDEN", "lists/.hidden", {"LISTS/.BAK", "lists/.bak", "LISTS/.TMP", "lists/.tmp"}},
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
