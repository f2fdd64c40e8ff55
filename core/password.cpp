#include "core/password.h"

#include <sodium.h>
#include <stdexcept>

#include "core/textrules.h"

namespace password {

namespace {
const char kMarker[] = "$argon2id$";

void ensureSodium() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
}
}  // namespace

bool isHashForm(const QString& stored) { return stored.startsWith(QLatin1String(kMarker)); }

QString hash(const QString& typed) {
    ensureSodium();
    const QByteArray secret = textrules::trimSpaces(typed).toUtf8();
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
    const quint32 size = quint32(sizeof kAlphabet - 1);
    QString out;
    for (int i = 0; i < 16; ++i) out += QLatin1Char(kAlphabet[randombytes_uniform(size)]);
    return out;
}

}  // namespace password
