/* A stand-in for the optimiser's C library, for the client tests.

   Every call the client makes is appended, one line each, with its arguments
   separated by tabs, to the file named by FAKE_GUROBI_LOG (no log when
   unset). The answers come from the script named by FAKE_GUROBI_SCRIPT, read
   again at every GRBloadenv and GRBnewmodel, one directive a line:

     fail NAME CODE [N]   NAME returns CODE (only at its N-th call, from 1)
     noenv                a failing GRBloadenv hands back no environment
     message TEXT         the text of GRBgeterrormsg
     int NAME VALUE       an integer attribute (SolCount 1, Status 2,
                          TuneResultCount 0 and NumVars = the variables
                          added unless set)
     dbl NAME VALUE       a double attribute (ObjVal, Runtime; 0 unless set)
     x V...               the values of "X" (0 for variables beyond them)
     version A B C        what GRBversion reports (FAKE_MAJOR 0 3 unless set)
     block                GRBoptimize and GRBtunemodel wait for GRBterminate
     hold PATH            they run until the file PATH exists, whatever
                          GRBterminate says

   When FAKE_GUROBI_STAMP names a file, GRBoptimize writes into it the time it
   is called (CLOCK_MONOTONIC, in seconds) and the process's peak resident
   set so far (kB), for the benchmarks.

   Built with -DFAKE_NO_TUNE the library lacks GRBtunemodel. */

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifndef FAKE_MAJOR
#define FAKE_MAJOR 11 /* the major version reported unless the script sets one */
#endif

/* Bounds each table of struct item below; entries that come after the table is full are dropped
   without an error. */
#define MAX_ITEMS 64
#define MAX_X 4096

typedef struct GRBenv {
  int unused;
} GRBenv;

/* Comes zeroed from calloc in GRBnewmodel, so a new model has no variables and isn't terminated.
   The environment is embedded, so it lives and dies with the model. */
typedef struct GRBmodel {
  GRBenv env;
  int numvars;
  int terminated;
} GRBmodel;

/* One shape for four tables: fails uses name, code and nth; ints and dbls use name and text;
   counts uses name, with code as the number of calls so far. */
struct item {
  char name[64];
  char text[256];
  int code;
  int nth;
};

/* Not recursive: read_script, code_of and log_line take it themselves, so a function that holds it
   must release it before calling any of them, or it deadlocks. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t stopped = PTHREAD_COND_INITIALIZER;

static struct item fails[MAX_ITEMS];
static int num_fails;
static struct item ints[MAX_ITEMS];
static int num_ints;
static struct item dbls[MAX_ITEMS];
static int num_dbls;
static double xs[MAX_X];
static int num_xs;
static char message[1024];
static int no_env;
static int version[3] = {FAKE_MAJOR, 0, 3};
static int block_mode;
static char hold_path[1024];

/* Not cleared by read_script, so call numbers run through the whole process: "fail GRBnewmodel 7
   2" hits the second model although the script is read again for each. */
static struct item counts[MAX_ITEMS];
static int num_counts;

/* Opened only by read_script; until that has run, or with no log wanted, it is NULL and nothing is
   recorded. */
static FILE *log_file;

/* Puts every setting back to its default before parsing, so a directive removed from the script
   stops applying at the next read. With no readable script the defaults stand. */
