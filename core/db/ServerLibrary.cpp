/*
 * Defines, under libpq's own names, the client functions the program calls, and passes each call
 * on to a libpq opened with dlopen at run time, so the program links and starts on a machine
 * without that library. The two macro lists are expanded three times: into the pointers of Api,
 * into the lookups in load(), and into the C functions at the end. A forwarded call goes through
 * api(), which loads the library the first time and publishes the finished table in g_loaded; if
 * loading fails, it throws a DbError. The release functions read g_loaded alone and never start a
 * load.
 */
#include "core/db/ServerLibrary.h"

#include <QString>
#include <atomic>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include "core/db/DbError.h"

// Every function of libpq the program calls: its result, name, parameters
// and the call's arguments. The declarations come from libpq-fe.h, so a
// line that differs from the library's own declaration does not compile. A
// function called from the program that is missing here fails the link.
#define QUELLMARK_LIBPQ_FUNCTIONS(F)                                                                                                      \
    F(PGconn*, PQconnectdbParams, (const char* const* k, const char* const* v, int e), (k, v, e))                                         \
    F(void, PQreset, (PGconn * c), (c))                                                                                                   \
    F(PQnoticeReceiver, PQsetNoticeReceiver, (PGconn * c, PQnoticeReceiver r, void* a), (c, r, a))                                        \
    F(PGresult*, PQmakeEmptyPGresult, (PGconn * c, ExecStatusType s), (c, s))                                                             \
    F(PQconninfoOption*, PQconninfoParse, (const char* c, char** e), (c, e))                                                              \
    F(PQconninfoOption*, PQconninfo, (PGconn * c), (c))                                                                                   \
    F(ConnStatusType, PQstatus, (const PGconn* c), (c))                                                                                   \
    F(PGTransactionStatusType, PQtransactionStatus, (const PGconn* c), (c))                                                               \
    F(char*, PQerrorMessage, (const PGconn* c), (c))                                                                                      \
    F(int, PQsocket, (const PGconn* c), (c))                                                                                              \
    F(int, PQserverVersion, (const PGconn* c), (c))                                                                                       \
    F(const char*, PQparameterStatus, (const PGconn* c, const char* n), (c, n))                                                           \
    F(PGcancel*, PQgetCancel, (PGconn * c), (c))                                                                                          \
    F(int, PQcancel, (PGcancel * c, char* b, int n), (c, b, n))                                                                           \
    F(PGresult*, PQexec, (PGconn * c, const char* q), (c, q))                                                                             \
    F(PGresult*, PQexecParams, (PGconn * c, const char* q, int n, const Oid* t, const char* const* v, const int* l, const int* f, int r), \
      (c, q, n, t, v, l, f, r))                                                                                                           \
    F(PGresult*, PQprepare, (PGconn * c, const char* s, const char* q, int n, const Oid* t), (c, s, q, n, t))                             \
    F(PGresult*, PQexecPrepared, (PGconn * c, const char* s, int n, const char* const* v, const int* l, const int* f, int r),             \
      (c, s, n, v, l, f, r))                                                                                                              \
    F(PGresult*, PQdescribePrepared, (PGconn * c, const char* s), (c, s))                                                                 \
    F(int, PQsendQuery, (PGconn * c, const char* q), (c, q))                                                                              \
    F(int, PQsendQueryParams, (PGconn * c, const char* q, int n, const Oid* t, const char* const* v, const int* l, const int* f, int r),  \
      (c, q, n, t, v, l, f, r))                                                                                                           \
    F(int, PQsendPrepare, (PGconn * c, const char* s, const char* q, int n, const Oid* t), (c, s, q, n, t))                               \
    F(int, PQsendQueryPrepared, (PGconn * c, const char* s, int n, const char* const* v, const int* l, const int* f, int r),              \
      (c, s, n, v, l, f, r))                                                                                                              \
    F(int, PQsetSingleRowMode, (PGconn * c), (c))                                                                                         \
    F(int, PQisBusy, (PGconn * c), (c))                                                                                                   \
    F(int, PQconsumeInput, (PGconn * c), (c))                                                                                             \
    F(PGnotify*, PQnotifies, (PGconn * c), (c))                                                                                           \
    F(int, PQbackendPID, (const PGconn* c), (c))                                                                                          \
    F(PGresult*, PQgetResult, (PGconn * c), (c))                                                                                          \
    F(int, PQsetnonblocking, (PGconn * c, int a), (c, a))                                                                                 \
    F(int, PQflush, (PGconn * c), (c))                                                                                                    \
    F(int, PQputCopyData, (PGconn * c, const char* b, int n), (c, b, n))                                                                  \
    F(int, PQputCopyEnd, (PGconn * c, const char* e), (c, e))                                                                             \
    F(int, PQgetCopyData, (PGconn * c, char** b, int a), (c, b, a))                                                                       \
    F(char*, PQescapeLiteral, (PGconn * c, const char* s, size_t n), (c, s, n))                                                           \
    F(char*, PQescapeIdentifier, (PGconn * c, const char* s, size_t n), (c, s, n))                                                        \
    F(unsigned char*, PQunescapeBytea, (const unsigned char* s, size_t* n), (s, n))                                                       \
    F(ExecStatusType, PQresultStatus, (const PGresult* r), (r))                                                                           \
    F(char*, PQresultErrorMessage, (const PGresult* r), (r))                                                                              \
    F(char*, PQresultErrorField, (const PGresult* r, int f), (r, f))                                                                      \
    F(int, PQntuples, (const PGresult* r), (r))                                                                                           \
    F(int, PQnfields, (const PGresult* r), (r))                                                                                           \
    F(char*, PQfname, (const PGresult* r, int i), (r, i))                                                                                 \
    F(int, PQfnumber, (const PGresult* r, const char* n), (r, n))                                                                         \
    F(Oid, PQftable, (const PGresult* r, int i), (r, i))                                                                                  \
    F(int, PQftablecol, (const PGresult* r, int i), (r, i))                                                                               \
    F(int, PQfformat, (const PGresult* r, int i), (r, i))                                                                                 \
    F(Oid, PQftype, (const PGresult* r, int i), (r, i))                                                                                   \
    F(int, PQfmod, (const PGresult* r, int i), (r, i))                                                                                    \
    F(int, PQnparams, (const PGresult* r), (r))                                                                                           \
    F(Oid, PQparamtype, (const PGresult* r, int i), (r, i))                                                                               \
    F(char*, PQgetvalue, (const PGresult* r, int t, int f), (r, t, f))                                                                    \
    F(int, PQgetlength, (const PGresult* r, int t, int f), (r, t, f))                                                                     \
    F(int, PQgetisnull, (const PGresult* r, int t, int f), (r, t, f))                                                                     \
    F(char*, PQcmdStatus, (PGresult * r), (r))                                                                                            \
    F(char*, PQcmdTuples, (PGresult * r), (r))                                                                                            \
    F(int, PQconnectionUsedPassword, (const PGconn* c), (c))                                                                              \
    F(char*, PQencryptPasswordConn, (PGconn * c, const char* p, const char* u, const char* a), (c, p, u, a))

