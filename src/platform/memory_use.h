// How the program's memory goes back to the system.
#pragma once

namespace picdims::platform {

// Makes every block of more than `size` bytes that the program asks for a
// mapping of its own, given back to the system as soon as it is freed. The
// C library would otherwise raise that bound after each large block freed,
// and the blocks of a list that grows a step at a time, such as the changes
// of a line with very many old tags, would stay resident once left behind.
void giveBackLargeBlocksOver(unsigned long size);

}  // namespace picdims::platform
