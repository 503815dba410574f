// The GP2X firmware's devices, as its Linux 2.4.25 (GPH's FW1 kernel) answers
// them, for a program run on QEMU's ARMv4T core: the card's every system call
// is stopped at its swi through QEMU's gdb stub, and those on the firmware's
// devices are answered here, at the old ARM ABI's level, as the kernel's
// drivers answer them:
//   /dev/fb0   mmsp2fb: 320x240 at 16 bits (5-6-5); a put as mmsp2fb_set_var
//              takes it; the pixels are the file under the private /dev,
//              which the card maps itself.
//   /dev/GPIO  mmsp2-key: each read copies the pad's word, whose bits 19-31
//              read 1 (its ~(unsigned char) promoted to int), and returns the
//              length asked for; its ioctl switches the LCD on its argument.
//   consoles   /dev/tty0, /dev/vc/N, /dev/ttyN, /dev/tty as 2.4's vt.c and
//              tty layer answer the calls fbcon's console path makes.
//   madvise    2.4's sys_madvise (mm/filemap.c) knows advice 0-4 alone: any
//              other (MADV_FREE, 8) is EINVAL.
// Every other call runs as QEMU runs it. QEMU's own answers would hide these:
// it answers madvise itself, and passes a console's ioctls to the host's.
//
// usage: firmware-devices run SOCKET SWIS PAD LOG
//   SOCKET  the gdb stub's socket (qemu-arm -g PATH), waited for
//   SWIS    the card's swi instructions, "ADDRESS NUMBER" a line (hex, decimal)
//   PAD     a file holding the pressed buttons' bits, in decimal, read at each
//           read of /dev/GPIO
//   LOG     one line a call: number, device, what, result; at the end the
//           program's status
//   Its own status: 0 when the program ended and every call was answered.
// usage: firmware-devices screen FB0 SIGN LOGO
//   Compares the framebuffer's pixels with the screen splash shows that pair.
#include "picture_files.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// The old ABI's call numbers that the models answer.
constexpr int nr_read = 3, nr_open = 5, nr_close = 6, nr_dup = 41, nr_ioctl = 54, nr_dup2 = 63, nr_mmap = 90,
              nr_mmap2 = 192, nr_madvise = 220;
constexpr std::int32_t einval = 22, efault = 14;

// The pad's bits that FW1's driver always sets: 19-31.
constexpr std::uint32_t gpio_idle_bits = 0xFFF80000u;

// mmsp2fb's screen and the limits its set_var keeps to (MIN_XRES, MIN_YRES).
constexpr std::uint32_t lcd_width = 320, lcd_height = 240, min_res = 64;
constexpr std::uint32_t fb_activate_mask = 15, fb_activate_now = 0, fb_activate_test = 2, fb_activate_all = 64;
// struct fb_var_screeninfo: 40 32-bit words; the ones used here.
enum VarWord {
    v_xres, v_yres, v_xres_virtual, v_yres_virtual, v_xoffset, v_yoffset, v_bits_per_pixel, v_grayscale,
    v_red_offset, v_red_length, v_red_msb, v_green_offset, v_green_length, v_green_msb,
    v_blue_offset, v_blue_length, v_blue_msb, v_transp_offset, v_transp_length, v_transp_msb,
    v_nonstd, v_activate, v_height, v_width, v_accel_flags, v_pixclock,
    v_words = 40
};
using Var = std::array<std::uint32_t, v_words>;
constexpr std::size_t fix_size = 68; // struct fb_fix_screeninfo on 32-bit ARM

struct Device {
    enum Kind { fb, pad, console } kind;
    std::string path;
};

std::string hex_of(const std::uint8_t *bytes, std::size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}
std::vector<std::uint8_t> bytes_of(const std::string &hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}
std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

[[noreturn]] void die(const std::string &what) {
    std::cerr << "firmware-devices: " << what << "\n";
    std::exit(2);
}

