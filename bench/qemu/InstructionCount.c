/*  A plug-in for qemu's user-mode emulators: counts the guest instructions a program executes and
    writes the total to the file its argument names: "-plugin libcount.so,out=PATH". It measures
    the work an ARM build does where no ARM machine is at hand. It declares the few calls of
    qemu's plug-in interface (version 1, as in qemu 7.2) it uses; the emulator that loads it
    provides them.
*/
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
struct qemu_plugin_tb;
typedef struct qemu_info_t qemu_info_t;

enum qemu_plugin_op
{
    QEMU_PLUGIN_INLINE_ADD_U64
};

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t) (qemu_plugin_id_t, struct qemu_plugin_tb*);
typedef void (*qemu_plugin_udata_cb_t) (qemu_plugin_id_t, void*);

void qemu_plugin_register_vcpu_tb_trans_cb (qemu_plugin_id_t, qemu_plugin_vcpu_tb_trans_cb_t);
void qemu_plugin_register_vcpu_tb_exec_inline (struct qemu_plugin_tb*, enum qemu_plugin_op, void*, uint64_t);
size_t qemu_plugin_tb_n_insns (const struct qemu_plugin_tb*);
void qemu_plugin_register_atexit_cb (qemu_plugin_id_t, qemu_plugin_udata_cb_t, void*);

__attribute__ ((visibility ("default"))) int qemu_plugin_version = 1;

// Threads add without locking: a count for comparing builds, not an exact figure when several
// threads run at once.
static uint64_t executed;
static char outputPath[4096];

static void translated (qemu_plugin_id_t id, struct qemu_plugin_tb* tb)
{
    (void) id;
    qemu_plugin_register_vcpu_tb_exec_inline (tb, QEMU_PLUGIN_INLINE_ADD_U64, &executed, qemu_plugin_tb_n_insns (tb));
}

static void finished (qemu_plugin_id_t id, void* userData)
{
    (void) id;
    (void) userData;
    FILE* file = fopen (outputPath, "w");

    if (file == NULL)
    {
        fprintf (stderr, "cannot write %s\n", outputPath);
        return;
    }

    fprintf (file, "%llu\n", (unsigned long long) executed);

    if (fclose (file) != 0)
        fprintf (stderr, "cannot write %s\n", outputPath);
}

__attribute__ ((visibility ("default"))) int qemu_plugin_install (qemu_plugin_id_t id, const qemu_info_t* info, int argc, char** argv)
{
    (void) info;

    if (argc != 1 || strncmp (argv[0], "out=", 4) != 0 || strlen (argv[0] + 4) >= sizeof (outputPath))
    {
        fprintf (stderr, "usage: -plugin libcount.so,out=PATH\n");
        return -1;
    }

    strcpy (outputPath, argv[0] + 4);
    qemu_plugin_register_vcpu_tb_trans_cb (id, translated);
    qemu_plugin_register_atexit_cb (id, finished, NULL);
    return 0;
}
