/* The Orvane engine for a core launcher: brings a game folder up to date from a signed
 * release feed, under the machine-wide update gate, and hands back the play slot that
 * the game window keeps while it is open.
 *
 * C11 and C++. No C++ type, exception or caller-visible allocation crosses this header:
 * every string is UTF-8, every handle and result has its own release function, and every
 * call is made and returns on the caller's thread (callbacks too), except
 * orvane_cancel_signal, which any thread may call.
 *
 * Calling convention: the platform's C default (cdecl on Windows i686; a C# caller
 * declares CallingConvention.Cdecl for the functions and the callbacks). */
#ifndef ORVANE_ENGINE_H
#define ORVANE_ENGINE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(ORVANE_BUILDING_DLL)
#define ORVANE_API __declspec(dllexport)
#elif defined(ORVANE_BUILDING_DLL)
#define ORVANE_API __attribute__((visibility("default")))
#else
#define ORVANE_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* What a call ended with. 1 to 14 are the error catalogue that the players' program
 * shares (the result's name is the catalogue value's, e.g. "errNoSpace"); the rest are
 * this interface's own. */
typedef enum orvane_code {
  ORVANE_OK = 0,
  ORVANE_ERR_OFFLINE = 1,        /* the feed cannot be reached (connection, TLS, time-out) */
  ORVANE_ERR_LAUNCH = 2,         /* a program cannot be started or waited for */
  ORVANE_ERR_SETUP_OPEN = 3,     /* raised by core launchers, never by the engine */
  ORVANE_ERR_WINE = 4,           /* the same */
  ORVANE_ERR_ROSETTA = 5,        /* the same */
  ORVANE_ERR_PORT_BUSY = 6,      /* the same */
  ORVANE_ERR_FILES_CHANGED = 7,  /* the same */
  ORVANE_ERR_VERIFY = 8,         /* something from the feed does not verify, a bad origin or
                                    key, or a bound run whose program is not that release's */
  ORVANE_ERR_NEW_VERSION = 9,    /* the feed's release is older than the installed one,
                                    changed during the run, or is not the bound release */
  ORVANE_ERR_NO_SPACE = 10,      /* the disk lacks the space the update needs */
  ORVANE_ERR_FOLDER = 11,        /* the folder (root or previous) cannot be made, opened or trusted */
  ORVANE_ERR_SLOTS_FULL = 12,    /* both play slots are taken */
  ORVANE_ERR_GAME_RUNNING = 13,  /* an update is needed while another game window is open */
  ORVANE_ERR_UPDATING = 14,      /* another copy holds the update gate */
  ORVANE_ERR_CANCELED = 15,      /* the run was cancelled ("errCanceled") */
  ORVANE_ERR_ARGUMENT = 16,      /* the call itself is wrong: no root, a digest that is not
                                    64 lower-case hex digits ("errArgument") */
  ORVANE_ERR_OTHER = 17          /* a system failure outside the catalogue ("errOther") */
} orvane_code;

/* Channel of the feed: the players' channel, or a local (test) channel. */
typedef enum orvane_channel { ORVANE_CHANNEL_PLAYER = 0, ORVANE_CHANNEL_LOCAL = 1 } orvane_channel;

/* Progress of one file: `done` of `planned` bytes. Called often; the caller throttles. */
typedef void (*orvane_progress_fn)(void* user, const char* path, int64_t done, int64_t planned);
/* The target release's notice, once change detection has succeeded. */
typedef void (*orvane_notice_fn)(void* user, const char* text);

/* A cancellation token: signal it from any thread; the run it was given to ends with
 * ORVANE_ERR_CANCELED, leaving the folder as after any failed update (the next update
 * resumes what was staged). A signalled token stays signalled: each run gets a new one,
 * freed after the call has returned. */
