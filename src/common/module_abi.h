#pragma once
/* What crosses between the programs and their modules, in plain C.

   The programs carry their own copy of the C++ runtime and the modules use
   the shared one their libraries need: two runtimes, each with its own
   exceptions, type information and allocator. So only C crosses: texts go in
   as pointer and length, text comes out through an append callback, a
   module's objects are opaque handles that the module frees, and a failure
   is a code. No exception leaves a function of either side that the other
   calls; a callback of the program that fails (memory ran out, it refused)
   returns a code, which the module treats as it treats its own failures.

   A module is one entry point (tarvex_module_declaration) that names its
   kind, the version of its kind's table and the table; the programs check
   the build identity first (common/build_identity.h), then the kind and the
   version (common/module_loader.h). */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the calls across. */
enum {
    TARVEX_OK = 0,
    TARVEX_FAILED = 1,    /* the work failed; the reasons are recorded */
    TARVEX_NO_MEMORY = 2, /* memory ran out (on either side) */
    TARVEX_REFUSED = 3,   /* a callback would not take what it was given */
    TARVEX_BAD_SHAPE = 4, /* a message whose arguments no recorder takes */
    TARVEX_BROKEN = 5     /* the work broke off for a reason of the callee's own */
};

/* A text handed over for the length of a call; data may hold any byte.
   A null data with size 0 is an empty text, or "none" where a call says so. */
typedef struct tarvex_text {
    const char* data;
    size_t size;
} tarvex_text;

/* Where a callee's text goes: append is called once per piece, in order;
   anything but TARVEX_OK ends the callee's work with that code. */
typedef int (*tarvex_append_fn)(void* context, const char* data, size_t size);
typedef struct tarvex_output {
    tarvex_append_fn append;
    void* context;
} tarvex_output;

/* One argument of a numbered message. */
enum { TARVEX_ARG_INT = 0, TARVEX_ARG_UNSIGNED = 1, TARVEX_ARG_TEXT = 2 };
typedef struct tarvex_message_arg {
    int kind;
    int64_t number;   /* TARVEX_ARG_INT, TARVEX_ARG_UNSIGNED */
    tarvex_text text; /* TARVEX_ARG_TEXT */
} tarvex_message_arg;

/* How the message's text is made from its arguments. */
enum {
    TARVEX_MESSAGE_FORMAT = 0, /* the message's printf text */
    TARVEX_MESSAGE_SYSTEM = 1, /* the same, then ". " and the text of system_error */
    TARVEX_MESSAGE_LOG = 2     /* a log message's positional text */
};

/* The program's error object for a module: numbered messages recorded with
   their arguments (texts and severities are the program's), its list
   cleared, and whether it still holds no error. Each returns a code. */
typedef struct tarvex_messages {
    void* context;
    int (*record)(void* context, int form, int number, uint32_t system_error, const tarvex_message_arg* args,
                  size_t count);
    int (*clear)(void* context);
    int (*is_valid)(void* context); /* 1 when no error is recorded */
} tarvex_messages;

/* What a module's entry point hands over. */
typedef struct tarvex_declaration {
    const char* kind;      /* the table's kind */
    uint32_t version;      /* the version of that kind's table */
    const void* functions; /* the table */
} tarvex_declaration;
typedef const tarvex_declaration* (*tarvex_entry_point)(void);

#ifdef __cplusplus
}
#endif
