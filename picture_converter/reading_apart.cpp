#include "reading_apart.hpp"

#include "byte_order.hpp"
#include "libvips.hpp"
#include "opening.hpp"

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
#include <time.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <functional>
#include <cerrno>
#include <chrono>
#include <cmath>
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

const double reading_memory_bytes = 1024.0 * 1024 * 1024;
#ifdef SPLASH_UNDER_ASAN
const bool reading_memory_limited = false;
#else
const bool reading_memory_limited = true;
#endif
const double reading_cpu_seconds = 60;
const double reading_wall_seconds = max_decoding_seconds;

namespace {

// What a reader's allocations met, in a page it shares with its parent:
// read there after the reader has died, whatever killed it.
struct MemoryPage {
    std::atomic<int> waiting;                    // its threads waiting for their share to grow
    std::atomic<unsigned long long> failed;      // bytes of an allocation refused at the whole limit
    std::atomic<unsigned long long> soft_failed; // its limit then, or when one failed past waiting
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<unsigned long long>::is_always_lock_free,
              "the page is shared between processes");

MemoryPage *memory_page = nullptr; // the reader's own; none in the converter

// An allocation of `bytes` has failed in a reader. Below the whole limit the
// thread waits until its parent gives it more (the pair's other reader has
// ended), and true says to try again; at the whole limit the failure is
// written down for the parent, which names the death by it.
[[maybe_unused]] bool wait_for_memory(std::size_t bytes)
{
    if (memory_page == nullptr)
        return false;
    const int reason = errno;
    rlimit limit{};
    getrlimit(RLIMIT_DATA, &limit);
    const rlim_t before = limit.rlim_cur;
    if (before == RLIM_INFINITY || before >= limit.rlim_max || bytes >= limit.rlim_max) {
        memory_page->soft_failed = before;
        const unsigned long long asked = std::max<std::size_t>(bytes, 1);
        unsigned long long failed = memory_page->failed;
        while (failed < asked && !memory_page->failed.compare_exchange_weak(failed, asked)) {
        }
        errno = reason;
        return false;
    }
    ++memory_page->waiting;
    const timespec pause = {0, 2000000};
    while (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur <= before)
        nanosleep(&pause, nullptr);
    --memory_page->waiting;
    errno = reason;
    return true;
}

} // namespace

#ifndef SPLASH_UNDER_ASAN
// malloc and its kin, and thread creation, as every library of a reader
// calls them, through glibc's own allocator: only a failure is looked at,
// for wait_for_memory. (Glibc lets a program provide these: its
// "Replacing malloc". AddressSanitizer has its own, and no memory limit.)
extern "C" {
void *__libc_malloc(std::size_t bytes);
void *__libc_calloc(std::size_t count, std::size_t bytes);
void *__libc_realloc(void *old, std::size_t bytes);
void *__libc_memalign(std::size_t alignment, std::size_t bytes);

void *malloc(std::size_t bytes) noexcept
{
    for (;;) {
        void *got = __libc_malloc(bytes);
        if (got != nullptr || !wait_for_memory(bytes))
            return got;
    }
}

void *calloc(std::size_t count, std::size_t bytes) noexcept
{
    for (;;) {
        void *got = __libc_calloc(count, bytes);
        if (got != nullptr || count == 0 || bytes > SIZE_MAX / count || !wait_for_memory(count * bytes))
            return got;
    }
}

void *realloc(void *old, std::size_t bytes) noexcept
{
    for (;;) {
        void *got = __libc_realloc(old, bytes);
        if (got != nullptr || bytes == 0 || !wait_for_memory(bytes))
            return got;
    }
}

void *memalign(std::size_t alignment, std::size_t bytes) noexcept
{
    for (;;) {
        void *got = __libc_memalign(alignment, bytes);
        if (got != nullptr || !wait_for_memory(bytes))
            return got;
    }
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

// A thread's stack is memory too: glibc says EAGAIN when it can't be had.
int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*run)(void *), void *argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const Create create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    for (;;) {
        const int failed = create(thread, attributes, run, argument);
        if (failed != EAGAIN || !wait_for_memory(0))
            return failed;
    }
}
}
#endif

