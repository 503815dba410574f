/* A QEMU TCG plugin that counts a program's unaligned loads and stores: each
 * access whose address is not a multiple of its size. On the GP2X's ARM920T
 * under Linux 2.4 an unaligned LDR returns the word rotated, where QEMU's
 * ti925t returns the plain one, so QEMU alone never shows such a fault.
 * At the program's end it writes to out=FILE:
 *   accesses N
 *   unaligned N
 * then, for the first few, "at PC ADDRESS SIZE" (hex).
 * usage: qemu-arm -plugin ./libunaligned.so,out=FILE ... */
#include <qemu-plugin.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

QEMU_PLUGIN_EXPORT int qemu_plugin_version = QEMU_PLUGIN_VERSION;

enum { shown_most = 20 };
static uint64_t accesses, unaligned;
static struct { uint64_t pc, address; unsigned size; } shown[shown_most];
static char out_path[4096];

static void on_access(unsigned int vcpu, qemu_plugin_meminfo_t info, uint64_t address, void *pc)
{
    unsigned size = 1u << qemu_plugin_mem_size_shift(info);

    (void)vcpu;
    ++accesses;
    if ( address & (size - 1) ) {
        if ( unaligned < shown_most ) {
            shown[unaligned].pc = (uint64_t)(uintptr_t)pc;
            shown[unaligned].address = address;
            shown[unaligned].size = size;
        }
        ++unaligned;
    }
}

static void on_translation(qemu_plugin_id_t id, struct qemu_plugin_tb *tb)
{
    size_t i, n = qemu_plugin_tb_n_insns(tb);

    (void)id;
    for ( i = 0; i < n; ++i ) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        qemu_plugin_register_vcpu_mem_cb(insn, on_access, QEMU_PLUGIN_CB_NO_REGS, QEMU_PLUGIN_MEM_RW,
                                         (void *)(uintptr_t)qemu_plugin_insn_vaddr(insn));
    }
}

static void on_exit(qemu_plugin_id_t id, void *unused)
{
    FILE *out = fopen(out_path, "w");
    uint64_t i;

    (void)id;
    (void)unused;
    if ( !out ) {
        qemu_plugin_outs("unaligned: could not write its count\n");
        return;
    }
    fprintf(out, "accesses %" PRIu64 "\nunaligned %" PRIu64 "\n", accesses, unaligned);
    for ( i = 0; i < unaligned && i < shown_most; ++i ) {
        fprintf(out, "at %" PRIx64 " %" PRIx64 " %u\n", shown[i].pc, shown[i].address, shown[i].size);
    }
    fclose(out);
}

QEMU_PLUGIN_EXPORT int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc, char **argv)
{
    int i;

    (void)info;
    for ( i = 0; i < argc; ++i ) {
        if ( strncmp(argv[i], "out=", 4) == 0 ) {
            snprintf(out_path, sizeof(out_path), "%s", argv[i] + 4);
        }
    }
    if ( !out_path[0] ) {
        qemu_plugin_outs("unaligned: out=FILE is needed\n");
        return -1;
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translation);
    qemu_plugin_register_atexit_cb(id, on_exit, NULL);
    return 0;
}