static void read_script(void) {
  pthread_mutex_lock(&lock);
  num_fails = num_ints = num_dbls = num_xs = 0;
  message[0] = 0;
  no_env = block_mode = 0;
  hold_path[0] = 0;
  version[0] = FAKE_MAJOR, version[1] = 0, version[2] = 3;
  const char *path = getenv("FAKE_GUROBI_SCRIPT");
  FILE *script = path ? fopen(path, "r") : NULL;
  char line[1024];
  while (script && fgets(line, sizeof line, script)) {
    /* The directives without arguments are compared whole, and a path or message runs to the end
       of the line, so the newline has to go first. */
    line[strcspn(line, "\n")] = 0;
    /* nth stays 0 when a fail line gives no N, and code_of takes 0 as "at every call". */
    struct item it = {{0}, {0}, 0, 0};
    if (sscanf(line, "fail %63s %d %d", it.name, &it.code, &it.nth) >= 2) {
      if (num_fails < MAX_ITEMS) fails[num_fails++] = it;
    } else if (strcmp(line, "noenv") == 0) {
      no_env = 1;
    } else if (strncmp(line, "message ", 8) == 0) {
      snprintf(message, sizeof message, "%s", line + 8);
    } else if (sscanf(line, "int %63s %255s", it.name, it.text) == 2) {
      if (num_ints < MAX_ITEMS) ints[num_ints++] = it;
    } else if (sscanf(line, "dbl %63s %255s", it.name, it.text) == 2) {
      if (num_dbls < MAX_ITEMS) dbls[num_dbls++] = it;
    } else if (strncmp(line, "x ", 2) == 0) {
      /* strtod leaves end equal to p when no number is left, which ends the loop: "x 1 0 2.5"
         stores three values and stops. A second x line appends to the first. */
      char *p = line + 2, *end;
      for (double v = strtod(p, &end); end != p && num_xs < MAX_X; v = strtod(p, &end)) {
        xs[num_xs++] = v;
        p = end;
      }
    } else if (sscanf(line, "version %d %d %d", &version[0], &version[1], &version[2]) == 3) {
    } else if (strcmp(line, "block") == 0) {
      block_mode = 1;
    } else if (strncmp(line, "hold ", 5) == 0) {
      snprintf(hold_path, sizeof hold_path, "%s", line + 5);
    }
  }
  if (script) fclose(script);
  const char *lp = getenv("FAKE_GUROBI_LOG");
  if (!lp) lp = "";
  /* Reopened every time: a test may have removed the file meanwhile. */
  if (log_file) fclose(log_file);
  /* Append mode keeps the lines written before the reopening. */
  log_file = *lp ? fopen(lp, "a") : NULL;
  pthread_mutex_unlock(&lock);
}

/* The code NAME returns at this call: counts the call. */
static int code_of(const char *name) {
  pthread_mutex_lock(&lock);
  int n = 0, i;
  for (i = 0; i < num_counts; ++i) {
    if (strcmp(counts[i].name, name) == 0) break;
  }
  /* The first call of a name claims a slot, and i already points at it. With the table full, a new
     name keeps n at 0, so only fail directives without N can match it. */
  if (i == num_counts && num_counts < MAX_ITEMS) {
    snprintf(counts[num_counts++].name, sizeof counts[0].name, "%s", name);
  }
  if (i < MAX_ITEMS) n = ++counts[i].code;
  int code = 0;
  /* No break, so the last matching directive wins: "fail GRBwrite 5" followed by "fail GRBwrite 0
     2" makes three calls return 5, 0 and 5. */
  for (int k = 0; k < num_fails; ++k) {
    if (strcmp(fails[k].name, name) == 0 && (fails[k].nth == 0 || fails[k].nth == n)) {
      code = fails[k].code;
    }
  }
  pthread_mutex_unlock(&lock);
  return code;
}

/* Appends one line: the name, then each formatted field after a tab. */
static void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

#include <stdarg.h>
/* The line is written whole under the lock, so calls from several threads don't mix within it, and
   flushed so that a test can read it while the process still runs. */
static void log_line(const char *format, ...) {
  pthread_mutex_lock(&lock);
  if (log_file) {
    va_list args;
    va_start(args, format);
    vfprintf(log_file, format, args);
    va_end(args);
    fputc('\n', log_file);
    fflush(log_file);
  }
  pthread_mutex_unlock(&lock);
}

/* Writes the values as "[1,2,3]", or "[]" when n is 0. snprintf returns the length it needed, so
   used can pass size; the checks then stop before size - used wraps round, and the text is left
   cut, without its bracket. */
static void log_ints(char *out, size_t size, const int *values, int n) {
  size_t used = (size_t)snprintf(out, size, "[");
  for (int i = 0; i < n && used < size; ++i) {
    used += (size_t)snprintf(out + used, size - used, i ? ",%d" : "%d", values[i]);
  }
  if (used < size) snprintf(out + used, size - used, "]");
}

/* Works as log_ints does; 17 significant digits let a reader get back the exact double, so 0.1
   appears as 0.10000000000000001. */
static void log_dbls(char *out, size_t size, const double *values, int n) {
  size_t used = (size_t)snprintf(out, size, "[");
  for (int i = 0; i < n && used < size; ++i) {
    used += (size_t)snprintf(out + used, size - used, i ? ",%.17g" : "%.17g", values[i]);
  }
  if (used < size) snprintf(out + used, size - used, "]");
}

