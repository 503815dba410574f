#include "working_apart.hpp"

#include "byte_order.hpp"
#include "picture.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#define SPLASH_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPLASH_UNDER_ASAN 1
#endif
#endif

const double apart_memory_bytes = 1024.0 * 1024 * 1024;
#ifdef SPLASH_UNDER_ASAN
const bool apart_memory_limited = false;
#else
const bool apart_memory_limited = true;
#endif
const double apart_cpu_seconds = 60;
const double apart_wall_seconds = max_decoding_seconds;

Packing &Packing::number(std::uint32_t value)
{
    append_le32(bytes, value);
    return *this;
}

Packing &Packing::text(const std::string &text)
{
    number(static_cast<std::uint32_t>(text.size()));
    bytes += text;
    return *this;
}

std::uint32_t Unpacking::number()
{
    if (bytes_.size() - at_ < 4) {
        whole_ = false;
        at_ = bytes_.size();
        return 0;
    }
    const std::uint32_t value = le32(reinterpret_cast<const unsigned char *>(bytes_.data() + at_));
    at_ += 4;
    return value;
}

std::string Unpacking::text()
{
    const std::uint32_t length = number();
    if (!whole_ || bytes_.size() - at_ < length) {
        whole_ = false;
        at_ = bytes_.size();
        return "";
    }
    at_ += length;
    return bytes_.substr(at_ - length, length);
}

namespace {

// What a child's allocations and threads met, in a page it shares with its
// parent: read there after the child has died, whatever killed it.
struct LimitsMet {
    std::atomic<unsigned long long> memory_failed; // bytes of the largest allocation refused
    std::atomic<int> threads_refused;              // a thread refused by the limit on processes
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long long>::is_always_lock_free,
              "the page is shared between processes");

LimitsMet *limits_met = nullptr; // the child's own; none in the converter

[[maybe_unused]] void note_failed_allocation(std::size_t bytes)
{
    if (limits_met == nullptr)
        return;
    const unsigned long long asked = std::max<std::size_t>(bytes, 1);
    unsigned long long failed = limits_met->memory_failed;
    while (failed < asked && !limits_met->memory_failed.compare_exchange_weak(failed, asked)) {
    }
}

// glibc's pthread_create says EAGAIN both when a thread's stack can't be had
// and when the limit on processes (RLIMIT_NPROC, which counts threads) allows
// no more: a stack's worth of memory asked for at once tells which it was.
[[maybe_unused]] void note_refused_thread(const pthread_attr_t *attributes)
{
    if (limits_met == nullptr)
        return;
    std::size_t stack = 0;
    pthread_attr_t defaults;
    if (attributes != nullptr) {
        pthread_attr_getstacksize(attributes, &stack);
    } else if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_destroy(&defaults);
    }
    stack = std::max<std::size_t>(stack, 64 << 10);
    void *tried = mmap(nullptr, stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (tried == MAP_FAILED) {
        note_failed_allocation(stack);
        return;
    }
    munmap(tried, stack);
    limits_met->threads_refused = 1;
}

} // namespace

