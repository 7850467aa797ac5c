/* The benchmark's helper: generates the listings and picture areas, measures a
 * command's wall time and peak memory, and gives the floors (the bare file I/O
 * that any program doing the same job would need).
 *
 *   bench_helper measure [-C dir] [-o out] -- program args...
 *       runs the program with standard input from /dev/null and its output to
 *       `out` (default /dev/null); prints "seconds peak_kib exit_status".
 *   bench_helper textlisting FILE MEGABYTES
 *       a listing of .ZIP/.TXT/.EXE entries with continuation lines, headings
 *       and blank lines, of about MEGABYTES; prints the number of entries.
 *   bench_helper pictures DIR COUNT GIF BMP JPG NAMES
 *       COUNT copies of the three pictures in DIR, named P0000001.GIF and so
 *       on in turn; writes their names, one a line, to NAMES.
 *   bench_helper camerapictures DIR COUNT JPG PNG NAMES
 *       the same with two pictures, a camera JPEG and a PNG, named .JPG and .PNG.
 *   bench_helper linklower SRCDIR DSTDIR NAMES
 *       hard links of the NAMES in DSTDIR, with lower-case names.
 *   bench_helper piclisting FILE NAMES FIRST COUNT TAGS
 *       a listing of COUNT picture entries (from line FIRST of NAMES), each
 *       with a continuation line; TAGS is "none", "old" (every line carries old
 *       tags) or "defused" (the same bytes with every tag shape broken).
 *   bench_helper operatorlisting FILE MEGABYTES NAMES COUNT
 *       a listing in the shape operators keep: a banner and an include line,
 *       sections under headings of 31 to 33 characters (padded to 34 when
 *       read) and blank separators, framed headings and stray short "|" lines
 *       (dropped when read), empty continuation lines, closing code 26. With
 *       NAMES "-", text entries up to about MEGABYTES; otherwise the first
 *       COUNT pictures of NAMES, named in capitals.
 *   bench_helper manylistings DIR NAMES LISTINGS ENTRIES PICTURES
 *       LISTINGS listings of ENTRIES entries each in DIR, PICTURES of them
 *       picture entries (names taken in turn from NAMES), and the input list
 *       DIR/inputs.lst naming them with the disk directory "pics".
 *   bench_helper copy SOURCE TARGET
 *       copies a file through a 64 KiB buffer with read(2) and write(2), the
 *       least a program that reads a listing and writes a new one must do.
 *   bench_helper readheaders DIR NAMES [LIMIT]
 *       the probe floor: open, read the bytes a probe reads (GIF 11, BMP 29,
 *       PNG 26, JPG 1024, and 1024 more past a first segment that ends beyond
 *       those, as a camera's Exif block does), close, for each name.
 *   bench_helper checkedheaders DIR NAMES
 *       the same with the check every probe makes that the file is a regular
 *       one: open, fstat, read, close.
 *   bench_helper copyeach DIR INPUTLIST NAMES
 *       the floor of the many-listings case: each listing of the input list
 *       copied to a work file beside it through a 64 KiB buffer, the work file
 *       removed again, and the headers of the NAMES pictures read.
 */
#define _GNU_SOURCE
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static void fail(const char* what) {
  perror(what);
  exit(2);
}

/* A small deterministic generator, so that every run builds the same areas. */
static unsigned long long seed = 88172645463325252ULL;
static unsigned next(unsigned bound) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return (unsigned)(seed % bound);
}

static FILE* createText(const char* path) {
  FILE* f = fopen(path, "wb");
  if (!f)
    fail(path);
  setvbuf(f, NULL, _IOFBF, 1 << 16);
  return f;
}

static void closeText(FILE* f, const char* path) {
  if (fclose(f) != 0)
    fail(path);
}

/* ---- measure ---------------------------------------------------------- */

static int measure(int argc, char** argv) {
  const char* dir = NULL;
  const char* out = "/dev/null";
  int i = 0;
  for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "-C") == 0 && i + 1 < argc)
      dir = argv[++i];
    else if (strcmp(argv[i], "-o") == 0 && i + 1 < argc)
      out = argv[++i];
  }
  if (i + 1 >= argc) {
    fprintf(stderr, "measure: no program\n");
    return 2;
  }
  char** program = argv + i + 1;
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = fork();
  if (pid < 0)
    fail("fork");
  if (pid == 0) {
    if (dir && chdir(dir) != 0)
      _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int sink = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open("/dev/null", O_WRONLY);
    if (in < 0 || sink < 0 || err < 0)
      _exit(126);
    dup2(in, 0);
    dup2(sink, 1);
    dup2(err, 2);
    execvp(program[0], program);
    _exit(127);
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) < 0)
    fail("wait4");
  clock_gettime(CLOCK_MONOTONIC, &end);
  double seconds = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  printf("%.4f %ld %d\n", seconds, usage.ru_maxrss, code);
  return 0;
}