namespace {

// What the child sends its parent, records of a type byte, a length and that
// many bytes: the kind, once known; a fitted picture for each place; or the
// one line of its refusal; or word that memory ran out. Other work done
// apart (--check's) sends its answer.
enum Record : char { KindFound = 'K', FittedPicture = 'F', Answer = 'A', Refused = 'E', OutOfMemory = 'M' };

// At most what a fitted picture of the screen's size, its line and a refusal
// take, many times over: a child that sends more is not believed.
const std::size_t max_sent = 16u << 20;
// Of what the child's libraries print, what is kept for the line.
const std::size_t max_said = 64u << 10;
const std::size_t max_folded = 400;

int result_fd = -1;

void send_all(const std::string &bytes)
{
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = write(result_fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(3); // the parent is gone
        done += static_cast<std::size_t>(n);
    }
}

void send(Record type, const std::string &payload)
{
    std::string record(1, static_cast<char>(type));
    append_le32(record, static_cast<std::uint32_t>(payload.size()));
    send_all(record + payload);
}

std::string serialised(const Fitted &fitted)
{
    std::string out;
    append_le32(out, static_cast<std::uint32_t>(fitted.summary.size()));
    out += fitted.summary;
    out += static_cast<char>((fitted.transparent ? 1 : 0) | (fitted.enlarged ? 2 : 0));
    append_le32(out, static_cast<std::uint32_t>(fitted.picture.width));
    append_le32(out, static_cast<std::uint32_t>(fitted.picture.height));
    for (std::uint32_t argb : fitted.picture.argb)
        append_le32(out, argb);
    return out;
}

// Reads what serialised() wrote; false when it does not hold together.
bool unserialised(const std::string &in, Fitted &fitted)
{
    std::size_t at = 0;
    auto u32 = [&](std::uint32_t &value) {
        if (in.size() - at < 4)
            return false;
        value = le32(reinterpret_cast<const unsigned char *>(in.data() + at));
        at += 4;
        return true;
    };
    std::uint32_t length = 0, width = 0, height = 0;
    if (!u32(length) || in.size() - at < length + 1)
        return false;
    fitted.summary = in.substr(at, length);
    at += length;
    fitted.transparent = (in[at] & 1) != 0;
    fitted.enlarged = (in[at++] & 2) != 0;
    if (!u32(width) || !u32(height) || width > static_cast<std::uint32_t>(screen_width) ||
        height > static_cast<std::uint32_t>(screen_height) || in.size() - at != 4ull * width * height)
        return false;
    fitted.picture.width = static_cast<int>(width);
    fitted.picture.height = static_cast<int>(height);
    fitted.picture.argb.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t &argb : fitted.picture.argb)
        u32(argb);
    return true;
}

void set_limit(int resource, double soft, double hard)
{
    const rlimit limit = {static_cast<rlim_t>(soft), static_cast<rlim_t>(hard)};
    setrlimit(resource, &limit);
}

// The process side of a reader, before it reads anything: it ends with its
// converter, says what it prints through `said_fd`, and keeps to the limits.
// Its memory starts at `data_soft`, its share of the pair's, and is raised
// by its parent (prlimit) up to the whole of reading_memory_bytes.
void become_reader(pid_t parent, int said_fd, rlim_t data_soft)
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
    if (reading_memory_limited)
        set_limit(RLIMIT_DATA, static_cast<double>(data_soft), reading_memory_bytes);
    set_limit(RLIMIT_CPU, reading_cpu_seconds, reading_cpu_seconds + 1);
}

