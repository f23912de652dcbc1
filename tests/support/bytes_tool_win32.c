/* A stand-in for a diagnostic tool that writes exact bytes: the hexadecimal text of
 * VOPA_TOOL_BYTES, decoded, goes to standard output unchanged. A batch file's echo cannot stand in
 * here, because cmd.exe passes what it prints through a code page. */
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>

static int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

int main(void) {
  const char* hex = getenv("VOPA_TOOL_BYTES");
  if (!hex) return 2;
  _setmode(_fileno(stdout), _O_BINARY);
  for (; hex[0] && hex[1]; hex += 2) {
    int high = nibble(hex[0]), low = nibble(hex[1]);
    if (high < 0 || low < 0) return 2;
    putchar(high * 16 + low);
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
