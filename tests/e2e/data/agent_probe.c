/* Asks the ssh agent at $SSH_AUTH_SOCK for its identities and prints how
 * many it holds and their comments: a build step's proof that the agent was
 * forwarded, in an image that has no ssh client. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int readAll(int fd, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, buf + got, n - got);
    if (r <= 0) return -1;
    got += (size_t)r;
  }
  return 0;
}

static uint32_t be32(const unsigned char* p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

int main(void) {
  const char* path = getenv("SSH_AUTH_SOCK");
  if (!path) {
    puts("no SSH_AUTH_SOCK");
    return 2;
  }
  struct sockaddr_un addr = {0};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
    perror("connect");
    return 3;
  }
  unsigned char req[5] = {0, 0, 0, 1, 11}; /* SSH2_AGENTC_REQUEST_IDENTITIES */
  if (write(fd, req, 5) != 5) return 4;
  unsigned char head[4];
  if (readAll(fd, head, 4) != 0) return 5;
  uint32_t len = be32(head);
  if (len == 0 || len > (1u << 20)) return 6;
  unsigned char* body = malloc(len);
  if (!body || readAll(fd, body, len) != 0) return 7;
  if (body[0] != 12 || len < 5) return 8; /* SSH2_AGENT_IDENTITIES_ANSWER */
  uint32_t n = be32(body + 1);
  printf("keys: %u\n", n);
  size_t pos = 5;
  for (uint32_t i = 0; i < n; i++) {
    if (pos + 4 > len) return 9;
    uint32_t blob = be32(body + pos);
    pos += 4 + blob;
    if (pos + 4 > len) return 9;
    uint32_t clen = be32(body + pos);
    pos += 4;
    if (pos + clen > len) return 9;
    printf("comment: %.*s\n", (int)clen, body + pos);
    pos += clen;
  }
  return 0;
}
