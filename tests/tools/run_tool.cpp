/*
 * Starts the built sumstool as a child process with pipes on its standard input, output and error.
 * It writes the input and drains both outputs in one poll loop until the child closes them, then
 * waits for the child and records its exit status. The argument list goes straight to execv with
 * no shell, so spaces and quotes reach the tool unchanged.
 */
#include "tests/tools/run_tool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sums::test {

ToolResult RunTool(const std::vector<std::string>& args, const std::string& input) {
  ToolResult result;
  std::string exe = std::string(SUMS_BINARY_DIR) + "/tools/sumstool";
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // If a pipe cannot be made, the result keeps exit code -1 and empty output.
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // All six originals are closed in the child, so only fds 0 to 2 hold the pipes and the parent
    // sees end of file once the child exits. Status 127 means execv failed.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // Feed input and drain both outputs together so that neither pipe can fill up.
  size_t written = 0;
  // With no input, standard input is closed at once, so a tool that reads it sees end of file at
  // once.
  if (input.empty()) close(in_pipe[1]);
  bool in_open = !input.empty();
  bool out_open = true, err_open = true;
  char buf[4096];
  while (out_open || err_open || in_open) {
    pollfd fds[3];
    int n = 0;
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) { fds[n] = {out_pipe[0], POLLIN, 0}; out_i = n++; }
    if (err_open) { fds[n] = {err_pipe[0], POLLIN, 0}; err_i = n++; }
    if (in_open) { fds[n] = {in_pipe[1], POLLOUT, 0}; in_i = n++; }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on a stream, including a hangup, leads to a read, and a read returning 0 or an
    // error marks that stream as finished.
    if (out_i >= 0 && fds[out_i].revents) {
      ssize_t r = read(out_pipe[0], buf, sizeof buf);
      if (r > 0) result.out.append(buf, r); else out_open = false;
    }
    if (err_i >= 0 && fds[err_i].revents) {
      ssize_t r = read(err_pipe[0], buf, sizeof buf);
      if (r > 0) result.err.append(buf, r); else err_open = false;
    }
    if (in_i >= 0 && fds[in_i].revents) {
      ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
      if (w > 0) written += w;
      // Short writes move the offset forward. A failed write gives up on the rest of the input,
      // and closing the pipe tells the child no more is coming.
      if (w <= 0 || written == input.size()) { close(in_pipe[1]); in_open = false; }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child killed by a signal is reported as 128 plus the signal number, as shells do.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace sums::test