// The gdb remote protocol over QEMU's stub, acknowledged mode.
class Stub {
public:
    explicit Stub(const std::string &path) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path) die("socket path too long: " + path);
        std::strcpy(address.sun_path, path.c_str());
        for (;;) {
            fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) break;
            close(fd_);
            if (std::chrono::steady_clock::now() > deadline) die("no gdb stub at " + path + " within 20 s");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string ask(const std::string &packet) {
        send(packet);
        return receive();
    }
    void send(const std::string &packet) {
        unsigned sum = 0;
        for (unsigned char c : packet) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 255);
        write_all("$" + packet + tail);
    }
    std::string receive() {
        char c;
        do {
            c = next();
        } while (c != '$');
        std::string body;
        while ((c = next()) != '#') body += c;
        next();
        next();
        write_all("+");
        return body;
    }

private:
    char next() {
        if (at_ == got_) {
            ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
            if (n <= 0) die("the gdb stub closed its socket");
            got_ = static_cast<std::size_t>(n);
            at_ = 0;
        }
        return buffer_[at_++];
    }
    void write_all(const std::string &data) {
        std::size_t done = 0;
        while (done < data.size()) {
            ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
            if (n <= 0) die("could not write to the gdb stub");
            done += static_cast<std::size_t>(n);
        }
    }
    int fd_ = -1;
    char buffer_[4096];
    std::size_t at_ = 0, got_ = 0;
};

class Models {
public:
    Models(Stub &stub, std::map<std::uint32_t, int> swis, std::string pad, std::ofstream &log)
        : stub_(stub), swis_(std::move(swis)), pad_(std::move(pad)), log_(log) {
        var_.fill(0);
        var_[v_xres] = var_[v_xres_virtual] = lcd_width;
        var_[v_yres] = var_[v_yres_virtual] = lcd_height;
        var_[v_bits_per_pixel] = 16;
        var_[v_red_offset] = 11, var_[v_red_length] = 5;
        var_[v_green_offset] = 5, var_[v_green_length] = 6;
        var_[v_blue_offset] = 0, var_[v_blue_length] = 5;
        var_[v_height] = var_[v_width] = 0xFFFFFFFFu;
    }

    // Runs the program to its end: its status, or 128 + the signal that ended it.
    int run() {
        for (const auto &[address, number] : swis_) breakpoint(true, address);
        std::string stop = stub_.ask("c");
        for (;;) {
            if (stop[0] == 'W') return std::stoi(stop.substr(1), nullptr, 16);
            if (stop[0] == 'X') return 128 + std::stoi(stop.substr(1, 2), nullptr, 16);
            if (stop[0] != 'T' && stop[0] != 'S') die("the gdb stub said " + stop);
            read_registers();
            std::uint32_t pc = r_[15];
            if (auto after = pending_.find(pc); after != pending_.end()) {
                Pending call = after->second;
                pending_.erase(after);
                breakpoint(false, pc);
                if (swis_.count(pc)) breakpoint(true, pc);
                breakpoint(true, call.swi);
                finished(call);
            } else if (auto swi = swis_.find(pc); swi != swis_.end()) {
                entered(pc, swi->second);
            } else {
                die("stopped at 0x" + hex(pc) + ", no swi of the card's: " + stop);
            }
            stop = stub_.ask("c");
        }
    }

private:
    struct Pending {
        std::uint32_t swi;
        int number;
        std::string device, what;
        std::optional<Device> opened; // the device an open names, or a dup copies
    };

