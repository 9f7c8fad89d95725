/* Prints the option words of a frame-hook module, one a line ("-width"),
 * from the option table the module exports, as a host reads it.
 *
 *   module_options MODULE.so */
#include <dlfcn.h>
#include <stdio.h>

#include "vhook.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: module_options MODULE.so\n");
        return 2;
    }
    void *module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        fprintf(stderr, "module_options: %s\n", dlerror());
        return 1;
    }
    const OptionDef *row = (const OptionDef *)dlsym(module, "options");
    if (!row) {
        fprintf(stderr, "module_options: %s exports no option table\n", argv[1]);
        return 1;
    }
    for (; row->name; row++)
        printf("-%s\n", row->name);
    return 0;
}
