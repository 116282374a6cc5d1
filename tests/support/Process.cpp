/*
 * Runs programs as child processes and collects what they print and how they end, with file
 * helpers beside it. Both runners start the child on three pipes, end its input by closing it,
 * read both outputs to their end and only then wait for the exit code. runProcess serves the pipes
 * together in one poll loop, so large input and output cannot block each other;
 * runProcessAnswering takes them in turn. Both leave SIGPIPE ignored for the whole test process.
 */
#include "tests/support/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

std::string buildPath(const std::string& program) { return std::string(MELDIX_BUILD_DIR) + "/" + program; }

namespace {

// The program's three standard descriptors as pipes whose other ends this
// process holds.
struct Started {
  pid_t child = -1;
  int input = -1, output = -1, error = -1;
};

// The caller owns the three descriptors returned and has to wait for the child. execv does not
// search the PATH, so the first argument must be a path; a relative one counts from
// workingDirectory, since chdir comes first. A child that cannot enter the folder exits with 126,
// one that cannot run the program with 127.
Started startProcess(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  int input[2], output[2], error[2];
  if (pipe(input) != 0 || pipe(output) != 0 || pipe(error) != 0) throw std::runtime_error("pipe");
  pid_t child = fork();
  if (child == 0) {
    // The copies must be made before close_range drops the originals. A child that kept its own
    // write end of the input pipe would never see its input end.
    dup2(input[0], 0);
    dup2(output[1], 1);
    dup2(error[1], 2);
    // The program gets descriptors 0 to 2 alone, as DOS gives a program its
    // handles, whatever the test runner left open.
    close_range(3, ~0u, 0);
    if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // _exit, not exit: the forked copy must not run the test runner's exit handlers or flush its
    // buffers a second time.
    _exit(127);
  }
  // While this process held a write end of output or error itself, reading them would never come
  // to an end.
  close(input[0]);
  close(output[1]);
  close(error[1]);
  return {child, input[1], output[0], error[0]};
}

int exitCodeOf(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  // A child killed by a signal gives 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Appends what one read gives; false at the end.
bool readSome(int descriptor, std::string& into) {
  char block[65536];
  ssize_t got = read(descriptor, block, sizeof block);
  while (got < 0 && errno == EINTR) got = read(descriptor, block, sizeof block);
  // A read error counts as the end too, so the callers' loops stop on it.
  if (got <= 0) return false;
  into.append(block, static_cast<size_t>(got));
  return true;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& arguments, const std::string& standardInput,
                         const std::string& workingDirectory) {
  Started started = startProcess(arguments, workingDirectory);
  // A child may exit with input unread. The write then fails with EPIPE, which the loop handles,
  // instead of killing the test runner.
  signal(SIGPIPE, SIG_IGN);
  // A child that answers before it has read all its input must not find us
  // blocked in a write while it waits for us to read.
  int input = started.input;
  fcntl(input, F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (standardInput.empty()) {
    close(input);
    input = -1;
  }
  ProcessResult result;
  struct pollfd descriptors[3] = {{started.output, POLLIN, 0}, {started.error, POLLIN, 0}, {input, POLLOUT, 0}};
  // Counts output and error only: input still unwritten does not keep the loop going once the
  // child has closed both.
  int open = 2;
  while (open > 0) {
    // poll passes over a negative descriptor, so a closed input needs no case of its own.
    descriptors[2].fd = input;
    if (poll(descriptors, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // POLLHUP can come while the pipe still holds data, so a descriptor is closed only when a
      // read finds the end.
      if (descriptors[i].fd >= 0 && (descriptors[i].revents & (POLLIN | POLLHUP)) &&
          !readSome(descriptors[i].fd, i == 0 ? result.standardOutput : result.standardError)) {
        close(descriptors[i].fd);
        descriptors[i].fd = -1;
        --open;
      }
    }
    if (input >= 0 && (descriptors[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t put = write(input, standardInput.data() + written, standardInput.size() - written);
      if (put > 0) written += static_cast<size_t>(put);
      if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == standardInput.size()) {
        close(input);
        input = -1;
      }
    }
  }
  if (input >= 0) close(input);
  result.exitCode = exitCodeOf(started.child);
  return result;
}

ProcessResult runProcessAnswering(const std::vector<std::string>& arguments, const std::string& prompt,
                                  const std::function<void()>& meanwhile, const std::string& answer,
                                  const std::string& workingDirectory) {
  Started started = startProcess(arguments, workingDirectory);
  signal(SIGPIPE, SIG_IGN);
  ProcessResult result;
  bool open = true;
  // Searches all the output so far, as a prompt may be split between two reads. If the output ends
  // without it, neither meanwhile nor the answer is used, but the exit code is still collected.
  while (open && result.standardOutput.find(prompt) == std::string::npos) {
    open = readSome(started.output, result.standardOutput);
  }
  if (open) {
    meanwhile();
    for (size_t written = 0; written < answer.size();) {
      ssize_t put = write(started.input, answer.data() + written, answer.size() - written);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) break;
      written += static_cast<size_t>(put);
    }
  }
  // Closed before the outputs are drained: a child waiting for more input would otherwise keep
  // them open for ever.
  close(started.input);
  while (readSome(started.output, result.standardOutput)) {
  }
  while (readSome(started.error, result.standardError)) {
  }
  close(started.output);
  close(started.error);
  result.exitCode = exitCodeOf(started.child);
  return result;
}

TemporaryDirectory::TemporaryDirectory() {
  // mkdtemp replaces the six X's in place, so pattern then holds the real path.
  std::string pattern = (std::filesystem::temp_directory_path() / "meldix-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // A test may have made the folder read-only, which would stop the removal of its contents.
  // Errors are dropped, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  // A file that cannot be opened reads as empty; fileExists tells the two apart.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

bool fileExists(const std::string& path) {
  struct stat status;
  // lstat does not follow links, so a link with no target counts as existing.
  return lstat(path.c_str(), &status) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string programOnPath(const std::string& program) {
  const char* path = getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    // For "/usr/bin:/bin", end is 8 and then 13, the length; start becomes 14 and the loop ends.
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return "";
}
