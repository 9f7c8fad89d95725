// Loads frame-hook modules so that every load is a module of its own, with
// its own globals, also when the same module is loaded already.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Opens the module at path with RTLD_NOW | RTLD_LOCAL and returns its handle,
// or null with *error set to the loader's reason. A name without a slash
// names a file in the current directory when there is one, since the user
// gave a path; then an installed module of that name; otherwise the dynamic
// loader's search (LD_LIBRARY_PATH, the cache) finds it. Where none has it,
// *error says where the module was looked for and how to install it.
//
// A module's settings live in process globals that persist from one
// Configure to the next, so a module loaded already in this process (found
// by RTLD_NOLOAD, which also sees it through another name or a symbolic link)
// is loaded again from a copy of its file in an anonymous in-memory file,
// which the dynamic loader maps as a new object with its own data. This needs
// no writable or executable directory, and is used in place of dlmopen
// namespaces, which AddressSanitizer does not support and which would also
// load a second copy of every FFmpeg library the module uses.
//
// Modules stay loaded until the process ends: one may keep state of its own
// (heap text its globals point at, a log callback) that must outlive its
// instances.
void *LoadModule(const std::string &path, std::string *error);

// A message of the dynamic loader (dlerror(), may be null) about a module,
// with the user's file named in place of an in-memory copy's internal name.
std::string ModuleLoaderText(const char *why);

// Loads the module at path (found as LoadModule finds it) in a new link-map
// namespace (dlmopen with LM_ID_NEWLM): a copy with its own globals and its
// own copy of every library it uses, the C library included, so its own
// rand() state and locks. Returns null with *error set where no namespace
// can be made: the C library allows a few (16, and fewer once its static TLS
// space is used up), and sanitizer builds none.
void *LoadModuleInNewNamespace(const std::string &path, std::string *error);

// Starts loading, on a thread of its own, namespaces for the copies that
// LoadModuleInNewNamespace will be asked for: for each module path, how
// many. Those load while the input opens, and LoadModuleInNewNamespace takes
// them (waiting for one that is on its way); a load that fails ends the
// loading ahead, and the copy then loads and says why. Once only.
void PrefetchNamespaces(const std::vector<std::pair<std::string, int>> &modules);
// Stops loading ahead and waits for the load under way: before the process
// ends.
void StopPrefetching();
