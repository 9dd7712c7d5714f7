// A crowd of processes holding many descriptors each, as a busy desktop has: the look for
// other holders of a port reads every one of them. Bounded: at most 4000 processes of at
// most 4000 descriptors (all one file in /tmp), and all of them end after the given
// seconds, or at once when the first one ends. Prints "ready" once every one is there.
//
//   crowd PROCESSES DESCRIPTORS SECONDS
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

enum { MOST = 4000 };

static void end_now(int sig) {
  (void)sig;
  _exit(0);
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: crowd PROCESSES DESCRIPTORS SECONDS\n");
    return 2;
  }
  const int processes = atoi(argv[1]), descriptors = atoi(argv[2]), seconds = atoi(argv[3]);
  if (processes < 1 || processes > MOST || descriptors < 0 || descriptors > MOST || seconds < 1 ||
      seconds > 600) {
    fprintf(stderr, "crowd: at most %d processes of %d descriptors, for 1 to 600 s\n", MOST, MOST);
    return 2;
  }
  // A handler, not the default: as a PID namespace's first process it would ignore it.
  signal(SIGALRM, end_now);
  signal(SIGTERM, end_now);
  alarm((unsigned)seconds);
  struct rlimit limit;
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < (rlim_t)descriptors + 16) {
    limit.rlim_cur = (rlim_t)descriptors + 16;
    if (limit.rlim_max < limit.rlim_cur) limit.rlim_max = limit.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      perror("crowd: setrlimit");
      return 1;
    }
  }
  FILE* file = tmpfile();
  if (file == NULL) {
    perror("crowd: tmpfile");
    return 1;
  }
  for (int i = 1; i < descriptors; ++i) {
    if (dup(fileno(file)) < 0) {
      perror("crowd: dup");
      return 1;
    }
  }
  const pid_t first = getpid();
  for (int i = 1; i < processes; ++i) {
    const pid_t pid = fork();
    if (pid < 0) {
      perror("crowd: fork");
      return 1;
    }
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != first) _exit(0);
      for (;;) pause();
    }
  }
  printf("ready\n");
  fflush(stdout);
  for (;;) pause();
}