#ifndef SPLASH_UNDER_ASAN
// malloc and its kin, and thread creation, as every library of a child calls
// them, through glibc's own: only a failure is looked at, and written down so
// that the child's death is named by it. (Glibc lets a program provide these:
// its "Replacing malloc". AddressSanitizer has its own, and no memory limit.)
extern "C" {
void *__libc_malloc(std::size_t bytes);
void *__libc_calloc(std::size_t count, std::size_t bytes);
void *__libc_realloc(void *old, std::size_t bytes);
void *__libc_memalign(std::size_t alignment, std::size_t bytes);

void *malloc(std::size_t bytes) noexcept
{
    void *got = __libc_malloc(bytes);
    if (got == nullptr)
        note_failed_allocation(bytes);
    return got;
}

void *calloc(std::size_t count, std::size_t bytes) noexcept
{
    void *got = __libc_calloc(count, bytes);
    if (got == nullptr && count != 0)
        note_failed_allocation(bytes > SIZE_MAX / count ? SIZE_MAX : count * bytes);
    return got;
}

void *realloc(void *old, std::size_t bytes) noexcept
{
    void *got = __libc_realloc(old, bytes);
    if (got == nullptr && bytes != 0)
        note_failed_allocation(bytes);
    return got;
}

void *memalign(std::size_t alignment, std::size_t bytes) noexcept
{
    void *got = __libc_memalign(alignment, bytes);
    if (got == nullptr)
        note_failed_allocation(bytes);
    return got;
}

void *aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept
{
    return memalign(alignment, bytes);
}

int posix_memalign(void **got, std::size_t alignment, std::size_t bytes) noexcept
{
    if (alignment == 0 || alignment % sizeof(void *) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void *allocated = memalign(alignment, bytes);
    if (allocated == nullptr)
        return ENOMEM;
    *got = allocated;
    return 0;
}


int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const int failed = create(thread, attributes, run, argument);
    if (failed == EAGAIN)
        note_refused_thread(attributes);
    return failed;
}
}
#endif

namespace {

// What the child sends its parent, records of a type and a text (Packing's
// format): what does the work, once known; its answer; or the one line of
// its refusal. That memory ran out is in the shared page.
enum Record : std::uint32_t { WorkerNamed = 'W', Answer = 'A', Refused = 'E' };

// At most what a fitted picture of the screen's size, its line and a refusal
// take, many times over: a child that sends more is not believed.
const std::size_t max_sent = 16u << 20;
// Of what the child's libraries print, what is kept for the line.
const std::size_t max_said = 64u << 10;
const std::size_t max_folded = 400;

int result_fd = -1;

void send(Record type, const std::string &payload)
{
    const std::string record = Packing().number(type).text(payload).bytes;
    for (std::size_t done = 0; done < record.size();) {
        const ssize_t n = write(result_fd, record.data() + done, record.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); // the parent is gone
        done += static_cast<std::size_t>(n);
    }
}

void set_limit(int resource, double soft, double hard)
{
    const rlimit limit = {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    setrlimit(resource, &limit);
}

// The process side of a child, before it does anything: it ends with its
// converter, says what it prints through `said_fd`, and keeps to the limits,
// `memory` bytes of its own.
void become_child(pid_t parent, int said_fd, rlim_t memory)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives the converter
    if (getppid() != parent)
        _exit(3);
    const int nothing = open("/dev/null", O_RDONLY);
    if (nothing >= 0)
        dup2(nothing, 0);
    dup2(said_fd, 1);
    dup2(said_fd, 2);
    // A crash is the parent's to report, as a signal: not a core file in the
    // working folder, nor (in a sanitized build) a report of its own about a
    // library's signal.
    set_limit(RLIMIT_CORE, 0, 0);
    for (int deadly : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        signal(deadly, SIG_DFL);
    // Its memory: what it makes writable of its own (RLIMIT_DATA: the heap,
    // malloc's arenas as they are used, thread stacks), not the address space
    // that libraries and malloc's reserved arenas (64 MiB for each of
    // libvips' threads) take without using it.
    if (apart_memory_limited)
        set_limit(RLIMIT_DATA, static_cast<double>(memory), static_cast<double>(memory));
    set_limit(RLIMIT_CPU, apart_cpu_seconds, apart_cpu_seconds + 1);
}

// What the child's libraries printed, on one line: each line trimmed, a run
// of the same line said once, cut short when long. Escaped when it is said.
std::string folded(const std::string &said)
{
    std::vector<std::string> kept;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        line.erase(0, line.find_first_not_of(" \t\r"));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.pop_back();
        if (!line.empty() && (kept.empty() || kept.back() != line))
            kept.push_back(line);
    }
    std::string text;
    for (const std::string &line : kept)
        text += (text.empty() ? "" : " | ") + line;
    if (text.size() > max_folded) {
        std::size_t cut = max_folded;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80)
            --cut; // not inside a character
        text = text.substr(0, cut) + "...";
    }
    return text;
}

