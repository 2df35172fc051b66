/* The physical limit of an up-to-date loader run, as one small static
 * program: one loopback round trip with the server (a block header it must
 * answer), one stat per installed file, and the log written once (temporary
 * file, fsync, rename). The whole-run benchmark compares the loader with it.
 *
 * usage: limite_fisico PORT LISTFILE LOGFILE
 *   LISTFILE: the installed files, one path a line.
 * Without arguments it is the static "hello world" of the start-up benchmark. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

static int round_trip(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, (struct sockaddr*)&a, sizeof a) != 0) {
    close(s);
    return -1;
  }
  /* A header with a bad signature: the server answers it and closes. */
  static const unsigned char header[12] = {'X', 'X', 'X', 'X', 4, 0, 0, 0, 0, 0, 0, 0};
  char reply[4096];
  int ok = write(s, header, sizeof header) == (ssize_t)sizeof header;
  /* Its answer, or its reset: either way the round trip is made. */
  if (ok && read(s, reply, sizeof reply) < 0) ok = 1;
  close(s);
  return ok ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    puts("hello");
    return 0;
  }
  if (round_trip(atoi(argv[1])) != 0) return 2;
  FILE* list = fopen(argv[2], "r");
  if (!list) return 3;
  char path[4096];
  char line[256];
  size_t log = 0;
  static char text[1 << 16];
  struct stat st;
  while (fgets(path, sizeof path, list)) {
    path[strcspn(path, "\n")] = 0;
    int r = stat(path, &st);
    /* About what the loader logs for a file. */
    int k = snprintf(line, sizeof line, "%s %lld %d\r\n", path, (long long)st.st_size, r);
    if (k > 0 && log + (size_t)k < sizeof text) {
      memcpy(text + log, line, (size_t)k);
      log += (size_t)k;
    }
  }
  fclose(list);
  char tmp[4200];
  snprintf(tmp, sizeof tmp, "%s.tmp", argv[3]);
  int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return 4;
  if (write(fd, text, log) != (ssize_t)log || fsync(fd) != 0) return 5;
  close(fd);
  return rename(tmp, argv[3]) == 0 ? 0 : 6;
}