// The functions that only give back what the library handed out: without
// the library nothing was handed out, and they do nothing (they may run in
// destructors, which must not throw).
#define QUELLMARK_LIBPQ_RELEASES(F)      \
    F(PQclear, (PGresult * r), (r))      \
    F(PQfinish, (PGconn * c), (c))       \
    F(PQfreeCancel, (PGcancel * c), (c)) \
    F(PQfreemem, (void* p), (p))         \
    F(PQconninfoFree, (PQconninfoOption * o), (o))

namespace {

// The table of real entry points, one pointer for each listed function, under the function's own
// name. It holds plain pointers and has no destructor to run, so the static copy in api() can
// still be read by release calls made while the program is exiting.
struct Api {
// The type is taken from the declaration in libpq-fe.h. The leading :: is needed because the
// member has the same name as the global function and would otherwise hide it. Only the name is
// used here, but the macro must accept all four parts of a list entry.
#define QUELLMARK_POINTER(ret, name, params, args) decltype(&::name) name = nullptr;
#define QUELLMARK_RELEASE_POINTER(name, params, args) decltype(&::name) name = nullptr;
    QUELLMARK_LIBPQ_FUNCTIONS(QUELLMARK_POINTER)
    QUELLMARK_LIBPQ_RELEASES(QUELLMARK_RELEASE_POINTER)
#undef QUELLMARK_POINTER
#undef QUELLMARK_RELEASE_POINTER
};

// Null until a load has succeeded in full, then the address of the static table in api(). It is
// not set back, so whoever sees a non-null pointer can use every entry in the table.
std::atomic<const Api*> g_loaded{nullptr};

// The failure carries SQLite's number for a database that cannot be opened, in keeping with
// DbError using the file engine's numbers.
db::DbError unavailable(const QString& why) {
    // Both values go into one arg() call, which fills %1 and %2 together; with two chained calls,
    // a percent sequence inside the file name could be taken for a place marker.
    return db::DbError(SQLITE_CANTOPEN, QStringLiteral("不能使用数据库服务器:找不到可用的 PostgreSQL 客户端库 %1(%2)。请安装 libpq5。")
                                            .arg(QString::fromLocal8Bit(db::serverLibraryFile()), why));
}

// Builds a complete table or throws. The table is filled in a local variable and returned only at
// the end, so a half-filled one is never published.
Api load() {
    // Held in a variable so that the bytes behind constData() live through the dlopen call.
    // RTLD_NOW makes unresolved symbols of the library fail here, where the error can be reported,
    // and not in the middle of a later call; RTLD_LOCAL keeps its names from serving libraries
    // loaded afterwards.
    const QByteArray file = db::serverLibraryFile();
    // Kept for the rest of the run: the connections' handles live in it.
    void* library = dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() describes the latest failure of the dl functions, so it is read at once, before
    // another such call can replace the text.
    if (!library) throw unavailable(QString::fromLocal8Bit(dlerror()).trimmed());
    Api api;
    // Generic because every pointer has a different function type. The parameter must be a
    // reference: the lambda writes into the table's own member.
    auto find = [library](auto& pointer, const char* name) {
        // The lookup goes through the library's handle, so it searches that library and its
        // dependencies. A search of the whole program could find the forwarding function of the
        // same name below, which would then call itself without end.
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(dlsym(library, name));
        // One absent function refuses the whole library, even if the program would not have called
        // it in this run. The message names the first one missing, in list order.
        if (!pointer) throw unavailable(QStringLiteral("缺少函数 %1").arg(QString::fromLatin1(name)));
    };
// For PQexec this becomes find(api.PQexec, "PQexec"): the member and the looked-up string come
// from the same list entry and cannot drift apart.
#define QUELLMARK_FIND(ret, name, params, args) find(api.name, #name);
#define QUELLMARK_RELEASE_FIND(name, params, args) find(api.name, #name);
    QUELLMARK_LIBPQ_FUNCTIONS(QUELLMARK_FIND)
    QUELLMARK_LIBPQ_RELEASES(QUELLMARK_RELEASE_FIND)
#undef QUELLMARK_FIND
#undef QUELLMARK_RELEASE_FIND
    return api;
}

// Loaded on the first call from any thread; a failure is tried again by the
// next call (the library may have been installed meanwhile).
const Api& api() {
    // The usual path once loaded. The acquire pairs with the release store below, so a thread that
    // sees the pointer also sees the filled table.
    if (const Api* a = g_loaded.load(std::memory_order_acquire)) return *a;
    // The language lets one thread run load() while other first callers wait for it. If load()
    // throws, the static counts as not initialized, and the next call runs load() again, reading
    // the environment variable anew.
    static const Api loaded = load();
    // Reached only after a successful load. Several threads may get here, but all store the same
    // address.
    g_loaded.store(&loaded, std::memory_order_release);
    return loaded;
}

}  // namespace

