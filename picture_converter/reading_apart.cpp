#include "reading_apart.hpp"

#include "byte_order.hpp"
#include "libvips.hpp"
#include "opening.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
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

// What the child sends its parent, records of a type byte, a length and that
// many bytes: the kind, once known; a fitted picture for each place; or the
// one line of its refusal; or word that memory ran out.
enum Record : char { KindFound = 'K', FittedPicture = 'F', Refused = 'E', OutOfMemory = 'M' };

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
    out += static_cast<char>(fitted.transparent ? 1 : 0);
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
    fitted.transparent = in[at++] != 0;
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

[[noreturn]] void be_the_reader(const std::string &file, const std::vector<ToFit> &places,
                                pid_t parent, int said_fd)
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
        set_limit(RLIMIT_DATA, reading_memory_bytes, reading_memory_bytes);
    set_limit(RLIMIT_CPU, reading_cpu_seconds, reading_cpu_seconds + 1);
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
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(0);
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

// A child reading one picture, as its parent sees it.
struct Reader {
    std::string file;
    std::size_t places = 0;
    pid_t pid = -1;
    int fds[2] = {-1, -1}; // what it sends, what it prints
    std::string sent, printed;
    bool timed_out = false, too_much = false, ended = false;
    bool stopped = false; // by its parent, another picture having failed
    int status = 0;
};

void start_reader(Reader &reader, const std::vector<ToFit> &places)
{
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
        be_the_reader(reader.file, places, parent, said[1]);
    }
    close(results[1]);
    close(said[1]);
    reader.fds[0] = results[0];
    reader.fds[1] = said[0];
    reader.places = places.size();
}

void end_reader(Reader &reader)
{
    if (!reader.ended && reader.pid > 0) {
        kill(reader.pid, SIGKILL);
        waitpid(reader.pid, &reader.status, 0);
        reader.ended = true;
        reader.stopped = !reader.timed_out && !reader.too_much;
    }
    for (int &fd : reader.fds)
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
}

std::vector<Fitted> what_it_read(const Reader &reader);

} // namespace

std::vector<std::vector<Fitted>> read_apart(const std::vector<ToRead> &pictures)
{
    std::vector<Reader> readers(pictures.size());
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::milliseconds(static_cast<long>(reading_wall_seconds * 1000));
    try {
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            readers[i].file = pictures[i].file;
            start_reader(readers[i], pictures[i].places);
        }
    } catch (const Failure &) {
        for (Reader &reader : readers)
            end_reader(reader);
        throw;
    }
    // What each sends and prints, read as it comes (a full pipe would stop
    // it), until all have ended, one has failed, or the time is up.
    const auto failed = [&](const Reader &reader) {
        if (reader.timed_out || reader.too_much)
            return true;
        if (!reader.ended)
            return false;
        try {
            what_it_read(reader);
            return false;
        } catch (const Failure &) {
            return true;
        }
    };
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
        bool all_ended = true, one_failed = false;
        for (Reader &reader : readers) {
            if (!reader.ended && reader.fds[0] < 0 && reader.fds[1] < 0 &&
                waitpid(reader.pid, &reader.status, WNOHANG) == reader.pid)
                reader.ended = true;
            all_ended &= reader.ended;
            one_failed |= failed(reader);
        }
        if (all_ended || one_failed)
            break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            for (Reader &reader : readers)
                reader.timed_out = !reader.ended;
            break;
        }
        // One that has closed its pipes is soon reaped.
        bool ending = false;
        for (const Reader &reader : readers)
            ending |= !reader.ended && reader.fds[0] < 0 && reader.fds[1] < 0;
        if (watched.empty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        const int ready =
            poll(watched.data(), watched.size(), static_cast<int>(std::min<long>(left.count(), ending ? 2 : 1000)));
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
    for (Reader &reader : readers)
        end_reader(reader);
    // The first picture that failed is said, the sign before the logo.
    std::vector<std::vector<Fitted>> fitted;
    for (const Reader &reader : readers)
        fitted.push_back(what_it_read(reader));
    for (const Reader &reader : readers)
        if (reader.stopped) // none failed, yet it did not end: the waiting itself failed
            throw Failure(reader.file + ": reading it was stopped (" + std::strerror(errno) + ")");
    return fitted;
}

namespace {

std::vector<Fitted> what_it_read(const Reader &child)
{
    const std::string &file = child.file;
    const std::string &sent = child.sent, &printed = child.printed;
    const bool timed_out = child.timed_out, too_much = child.too_much;
    const int status = child.status;
    if (child.stopped) // because another failed: that one is said
        return {};
    // What it sent, record by record.
    std::string kind, refusal;
    bool memory_ran_out = false;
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
        } else if (type == Refused) {
            refusal = payload;
        } else if (type == OutOfMemory) {
            memory_ran_out = true;
        } else {
            whole = false;
        }
    }
    const std::string reader = kind.empty() ? std::string("its reader") : "the " + kind + " reader";
    const std::string said_text = folded(printed);
    const std::string also = said_text.empty() ? "" : " (" + reader + " said: " + said_text + ")";
    const std::string memory_line = file + ": reading it needs more than " + gib(reading_memory_bytes);
    if (timed_out)
        throw Failure(file + ": reading it took more than " + std::to_string(static_cast<int>(reading_wall_seconds)) +
                      " s, and is stopped" + also);
    if (too_much)
        throw Failure(file + ": " + reader + " sent more than a picture fitted to its place");
    const bool exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (exited && whole && !memory_ran_out && !refusal.empty()) {
        if (reading_memory_limited && says_memory_ran_out(refusal))
            throw Failure(memory_line + " (" + refusal + ")");
        throw Failure(refusal);
    }
    if (exited && whole && !memory_ran_out && fitted.size() == child.places)
        return fitted;
    if (memory_ran_out || (reading_memory_limited && says_memory_ran_out(printed)))
        throw Failure(memory_line + also);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXCPU)
        throw Failure(file + ": reading it took more than " + std::to_string(static_cast<int>(reading_cpu_seconds)) +
                      " s of processor time, and is stopped" + also);
    if (WIFSIGNALED(status))
        throw Failure(file + ": " + reader + " crashed (signal " + std::to_string(WTERMSIG(status)) + ")" + also);
    throw Failure(file + ": " + reader + " ended without a picture (status " +
                  std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")" + also);
}

} // namespace