// A picture opened and fitted to each of its places, in its reader.
void be_the_reader(const std::string &file, const std::vector<ToFit> &places)
{
    try {
        // The kind first, so that a reader that crashes is named.
        Opened opened = find_picture_file(file);
        send(KindFound, kind_name(opened.kind));
        opened = open_found(std::move(opened));
        for (const ToFit &to_fit : places)
            send(FittedPicture, serialised(fit_picture(opened, *to_fit.place, to_fit.fitting)));
    } catch (const std::bad_alloc &) {
        send(OutOfMemory, "");
    } catch (const vips::VError &error) {
        send(Refused, file + ": " + vips_reason(error));
    } catch (const std::exception &error) {
        send(Refused, error.what());
    }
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

bool says_memory_ran_out(const std::string &text)
{
    for (const char *sign : {"out of memory", "Out of memory", "bad_alloc", "memory allocation of", "failed to allocate",
                             "Cannot allocate memory", "insufficient memory", "Insufficient memory"})
        if (text.find(sign) != std::string::npos)
            return true;
    return false;
}

std::string gib(double bytes)
{
    std::ostringstream text;
    text << bytes / (1024.0 * 1024 * 1024);
    return text.str() + " GiB";
}

} // namespace

namespace {

// A child reading one picture, or doing other work apart, as its parent sees it.
struct Reader {
    std::string file;
    std::string reader_name;    // what it is called until the child says its kind ("" for "its reader")
    std::function<void()> work; // what the child does, sending its records
    std::size_t places = 0;
    pid_t pid = -1;
    int fds[2] = {-1, -1}; // what it sends, what it prints
    MemoryPage *page = nullptr;
    rlim_t data_limit = 0; // its share of the memory, as last given
    std::chrono::steady_clock::time_point deadline;
    std::string sent, printed;
    bool started = false, timed_out = false, too_much = false, ended = false;
    bool stopped = false;    // by its parent, another picture having failed
    bool again = false;      // to be read again alone, having run out of its share
    bool read_again = false; // and so it was
    bool failed = false;     // ended, and not to be read again
    int status = 0;
};

// What a child's records and end come to: what it gave, or the one line of
// why not, and whether that was its memory running out.
struct Verdict {
    bool read = false;
    std::vector<Fitted> fitted;
    std::string answer;
    std::string line;
    bool memory = false;
    rlim_t limit = 0; // the memory it had when it ran out
};

Verdict judged(const Reader &child);

const auto wall = std::chrono::milliseconds(static_cast<long>(reading_wall_seconds * 1000));

void start_reader(Reader &reader, rlim_t data_limit)
{
    if (reader.page == nullptr) {
        void *page = mmap(nullptr, sizeof(MemoryPage), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            throw Failure(reader.file + ": can't read it apart: " + std::strerror(errno));
        reader.page = new (page) MemoryPage{};
    }
    reader.page->waiting = 0;
    reader.page->failed = 0;
    reader.page->soft_failed = 0;
    int results[2], said[2];
    if (pipe2(results, O_CLOEXEC) != 0)
        throw Failure(reader.file + ": can't read it apart: " + std::strerror(errno));
    if (pipe2(said, O_CLOEXEC) != 0) {
        const int reason = errno;
        close(results[0]);
        close(results[1]);
        throw Failure(reader.file + ": can't read it apart: " + std::strerror(reason));
    }
    std::fflush(nullptr);
    const pid_t parent = getpid();
    reader.pid = fork();
    if (reader.pid < 0) {
        const int reason = errno;
        for (int fd : {results[0], results[1], said[0], said[1]})
            close(fd);
        throw Failure(reader.file + ": can't read it apart: " + std::strerror(reason));
    }
    if (reader.pid == 0) {
        close(results[0]);
        close(said[0]);
        result_fd = results[1];
        become_reader(parent, said[1], data_limit);
        memory_page = reader.page;
        reader.work();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    close(results[1]);
    close(said[1]);
    reader.fds[0] = results[0];
    reader.fds[1] = said[0];
    reader.data_limit = data_limit;
    reader.deadline = std::chrono::steady_clock::now() + wall;
    reader.started = true;
    reader.ended = false;
}

void close_pipes(Reader &reader)
{
    for (int &fd : reader.fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

void end_reader(Reader &reader)
{
    if (reader.started && !reader.ended && reader.pid > 0) {
        kill(reader.pid, SIGKILL);
        waitpid(reader.pid, &reader.status, 0);
        reader.ended = true;
        reader.stopped = !reader.timed_out && !reader.too_much;
    }
    close_pipes(reader);
}

// The memory shared: the readers that run have equal parts of the whole,
// raised as others end and never lowered, so that all of them together never
// have more than reading_memory_bytes.
void share_memory(std::vector<Reader> &readers)
{
    std::size_t running = 0;
    for (const Reader &reader : readers)
        running += reader.started && !reader.ended;
    if (running == 0)
        return;
    const rlim_t share = static_cast<rlim_t>(reading_memory_bytes) / running;
    for (Reader &reader : readers)
        if (reader.started && !reader.ended && share > reader.data_limit) {
            const rlimit limit = {share, static_cast<rlim_t>(reading_memory_bytes)};
            if (!reading_memory_limited || prlimit(reader.pid, RLIMIT_DATA, &limit, nullptr) == 0)
                reader.data_limit = share;
        }
}

// The readers run at once, each with its share of the memory: one that needs
// more than its share waits (in wait_for_memory) until the others end and it
// is given the whole; one that ran out of its share all the same is read
// again, alone. Until all have ended, one has failed, or one is out of its
// time; those left are then stopped.
void run_readers(std::vector<Reader> &readers)
{
    const rlim_t first_share = static_cast<rlim_t>(reading_memory_bytes) / std::max<std::size_t>(readers.size(), 1);
    auto last = std::chrono::steady_clock::now();
    try {
        for (Reader &reader : readers)
            start_reader(reader, first_share);
        for (;;) {
            std::vector<pollfd> watched;
            std::vector<std::pair<std::size_t, int>> whose;
            for (std::size_t i = 0; i < readers.size(); ++i)
                for (int k = 0; k < 2; ++k)
                    if (readers[i].fds[k] >= 0) {
                        watched.push_back({readers[i].fds[k], POLLIN, 0});
                        whose.emplace_back(i, k);
                    }
            // Those whose pipes have both ended are waited for.
            bool all_ended = true, one_failed = false, reaped = false;
            for (Reader &reader : readers) {
                if (reader.started && !reader.ended && reader.fds[0] < 0 && reader.fds[1] < 0 &&
                    waitpid(reader.pid, &reader.status, WNOHANG) == reader.pid) {
                    reader.ended = reaped = true;
                    const Verdict verdict = judged(reader);
                    reader.again = !verdict.read && verdict.memory && !reader.read_again &&
                                   verdict.limit < static_cast<rlim_t>(reading_memory_bytes);
                    reader.failed = !verdict.read && !reader.again;
                }
                all_ended &= reader.ended && !reader.again;
                one_failed |= reader.timed_out || reader.too_much || reader.failed;
            }
            if (all_ended || one_failed)
                break;
            if (reaped)
                share_memory(readers);
            std::size_t running = 0, waiting = 0;
            for (const Reader &reader : readers)
                if (reader.started && !reader.ended) {
                    ++running;
                    waiting += reader.page->waiting > 0;
                }
            if (running == 0) { // the one to read again, alone
                for (Reader &reader : readers)
                    if (reader.again) {
                        reader.again = false;
                        reader.read_again = true;
                        reader.sent.clear();
                        reader.printed.clear();
                        start_reader(reader, static_cast<rlim_t>(reading_memory_bytes));
                        break;
                    }
                last = std::chrono::steady_clock::now();
                continue;
            }
            // All that run wait for more: the last of them is stopped, and read
            // again once the others have ended.
            if (running > 1 && waiting == running)
                for (auto reader = readers.rbegin(); reader != readers.rend(); ++reader)
                    if (reader->started && !reader->ended) {
                        kill(reader->pid, SIGKILL);
                        waitpid(reader->pid, &reader->status, 0);
                        reader->ended = reader->again = true;
                        close_pipes(*reader);
                        share_memory(readers);
                        break;
                    }
            // A reader's time runs while it reads, not while it waits for memory.
            const auto now = std::chrono::steady_clock::now();
            bool out_of_time = false;
            auto soonest = now + wall;
            for (Reader &reader : readers) {
                if (!reader.started || reader.ended)
                    continue;
                if (reader.page->waiting > 0)
                    reader.deadline += now - last;
                else if (reader.deadline <= now)
                    out_of_time = reader.timed_out = true;
                soonest = std::min(soonest, reader.deadline);
            }
            last = now;
            if (out_of_time)
                break;
            // What each sends and prints, read as it comes (a full pipe would
            // stop it). One that has closed its pipes is soon reaped; a pair is
            // looked at often, for one waiting for memory.
            bool ending = false;
            for (const Reader &reader : readers)
                ending |= reader.started && !reader.ended && reader.fds[0] < 0 && reader.fds[1] < 0;
            if (watched.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            const long left = std::chrono::duration_cast<std::chrono::milliseconds>(soonest - now).count() + 1;
            const int ready = poll(watched.data(), watched.size(),
                                   static_cast<int>(std::min<long>(left, ending ? 2 : running > 1 ? 20 : 1000)));
            if (ready < 0 && errno != EINTR)
                break;
            for (std::size_t w = 0; w < watched.size() && ready > 0; ++w) {
                if (watched[w].revents == 0)
                    continue;
                Reader &reader = readers[whose[w].first];
                const int k = whose[w].second;
                char buffer[65536];
                const ssize_t n = read(reader.fds[k], buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    close(reader.fds[k]);
                    reader.fds[k] = -1;
                    continue;
                }
                std::string &into = k == 0 ? reader.sent : reader.printed;
                const std::size_t most = k == 0 ? max_sent : max_said;
                const std::size_t room = most - std::min(into.size(), most);
                into.append(buffer, std::min(room, static_cast<std::size_t>(n)));
                if (k == 0 && static_cast<std::size_t>(n) > room)
                    reader.too_much = true;
            }
        }
    } catch (const Failure &) {
        for (Reader &reader : readers)
            end_reader(reader);
        throw;
    }
    for (Reader &reader : readers) {
        if (reader.again) { // not read again: another failed, and is said
            reader.again = false;
            reader.stopped = true;
        }
        end_reader(reader);
    }
}

void free_pages(std::vector<Reader> &readers)
{
    for (Reader &reader : readers)
        if (reader.page != nullptr) {
            munmap(reader.page, sizeof(MemoryPage));
            reader.page = nullptr;
        }
}

} // namespace

std::vector<std::vector<Fitted>> read_apart(const std::vector<ToRead> &pictures)
{
    std::vector<Reader> readers(pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const ToRead &picture = pictures[i];
        readers[i].file = picture.file;
        readers[i].places = picture.places.size();
        readers[i].work = [&picture] { be_the_reader(picture.file, picture.places); };
    }
    std::vector<Verdict> verdicts;
    try {
        run_readers(readers);
        for (const Reader &reader : readers)
            verdicts.push_back(judged(reader));
    } catch (...) {
        free_pages(readers);
        throw;
    }
    free_pages(readers);
    // The first picture that failed is said, the sign before the logo.
    for (const Verdict &verdict : verdicts)
        if (!verdict.line.empty())
            throw Failure(verdict.line);
    std::vector<std::vector<Fitted>> fitted;
    for (std::size_t i = 0; i < readers.size(); ++i) {
        if (readers[i].stopped) // none failed, yet it did not end: the waiting itself failed
            throw Failure(readers[i].file + ": reading it was stopped (" + std::strerror(errno) + ")");
        fitted.push_back(std::move(verdicts[i].fitted));
    }
    return fitted;
}

std::string worked_apart(const std::string &file, const std::string &reader_name, const std::function<std::string()> &work)
{
    std::vector<Reader> readers(1);
    readers[0].file = file;
    readers[0].reader_name = reader_name;
    readers[0].work = [&work] {
        try {
            send(Answer, work());
        } catch (const std::bad_alloc &) {
            send(OutOfMemory, "");
        } catch (const std::exception &error) {
            send(Refused, error.what());
        }
    };
    Verdict verdict;
    try {
        run_readers(readers);
        verdict = judged(readers[0]);
    } catch (...) {
        free_pages(readers);
        throw;
    }
    free_pages(readers);
    if (readers[0].stopped)
        throw Failure(file + ": reading it was stopped (" + std::strerror(errno) + ")");
    if (!verdict.read)
        throw Failure(verdict.line);
    return verdict.answer;
}

bool memory_ran_out_here()
{
    return memory_page != nullptr && memory_page->failed > 0;
}

namespace {

Verdict judged(const Reader &child)
{
    Verdict verdict;
    const std::string &file = child.file;
    const std::string &sent = child.sent, &printed = child.printed;
    const bool timed_out = child.timed_out, too_much = child.too_much;
    const int status = child.status;
    if (child.stopped) // because another failed: that one is said
        return verdict;
    // What it sent, record by record.
    std::string kind, refusal, answer;
    bool memory_ran_out = false, answered = false;
    std::vector<Fitted> fitted;
    bool whole = !too_much;
    for (std::size_t at = 0; whole && at < sent.size();) {
        if (sent.size() - at < 5) {
            whole = false;
            break;
        }
        const std::uint32_t length = le32(reinterpret_cast<const unsigned char *>(sent.data() + at + 1));
        if (sent.size() - at - 5 < length) {
            whole = false;
            break;
        }
        const char type = sent[at];
        const std::string payload = sent.substr(at + 5, length);
        at += 5 + length;
        if (type == KindFound) {
            kind = payload;
        } else if (type == FittedPicture) {
            Fitted one;
            whole = unserialised(payload, one);
            fitted.push_back(std::move(one));
        } else if (type == Answer) {
            answer = payload;
            answered = true;
        } else if (type == Refused) {
            refusal = payload;
        } else if (type == OutOfMemory) {
            memory_ran_out = true;
        } else {
            whole = false;
        }
    }
    const std::string reader = !kind.empty()                ? "the " + kind + " reader"
                               : !child.reader_name.empty() ? child.reader_name
                                                            : std::string("its reader");
    const std::string said_text = folded(printed);
    const std::string also = said_text.empty() ? "" : " (" + reader + " said: " + said_text + ")";
    // Out of memory: an allocation failed at its limit, whatever then ended
    // it (a signal, a library's refusal, an abort), or it said so.
    const unsigned long long failed = child.page != nullptr ? child.page->failed.load() : 0;
    verdict.memory = reading_memory_limited &&
                     (failed > 0 || memory_ran_out || says_memory_ran_out(printed) || says_memory_ran_out(refusal));
    verdict.limit = failed > 0 ? static_cast<rlim_t>(child.page->soft_failed.load()) : child.data_limit;
    const std::string memory_line = file + ": reading it needs more than " + gib(static_cast<double>(verdict.limit));
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (timed_out) {
        verdict.line = file + ": reading it took more than " + std::to_string(static_cast<int>(reading_wall_seconds)) +
                       " s, and is stopped" + also;
    } else if (too_much) {
        verdict.line = file + ": " + reader + " sent more than a picture fitted to its place";
    } else if (exited && whole && !memory_ran_out && refusal.empty() &&
               (answered ? fitted.empty() : fitted.size() == child.places)) {
        verdict.read = true;
        verdict.answer = answer;
        verdict.fitted = std::move(fitted);
    } else if (verdict.memory) {
        const std::string said = refusal.rfind(file + ": ", 0) == 0 ? refusal.substr(file.size() + 2) : refusal;
        verdict.line = memory_line + (!said.empty() ? " (" + said + ")" : also);
    } else if (exited && whole && !refusal.empty()) {
        verdict.line = refusal;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU) {
        verdict.line = file + ": reading it took more than " + std::to_string(static_cast<int>(reading_cpu_seconds)) +
                       " s of processor time, and is stopped" + also;
    } else if (WIFSIGNALED(status)) {
        verdict.line = file + ": " + reader + " crashed (signal " + std::to_string(WTERMSIG(status)) + ")" + also;
    } else {
        verdict.line = file + ": " + reader + " ended without a picture (status " +
                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" + also;
    }
    return verdict;
}

} // namespace