namespace db {

// Read anew on each call, for loading and for the error text. Changing the variable after a
// successful load alters this answer but not the library in use.
QByteArray serverLibraryFile() {
    const QByteArray own = qgetenv("QUELLMARK_LIBPQ");
    // An unset variable and an empty one both give the default. A name without a slash is looked
    // up along the dynamic linker's search path; one with a slash is opened as a path.
    return own.isEmpty() ? QByteArrayLiteral("libpq.so.5") : own;
}

// Asks without loading: it stays false until some forwarded call has loaded the library, even
// where the library is installed.
bool serverLibraryLoaded() { return g_loaded.load(std::memory_order_acquire) != nullptr; }

}  // namespace db

extern "C" {

// For PQntuples this gives int PQntuples(const PGresult* r) { return api().PQntuples (r); }. The
// same form serves PQreset, since C++ allows returning a void expression. Unlike the library's own
// functions, each of these can throw DbError, as long as the library has not been loaded.
#define QUELLMARK_FORWARD(ret, name, params, args) \
    ret name params { return api().name args; }
// Does not go through api(), which could start a load or throw.
#define QUELLMARK_RELEASE(name, params, args)                                      \
    void name params {                                                             \
        if (const Api* a = g_loaded.load(std::memory_order_acquire)) a->name args; \
    }
// These definitions stand outside any namespace and have C linkage, so that they match the
// declarations in libpq-fe.h and satisfy the linker for every caller in the program. A new libpq
// function needs just an entry in one of the lists: in the second if it returns nothing and only
// gives something back, otherwise in the first.
QUELLMARK_LIBPQ_FUNCTIONS(QUELLMARK_FORWARD)
QUELLMARK_LIBPQ_RELEASES(QUELLMARK_RELEASE)
#undef QUELLMARK_FORWARD
#undef QUELLMARK_RELEASE

}  // extern "C"