/* ---- listing lines ---------------------------------------------------- */

static const char* const words[] = {
    "archive", "utility",   "for",    "the",    "board",   "with",    "source", "and",
    "manual",  "shareware", "update", "patch",  "release", "version", "menu",   "door",
    "game",    "adventure", "text",   "editor", "fast",    "small",   "new",    "files",
    "install", "disk",      "copy",   "tool",   "list",    "of",      "many",   "options"};

/* Appends random words to `text` until it is about `length` characters long. */
static void description(char* text, size_t length) {
  size_t used = 0;
  text[0] = '\0';
  while (used < length) {
    const char* word = words[next(sizeof words / sizeof words[0])];
    size_t n = strlen(word);
    if (used + n + (used ? 1 : 0) > length)
      break;
    if (used)
      text[used++] = ' ';
    memcpy(text + used, word, n);
    used += n;
    text[used] = '\0';
  }
}

/* Name, size, date and description in their columns (1-12, 14-21, 24-31, 34-). */
static void entryLine(FILE* f, const char* name, const char* text) {
  fprintf(f, "%-12s %8u  %02u-%02u-%02u  %s\r\n", name, 1000 + next(900000), 1 + next(12),
          1 + next(28), 90 + next(10), text);
}

static void continuationLine(FILE* f, const char* text) { fprintf(f, "%31s| %s\r\n", "", text); }

static int textListing(const char* path, double megabytes) {
  static const char* const extensions[] = {"ZIP", "TXT", "EXE"};
  FILE* f = createText(path);
  const long long target = (long long)(megabytes * 1000 * 1000);
  long long entries = 0;
  char name[32], text[64];
  while (ftell(f) < target) {
    if (entries % 500 == 0) {
      fprintf(f, "\r\n     Files of area %lld\r\n", entries / 500 + 1);
      fprintf(f, "%.78s\r\n",
              "--------------------------------------------------------------------------------");
    }
    snprintf(name, sizeof name, "F%07lld.%s", entries % 10000000, extensions[next(3)]);
    description(text, 20 + next(26));
    entryLine(f, name, text);
    const unsigned continuations = next(6) == 0 ? 2 : next(4) == 0 ? 1 : 0;
    for (unsigned c = 0; c < continuations; ++c) {
      description(text, 20 + next(26));
      continuationLine(f, text);
    }
    ++entries;
  }
  closeText(f, path);
  printf("%lld\n", entries);
  return 0;
}

static const char* const sectionTitles[] = {
    "Archivers, packers and utilities", /* 32 */
    "Games and adventures of the week",  /* 32 */
    "Text editors and word processors", /* 32 */
    "Landscapes and the sea, volume 2",  /* 32 */
    "Portraits and faces, all scanned",  /* 32 */
    "Space, planets and the deep sky",   /* 31 */
    "Door programs for the whole board", /* 33 */
    "Fonts, clip art and small icons",   /* 31 */
};

static char** readNames(const char* path, long* count);