std::string gib(double bytes)
{
    std::ostringstream text;
    text << bytes / (1024.0 * 1024 * 1024);
    return text.str() + " GiB";
}

// What a child's records and end come to: its answer, or the one line of why
// not, and whether it is to be done again alone.
struct Verdict {
    bool done = false;
    std::string answer;
    std::string line;
    bool again = false;
};

// A child doing one piece of work, as its parent sees it.
struct Child {
    const WorkApart *piece = nullptr;
    pid_t pid = -1;
    int fds[2] = {-1, -1}; // what it sends, what it prints
    LimitsMet *page = nullptr;
    rlim_t memory = 0;    // its limit
    bool sharing = false; // with others running beside it
    std::chrono::steady_clock::time_point deadline;
    std::string sent, printed;
    bool running = false, timed_out = false, too_much = false;
    bool again = false; // to be done again alone, having died while sharing
    bool judged = false;
    Verdict verdict;
    int status = 0;
};

Verdict judged(const Child &child)
{
    Verdict verdict;
    const std::string &file = child.piece->file;
    const int status = child.status;
    std::string worker = !child.piece->worker.empty() ? child.piece->worker : "its reader";
    std::string refusal, answer;
    bool answered = false, whole = !child.too_much;
    Unpacking records(child.sent);
    while (whole && !records.at_end()) {
        const std::uint32_t type = records.number();
        const std::string payload = records.text();
        whole = records.whole();
        if (!whole)
            break;
        if (type == WorkerNamed) {
            worker = payload;
        } else if (type == Answer) {
            answer = payload;
            answered = true;
        } else if (type == Refused) {
            refusal = payload;
        } else {
            whole = false;
        }
    }
    const std::string said_text = folded(child.printed);
    const std::string also = said_text.empty() ? "" : " (" + worker + " said: " + said_text + ")";
    const std::string said = refusal.rfind(file + ": ", 0) == 0 ? refusal.substr(file.size() + 2) : refusal;
    const std::string why = !said.empty() ? " (" + said + ")" : also;
    // Out of memory: an allocation failed at its limit, whatever then ended
    // it (a signal, a library's refusal, an abort).
    const bool memory = apart_memory_limited && child.page->memory_failed > 0;
    const bool threads = child.page->threads_refused > 0;
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const bool out_of_cpu = WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU;
    const bool refused = exited && whole && !refusal.empty() && !memory && !threads;
    if (child.timed_out) {
        verdict.line = file + ": reading it took more than " + std::to_string(static_cast<int>(apart_wall_seconds)) +
                       " s, and is stopped" + also;
    } else if (child.too_much) {
        verdict.line = file + ": " + worker + " sent more than a picture fitted to its place";
    } else if (exited && whole && answered && refusal.empty()) {
        verdict.done = true;
        verdict.answer = answer;
    } else if (threads) {
        verdict.line = file + ": reading it needs another thread, and the limit on processes (ulimit -u) allows no more" + why;
    } else if (memory) {
        verdict.line = file + ": reading it needs more than " + gib(static_cast<double>(child.memory)) + why;
    } else if (refused) {
        verdict.line = refusal;
    } else if (out_of_cpu) {
        verdict.line = file + ": reading it took more than " + std::to_string(static_cast<int>(apart_cpu_seconds)) +
                       " s of processor time, and is stopped" + also;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGBUS) {
        // The file is read through a mapping: one made shorter while it is
        // read ends the reader so, at the first page past its new end.
        verdict.line = file + ": it was cut short while it was read (signal " + std::to_string(SIGBUS) + ")" + also;
    } else if (WIFSIGNALED(status)) {
        verdict.line = file + ": " + worker + " crashed (signal " + std::to_string(WTERMSIG(status)) + ")" + also;
    } else {
        verdict.line = file + ": " + worker + " ended without a picture (status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" + also;
    }
    // Dead while it shared: perhaps of its share, or of a library's failed
    // allocation that then crashed it. Alone, with the whole, it is known.
    verdict.again = !verdict.done && child.sharing && !child.timed_out && !child.too_much && !out_of_cpu && !refused;
    return verdict;
}

