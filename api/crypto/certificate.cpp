/*
 * Reads and issues the PEM certificates that carry a company account's values. Parsing decodes one
 * PEM block to DER, then to an X.509 object, and collects the name and country from the subject
 * and the rest from extensions matched by object identifier. Issuing goes the other way: it fills
 * a new certificate, signs it with the issuer's key and writes it as PEM. Both sides store
 * extension values as plain bytes, so what Issue writes is what ParseAccountCertificate returns.
 * OpenSSL objects are held by smart pointers, so early error returns release them.
 */
#include "api/crypto/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <utf8proc.h>

namespace tolva::helpers {
namespace {

// Turns an OpenSSL free function into a unique_ptr deleter. unique_ptr skips the call for a null
// pointer, so a failed allocation can be wrapped first and tested afterwards.
template <class T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using ObjPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;
using OctetPtr = std::unique_ptr<ASN1_OCTET_STRING, Deleter<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME, X509_NAME_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

std::string OpenSslError() {
    // ERR_get_error takes the oldest entry of this thread's error queue, usually the root cause.
    // The rest is cleared so that a later failure does not report it. An empty queue gets a fixed
    // text instead.
    unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "malformed certificate";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

std::string EntryText(const X509_NAME_ENTRY* e) {
    unsigned char* utf8 = nullptr;
    // Converts whichever ASN.1 string type the entry uses to UTF-8 in a buffer OpenSSL allocates,
    // hence OPENSSL_free below. A failed conversion gives empty text, which callers cannot tell
    // from an empty entry.
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(e));
    if (n < 0) return {};
    std::string s(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
    OPENSSL_free(utf8);
    return s;
}

// Whether the text is UTF-8 throughout (no overlong forms, no surrogates).
bool IsUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto left = static_cast<utf8proc_ssize_t>(s.size());
    while (left > 0) {
        utf8proc_int32_t cp = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
        // A valid step consumes one to four bytes. Stopping on zero or a negative result also
        // keeps the loop from standing still. Empty text never enters the loop and counts as
        // valid.
        if (n <= 0 || cp < 0) return false;
        p += n;
        left -= n;
    }
    return true;
}

// Far beyond any name; keeps the DER lengths in range.
constexpr size_t kMaxNameBytes = 64 * 1024;

std::string OidText(const ASN1_OBJECT* o) {
    char buf[128];
    // The last argument asks for dotted digits even where OpenSSL knows a name, as it does for the
    // email identifier; otherwise the comparison with the constants would fail. The result is the
    // full length needed, so 128 or more means the text was cut, and it is dropped.
    int n = OBJ_obj2txt(buf, sizeof buf, o, 1);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) return {};
    return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

std::expected<AccountCertValues, std::string> ParseAccountCertificate(std::string_view pem) {
    // Errors left in the queue by earlier calls on this thread would otherwise be reported as the
    // reason for a failure here.
    ERR_clear_error();
    // Only the first block counts; PEM_read_bio skips anything before it.
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) return std::unexpected("Failed to parse certificate PEM");
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* der = nullptr;
    long len = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &der, &len) != 1) {
        ERR_clear_error();
        return std::unexpected("Failed to parse certificate PEM");
    }
    OPENSSL_free(name);
    OPENSSL_free(header);
    // d2i_X509 moves p past the bytes it used, so der keeps the start for the length check and for
    // freeing.
    const unsigned char* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, len));
    // Has to be worked out before der is freed. With len 800 and a certificate of 790 bytes, p
    // stops 10 bytes short of the end and the block is refused.
    bool trailing = cert && p != der + len;
    OPENSSL_free(der);
    if (!cert) return std::unexpected("Failed to parse certificate: " + OpenSslError());
    if (trailing) return std::unexpected("Failed to parse certificate: trailing data");

    AccountCertValues v;
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    for (int i = 0; i < X509_NAME_entry_count(subject); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(subject, i);
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(e));
        // A repeated common name overwrites the earlier one, so the last counts, while for the
        // country the first non-empty one is kept.
        if (nid == NID_commonName)
            v.name = EntryText(e);
        else if (nid == NID_countryName && v.country.empty())
            v.country = EntryText(e);
    }
    for (int i = 0; i < X509_get_ext_count(cert.get()); ++i) {
        X509_EXTENSION* ext = X509_get_ext(cert.get(), i);
        std::string oid = OidText(X509_EXTENSION_get_object(ext));
        const ASN1_OCTET_STRING* data = X509_EXTENSION_get_data(ext);
        // Copied by length, so zero bytes inside a value survive. The extension and its data still
        // belong to the certificate.
        std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<size_t>(ASN1_STRING_length(data)));
        // Extensions with other identifiers are ignored, and a repeated one overwrites the earlier
        // value. A value whose extension is absent stays empty, which mirrors Issue leaving empty
        // values out.
        if (oid == kOidAccountToken)
            v.token = value;
        else if (oid == kOidEmail)
            v.email = value;
        else if (oid == kOidPin)
            v.pin = value;
        else if (oid == kOidBusinessType)
            v.business_type = value;
    }
    return v;
}

// Defined here so that the header needs no OpenSSL type. EVP_PKEY_free accepts null, so a Key
// whose generation failed can be destroyed as usual.
struct AccountCertIssuer::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

AccountCertIssuer::AccountCertIssuer(std::unique_ptr<Key> key, std::string issuer_name)
    : key_(std::move(key)), issuer_name_(std::move(issuer_name)) {}
