/* Runs a program as the child of a child subreaper, so that the whole process tree of the
 * program stays below this process and the CPU time of every process of the tree that ends is
 * kept: a process that ends is reaped by its parent, or, orphaned, by this process, and its
 * utime+stime are added to the reaper's cutime+cstime in /proc/PID/stat.
 *
 *   subreaper PROGRAM [ARG...]
 *
 * The tree's CPU time at any moment is then the sum of utime+stime+cutime+cstime over this
 * process and every live process below it. SIGTERM and SIGINT are passed on to the program.
 * Exits with the program's status once the program and every process left below it have ended
 * (it never waits for those: it ends them with SIGKILL once the program has ended). */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t child_pid;

static void forward(int sig) {
  if (child_pid > 0) kill(child_pid, sig);
}

/* Sends SIGKILL to every direct child left (orphans reparented here). */
static void kill_children(void) {
  DIR *proc = opendir("/proc");
  if (!proc) return;
  const pid_t self = getpid();
  struct dirent *entry;
  while ((entry = readdir(proc))) {
    char *end = NULL;
    long pid = strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE *f = fopen(path, "r");
    if (!f) continue;
    char text[1024];
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = '\0';
    const char *close_paren = strrchr(text, ')');
    long parent = 0;
    char state = 0;
    if (close_paren && sscanf(close_paren + 1, " %c %ld", &state, &parent) == 2 &&
        parent == self) {
      kill((pid_t)pid, SIGKILL);
    }
  }
  closedir(proc);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    perror("subreaper: PR_SET_CHILD_SUBREAPER");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = forward;
  sigaction(SIGTERM, &action, NULL);
  sigaction(SIGINT, &action, NULL);

  pid_t pid = fork();
  if (pid < 0) {
    perror("subreaper: fork");
    return 1;
  }
  if (pid == 0) {
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execvp(argv[1], argv + 1);
    perror("subreaper: exec");
    _exit(127);
  }
  child_pid = pid;

  int status = 0;
  int result = 1;
  int program_ended = 0;
  for (;;) {
    int s = 0;
    pid_t ended = waitpid(-1, &s, 0);
    if (ended < 0) {
      if (errno == EINTR) continue;
      break; /* ECHILD: nothing left */
    }
    if (ended == pid) {
      program_ended = 1;
      status = s;
      result = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
      kill_children();
    } else if (program_ended) {
      kill_children();
    }
  }
  (void)status;
  return result;
}
