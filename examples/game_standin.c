/* Stands in for a game program that a core launcher starts: prints its arguments, one a
 * line, and ends with the status given as its first argument (0 without one). */
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <stdlib.h>

int main(int argc, char** argv) {
  int i;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY); /* lines end in "\n" alone, as on Linux */
#endif
  printf("game started\n");
  for (i = 1; i < argc; ++i) printf("arg=%s\n", argv[i]);
  fflush(stdout);
  return argc > 1 ? atoi(argv[1]) : 0;
}
