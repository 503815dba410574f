/* The firmware's devices as firmware-devices answers them, asked here the way
 * a program on the console asks them, each answer beside what GPH's FW1
 * kernel gives: mmsp2fb's fb0, mmsp2-key's /dev/GPIO (the pad left idle),
 * 2.4's madvise and vt.c. Built for the handheld, run on QEMU's ARMv4T core
 * under the models. One line each: "ok: ..." or "FAIL: ..."; the status is
 * the number of failures. */
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

/* Opens the pad, fb0 and tty0 devices and compares each answer with the values the check
   descriptions give; check prints one line per case and counts failures, which main returns as its
   status. put reads the current screen info, overwrites chosen words and writes it back, so each
   framebuffer case starts from whatever the previous put left. The cases run in order: rejected
   depths and a TEST put leave 320x240, a small ALL put is grown to 64x64, a large one is cut to
   320x240, and the last put restores 320x240x16 before the madvise and virtual-terminal checks. */
#define FBIOGET_VSCREENINFO 0x4600
#define FBIOPUT_VSCREENINFO 0x4601
#define FBIOGET_FSCREENINFO 0x4602
#define VT_OPENQRY 0x5600
#define VT_GETSTATE 0x5603
/* struct fb_var_screeninfo's words, and fb_fix_screeninfo's bytes (32-bit ARM) */
enum { xres, yres, xres_virtual, yres_virtual, bits = 6, red_offset = 8, red_length, green_offset = 11,
       green_length, blue_offset = 14, blue_length, activate = 21, var_words = 40 };
/* Byte offsets into the fix buffer, read with word_at because fix is raw bytes rather than an
   array of words. */
enum { fix_smem_len = 20, fix_line_length = 44, fix_size = 68 };
enum { activate_now = 0, activate_nxtopen = 1, activate_test = 2, activate_all = 64 };
/* Linux's advice number for MADV_FREE, used directly so the call can be made even where the
   headers lack the name. */
#define MADV_FREE_LINUX 8

static int failures;

static void check(int holds, const char *what)
{
	printf("%s: %s\n", holds ? "ok" : "FAIL", what);
	failures += !holds;
}

static unsigned word_at(const unsigned char *bytes, int at)
{
	/* Assembles a little-endian 32-bit word; the top byte is cast to unsigned before the shift by
	   24 so it never shifts into an int's sign bit. */
	return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | (unsigned)bytes[at + 3] << 24;
}

/* A put of the screen as it is, changed by `set` (word, value pairs ending in -1). */
static int put(int fb, unsigned var[var_words], const int *set)
{
	/* The GET's result is not checked, so a failed read leaves var holding whatever the previous
	   call put there. */
	ioctl(fb, FBIOGET_VSCREENINFO, var);
	/* set holds index, value pairs ended by a negative index: {bits, 8, activate, 0, -1} sets
	   var[6] to 8 and var[21] to 0. */
	for ( ; *set >= 0; set += 2 ) {
		var[set[0]] = (unsigned)set[1];
	}
	return ioctl(fb, FBIOPUT_VSCREENINFO, var);
}