static int operatorListing(const char* path, double megabytes, const char* namesPath,
                           long count) {
  static const char* const extensions[] = {"ZIP", "TXT", "EXE"};
  const int pictures = strcmp(namesPath, "-") != 0;
  long total = 0;
  char** names = pictures ? readNames(namesPath, &total) : NULL;
  if (pictures && count > total) {
    fprintf(stderr, "operatorlisting: not enough pictures\n");
    return 2;
  }
  FILE* f = createText(path);
  fprintf(f, "=====[  The Graphics Gallery - Conference 3  ]"
             "================================\r\n\r\n");
  fprintf(f, "%%C:\\PCB\\DIR\\NOTICE\r\n\r\n");
  fprintf(f, "All files here were checked by the sysop.  Ask before you post more.\r\n");
  const long long target = (long long)(megabytes * 1000 * 1000);
  char name[32], text[64];
  long entries = 0;
  for (;;) {
    if (pictures ? entries >= count : ftell(f) >= target)
      break;
    if (entries % 40 == 0) {
      const char* title = sectionTitles[next(sizeof sectionTitles / sizeof sectionTitles[0])];
      fprintf(f, "\r\n%s\r\n", title);
      if (next(4) == 0)
        fprintf(f, "|  %.16s  |\r\n", title);
    }
    if (pictures) {
      snprintf(name, sizeof name, "%s", names[entries]);
      for (char* c = name; *c; ++c) *c = (char)toupper((unsigned char)*c);
    } else {
      snprintf(name, sizeof name, "F%07ld.%s", entries % 10000000, extensions[next(3)]);
    }
    description(text, 20 + next(pictures ? 11 : 26));
    entryLine(f, name, text);
    const unsigned continuations = next(6) == 0 ? 2 : next(4) == 0 ? 1 : 0;
    for (unsigned c = 0; c < continuations; ++c) {
      description(text, 20 + next(26));
      continuationLine(f, text);
    }
    if (next(50) == 0)
      fprintf(f, "%31s| \r\n", "");
    if (next(25) == 0)
      fprintf(f, "  |\r\n");
    ++entries;
  }
  fprintf(f, "\r\n-- %ld files --\r\n\x1a", entries);
  closeText(f, path);
  printf("%ld\n", entries);
  return 0;
}

/* ---- pictures ----------------------------------------------------------- */

static char* readWhole(const char* path, size_t* size) {
  FILE* f = fopen(path, "rb");
  if (!f)
    fail(path);
  fseek(f, 0, SEEK_END);
  long length = ftell(f);
  fseek(f, 0, SEEK_SET);
  char* data = malloc((size_t)length + 1);
  if (!data || fread(data, 1, (size_t)length, f) != (size_t)length)
    fail(path);
  fclose(f);
  *size = (size_t)length;
  return data;
}

static void writeWhole(const char* path, const char* data, size_t size) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || write(fd, data, size) != (ssize_t)size || close(fd) != 0)
    fail(path);
}

static int pictures(const char* dir, long count, char** sources, int kinds,
                    const char* const* extensions, const char* namesPath) {
  char* data[3];
  size_t sizes[3];
  for (int k = 0; k < kinds; ++k) data[k] = readWhole(sources[k], &sizes[k]);
  FILE* names = createText(namesPath);
  char path[4096], name[32];
  for (long i = 1; i <= count; ++i) {
    int k = (int)(i % kinds);
    snprintf(name, sizeof name, "P%07ld.%s", i, extensions[k]);
    snprintf(path, sizeof path, "%s/%s", dir, name);
    writeWhole(path, data[k], sizes[k]);
    fprintf(names, "%s\n", name);
  }
  closeText(names, namesPath);
  return 0;
}

/* Reads the picture names, one a line. */
static char** readNames(const char* path, long* count) {
  size_t size;
  char* text = readWhole(path, &size);
  text[size] = '\0';
  long capacity = 1024, n = 0;
  char** names = malloc(sizeof *names * (size_t)capacity);
  for (char* line = strtok(text, "\n"); line; line = strtok(NULL, "\n")) {
    if (n == capacity)
      names = realloc(names, sizeof *names * (size_t)(capacity *= 2));
    names[n++] = line;
  }
  *count = n;
  return names;
}

static int linkLower(const char* source, const char* target, const char* namesPath) {
  long count;
  char** names = readNames(namesPath, &count);
  char from[4096], to[4096], lower[64];
  for (long i = 0; i < count; ++i) {
    size_t n = strlen(names[i]);
    for (size_t c = 0; c <= n && c < sizeof lower; ++c) lower[c] = (char)tolower(names[i][c]);
    snprintf(from, sizeof from, "%s/%s", source, names[i]);
    snprintf(to, sizeof to, "%s/%s", target, lower);
    if (link(from, to) != 0)
      fail(to);
  }
  return 0;
}

/* Breaks every tag shape of `text` by turning its x's into "-"; same length. */
static void defuse(char* text) {
  for (char* c = text; *c; ++c) {
    if (*c == 'x' || *c == 'X')
      *c = '-';
  }
}

/* Old tags of every shape, none of them the size of the benchmark's pictures,
 * each standing free (a bare one opens or ends its description). */
