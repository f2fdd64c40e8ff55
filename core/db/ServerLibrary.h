#pragma once
// The server engine's client library (libpq) is loaded when a server is
// first used, not when the program starts: a program that opens a file never
// loads it, nor the twenty libraries it brings (TLS, Kerberos, LDAP), which
// would otherwise cost every start about ten milliseconds before the first
// window. ServerLibrary.cpp defines libpq's functions that the program calls;
// each goes through the loaded library. A missing library (or one without a
// function the program calls) makes the first call throw a DbError that says
// so; nothing else of libpq's is then reached.
#include <QByteArray>

namespace db {

// The file the library is loaded from: QUELLMARK_LIBPQ when set (a libpq of
// its own, beside the system's), else the system's libpq.so.5.
QByteArray serverLibraryFile();

// True once the library has been loaded by this process.
bool serverLibraryLoaded();

}  // namespace db
