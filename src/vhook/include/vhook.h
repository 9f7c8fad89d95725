/* The frame-hook interface: what a host and a hook module agree on.
 *
 * A module is a shared library that exports three functions under these
 * plain names. The host loads it, calls Configure once with the module's
 * argument words, Process once for every decoded video frame (changed in
 * place) and Release when the job ends. All calls on one instance come one
 * after the other, on one thread.
 *
 * A module may also export a zero-ended table of OptionDef rows named
 * "options" that describes its argument words; a host can read it to list
 * them or to pass the frame size where the module takes it.
 *
 * Plain C, with no dependency beyond <stdint.h>, so that hosts and modules
 * include it without the rest of each other. */
#ifndef VHOOK_H
#define VHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A frame as a module sees it: four plane pointers and four line sizes in
 * bytes, in the layout of the frame's pixel format (libavutil's numbering). */
typedef struct AVPicture {
    uint8_t *data[4];
    int linesize[4];
} AVPicture;

/* Makes a hook instance from argv[0] (the module's path) and argv[1] to
 * argv[argc - 1] (its words; argv[argc] is null) and stores it through slot.
 * Returns 0 on success. */
typedef int (*VhookConfigureFn)(void **slot, int argc, char *argv[]);

/* Changes one frame in place. pix_fmt is the frame's pixel format in
 * libavutil's numbering, pts its presentation time in microseconds. */
typedef void (*VhookProcessFn)(void *instance, AVPicture *picture, int pix_fmt, int width,
                               int height, int64_t pts);

/* Ends the instance; it is not used afterwards. */
typedef void (*VhookReleaseFn)(void *instance);

/* Bits of OptionDef.flags. OPT_HAS_ARG is independent of the kind; the kinds
 * are tested in the order STRING, BOOL, INT, INT64, FLOAT, FUNC2, and a row
 * with none of them is a one-argument handler. */
enum {
    OPT_HAS_ARG = 0x0001, /* takes the next word as its value */
    OPT_BOOL = 0x0002,    /* target: int, set to 1 */
    OPT_STRING = 0x0008,  /* target: const char *, set to a copy of the value */
    OPT_INT = 0x0080,     /* target: int, set to atoi(value) */
    OPT_FLOAT = 0x0100,   /* target: float, set to atof(value) */
    OPT_FUNC2 = 0x0400,   /* target: int (*)(name, value); negative = unrecognized */
    OPT_INT64 = 0x0800,   /* target: int64_t, set to strtoll(value, NULL, 10) */
};

/* One row of an option table. A row with a null name ends the table. */
typedef struct OptionDef {
    const char *name; /* the option word without its leading '-' */
    int flags;
    union {
        void *dst_ptr;                      /* setting to store into */
        int (*func_arg)(const char *value); /* one-argument handler */
        int (*func2_arg)(const char *name, const char *value);
    } target;
    const char *help;       /* one-line description for the help listing */
    const char *value_name; /* name of the value, shown after the option word */
} OptionDef;

#ifdef __cplusplus
}
#endif

#endif /* VHOOK_H */
