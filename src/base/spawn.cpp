#include "base/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/fd_io.hpp"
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

// The child's signal set-up: SIGPIPE and SIGXFSZ back at their defaults (this program ignores
// them, and an ignored signal stays ignored across exec), the signal mask the caller had, and a
// process group of its own when it may have to be stopped as a whole.
void set_attributes(SpawnAttributes& attr, SetupErrors& check, bool own_group,
                    const sigset_t& mask) {
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : ignored_here) sigaddset(&defaults, signal);
    check(posix_spawnattr_setsigdefault(attr.get(), &defaults));
    check(posix_spawnattr_setsigmask(attr.get(), &mask));
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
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

bool use_process_descriptors = true;

// stop_grace unless a test set another, in milliseconds; read in a signal handler too.
std::atomic<long long> grace_ms = stop_grace.count();
static_assert(std::atomic<long long>::is_always_lock_free);

std::chrono::milliseconds grace() { return std::chrono::milliseconds(grace_ms.load()); }

// --- The children being waited for ---
//
// A signal handler must find them without a lock or an allocation, so they live in a fixed
// table of lock-free atomics, the wrapper's one piece of shared state. A thread waits for one
// child at a time, so a few slots are plenty; a child that finds none is simply not stopped.

struct TrackedChild {
    std::atomic<pid_t> pid{0};     // 0: the slot is free
    std::atomic<pid_t> target{0};  // what a stop signals: the pid, or its group as -pid
};
static_assert(std::atomic<pid_t>::is_always_lock_free);

constexpr std::size_t tracked_slots = 16;
TrackedChild tracked[tracked_slots];

// One child known to stop_running_children from its start until its exit. It is forgotten
// before it is reaped: until then its pid (and so its group) cannot belong to anyone else.
class Tracked {
  public:
    Tracked(pid_t pid, pid_t target) {
        for (auto& slot : tracked) {
            pid_t free = 0;
            if (!slot.pid.compare_exchange_strong(free, pid)) continue;
            slot.target.store(target);
            slot_ = &slot;
            return;
        }
    }
    Tracked(const Tracked&) = delete;
    Tracked& operator=(const Tracked&) = delete;
    ~Tracked() { forget(); }
    void forget() {
        if (slot_ == nullptr) return;
        slot_->target.store(0);
        slot_->pid.store(0);
        slot_ = nullptr;
    }

  private:
    TrackedChild* slot_ = nullptr;
};

// The stop signals held back while a child is started and made known; the child gets the mask
// from before (POSIX_SPAWN_SETSIGMASK), so it never starts with them blocked.
class HeldStopSignals {
  public:
    HeldStopSignals() {
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : stop_signals) sigaddset(&stops, signal);
        held_ = ::pthread_sigmask(SIG_BLOCK, &stops, &before_) == 0;
        if (!held_) sigemptyset(&before_);
    }
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
    ~HeldStopSignals() { release(); }
    const sigset_t& before() const { return before_; }
    void release() {
        if (held_) ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        held_ = false;
    }

  private:
    sigset_t before_;
    bool held_ = false;
};

// Whether the child has ended, without reaping it (WNOWAIT). An error (it is no child of ours)
// counts as ended, so that nothing waits for it for ever.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        return errno != EINTR;
    }
    return info.si_pid == pid;
}

// Learns of the child's exit: from its process descriptor, which poll reports readable when
// the child ends, or where the kernel has none, by asking every `exit_poll_interval`.
class ExitWatch {
  public:
    explicit ExitWatch(pid_t pid) : pid_(pid) {
        if (use_process_descriptors) {
            fd_ = UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        }
    }
    bool ended() const { return ended_; }
    // The descriptor for poll (-1: none).
    int poll_fd() const { return ended_ ? -1 : fd_.get(); }
    // How long poll may wait before the child has to be asked again (-1: no need).
    int ask_again_ms() const {
        return ended_ || fd_.valid() ? -1 : static_cast<int>(exit_poll_interval.count());
    }
    // Takes poll's answer for the descriptor, or asks the child.
    void update(short revents) {
        if (!ended_) ended_ = fd_.valid() ? revents != 0 : has_ended(pid_);
    }
    // Blocks until the child has ended.
    void wait() {
        while (!ended_) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0 ||
                errno != EINTR) {
                ended_ = true;
            }
        }
    }

  private:
    pid_t pid_;
    UniqueFd fd_;
    bool ended_ = false;
};

// The time limit of one child: when to ask it to stop, and when to kill it.
class Deadline {
  public:
    // `target` is what is signalled: the child's pid, or its group as -pid.
    Deadline(pid_t target, std::optional<std::chrono::milliseconds> limit) : target_(target) {
        if (limit) next_ = Clock::now() + *limit;
    }
    bool armed() const { return next_.has_value(); }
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
            next_ = Clock::now() + grace();
        } else if (!killed_) {
            ::kill(target_, SIGKILL);
            killed_ = true;
            next_.reset();
        }
        return killed_;
    }
    // The child has ended (not yet reaped, so its group is still its own). One asked to stop
    // took its group with it only if all of the group obeyed: what is left is killed now, as
    // the grace would have done; one that ended by itself keeps no limit on what it left.
    void child_ended() {
        if (terminated_ && !killed_) ::kill(target_, SIGKILL);
        next_.reset();
    }
    bool timed_out() const { return timed_out_; }

  private:
    pid_t target_;
    std::optional<Clock::time_point> next_;
    bool terminated_ = false;
    bool killed_ = false;
    bool timed_out_ = false;
};