    void breakpoint(bool on, std::uint32_t address) {
        std::string said = stub_.ask(std::string(on ? "Z0," : "z0,") + hex(address) + ",4");
        if (said != "OK") die("breakpoint at 0x" + hex(address) + ": " + said);
    }
    void read_registers() {
        registers_ = bytes_of(stub_.ask("g"));
        if (registers_.size() < 64) die("short register packet");
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t *b = &registers_[4 * i];
            r_[i] = b[0] | b[1] << 8 | b[2] << 16 | std::uint32_t(b[3]) << 24;
        }
    }
    // Through G, the whole set: QEMU takes P only from a client that read its
    // target description.
    void set_registers(std::uint32_t r0, std::uint32_t pc) {
        for (int b = 0; b < 4; ++b) {
            registers_[b] = std::uint8_t(r0 >> (8 * b));
            registers_[60 + b] = std::uint8_t(pc >> (8 * b));
        }
        if (stub_.ask("G" + hex_of(registers_.data(), registers_.size())) != "OK") die("could not set r0 and pc");
    }
    std::vector<std::uint8_t> read_memory(std::uint32_t address, std::size_t n) {
        std::string said = stub_.ask("m" + hex(address) + "," + hex(static_cast<std::uint32_t>(n)));
        if (said.empty() || said[0] == 'E') return {};
        return bytes_of(said);
    }
    bool write_memory(std::uint32_t address, const std::uint8_t *bytes, std::size_t n) {
        return stub_.ask("M" + hex(address) + "," + hex(static_cast<std::uint32_t>(n)) + ":" + hex_of(bytes, n)) == "OK";
    }
    std::string read_string(std::uint32_t address) {
        std::string out;
        while (out.size() < 256) {
            auto bytes = read_memory(address + static_cast<std::uint32_t>(out.size()), 16);
            if (bytes.empty()) break;
            for (auto b : bytes) {
                if (b == 0) return out;
                out += static_cast<char>(b);
            }
        }
        return out;
    }
    // The call answered here: it never reaches QEMU.
    void answer(std::uint32_t swi, int number, const std::string &device, const std::string &what, std::int32_t result) {
        set_registers(static_cast<std::uint32_t>(result), swi + 4);
        log(number, device, what, result, "model");
    }
    void log(int number, const std::string &device, const std::string &what, std::int32_t result, const char *by) {
        log_ << number << '\t' << (device.empty() ? "-" : device) << '\t' << (what.empty() ? "-" : what) << '\t'
             << result << '\t' << by << std::endl;
    }
    // The call runs as QEMU runs it; its result is read at the instruction after.
    void pass(std::uint32_t swi, Pending call) {
        std::uint32_t next = swi + 4;
        breakpoint(false, swi);
        if (swis_.count(next)) breakpoint(false, next);
        breakpoint(true, next);
        pending_[next] = std::move(call);
    }
    void finished(const Pending &call) {
        auto result = static_cast<std::int32_t>(r_[0]);
        if (call.opened && result >= 0) fds_[result] = *call.opened;
        log(call.number, call.device, call.what, result, "kernel");
    }

    static std::optional<Device> device_named(const std::string &path) {
        if (path == "/dev/fb0") return Device{Device::fb, path};
        if (path == "/dev/GPIO") return Device{Device::pad, path};
        if (path == "/dev/tty" || path == "/dev/tty0" || path.rfind("/dev/vc/", 0) == 0 ||
            (path.rfind("/dev/tty", 0) == 0 && path.size() > 8 && std::isdigit(static_cast<unsigned char>(path[8])))) {
            return Device{Device::console, path};
        }
        return std::nullopt;
    }

    void entered(std::uint32_t swi, int number) {
        const Device *device = nullptr;
        if (number == nr_read || number == nr_ioctl || number == nr_close || number == nr_dup || number == nr_dup2) {
            auto found = fds_.find(static_cast<std::int32_t>(r_[0]));
            if (found != fds_.end()) device = &found->second;
        }
        if (number == nr_mmap2) {
            auto found = fds_.find(static_cast<std::int32_t>(r_[4]));
            if (found != fds_.end()) device = &found->second;
        }
        std::string name = device ? device->path : "";
        switch (number) {
        case nr_open: {
            std::string path = read_string(r_[0]);
            auto opened = device_named(path);
            pass(swi, Pending{swi, number, opened ? path : "", "open " + path, opened});
            return;
        }
        case nr_close:
            if (device) {
                std::string path = device->path;
                fds_.erase(static_cast<std::int32_t>(r_[0]));
                pass(swi, Pending{swi, number, path, "close", std::nullopt});
                return;
            }
            break;
        case nr_dup:
        case nr_dup2:
            if (device) {
                pass(swi, Pending{swi, number, name, "dup", *device});
                return;
            }
            break;
        case nr_read:
            if (device && device->kind == Device::pad) {
                read_pad(swi, number, name);
                return;
            }
            break;
        case nr_ioctl:
            if (device) {
                ioctl(swi, number, *device);
                return;
            }
            break;
        case nr_mmap2:
            if (device) {
                pass(swi, Pending{swi, number, name, "mmap " + std::to_string(r_[1]) + " bytes", std::nullopt});
                return;
            }
            break;
        case nr_mmap:
            pass(swi, Pending{swi, number, "", "old mmap", std::nullopt});
            return;
        case nr_madvise:
            if (r_[2] > 4) {
                answer(swi, number, "", "madvise " + std::to_string(r_[2]), -einval);
                return;
            }
            pass(swi, Pending{swi, number, "", "madvise " + std::to_string(r_[2]), std::nullopt});
            return;
        }
        pass(swi, Pending{swi, number, name, "", std::nullopt});
    }

    // mmsp2key_read: copies the 4-byte word whatever the length, returns the length.
    void read_pad(std::uint32_t swi, int number, const std::string &name) {
        std::uint32_t pressed = 0;
        std::ifstream file(pad_);
        if (!(file >> pressed)) pressed = 0;
        std::uint32_t word = (pressed & 0x7FFFF) | gpio_idle_bits;
        std::uint8_t bytes[4] = {std::uint8_t(word), std::uint8_t(word >> 8), std::uint8_t(word >> 16),
                                 std::uint8_t(word >> 24)};
        bool copied = write_memory(r_[1], bytes, 4);
        answer(swi, number, name, "read " + std::to_string(r_[2]) + " = 0x" + hex(word),
               copied ? static_cast<std::int32_t>(r_[2]) : -efault);
    }

    void ioctl(std::uint32_t swi, int number, const Device &device) {
        std::uint32_t cmd = r_[1], arg = r_[2];
        std::string what = "ioctl 0x" + hex(cmd);
        std::int32_t result = -einval;
        switch (device.kind) {
        case Device::fb: result = fb_ioctl(cmd, arg, what); break;
        case Device::pad:
            // mmsp2key_ioctl switches on its argument: 0 turns the LCD and its
            // backlight off, 1 on; either way it returns 0.
            what += arg == 0 ? " (LCD and backlight off)" : arg == 1 ? " (LCD and backlight on)" : "";
            result = 0;
            break;
        case Device::console: result = console_ioctl(cmd, arg, what); break;
        }
        answer(swi, number, device.path, what, result);
    }

    std::int32_t fb_ioctl(std::uint32_t cmd, std::uint32_t arg, std::string &what) {
        switch (cmd) {
        case 0x4600: { // FBIOGET_VSCREENINFO
            what += " FBIOGET_VSCREENINFO";
            return put_words(arg, var_) ? 0 : -efault;
        }
        case 0x4601: { // FBIOPUT_VSCREENINFO: fbmem's copy in, mmsp2fb_set_var, copy out
            what += " FBIOPUT_VSCREENINFO";
            auto bytes = read_memory(arg, 4 * v_words);
            if (bytes.size() != 4 * v_words) return -efault;
            Var var;
            for (int i = 0; i < v_words; ++i) {
                var[i] = bytes[4 * i] | bytes[4 * i + 1] << 8 | bytes[4 * i + 2] << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
            }
            what += " " + std::to_string(var[v_xres]) + "x" + std::to_string(var[v_yres]) + "x" +
                    std::to_string(var[v_bits_per_pixel]) + " activate 0x" + hex(var[v_activate]);
            // mmsp2fb_validate_var: the size clamped, then 16 bits or EINVAL.
            var[v_xres] = std::min(std::max(var[v_xres], min_res), lcd_width);
            var[v_yres] = std::min(std::max(var[v_yres], min_res), lcd_height);
            var[v_xres_virtual] = std::max(var[v_xres_virtual], var[v_xres]);
            var[v_yres_virtual] = std::max(var[v_yres_virtual], var[v_yres]);
            if (var[v_bits_per_pixel] != 16) return -einval;
            if (var[v_activate] & fb_activate_test) return put_words(arg, var) ? 0 : -efault;
            if ((var[v_activate] & fb_activate_mask) != fb_activate_now) return -einval;
            Var kept = var;
            kept[v_activate] &= ~fb_activate_all;
            kept[v_red_offset] = 11, kept[v_red_length] = 5, kept[v_red_msb] = 0;
            kept[v_green_offset] = 5, kept[v_green_length] = 6, kept[v_green_msb] = 0;
            kept[v_blue_offset] = 0, kept[v_blue_length] = 5, kept[v_blue_msb] = 0;
            kept[v_transp_offset] = 0, kept[v_transp_length] = 0, kept[v_transp_msb] = 0;
            var_ = kept;
            what += " taken";
            return put_words(arg, var) ? 0 : -efault;
        }
        case 0x4602: { // FBIOGET_FSCREENINFO: mmsp2fb_get_fix
            what += " FBIOGET_FSCREENINFO";
            std::uint8_t fix[fix_size] = {};
            std::memcpy(fix, "MMSP2 RGB0", 10);
            auto put = [&](std::size_t at, std::uint32_t value, int n) {
                for (int i = 0; i < n; ++i) fix[at + i] = std::uint8_t(value >> (8 * i));
            };
            put(16, 0x03101000u, 4);                       // smem_start: the screen, a page past its palette
            put(20, lcd_width * lcd_height * 2, 4);         // smem_len
            put(24, 0, 4);                                  // FB_TYPE_PACKED_PIXELS
            put(32, 2, 4);                                  // FB_VISUAL_TRUECOLOR
            put(44, var_[v_xres] * 2, 4);                   // line_length
            return write_memory(arg, fix, fix_size) ? 0 : -efault;
        }
        case 0x4604: what += " FBIOGETCMAP"; return 0;
        case 0x4605: what += " FBIOPUTCMAP"; return -einval; // truecolor: mmsp2fb_set_cmap refuses
        case 0x4606: what += " FBIOPAN_DISPLAY"; return -einval; // no fb_pan_display
        default:
            // mmsp2fb_ioctl: a message of its own, or EFAULT
            return -efault;
        }
    }

    // What 2.4's vt.c and tty layer answer to fbcon's console path.
    std::int32_t console_ioctl(std::uint32_t cmd, std::uint32_t arg, std::string &what) {
        switch (cmd) {
        case 0x5600: what += " VT_OPENQRY"; return put_word(arg, 2) ? 0 : -efault; // vt1 is the console's
        case 0x5603: { // VT_GETSTATE: active 1, signal 0, state: vt0 and vt1 open
            what += " VT_GETSTATE";
            std::uint8_t state[6] = {1, 0, 0, 0, 3, 0};
            return write_memory(arg, state, 6) ? 0 : -efault;
        }
        case 0x5606: what += " VT_ACTIVATE " + std::to_string(arg); return 0;
        case 0x5607: what += " VT_WAITACTIVE " + std::to_string(arg); return 0;
        case 0x560B: what += " VT_LOCKSWITCH"; return 0;
        case 0x560C: what += " VT_UNLOCKSWITCH"; return 0;
        case 0x4B3A: what += std::string(" KDSETMODE ") + (arg ? "KD_GRAPHICS" : "KD_TEXT"); return 0;
        case 0x4B3B: what += " KDGETMODE"; return put_word(arg, 0) ? 0 : -efault;
        case 0x4B44: what += " KDGKBMODE"; return put_word(arg, 1) ? 0 : -efault; // K_XLATE
        case 0x4B45: what += " KDSKBMODE " + std::to_string(arg); return 0;
        case 0x4B46: what += " KDGKBENT"; return 0;
        case 0x5422: what += " TIOCNOTTY"; return 0;
        case 0x5401: { // TCGETS: a console's cooked termios (old ABI's struct termios, 36 bytes)
            what += " TCGETS";
            std::uint8_t termios[36] = {};
            Var words{};
            words[0] = 0x500, words[1] = 0x5, words[2] = 0xbf, words[3] = 0x8a3b;
            for (int i = 0; i < 4; ++i) {
                for (int b = 0; b < 4; ++b) termios[4 * i + b] = std::uint8_t(words[i] >> (8 * b));
            }
            return write_memory(arg, termios, sizeof termios) ? 0 : -efault;
        }
        case 0x5402: case 0x5403: case 0x5404: what += " TCSETS"; return 0;
        case 0x540B: what += " TCFLSH"; return 0;
        default: return -einval;
        }
    }
    bool put_word(std::uint32_t address, std::uint32_t value) {
        std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                 std::uint8_t(value >> 24)};
        return write_memory(address, bytes, 4);
    }
    bool put_words(std::uint32_t address, const Var &var) {
        std::uint8_t bytes[4 * v_words];
        for (int i = 0; i < v_words; ++i) {
            for (int b = 0; b < 4; ++b) bytes[4 * i + b] = std::uint8_t(var[i] >> (8 * b));
        }
        return write_memory(address, bytes, sizeof bytes);
    }

    Stub &stub_;
    std::map<std::uint32_t, int> swis_;
    std::string pad_;
    std::ofstream &log_;
    std::vector<std::uint8_t> registers_;
    std::uint32_t r_[16] = {};
    std::map<std::uint32_t, Pending> pending_;
    std::map<std::int32_t, Device> fds_;
    Var var_;
};

