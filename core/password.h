#pragma once
// The stored-password form of 系统管理员.密码.
//
// New passwords are stored as libsodium's Argon2id string ("$argon2id$..."):
// salt and parameters included, printable. The typed password is trimmed of
// spaces at both ends before hashing. A stored value without the "$argon2id$"
// marker is a clear-text password of older data and matches when equal to the
// typed text, both trimmed. A null or blank stored value matches nothing.
#include <QString>
#include <QVariant>

namespace password {

QString hash(const QString& typed);
bool verify(const QString& typed, const QVariant& stored);
bool isHashForm(const QString& stored);
// True for an Argon2id string whose costs (passes t, memory m, lanes p) lie
// within what the program itself writes, give or take: a hash asking for
// more (an hour of passes, gigabytes) never matches.
bool withinCostBounds(const QString& stored);
// True when some typed password can match the stored value: a non-blank
// clear text, or a well-formed Argon2id string within the cost bounds.
bool canMatch(const QVariant& stored);
// True for a stored clear-text password that should be rewritten in the hash form.
bool isLegacyClearText(const QVariant& stored);
// A new random password of 16 letters and digits (about 82 bits), without
// the characters that are read for one another (0/O, 1/l/I): handed once to
// an administrator.
QString oneTimePassword();

}  // namespace password
