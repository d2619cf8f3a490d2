#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file_io.hpp"
#include "base/unique_fd.hpp"

extern char** environ;

namespace tarn {

namespace {

spawn_testing::PollFn poll_fn = nullptr;

int poll_fds(pollfd* fds, nfds_t n, int timeout_ms) {
    return poll_fn != nullptr ? poll_fn(fds, n, timeout_ms) : ::poll(fds, n, timeout_ms);
}

// A pipe from the child: the parent reads one end, the child writes the other.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

std::expected<Pipe, int> open_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// posix_spawn's file actions, destroyed once.
class SpawnActions {
  public:
    SpawnActions() : ok_(posix_spawn_file_actions_init(&actions_) == 0) {}
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&actions_);
    }
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &actions_; }

  private:
    posix_spawn_file_actions_t actions_;
    bool ok_;
};

// posix_spawn's attributes, destroyed once.
class SpawnAttributes {
  public:
    SpawnAttributes() : ok_(posix_spawnattr_init(&attr_) == 0) {}
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() {
        if (ok_) posix_spawnattr_destroy(&attr_);
    }
    bool ok() const { return ok_; }
    posix_spawnattr_t* get() { return &attr_; }

  private:
    posix_spawnattr_t attr_;
    bool ok_;
};

// The first non-zero result of posix_spawn's setup calls, which return an error number.
struct SetupErrors {
    int first = 0;
    void operator()(int rc) {
        if (first == 0) first = rc;
    }
};

void add_stream(SpawnActions& actions, SetupErrors& check, Stream stream, const Pipe& pipe,
                int target) {
    if (stream == Stream::capture) {
        check(posix_spawn_file_actions_adddup2(actions.get(), pipe.write.get(), target));
    } else if (stream == Stream::discard) {
        check(posix_spawn_file_actions_addopen(actions.get(), target, "/dev/null", O_WRONLY, 0));
    }
}

// The child's signal set-up: SIGPIPE back at its default (this program ignores it, and an
// ignored signal stays ignored across exec), and a process group of its own when it may have
// to be stopped as a whole.
void set_attributes(SpawnAttributes& attr, SetupErrors& check, bool own_group) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    check(posix_spawnattr_setsigdefault(attr.get(), &defaults));
    short flags = POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        check(posix_spawnattr_setpgroup(attr.get(), 0));
    }
    check(posix_spawnattr_setflags(attr.get(), flags));
}

// One captured stream while the child runs.
struct Capture {
    UniqueFd fd;
    std::string* text = nullptr;
    bool* cut = nullptr;
    const std::function<void(std::string_view)>* hand_over = nullptr;

    void take(std::string_view piece, std::size_t limit) {
        if (hand_over != nullptr && *hand_over) {
            (*hand_over)(piece);
            return;
        }
        std::size_t room = limit - std::min(limit, text->size());
        if (piece.size() > room) *cut = true;
        text->append(piece.substr(0, room));
    }
};

using Clock = std::chrono::steady_clock;

