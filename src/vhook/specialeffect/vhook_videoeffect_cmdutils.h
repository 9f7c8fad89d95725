// The module's settings and the table-driven parser that reads them from the
// argument words handed to Configure.
//
// Everything declared here is exported from videoeffect.so under its plain C
// name, so that a host can reach the table, the parser and the settings too.
#pragma once

#include <stdint.h>

#include "vhook.h" // OptionDef and its flag bits

#define VHOOK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// The settings, written by parse_options and read by Configure. They keep
// their values from one parse to the next for the life of the process.
VHOOK_EXPORT extern int effect_width;
VHOOK_EXPORT extern int effect_height;
VHOOK_EXPORT extern int effect_type;
VHOOK_EXPORT extern const char *effect_array; // effect ids separated by commas
VHOOK_EXPORT extern int effect_array_count;
VHOOK_EXPORT extern int effect_brightness;
VHOOK_EXPORT extern int effect_contrast;
VHOOK_EXPORT extern int effect_saturation;
VHOOK_EXPORT extern int effect_eleft;
VHOOK_EXPORT extern int effect_etop;
VHOOK_EXPORT extern int effect_ewidth;
VHOOK_EXPORT extern int effect_eheight;
VHOOK_EXPORT extern int effect_blocksize; // mosaic block in pixels; 0: the picture's rule

// The module's thirteen options, ended by a zero row.
VHOOK_EXPORT extern const OptionDef options[];

// Parses argv[1] to argv[argc - 1] against options; argv[0] names the program
// in messages and argv[argc] is null. An unrecognized option, or an option
// whose value is missing, is reported on standard error and ends the process
// with exit(1). The word "--" ends option handling; words that are not
// options are skipped.
VHOOK_EXPORT void parse_options(int argc, char **argv);

// Prints on standard output header and then one line for every row of table
// whose flags, masked with mask, equal expected. Prints nothing when no row
// matches.
VHOOK_EXPORT void show_help_options(const OptionDef *table, const char *header, int mask,
                                    int expected);

// Prints the message for a negated errno value on standard error, after
// prefix.
VHOOK_EXPORT void print_error(const char *prefix, int code);

// Words that are not options need no handling; kept for hosts that call it.
VHOOK_EXPORT void parse_arg_file(const char *filename);

#ifdef __cplusplus
}
#endif