/* Size in bytes of each buffer that holds a list as text; longer lists are truncated in the log. */
#define LIST 8192

int GRBloadenv(GRBenv **envp, const char *logfilename) {
  (void)logfilename;
  /* Has to come before log_line, since it opens the log this call is recorded in. */
  read_script();
  log_line("GRBloadenv");
  /* A failure without noenv still allocates an environment, which the caller then has to free. */
  int code = code_of("GRBloadenv");
  *envp = (code != 0 && no_env) ? NULL : calloc(1, sizeof(GRBenv));
  return code;
}

/* Takes an environment from GRBloadenv, never one from GRBgetenv, which is part of a model's own
   allocation. */
void GRBfreeenv(GRBenv *env) {
  log_line("GRBfreeenv");
  free(env);
}

/* Points at the static buffer: the caller must not free it, and its text changes at the next read
   of the script. The call is neither logged nor counted. */
const char *GRBgeterrormsg(GRBenv *env) {
  (void)env;
  return message;
}

void GRBversion(int *major, int *minor, int *technical) {
  /* Reads the script here too, so the version can be asked for before any environment exists. */
  read_script();
  log_line("GRBversion");
  *major = version[0], *minor = version[1], *technical = version[2];
}

/* Points into the model, so it is valid only until GRBfreemodel. */
GRBenv *GRBgetenv(GRBmodel *model) { return &model->env; }

/* numvars is only logged; the model's own count starts at 0 and grows in GRBaddvars. On a scripted
   failure the caller gets NULL and has no model to free. */
int GRBnewmodel(GRBenv *env, GRBmodel **modelp, const char *name, int numvars, double *obj,
                double *lb, double *ub, char *vtype, char **varnames) {
  (void)env, (void)obj, (void)lb, (void)ub, (void)vtype, (void)varnames;
  read_script();
  log_line("GRBnewmodel\t%s\t%d", name, numvars);
  int code = code_of("GRBnewmodel");
  *modelp = code ? NULL : calloc(1, sizeof(GRBmodel));
  return code;
}

/* The model is released even when the script makes this call fail, so the caller must not use it
   or free it again. */
int GRBfreemodel(GRBmodel *model) {
  log_line("GRBfreemodel");
  free(model);
  return code_of("GRBfreemodel");
}

int GRBaddvars(GRBmodel *model, int numvars, int numnz, int *vbeg, int *vind, double *vval,
               double *obj, double *lb, double *ub, char *vtype, char **varnames) {
  (void)numnz, (void)vbeg, (void)vind, (void)vval, (void)obj, (void)lb, (void)ub, (void)varnames;
  if (log_file) {
    /* vtype holds one character per variable and need not end in a zero byte, so the copy is
       limited to numvars characters. */
    char *types = vtype ? strndup(vtype, (size_t)numvars) : strdup("null");
    log_line("GRBaddvars\t%d\t%s", numvars, types);
    free(types);
  }
  /* Counted even when the call is scripted to fail. */
  model->numvars += numvars;
  return code_of("GRBaddvars");
}

int GRBaddqpterms(GRBmodel *model, int numqnz, int *qrow, int *qcol, double *qval) {
  (void)model;
  if (log_file) {
    /* Static keeps these large buffers off the stack. The lock is held while they are filled and
       released before log_line, which takes it again. */
    static char rows[LIST], cols[LIST], vals[LIST];
    pthread_mutex_lock(&lock);
    log_ints(rows, LIST, qrow, numqnz);
    log_ints(cols, LIST, qcol, numqnz);
    log_dbls(vals, LIST, qval, numqnz);
    pthread_mutex_unlock(&lock);
    log_line("GRBaddqpterms\t%d\t%s\t%s\t%s", numqnz, rows, cols, vals);
  }
  return code_of("GRBaddqpterms");
}