// The shorter of two poll waits (-1: no limit).
int shorter_wait(int a, int b) {
    if (a < 0) return b;
    if (b < 0) return a;
    return std::min(a, b);
}

// Reads both pipes (so neither can fill up and block the child) until the child has ended,
// and keeps its time limit meanwhile. After the exit, reading goes on only while the pipes
// hold something, and for at most `read_after_exit`: a pipe still open then is held by a
// process the child left behind, which is its business. On return every pipe is closed, so
// a child still writing is never left blocked on a full pipe while it is waited for. Fails
// with the error of poll.
std::expected<void, std::string> drain(Capture (&streams)[2], ExitWatch& child, Deadline& deadline,
                                       std::size_t limit) {
    char buffer[65536];
    std::optional<Clock::time_point> stop_reading;
    auto close_pipes = [&] {
        for (auto& s : streams) s.fd.reset();
    };
    for (;;) {
        const bool reading = streams[0].fd.valid() || streams[1].fd.valid();
        if (child.ended()) {
            if (!stop_reading) stop_reading = Clock::now() + read_after_exit;
            if (!reading || Clock::now() >= *stop_reading) break;
        } else if (!reading && !deadline.armed()) {
            break;  // nothing to read and no limit to keep: the caller waits for the exit
        }
        pollfd fds[3] = {{streams[0].fd.get(), POLLIN, 0},
                         {streams[1].fd.get(), POLLIN, 0},
                         {child.poll_fd(), POLLIN, 0}};
        const int wait_ms =
            child.ended() ? 0 : shorter_wait(deadline.wait_ms(), child.ask_again_ms());
        int ready = poll_fds(fds, 3, wait_ms);
        if (ready < 0) {
            if (errno == EINTR) continue;
            int failure = errno;
            close_pipes();
            return std::unexpected(errno_text(failure));
        }
        if (child.ended() && ready == 0) break;  // what it wrote before its exit is all read
        if (!child.ended()) {
            child.update(fds[2].revents);
            if (child.ended()) {
                deadline.child_ended();
            } else if (deadline.act()) {
                break;  // killed: its output no longer matters
            }
        }
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || fds[k].revents == 0) continue;
            auto n = read_some(streams[k].fd.get(), buffer, sizeof buffer);
            if (n && *n > 0) {
                streams[k].take(std::string_view(buffer, *n), limit);
            } else {
                streams[k].fd.reset();
            }
        }
    }
    close_pipes();
    return {};
}

}  // namespace

namespace spawn_testing {
PollFn set_poll(PollFn poll) { return std::exchange(poll_fn, poll); }
bool set_process_descriptors(bool use) { return std::exchange(use_process_descriptors, use); }
std::chrono::milliseconds set_stop_grace(std::chrono::milliseconds to) {
    return std::chrono::milliseconds(grace_ms.exchange(to.count()));
}
}  // namespace spawn_testing

void stop_running_children() noexcept {
    for (const auto& slot : tracked) {
        if (pid_t target = slot.target.load(); target != 0) ::kill(target, SIGTERM);
    }
    // clock_gettime, nanosleep, kill and waitid (on Linux one system call, as waitpid) are all
    // safe in a signal handler.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long grace_ns = std::chrono::nanoseconds(grace()).count();
    const long long until = now.tv_sec * 1'000'000'000LL + now.tv_nsec + grace_ns;
    for (;;) {
        bool all_ended = true;
        for (const auto& slot : tracked) {
            if (pid_t pid = slot.pid.load(); pid != 0 && !has_ended(pid)) all_ended = false;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        if (all_ended || now.tv_sec * 1'000'000'000LL + now.tv_nsec >= until) break;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
    // Whatever is left, and what an ended child left in its group, is killed: each child is
    // still unreaped, so its pid and group are still its own.
    for (const auto& slot : tracked) {
        if (pid_t target = slot.target.load(); target != 0) ::kill(target, SIGKILL);
    }
}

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
    HeldStopSignals held;
    set_attributes(attr, check, own_group, held.before());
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
    const pid_t target = own_group ? -pid : pid;
    Tracked known(pid, target);
    held.release();

    ProcessResult result;
    Capture streams[2] = {{std::move(out.read), &result.out, &result.out_cut, &options.on_out},
                          {std::move(err.read), &result.err, &result.err_cut, nullptr}};
    Deadline deadline(target, options.time_limit);
    ExitWatch child(pid);
    auto drained = drain(streams, child, deadline, options.capture_limit);
    child.wait();
    known.forget();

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
