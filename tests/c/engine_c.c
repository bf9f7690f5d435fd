/* A caller of the engine written in C: linked with the static library, or (built with
 * ORVANE_LOAD_DLL, Windows) loading orvane_engine.dll by name and calling it through
 * looked-up function pointers, as a C# or Go caller does.
 *   engine_c ORIGIN KEY_HEX ROOT OBJECT_BASE
 * Prints "name=value" lines: the check, the update and its play slot, a second slot taken
 * beside it, and an update again; status 0 when every call went as a first install
 * should. */
#include <inttypes.h>
#include <stdio.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string.h>

#include "orvane/engine.h"

#ifdef ORVANE_LOAD_DLL
#include <windows.h>
#endif

typedef struct engine {
  const char* (*version)(void);
  void (*options_init)(orvane_options*);
  orvane_code (*check)(const orvane_options*, orvane_result*);
  orvane_code (*update)(const orvane_options*, orvane_slot**, orvane_result*);
  orvane_code (*slot_take)(const orvane_options*, orvane_slot**, orvane_result*);
  int (*slot_number)(const orvane_slot*);
  void (*slot_close)(orvane_slot*);
  void (*result_free)(orvane_result*);
} engine;

static int load(engine* e) {
#ifdef ORVANE_LOAD_DLL
  HMODULE dll = LoadLibraryW(L"orvane_engine.dll");
  if (dll == NULL) return 0;
#define FIND(field)                                      \
  e->field = (void*)GetProcAddress(dll, "orvane_" #field); \
  if (e->field == NULL) return 0
#else
#define FIND(field) e->field = orvane_##field
#endif
  FIND(version);
  FIND(options_init);
  FIND(check);
  FIND(update);
  FIND(slot_take);
  FIND(slot_number);
  FIND(slot_close);
  FIND(result_free);
  return 1;
}

typedef struct progress {
  long calls;
  long finished; /* calls with done == planned */
} progress;

static void on_progress(void* user, const char* path, int64_t done, int64_t planned) {
  progress* p = (progress*)user;
  (void)path;
  p->calls++;
  if (done == planned) p->finished++;
}

static void on_notice(void* user, const char* text) { printf("notice=%s\n", text); (void)user; }

int main(int argc, char** argv) {
  engine e;
  orvane_options o;
  orvane_result r;
  orvane_slot* slot = NULL;
  orvane_slot* second = NULL;
  progress p = {0, 0};
  int ok = 1;
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY); /* lines end in "\n" alone, as on Linux */
#endif
  if (argc != 5) return 2;
  memset(&e, 0, sizeof e);
  if (!load(&e)) {
    printf("loaded=no\n");
    return 1;
  }
  printf("version=%s\n", e.version());
  e.options_init(&o);
  o.origin = argv[1];
  o.key_hex = argv[2];
  o.root = argv[3];
  o.object_base = argv[4];
  o.progress = on_progress;
  o.progress_user = &p;
  o.notice = on_notice;

  e.check(&o, &r);
  printf("check=%s\nchanged=%d\nplanned=%" PRId64 "\n", r.name, r.changed, r.planned);
  ok = ok && r.code == ORVANE_OK && r.changed == 1;
  e.result_free(&r);

  e.update(&o, &slot, &r);
  printf("update=%s\nrelease=%u\ndigest=%s\nfolder=%s\nreceived=%" PRId64 "\nslot=%d\n", r.name, (unsigned)r.release,
         r.digest, r.folder, r.received, slot ? e.slot_number(slot) : 0);
  printf("progress=%ld\nfinished=%ld\ndownloaded=%u\n", p.calls, p.finished, (unsigned)r.downloaded_count);
  ok = ok && r.code == ORVANE_OK && r.changed == 1 && slot != NULL && strlen(r.digest) == 64;
  e.result_free(&r);

  /* A second game window beside the first. */
  e.slot_take(&o, &second, &r);
  printf("second=%d\n", second ? e.slot_number(second) : 0);
  ok = ok && r.code == ORVANE_OK;
  e.result_free(&r);
  e.slot_close(second);
  e.slot_close(slot);

  e.update(&o, &slot, &r);
  printf("again=%s\nagainChanged=%d\nagainReceived=%" PRId64 "\n", r.name, r.changed, r.received);
  ok = ok && r.code == ORVANE_OK && r.changed == 0 && r.received == 0;
  e.result_free(&r);
  e.slot_close(slot);
  fflush(stdout);
  return ok ? 0 : 1;
}