static const char* const oldEntryTexts[] = {
    "Sunset [320x200x16] over the bay (640X480)",
    "Castle at night [800x600x256] 1024x768",
    "Logo (640x480x16] and [34 x 56] scan",
};
static const char* const oldContinuationTexts[] = {
    "1280x1024 scan from (320X200X256)",
    "[1x2] small [3x4] and big 640x480x256",
    "800 x 600 GIF [1024x768x16] version",
};

static int picListing(const char* path, const char* namesPath, long first, long count,
                      const char* tags) {
  long total;
  char** names = readNames(namesPath, &total);
  if (first < 1 || first - 1 + count > total) {
    fprintf(stderr, "piclisting: not enough pictures\n");
    return 2;
  }
  FILE* f = createText(path);
  char text[64];
  for (long i = 0; i < count; ++i) {
    const char* name = names[first - 1 + i];
    if (strcmp(tags, "none") == 0) {
      description(text, 20 + next(11));
      entryLine(f, name, text);
      description(text, 20 + next(20));
      continuationLine(f, text);
    } else {
      snprintf(text, sizeof text, "%s", oldEntryTexts[i % 3]);
      if (strcmp(tags, "defused") == 0)
        defuse(text);
      entryLine(f, name, text);
      snprintf(text, sizeof text, "%s", oldContinuationTexts[i % 3]);
      if (strcmp(tags, "defused") == 0)
        defuse(text);
      continuationLine(f, text);
    }
  }
  closeText(f, path);
  return 0;
}

static int manyListings(const char* dir, const char* namesPath, long listings, long entries,
                        long picturesPer) {
  static const char* const extensions[] = {"ZIP", "TXT", "EXE"};
  long total;
  char** names = readNames(namesPath, &total);
  if (listings * picturesPer > total) {
    fprintf(stderr, "manylistings: not enough pictures\n");
    return 2;
  }
  char path[4096], name[32], text[64];
  snprintf(path, sizeof path, "%s/inputs.lst", dir);
  FILE* inputs = createText(path);
  fprintf(inputs, "; every listing of the board, with its disk directory\r\n");
  long picture = 0;
  for (long l = 1; l <= listings; ++l) {
    snprintf(path, sizeof path, "%s/dir%04ld.lst", dir, l);
    fprintf(inputs, "dir%04ld.lst pics\r\n", l);
    FILE* f = createText(path);
    fprintf(f, "\r\n     Files of area %ld\r\n\r\n", l);
    for (long e = 0; e < entries; ++e) {
      const int isPicture =
          e % (entries / picturesPer) == 0 && e / (entries / picturesPer) < picturesPer;
      if (isPicture) {
        snprintf(name, sizeof name, "%s", names[picture++]);
      } else {
        snprintf(name, sizeof name, "F%03ld%04ld.%s", l % 1000, e, extensions[next(3)]);
      }
      description(text, 20 + next(isPicture ? 11 : 26));
      entryLine(f, name, text);
      if (isPicture || next(3) == 0) {
        description(text, 20 + next(26));
        continuationLine(f, text);
      }
    }
    snprintf(path, sizeof path, "%s/dir%04ld.lst", dir, l);
    closeText(f, path);
  }
  snprintf(path, sizeof path, "%s/inputs.lst", dir);
  closeText(inputs, path);
  printf("%ld\n", picture);
  return 0;
}

/* ---- floors ------------------------------------------------------------- */

static size_t headerBytes(const char* name) {
  size_t n = strlen(name);
  const char* extension = n >= 3 ? name + n - 3 : name;
  if (strcasecmp(extension, "GIF") == 0)
    return 11;
  if (strcasecmp(extension, "BMP") == 0)
    return 29;
  if (strcasecmp(extension, "PNG") == 0)
    return 26;
  return 1024;
}

/* Where a JPEG's probe reads next: past a first segment that ends beyond the
   first block (a camera's Exif block), or nowhere (0). */
static off_t nextJpegRead(const unsigned char* block, ssize_t size) {
  if (size < 6 || block[0] != 0xFF || block[1] != 0xD8 || block[2] != 0xFF)
    return 0;
  off_t next = 4 + (off_t)(block[4] << 8 | block[5]);
  return next > size ? next : 0;
}