typedef struct orvane_cancel orvane_cancel;
ORVANE_API orvane_cancel* orvane_cancel_new(void);
ORVANE_API void orvane_cancel_signal(orvane_cancel* cancel);
ORVANE_API void orvane_cancel_free(orvane_cancel* cancel);

/* What a run is given. Start from orvane_options_init; NULL strings take the default. */
typedef struct orvane_options {
  uint32_t size;                /* sizeof(orvane_options), set by orvane_options_init; a
                                   call with another size is refused (errArgument) */
  const char* root;             /* full path of the game's managed folder (created when
                                   missing; its parent must exist) */
  orvane_channel channel;       /* ORVANE_CHANNEL_PLAYER unless set */
  const char* previous;         /* NULL, or a plain folder of an earlier installation
                                   whose files are used in place of downloads */
  const char* bound;            /* NULL, or the release digest the core launcher was handed:
                                   the run then needs that release, and the running program
                                   must be its core launcher */
  const char* origin;           /* NULL: the build's feed origin ("https://host[:port]") */
  const char* key_hex;          /* NULL: the build's feed key (hex of a PEM PUBLIC KEY) */
  const char* object_base;      /* NULL: the build's gate and slot names, shared with the
                                   players' program; only tests set another */
  orvane_progress_fn progress;  /* optional */
  void* progress_user;
  orvane_notice_fn notice;      /* optional */
  void* notice_user;
  orvane_cancel* cancel;        /* optional */
} orvane_options;

ORVANE_API void orvane_options_init(orvane_options* options);

/* The outcome of a call, as data. Its strings stay valid until orvane_result_free. */
typedef struct orvane_result {
  orvane_code code;
  const char* name;         /* "ok", or "errNoSpace", "errCanceled", ... */
  const char* message;      /* the player's message (Thai); "" on success */
  const char* cause;        /* the English cause chain, for logs; "" on success */
  int changed;              /* check: 1 when the folder needs a change;
                               update: 1 when this run changed it */
  uint32_t release;         /* the feed's release (0 when it was not read) */
  const char* digest;       /* its digest, 64 hex digits ("" when not read) */
  const char* notice;       /* its notice */
  const char* folder;       /* full path of the release folder in force ("" when none) */
  int64_t planned;          /* check: the bytes of the release's files (an upper bound
                               of what an update fetches) */
  int64_t received;         /* bytes fetched from the feed by this run */
  const char* const* downloaded;  /* the files fetched whole by this run */
  size_t downloaded_count;
  void* internal;           /* the library's, for orvane_result_free */
} orvane_result;

ORVANE_API void orvane_result_free(orvane_result* result);

/* A play slot (1 or 2) held by this process. Keep it while the game window is open;
 * close it after. */
typedef struct orvane_slot orvane_slot;
ORVANE_API int orvane_slot_number(const orvane_slot* slot);
ORVANE_API void orvane_slot_close(orvane_slot* slot);

/* Change detection alone: reads the feed's manifest and the folder and takes no gate;
 * it changes nothing but making the root folder when it is missing. Returns
 * result->code. */
ORVANE_API orvane_code orvane_check(const orvane_options* options, orvane_result* result);

/* Change detection and, when needed, the update, under the update gate; on success
 * *slot holds the play slot (also when nothing changed), which the caller closes.
 * A player's channel tests the gate once; a local one waits for it. */
ORVANE_API orvane_code orvane_update(const orvane_options* options, orvane_slot** slot, orvane_result* result);

/* A play slot on its own (a second game window): the lowest free one, or
 * ORVANE_ERR_SLOTS_FULL. Only `object_base` of the options is read (NULL options: the
 * build's names). */
ORVANE_API orvane_code orvane_slot_take(const orvane_options* options, orvane_slot** slot, orvane_result* result);

/* "1.0.0": the version of the project this library was built from. */
ORVANE_API const char* orvane_version(void);

#ifdef __cplusplus
}
#endif

#endif /* ORVANE_ENGINE_H */