int screen(const std::string &fb0, const std::string &sign, const std::string &logo) {
    Frame want = screen_of(read_bmp565(sign), read_bmp565(logo));
    std::ifstream file(fb0, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < want.pixels.size() * 2) {
        std::cout << fb0 << ": " << bytes.size() << " bytes, not a 320x240x16 screen\n";
        return 1;
    }
    long differing = 0;
    std::string first;
    for (int y = 0; y < screen_height; ++y) {
        for (int x = 0; x < screen_width; ++x) {
            std::size_t i = static_cast<std::size_t>(y) * screen_width + x;
            std::uint16_t got = static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
            if (got != want.pixels[i] && differing++ == 0) {
                first = " (the first at (" + std::to_string(x) + "," + std::to_string(y) + "): 0x" + hex(got) +
                        ", not 0x" + hex(want.pixels[i]) + ")";
            }
        }
    }
    std::cout << differing << " of " << want.pixels.size() << " pixels differ" << first << "\n";
    return differing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 4 && args[0] == "screen") return screen(args[1], args[2], args[3]);
    if (args.size() != 5 || args[0] != "run") {
        std::cerr << "usage: firmware-devices run SOCKET SWIS PAD LOG | screen FB0 SIGN LOGO\n";
        return 2;
    }
    std::map<std::uint32_t, int> swis;
    std::ifstream list(args[2]);
    std::string address;
    int number;
    while (list >> address >> number) swis[static_cast<std::uint32_t>(std::stoul(address, nullptr, 16))] = number;
    if (swis.empty()) die("no swi listed in " + args[2]);
    std::ofstream log(args[4]);
    Stub stub(args[1]);
    stub.ask("?");
    Models models(stub, std::move(swis), args[3], log);
    int status = models.run();
    log << "status\t" << status << std::endl;
    return 0;
}