// The moves and the destructor are defaulted here, after Key, because unique_ptr needs the
// complete type to delete it. An issuer that has been moved from holds no key and must not be
// asked to issue.
AccountCertIssuer::AccountCertIssuer(AccountCertIssuer&&) noexcept = default;
AccountCertIssuer& AccountCertIssuer::operator=(AccountCertIssuer&&) noexcept = default;
AccountCertIssuer::~AccountCertIssuer() = default;

std::expected<AccountCertIssuer, std::string> AccountCertIssuer::Create(std::string issuer_name) {
    auto key = std::make_unique<Key>();
    // P-256: quick to generate, so every start of the service has a key of its own.
    key->pkey = EVP_EC_gen("P-256");
    if (!key->pkey) return std::unexpected("key generation failed: " + OpenSslError());
    return AccountCertIssuer(std::move(key), std::move(issuer_name));
}

std::expected<std::string, std::string> AccountCertIssuer::Issue(const AccountCertValues& v) const {
    ERR_clear_error();
    X509Ptr cert(X509_new());
    if (!cert) return std::unexpected(OpenSslError());
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(cert.get(), 2);

    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return std::unexpected(OpenSslError());
    // Clearing the top bit keeps the serial within 16 DER bytes: a first byte of 0xF3 becomes
    // 0x73, whereas a set top bit would need a leading zero byte to stay positive.
    serial[0] &= 0x7f;
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())))
        return std::unexpected(OpenSslError());
    // Starting an hour in the past lets a reader whose clock runs slightly behind accept a new
    // certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // 3660 days, or 316,224,000 seconds, which still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 366 * 24 * 3600);

    auto add_entry = [](X509_NAME* n, const char* field, const std::string& value) {
        // With MBSTRING_UTF8 OpenSSL applies its string table, which holds a country to exactly
        // two characters: "PH" is accepted, "PHL" fails. The -1 and 0 append the entry as a
        // component of its own.
        return X509_NAME_add_entry_by_txt(n, field, MBSTRING_UTF8,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    // A common name is a UTF8String of any length: OpenSSL's string table
    // would hold it to the 64 characters of X.509's upper bound, which a
    // company's name may pass. Set as that type, the bytes are taken as they
    // are, so they are checked to be UTF-8 here.
    auto add_name = [](X509_NAME* n, const std::string& value) {
        // The size test comes first, so the cast to int below cannot overflow.
        return value.size() <= kMaxNameBytes && IsUtf8(value) &&
               X509_NAME_add_entry_by_NID(n, NID_commonName, V_ASN1_UTF8STRING,
                                          reinterpret_cast<const unsigned char*>(value.data()),
                                          static_cast<int>(value.size()), -1, 0) == 1;
    };
    NamePtr subject(X509_NAME_new());
    if (!subject) return std::unexpected(OpenSslError());
    if (!v.country.empty() && !add_entry(subject.get(), "C", v.country))
        return std::unexpected("country: " + OpenSslError());
    if (!add_name(subject.get(), v.name)) return std::unexpected("name: " + OpenSslError());
    NamePtr issuer(X509_NAME_new());
    if (!issuer || !add_name(issuer.get(), issuer_name_)) return std::unexpected(OpenSslError());
    // Both setters copy the name, so the smart pointers still free their own.
    if (X509_set_subject_name(cert.get(), subject.get()) != 1 ||
        X509_set_issuer_name(cert.get(), issuer.get()) != 1)
        return std::unexpected(OpenSslError());

    // The account's own key is never used by the program: the certificate only
    // carries values, so it names the issuer's public key.
    if (X509_set_pubkey(cert.get(), key_->pkey) != 1) return std::unexpected(OpenSslError());

    // Extension values are the raw text, not DER-wrapped.
    auto add_ext = [&](const char* oid, const std::string& value) -> bool {
        // Leaving a value out counts as success, so the chain of calls below goes on to the next
        // one.
        if (value.empty()) return true;
        ObjPtr obj(OBJ_txt2obj(oid, 1));
        OctetPtr data(ASN1_OCTET_STRING_new());
        if (!obj || !data ||
            ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char*>(value.data()),
                                  static_cast<int>(value.size())) != 1)
            return false;
        // The extension is not critical (the 0), so readers that do not know these identifiers may
        // ignore it. Creating and adding both copy, so the temporaries are freed on return.
        ExtPtr ext(X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), 0, data.get()));
        return ext && X509_add_ext(cert.get(), ext.get(), -1) == 1;
    };
    if (!add_ext(kOidAccountToken, v.token) || !add_ext(kOidEmail, v.email) || !add_ext(kOidPin, v.pin) ||
        !add_ext(kOidBusinessType, v.business_type))
        return std::unexpected("extension: " + OpenSslError());

    // Signing comes last because the signature covers the names, dates, key and extensions; a
    // change after it would make it invalid. X509_sign returns the signature's size, hence the
    // test for a positive result.
    if (X509_sign(cert.get(), key_->pkey, EVP_sha256()) <= 0) return std::unexpected(OpenSslError());
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || PEM_write_bio_X509(out.get(), cert.get()) != 1) return std::unexpected(OpenSslError());
    char* data = nullptr;
    // The memory belongs to the BIO, so it is copied into the returned string before the BIO is
    // freed.
    long n = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(n));
}

}  // namespace tolva::helpers
