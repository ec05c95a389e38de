/* Prints every argument it received, argv[0] first, one per line as "<length>:<bytes>", so
   that blanks, quotes, backslashes, line feeds and empty arguments can be told apart. The
   platform tests start it to see what a command line gave the program. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

/* Arguments are never expanded as file name patterns. */
int _dowildcard = 0;

int main(int argc, char** argv) {
  /* Bytes as they are: a text-mode stream would turn each LF into CR LF. */
  _setmode(_fileno(stdout), _O_BINARY);
  for (int i = 0; i < argc; ++i) {
    const size_t length = strlen(argv[i]);
    printf("%u:", (unsigned)length);
    fwrite(argv[i], 1, length, stdout);
    putchar('\n');
  }
  return argc;
}
