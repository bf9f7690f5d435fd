/* A game's core launcher built on the engine (include/orvane/engine.h), as the demo
 * publishes it. Orvane.exe starts it in its release folder as
 *   Orvane-Core-windows-386.exe MODE RELEASE_DIGEST BYTES_FETCHED
 * It installs the whole game of its own release into "game-windows-386" beside the
 * managed folder (bound to that digest, so that a feed that moved on meanwhile is
 * refused), keeps the play slot while the game runs, starts the game ("Velmor.exe" in
 * the game's release folder) and ends with the game's exit status. Any failure: the
 * player's message and the cause on standard error, status 1. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "orvane/engine.h"

#ifdef _WIN32
#include <direct.h>
#include <process.h>
#define SEPARATOR '\\'
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#define SEPARATOR '/'
extern char** environ;
#endif

#define GAME_FOLDER "game-windows-386"
#define GAME_PROGRAM "Velmor.exe"

/* A line for each large file as it is completed (a graphical launcher draws a bar). */
static void on_progress(void* user, const char* path, int64_t done, int64_t planned) {
  char* last = (char*)user;
  if (done != planned || planned < 1048576 || strcmp(last, path) == 0) return;
  printf("  installed %s (%lld bytes)\n", path, (long long)planned);
  fflush(stdout);
  strncpy(last, path, 1023);
}

static void on_notice(void* user, const char* text) {
  (void)user;
  printf("notice: %s\n", text);
}

/* Cuts the last element off `path`; 0 when there is none. */
static int up(char* path) {
  char* sep = strrchr(path, SEPARATOR);
  if (sep == NULL || sep == path) return 0;
  *sep = '\0';
  return 1;
}

static int start_game(const char* folder) {
  char path[4096];
  snprintf(path, sizeof path, "%s%c%s", folder, SEPARATOR, GAME_PROGRAM);
  printf("starting %s\n", path);
  fflush(stdout);
#ifdef _WIN32
  {
    /* The C runtime joins the arguments into one command line unquoted. */
    char quoted[4100];
    snprintf(quoted, sizeof quoted, "\"%s\"", path);
    if (_chdir(folder) != 0) return -1;
    return (int)_spawnl(_P_WAIT, path, quoted, "--from-core-launcher", NULL);
  }
#else
  {
    char* argv[] = {path, "--from-core-launcher", NULL};
    pid_t pid;
    int status = 0;
    if (chdir(folder) != 0 || posix_spawn(&pid, path, NULL, NULL, argv, environ) != 0) return -1;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
#endif
}

int main(int argc, char** argv) {
  char game[4096];
  char last[1024] = "";
  orvane_options o;
  orvane_result r;
  orvane_slot* slot = NULL;
  int status;
  if (argc < 4) {
    fprintf(stderr, "started without the hand-off arguments (MODE RELEASE_DIGEST BYTES_FETCHED)\n");
    return 1;
  }
  printf("core launcher (engine %s): %s, release %.12s..., %s bytes fetched for it\n", orvane_version(), argv[1],
         argv[2], argv[3]);
  /* The working folder is the release folder, inside the managed folder, inside the
   * data folder: the game goes beside the managed folder. */
#ifdef _WIN32
  if (_getcwd(game, sizeof game - sizeof GAME_FOLDER - 1) == NULL || !up(game) || !up(game)) return 1;
#else
  if (getcwd(game, sizeof game - sizeof GAME_FOLDER - 1) == NULL || !up(game) || !up(game)) return 1;
#endif
  snprintf(game + strlen(game), sizeof GAME_FOLDER + 1, "%c%s", SEPARATOR, GAME_FOLDER);

  orvane_options_init(&o);
  o.root = game;
  o.bound = argv[2];
  o.progress = on_progress;
  o.progress_user = last;
  o.notice = on_notice;
  printf("bringing the game up to date in %s\n", game);
  if (orvane_update(&o, &slot, &r) != ORVANE_OK) {
    fprintf(stderr, "%s\n(%s: %s)\n", r.message, r.name, r.cause);
    orvane_result_free(&r);
    return 1;
  }
  printf("game release %u %s: %lld bytes fetched, play slot %d\n", (unsigned)r.release,
         r.changed ? "installed" : "already up to date", (long long)r.received, orvane_slot_number(slot));
  status = start_game(r.folder);
  orvane_slot_close(slot);
  orvane_result_free(&r);
  if (status < 0) {
    fprintf(stderr, "the game could not be started\n");
    return 1;
  }
  printf("the game ended with status %d\n", status);
  return status;
}
