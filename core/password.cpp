/*
 * Turns typed passwords into Argon2id strings, checks typed text against a stored value, and makes
 * random one-time passwords. A stored value is trimmed first, then its leading marker decides the
 * path: with the marker it goes through the cost bounds and then libsodium, without it it is
 * compared as plain text. The functions share no state but libsodium's own, which is initialised
 * before each use of the library.
 */
#include "core/password.h"

#include <sodium.h>
#include <stdexcept>

#include "core/textrules.h"

namespace password {

namespace {
const char kMarker[] = "$argon2id$";

// sodium_init() returns 1 when the library is already set up, so repeated calls pass and only a
// negative result throws.
void ensureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}

// The cost a stored hash asks of a log-in is the archive's to say, and so
// from outside: only parameters near those the program writes (t=2,
// m=64 MiB, one lane) are worked out. Anything else verifies nothing.
constexpr quint64 kMaxPasses = 4;
constexpr quint64 kMinMemoryKiB = 8;
constexpr quint64 kMaxMemoryKiB = 256 * 1024;

// Reads one cost such as "m=65536" into 65536. Ten digits at most cannot overflow a quint64; an
// empty number, a sign or a leading zero ("t=02") gives false and leaves value untouched.
bool number(const QString& text, const QString& name, quint64& value) {
    if (!text.startsWith(name + QLatin1Char('='))) return false;
    const QString digits = text.mid(name.size() + 1);
    if (digits.isEmpty() || digits.size() > 10 || (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))) return false;
    for (const QChar c : digits)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    value = digits.toULongLong();
    return true;
}
}  // namespace

bool withinCostBounds(const QString& stored) {
    // $argon2id$v=19$m=65536,t=2,p=1$<salt>$<hash>
    const QStringList parts = stored.split(QLatin1Char('$'));
    // The string begins with '$', so the split gives an empty first part and six parts in all.
    if (parts.size() != 6 || !parts[0].isEmpty() || parts[1] != QLatin1String("argon2id") || parts[2] != QLatin1String("v=19"))
        return false;
    const QStringList costs = parts[3].split(QLatin1Char(','));
    quint64 m = 0, t = 0, p = 0;
    if (costs.size() != 3 || !number(costs[0], QStringLiteral("m"), m) || !number(costs[1], QStringLiteral("t"), t) ||
        !number(costs[2], QStringLiteral("p"), p))
        return false;
    return m >= kMinMemoryKiB && m <= kMaxMemoryKiB && t >= 1 && t <= kMaxPasses && p == 1 && !parts[4].isEmpty() && !parts[5].isEmpty();
}

bool isHashForm(const QString& stored) { return stored.startsWith(QLatin1String(kMarker)); }

QString hash(const QString& typed) {
    ensureSodium();
    const QByteArray secret = textrules::trimSpaces(typed).toUtf8();
    // crypto_pwhash_STRBYTES counts the terminating NUL, where fromLatin1 stops.
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, secret.constData(), quint64(secret.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                              crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0)
        throw std::runtime_error("out of memory while hashing a password");
    return QString::fromLatin1(out);
}

bool verify(const QString& typed, const QVariant& stored) {
    if (stored.isNull()) return false;
    const QString value = textrules::trimSpaces(stored.toString());
    if (value.isEmpty()) return false;
    const QString entered = textrules::trimSpaces(typed);
    if (isHashForm(value)) {
        // Must come before the libsodium call, which spends whatever memory and passes the string
        // names. A marked value that fails here is refused, not compared as clear text.
        if (!withinCostBounds(value)) return false;
        ensureSodium();
        const QByteArray h = value.toLatin1();
        const QByteArray secret = entered.toUtf8();
        return crypto_pwhash_str_verify(h.constData(), secret.constData(), quint64(secret.size())) == 0;
    }
    return value == entered;
}

bool canMatch(const QVariant& stored) {
    if (stored.isNull()) return false;
    const QString value = textrules::trimSpaces(stored.toString());
    if (value.isEmpty()) return false;
    if (!isHashForm(value)) return true;
    if (!withinCostBounds(value)) return false;
    ensureSodium();
    const QByteArray h = value.toLatin1();
    // -1: the string is not one that crypto_pwhash_str_verify can read.
    return crypto_pwhash_str_needs_rehash(h.constData(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != -1;
}

bool isLegacyClearText(const QVariant& stored) {
    if (stored.isNull()) return false;
    const QString value = textrules::trimSpaces(stored.toString());
    return !value.isEmpty() && !isHashForm(value);
}

QString oneTimePassword() {
    ensureSodium();
    static const char kAlphabet[] = "23456789abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ";
    // Leaves out the literal's closing NUL, which could otherwise be drawn as a character.
    // randombytes_uniform then picks each index below size without modulo bias.
    const quint32 size = quint32(sizeof kAlphabet - 1);
    QString out;
    for (int i = 0; i < 16; ++i) out += QLatin1Char(kAlphabet[randombytes_uniform(size)]);
    return out;
}

}  // namespace password
