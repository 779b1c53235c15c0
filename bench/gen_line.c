// Writes one line of the given size without a line feed to standard output,
// fast enough that the reader, not the writer, sets the pace: a fixed block
// written again and again.
//
//   gen_line bytes ascii|utf8
//
// ascii repeats 'a'; utf8 repeats a mix of one- to four-byte characters and
// rounds the size down to whole characters. bytes may end in K, M or G.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { blockSize = 64 * 1024 };

int main(int argc, char** argv) {
  if (argc != 3) {
    fputs("usage: gen_line bytes ascii|utf8\n", stderr);
    return 2;
  }
  char* unit;
  unsigned long long total = strtoull(argv[1], &unit, 10);
  if (*unit == 'K') total <<= 10;
  if (*unit == 'M') total <<= 20;
  if (*unit == 'G') total <<= 30;

  // "aé€😀" and a few more ASCII letters: 1 + 2 + 3 + 4 + 6 = 16 bytes.
  static const char mixed[] =
      "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"
      "bcdefg";
  const size_t pattern = strcmp(argv[2], "utf8") == 0 ? sizeof mixed - 1 : 1;
  if (pattern == 1 && strcmp(argv[2], "ascii") != 0) {
    fputs("gen_line: the kind is ascii or utf8\n", stderr);
    return 2;
  }
  static char block[blockSize];
  for (size_t i = 0; i < blockSize; i += pattern) memcpy(block + i, pattern == 1 ? "a" : mixed, pattern);
  total -= total % pattern;

  while (total > 0) {
    const size_t want = total < blockSize ? (size_t)total : blockSize;
    // A short write is followed by the rest of the block, so the pattern
    // stays whole.
    size_t done = 0;
    while (done < want) {
      const ssize_t n = write(STDOUT_FILENO, block + done, want - done);
      if (n == -1) {
        if (errno == EINTR) continue;
        perror("gen_line: write");
        return 1;
      }
      done += (size_t)n;
    }
    total -= want;
  }
  return 0;
}