int main(void)
{
	unsigned var[var_words], now[var_words], pad = 0;
	unsigned char fix[fix_size];
	int fb, gpio, tty0, got, vt = 0;
	void *pixels, *pages;
	unsigned short vt_state[3] = {0, 0, 0};

	gpio = open("/dev/GPIO", O_RDONLY);
	check(gpio >= 0, "/dev/GPIO opens");
	got = (int)read(gpio, &pad, 4);
	/* pad starts at 0, so a read that fills nothing cannot pass for the idle value. */
	check(got == 4 && pad == 0xFFF80000u, "the idle pad reads 0xFFF80000: bits 19-31 set, no button");
	printf("  the pad read %d bytes: 0x%08x\n", got, pad);

	fb = open("/dev/fb0", O_RDWR);
	check(fb >= 0, "/dev/fb0 opens");
	memset(var, 0, sizeof(var));
	check(ioctl(fb, FBIOGET_VSCREENINFO, var) == 0 && var[xres] == 320 && var[yres] == 240 && var[bits] == 16 &&
	      var[red_offset] == 11 && var[red_length] == 5 && var[green_offset] == 5 && var[green_length] == 6 &&
	      var[blue_offset] == 0 && var[blue_length] == 5,
	      "FBIOGET_VSCREENINFO: 320x240 at 16 bits, 5-6-5");
	memset(fix, 0, sizeof(fix));
	check(ioctl(fb, FBIOGET_FSCREENINFO, fix) == 0 && word_at(fix, fix_line_length) == 640 &&
	      word_at(fix, fix_smem_len) == 153600,
	      "FBIOGET_FSCREENINFO: line length 640, smem_len 153600");
	/* 153600 bytes is 320 x 240 pixels at 2 bytes each, the smem_len checked just above. */
	pixels = mmap(NULL, 153600, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0);
	check(pixels != MAP_FAILED, "fb0 maps, its 153600 bytes shared");
	if ( pixels != MAP_FAILED ) {
		unsigned short last = 0;

		((volatile unsigned short *)pixels)[76799] = 0x1234;
		msync(pixels, 153600, MS_SYNC);
		/* Pixel 76799 is the last of 76800, at byte offset 76799 x 2 = 153598; reading it back
		   through the descriptor shows the map and the device share memory. */
		check(lseek(fb, 153598, SEEK_SET) == 153598 && read(fb, &last, 2) == 2 && last == 0x1234,
		      "a pixel written through the map is fb0's: its last, read back");
		((volatile unsigned short *)pixels)[76799] = 0;
	}

	{
		static const int depth8[] = {bits, 8, activate, activate_now, -1};
		static const int depth32[] = {bits, 32, activate, activate_now, -1};
		static const int tested[] = {xres, 100, yres, 100, activate, activate_test, -1};
		static const int nxtopen[] = {activate, activate_nxtopen, -1};
		/* activate_now | activate_all is 0 | 64 = 64, so the low activate bits still say NOW. */
		static const int small_all[] = {xres, 10, yres, 10, activate, activate_now | activate_all, -1};
		static const int large[] = {xres, 400, yres, 300, xres_virtual, 0, yres_virtual, 0, activate, activate_now, -1};
		static const int screen[] = {xres, 320, yres, 240, xres_virtual, 320, yres_virtual, 240, activate, activate_now, -1};

		got = put(fb, var, depth8);
		ioctl(fb, FBIOGET_VSCREENINFO, now);
		check(got < 0 && errno == EINVAL && now[bits] == 16, "a put at 8 bits: EINVAL, the screen still at 16");
		got = put(fb, var, depth32);
		ioctl(fb, FBIOGET_VSCREENINFO, now);
		check(got < 0 && errno == EINVAL && now[bits] == 16, "a put at 32 bits: EINVAL, the screen still at 16");
		got = put(fb, var, tested);
		ioctl(fb, FBIOGET_VSCREENINFO, now);
		check(got == 0 && now[xres] == 320 && now[yres] == 240, "a put with FB_ACTIVATE_TEST: 0, nothing changed");
		got = put(fb, var, nxtopen);
		check(got < 0 && errno == EINVAL, "a put whose low activate bits are not NOW (NXTOPEN): EINVAL");
		got = put(fb, var, small_all);
		ioctl(fb, FBIOGET_VSCREENINFO, now);
		/* var is checked as well as now, since FBIOPUT_VSCREENINFO is expected to hand the values
		   it took back in the caller's struct. */
		check(got == 0 && var[xres] == 64 && var[yres] == 64 && now[xres] == 64 && now[yres] == 64 &&
		      (now[activate] & activate_all) == 0,
		      "a put of 10x10 with FB_ACTIVATE_ALL: taken as 64x64, the ALL bit dropped");
		got = put(fb, var, large);
		ioctl(fb, FBIOGET_VSCREENINFO, now);
		check(got == 0 && now[xres] == 320 && now[yres] == 240 && now[xres_virtual] == 320,
		      "a put of 400x300: taken as 320x240");
		got = put(fb, var, screen);
		ioctl(fb, FBIOGET_FSCREENINFO, fix);
		check(got == 0 && word_at(fix, fix_line_length) == 640, "the screen put back at 320x240x16");
	}

	pages = mmap(NULL, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	got = madvise(pages, 65536, MADV_FREE_LINUX);
	check(got < 0 && errno == EINVAL, "madvise(MADV_FREE): EINVAL, as 2.4 knows no such advice");
	check(madvise(pages, 65536, MADV_DONTNEED) == 0, "madvise(MADV_DONTNEED): 0");

	tty0 = open("/dev/tty0", O_WRONLY);
	/* vt starts at 0, so a call that returns 0 without filling it still fails the check. */
	check(tty0 >= 0 && ioctl(tty0, VT_OPENQRY, &vt) == 0 && vt == 2, "/dev/tty0: VT_OPENQRY gives 2, the first free");
	/* The first of the three shorts is the active console, which is expected to be 1. */
	check(ioctl(tty0, VT_GETSTATE, vt_state) == 0 && vt_state[0] == 1, "/dev/tty0: VT_GETSTATE has 1 showing");
	return failures;
}