int GRBaddconstrs(GRBmodel *model, int numconstrs, int numnz, int *cbeg, int *cind, double *cval,
                  char *sense, double *rhs, char **constrnames) {
  (void)model, (void)constrnames;
  if (log_file) {
    static char beg[LIST], ind[LIST], val[LIST], rh[LIST], sen[LIST];
    pthread_mutex_lock(&lock);
    /* cbeg gives where each constraint's entries start in cind and cval: with starts [0,2] and
       numnz 3, the first constraint owns entries 0 and 1, the second entry 2. */
    log_ints(beg, LIST, cbeg, numconstrs);
    log_ints(ind, LIST, cind, numnz);
    log_dbls(val, LIST, cval, numnz);
    log_dbls(rh, LIST, rhs, numconstrs);
    /* The precision stops the copy after numconstrs characters, as sense need not be terminated; a
       null sense gives an empty field. */
    snprintf(sen, LIST, "%.*s", numconstrs, sense ? sense : "");
    pthread_mutex_unlock(&lock);
    log_line("GRBaddconstrs\t%d\t%d\t%s\t%s\t%s\t%s\t%s", numconstrs, numnz, beg, ind, val, sen,
             rh);
  }
  return code_of("GRBaddconstrs");
}

int GRBaddqconstr(GRBmodel *model, int numlnz, int *lind, double *lval, int numqnz, int *qrow,
                  int *qcol, double *qval, char sense, double rhs, const char *name) {
  (void)model, (void)name;
  if (log_file) {
    static char li[LIST], lv[LIST], qr[LIST], qc[LIST], qv[LIST];
    pthread_mutex_lock(&lock);
    log_ints(li, LIST, lind, numlnz);
    log_dbls(lv, LIST, lval, numlnz);
    log_ints(qr, LIST, qrow, numqnz);
    log_ints(qc, LIST, qcol, numqnz);
    log_dbls(qv, LIST, qval, numqnz);
    pthread_mutex_unlock(&lock);
    /* The linear part comes first with its count, then the quadratic part with its own, then sense
       and right-hand side. */
    log_line("GRBaddqconstr\t%d\t%s\t%s\t%d\t%s\t%s\t%s\t%c\t%.17g", numlnz, li, lv, numqnz, qr,
             qc, qv, sense, rhs);
  }
  return code_of("GRBaddqconstr");
}

/* The value is recorded but not stored: GRBgetdblattr goes on answering from the script. */
int GRBsetdblattr(GRBmodel *model, const char *name, double value) {
  (void)model;
  log_line("GRBsetdblattr\t%s\t%.17g", name, value);
  return code_of("GRBsetdblattr");
}

int GRBsetdblattrelement(GRBmodel *model, const char *name, int element, double value) {
  (void)model;
  log_line("GRBsetdblattrelement\t%s\t%d\t%.17g", name, element, value);
  return code_of("GRBsetdblattrelement");
}

/* As with the two setters below, the parameter is only logged and changes nothing in how a run
   behaves. */
int GRBsetintparam(GRBenv *env, const char *name, int value) {
  (void)env;
  log_line("GRBsetintparam\t%s\t%d", name, value);
  return code_of("GRBsetintparam");
}

int GRBsetdblparam(GRBenv *env, const char *name, double value) {
  (void)env;
  log_line("GRBsetdblparam\t%s\t%.17g", name, value);
  return code_of("GRBsetdblparam");
}

int GRBsetstrparam(GRBenv *env, const char *name, const char *value) {
  (void)env;
  log_line("GRBsetstrparam\t%s\t%s", name, value);
  return code_of("GRBsetstrparam");
}

/* The file is never opened, so a missing one succeeds unless the script says otherwise. */
int GRBread(GRBmodel *model, const char *filename) {
  (void)model;
  log_line("GRBread\t%s", filename);
  return code_of("GRBread");
}

int GRBwrite(GRBmodel *model, const char *filename) {
  (void)model;
  log_line("GRBwrite\t%s", filename);
  int code = code_of("GRBwrite");
  /* A scripted failure returns before the file is created, so nothing is left on disk; success
     leaves a real file for the client to find. */
  if (code) return code;
  FILE *out = fopen(filename, "w");
  if (!out) return 10013;
  fprintf(out, "fake %s\n", filename);
  fclose(out);
  return 0;
}

/* Shared by optimising and tuning. Logs the name at the start and the name with "-end" once the
   wait is over, so calls made meanwhile show up between the two. The call is counted, and its code
   chosen, only at the end. */