const auto wall = std::chrono::milliseconds(static_cast<long>(apart_wall_seconds * 1000));

std::string cannot_work_apart(const std::string &file, int reason)
{
    return file + ": can't read it apart: " +
           (reason == EAGAIN ? std::string("the limit on processes (ulimit -u) allows no more") : std::strerror(reason));
}

void start_child(Child &child, rlim_t memory, bool sharing)
{
    const std::string &file = child.piece->file;
    if (child.page == nullptr) {
        void *page = mmap(nullptr, sizeof(LimitsMet), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            throw Failure(cannot_work_apart(file, errno));
        child.page = new (page) LimitsMet{};
    }
    child.page->memory_failed = 0;
    child.page->threads_refused = 0;
    child.sent.clear();
    child.printed.clear();
    int results[2], said[2];
    if (pipe2(results, O_CLOEXEC) != 0)
        throw Failure(cannot_work_apart(file, errno));
    if (pipe2(said, O_CLOEXEC) != 0) {
        const int reason = errno;
        close(results[0]);
        close(results[1]);
        throw Failure(cannot_work_apart(file, reason));
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    child.pid = fork();
    if (child.pid < 0) {
        const int reason = errno;
        for (int fd : {results[0], results[1], said[0], said[1]})
            close(fd);
        throw Failure(cannot_work_apart(file, reason));
    }
    if (child.pid == 0) {
        close(results[0]);
        close(said[0]);
        result_fd = results[1];
        become_child(parent, said[1], memory);
        limits_met = child.page;
        try {
            send(Answer, child.piece->work());
        } catch (const std::bad_alloc &) {
            note_failed_allocation(1); // in the page already, unless no allocation was tried (new[] past its count)
        } catch (const std::exception &error) {
            send(Refused, error.what());
        }
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(results[1]);
    close(said[1]);
    child.fds[0] = results[0];
    child.fds[1] = said[0];
    child.memory = memory;
    child.sharing = sharing;
    child.deadline = std::chrono::steady_clock::now() + wall;
    child.running = true;
    child.timed_out = child.too_much = child.again = child.judged = false;
}

void close_pipes(Child &child)
{
    for (int &fd : child.fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

// A child still running is killed: judged when it was out of its time or
// sent too much, else only stopped (another failed, and is said).
void end_child(Child &child)
{
    if (child.running) {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &child.status, 0);
        child.running = false;
        if (child.timed_out || child.too_much) {
            child.verdict = judged(child);
            child.judged = true;
        }
    }
    close_pipes(child);
}

// What each sends and prints, read as it comes (a full pipe would stop it),
// until its time is out: errno when poll itself fails, else 0.
int read_what_comes(std::vector<Child> &children)
{
    std::vector<pollfd> watched;
    std::vector<std::pair<Child *, int>> whose;
    const auto now = std::chrono::steady_clock::now();
    auto soonest = now + wall;
    bool ending = false;
    for (Child &child : children) {
        if (!child.running)
            continue;
        soonest = std::min(soonest, child.deadline);
        ending |= child.fds[0] < 0 && child.fds[1] < 0; // soon reaped
        for (int k = 0; k < 2; ++k)
            if (child.fds[k] >= 0) {
                watched.push_back({child.fds[k], POLLIN, 0});
                whose.emplace_back(&child, k);
            }
    }
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
    if (watched.empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    const int ready = poll(watched.data(), watched.size(), static_cast<int>(std::clamp<long>(left, 0, ending ? 2 : 1000)));
    if (ready < 0)
        return errno == EINTR ? 0 : errno;
    for (std::size_t w = 0; w < watched.size() && ready > 0; ++w) {
        if (watched[w].revents == 0)
            continue;
        Child &child = *whose[w].first;
        const int k = whose[w].second;
        char buffer[65536];
        const ssize_t n = read(child.fds[k], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(child.fds[k]);
            child.fds[k] = -1;
            continue;
        }
        std::string &into = k == 0 ? child.sent : child.printed;
        const std::size_t most = k == 0 ? max_sent : max_said;
        const std::size_t room = most - std::min(into.size(), most);
        into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
        if (k == 0 && static_cast<std::size_t>(n) > room)
            child.too_much = true;
    }
    return 0;
}

// The children run at once, each with its share of the memory; one that
// died while it shared is started again, alone with the whole, once the
// others have ended. Until all have answered, or one has failed (its
// verdict said, those left stopped). Returns errno when watching them
// failed, else 0.
int run_children(std::vector<Child> &children)
{
    const rlim_t whole = static_cast<rlim_t>(apart_memory_bytes);
    const bool shared = children.size() > 1;
    for (Child &child : children)
        start_child(child, shared ? whole / children.size() : whole, shared);
    int watching = 0;
    for (;;) {
        bool failed = false;
        const auto now = std::chrono::steady_clock::now();
        for (Child &child : children) {
            if (!child.running)
                continue;
            if (child.fds[0] < 0 && child.fds[1] < 0 && waitpid(child.pid, &child.status, WNOHANG) == child.pid) {
                child.running = false;
                child.verdict = judged(child);
                child.judged = true;
                child.again = child.verdict.again;
                failed |= !child.verdict.done && !child.again;
            } else {
                // Stopped, or making no progress otherwise: ended at its time.
                child.timed_out = child.deadline <= now;
                failed |= child.timed_out || child.too_much;
            }
        }
        if (failed)
            break;
        if (std::none_of(children.begin(), children.end(), [](const Child &child) { return child.running; })) {
            const auto next = std::find_if(children.begin(), children.end(), [](const Child &child) { return child.again; });
            if (next == children.end())
                break; // all answered
            start_child(*next, whole, false);
            continue;
        }
        if ((watching = read_what_comes(children)) != 0)
            break;
    }
    for (Child &child : children)
        end_child(child);
    return watching;
}

} // namespace

std::vector<std::string> work_apart(const std::vector<WorkApart> &pieces)
{
    std::vector<Child> children(pieces.size());
    for (std::size_t i = 0; i < pieces.size(); ++i)
        children[i].piece = &pieces[i];
    const auto free_pages = [&] {
        for (Child &child : children)
            if (child.page != nullptr) {
                munmap(child.page, sizeof(LimitsMet));
                child.page = nullptr;
            }
    };
    int watching = 0;
    try {
        watching = run_children(children);
    } catch (...) {
        for (Child &child : children)
            end_child(child);
        free_pages();
        throw;
    }
    free_pages();
    // The first that failed is said, the sign before the logo.
    for (const Child &child : children)
        if (child.judged && !child.verdict.done && !child.again)
            throw Failure(child.verdict.line);
    std::vector<std::string> answers;
    for (const Child &child : children) {
        if (!child.judged || !child.verdict.done) // none failed, yet it did not answer: watching it failed
            throw Failure(cannot_work_apart(child.piece->file, watching));
        answers.push_back(child.verdict.answer);
    }
    return answers;
}

void worker_is(const std::string &worker)
{
    if (result_fd >= 0)
        send(WorkerNamed, worker);
}

bool memory_ran_out_here()
{
    return limits_met != nullptr && limits_met->memory_failed > 0;
}
