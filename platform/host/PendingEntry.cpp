#include "platform/host/PendingEntry.h"

#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Every signal whose default action ends the process and that can come from
// outside or from the output itself (a closed pipe, the file size limit).
const int ENDING_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGPIPE, SIGALRM, SIGUSR1,
                              SIGUSR2, SIGXFSZ, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL};

struct Slot {
  int folder = -1;
  char name[PENDING_NAME_LENGTH + 1] = {};
};

// Two slots: the handler reads the published one while the next name is
// written into the other. -1: nothing is pending.
Slot slots[2];
std::atomic<int> published{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the index with one load");

void removePublished() {
  int slot = published.exchange(-1);
  if (slot >= 0) unlinkat(slots[slot].folder, slots[slot].name, 0);
}

void removeAndRaise(int signalNumber) {
  int saved = errno;
  removePublished();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  errno = saved;
}

void installHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(removePublished);
  for (int signalNumber : ENDING_SIGNALS) {
    // A signal the program was started with ignored (nohup's SIGHUP, or one
    // the program ignores itself) stays ignored.
    struct sigaction current;
    if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action = {};
    action.sa_handler = removeAndRaise;
    sigfillset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
  }
}

}  // namespace

int createPendingFile(int folder, mode_t mode, char (&name)[PENDING_NAME_LENGTH + 1]) {
  installHandlers();
  constexpr int ATTEMPTS = 16;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    uint64_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random) return -1;
    int current = published.load();
    int next = current == 0 ? 1 : 0;
    Slot& slot = slots[next];
    slot.folder = folder;
    snprintf(slot.name, sizeof slot.name, ".meldix-%016llx", static_cast<unsigned long long>(random));
    published.store(next);
    int descriptor = openat(folder, slot.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor >= 0) {
      for (size_t i = 0; i <= PENDING_NAME_LENGTH; ++i) name[i] = slot.name[i];
      return descriptor;
    }
    int failure = errno;
    // The name was not ours: it must not be removed for us.
    published.store(-1);
    errno = failure;
    if (failure != EEXIST) return -1;
  }
  return -1;
}

void forgetPendingFile() { published.store(-1); }

void removePendingFile() { removePublished(); }
