#pragma once
// Errors that may be dropped, each with its reason, and a trace of it.
//
// Call ignoreError inside a catch block whose error changes nothing the user
// must know about (a list that stays empty, a close after a failure, a
// best-effort refresh). It logs the reason and the error's description under
// the category quellmark.ignored, so a dropped error is never silent. The
// reason is a fixed text of the caller's: never put a password or a value
// typed by the user into it.
#include <QLoggingCategory>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcIgnored)

// Logs why the exception being handled may be ignored. Call only inside a
// catch block; the description comes from a db::DbError or std::exception.
void ignoreError(const char* why);

// Runs f and ignores (and logs) whatever it throws.
template <class F>
void ignoringErrors(const char* why, F&& f) {
    try {
        std::forward<F>(f)();
    } catch (...) {
        ignoreError(why);
    }
}
