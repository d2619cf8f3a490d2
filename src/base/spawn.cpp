#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"

extern char** environ;

namespace tarn {

namespace {

struct Pipe {
    int read = -1;
    int write = -1;
    ~Pipe() { close_both(); }
    void close_read() { close_fd(read); }
    void close_write() { close_fd(write); }
    void close_both() {
        close_read();
        close_write();
    }
    static void close_fd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

class SpawnActions {
  public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
};

// Reads both pipes until the child closes them, so neither can fill up and block the child.
void drain(Pipe& out, Pipe& err, std::string& out_text, std::string& err_text) {
    char buffer[65536];
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            Pipe& pipe = k == 0 ? out : err;
            ssize_t n = ::read(pipe.read, buffer, sizeof buffer);
            if (n > 0) {
                (k == 0 ? out_text : err_text).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                pipe.close_read();
            }
        }
    }
}

bool open_pipe(Pipe& pipe) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    pipe.read = fds[0];
    pipe.write = fds[1];
    return true;
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      SpawnOptions options) {
    if (argv.empty()) return std::unexpected(errno_text(EINVAL));
    Pipe out, err;
    if ((options.out == Stream::capture && !open_pipe(out)) ||
        (options.err == Stream::capture && !open_pipe(err))) {
        return std::unexpected(errno_text(errno));
    }

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
    if (out.write >= 0) posix_spawn_file_actions_adddup2(actions.get(), out.write, 1);
    if (err.write >= 0) posix_spawn_file_actions_adddup2(actions.get(), err.write, 2);
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str());

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    std::vector<char*> env_entries;
    char** envp = environ;
    if (options.env) {
        for (const auto& e : *options.env) env_entries.push_back(const_cast<char*>(e.c_str()));
        env_entries.push_back(nullptr);
        envp = env_entries.data();
    }

    pid_t pid;
    int rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), envp);
    out.close_write();
    err.close_write();
    if (rc != 0) return std::unexpected(errno_text(rc));

    ProcessResult result;
    drain(out, err, result.out, result.err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else {
        result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
    return result;
}

ProcessRunner process_runner() {
    return [](const std::vector<std::string>& argv, const SpawnOptions& options) {
        return run_process(argv, options);
    };
}

}  // namespace tarn
