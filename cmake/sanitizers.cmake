# The sanitizer builds: SPECIALEFFECT_SANITIZE (AddressSanitizer and
# UndefinedBehaviorSanitizer) or SPECIALEFFECT_TSAN (ThreadSanitizer), with
# GCC or Clang.
if(SPECIALEFFECT_SANITIZE AND SPECIALEFFECT_TSAN)
  message(FATAL_ERROR "ThreadSanitizer does not go with AddressSanitizer: build them apart")
endif()
if(SPECIALEFFECT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  set(sanitizer_runtimes libasan.so libubsan.so)
elseif(SPECIALEFFECT_TSAN)
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
  set(sanitizer_runtimes libtsan.so)
endif()
# Shared objects are linked with -z defs: whatever they use is found when they
# are linked, not when a host loads them.
set(SPECIALEFFECT_LINK_DEFS -Wl,-z,defs)
# The sanitizer runtimes as shared libraries, in every program and every
# loadable module, which is GCC's default. Clang links its runtime statically
# into programs only, which leaves the modules (linked with -z defs) without
# one: -shared-libsan gives them all the one shared runtime, found through the
# build's RPATH (clang's runtime directory is not on the loader's path).
# Clang's shared ThreadSanitizer runtime crashes at start-up (its __cxa_atexit
# interceptor runs before the runtime is set up), and libFuzzer's programs
# want the static ASan runtime first: with ThreadSanitizer and in the fuzz
# build (SPECIALEFFECT_FUZZER) the programs keep the static runtime and export
# it to the modules they load, which are linked without -z defs.
# SPECIALEFFECT_SANITIZER_RUNTIMES lists the shared runtimes' paths, for
# uninstrumented hosts to preload.
set(SPECIALEFFECT_SANITIZER_RUNTIMES "")
if(sanitizer_runtimes AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  if(SPECIALEFFECT_SANITIZE)
    # exported_data.ignorelist says why.
    add_compile_options(-fsanitize-ignorelist=${CMAKE_CURRENT_LIST_DIR}/exported_data.ignorelist)
  endif()
  if(SPECIALEFFECT_SANITIZE AND NOT SPECIALEFFECT_FUZZER)
    add_link_options(-shared-libsan)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-runtime-dir
      OUTPUT_VARIABLE clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND CMAKE_BUILD_RPATH ${clang_runtime_dir})
    # Clang's ASan runtime carries UBSan's handlers. Its name has the
    # processor in it, or not where the runtime directory names the target.
    foreach(name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so libclang_rt.asan.so)
      set(sanitizer_runtimes ${name})
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
        break()
      endif()
    endforeach()
  else()
    set(sanitizer_runtimes "")
    set(SPECIALEFFECT_LINK_DEFS "")
  endif()
endif()
foreach(runtime ${sanitizer_runtimes})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${path}" AND EXISTS "${path}")
    list(APPEND SPECIALEFFECT_SANITIZER_RUNTIMES "${path}")
  endif()
endforeach()