static int run(GRBmodel *model, const char *name) {
  log_line("%s", name);
  /* Kept apart: the next GRBnewmodel reads the script again. */
  char hold[sizeof hold_path];
  pthread_mutex_lock(&lock);
  snprintf(hold, sizeof hold, "%s", hold_path);
  pthread_mutex_unlock(&lock);
  if (block_mode) {
    /* The wait gives up the lock, so GRBterminate can get in. The loop rechecks the flag because a
       wake-up may be spurious or meant for another model. The flag is never cleared, so a model
       terminated earlier doesn't wait at all. */
    pthread_mutex_lock(&lock);
    while (!model->terminated) pthread_cond_wait(&stopped, &lock);
    pthread_mutex_unlock(&lock);
  } else if (*hold) {
    /* Polls for the file every 10 ms (10,000,000 ns). */
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (access(hold, F_OK) != 0) nanosleep(&pause, NULL);
  }
  log_line("%s-end", name);
  return code_of(name);
}

int GRBoptimize(GRBmodel *model) {
  /* The stamp is taken before run, so neither logging nor waiting is included in the time. */
  const char *stamp = getenv("FAKE_GUROBI_STAMP");
  if (stamp) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    /* Stays -1 when the status file can't be opened or has no VmHWM line. */
    long peak = -1;
    char line[256];
    FILE *status = fopen("/proc/self/status", "r");
    while (status && fgets(line, sizeof line, status)) {
      if (sscanf(line, "VmHWM: %ld", &peak) == 1) break;
    }
    if (status) fclose(status);
    FILE *out = fopen(stamp, "w");
    if (out) {
      fprintf(out, "%.9f %ld\n", (double)now.tv_sec + (double)now.tv_nsec * 1e-9, peak);
      fclose(out);
    }
  }
  return run(model, "GRBoptimize");
}

#ifndef FAKE_NO_TUNE
int GRBtunemodel(GRBmodel *model) { return run(model, "GRBtunemodel"); }
#endif

void GRBterminate(GRBmodel *model) {
  /* Logged before the flag is set, so this line precedes the "-end" line of the blocked run it
     releases. */
  log_line("GRBterminate");
  pthread_mutex_lock(&lock);
  /* Set under the lock, so it can't slip in between a waiter's check and its wait, where the
     wake-up would be lost. */
  model->terminated = 1;
  pthread_cond_broadcast(&stopped);
  pthread_mutex_unlock(&lock);
}

int GRBgettuneresult(GRBmodel *model, int index) {
  (void)model;
  log_line("GRBgettuneresult\t%d", index);
  return code_of("GRBgettuneresult");
}

/* Searches backwards, so the last directive for a name wins; NULL tells the caller to use its
   default. */
static const char *lookup(struct item *items, int n, const char *name) {
  for (int i = n - 1; i >= 0; --i) {
    if (strcmp(items[i].name, name) == 0) return items[i].text;
  }
  return NULL;
}

int GRBgetintattr(GRBmodel *model, const char *name, int *value) {
  log_line("GRBgetintattr\t%s", name);
  const char *text = lookup(ints, num_ints, name);
  /* The script beats the defaults, so "int SolCount 0" reports no solution. The value is filled in
     even when the call then returns a failure code. */
  if (text) *value = atoi(text);
  else if (strcmp(name, "SolCount") == 0) *value = 1;
  else if (strcmp(name, "Status") == 0) *value = 2;
  else if (strcmp(name, "NumVars") == 0) *value = model->numvars;
  else *value = 0;
  return code_of("GRBgetintattr");
}

int GRBgetdblattr(GRBmodel *model, const char *name, double *value) {
  (void)model;
  log_line("GRBgetdblattr\t%s", name);
  const char *text = lookup(dbls, num_dbls, name);
  *value = text ? strtod(text, NULL) : 0.0;
  return code_of("GRBgetdblattr");
}

int GRBgetdblattrarray(GRBmodel *model, const char *name, int start, int len, double *values) {
  (void)model;
  log_line("GRBgetdblattrarray\t%s\t%d\t%d", name, start, len);
  /* Whatever the name, the answer comes from the x values: after "x 4 5", start 1 and len 3 give
     5, 0, 0. */
  for (int i = 0; i < len; ++i) values[i] = start + i < num_xs ? xs[start + i] : 0.0;
  return code_of("GRBgetdblattrarray");
}
