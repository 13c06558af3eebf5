/* A fault shim for the whole-program tests, loaded with LD_PRELOAD: the writes, flushes and cuts
   of one chosen file are slowed down, split in two or failed, to widen race windows and to fake
   a failing disk. Every other file goes through untouched.
     MORVANE_SHIM_FILE       the file's base name; a trailing '*' matches any ending
     MORVANE_SHIM_WRITE      "delay:MS", "split:MS" (half the bytes, a pause, the rest, as two
                             writes) or "fail:ERRNO"
     MORVANE_SHIM_FSYNC      "delay:MS" or "fail:ERRNO"
     MORVANE_SHIM_FTRUNCATE  "delay:MS" or "fail:ERRNO"
   Build: cc -shared -fPIC -o fault_shim.so fault_shim.c -ldl */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum action { PASS, DELAY, SPLIT, FAIL };

struct rule {
  enum action action;
  long value; /* milliseconds, or the errno to fail with */
};

static struct rule rule_for(const char* variable) {
  struct rule rule = {PASS, 0};
  const char* text = getenv(variable);
  if (text == NULL) return rule;
  if (strncmp(text, "delay:", 6) == 0) rule.action = DELAY;
  else if (strncmp(text, "split:", 6) == 0) rule.action = SPLIT;
  else if (strncmp(text, "fail:", 5) == 0) rule.action = FAIL;
  else return rule;
  rule.value = strtol(strchr(text, ':') + 1, NULL, 10);
  return rule;
}

/* Whether fd is the chosen file, by the name the kernel holds for it. */
static int chosen(int fd) {
  const char* wanted = getenv("MORVANE_SHIM_FILE");
  if (wanted == NULL || *wanted == '\0') return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  if (length <= 0) return 0;
  path[length] = '\0';
  const char* slash = strrchr(path, '/');
  const char* base = slash != NULL ? slash + 1 : path;
  const size_t wantedLength = strlen(wanted);
  if (wanted[wantedLength - 1] == '*') return strncmp(base, wanted, wantedLength - 1) == 0;
  return strcmp(base, wanted) == 0;
}

static void pause_ms(long ms) {
  struct timespec span = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  static ssize_t (*real)(int, const void*, size_t);
  if (real == NULL) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const struct rule rule = rule_for("MORVANE_SHIM_WRITE");
  if (rule.action == PASS || !chosen(fd)) return real(fd, data, size);
  switch (rule.action) {
    case FAIL:
      errno = (int)rule.value;
      return -1;
    case DELAY:
      pause_ms(rule.value);
      return real(fd, data, size);
    case SPLIT: {
      if (size < 2) return real(fd, data, size);
      const ssize_t first = real(fd, data, size / 2);
      if (first <= 0) return first;
      pause_ms(rule.value);
      const ssize_t rest = real(fd, (const char*)data + first, size - (size_t)first);
      return rest < 0 ? first : first + rest;
    }
    default:
      return real(fd, data, size);
  }
}

static int faulted(const char* variable, int fd) {
  const struct rule rule = rule_for(variable);
  if (rule.action == PASS || !chosen(fd)) return 0;
  if (rule.action == FAIL) {
    errno = (int)rule.value;
    return 1;
  }
  pause_ms(rule.value);
  return 0;
}

int fsync(int fd) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return faulted("MORVANE_SHIM_FSYNC", fd) ? -1 : real(fd);
}

int ftruncate(int fd, off_t length) {
  static int (*real)(int, off_t);
  if (real == NULL) real = (int (*)(int, off_t))dlsym(RTLD_NEXT, "ftruncate");
  return faulted("MORVANE_SHIM_FTRUNCATE", fd) ? -1 : real(fd, length);
}