// The time limit of one child: when to ask it to stop, and when to kill it.
class Deadline {
  public:
    // `target` is what is signalled: the child's pid, or its group as -pid.
    Deadline(pid_t target, std::optional<std::chrono::milliseconds> limit) : target_(target) {
        if (limit) next_ = Clock::now() + *limit;
    }
    // Milliseconds poll may wait (-1: no limit).
    int wait_ms() const {
        if (!next_) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    // Acts once the time is up: SIGTERM first, SIGKILL after the grace. True once killed.
    bool act() {
        if (!next_ || Clock::now() < *next_) return killed_;
        timed_out_ = true;
        if (!terminated_) {
            ::kill(target_, SIGTERM);
            terminated_ = true;
            next_ = Clock::now() + stop_grace;
        } else if (!killed_) {
            ::kill(target_, SIGKILL);
            killed_ = true;
            next_.reset();
        }
        return killed_;
    }
    bool timed_out() const { return timed_out_; }

  private:
    pid_t target_;
    std::optional<Clock::time_point> next_;
    bool terminated_ = false;
    bool killed_ = false;
    bool timed_out_ = false;
};

// Reads both pipes until the child closes them (so neither can fill up and block the child),
// and with a time limit also waits for the child itself (`exit_fd` becomes readable when it
// ends). On return every pipe is closed, so a child still writing is never left blocked on a
// full pipe while it is waited for. Fails with the error of poll.
std::expected<void, std::string> drain(Capture (&streams)[2], const UniqueFd& exit_fd,
                                       Deadline& deadline, std::size_t limit) {
    char buffer[65536];
    bool exited = !exit_fd.valid();
    while (streams[0].fd.valid() || streams[1].fd.valid() || !exited) {
        pollfd fds[3] = {{streams[0].fd.get(), POLLIN, 0},
                         {streams[1].fd.get(), POLLIN, 0},
                         {exited ? -1 : exit_fd.get(), POLLIN, 0}};
        int ready = poll_fds(fds, 3, deadline.wait_ms());
        if (ready < 0) {
            if (errno == EINTR) continue;
            int failure = errno;
            for (auto& s : streams) s.fd.reset();
            return std::unexpected(errno_text(failure));
        }
        if (deadline.act()) break;  // killed: its output no longer matters
        if (fds[2].revents != 0) exited = true;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            ssize_t n = ::read(streams[k].fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                streams[k].take(std::string_view(buffer, static_cast<std::size_t>(n)), limit);
            } else if (n == 0 || errno != EINTR) {
                streams[k].fd.reset();
            }
        }
    }
    for (auto& s : streams) s.fd.reset();
    return {};
}

// A descriptor that becomes readable when the child ends (none without a time limit, or where
// the kernel has no process descriptors: the child is then timed only while its pipes are open).
UniqueFd exit_descriptor(pid_t pid, bool wanted) {
    if (!wanted) return UniqueFd();
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

}  // namespace

namespace spawn_testing {
PollFn set_poll(PollFn poll) { return std::exchange(poll_fn, poll); }
}  // namespace spawn_testing

std::expected<ProcessResult, std::string> run_process(const std::vector<std::string>& argv,
                                                      SpawnOptions options) {
    if (argv.empty()) return std::unexpected(errno_text(EINVAL));
    Pipe out, err;
    for (auto [stream, pipe] : {std::pair{options.out, &out}, std::pair{options.err, &err}}) {
        if (stream != Stream::capture) continue;
        auto opened = open_pipe();
        if (!opened) return std::unexpected(errno_text(opened.error()));
        *pipe = std::move(*opened);
    }

    SpawnActions actions;
    SpawnAttributes attr;
    if (!actions.ok() || !attr.ok()) return std::unexpected(errno_text(ENOMEM));
    SetupErrors check;
    if (!options.inherit_in) {
        check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    }
    add_stream(actions, check, options.out, out, 1);
    add_stream(actions, check, options.err, err, 2);
    if (!options.cwd.empty()) {
        check(posix_spawn_file_actions_addchdir_np(actions.get(), options.cwd.c_str()));
    }
    const bool own_group = options.time_limit.has_value() && options.own_group;
    set_attributes(attr, check, own_group);
    if (check.first != 0) return std::unexpected(errno_text(check.first));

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
    int rc = ::posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), envp);
    out.write.reset();
    err.write.reset();
    if (rc != 0) return std::unexpected(errno_text(rc));

    ProcessResult result;
    Capture streams[2] = {{std::move(out.read), &result.out, &result.out_cut, &options.on_out},
                          {std::move(err.read), &result.err, &result.err_cut, nullptr}};
    Deadline deadline(own_group ? -pid : pid, options.time_limit);
    UniqueFd exit_fd = exit_descriptor(pid, options.time_limit.has_value());
    auto drained = drain(streams, exit_fd, deadline, options.capture_limit);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return std::unexpected(errno_text(errno));
    }
    if (!drained) return std::unexpected(drained.error());
    result.timed_out = deadline.timed_out();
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