static void readHeaderOf(const char* dir, const char* name, int checked) {
  char path[4096];
  unsigned char buffer[1024];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_RDONLY);
  if (fd < 0)
    fail(path);
  struct stat status;
  if (checked && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)))
    fail(path);
  ssize_t got = read(fd, buffer, headerBytes(name));
  if (got < 0)
    fail(path);
  off_t next = headerBytes(name) == 1024 ? nextJpegRead(buffer, got) : 0;
  if (next > 0 && pread(fd, buffer, sizeof buffer, next) < 0)
    fail(path);
  close(fd);
}

static int readHeaders(const char* dir, const char* namesPath, long limit, int checked) {
  long count;
  char** names = readNames(namesPath, &count);
  if (limit > 0 && limit < count)
    count = limit;
  for (long i = 0; i < count; ++i) readHeaderOf(dir, names[i], checked);
  return 0;
}

static void copyThrough(const char* source, const char* target) {
  static char buffer[1 << 16];
  int in = open(source, O_RDONLY);
  int out = open(target, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0)
    fail(source);
  if (out < 0)
    fail(target);
  ssize_t n;
  while ((n = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, (size_t)n) != n)
      fail(target);
  }
  if (n < 0)
    fail(source);
  close(in);
  if (close(out) != 0)
    fail(target);
}

static int copyEach(const char* dir, const char* inputList, const char* namesPath) {
  size_t size;
  char* text = readWhole(inputList, &size);
  text[size] = '\0';
  char from[4096], to[4096];
  for (char* line = strtok(text, "\r\n"); line; line = strtok(NULL, "\r\n")) {
    if (line[0] == ';')
      continue;
    char* blank = strchr(line, ' ');
    if (blank)
      *blank = '\0';
    snprintf(from, sizeof from, "%s/%s", dir, line);
    snprintf(to, sizeof to, "%s/%.*s.tmp", dir, (int)strcspn(line, "."), line);
    copyThrough(from, to);
    if (unlink(to) != 0)
      fail(to);
  }
  char pictures[4096];
  snprintf(pictures, sizeof pictures, "%s/pics", dir);
  return readHeaders(pictures, namesPath, 0, 0);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr,
            "usage: bench_helper measure|textlisting|operatorlisting|pictures|linklower|piclisting|"
            "manylistings|readheaders|checkedheaders|copyeach ...\n");
    return 2;
  }
  const char* command = argv[1];
  if (strcmp(command, "measure") == 0)
    return measure(argc - 2, argv + 2);
  if (strcmp(command, "textlisting") == 0 && argc == 4)
    return textListing(argv[2], atof(argv[3]));
  if (strcmp(command, "pictures") == 0 && argc == 8) {
    static const char* const extensions[] = {"GIF", "BMP", "JPG"};
    return pictures(argv[2], atol(argv[3]), argv + 4, 3, extensions, argv[7]);
  }
  if (strcmp(command, "camerapictures") == 0 && argc == 7) {
    static const char* const extensions[] = {"JPG", "PNG"};
    return pictures(argv[2], atol(argv[3]), argv + 4, 2, extensions, argv[6]);
  }
  if (strcmp(command, "linklower") == 0 && argc == 5)
    return linkLower(argv[2], argv[3], argv[4]);
  if (strcmp(command, "piclisting") == 0 && argc == 7)
    return picListing(argv[2], argv[3], atol(argv[4]), atol(argv[5]), argv[6]);
  if (strcmp(command, "operatorlisting") == 0 && argc == 6)
    return operatorListing(argv[2], atof(argv[3]), argv[4], atol(argv[5]));
  if (strcmp(command, "manylistings") == 0 && argc == 7)
    return manyListings(argv[2], argv[3], atol(argv[4]), atol(argv[5]), atol(argv[6]));
  if (strcmp(command, "readheaders") == 0 && (argc == 4 || argc == 5))
    return readHeaders(argv[2], argv[3], argc == 5 ? atol(argv[4]) : 0, 0);
  if (strcmp(command, "checkedheaders") == 0 && argc == 4)
    return readHeaders(argv[2], argv[3], 0, 1);
  if (strcmp(command, "copy") == 0 && argc == 4) {
    copyThrough(argv[2], argv[3]);
    return 0;
  }
  if (strcmp(command, "copyeach") == 0 && argc == 5)
    return copyEach(argv[2], argv[3], argv[4]);
  fprintf(stderr, "bench_helper: bad command or arguments: %s\n", command);
  return 2;
}
